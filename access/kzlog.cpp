#include "access/kzlog.h"

#include <algorithm>
#include <cstdint>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "base/kzerror.h"
#include "base/kzpath.h"

namespace {
constexpr unsigned long kNameMax = 260;     // the name with its NUL
constexpr unsigned long kOffsetStep = 1024;
constexpr size_t kWindow = 64 * 1024;
constexpr size_t kSpillBlock = 1024 * 1024;
// Reading backwards, a window ends this far past the image asked for, so
// that the image's own bytes are in it as well as the ones before it.
constexpr size_t kBackReach = 4096;
// What a jump to an image far from the last one reads at first.
constexpr size_t kShortRead = 1024;

// Writes n bytes at offset whole; false on any failure (disk full, I/O).
bool WriteAll(int fd, const unsigned char* p, size_t n, unsigned long offset)
{
    while (n > 0) {
        const ssize_t done = pwrite(fd, p, n, off_t(offset));
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        p += done;
        n -= size_t(done);
        offset += (unsigned long)done;
    }
    return true;
}

// Reads n bytes at offset whole; false on a short read or a failure.
bool ReadAll(int fd, unsigned char* p, size_t n, unsigned long offset)
{
    while (n > 0) {
        const ssize_t done = pread(fd, p, n, off_t(offset));
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        p += done;
        n -= size_t(done);
        offset += (unsigned long)done;
    }
    return true;
}
// Unsigned numbers in records: 7 bits a byte, low bits first, the top bit
// set on every byte but the last.
size_t VarintLength(uint64_t v)
{
    size_t n = 1;
    while (v >= 0x80) {
        v >>= 7;
        ++n;
    }
    return n;
}

unsigned char* PutVarint(unsigned char* p, uint64_t v)
{
    while (v >= 0x80) {
        *p++ = static_cast<unsigned char>(v | 0x80);
        v >>= 7;
    }
    *p++ = static_cast<unsigned char>(v);
    return p;
}

bool GetVarint(const unsigned char*& p, const unsigned char* end, uint64_t& v)
{
    v = 0;
    for (int shift = 0; p < end && shift < 64; shift += 7) {
        const unsigned char b = *p++;
        v |= uint64_t(b & 0x7F) << shift;
        if (!(b & 0x80)) return true;
    }
    return false;
}

// A column's code in a record: its byte count less a closing NUL, doubled,
// plus one when that NUL was there (text columns carry one).
uint64_t ColumnCode(const unsigned char* data, uint32_t n, uint32_t& stored)
{
    const bool nul = n > 0 && data[n - 1] == 0;
    stored = nul ? n - 1 : n;
    return uint64_t(stored) * 2 + (nul ? 1 : 0);
}
}  // namespace

KZLOG::~KZLOG()
{
    Close();
}

long KZLOG::Open()
{
    if (opened) return LogKzErr(208, "log", __LINE__);
    if (long rc = MakeFile()) return rc;
    opened = true;
    return 0;
}

long KZLOG::OpenInMemory()
{
    if (opened) return LogKzErr(208, "log", __LINE__);
    opened = true;
    return 0;
}

long KZLOG::MakeFile()
{
    std::string dir = TempDirectory();
    if (dir.back() != '/') dir += '/';
    for (int n = 1; n <= 9999; ++n) {
        std::string name = dir + "TMP" + std::to_string(n) + ".$$$";
        if (name.size() + 1 > kNameMax) break;
        const int f = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (f < 0) {
            if (errno == EEXIST) continue;
            break;
        }
        // The file leaves its folder at once: no end of the process, a
        // killed one included, can leave it behind.
        unlink(name.c_str());
        fd = f;
        fileName = name;
        return 0;
    }
    return LogKzErr(212, "log", __LINE__);
}

long KZLOG::Fetch(unsigned long row, KZROW& out)
{
    if (!opened) return LogKzErr(203, "log", __LINE__);
    if (row == 0 || row > totalRows) return LogKzErr(200, "log", __LINE__);
    const unsigned long offset = offsets[row - 1];
    // The body's length: at most ten bytes, read at once.
    const unsigned long logEnd = fileEnd + tailLength;
    if (offset >= logEnd) return LogKzErr(200, "log", __LINE__);
    unsigned char head[10];
    const size_t headLength = std::min<unsigned long>(sizeof head, logEnd - offset);
    if (!ReadBytes(offset, head, headLength)) return LogKzErr(200, "log", __LINE__);
    const unsigned char* h = head;
    uint64_t body = 0;
    if (!GetVarint(h, head + headLength, body)) return LogKzErr(200, "log", __LINE__);
    const unsigned long at = offset + (unsigned long)(h - head);
    try {
        record.resize(body);
    } catch (...) {
        return LogError("Out of memory for a row of %lu bytes.", (unsigned long)body);
    }
    if (body != 0 && !ReadBytes(at, record.data(), body)) return LogKzErr(200, "log", __LINE__);
    // The image's length first, then the image.
    const unsigned char* p = record.data();
    const unsigned char* const end = p + body;
    uint64_t area = 0;
    while (p < end) {
        uint64_t code = 0;
        if (!GetVarint(p, end, code) || uint64_t(end - p) < code / 2) return LogKzErr(200, "log", __LINE__);
        p += code / 2;
        area += 4 + code / 2 + (code & 1);
    }
    if (area > 0xFFFFFFFFu) return LogKzErr(200, "log", __LINE__);
    if (long rc = out.Resize((unsigned long)area)) return rc;
    unsigned char* q = area ? out.Buffer() + 4 : nullptr;
    for (p = record.data(); p < end;) {
        uint64_t code = 0;
        GetVarint(p, end, code);
        const size_t stored = size_t(code / 2);
        KzStore32(q, uint32_t(stored + (code & 1)));
        std::memcpy(q + 4, p, stored);
        q += 4 + stored;
        if (code & 1) *q++ = 0;
        p += stored;
    }
    lastRead = offset;
    currentRow = row;
    return 0;
}

long KZLOG::SetCurrentRow(unsigned long row)
{
    if (!opened) return LogKzErr(203, "log", __LINE__);
    if (row == 0 || row > totalRows) return LogKzErr(200, "log", __LINE__);
    currentRow = row;
    return 0;
}

bool KZLOG::ReadBytes(unsigned long offset, unsigned char* p, size_t n)
{
    while (n > 0 && offset < fileEnd) {
        const size_t inFile = std::min<size_t>(n, fileEnd - offset);
        if (offset < windowStart || offset + inFile > windowStart + windowLength) {
            if (inFile >= kWindow) {
                // A long run goes straight to the caller.
                if (!ReadAll(fd, p, inFile, offset)) return false;
                p += inFile;
                n -= inFile;
                offset += inFile;
                continue;
            }
            if (!window) window = std::make_unique_for_overwrite<unsigned char[]>(kWindow);
            // Near the image read last (reading in order, either way) a
            // whole window is read: forwards it starts at the image,
            // backwards it ends a little past it, so that the images before
            // it come along. A jump reads only about the image itself.
            unsigned long start = offset;
            size_t length = std::max(inFile, kShortRead);
            const unsigned long distance = offset < lastRead ? lastRead - offset : offset - lastRead;
            if (distance <= kWindow) {
                length = kWindow;
                if (offset < lastRead) {
                    const unsigned long end = std::min<unsigned long>(fileEnd, offset + std::max(inFile, kBackReach));
                    start = end > kWindow ? end - kWindow : 0;
                }
            }
            length = std::min<size_t>(length, fileEnd - start);
            windowLength = 0;
            if (!ReadAll(fd, window.get(), length, start)) return false;
            windowStart = start;
            windowLength = length;
        }
        std::memcpy(p, window.get() + (offset - windowStart), inFile);
        p += inFile;
        n -= inFile;
        offset += inFile;
    }
    if (n == 0) return true;
    if (offset + n > fileEnd + tailLength) return false;
    std::memcpy(p, tail.get() + (offset - fileEnd), n);
    return true;
}

long KZLOG::Spill()
{
    if (tailLength == 0) return 0;
    if (fd < 0)
        if (long rc = MakeFile()) return rc;
    // A failed write keeps the buffer as it was: its rows stay readable and
    // the next append writes it again from the same place.
    if (!WriteAll(fd, tail.get(), tailLength, fileEnd)) return LogKzErr(95, "log", __LINE__);
    fileEnd += tailLength;
    tailLength = 0;
    return 0;
}

long KZLOG::AppendRow(const KZROW& row, unsigned long& offset)
{
    // The record: the body's length, then each column's code and bytes
    // (see ColumnCode). Lengths of one or two bytes instead of four and no
    // closing NULs make it about a third smaller than the image, and so the
    // bytes written.
    const unsigned char* image = row.Buffer();
    const uint32_t area = image ? KzLoad32(image) : 0;
    uint64_t body = 0;
    for (uint32_t pos = 0; pos < area;) {
        const uint32_t n = KzLoad32(image + 4 + pos);
        if (area - pos < 4 || n > area - pos - 4) return LogKzErr(95, "log", __LINE__);  // not a whole image
        uint32_t stored = 0;
        body += VarintLength(ColumnCode(image + 8 + pos, n, stored)) + stored;
        pos += 4 + n;
    }
    const size_t size = VarintLength(body) + size_t(body);
    auto encode = [&](unsigned char* p) {
        p = PutVarint(p, body);
        for (uint32_t pos = 0; pos < area;) {
            const uint32_t n = KzLoad32(image + 4 + pos);
            uint32_t stored = 0;
            p = PutVarint(p, ColumnCode(image + 8 + pos, n, stored));
            std::memcpy(p, image + 8 + pos, stored);
            p += stored;
            pos += 4 + n;
        }
    };
    if (!tail) tail = std::make_unique_for_overwrite<unsigned char[]>(kMemory);
    // Once the log has outgrown the memory bound it goes to the file in
    // smaller blocks, which the processor's cache still holds when the
    // system copies them.
    if (tailLength + size > (fileEnd == 0 ? kMemory : kSpillBlock))
        if (long rc = Spill()) return rc;
    offset = fileEnd + tailLength;
    if (size > kMemory) {
        // Larger than the whole buffer: straight to the file.
        std::vector<unsigned char> big;
        try {
            big.resize(size);
        } catch (...) {
            return LogError("Out of memory for a row of %lu bytes.", (unsigned long)size);
        }
        encode(big.data());
        if (fd < 0)
            if (long rc = MakeFile()) return rc;
        if (!WriteAll(fd, big.data(), size, fileEnd)) return LogKzErr(95, "log", __LINE__);
        fileEnd += size;
        return 0;
    }
    encode(tail.get() + tailLength);
    tailLength += size;
    return 0;
}

void KZLOG::AddTrans(char kind, unsigned long row, unsigned long oldOffset)
{
    undo.push_back({kind, row, oldOffset});
}

long KZLOG::AddRow(const KZROW& row, unsigned long inTrans)
{
    if (!opened) return LogKzErr(203, "log", __LINE__);
    if (totalRows >= offsetCapacity) {
        // Doubling keeps appending a million rows linear; the first table
        // holds 1,024 entries.
        const unsigned long grown = offsetCapacity == 0 ? kOffsetStep : offsetCapacity * 2;
        offsets.reserve(grown);
        offsetCapacity = grown;
    }
    unsigned long offset = 0;
    if (long rc = AppendRow(row, offset)) return rc;
    // Rows undone by a rollback leave entries beyond the total.
    if (offsets.size() > totalRows) offsets.resize(totalRows);
    offsets.push_back(offset);
    if (inTrans) AddTrans('A', totalRows + 1, 0);
    ++totalRows;
    return 0;
}

long KZLOG::UpdateRow(const KZROW& row, unsigned long inTrans)
{
    if (!opened) return LogKzErr(203, "log", __LINE__);
    if (currentRow == 0 || currentRow > totalRows) return LogKzErr(200, "log", __LINE__);
    const unsigned long old = offsets[currentRow - 1];
    unsigned long offset = 0;
    if (long rc = AppendRow(row, offset)) return rc;
    offsets[currentRow - 1] = offset;
    if (inTrans) AddTrans('C', currentRow, old);
    return 0;
}

long KZLOG::DeleteRow(unsigned long inTrans)
{
    if (!opened) return LogKzErr(203, "log", __LINE__);
    if (currentRow == 0 || currentRow > totalRows) return LogKzErr(200, "log", __LINE__);
    const unsigned long old = offsets[currentRow - 1];
    offsets.erase(offsets.begin() + long(currentRow - 1));
    --totalRows;
    if (inTrans) AddTrans('D', currentRow, old);
    return 0;
}

long KZLOG::CommitTrans()
{
    if (!opened) return LogKzErr(203, "log", __LINE__);
    undo.clear();
    return 0;
}

long KZLOG::RollbackTrans()
{
    if (!opened) return LogKzErr(203, "log", __LINE__);
    for (auto it = undo.rbegin(); it != undo.rend(); ++it) {
        switch (it->kind) {
        case 'A':
            --totalRows;
            offsets.resize(totalRows);
            break;
        case 'C':
            offsets[it->row - 1] = it->oldOffset;
            break;
        case 'D':
            if (offsets.size() > totalRows) offsets.resize(totalRows);
            offsets.insert(offsets.begin() + long(it->row - 1), it->oldOffset);
            ++totalRows;
            break;
        }
    }
    undo.clear();
    return 0;
}

long KZLOG::Close()
{
    if (!opened) return 0;
    opened = false;
    if (fd >= 0) ::close(fd);
    fd = -1;
    tail.reset();
    window.reset();
    record.clear();
    record.shrink_to_fit();
    fileName.clear();
    undo.clear();
    offsets.clear();
    offsets.shrink_to_fit();
    fileEnd = windowStart = lastRead = 0;
    tailLength = windowLength = 0;
    currentRow = totalRows = offsetCapacity = 0;
    return 0;
}
