// dBase table files (.DBF) with their memo files (.DBT), read and written in
// place.
//
// Layout (dBase III/IV): a 32-byte header (version, date of last update,
// uint32 record count, uint16 header length, uint16 record length), one
// 32-byte descriptor per field (name, type, length, decimals), the byte 0x0D,
// then fixed-length records, each starting with ' ' (live) or '*' (deleted),
// and a final 0x1A. Memo fields hold a 10-digit block number of the .DBT file
// (512-byte blocks; dBase III text ends with 0x1A 0x1A, dBase IV blocks carry
// an 8-byte header with the length).
//
// Records are numbered from 1; that number is a row's identity. One DbfFile
// is used by one thread at a time; several DbfFile objects (in this process
// or others) may work on one file, and the record count is re-read from the
// header whenever a scan starts.
//
// Sharing. A handle holding the table's write lock (LockForWrite) appends
// and writes records without the header lock: no other writer can change
// the count meanwhile, and the header's count, which readers go by, changes
// once, when the write's appends are done (FlushCount). Otherwise every
// change of the record count (an append, a cut-back) holds
// an exclusive open-file-description lock on the header and re-reads the
// count under it; reading the count, and writing a record in place, hold it
// shared, so a count is never seen at odds with the records there and a
// record is never written past a cut-back end. The memo file's next free
// block is guarded the same way. A handle used in a process other than the
// one that opened it (a child after fork(), whose descriptors share their
// locks with the parent) first opens its files again.
//
// A header is trusted only when it is consistent: its length is 32 bytes per
// field descriptor plus 33, and the record length is 1 plus the field
// lengths. Anything else is refused before a byte is read or written.
//
// Texts: the language-driver byte (header offset 29) names the file's code
// page; texts are transcoded to UTF-8 on reading and back on writing. A file
// without one (0, or a value not known here) holds its bytes as they are.
#pragma once

#include <iconv.h>
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qelib/dbfjournal.h"

namespace qe {

// A POSIX descriptor that closes itself.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Fd& operator=(Fd&& o) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd();
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

class HeaderLock;

struct DbfField {
    std::string name;   // at most 10 characters, kept as written
    char type = 'C';    // C, N, F, D, L or M
    uint8_t length = 0;
    uint8_t decimals = 0;
    uint32_t offset = 0;  // within the record, after the deleted flag
};

// The language-driver byte of the files this library creates (CP1252), and
// the one of files that name no code page: their texts are kept as the
// bytes given (UTF-8).
constexpr uint8_t kCreatedDriver = 0x57;
constexpr uint8_t kNoCodePageDriver = 0x00;

class DbfFile {
public:
    // Opens an existing file read-write (read-only when that is refused).
    // On failure returns null and sets err.
    static std::unique_ptr<DbfFile> Open(const std::string& path, std::string& err);
    // Creates a new file (refused when one exists) with these fields and,
    // when a memo field is among them, its empty memo file.
    static bool Create(const std::string& path, std::vector<DbfField> fields, std::string& err,
                       uint8_t driver = kCreatedDriver);
    // Checks a field list (names, types, widths); err names the fault.
    static bool CheckFields(std::vector<DbfField>& fields, std::string& err);

    const std::string& Path() const { return path_; }
    const std::vector<DbfField>& Fields() const { return fields_; }
    uint32_t RecordLength() const { return recordLength_; }
    bool HasMemo() const { return memoFd_.get() >= 0; }
    // dBase IV memos carry their length; dBase III memos end at 0x1A.
    bool MemoHasLength() const;
    // The code page the language-driver byte names ("CP1252"), or empty.
    const std::string& CodePage() const { return codePage_; }

    // Text of the file's code page to UTF-8 and back. A byte sequence the
    // code page does not define, or a character it cannot hold, is refused
    // (err names it). Without a code page the bytes pass unchanged.
    bool ToUtf8(std::string_view in, std::string& out, std::string& err);
    bool FromUtf8(std::string_view in, std::string& out, std::string& err);

    // Damage found while reading (a record count beyond the records there,
    // a last record cut short), handed out once per handle, and every undo
    // journal set aside unapplied; false when there is none or it was taken
    // already.
    bool TakeDamage(std::string& note);

    // Record count read from the file's header now (never more than the
    // whole records the file holds).
    bool ReadCount(uint32_t& count, std::string& err);
    // Reads records first .. first+n-1 into buf (n * RecordLength bytes);
    // returns how many were complete.
    uint32_t ReadRecords(uint32_t first, uint32_t n, char* buf);
    // Writes record recno in place; refused when the file no longer holds it.
    bool WriteRecord(uint32_t recno, const char* rec, std::string& err);
    // Appends a record and returns its number.
    bool AppendRecord(const char* rec, uint32_t& recno, std::string& err);
    // Marks a record deleted (used to undo an append).
    bool MarkDeleted(uint32_t recno, std::string& err);
    // Undoes appends: drops the trailing records that are among ours; records
    // other handles appended after them stay (ours then stay deleted).
    bool CutBack(const std::vector<uint32_t>& ours, std::string& err);

    // Writing a table. A statement (or a transaction) that writes the table
    // holds its write lock from before its first read to its end, so writers
    // in this and other processes run one after the other. Before the first
    // change, an undo journal (JournalPathFor) is created beside the table
    // and flushed; every record changed in place is journalled there, as it
    // was, before it is written, and every change of the header or growth of
    // the files is announced there before it is made. EndWrite removes the
    // journal and releases the lock. A journal whose writer died is rolled
    // back by whoever opens the table next or takes its write lock, under
    // that lock, when it is whole and belongs to the table as it is; any
    // other journal is set aside unapplied (renamed) with a note
    // (TakeDamage), and the table is left as it is.
    //
    // LockForWrite waits for the lock (a bounded time); true when held.
    // busy, when given, tells whether the lock was refused only because
    // another writer held it for the whole wait.
    bool LockForWrite(std::string& err, bool* busy = nullptr);
    bool WriteLocked() const { return writeLocked_; }
    // Names the current hold of the write lock: a number no other hold in
    // this process shares; 0 when the lock is not held.
    uint64_t WriteHold() const { return writeLocked_ ? writeHold_ : 0; }
    // Creates the journal when this write has none yet.
    bool StartJournal(std::string& err);
    // Journals record recno's image before its first change of this write.
    bool JournalRecord(uint32_t recno, const char* before, std::string& err);
    // Writes the record count that appends of this write left pending (one
    // header update per write, not per row).
    bool FlushCount(std::string& err);
    void EndWrite();
    // Puts the table and memo bytes this write changed on disk: called at
    // commit, before EndWrite removes the journal, so that a committed
    // write (a new table's rows among them) outlives a power cut.
    bool SyncWrites(std::string& err);
    // Removes this write's journal, the removal on disk: the point at which
    // a write without a commit file holds. Called at commit, after
    // SyncWrites, where a failure can still fail the commit; false (err set)
    // when the journal could not be removed or its removal flushed.
    bool EndJournal(std::string& err);
    // Whether this write has a journal (it changed the table).
    bool Journalled() const { return bool(journalFd_); }
    // Names the transaction's commit file in the journal, flushed.
    bool JournalCommitFile(const std::string& path, std::string& err);
    // Puts back what this write changed (from its journal), then ends it.
    bool RollBackWrite(std::string& err);

    // Memo texts: block 0 is "no memo".
    bool ReadMemo(uint32_t block, std::string& out, std::string& err);
    bool WriteMemo(std::string_view text, uint32_t& block, std::string& err);
    // Memo file length in bytes.
    uint64_t MemoSize();
    // Undoes memo writes of this handle made since the file had length
    // `since`: the memos at the file's end that are ours are cut off; memos
    // other handles wrote after them stay. ForgetMemoWrites ends the record.
    void CutBackMemo(uint64_t since);
    void ForgetMemoWrites() { memoWrites_.clear(); }

private:
    // Whether the open file is still the one at the path; whether it is the
    // file of that device and inode.
    bool AtPath() const;
    bool SameFile(uint64_t dev, uint64_t ino) const;
    DbfFile() = default;
    bool Convert(iconv_t& cd, const char* to, const char* from, std::string_view in, std::string& out);
    bool WriteCount(uint32_t count, std::string& err);
    // The count as ReadCount gives it, for a caller holding the header lock.
    bool CountLocked(uint32_t& count, std::string& err);
    // Takes the header lock of the table (memo false) or of its memo file.
    bool LockHeader(bool memo, bool exclusive, HeaderLock& lock, std::string& err);
    // Opens the files again when this process did not open them.
    bool OwnFiles(std::string& err);
    // Writes one record in place under the shared header lock.
    bool WriteInPlace(uint32_t recno, const char* bytes, size_t n, std::string& err);
    // Rolls back a journal left by a writer that is gone; the caller holds
    // the write lock.
    bool Recover(std::string& err);
    // Why the table is not the one the journal was written for, or (for a
    // whole journal) not as that write may have left it; empty when it is.
    std::string JournalMismatch(const JournalScan& scan);
    // Renames a journal that is not applied and notes it.
    bool SetAsideJournal(const std::string& jpath, const std::string& why, std::string& err);
    // Writes a journal entry at its end (the journal cut back there when
    // the write fails).
    bool AppendJournal(const std::string& entry, std::string& err);
    // Announces in the journal the header bytes 0-7 about to be written and
    // the file lengths the write may reach.
    bool JournalState(const HeaderStart& header, std::string& err);

    std::string path_;
    Fd fd_;
    Fd memoFd_;
    pid_t opener_ = 0;  // the process that opened fd_ and memoFd_
    bool readOnly_ = false;
    uint8_t version_ = 0x03;
    uint16_t headerLength_ = 0;
    uint16_t recordLength_ = 0;
    uint32_t memoBlockSize_ = 512;
    std::vector<std::pair<uint64_t, uint64_t>> memoWrites_;  // [start, end) of this handle's memos
    std::vector<DbfField> fields_;
    std::string codePage_;
    iconv_t toUtf8_ = iconv_t(-1);
    iconv_t fromUtf8_ = iconv_t(-1);
    std::string damage_;
    bool damageTaken_ = false;
    // The write in progress.
    bool writeLocked_ = false;
    uint64_t writeHold_ = 0;
    Fd journalFd_;
    uint64_t journalEnd_ = 0;
    uint32_t journalCount_ = 0;   // records at the journal's start
    uint32_t journalSeal_ = 0;    // the journal head's checksum
    HeaderStart journalHeader_{}; // the table's header bytes 0-7 as last written
    uint64_t tableLimit_ = 0;     // the longest the write may make the table file
    uint64_t memoLimit_ = 0;      // and the memo file, as announced
    std::vector<bool> journalled_;  // by record number
    std::string journalNote_;     // journals set aside, not yet handed out
    // Appends under the write lock leave the header's count as it was until
    // FlushCount; this handle reads its own count meanwhile.
    bool countPending_ = false;
    uint32_t pendingCount_ = 0;
    // The record count read under the write lock: no other handle changes
    // it while the lock is held, so it is read once per hold (heldCountHold_
    // is the hold it belongs to, 0 when none).
    uint32_t heldCount_ = 0;
    uint64_t heldCountHold_ = 0;
    // Records read one at a time under the write lock (a write's before
    // images) come from one block read at once, kept equal to the file by
    // this handle's writes in place; heldBlockHold_ is the hold it belongs
    // to, 0 when none.
    std::string heldBlock_;
    uint32_t heldBlockFirst_ = 0;
    uint32_t heldBlockCount_ = 0;
    uint64_t heldBlockHold_ = 0;
    std::string appendImage_;
    // Records appended under the write lock and not yet written: they follow
    // the file's records from appendAt_ on. Written in blocks, and before
    // anything reads or changes the file past its records.
    std::string appendBuffer_;
    off_t appendAt_ = 0;
    bool FlushAppends(std::string& err);
    // Changes in place under the journal wait here as whole records, in runs
    // of consecutive records keyed by the first one's number, and go to the
    // file in batches, one write a run, each batch after one flush of the
    // journal entries that cover it; this handle's reads see them
    // meanwhile.
    std::map<uint32_t, std::string> inPlace_;
    size_t inPlaceBytes_ = 0;
    std::string inPlaceSpare_;  // a flushed run's room, for the next run of the write
    uint64_t journalSynced_ = 0;  // the journal's length on disk
    bool journalNamed_ = false;   // its name in the directory is on disk too
    void KeepInPlace(uint32_t recno, const char* record);
    void DropInPlace();
    bool FlushInPlace(std::string& err);
    // Keeps the block of records read for before images equal to what this
    // handle wrote; lays this handle's unwritten changes over bytes read.
    void KeepHeldBlock(uint32_t recno, const char* bytes, size_t n);
    void OverlayInPlace(char* buf, off_t at, size_t len) const;
    // Record and image entries not yet in the journal: written, all at
    // once, before any change they cover reaches the table (SyncJournal).
    std::string journalPending_;
    // Writes the gathered entries once they fill a chunk (not flushed).
    bool SpillJournal(std::string& err);
    void JournalImage(uint32_t recno, const char* record);
    // Flushes the journal's entries not yet on disk: before any change of
    // the table that they cover or announce.
    bool SyncJournal(std::string& err);

public:
    ~DbfFile();
    DbfFile(const DbfFile&) = delete;
    DbfFile& operator=(const DbfFile&) = delete;
};

// The code page a language-driver byte names, or null.
const char* CodePageOfDriver(uint8_t driver);
// The path of a file beside a .DBF file: the extension replaced by the
// given one (upper case), in lower case when the table's is.
std::string SiblingPath(const std::string& dbfPath, const char* extension);
// The memo file: ".DBT".
std::string MemoPathFor(const std::string& dbfPath);
// The undo journal of a write in progress: ".DBJ".
std::string JournalPathFor(const std::string& dbfPath);

// Flushes the directory holding path, so that a file created, renamed or
// removed there stays so after a power cut; false (errno set) when it
// cannot be.
bool SyncDirectoryOf(const std::string& path);
// Removes path and flushes its directory; true when the file is gone for
// good (or was not there).
bool UnlinkDurably(const std::string& path);
// A new table's files are made under names "QEDBF<pid>-<n>-...TMP" beside
// it; RemoveStaleTemporaries removes those of makers that are gone.
inline constexpr const char* kTemporaryPrefix = "QEDBF";
inline constexpr const char* kTemporarySuffix = ".TMP";
void RemoveStaleTemporaries(const std::string& dir);

}  // namespace qe
