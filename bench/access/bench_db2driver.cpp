// Fetching 1,000,000 rows of a 10-column table through the DB2 driver
// (open, FetchNext to the end, every column read from the row buffer), beside
// the bridge alone reading the same rows (open, fetch next, every column as
// text); prints rows per second and the ratio of the two times. The driver's
// extra work is its row cache, so this shows what the cache costs per row.
// Needs the PG* environment of a server (scripts/pg-server start).
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "access/kzdbdb2.h"
#include "base/kzerror.h"
#include "db2bridge/vlmdb2.h"
#include "bench/common/bridgefetch.h"
#include "bench/common/pgscratch.h"

namespace {

constexpr long kRows = 1000000;

std::string dbName;
double bridgeBest = 1e9, driverBest = 1e9;

void CreateDatabase() {
  dbName = pgscratch::CreateDatabase("vd");
  pgscratch::CreateFetchTable(dbName, kRows);
}

void DropDatabase() { pgscratch::DropDatabase(dbName); }

KZDBDB2& Driver() {
  static KZDBDB2 driver(nullptr);
  return driver;
}

void BM_BridgeFetch(benchmark::State& state) {
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    size_t bytes = 0;
    const long rows = bridgefetch::ReadAll(pgscratch::kFetchQuery, bytes);
    if (rows < 0) {
      state.SkipWithError("DB2Open failed");
      return;
    }
    DB2Commit();
    benchmark::DoNotOptimize(bytes);
    if (rows != kRows) state.SkipWithError("wrong row count");
    bridgeBest = std::min(bridgeBest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(kRows) * state.iterations(),
                                                benchmark::Counter::kIsRate);
}

void BM_DriverFetch(benchmark::State& state) {
  KZDBDB2& d = Driver();
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (d.Open(pgscratch::kFetchQuery, 0) != 0) {
      state.SkipWithError(LastErrorMsg());
      return;
    }
    long rows = 0;
    size_t bytes = 0;
    while (d.FetchNext() == 0) {
      // One walk over the row's columns, as a sequential reader does.
      unsigned long pos = 0;
      for (int c = 0; c < 10; ++c) {
        void* data = nullptr;
        unsigned long length = 0;
        if (d.Row().GetPosColumn(pos, &data, &length) != 0) break;
        if (data) bytes += static_cast<const unsigned char*>(data)[0];
      }
      ++rows;
    }
    d.Close();
    benchmark::DoNotOptimize(bytes);
    if (rows != kRows) state.SkipWithError("wrong row count");
    driverBest = std::min(driverBest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(kRows) * state.iterations(),
                                                benchmark::Counter::kIsRate);
}

BENCHMARK(BM_BridgeFetch)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_DriverFetch)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (!pgscratch::HaveServer()) return 1;
  benchmark::Initialize(&argc, argv);
  CreateDatabase();
  // The driver loads the bridge and connects it; the bridge alone then uses
  // the same module and connection.
  if (Driver().Connect(("DSN=QEDBM;DB=" + dbName + ";").c_str()) != 0) {
    std::fprintf(stderr, "connect failed: %s\n", LastErrorMsg());
    DropDatabase();
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  Driver().Disconnect();
  DB2Disconnect();
  DropDatabase();
  if (bridgeBest < 1e9 && driverBest < 1e9)
    std::printf("bridge %.0f rows/s, driver %.0f rows/s, driver time / bridge time = %.2f\n", kRows / bridgeBest,
                kRows / driverBest, driverBest / bridgeBest);
  benchmark::Shutdown();
  return 0;
}
