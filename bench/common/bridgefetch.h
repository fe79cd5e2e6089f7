// Reading every row of a query through the bridge alone (open, fetch next,
// every column as text), as the fetch benchmarks measure it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>

#include "db2bridge/vlmdb2.h"

namespace bridgefetch {

// The number of rows read, or -1 when the statement does not open; bytes
// gathers the first byte of every value so that no read is optimised away.
inline long ReadAll(const char* query, std::size_t& bytes) {
    short handle = 0, columns = 0;
    if (DB2Open(&handle, query, &columns) != 0) return -1;
    long rows = 0;
    while (DB2FetchNext(handle) == 0) {
        for (short c = 0; c < columns; ++c) {
            char* data = nullptr;
            DB2GetColumn(handle, c, &data);
            if (data) bytes += static_cast<unsigned char>(data[0]);
        }
        ++rows;
    }
    DB2Close(handle);
    return rows;
}

// One timed side of a fetch benchmark: every row of query read and the
// unit of work committed; the seconds it took, or -1 (said on stderr) when
// the rows read are not the expected number or hold nothing.
inline double TimedReadAll(const char* query, long expected) {
    const auto start = std::chrono::steady_clock::now();
    std::size_t bytes = 0;
    const long rows = ReadAll(query, bytes);
    DB2Commit();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (rows != expected || bytes == 0) {
        std::fprintf(stderr, "bridge: %ld rows of %ld\n", rows, expected);
        return -1;
    }
    return seconds;
}

}  // namespace bridgefetch
