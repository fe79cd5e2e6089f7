// Local evaluation beside SQLite.
//
// A 10-term expression (arithmetic, a comparison, a string function that the
// host runs, an IIF) is evaluated over 1,000,000 rows of values: by Evaluate
// with an identifier callback that hands out the row's values, as the query
// engine does for what a data source cannot compute, and by SQLite in a
// SELECT over the same rows in an in-memory table. Both run in one program,
// which prints rows per second and the ratio.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "base/kzerror.h"
#include "bench/common/ratereporter.h"
#include "catalog/kzdatabase.h"
#include "platform/msgqueue.h"
#include "sql/kzeval.h"
#include "sql/kzfunction.h"

namespace {

constexpr long kRows = 1000000;

const char* const kExpr = "IIF(a * 2 + b - c / 4 > d, Upper(s), s) & (a + b)";
const char* const kSql =
    "SELECT CASE WHEN a * 2 + b - c / 4.0 > d THEN upper(s) ELSE s END || (a + b) FROM t";

struct Row {
    std::string a, b, c, d, s;
};

std::vector<Row> MakeRows() {
    std::vector<Row> rows;
    rows.reserve(kRows);
    for (long i = 0; i < kRows; ++i) {
        rows.push_back(Row{std::to_string(i % 1000), std::to_string((i * 7) % 100) + ".5", std::to_string(i % 37),
                           std::to_string((i * 13) % 2000), "name" + std::to_string(i % 100)});
    }
    return rows;
}

// The host: a window on this thread that runs Upper, and an application
// database that knows it.
struct Host {
    platform::MessageQueue queue;
    platform::WindowId window = 0;
    KZDATABASE db;
    std::string dir;

    Host() {
        KZFUNCTION::LoadLibrary();
        window = platform::CreateWindow([](platform::WindowId, std::uint32_t msg, platform::MsgParam,
                                           platform::MsgParam mp2) -> platform::MsgResult {
            if (msg != KZMSG_HOST_FUNCTION) return 0;
            auto* call = reinterpret_cast<KZFUNCTIONCALL*>(mp2);
            KZHOSTCALLSCOPE scope(call);
            call->reply.Str(call->argv[0]->Text());
            call->reply.Upper();
            return reinterpret_cast<platform::MsgResult>(call->reply.Text());
        });
        char tmpl[] = "/tmp/bench_evalXXXXXX";
        if (!mkdtemp(tmpl)) std::exit(1);
        dir = tmpl;
        const std::string path = dir + "/bench";
        KZDATABASE maker;
        if (maker.Create(path.c_str(), "BENCH", "") != 0 || db.Open(path.c_str(), queue.id(), window) != 0) {
            std::fprintf(stderr, "application: %s\n", LastErrorMsg());
            std::exit(1);
        }
    }
    ~Host() {
        db.Close();
        std::system(("rm -rf '" + dir + "'").c_str());
    }
};

long RowValue(void* user, const char* name, long, KZSTRING& value, long& type, long) {
    const Row& r = *static_cast<const Row*>(user);
    switch (name[0]) {
    case 'a': value.Str(r.a.c_str()); break;
    case 'b': value.Str(r.b.c_str()); break;
    case 'c': value.Str(r.c.c_str()); break;
    case 'd': value.Str(r.d.c_str()); break;
    case 's': value.Str(r.s.c_str()); type = KZTYPE_TEXT; return 0;
    default: return LogError("Unknown name '%s'.", name);
    }
    type = KZTYPE_NUMBER;
    return 0;
}

struct Data {
    std::vector<Row> rows = MakeRows();
    sqlite3* db = nullptr;

    Data() {
        sqlite3_open(":memory:", &db);
        sqlite3_exec(db, "CREATE TABLE t (a NUMERIC, b NUMERIC, c NUMERIC, d NUMERIC, s TEXT); BEGIN", nullptr,
                     nullptr, nullptr);
        sqlite3_stmt* ins = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?, ?, ?, ?)", -1, &ins, nullptr);
        for (const Row& r : rows) {
            const std::string* cols[] = {&r.a, &r.b, &r.c, &r.d, &r.s};
            for (int i = 0; i < 5; ++i) sqlite3_bind_text(ins, i + 1, cols[i]->c_str(), -1, SQLITE_STATIC);
            sqlite3_step(ins);
            sqlite3_reset(ins);
        }
        sqlite3_finalize(ins);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    ~Data() { sqlite3_close(db); }
};

Data& TheData() {
    static Data data;
    return data;
}

Host& TheHost() {
    static Host host;
    return host;
}

void BM_Evaluate(benchmark::State& state) {
    Data& data = TheData();
    Host& host = TheHost();
    KZSTRING value;
    long type = 0;
    size_t bytes = 0;
    for (auto _ : state) {
        for (const Row& r : data.rows) {
            if (Evaluate(&host.db, kExpr, value, type, const_cast<Row*>(&r), RowValue, 0) != 0) {
                state.SkipWithError(LastErrorMsg());
                return;
            }
            bytes += value.Length();
        }
    }
    benchmark::DoNotOptimize(bytes);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRows);
}

void BM_SqliteSelect(benchmark::State& state) {
    Data& data = TheData();
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(data.db, kSql, -1, &stmt, nullptr) != SQLITE_OK) {
        state.SkipWithError(sqlite3_errmsg(data.db));
        return;
    }
    size_t bytes = 0;
    for (auto _ : state) {
        while (sqlite3_step(stmt) == SQLITE_ROW) bytes += static_cast<size_t>(sqlite3_column_bytes(stmt, 0));
        sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    benchmark::DoNotOptimize(bytes);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRows);
}

BENCHMARK(BM_Evaluate)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SqliteSelect)->Unit(benchmark::kMillisecond)->Iterations(3);

// The two engines agree on the first rows.
void Check() {
    Data& data = TheData();
    Host& host = TheHost();
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(data.db, (std::string(kSql) + " LIMIT 1000").c_str(), -1, &stmt, nullptr);
    for (size_t i = 0; sqlite3_step(stmt) == SQLITE_ROW; ++i) {
        KZSTRING value;
        long type = 0;
        Evaluate(&host.db, kExpr, value, type, &data.rows[i], RowValue, 0);
        const std::string theirs = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        if (theirs != value.Text()) {
            std::fprintf(stderr, "row %zu: engine [%s], SQLite [%s]\n", i, value.Text(), theirs.c_str());
            std::exit(1);
        }
    }
    sqlite3_finalize(stmt);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Check();
    std::printf("expression: %s\nrows: %ld\n", kExpr, kRows);
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double ours = reporter.rates["BM_Evaluate"];
    const double sqlite = reporter.rates["BM_SqliteSelect"];
    if (ours > 0 && sqlite > 0)
        std::printf("Evaluate: %.0f rows/s, SQLite: %.0f rows/s, SQLite is %.2fx faster\n", ours, sqlite, sqlite / ours);
    return 0;
}
