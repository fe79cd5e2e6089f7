// Connections, handles, transactions and the status of the query library.
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <unistd.h>
#include <mutex>
#include <string>
#include <strings.h>
#include <vector>

#include "qelib/dbffile.h"
#include "qelib/dbfvtab.h"
#include "qelib/qeinternal.h"
#include "qelib/qewait.h"

namespace qe {

namespace {

// The calling thread's status.
struct ThreadStatus {
    short status = QE_OK;
    long number = 0;
    std::string text;
};
thread_local ThreadStatus g_status;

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

// The value of a connect-string key (case-insensitive), trimmed: the first
// entry of the key that has a value.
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
                // An empty entry gives way to a later one of the same key,
                // as the engine reads connect strings.
                if (!v.empty()) return v;
            }
        }
        i = end + 1;
    }
    return {};
}

// How long an Oracle-kind file another connection keeps busy is waited for.
constexpr int kBusyMs = 5000;

// Waits for a busy database file, a bounded time, ending early when the
// caller's stop check asks.
int BusyWait(void*, int tries)
{
    const long slept = tries < 5 ? (1L << tries) - 1 : 31 + 20L * (tries - 5);
    if (StopAsked() || slept >= kBusyMs) return 0;
    usleep(useconds_t(tries < 5 ? 1 << tries : 20) * 1000);
    return 1;
}

// A statement stopped by the caller's check (SQLite then rolls it back).
int StopProgress(void*) { return StopAsked() ? 1 : 0; }

}  // namespace

short Ok()
{
    if (!g_damageNote.empty()) {
        g_status.status = QE_INFO;
        g_status.number = QE_WARN_DAMAGED;
        g_status.text = std::move(g_damageNote);
        g_damageNote.clear();
        return QE_OK;
    }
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
    std::string msg = sqlite3_errmsg(db);
    if ((rc & 0xFF) == SQLITE_INTERRUPT) {
        if (msg == "interrupted") msg = "the statement was stopped";
        return Fail(QE_ERR_STOPPED, msg + "; it was rolled back, nothing was changed");
    }
    // A database file another program or statement keeps locked past the
    // busy time.
    if ((rc & 0xFF) == SQLITE_BUSY && msg == "database is locked") {
        const char* file = sqlite3_db_filename(db, "main");
        if (file && *file)
            msg = std::string(file) + " is locked by another program or statement; gave up waiting after " +
                  std::to_string(kBusyMs / 1000) + " seconds";
    }
    return Fail(QE_ERROR_BASE + (rc & 0xFF), msg);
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

short NewStatement(std::unique_ptr<Statement> s)
{
    short h = AddHandle(g_stmts, std::move(s));
    if (!h) return Fail(QE_ERR_TOO_MANY, "Too many open statements."), short(0);
    Ok();
    return h;
}

void EndStatementHandle(short h)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_stmts[size_t(h)].reset();
}

void FinishReading(Connection& c)
{
    std::vector<Statement*> reading;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        for (auto& s : g_stmts)
            if (s && s->conn == &c && !s->forwardOnly && !s->done) reading.push_back(s.get());
    }
    // The connection's own thread ends its statements: they stay while read.
    for (Statement* s : reading) {
        bool error = false;
        while (StepRow(*s, error)) {}
    }
}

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
        // What a table's maker cut short left beside the tables.
        qe::RemoveStaleTemporaries(dir);
        rc = sqlite3_open_v2(":memory:", &c->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
        if (rc == SQLITE_OK) rc = RegisterDbfModule(c->db);
    } else if (dsn == "QEOR") {
        std::string file = Keyword(cs, "SRVR");
        if (file.empty()) file = Keyword(cs, "DB");
        if (file.empty() || file == ".") return Fail(QE_ERR_CONNECT, "No database file named (SRVR= or DB=)."), short(0);
        c->owner = Upper(Keyword(cs, "UID"));
        if (c->owner.empty()) c->owner = "PUBLIC";
        // A data source is never made up: a file that is not there is refused.
        struct stat st {};
        if (stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            return Fail(QE_ERR_CONNECT, "cannot open data source: " + file), short(0);
        rc = sqlite3_open_v2(file.c_str(), &c->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
        if (rc == SQLITE_OK) {
            sqlite3_busy_handler(c->db, BusyWait, nullptr);
            // Write-ahead logging lets one connection write while another
            // still reads, as a server would: a query copying rows out of
            // this file into a work table in it must not lock itself out.
            // A file another connection keeps busy stays in its mode.
            sqlite3_exec(c->db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
            // The file's definitions read now, so that a file that is no
            // database is refused here; the catalogue views are made when a
            // statement first names one.
            rc = Exec(c->db, "SELECT 1 FROM main.sqlite_master LIMIT 1");
            if (rc == SQLITE_OK) MendOracleChecks(*c);
        }
    } else {
        return Fail(QE_ERR_CONNECT, "Unknown data source name: " + dsn), short(0);
    }
    // Both kinds answer as the engines they stand for: LIKE tells case, and
    // SUM and AVG add decimals exactly.
    // A long statement asks the caller's stop check now and then.
    if (rc == SQLITE_OK) sqlite3_progress_handler(c->db, 1000, StopProgress, nullptr);
    if (rc == SQLITE_OK) rc = Exec(c->db, "PRAGMA case_sensitive_like = ON");
    if (rc == SQLITE_OK) rc = RegisterFunctions(c->db);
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

void QueryLibSetStopCheck(int (*check)()) { SetStopCheck(check); }

short QueryLibBeginTrans(short connection)
{
    Connection* c = FindConn(connection);
    if (!c) return QE_ERROR;
    StopScope stoppable(true);
    if (c->inTrans) return Fail(QE_ERR_TRANSACTION, "A transaction is already in progress.");
    FinishReading(*c);
    // The engine begins a transaction only to write: on a database file it
    // takes the write lock at once, so that a busy file is waited for (a
    // read transaction that later has to write is refused at once).
    int rc = Exec(c->db, c->dbase ? "BEGIN" : "BEGIN IMMEDIATE");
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
    FinishReading(*c);
    c->DropUpdate();
    int rc = Exec(c->db, sql);
    if (rc != SQLITE_OK && sqlite3_get_autocommit(c->db) == 0) return FailDb(c->db, rc);
    c->inTrans = false;
    // Tables declared inside the transaction are gone after a rollback: they
    // are declared again when a statement names them.
    const bool rolledBack = std::strcmp(sql, "ROLLBACK") == 0 || rc != SQLITE_OK;
    for (auto i = c->tables.begin(); i != c->tables.end();) {
        if (i->second.inTrans && rolledBack) {
            i = c->tables.erase(i);
        } else {
            i->second.inTrans = false;
            ++i;
        }
    }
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
