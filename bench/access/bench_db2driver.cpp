// Fetching 1,000,000 rows of a 10-column table through the DB2 driver
// (open, FetchNext to the end, every column read from the row buffer), beside
// the bridge alone reading the same rows (open, fetch next, every column as
// text), the two in turn (A B A B); prints their seconds and the ratio pair
// by pair. The driver's
// extra work is its row cache, so this shows what the cache costs per row.
// Needs the PG* environment of a server (scripts/pg-server start).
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
#include "bench/common/pairs.h"
#include "bench/common/pgscratch.h"

namespace {

constexpr long kRows = 1000000;

std::string dbName;

void DropDatabase() { pgscratch::DropDatabase(dbName); }

KZDBDB2& Driver() {
  static KZDBDB2 driver(nullptr);
  return driver;
}

// Every row through the driver, one walk over each row's columns.
double DriverFetch() {
  KZDBDB2& d = Driver();
  const auto start = std::chrono::steady_clock::now();
  if (d.Open(pgscratch::kFetchQuery, 0) != 0) {
    std::fprintf(stderr, "driver: %s\n", LastErrorMsg());
    return -1;
  }
  long rows = 0;
  size_t bytes = 0;
  while (d.FetchNext() == 0) {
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
  if (rows != kRows) {
    std::fprintf(stderr, "driver: %ld rows\n", rows);
    return -1;
  }
  return bytes ? pairs::Seconds(start) : -1;
}

}  // namespace

// BENCH_PAIRS sets the number of driver / bridge pairs (5).
int main() {
  if (!pgscratch::HaveServer()) return 1;
  dbName = pgscratch::CreateFetchDatabase("vd", kRows);
  // The driver loads the bridge and connects it; the bridge alone then uses
  // the same module and connection.
  if (Driver().Connect(("DSN=QEDBM;DB=" + dbName + ";").c_str()) != 0) {
    std::fprintf(stderr, "connect failed: %s\n", LastErrorMsg());
    DropDatabase();
    return 1;
  }
  const double ratio = pairs::Run("fetching " + std::to_string(kRows) + " rows of 10 columns", pairs::Count(5),
                                  "driver", DriverFetch, "bridge",
                                  [] { return bridgefetch::TimedReadAll(pgscratch::kFetchQuery, kRows); }, kRows);
  Driver().Disconnect();
  DB2Disconnect();
  DropDatabase();
  std::printf("peak memory %.1f MB\n", pairs::PeakMb());
  return ratio > 0 ? 0 : 1;
}
