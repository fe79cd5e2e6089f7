/*
 * Writes and reads back the undo journal laid out in dbfjournal.h. EncodeJournalHead must run
 * first because it yields the seal, and every entry builder seeds its closing CRC-32 with that
 * seal. ReadJournal checks the head, recomputes the same seal and walks the entries in file order.
 * It stops at the first entry that is cut short or fails its checksum. It gathers states, limits,
 * images, pieces and the commit file, and either passes each record entry to apply or keeps only
 * that record's checksums.
 */
#include "qelib/dbfjournal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qe {

namespace {

constexpr char kMagic[8] = {'Q', 'E', 'D', 'B', 'F', 'J', '0', '2'};

// Tables of the CRC-32 eight bytes at a time: v[0] the byte's own, v[k] the
// byte's followed by k zero bytes.
struct CrcTable {
    uint32_t v[8][256];
    // v() zero-fills the array first, as a constexpr constructor requires, so kCrc is built
    // entirely at compile time.
    constexpr CrcTable() : v()
    {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            // Standard reflected CRC-32: each of the eight bit steps shifts right and xors the
            // reflected polynomial when the low bit was set.
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            v[0][i] = c;
        }
        for (uint32_t i = 0; i < 256; ++i)
            for (int k = 1; k < 8; ++k) v[k][i] = (v[k - 1][i] >> 8) ^ v[0][v[k - 1][i] & 0xFF];
    }
};
constexpr CrcTable kCrc;

uint32_t Get32(const unsigned char* p)
{
    // Little-endian whatever the host order: bytes 01 02 03 04 read as 0x04030201.
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
uint64_t Get64(const unsigned char* p) { return uint64_t(Get32(p)) | (uint64_t(Get32(p + 4)) << 32); }

void Store32(unsigned char* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

void Put32(std::string& s, uint32_t v)
{
    const char b[4] = {char(uint8_t(v)), char(uint8_t(v >> 8)), char(uint8_t(v >> 16)), char(uint8_t(v >> 24))};
    s.append(b, 4);
}
void Put64(std::string& s, uint64_t v)
{
    Put32(s, uint32_t(v));
    Put32(s, uint32_t(v >> 32));
}

// Closes an entry (or the head) with the CRC of its bytes, which start at
// `start` of s.
void Seal(std::string& s, uint32_t from, size_t start = 0)
{
    Put32(s, Crc32(s.data() + start, s.size() - start, from));
}

bool Fail(JournalScan& scan, JournalScan::Kind kind, std::string fault)
{
    scan.kind = kind;
    scan.fault = std::move(fault);
    return false;
}

}  // namespace

// The value is inverted on entry and exit, so passing an earlier result as crc continues it.
// Crc32(b, Crc32(a)) equals the CRC of a followed by b. An entry sealed from the journal's seal
// therefore checks as if the head's 84 bytes preceded it.
uint32_t Crc32(const void* data, size_t n, uint32_t crc)
{
    const auto* p = static_cast<const unsigned char*>(data);
    crc = ~crc;
    // Eight bytes per step: only the low word is xored with the running CRC. Its first byte is
    // followed by seven more bytes, so it uses v[7], and each later byte uses one table lower.
    for (; n >= 8; n -= 8, p += 8) {
        const uint32_t lo = crc ^ Get32(p), hi = Get32(p + 4);
        crc = kCrc.v[7][lo & 0xFF] ^ kCrc.v[6][(lo >> 8) & 0xFF] ^ kCrc.v[5][(lo >> 16) & 0xFF] ^ kCrc.v[4][lo >> 24] ^
              kCrc.v[3][hi & 0xFF] ^ kCrc.v[2][(hi >> 8) & 0xFF] ^ kCrc.v[1][(hi >> 16) & 0xFF] ^ kCrc.v[0][hi >> 24];
    }
    // The remaining 0-7 bytes go one at a time.
    for (; n > 0; --n, ++p) crc = kCrc.v[0][(crc ^ *p) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// Bytes 0-83 in the header's order, then their CRC at 84, for 88 bytes, which is kJournalHeadSize.
std::string EncodeJournalHead(const JournalHead& h, uint32_t& seal)
{
    std::string s(kMagic, sizeof kMagic);
    Put32(s, h.recordLength);
    Put32(s, h.headerLength);
    Put32(s, h.count);
    Put32(s, h.memoBlockSize);
    Put64(s, h.memoLength);
    Put64(s, h.tableLength);
    Put64(s, h.tableDev);
    Put64(s, h.tableIno);
    Put64(s, h.memoDev);
    Put64(s, h.memoIno);
    s.append(reinterpret_cast<const char*>(h.start.data()), h.start.size());
    Put32(s, h.layoutCrc);
    seal = Crc32(s.data(), s.size());
    Put32(s, seal);
    return s;
}

// 4 + length + 4 bytes, the 8 + recordLength that ReadJournal expects for a record entry. The
// buffer is resized once and filled in place.
void AppendRecordEntry(std::string& out, uint32_t seal, uint32_t recno, const char* record, size_t length)
{
    const size_t start = out.size();
    out.resize(start + 8 + length);
    auto* p = reinterpret_cast<unsigned char*>(out.data() + start);
    Store32(p, recno);
    std::memcpy(p + 4, record, length);
    Store32(p + 4 + length, Crc32(p, 4 + length, seal));
}

// A leading 0 marks a state entry. 4 + 8 + 8 + 8 + 4 gives its 32 bytes, kJournalStateSize.
std::string JournalStateEntry(uint32_t seal, const HeaderStart& header, uint64_t tableLimit, uint64_t memoLimit)
{
    std::string s;
    Put32(s, 0);
    s.append(reinterpret_cast<const char*>(header.data()), header.size());
    Put64(s, tableLimit);
    Put64(s, memoLimit);
    Seal(s, seal);
    return s;
}

std::vector<uint32_t> PieceCrcs(const char* record, size_t length, uint64_t at)
{
    std::vector<uint32_t> crcs;
    for (size_t from = 0; from < length;) {
        // Cuts at the next 512-byte file boundary. With at=500 and length=30, the first piece ends
        // at 512-500=12, and the second runs from 12 to 30.
        const size_t to = std::min<uint64_t>(length, (at + from) / kJournalPiece * kJournalPiece + kJournalPiece - at);
        crcs.push_back(Crc32(record + from, to - from));
        from = to;
    }
    return crcs;
}

void AppendImageEntry(std::string& out, uint32_t seal, uint32_t recno, const char* record, size_t length,
                      uint64_t at)
{
    // The record's first and last bytes lie in one 512-byte block: at=500 with length 12 ends at
    // byte 511, so a plain image entry suffices.
    if (at / kJournalPiece == (at + length - 1) / kJournalPiece) {
        unsigned char e[kJournalImageSize];
        Store32(e, kJournalImageMark);
        Store32(e + 4, recno);
        Store32(e + 8, Crc32(record, length));
        // The CRC covers the entry's first 12 bytes, seeded with the seal.
        Store32(e + 12, Crc32(e, 12, seal));
        out.append(reinterpret_cast<const char*>(e), sizeof e);
    } else {
        // Mark, record number, n, n CRCs and a closing CRC make 16 + 4n bytes, the size
        // ReadJournal computes for a pieces entry.
        const size_t start = out.size();
        std::string& s = out;
        const std::vector<uint32_t> crcs = PieceCrcs(record, length, at);
        Put32(s, kJournalPiecesMark);
        Put32(s, recno);
        Put32(s, uint32_t(crcs.size()));
        for (uint32_t crc : crcs) Put32(s, crc);
        Seal(s, seal, start);
    }
}

// 8 bytes of mark and length, the path, then a CRC: 12 + n bytes.
std::string JournalCommitEntry(uint32_t seal, const std::string& commitFile)
{
    std::string s;
    Put32(s, kJournalCommitMark);
    Put32(s, uint32_t(commitFile.size()));
    s += commitFile;
    Seal(s, seal);
    return s;
}

bool ReadJournal(int fd, JournalScan& scan, const JournalApply* apply)
{
    // Reset first, so every early return leaves the other fields empty. A false return without
    // Fail keeps kind Unused.
    scan = JournalScan();
    struct stat st {};
    if (fstat(fd, &st) != 0) return Fail(scan, JournalScan::Unreadable, std::strerror(errno));
    const uint64_t size = uint64_t(st.st_size);
    unsigned char h[kJournalHeadSize];
    const size_t have = size_t(std::min<uint64_t>(size, sizeof h));
    if (!ReadAll(fd, h, have, 0)) return Fail(scan, JournalScan::Unreadable, std::strerror(errno));
    // The head goes to disk in one write before the table changes: a head
    // cut short (of this format) comes from a write that changed nothing.
    // A journal whose bytes a power cut lost before its first flush reads
    // as zeros: it too was made before any change.
    if (std::all_of(h, h + have, [](unsigned char c) { return c == 0; })) return false;
    // Only the bytes present are compared, so a head cut inside the magic still counts as this
    // format and reads as Unused, not Foreign.
    if (std::memcmp(h, kMagic, std::min(have, sizeof kMagic)) != 0)
        return Fail(scan, JournalScan::Foreign, "it is of another format");
    if (have < sizeof h) return false;
    JournalHead& j = scan.head;
    j.recordLength = Get32(h + 8);
    j.headerLength = Get32(h + 12);
    j.count = Get32(h + 16);
    j.memoBlockSize = Get32(h + 20);
    j.memoLength = Get64(h + 24);
    j.tableLength = Get64(h + 32);
    j.tableDev = Get64(h + 40);
    j.tableIno = Get64(h + 48);
    j.memoDev = Get64(h + 56);
    j.memoIno = Get64(h + 64);
    std::memcpy(j.start.data(), h + 72, 8);
    j.layoutCrc = Get32(h + 80);
    // The seal every entry's checksum is tested against.
    const uint32_t seal = Crc32(h, 84);
    if (Get32(h + 84) != seal) return Fail(scan, JournalScan::Damaged, "its head fails its checksum");
    scan.headSound = true;
    // Example: header 33, 10 records of 100 bytes need a table length of at least 1033.
    if (j.recordLength < 1 || j.recordLength > 0xFFFF || j.headerLength < 33 || j.headerLength > 0xFFFF ||
        j.headerLength + uint64_t(j.count) * j.recordLength > j.tableLength)
        return Fail(scan, JournalScan::Damaged, "its head describes no possible table");
    // The count is the one of the header bytes it keeps, or (a header that
    // counted more than the file held) the whole records of the file.
    if (Get32(j.start.data() + 4) != j.count && (j.tableLength - j.headerLength) / j.recordLength != j.count)
        return Fail(scan, JournalScan::Damaged, "its record count contradicts the table header it keeps");
    // The start is the first header the table may hold. The limits then only grow, through state
    // entries.
    scan.states.push_back(j.start);
    scan.tableLimit = j.tableLength;
    scan.memoLimit = j.memoLength;

    const size_t recordEntry = 8 + size_t(j.recordLength);
    // Large enough for a record or state entry. Pieces and commit entries grow it below.
    std::vector<unsigned char> e(std::max(recordEntry, kJournalStateSize));
    uint64_t at = kJournalHeadSize;
    // An entry cut short at the end was being written when the writer
    // stopped; the change it was to precede was never made.
    while (at + 4 <= size && ReadAll(fd, e.data(), 4, off_t(at))) {
        const uint32_t recno = Get32(e.data());
        // The first word tells the kind. 0 is a state entry, a mark is an image, pieces or commit
        // entry, and any other value is a record number.
        size_t n = recno == 0 ? kJournalStateSize : recno == kJournalImageMark ? kJournalImageSize : recordEntry;
        if (recno == kJournalCommitMark || recno == kJournalPiecesMark) {
            // The length field follows the mark for a commit entry, and follows the mark and
            // record number for a pieces entry.
            const size_t lengthAt = recno == kJournalCommitMark ? 4 : 8;
            if (at + lengthAt + 4 > size) break;
            if (!ReadAll(fd, e.data(), lengthAt + 4, off_t(at)))
                return Fail(scan, JournalScan::Unreadable, std::strerror(errno));
            const uint32_t length = Get32(e.data() + lengthAt);
            // A record of at most 65535 bytes has at most 129 pieces.
            const bool possible = recno == kJournalCommitMark ? length > 0 && length <= 4096
                                                              : length > 1 && length <= 65535 / kJournalPiece + 2;
            if (!possible) {
                scan.torn = "the entry at byte " + std::to_string(at) + " is not one";
                break;
            }
            n = recno == kJournalCommitMark ? 12 + size_t(length) : 16 + 4 * size_t(length);
            if (e.size() < n) e.resize(n);
        }
        // An entry running past the file's end is treated as cut short: the loop ends and the
        // journal still reads as Whole.
        if (at + n > size) break;
        if (!ReadAll(fd, e.data(), n, off_t(at)))
            return Fail(scan, JournalScan::Unreadable, std::strerror(errno));
        // Entries written after the journal's last flush may come back from
        // a power cut in pieces; the changes they were to precede were never
        // made. An entry that fails its checksum therefore ends the journal,
        // as one cut short does, and the table is checked against the
        // entries before it.
        if (Get32(e.data() + n - 4) != Crc32(e.data(), n - 4, seal)) {
            scan.torn = "the entry at byte " + std::to_string(at) + " fails its checksum";
            break;
        }
        if (recno == 0) {
            HeaderStart s;
            std::memcpy(s.data(), e.data() + 4, 8);
            scan.states.push_back(s);
            // The limits are the largest over the start and every state read so far.
            scan.tableLimit = std::max(scan.tableLimit, Get64(e.data() + 12));
            scan.memoLimit = std::max(scan.memoLimit, Get64(e.data() + 20));
        } else if (recno == kJournalCommitMark) {
            // The path is the n - 12 bytes between the length and the CRC. A later commit entry
            // replaces an earlier one.
            scan.commitFile.assign(reinterpret_cast<const char*>(e.data() + 8), n - 12);
        } else if (recno == kJournalImageMark) {
            scan.images.emplace_back(Get32(e.data() + 4), Get32(e.data() + 8));
        } else if (recno == kJournalPiecesMark) {
            std::vector<uint32_t> crcs(Get32(e.data() + 8));
            for (size_t i = 0; i < crcs.size(); ++i) crcs[i] = Get32(e.data() + 12 + 4 * i);
            scan.pieces.emplace_back(Get32(e.data() + 4), std::move(crcs));
        } else if (recno > j.count) {
            return Fail(scan, JournalScan::Damaged,
                        "it holds record " + std::to_string(recno) + ", the table had " + std::to_string(j.count));
        } else if (apply && !(*apply)(recno, reinterpret_cast<const char*>(e.data() + 4))) {
            return false;
        } else if (!apply) {
            const char* record = reinterpret_cast<const char*>(e.data() + 4);
            scan.befores.emplace_back(recno, Crc32(record, j.recordLength));
            // For header 33, length 100 and record 5, the offset is 433 and the last byte is 532.
            // That crosses 512, so piece checksums are kept as well.
            const uint64_t offset = j.headerLength + uint64_t(recno - 1) * j.recordLength;
            if (offset / kJournalPiece != (offset + j.recordLength - 1) / kJournalPiece)
                scan.pieces.emplace_back(recno, PieceCrcs(record, j.recordLength, offset));
        }
        at += n;
    }
    // Whole even when torn names an entry that ended the reading early.
    scan.kind = JournalScan::Whole;
    return true;
}

}  // namespace qe
