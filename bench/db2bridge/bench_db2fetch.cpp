// Fetching 1,000,000 rows of a 10-column table through the bridge (open,
// fetch next, every column as text) beside libpq reading the same rows
// through a cursor with PQgetvalue, the two in turn (A B A B); prints each
// side's seconds and the ratio pair by pair as min / median / max.
// Needs the PG* environment of a server (scripts/pg-server start).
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
#include "bench/common/pairs.h"
#include "bench/common/pgscratch.h"

namespace {

constexpr long kRows = 1000000;

std::string dbName;

long Quiet(long code, const char*, ...) { return code; }
long QuietId(long id, const char*, long) { return id; }
long QuietClear() { return 0; }

// Every row through the bridge; seconds, or -1 on a failure.
double BridgeFetch() {
  const double s = bridgefetch::TimedReadAll(pgscratch::kFetchQuery, kRows);
  if (s >= 0) std::printf("bridge %.3f s\n", s);
  return s;
}

// Every row through libpq, a cursor fetched 8192 rows at a time.
double LibpqFetch(PGconn* c) {
  const auto start = std::chrono::steady_clock::now();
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
  if (rows != kRows) {
    std::fprintf(stderr, "libpq: %ld rows\n", rows);
    return -1;
  }
  const double s = pairs::Seconds(start);
  std::printf("libpq  %.3f s (%zu)\n", s, bytes % 10);
  return s;
}

}  // namespace

// BENCH_PAIRS sets the number of bridge / libpq pairs (5).
int main() {
  if (!pgscratch::HaveServer()) return 1;
  dbName = pgscratch::CreateFetchDatabase("vb", kRows);
  DB2SetErrorPtrs(Quiet, QuietId, QuietClear);
  if (DB2Connect(dbName.c_str(), 0) != 0) {
    std::fprintf(stderr, "DB2Connect failed\n");
    pgscratch::DropDatabase(dbName);
    return 1;
  }
  PGconn* c = pgscratch::Connect(dbName.c_str());
  const double ratio = pairs::Run("fetching " + std::to_string(kRows) + " rows of 10 columns", pairs::Count(5),
                                  "bridge", BridgeFetch, "libpq", [c] { return LibpqFetch(c); }, kRows);
  PQfinish(c);
  DB2Disconnect();
  pgscratch::DropDatabase(dbName);
  std::printf("peak memory %.1f MB\n", pairs::PeakMb());
  return ratio > 0 ? 0 : 1;
}
