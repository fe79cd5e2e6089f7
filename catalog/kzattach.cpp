// Attaching outside tables: reading a data source's own catalogue, letting
// the user pick a table and storing a design that reads it where it is.
#include "catalog/kzattach.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "access/kzdb.h"
#include "base/kzerror.h"
#include "base/kzfield.h"
#include "base/kzpath.h"
#include "base/sqlquote.h"
#include "catalog/kzdatabase.h"
#include "catalog/kzdsdialog.h"
#include "catalog/kzsqlname.h"
#include "catalog/kztable.h"
#include "platform/dialog.h"

namespace {

// Item ids of the table-list dialog template that ChooseTable fills: a label, a list box and the
// caption.
constexpr long KZDLG_LIST_LABEL = 100;
constexpr long KZDLG_LIST_BOX = 101;
constexpr long KZDLG_LIST_TEMPLATE = 109;
constexpr long KZDLG_CAPTION = 0x8002;
// Error number passed to LogKzErr when a key segment names a column the design does not have.
constexpr long KZERR_NO_SUCH_COLUMN = 701;

// Exact, case-sensitive comparison against each listed text.
bool IsOneOf(const std::string& text, std::initializer_list<const char*> list) {
    for (const char* item : list)
        if (text == item) return true;
    return false;
}

// Only ASCII a-z are raised. Every other byte is kept as it is.
std::string Upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// Width that AttachCreatorPattern pads a typed creator to: 10 for DB2/400, 8 for every other kind.
size_t CreatorWidth(long kind) { return kind == KZDBTYPE_DB2400 ? 10 : 8; }

// Connect string of each kind's catalogue source. Any kind not listed, Oracle included, gets the
// last one.
const char* CatalogConnect(long kind) {
    switch (kind) {
    case KZDBTYPE_DB2: return "DSN=QEDBM;";
    case KZDBTYPE_SQLDS: return "DSN=QEDS;";
    case KZDBTYPE_DB2MVS: return "DSN=QEDB2MVS;";
    case KZDBTYPE_DB2400: return "DSN=QEDB2400;";
    default: return "DSN=QEOR;";
    }
}

const char* KindLabel(long kind) {
    switch (kind) {
    case KZDBTYPE_DB2: return "DB2/2";
    case KZDBTYPE_SQLDS: return "SQL/DS";
    case KZDBTYPE_DB2MVS: return "DB2/MVS";
    case KZDBTYPE_DB2400: return "DB2/400";
    default: return "Oracle";
    }
}

// Schema that qualifies the catalogue tables in the statements below (q). The Oracle statements
// name ALL_ views without a qualifier, so Oracle gets "".
std::string Qualifier(KZDATABASE& db, long kind) {
    switch (kind) {
    case KZDBTYPE_DB2: return db.Db2CatalogCreator();
    case KZDBTYPE_SQLDS: return db.SqldsCatalogCreator();
    case KZDBTYPE_DB2MVS: return db.Db2MvsCatalogCreator();
    case KZDBTYPE_DB2400: return db.Db2400CatalogLibrary();
    default: return "";
    }
}

// One column of the current row; a NULL reads as "".
long ReadColumn(KZDB& connection, short column, std::string& out) {
    KZSTRING value;
    // On failure the code is returned and out is left unchanged.
    if (long rc = connection.GetColumn(column, value)) return rc;
    out = value.Text();
    return 0;
}

// Reads the given columns of every remaining row (the current one first)
// until the end of data, which is cleared.
long ReadRows(KZDB& connection, const std::vector<short>& columns, std::vector<std::vector<std::string>>& rows,
              bool haveRow) {
    // haveRow lets a caller that has already fetched the first row keep it instead of skipping it.
    // AttachFromCatalog does this so it can tell an empty list apart.
    long rc = haveRow ? 0 : connection.FetchNext();
    while (rc == 0) {
        std::vector<std::string> row;
        for (short c : columns) {
            row.emplace_back();
            // A failing column stops at once. Rows read so far stay in rows, and the error is not
            // cleared.
            if (long failed = ReadColumn(connection, c, row.back())) return failed;
        }
        rows.push_back(std::move(row));
        rc = connection.FetchNext();
    }
    // Only KZ_EOF ends the loop normally. The recorded end-of-data error is cleared so the caller
    // sees 0.
    if (rc != KZ_EOF) return rc;
    ClearLastError();
    return 0;
}

// Opens sql forward-only and reads all its rows, closing it again.
long QueryRows(KZDB& connection, const std::string& sql, const std::vector<short>& columns,
               std::vector<std::vector<std::string>>& rows) {
    if (long rc = connection.Open(sql.c_str(), 1)) return rc;
    long rc = ReadRows(connection, columns, rows, false);
    // When reading failed, Close runs between HoldError(1) and HoldError(0), and the reading error
    // is the one returned. Close's own code is returned only when reading succeeded.
    if (rc != 0) HoldError(1);
    long closed = connection.Close();
    if (rc != 0) HoldError(0);
    return rc != 0 ? rc : closed;
}

// The design name of a column the catalogue names: a name it gives
// delimited ("ID") without its delimiters.
std::string CatalogColumnDesignName(const std::string& name) {
    // "ID" in double quotes becomes ID. A doubled quote inside is kept once, so the quoted A""B
    // becomes A"B. Names shorter than 3, or not quoted at both ends, come back unchanged.
    if (name.size() < 3 || name.front() != '"' || name.back() != '"') return name;
    std::string out;
    for (size_t i = 1; i + 1 < name.size(); ++i) {
        out += name[i];
        if (name[i] == '"' && name[i + 1] == '"') ++i;
    }
    return out;
}

// Adds a segment on the named column to the key in hand.
long AddSegment(KZTABLE& design, KZKEY& key, const std::string& columnName, bool descending) {
    // The column is looked up by its design name, that is, the catalogue name without delimiters.
    KZCOLUMN* column = design.Column(CatalogColumnDesignName(columnName).c_str());
    if (column == nullptr) return LogKzErr(KZERR_NO_SUCH_COLUMN, "table", __LINE__);
    auto segment = std::make_unique<KZKEYSEGMENT>();
    segment->column = column;
    segment->descending.Int(descending ? 1 : 0);
    // The unique_ptr owns the segment until AddLast returns non-null. If the add fails, the
    // segment is freed on return.
    if (key.segments.AddLast(segment.get()) == nullptr) return LogError("Out of memory.");
    segment.release();
    return 0;
}

// A new key on the design; the handle stays valid while the design lives.
long NewKey(KZTABLE& design, const std::string& name, short type, KZKEY*& key) {
    // Checked before AddKey, so a catalogue name the check rejects never reaches the design.
    if (long rc = CheckCatalogName(name, "index name")) return rc;
    auto* item = design.AddKey(name.c_str(), type);
    if (item == nullptr) return LogError("Out of memory.");
    key = item->Data();
    return 0;
}

// DB2/2 COLNAMES: each name preceded by its order sign, running to the next
// sign or the end.
long AddDb2ColumnList(KZTABLE& design, KZKEY& key, const std::string& names) {
    // Example: "+ID-NAME" gives ID ascending, then NAME descending. Any first character other than
    // '-' counts as ascending and is skipped. Each name is cut to KZ_OBJECT_NAME_MAX.
    size_t i = 0;
    while (i < names.size()) {
        const bool descending = names[i] == '-';
        ++i;
        size_t end = names.find_first_of("+-", i);
        if (end == std::string::npos) end = names.size();
        std::string name = names.substr(i, std::min<size_t>(end - i, KZ_OBJECT_NAME_MAX));
        i = end;
        if (long rc = AddSegment(design, key, name, descending)) return rc;
    }
    return 0;
}

// SQL/DS COLNAMES: each name preceded by its order sign, running to the
// next ','; commas and blanks between names are skipped.
long AddSqldsColumnList(KZTABLE& design, KZKEY& key, const std::string& names) {
    size_t i = 0;
    for (;;) {
        while (i < names.size() && (names[i] == ',' || names[i] == ' ')) ++i;
        if (i >= names.size()) return 0;
        const bool descending = names[i] == '-';
        ++i;
        size_t end = names.find(',', i);
        if (end == std::string::npos) end = names.size();
        std::string name = names.substr(i, end - i);
        while (!name.empty() && name.back() == ' ') name.pop_back();
        i = end;
        if (long rc = AddSegment(design, key, name, descending)) return rc;
    }
}

long ReadDb2Keys(KZDB& connection, KZTABLE& design, const std::string& q, const std::string& owner,
                 const std::string& table) {
    std::vector<std::vector<std::string>> rows;
    const std::string sql = "SELECT NAME, UNIQUERULE, COLNAMES FROM " + q + ".SYSINDEXES WHERE TBNAME=" +
                            SqlQuoted(table) + " AND TBCREATOR=" + SqlQuoted(owner);
    // Statement columns 1..3 land in row[0..2]: index name, unique rule, column list.
    if (long rc = QueryRows(connection, sql, {1, 2, 3}, rows)) return rc;
    for (const auto& row : rows) {
        // An index row with an empty column list adds no key.
        if (row[2].empty()) continue;
        // rfind(c, 0) == 0 tests the first letter: P makes a primary key, U a unique key, and
        // anything else a plain index.
        const short type = row[1].rfind('P', 0) == 0   ? KZKEY_PRIMARY
                           : row[1].rfind('U', 0) == 0 ? KZKEY_UNIQUE
                                                       : KZKEY_INDEX;
        KZKEY* key = nullptr;
        if (long rc = NewKey(design, row[0], type, key)) return rc;
        if (long rc = AddDb2ColumnList(design, *key, row[2])) return rc;
    }
    return 0;
}

long ReadSqldsKeys(KZDB& connection, KZTABLE& design, const std::string& q, const std::string& owner,
                   const std::string& table) {
    std::vector<std::vector<std::string>> rows;
    const std::string sql = "SELECT INAME, INDEXTYPE, KEYTYPE, COLNAMES FROM " + q + ".SYSINDEXES WHERE TNAME=" +
                            SqlQuoted(table) + " AND CREATOR=" + SqlQuoted(owner);
    if (long rc = QueryRows(connection, sql, {1, 2, 3, 4}, rows)) return rc;
    for (const auto& row : rows) {
        if (row[3].empty()) continue;
        short type = KZKEY_INDEX;
        // The key-type test runs after the index-type test, so a P key type wins over a U index
        // type.
        if (row[1].rfind('U', 0) == 0) type = KZKEY_UNIQUE;
        if (row[2].rfind('P', 0) == 0) type = KZKEY_PRIMARY;
        KZKEY* key = nullptr;
        if (long rc = NewKey(design, row[0], type, key)) return rc;
        if (long rc = AddSqldsColumnList(design, *key, row[3])) return rc;
    }
    return 0;
}

long ReadDb2MvsKeys(KZDB& connection, KZTABLE& design, const std::string& q, const std::string& owner,
                    const std::string& table) {
    std::vector<std::vector<std::string>> rows;
    // One row per key column, sorted by index name, creator and column sequence, so each index's
    // columns arrive together and in key order.
    const std::string sql = "SELECT K.NAME, K.UNIQUERULE, C.COLNAME, C.ORDERING, C.IXNAME, C.IXCREATOR, C.COLSEQ "
                            "FROM " +
                            q + ".SYSINDEXES K, " + q + ".SYSKEYS C WHERE TBNAME=" + SqlQuoted(table) +
                            " AND TBCREATOR=" + SqlQuoted(owner) +
                            " AND K.NAME=C.IXNAME AND K.CREATOR=C.IXCREATOR ORDER BY C.IXNAME, C.IXCREATOR, C.COLSEQ";
    if (long rc = QueryRows(connection, sql, {1, 2, 3, 4, 5, 6}, rows)) return rc;
    KZKEY* key = nullptr;
    const std::vector<std::string>* previous = nullptr;
    for (const auto& row : rows) {
        // A new key starts whenever the index name or creator (row[4], row[5]) differs from the
        // previous row. Rows (IX1,A), (IX1,A), (IX2,A) make two keys, with two segments and one.
        // Here a C rule also counts as unique.
        if (previous == nullptr || (*previous)[4] != row[4] || (*previous)[5] != row[5]) {
            const short type = row[1].rfind('P', 0) == 0                                ? KZKEY_PRIMARY
                               : row[1].rfind('U', 0) == 0 || row[1].rfind('C', 0) == 0 ? KZKEY_UNIQUE
                                                                                        : KZKEY_INDEX;
            if (long rc = NewKey(design, row[0], type, key)) return rc;
        }
        // previous points into rows, which is not changed during the loop, so the pointer stays
        // valid.
        previous = &row;
        // An ORDERING starting with D makes the segment descending.
        if (long rc = AddSegment(design, *key, row[2], row[3].rfind('D', 0) == 0)) return rc;
    }
    return 0;
}

long ReadOracleKeys(KZDB& connection, KZTABLE& design, const std::string& owner, const std::string& table) {
    std::vector<std::vector<std::string>> indexes;
    // Shared by this index query and each column query below.
    const std::string where = " WHERE TABLE_NAME=" + SqlQuoted(table);
    if (long rc = QueryRows(connection,
                            "SELECT INDEX_NAME, UNIQUENESS FROM ALL_INDEXES" + where +
                                " AND TABLE_OWNER=" + SqlQuoted(owner),
                            {1, 2}, indexes))
        return rc;
    for (const auto& index : indexes) {
        // Checked here because index[0] goes into the constraint and column statements before
        // NewKey checks it.
        if (long rc = CheckCatalogName(index[0], "index name")) return rc;
        short type = KZKEY_INDEX;
        // Only UNIQUE indexes are tested against ALL_CONSTRAINTS. A primary-key constraint with
        // the index's own name makes the key primary, at the cost of one more query per unique
        // index.
        if (index[1] == "UNIQUE") {
            type = KZKEY_UNIQUE;
            std::vector<std::vector<std::string>> primary;
            if (long rc = QueryRows(connection,
                                    "SELECT CONSTRAINT_TYPE FROM ALL_CONSTRAINTS WHERE CONSTRAINT_TYPE='P' "
                                    "AND TABLE_NAME=" +
                                        SqlQuoted(table) + " AND OWNER=" + SqlQuoted(owner) +
                                        " AND CONSTRAINT_NAME=" + SqlQuoted(index[0]),
                                    {1}, primary))
                return rc;
            if (!primary.empty()) type = KZKEY_PRIMARY;
        }
        KZKEY* key = nullptr;
        if (long rc = NewKey(design, index[0], type, key)) return rc;
        std::vector<std::vector<std::string>> columns;
        if (long rc = QueryRows(connection,
                                "SELECT COLUMN_NAME FROM ALL_IND_COLUMNS" + where + " AND TABLE_OWNER=" +
                                    SqlQuoted(owner) + " AND INDEX_NAME=" + SqlQuoted(index[0]) +
                                    " ORDER BY COLUMN_POSITION",
                                {1}, columns))
            return rc;
        // Every Oracle segment is ascending, in COLUMN_POSITION order.
        for (const auto& column : columns)
            if (long rc = AddSegment(design, *key, column[0], false)) return rc;
    }
    return 0;
}

// The catalogue description of one column row of the kind's column statement.
KZATTACHCOLUMN ColumnOfRow(long kind, const std::vector<std::string>& row) {
    // row positions follow the columns read. SQL/DS reads five columns and has no scale, so row[4]
    // is REMARKS. The other kinds read six, and for Oracle the sixth is COLUMN_ID, which is not
    // used.
    KZATTACHCOLUMN column;
    column.name = row[0];
    column.type = row[1];
    if (kind == KZDBTYPE_SQLDS) {
        column.length = row[2];
        column.nulls = row[3];
        column.description = row[4];
    } else {
        column.length = row[2];
        column.scale = row[3];
        column.nulls = row[4];
        if (kind != KZDBTYPE_ORACLE) column.description = row[5];
    }
    return column;
}

// The declared digits of the Oracle-kind table's number columns, which its
// column statement does not read (DATA_LENGTH is a byte count there).
std::string OraclePrecisionSql(const std::string& owner, const std::string& table) {
    // Only rows with a precision are returned, so number columns declared without digits keep
    // their length.
    return "SELECT COLUMN_NAME, DATA_PRECISION FROM ALL_TAB_COLUMNS WHERE TABLE_NAME=" + SqlQuoted(table) +
           " AND OWNER=" + SqlQuoted(owner) + " AND DATA_PRECISION IS NOT NULL";
}

// The list of tables in dialog 109: DID_OK with the chosen entry, else the
// button (DID_ERROR when the dialog cannot be loaded).
long ChooseTable(unsigned long owner, const std::vector<std::pair<std::string, std::string>>& tables,
                 size_t& chosen) {
    // Each entry shows owner.table, and entries[i] corresponds to tables[i].
    std::vector<std::string> entries;
    entries.reserve(tables.size());
    for (const auto& t : tables) entries.push_back(t.first + "." + t.second);
    std::vector<platform::DialogItem> items(3);
    items[0].id = KZDLG_CAPTION;
    items[0].text = "Select Table to Attach";
    items[1].id = KZDLG_LIST_LABEL;
    items[1].text = "~Table";
    items[2].id = KZDLG_LIST_BOX;
    items[2].choices = entries;
    // The first entry is preselected when the list is not empty.
    if (!entries.empty()) items[2].text = entries.front();
    const long button = platform::RunDialog(owner, KZDLG_LIST_TEMPLATE, items);
    if (button != platform::DID_OK) return button;
    const std::string& text = items[2].text;
    // The returned text is matched exactly first, then without regard to case. A text that matches
    // no entry counts as Cancel, so OK on an empty list ends as DID_CANCEL.
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i] == text) return chosen = i, platform::DID_OK;
    for (size_t i = 0; i < entries.size(); ++i)
        if (strcasecmp(entries[i].c_str(), text.c_str()) == 0) return chosen = i, platform::DID_OK;
    return platform::DID_CANCEL;
}

// The attach course of a SQL kind on an open catalogue connection.
long AttachFromCatalog(KZDATABASE& db, long kind, KZDB& connection, const std::string& user) {
    // q stays "" for Oracle.
    const std::string q = Qualifier(db, kind);
    std::string creator;
    std::string tablePattern;
    // Oracle has no filter dialog. Its list statement lists all of ALL_TABLES and ignores the
    // creator and table pattern.
    if (kind != KZDBTYPE_ORACLE) {
        std::vector<platform::DialogItem> items(2);
        items[0].id = KZDLG_ATTACH_CREATOR;
        items[1].id = KZDLG_ATTACH_TABLE_NAME;
        const long button = platform::RunDialog(db.HostWindow(), KZDLG_ATTACH_TABLE, items);
        if (button == platform::DID_ERROR) return LogError("%s", "Error loading attach table dialog.");
        if (button != platform::DID_OK) return LogKzErr(KZ_CANCELED, "database", __LINE__);
        for (auto& item : items)
            if (item.text.size() > KZ_ATTACH_PATTERN_MAX) item.text.resize(KZ_ATTACH_PATTERN_MAX);
        creator = AttachCreatorPattern(kind, items[0].text);
        tablePattern = items[1].text;
    }
    // Views are listed only for DB2, and only when the AllowDB2Views setting is nonzero.
    const bool views = kind == KZDBTYPE_DB2 && db.ConfigurationValue("AllowDB2Views") != 0;

    std::vector<std::vector<std::string>> rows;
    const std::string listSql = AttachListSql(kind, q, creator, tablePattern, views);
    if (long rc = connection.Open(listSql.c_str(), 1)) return rc;
    // The first row is fetched here so that an empty list gets its own message. ReadRows then
    // continues from that row.
    long rc = connection.FetchNext();
    if (rc == KZ_EOF) {
        HoldError(1);
        // Close's result is dropped. The no-tables message is what the caller gets.
        connection.Close();
        HoldError(0);
        return LogError("There are no tables to attach to at this connection.");
    }
    if (rc == 0) rc = ReadRows(connection, {1, 2}, rows, true);
    // Same pattern as QueryRows: a read error is returned in preference to a Close failure.
    if (rc != 0) HoldError(1);
    const long closed = connection.Close();
    if (rc != 0) {
        HoldError(0);
        return rc;
    }
    if (closed != 0) return closed;

    std::vector<std::pair<std::string, std::string>> tables;
    // The row strings are moved out. rows is reused for the column statement after clear.
    for (auto& row : rows) tables.emplace_back(std::move(row[0]), std::move(row[1]));
    // Sorted by the displayed owner.table text, so the dialog list and the chosen index agree.
    // Equal texts keep catalogue order.
    std::stable_sort(tables.begin(), tables.end(), [](const auto& a, const auto& b) {
        return a.first + "." + a.second < b.first + "." + b.second;
    });
    size_t chosen = 0;
    const long button = ChooseTable(db.HostWindow(), tables, chosen);
    if (button == platform::DID_ERROR) return LogError("%s", "Error loading database selection dialog.");
    // Cancel, or any button other than OK, ends quietly with 0.
    if (button != platform::DID_OK) return 0;
    const std::string owner = tables[chosen].first;
    const std::string table = tables[chosen].second;

    // The names go into statements and into the design: checked first.
    if (long rc2 = CheckCatalogName(table, "table name")) return rc2;
    if (!owner.empty())
        if (long rc2 = CheckCatalogName(owner, "owner name")) return rc2;
    const std::string physical = owner.empty() ? table : owner + "." + table;
    std::string scratch;
    // AppendSqlTableName writes the physical name into scratch only to see whether it is accepted
    // for this kind. scratch is then discarded.
    if (long rc2 = AppendSqlTableName(scratch, kind, physical.c_str())) return rc2;

    KZTABLE* made = nullptr;
    // The design name comes from the table name alone. The owner survives only in dbName.
    if (long rc2 = db.CreateTable(&made, AttachedDesignName(table).c_str())) return rc2;
    // The design is owned here, so every early return below deletes it.
    std::unique_ptr<KZTABLE> design(made);
    design->dbName.Str(physical.c_str());
    // LastDatabase may return null, which gives an empty DB=. The result has the shape of the
    // catalogue string, then DB=name;, then UID=user; for Oracle.
    const char* last = db.LastDatabase(kind);
    std::string source = CatalogConnect(kind);
    source += "DB=" + std::string(last ? last : "") + ";";
    // The Oracle kind keeps the user it was attached as (never the
    // password): the owner's tables are reached under it again.
    if (kind == KZDBTYPE_ORACLE && !user.empty()) source += "UID=" + user + ";";
    design->SetConnectString(source.c_str());

    rows.clear();
    // SQL/DS reads five statement columns because it has no scale. The other kinds read six.
    const std::vector<short> read =
        kind == KZDBTYPE_SQLDS ? std::vector<short>{1, 2, 3, 4, 5} : std::vector<short>{1, 2, 3, 4, 5, 6};
    if (long rc2 = QueryRows(connection, AttachColumnsSql(kind, q, owner, table), read, rows)) return rc2;
    std::vector<std::vector<std::string>> precisions;
    if (kind == KZDBTYPE_ORACLE)
        if (long rc2 = QueryRows(connection, OraclePrecisionSql(owner, table), {1, 2}, precisions)) return rc2;
    for (const auto& row : rows) {
        KZATTACHCOLUMN column = ColumnOfRow(kind, row);
        // Precisions are matched by exact catalogue column name. Only Oracle fills precisions, so
        // for the other kinds this loop does nothing.
        for (const auto& p : precisions)
            if (p[0] == column.name) column.precision = p[1];
        if (long rc2 = AttachAddColumn(*design, kind, column)) return rc2;
    }

    long keys = 0;
    switch (kind) {
    case KZDBTYPE_DB2: keys = ReadDb2Keys(connection, *design, q, owner, table); break;
    case KZDBTYPE_SQLDS: keys = ReadSqldsKeys(connection, *design, q, owner, table); break;
    case KZDBTYPE_DB2MVS: keys = ReadDb2MvsKeys(connection, *design, q, owner, table); break;
    case KZDBTYPE_ORACLE: keys = ReadOracleKeys(connection, *design, owner, table); break;
    default: break;  // no keys are read for DB2/400
    }
    // A key failure returns before saving, and the unique_ptr then deletes the whole design.
    if (keys != 0) return keys;
    // SaveAttachedTable only borrows the pointer. The design is still deleted when this function
    // returns.
    return db.SaveAttachedTable(design.get());
}

long AttachSqlKind(KZDATABASE& db, long kind) {
    // An Oracle-kind table may lie in any file: the login asks which one,
    // offering the last. The DB2 kinds take the last database.
    KZSTRING connect;
    // For the DB2 kinds the connect string stays the fixed catalogue string.
    connect.Str(CatalogConnect(kind));
    if (kind == KZDBTYPE_ORACLE)
        if (long rc = PromptForOracleServer(db, connect)) return rc;
    KZSTRING user;
    // The UID is taken from the string the login produced and is later written into the Oracle
    // design's connect string.
    if (kind == KZDBTYPE_ORACLE) GetConnectionKeyword(connect.Text(), "UID", user);
    KZDB connection(&db);
    if (long rc = connection.Connect(connect.Text())) return rc;
    const long rc = AttachFromCatalog(db, kind, connection, user.IsEmpty() ? std::string() : user.Text());
    // Disconnect always runs after the attach. Its errors are held, so the attach result is what
    // is returned.
    HoldError(1);
    connection.Disconnect();
    HoldError(0);
    return rc;
}

// The DSN and the database (DB, else SRVR) of a connect string, upper case.
std::pair<std::string, std::string> SourceIdentity(const char* connectString) {
    // DB is preferred, with SRVR as the fallback. Both parts are upper-cased, so comparisons
    // ignore case.
    KZSTRING dsn;
    KZSTRING database;
    GetConnectionKeyword(connectString, "DSN", dsn);
    GetConnectionKeyword(connectString, "DB", database);
    if (database.IsEmpty()) GetConnectionKeyword(connectString, "SRVR", database);
    return {Upper(dsn.Text()), Upper(database.Text())};
}

std::string TableIdentity(const char* dbName, const char* dataSource) {
    std::string name = Upper(dbName ? dbName : "");
    // For the QEDBF source a name without .DBF gets it, after upper-casing. So /data/orders and
    // /DATA/ORDERS.DBF both become /DATA/ORDERS.DBF.
    if (SourceIdentity(dataSource).first == "QEDBF" &&
        (name.size() < 4 || name.compare(name.size() - 4, 4, ".DBF") != 0))
        name += ".DBF";
    return name;
}

// dBase file names are matched without regard to case: a path that names
// no file becomes the directory's file of that name in another case (the
// first in name order when several differ only in case).
std::string FileOfAnyCase(const std::string& path) {
    struct stat info {};
    // A path that stat finds is returned as it is.
    if (stat(path.c_str(), &info) == 0) return path;
    const size_t slash = path.find_last_of('/');
    // The directory keeps its trailing slash. Without a slash the current directory "." is
    // searched and the whole path is the name.
    const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string found;
    if (DIR* dir = opendir(directory.c_str())) {
        while (dirent* entry = readdir(dir)) {
            if (strcasecmp(entry->d_name, name.c_str()) != 0) continue;
            // Among case variants the smallest by byte order is kept, so Orders.dbf wins over
            // orders.dbf.
            if (found.empty() || found > entry->d_name) found = entry->d_name;
        }
        closedir(dir);
    }
    // With no match the path is returned unchanged.
    if (found.empty()) return path;
    return slash == std::string::npos ? found : path.substr(0, slash + 1) + found;
}

// Stores a new design as a new object (replacing what its name names).
long StoreNewDesign(KZTABLE& design) { return design.Save(); }

}  // namespace

// ---- statements, type maps and checks ----

std::string AttachCreatorPattern(long kind, const std::string& typed) {
    // Example for DB2: smith becomes SMITH padded with blanks to 8. sm% stays SM% as a LIKE
    // pattern. An empty entry stays empty and adds no creator condition.
    std::string pattern = Upper(typed);
    if (pattern.empty() || pattern.find('%') != std::string::npos) return pattern;
    const size_t width = CreatorWidth(kind);
    if (pattern.size() < width) pattern.resize(width, ' ');
    return pattern;
}

// Example: ORD* gives UPPER(NAME) LIKE with pattern ORD%. "Ord*" in double quotes gives NAME LIKE
// with pattern Ord%, compared with the case as typed.
std::string AttachTableCondition(const std::string& column, const std::string& typed) {
    std::string pattern = typed;
    // Needs at least two characters, so a lone '"' is a plain pattern.
    const bool delimited = pattern.size() >= 2 && pattern.front() == '"' && pattern.back() == '"';
    if (delimited) pattern = pattern.substr(1, pattern.size() - 2);
    for (char& c : pattern)
        if (c == '*') c = '%';
    if (delimited) return column + " LIKE " + SqlQuoted(pattern);
    return "UPPER(" + column + ") LIKE " + SqlQuoted(Upper(pattern));
}

// DB2/400 has no fixed WHERE, so its first condition chooses between WHERE and AND.
std::string AttachListSql(long kind, const std::string& q, const std::string& creator, const std::string& table,
                          bool views) {
    std::string sql;
    switch (kind) {
    case KZDBTYPE_DB2:
        sql = "SELECT CREATOR, NAME FROM " + q +
              (views ? ".SYSTABLES WHERE ( TYPE='T' OR TYPE='V' )" : ".SYSTABLES WHERE TYPE='T'");
        if (!creator.empty()) sql += " AND CREATOR LIKE " + SqlQuoted(creator);
        if (!table.empty()) sql += " AND " + AttachTableCondition("NAME", table);
        return sql;
    case KZDBTYPE_SQLDS:
        sql = "SELECT CREATOR, TNAME FROM " + q + ".SYSCATALOG WHERE TABLETYPE='R'";
        if (!creator.empty()) sql += " AND CREATOR LIKE " + SqlQuoted(creator);
        if (!table.empty()) sql += " AND " + AttachTableCondition("TNAME", table);
        return sql;
    case KZDBTYPE_DB2MVS:
        sql = "SELECT CREATOR, NAME FROM " + q + ".SYSTABLES WHERE TYPE='T'";
        if (!creator.empty()) sql += " AND CREATOR LIKE " + SqlQuoted(creator);
        if (!table.empty()) sql += " AND " + AttachTableCondition("NAME", table);
        return sql;
    case KZDBTYPE_DB2400:
        sql = "SELECT SYSTEM_TABLE_SCHEMA, NAME FROM " + q + ".SYSTABLES";
        if (!creator.empty()) sql += " WHERE SYSTEM_TABLE_SCHEMA LIKE " + SqlQuoted(creator);
        if (!table.empty())
            sql += (creator.empty() ? " WHERE " : " AND ") + AttachTableCondition("NAME", table);
        return sql;
    default:
        // The Oracle statement ignores creator, table and views.
        return "SELECT OWNER, TABLE_NAME FROM ALL_TABLES";
    }
}

// COLNO and COLUMN_ID only order the rows. The columns read from these statements are the leading
// ones, as ColumnOfRow expects.
std::string AttachColumnsSql(long kind, const std::string& q, const std::string& owner, const std::string& table) {
    switch (kind) {
    case KZDBTYPE_SQLDS:
        return "SELECT CNAME, COLTYPE, LENGTH, NULLS, REMARKS, COLNO FROM " + q + ".SYSCOLUMNS WHERE TNAME=" +
               SqlQuoted(table) + " AND CREATOR=" + SqlQuoted(owner) + " ORDER BY COLNO";
    case KZDBTYPE_DB2400:
        return "SELECT NAME, COLTYPE, LENGTH, SCALE, NULLS, REMARKS, COLNO FROM " + q + ".SYSCOLUMNS WHERE TBNAME=" +
               SqlQuoted(table) + " AND SYSTEM_TABLE_SCHEMA=" + SqlQuoted(owner) + " ORDER BY COLNO";
    case KZDBTYPE_ORACLE:
        return "SELECT COLUMN_NAME, DATA_TYPE, DATA_LENGTH, DATA_SCALE, NULLABLE, COLUMN_ID FROM ALL_TAB_COLUMNS "
               "WHERE TABLE_NAME=" +
               SqlQuoted(table) + " AND OWNER=" + SqlQuoted(owner) + " ORDER BY COLUMN_ID";
    default:
        return "SELECT NAME, COLTYPE, LENGTH, SCALE, NULLS, REMARKS, COLNO FROM " + q + ".SYSCOLUMNS WHERE TBNAME=" +
               SqlQuoted(table) + " AND TBCREATOR=" + SqlQuoted(owner) + " ORDER BY COLNO";
    }
}

namespace {

// The column type of a catalogue type text; 0 with the refusal recorded.
long MapType(long kind, const std::string& t, short& type) {
    // On a refusal the logged error code is returned and type stays 0.
    type = 0;
    const char* text = t.c_str();
    switch (kind) {
    case KZDBTYPE_DB2:
        if (IsOneOf(t, {"INTEGER", "INT", "SMALLINT", "FLOAT", "DECIMAL", "DOUBLE"})) type = KZCOL_NUMBER;
        else if (IsOneOf(t, {"CHARACTER", "CHAR", "VARCHAR", "LONGVAR", "LONG VARCHAR"})) type = KZCOL_TEXT;
        else if (IsOneOf(t, {"GRAPHIC", "VARGRAPH", "LONGVARG", "VARGRAPHIC", "LONG VARGRAPHIC", "DBCLOB"}))
            return LogError("DB2/2 graphic string data types not supported.");
        else if (IsOneOf(t, {"CLOB", "BLOB"})) return LogError("DB2/2 data type '%s' not supported.", text);
        break;
    case KZDBTYPE_SQLDS:
        if (IsOneOf(t, {"INTEGER", "INT", "SMALLINT", "FLOAT", "DECIMAL", "DBAINT", "DBAHW"})) type = KZCOL_NUMBER;
        else if (IsOneOf(t, {"CHARACTER", "CHAR", "VARCHAR", "LNGVCHAR"})) type = KZCOL_TEXT;
        else if (IsOneOf(t, {"GRAPHIC", "VARGRAPH", "LONGVARG"}))
            return LogError("SQL/DS data type '%s' not supported.", text);
        break;
    case KZDBTYPE_DB2400:
    case KZDBTYPE_DB2MVS:
        if (IsOneOf(t, {"INTEGER", "INT", "SMALLINT", "FLOAT", "DECIMAL"})) type = KZCOL_NUMBER;
        else if (IsOneOf(t, {"CHARACTER", "CHAR", "VARCHAR", "LONGVAR"})) type = KZCOL_TEXT;
        else if (IsOneOf(t, {"GRAPHIC", kind == KZDBTYPE_DB2MVS ? "VARG" : "VARGRAPH", "LONGVARG"}))
            return LogError("DB2/2 graphic data types not supported.");
        break;
    case KZDBTYPE_ORACLE:
        if (t == "NUMBER") type = KZCOL_NUMBER;
        else if (IsOneOf(t, {"CHAR", "VARCHAR", "VARCHAR2", "LONG"})) type = KZCOL_TEXT;
        else if (t == "DATE") type = KZCOL_TIMESTAMP;
        else if (IsOneOf(t, {"RAW", "LONGRAW"})) type = KZCOL_BINARY;
        break;
    default:
        break;
    }
    // DATE, TIME and TIMESTMP are shared by every kind except Oracle, whose DATE is mapped to a
    // timestamp above.
    if (type == 0 && kind != KZDBTYPE_ORACLE) {
        if (t == "DATE") type = KZCOL_DATE;
        else if (t == "TIME") type = KZCOL_TIME;
        else if (t == "TIMESTMP") type = KZCOL_TIMESTAMP;
    }
    // A type none of the maps names is refused rather than guessed.
    if (type == 0) return LogError("%s data type '%s' not recognized.", KindLabel(kind), text);
    return 0;
}

}  // namespace

long AttachAddColumn(KZTABLE& design, long kind, const KZATTACHCOLUMN& c) {
    // The name is checked and test-formatted for the kind before anything is added to the design.
    // scratch is discarded.
    if (long rc = CheckCatalogName(c.name, "column name")) return rc;
    std::string scratch;
    if (long rc = AppendSqlColumnName(scratch, kind, c.name.c_str())) return rc;
    short type = 0;
    if (long rc = MapType(kind, c.type, type)) return rc;

    // atol of an empty or non-numeric text gives 0.
    long length = std::atol(c.length.c_str());
    long decimals = std::atol(c.scale.c_str());
    // SQL/DS reads no scale. For DECIMAL its LENGTH text carries both parts, so 9,2 gives length 9
    // (atol stops at the comma) and 2 decimals.
    if (kind == KZDBTYPE_SQLDS) {
        decimals = 0;
        const size_t comma = c.length.find(',');
        if (c.type == "DECIMAL" && comma != std::string::npos) decimals = std::atol(c.length.c_str() + comma + 1);
    }
    const std::string description = CatalogDescription(c.description);
    const std::string name = CatalogColumnDesignName(c.name);
    // The design column is named without catalogue delimiters. It allows nulls only when NULLS is
    // exactly "Y".
    auto* item = design.AddColumn(name.c_str(), description.c_str(), type, length, static_cast<short>(decimals),
                                  c.nulls == "Y" ? 1 : 0, "", "", "", "");
    if (item == nullptr) return LogError("Out of memory.");
    KZCOLUMN* column = item->Data();
    // The catalogue spelling is kept as the column's db name.
    column->SetDbName(c.name.c_str());

    const std::string& t = c.type;
    if (kind == KZDBTYPE_ORACLE) {
        // For numbers with a declared precision, DATA_PRECISION replaces the byte count. LONG gets
        // no length, and an empty scale clears decimals.
        if (type == KZCOL_NUMBER && std::atol(c.precision.c_str()) > 0)
            column->length.Int(std::atol(c.precision.c_str()));
        if (t == "LONG") column->length.Clear();
        if (c.scale.empty()) column->decimals.Clear();
        return 0;
    }
    // DECIMAL's length is its precision; the whole-number and float types
    // declare no digits and keep the default, which holds all their values.
    if (t == "DECIMAL" && length > 0) column->length.Int(length);
    // The long varying text type, LNGVCHAR for SQL/DS and LONGVAR otherwise, gets no length.
    if (t == (kind == KZDBTYPE_SQLDS ? "LNGVCHAR" : "LONGVAR")) column->length.Clear();
    // Only DECIMAL and the whole-number types keep decimals. SQL/DS read no scale, so its
    // whole-number types are set to 0.
    if (!IsOneOf(t, {"DECIMAL", "INTEGER", "INT", "SMALLINT"})) column->decimals.Clear();
    if (kind == KZDBTYPE_SQLDS && IsOneOf(t, {"INTEGER", "INT", "SMALLINT"})) column->decimals.Int(0);
    if (t == "DATE") column->SetFormat("GD");
    if (t == "TIME") column->SetFormat("GT");
    return 0;
}

long DbaseFieldDigits(long width, long places) {
    // The field holds the sign, then the whole digits (at least one), then
    // the point and places when there are places; a design of 20 digits
    // and no places has a 20-wide field too, as the sign is the part left
    // out when the digits fill the widest field.
    constexpr long widest = 20;
    // Examples: width 10 with 2 places gives 9, then 8 digits. Width 20 with 0 places gives 20.
    // Width 1 gives 0, raised to 1. Width 5 with 3 places gives max(3, 3, 1) = 3.
    const long unsignedWidth = width == widest ? widest : width - 1;
    const long digits = places > 0 ? unsignedWidth - 1 : unsignedWidth;
    return std::max({digits, places, 1L});
}

// Only ASCII letters, digits, '_' and blanks are kept, and digits, '_' and blanks only after the
// first letter. So 1st_ORDERS 2 becomes st_ORDERS 2, and order-items becomes orderitems. A name
// with no letter becomes "Table".
std::string AttachedDesignName(const std::string& name) {
    std::string out;
    for (char c : name) {
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (letter || (!out.empty() && ((c >= '0' && c <= '9') || c == '_' || c == ' '))) out += c;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    // Trailing blanks are trimmed again after the cut, since the cut can end on a blank.
    if (out.size() > KZ_OBJECT_NAME_MAX) out.resize(KZ_OBJECT_NAME_MAX);
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out.empty() ? "Table" : out;
}

long CheckCatalogName(const std::string& name, const char* what) {
    // Accepted: 1 to 128 bytes, none of them below 0x20, 0x7F or 0xFF.
    bool ok = !name.empty() && name.size() <= 128;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F || c == 0xFF) ok = false;
    if (ok) return 0;
    std::string shown;
    // The message shows at most 64 bytes, with bytes that are not printable ASCII shown as '?'.
    for (unsigned char c : name.substr(0, 64)) shown += c < 0x20 || c >= 0x7F ? '?' : static_cast<char>(c);
    return LogError("The %s '%s' read from the catalogue cannot be used.", what, shown.c_str());
}

std::string CatalogDescription(const std::string& text) {
    std::string out = text;
    // Only 0xFF bytes are removed. Every other byte is kept.
    out.erase(std::remove(out.begin(), out.end(), '\xFF'), out.end());
    return out;
}

bool SameAttachedTable(const char* dbName1, const char* dataSource1, const char* dbName2, const char* dataSource2) {
    // Equal only when both DSN and database match and the table names match after TableIdentity.
    return SourceIdentity(dataSource1) == SourceIdentity(dataSource2) &&
           TableIdentity(dbName1, dataSource1) == TableIdentity(dbName2, dataSource2);
}

// ---- the routines ----

long KZDATABASE::AttachTable() {
    long kind = 0;
    // Cancel at the type prompt clears the recorded error and returns ClearLastError's result
    // instead of KZ_CANCELED.
    if (long rc = PromptForDatabaseType(&kind)) {
        if (rc == KZ_CANCELED) return ClearLastError();
        return rc;
    }
    switch (kind) {
    case KZDBTYPE_ORACLE: return AttachOracleTable();
    case KZDBTYPE_DB2: return AttachDB2Table();
    case KZDBTYPE_DB2400: return AttachDB2400Table();
    case KZDBTYPE_SQLDS: return AttachSQLDSTable();
    case KZDBTYPE_DB2MVS: return AttachDB2MVSTable();
    // Any kind not listed attaches a dBase file.
    default: return AttachDbaseTable();
    }
}

long KZDATABASE::AttachDB2Table() { return AttachSqlKind(*this, KZDBTYPE_DB2); }
long KZDATABASE::AttachSQLDSTable() { return AttachSqlKind(*this, KZDBTYPE_SQLDS); }
long KZDATABASE::AttachDB2MVSTable() { return AttachSqlKind(*this, KZDBTYPE_DB2MVS); }
long KZDATABASE::AttachDB2400Table() { return AttachSqlKind(*this, KZDBTYPE_DB2400); }
long KZDATABASE::AttachOracleTable() { return AttachSqlKind(*this, KZDBTYPE_ORACLE); }

long KZDATABASE::AttachDbaseTable() {
    std::vector<platform::DialogItem> items(2);
    items[0].id = KZDLG_FILE_TITLE;
    items[0].text = "Select Table to Attach";
    items[1].id = KZDLG_FILE_NAME;
    items[1].text = "*.DBF";
    const long button = platform::RunDialog(0, KZDLG_FILE_OPEN, items);
    if (button == platform::DID_ERROR) return LogError("%s", "Error opening file dialog.");
    // Cancel ends quietly with 0.
    if (button != platform::DID_OK) return 0;
    std::string path = items[1].text;
    // The dialog gives a full name; a name relative to the current
    // directory is made one, so that the design does not depend on it.
    if (!path.empty() && path[0] != '/') {
        char current[CURRENT_PATH_SIZE] = {};
        if (long rc = GetCurrentPath(current)) return rc;
        std::string full = current;
        // Example: current /home/u and name a.dbf give /home/u/a.dbf.
        if (full.empty() || full.back() != '/') full += '/';
        path = full + path;
    }
    path = FileOfAnyCase(path);
    const size_t slash = path.find_last_of('/');
    const std::string fileName = slash == std::string::npos ? path : path.substr(slash + 1);
    // The current directory becomes the file's directory. A file directly under /, where the slash
    // is at 0, leaves it unchanged.
    if (slash != std::string::npos && slash > 0)
        if (long rc = SetCurrentPath(path.substr(0, slash).c_str())) return rc;
    // The physical name goes into every statement on the table: only a
    // plain table path is taken.
    if (!IsPlainDbaseTablePath(path.c_str()))
        return LogError("The file name '%s' cannot be used in SQL.", path.c_str());

    KZDB connection(this);
    if (long rc = connection.Connect("DSN=QEDBF")) return rc;
    // The full path reads the file chosen whatever the current directory.
    long rc = connection.QueryColumns(path.c_str());
    std::unique_ptr<KZTABLE> design;
    if (rc == 0) {
        KZTABLE* made = nullptr;
        // Created under the file name. The name is replaced below by the cleaned design name.
        rc = CreateTable(&made, fileName.c_str());
        design.reset(made);
    }
    if (rc == 0) {
        std::string name = fileName;
        // Example: Orders.DBF gives Orders. A name such as 99.dbf keeps no letter and becomes
        // "Table".
        if (name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".dbf") == 0) name.resize(name.size() - 4);
        design->name.Str(AttachedDesignName(name).c_str());
        design->dbName.Str(path.c_str());
        design->SetConnectString("DSN=QEDBF;");
        while ((rc = connection.FetchNext()) == 0) {
            std::string column, length, code, scale, nullable, remarks;
            // The field's name, length, type code, scale, nullable flag and remarks are read from
            // columns 4, 6, 7, 10, 11 and 12. The first failing read ends the loop with its code.
            if ((rc = ReadColumn(connection, 4, column)) || (rc = ReadColumn(connection, 6, length)) ||
                (rc = ReadColumn(connection, 7, code)) || (rc = ReadColumn(connection, 10, scale)) ||
                (rc = ReadColumn(connection, 11, nullable)) || (rc = ReadColumn(connection, 12, remarks)))
                break;
            if ((rc = CheckCatalogName(column, "column name")) != 0) break;
            std::string scratch;
            if ((rc = AppendSqlColumnName(scratch, KZDBTYPE_DBASE, column.c_str())) != 0) break;
            long size = std::atol(length.c_str());
            short type = 0;
            // Type codes are matched by number. A code not listed stops the loop with an error
            // that names it.
            switch (std::atol(code.c_str())) {
            // The text size is one less than the reported length, so 21 gives 20.
            case 1: type = KZCOL_TEXT; size -= 1; break;
            case 3:
            case 110: type = KZCOL_NUMBER; break;
            // A size of 0 makes the length cleared below.
            case 100: type = KZCOL_TEXT; size = 0; break;
            case 103: type = KZCOL_BINARY; break;
            case 111: type = KZCOL_DATE; break;
            case -7: type = KZCOL_NUMBER; break;  // a logical field: 1 true, 0 false
            default: rc = LogError("dBase field type %s not recognized.", code.c_str()); break;
            }
            if (rc != 0) break;
            const long places = std::atol(scale.c_str());
            const std::string description = CatalogDescription(remarks);
            auto* item = design->AddColumn(column.c_str(), description.c_str(), type, size,
                                           static_cast<short>(places),
                                           std::atol(nullable.c_str()) != 0 ? 1 : 0, "", "", "", "");
            if (item == nullptr) {
                rc = LogError("Out of memory.");
                break;
            }
            item->Data()->SetDbName(column.c_str());
            if (type == KZCOL_TEXT && size == 0) item->Data()->length.Clear();
            // An N field keeps the digits its width gives; F fields keep the
            // default.
            if (std::atol(code.c_str()) == 3 && size > 0) item->Data()->length.Int(DbaseFieldDigits(size, places));
            if (std::atol(code.c_str()) == -7) item->Data()->length.Int(1);  // 1 or 0
        }
        // End of data is the normal finish, so it is cleared to 0.
        if (rc == KZ_EOF) rc = ClearLastError();
    }
    // Close always runs. Its errors are held and its result is ignored.
    HoldError(1);
    connection.Close();
    HoldError(0);
    // The design is saved only when every field was read, and it is deleted right after either
    // way.
    if (rc == 0) rc = SaveAttachedTable(design.get());
    design.reset();
    // Disconnect runs last. On an earlier failure its errors are held, so rc is what the caller
    // gets.
    if (rc != 0) HoldError(1);
    connection.Disconnect();
    if (rc != 0) HoldError(0);
    return rc;
}

long KZDATABASE::SaveAttachedTable(KZTABLE* design) {
    // A null design is refused with a logged error.
    if (design == nullptr) return LogKzErr(97, "database", __LINE__);
    KZSTRING name;
    name.Str(design->Name());
    long button = platform::DID_CANCEL;
    // The user may change the name, and the name chosen becomes the design's name.
    if (long rc = PromptForObjectName(KZOBJ_TABLE, KZNAMEDLG_ATTACH, m_hostWindow, KZDLG_OBJECT_NAME, name, &button))
        return rc;
    // Cancel reports KZ_CANCELED. Any other button that is not OK ends quietly with 0.
    if (button == platform::DID_CANCEL) return LogKzErr(KZ_CANCELED, "database", __LINE__);
    if (button != platform::DID_OK) return 0;
    design->name.Str(name.Text());

    KZTABLE* loaded = nullptr;
    // KZ_EOF means no design has this name, so the new one is stored.
    long rc = LoadTable(&loaded, name.Text());
    std::unique_ptr<KZTABLE> old(loaded);
    if (rc == KZ_EOF) {
        ClearLastError();
        return StoreNewDesign(*design);
    }
    if (rc != 0) return rc;
    // The name already holds the same table from the same source, so nothing is written and 0 is
    // returned.
    if (SameAttachedTable(old->DbName(), old->ConnectString(), design->DbName(), design->ConnectString())) return 0;
    // The old design names another table: it is replaced, and the user is
    // asked about its table, never about the one being attached.
    if (TableIdentity(old->DbName(), old->ConnectString()) ==
        TableIdentity(design->DbName(), design->ConnectString())) {
        KZSTRING record;
        if (long failed = design->CopyToRec(record)) return failed;
        // The record is built before the design takes the old object number.
        design->objectNumber.Str(old->objectNumber.Text());
        return UpdateObject(design->objectNumber, 0, KZOBJ_TABLE, record);
    }
    return StoreNewDesign(*design);
}
