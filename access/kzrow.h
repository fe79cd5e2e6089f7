// KZROW: one row of a result as a single growable buffer in the row-image
// layout, which the row log also stores byte for byte.
//
// Row image (all numbers 32-bit unsigned little-endian):
//   L       length in bytes of the column area that follows
//   columns one after the other, each: n (length of its bytes), the bytes
// n = 0 is a NULL column; text columns carry their NUL, so an empty text has
// n = 1. A row with L = 0, or without buffer, has no columns and counts as
// NULL.
//
// The buffer grows in steps of 4,096 bytes and never shrinks, so refilling a
// row of similar size allocates nothing. Data pointers handed out point into
// the buffer and stay valid until the next call that changes the row.
// Sequential readers walk with GetPosColumn and a running position.
// GetColumn and UpdateColumn also keep the position of the last column they
// reached, so reading or writing columns in rising order does not walk the
// row from its first column each time; every change of the row, and every
// hand-out of the raw buffer, forgets it.
//
// Failures are recorded in the calling thread's error state (location
// "row"): 97 for a null out pointer, 111 for a column that does not exist;
// the row is then unchanged. Memory that cannot be had leaves the row as it
// was and returns -9999 ("Out of memory ...").
//
// Not thread-safe: one thread at a time per row.
#pragma once

#include <cstdint>
#include <memory>

class KZROW {
public:
    KZROW() = default;
    ~KZROW() = default;
    KZROW(const KZROW&) = delete;
    KZROW& operator=(const KZROW&) = delete;
    KZROW(KZROW&&) noexcept = default;
    KZROW& operator=(KZROW&&) noexcept = default;

    // Makes the column area n bytes long; bytes beyond the old length are not
    // initialised. n = 0 is SetNull. Returns 0 or the allocation failure.
    long Resize(unsigned long n);
    // Appends a column; null data appends a NULL column (length taken as 0).
    long AddColumn(const void* data, unsigned long length);
    // Replaces column index (0-based); null data stores a NULL column.
    long UpdateColumn(long index, const void* data, unsigned long length);
    // Reads the column at byte position pos of the column area and advances
    // pos past it. *data is null for a NULL column.
    long GetPosColumn(unsigned long& pos, void** data, unsigned long* length) const;
    // Reads column index (0-based); a missing column gives 111 and leaves the
    // out values of the last column read.
    long GetColumn(unsigned long index, void** data, unsigned long* length) const;
    // Makes this row an exact copy of other's image (NULL when other has no
    // buffer, keeping this one's buffer).
    long Copy(const KZROW& other);
    // Nonzero when there is no buffer or L = 0.
    long IsNull() const { return Size() == 0; }
    // Sets L to 0, keeping the buffer.
    void SetNull();
    // L, or 0 without buffer.
    unsigned long Size() const;
    // The row image itself (4 + Size() bytes), or null. The caller may write
    // through it, so the remembered column position is dropped.
    unsigned char* Buffer() const
    {
        Forget();
        return buffer.get();
    }
    // Bytes allocated (0 without buffer).
    unsigned long Capacity() const { return capacity; }

private:
    void Forget() const
    {
        markIndex = 0;
        markPos = 0;
    }
    // Start of the column area position of column markIndex; (0, 0) is always
    // true of a row with columns.
    unsigned long Locate(unsigned long index) const;

    unsigned long capacity = 0;
    mutable unsigned long markIndex = 0;
    mutable unsigned long markPos = 0;
    std::unique_ptr<unsigned char[]> buffer;
};

// Little-endian 32-bit fields of row images.
inline uint32_t KzLoad32(const unsigned char* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline void KzStore32(unsigned char* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
