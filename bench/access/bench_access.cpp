// Data-source access throughput:
// - a scan of 1,000,000 rows of a 10-column .DBF table through a connection
//   to the dBase directory as the engine reads it (its database thread and
//   read-ahead; open forward-only, and scrollable, fetch next to the end,
//   read every column as text), beside the same rows in a native SQLite
//   table read with the SQLite C API, all timed by the wall clock;
// - row-log appends and random fetches, beside a plain sequential write of
//   the same bytes.
// The ratio of the two scans is printed at the end.
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/common/interleave.h"
#include "access/kzdb.h"
#include "access/kzdbqe.h"
#include "base/kzstring.h"
#include "catalog/kzdatabase.h"
#include "access/kzlog.h"
#include "qelib/qelib.h"

namespace {

// Matches the upper bound in kFill's recursive CTE (x runs 1 to 1000000); every scan checks its
// row count against it, so the two must change together.
constexpr long kRows = 1000000;

// Shared by the .DBF table and the SQLite table; the SQLite copy has its NUMERIC precisions
// removed in Fixture.
const char kColumns[] =
    "ID NUMERIC(8,0), NAME CHAR(20), CITY CHAR(15), QTY NUMERIC(6,0), PRICE NUMERIC(10,2), DAY DATE, "
    "FLAG LOGICAL, CODE CHAR(8), RATE NUMERIC(12,4), NOTE CHAR(30)";
// Runs once through the dBase data source and once through SQLite, so both must accept the date()
// and printf() calls. Row x=5 gives 'Name 5', 'City 5', QTY 5, PRICE 0.05, FLAG 'T' (odd x), CODE
// 'C0000005'.
const char kFill[] =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 1000000) "
    "INSERT INTO T SELECT x, 'Name ' || x, 'City ' || (x % 97), x % 1000, (x % 100000) / 100.0, "
    "date('2000-01-01', '+' || (x % 9000) || ' days'), CASE WHEN x % 2 THEN 'T' ELSE 'F' END, "
    "printf('C%07d', x), (x % 777) / 16.0, 'a note for row ' || x FROM c";

// Builds everything once in a fresh temporary directory: app.vlm, the .DBF table made through the
// query library, and native.db made through the SQLite C API.
struct Fixture {
    std::filesystem::path dir;
    KZDATABASE db;  // the connections' owner
    Fixture()
    {
        std::string t = (std::filesystem::temp_directory_path() / "benchaccessXXXXXX").string();
        dir = mkdtemp(t.data());
        const std::string app = (dir / "app.vlm").string();
        // A nonzero result from Create or Open is a failure; the benchmarks cannot run without the
        // application file.
        if (db.Create(app.c_str(), "APP", "") || db.Open(app.c_str(), 0, 0)) {
            std::fprintf(stderr, "application file\n");
            std::exit(1);
        }
        // The table is created through the query library's dBase source pointed at dir. The
        // connection is closed before any benchmark opens its own.
        short conn = QueryLibConnect(("DSN=QEDBF;DB=" + dir.string()).c_str());
        Run(conn, std::string("CREATE TABLE T (") + kColumns + ")");
        Run(conn, kFill);
        QueryLibDisconnect(conn);
        sqlite3* db = nullptr;
        sqlite3_open((dir / "native.db").c_str(), &db);
        std::string ddl = std::string("CREATE TABLE T (") + kColumns + ");";
        for (const char* s : {"NUMERIC(8,0)", "NUMERIC(6,0)", "NUMERIC(10,2)", "NUMERIC(12,4)"}) {
            size_t at;
            while ((at = ddl.find(s)) != std::string::npos) ddl.replace(at, std::strlen(s), "NUMERIC");
        }
        // The DDL and the million-row insert run inside one transaction; the SQLite return codes
        // are not checked.
        sqlite3_exec(db, ("BEGIN;" + ddl + kFill + ";COMMIT").c_str(), nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    ~Fixture()
    {
        // The application is closed before remove_all, because app.vlm lives inside dir.
        db.Close();
        std::filesystem::remove_all(dir);
    }
    // QueryLibExecute gives 0 on failure and a statement handle otherwise; the handle is ended
    // once the statement has run.
    static void Run(short conn, const std::string& sql)
    {
        short st = QueryLibExecute(conn, sql.c_str());
        if (!st) {
            std::fprintf(stderr, "%s: %s\n", sql.c_str(), QueryLibErrorText());
            std::exit(1);
        }
        QueryLibEndStatement(st);
    }
};

// Made on first use and ended by main before it returns: the connections'
// owner closes while the engine's per-thread state still exists.
std::unique_ptr<Fixture> g_fixture;

// Builds the fixture on the first call only, so a run limited to the row-log benchmarks never
// builds the million-row tables.
Fixture& Data()
{
    if (!g_fixture) g_fixture = std::make_unique<Fixture>();
    return *g_fixture;
}

// Filled in by RatioReporter and read by main; 0 means that benchmark did not report.
double g_dbfRate = 0, g_dbfScrollRate = 0, g_nativeRate = 0;

// Each iteration connects a new KZDB owned by f.db and opens with state.range(0) (1 forward-only,
// 0 scrollable). It fetches until FetchNext returns nonzero and reads columns 1 to 10 as text. The
// summed lengths passed to DoNotOptimize keep the reads from being optimised away.
void BM_DbaseDriverScan(benchmark::State& state)
{
    Fixture& f = Data();
    long rows = 0;
    for (auto _ : state) {
        KZDB conn(&f.db);
        if (conn.Connect(("DSN=QEDBF;DB=" + f.dir.string()).c_str()) ||
            conn.Open("SELECT * FROM T", static_cast<long>(state.range(0))))
            return state.SkipWithError("open failed");
        KZSTRING value;
        size_t bytes = 0;
        rows = 0;
        while (conn.FetchNext() == 0) {
            for (short c = 1; c <= 10; ++c) {
                conn.GetColumn(c, value);
                bytes += value.Length();
            }
            ++rows;
        }
        conn.Close();
        conn.Disconnect();
        benchmark::DoNotOptimize(bytes);
    }
    // rows holds only the last iteration's count.
    if (rows != kRows) state.SkipWithError("wrong row count");
    // With kIsRate the total is divided by elapsed real time. For example, 3 iterations of
    // 1,000,000 rows in 6 s give 500,000 rows/s.
    state.counters["rows/s"] = benchmark::Counter(double(rows) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.SetItemsProcessed(int64_t(rows) * state.iterations());
}

void BM_NativeSqliteScan(benchmark::State& state)
{
    Fixture& f = Data();
    long rows = 0;
    for (auto _ : state) {
        sqlite3* db = nullptr;
        // Opened read-only in every iteration, so the open is timed just as the driver's connect
        // is.
        sqlite3_open_v2((f.dir / "native.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "SELECT * FROM T", -1, &st, nullptr);
        size_t bytes = 0;
        rows = 0;
        while (sqlite3_step(st) == SQLITE_ROW) {
            for (int i = 0; i < 10; ++i) {
                // sqlite3_column_text converts each value to text, as GetColumn does.
                // sqlite3_column_bytes called after it then gives the length of that text.
                benchmark::DoNotOptimize(sqlite3_column_text(st, i));
                bytes += size_t(sqlite3_column_bytes(st, i));
            }
            ++rows;
        }
        sqlite3_finalize(st);
        sqlite3_close(db);
        benchmark::DoNotOptimize(bytes);
    }
    if (rows != kRows) state.SkipWithError("wrong row count");
    state.counters["rows/s"] = benchmark::Counter(double(rows) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.SetItemsProcessed(int64_t(rows) * state.iterations());
}

// Resident memory of the process in MB.
double ResidentMb()
{
    // The second field of statm is the resident page count. A missing file or a bad parse gives 0
    // MB.
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// A scrollable open of all 1,000,000 rows reads them all at once; what it
// holds while open is the growth of resident memory.
void BM_DbaseScrollableOpenMemory(benchmark::State& state)
{
    Fixture& f = Data();
    short conn = QueryLibConnect(("DSN=QEDBF;DB=" + f.dir.string()).c_str());
    double held = 0;
    for (auto _ : state) {
        const double before = ResidentMb();
        // The cursor kind is set before each execute on the one connection that all iterations
        // reuse.
        QueryLibSetCursorKind(conn, QE_CURSOR_SCROLL);
        short st = QueryLibExecute(conn, "SELECT * FROM T");
        if (!st || QueryLibRowCount(st) != kRows) state.SkipWithError("scrollable open failed");
        // Measured right after the open, before the random fetches.
        held = ResidentMb() - before;
        std::mt19937 rng(3);
        // The fixed seed fetches the same 10,000 rows in every run; rng() % kRows + 1 keeps each
        // row number in 1 to kRows.
        for (int i = 0; i < 10000; ++i) QueryLibFetchRow(st, long(1 + rng() % kRows));
        QueryLibEndStatement(st);
    }
    QueryLibDisconnect(conn);
    state.counters["MB held"] = held;
}

// A row image of 10 columns, about 120 bytes.
KZROW SampleRow(long i)
{
    KZROW r;
    for (int c = 0; c < 10; ++c) {
        std::string v = "value " + std::to_string(i) + " col " + std::to_string(c);
        // Each value is stored with its terminating NUL (size + 1), for example "value 12345 col
        // 3".
        r.AddColumn(v.c_str(), v.size() + 1);
    }
    return r;
}

constexpr long kLogRows = 200000;

void BM_RowLogAppend(benchmark::State& state)
{
    KZROW row = SampleRow(12345);
    for (auto _ : state) {
        // Each iteration opens a fresh log, appends kLogRows copies of one row, and closes it.
        KZLOG log;
        log.Open();
        for (long i = 0; i < kLogRows; ++i) log.AddRow(row, 0);
        log.Close();
    }
    // Counts 4 + row.Size() bytes per row, the same bytes BM_PlainSequentialWrite writes per row,
    // so the byte rates compare directly.
    state.SetBytesProcessed(int64_t(4 + row.Size()) * kLogRows * state.iterations());
}

void BM_RowLogRandomFetch(benchmark::State& state)
{
    KZROW row = SampleRow(12345);
    KZLOG log;
    log.Open();
    // The log is filled once, outside the timed loop, so only the fetches are timed; row numbers
    // run from 1 to kLogRows.
    for (long i = 0; i < kLogRows; ++i) log.AddRow(row, 0);
    std::mt19937 rng(1);
    KZROW out;
    for (auto _ : state) {
        for (long i = 0; i < kLogRows; ++i) log.Fetch(1 + rng() % kLogRows, out);
    }
    state.SetBytesProcessed(int64_t(4 + row.Size()) * kLogRows * state.iterations());
}

void BM_PlainSequentialWrite(benchmark::State& state)
{
    KZROW row = SampleRow(12345);
    const char* tmp = std::getenv("TMP");
    // Uses TMP when it is set and not empty, otherwise /tmp; the file is removed after every
    // iteration.
    std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench_plain_write.bin";
    for (auto _ : state) {
        FILE* f = std::fopen(name.c_str(), "wb");
        for (long i = 0; i < kLogRows; ++i) std::fwrite(row.Buffer(), 1, 4 + row.Size(), f);
        std::fclose(f);
        std::remove(name.c_str());
    }
    state.SetBytesProcessed(int64_t(4 + row.Size()) * kLogRows * state.iterations());
}

}  // namespace

// Argument: 1 forward-only, 0 scrollable.
BENCHMARK(BM_DbaseDriverScan)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
// Three iterations of wall time, the same as the driver scan, so main can compare their rows/s.
BENCHMARK(BM_NativeSqliteScan)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
// A single iteration, so "MB held" comes from one scrollable open.
BENCHMARK(BM_DbaseScrollableOpenMemory)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RowLogAppend)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RowLogRandomFetch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainSequentialWrite)->Unit(benchmark::kMillisecond);

// Prints the scan ratio after the table of results.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Prints the normal table first, then takes the rows/s counter of the forward-only scan
    // ("/1"), the scrollable scan ("/0") and the native scan.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& r : runs) {
            auto it = r.counters.find("rows/s");
            if (it == r.counters.end()) continue;
            if (r.benchmark_name().find("DbaseDriverScan/1") != std::string::npos) g_dbfRate = it->second;
            if (r.benchmark_name().find("DbaseDriverScan/0") != std::string::npos) g_dbfScrollRate = it->second;
            if (r.benchmark_name().find("Native") != std::string::npos) g_nativeRate = it->second;
        }
    }
};

int main(int argc, char** argv)
{
    interleave::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Printed only when both scans reported. For example, 200,000 rows/s against 1,000,000 gives
    // 5.00x.
    if (g_dbfRate > 0 && g_nativeRate > 0)
        std::printf("dBase driver scan: %.0f rows/s; native SQLite: %.0f rows/s; native is %.2fx faster\n", g_dbfRate,
                    g_nativeRate, g_nativeRate / g_dbfRate);
    // The time ratio is the inverse of the rate ratio. For example, scrollable 400,000 rows/s
    // against forward-only 500,000 rows/s gives 0.80x.
    if (g_dbfRate > 0 && g_dbfScrollRate > 0)
        std::printf("dBase scan, forward-only: %.0f rows/s; scrollable: %.0f rows/s; forward-only takes %.2fx the time\n",
                    g_dbfRate, g_dbfScrollRate, g_dbfScrollRate / g_dbfRate);
    benchmark::Shutdown();
    // Runs after the results are printed and the library is shut down, but before main returns.
    g_fixture.reset();
    return 0;
}
