// The undo journal of a dBase write (<table>.DBJ): its layout, its
// checksums, and reading it back whole before any of it is applied.
//
//   0  8 bytes  "QEDBFJ02"
//   8  uint32   record length of the table
//  12  uint32   header length of the table
//  16  uint32   records when the write began
//  20  uint32   memo block size
//  24  uint64   memo file length when the write began
//  32  uint64   table file length when the write began
//  40  uint64   device of the table file
//  48  uint64   inode of the table file
//  56  uint64   device of the memo file (0 without one)
//  64  uint64   inode of the memo file
//  72  8 bytes  the table's header bytes 0-7 (version, date, count) then
//  80  uint32   CRC-32 of the table's header from byte 8 on (lengths, fields)
//  84  uint32   CRC-32 of bytes 0-83: the journal's seal
//  88  entries, each closed by the CRC-32 of its bytes, started from the seal:
//      record: uint32 record number (1 on), the record's bytes before the
//              write, CRC
//      state:  uint32 0, the header bytes 0-7 the write is about to put in
//              the table, uint64 the longest the table file may then be,
//              uint64 the longest the memo file may then be, CRC
//      image:  uint32 0xFFFFFFFF, uint32 record number, CRC-32 of the
//              record's bytes as the write made them, CRC
//      pieces: uint32 0xFFFFFFFD, uint32 record number, uint32 n, the
//              CRC-32 of each of the n pieces of the record's bytes as the
//              write made them, CRC (an image of a record that crosses a
//              512-byte boundary of the file, in place of an image entry)
//
//      commit: uint32 0xFFFFFFFE, uint32 n, the n bytes of the path of the
//              transaction's commit file, CRC
//
// A write that spans several tables names in each table's journal, before
// the first table's journal goes, one commit file that exists until the
// transaction commits: a journal naming a commit file that is gone belongs
// to a committed transaction and is not applied.
//
// Every record the write changed (in place or appended) holds on disk its
// image from before the write or one of its images entered: a record that
// holds neither was changed by someone else, and the journal is not the
// table's to apply. A write cut short (a kill inside the system call, a
// power cut) stops only at a 512-byte boundary of the file, so a record
// that crosses one may hold the pieces of different images: each piece is
// then checked on its own.
//
// A state entry is written before the change it announces, so that the
// table left by a killed write always matches the journal's start or one of
// its states.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qe {

// Positioned read of all n bytes, retrying after interruptions and partial
// reads; false on an error or at the file's end.
bool ReadAll(int fd, void* buf, size_t n, off_t at);

// A table header's bytes 0-7: version, date of last update, record count.
using HeaderStart = std::array<unsigned char, 8>;

constexpr size_t kJournalHeadSize = 88;
constexpr size_t kJournalStateSize = 32;
constexpr size_t kJournalImageSize = 16;
constexpr uint32_t kJournalImageMark = 0xFFFFFFFF;
constexpr uint32_t kJournalCommitMark = 0xFFFFFFFE;
constexpr uint32_t kJournalPiecesMark = 0xFFFFFFFD;
// The unit a write cut short keeps or loses whole: a disk sector, and a
// divisor of every page size the page cache copies a write in.
constexpr uint64_t kJournalPiece = 512;

uint32_t Crc32(const void* data, size_t n, uint32_t crc = 0);

// What a journal records of the table it was written for.
struct JournalHead {
    uint32_t recordLength = 0;
    uint32_t headerLength = 0;
    uint32_t count = 0;
    uint32_t memoBlockSize = 0;
    uint64_t memoLength = 0;
    uint64_t tableLength = 0;
    uint64_t tableDev = 0, tableIno = 0;
    uint64_t memoDev = 0, memoIno = 0;
    HeaderStart start{};
    uint32_t layoutCrc = 0;
};

// The head's bytes; seal receives the checksum every entry starts from.
std::string EncodeJournalHead(const JournalHead& head, uint32_t& seal);
// Record and image entries are appended to out, where a write gathers the
// entries it has not yet written.
void AppendRecordEntry(std::string& out, uint32_t seal, uint32_t recno, const char* record, size_t length);
std::string JournalStateEntry(uint32_t seal, const HeaderStart& header, uint64_t tableLimit, uint64_t memoLimit);
// The image entry of a record at file offset `at`: a pieces entry when the
// record crosses a 512-byte boundary.
void AppendImageEntry(std::string& out, uint32_t seal, uint32_t recno, const char* record, size_t length,
                      uint64_t at);
// The CRC-32 of each piece of a record at file offset `at`, cut at the
// file's 512-byte boundaries (one piece for a record that crosses none).
std::vector<uint32_t> PieceCrcs(const char* record, size_t length, uint64_t at);
std::string JournalCommitEntry(uint32_t seal, const std::string& commitFile);

// A journal read through, every checksum checked.
struct JournalScan {
    enum Kind {
        Unused,   // cut short in its head: made before any change
        Foreign,  // another format (another program's, or an older one)
        Damaged,  // a checksum that fails, an entry outside the table
        Whole,    // whole entries, perhaps followed by one cut short or torn
        Unreadable,  // the system refused a read
    } kind = Unused;
    std::string fault;  // what makes it foreign, damaged or unreadable
    bool headSound = false;  // head read whole and its checksum right
    JournalHead head;
    // Header bytes 0-7 the table may hold now: its start and every state.
    std::vector<HeaderStart> states;
    // The longest the write may have made the table and memo files.
    uint64_t tableLimit = 0, memoLimit = 0;
    // (record number, CRC-32 of its bytes): the images before the write
    // and those the write made.
    std::vector<std::pair<uint32_t, uint32_t>> befores, images;
    // The same by pieces, for records that cross a 512-byte boundary.
    std::vector<std::pair<uint32_t, std::vector<uint32_t>>> pieces;
    // The commit file the journal names; empty for a write of one table.
    std::string commitFile;
    // Why the entries end before the file does (an entry that fails its
    // checksum or is none), or empty.
    std::string torn;
};

// Reads the journal open at fd. apply, when given, is called for every
// record entry in order (for a journal a reading without it found whole);
// false from it stops the reading and is returned.
using JournalApply = std::function<bool(uint32_t recno, const char* record)>;
bool ReadJournal(int fd, JournalScan& scan, const JournalApply* apply = nullptr);

}  // namespace qe
