// The record file: open and close, positions, locks, headers and record changes.
#include "catalog/kzdatafile.h"

#include "base/kzerror.h"
#include "base/kzstring.h"
#include "catalog/kzdatafile_format.h"
#include "platform/oserror.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

using platform::Files;

namespace {

constexpr unsigned long kHeaderLockTimeout = 1000;
constexpr uint64_t kViewGranule = 1u << 20;  // views grow in steps of 1 MB
constexpr uint64_t kMaxFileSize = 0xFFFFFFFFull;  // record numbers are 32-bit
// Starting points of the walks beyond any offset.
constexpr uint64_t kAfterCurrent = ~uint64_t{0};
constexpr uint64_t kFromEnd = ~uint64_t{0} - 1;

// Why the file name cannot be opened to write, in the user's words; "" when
// nothing says it cannot.
std::string WriteRefusal(const std::string& name) {
    if (access(name.c_str(), W_OK) == 0) return "";
    switch (errno) {
        case EROFS: return "the file system is read-only";
        case EACCES: return "no permission to write it";
        case EPERM: return "the file is marked immutable";
        case ETXTBSY: return "the file is in use as a program";
        default: return "";
    }
}

}  // namespace

KZDATAFILE::~KZDATAFILE() { ReleaseHandle(); }

void KZDATAFILE::Unmap() {
    if (m_view) Files().UnmapView(m_view, m_viewLength);
    m_view = nullptr;
    m_viewLength = 0;
}

void KZDATAFILE::ReleaseHandle() {
    DropIndex();
    Unmap();
    if (IsOpen()) Files().Close(m_handle);
    m_handle = platform::kNoFile;
    m_headerLocks = 0;
    m_readOnly.clear();
}

// Maps at least size bytes; without a view the readers fall back to reads.
long KZDATAFILE::MapFile(uint64_t size) {
    if (size <= m_viewLength && m_view) return 0;
    Unmap();
    const uint64_t length = (size / kViewGranule + 1) * kViewGranule;
    const void* view = nullptr;
    if (Files().MapView(m_handle, length, &view) == 0) {
        m_view = static_cast<const unsigned char*>(view);
        m_viewLength = length;
    }
    return 0;
}

long KZDATAFILE::ReadAt(uint64_t offset, void* buffer, unsigned long count, int line) {
    unsigned long done = 0;
    long rc = Files().ReadAt(m_handle, offset, buffer, count, &done);
    if (rc != 0) return LogDosErr(rc, "datafile", line);
    if (done < count) return LogKzErr(KZ_EOF, "datafile", line);
    return 0;
}

long KZDATAFILE::RecordData(uint64_t pos, const KZDATAFILERECHDR& h, std::vector<char>& copy, std::string_view& text) {
    const uint64_t at = pos + KZDATAFILE_RECHDR_SIZE;
    if (m_view && at + h.dataLength <= m_viewLength) {
        text = {reinterpret_cast<const char*>(m_view + at), h.dataLength};
        return 0;
    }
    copy.resize(h.dataLength);
    text = {copy.data(), copy.size()};
    return h.dataLength ? ReadAt(at, copy.data(), h.dataLength, __LINE__) : 0;
}

long KZDATAFILE::WriteAt(uint64_t offset, const void* buffer, unsigned long count, bool durable,
                         int line) {
    if (offset + count > kMaxFileSize) return LogError("Error writing to file.  Out of disk space.");
    unsigned long done = 0;
    long rc = Files().WriteAt(m_handle, offset, buffer, count, &done);
    if (rc != 0) return LogDosErr(rc, "datafile", line);
    if (done < count) return LogError("Error writing to file.  Out of disk space.");
    if (durable) {
        rc = Files().Sync(m_handle);
        if (rc != 0) return LogDosErr(rc, "datafile", line);
    }
    return 0;
}

long KZDATAFILE::FileSize(uint64_t* size, int line) {
    long rc = Files().Size(m_handle, size);
    if (rc != 0) return LogDosErr(rc, "datafile", line);
    return 0;
}

long KZDATAFILE::ReadFileHeader(KZDATAFILEHDR* header) {
    unsigned char raw[KZDATAFILE_HEADER_SIZE];
    long rc = ReadAt(0, raw, sizeof raw, __LINE__);
    if (rc != 0) return rc;
    header->signature = datafile::Get32(raw);
    header->updates = datafile::Get32(raw + 4);
    return 0;
}

long KZDATAFILE::WriteFileHeader(const KZDATAFILEHDR& header, bool durable) {
    unsigned char raw[KZDATAFILE_HEADER_SIZE];
    datafile::Put32(raw, header.signature);
    datafile::Put32(raw + 4, header.updates);
    return WriteAt(0, raw, sizeof raw, durable, __LINE__);
}

long KZDATAFILE::Damaged(uint64_t offset, uint64_t size) {
    return LogError("File is damaged.  Run repair immediately.  RN:0x%X  FS:0x%X",
                    static_cast<unsigned>(offset), static_cast<unsigned>(size));
}

long KZDATAFILE::ReadSlotHeader(uint64_t offset, uint64_t size, KZDATAFILERECHDR* header) {
    if (offset < KZDATAFILE_HEADER_SIZE || offset + KZDATAFILE_RECHDR_SIZE > size)
        return Damaged(offset, size);
    unsigned char raw[KZDATAFILE_RECHDR_SIZE];
    const unsigned char* p = raw;
    if (m_view && offset + KZDATAFILE_RECHDR_SIZE <= m_viewLength) {
        p = m_view + offset;
    } else {
        long rc = ReadAt(offset, raw, sizeof raw, __LINE__);
        if (rc != 0) return rc;
    }
    datafile::DecodeHeader(p, offset, header);
    switch (datafile::CheckSlot(*header, offset, size)) {
        case datafile::SlotCheck::Ok: return 0;
        case datafile::SlotCheck::BadStatus:
            return LogError("Invalid record number at offset 0x%X.", static_cast<unsigned>(offset));
        case datafile::SlotCheck::BadLength: break;
    }
    return Damaged(offset, size);
}

// ---- open and close ----

long KZDATAFILE::Open(const char* name, unsigned long exclusive, unsigned long create) {
    if (IsOpen()) ReleaseHandle();
    m_exclusive = exclusive;
    m_current = KZDATAFILERECHDR{};
    m_pos = KZDATAFILE_HEADER_SIZE;
    const unsigned long flags = OPEN_ACTION_CREATE_IF_NEW |
                                (create ? OPEN_ACTION_FAIL_IF_EXISTS : OPEN_ACTION_OPEN_IF_EXISTS);
    const unsigned long mode = OPEN_ACCESS_READWRITE | OPEN_FLAGS_RANDOM | OPEN_FLAGS_FAIL_ON_ERROR |
                               OPEN_FLAGS_NOINHERIT |
                               (exclusive ? OPEN_SHARE_DENYREADWRITE : OPEN_SHARE_DENYNONE);
    unsigned long action = 0;
    m_name = name ? name : "";
    m_readOnly.clear();
    long rc = Files().Open(name, flags, mode, &m_handle, &action);
    if (rc == platform::OS_ACCESS_DENIED && !create) {
        // An existing file that cannot be written is opened to read.
        const std::string cause = WriteRefusal(m_name);
        if (!cause.empty() &&
            Files().Open(name, OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW,
                         (mode & ~0x07ul) | OPEN_ACCESS_READONLY, &m_handle, &action) == 0) {
            rc = 0;
            m_readOnly = cause;
        }
    }
    if (rc != 0) {
        m_handle = platform::kNoFile;
        LogDosErr(rc, "datafile", __LINE__);
        const std::string cause = rc == platform::OS_ACCESS_DENIED ? WriteRefusal(m_name) : std::string();
        const std::string what = "File: " + m_name + (cause.empty() ? std::string() : " (" + cause + ")");
        AppendToLastErrorMsg(what.c_str());
        return rc;
    }
    if (action == FILE_CREATED) {
        rc = WriteFileHeader(KZDATAFILEHDR{KZDATAFILE_SIGNATURE, 0}, true);
    } else {
        // A file opened to read takes the header lock shared: no change of
        // another process is under way while it is checked.
        bool readLocked = false;
        rc = m_readOnly.empty() ? LockHeader() : BeginRead(&readLocked);
        if (rc == 0) {
            KZDATAFILEHDR header;
            uint64_t size = 0;
            rc = FileSize(&size, __LINE__);
            if (rc == 0 && size < KZDATAFILE_HEADER_SIZE)
                rc = LogError("Error opening file.  Not a data file.");
            if (rc == 0) rc = ReadFileHeader(&header);
            if (rc == 0 && header.signature != KZDATAFILE_SIGNATURE)
                rc = LogError("Error opening file.  Not a data file.");
            if (rc == 0 && header.updates != 0 && !m_readOnly.empty())
                rc = LogErrorCode(platform::OS_ACCESS_DENIED,
                                  "'%s' holds a change that was cut short and must be settled, but it cannot be "
                                  "written (%s).",
                                  m_name.c_str(), m_readOnly.c_str());
            if (rc == 0 && header.updates != 0) rc = ProcessIncompleteUpdates();
            if (m_readOnly.empty()) {
                rc = FinishChange(rc);
            } else {
                EndRead(readLocked);
            }
        }
        if (rc == 0 && !m_readOnly.empty()) {
            const std::string warning =
                "'" + m_name + "' is opened to read only (" + m_readOnly + "): nothing can be stored in it.";
            LogWarning(platform::OS_ACCESS_DENIED, warning.c_str());
        }
    }
    if (rc != 0) {
        ReleaseHandle();
        return rc;
    }
    m_pos = KZDATAFILE_HEADER_SIZE;
    return 0;
}

long KZDATAFILE::Close() {
    if (!IsOpen()) return 0;
    DropIndex();
    Unmap();
    long rc = Files().Close(m_handle);
    m_handle = platform::kNoFile;
    m_headerLocks = 0;
    m_readOnly.clear();
    if (rc != 0) return LogError("Error closing file.");
    return 0;
}

// ---- positions and raw transfers ----

long KZDATAFILE::SetFilePtr(long distance, unsigned long method, unsigned long* newPosition) {
    int64_t base = 0;
    if (method == FILE_CURRENT) {
        base = m_pos;
    } else if (method == FILE_END) {
        uint64_t size = 0;
        long rc = FileSize(&size, __LINE__);
        if (rc != 0) return rc;
        base = static_cast<int64_t>(size);
    } else if (method != FILE_BEGIN) {
        return LogDosErr(platform::OS_INVALID_PARAMETER, "datafile", __LINE__);
    }
    const int64_t target = base + distance;
    if (target < 0 || static_cast<uint64_t>(target) > kMaxFileSize)
        return LogDosErr(platform::OS_INVALID_PARAMETER, "datafile", __LINE__);
    m_pos = static_cast<unsigned long>(target);
    if (newPosition) *newPosition = m_pos;
    return 0;
}

long KZDATAFILE::GetPos(unsigned long* position) {
    *position = m_pos;
    return 0;
}

long KZDATAFILE::SetPos(unsigned long position) { return SetFilePtr(static_cast<long>(position), FILE_BEGIN, nullptr); }

long KZDATAFILE::Read(void* buffer, unsigned long count) {
    unsigned long done = 0;
    long rc = Files().ReadAt(m_handle, m_pos, buffer, count, &done);
    m_pos += done;
    if (rc != 0) return LogDosErr(rc, "datafile", __LINE__);
    if (done < count) return LogKzErr(KZ_EOF, "datafile", __LINE__);
    return 0;
}

long KZDATAFILE::Write(const void* buffer, unsigned long count) {
    if (!m_readOnly.empty()) return RefuseReadOnly();
    DropIndex();
    long rc = WriteAt(m_pos, buffer, count, true, __LINE__);
    if (rc == 0) m_pos += count;
    return rc;
}

// ---- locks ----

long KZDATAFILE::LockData(unsigned long offset, unsigned long length, unsigned long timeout,
                          unsigned long exclusive) {
    if (m_exclusive || length == 0) return 0;
    if (exclusive && !m_readOnly.empty()) return RefuseReadOnly();
    // Another holder's lock on the first byte refuses at once; only a free
    // first byte lets the request wait for the rest of the range.
    long rc = Files().TestLock(m_handle, offset, 1, true);
    if (rc != 0) return LogDosErr(rc, "datafile", __LINE__);
    rc = Files().Lock(m_handle, offset, length, exclusive != 0, timeout);
    if (rc != 0) return LogError("Error locking data in file.");
    if (offset < KZDATAFILE_HEADER_SIZE) ++m_headerLocks;
    return 0;
}

long KZDATAFILE::UnlockData(unsigned long offset, unsigned long length) {
    if (m_exclusive || length == 0) return 0;
    long rc = Files().Unlock(m_handle, offset, length);
    if (rc != 0) return LogError("Error unlocking data in file.");
    if (offset < KZDATAFILE_HEADER_SIZE && m_headerLocks > 0) --m_headerLocks;
    return 0;
}

// Every change of a file opened to read is refused with the reason.
long KZDATAFILE::RefuseReadOnly() {
    return LogErrorCode(platform::OS_ACCESS_DENIED, "'%s' is open to read only (%s): the change cannot be stored.",
                        m_name.c_str(), m_readOnly.c_str());
}

// The change lock on the file header waits its whole time-out.
long KZDATAFILE::LockHeader() {
    if (m_exclusive) return 0;
    long rc = Files().Lock(m_handle, 0, KZDATAFILE_HEADER_SIZE, true, kHeaderLockTimeout);
    if (rc != 0) return LogError("Error locking data in file.");
    return 0;
}

// A slot that another holder has locked cannot be changed; finding that out
// before the first write keeps a refused change from leaving marks behind.
long KZDATAFILE::CheckNotHeld(unsigned long offset, unsigned long length) {
    if (m_exclusive) return 0;
    long rc = Files().TestLock(m_handle, offset, length, true);
    if (rc != 0) return LogDosErr(rc, "datafile", __LINE__);
    return 0;
}

long KZDATAFILE::UnlockHeader() {
    if (m_exclusive) return 0;
    long rc = Files().Unlock(m_handle, 0, KZDATAFILE_HEADER_SIZE);
    if (rc != 0) return LogError("Error unlocking data in file.");
    return 0;
}

// Releases the header lock after a change; a failed change keeps its error.
long KZDATAFILE::FinishChange(long rc) {
    if (rc == 0) return UnlockHeader();
    HoldError(1);
    UnlockHeader();
    HoldError(0);
    return rc;
}

// Readers share the header lock, so that no change is under way while they
// read; a handle that holds the header itself already excludes changes.
long KZDATAFILE::BeginRead(bool* locked) {
    *locked = false;
    if (m_exclusive || m_headerLocks > 0) return 0;
    long rc = Files().Lock(m_handle, 0, KZDATAFILE_HEADER_SIZE, false, kHeaderLockTimeout);
    if (rc != 0) return LogError("Error locking data in file.");
    *locked = true;
    return 0;
}

void KZDATAFILE::EndRead(bool locked) {
    if (!locked) return;
    HoldError(1);
    UnlockHeader();
    HoldError(0);
}

long KZDATAFILE::UnlockRec(unsigned long recordNumber) {
    if (m_exclusive) return 0;
    const unsigned long keep = m_pos;
    KZDATAFILERECHDR header;
    bool locked = false;
    long rc = BeginRead(&locked);
    if (rc != 0) return rc;
    rc = ReadRecHeader(recordNumber, &header);
    EndRead(locked);
    m_pos = keep;
    if (rc != 0) return rc;
    return UnlockData(recordNumber, header.slotLength);
}

// ---- headers and slots ----

long KZDATAFILE::ReadRecHeader(unsigned long offset, KZDATAFILERECHDR* header) {
    unsigned char raw[KZDATAFILE_RECHDR_SIZE];
    m_pos = offset;
    long rc = ReadAt(offset, raw, sizeof raw, __LINE__);
    if (rc != 0) return rc;
    m_pos = offset + KZDATAFILE_RECHDR_SIZE;
    datafile::DecodeHeader(raw, offset, header);
    if (!datafile::ValidStatus(header->status))
        return LogError("Invalid record number at offset 0x%X.", static_cast<unsigned>(offset));
    return 0;
}

long KZDATAFILE::WriteRecHeader(unsigned long offset, const KZDATAFILERECHDR* header) {
    if (!m_readOnly.empty()) return RefuseReadOnly();
    DropIndex();
    return WriteHeaderAt(offset, *header, true);
}

long KZDATAFILE::WriteHeaderAt(unsigned long offset, const KZDATAFILERECHDR& header, bool durable) {
    if (!datafile::ValidStatus(header.status)) return LogError("Invalid header status.");
    unsigned char raw[KZDATAFILE_RECHDR_SIZE];
    datafile::EncodeHeader(header, raw);
    m_pos = offset;
    long rc = WriteAt(offset, raw, sizeof raw, durable, __LINE__);
    if (rc == 0) m_pos = offset + KZDATAFILE_RECHDR_SIZE;
    return rc;
}

// Whether an append cut short (a free slot, or what a power cut left of
// one) starts at offset and runs to the end of the file.
long KZDATAFILE::TailAt(uint64_t offset, uint64_t size, bool* partial) {
    *partial = false;
    if (offset >= size || size - offset >= 0xFFFFFFFFull) return 0;
    unsigned char raw[KZDATAFILE_RECHDR_SIZE];
    const unsigned long count =
        static_cast<unsigned long>(std::min<uint64_t>(KZDATAFILE_RECHDR_SIZE, size - offset));
    const unsigned char* p = raw;
    if (m_view && offset + count <= m_viewLength) {
        p = m_view + offset;
    } else {
        long rc = ReadAt(offset, raw, count, __LINE__);
        if (rc != 0) return rc;
    }
    // Only a slot that runs past the end of the file, or one whose mark or
    // length a power cut lost, can be one cut short.
    const uint32_t slot = count == KZDATAFILE_RECHDR_SIZE ? datafile::Get32(p + 12) : 0;
    const bool lost = count >= 4 && datafile::Get32(p) != RECORD_FREE && datafile::LostFreeMark(p, 4);
    if (!lost && count == KZDATAFILE_RECHDR_SIZE && slot <= size - offset && slot >= KZDATAFILE_SLOT_OVERHEAD)
        return 0;
    unsigned char last[4] = {};
    if (size - offset >= 4) {
        if (m_view && size <= m_viewLength) {
            std::memcpy(last, m_view + size - 4, 4);
        } else {
            long rc = ReadAt(size - 4, last, 4, __LINE__);
            if (rc != 0) return rc;
        }
    }
    *partial = datafile::PartialTail(p, offset, size, datafile::Get32(last));
    return 0;
}

// Where the whole slots of a file of size bytes end.
long KZDATAFILE::WholeEnd(uint64_t size, uint64_t* end) {
    if (IndexReady() && m_stamp.size == size) {
        *end = m_indexEnd;
        return 0;
    }
    return ScanSlots(KZDATAFILE_HEADER_SIZE, size, [](uint64_t, const KZDATAFILERECHDR&) { return false; },
                     end);
}

// Cuts off an append that never completed; *size becomes the new size.
long KZDATAFILE::SettleTail(uint64_t* size) {
    uint64_t end = *size;
    long rc = WholeEnd(*size, &end);
    if (rc != 0 || end == *size) return rc;
    rc = Files().Truncate(m_handle, end);
    if (rc != 0) return LogDosErr(rc, "datafile", __LINE__);
    *size = end;
    return 0;
}

// First fit among the free slots that no other holder has locked, else the
// end of the whole slots. With settle (only under the change lock) an append
// that never completed is cut off first.
long KZDATAFILE::FindRoom(uint64_t size, unsigned long dataLength, unsigned long* offset,
                          unsigned long* slotLength, bool settle) {
    if (dataLength > kMaxFileSize - KZDATAFILE_SLOT_OVERHEAD)
        return LogError("Error writing to file.  Out of disk space.");
    if (size < KZDATAFILE_HEADER_SIZE) return Damaged(KZDATAFILE_HEADER_SIZE, size);
    const uint64_t needed = uint64_t{dataLength} + KZDATAFILE_SLOT_OVERHEAD;
    bool found = false;
    uint64_t end = size;
    long rc = 0;
    bool indexed = IndexReady() && m_stamp.size == size;
    if (indexed) {
        for (const auto& [pos, length] : m_free) {
            if (length < needed) continue;
            if (!m_exclusive && Files().TestLock(m_handle, pos, length, true) != 0) continue;
            // The slot is read again before it is taken: a free slot that
            // is not free on disk would be a live record overwritten.
            KZDATAFILERECHDR h;
            const uint32_t at = pos, slot = length;
            HoldError(1);
            const bool isFree = ReadSlotHeader(at, size, &h) == 0 && h.status == RECORD_FREE && h.slotLength == slot;
            HoldError(0);
            if (!isFree) {
                DropIndex();
                indexed = false;
                break;
            }
            *offset = at;
            *slotLength = slot;
            return 0;
        }
        if (indexed) end = m_indexEnd;
    }
    if (!indexed) {
        rc = ScanSlots(
        KZDATAFILE_HEADER_SIZE, size,
        [&](uint64_t pos, const KZDATAFILERECHDR& h) {
            if (h.status != RECORD_FREE || h.slotLength < needed) return false;
            if (!m_exclusive && Files().TestLock(m_handle, pos, h.slotLength, true) != 0) return false;
            *offset = static_cast<unsigned long>(pos);
            *slotLength = h.slotLength;
            return found = true;
        },
        &end);
    }
    if (rc != 0 || found) return rc;
    if (settle && end < size) {
        rc = Files().Truncate(m_handle, end);
        if (rc != 0) return LogDosErr(rc, "datafile", __LINE__);
    }
    return EndSlot(end, dataLength, offset, slotLength);
}

long KZDATAFILE::FindEmptyRecordPos(unsigned long dataLength, unsigned long* offset,
                                    unsigned long* slotLength) {
    uint64_t size = 0;
    long rc = FileSize(&size, __LINE__);
    if (rc != 0) return rc;
    return FindRoom(size, dataLength, offset, slotLength, false);
}

// A new slot at the end of a file of size bytes.
long KZDATAFILE::EndSlot(uint64_t size, unsigned long dataLength, unsigned long* offset,
                         unsigned long* slotLength) {
    if (size < KZDATAFILE_HEADER_SIZE) return Damaged(KZDATAFILE_HEADER_SIZE, size);
    if (dataLength > kMaxFileSize - KZDATAFILE_SLOT_OVERHEAD ||
        size + dataLength + KZDATAFILE_SLOT_OVERHEAD > kMaxFileSize)
        return LogError("Error writing to file.  Out of disk space.");
    *offset = static_cast<unsigned long>(size);
    *slotLength = dataLength + KZDATAFILE_SLOT_OVERHEAD;
    return 0;
}

long KZDATAFILE::WriteRec(unsigned long status, unsigned long link, long kind,
                          unsigned long slotLength, unsigned long dataLength, const void* data,
                          unsigned long offset) {
    if (!m_readOnly.empty()) return RefuseReadOnly();
    DropIndex();
    return WriteSlot(status, link, kind, slotLength, dataLength, data, offset);
}

long KZDATAFILE::WriteSlot(unsigned long status, unsigned long link, long kind,
                           unsigned long slotLength, unsigned long dataLength, const void* data,
                           unsigned long offset) {
    if (!datafile::ValidStatus(static_cast<uint32_t>(status))) return LogError("Invalid header status.");
    if (dataLength > kMaxFileSize - KZDATAFILE_SLOT_OVERHEAD ||
        slotLength < dataLength + KZDATAFILE_SLOT_OVERHEAD || slotLength > kMaxFileSize)
        return LogDosErr(platform::OS_INVALID_PARAMETER, "datafile", __LINE__);
    m_slot.resize(slotLength);
    KZDATAFILERECHDR header{static_cast<uint32_t>(status), static_cast<uint32_t>(link),
                            static_cast<int32_t>(kind), static_cast<uint32_t>(slotLength),
                            static_cast<uint32_t>(dataLength)};
    unsigned char* p = m_slot.data();
    datafile::EncodeHeader(header, p);
    if (dataLength) std::memcpy(p + KZDATAFILE_RECHDR_SIZE, data, dataLength);
    const unsigned long slack = slotLength - dataLength - KZDATAFILE_SLOT_OVERHEAD;
    if (slack) std::memset(p + KZDATAFILE_RECHDR_SIZE + dataLength, 0, slack);
    datafile::Put32(p + slotLength - 4, static_cast<uint32_t>(slotLength));
    m_pos = offset;
    return WriteAt(offset, p, slotLength, true, __LINE__);
}

long KZDATAFILE::WriteStatus(unsigned long offset, uint32_t status, bool durable) {
    unsigned char raw[4];
    datafile::Put32(raw, status);
    return WriteAt(offset, raw, sizeof raw, durable, __LINE__);
}

// ---- record changes ----

// Stores a new live record in the first fitting free slot, or at the end.
// The slot is written whole as free and made live once its data is on disk;
// a failure puts the file back as it was.
long KZDATAFILE::StoreNew(long kind, const void* data, unsigned long length, bool atEnd) {
    if (!m_readOnly.empty()) return RefuseReadOnly();
    long rc = LockHeader();
    if (rc != 0) return rc;
    const bool tracked = IndexReady();
    unsigned long offset = 0, slotLength = 0;
    uint64_t size = 0;
    rc = FileSize(&size, __LINE__);
    if (rc == 0 && atEnd) {
        rc = SettleTail(&size);
        if (rc == 0) rc = EndSlot(size, length, &offset, &slotLength);
    } else if (rc == 0) {
        rc = FindRoom(size, length, &offset, &slotLength, true);
        if (rc == 0) rc = FileSize(&size, __LINE__);
    }
    if (rc == 0 && offset >= size) rc = CheckNotHeld(offset, slotLength);
    KZDATAFILEHDR fileHeader;
    if (rc == 0) rc = ReadFileHeader(&fileHeader);
    const bool appended = offset >= size;
    unsigned char before[KZDATAFILE_RECHDR_SIZE];
    if (rc == 0 && !appended) rc = ReadAt(offset, before, sizeof before, __LINE__);
    if (rc != 0) return FinishChange(rc);

    // The count of changes in progress is raised while the slot is written
    // (the slot's flush covers it), so that the next Open settles a status
    // word that a crash left half written.
    KZDATAFILEHDR raised = fileHeader;
    raised.updates += 1;
    rc = WriteFileHeader(raised, false);
    const bool counted = rc == 0;
    if (rc == 0) rc = WriteSlot(RECORD_FREE, 0, kind, slotLength, length, data, offset);
    if (rc == 0) rc = WriteStatus(offset, RECORD_LIVE, true);
    if (rc != 0) {
        DropIndex();
        HoldError(1);
        if (counted) {
            const long undo = appended ? Files().Truncate(m_handle, size)
                                       : WriteAt(offset, before, sizeof before, true, __LINE__);
            if (undo == 0) WriteFileHeader(fileHeader, true);
        }
        HoldError(0);
        m_pos = offset;
        return FinishChange(rc);
    }
    // Lowered without a flush of its own, and its failure fails nothing (as
    // after an update).
    HoldError(1);
    WriteFileHeader(fileHeader, false);
    HoldError(0);
    if (tracked) {
        IndexSlot(static_cast<uint32_t>(offset), RECORD_LIVE, static_cast<int32_t>(kind),
                  static_cast<uint32_t>(slotLength), {static_cast<const char*>(data), length});
        IndexSeal();
    } else {
        DropIndex();
    }
    m_pos = offset;
    m_current = {RECORD_LIVE, 0, static_cast<int32_t>(kind), static_cast<uint32_t>(slotLength),
                 static_cast<uint32_t>(length)};
    return FinishChange(0);
}

long KZDATAFILE::InsertRec(long kind, const void* data, unsigned long length) {
    return StoreNew(kind, data, length, false);
}

long KZDATAFILE::AppendRec(long kind, const void* data, unsigned long length) {
    return StoreNew(kind, data, length, true);
}

// Every update relocates: the new data goes to a free slot or the end, so
// the old copy stays whole until the new one is live. Steps, each on disk
// before the next where a crash between them matters:
//   count raised; old marked moved-from and new slot written whole as free;
//   new marked moved-to; old freed and new made live; count lowered.
// Recovery keeps the old copy until the new one is marked, the new one after.
long KZDATAFILE::UpdateRec(long kind, const void* data, unsigned long length) {
    if (!m_readOnly.empty()) return RefuseReadOnly();
    long rc = LockHeader();
    if (rc != 0) return rc;
    const unsigned long old = m_pos;
    const bool tracked = IndexReady();

    KZDATAFILEHDR fileHeader;
    rc = ReadFileHeader(&fileHeader);
    if (rc == 0 && fileHeader.signature != KZDATAFILE_SIGNATURE)
        rc = LogError("Error opening file.  Not a data file.");
    // Everything is checked before anything is written, so a refused update
    // leaves the file as it was.
    KZDATAFILERECHDR header;
    uint64_t size = 0;
    if (rc == 0) rc = ReadRecHeader(old, &header);
    if (rc == 0 && header.status != RECORD_LIVE) rc = LogError("Record not found to update.");
    if (rc == 0) rc = FileSize(&size, __LINE__);
    if (rc == 0) rc = ReadSlotHeader(old, size, &header);
    if (rc == 0) rc = CheckNotHeld(old, header.slotLength);
    unsigned long target = 0, targetSlot = 0;
    if (rc == 0) rc = FindRoom(size, length, &target, &targetSlot, true);
    if (rc == 0) rc = FileSize(&size, __LINE__);
    if (rc == 0) rc = CheckNotHeld(target, targetSlot);
    unsigned char targetBefore[KZDATAFILE_RECHDR_SIZE];
    const bool appended = target >= size;
    if (rc == 0 && !appended) rc = ReadAt(target, targetBefore, sizeof targetBefore, __LINE__);
    if (rc != 0) {
        m_pos = old;
        return FinishChange(rc);
    }

    // How far the change got, for putting it back when a step fails.
    enum Step { kNothing, kCounted, kMarked, kTargetMarked, kOldFreed, kDone } step = kNothing;
    KZDATAFILEHDR raised = fileHeader;
    raised.updates += 1;
    KZDATAFILERECHDR oldMarked = header;
    oldMarked.status = RECORD_MOVED_FROM;
    oldMarked.link = static_cast<uint32_t>(target);
    rc = WriteFileHeader(raised, true);
    if (rc == 0) {
        step = kCounted;
        rc = WriteHeaderAt(old, oldMarked, false);
    }
    if (rc == 0) {
        step = kMarked;
        rc = WriteSlot(RECORD_FREE, old, kind, targetSlot, length, data, target);
    }
    if (rc == 0) rc = WriteStatus(target, RECORD_MOVED_TO, true);
    if (rc == 0) {
        step = kTargetMarked;
        rc = WriteStatus(old, RECORD_FREE, false);
    }
    // The last two marks share one flush: recovery settles an old copy
    // still marked moved-from whose partner is already live.
    if (rc == 0) {
        step = kOldFreed;
        rc = WriteStatus(target, RECORD_LIVE, true);
    }
    if (rc == 0) {
        step = kDone;
        // Not flushed on its own, and a failure to lower it is no failure of
        // the update: a raised count only makes the next Open run a recovery
        // that finds nothing to do.
        HoldError(1);
        WriteFileHeader(fileHeader, false);
        HoldError(0);
        if (tracked) {
            IndexSlot(static_cast<uint32_t>(target), RECORD_LIVE, static_cast<int32_t>(kind),
                      static_cast<uint32_t>(targetSlot), {static_cast<const char*>(data), length});
            IndexSlot(static_cast<uint32_t>(old), RECORD_FREE, header.kind, header.slotLength, {});
            IndexSeal();
        } else {
            DropIndex();
        }
        m_pos = target;
        m_current = {RECORD_LIVE, static_cast<uint32_t>(old), static_cast<int32_t>(kind), static_cast<uint32_t>(targetSlot),
                     static_cast<uint32_t>(length)};
        return FinishChange(0);
    }

    // Put back what was written, in an order that a crash at any point of it
    // still settles to the old copy: the old slot marked again, the new slot
    // freed, the old slot live, the count lowered. When a step of this fails
    // too, the marks and the raised count stay for the next Open.
    DropIndex();
    HoldError(1);
    long undo = 0;
    if (step >= kOldFreed) undo = WriteStatus(old, RECORD_MOVED_FROM, true);
    if (undo == 0 && step >= kMarked) {
        if (appended) {
            undo = Files().Truncate(m_handle, size);
        } else {
            undo = WriteAt(target, targetBefore, sizeof targetBefore, true, __LINE__);
        }
    }
    if (undo == 0 && step >= kCounted) undo = WriteHeaderAt(old, header, true);
    if (undo == 0 && step >= kCounted) undo = WriteFileHeader(fileHeader, true);
    HoldError(0);
    m_pos = old;
    return FinishChange(rc);
}

long KZDATAFILE::DeleteRec() {
    if (!m_readOnly.empty()) return RefuseReadOnly();
    long rc = LockHeader();
    if (rc != 0) return rc;
    const unsigned long pos = m_pos;
    const bool tracked = IndexReady();
    KZDATAFILERECHDR header;
    rc = ReadRecHeader(pos, &header);
    if (rc == 0 && header.status != RECORD_LIVE) rc = LogError("Record not found to delete.");
    if (rc == 0) rc = CheckNotHeld(pos, KZDATAFILE_RECHDR_SIZE);
    KZDATAFILEHDR fileHeader;
    if (rc == 0) rc = ReadFileHeader(&fileHeader);
    if (rc == 0) {
        // Counted as a change in progress while the status is written, as
        // an insert is; the status's flush covers the count.
        KZDATAFILEHDR raised = fileHeader;
        raised.updates += 1;
        rc = WriteFileHeader(raised, false);
        if (rc == 0) rc = WriteStatus(pos, RECORD_FREE, true);
        HoldError(1);
        WriteFileHeader(fileHeader, rc != 0);
        HoldError(0);
        header.status = RECORD_FREE;
        if (rc == 0) m_current = header;
    }
    if (rc == 0 && tracked) {
        IndexSlot(static_cast<uint32_t>(pos), RECORD_FREE, header.kind, header.slotLength, {});
        IndexSeal();
    } else {
        DropIndex();
    }
    m_pos = pos;
    return FinishChange(rc);
}

// ---- reading records ----

long KZDATAFILE::GetHeader() {
    const unsigned long pos = m_pos;
    bool locked = false;
    long rc = BeginRead(&locked);
    if (rc != 0) return rc;
    rc = ReadRecHeader(pos, &m_current);
    EndRead(locked);
    m_pos = pos;
    return rc;
}

// Reads the live record at pos of a file of size bytes, under the read lock.
long KZDATAFILE::ReadRecord(unsigned long pos, uint64_t size, KZSTRING& data, unsigned long lock,
                            unsigned long exclusive, unsigned long timeout) {
    m_pos = pos;
    unsigned char raw[KZDATAFILE_RECHDR_SIZE];
    long rc = ReadAt(pos, raw, sizeof raw, __LINE__);
    if (rc != 0) return rc;
    datafile::DecodeHeader(raw, pos, &m_current);
    if (m_current.status != RECORD_LIVE) return LogError("Invalid record position.");
    if (datafile::CheckSlot(m_current, pos, size) != datafile::SlotCheck::Ok) return Damaged(pos, size);

    if (lock) {
        rc = LockData(pos, m_current.slotLength, timeout, exclusive);
        if (rc != 0) return rc;
    }
    const unsigned long length = m_current.dataLength;
    if (data.Size() != length + 1) data.Resize(length + 1);
    if (data.Size() != length + 1) {
        rc = LogKzErr(95, "datafile", __LINE__);  // the buffer could not grow
    } else if (length) {
        rc = ReadAt(pos + KZDATAFILE_RECHDR_SIZE, data.Buffer(), length, __LINE__);
    }
    if (rc == 0) {
        data.Buffer()[length] = '\0';
    } else if (lock) {
        HoldError(1);
        UnlockData(pos, m_current.slotLength);
        HoldError(0);
    }
    m_pos = pos;
    return rc;
}

long KZDATAFILE::GetRec(KZSTRING& data, unsigned long lock, unsigned long exclusive,
                        unsigned long timeout) {
    const unsigned long pos = m_pos;
    bool locked = false;
    long rc = BeginRead(&locked);
    if (rc != 0) return rc;
    uint64_t size = 0;
    rc = FileSize(&size, __LINE__);
    if (rc == 0) rc = ReadRecord(pos, size, data, lock, exclusive, timeout);
    EndRead(locked);
    m_pos = pos;
    return rc;
}

long KZDATAFILE::WalkForward(long kind, uint64_t from, KZSTRING& data, unsigned long lock,
                             unsigned long exclusive, unsigned long timeout, const RecordMatch* match) {
    bool locked = false;
    long rc = BeginRead(&locked);
    if (rc != 0) return rc;
    const unsigned long keep = m_pos;
    uint64_t size = 0;
    rc = FileSize(&size, __LINE__);
    if (rc == 0 && from == kAfterCurrent) {
        // The slot under the position is read again: its length is what the
        // step needs, and the current header may be stale.
        MapFile(size);
        KZDATAFILERECHDR header;
        rc = ReadSlotHeader(m_pos, size, &header);
        if (rc == 0) from = uint64_t{m_pos} + header.slotLength;
    }
    bool found = false;
    std::vector<char> copy;  // a record's data when the file could not be mapped
    long readRc = 0;
    if (rc == 0) {
        rc = ScanSlots(from, size, [&](uint64_t pos, const KZDATAFILERECHDR& h) {
            if (h.status != RECORD_LIVE || h.kind != kind) return false;
            if (match) {
                std::string_view text;
                if ((readRc = RecordData(pos, h, copy, text)) != 0) return true;
                if (!(*match)(text)) return false;
            }
            m_pos = static_cast<unsigned long>(pos);
            return found = true;
        });
        if (rc == 0) rc = readRc;
    }
    if (rc == 0 && !found) rc = LogKzErr(KZ_EOF, "datafile", __LINE__);
    if (rc == 0) rc = ReadRecord(m_pos, size, data, lock, exclusive, timeout);
    if (rc != 0 && !found) m_pos = keep;
    EndRead(locked);
    return rc;
}

long KZDATAFILE::FindRec(long kind, const RecordMatch& match, KZSTRING& data) {
    return WalkForward(kind, KZDATAFILE_HEADER_SIZE, data, 0, 0, 0, &match);
}

long KZDATAFILE::GetFirstRec(long kind, KZSTRING& data, unsigned long lock,
                             unsigned long exclusive, unsigned long timeout) {
    return WalkForward(kind, KZDATAFILE_HEADER_SIZE, data, lock, exclusive, timeout);
}

long KZDATAFILE::GetNextRec(long kind, KZSTRING& data, unsigned long lock, unsigned long exclusive,
                            unsigned long timeout) {
    return WalkForward(kind, kAfterCurrent, data, lock, exclusive, timeout);
}

long KZDATAFILE::WalkBackward(long kind, uint64_t from, KZSTRING& data, unsigned long lock,
                              unsigned long exclusive, unsigned long timeout) {
    bool locked = false;
    long rc = BeginRead(&locked);
    if (rc != 0) return rc;
    uint64_t size = 0;
    rc = FileSize(&size, __LINE__);
    // From the end: the end of the last whole slot, so that an append that
    // never completed is passed over.
    uint64_t pos = from;
    if (rc == 0 && from == kFromEnd) rc = WholeEnd(size, &pos);
    if (rc == 0) MapFile(size);
    bool found = false;
    while (rc == 0 && !found && pos > KZDATAFILE_HEADER_SIZE) {
        if (pos > size || pos < KZDATAFILE_HEADER_SIZE + KZDATAFILE_SLOT_OVERHEAD) {
            rc = Damaged(pos, size);
            break;
        }
        unsigned char raw[4];
        const unsigned char* p = raw;
        if (m_view && pos <= m_viewLength) {
            p = m_view + pos - 4;
        } else {
            rc = ReadAt(pos - 4, raw, sizeof raw, __LINE__);
            if (rc != 0) break;
        }
        const uint32_t trailer = datafile::Get32(p);
        if (trailer < KZDATAFILE_SLOT_OVERHEAD || trailer > pos - KZDATAFILE_HEADER_SIZE) {
            rc = Damaged(pos, size);
            break;
        }
        pos -= trailer;
        KZDATAFILERECHDR header;
        rc = ReadSlotHeader(pos, size, &header);
        if (rc != 0) break;
        if (header.slotLength != trailer) {
            rc = Damaged(pos, size);
            break;
        }
        found = header.status == RECORD_LIVE && header.kind == kind;
    }
    if (rc == 0 && !found) rc = LogKzErr(KZ_EOF, "datafile", __LINE__);
    if (rc == 0) rc = ReadRecord(static_cast<unsigned long>(pos), size, data, lock, exclusive, timeout);
    EndRead(locked);
    return rc;
}

long KZDATAFILE::GetPrevRec(long kind, KZSTRING& data, unsigned long lock, unsigned long exclusive,
                            unsigned long timeout) {
    return WalkBackward(kind, m_pos, data, lock, exclusive, timeout);
}

long KZDATAFILE::GetLastRec(long kind, KZSTRING& data, unsigned long lock, unsigned long exclusive,
                            unsigned long timeout) {
    return WalkBackward(kind, kFromEnd, data, lock, exclusive, timeout);
}
