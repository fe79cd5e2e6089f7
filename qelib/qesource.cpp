// The data-source kinds: dBase directories whose .DBF files are declared
// as tables of the "dbf" module when a statement names them, and the
// catalogue views of Oracle-kind files.
#include <dirent.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "qelib/dbfvtab.h"
#include "qelib/qeinternal.h"

namespace qe {

// Path of a table reference: a name of the directory, or a path to a file.
std::string TablePath(const Connection& c, const std::string& name)
{
    if (name.find('/') != std::string::npos || EndsWithNoCase(name, ".dbf")) {
        std::string p = name;
        if (!EndsWithNoCase(p, ".dbf")) {
            struct stat st {};
            p += stat((p + ".dbf").c_str(), &st) == 0 ? ".dbf" : ".DBF";
        }
        if (p[0] != '/' && c.dir != "./") p = c.dir + p;
        return p;
    }
    // Match the file name without regard to case: the file found last time
    // while it is there, else the first the directory lists.
    std::string lower = name;
    for (char& ch : lower) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    if (auto kept = c.foundFiles.find(lower); kept != c.foundFiles.end()) {
        struct stat st {};
        if (stat((c.dir + kept->second).c_str(), &st) == 0 && S_ISREG(st.st_mode)) return c.dir + kept->second;
        c.foundFiles.erase(kept);
    }
    if (DIR* d = opendir(c.dir.c_str())) {
        std::string found;
        while (dirent* e = readdir(d)) {
            std::string fn = e->d_name;
            if (fn.size() == name.size() + 4 && EndsWithNoCase(fn, ".dbf") &&
                strncasecmp(fn.c_str(), name.c_str(), name.size()) == 0) {
                found = fn;
                break;
            }
        }
        closedir(d);
        if (!found.empty()) {
            c.foundFiles[lower] = found;
            return c.dir + found;
        }
    }
    return c.dir + name + ".DBF";
}

static std::string SqlNameFor(const std::string& name, const std::string& path)
{
    if (name.find('/') == std::string::npos && !EndsWithNoCase(name, ".dbf")) {
        size_t slash = path.rfind('/');
        std::string file = path.substr(slash == std::string::npos ? 0 : slash + 1);
        return QuoteName(file.substr(0, file.size() - 4));
    }
    return QuoteName(path);
}

// Forgets the tables declared for a file or under an SQL name (a path and a
// bare name of one directory may share it; SQL names match in any case),
// keeping their files.
static void Forget(Connection& c, const std::string& path, const std::string& sqlName)
{
    for (auto i = c.tables.begin(); i != c.tables.end();) {
        if (strcasecmp(i->second.sqlName.c_str(), sqlName.c_str()) == 0 || i->first == path) {
            g_keepFiles = true;
            Exec(c.db, "DROP TABLE IF EXISTS temp." + i->second.sqlName);
            g_keepFiles = false;
            i = c.tables.erase(i);
        } else {
            ++i;
        }
    }
}

bool Register(Connection& c, const std::string& name, std::string& sqlName, std::string& err)
{
    std::string path = TablePath(c, name);
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        // No such file: a name SQLite knows itself (a common table
        // expression, an alias), or its own "no such table".
        sqlName = name.find('/') == std::string::npos ? name : QuoteName(name);
        (void)err;
        return true;
    }
    auto it = c.tables.find(path);
    if (it != c.tables.end()) {
        if (it->second.dev == st.st_dev && it->second.ino == st.st_ino) {
            sqlName = it->second.sqlName;
            return true;
        }
    }
    std::string wanted = SqlNameFor(name, path);
    // The file is new or was replaced: declare it again.
    Forget(c, path, wanted);
    int rc = Exec(c.db, "CREATE VIRTUAL TABLE temp." + wanted + " USING dbf(" + QuoteText(path) + ")");
    if (rc != SQLITE_OK) {
        err = sqlite3_errmsg(c.db);
        return false;
    }
    c.tables[path] = {wanted, st.st_dev, st.st_ino, sqlite3_get_autocommit(c.db) == 0};
    sqlName = wanted;
    return true;
}

short CreateDbfTable(Connection& c, const StatementInfo& info)
{
    std::string path = TablePath(c, info.table);
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) return Fail(QE_ERROR_BASE + SQLITE_ERROR, "table " + info.table + " already exists");
    std::string wanted = SqlNameFor(info.table, path);
    Forget(c, path, wanted);
    int rc = Exec(c.db, "CREATE VIRTUAL TABLE temp." + wanted + " USING dbf(" + QuoteText(path) + ", " +
                            info.definitions + (info.utf8 ? ", CODEPAGE UTF8" : "") + ")");
    if (rc != SQLITE_OK) return FailDb(c.db, rc);
    if (stat(path.c_str(), &st) == 0)
        c.tables[path] = {wanted, st.st_dev, st.st_ino, sqlite3_get_autocommit(c.db) == 0};
    return Ok();
}

short DropDbfIndexByName(Connection& c, const std::string& name)
{
    std::vector<std::string> paths;
    if (DIR* d = opendir(c.dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string fn = e->d_name;
            if (EndsWithNoCase(fn, ".dbf")) paths.push_back(c.dir + fn);
        }
        closedir(d);
    }
    for (const auto& t : c.tables) paths.push_back(t.first);
    std::string err;
    for (const auto& p : paths) {
        if (DropDbfIndex(p, name, err, HeldDbfFile(c.db, p))) return Ok();
        if (!err.empty()) return Fail(QE_ERR_DBASE, err);
    }
    return Fail(QE_ERR_DBASE, "no such index: " + name);
}
// ---- Oracle catalogue -----------------------------------------------------

// The catalogue views: DUAL alone, or the ALL_ ones.
static int CreateOracleViews(Connection& c, bool dual)
{
    const std::string o = QuoteText(c.owner);
    const std::string user = " WHERE m.type='table' AND m.name NOT LIKE 'sqlite!_%' ESCAPE '!'";
    if (dual) return Exec(c.db, "CREATE TEMP VIEW DUAL AS SELECT 'X' AS DUMMY, " + o + " AS USER");
    std::string sql =
        "CREATE TEMP VIEW ALL_TABLES AS SELECT " + o + " AS OWNER, m.name AS TABLE_NAME, " + o +
        " AS USER FROM main.sqlite_master m" + user + " UNION ALL SELECT 'SYS', 'DUAL', " + o + ";"
        "CREATE TEMP VIEW ALL_TAB_COLUMNS AS WITH c AS (SELECT m.name AS tn, p.name AS cn, p.cid AS cid,"
        " p.\"notnull\" AS nn, replace(replace(upper(trim(p.type)),' CLOB',''),' BLOB','') AS t FROM main.sqlite_master m JOIN pragma_table_info(m.name) p" +
        user +
        "), d AS (SELECT *, CASE WHEN instr(t,'(')>0 THEN rtrim(substr(t,1,instr(t,'(')-1)) ELSE t END AS b,"
        " CASE WHEN instr(t,'(')>0 THEN substr(t,instr(t,'(')+1,instr(t,')')-instr(t,'(')-1) ELSE '' END AS a"
        " FROM c), e AS (SELECT *, CASE WHEN b IN ('NUMBER','NUMERIC','DECIMAL','INTEGER','INT','SMALLINT','REAL',"
        "'FLOAT','DOUBLE') THEN 'NUMBER' WHEN b='' THEN 'VARCHAR2' ELSE b END AS dt,"
        " CASE WHEN instr(a,',')>0 THEN CAST(substr(a,1,instr(a,',')-1) AS INTEGER) WHEN a<>'' THEN CAST(a AS INTEGER)"
        " END AS p1, CASE WHEN instr(a,',')>0 THEN CAST(substr(a,instr(a,',')+1) AS INTEGER) END AS p2 FROM d)"
        " SELECT " + o + " AS OWNER, tn AS TABLE_NAME, cn AS COLUMN_NAME, dt AS DATA_TYPE,"
        " CASE WHEN dt='NUMBER' THEN 22 WHEN dt='DATE' THEN 7 ELSE coalesce(p1,0) END AS DATA_LENGTH,"
        " CASE WHEN dt='NUMBER' THEN p1 END AS DATA_PRECISION,"
        " CASE WHEN dt='NUMBER' AND p1 IS NOT NULL THEN coalesce(p2,0) END AS DATA_SCALE,"
        " CASE WHEN nn THEN 'N' ELSE 'Y' END AS NULLABLE, cid+1 AS COLUMN_ID FROM e;"
        "CREATE TEMP VIEW ALL_INDEXES AS SELECT il.name AS INDEX_NAME, " + o + " AS OWNER, m.name AS TABLE_NAME, " +
        o + " AS TABLE_OWNER, CASE WHEN il.\"unique\" THEN 'UNIQUE' ELSE 'NONUNIQUE' END AS UNIQUENESS"
        " FROM main.sqlite_master m JOIN pragma_index_list(m.name) il" + user + ";"
        "CREATE TEMP VIEW ALL_IND_COLUMNS AS SELECT il.name AS INDEX_NAME, " + o + " AS INDEX_OWNER, m.name AS TABLE_NAME, " +
        o + " AS TABLE_OWNER, ii.name AS COLUMN_NAME, ii.seqno+1 AS COLUMN_POSITION FROM main.sqlite_master m"
        " JOIN pragma_index_list(m.name) il JOIN pragma_index_info(il.name) ii" + user + ";"
        "CREATE TEMP VIEW ALL_CONSTRAINTS AS SELECT il.name AS CONSTRAINT_NAME, " + o + " AS OWNER, m.name AS TABLE_NAME,"
        " CASE WHEN il.origin='pk' OR x.sql LIKE '%/*PRIMARY KEY*/%' THEN 'P' ELSE 'U' END AS CONSTRAINT_TYPE"
        " FROM main.sqlite_master m JOIN pragma_index_list(m.name) il LEFT JOIN main.sqlite_master x"
        " ON x.type='index' AND x.name=il.name" + user + " AND il.\"unique\";";
    return sqlite3_exec(c.db, sql.c_str(), nullptr, nullptr, nullptr);
}


// Whether a statement text may name DUAL (dual) or one of the ALL_ views,
// in any case (a false yes only makes the views early).
static bool NamesOracleView(std::string_view sql, bool dual)
{
    const char* const name = dual ? "DUAL" : "ALL_";
    for (size_t i = 0; i + 4 <= sql.size(); ++i)
        if (strncasecmp(sql.data() + i, name, 4) == 0) return true;
    return false;
}

int EnsureOracleViews(Connection& c, std::string_view sql)
{
    if (c.dbase) return SQLITE_OK;
    // Views made inside a transaction go with its rollback: they are looked
    // for again until made outside one.
    const bool lasting = sqlite3_get_autocommit(c.db) != 0;
    for (const bool dual : {true, false}) {
        bool& made = dual ? c.dualView : c.catalogViews;
        if (made || !NamesOracleView(sql, dual)) continue;
        sqlite3_stmt* st = nullptr;
        int rc = sqlite3_prepare_v2(c.db, "SELECT 1 FROM temp.sqlite_master WHERE type = 'view' AND name = ?1", -1,
                                    &st, nullptr);
        bool there = false;
        if (rc == SQLITE_OK) {
            sqlite3_bind_text(st, 1, dual ? "DUAL" : "ALL_TABLES", -1, SQLITE_STATIC);
            rc = sqlite3_step(st);
            there = rc == SQLITE_ROW;
            rc = rc == SQLITE_ROW || rc == SQLITE_DONE ? SQLITE_OK : rc;
        }
        sqlite3_finalize(st);
        if (rc == SQLITE_OK && !there) rc = CreateOracleViews(c, dual);
        if (rc != SQLITE_OK) return rc;
        made = lasting;
    }
    return SQLITE_OK;
}

}  // namespace qe

namespace qe {

// The condition that refuses a text a DATE column cannot hold. The fraction
// of a second is left out of it: SQLite rounds it to milliseconds, and
// 23:59:59.9995 would round into the next day (past 9999 on the last one).
// SQLite takes hour 24, which no date has. `before` gives the condition
// files were made with before the fraction was left out of the day check.
std::string DateCheck(const std::string& col, bool before)
{
    const std::string day = before ? col : "substr(" + col + ", 1, 19)";
    std::string cond = col + " IS NOT NULL AND (typeof(" + col + ") <> 'text' OR datetime(substr(" + col +
                       ", 1, 19)) IS NULL OR (instr(" + col + ", '-') > 0 AND date(" + day +
                       ", '+0 days') <> substr(" + col + ", 1, 10))";
    if (!before)
        cond += " OR (instr(" + col + ", '-') = 0 AND substr(" + col + ", 1, 2) > '23') OR (instr(" + col +
                ", '-') > 0 AND substr(" + col + ", 12, 2) > '23')";
    return cond + ")";
}

// The condition that refuses a number of more whole digits than a NUMBER
// column holds. A whole number is compared as one: through a double,
// 999999999999999999 would be 1e18 and refused from a NUMBER(18,0). before:
// the condition tables were made with before.
std::string PrecisionCheck(const std::string& col, long scale, long whole, bool before)
{
    const std::string real = "abs(round(" + col + ", " + std::to_string(scale) + ")) >= 1e" + std::to_string(whole);
    if (before) return "(typeof(" + col + ") = 'integer' OR typeof(" + col + ") = 'real') AND " + real;
    if (whole > 18) return "typeof(" + col + ") = 'real' AND " + real;  // every 64-bit whole number fits
    const std::string limit = "1" + std::string(size_t(whole), '0');
    return "(typeof(" + col + ") = 'integer' AND (" + col + " >= " + limit + " OR " + col + " <= -" + limit +
           ")) OR (typeof(" + col + ") = 'real' AND " + real + ")";
}

// Tables made before carry the old day check, which refuses the last half
// millisecond of every day: their stored definitions get the check of
// today. A CHECK expression is no part of the stored rows, so only the
// definition text changes. A file that cannot be written now keeps its
// definitions.
int MendOracleChecks(Connection& c)
{
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(c.db,
                                "SELECT name, sql FROM main.sqlite_master WHERE type = 'table' AND "
                                "(instr(sql, '\", ''+0 days'') <> substr(') > 0 OR "
                                "instr(sql, ' = ''real'') AND abs(round(') > 0)",
                                -1, &st, nullptr);
    if (rc != SQLITE_OK) return SQLITE_OK;
    std::vector<std::pair<std::string, std::string>> mended;
    while (sqlite3_step(st) == SQLITE_ROW) {
        const std::string table = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        std::string sql = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
        bool changed = false;
        sqlite3_stmt* cols = nullptr;
        if (sqlite3_prepare_v2(c.db, "SELECT name, upper(trim(type)) FROM pragma_table_info(?1, 'main')", -1, &cols,
                               nullptr) != SQLITE_OK)
            continue;
        sqlite3_bind_text(cols, 1, table.c_str(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(cols) == SQLITE_ROW) {
            const std::string col = QuoteName(reinterpret_cast<const char*>(sqlite3_column_text(cols, 0)));
            std::vector<std::pair<std::string, std::string>> mends{
                {"CHECK (NOT (" + DateCheck(col, true) + "))", "CHECK (NOT (" + DateCheck(col, false) + "))"}};
            // A NUMBER(a,b) column's digit check, as CreateOracleChecks reads the type.
            const unsigned char* t = sqlite3_column_text(cols, 1);
            const std::string type = t ? reinterpret_cast<const char*>(t) : "";
            const size_t open = type.find('(');
            if (open != std::string::npos) {
                const long a = std::strtol(type.c_str() + open + 1, nullptr, 10);
                const size_t comma = type.find(',', open);
                const long b = comma == std::string::npos ? 0 : std::max(0L, std::strtol(type.c_str() + comma + 1, nullptr, 10));
                if (a > 0 && b <= a)
                    mends.emplace_back("CHECK (NOT (" + PrecisionCheck(col, b, a - b, true) + "))",
                                       "CHECK (NOT (" + PrecisionCheck(col, b, a - b, false) + "))");
            }
            for (const auto& [old, now] : mends)
                for (size_t at; (at = sql.find(old)) != std::string::npos; changed = true)
                    sql.replace(at, old.size(), now);
        }
        sqlite3_finalize(cols);
        if (changed) mended.emplace_back(table, sql);
    }
    sqlite3_finalize(st);
    if (mended.empty()) return SQLITE_OK;
    int version = 0;
    if (sqlite3_prepare_v2(c.db, "PRAGMA main.schema_version", -1, &st, nullptr) == SQLITE_OK) {
        if (sqlite3_step(st) == SQLITE_ROW) version = sqlite3_column_int(st, 0);
        sqlite3_finalize(st);
    }
    int on = 0;
    sqlite3_db_config(c.db, SQLITE_DBCONFIG_WRITABLE_SCHEMA, 1, &on);
    rc = Exec(c.db, "BEGIN IMMEDIATE");
    for (const auto& [table, sql] : mended) {
        if (rc != SQLITE_OK) break;
        rc = sqlite3_prepare_v2(c.db, "UPDATE main.sqlite_master SET sql = ?1 WHERE type = 'table' AND name = ?2",
                                -1, &st, nullptr);
        if (rc != SQLITE_OK) break;
        sqlite3_bind_text(st, 1, sql.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, table.c_str(), -1, SQLITE_TRANSIENT);
        rc = sqlite3_step(st) == SQLITE_DONE ? SQLITE_OK : SQLITE_ERROR;
        sqlite3_finalize(st);
    }
    if (rc == SQLITE_OK) rc = Exec(c.db, "PRAGMA main.schema_version = " + std::to_string(version + 1));
    if (rc == SQLITE_OK) rc = Exec(c.db, "COMMIT");
    else Exec(c.db, "ROLLBACK");
    sqlite3_db_config(c.db, SQLITE_DBCONFIG_WRITABLE_SCHEMA, 0, &on);
    // The definitions read anew, mended or not.
    Exec(c.db, "SELECT 1 FROM main.sqlite_master LIMIT 1");
    return SQLITE_OK;
}

// Oracle refuses a value its column's declared type cannot hold; here a
// CHECK constraint per column does it, named after the message it gives, so
// that the file stays an ordinary SQLite database for every other reader.
// Constraints cost little per row, where triggers that raise would make
// SQLite keep a statement journal for every row they watch.
int CreateOracleChecks(Connection& c, const std::string& table)
{
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(c.db, "SELECT name, upper(trim(type)) FROM pragma_table_info(?1, 'main')", -1, &st,
                                nullptr);
    if (rc != SQLITE_OK) return rc;
    sqlite3_bind_text(st, 1, table.c_str(), -1, SQLITE_TRANSIENT);
    std::string checks;
    // A row is refused when cond is true.
    auto check = [&](const std::string& cond, const std::string& msg) {
        checks += ", CONSTRAINT " + QuoteName(msg) + " CHECK (NOT (" + cond + "))";
    };
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        std::string name = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        const unsigned char* t = sqlite3_column_text(st, 1);
        std::string type = t ? reinterpret_cast<const char*>(t) : "";
        std::string base = type.substr(0, type.find('('));
        while (!base.empty() && base.back() == ' ') base.pop_back();
        long a = -1, b = -1;
        size_t open = type.find('(');
        if (open != std::string::npos) {
            a = std::strtol(type.c_str() + open + 1, nullptr, 10);
            size_t comma = type.find(',', open);
            if (comma != std::string::npos) b = std::strtol(type.c_str() + comma + 1, nullptr, 10);
        }
        const std::string col = QuoteName(name);
        const std::string where = table + "." + name;
        if ((base == "CHAR" || base == "VARCHAR" || base == "VARCHAR2" || base == "NCHAR" || base == "NVARCHAR2" ||
             base == "CHARACTER") && a > 0) {
            check("length(" + col + ") > " + std::to_string(a),
                  "value too large for column " + where + " (" + type + ", maximum " + std::to_string(a) + ")");
        } else if (base == "NUMBER" || base == "NUMERIC" || base == "DECIMAL" || base == "DEC" || base == "INTEGER" ||
                   base == "INT" || base == "SMALLINT" || base == "FLOAT" || base == "REAL" ||
                   base == "DOUBLE PRECISION") {
            // Comparisons, not IN lists: SQLite builds an IN list's table
            // again on every statement run, which costs more than the row.
            check("typeof(" + col + ") = 'text' OR typeof(" + col + ") = 'blob'", "invalid number for column " + where);
            if ((base == "NUMBER" || base == "NUMERIC" || base == "DECIMAL" || base == "DEC") && a > 0) {
                long scale = b < 0 ? 0 : b;
                if (scale <= a)
                    check(PrecisionCheck(col, scale, a - scale, false),
                          "value larger than the precision allowed for column " + where + " (" + type + ")");
            }
        } else if (base == "DATE" || base == "TIMESTAMP") {
            check(DateCheck(col, false), "not a valid date for column " + where);
        }
    }
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) return rc;
    if (checks.empty()) return SQLITE_OK;

    // SQLite takes constraints only with the table: it is made again with
    // them, its rows (a CREATE TABLE ... AS SELECT has some) kept.
    std::string sql;
    rc = sqlite3_prepare_v2(c.db, "SELECT sql FROM main.sqlite_master WHERE type = 'table' AND name = ?1", -1, &st,
                            nullptr);
    if (rc != SQLITE_OK) return rc;
    sqlite3_bind_text(st, 1, table.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0))
        sql = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    const size_t close = sql.rfind(')');
    if (close == std::string::npos) return SQLITE_OK;
    sql.insert(close, checks);
    const std::string name = "main." + QuoteName(table);
    bool rows = false;
    rc = sqlite3_prepare_v2(c.db, ("SELECT 1 FROM " + name + " LIMIT 1").c_str(), -1, &st, nullptr);
    if (rc != SQLITE_OK) return rc;
    rows = sqlite3_step(st) == SQLITE_ROW;
    sqlite3_finalize(st);
    rc = Exec(c.db, "SAVEPOINT qe_checks");
    if (rc != SQLITE_OK) return rc;
    if (rows) rc = Exec(c.db, "CREATE TEMP TABLE \"qe$keep\" AS SELECT * FROM " + name);
    if (rc == SQLITE_OK) rc = Exec(c.db, "DROP TABLE " + name);
    if (rc == SQLITE_OK) rc = Exec(c.db, sql);
    if (rc == SQLITE_OK && rows) rc = Exec(c.db, "INSERT INTO " + name + " SELECT * FROM temp.\"qe$keep\"");
    if (rc == SQLITE_OK && rows) rc = Exec(c.db, "DROP TABLE temp.\"qe$keep\"");
    if (rc != SQLITE_OK) {
        Exec(c.db, "ROLLBACK TO qe_checks");
        Exec(c.db, "RELEASE qe_checks");
        return rc;
    }
    return Exec(c.db, "RELEASE qe_checks");
}

}  // namespace qe
