// Writes to one of the query row log's private files, gathered in blocks: a
// write that continues the file's end waits in memory until a block of
// KZQUERYLOGBLOCK::kBlock bytes is full, so that appending a row costs no
// system call; reads and writes that reach the waiting bytes are served from
// them. A block that could not be written stays waiting (and readable) and
// goes out with the next one.
//
// Used by the query's thread only.
#pragma once

#include <cstddef>
#include <vector>

class KZFILE;

class KZQUERYLOGBLOCK {
public:
    static constexpr size_t kBlock = 64 * 1024;

    // Forgets what waits: the file was made anew.
    void Reset() {
        pending.clear();
        written = 0;
    }
    // The file's length with the waiting bytes.
    unsigned long End() const { return written + static_cast<unsigned long>(pending.size()); }
    // Writes count bytes at offset; returns 0 or the file's failure.
    long Write(KZFILE& file, unsigned long offset, const void* data, unsigned long count);
    // Reads count bytes at offset; a short read is the end of data (200).
    long Read(KZFILE& file, unsigned long offset, void* data, unsigned long count);
    // Writes out what waits.
    long Flush(KZFILE& file);

private:
    std::vector<unsigned char> pending;
    unsigned long written = 0;  // bytes in the file itself
};
