// Encoding of the record file's words and headers, shared by the record
// file's sources (not part of the engine's interface).
#pragma once

#include "catalog/kzdatafile.h"

#include <cstdint>

namespace datafile {

inline uint32_t Get32(const unsigned char* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

inline void Put32(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

inline bool ValidStatus(uint32_t status) {
    return status == RECORD_LIVE || status == RECORD_FREE || status == RECORD_MOVED_TO ||
           status == RECORD_MOVED_FROM;
}

// Writes are cut short only at multiples of this: a process killed inside a
// write stops at a page boundary, a power loss at a sector boundary.
constexpr uint64_t kTearUnit = 512;

// The status held by the word p at offset of the file. A status is one byte
// four times over; a write of one cut short where the word crosses a tear
// boundary leaves the bytes before the boundary new and the bytes after it
// old. Such a word reads as its old status: the write never completed, and
// the state before each status write is one that recovery settles. Any
// other word is returned as it is (and is refused as damage).
inline uint32_t StatusAt(const unsigned char* p, uint64_t offset) {
    const uint32_t word = Get32(p);
    if (ValidStatus(word)) return word;
    const uint64_t inUnit = offset % kTearUnit;
    if (inUnit + 4 <= kTearUnit) return word;
    const size_t cut = static_cast<size_t>(kTearUnit - inUnit);  // bytes before the boundary: 1 to 3
    for (size_t i = 1; i < 4; ++i)
        if (p[i] != p[i < cut ? 0 : 3]) return word;
    const uint32_t before = uint32_t{p[3]} * 0x01010101u;
    return ValidStatus(uint32_t{p[0]} * 0x01010101u) && ValidStatus(before) ? before : word;
}

inline void DecodeHeader(const unsigned char* p, uint64_t offset, KZDATAFILERECHDR* h) {
    h->status = StatusAt(p, offset);
    h->link = Get32(p + 4);
    h->kind = static_cast<int32_t>(Get32(p + 8));
    h->slotLength = Get32(p + 12);
    h->dataLength = Get32(p + 16);
}

inline void EncodeHeader(const KZDATAFILERECHDR& h, unsigned char* p) {
    Put32(p, h.status);
    Put32(p + 4, h.link);
    Put32(p + 8, static_cast<uint32_t>(h.kind));
    Put32(p + 12, h.slotLength);
    Put32(p + 16, h.dataLength);
}

enum class SlotCheck { Ok, BadStatus, BadLength };

// Whether the header at offset describes a whole slot of a file of size
// bytes. A free slot's data length is not checked: it holds no data, and a
// write into it cut short inside its header can leave that word part new,
// part old.
inline SlotCheck CheckSlot(const KZDATAFILERECHDR& h, uint64_t offset, uint64_t size) {
    if (!ValidStatus(h.status)) return SlotCheck::BadStatus;
    if (h.slotLength < KZDATAFILE_SLOT_OVERHEAD || offset > size || h.slotLength > size - offset ||
        (h.status != RECORD_FREE && h.dataLength > h.slotLength - KZDATAFILE_SLOT_OVERHEAD))
        return SlotCheck::BadLength;
    return SlotCheck::Ok;
}

// Whether n bytes are what a power cut leaves of a free mark it lost in
// part or whole: each byte the mark's or zero (a piece never written).
inline bool LostFreeMark(const unsigned char* p, uint64_t n) {
    for (uint64_t i = 0; i < n; ++i)
        if (p[i] != 0xA3 && p[i] != 0) return false;
    return true;
}

// Whether the bytes from offset to the end of a file of size bytes are the
// start of a free slot that runs past the end: an append cut short (new
// slots are written free and turned live only once whole). Such a tail is
// no record; writers cut it off, readers stop before it. A power cut may
// also lose 512-byte pieces of an append while the file keeps its new
// length: the pieces read as zeros, the slot's mark or lengths among them.
// Such a tail is told from damage by the file's last word (lastWord): the
// appended slot's own trailer (the length from offset to the end) or lost
// too (zero), which no sound file ends with.
inline bool PartialTail(const unsigned char* p, uint64_t offset, uint64_t size, uint32_t lastWord) {
    const uint64_t left = size - offset;
    if (offset >= size) return false;
    if (left < 4) return LostFreeMark(p, left);
    const bool endsAsAppend = lastWord == 0 || lastWord == left;
    if (Get32(p) != RECORD_FREE) return LostFreeMark(p, 4) && endsAsAppend;
    if (left < KZDATAFILE_RECHDR_SIZE) return true;
    const uint32_t slot = Get32(p + 12);
    return slot > left || (slot < KZDATAFILE_SLOT_OVERHEAD && endsAsAppend);
}

}  // namespace datafile

// Visits the slots from offset from to the end of a file of size bytes,
// each header checked to be a whole slot, until visit returns true. A free
// slot cut short at the end of the file ends the walk like the end of the
// file; *end (when given) gets where the whole slots end.
template <typename Visit>
long KZDATAFILE::ScanSlots(uint64_t from, uint64_t size, Visit visit, uint64_t* end) {
    MapFile(size);
    KZDATAFILERECHDR header;
    if (end) *end = size;
    for (uint64_t pos = from; pos < size; pos += header.slotLength) {
        bool partial = false;
        long rc = TailAt(pos, size, &partial);
        if (rc != 0) return rc;
        if (partial) {
            if (end) *end = pos;
            return 0;
        }
        rc = ReadSlotHeader(pos, size, &header);
        if (rc != 0) return rc;
        if (visit(pos, header)) return 0;
    }
    return 0;
}
