// The rows of a result. A forward-only result holds its current row and at
// most one read ahead, as they are. A scrollable result holds every row it
// has read, each encoded once into a buffer that moves to an unlinked
// temporary file whenever it outgrows a bound, so its memory grows with the
// row count by one offset a row, not by the rows themselves.
//
// One row at a time is decoded into a row of its own: At and Peek hand it
// out, valid until the next call that takes another row. A row taken with
// At may be changed in place; it is encoded again when another row is
// taken. Not thread-safe (a statement belongs to one thread at a time).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace qe {

struct Row {
    int64_t rowid = 0;
    std::vector<std::string> values;
    std::vector<char> nulls;
};

class RowStore {
public:
    RowStore() = default;
    ~RowStore();
    RowStore(const RowStore&) = delete;
    RowStore& operator=(const RowStore&) = delete;

    // Scrollable stores encode their rows; set before the first row.
    void SetScrollable(bool scrollable) { m_scrollable = scrollable; }

    size_t size() const { return m_scrollable ? m_offsets.size() : m_plain.size(); }
    bool empty() const { return size() == 0; }

    // Row k (0-based) to change in place; null when it cannot be read back
    // (an I/O error on the temporary file).
    Row* At(size_t k);
    // Row k to read only.
    const Row* Peek(size_t k);

    // Appends row and returns it, to be filled in place.
    Row& Append(Row&& row);
    // Appends a row to be filled in place whole (every value and null flag
    // set): a scrollable store hands back the storage of its last row, so
    // that rows read one after another take no new memory.
    Row& AppendToFill();
    void PopBack();
    // Forward-only results only: drops the first row, handing it back for
    // reuse.
    Row PopFront();
    void Erase(size_t k);
    void Clear();

private:
    static constexpr uint64_t kUnstored = ~uint64_t{0};

    bool Load(size_t k);
    void StoreCached();
    void Encode(const Row& row);
    bool ReadEncoded(uint64_t offset, std::string& out);
    bool ReadFile(uint64_t offset, char* p, size_t n);
    void Spill();

    bool m_scrollable = false;
    std::deque<Row> m_plain;           // forward-only rows

    // Where each row's encoding starts; in blocks, so that a growing result
    // never copies the offsets it has.
    std::deque<uint64_t> m_offsets;
    std::string m_buffer;              // encodings from m_bufferStart on
    uint64_t m_bufferStart = 0;        // encodings before this are in the file
    int m_fd = -1;                     // the temporary file, once there is one
    bool m_fileFailed = false;         // spilling failed once: stay in memory
    Row m_cached;                      // the decoded row
    size_t m_cachedIndex = 0;
    bool m_hasCached = false;
    bool m_cachedChanged = false;      // handed out to change: encode again
    std::string m_scratch;
    // A block of the file read at once: rows read in order cost one read
    // per block, not two per row.
    std::vector<char> m_window;
    uint64_t m_windowStart = 0;
    size_t m_windowLength = 0;
};

}  // namespace qe
