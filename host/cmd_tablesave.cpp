// Physical tables of stored designs: create a design's table, restructure
// it (retype, add or drop a column: a new table is created and the rows are
// converted into it), and list a design's rows.
#include <strings.h>

#include <limits>
#include <memory>
#include <string>

#include "access/kzdb.h"
#include "base/kzerror.h"
#include "catalog/kzsqlname.h"
#include "catalog/kztable.h"
#include "host/host.h"

namespace vlmhost {

namespace {

const char* const kTypes[] = {"", "text", "number", "timestamp", "binary", "date", "time", "memo", "counter"};

long TypeCode(const std::string& name, short& type) {
    for (short t = 1; t <= 8; ++t) {
        if (name == kTypes[t]) {
            type = t;
            return 0;
        }
    }
    return LogError("Not a column type: '%s'.", name.c_str());
}

long Load(Host& host, const std::string& name, std::unique_ptr<KZTABLE>& table) {
    if (long rc = RequireOpen(host)) return rc;
    KZTABLE* loaded = nullptr;
    const long rc = host.db->LoadTable(&loaded, name.c_str());
    table.reset(loaded);
    return rc;
}

// A new physical table for the design, its rows converted into it.
long Restructure(KZTABLE& table) {
    table.dbName.Clear();
    if (long rc = table.CreateAndSave()) return rc;
    Print(std::string("table ") + table.Name() + " now in " + table.DbName());
    // A column whose name the data source could not take as it is: the
    // name it has there (SQL typed on the data source uses that one).
    for (auto* it = table.FirstColumnItem(); it; it = it->Next()) {
        const KZCOLUMN& c = *it->Data();
        if (strcasecmp(c.Name(), c.DbName()) != 0)
            Print(std::string("  column ") + c.Name() + " is " + c.DbName() + " in the data source");
    }
    return 0;
}

// "createtable NAME": creates the physical table of a stored design.
long CreateTable(Host& host, const Args& args) {
    std::unique_ptr<KZTABLE> table;
    if (long rc = Load(host, args[1], table)) return rc;
    return Restructure(*table);
}

// "retype NAME COLUMN TYPE [LENGTH [PLACES]]": places as 'column' takes
// them, none when a length is given without them.
long Retype(Host& host, const Args& args) {
    std::unique_ptr<KZTABLE> table;
    if (long rc = Load(host, args[1], table)) return rc;
    KZCOLUMN* column = table->Column(args[2].c_str());
    if (column == nullptr) return LogKzErr(701, "table", __LINE__);
    short type = 0;
    if (long rc = TypeCode(args[3], type)) return rc;
    long length = 0;
    long places = 0;
    if (args.size() > 4)
        if (long rc = ColumnSize(args[2], "length", args[4], std::numeric_limits<long>::max(), length)) return rc;
    if (args.size() > 5)
        if (long rc = ColumnSize(args[2], "places", args[5], std::numeric_limits<short>::max(), places)) return rc;
    if (args.size() > 4 && MadeMemo(args[2], type, length)) {
        type = KZCOL_MEMO;
        length = 32;
    }
    column->type.Int(type);
    if (args.size() > 4) {
        column->length.Int(length);
        column->decimals.Int(type == KZCOL_NUMBER ? places : 0);
    }
    return Restructure(*table);
}

// "addcolumn NAME COLUMN TYPE [LENGTH]"
long AddColumn(Host& host, const Args& args) {
    std::unique_ptr<KZTABLE> table;
    if (long rc = Load(host, args[1], table)) return rc;
    short type = 0;
    if (long rc = TypeCode(args[3], type)) return rc;
    long length = 0;
    if (args.size() > 4)
        if (long rc = ColumnSize(args[2], "length", args[4], std::numeric_limits<long>::max(), length)) return rc;
    if (args.size() > 4) MadeMemo(args[2], type, length);
    KZCOLUMN* column = table->AddColumn(args[2].c_str(), "", type, length, 0, 1, "", "", "", "")->Data();
    if (table->IsDuplicateColumnName(column)) {
        table->columns.Destroy(table->columns.Last());
        return LogError("Column '%s' is defined already.", args[2].c_str());
    }
    return Restructure(*table);
}

// "dropcolumn NAME COLUMN": the column and every key using it go.
long DropColumn(Host& host, const Args& args) {
    std::unique_ptr<KZTABLE> table;
    if (long rc = Load(host, args[1], table)) return rc;
    KZCOLUMN* column = table->Column(args[2].c_str());
    if (column == nullptr) return LogKzErr(701, "table", __LINE__);
    for (auto* it = table->keys.First(); it;) {
        auto* next = it->Next();
        for (auto* s = it->Data()->FirstSegmentItem(); s; s = s->Next()) {
            if (s->Data()->Column() == column) {
                table->keys.Destroy(it);
                break;
            }
        }
        it = next;
    }
    table->columns.Destroy(table->columns.FindData(column));
    return Restructure(*table);
}

// "rows NAME": every row of the design's physical table, columns in design
// order, ordered by the first column.
long Rows(Host& host, const Args& args) {
    std::unique_ptr<KZTABLE> table;
    if (long rc = Load(host, args[1], table)) return rc;
    long kind = 0;
    if (long rc = host.db->DbType(table->ConnectString(), &kind)) return rc;
    if (table->dbName.IsEmpty())
        return LogError("Table '%s' has no physical table yet (use 'createtable').", table->Name());
    for (auto* it = table->FirstColumnItem(); it; it = it->Next())
        if (it->Data()->dbName.IsEmpty())
            return LogError("Column '%s' of table '%s' names no column of its physical table (use 'createtable').",
                            it->Data()->Name(), table->Name());
    std::string sql = "SELECT ";
    std::string first;
    for (auto* it = table->FirstColumnItem(); it; it = it->Next()) {
        if (it != table->FirstColumnItem()) sql += ",";
        if (long rc = AppendSqlColumnName(sql, kind, it->Data()->DbName())) return rc;
        if (first.empty()) AppendSqlColumnName(first, kind, it->Data()->DbName());
    }
    sql += " FROM ";
    if (long rc = AppendSqlTableName(sql, kind, table->DbName())) return rc;
    sql += " ORDER BY " + first;
    KZDB connection(host.db.get());
    if (long rc = connection.Connect(table->ConnectString())) return rc;
    long rc = connection.Open(sql.c_str(), 1);
    while (rc == 0 && (rc = connection.FetchNext()) == 0) {
        std::string line = " ";
        short p = 0;
        for (auto* it = table->FirstColumnItem(); it && rc == 0; it = it->Next()) {
            KZSTRING* value = nullptr;
            KZSTRING::Create(&value, static_cast<short>(it->Data()->Type()), 0);
            std::unique_ptr<KZSTRING> owned(value);
            rc = connection.GetColumn(++p, *value);
            // A number as an open query shows it, every digit; other values
            // in their display form.
            KZSTRING shown;
            if (value->DataType() == KZTYPE_NUMBER) shown.Str(ShownValue(*value).c_str());
            else value->ToDisplayString(shown, nullptr);
            line += std::string(" ") + (shown.IsEmpty() ? "(null)" : shown.Text());
        }
        if (rc == 0) Print(line);
    }
    if (rc == KZ_EOF) rc = ClearLastError();
    if (rc != 0) HoldError(1);
    connection.Close();
    connection.Disconnect();
    if (rc != 0) HoldError(0);
    return rc;
}

CommandGroup g_tablesave(
    "Physical tables of designs",
    {
        {"createtable", "NAME",
         "create the physical table of a stored design (names a column the data source names otherwise)", 1, 1,
         CreateTable},
        {"retype", "NAME COLUMN TYPE [LENGTH [PLACES]]", "change a column's type and convert the table", 3, 5,
         Retype},
        {"addcolumn", "NAME COLUMN TYPE [LENGTH]", "add a column and convert the table", 3, 4, AddColumn},
        {"dropcolumn", "NAME COLUMN", "drop a column and convert the table", 2, 2, DropColumn},
        {"rows", "NAME", "list the rows of a design's physical table", 1, 1, Rows},
    });

}  // namespace

}  // namespace vlmhost
