// KZDATAFILE: the record file under every application file.
//
// Format (every integer an unsigned 32-bit little-endian word):
//   file header, 8 bytes: signature 0xA5A5A5A5, count of updates in progress;
//   record slots from offset 8, back to back to the end of the file:
//     status, link, kind, slot length, data length   (the 20-byte record header)
//     data, zero slack,
//     trailer = slot length                            (so walks can step back)
// A record's number is the byte offset of its slot. There is no index and no
// free list: a new record takes the first free slot it fits whole, else goes
// at the end. Live data is never overwritten: every update relocates the
// record (old MOVED_FROM, new slot written whole, new MOVED_TO, old FREE, new
// LIVE) under a raised count of updates in progress, and Open settles
// relocations that a crash interrupted so that exactly one copy stays live.
// A new slot is written whole as FREE and turned live by its status word
// only once its data is on disk, so a cut-short write leaves at most a free
// slot; one cut short at the end of the file (an append that never
// completed) is passed over by readers and cut off by the next change or
// recovery. A change that fails puts back what it wrote. Inserts and
// deletes raise the count of changes in progress too, so that Open settles
// whatever a change cut short left. A write cut short by a kill or a power
// loss stops at a page or sector boundary; a status word across one can be
// left part new, part old, and reads as its old status (the state before
// that write, which recovery settles) until it is written whole again.
//
// Locks: bytes 0-7 exclusively (1000 ms) around every change and while Open
// checks the header, shared while a record or a walk step is read, so a
// reader never sees a change half done; a record's whole slot while the
// caller asks for it (GetRec and the walks). A file opened exclusive takes
// no locks.
//
// Every method returns 0 or a code recorded in the calling thread's error
// state: an OS/2 code (LogDosErr, module "datafile"), 200 "End of file
// reached." (also the normal end of a walk), or -9999 with a text. Lengths
// read from the file are checked against the file before they are used; a
// damaged file gives an error, never a read past a record.
//
// Durability: every write that a later write depends on is made durable
// (fdatasync) before the next one: an insert costs two flushes (data, then
// the live mark), a delete one, an update four (the old copy's release and
// the new copy's activation share one: recovery frees an old copy still
// marked moved-from whose partner is live and links back to it).
//
// Index: the slots, the free slots and the live records by kind and first
// field are kept in memory between operations, so that a name lookup or a
// search for room does not walk every slot. The index is checked against
// the file's stamp (platform::FileStamp) under the header lock before each
// use and rebuilt by one walk when any handle changed the file since; this
// handle's own changes keep it in step. Nothing of it is on disk, so a kill
// loses nothing.
//
// One object belongs to one thread at a time: the position and the current
// header are unguarded state. Several objects and processes may share a
// file.
#pragma once

#include "platform/osfile.h"

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <string_view>
#include <vector>

class KZSTRING;

constexpr uint32_t KZDATAFILE_SIGNATURE = 0xA5A5A5A5u;
constexpr unsigned long KZDATAFILE_HEADER_SIZE = 8;
constexpr unsigned long KZDATAFILE_RECHDR_SIZE = 20;
constexpr unsigned long KZDATAFILE_SLOT_OVERHEAD = 24;  // record header + trailer

enum KZRECSTATUS : uint32_t {
    RECORD_LIVE = 0xA4A4A4A4u,
    RECORD_FREE = 0xA3A3A3A3u,
    RECORD_MOVED_TO = 0xA2A2A2A2u,
    RECORD_MOVED_FROM = 0xA1A1A1A1u,
};

struct KZDATAFILEHDR {
    uint32_t signature = 0;
    uint32_t updates = 0;  // count of updates in progress
};

// A stretch of a damaged file that Repair passed over without copying it.
struct KZDATAFILESKIP {
    unsigned long offset = 0;
    unsigned long length = 0;
};

struct KZDATAFILERECHDR {
    uint32_t status = 0;
    uint32_t link = 0;        // partner slot of a relocation, else 0
    int32_t kind = 0;         // record kind (object type code, 6 relation)
    uint32_t slotLength = 0;  // whole slot, header and trailer included
    uint32_t dataLength = 0;
};

class KZDATAFILE {
public:
    KZDATAFILE() = default;
    ~KZDATAFILE();
    KZDATAFILE(const KZDATAFILE&) = delete;
    KZDATAFILE& operator=(const KZDATAFILE&) = delete;

    // Opens name read-write, deny-read-write when exclusive, else shared.
    // create: the file must not exist yet; otherwise an existing file is
    // opened and a missing one created. An existing file's signature is
    // checked and interrupted updates are settled.
    // An existing file that cannot be written (a read-only file system, no
    // write permission, an immutable file) is opened to read, with a
    // warning that names it and the cause; every change of it is then
    // refused with that word (ReadOnly()).
    long Open(const char* name, unsigned long exclusive, unsigned long create);
    // Why the open file cannot be written ("" when it can).
    const std::string& ReadOnly() const { return m_readOnly; }
    long Close();
    // Gives a damaged file a backup name that names no existing file and
    // replaces it under name, in one step once written and flushed, by a
    // new file holding every readable record.
    // Leaves this object closed. RepairSkipped() lists what was passed over.
    long Repair(const char* name);
    // Whether name is a record file without damage: its signature whole and
    // its slots whole from the file header to the end (an append cut short
    // and relocation marks that Open settles count as sound). *sound is
    // false for a damaged file; an error only when the file cannot be read.
    static long CheckSound(const char* name, bool* sound);
    const std::vector<KZDATAFILESKIP>& RepairSkipped() const { return m_skipped; }
    // The name the last Repair moved the damaged file to ("" before one).
    const std::string& RepairBackup() const { return m_backup; }

    long SetFilePtr(long distance, unsigned long method, unsigned long* newPosition);
    long GetPos(unsigned long* position);
    long SetPos(unsigned long position);
    // Exactly count bytes at the position (fewer: 200); the position moves past them.
    long Read(void* buffer, unsigned long count);
    long Write(const void* buffer, unsigned long count);

    // Locks a byte range, shared or exclusive, waiting up to timeout ms;
    // fails at once when another holder's lock covers the range's first byte.
    long LockData(unsigned long offset, unsigned long length, unsigned long timeout,
                  unsigned long exclusive);
    long UnlockData(unsigned long offset, unsigned long length);

    long ReadRecHeader(unsigned long offset, KZDATAFILERECHDR* header);
    long WriteRecHeader(unsigned long offset, const KZDATAFILERECHDR* header);
    long FindEmptyRecordPos(unsigned long dataLength, unsigned long* offset,
                            unsigned long* slotLength);
    long WriteRec(unsigned long status, unsigned long link, long kind, unsigned long slotLength,
                  unsigned long dataLength, const void* data, unsigned long offset);

    long InsertRec(long kind, const void* data, unsigned long length);
    long AppendRec(long kind, const void* data, unsigned long length);
    // Rewrites the current record; it moves to a new slot, so its number
    // changes (read it back with RecordNumber or GetPos).
    long UpdateRec(long kind, const void* data, unsigned long length);
    long DeleteRec();

    long GetHeader();
    // Reads the live record at the position into data (with a NUL after it).
    long GetRec(KZSTRING& data, unsigned long lock, unsigned long exclusive, unsigned long timeout);
    long GetFirstRec(long kind, KZSTRING& data, unsigned long lock, unsigned long exclusive,
                     unsigned long timeout);
    long GetNextRec(long kind, KZSTRING& data, unsigned long lock, unsigned long exclusive,
                    unsigned long timeout);
    long GetPrevRec(long kind, KZSTRING& data, unsigned long lock, unsigned long exclusive,
                    unsigned long timeout);
    long GetLastRec(long kind, KZSTRING& data, unsigned long lock, unsigned long exclusive,
                    unsigned long timeout);
    long UnlockRec(unsigned long recordNumber);
    // Positions on the first live record of kind whose data match accepts
    // and reads it into data; 200 when none does. One pass under one read
    // lock, the data looked at in place, so a lookup by name costs no more
    // than a scan of the slot headers.
    using RecordMatch = std::function<bool(std::string_view)>;
    long FindRec(long kind, const RecordMatch& match, KZSTRING& data);
    // Positions on the first live record of kind whose first field (the
    // data up to the first 0xFF byte) equals name, ASCII letters folded,
    // and reads it; 200 when none does. Answered from the index.
    long FindNamed(long kind, std::string_view name, KZSTRING& data);

    long ProcessIncompleteUpdates();

    bool IsOpen() const { return m_handle != platform::kNoFile; }
    // The header last read by GetHeader, GetRec or a walk.
    const KZDATAFILERECHDR& CurrentHeader() const { return m_current; }
    // The current record number (the position).
    unsigned long RecordNumber() const { return m_pos; }

private:
    long LockHeader();
    long RefuseReadOnly();
    long UnlockHeader();
    long FinishChange(long rc);
    long BeginRead(bool* locked);
    void EndRead(bool locked);
    long TailAt(uint64_t offset, uint64_t size, bool* partial);
    long SettleTail(uint64_t* size);
    long FindRoom(uint64_t size, unsigned long dataLength, unsigned long* offset,
                  unsigned long* slotLength, bool settle);
    long WriteStatus(unsigned long offset, uint32_t status, bool durable);
    long ReadRecord(unsigned long pos, uint64_t size, KZSTRING& data, unsigned long lock,
                    unsigned long exclusive, unsigned long timeout);
    long WholeEnd(uint64_t size, uint64_t* end);
    long CheckNotHeld(unsigned long offset, unsigned long length);
    long WriteHeaderAt(unsigned long offset, const KZDATAFILERECHDR& header, bool durable);
    long StoreNew(long kind, const void* data, unsigned long length, bool atEnd);
    long EndSlot(uint64_t size, unsigned long dataLength, unsigned long* offset,
                 unsigned long* slotLength);
    template <typename Visit>
    long ScanSlots(uint64_t from, uint64_t size, Visit visit, uint64_t* end = nullptr);
    long ReadAt(uint64_t offset, void* buffer, unsigned long count, int line);
    // The data of the live record at pos: in place where the file is mapped,
    // else read into copy.
    long RecordData(uint64_t pos, const KZDATAFILERECHDR& h, std::vector<char>& copy, std::string_view& text);
    long WriteAt(uint64_t offset, const void* buffer, unsigned long count, bool durable, int line);
    long FileSize(uint64_t* size, int line);
    long ReadFileHeader(KZDATAFILEHDR* header);
    long WriteFileHeader(const KZDATAFILEHDR& header, bool durable);
    // Header at offset inside a file of size bytes, checked to be a whole
    // slot of that file; damaged slots give the damaged-file error.
    long ReadSlotHeader(uint64_t offset, uint64_t size, KZDATAFILERECHDR* header);
    // match, when given, must accept the record's data too.
    long WalkForward(long kind, uint64_t from, KZSTRING& data, unsigned long lock,
                     unsigned long exclusive, unsigned long timeout, const RecordMatch* match = nullptr);
    long WalkBackward(long kind, uint64_t from, KZSTRING& data, unsigned long lock,
                      unsigned long exclusive, unsigned long timeout);
    long Damaged(uint64_t offset, uint64_t size);
    long WriteSlot(unsigned long status, unsigned long link, long kind, unsigned long slotLength,
                   unsigned long dataLength, const void* data, unsigned long offset);

    // The index (see the top of this file). IndexReady makes it current
    // for the file as it is now (a walk when it is not) and says whether it
    // is; callers hold the header lock. After a change of this handle that
    // began with a current index, IndexSlot records each slot written and
    // IndexSeal takes the new stamp; any other change drops the index.
    struct SlotEntry {
        uint32_t offset = 0;
        uint32_t status = 0;
        int32_t kind = 0;
        uint32_t slotLength = 0;
        std::string key;  // NameKey of a live record
    };
    static std::string NameKey(int32_t kind, std::string_view data);
    bool IndexReady();
    long BuildIndex(const platform::FileStamp& stamp);
    void DropIndex();
    void IndexSlot(uint32_t offset, uint32_t status, int32_t kind, uint32_t slotLength, std::string_view data);
    void IndexSeal();
    long MapFile(uint64_t size);
    void Unmap();
    void ReleaseHandle();

    platform::FileHandle m_handle = platform::kNoFile;
    unsigned long m_exclusive = 0;
    KZDATAFILERECHDR m_current{};
    unsigned long m_pos = 0;  // the current position
    int m_headerLocks = 0;    // ranges over bytes 0-7 taken through LockData

    // Read-only view of the file for walks; remapped when the file outgrows it.
    const unsigned char* m_view = nullptr;
    uint64_t m_viewLength = 0;
    std::vector<unsigned char> m_slot;  // slot image built by WriteRec
    std::vector<KZDATAFILESKIP> m_skipped;  // what the last Repair passed over
    std::string m_backup;                   // where the last Repair moved the file
    std::string m_name;                     // the open file's name
    std::string m_readOnly;                 // why it was opened to read only

    bool m_indexed = false;
    platform::FileStamp m_stamp;                  // the file as the index knows it
    uint64_t m_indexEnd = 0;                      // where the whole slots end
    std::vector<SlotEntry> m_slots;               // every whole slot, by offset
    std::map<uint32_t, uint32_t> m_free;          // free slots: offset, slot length
    std::unordered_map<std::string, std::set<uint32_t>> m_names;  // NameKey: live slots
};
