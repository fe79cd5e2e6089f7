// KZTABLE: physical names of tables, columns and keys, and the DDL that
// creates a design's table with its keys on each data-source kind.
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "access/kzdb.h"
#include "access/kzdbqe.h"
#include "base/kzerror.h"
#include "base/kzfield.h"
#include "base/sqlquote.h"
#include "catalog/kzdatabase.h"
#include "catalog/kzsqlname.h"
#include "catalog/kztable.h"
#include "catalog/kzworktables.h"
#include "catalog/kztable_steps.h"

// ---- steps ----

namespace {

std::mutex g_watcherLock;
KZTABLESTEPWATCHER g_watcher;

}  // namespace

void SetTableStepWatcher(KZTABLESTEPWATCHER watcher) {
    std::lock_guard<std::mutex> lock(g_watcherLock);
    g_watcher = std::move(watcher);
}

long TableStep(const char* step, const char* text) {
    KZTABLESTEPWATCHER watcher;
    {
        std::lock_guard<std::mutex> lock(g_watcherLock);
        if (!g_watcher) return 0;
        watcher = g_watcher;
    }
    return watcher(step, text ? text : "");
}

long TableExecute(KZDB& connection, const std::string& sql) {
    if (long rc = TableStep("execute", sql.c_str())) return rc;
    return connection.Execute(sql.c_str());
}

long TableOpen(KZDB& connection, const std::string& sql, long forwardOnly) {
    if (long rc = TableStep("open", sql.c_str())) return rc;
    return connection.Open(sql.c_str(), forwardOnly);
}

long KindOfDriver(long driverKind) {
    if (driverKind == KZDRIVER_DBASE) return KZDBTYPE_DBASE;
    return driverKind == KZDRIVER_ORACLE ? KZDBTYPE_ORACLE : KZDBTYPE_DB2;
}

bool IsAlreadyExistsMessage(const char* message) {
    if (message == nullptr) return false;
    std::string lower = message;
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return lower.find("already exists") != std::string::npos || lower.find("file exists") != std::string::npos;
}

// ---- names ----

namespace {

constexpr char kModule[] = "table";
// Numbers tried after a base before the search gives up.
constexpr long kMaxNumber = 100000;
// Retries of a CREATE TABLE whose name turned out to be taken.
constexpr int kMaxCreateRetries = 20;

bool IsDb2Kind(long kind) {
    return kind == KZDBTYPE_DB2 || kind == KZDBTYPE_SQLDS || kind == KZDBTYPE_DB2MVS || kind == KZDBTYPE_DB2400;
}

long TableNameMax(long kind) { return kind == KZDBTYPE_DBASE ? 8 : kind == KZDBTYPE_ORACLE ? 30 : 18; }
long ItemNameMax(long kind) { return kind == KZDBTYPE_DBASE ? 10 : kind == KZDBTYPE_ORACLE ? 30 : 18; }

// A name as the names built here look: a letter, then letters, digits,
// '_', '$', '#' or '@'.
bool IsPlainName(const std::string& name) {
    if (name.empty()) return false;
    auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (!letter(name[0])) return false;
    for (char c : name) {
        if (!letter(c) && !(c >= '0' && c <= '9') && c != '_' && c != '$' && c != '#' && c != '@') return false;
    }
    return true;
}

// A table's physical name fit for DDL: "OWNER.NAME" or "NAME" of plain
// names for the SQL kinds, a plain table path for dBase.
bool IsPlainTableName(long kind, const char* name) {
    if (kind == KZDBTYPE_DBASE) return IsPlainDbaseTablePath(name);
    const std::string text = name ? name : "";
    const size_t point = text.find('.');
    if (point == std::string::npos) return IsPlainName(text);
    return IsPlainName(text.substr(0, point)) && IsPlainName(text.substr(point + 1));
}

long BadPhysicalName(const char* what, const char* name) {
    return LogError("The physical %s name '%s' is not valid for its data source.", what, name ? name : "");
}

// The table part of a physical name: after the owner's point, or the file
// name without directory and ".DBF".
std::string TablePart(long kind, const char* name) {
    std::string text = name ? name : "";
    if (kind == KZDBTYPE_DBASE) {
        const size_t slash = text.find_last_of("/\\:");
        if (slash != std::string::npos) text = text.substr(slash + 1);
        if (text.size() > 4 && strcasecmp(text.c_str() + text.size() - 4, ".dbf") == 0) text.resize(text.size() - 4);
        return text;
    }
    const size_t point = text.rfind('.');
    return point == std::string::npos ? text : text.substr(point + 1);
}

// The directory of a dBase physical name, ending in '/'; "" without one.
std::string DirectoryPart(const char* name) {
    const std::string text = name ? name : "";
    const size_t slash = text.find_last_of('/');
    return slash == std::string::npos ? std::string() : text.substr(0, slash + 1);
}

std::string Trimmed(const char* text) {
    std::string out = text ? text : "";
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// The current user of a SQL data source, read from its catalogue.
long QueryOwner(KZDATABASE& db, KZDB& connection, long kind, std::string& owner) {
    std::string sql;
    switch (kind) {
    case KZDBTYPE_DB2:
        sql = std::string("SELECT USER FROM ") + db.Db2CatalogCreator() + ".SYSTABLES WHERE NAME='SYSTABLES'";
        break;
    case KZDBTYPE_DB2MVS:
        sql = std::string("SELECT USER FROM ") + db.Db2MvsCatalogCreator() + ".SYSTABLES WHERE NAME='SYSTABLES'";
        break;
    case KZDBTYPE_SQLDS:
        sql = std::string("SELECT USER FROM ") + db.SqldsCatalogCreator() + ".SYSCATALOG";
        break;
    case KZDBTYPE_DB2400:
        sql = std::string("SELECT USER FROM ") + db.Db2400CatalogLibrary() + ".QADBXREF";
        break;
    default:
        sql = "SELECT USER FROM ALL_TABLES";
        break;
    }
    long rc = TableOpen(connection, sql, 1);
    if (rc != 0) return rc;
    KZSTRING value;
    rc = connection.FetchNext();
    if (rc == 0) rc = connection.GetColumn(1, value);
    if (rc == KZ_EOF) rc = LogError("Could not get USERID from database.");
    if (rc != 0) HoldError(1);
    const long closed = connection.Close();
    if (rc != 0) HoldError(0);
    if (rc == 0) rc = closed;
    if (rc != 0) return rc;
    owner = Trimmed(value.Text());
    if (owner.empty()) return LogError("Could not get USERID from database.");
    return 0;
}

// True when a stored table design other than through the data source names
// qualified as its physical table. A failing walk means no clash.
bool StoredDesignUses(KZDATABASE& db, const std::string& qualified) {
    KZSTRING record, field;
    bool found = false;
    long rc = db.GetFirstObjectRecord(1, record);
    while (rc == 0 && !found) {
        long position = 0;
        GetFieldFromClipboard(record, position, field);
        GetFieldFromClipboard(record, position, field);
        if (field.IComp(qualified.c_str()) == 0) found = true;
        else rc = db.GetNextObjectRecord(1, record);
    }
    if (rc != 0) ClearLastError();
    return found;
}

// True when the directory holds a file named candidate with any extension
// (case ignored).
bool DirectoryHolds(const std::string& directory, const std::string& candidate) {
    DIR* dir = opendir(directory.empty() ? "." : directory.c_str());
    if (dir == nullptr) return false;
    const std::string prefix = candidate + ".";
    bool found = false;
    while (dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strlen(name) < prefix.size() || strncasecmp(name, prefix.c_str(), prefix.size()) != 0) continue;
        struct stat info {};
        if (stat((directory + name).c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            found = true;
            break;
        }
    }
    closedir(dir);
    return found;
}

// Asks a SQL data source whether it holds a table or view owner.candidate.
long SourceHolds(KZDATABASE& db, KZDB& connection, long kind, const std::string& owner,
                 const std::string& candidate, bool& holds) {
    const std::string o = SqlQuoted(owner);
    const std::string c = SqlQuoted(candidate);
    std::string sql;
    switch (kind) {
    case KZDBTYPE_DB2:
    case KZDBTYPE_DB2MVS:
        sql = std::string("SELECT CREATOR, NAME FROM ") +
              (kind == KZDBTYPE_DB2 ? db.Db2CatalogCreator() : db.Db2MvsCatalogCreator()) +
              ".SYSTABLES WHERE (TYPE='T' OR TYPE='V') AND CREATOR=" + o + " AND NAME=" + c;
        break;
    case KZDBTYPE_SQLDS:
        sql = std::string("SELECT CREATOR, TNAME FROM ") + db.SqldsCatalogCreator() +
              ".SYSCATALOG WHERE (TYPE='R' OR TYPE='V') AND CREATOR=" + o + " AND TNAME=" + c;
        break;
    case KZDBTYPE_DB2400:
        sql = std::string("SELECT DBXLIB, DBXFIL FROM ") + db.Db2400CatalogLibrary() + ".QADBXREF WHERE DBXLIB=" + o +
              " AND DBXFIL=" + c;
        break;
    default:
        sql = "SELECT TABLE_NAME FROM ALL_TABLES WHERE OWNER=" + o + " AND TABLE_NAME=" + c;
        break;
    }
    long rc = TableOpen(connection, sql, 1);
    if (rc != 0) return rc;
    rc = connection.FetchNext();
    holds = rc == 0;
    if (rc == KZ_EOF) {
        ClearLastError();
        rc = 0;
    }
    if (rc != 0) HoldError(1);
    const long closed = connection.Close();
    if (rc != 0) HoldError(0);
    return rc != 0 ? rc : closed;
}

// The directory a new dBase table of a data source goes to: the one its
// "DB=" names (a relative one taken from the application's directory), so
// that work tables go where the work data source says; else the
// application's directory. It ends in '/'.
std::string DbaseDirectory(KZDATABASE& db, const char* connectString) {
    KZSTRING named;
    GetConnectionKeyword(connectString, "DB", named);
    std::string directory = named.IsEmpty() ? std::string() : std::string(named.Text());
    if (directory.empty() || directory == ".") return db.AppFileDirectory();
    if (directory[0] != '/') directory = std::string(db.AppFileDirectory()) + directory;
    if (directory.back() != '/') directory += '/';
    return directory;
}

// Joins owner and table name: "OWNER.NAME", or directory and file name.
std::string Qualified(long kind, const std::string& owner, const std::string& candidate) {
    return kind == KZDBTYPE_DBASE ? owner + candidate : owner + "." + candidate;
}

// A free physical table name for the design on an open connection. Names
// in refused count as taken (a CREATE reported them as existing).
long FindFreeTableName(KZTABLE& table, KZDB& connection, long kind, const std::set<std::string>& refused,
                       std::string& result) {
    KZDATABASE& db = *table.database;
    const long maximum = TableNameMax(kind);
    KZSTRING first;
    if (!table.dbName.IsEmpty())
        KZDATABASE::NameToDbName(TablePart(kind, table.DbName()).c_str(), first, maximum);
    else if (!table.name.IsEmpty())
        KZDATABASE::NameToDbName(table.name.Text(), first, maximum);
    if (first.IsEmpty()) first.Str("TABLE");

    std::string owner;
    if (kind == KZDBTYPE_DBASE) {
        owner = table.savedDbName.IsEmpty() ? DbaseDirectory(db, table.ConnectString())
                                            : DirectoryPart(table.savedDbName.Text());
        if (owner.empty()) owner = db.AppFileDirectory();
    } else if (long rc = QueryOwner(db, connection, kind, owner)) {
        return rc;
    }

    std::string candidate = first.Text();
    for (long number = 1;; ++number) {
        const std::string qualified = Qualified(kind, owner, candidate);
        bool clash = refused.count(qualified) != 0 || (kind != KZDBTYPE_DBASE && IsSqlWord(kind, candidate.c_str())) ||
                     StoredDesignUses(db, qualified);
        if (!clash) {
            if (kind == KZDBTYPE_DBASE) {
                clash = DirectoryHolds(owner, candidate);
            } else if (long rc = SourceHolds(db, connection, kind, owner, candidate, clash)) {
                return rc;
            }
        }
        if (!clash) {
            result = qualified;
            return 0;
        }
        if (number > kMaxNumber) return LogError("No free physical name found for table '%s'.", table.name.Text());
        KZSTRING next;
        KZDATABASE::AppendNumToDBName(first.Text(), number, next, static_cast<unsigned long>(maximum));
        candidate = next.Text();
    }
}

// Appends " (" + the segments' column names [+ " DESC"] + ")".
long AppendSegments(std::string& sql, long kind, const KZKEY& key, bool descending) {
    sql += " (";
    bool firstSegment = true;
    for (auto* it = key.FirstSegmentItem(); it; it = it->Next()) {
        const KZKEYSEGMENT* segment = it->Data();
        const char* column = segment->Column() ? segment->Column()->DbName() : "";
        if (!IsPlainName(column ? column : "")) return BadPhysicalName("column", column);
        if (!firstSegment) sql += ",";
        firstSegment = false;
        if (long rc = AppendSqlColumnName(sql, kind, column)) return rc;
        if (descending && segment->Order() == 1) sql += " DESC";
    }
    sql += ")";
    return 0;
}

// The statement that creates one key.
long KeyStatement(long kind, const KZTABLE& table, const KZKEY& key, std::string& sql) {
    std::string tableName, keyName;
    if (long rc = AppendSqlTableName(tableName, kind, table.DbName())) return rc;
    if (!IsPlainName(key.dbName.Text())) return BadPhysicalName("key", key.dbName.Text());
    keyName = key.dbName.Text();
    const long type = key.KeyType();
    bool descending = true;
    if (kind == KZDBTYPE_ORACLE && type != KZKEY_INDEX) {
        sql = "ALTER TABLE " + tableName + " ADD CONSTRAINT " + keyName +
              (type == KZKEY_PRIMARY ? " PRIMARY KEY" : " UNIQUE");
        descending = false;
    } else if (IsDb2Kind(kind) && type == KZKEY_PRIMARY) {
        sql = "ALTER TABLE " + tableName + " PRIMARY KEY";
        descending = false;
    } else if (type == KZKEY_INDEX) {
        sql = "CREATE INDEX " + keyName + " ON " + tableName;
    } else {
        sql = "CREATE UNIQUE INDEX " + keyName + " ON " + tableName;
    }
    return AppendSegments(sql, kind, key, descending);
}

// Digits the drivers give a number column; 32 is the length a design
// carries when none was declared.
constexpr long kNumberDigits = 19;
constexpr long kNoNumberLength = 32;
// Widest dBase N field other dBase programs read: sign and point count.
constexpr long kDbaseNumberWidth = 20;

// A number column declared with a length gets that length in its table:
// DECIMAL(L,S) / NUMBER(L,S), and on dBase an N field wide enough for the
// sign, the L digits (a 0 before the point when all are places) and the
// point, at most 20 characters; where only the sign does not fit, the field
// refuses the negative values of full length. Without a declared length
// (empty, 0 or 32) the drivers' 19 digits stand. A length beyond the
// kind's number type, or fewer digits than places, is refused.
long DeclaredNumberDefinition(long kind, const KZCOLUMN& column, std::string& definition) {
    if (column.type.IntValue() != KZCOL_NUMBER || column.length.IsEmpty()) return 0;
    const long length = column.length.IntValue();
    if (length <= 0 || length == kNoNumberLength) return 0;
    const long scale = column.Scale();
    if (scale > length)
        return LogError("The number column '%s' is declared with %ld decimal places but only %ld digits.",
                        column.Name(), scale, length);
    long width = length;
    if (kind == KZDBTYPE_DBASE) {
        const long unsignedWidth = std::max(length - scale, 1L) + (scale > 0 ? scale + 1 : 0);
        if (unsignedWidth > kDbaseNumberWidth)
            return LogError("The number column '%s' is declared with %ld digits and %ld decimal places; a dBase "
                            "field holds at most %ld characters.",
                            column.Name(), length, scale, kDbaseNumberWidth);
        width = std::min(unsignedWidth + 1, kDbaseNumberWidth);
    } else {
        const long most = kind == KZDBTYPE_ORACLE ? 38 : 31;
        if (length > most)
            return LogError("The number column '%s' is declared with %ld digits; this data source takes at most %ld.",
                            column.Name(), length, most);
    }
    const std::string from = "(" + std::to_string(kNumberDigits) + ",";
    const size_t at = definition.find(from);
    if (at == std::string::npos) return 0;
    definition.replace(at, from.size(), "(" + std::to_string(width) + ",");
    return 0;
}

// A number column that declares no places is floating (a DB2 REAL, DOUBLE
// or FLOAT, an Oracle NUMBER without digits): its table gets the kind's
// type that holds such values, not the drivers' whole numbers. DB2 DOUBLE,
// Oracle NUMBER, and on dBase an F field (20 wide, 10 places).
void FloatingNumberDefinition(long kind, const KZCOLUMN& column, std::string& definition) {
    if (column.type.IntValue() != KZCOL_NUMBER || !column.decimals.IsEmpty()) return;
    const size_t type = definition.find(' ', std::strlen(column.DbName()));
    const size_t close = type == std::string::npos ? std::string::npos : definition.find(')', type);
    if (close == std::string::npos) return;
    const char* floating = kind == KZDBTYPE_ORACLE ? " NUMBER" : kind == KZDBTYPE_DBASE ? " FLOAT" : " DOUBLE";
    definition.replace(type, close + 1 - type, floating);
}

}  // namespace

long CheckDeclaredNumber(long kind, const KZCOLUMN& column) {
    std::string noDefinition;
    return DeclaredNumberDefinition(kind, column, noDefinition);
}

long KZTABLE::CalculateColumnDbName(KZCOLUMN* column) {
    if (column == nullptr) return LogKzErr(97, kModule, __LINE__);
    long kind = 0;
    if (long rc = database->DbType(ConnectString(), &kind)) return rc;
    const long maximum = ItemNameMax(kind);
    KZSTRING base;
    if (!column->dbName.IsEmpty()) KZDATABASE::NameToDbName(column->DbName(), base, maximum);
    else if (!column->name.IsEmpty()) KZDATABASE::NameToDbName(column->Name(), base, maximum);
    // A name without any letter gives no base: the default stands in.
    if (base.IsEmpty()) base.Str("COLUMN");
    column->dbName.Str(base.Text());
    // A word of the language (ORDER, GROUP, ...) is numbered like a
    // duplicate: ORDER1; the design keeps the name the user gave.
    for (long number = 1; IsDuplicateColumnDbName(column) || IsSqlWord(kind, column->DbName()); ++number)
        KZDATABASE::AppendNumToDBName(base.Text(), number, column->dbName, static_cast<unsigned long>(maximum));
    return 0;
}

long KZTABLE::CalculateKeyDbName(KZKEY* key) {
    if (key == nullptr) return LogKzErr(97, kModule, __LINE__);
    long kind = 0;
    if (long rc = database->DbType(ConnectString(), &kind)) return rc;
    const long maximum = ItemNameMax(kind);
    KZSTRING base;
    if (!key->dbName.IsEmpty()) KZDATABASE::NameToDbName(key->dbName.Text(), base, maximum);
    else if (!key->name.IsEmpty()) KZDATABASE::NameToDbName(key->name.Text(), base, maximum);
    if (base.IsEmpty()) base.Str("KEY");
    key->dbName.Str(base.Text());
    for (long number = 1; IsDuplicateKeyDbName(key) || IsSqlWord(kind, key->dbName.Text()); ++number)
        KZDATABASE::AppendNumToDBName(base.Text(), number, key->dbName, static_cast<unsigned long>(maximum));
    return 0;
}

long KZTABLE::CalculateTableDbName() {
    long kind = 0;
    if (long rc = database->DbType(ConnectString(), &kind)) return rc;
    KZDB connection(database);
    long rc = connection.Connect(ConnectString());
    if (rc != 0) return rc;
    std::string name;
    rc = FindFreeTableName(*this, connection, kind, {}, name);
    if (rc != 0) HoldError(1);
    connection.Disconnect();
    if (rc != 0) HoldError(0);
    if (rc == 0) dbName.Str(name.c_str());
    return rc;
}

long KZTABLE::CreateDbPieces(unsigned long createTable, unsigned long createKeys) {
    long kind = 0;
    if (long rc = database->DbType(ConnectString(), &kind)) return rc;
    KZDB connection(database);
    long rc = connection.Connect(ConnectString());
    if (rc != 0) return rc;

    const std::string before = DbName();
    const bool computed = createTable && dbName.IsEmpty();
    bool created = false;

    if (createTable) {
        std::string columnsSql;
        for (auto* it = columns.First(); it && rc == 0; it = it->Next()) {
            KZCOLUMN* column = it->Data();
            if (column->dbName.IsEmpty()) rc = CalculateColumnDbName(column);
            else if (!IsPlainName(column->DbName())) rc = BadPhysicalName("column", column->DbName());
            if (rc != 0) break;
            KZSTRING definition;
            rc = connection.CreateColumnDefinition(definition, column->DbName(),
                                                   static_cast<short>(column->type.IntValue()),
                                                   column->length.IntValue(), static_cast<short>(column->Scale()),
                                                   static_cast<short>(column->Nullable()));
            if (rc != 0) break;
            std::string text = definition.Text();
            if ((rc = DeclaredNumberDefinition(kind, *column, text)) != 0) break;
            FloatingNumberDefinition(kind, *column, text);
            if (!columnsSql.empty()) columnsSql += ",";
            columnsSql += text;
        }
        if (rc == 0 && !computed && !IsPlainTableName(kind, DbName())) rc = BadPhysicalName("table", DbName());

        std::set<std::string> refused;
        while (rc == 0) {
            if (computed) {
                std::string name;
                dbName.Str(before.c_str());
                if ((rc = FindFreeTableName(*this, connection, kind, refused, name)) != 0) break;
                dbName.Str(name.c_str());
            }
            std::string sql = "CREATE TABLE ";
            if ((rc = AppendSqlTableName(sql, kind, DbName())) != 0) break;
            sql += " (" + columnsSql + ")";
            if (utf8Texts && kind == KZDBTYPE_DBASE) sql += " CODEPAGE UTF8";
            // Listed first: a kill right after the create leaves a table
            // that the next reclaim finds.
            const std::string made = DbName();
            if (listAsWorkTable) ListWorkTable(*database, ConnectString(), made.c_str());
            rc = TableExecute(connection, sql);
            if (rc != 0 && listAsWorkTable) UnlistWorkTable(*database, ConnectString(), made.c_str());
            // Another writer took the name since it was found free: the next.
            if (rc != 0 && computed && static_cast<int>(refused.size()) < kMaxCreateRetries &&
                IsAlreadyExistsMessage(LastErrorMsg())) {
                refused.insert(DbName());
                ClearLastError();
                rc = 0;
                continue;
            }
            break;
        }
        if (rc == 0) created = true;
        else if (computed) dbName.Str(before.c_str());
    }

    if (rc == 0 && createKeys) {
        for (auto* it = keys.First(); it && rc == 0; it = it->Next()) {
            KZKEY* key = it->Data();
            if (kind == KZDBTYPE_ORACLE || key->dbName.IsEmpty()) {
                std::string base = kind == KZDBTYPE_DBASE ? std::string(key->name.Text())
                                                           : std::string(DbName()) + "_" + key->name.Text();
                key->dbName.Str(base.c_str());
                rc = CalculateKeyDbName(key);
                if (rc != 0) break;
            }
            // Index and constraint names live beside those of other tables:
            // a name taken there moves on to the next number.
            const bool named = !(IsDb2Kind(kind) && key->KeyType() == KZKEY_PRIMARY);
            const std::string base = key->dbName.Text();
            for (int attempt = 1;; ++attempt) {
                std::string sql;
                rc = KeyStatement(kind, *this, *key, sql);
                if (rc == 0) rc = TableExecute(connection, sql);
                if (rc == 0 || !named || attempt > kMaxCreateRetries || !IsAlreadyExistsMessage(LastErrorMsg())) break;
                ClearLastError();
                long number = attempt;
                do {
                    KZDATABASE::AppendNumToDBName(base.c_str(), number++, key->dbName,
                                                  static_cast<unsigned long>(ItemNameMax(kind)));
                } while (IsDuplicateKeyDbName(key));
            }
        }
        if (rc != 0 && created) {
            // The key's failure stays the one reported.
            HoldError(1);
            std::string drop = "DROP TABLE ";
            if (AppendSqlTableName(drop, kind, DbName()) == 0 && TableExecute(connection, drop) == 0 &&
                listAsWorkTable)
                UnlistWorkTable(*database, ConnectString(), DbName());
            HoldError(0);
            if (computed) dbName.Str(before.c_str());
        }
    }

    if (rc != 0) HoldError(1);
    connection.Disconnect();
    if (rc != 0) HoldError(0);
    return rc;
}
