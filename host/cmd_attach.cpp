// Attach commands: attach a table of an outside data source through the
// engine's dialogs (answered on the terminal or from the answers file), and
// read an attached table's rows where they are.
#include <strings.h>

#include <memory>
#include <string>

#include "access/kzdb.h"
#include "base/kzerror.h"
#include "base/kzpath.h"
#include "catalog/kzsqlname.h"
#include "catalog/kztable.h"
#include "host/host.h"

namespace vlmhost {

namespace {

// "attach [KIND]": asks the kind unless given (dbase, db2, sqlds, db2mvs,
// db2400, oracle), then walks that kind's dialogs. A dialog cancelled
// before anything was stored is said as such (the engine succeeds when
// the kind, the file or the table is not chosen, and fails with 96 when
// another dialog is cancelled); the declined dialog gives the exit status
// (an answer that fit no dialog stops the script).
long Attach(Host& host, const Args& args) {
    if (long rc = RequireOpen(host)) return rc;
    KZDATABASE& db = *host.db;
    const long declinedBefore = host.declined.load();
    const long storedBefore = host.stored.load();
    long rc = 0;
    if (args.size() < 2) {
        rc = db.AttachTable();
    } else {
        const char* kind = args[1].c_str();
        if (strcasecmp(kind, "dbase") == 0) rc = db.AttachDbaseTable();
        else if (strcasecmp(kind, "db2") == 0) rc = db.AttachDB2Table();
        else if (strcasecmp(kind, "sqlds") == 0) rc = db.AttachSQLDSTable();
        else if (strcasecmp(kind, "db2mvs") == 0) rc = db.AttachDB2MVSTable();
        else if (strcasecmp(kind, "db2400") == 0) rc = db.AttachDB2400Table();
        else if (strcasecmp(kind, "oracle") == 0) rc = db.AttachOracleTable();
        else return LogError("Not a data-source kind: '%s'.", kind);
    }
    const bool cancelled = (host.declined.load() != declinedBefore || host.answers.Failed()) &&
                           host.stored.load() == storedBefore;
    if (cancelled && (rc == 0 || rc == KZ_CANCELED)) {
        ClearLastError();
        // An answers file that fit nothing cancelled nothing: its reason
        // stops the script.
        if (!host.answers.Failed()) Print("cancelled; nothing attached");
        return 0;
    }
    if (rc != 0) return rc;
    Print("done");
    return 0;
}

// "tablerows NAME": the rows of a stored design's physical table, read
// over a connection to the design's data source.
long TableRows(Host& host, const Args& args) {
    if (long rc = RequireOpen(host)) return rc;
    KZTABLE* loaded = nullptr;
    long rc = host.db->LoadTable(&loaded, args[1].c_str());
    std::unique_ptr<KZTABLE> table(loaded);
    if (rc != 0) return rc;
    long kind = 0;
    if ((rc = host.db->DbType(table->ConnectString(), &kind))) return rc;
    std::string sql = "SELECT ";
    for (auto* it = table->FirstColumnItem(); it; it = it->Next()) {
        if (it != table->FirstColumnItem()) sql += ", ";
        if ((rc = AppendSqlColumnName(sql, kind, it->Data()->DbName()))) return rc;
    }
    sql += " FROM ";
    if ((rc = AppendSqlTableName(sql, kind, table->DbName()))) return rc;
    KZDB connection(host.db.get());
    if ((rc = connection.Connect(table->ConnectString()))) return rc;
    rc = connection.Open(sql.c_str(), 1);
    long rows = 0;
    while (rc == 0 && (rc = connection.FetchNext()) == 0) {
        std::string line = " ";
        short column = 1;
        for (auto* it = table->FirstColumnItem(); it && rc == 0; it = it->Next(), ++column) {
            KZSTRING value;
            rc = connection.GetColumn(column, value);
            line += std::string(" ") + value.Text();
        }
        if (rc == 0) Print(line), ++rows;
    }
    if (rc == KZ_EOF) rc = ClearLastError();
    HoldError(1);
    connection.Close();
    connection.Disconnect();
    HoldError(0);
    if (rc == 0) Print(std::to_string(rows) + " rows");
    return rc;
}

// "cd DIRECTORY": changes the current directory, where the file dialog's
// relative answers are read from.
long ChangeDirectory(Host&, const Args& args) {
    if (long rc = SetCurrentPath(args[1].c_str())) return rc;
    Print("done");
    return 0;
}

CommandGroup g_attach("Attaching tables",
                      {
                          {"attach", "[KIND]",
                           "attach an outside table (asks the kind unless given; oracle asks the file in its login)",
                           0, 1, Attach},
                          {"cd", "DIRECTORY", "change the current directory", 1, 1, ChangeDirectory},
                          {"tablerows", "NAME", "read the rows of a stored design's physical table", 1, 1, TableRows},
                      });

}  // namespace

}  // namespace vlmhost
