/*
 * Keeps one row image in a single buffer, with the 32-bit length L ahead of the columns. Resize is
 * the only method that allocates, and it sets L; AddColumn, UpdateColumn and Copy call it first
 * and then write the bytes. Locate turns a column index into a byte position, starting from the
 * remembered mark when that mark lies at or before the index.
 */
#include "access/kzrow.h"

#include <cstring>
#include <new>

#include "base/kzerror.h"

namespace {
constexpr unsigned long kStep = 4096;
// L must fit its 32-bit field, and the step held back keeps n + 4, rounded up to a step, within 32
// bits.
constexpr unsigned long kMaxArea = 0xFFFFFFFFul - kStep;  // L is 32 bits
}  // namespace

unsigned long KZROW::Size() const
{
    return buffer ? KzLoad32(buffer.get()) : 0;
}

void KZROW::SetNull()
{
    Forget();
    if (buffer) KzStore32(buffer.get(), 0);
}

unsigned long KZROW::Locate(unsigned long index) const
{
    const unsigned long l = Size();
    unsigned long i = 0;
    unsigned long pos = 0;
    // The mark is used only when it is at or before the wanted column and still inside the area;
    // otherwise the walk starts at column 0.
    if (markIndex <= index && markPos < l) {
        i = markIndex;
        pos = markPos;
    }
    // Each step skips a column's 4-byte length and its bytes. A walk that runs off the end returns
    // a position ≥ L, which callers take as a missing column.
    for (; i < index && pos < l; ++i) pos += 4 + KzLoad32(buffer.get() + 4 + pos);
    if (pos < l) {
        markIndex = index;
        markPos = pos;
    }
    return pos;
}

long KZROW::Resize(unsigned long n)
{
    Forget();
    if (n == 0) {
        SetNull();
        return 0;
    }
    if (n > kMaxArea) return LogError("Out of memory for a row of %lu bytes.", n);
    if (!buffer || capacity < n + 4) {
        // Rounds the image and its L up to a whole step: n = 5,000 needs 5,004 bytes and gets
        // 8,192.
        unsigned long size = (n + 4 + kStep - 1) & ~(kStep - 1);
        std::unique_ptr<unsigned char[]> grown(new (std::nothrow) unsigned char[size]);
        if (!grown) return LogError("Out of memory for a row of %lu bytes.", n);
        // L still holds the old length here, so exactly the old image is kept.
        if (buffer) std::memcpy(grown.get(), buffer.get(), 4 + Size());
        buffer = std::move(grown);
        capacity = size;
    }
    KzStore32(buffer.get(), uint32_t(n));
    return 0;
}

long KZROW::AddColumn(const void* data, unsigned long length)
{
    const unsigned long a = Size();
    if (!data) length = 0;
    if (long rc = Resize(a + 4 + length)) return rc;
    unsigned char* col = buffer.get() + 4 + a;
    KzStore32(col, uint32_t(length));
    if (length) std::memcpy(col + 4, data, length);
    return 0;
}

long KZROW::UpdateColumn(long index, const void* data, unsigned long length)
{
    if (!buffer || index < 0) return LogKzErr(111, "row", __LINE__);
    if (!data) length = 0;
    const unsigned long l = Size();
    const unsigned long pos = Locate(static_cast<unsigned long>(index));
    if (pos >= l) return LogKzErr(111, "row", __LINE__);
    const unsigned long old = KzLoad32(buffer.get() + 4 + pos);
    const unsigned long tail = pos + 4 + old;   // where the following columns start
    const unsigned long rest = l - tail;
    // A shrink never reallocates and a grow copies the old image, so the following columns are
    // still at tail after this call.
    if (long rc = Resize(l + length - old)) return rc;
    unsigned char* area = buffer.get() + 4;
    // The source and target overlap, so memmove is needed: a column 2 bytes longer shifts the rest
    // 2 bytes right.
    std::memmove(area + pos + 4 + length, area + tail, rest);
    KzStore32(area + pos, uint32_t(length));
    if (length) std::memcpy(area + pos + 4, data, length);
    // Columns up to this one kept their places.
    markIndex = static_cast<unsigned long>(index);
    markPos = pos;
    return 0;
}

long KZROW::GetPosColumn(unsigned long& pos, void** data, unsigned long* length) const
{
    if (!data || !length) return LogKzErr(97, "row", __LINE__);
    const unsigned long l = Size();
    if (pos >= l) return LogKzErr(111, "row", __LINE__);
    unsigned char* col = buffer.get() + 4 + pos;
    const unsigned long n = KzLoad32(col);
    *length = n;
    *data = n ? col + 4 : nullptr;
    pos += 4 + n;
    return 0;
}

long KZROW::GetColumn(unsigned long index, void** data, unsigned long* length) const
{
    if (data && length) {
        unsigned long at = Locate(index);
        if (at < Size()) return GetPosColumn(at, data, length);
    }
    // Bad arguments or a missing column: the full walk reports it.
    unsigned long pos = 0;
    long rc = 0;
    // Walking from column 0 lets GetPosColumn report 97 for a null out pointer, or 111 where the
    // row ends.
    for (unsigned long i = 0; i <= index && rc == 0; ++i) rc = GetPosColumn(pos, data, length);
    return rc;
}

long KZROW::Copy(const KZROW& other)
{
    if (&other == this) return 0;
    if (!other.buffer) return Resize(0);
    const unsigned long l = other.Size();
    if (l == 0) return Resize(0);
    if (long rc = Resize(l)) return rc;
    std::memcpy(buffer.get(), other.buffer.get(), 4 + l);
    return 0;
}
