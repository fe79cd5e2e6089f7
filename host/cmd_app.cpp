// Application commands: create, open and close an application file, show
// its header and catalogue qualifiers, list its object records.
#include "base/kzerror.h"
#include "base/kzfield.h"
#include "host/host.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vlmhost {

namespace {

// "create PATH [NAME [DESCRIPTION]]": without a name the application is
// named after its file.
long Create(Host&, const Args& args) {
    KZDATABASE db;
    const char* name = args.size() > 2 ? args[2].c_str() : args[1].c_str();
    const char* description = args.size() > 3 ? args[3].c_str() : "";
    long rc = db.Create(args[1].c_str(), name, description);
    // The file as made: the path's own name, with ".VLM" when it has no
    // extension (the name stored in the header may differ in case).
    const std::string& path = args[1];
    const size_t slash = path.rfind('/');
    std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    if (file.find('.') == std::string::npos) file += ".VLM";
    if (rc == 0) Print("created application " + file + " in " + db.AppFileDirectory());
    return rc;
}

long Close(Host& host, const Args&) {
    if (long rc = RequireOpen(host)) return rc;
    std::string name = host.db->ApplicationName();
    CloseApplication(host);
    Print("closed " + name);
    return 0;
}

// Opens an application; one that is open already is closed first. The
// engine's answers for a file that is no application file, a directory and
// a name too long for the system are said in the user's terms.
long Open(Host& host, const Args& args) {
    CloseApplication(host);
    const std::string& path = args[1];
    struct stat st;
    const bool found = stat(path.c_str(), &st) == 0;
    if (!found && errno == ENAMETOOLONG) return LogDosErr(206, "vlmhost", __LINE__);
    auto db = std::make_unique<KZDATABASE>();
    long rc = db->Open(path.c_str(), 0, host.window);
    if (rc == KZ_EOF) {
        ClearLastError();
        return LogError("'%s' is not an application file: it holds no application header record.",
                        ShownName(path).c_str());
    }
    if (rc != 0 && found && S_ISDIR(st.st_mode)) {
        ClearLastError();
        return LogError("'%s' is a directory, not an application file.", ShownName(path).c_str());
    }
    if (rc != 0) return rc;
    host.db = std::move(db);
    Print(std::string("opened ") + host.db->ApplicationName());
    return 0;
}

// The application file a path names, with the default extension when its
// file name has none.
std::string ApplicationFile(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return name.find('.') == std::string::npos ? path + ".VLM" : path;
}

// The records of every kind in a record file.
long CountRecords(const std::string& file, long& count) {
    KZDATAFILE data;
    if (long rc = data.Open(file.c_str(), 0, 0)) return rc;
    count = 0;
    KZSTRING record;
    for (long kind = 0; kind <= 6; ++kind) {
        long rc = data.GetFirstRec(kind, record, 0, 0, 0);
        for (; rc == 0; rc = data.GetNextRec(kind, record, 0, 0, 0)) ++count;
        if (rc != KZ_EOF) {
            HoldError(1);
            data.Close();
            HoldError(0);
            return rc;
        }
        ClearLastError();
    }
    return data.Close();
}

// "repair PATH": moves a damaged application file aside and writes a new
// one under its name holding every record that can still be read. The
// application is closed first when it is the one open. A file without
// damage is left as it is.
long Repair(Host& host, const Args& args) {
    const std::string file = ApplicationFile(args[1]);
    bool sound = false;
    if (long rc = KZDATAFILE::CheckSound(file.c_str(), &sound)) return rc;
    if (sound) {
        Print(file + " is not damaged: nothing to repair, the file is left as it is");
        return 0;
    }
    if (host.db && host.db->IsOpen()) {
        const std::string open = std::string(host.db->AppFileDirectory()) + host.db->ApplicationName();
        char* a = realpath(open.c_str(), nullptr);
        char* b = realpath(file.c_str(), nullptr);
        const bool same = a && b && std::strcmp(a, b) == 0;
        std::free(a);
        std::free(b);
        if (same) {
            const std::string name = host.db->ApplicationName();
            CloseApplication(host);
            Print("closed " + name);
        }
    }
    KZDATAFILE data;
    if (long rc = data.Repair(file.c_str())) return rc;
    long kept = 0;
    if (long rc = CountRecords(file, kept)) return rc;
    Print("repaired " + file + ": " + std::to_string(kept) + " record" + (kept == 1 ? "" : "s") +
          " kept; the damaged file is kept as " + data.RepairBackup());
    for (const KZDATAFILESKIP& skip : data.RepairSkipped())
        Print("  passed over " + std::to_string(skip.length) + " byte" + (skip.length == 1 ? "" : "s") +
              " at offset " + std::to_string(skip.offset));
    return 0;
}

long Header(Host& host, const Args&) {
    if (long rc = RequireOpen(host)) return rc;
    const KZDATABASE& db = *host.db;
    Print(std::string("version: ") + db.Version().Text());
    Print(std::string("name: ") + db.ApplicationName());
    Print(std::string("description: ") + db.Description());
    Print(std::string("work connect string: ") + db.WorkConnectString());
    Print(std::string("directory: ") + db.AppFileDirectory());
    return 0;
}

long Qualifiers(Host& host, const Args&) {
    if (long rc = RequireOpen(host)) return rc;
    const KZDATABASE& db = *host.db;
    Print(std::string("DB2/2 catalogue creator: ") + db.Db2CatalogCreator());
    Print(std::string("DB2/400 catalogue library: ") + db.Db2400CatalogLibrary());
    Print(std::string("SQL/DS catalogue creator: ") + db.SqldsCatalogCreator());
    Print(std::string("DB2/MVS catalogue creator: ") + db.Db2MvsCatalogCreator());
    return 0;
}

// Every live record, kind by kind: its record number, kind and name (the
// application name for the header record).
long Objects(Host& host, const Args&) {
    if (long rc = RequireOpen(host)) return rc;
    KZDATAFILE& file = host.db->DataFile();
    KZSTRING record;
    KZSTRING field;
    for (long kind = 0; kind <= 6; ++kind) {
        long rc = file.GetFirstRec(kind, record, 0, 0, 0);
        while (rc == 0) {
            long position = 0;
            GetFieldFromClipboard(record, position, field);
            if (kind == 0) GetFieldFromClipboard(record, position, field);
            const char* type = kind == 6 ? "Relation" : ObjectTypeName(kind);
            Print(std::to_string(file.RecordNumber()) + " " + type + " " + field.Text());
            rc = file.GetNextRec(kind, record, 0, 0, 0);
        }
        if (rc != KZ_EOF) return rc;
        ClearLastError();
    }
    return 0;
}

CommandGroup g_app("Application",
                   {
                       {"create", "PATH [NAME [DESCRIPTION]]", "create an application file", 1, 3, Create},
                       {"open", "PATH", "open an application file", 1, 1, Open},
                       {"close", "", "close the application", 0, 0, Close},
                       {"header", "", "show the application header", 0, 0, Header},
                       {"qualifiers", "", "show the catalogue qualifiers", 0, 0, Qualifiers},
                       {"objects", "", "list the object records", 0, 0, Objects},
                       {"repair", "PATH",
                        "rebuild a damaged application file from the records it can still read; the damaged "
                        "file is kept under the first free backup name of APP.VLB, APP.VBB, APP.BBB, ... (one "
                        "more letter from the end replaced by B each time, b for lower case; no file is ever "
                        "replaced); a file without damage is left as it is",
                        1, 1, Repair},
                   });

}  // namespace

}  // namespace vlmhost
