// KZDATABASE: physical tables behind table designs, direct SQL on the work
// data source, counters, temporary object names and physical-name bases.
#include <strings.h>
#include <sys/stat.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "access/kzdb.h"
#include "access/kzdbqe.h"
#include "base/kzerror.h"
#include "base/kzfield.h"
#include "catalog/kzdatabase.h"
#include "catalog/kzsqlname.h"
#include "catalog/kztable.h"
#include "catalog/kzworktables.h"
#include "platform/dialog.h"
#include "platform/msgbox.h"
#include "platform/osfile.h"

namespace {

// Codes of a refused write that another writer caused: DB2's duplicate key
// (-803) and deadlock or time-out (-911); the query library's SQLite busy,
// locked and constraint codes.
constexpr long kConflictCodes[] = {-803, -911, 5005, 5006, 5019};

// Reads the first column of the first row of sql on a connection of its
// own to connect. Failures of closing and disconnecting after an earlier
// failure do not replace it.
long QueryFirstValue(KZDATABASE* db, const char* connect, const std::string& sql, long forwardOnly,
                     KZSTRING& value) {
    // The connection is local to this call, so a failed connect has nothing to close or
    // disconnect, and its code returns at once.
    KZDB connection(db);
    long rc = connection.Connect(connect);
    if (rc != 0) return rc;
    // forwardOnly is passed through unchanged. DbQueryFirst and DbQueryMax pass 1, and the
    // GetCounterColumnValue that takes a connect string passes 0.
    rc = connection.Open(sql.c_str(), forwardOnly);
    if (rc == 0) {
        // A result without rows ends here with FetchNext's code. DbTempObjectNumber and
        // GetCounterColumnValue take KZ_EOF as that case.
        rc = connection.FetchNext();
        if (rc == 0) rc = connection.GetColumn(1, value);
        if (rc != 0) HoldError(1);
        long closed = connection.Close();
        if (rc != 0) HoldError(0);
        // Close's code counts only when every step before it succeeded. A value read fine followed
        // by a failed close returns the close's code, while a failed fetch keeps the fetch's code.
        if (rc == 0) rc = closed;
    }
    if (rc != 0) HoldError(1);
    connection.Disconnect();
    if (rc != 0) HoldError(0);
    return rc;
}

// value := value + 1, exactly; an empty value gives 1.
void NextNumber(KZSTRING& value) {
    // The sum is made with KZNUMBER rather than a long. Example: "41.7" is cut to 41 and gives
    // "42"; "" gives "1".
    KZNUMBER number;
    number.Str(value.Text());
    if (number.IsEmpty()) {
        value.Str("1");
        return;
    }
    // Counters are whole numbers: a fraction read back is cut.
    number.Truncate(0);
    KZNUMBER one("1");
    number.Add(one, number);
    number.TrimZeros();
    value.Str(number.Text());
}

// The decimal digits of digits + 1.
std::string IncrementDigits(std::string digits) {
    // Adds one starting from the last digit and moving left: a 9 becomes 0 and carries, and any
    // other digit rises by one and ends the walk. "199" gives "200"; "99" turns into "00" and the
    // loop falls through to "100"; an empty string gives "1".
    for (size_t i = digits.size(); i-- > 0;) {
        if (digits[i] != '9') {
            ++digits[i];
            return digits;
        }
        digits[i] = '0';
    }
    return "1" + digits;
}

// Compares two digit strings without leading zeros by value.
bool DigitsLess(const std::string& a, const std::string& b) {
    // A longer string is the larger number, so "9" is less than "10". At equal length the
    // character order of digits is their numeric order. Leading zeros would upset the length test,
    // which is why DbTempObjectName strips them first.
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
}

}  // namespace

// Keeps only ASCII letters, upper-cased, plus digits or underscores that follow at least one kept
// character, so the result never starts with a digit or underscore. Every other character is
// dropped. Copying stops once maximum characters are kept, and a maximum of 0 or less gives an
// empty name. Example: "2nd order-list" with maximum 8 gives "NDORDERL".
void KZDATABASE::NameToDbName(const char* name, KZSTRING& base, long maximum) {
    std::string out;
    if (maximum > 0) out.reserve(static_cast<size_t>(maximum));
    for (const char* p = name ? name : ""; *p && static_cast<long>(out.size()) < maximum; ++p) {
        char c = *p;
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c >= 'A' && c <= 'Z')
            out += c;
        else if (((c >= '0' && c <= '9') || c == '_') && !out.empty())
            out += c;
    }
    base.Str(out.c_str());
}

// The digits are never cut; only the base is shortened to leave room for them. Example: base
// "CUSTOMERS", number 12 and maximum 8 leave room 6 and give "CUSTOM12". If the digits alone
// exceed maximum, room is 0 and the name is just the digits, longer than maximum. A negative
// number keeps its minus sign.
void KZDATABASE::AppendNumToDBName(const char* base, long number, KZSTRING& name, unsigned long maximum) {
    const std::string digits = std::to_string(number);
    std::string out = base ? base : "";
    const size_t room = maximum > digits.size() ? maximum - digits.size() : 0;
    if (out.size() > room) out.resize(room);
    out += digits;
    name.Str(out.c_str());
}

// Walks every stored object record of the kind and takes its first field as the object's name. It
// skips as many leading characters as the kind's name has, then reads the number that follows. The
// result is the kind's name followed by one more than the largest number found.
long KZDATABASE::DbTempObjectName(long kind, KZSTRING& name) {
    const char* kindName = ObjectTypeName(kind);
    const size_t prefix = std::strlen(kindName);
    // The numbers are kept as digit strings: a stored name may carry more
    // digits than a long holds.
    std::string largest = "0";
    KZSTRING record;
    KZSTRING field;
    long rc = GetFirstObjectRecord(kind, record);
    while (rc == 0) {
        long position = 0;
        GetFieldFromClipboard(record, position, field);
        // A name no longer than the kind's name counts as number 0.
        const char* rest = field.Length() > prefix ? field.Text() + prefix : "";
        while (*rest == '0') ++rest;
        // Leading zeros are skipped before reading, so DigitsLess can compare by length. Only the
        // leading run of digits counts, and a name with none counts as 0. Example: "7", "012" and
        // "x" after the prefix give 7, 12 and 0, so the new name ends in "13".
        std::string digits;
        while (*rest >= '0' && *rest <= '9') digits += *rest++;
        if (digits.empty()) digits = "0";
        if (DigitsLess(largest, digits)) largest = digits;
        rc = GetNextObjectRecord(kind, record);
    }
    // Only running out of records (KZ_EOF) ends the walk as success. Any other code from reading a
    // record is returned, and name is left unchanged. With no records at all, largest stays "0"
    // and the name ends in "1".
    if (rc != KZ_EOF) return rc;
    // The KZ_EOF that ended the walk is cleared so it does not remain as the last error of a
    // successful call.
    ClearLastError();
    name.Str((std::string(kindName) + IncrementDigits(largest)).c_str());
    return 0;
}

long KZDATABASE::DbQueryFirst(const char* expression, const char* table, const char* where,
                              KZSTRING& value) {
    // The statement is built from the arguments as given, with a null argument taken as empty. The
    // WHERE clause is added only for a non-empty condition. The statement runs on a connection of
    // its own to the work data source.
    std::string sql = std::string("SELECT ") + (expression ? expression : "") + " FROM " + (table ? table : "");
    if (where != nullptr && where[0] != '\0') sql += std::string(" WHERE ") + where;
    return QueryFirstValue(this, WorkConnectString(), sql, 1, value);
}

long KZDATABASE::DbQueryMax(const char* column, const char* table, const char* where, KZSTRING& value) {
    // Same form as DbQueryFirst, with the column wrapped in MAX(). Example: column N, table T and
    // condition K = 1 give SELECT MAX(N) FROM T WHERE K = 1.
    std::string sql = std::string("SELECT MAX(") + (column ? column : "") + ") FROM " + (table ? table : "");
    if (where != nullptr && where[0] != '\0') sql += std::string(" WHERE ") + where;
    return QueryFirstValue(this, WorkConnectString(), sql, 1, value);
}

long KZDATABASE::DbTempObjectNumber(const char* table, const char* column, KZNUMBER& number) {
    KZSTRING value;
    // A query that returns no row counts as an empty table and gives 1. A row whose value reads
    // back empty also gives 1, through NextNumber. Example: a largest stored value of 41 gives 42.
    long rc = DbQueryMax(column, table, nullptr, value);
    if (rc == KZ_EOF) {
        ClearLastError();
        number.Int(1);
        return 0;
    }
    if (rc != 0) return rc;
    NextNumber(value);
    number.Str(value.Text());
    return 0;
}

namespace {

// A table name without delimiters, upper case.
std::string Folded(const std::string& name) {
    // Drops every double quote, not just an outer pair, and upper-cases the rest: "Sales".orders
    // becomes SALES.ORDERS.
    std::string out;
    for (char c : name)
        if (c != '"') out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// The table an INSERT, UPDATE or DELETE statement writes, as it names it;
// empty for any other statement.
std::string WrittenTable(const char* sql) {
    const char* p = sql != nullptr ? sql : "";
    // Each call of word skips white space, then reads up to the next white space or opening
    // parenthesis that is outside double quotes. Quotes stay in the word and toggle quoting, so a
    // quoted name may contain spaces.
    const auto word = [&p]() {
        while (std::isspace(static_cast<unsigned char>(*p))) ++p;
        std::string w;
        bool quoted = false;
        for (; *p != '\0'; ++p) {
            if (*p == '"') quoted = !quoted;
            else if (!quoted && (std::isspace(static_cast<unsigned char>(*p)) || *p == '(')) break;
            w += *p;
        }
        return w;
    };
    const std::string verb = Folded(word());
    if (verb == "UPDATE") return word();
    // Because of the && short-circuit, the second word is read only after the verb matched.
    // Example: INSERT INTO "My Tab"(a) VALUES (1) gives "My Tab" with its quotes. DELETE orders
    // reads "orders" as the word that must be FROM, so it gives empty.
    if ((verb == "INSERT" && Folded(word()) == "INTO") || (verb == "DELETE" && Folded(word()) == "FROM"))
        return word();
    return "";
}

// Whether a statement's table name stands for a physical table: the same
// name, or the same last part where the statement names no owner or
// directory.
bool NamesTable(const std::string& named, const std::string& physical) {
    // Both names are compared with quotes dropped and in upper case. A statement name that carries
    // its own owner or directory must match whole. A bare name matches the text after the last dot
    // or slash of the physical name. Example: orders matches SALES.ORDERS, but X.orders does not.
    const std::string a = Folded(named), b = Folded(physical);
    if (a == b) return true;
    if (a.find_first_of("./") != std::string::npos) return false;
    const size_t last = b.find_last_of("./");
    return last != std::string::npos && b.compare(last + 1, std::string::npos, a) == 0;
}

}  // namespace

long KZDATABASE::DbExecuteSql(const char* sql) {
    KZDB connection(this);
    // Each call opens and closes its own connection to the work data source, so a transaction
    // begun here cannot span calls.
    long rc = connection.Connect(WorkConnectString());
    if (rc != 0) return rc;
    // A write to a table in a transaction of its own: once the statement
    // holds the table's lock, a table a conversion is replacing refuses it
    // (the rows went into the new table already).
    const std::string table = WrittenTable(sql);
    long inTrans = 1;
    // inTrans starts at 1, so if asking the connection fails, no transaction is begun here and
    // none is ended below. Statements that write no table run without one.
    if (!table.empty() && connection.InTrans(inTrans) == 0 && !inTrans) rc = connection.BeginTrans();
    if (rc == 0) rc = connection.Execute(sql);
    if (rc == 0 && !table.empty()) {
        // The check comes after Execute, so the statement already holds its lock when the list of
        // tables being replaced is read. A match turns success into the logged error, which is
        // then handed to EndTrans.
        for (const std::string& physical : TablesBeingReplaced(*this, nullptr)) {
            if (!NamesTable(table, physical)) continue;
            rc = LogError("Table '%s' is being restructured by another user; try again.", table.c_str());
            break;
        }
    }
    // Only a transaction begun above is ended, and rc is passed in. A transaction that was already
    // open on the connection stays open. EndTrans's code becomes the result.
    if (!table.empty() && !inTrans) rc = connection.EndTrans(rc);
    if (rc != 0) HoldError(1);
    connection.Disconnect();
    if (rc != 0) HoldError(0);
    return rc;
}

// Quotes the table and column in the form the data source's kind needs, then reads the largest
// value on a connection of its own, not forward-only. No lock is taken here, unlike the overload
// that works on a caller's connection.
long KZDATABASE::GetCounterColumnValue(const char* table, const char* column, const char* connectString,
                                       KZSTRING& value) {
    long kind = 0;
    if (long rc = DbType(connectString, &kind)) return rc;
    std::string sql = "SELECT MAX(";
    if (long rc = AppendSqlColumnName(sql, kind, column)) return rc;
    sql += ") FROM ";
    if (long rc = AppendSqlTableName(sql, kind, table)) return rc;

    long rc = QueryFirstValue(this, connectString, sql, 0, value);
    // No row counts as success, and NextNumber then works on value as it stands.
    if (rc == KZ_EOF) {
        ClearLastError();
        rc = 0;
    }
    if (rc == 0) NextNumber(value);
    return rc;
}

// Works inside the caller's connection and transaction: it locks the table, reads its largest
// counter value and returns that value plus one. The lock lasts until the caller ends the
// transaction, so the caller can write the number before another writer reads the same maximum.
long KZDATABASE::GetCounterColumnValue(KZDB& connection, const char* table, const char* column,
                                       KZSTRING& value) {
    long driver = 0;
    connection.DbType(&driver);
    std::string name;
    // The connection's driver kind decides the form of the names; the DB2
    // driver serves every DB2 kind alike.
    const long kind = driver == KZDRIVER_DBASE ? KZDBTYPE_DBASE
                      : driver == KZDRIVER_ORACLE ? KZDBTYPE_ORACLE
                                                  : KZDBTYPE_DB2;
    if (long rc = AppendSqlTableName(name, kind, table)) return rc;
    std::string columnName;
    if (long rc = AppendSqlColumnName(columnName, kind, column)) return rc;

    // Keep other writers of the table out until this transaction ends.
    std::string lock = driver == KZDRIVER_DB2
                           ? "LOCK TABLE " + name + " IN EXCLUSIVE MODE"
                           : "UPDATE " + name + " SET " + columnName + " = " + columnName + " WHERE 1 = 0";
    // Only the DB2 driver gets LOCK TABLE. Other drivers run an UPDATE whose WHERE 1 = 0 matches
    // no row, so no data changes.
    if (long rc = connection.Execute(lock.c_str())) return rc;

    const std::string sql = "SELECT MAX(" + columnName + ") FROM " + name;
    long rc = connection.Open(sql.c_str(), 1);
    if (rc != 0) return rc;
    rc = connection.FetchNext();
    if (rc == 0) rc = connection.GetColumn(1, value);
    // A table without rows clears value, so NextNumber makes the first counter 1. Example: a
    // largest value of 41 gives "42".
    if (rc == KZ_EOF) {
        ClearLastError();
        value.Clear();
        rc = 0;
    }
    if (rc != 0) HoldError(1);
    long closed = connection.Close();
    if (rc != 0) HoldError(0);
    if (rc == 0) rc = closed;
    if (rc == 0) NextNumber(value);
    return rc;
}

// Looks code up in kConflictCodes; any code outside the list, 0 included, gives false.
bool KZDATABASE::IsCounterConflict(long code) {
    for (long c : kConflictCodes) {
        if (c == code) return true;
    }
    return false;
}

// Delegates to KZTABLE::Create, passing this database along.
long KZDATABASE::CreateTable(KZTABLE** out, const char* name) { return KZTABLE::Create(out, name, this); }

// Reads the design's record without a lock. Its first three fields are the design name, the
// physical table name and the connect string of its data source. Only the physical table is
// dropped; the design's record is not changed here.
long KZDATABASE::DeletePhysicalTable(const char* name, unsigned long ask) {
    KZSTRING record;
    if (long rc = GetObjectRecord(KZOBJ_TABLE, name, record, 0, 0, 0)) return rc;
    KZSTRING tableName, physical, source;
    long position = 0;
    GetFieldFromClipboard(record, position, tableName);
    GetFieldFromClipboard(record, position, physical);
    GetFieldFromClipboard(record, position, source);
    // A design that was never created physically has nothing to drop.
    if (physical.IsEmpty()) return 0;

    long kind = 0;
    if (long rc = DbType(source.Text(), &kind)) return rc;
    KZSTRING table = physical;
    // For a dBase source, FoldDbaseDirectory adjusts the table name with the source before the
    // name is quoted.
    if (kind == KZDBTYPE_DBASE) FoldDbaseDirectory(source, table);
    std::string sql = "DROP TABLE ";
    // The DROP statement is built before asking, so a name that cannot be quoted fails before any
    // question is shown.
    if (long rc = AppendSqlTableName(sql, kind, table.Text())) return rc;

    if (ask) {
        const long answer = VMsg(m_hostWindow, platform::MB_YESNOCANCEL | platform::MB_ICONQUESTION |
                                                   platform::MB_MOVEABLE,
                                 "Delete Table", "Do you also want to delete the physical database table '%s'?",
                                 physical.Text());
        // No ends the call as success and keeps the table. Cancel, or any other answer, returns a
        // cancellation error.
        if (answer == platform::MBID_NO) return 0;
        if (answer != platform::MBID_YES) return LogKzErr(KZ_CANCELED, "database", __LINE__);
    }

    KZDB connection(this);
    // The drop runs on a connection to the design's own data source, not the work data source.
    long rc = connection.Connect(source.Text());
    if (rc != 0) return rc;
    rc = connection.Execute(sql.c_str());
    if (rc != 0) HoldError(1);
    connection.Disconnect();
    if (rc != 0) HoldError(0);
    return rc;
}

namespace {

bool IsDb2Kind(long kind) {
    return kind == KZDBTYPE_DB2 || kind == KZDBTYPE_SQLDS || kind == KZDBTYPE_DB2MVS || kind == KZDBTYPE_DB2400;
}

// Directories and other non-regular files count as missing, as does any path stat cannot reach.
bool RegularFileExists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The .DBF file of a dBase physical name (named with or without extension).
bool DbaseTableExists(const std::string& name) {
    // A name ending in .dbf, in any case, is checked as given. Otherwise .DBF and then .dbf are
    // appended. Example: orders looks for orders.DBF, then orders.dbf.
    if (name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".dbf") == 0) return RegularFileExists(name);
    return RegularFileExists(name + ".DBF") || RegularFileExists(name + ".dbf");
}

}  // namespace

// Builds the design from its record, read without a lock, and returns it through out, with the
// record and its number kept on the design. A DB2 design whose connect string names no database is
// then completed and saved back.
long KZDATABASE::LoadTable(KZTABLE** out, const char* name) {
    *out = nullptr;
    KZSTRING record;
    if (long rc = GetObjectRecord(KZOBJ_TABLE, name, record, 0, 0, 0)) return rc;
    unsigned long number = 0;
    if (long rc = GetRecordNumber(&number)) return rc;
    KZTABLE* table = nullptr;
    if (long rc = KZTABLE::CreateFromRec(&table, record, this)) return rc;
    table->objectNumber.Int(static_cast<long>(number));
    table->storedRecord.Copy(record);
    *out = table;  // handed back also when a later step fails

    long kind = 0;
    if (long rc = DbType(table->ConnectString(), &kind)) return rc;
    KZSTRING database;
    GetConnectionKeyword(table->ConnectString(), "DB", database);
    // Returns here for any kind other than the four DB2 kinds, and for a DB2 design that already
    // names a database.
    if (!IsDb2Kind(kind) || !database.IsEmpty()) return 0;

    // A DB2 design that names no database gets the one the user connects to.
    {
        KZDB connection(this);
        if (long rc = connection.Connect(table->ConnectString())) return rc;
        // The last database is read only after a connect with the design's own connect string
        // succeeds. Example: DSN=QEDBM with last database SAMPLE becomes DSN=QEDBM;DB=SAMPLE;.
        std::string source = table->ConnectString();
        if (!source.empty() && source.back() != ';') source += ';';
        const char* last = LastDatabase(kind);
        source += std::string("DB=") + (last ? last : "") + ";";
        table->SetConnectString(source.c_str());
        HoldError(1);
        // Disconnect's code is discarded; by this point the connect string has already changed.
        connection.Disconnect();
        HoldError(0);
    }

    // The record is read again, this time locked, before it is written. If reading its number
    // fails, the number read by the first, unlocked read is used to unlock.
    if (long rc = GetObjectRecord(KZOBJ_TABLE, table->Name(), record, 1, 0, 1000)) return rc;
    if (long rc = GetRecordNumber(&number)) {
        HoldError(1);
        UnlockObjectRecord(number);
        HoldError(0);
        return rc;
    }
    table->objectNumber.Int(static_cast<long>(number));
    long rc = table->CopyToRec(record);
    // CopyToRec overwrites the locked record's text with the design's fields, which now carry the
    // DB entry, and UpdateObject stores the record under objectNumber.
    if (rc == 0) rc = UpdateObject(table->objectNumber, 1, KZOBJ_TABLE, record);
    // savedDataSource follows only a successful save, so a failed save leaves it at the value that
    // was loaded.
    if (rc == 0) table->savedDataSource = table->dataSource;
    // The shared lock is on the record's current place.
    if (rc != 0) HoldError(1);
    const long unlocked = UnlockObjectRecord(static_cast<unsigned long>(table->objectNumber.IntValue()));
    if (rc != 0) HoldError(0);
    // The first failure wins; with none, the unlock's code is the result.
    return rc != 0 ? rc : unlocked;
}

// Locks the design's record, lets the user pick a new .DBF file for a dBase design and saves the
// new physical name into the record. Every path past the first read releases the lock, using the
// number the record is stored under at the end.
long KZDATABASE::ChangeTableDbName(const char* name) {
    KZSTRING record;
    if (long rc = GetObjectRecord(KZOBJ_TABLE, name, record, 1, 0, 1000)) return rc;
    unsigned long number = 0;
    GetRecordNumber(&number);
    KZTABLE* made = nullptr;
    long rc = KZTABLE::CreateFromRec(&made, record, this);
    // The design lives only for this call; the unique_ptr frees it on every return.
    std::unique_ptr<KZTABLE> table(made);
    if (rc == 0) {
        table->objectNumber.Int(static_cast<long>(number));
        long kind = 0;
        rc = DbType(table->ConnectString(), &kind);
        if (rc == 0 && kind != KZDBTYPE_DBASE)
            rc = LogError("Physical table names can be changed only for dBASE, Clipper, FoxPro, and FoxBASE tables.");
    }
    if (rc == 0) {
        std::vector<platform::DialogItem> items(2);
        items[0].id = KZDLG_FILE_TITLE;
        items[0].text = "Select New Physical Table";
        items[1].id = KZDLG_FILE_NAME;
        // The file dialog starts at the current physical name. Choosing the same name changes
        // nothing and returns success.
        items[1].text = table->DbName();
        const long button = platform::RunDialog(0, KZDLG_FILE_OPEN, items);
        if (button == platform::DID_ERROR) {
            rc = LogError("%s", "Error opening file dialog.");
        } else if (button != platform::DID_OK) {
            rc = LogKzErr(KZ_CANCELED, "database", __LINE__);
        } else if (items[1].text != table->DbName()) {
            const std::string& chosen = items[1].text;
            // The path must pass IsPlainDbaseTablePath before the file is looked for.
            if (!IsPlainDbaseTablePath(chosen.c_str()))
                rc = LogError("The file '%s' is not a dBase table.", chosen.c_str());
            else if (!DbaseTableExists(chosen))
                rc = LogError("Physical table %s' does not exist.", chosen.c_str());
            else {
                table->dbName.Str(chosen.c_str());
                rc = table->CopyToRec(record);
                if (rc == 0) rc = UpdateObject(table->objectNumber, 1, KZOBJ_TABLE, record);
                // After the save, number follows objectNumber, so the unlock below uses the number
                // the record now has.
                if (rc == 0) number = static_cast<unsigned long>(table->objectNumber.IntValue());
            }
        }
    }
    if (rc != 0) HoldError(1);
    long unlocked = UnlockObjectRecord(number);
    if (rc != 0) HoldError(0);
    return rc != 0 ? rc : unlocked;
}

long KZDATABASE::PackTable(const char* name) {
    KZSTRING record;
    // A design another holder keeps locked cannot be packed.
    if (long rc = GetObjectRecord(KZOBJ_TABLE, name, record, 1, 0, 1000)) return rc;
    unsigned long number = 0;
    GetRecordNumber(&number);
    // The lock is only a test and is released at once, before anything is changed.
    if (long rc = UnlockObjectRecord(number)) return rc;
    KZTABLE* made = nullptr;
    if (long rc = KZTABLE::CreateFromRec(&made, record, this)) return rc;
    std::unique_ptr<KZTABLE> table(made);
    table->objectNumber.Int(static_cast<long>(number));
    long kind = 0;
    if (long rc = DbType(table->ConnectString(), &kind)) return rc;
    if (kind != KZDBTYPE_DBASE) return LogError("Only dBASE, Clipper, FoxPro, and FoxBASE tables can be packed.");
    // The physical name is cleared before CreateAndSave, and objectNumber was set from the record
    // above.
    table->dbName.Clear();
    return table->CreateAndSave();
}
