// Query layer throughput: a stored two-table join query of 100,000 rows
// opened and read to the end with every column read, on an Oracle-kind
// SQLite file and on PostgreSQL behind a DB2 kind, beside the same SELECT
// read with the data source's own client (SQLite's C API on the file, libpq),
// every column as text; and random FetchAbsolute over a row log
// of 1,000,000 rows. Rows per second and the ratios are printed at the end.
// The PostgreSQL part needs the PG* environment (scripts/pg-server start).
#include <benchmark/benchmark.h>

#include <libpq-fe.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/common/interleave.h"
#include "bench/common/pairs.h"
#include "access/kzdb.h"
#include "bench/common/benchapp.h"
#include "bench/common/pgscratch.h"
#include "base/kzerror.h"
#include "base/kzfield.h"
#include "catalog/kzdatabase.h"
#include "catalog/kzdsdialog.h"
#include "catalog/kztable.h"
#include "platform/dialog.h"
#include "query/kzquery.h"

namespace {

constexpr long kRows = 100000;
constexpr long kLogRows = 1000000;
// The join names its tables Items and Custs bare; Designs rewrites every occurrence with a
// source's suffix before the query is saved.
const char* const kJoin =
    "SELECT Items.Id, Items.Qty, Items.Price, Items.Note, Custs.Name, Custs.City FROM Items, Custs, Items INNER "
    "JOIN Custs ON Items.Cust = Custs.Id";

using benchapp::Die;

// One application file holds the designs and join queries of both sources, kept apart by name
// suffix.
struct App : benchapp::BenchApp {
    App() : BenchApp("benchquery") {}
    // With suffix "S" this stores ItemsS, CustsS and a query JoinS; with "P", ItemsP, CustsP and
    // JoinP, the names ReadQuery is later given.
    void Designs(const std::string& cs, const char* suffix) {
        const std::string items = std::string("Items") + suffix, custs = std::string("Custs") + suffix;
        StoreDesign(items.c_str(), cs, "ITEMS", {{"Id", KZCOL_NUMBER}, {"Cust", KZCOL_NUMBER}, {"Qty", KZCOL_NUMBER},
                                            {"Price", KZCOL_NUMBER}, {"Note", KZCOL_TEXT}}, "Id");
        StoreDesign(custs.c_str(), cs, "CUSTS", {{"Id", KZCOL_NUMBER}, {"Name", KZCOL_TEXT}, {"City", KZCOL_TEXT}}, "Id");
        std::string sql = kJoin;
        for (const char* word : {"Items", "Custs"}) {
            const std::string w = word, r = w + suffix;
            // The search resumes past the inserted text, so the replacement, which still begins
            // with w, is not matched again: "Items.Id" becomes "ItemsS.Id" and the next find
            // starts after "ItemsS".
            for (size_t at = 0; (at = sql.find(w, at)) != std::string::npos; at += r.size()) sql.replace(at, w.size(), r);
        }
        KZQUERY* q = nullptr;
        const std::string name = std::string("Join") + suffix;
        if (KZQUERY::Create(&q, name.c_str(), sql.c_str(), &db)) Die("query");
        // From here hold owns the query, so it is deleted when Designs returns.
        std::unique_ptr<KZQUERY> hold(q);
        if (q->Save()) Die("save query");
    }
};

App& Application() {
    return benchapp::Instance<App>();
}

// Connect strings and the scratch database name, set by the setup functions; g_pgCs stays empty
// unless FillPg ran, and BM_QueryPg and BM_DirectPg test that, while g_dbfCs stays empty until
// BM_RowLogRandomFetch first builds its table.
std::string g_sqliteCs, g_pgCs, g_pgDb, g_dbfCs;
// The best rows per second seen for each key over all repetitions, read by main's ratio.
std::map<std::string, double> g_rate;
// Per repetition (the repetitions of both sides interleave): the best time
// of its iterations, in seconds.
std::map<std::string, std::vector<double>> g_times;

void FillSqlite() {
    App& a = Application();
    // Creates ora.db empty (the temporary stream closes at the end of the statement) before the
    // connect string names it.
    std::ofstream(a.dir / "ora.db").flush();
    g_sqliteCs = "DSN=QEOR;SRVR=" + (a.dir / "ora.db").string() + ";";
    a.Exec(g_sqliteCs, "CREATE TABLE ITEMS (ID NUMBER(10,0), CUST NUMBER(10,0), QTY NUMBER(10,0), PRICE NUMBER(10,2), NOTE VARCHAR2(30))");
    a.Exec(g_sqliteCs, "CREATE TABLE CUSTS (ID NUMBER(10,0), NAME VARCHAR2(30), CITY VARCHAR2(30))");
    // x runs 1 to 100000; x = 12345 gives Cust 345, Qty 45, Price 23.45, Note "note 12345".
    a.Exec(g_sqliteCs, "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 100000) "
                       "INSERT INTO ITEMS SELECT x, x % 1000, x % 50, (x % 10000) / 100.0, 'note ' || x FROM c");
    // Custs ids run 0 to 999, the whole range of Items.Cust (x % 1000), so each item finds one
    // customer and the join yields kRows rows.
    a.Exec(g_sqliteCs, "WITH RECURSIVE c(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM c WHERE x < 999) "
                       "INSERT INTO CUSTS SELECT x, 'name ' || x, 'city ' || (x % 37) FROM c");
    a.Designs(g_sqliteCs, "S");
}

void FillPg() {
    g_pgDb = pgscratch::CreateDatabase("vq");
    PGconn* c = pgscratch::Connect(g_pgDb.c_str());
    pgscratch::Run(c, "CREATE TABLE items (id integer, cust integer, qty integer, price numeric(10,2), note varchar(30))");
    pgscratch::Run(c, "CREATE TABLE custs (id integer, name varchar(30), city varchar(30))");
    // The same rows as the SQLite file, so both sources return the same join.
    pgscratch::Run(c, "INSERT INTO items SELECT g, g % 1000, g % 50, (g % 10000) / 100.0, 'note ' || g FROM generate_series(1, 100000) g");
    pgscratch::Run(c, "INSERT INTO custs SELECT g, 'name ' || g, 'city ' || (g % 37) FROM generate_series(0, 999) g");
    // Refreshes the planner's statistics after the bulk inserts, before anything is timed.
    pgscratch::Run(c, "VACUUM ANALYZE");
    PQfinish(c);
    // Set only after the data is in, so the PostgreSQL benchmarks run only on a filled database.
    g_pgCs = "DSN=QEDBM;DB=" + g_pgDb + ";";
    Application().Designs(g_pgCs, "P");
}

void DropPg() {
    // Drops only a database FillPg made.
    if (!g_pgDb.empty()) pgscratch::DropDatabase(g_pgDb);
}

// Opens the stored query, reads every row and every column, closes.
long ReadQuery(const char* name) {
    KZQUERY* q = nullptr;
    if (Application().db.LoadQuery(&q, name)) Die("load");
    std::unique_ptr<KZQUERY> hold(q);
    if (q->Open(0)) Die("open");
    long rows = 0;
    size_t bytes = 0;
    // A nonzero code ends the loop, whether end of data or an error; ClearLastError below clears
    // the error state the last fetch leaves before Close.
    for (long rc = q->FetchFirst(); rc == 0; rc = q->FetchNext()) {
        ++rows;
        // Only result columns are measured; the byte total goes to DoNotOptimize so the value
        // reads are kept.
        for (auto* it = q->FirstColumnItem(); it; it = it->Next())
            if (it->Data()->resultColumn) bytes += it->Data()->currentValue->Length();
    }
    benchmark::DoNotOptimize(bytes);
    ClearLastError();
    q->Close();
    return rows;
}

// The same SELECT the stored query sends, read with the data source's own
// client: every row, every column as text.
const char* const kDirectJoin =
    "SELECT A.ID, A.QTY, A.PRICE, A.NOTE, B.NAME, B.CITY FROM ITEMS A, CUSTS B WHERE (A.CUST=B.ID)";

// Each call opens, prepares and closes its own connection, so those costs are in the timed run, as
// loading and opening are in ReadQuery.
long ReadSqlite() {
    sqlite3* db = nullptr;
    sqlite3_stmt* st = nullptr;
    const std::string file = (Application().dir / "ora.db").string();
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db, kDirectJoin, -1, &st, nullptr) != SQLITE_OK)
        Die(sqlite3_errmsg(db));
    long rows = 0;
    size_t bytes = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        ++rows;
        for (int i = 0; i < 6; ++i) {
            // Asking for the text first makes sqlite3_column_bytes report the length of the value
            // as text, as strlen does in ReadPg.
            sqlite3_column_text(st, i);
            bytes += static_cast<size_t>(sqlite3_column_bytes(st, i));
        }
    }
    benchmark::DoNotOptimize(bytes);
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
}

long ReadPg() {
    PGconn* c = pgscratch::Connect(g_pgDb.c_str());
    // PQexec brings the whole result to the client before the loop, which then reads it from
    // memory; each call pays for its own connection.
    PGresult* r = PQexec(c, kDirectJoin);
    if (PQresultStatus(r) != PGRES_TUPLES_OK) Die(PQerrorMessage(c));
    const long rows = PQntuples(r);
    size_t bytes = 0;
    for (int row = 0; row < rows; ++row)
        for (int i = 0; i < 6; ++i) bytes += std::strlen(PQgetvalue(r, row, i));
    benchmark::DoNotOptimize(bytes);
    PQclear(r);
    PQfinish(c);
    return rows;
}

template <class F>
void Timed(benchmark::State& state, const char* key, F read) {
    long rows = 0;
    double best = 1e18;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        rows = read();
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (s < best) best = s;
    }
    // rows holds the last iteration's count; anything but kRows marks the run failed, though its
    // time is still recorded.
    if (rows != kRows) state.SkipWithError("wrong row count");
    g_times[key].push_back(best);
    // Keeps the highest rate over the repetitions, while g_times keeps each one.
    if (!g_rate.count(key) || rows / best > g_rate[key]) g_rate[key] = rows / best;
    // kIsRate divides rows times iterations by the run's elapsed time.
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_QuerySqlite(benchmark::State& s) { Timed(s, "query sqlite", [] { return ReadQuery("JoinS"); }); }
void BM_DirectSqlite(benchmark::State& s) { Timed(s, "direct sqlite", [] { return ReadSqlite(); }); }
void BM_QueryPg(benchmark::State& s) {
    // No PostgreSQL environment: the benchmark is reported skipped.
    if (g_pgCs.empty()) return s.SkipWithError("no PostgreSQL");
    Timed(s, "query pg", [] { return ReadQuery("JoinP"); });
}
void BM_DirectPg(benchmark::State& s) {
    if (g_pgCs.empty()) return s.SkipWithError("no PostgreSQL");
    Timed(s, "direct pg", [] { return ReadPg(); });
}

// Random FetchAbsolute over a row log of 1,000,000 rows (a dBase query keeps
// one): every row is read once into the log, then rows are fetched at random.
void BM_RowLogRandomFetch(benchmark::State& state) {
    App& a = Application();
    // The million-row table and its design are built on the first call only and reused by later
    // repetitions.
    if (g_dbfCs.empty()) {
        std::filesystem::create_directories(a.dir / "dbf");
        g_dbfCs = "DSN=QEDBF;DB=" + (a.dir / "dbf").string() + ";";
        a.Exec(g_dbfCs, "CREATE TABLE BIG (ID NUMERIC(8,0), NAME CHAR(20))");
        a.Exec(g_dbfCs, "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 1000000) "
                        "INSERT INTO BIG SELECT x, 'name ' || x FROM c");
        a.StoreDesign("Big", g_dbfCs, "BIG", {{"Id", KZCOL_NUMBER}, {"Name", KZCOL_TEXT}}, nullptr);
    }
    KZQUERY* q = nullptr;
    if (KZQUERY::Create(&q, "BigQ", "SELECT Id, Name FROM Big", &a.db)) Die("query");
    std::unique_ptr<KZQUERY> hold(q);
    // Only a query that keeps a row log is measured here.
    if (q->Open(0) || !q->rowLogInUse) Die("open with a row log");
    long rows = 0;
    // One full pass fills the log before timing; FetchAbsolute then reads back from it.
    for (long rc = q->FetchFirst(); rc == 0; rc = q->FetchNext()) ++rows;
    ClearLastError();
    if (rows != kLogRows) Die("row count");
    // The generator is made afresh on each call, so every repetition fetches the same sequence of
    // rows.
    std::mt19937 rng(7);
    std::uniform_int_distribution<long> pick(1, kLogRows);
    long fetched = 0;
    for (auto _ : state) {
        const long r = pick(rng);
        if (q->FetchAbsolute(r)) Die("fetch");
        // Ids were inserted 1 to 1000000 in order, so row r must carry Id r; otherwise the fetch
        // landed elsewhere.
        if (q->Data("Id")->IntValue() != r) Die("wrong row");
        ++fetched;
    }
    state.counters["fetches/s"] = benchmark::Counter(static_cast<double>(fetched), benchmark::Counter::kIsRate);
    q->Close();
}

// Three runs per repetition, best kept by Timed; real time, since much of the work is file and
// server I/O.
BENCHMARK(BM_DirectSqlite)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_QuerySqlite)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_DirectPg)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_QueryPg)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_RowLogRandomFetch)->Unit(benchmark::kMicrosecond)->Iterations(200000)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    interleave::Initialize(&argc, argv);
    // Answers the Oracle-kind login dialog with OK and cancels any other, so the run needs no
    // user.
    platform::SetDialogHandler([](unsigned long, long id, std::vector<platform::DialogItem>&) -> long {
        return id == KZDLG_ORACLE_LOGIN ? platform::DID_OK : platform::DID_CANCEL;
    });
    KZQUERY::SetConfiguration(0, 0, 0);
    FillSqlite();
    // PostgreSQL is set up only when PGHOST or PGPORT is set; otherwise its benchmarks skip.
    if (std::getenv("PGHOST") || std::getenv("PGPORT")) FillPg();
    benchmark::RunSpecifiedBenchmarks();
    auto ratio = [](const char* q, const char* d) {
        // Needs both rates; since both sides read the same rows, direct rate / query rate equals
        // query time / direct time, e.g. 200000 and 400000 rows/s give 2.00.
        if (!g_rate.count(q) || !g_rate.count(d) || g_rate[q] <= 0) return;
        std::printf("%s %.0f rows/s, %s %.0f rows/s, query time / direct time = %.2f (best of each)\n", q, g_rate[q],
                    d, g_rate[d], g_rate[d] / g_rate[q]);
        // Repetition by repetition: the two sides' k-th runs were timed in
        // the same round of the interleaving.
        const std::vector<double>& tq = g_times[q];
        const std::vector<double>& td = g_times[d];
        std::vector<double> ratios;
        // Pairs runs by index up to the shorter list, leaving out rounds whose direct time is
        // zero.
        for (size_t i = 0; i < tq.size() && i < td.size(); ++i)
            if (td[i] > 0) ratios.push_back(tq[i] / td[i]);
        const pairs::Figures f = pairs::Summary(ratios);
        std::printf("  per round (%zu): min / median / max = %.2f / %.2f / %.2f\n", ratios.size(), f.min, f.median,
                    f.max);
    };
    ratio("query sqlite", "direct sqlite");
    ratio("query pg", "direct pg");
    benchapp::CloseApp();
    DropPg();
    benchmark::Shutdown();
    return 0;
}
