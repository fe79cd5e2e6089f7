// Table design commands: define a design (columns, types, keys) and store
// it, show a stored one, drop a design's physical table, and run direct
// SQL on the application's work data source.
#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>

#include "base/kzerror.h"
#include "base/kzfield.h"
#include "catalog/kzdsdialog.h"
#include "catalog/kztable.h"
#include "host/host.h"

namespace vlmhost {

namespace {

// The design being defined, and the application it belongs to.
struct Draft {
    std::unique_ptr<KZTABLE> table;
    KZDATABASE* owner = nullptr;
};

Draft& Current() {
    static Draft draft;
    return draft;
}

// Says so when a design being defined is about to be dropped unsaved.
void WarnUnsaved(const std::string& why) {
    const Draft& d = Current();
    if (d.table)
        PrintError(std::string("warning: table design '") + d.table->Name() +
                   "' was not saved ('savedesign' stores it); " + why);
}

// The design being defined goes with its application.
const ApplicationClose g_dropDraft([](Host&) {
    WarnUnsaved("it goes with the application");
    Current() = Draft{};
});

// The design being defined for the open application.
long RequireDraft(Host& host, KZTABLE*& table) {
    if (long rc = RequireOpen(host)) return rc;
    Draft& d = Current();
    if (!d.table || d.owner != host.db.get()) {
        d.table.reset();
        return LogError("No table design is being defined (use 'design').");
    }
    table = d.table.get();
    return 0;
}

const char* const kTypeNames[] = {"", "text", "number", "timestamp", "binary", "date", "time", "memo", "counter"};

long TypeCode(const std::string& name, short& type) {
    for (short t = 1; t <= 8; ++t) {
        if (name == kTypeNames[t]) {
            type = t;
            return 0;
        }
    }
    return LogError("Not a column type: '%s'.", name.c_str());
}

long Number(const std::string& text) { return std::strtol(text.c_str(), nullptr, 10); }

// "design NAME [DATASOURCE [PHYSICAL]]": starts a new design (an empty
// name takes the next temporary name); the data source defaults to the
// work data source.
long Design(Host& host, const Args& args) {
    if (long rc = RequireOpen(host)) return rc;
    // A name that could not be stored is refused now, not at 'savedesign'.
    KZSTRING checked;
    checked.Str(args[1].c_str());
    if (!args[1].empty())  // none: a temporary name
        if (long rc = ValidateObjectName(checked)) return rc;
    KZTABLE* table = nullptr;
    if (long rc = host.db->CreateTable(&table, args[1].c_str())) return rc;
    if (Current().owner == host.db.get()) WarnUnsaved(std::string("the new design '") + table->Name() + "' replaces it");
    Current().table.reset(table);
    Current().owner = host.db.get();
    if (args.size() > 2) {
        table->SetConnectString(args[2].c_str());
        // The design is stored without the password; this session keeps it.
        RememberOracleLogin(args[2].c_str());
    }
    if (args.size() > 3) table->dbName.Str(args[3].c_str());
    Print(std::string("designing ") + table->Name() + " on " + table->ConnectString());
    return 0;
}

// "column NAME TYPE [LENGTH [DECIMALS [NULLS [DESCRIPTION]]]]"
long Column(Host& host, const Args& args) {
    KZTABLE* table = nullptr;
    if (long rc = RequireDraft(host, table)) return rc;
    short type = 0;
    if (long rc = TypeCode(args[2], type)) return rc;
    long length = 0;
    long places = 0;
    if (args.size() > 3)
        if (long rc = ColumnSize(args[1], "length", args[3], std::numeric_limits<long>::max(), length)) return rc;
    if (args.size() > 4)
        if (long rc = ColumnSize(args[1], "places", args[4], std::numeric_limits<short>::max(), places)) return rc;
    if (args.size() > 3) MadeMemo(args[1], type, length);
    const short decimals = static_cast<short>(places);
    const short nulls = static_cast<short>(args.size() > 5 ? Number(args[5]) : 1);
    const char* description = args.size() > 6 ? args[6].c_str() : "";
    KZCOLUMN* column =
        table->AddColumn(args[1].c_str(), description, type, length, decimals, nulls, "", "", "", "")->Data();
    // A number keeps its declared length, which the table then takes; 0
    // (none given) leaves the default.
    if (type == KZCOL_NUMBER && length > 0) column->length.Int(length);
    if (table->IsDuplicateColumnName(column)) {
        table->columns.Destroy(table->columns.Last());
        return LogError("Column '%s' is defined already.", args[1].c_str());
    }
    // Digits and places the design's data source cannot make a table of
    // are refused now, not at 'createtable'.
    long kind = 0;
    if (host.db->DbType(table->ConnectString(), &kind) != 0) {
        ClearLastError();  // the data source is refused when the table is made
    } else if (long rc = CheckDeclaredNumber(kind, *column)) {
        table->columns.Destroy(table->columns.Last());
        return rc;
    }
    return 0;
}

// "key NAME TYPE COLUMN[-] ...": TYPE index, unique or primary; a column
// followed by '-' is descending.
long Key(Host& host, const Args& args) {
    KZTABLE* table = nullptr;
    if (long rc = RequireDraft(host, table)) return rc;
    short type = 0;
    if (args[2] == "unique")
        type = KZKEY_UNIQUE;
    else if (args[2] == "primary")
        type = KZKEY_PRIMARY;
    else if (args[2] != "index")
        return LogError("Not a key type: '%s'.", args[2].c_str());
    auto* item = table->AddKey(args[1].c_str(), type);
    if (table->IsDuplicateKeyName(item->Data())) {
        table->keys.Destroy(item);
        return LogError("Key '%s' is defined already.", args[1].c_str());
    }
    for (size_t i = 3; i < args.size(); ++i) {
        std::string column = args[i];
        short descending = 0;
        if (!column.empty() && column.back() == '-') {
            column.pop_back();
            descending = 1;
        }
        if (long rc = table->AddKeySegment(args[1].c_str(), column.c_str(), descending)) {
            table->keys.Destroy(item);
            return rc;
        }
    }
    return 0;
}

// "savedesign": stores the design being defined as a table object.
long SaveDesign(Host& host, const Args&) {
    KZTABLE* table = nullptr;
    if (long rc = RequireDraft(host, table)) return rc;
    KZSTRING record;
    if (long rc = table->CopyToRec(record)) return rc;
    if (long rc = host.db->InsertObject(table->objectNumber, KZOBJ_TABLE, record)) return rc;
    Print(std::string("stored table ") + table->Name() + " at " + table->objectNumber.Text());
    Current().table.reset();
    return 0;
}

std::string Or(const char* text, const char* empty = "-") { return text && *text ? text : empty; }

// "showtable NAME": loads a stored design and prints it.
long ShowTable(Host& host, const Args& args) {
    if (long rc = RequireOpen(host)) return rc;
    KZTABLE* loaded = nullptr;
    long rc = host.db->LoadTable(&loaded, args[1].c_str());
    std::unique_ptr<KZTABLE> table(loaded);
    if (rc != 0) return rc;
    Print(std::string("table ") + table->Name() + "  data source " + Or(table->ConnectString()) + "  physical " +
          Or(table->DbName()));
    for (auto* it = table->FirstColumnItem(); it; it = it->Next()) {
        const KZCOLUMN& c = *it->Data();
        const long code = c.type.IntValue();
        const char* type = code >= 1 && code <= 8 ? kTypeNames[code] : "?";
        std::string line = std::string("  column ") + c.Name() + " " + type;
        // A number shows its declared length (32 when none was given).
        const long length = code == KZCOL_NUMBER && !c.length.IsEmpty() ? c.length.IntValue() : c.Length();
        line += " length " + std::to_string(length);
        // A number without places is floating: it holds any value.
        line += code == KZCOL_NUMBER && c.decimals.IsEmpty() ? std::string(" floating")
                                                             : " decimals " + std::to_string(c.Scale());
        line += c.Nullable() ? " null" : " not null";
        if (!c.description.IsEmpty()) line += std::string(" \"") + c.Description() + "\"";
        Print(line);
    }
    for (auto* it = table->FirstKeyItem(); it; it = it->Next()) {
        const KZKEY& k = *it->Data();
        const long type = k.KeyType();
        std::string line = std::string("  key ") + k.name.Text() + " " +
                           (type == KZKEY_PRIMARY ? "primary" : type == KZKEY_UNIQUE ? "unique" : "index") + " (";
        for (auto* s = k.FirstSegmentItem(); s; s = s->Next()) {
            line += std::string(s == k.FirstSegmentItem() ? "" : ", ") + s->Data()->Column()->Name();
            if (s->Data()->Order()) line += " DESC";
        }
        Print(line + ")");
    }
    return 0;
}

// "droptable NAME": drops a stored design's physical table, asking first.
long DropTable(Host& host, const Args& args) {
    if (long rc = RequireOpen(host)) return rc;
    if (long rc = host.db->DeletePhysicalTable(args[1].c_str(), 1)) return rc;
    Print("done");
    return 0;
}

// "workdb [CONNECT-STRING]": shows or sets the work data source for the
// rest of the session (opening an application sets the default).
long WorkDb(Host& host, const Args& args) {
    if (long rc = RequireOpen(host)) return rc;
    if (args.size() > 1) {
        RememberOracleLogin(args[1].c_str());
        host.db->SetWorkConnectString(args[1].c_str());
    } else {
        Print(std::string("work data source ") + host.db->WorkConnectString());
    }
    return 0;
}

// The work data source as the direct SQL commands use it: a dBase
// directory that is missing or relative is taken beside the application,
// where 'createtable' puts the tables, not in the current directory.
std::string WorkSourceBesideApplication(KZDATABASE& db) {
    const std::string cs = db.WorkConnectString();
    long kind = 0;
    if (db.DbType(cs.c_str(), &kind) != 0) {
        ClearLastError();
        return cs;
    }
    if (kind != KZDBTYPE_DBASE) return cs;
    std::string out, directory;
    size_t start = 0;
    while (start < cs.size()) {
        size_t end = cs.find(';', start);
        if (end == std::string::npos) end = cs.size();
        const std::string entry = cs.substr(start, end - start);
        start = end + 1;
        if (entry.size() >= 3 && strncasecmp(entry.c_str(), "DB=", 3) == 0) {
            // The first DB entry with a value counts, as everywhere.
            if (directory.empty()) directory = entry.substr(3);
            continue;
        }
        if (!entry.empty()) out += entry + ";";
    }
    if (directory.empty() || directory == ".") directory = db.AppFileDirectory();
    else if (directory[0] != '/') directory = std::string(db.AppFileDirectory()) + directory;
    return out + "DB=" + directory;
}

// Runs a direct SQL command with the work data source resolved as above,
// and puts the stored one back afterwards.
class BesideApplication {
public:
    explicit BesideApplication(KZDATABASE& db) : m_db(db), m_saved(db.WorkConnectString()) {
        m_db.SetWorkConnectString(WorkSourceBesideApplication(db).c_str());
    }
    ~BesideApplication() { m_db.SetWorkConnectString(m_saved.c_str()); }
    BesideApplication(const BesideApplication&) = delete;
    BesideApplication& operator=(const BesideApplication&) = delete;

private:
    KZDATABASE& m_db;
    std::string m_saved;
};

// "sql STATEMENT": runs one statement on the work data source.
long Sql(Host& host, const Args& args) {
    if (long rc = RequireOpen(host)) return rc;
    BesideApplication beside(*host.db);
    return host.db->DbExecuteSql(args[1].c_str());
}

// "sqlfirst EXPRESSION TABLE [WHERE]" and "sqlmax COLUMN TABLE [WHERE]".
long SqlValue(Host& host, const Args& args, bool maximum) {
    if (long rc = RequireOpen(host)) return rc;
    KZSTRING value;
    const char* where = args.size() > 3 ? args[3].c_str() : nullptr;
    BesideApplication beside(*host.db);
    long rc = maximum ? host.db->DbQueryMax(args[1].c_str(), args[2].c_str(), where, value)
                      : host.db->DbQueryFirst(args[1].c_str(), args[2].c_str(), where, value);
    if (rc != 0) return rc;
    Print(std::string("value ") + Or(value.Text(), "(null)"));
    return 0;
}
long SqlFirst(Host& host, const Args& args) { return SqlValue(host, args, false); }
long SqlMax(Host& host, const Args& args) { return SqlValue(host, args, true); }

// "counter TABLE COLUMN CONNECT-STRING": the next value of a counter column.
long Counter(Host& host, const Args& args) {
    if (long rc = RequireOpen(host)) return rc;
    KZSTRING value;
    if (long rc = host.db->GetCounterColumnValue(args[1].c_str(), args[2].c_str(), args[3].c_str(), value)) return rc;
    Print(std::string("next counter ") + value.Text());
    return 0;
}

// "tempname KIND": the next temporary object name of a kind.
long TempName(Host& host, const Args& args) {
    if (long rc = RequireOpen(host)) return rc;
    long kind = 0;
    if (long rc = ObjectTypeFromName(args[1].c_str(), kind)) return rc;
    KZSTRING name;
    if (long rc = host.db->DbTempObjectName(kind, name)) return rc;
    Print(std::string("next name ") + name.Text());
    return 0;
}

CommandGroup g_tables(
    "Table designs and direct SQL",
    {
        {"design", "NAME [DATASOURCE [PHYSICAL]]", "start defining a table design", 1, 3, Design},
        {"column", "NAME TYPE [LENGTH [DECIMALS [NULLS [DESCRIPTION]]]]",
         "add a column (text number timestamp binary date time memo counter); a number its data source "
         "cannot make is refused",
         2, 6, Column},
        {"key", "NAME index|unique|primary COLUMN[-] ...", "add a key ('-' after a column: descending)", 2, 20,
         Key},
        {"savedesign", "", "store the design being defined", 0, 0, SaveDesign},
        {"showtable", "NAME", "load a stored table design and show it", 1, 1, ShowTable},
        {"droptable", "NAME", "drop a stored design's physical table (asks first)", 1, 1, DropTable},
        {"workdb", "[CONNECT-STRING]", "show or set the work data source (for this session)", 0, 1, WorkDb},
        {"sql", "STATEMENT", "run a statement on the work data source", 1, 1, Sql},
        {"sqlfirst", "EXPRESSION TABLE [WHERE]", "first value of a query on the work data source", 2, 3,
         SqlFirst},
        {"sqlmax", "COLUMN TABLE [WHERE]", "maximum of a column on the work data source", 2, 3, SqlMax},
        {"counter", "TABLE COLUMN CONNECT-STRING", "next value of a counter column", 3, 3, Counter},
        {"tempname", "KIND", "next temporary object name of a kind", 1, 1, TempName},
    });

}  // namespace

bool MadeMemo(const std::string& column, short type, long length) {
    if (type != KZCOL_TEXT || (length >= 1 && length <= KZCOL_TEXT_MAX)) return false;
    Print("column " + column + ": a text of length " + std::to_string(length) + " is made a memo (a text holds 1 to " +
          std::to_string(KZCOL_TEXT_MAX) + " characters)");
    return true;
}

long ColumnSize(const std::string& column, const char* what, const std::string& text, long most, long& out) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return LogError("Column '%s': %s '%s' must be a whole number of 0 or more.", column.c_str(), what,
                        text.c_str());
    errno = 0;
    out = std::strtol(text.c_str(), nullptr, 10);
    if (errno == ERANGE || out > most)
        return LogError("Column '%s': %s '%s' is too large.", column.c_str(), what, text.c_str());
    return 0;
}

}  // namespace vlmhost
