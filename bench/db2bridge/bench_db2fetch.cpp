// Fetching 1,000,000 rows of a 10-column table through the bridge (open,
// fetch next, every column as text) beside libpq reading the same rows
// through a cursor with PQgetvalue; prints rows per second and the ratio.
// Needs the PG* environment of a server (scripts/pg-server start).
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "db2bridge/vlmdb2.h"
#include "bench/common/bridgefetch.h"
#include "bench/common/pgscratch.h"

namespace {

constexpr long kRows = 1000000;

std::string dbName;
double bridgeBest = 1e9, libpqBest = 1e9;

long Quiet(long code, const char*, ...) { return code; }
long QuietId(long id, const char*, long) { return id; }
long QuietClear() { return 0; }

void CreateDatabase() {
  dbName = pgscratch::CreateDatabase("vb");
  pgscratch::CreateFetchTable(dbName, kRows);
}

void DropDatabase() { pgscratch::DropDatabase(dbName); }

void BM_BridgeFetch(benchmark::State& state) {
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    size_t bytes = 0;
    const long rows = bridgefetch::ReadAll(pgscratch::kFetchQuery, bytes);
    if (rows < 0) {
      state.SkipWithError("DB2Open failed");
      return;
    }
    benchmark::DoNotOptimize(bytes);
    if (rows != kRows) state.SkipWithError("wrong row count");
    bridgeBest = std::min(bridgeBest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(kRows) * state.iterations(),
                                                benchmark::Counter::kIsRate);
}

void BM_LibpqFetch(benchmark::State& state) {
  PGconn* c = pgscratch::Connect(dbName.c_str());
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    pgscratch::Run(c, "BEGIN");
    pgscratch::Run(c, std::string("DECLARE cur NO SCROLL CURSOR FOR ") + pgscratch::kFetchQuery);
    long rows = 0;
    size_t bytes = 0;
    for (;;) {
      PGresult* r = PQexec(c, "FETCH 8192 FROM cur");
      int n = PQntuples(r);
      int cols = PQnfields(r);
      for (int i = 0; i < n; ++i)
        for (int k = 0; k < cols; ++k)
          if (!PQgetisnull(r, i, k)) bytes += PQgetvalue(r, i, k)[0];
      rows += n;
      PQclear(r);
      if (n == 0) break;
    }
    pgscratch::Run(c, "CLOSE cur");
    pgscratch::Run(c, "COMMIT");
    benchmark::DoNotOptimize(bytes);
    if (rows != kRows) state.SkipWithError("wrong row count");
    libpqBest = std::min(libpqBest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  PQfinish(c);
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(kRows) * state.iterations(),
                                                benchmark::Counter::kIsRate);
}

BENCHMARK(BM_BridgeFetch)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_LibpqFetch)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (!pgscratch::HaveServer()) return 1;
  benchmark::Initialize(&argc, argv);
  CreateDatabase();
  DB2SetErrorPtrs(Quiet, QuietId, QuietClear);
  if (DB2Connect(dbName.c_str(), 0) != 0) {
    std::fprintf(stderr, "DB2Connect failed\n");
    DropDatabase();
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  DB2Disconnect();
  DropDatabase();
  if (bridgeBest < 1e9 && libpqBest < 1e9)
    std::printf("bridge %.0f rows/s, libpq %.0f rows/s, bridge time / libpq time = %.2f\n", kRows / bridgeBest,
                kRows / libpqBest, bridgeBest / libpqBest);
  benchmark::Shutdown();
  return 0;
}
