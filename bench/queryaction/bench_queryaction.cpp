// Action queries over 100,000 rows: an update query run as one statement and
// row by row (over 5,000 of them), an update joining texts with "&" that
// goes down as one statement, a delete query and an insert query that
// copies the rows into a second table of the same data source, each beside
// the same work sent straight to the data source through its own client
// (SQLite's C API on the file, libpq), not through the engine; on the kinds
// of the query library also beside the statement sent to the library
// itself (its dBase layer, its Oracle-kind rewriting), without the engine;
// and an insert query from the .DBF table into the Oracle-kind file beside
// SQLite's own load of the same rows (one prepared INSERT in a transaction); on an
// Oracle-kind SQLite file, on a dBase directory (beside the same rows in a
// native SQLite file) and, with the PG* environment of a server
// (scripts/pg-server start), on PostgreSQL behind a DB2 kind. Rows per
// second and the ratios are printed at the end.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/interleave.h"
#include "access/kzdb.h"
#include "base/kzerror.h"
#include "base/kzfield.h"
#include "bench/common/benchapp.h"
#include "bench/common/pairs.h"
#include "bench/common/pgscratch.h"
#include "catalog/kzdatabase.h"
#include "catalog/kzdsdialog.h"
#include "catalog/kztable.h"
#include "platform/dialog.h"
#include "platform/msgbox.h"
#include "qelib/qelib.h"
#include "query/kzquery.h"

namespace {

constexpr long kRows = 100000;
// Row by row every row is re-read, locked and written on its own: the run
// covers the first 5,000 rows of the table, once.
constexpr long kRowsByRow = 5000;
// After a delete: the rows put back (Target::fill).
const char* const kFill = "the rows";

using benchapp::Die;

struct App : benchapp::BenchApp {
    App() : BenchApp("benchaction") {}
    void Design(const char* name, const std::string& cs, const char* physical = "ITEMS") {
        StoreDesign(name, cs, physical,
                    {{"Id", KZCOL_NUMBER}, {"Qty", KZCOL_NUMBER}, {"Price", KZCOL_NUMBER}, {"Note", KZCOL_TEXT}}, "Id");
    }
};

App& Application() {
    return benchapp::Instance<App>();
}

struct Target {
    std::string cs;
    std::string design;  // over ITEMS
    std::string copy;    // over ITEMCOPY, the insert query's destination
    std::string fill;    // puts the 100,000 rows back
    // Runs SQL straight on the data source with its own client (for the
    // dBase directory: on the native SQLite file beside it).
    std::function<void(const std::string&)> direct;
    // Runs SQL on both sides, untimed, where the engine's table is not the
    // direct one.
    std::function<void(const std::string&)> refill;
    // Puts the 100,000 rows back after a delete, untimed.
    std::function<void()> putBack;
};

// Runs SQL through the query library alone, as the engine's driver would
// send it, without the engine.
void Library(const std::string& cs, const std::string& sql) {
    const short conn = QueryLibConnect(cs.c_str());
    const short st = conn ? QueryLibExecute(conn, sql.c_str()) : 0;
    if (!st) {
        std::fprintf(stderr, "%s: %s\n", sql.c_str(), QueryLibErrorText());
        std::exit(1);
    }
    QueryLibEndStatement(st);
    QueryLibDisconnect(conn);
}

// A function that runs SQL on an SQLite file with SQLite's C API.
std::function<void(const std::string&)> SqliteRunner(const std::string& file) {
    return [file](const std::string& sql) {
        sqlite3* db = nullptr;
        char* error = nullptr;
        if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK ||
            sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            std::fprintf(stderr, "%s: %s\n", sql.c_str(), error ? error : sqlite3_errmsg(db));
            std::exit(1);
        }
        sqlite3_close(db);
    };
}
std::map<std::string, Target> g_targets;
std::map<std::string, double> g_rate;
std::string g_pgDb;
PGconn* g_pgDirect = nullptr;

// ITEMS and ITEMCOPY, empty, in the Oracle-kind file of cs.
void CreateOracleTables(const std::string& cs) {
    for (const char* table : {"ITEMS", "ITEMCOPY"}) {
        const std::string name = table;
        Application().Exec(cs, "CREATE TABLE " + name +
                                   " (ID NUMBER(10,0), QTY NUMBER(10,0), PRICE NUMBER(10,2), NOTE VARCHAR2(30))");
        Application().Exec(cs, "CREATE UNIQUE INDEX " + name + "_PK ON " + name + " (ID)");
    }
}

void SetUpSqlite() {
    App& a = Application();
    std::ofstream(a.dir / "ora.db").flush();
    Target t;
    t.cs = "DSN=QEOR;SRVR=" + (a.dir / "ora.db").string() + ";";
    t.design = "ItemsS";
    t.fill = "INSERT INTO ITEMS WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 100000) "
             "SELECT x, x % 50, (x % 10000) / 100.0, 'note ' || x FROM c";
    CreateOracleTables(t.cs);
    a.Exec(t.cs, t.fill);
    a.Design(t.design.c_str(), t.cs);
    t.copy = "CopyS";
    a.Design(t.copy.c_str(), t.cs, "ITEMCOPY");
    t.direct = SqliteRunner((a.dir / "ora.db").string());
    t.refill = t.direct;
    t.putBack = [direct = t.direct, fill = t.fill] { direct(fill); };
    g_targets["sqlite"] = t;
}

// The same table as a .DBF file; SQLite's reference is a native table of
// the same rows in a file of its own.
void SetUpDbase() {
    App& a = Application();
    std::filesystem::create_directories(a.dir / "dbf");
    Target t;
    t.cs = "DSN=QEDBF;DB=" + (a.dir / "dbf").string() + ";";
    t.design = "ItemsD";
    t.copy = "CopyD";
    t.fill = g_targets["sqlite"].fill;
    t.direct = SqliteRunner((a.dir / "native.db").string());
    const std::string cs = t.cs;
    const auto direct = t.direct;
    t.refill = [cs, direct](const std::string& sql) {
        Application().Exec(cs, sql);
        direct(sql);
    };
    auto create = [](const std::function<void(const std::string&)>& run, const char* table) {
        run(std::string("CREATE TABLE ") + table +
            " (ID NUMERIC(10,0), QTY NUMERIC(10,0), PRICE NUMERIC(10,2), NOTE CHAR(30))");
        run(std::string("CREATE UNIQUE INDEX ") + table + "_PK ON " + table + " (ID)");
    };
    for (const char* table : {"ITEMS", "ITEMCOPY"}) create(t.refill, table);
    t.refill(t.fill);
    // A .DBF file keeps its deleted records: the table is made again.
    t.putBack = [cs, direct, create, fill = t.fill] {
        const auto engine = [cs](const std::string& sql) { Application().Exec(cs, sql); };
        engine("DROP TABLE ITEMS");
        create(engine, "ITEMS");
        engine(fill);
        direct("DELETE FROM ITEMS");
        direct(fill);
    };
    a.Design(t.design.c_str(), t.cs);
    a.Design(t.copy.c_str(), t.cs, "ITEMCOPY");
    g_targets["dbf"] = t;
}

void SetUpPg() {
    g_pgDb = pgscratch::CreateDatabase("va");
    PGconn* c = pgscratch::Connect(g_pgDb.c_str());
    pgscratch::Run(c, "CREATE TABLE items (id integer, qty integer, price numeric(10,2), note varchar(30))");
    pgscratch::Run(c, "CREATE UNIQUE INDEX items_pk ON items (id)");
    pgscratch::Run(c, "CREATE TABLE itemcopy (id integer, qty integer, price numeric(10,2), note varchar(30))");
    pgscratch::Run(c, "CREATE UNIQUE INDEX itemcopy_pk ON itemcopy (id)");
    PQfinish(c);
    Target t;
    t.cs = "DSN=QEDBM;DB=" + g_pgDb + ";";
    t.design = "ItemsP";
    t.fill = "INSERT INTO ITEMS SELECT G, MOD(G, 50), MOD(G, 10000) / 100.0, 'note ' || G FROM "
             "GENERATE_SERIES(1, 100000) AS S(G)";
    Application().Exec(t.cs, t.fill);
    Application().Design(t.design.c_str(), t.cs);
    t.copy = "CopyP";
    Application().Design(t.copy.c_str(), t.cs, "ITEMCOPY");
    // One connection for every direct statement, as the engine's client
    // keeps its own: no run pays for a server process of its own.
    g_pgDirect = pgscratch::Connect(g_pgDb.c_str());
    t.direct = [](const std::string& sql) { pgscratch::Run(g_pgDirect, sql); };
    t.refill = t.direct;
    t.putBack = [direct = t.direct, fill = t.fill] { direct(fill); };
    g_targets["pg"] = t;
}

// Rows copied from the .DBF table into the Oracle-kind file's ITEMCOPY.
void SetUpAcross() {
    const Target& from = g_targets["dbf"];
    Target t = g_targets["sqlite"];
    t.design = from.design;
    g_targets["across"] = t;
}

// SQLite's own load of the 100,000 rows into the file's ITEMCOPY.
void LoadRows(const Target&) {
    sqlite3* db = nullptr;
    sqlite3_stmt* st = nullptr;
    const std::string file = (Application().dir / "ora.db").string();
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db, "INSERT INTO ITEMCOPY (ID, QTY, PRICE, NOTE) VALUES (?1, ?2, ?3, ?4)", -1, &st,
                           nullptr) != SQLITE_OK)
        Die(sqlite3_errmsg(db));
    for (long x = 1; x <= kRows; ++x) {
        const std::string note = "note " + std::to_string(x);
        sqlite3_bind_int64(st, 1, x);
        sqlite3_bind_int64(st, 2, x % 50);
        sqlite3_bind_double(st, 3, static_cast<double>(x % 10000) / 100.0);
        sqlite3_bind_text(st, 4, note.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(st) != SQLITE_DONE) Die(sqlite3_errmsg(db));
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) Die(sqlite3_errmsg(db));
    sqlite3_close(db);
}

void DropPg() {
    if (g_pgDb.empty()) return;
    if (g_pgDirect) PQfinish(g_pgDirect);
    g_pgDirect = nullptr;
    PGconn* admin = pgscratch::Connect("postgres");
    pgscratch::Run(admin, "DROP DATABASE IF EXISTS " + g_pgDb + " WITH (FORCE)");
    PQfinish(admin);
}

// Runs an action query made from SQL over the target's design.
void RunAction(const Target& t, std::string sql) {
    for (size_t at = 0; (at = sql.find("Items", at)) != std::string::npos; at += t.design.size())
        sql.replace(at, 5, t.design);
    for (size_t at = 0; (at = sql.find("Copy", at)) != std::string::npos; at += t.copy.size())
        sql.replace(at, 4, t.copy);
    KZQUERY* q = nullptr;
    if (KZQUERY::Create(&q, "Act", sql.c_str(), &Application().db)) Die("query");
    std::unique_ptr<KZQUERY> hold(q);
    if (q->Open(0)) Die(sql.c_str());
}

// Times each run (what puts the rows back after it is not timed) and keeps
// the best.
template <class F>
void Timed(benchmark::State& state, const std::string& key, const char* refill, long rows, F run) {
    auto it = g_targets.find(key.substr(key.rfind(' ') + 1));
    if (it == g_targets.end()) return state.SkipWithError("target not set up");
    const Target& t = it->second;
    double best = 1e18;
    for (auto _ : state) {
        // PostgreSQL keeps the old row versions of every run: each timed run
        // starts from a vacuumed table, so that no run pays for another's.
        if (!g_pgDb.empty() && &t == &g_targets["pg"]) {
            state.PauseTiming();
            PGconn* c = pgscratch::Connect(g_pgDb.c_str());
            pgscratch::Run(c, "VACUUM items");
            pgscratch::Run(c, "VACUUM itemcopy");
            PQfinish(c);
            state.ResumeTiming();
        }
        const auto t0 = std::chrono::steady_clock::now();
        run(t);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (s < best) best = s;
        if (refill) {
            state.PauseTiming();
            if (refill == kFill) t.putBack();
            else t.refill(refill);
            state.ResumeTiming();
        }
    }
    g_rate[key] = rows / best;
    state.counters["rows/s"] = rows / best;
}

const char* const kUpdate = "UPDATE Items SET Qty = Qty + 1 WHERE Id > 0";
// A number joined as text: the data source would write its digits its own
// way, so this update stays row by row.
const char* const kUpdateRows = "UPDATE Items SET Note = 'n' & Id WHERE Id <= 5000";
// Texts joined: the update goes down as one statement with "||", over
// every row as the other one-statement updates.
const char* const kUpdateJoined = "UPDATE Items SET Note = Note & 'x' WHERE Id > 0";
const char* const kDelete = "DELETE FROM Items WHERE Id > 0";
const char* const kInsert = "INSERT INTO Copy (Id, Qty, Price, Note) SELECT Id, Qty, Price, Note FROM Items";
const char* const kDirectUpdate = "UPDATE ITEMS SET QTY = QTY + 1 WHERE ID > 0";
const char* const kDirectUpdateRows = "UPDATE ITEMS SET NOTE = 'n' || ID WHERE ID <= 5000";
const char* const kDirectUpdateJoined = "UPDATE ITEMS SET NOTE = NOTE || 'x' WHERE ID > 0";
const char* const kDirectDelete = "DELETE FROM ITEMS WHERE ID > 0";
const char* const kDirectInsert = "INSERT INTO ITEMCOPY (ID, QTY, PRICE, NOTE) SELECT ID, QTY, PRICE, NOTE FROM ITEMS";
const char* const kEmptyCopy = "DELETE FROM ITEMCOPY";

void Register(const std::string& target) {
    auto add = [&](const std::string& what, const char* refill, long rows, void (*run)(const Target&)) {
        const std::string key = what + " " + target;
        benchmark::RegisterBenchmark(key.c_str(),
                                     [key, refill, rows, run](benchmark::State& s) { Timed(s, key, refill, rows, run); })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(rows == kRows ? 3 : 1)
            ->UseRealTime();
    };
    if (target == "across") {
        add("load-insert", kEmptyCopy, kRows, LoadRows);
        add("query-insert", kEmptyCopy, kRows, [](const Target& t) { RunAction(t, kInsert); });
        return;
    }
    add("direct-update", nullptr, kRows, [](const Target& t) { t.direct(kDirectUpdate); });
    add("query-update", nullptr, kRows, [](const Target& t) { RunAction(t, kUpdate); });
    // Row by row on a .DBF file takes minutes: left to the other kinds.
    if (target != "dbf") {
        add("direct-update-rows", nullptr, kRowsByRow, [](const Target& t) { t.direct(kDirectUpdateRows); });
        add("query-update-rows", nullptr, kRowsByRow, [](const Target& t) { RunAction(t, kUpdateRows); });
        add("direct-update-joined", nullptr, kRows, [](const Target& t) { t.direct(kDirectUpdateJoined); });
        add("query-update-joined", nullptr, kRows, [](const Target& t) { RunAction(t, kUpdateJoined); });
    }
    add("direct-insert", kEmptyCopy, kRows, [](const Target& t) { t.direct(kDirectInsert); });
    if (target != "pg") {
        add("library-update", nullptr, kRows, [](const Target& t) { Library(t.cs, kDirectUpdate); });
        add("library-insert", kEmptyCopy, kRows, [](const Target& t) { Library(t.cs, kDirectInsert); });
    }
    add("query-insert", kEmptyCopy, kRows, [](const Target& t) { RunAction(t, kInsert); });
    add("direct-delete", kFill, kRows, [](const Target& t) { t.direct(kDirectDelete); });
    add("query-delete", kFill, kRows, [](const Target& t) { RunAction(t, kDelete); });
}

// --insert-pairs [rows,...]: the insert query that copies a table into a
// second one of the same Oracle-kind file, beside SQLite running the same
// INSERT ... SELECT on that file, the two in turn (A B A B) at each size
// (10,000, 100,000 and 1,000,000 rows unless named), with each side's peak
// memory beside its time. The reference opens the same file, so it runs
// in the file's own journal mode (WAL, which the library sets and the file
// keeps) and at the same synchronous level (SQLite's default, FULL, which
// the library leaves as it is). BENCH_PAIRS sets the number of pairs (5).
int InsertPairs(const std::vector<long>& sizes) {
    App& a = Application();
    for (const long rows : sizes) {
        const std::string n = std::to_string(rows);
        const std::string file = (a.dir / ("insert" + n + ".db")).string();
        std::ofstream(file).flush();
        Target t;
        t.cs = "DSN=QEOR;SRVR=" + file + ";";
        t.design = "Items" + n;
        t.copy = "Copy" + n;
        CreateOracleTables(t.cs);
        a.Exec(t.cs, "INSERT INTO ITEMS WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " + n +
                         ") SELECT x, x % 50, (x % 10000) / 100.0, 'note ' || x FROM c");
        a.Design(t.design.c_str(), t.cs);
        a.Design(t.copy.c_str(), t.cs, "ITEMCOPY");
        const auto direct = SqliteRunner(file);
        std::vector<double> peakQuery, peakDirect;
        // One side: its run timed and its peak kept; the copy emptied after
        // it, untimed. Each run must have added every row.
        const auto side = [&](std::vector<double>& peaks, const std::function<void()>& run) {
            pairs::ResetPeak();
            const auto start = std::chrono::steady_clock::now();
            run();
            const double s = pairs::Seconds(start);
            peaks.push_back(pairs::PeakMb());
            sqlite3* db = nullptr;
            sqlite3_stmt* st = nullptr;
            long added = -1;
            if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
                sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM ITEMCOPY", -1, &st, nullptr) == SQLITE_OK &&
                sqlite3_step(st) == SQLITE_ROW)
                added = sqlite3_column_int64(st, 0);
            sqlite3_finalize(st);
            sqlite3_close(db);
            if (added != rows) {
                std::fprintf(stderr, "%ld rows added, not %ld\n", added, rows);
                return -1.0;
            }
            direct(kEmptyCopy);
            return s;
        };
        const auto query = [&] { return side(peakQuery, [&] { RunAction(t, kInsert); }); };
        const auto reference = [&] { return side(peakDirect, [&] { direct(kDirectInsert); }); };
        // One pair untimed first, so that neither side pays for a cold file.
        if (query() < 0 || reference() < 0) return 1;
        peakQuery.clear();
        peakDirect.clear();
        const double ratio = pairs::Run("insert query within one Oracle-kind file, " + n + " rows", pairs::Count(5),
                                        "insert query", query, "sqlite3 INSERT ... SELECT", reference,
                                        static_cast<double>(rows));
        const pairs::Figures q = pairs::Summary(peakQuery), d = pairs::Summary(peakDirect);
        std::printf("  peak memory (MB, min / median / max): insert query %.1f / %.1f / %.1f, sqlite3 %.1f / %.1f / %.1f\n",
                    q.min, q.median, q.max, d.min, d.median, d.max);
        std::fflush(stdout);
        if (ratio <= 0) return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const bool insertPairs = argc > 1 && std::string(argv[1]) == "--insert-pairs";
    if (!insertPairs) interleave::Initialize(&argc, argv);
    benchapp::Unattended();
    if (insertPairs) {
        std::vector<long> sizes;
        for (const char* p = argc > 2 ? argv[2] : "10000,100000,1000000"; *p;) {
            char* end = nullptr;
            const long v = std::strtol(p, &end, 10);
            if (end == p) break;
            if (v > 0) sizes.push_back(v);
            p = *end == ',' ? end + 1 : end;
        }
        const int rc = InsertPairs(sizes);
        benchapp::CloseApp();
        return rc;
    }
    SetUpSqlite();
    Register("sqlite");
    SetUpDbase();
    Register("dbf");
    SetUpAcross();
    Register("across");
    if (std::getenv("PGHOST") || std::getenv("PGPORT")) {
        SetUpPg();
        Register("pg");
    }
    benchmark::RunSpecifiedBenchmarks();
    for (const char* target : {"sqlite", "dbf", "across", "pg"}) {
        auto rate = [&](const char* what) {
            auto it = g_rate.find(std::string(what) + " " + target);
            return it == g_rate.end() ? 0.0 : it->second;
        };
        auto line = [&](const char* q, const char* d) {
            if (rate(q) <= 0 || rate(d) <= 0) return;
            std::printf("%s: %s %.0f rows/s, %s %.0f rows/s, query time / direct time = %.2f\n", target, q, rate(q),
                        d, rate(d), rate(d) / rate(q));
        };
        line("query-update", "direct-update");
        line("query-update-rows", "direct-update-rows");
        line("query-update-joined", "direct-update-joined");
        line("query-insert", "direct-insert");
        line("query-update", "library-update");
        line("query-insert", "library-insert");
        line("query-insert", "load-insert");
        line("query-delete", "direct-delete");
    }
    benchapp::CloseApp();
    DropPg();
    benchmark::Shutdown();
    return 0;
}
