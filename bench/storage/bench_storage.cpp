// The record file beside SQLite holding the same objects: insert N objects
// of 200-2,000 bytes, update each once with growth (a relocation in the
// record file), read them all, delete half. SQLite stores the blobs in a
// table with one transaction per operation and synchronous=FULL, the same
// promise the record file keeps (every change durable before it returns).
// Prints operations per second for each and the ratio.
//   KZ_BENCH_OBJECTS=N   number of objects (default 10000)
//   KZ_BENCH_DIR=dir     where the files go (default the temporary directory)
#include "bench/common/interleave.h"
#include "base/kzerror.h"
#include "base/kzstring.h"
#include "catalog/kzdatafile.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Holds each object's contents before and after its update, at the same index in both vectors.
struct Workload {
    std::vector<std::string> first, second;  // each object before and after its update
};

const Workload& Objects() {
    // Generated once, on the first call, from the fixed seed 42, so both benchmarks store the same
    // bytes.
    static const Workload w = [] {
        const char* env = std::getenv("KZ_BENCH_OBJECTS");
        const size_t n = env ? std::strtoul(env, nullptr, 10) : 10000;
        std::mt19937 rng(42);
        Workload w;
        for (size_t i = 0; i < n; ++i) {
            // Lengths run from 200 to 2,000 bytes, since rng() % 1801 gives 0 to 1800.
            const size_t len = 200 + rng() % 1801;
            std::string s(len, '\0');
            for (char& c : s) c = static_cast<char>('a' + rng() % 26);
            w.first.push_back(s);
            // The updated version appends 50 to 449 bytes, so every update grows the object; a
            // 1,000-byte object becomes 1,050 to 1,449 bytes.
            s.append(50 + rng() % 400, 'g');
            w.second.push_back(std::move(s));
        }
        return w;
    }();
    return w;
}

// The process id in the name keeps concurrent runs apart. Any leftover file with that name is
// removed, so each run starts from no file.
std::string ScratchFile(const char* name) {
    const char* env = std::getenv("KZ_BENCH_DIR");
    std::string dir = env ? env : std::filesystem::temp_directory_path().string();
    std::string path = dir + "/" + name + "." + std::to_string(getpid());
    std::filesystem::remove(path);
    return path;
}

// Overall rates from the last run of each benchmark, which main reads to compute the ratio.
double g_recordFileOps = 0, g_sqliteOps = 0;

// Runs the four phases, each timed; fills the counters.
template <typename Insert, typename Update, typename Read, typename Delete>
double RunPhases(benchmark::State& state, Insert insert, Update update, Read read, Delete del) {
    // Times each phase with its own clock, so setup around the phases is not counted. Each phase's
    // rate goes to its own counter, and the return value is total operations over total phase
    // seconds.
    const size_t n = Objects().first.size();
    double total = 0, ops = 0;
    auto phase = [&](const char* name, size_t count, auto body) {
        const auto start = Clock::now();
        for (size_t i = 0; i < count; ++i) body(i);
        const double secs = std::chrono::duration<double>(Clock::now() - start).count();
        state.counters[name] = benchmark::Counter(static_cast<double>(count) / secs);
        total += secs;
        ops += static_cast<double>(count);
    };
    phase("insert/s", n, insert);
    phase("update/s", n, update);
    phase("read/s", n, read);
    // Deletes the objects at even indices 0, 2, 4 and so on; with 10,000 objects that is 5,000
    // deletes and 35,000 operations in all.
    phase("delete/s", n / 2, [&](size_t i) { del(2 * i); });
    state.counters["ops/s"] = benchmark::Counter(ops / total);
    return ops / total;
}

// Aborts on the first failure, so a broken run never reports a rate.
void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "%s failed: %s\n", what, LastErrorMsg());
        std::abort();
    }
}

// Each iteration uses a fresh file, runs the four phases, then closes and removes the file.
void BM_RecordFile(benchmark::State& state) {
    const Workload& w = Objects();
    for (auto _ : state) {
        const std::string path = ScratchFile("bench.vlm");
        KZDATAFILE f;
        Check(f.Open(path.c_str(), 0, 1) == 0, "open");
        std::vector<unsigned long> recno(w.first.size());
        KZSTRING data;
        g_recordFileOps = RunPhases(
            state,
            [&](size_t i) {
                Check(f.InsertRec(1, w.first[i].data(), w.first[i].size()) == 0, "insert");
                recno[i] = f.RecordNumber();
            },
            [&](size_t i) {
                Check(f.SetPos(recno[i]) == 0 && f.UpdateRec(1, w.second[i].data(), w.second[i].size()) == 0,
                      "update");
                // The record number is read again after the update because a growing record may be
                // relocated, and the later phases position by this number.
                recno[i] = f.RecordNumber();
            },
            [&](size_t i) {
                // The read checks the size against the updated object, expecting one byte more
                // than its length, so it also confirms the update took effect.
                Check(f.SetPos(recno[i]) == 0 && f.GetRec(data, 0, 0, 0) == 0 &&
                          data.Size() == w.second[i].size() + 1,
                      "read");
            },
            [&](size_t i) { Check(f.SetPos(recno[i]) == 0 && f.DeleteRec() == 0, "delete"); });
        f.Close();
        std::filesystem::remove(path);
    }
}

// Without BEGIN and COMMIT, each statement runs in its own transaction, so with synchronous=FULL
// every operation waits for its own sync.
void BM_SQLite(benchmark::State& state) {
    const Workload& w = Objects();
    for (auto _ : state) {
        const std::string path = ScratchFile("bench.sqlite");
        sqlite3* db = nullptr;
        Check(sqlite3_open(path.c_str(), &db) == SQLITE_OK, "sqlite open");
        Check(sqlite3_exec(db,
                           "PRAGMA synchronous=FULL;"
                           "CREATE TABLE objects(id INTEGER PRIMARY KEY, kind INTEGER, data BLOB);",
                           nullptr, nullptr, nullptr) == SQLITE_OK,
              "sqlite schema");
        sqlite3_stmt *ins, *upd, *sel, *del;
        // Statements are prepared once and reused; each step is followed by a reset so the next
        // bind starts a fresh execution.
        sqlite3_prepare_v2(db, "INSERT INTO objects(kind, data) VALUES(1, ?)", -1, &ins, nullptr);
        sqlite3_prepare_v2(db, "UPDATE objects SET data = ? WHERE id = ?", -1, &upd, nullptr);
        sqlite3_prepare_v2(db, "SELECT data FROM objects WHERE id = ?", -1, &sel, nullptr);
        sqlite3_prepare_v2(db, "DELETE FROM objects WHERE id = ?", -1, &del, nullptr);
        std::vector<sqlite3_int64> id(w.first.size());
        auto step = [](sqlite3_stmt* s, int want, const char* what) {
            Check(sqlite3_step(s) == want, what);
            sqlite3_reset(s);
        };
        g_sqliteOps = RunPhases(
            state,
            [&](size_t i) {
                // SQLITE_STATIC is allowed here because the workload strings live for the whole
                // program.
                sqlite3_bind_blob(ins, 1, w.first[i].data(), static_cast<int>(w.first[i].size()), SQLITE_STATIC);
                step(ins, SQLITE_DONE, "sqlite insert");
                // The rowid SQLite assigned, which later phases use the way the record file uses
                // recno.
                id[i] = sqlite3_last_insert_rowid(db);
            },
            [&](size_t i) {
                sqlite3_bind_blob(upd, 1, w.second[i].data(), static_cast<int>(w.second[i].size()), SQLITE_STATIC);
                sqlite3_bind_int64(upd, 2, id[i]);
                step(upd, SQLITE_DONE, "sqlite update");
            },
            [&](size_t i) {
                sqlite3_bind_int64(sel, 1, id[i]);
                // A SELECT step yields SQLITE_ROW rather than SQLITE_DONE, so the read bypasses
                // step and resets the statement itself.
                Check(sqlite3_step(sel) == SQLITE_ROW &&
                          static_cast<size_t>(sqlite3_column_bytes(sel, 0)) == w.second[i].size(),
                      "sqlite read");
                sqlite3_reset(sel);
            },
            [&](size_t i) {
                sqlite3_bind_int64(del, 1, id[i]);
                step(del, SQLITE_DONE, "sqlite delete");
            });
        for (sqlite3_stmt* s : {ins, upd, sel, del}) sqlite3_finalize(s);
        sqlite3_close(db);
        std::filesystem::remove(path);
    }
}

// One iteration each, timed by wall clock, which includes the waits for synchronous writes.
BENCHMARK(BM_RecordFile)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SQLite)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    interleave::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Both values are operations per second, so SQLite's rate over the record file's rate equals
    // the record file's time over SQLite's time.
    if (g_recordFileOps > 0 && g_sqliteOps > 0)
        std::printf("record file %.0f ops/s, SQLite %.0f ops/s, ratio %.2f (time, record file / SQLite)\n",
                    g_recordFileOps, g_sqliteOps, g_sqliteOps / g_recordFileOps);
    return 0;
}
