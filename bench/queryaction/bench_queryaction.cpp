// Action queries over 100,000 rows: an update query run as one statement and
// row by row (over 5,000 of them), and a delete query, beside the same UPDATE and DELETE sent
// straight to the data source; on an Oracle-kind SQLite file and, with the
// PG* environment of a server (scripts/pg-server start), on PostgreSQL
// behind a DB2 kind. Rows per second and the ratios are printed at the end.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "access/kzdb.h"
#include "base/kzerror.h"
#include "base/kzfield.h"
#include "bench/common/benchapp.h"
#include "bench/common/pgscratch.h"
#include "catalog/kzdatabase.h"
#include "catalog/kzdsdialog.h"
#include "catalog/kztable.h"
#include "platform/dialog.h"
#include "platform/msgbox.h"
#include "query/kzquery.h"

namespace {

constexpr long kRows = 100000;
// Row by row every row is re-read, locked and written on its own: the run
// covers the first 5,000 rows of the table, once.
constexpr long kRowsByRow = 5000;

using benchapp::Die;

struct App : benchapp::BenchApp {
    App() : BenchApp("benchaction") {}
    void Design(const char* name, const std::string& cs) {
        StoreDesign(name, cs, "ITEMS",
                    {{"Id", KZCOL_NUMBER}, {"Qty", KZCOL_NUMBER}, {"Price", KZCOL_NUMBER}, {"Note", KZCOL_TEXT}}, "Id");
    }
};

App& Application() {
    static App app;
    return app;
}

struct Target {
    std::string cs;
    std::string design;
    std::string fill;  // puts the 100,000 rows back
};
std::map<std::string, Target> g_targets;
std::map<std::string, double> g_rate;
std::string g_pgDb;

void SetUpSqlite() {
    App& a = Application();
    std::ofstream(a.dir / "ora.db").flush();
    Target t;
    t.cs = "DSN=QEOR;SRVR=" + (a.dir / "ora.db").string() + ";";
    t.design = "ItemsS";
    t.fill = "INSERT INTO ITEMS WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 100000) "
             "SELECT x, x % 50, (x % 10000) / 100.0, 'note ' || x FROM c";
    a.Exec(t.cs, "CREATE TABLE ITEMS (ID NUMBER(10,0), QTY NUMBER(10,0), PRICE NUMBER(10,2), NOTE VARCHAR2(30))");
    a.Exec(t.cs, "CREATE UNIQUE INDEX ITEMS_PK ON ITEMS (ID)");
    a.Exec(t.cs, t.fill);
    a.Design(t.design.c_str(), t.cs);
    g_targets["sqlite"] = t;
}

void SetUpPg() {
    g_pgDb = pgscratch::CreateDatabase("va");
    PGconn* c = pgscratch::Connect(g_pgDb.c_str());
    pgscratch::Run(c, "CREATE TABLE items (id integer, qty integer, price numeric(10,2), note varchar(30))");
    pgscratch::Run(c, "CREATE UNIQUE INDEX items_pk ON items (id)");
    PQfinish(c);
    Target t;
    t.cs = "DSN=QEDBM;DB=" + g_pgDb + ";";
    t.design = "ItemsP";
    t.fill = "INSERT INTO ITEMS SELECT G, MOD(G, 50), MOD(G, 10000) / 100.0, 'note ' || G FROM "
             "GENERATE_SERIES(1, 100000) AS S(G)";
    Application().Exec(t.cs, t.fill);
    Application().Design(t.design.c_str(), t.cs);
    g_targets["pg"] = t;
}

void DropPg() {
    if (g_pgDb.empty()) return;
    PGconn* admin = pgscratch::Connect("postgres");
    pgscratch::Run(admin, "DROP DATABASE IF EXISTS " + g_pgDb + " WITH (FORCE)");
    PQfinish(admin);
}

// Runs an action query made from SQL over the target's design.
void RunAction(const Target& t, std::string sql) {
    for (size_t at = 0; (at = sql.find("Items", at)) != std::string::npos; at += t.design.size())
        sql.replace(at, 5, t.design);
    KZQUERY* q = nullptr;
    if (KZQUERY::Create(&q, "Act", sql.c_str(), &Application().db)) Die("query");
    std::unique_ptr<KZQUERY> hold(q);
    if (q->Open(0)) Die(sql.c_str());
}

// Times each run (the refill of a delete is not timed) and keeps the best.
template <class F>
void Timed(benchmark::State& state, const std::string& key, bool refill, long rows, F run) {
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
            PQfinish(c);
            state.ResumeTiming();
        }
        const auto t0 = std::chrono::steady_clock::now();
        run(t);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (s < best) best = s;
        if (refill) {
            state.PauseTiming();
            Application().Exec(t.cs, t.fill);
            state.ResumeTiming();
        }
    }
    g_rate[key] = rows / best;
    state.counters["rows/s"] = rows / best;
}

const char* const kUpdate = "UPDATE Items SET Qty = Qty + 1 WHERE Id > 0";
const char* const kUpdateRows = "UPDATE Items SET Note = 'n' & Id WHERE Id <= 5000";
const char* const kDelete = "DELETE FROM Items WHERE Id > 0";
const char* const kDriverUpdate = "UPDATE ITEMS SET QTY = QTY + 1 WHERE ID > 0";
const char* const kDriverDelete = "DELETE FROM ITEMS WHERE ID > 0";

void Register(const std::string& target) {
    auto add = [&](const std::string& what, bool refill, long rows, void (*run)(const Target&)) {
        const std::string key = what + " " + target;
        benchmark::RegisterBenchmark(key.c_str(),
                                     [key, refill, rows, run](benchmark::State& s) { Timed(s, key, refill, rows, run); })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(rows == kRows ? 3 : 1)
            ->UseRealTime();
    };
    add("driver-update", false, kRows, [](const Target& t) { Application().Exec(t.cs, kDriverUpdate); });
    add("query-update", false, kRows, [](const Target& t) { RunAction(t, kUpdate); });
    add("query-update-rows", false, kRowsByRow, [](const Target& t) { RunAction(t, kUpdateRows); });
    add("driver-delete", true, kRows, [](const Target& t) { Application().Exec(t.cs, kDriverDelete); });
    add("query-delete", true, kRows, [](const Target& t) { RunAction(t, kDelete); });
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // SQLite's per-row trigger work grows and shrinks the heap's top for
    // every row; without a trim threshold the allocator returns it to the
    // kernel each time and the statement on the main arena measures brk().
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_TOP_PAD, 64 << 20);
    platform::SetDialogHandler([](unsigned long, long id, std::vector<platform::DialogItem>&) -> long {
        return id == KZDLG_ORACLE_LOGIN ? platform::DID_OK : platform::DID_CANCEL;
    });
    platform::SetMessageBoxHandler([](unsigned long, const char*, const char*, long) { return platform::MBID_YES; });
    KZQUERY::SetConfiguration(0, 0, 0);
    SetUpSqlite();
    Register("sqlite");
    if (std::getenv("PGHOST") || std::getenv("PGPORT")) {
        SetUpPg();
        Register("pg");
    }
    benchmark::RunSpecifiedBenchmarks();
    for (const char* target : {"sqlite", "pg"}) {
        auto rate = [&](const char* what) {
            auto it = g_rate.find(std::string(what) + " " + target);
            return it == g_rate.end() ? 0.0 : it->second;
        };
        auto line = [&](const char* q, const char* d) {
            if (rate(q) <= 0 || rate(d) <= 0) return;
            std::printf("%s: %s %.0f rows/s, %s %.0f rows/s, query time / direct time = %.2f\n", target, q, rate(q),
                        d, rate(d), rate(d) / rate(q));
        };
        line("query-update", "driver-update");
        line("query-update-rows", "driver-update");
        line("query-delete", "driver-delete");
    }
    DropPg();
    benchmark::Shutdown();
    return 0;
}
