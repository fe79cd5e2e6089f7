// Connections, statements and results of the query library over SQLite.
#include "qelib/qelib.h"

#include <sqlite3.h>

#include <charconv>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <vector>

#include "qelib/dbfvtab.h"
#include "qelib/sqltext.h"

namespace qe {
namespace {

// ---- per-thread status ----------------------------------------------------

struct ThreadStatus {
    short status = QE_OK;
    long number = 0;
    std::string text;
};
thread_local ThreadStatus g_status;

short Ok()
{
    g_status.status = QE_OK;
    g_status.number = 0;
    g_status.text.clear();
    return QE_OK;
}

short Eof()
{
    g_status.status = QE_EOF;
    g_status.number = 0;
    g_status.text = "End of data.";
    return QE_EOF;
}

short Fail(long number, const std::string& text)
{
    g_status.status = QE_ERROR;
    g_status.number = number;
    g_status.text = text;
    return QE_ERROR;
}

short FailDb(sqlite3* db, int rc)
{
    return Fail(QE_ERROR_BASE + (rc & 0xFF), sqlite3_errmsg(db));
}

std::string Upper(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 32);
    return s;
}

bool EndsWithNoCase(const std::string& s, const char* suffix)
{
    size_t n = std::strlen(suffix);
    return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, suffix) == 0;
}

// The value of a connect-string key (case-insensitive), trimmed.
std::string Keyword(const std::string& cs, const char* key)
{
    size_t i = 0;
    while (i < cs.size()) {
        size_t end = cs.find(';', i);
        if (end == std::string::npos) end = cs.size();
        std::string entry = cs.substr(i, end - i);
        size_t eq = entry.find('=');
        if (eq != std::string::npos) {
            std::string k = entry.substr(0, eq);
            k.erase(0, k.find_first_not_of(" \t"));
            k.erase(k.find_last_not_of(" \t") + 1);
            if (strcasecmp(k.c_str(), key) == 0) {
                std::string v = entry.substr(eq + 1);
                v.erase(0, v.find_first_not_of(" \t"));
                size_t last = v.find_last_not_of(" \t");
                v.erase(last == std::string::npos ? 0 : last + 1);
                return v;
            }
        }
        i = end + 1;
    }
    return {};
}

// ---- objects --------------------------------------------------------------

struct Connection;

struct Column {
    std::string name;
    std::string decl;
    std::string origin;   // table column behind it, empty for an expression
    short type = QE_TYPE_CHAR;
    long width = 65279;
    bool isTime = false;
    short subtype = 0;
    bool inferred = false;  // no declared type: taken from the first value
};

struct Row {
    int64_t rowid = 0;
    std::vector<std::string> values;
    std::vector<char> nulls;
};

enum class Picture { None, Time, Date, Timestamp, Decimal };

struct Binding {
    char* buffer = nullptr;
    long* length = nullptr;
    long capacity = 0;
    Picture picture = Picture::None;
    int decimals = 15;
};

struct Statement {
    Connection* conn = nullptr;
    sqlite3_stmt* stmt = nullptr;
    bool forwardOnly = false;
    bool done = true;             // the SQLite statement has no more rows
    int hidden = 0;               // 1 when a last, hidden column holds the row id
    std::vector<Column> columns;
    std::vector<Binding> bindings;
    // Rows: all of them for a scrollable result; for a forward-only one the
    // current row and at most one read ahead.
    std::deque<Row> rows;
    Row spare;                    // forward-only: the last row dropped, for reuse
    long base = 0;                // row number of rows[0] minus 1
    long current = 0;             // 1-based; 0 before the first row
    long fetched = 0;             // rows read from SQLite so far
    // Editing over one table.
    bool editable = false;
    std::string table;            // quoted schema.table
    bool pendingNew = false;      // InsertRow started a row not yet put
    bool newUnwritten = false;    // the current row was put but not written
    Row saved;                    // the current row before PutBoundColumns
    bool hasSaved = false;

    ~Statement()
    {
        if (stmt) sqlite3_finalize(stmt);
    }
};

struct Connection {
    bool dbase = false;
    sqlite3* db = nullptr;
    std::string dir;       // dBase directory, with a trailing '/'
    std::string owner;     // Oracle user
    short nextKind = QE_CURSOR_SCROLL;
    bool inTrans = false;
    struct Registered {
        std::string sqlName;
        dev_t dev;
        ino_t ino;
    };
    std::map<std::string, Registered> tables;  // by full path

    ~Connection()
    {
        if (db) sqlite3_close_v2(db);
    }
};

// Handles: slots of two tables; 0 is never used.
std::mutex g_mutex;
std::vector<std::unique_ptr<Connection>> g_conns(1);
std::vector<std::unique_ptr<Statement>> g_stmts(1);

template <class T>
short AddHandle(std::vector<std::unique_ptr<T>>& table, std::unique_ptr<T> obj)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    for (size_t i = 1; i < table.size(); ++i) {
        if (!table[i]) {
            table[i] = std::move(obj);
            return short(i);
        }
    }
    if (table.size() >= 32767) return 0;
    table.push_back(std::move(obj));
    return short(table.size() - 1);
}

template <class T>
T* Find(std::vector<std::unique_ptr<T>>& table, short h)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (h <= 0 || size_t(h) >= table.size()) return nullptr;
    return table[size_t(h)].get();
}

Connection* FindConn(short h)
{
    Connection* c = Find(g_conns, h);
    if (!c) Fail(QE_ERR_BAD_HANDLE, "Invalid connection handle.");
    return c;
}

Statement* FindStmt(short h)
{
    Statement* s = Find(g_stmts, h);
    if (!s) Fail(QE_ERR_BAD_HANDLE, "Invalid statement handle.");
    return s;
}

// Runs exactly one statement the library built; a text that holds more is
// refused rather than run.
int Exec(sqlite3* db, const std::string& sql)
{
    sqlite3_stmt* st = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.c_str(), int(sql.size()), &st, &tail);
    if (rc == SQLITE_OK && tail && tail[std::strspn(tail, " \t\r\n")] != '\0') rc = SQLITE_MISUSE;
    if (rc == SQLITE_OK && st) {
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {}
        if (rc == SQLITE_DONE) rc = SQLITE_OK;
    }
    sqlite3_finalize(st);
    return rc;
}

// ---- dBase tables ---------------------------------------------------------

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
    // Match the file name without regard to case.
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
        if (!found.empty()) return c.dir + found;
    }
    return c.dir + name + ".DBF";
}

std::string SqlNameFor(const std::string& name, const std::string& path)
{
    if (name.find('/') == std::string::npos && !EndsWithNoCase(name, ".dbf")) {
        size_t slash = path.rfind('/');
        std::string file = path.substr(slash == std::string::npos ? 0 : slash + 1);
        return QuoteName(file.substr(0, file.size() - 4));
    }
    return QuoteName(path);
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
    // The file is new or was replaced: (re)declare it. Another file may hold
    // the same SQL name (a path and a bare name of one directory).
    for (auto i = c.tables.begin(); i != c.tables.end();) {
        if (i->second.sqlName == wanted || i->first == path) {
            g_keepFiles = true;
            Exec(c.db, "DROP TABLE IF EXISTS temp." + i->second.sqlName);
            g_keepFiles = false;
            i = c.tables.erase(i);
        } else {
            ++i;
        }
    }
    int rc = Exec(c.db, "CREATE VIRTUAL TABLE temp." + wanted + " USING dbf(" + QuoteText(path) + ")");
    if (rc != SQLITE_OK) {
        err = sqlite3_errmsg(c.db);
        return false;
    }
    c.tables[path] = {wanted, st.st_dev, st.st_ino};
    sqlName = wanted;
    return true;
}

short CreateDbfTable(Connection& c, const StatementInfo& info)
{
    std::string path = TablePath(c, info.table);
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) return Fail(QE_ERROR_BASE + SQLITE_ERROR, "table " + info.table + " already exists");
    std::string wanted = SqlNameFor(info.table, path);
    for (auto i = c.tables.begin(); i != c.tables.end();) {
        if (i->second.sqlName == wanted || i->first == path) {
            g_keepFiles = true;
            Exec(c.db, "DROP TABLE IF EXISTS temp." + i->second.sqlName);
            g_keepFiles = false;
            i = c.tables.erase(i);
        } else {
            ++i;
        }
    }
    int rc = Exec(c.db, "CREATE VIRTUAL TABLE temp." + wanted + " USING dbf(" + QuoteText(path) + ", " +
                            info.definitions + ")");
    if (rc != SQLITE_OK) return FailDb(c.db, rc);
    if (stat(path.c_str(), &st) == 0) c.tables[path] = {wanted, st.st_dev, st.st_ino};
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
    for (const auto& p : paths)
        if (DropDbfIndex(p, name)) return Ok();
    return Fail(QE_ERR_DBASE, "no such index: " + name);
}

// ---- Oracle catalogue -----------------------------------------------------

int CreateOracleViews(Connection& c)
{
    const std::string o = QuoteText(c.owner);
    const std::string user = " WHERE m.type='table' AND m.name NOT LIKE 'sqlite!_%' ESCAPE '!'";
    std::string sql =
        "CREATE TEMP VIEW DUAL AS SELECT 'X' AS DUMMY, " + o + " AS USER;"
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

// ---- values ---------------------------------------------------------------

void NumberText(double d, std::string& out)
{
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    out.assign(buf, r.ptr);
}

// Reads the current SQLite row into a row of the result.
void ReadRow(Statement& s, Row& row)
{
    const int n = int(s.columns.size());
    row.values.resize(size_t(n));
    row.nulls.resize(size_t(n));
    row.rowid = s.hidden ? sqlite3_column_int64(s.stmt, n) : 0;
    for (int i = 0; i < n; ++i) {
        int col = i;
        std::string& v = row.values[size_t(i)];
        switch (sqlite3_column_type(s.stmt, col)) {
        case SQLITE_NULL:
            row.nulls[size_t(i)] = 1;
            v.clear();
            continue;
        case SQLITE_INTEGER: {
            char buf[24];
            auto r = std::to_chars(buf, buf + sizeof buf, sqlite3_column_int64(s.stmt, col));
            v.assign(buf, r.ptr);
            break;
        }
        case SQLITE_FLOAT:
            NumberText(sqlite3_column_double(s.stmt, col), v);
            break;
        default: {
            const char* t = reinterpret_cast<const char*>(sqlite3_column_text(s.stmt, col));
            v.assign(t ? t : "", size_t(sqlite3_column_bytes(s.stmt, col)));
            break;
        }
        }
        row.nulls[size_t(i)] = 0;
    }
}

// Reads one more row from SQLite; false at the end or on an error (then
// the status is set).
bool StepRow(Statement& s, bool& error)
{
    error = false;
    if (s.done) return false;
    int rc = sqlite3_step(s.stmt);
    if (rc == SQLITE_ROW) {
        // A forward-only result reuses the row it dropped last, strings and all.
        s.rows.emplace_back(std::move(s.spare));
        ReadRow(s, s.rows.back());
        ++s.fetched;
        return true;
    }
    s.done = true;
    if (rc != SQLITE_DONE) {
        FailDb(s.conn->db, rc);
        error = true;
    }
    sqlite3_reset(s.stmt);
    return false;
}

// Makes row n available; false when there is no such row.
bool Reach(Statement& s, long n, bool& error)
{
    error = false;
    while (s.base + long(s.rows.size()) < n)
        if (!StepRow(s, error)) return false;
    return n > s.base && n <= s.base + long(s.rows.size());
}

void SetColumnType(const Connection& c, Column& col)
{
    std::string d = Upper(col.decl);
    auto has = [&](const char* w) { return d.find(w) != std::string::npos; };
    long width = -1;
    size_t p = d.find('(');
    if (p != std::string::npos) width = std::strtol(d.c_str() + p + 1, nullptr, 10);
    col.inferred = false;
    col.isTime = false;
    col.subtype = 0;
    if (d.empty()) {
        col.inferred = true;
        col.type = QE_TYPE_CHAR;
        col.width = 65279;
    } else if (d == "TIME") {
        col.type = QE_TYPE_DATETIME;
        col.isTime = true;
    } else if (has("DATE") || has("TIMESTAMP")) {
        col.type = QE_TYPE_DATETIME;
        col.subtype = (c.dbase && d == "DATE") ? QE_SUBTYPE_DATE : 0;
    } else if (d == "LOGICAL" || d == "BOOLEAN") {
        col.type = QE_TYPE_CHAR;
        col.width = 1;
    } else if (has("CHAR") && width > 0) {
        col.type = QE_TYPE_CHAR;
        col.width = width;
    } else if (has("NUM") || has("DEC") || has("INT") || has("FLOA") || has("REAL") || has("DOUB")) {
        col.type = QE_TYPE_DECIMAL;
    } else {
        col.type = QE_TYPE_CHAR;
        col.width = 65279;
    }
}

// Columns without a declared type take their kind from the first value.
void InferTypes(Statement& s)
{
    for (size_t i = 0; i < s.columns.size(); ++i) {
        Column& col = s.columns[i];
        if (!col.inferred) continue;
        for (const Row& r : s.rows) {
            if (r.nulls[i]) continue;
            const std::string& v = r.values[i];
            char* end = nullptr;
            std::strtod(v.c_str(), &end);
            bool numeric = !v.empty() && end && *end == '\0' && v.find_first_of("xXnN") == std::string::npos;
            if (numeric) col.type = QE_TYPE_DECIMAL;
            break;
        }
    }
}

// Writes a value through a binding's picture.
void FormatInto(const Binding& b, const std::string& v, bool null)
{
    if (null) {
        *b.length = QE_NULL_DATA;
        b.buffer[0] = '\0';
        return;
    }
    const std::string* text = &v;
    std::string conv;
    switch (b.picture) {
    case Picture::Date:
        if (v.size() == 10 && v[4] == '-' && v[7] == '-') break;  // already YYYY-MM-DD
        if (CanonicalDateTime(v, 'd', conv) && v.find(':') != 2) text = &conv;
        break;
    case Picture::Time: {
        size_t sp = v.find(' ');
        std::string part = (v.find('-') != std::string::npos && sp != std::string::npos) ? v.substr(sp + 1) : v;
        if (v.find('-') != std::string::npos && sp == std::string::npos) part = "00:00:00";
        if (CanonicalDateTime(part, 't', conv)) {
            conv.resize(8);
            text = &conv;
        }
        break;
    }
    case Picture::Timestamp:
        if (v.find('-') != std::string::npos && CanonicalDateTime(v, 'x', conv)) {
            if (conv.size() == 10) conv += " 00:00:00";
            if (conv.size() == 19) conv += ".00";
            else while (conv.size() > 22 && conv.back() == '0') conv.pop_back();
            text = &conv;
        }
        break;
    case Picture::Decimal: {
        size_t dot = v.find('.');
        if (dot != std::string::npos && v.size() - dot - 1 > size_t(b.decimals)) {
            conv = v.substr(0, dot + 1 + size_t(b.decimals));
            while (!conv.empty() && conv.back() == '0') conv.pop_back();
            if (!conv.empty() && conv.back() == '.') conv.pop_back();
            text = &conv;
        }
        break;
    }
    case Picture::None:
        break;
    }
    size_t n = std::min(text->size(), size_t(b.capacity));
    std::memcpy(b.buffer, text->data(), n);
    b.buffer[n] = '\0';
    *b.length = long(n);
}

void FillBuffers(Statement& s, const Row& row)
{
    for (size_t i = 0; i < s.bindings.size() && i < row.values.size(); ++i) {
        const Binding& b = s.bindings[i];
        if (b.buffer) FormatInto(b, row.values[i], row.nulls[i]);
    }
}

Row* CurrentRow(Statement& s)
{
    long k = s.current - s.base;
    if (k < 1 || k > long(s.rows.size())) return nullptr;
    return &s.rows[size_t(k - 1)];
}

short MoveTo(Statement& s, long n)
{
    bool error = false;
    s.pendingNew = false;
    s.newUnwritten = false;
    s.hasSaved = false;
    if (n < 1) {
        s.current = 0;
        return Eof();
    }
    if (s.forwardOnly)
        while (s.base + 1 < n && !s.rows.empty()) {
            s.spare = std::move(s.rows.front());
            s.rows.pop_front();
            ++s.base;
        }
    if (!Reach(s, n, error)) {
        if (error) return QE_ERROR;
        if (!s.forwardOnly) s.current = s.base + long(s.rows.size()) + 1;
        return Eof();
    }
    s.current = n;
    if (s.forwardOnly)
        while (s.base + 1 < n) {
            s.spare = std::move(s.rows.front());
            s.rows.pop_front();
            ++s.base;
        }
    FillBuffers(s, *CurrentRow(s));
    return Ok();
}

// Finds the one table a SELECT reads, to make its result editable.
void PrepareEditing(Connection& c, const std::string& sql, Statement& s)
{
    if (s.columns.empty()) return;
    const char* db0 = nullptr;
    const char* tb0 = nullptr;
    for (int i = 0; i < sqlite3_column_count(s.stmt); ++i) {
        const char* db = sqlite3_column_database_name(s.stmt, i);
        const char* tb = sqlite3_column_table_name(s.stmt, i);
        if (!tb) continue;
        if (tb0 && (strcmp(tb0, tb) != 0 || strcmp(db0, db) != 0)) return;
        db0 = db;
        tb0 = tb;
    }
    if (!tb0) return;
    std::vector<Token> toks;
    std::string err;
    if (!Tokenize(sql, toks, err)) return;
    size_t first = 0;
    while (first < toks.size() && toks[first].kind == Token::Space) ++first;
    if (first >= toks.size() || toks[first].kind != Token::Word || strcasecmp(std::string(toks[first].text).c_str(), "SELECT") != 0)
        return;
    int depth = 0;
    for (const auto& t : toks) {
        if (t.kind == Token::Punct && t.text == "(") ++depth;
        if (t.kind == Token::Punct && t.text == ")") --depth;
        if (depth == 0 && t.kind == Token::Word) {
            std::string w = Upper(std::string(t.text));
            if (w == "DISTINCT" || w == "GROUP" || w == "UNION" || w == "EXCEPT" || w == "INTERSECT" || w == "JOIN")
                return;
        }
    }
    // The row id goes last, so that column numbers in ORDER BY keep their
    // meaning.
    size_t fromAt = 0;
    depth = 0;
    for (const auto& t : toks) {
        if (t.kind == Token::Punct && t.text == "(") ++depth;
        if (t.kind == Token::Punct && t.text == ")") --depth;
        if (depth == 0 && t.kind == Token::Word && strcasecmp(std::string(t.text).c_str(), "FROM") == 0) {
            fromAt = size_t(t.text.data() - sql.data());
            break;
        }
    }
    if (!fromAt) return;
    std::string withId = sql.substr(0, fromAt) + ", rowid AS qe_rowid_ " + sql.substr(fromAt);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(c.db, withId.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        sqlite3_finalize(st);
        return;
    }
    const int idCol = int(s.columns.size());
    const char* tb = sqlite3_column_count(st) == idCol + 1 ? sqlite3_column_table_name(st, idCol) : nullptr;
    if (!tb || strcmp(tb, tb0) != 0) {
        sqlite3_finalize(st);
        return;
    }
    // The names belong to the statement being replaced.
    s.table = QuoteName(db0) + "." + QuoteName(tb0);
    sqlite3_finalize(s.stmt);
    s.stmt = st;
    s.hidden = 1;
    s.editable = true;
    for (size_t i = 0; i < s.columns.size(); ++i) {
        const char* o = sqlite3_column_origin_name(st, int(i));
        std::string on = o ? o : "";
        if (!strcasecmp(on.c_str(), "rowid") || !strcasecmp(on.c_str(), "oid") || !strcasecmp(on.c_str(), "_rowid_"))
            on.clear();
        s.columns[i].origin = on;
    }
}

short NewStatement(std::unique_ptr<Statement> s)
{
    short h = AddHandle(g_stmts, std::move(s));
    if (!h) return Fail(QE_ERR_TOO_MANY, "Too many open statements."), short(0);
    Ok();
    return h;
}

// A result built in memory (the column list of a table).
std::unique_ptr<Statement> MemoryResult(Connection& c, const std::vector<std::pair<const char*, short>>& cols)
{
    auto s = std::make_unique<Statement>();
    s->conn = &c;
    s->done = true;
    for (const auto& [name, type] : cols) {
        Column col;
        col.name = name;
        col.type = type;
        col.width = type == QE_TYPE_CHAR ? 128 : 0;
        s->columns.push_back(col);
    }
    s->bindings.resize(cols.size());
    return s;
}

void AddMemoryRow(Statement& s, const std::vector<std::string>& values, const std::vector<bool>& nulls)
{
    Row r;
    r.values = values;
    for (bool n : nulls) r.nulls.push_back(n ? 1 : 0);
    s.rows.push_back(std::move(r));
}

// Canonical form of a value written to an Oracle DATE column.
std::string OracleDateValue(const std::string& v)
{
    std::string out;
    bool hasDate = v.find('-') != std::string::npos;
    if (CanonicalDateTime(v, hasDate ? 'x' : 't', out)) {
        size_t dot = out.find('.');
        if (dot != std::string::npos) out.resize(dot);  // a DATE keeps whole seconds
        return out;
    }
    return v;
}

}  // namespace
}  // namespace qe

using namespace qe;

extern "C" {

short QueryLibInit()
{
    // Before SQLite's first use in the process: no memory statistics, which
    // would take a global mutex on every allocation. Later calls are refused
    // by SQLite and change nothing.
    static std::once_flag once;
    std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
    return Ok();
}

short QueryLibTerm()
{
    return Ok();
}

short QueryLibConnect(const char* connect)
{
    QueryLibInit();
    if (!connect) return Fail(QE_ERR_CONNECT, "No connect string."), short(0);
    std::string cs = connect;
    std::string dsn = Upper(Keyword(cs, "DSN"));
    auto c = std::make_unique<Connection>();
    int rc;
    if (dsn == "QEDBF" || dsn.empty()) {
        c->dbase = true;
        std::string dir = Keyword(cs, "DB");
        if (dir.empty()) dir = ".";
        struct stat st {};
        if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return Fail(QE_ERR_CONNECT, "dBase directory not found: " + dir), short(0);
        if (dir.back() != '/') dir += '/';
        c->dir = dir;
        rc = sqlite3_open_v2(":memory:", &c->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
        if (rc == SQLITE_OK) rc = RegisterDbfModule(c->db);
    } else if (dsn == "QEOR") {
        std::string file = Keyword(cs, "SRVR");
        if (file.empty()) file = Keyword(cs, "DB");
        if (file.empty() || file == ".") return Fail(QE_ERR_CONNECT, "No database file named (SRVR= or DB=)."), short(0);
        c->owner = Upper(Keyword(cs, "UID"));
        if (c->owner.empty()) c->owner = "PUBLIC";
        rc = sqlite3_open_v2(file.c_str(), &c->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
        if (rc == SQLITE_OK) {
            sqlite3_busy_timeout(c->db, 5000);
            rc = CreateOracleViews(*c);
        }
    } else {
        return Fail(QE_ERR_CONNECT, "Unknown data source name: " + dsn), short(0);
    }
    if (rc != SQLITE_OK) {
        std::string msg = c->db ? sqlite3_errmsg(c->db) : "cannot open database";
        return Fail(QE_ERROR_BASE + (rc & 0xFF), msg), short(0);
    }
    short h = AddHandle(g_conns, std::move(c));
    if (!h) return Fail(QE_ERR_TOO_MANY, "Too many connections."), short(0);
    Ok();
    return h;
}

short QueryLibDisconnect(short connection)
{
    Connection* c = FindConn(connection);
    if (!c) return QE_ERROR;
    std::lock_guard<std::mutex> lock(g_mutex);
    for (auto& s : g_stmts)
        if (s && s->conn == c) s.reset();
    if (c->inTrans) Exec(c->db, "ROLLBACK");
    // Keep the files of the tables: closing only forgets them.
    g_keepFiles = true;
    g_conns[size_t(connection)].reset();
    g_keepFiles = false;
    return Ok();
}

short QueryLibSetCursorKind(short connection, short kind)
{
    Connection* c = FindConn(connection);
    if (!c) return QE_ERROR;
    if (kind != QE_CURSOR_FORWARD && kind != QE_CURSOR_SCROLL)
        return Fail(QE_ERR_BAD_COLUMN, "Unknown cursor kind " + std::to_string(kind) + ".");
    c->nextKind = kind;
    return Ok();
}

short QueryLibExecute(short connection, const char* sqlText)
{
    Connection* c = FindConn(connection);
    if (!c) return 0;
    if (!sqlText) return Fail(QE_ERROR_BASE + SQLITE_MISUSE, "No SQL text."), short(0);
    const bool forwardOnly = c->nextKind == QE_CURSOR_FORWARD;
    c->nextKind = QE_CURSOR_SCROLL;

    RewriteOptions opt;
    if (c->dbase) {
        opt.table = [c](const std::string& name, std::string& sqlName, std::string& err) {
            return Register(*c, name, sqlName, err);
        };
    } else {
        opt.owner = c->owner;
        opt.oracleTypes = true;
    }
    std::string sql, err;
    StatementInfo info;
    bool two = false;
    if (!RewriteSql(sqlText, opt, sql, info, err, two))
        return Fail(two ? QE_ERR_TWO_STATEMENTS : QE_ERROR_BASE + SQLITE_ERROR, err), short(0);

    auto empty = [&]() {
        auto s = std::make_unique<Statement>();
        s->conn = c;
        return NewStatement(std::move(s));
    };
    switch (info.kind) {
    case StatementInfo::Empty:
        return empty();
    case StatementInfo::CreateTable:
        if (c->dbase) {
            if (CreateDbfTable(*c, info) != QE_OK) return 0;
            return empty();
        }
        break;
    case StatementInfo::CreateIndex:
        if (c->dbase) {
            DbfIndex ix{info.name, info.unique, info.columns};
            if (!CreateDbfIndex(TablePath(*c, info.table), ix, err)) return Fail(QE_ERR_DBASE, err), short(0);
            return empty();
        }
        break;
    case StatementInfo::DropIndex:
        if (c->dbase) {
            if (DropDbfIndexByName(*c, info.name) != QE_OK) return 0;
            return empty();
        }
        break;
    case StatementInfo::AddConstraint: {
        if (c->dbase) {
            DbfIndex ix{info.name, true, info.columns};
            if (!CreateDbfIndex(TablePath(*c, info.table), ix, err)) return Fail(QE_ERR_DBASE, err), short(0);
            return empty();
        }
        std::string table = info.table;
        size_t dot = table.find('.');
        if (dot != std::string::npos && strcasecmp(table.substr(0, dot).c_str(), c->owner.c_str()) == 0)
            table = table.substr(dot + 1);
        sql = "CREATE UNIQUE INDEX " + QuoteName(info.name) + " ON " + QuoteName(table) + " (";
        for (size_t i = 0; i < info.columns.size(); ++i) sql += (i ? ", " : "") + QuoteName(info.columns[i]);
        sql += ")";
        if (info.primary) sql += " /*PRIMARY KEY*/";
        break;
    }
    default:
        break;
    }

    auto s = std::make_unique<Statement>();
    s->conn = c;
    s->forwardOnly = forwardOnly;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(c->db, sql.c_str(), int(sql.size()), &s->stmt, &tail);
    if (rc != SQLITE_OK) return FailDb(c->db, rc), short(0);
    if (tail && tail[std::strspn(tail, " \t\r\n;")] != '\0')
        return Fail(QE_ERR_TWO_STATEMENTS, "only one statement may be run at a time"), short(0);
    if (!s->stmt) return empty();
    const int ncol = sqlite3_column_count(s->stmt);
    if (ncol == 0) {
        while ((rc = sqlite3_step(s->stmt)) == SQLITE_ROW) {}
        if (rc != SQLITE_DONE) return FailDb(c->db, rc), short(0);
        if (info.kind == StatementInfo::DropTable && c->dbase) {
            for (auto i = c->tables.begin(); i != c->tables.end();)
                i = access(i->first.c_str(), F_OK) != 0 ? c->tables.erase(i) : std::next(i);
        }
        sqlite3_finalize(s->stmt);
        s->stmt = nullptr;
        return NewStatement(std::move(s));
    }
    s->columns.resize(size_t(ncol));
    for (int i = 0; i < ncol; ++i) {
        Column& col = s->columns[size_t(i)];
        const char* n = sqlite3_column_name(s->stmt, i);
        const char* d = sqlite3_column_decltype(s->stmt, i);
        col.name = n ? n : "";
        col.decl = d ? d : "";
        SetColumnType(*c, col);
    }
    PrepareEditing(*c, sql, *s);
    s->bindings.resize(size_t(ncol));
    s->done = false;
    bool error = false;
    if (forwardOnly) {
        StepRow(*s, error);
    } else {
        while (StepRow(*s, error)) {}
    }
    if (error) return 0;
    InferTypes(*s);
    return NewStatement(std::move(s));
}

short QueryLibTableColumns(short connection, const char* table)
{
    Connection* c = FindConn(connection);
    if (!c) return 0;
    if (!table || !*table) return Fail(QE_ERROR_BASE + SQLITE_ERROR, "No table name."), short(0);
    auto s = MemoryResult(*c, {{"TABLE_QUALIFIER", QE_TYPE_CHAR}, {"TABLE_OWNER", QE_TYPE_CHAR},
                               {"TABLE_NAME", QE_TYPE_CHAR}, {"COLUMN_NAME", QE_TYPE_CHAR},
                               {"TYPE_NAME", QE_TYPE_CHAR}, {"LENGTH", QE_TYPE_DECIMAL},
                               {"DATA_TYPE", QE_TYPE_DECIMAL}, {"PRECISION", QE_TYPE_DECIMAL},
                               {"RADIX", QE_TYPE_DECIMAL}, {"SCALE", QE_TYPE_DECIMAL},
                               {"NULLABLE", QE_TYPE_DECIMAL}, {"REMARKS", QE_TYPE_CHAR}});
    if (c->dbase) {
        std::string path = TablePath(*c, table);
        std::string err;
        auto file = DbfFile::Open(path, err);
        if (!file) return Fail(QE_ERROR_BASE + SQLITE_ERROR, "no such table: " + std::string(table)), short(0);
        size_t slash = path.rfind('/');
        std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
        std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
        name.resize(name.size() - 4);
        for (const auto& f : file->Fields()) {
            int code = 1;
            long length = f.length;
            std::string typeName = "CHAR";
            switch (f.type) {
            case 'C': length = f.length + 1; break;
            case 'N': code = 3; typeName = "NUMERIC"; break;
            case 'F': code = 110; typeName = "FLOAT"; break;
            case 'D': code = 111; typeName = "DATE"; break;
            case 'M': code = 100; typeName = "MEMO"; break;
            case 'L': length = 2; typeName = "LOGICAL"; break;
            default: length = f.length + 1; break;
            }
            bool num = f.type == 'N' || f.type == 'F';
            AddMemoryRow(*s, {dir, "", name, f.name, typeName, std::to_string(length), std::to_string(code),
                              std::to_string(f.length), num ? "10" : "", num ? std::to_string(f.decimals) : "", "1", ""},
                         {false, true, false, false, false, false, false, false, !num, !num, false, true});
        }
    } else {
        sqlite3_stmt* st = nullptr;
        std::string t = table;
        size_t dot = t.find('.');
        if (dot != std::string::npos && strcasecmp(t.substr(0, dot).c_str(), c->owner.c_str()) == 0) t = t.substr(dot + 1);
        int rc = sqlite3_prepare_v2(c->db,
                                    "SELECT COLUMN_NAME, DATA_TYPE, DATA_LENGTH, DATA_PRECISION, DATA_SCALE, NULLABLE "
                                    "FROM ALL_TAB_COLUMNS WHERE upper(TABLE_NAME)=upper(?1) ORDER BY COLUMN_ID",
                                    -1, &st, nullptr);
        if (rc != SQLITE_OK) return FailDb(c->db, rc), short(0);
        sqlite3_bind_text(st, 1, t.c_str(), -1, SQLITE_TRANSIENT);
        auto text = [&](int i) {
            const unsigned char* v = sqlite3_column_text(st, i);
            return std::string(v ? reinterpret_cast<const char*>(v) : "");
        };
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            std::string dt = text(1);
            int code = dt == "NUMBER" ? 3 : dt == "DATE" ? 111 : dt == "LONG" ? 100 : dt == "RAW" ? 103 : 1;
            long length = sqlite3_column_int64(st, 2) + (code == 1 ? 1 : 0);
            bool scaleNull = sqlite3_column_type(st, 4) == SQLITE_NULL;
            AddMemoryRow(*s, {"", c->owner, t, text(0), dt, std::to_string(length), std::to_string(code), text(3), "10",
                              text(4), text(5) == "Y" ? "1" : "0", ""},
                         {true, false, false, false, false, false, false, sqlite3_column_type(st, 3) == SQLITE_NULL,
                          false, scaleNull, false, true});
        }
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE) return FailDb(c->db, rc), short(0);
        if (s->rows.empty()) return Fail(QE_ERROR_BASE + SQLITE_ERROR, "no such table: " + t), short(0);
    }
    return NewStatement(std::move(s));
}

short QueryLibEndStatement(short statement)
{
    if (!FindStmt(statement)) return QE_ERROR;
    std::lock_guard<std::mutex> lock(g_mutex);
    g_stmts[size_t(statement)].reset();
    return Ok();
}

short QueryLibColumnCount(short statement)
{
    Statement* s = FindStmt(statement);
    if (!s) return 0;
    Ok();
    return short(s->columns.size());
}

namespace {
const Column* ColumnOf(short statement, short column)
{
    Statement* s = FindStmt(statement);
    if (!s) return nullptr;
    if (column < 1 || size_t(column) > s->columns.size()) {
        Fail(QE_ERR_BAD_COLUMN, "Invalid column number " + std::to_string(column) + ".");
        return nullptr;
    }
    Ok();
    return &s->columns[size_t(column - 1)];
}
}  // namespace

short QueryLibColumnType(short statement, short column)
{
    const Column* c = ColumnOf(statement, column);
    return c ? c->type : 0;
}

long QueryLibColumnWidth(short statement, short column)
{
    const Column* c = ColumnOf(statement, column);
    return c ? c->width : 0;
}

short QueryLibColumnIsTime(short statement, short column)
{
    const Column* c = ColumnOf(statement, column);
    return c ? short(c->isTime) : 0;
}

short QueryLibColumnSubtype(short statement, short column)
{
    const Column* c = ColumnOf(statement, column);
    return c ? c->subtype : 0;
}

short QueryLibBindColumn(short statement, short column, char* buffer, long* length, const char* picture)
{
    Statement* s = FindStmt(statement);
    if (!s) return QE_ERROR;
    if (column < 1 || size_t(column) > s->columns.size())
        return Fail(QE_ERR_BAD_COLUMN, "Invalid column number " + std::to_string(column) + ".");
    if (!buffer || !length || *length < 0) return Fail(QE_ERROR_BASE + SQLITE_MISUSE, "Invalid column buffer.");
    Binding& b = s->bindings[size_t(column - 1)];
    b.buffer = buffer;
    b.length = length;
    b.capacity = *length;
    std::string p = picture ? picture : "";
    if (p == "h:i:s") b.picture = Picture::Time;
    else if (p == "yyyy-mm-dd") b.picture = Picture::Date;
    else if (p.rfind("yyyy-mm-dd h", 0) == 0) b.picture = Picture::Timestamp;
    else if (!p.empty() && p.find('#') != std::string::npos) {
        b.picture = Picture::Decimal;
        size_t dot = p.find('.');
        b.decimals = dot == std::string::npos ? 0 : int(p.size() - dot - 1);
    } else b.picture = Picture::None;
    buffer[0] = '\0';
    // A row already current shows in the new binding at once.
    if (Row* r = CurrentRow(*s)) FormatInto(b, r->values[size_t(column - 1)], r->nulls[size_t(column - 1)]);
    return Ok();
}

long QueryLibRowCount(short statement)
{
    Statement* s = FindStmt(statement);
    if (!s) return 0;
    Ok();
    if (s->forwardOnly) return s->current;
    return s->base + long(s->rows.size());
}

long QueryLibCurrentRowNumber(short statement)
{
    Statement* s = FindStmt(statement);
    if (!s) return 0;
    Ok();
    return s->current;
}

short QueryLibFetchNext(short statement)
{
    Statement* s = FindStmt(statement);
    if (!s) return QE_ERROR;
    short rc = MoveTo(*s, s->current + 1);
    return rc == QE_OK ? 0 : 1;
}

short QueryLibFetchPrev(short statement)
{
    Statement* s = FindStmt(statement);
    if (!s) return QE_ERROR;
    if (s->forwardOnly) return Fail(QE_ERR_FORWARD_ONLY, "The cursor is forward-only.");
    return MoveTo(*s, s->current - 1);
}

short QueryLibFetchRow(short statement, long row)
{
    Statement* s = FindStmt(statement);
    if (!s) return QE_ERROR;
    if (s->forwardOnly && row != s->current + 1 && row != s->current)
        return Fail(QE_ERR_FORWARD_ONLY, "The cursor is forward-only.");
    if (s->forwardOnly && row == s->current && CurrentRow(*s)) {
        FillBuffers(*s, *CurrentRow(*s));
        return Ok();
    }
    return MoveTo(*s, row);
}

short QueryLibInsertRow(short statement, long row)
{
    Statement* s = FindStmt(statement);
    if (!s) return QE_ERROR;
    long total = s->forwardOnly ? s->current : s->base + long(s->rows.size());
    if (row != total + 1) return Fail(QE_ERR_NO_ROW, "A new row must follow the last row.");
    s->pendingNew = true;
    s->hasSaved = false;
    return Ok();
}

short QueryLibPutBoundColumns(short statement)
{
    Statement* s = FindStmt(statement);
    if (!s) return QE_ERROR;
    Row* target = nullptr;
    if (s->pendingNew) {
        if (s->forwardOnly) {
            s->rows.clear();
            s->base = s->current;
        }
        s->rows.emplace_back();
        target = &s->rows.back();
        target->values.assign(s->columns.size(), std::string());
        target->nulls.assign(s->columns.size(), 1);
        s->current = s->base + long(s->rows.size());
        s->pendingNew = false;
        s->newUnwritten = true;
        s->hasSaved = false;
    } else {
        target = CurrentRow(*s);
        if (!target) return Fail(QE_ERR_NO_ROW, "There is no current row.");
        if (!s->newUnwritten) {
            s->saved = *target;
            s->hasSaved = true;
        }
    }
    for (size_t i = 0; i < s->bindings.size(); ++i) {
        const Binding& b = s->bindings[i];
        if (!b.buffer) continue;
        if (*b.length == QE_NULL_DATA) {
            target->nulls[i] = 1;
            target->values[i].clear();
        } else {
            size_t n = *b.length >= 0 ? size_t(*b.length) : std::strlen(b.buffer);
            target->values[i].assign(b.buffer, n);
            target->nulls[i] = 0;
        }
    }
    return Ok();
}

short QueryLibWriteRow(short statement)
{
    Statement* s = FindStmt(statement);
    if (!s) return QE_ERROR;
    if (!s->editable) return Fail(QE_ERR_NOT_EDITABLE, "The result cannot be changed: it does not read one table."), short(1);
    Row* row = CurrentRow(*s);
    if (!row) return Fail(QE_ERR_NO_ROW, "There is no current row."), short(1);
    Connection& c = *s->conn;
    std::vector<size_t> cols;
    for (size_t i = 0; i < s->columns.size(); ++i)
        if (!s->columns[i].origin.empty()) cols.push_back(i);
    std::string sql;
    const bool insert = s->newUnwritten;
    if (insert) {
        sql = "INSERT INTO " + s->table + " (";
        std::string vals;
        for (size_t k = 0; k < cols.size(); ++k) {
            sql += (k ? ", " : "") + QuoteName(s->columns[cols[k]].origin);
            vals += k ? ", ?" : "?";
        }
        sql += cols.empty() ? ") DEFAULT VALUES" : ") VALUES (" + vals + ")";
        if (cols.empty()) sql = "INSERT INTO " + s->table + " DEFAULT VALUES";
    } else {
        if (cols.empty()) return Ok(), short(0);
        sql = "UPDATE " + s->table + " SET ";
        for (size_t k = 0; k < cols.size(); ++k) sql += (k ? ", " : "") + QuoteName(s->columns[cols[k]].origin) + " = ?";
        sql += " WHERE rowid = ?";
    }
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(c.db, sql.c_str(), -1, &st, nullptr);
    if (rc == SQLITE_OK) {
        for (size_t k = 0; k < cols.size(); ++k) {
            size_t i = cols[k];
            if (row->nulls[i]) {
                sqlite3_bind_null(st, int(k) + 1);
            } else if (!c.dbase && Upper(s->columns[i].decl) == "DATE") {
                sqlite3_bind_text(st, int(k) + 1, OracleDateValue(row->values[i]).c_str(), -1, SQLITE_TRANSIENT);
            } else {
                sqlite3_bind_text(st, int(k) + 1, row->values[i].data(), int(row->values[i].size()), SQLITE_STATIC);
            }
        }
        if (!insert) sqlite3_bind_int64(st, int(cols.size()) + 1, row->rowid);
        rc = sqlite3_step(st);
        if (rc == SQLITE_DONE) rc = SQLITE_OK;
    }
    if (rc != SQLITE_OK) {
        FailDb(c.db, rc);
        sqlite3_finalize(st);
        // The result shows the row as it was.
        if (insert) {
            s->rows.pop_back();
            s->current = s->base + long(s->rows.size());
            s->newUnwritten = false;
        } else if (s->hasSaved) {
            *row = s->saved;
            s->hasSaved = false;
        }
        return 1;
    }
    sqlite3_finalize(st);
    if (insert) row->rowid = sqlite3_last_insert_rowid(c.db);
    s->newUnwritten = false;
    s->hasSaved = false;
    Ok();
    return 0;
}

namespace {
short RemoveCurrent(Statement& s)
{
    long k = s.current - s.base;
    if (k < 1 || k > long(s.rows.size())) return Fail(QE_ERR_NO_ROW, "There is no current row.");
    s.rows.erase(s.rows.begin() + (k - 1));
    --s.current;
    s.newUnwritten = false;
    s.hasSaved = false;
    return Ok();
}
}  // namespace

short QueryLibDeleteRow(short statement)
{
    Statement* s = FindStmt(statement);
    if (!s) return QE_ERROR;
    if (!s->editable) return Fail(QE_ERR_NOT_EDITABLE, "The result cannot be changed: it does not read one table.");
    Row* row = CurrentRow(*s);
    if (!row) return Fail(QE_ERR_NO_ROW, "There is no current row.");
    if (!s->newUnwritten) {
        sqlite3_stmt* st = nullptr;
        std::string sql = "DELETE FROM " + s->table + " WHERE rowid = ?";
        int rc = sqlite3_prepare_v2(s->conn->db, sql.c_str(), -1, &st, nullptr);
        if (rc == SQLITE_OK) {
            sqlite3_bind_int64(st, 1, row->rowid);
            rc = sqlite3_step(st);
            if (rc == SQLITE_DONE) rc = SQLITE_OK;
        }
        if (rc != SQLITE_OK) {
            FailDb(s->conn->db, rc);
            sqlite3_finalize(st);
            return QE_ERROR;
        }
        sqlite3_finalize(st);
    }
    return RemoveCurrent(*s);
}

short QueryLibForgetRow(short statement)
{
    Statement* s = FindStmt(statement);
    if (!s) return QE_ERROR;
    return RemoveCurrent(*s);
}

short QueryLibBeginTrans(short connection)
{
    Connection* c = FindConn(connection);
    if (!c) return QE_ERROR;
    if (c->inTrans) return Fail(QE_ERR_TRANSACTION, "A transaction is already in progress.");
    int rc = Exec(c->db, "BEGIN");
    if (rc != SQLITE_OK) return FailDb(c->db, rc);
    c->inTrans = true;
    Ok();
    return 0;
}

namespace {
short EndTrans(short connection, const char* sql)
{
    Connection* c = FindConn(connection);
    if (!c) return QE_ERROR;
    if (!c->inTrans) return Fail(QE_ERR_TRANSACTION, "No transaction is in progress.");
    int rc = Exec(c->db, sql);
    if (rc != SQLITE_OK && sqlite3_get_autocommit(c->db) == 0) return FailDb(c->db, rc);
    c->inTrans = false;
    if (rc != SQLITE_OK) return FailDb(c->db, rc);
    return Ok();
}
}  // namespace

short QueryLibCommit(short connection)
{
    return EndTrans(connection, "COMMIT");
}

short QueryLibRollback(short connection)
{
    return EndTrans(connection, "ROLLBACK");
}

short QueryLibStatus()
{
    return g_status.status;
}

long QueryLibErrorNumber()
{
    return g_status.number;
}

const char* QueryLibErrorText()
{
    return g_status.text.c_str();
}

}  // extern "C"
