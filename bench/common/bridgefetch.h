// Reading every row of a query through the bridge alone (open, fetch next,
// every column as text), as the fetch benchmarks measure it.
#pragma once

#include <cstddef>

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

}  // namespace bridgefetch
