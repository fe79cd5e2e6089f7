// Scrollable rows encoded in a buffer that spills to a temporary file.
//
// Encoding of a row: body length (u32, in the machine's order: the file
// lives only as long as the result), then the body: the row id (zigzag
// varint), the value count (varint), and each value as a varint of 0 for
// NULL or its length + 1, then its bytes. Short values, the usual case,
// take one byte of length each.
#include "qelib/rowstore.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace qe {

namespace {

// Encoded rows kept in memory before they move to the file.
constexpr size_t kSpillBytes = size_t{8} << 20;
// Bytes of the file read in one go when a row is not in the read block.
constexpr size_t kWindowBytes = size_t{32} << 10;
// A result whose encodings pass this takes a buffer of the full bound at
// once (a spare one when there is), not a doubling series of them.
constexpr size_t kGrowAtOnce = size_t{64} << 10;

// The encoding buffer a finished result left behind, handed to the next
// (on whichever thread: a connection's results are read on a thread of its
// own, and a query opens a connection each time): filling a fresh buffer
// by doubling up to the bound, its pages new each time, was a good part of
// reading a large result.
bool g_spareGone = false;  // a result still open at exit finds it gone
struct Spare {
    std::mutex mutex;
    std::string buffer;
    ~Spare() { g_spareGone = true; }
};
Spare& TheSpare() {
    static Spare spare;
    return spare;
}

size_t VarintSize(uint64_t v) {
    size_t n = 1;
    while (v >= 0x80) {
        v >>= 7;
        ++n;
    }
    return n;
}

char* PutVarint(char* p, uint64_t v) {
    while (v >= 0x80) {
        *p++ = char(uint8_t(v) | 0x80);
        v >>= 7;
    }
    *p++ = char(uint8_t(v));
    return p;
}

bool GetVarint(const char*& p, const char* end, uint64_t& v) {
    v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        if (p == end) return false;
        const uint8_t b = uint8_t(*p++);
        v |= uint64_t(b & 0x7F) << shift;
        if (!(b & 0x80)) return true;
    }
    return false;
}

uint64_t ZigZag(int64_t v) { return (uint64_t(v) << 1) ^ uint64_t(v >> 63); }
int64_t UnZigZag(uint64_t v) { return int64_t(v >> 1) ^ -int64_t(v & 1); }

// An unlinked temporary file, created exclusively and readable only by us,
// in $TMPDIR, else $TMP, else /tmp.
int TemporaryFile() {
    const char* dir = std::getenv("TMPDIR");
    if (!dir || !*dir) dir = std::getenv("TMP");
    std::string path = std::string(dir && *dir ? dir : "/tmp") + "/qerowsXXXXXX";
    int fd = mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    unlink(path.c_str());
    return fd;
}

bool WriteAll(int fd, const char* p, size_t n, uint64_t offset) {
    while (n > 0) {
        ssize_t w = pwrite(fd, p, n, off_t(offset));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= size_t(w);
        offset += uint64_t(w);
    }
    return true;
}

bool ReadAll(int fd, char* p, size_t n, uint64_t offset) {
    while (n > 0) {
        ssize_t r = pread(fd, p, n, off_t(offset));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= size_t(r);
        offset += uint64_t(r);
    }
    return true;
}

}  // namespace

RowStore::~RowStore() {
    if (m_fd >= 0) close(m_fd);
    if (g_spareGone || m_buffer.capacity() < kGrowAtOnce) return;
    Spare& spare = TheSpare();
    std::lock_guard<std::mutex> lock(spare.mutex);
    if (m_buffer.capacity() > spare.buffer.capacity()) {
        m_buffer.clear();
        spare.buffer.swap(m_buffer);
    }
}

void RowStore::Encode(const Row& row) {
    if (m_buffer.capacity() < kSpillBytes && m_buffer.size() >= kGrowAtOnce) {
        std::string taken;
        if (!g_spareGone) {
            Spare& spare = TheSpare();
            std::lock_guard<std::mutex> lock(spare.mutex);
            if (spare.buffer.capacity() > m_buffer.capacity()) taken.swap(spare.buffer);
        }
        if (taken.capacity() > m_buffer.capacity()) {
            taken.assign(m_buffer);
            m_buffer.swap(taken);
        } else {
            m_buffer.reserve(kSpillBytes + kGrowAtOnce);
        }
    }
    // The whole encoding's room at once, then its parts written into it.
    const uint64_t id = ZigZag(row.rowid);
    size_t body = VarintSize(id) + VarintSize(row.values.size());
    for (size_t i = 0; i < row.values.size(); ++i) {
        const bool null = i < row.nulls.size() && row.nulls[i];
        body += null ? 1 : VarintSize(uint64_t(row.values[i].size()) + 1) + row.values[i].size();
    }
    const size_t at = m_buffer.size();
    m_buffer.resize(at + sizeof(uint32_t) + body);
    char* p = m_buffer.data() + at;
    const uint32_t length = uint32_t(body);
    std::memcpy(p, &length, sizeof length);
    p = PutVarint(p + sizeof length, id);
    p = PutVarint(p, row.values.size());
    for (size_t i = 0; i < row.values.size(); ++i) {
        if (i < row.nulls.size() && row.nulls[i]) {
            *p++ = 0;
            continue;
        }
        const std::string& v = row.values[i];
        p = PutVarint(p, uint64_t(v.size()) + 1);
        std::memcpy(p, v.data(), v.size());
        p += v.size();
    }
}

// Moves the buffer to the end of the file. When the file cannot be made or
// written the rows stay in memory: slower to hold, never lost.
void RowStore::Spill() {
    if (m_buffer.size() < kSpillBytes || m_fileFailed) return;
    if (m_fd < 0) m_fd = TemporaryFile();
    if (m_fd < 0 || !WriteAll(m_fd, m_buffer.data(), m_buffer.size(), m_bufferStart)) {
        m_fileFailed = true;
        return;
    }
    m_bufferStart += m_buffer.size();
    m_buffer.clear();
}

// The encoding at offset, body only, from the buffer or the file.
bool RowStore::ReadEncoded(uint64_t offset, std::string& out) {
    uint32_t body = 0;
    if (offset >= m_bufferStart) {
        const size_t at = size_t(offset - m_bufferStart);
        if (at + sizeof body > m_buffer.size()) return false;
        std::memcpy(&body, m_buffer.data() + at, sizeof body);
        if (at + sizeof body + body > m_buffer.size()) return false;
        out.assign(m_buffer, at + sizeof body, body);
        return true;
    }
    if (m_fd < 0 || !ReadFile(offset, reinterpret_cast<char*>(&body), sizeof body)) return false;
    out.resize(body);
    return ReadFile(offset + sizeof body, out.data(), body);
}

// n bytes of the file at offset, through the read block. A miss reads the
// block that starts there, or, going backwards, the one that ends there;
// never past the file's end (the buffer's start). The file's bytes never
// change once written (a changed row is encoded anew), so the block cannot
// go stale.
bool RowStore::ReadFile(uint64_t offset, char* p, size_t n) {
    if (offset >= m_windowStart && offset + n <= m_windowStart + m_windowLength) {
        std::memcpy(p, m_window.data() + (offset - m_windowStart), n);
        return true;
    }
    if (n > kWindowBytes / 2 || offset + n > m_bufferStart) return ReadAll(m_fd, p, n, offset);
    uint64_t start = offset;
    if (offset < m_windowStart && offset + n > kWindowBytes) start = offset + n - kWindowBytes;
    else if (offset < m_windowStart) start = 0;
    const size_t length = size_t(std::min<uint64_t>(kWindowBytes, m_bufferStart - start));
    m_window.resize(kWindowBytes);
    m_windowLength = 0;
    if (!ReadAll(m_fd, m_window.data(), length, start)) return false;
    m_windowStart = start;
    m_windowLength = length;
    std::memcpy(p, m_window.data() + (offset - start), n);
    return true;
}

bool RowStore::Load(size_t k) {
    m_hasCached = false;
    if (k >= m_offsets.size() || m_offsets[k] == kUnstored) return false;
    if (!ReadEncoded(m_offsets[k], m_scratch)) return false;
    const char* p = m_scratch.data();
    const char* end = p + m_scratch.size();
    uint64_t id = 0, n = 0;
    if (!GetVarint(p, end, id) || !GetVarint(p, end, n) || n > m_scratch.size()) return false;
    m_cached.rowid = UnZigZag(id);
    m_cached.values.resize(size_t(n));
    m_cached.nulls.resize(size_t(n));
    for (size_t i = 0; i < size_t(n); ++i) {
        uint64_t len = 0;
        if (!GetVarint(p, end, len)) return false;
        m_cached.nulls[i] = len == 0 ? 1 : 0;
        if (len == 0) {
            m_cached.values[i].clear();
            continue;
        }
        --len;
        if (uint64_t(end - p) < len) return false;
        m_cached.values[i].assign(p, size_t(len));
        p += len;
    }
    m_cachedIndex = k;
    m_hasCached = true;
    m_cachedChanged = false;
    return true;
}

// Encodes the decoded row again when it is new or was handed out to change.
void RowStore::StoreCached() {
    if (!m_hasCached) return;
    if (!m_cachedChanged && m_offsets[m_cachedIndex] != kUnstored) return;
    m_offsets[m_cachedIndex] = m_bufferStart + m_buffer.size();
    Encode(m_cached);
    m_cachedChanged = false;
    Spill();
}

Row* RowStore::At(size_t k) {
    if (!m_scrollable) return k < m_plain.size() ? &m_plain[k] : nullptr;
    if (!m_hasCached || m_cachedIndex != k) {
        StoreCached();
        if (!Load(k)) return nullptr;
    }
    m_cachedChanged = true;
    return &m_cached;
}

const Row* RowStore::Peek(size_t k) {
    if (!m_scrollable) return k < m_plain.size() ? &m_plain[k] : nullptr;
    if (!m_hasCached || m_cachedIndex != k) {
        StoreCached();
        if (!Load(k)) return nullptr;
    }
    return &m_cached;
}

Row& RowStore::Append(Row&& row) {
    if (!m_scrollable) {
        m_plain.push_back(std::move(row));
        return m_plain.back();
    }
    StoreCached();
    m_offsets.push_back(kUnstored);
    m_cached = std::move(row);
    m_cachedIndex = m_offsets.size() - 1;
    m_hasCached = true;
    m_cachedChanged = true;
    return m_cached;
}

Row& RowStore::AppendToFill() {
    if (!m_scrollable) return Append(Row());
    StoreCached();
    m_offsets.push_back(kUnstored);
    m_cachedIndex = m_offsets.size() - 1;
    m_hasCached = true;
    m_cachedChanged = true;
    return m_cached;
}

void RowStore::PopBack() {
    if (!m_scrollable) {
        m_plain.pop_back();
        return;
    }
    if (m_hasCached && m_cachedIndex + 1 == m_offsets.size()) m_hasCached = false;
    m_offsets.pop_back();
}

Row RowStore::PopFront() {
    Row r = std::move(m_plain.front());
    m_plain.pop_front();
    return r;
}

void RowStore::Erase(size_t k) {
    if (!m_scrollable) {
        m_plain.erase(m_plain.begin() + std::ptrdiff_t(k));
        return;
    }
    if (m_hasCached) {
        if (m_cachedIndex == k) m_hasCached = false;
        else if (m_cachedIndex > k) --m_cachedIndex;
    }
    m_offsets.erase(m_offsets.begin() + std::ptrdiff_t(k));
}

void RowStore::Clear() {
    m_plain.clear();
    m_offsets.clear();
    m_buffer.clear();
    m_hasCached = false;
    m_windowLength = 0;
}

}  // namespace qe
