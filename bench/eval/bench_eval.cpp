// Local evaluation beside SQLite.
//
// A 10-term expression (arithmetic, a comparison, a string function that the
// host runs, an IIF) is evaluated over 1,000,000 rows of values: by Evaluate
// with an identifier callback that hands out the row's values, as the query
// engine does for what a data source cannot compute, and by SQLite in a
// SELECT over the same rows in an in-memory table. Both run in one program,
// in turn (A B A B), which prints their seconds and the ratio pair by pair.
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "base/kzerror.h"
#include "bench/common/pairs.h"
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

Host* g_host = nullptr;  // the host of main, closed before main returns

// Every row by Evaluate; seconds, or -1 on a failure.
double EvaluateAll(const Data& data) {
    const auto start = std::chrono::steady_clock::now();
    KZSTRING value;
    long type = 0;
    size_t bytes = 0;
    for (const Row& r : data.rows) {
        if (Evaluate(&g_host->db, kExpr, value, type, const_cast<Row*>(&r), RowValue, 0) != 0) {
            std::fprintf(stderr, "Evaluate: %s\n", LastErrorMsg());
            return -1;
        }
        bytes += value.Length();
    }
    if (bytes == 0) return -1;
    return pairs::Seconds(start);
}

// Every row by SQLite's SELECT.
double SelectAll(const Data& data) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(data.db, kSql, -1, &stmt, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "SQLite: %s\n", sqlite3_errmsg(data.db));
        return -1;
    }
    const auto start = std::chrono::steady_clock::now();
    size_t bytes = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) bytes += static_cast<size_t>(sqlite3_column_bytes(stmt, 0));
    const double s = pairs::Seconds(start);
    sqlite3_finalize(stmt);
    return bytes == 0 ? -1 : s;
}

// The two engines agree on the first rows.
void Check(const Data& data, Host& host) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(data.db, (std::string(kSql) + " LIMIT 1000").c_str(), -1, &stmt, nullptr);
    for (size_t i = 0; sqlite3_step(stmt) == SQLITE_ROW; ++i) {
        KZSTRING value;
        long type = 0;
        Evaluate(&host.db, kExpr, value, type, const_cast<Row*>(&data.rows[i]), RowValue, 0);
        const std::string theirs = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        if (theirs != value.Text()) {
            std::fprintf(stderr, "row %zu: engine [%s], SQLite [%s]\n", i, value.Text(), theirs.c_str());
            std::exit(1);
        }
    }
    sqlite3_finalize(stmt);
}

}  // namespace

// BENCH_PAIRS sets the number of Evaluate / SQLite pairs (5).
int main() {
    Data data;
    int rc = 1;
    {
        Host host;
        g_host = &host;
        Check(data, host);
        std::printf("expression: %s\nrows: %ld\n", kExpr, kRows);
        const double ratio = pairs::Run("evaluating over " + std::to_string(kRows) + " rows", pairs::Count(5),
                                        "Evaluate", [&] { return EvaluateAll(data); }, "SQLite",
                                        [&] { return SelectAll(data); }, kRows);
        rc = ratio > 0 ? 0 : 1;
        g_host = nullptr;
    }  // the application closes here, before main returns
    std::printf("peak memory %.1f MB\n", pairs::PeakMb());
    return rc;
}
