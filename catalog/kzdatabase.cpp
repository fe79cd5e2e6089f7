// KZDATABASE: creating, opening, loading and closing application files,
// and data-source kinds of connect strings.
#include "catalog/kzdatabase.h"

#include "base/kzerror.h"
#include "base/kzfield.h"
#include "base/kzpath.h"
#include "catalog/kzworktables.h"
#include "platform/directory.h"
#include "platform/profile.h"

#include <dlfcn.h>
#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The module name passed with each LogDosErr and LogKzErr call in this file.
constexpr char kModule[] = "database";
// Appended to a path whose file part has no '.', so "apps/sales" is opened or created as
// "apps/sales.VLM".
constexpr char kDefaultExtension[] = ".VLM";
constexpr long KZERR_APPFILE_EXISTS = 302;

// Pairs a data-source name with the KZDBTYPE kind that DbType reports for it.
struct SourceName {
    const char* name;
    long kind;
};
// The data-source names in the order a connect string without DSN entry is
// searched.
constexpr SourceName kSourceNames[] = {
    {"QEDBM", KZDBTYPE_DB2},     {"QEDB2400", KZDBTYPE_DB2400}, {"QEDS", KZDBTYPE_SQLDS},
    {"QEDB2MVS", KZDBTYPE_DB2MVS}, {"QEOR", KZDBTYPE_ORACLE},    {"QEDBF", KZDBTYPE_DBASE},
};

// The directory and file parts of a path split at its last '/'. A path in
// the root keeps "/" as its directory.
void SplitPath(const std::string& path, std::string& dir, std::string& file) {
    // Examples: "/data/app" gives "/data" and "app", "/app" gives "/" and "app", and "app" gives
    // an empty directory and "app".
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        dir.clear();
        file = path;
    } else {
        dir = slash == 0 ? "/" : path.substr(0, slash);
        file = path.substr(slash + 1);
    }
}

// The full path of a directory with a '/' appended; "" means the current
// directory.
long FullDirectory(const std::string& dir, KZSTRING& out) {
    long rc = ConvertDirSpecToFullPath(dir.c_str(), out);
    if (rc != 0) return LogDosErr(rc, kModule, __LINE__);
    // The trailing '/' is added only when missing, so a converted path that already ends in '/'
    // does not get a second one.
    if (out.Length() == 0 || out.Text()[out.Length() - 1] != '/') out.Concat("/");
    return 0;
}

// The value of the DSN entry of a connect string, read as connect strings
// are read everywhere: entries KEY=value separated by ';', white space and
// ';' skipped before a key, white space and '=' after it; the first entry
// with a value counts. Trailing blanks are not part of the name compared.
// False when the connect string has no DSN entry at all.
bool DsnValue(const char* connect, std::string& value) {
    value.clear();
    bool found = false;
    const char* p = connect;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    // The loop goes on while the value is still empty, so "DSN=;DSN=QEOR" yields "QEOR", and the
    // first empty DSN entry still makes the result true.
    while (*p != '\0' && value.empty()) {
        while (*p == ';' || blank(*p)) ++p;
        if (*p == '\0') break;
        const char* key = p;
        while (*p != '\0' && *p != '=' && !blank(*p)) ++p;
        const size_t keyLength = static_cast<size_t>(p - key);
        while (*p == '=' || blank(*p)) ++p;
        const char* start = p;
        while (*p != '\0' && *p != ';') ++p;
        // Only a key of exactly three letters counts, so "DSNX=..." is skipped; "uid=a; dsn = QEOR
        // ;" yields "QEOR" after trailing blanks are trimmed.
        if (keyLength == 3 && strncasecmp(key, "DSN", 3) == 0) {
            found = true;
            value.assign(start, static_cast<size_t>(p - start));
        }
    }
    while (!value.empty() && blank(value.back())) value.pop_back();
    return found;
}

unsigned long OwnModuleHandle() {
    Dl_info info{};
    // The base address of the loaded object that contains this function, or 0 when dladdr cannot
    // place it.
    if (dladdr(reinterpret_cast<void*>(&OwnModuleHandle), &info) == 0) return 0;
    return reinterpret_cast<unsigned long>(info.dli_fbase);
}

}  // namespace

KZDATABASE::KZDATABASE() : m_module(OwnModuleHandle()) {}

KZDATABASE::~KZDATABASE() = default;

long KZDATABASE::Create(const char* path, const char* name, const char* description) {
    if (path == nullptr || path[0] == '\0') return LogError("Application name cannot be blank.");
    std::string file = path;
    std::string dir, part;
    SplitPath(file, dir, part);
    // Only the file part is upper-cased, and only when the extension was added, so "apps/sales"
    // writes "apps/sales.VLM" while the default application name becomes "SALES.VLM".
    if (part.find('.') == std::string::npos) {
        file += kDefaultExtension;
        part += kDefaultExtension;
        for (char& c : part) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }

    // A missing directory is made before FullDirectory runs, and an error from either checking or
    // making it is logged and returned.
    if (!dir.empty()) {
        bool exists = false;
        long rc = platform::DirectoryExists(dir.c_str(), &exists);
        if (rc == 0 && !exists) rc = platform::MakeDirectory(dir.c_str());
        if (rc != 0) return LogDosErr(rc, kModule, __LINE__);
    }
    KZSTRING directory;
    long rc = FullDirectory(dir, directory);
    if (rc != 0) return rc;

    // With no name, or a name equal to the path, the application name is the file part as prepared
    // above.
    m_appName.Str(name == nullptr || std::strcmp(name, path) == 0 ? part.c_str() : name);
    m_description.Str(description);
    m_appDirectory = directory;
    return CreateDbFile(file.c_str());
}

long KZDATABASE::CreateDbFile(const char* fileName) {
    if (fileName == nullptr || fileName[0] == '\0') return LogError("Application name cannot be blank.");
    if (FileExists(fileName)) return LogKzErr(KZERR_APPFILE_EXISTS, kModule, __LINE__);

    // The first record holds four fields in order: version "1", application name, description, and
    // the work connect string with its PWD and PASSWORD entries removed.
    KZSTRING record;
    KZSTRING field;
    field.Str("1");
    long rc = AddFieldToClipboard(record, field);
    if (rc == 0) rc = AddFieldToClipboard(record, m_appName);
    if (rc == 0) rc = AddFieldToClipboard(record, m_description);
    KZSTRING work;
    work.Str(WithoutPasswords(m_workConnect.IsEmpty() ? "" : m_workConnect.Text()).c_str());
    if (rc == 0) rc = AddFieldToClipboard(record, work);
    if (rc != 0) return rc;

    // Created exclusively: of two processes creating the same file, one
    // gets the file and the other 302.
    rc = m_file.Open(fileName, 0, 1);
    if (rc != 0) {
        // If the open fails and the file now exists, another process created it in the meantime,
        // so 302 is reported instead of the open's own code.
        if (FileExists(fileName)) return LogKzErr(KZERR_APPFILE_EXISTS, kModule, __LINE__);
        return rc;
    }
    rc = m_file.InsertRec(0, record.Text(), record.Length());
    // When the insert fails, its code is returned rather than the code from closing the file.
    if (rc != 0) {
        HoldError(1);
        m_file.Close();
        HoldError(0);
        return rc;
    }
    return m_file.Close();
}

long KZDATABASE::Open(const char* path, unsigned long anchorBlock, unsigned long hostWindow) {
    m_anchorBlock = anchorBlock;
    m_hostWindow = hostWindow;
    if (path == nullptr || path[0] == '\0') return LogError("Application name cannot be blank.");

    std::string file = path;
    std::string dir, part;
    SplitPath(file, dir, part);
    KZSTRING directory;
    long rc = FullDirectory(dir, directory);
    if (rc != 0) return rc;
    // Unlike Create, only the extension is added here; the file part keeps its case.
    if (part.find('.') == std::string::npos) file += kDefaultExtension;

    rc = LoadDbFile(file.c_str());
    if (rc != 0) {
        // Loading gave up the file that was open before: no longer open.
        if (!m_file.IsOpen()) m_open = 0;
        return rc;
    }
    // The directory is recorded only after a successful load, so a failed Open leaves the previous
    // value.
    m_appDirectory = directory;

    // These are the catalogue qualifiers used unless the ODBC.INI next to the file named by
    // USER_INI gives a "Sysibm" entry in the data source's section.
    m_db2Creator.Str("SYSIBM");
    m_db2400Library.Str("QSYS2");
    m_sqldsCreator.Str("SYSTEM");
    m_db2MvsCreator.Str("SYSIBM");
    if (const char* userIni = std::getenv("USER_INI")) {
        std::string iniDir, iniFile;
        SplitPath(userIni, iniDir, iniFile);
        // A USER_INI without a '/' makes this the relative "ODBC.INI"; a directory of "/" gives
        // "/ODBC.INI" without a doubled slash.
        std::string odbc = iniDir.empty() ? std::string("ODBC.INI")
                                          : iniDir + (iniDir.back() == '/' ? "" : "/") + "ODBC.INI";
        platform::Profile profile;
        if (profile.Open(odbc.c_str())) {
            struct {
                const char* application;
                KZSTRING* qualifier;
            } const keys[] = {{"QEDBM", &m_db2Creator},
                              {"QEDB2400", &m_db2400Library},
                              {"QEDS", &m_sqldsCreator},
                              {"QEDB2MVS", &m_db2MvsCreator}};
            std::string value;
            for (const auto& k : keys) {
                // A value of 260 characters or more is ignored and the default qualifier stays.
                if (profile.QueryString(k.application, "Sysibm", &value) && value.size() < 260)
                    k.qualifier->Str(value.c_str());
            }
        }
    }
    m_open = 1;
    // What a killed process of this application left goes now, not only at
    // the next job that makes a table in the same data source.
    ReclaimAllWorkTables(*this);
    // Open succeeds regardless of what ReclaimAllWorkTables does, since its result is not checked.
    return 0;
}

long KZDATABASE::LoadDbFile(const char* fileName) {
    if (fileName == nullptr || fileName[0] == '\0') return LogError("Application name cannot be blank.");
    if (!FileExists(fileName)) return LogError("Can't find application file '%s'", fileName);

    long rc = m_file.Open(fileName, 0, 0);
    if (rc != 0) return rc;

    KZSTRING record;
    rc = m_file.GetFirstRec(0, record, 0, 0, 0);
    if (rc == 0) {
        long position = 0;
        // The three fields are read in the order CreateDbFile wrote them; the fourth, the stored
        // work connect string, is not read.
        GetFieldFromClipboard(record, position, m_version);
        GetFieldFromClipboard(record, position, m_appName);
        GetFieldFromClipboard(record, position, m_description);
        std::string dir, part;
        SplitPath(fileName, dir, part);
        // The name stored in the file is replaced by the file part of the path it was loaded from.
        if (!part.empty()) m_appName.Str(part.c_str());
        // Every loaded application starts with this work connect string, whatever the file holds.
        m_workConnect.Str("DSN=QEDBF;");
        if (m_version.IntValue() != 1)
            rc = LogError("Application file cannot be loaded because the version number is invalid.");
    }
    // Any failure after the open, including a missing first record or a version other than 1,
    // closes the file again.
    if (rc != 0) {
        HoldError(1);
        m_file.Close();
        HoldError(0);
    }
    return rc;
}

// Removes each PWD or PASSWORD entry, from its leading blanks through the value and its ';', so
// "DSN=QEOR;PWD=abc;UID=u" gives "DSN=QEOR;UID=u".
std::string WithoutPasswords(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        // An entry begins the text, a field or follows ";".
        const bool entryStart = i == 0 || text[i - 1] == ';' || text[i - 1] == '\xFF';
        if (entryStart) {
            size_t k = i;
            while (k < text.size() && (text[k] == ' ' || text[k] == '\t')) ++k;
            size_t key = k;
            while (k < text.size() && std::isalpha(static_cast<unsigned char>(text[k]))) ++k;
            const std::string_view word = text.substr(key, k - key);
            while (k < text.size() && (text[k] == ' ' || text[k] == '\t')) ++k;
            const bool secret = (word.size() == 3 && strncasecmp(word.data(), "PWD", 3) == 0) ||
                                (word.size() == 8 && strncasecmp(word.data(), "PASSWORD", 8) == 0);
            if (secret && k < text.size() && text[k] == '=') {
                size_t end = k + 1;
                // The value ends at ';', at a 0xFF field separator or at a quote, and only a
                // closing ';' is dropped with it.
                while (end < text.size() && text[end] != ';' && text[end] != '\xFF' && text[end] != '\'' &&
                       text[end] != '"')
                    ++end;
                if (end < text.size() && text[end] == ';') ++end;
                i = end;
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}

void RemovePasswords(KZSTRING& text) {
    if (text.IsEmpty()) return;
    const std::string stripped = WithoutPasswords(std::string_view(text.Text(), text.Length()));
    // The text is reassigned only when something was removed, which is known because removal
    // always shortens it.
    if (stripped.size() != text.Length()) text.Str(stripped.c_str());
}

long KZDATABASE::Close() {
    // When RefuseAfterThreadEnd objects, its code is returned and the file stays as it was.
    if (long rc = RefuseAfterThreadEnd("Closing the application")) return rc;
    HoldError(1);
    if (m_file.IsOpen()) m_file.Close();
    HoldError(0);
    m_open = 0;
    return 0;
}

long KZDATABASE::DbType(const char* connectString, long* kind) {
    *kind = KZDBTYPE_NONE;
    const char* connect = connectString ? connectString : "";
    std::string dsn;
    // With a DSN entry, its value must equal one of the names, ignoring case; "DSN=QEORX" is
    // refused.
    if (DsnValue(connect, dsn)) {
        for (const SourceName& s : kSourceNames) {
            if (strcasecmp(dsn.c_str(), s.name) == 0) {
                *kind = s.kind;
                return 0;
            }
        }
    } else {
        std::string upper = connect;
        for (char& c : upper) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        // Without a DSN entry, the upper-cased string is searched for each name in table order, so
        // "SRVR=x;qeor" gives the Oracle kind.
        for (const SourceName& s : kSourceNames) {
            if (upper.find(s.name) != std::string::npos) {
                *kind = s.kind;
                return 0;
            }
        }
    }
    return LogError(
        "Only VLX, QEDBM, QEDB2400, QEDS, QEDB2MVS, QEOR, and QEDBF may be used as data source names.");
}
