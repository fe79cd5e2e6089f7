// Repair: move a damaged file aside under a backup name and copy every
// readable record into a new file under the old name.
#include "catalog/kzdatafile.h"

#include "base/kzerror.h"
#include "catalog/kzdatafile_format.h"
#include "platform/oserror.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>
#include <vector>

using platform::Files;

namespace {

// Flushes the directory holding path, so that its names stay as they are
// after a power cut.
bool SyncDirectoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = fsync(fd) == 0;
    const int saved = errno;
    close(fd);
    errno = saved;
    return ok;
}

bool NameExists(const std::string& name) {
    struct stat st;
    return lstat(name.c_str(), &st) == 0 || errno != ENOENT;
}

// Owns a read-only view of a file.
class View {
public:
    ~View() {
        if (m_data) Files().UnmapView(m_data, m_length);
    }
    long Map(platform::FileHandle h, uint64_t length) {
        const void* p = nullptr;
        long rc = Files().MapView(h, length, &p);
        if (rc == 0) {
            m_data = static_cast<const unsigned char*>(p);
            m_length = length;
        }
        return rc;
    }
    const unsigned char* Data() const { return m_data; }

private:
    const unsigned char* m_data = nullptr;
    uint64_t m_length = 0;
};

// Whether the slot at pos of the image is one the repaired file keeps, by
// the rules that settle an interrupted relocation: an old copy marked
// moved-from stays unless its new copy is live already, a new copy marked
// moved-to only when its partner is not the old copy of the same relocation.
bool KeepMoved(const unsigned char* image, uint64_t size, uint64_t pos,
               const KZDATAFILERECHDR& h) {
    if (h.link < KZDATAFILE_HEADER_SIZE || uint64_t{h.link} + KZDATAFILE_RECHDR_SIZE > size)
        return true;
    KZDATAFILERECHDR partner;
    datafile::DecodeHeader(image + h.link, h.link, &partner);
    if (partner.link != pos) return true;
    // An old copy gives way only to a new copy already live; a new copy only
    // to an old copy still marked.
    return h.status == RECORD_MOVED_FROM ? partner.status != RECORD_LIVE
                                         : partner.status != RECORD_MOVED_FROM;
}

// The status a header's word stands for: its own (a word a crash left
// half written reads as its old status), else the one that three of its
// four bytes still spell (one damaged byte).
uint32_t RepairStatus(const unsigned char* p, uint64_t pos) {
    const uint32_t status = datafile::StatusAt(p, pos);
    if (datafile::ValidStatus(status)) return status;
    for (uint32_t candidate : {RECORD_LIVE, RECORD_FREE, RECORD_MOVED_TO, RECORD_MOVED_FROM}) {
        int same = 0;
        for (int i = 0; i < 4; ++i) same += p[i] == static_cast<unsigned char>(candidate);
        if (same >= 3) return candidate;
    }
    return status;
}

// Whether a slot of length len at pos ends inside the image with a trailer
// that says len.
bool TrailerSays(const unsigned char* image, uint64_t size, uint64_t pos, uint64_t len) {
    return len >= KZDATAFILE_SLOT_OVERHEAD && len <= size - pos && datafile::Get32(image + pos + len - 4) == len;
}

bool AllZero(const unsigned char* from, const unsigned char* to) {
    for (; from < to; ++from)
        if (*from) return false;
    return true;
}

// A slot found whole: where it ends and how much data it holds.
struct WholeSlot {
    uint64_t slotLength = 0;
    uint32_t dataLength = 0;
};

// Whether the slot whose header h (status already read) starts at pos can be
// read whole, each candidate extent checked by its trailer, the surest
// first:
//   - the header's slot length, confirmed by the trailer, holding the data
//     length and zero slack;
//   - the header's data length, followed by zero slack and a trailer that
//     gives the slot's length (a damaged slot length);
//   - the header's slot length, confirmed by the trailer, with a data length
//     that disagrees with it (past the slot, or slack that is not zero): the
//     record is the slot's data without the zeros of its slack;
//   - the header's slot length and data length, with zero slack, confirmed
//     by a whole slot or the end of the file right after it (a damaged
//     trailer).
// A free slot's data length counts for nothing.
bool FindWhole(const unsigned char* image, uint64_t size, uint64_t pos, const KZDATAFILERECHDR& h, WholeSlot* out,
               bool lookAhead = true) {
    const bool data = h.status != RECORD_FREE;
    const unsigned char* start = image + pos + KZDATAFILE_RECHDR_SIZE;
    const bool slotSays = TrailerSays(image, size, pos, h.slotLength);
    if (slotSays && !data) {
        *out = {h.slotLength, 0};
        return true;
    }
    if (slotSays && h.dataLength <= h.slotLength - KZDATAFILE_SLOT_OVERHEAD &&
        AllZero(start + h.dataLength, image + pos + h.slotLength - 4)) {
        *out = {h.slotLength, h.dataLength};
        return true;
    }
    if (data && size - pos >= KZDATAFILE_SLOT_OVERHEAD && h.dataLength <= size - pos - KZDATAFILE_SLOT_OVERHEAD) {
        for (uint64_t q = pos + KZDATAFILE_RECHDR_SIZE + h.dataLength; q + 4 <= size; ++q) {
            if (datafile::Get32(image + q) == q + 4 - pos) {
                *out = {q + 4 - pos, h.dataLength};
                return true;
            }
            if (image[q] != 0) break;
        }
    }
    if (slotSays) {
        const unsigned char* end = image + pos + h.slotLength - 4;
        while (end > start && end[-1] == 0) --end;
        *out = {h.slotLength, static_cast<uint32_t>(end - start)};
        return true;
    }
    if (!lookAhead || h.slotLength < KZDATAFILE_SLOT_OVERHEAD || h.slotLength > size - pos) return false;
    if (data && (h.dataLength > h.slotLength - KZDATAFILE_SLOT_OVERHEAD ||
                 !AllZero(start + h.dataLength, image + pos + h.slotLength - 4)))
        return false;
    const uint64_t next = pos + h.slotLength;
    if (next < size) {
        if (next + KZDATAFILE_RECHDR_SIZE > size) return false;
        KZDATAFILERECHDR n;
        datafile::DecodeHeader(image + next, next, &n);
        n.status = RepairStatus(image + next, next);
        WholeSlot ignored;
        if (!datafile::ValidStatus(n.status) || !FindWhole(image, size, next, n, &ignored, false)) return false;
    }
    *out = {h.slotLength, data ? h.dataLength : 0};
    return true;
}

// Whether the image is a record file at all: its signature, or one damaged
// in a few bits where a whole slot follows the file header.
bool LooksLikeDataFile(const unsigned char* image, uint64_t size) {
    if (size < KZDATAFILE_HEADER_SIZE) return false;
    const uint32_t signature = datafile::Get32(image);
    if (signature == KZDATAFILE_SIGNATURE) return true;
    if (__builtin_popcount(signature ^ KZDATAFILE_SIGNATURE) > 4) return false;
    if (size < KZDATAFILE_HEADER_SIZE + KZDATAFILE_SLOT_OVERHEAD) return false;
    KZDATAFILERECHDR h;
    datafile::DecodeHeader(image + KZDATAFILE_HEADER_SIZE, KZDATAFILE_HEADER_SIZE, &h);
    h.status = RepairStatus(image + KZDATAFILE_HEADER_SIZE, KZDATAFILE_HEADER_SIZE);
    WholeSlot ignored;
    return datafile::ValidStatus(h.status) && FindWhole(image, size, KZDATAFILE_HEADER_SIZE, h, &ignored);
}

}  // namespace

long KZDATAFILE::CheckSound(const char* name, bool* sound) {
    *sound = false;
    if (!name || !*name) return LogError("Invalid blank file name.");
    platform::FileHandle h = platform::kNoFile;
    long rc = Files().Open(name, OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW,
                           OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE | OPEN_FLAGS_FAIL_ON_ERROR | OPEN_FLAGS_NOINHERIT,
                           &h, nullptr);
    if (rc != 0) return LogDosErr(rc, "datafile", __LINE__);
    platform::OsFile file(h);
    uint64_t size = 0;
    rc = Files().Size(h, &size);
    if (rc != 0) return LogDosErr(rc, "datafile", __LINE__);
    if (size < KZDATAFILE_HEADER_SIZE) return 0;
    View view;
    if ((rc = view.Map(h, size)) != 0) return LogDosErr(rc, "datafile", __LINE__);
    const unsigned char* image = view.Data();
    if (datafile::Get32(image) != KZDATAFILE_SIGNATURE) return 0;
    const bool settles = datafile::Get32(image + 4) != 0;  // Open settles relocation marks
    uint64_t pos = KZDATAFILE_HEADER_SIZE;
    while (pos < size) {
        // An append cut short: cut off by Open.
        if (datafile::PartialTail(image + pos, pos, size, size >= 4 ? datafile::Get32(image + size - 4) : 0)) break;
        if (pos + KZDATAFILE_RECHDR_SIZE > size) return 0;
        KZDATAFILERECHDR header;
        datafile::DecodeHeader(image + pos, pos, &header);
        if (datafile::CheckSlot(header, pos, size) != datafile::SlotCheck::Ok ||
            datafile::Get32(image + pos + header.slotLength - 4) != header.slotLength)
            return 0;
        if ((header.status == RECORD_MOVED_FROM || header.status == RECORD_MOVED_TO) && !settles) return 0;
        pos += header.slotLength;
    }
    *sound = true;
    return 0;
}

long KZDATAFILE::Repair(const char* name) {
    if (IsOpen()) ReleaseHandle();
    m_skipped.clear();
    m_backup.clear();
    if (!name || !*name) return LogError("Invalid blank file name.");
    const std::string original(name);
    if (original.size() >= PATH_MAX) return LogDosErr(platform::OS_FILENAME_EXCED_RANGE, "datafile", __LINE__);

    const unsigned long existing = OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW;
    const unsigned long exclusive = OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYREADWRITE |
                                    OPEN_FLAGS_FAIL_ON_ERROR | OPEN_FLAGS_NOINHERIT;
    {
        platform::FileHandle h = platform::kNoFile;
        long rc = Files().Open(name, existing, exclusive, &h, nullptr);
        if (rc != 0) return LogDosErr(rc, "datafile", __LINE__);
        platform::OsFile file(h);
        uint64_t size = 0;
        rc = Files().Size(h, &size);
        if (rc != 0) return LogDosErr(rc, "datafile", __LINE__);
        View view;
        if (size >= KZDATAFILE_HEADER_SIZE && (rc = view.Map(h, size)) != 0)
            return LogDosErr(rc, "datafile", __LINE__);
        if (!LooksLikeDataFile(view.Data(), size)) return LogError("Error opening file.  Not a data file.");
    }

    // Backup name: replace characters from the end, one more each step, by
    // 'B' (upper-case letters) or 'b'; take the first name that names no
    // file. An existing file is never replaced or deleted. The damaged file
    // gets the backup name beside its own, on disk before the repaired copy
    // replaces it in one step: a power cut at any point leaves the damaged
    // file or the repaired one under the name, never neither.
    std::string backup = original;
    long rc = 0;
    bool moved = false;
    for (size_t i = backup.size(); i-- > 0;) {
        if (backup[i] == '/') break;
        backup[i] = (backup[i] >= 'A' && backup[i] <= 'Z') ? 'B' : 'b';
        if (backup == original || NameExists(backup)) continue;
        if (link(name, backup.c_str()) == 0) {
            moved = true;
            break;
        }
        if (errno != EEXIST) {
            rc = platform::OsErrorFromErrnoForPath(errno, backup.c_str());
            LogDosErr(rc, "datafile", __LINE__);
            AppendToLastErrorMsg(("The file " + original + " could not be moved aside to " + backup + ".").c_str());
            return rc;
        }
        // Someone made the candidate meanwhile: go on with the next one.
    }
    if (!moved) return LogError("Could not find available backup file name.");
    m_backup = backup;
    if (!SyncDirectoryOf(original)) return LogDosErr(platform::OsErrorFromErrno(errno), "datafile", __LINE__);
    // The repaired copy is made under a name of its own; one that a repair
    // cut short left is made again.
    const std::string repaired = original + ".repairing";
    unlink(repaired.c_str());

    platform::FileHandle hb = platform::kNoFile, hn = platform::kNoFile;
    rc = Files().Open(backup.c_str(), existing, exclusive, &hb, nullptr);
    if (rc != 0) return LogDosErr(rc, "datafile", __LINE__);
    platform::OsFile from(hb);
    rc = Files().Open(repaired.c_str(), OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_FAIL_IF_EXISTS, exclusive, &hn,
                      nullptr);
    if (rc != 0) return LogDosErr(rc, "datafile", __LINE__);
    platform::OsFile to(hn);

    uint64_t size = 0;
    rc = Files().Size(hb, &size);
    if (rc != 0) return LogDosErr(rc, "datafile", __LINE__);
    View view;
    rc = view.Map(hb, size);
    if (rc != 0) return LogDosErr(rc, "datafile", __LINE__);
    const unsigned char* image = view.Data();

    std::vector<unsigned char> out(KZDATAFILE_HEADER_SIZE);
    datafile::Put32(out.data(), KZDATAFILE_SIGNATURE);
    datafile::Put32(out.data() + 4, 0);
    uint64_t written = 0;
    auto flush = [&]() -> long {
        unsigned long done = 0;
        long wrc = Files().WriteAt(hn, written, out.data(), static_cast<unsigned long>(out.size()), &done);
        if (wrc != 0) return LogDosErr(wrc, "datafile", __LINE__);
        if (done < out.size()) return LogError("Error writing to file.  Out of disk space.");
        written += out.size();
        out.clear();
        return 0;
    };
    auto copy = [&](const KZDATAFILERECHDR& h, uint32_t dataLength, uint64_t pos) {
        const uint32_t slot = dataLength + KZDATAFILE_SLOT_OVERHEAD;
        unsigned char head[KZDATAFILE_RECHDR_SIZE];
        datafile::EncodeHeader(KZDATAFILERECHDR{RECORD_LIVE, 0, h.kind, slot, dataLength}, head);
        out.insert(out.end(), head, head + sizeof head);
        const unsigned char* data = image + pos + KZDATAFILE_RECHDR_SIZE;
        out.insert(out.end(), data, data + dataLength);
        unsigned char tail[4];
        datafile::Put32(tail, slot);
        out.insert(out.end(), tail, tail + 4);
    };

    // Every slot that can be read whole (FindWhole) is stepped over whole,
    // so that nothing inside it is ever taken for a slot, and its record is
    // kept when it is live or the survivor of a relocation. A slot whose
    // status can no longer be read is passed over whole when its length and
    // trailer agree. Anything else is scanned byte by byte for the next
    // header. What is passed over is listed in m_skipped.
    auto skip = [&](uint64_t from, uint64_t length) {
        if (!m_skipped.empty() && uint64_t{m_skipped.back().offset} + m_skipped.back().length == from) {
            m_skipped.back().length += static_cast<unsigned long>(length);
        } else {
            m_skipped.push_back({static_cast<unsigned long>(from), static_cast<unsigned long>(length)});
        }
    };
    uint64_t pos = KZDATAFILE_HEADER_SIZE;
    while (pos < size) {
        uint64_t step = 1;
        bool whole = false;
        if (pos + KZDATAFILE_RECHDR_SIZE <= size) {
            KZDATAFILERECHDR h;
            datafile::DecodeHeader(image + pos, pos, &h);
            h.status = RepairStatus(image + pos, pos);
            WholeSlot slot;
            if (datafile::ValidStatus(h.status) && FindWhole(image, size, pos, h, &slot)) {
                whole = true;
                step = slot.slotLength;
                if (h.status == RECORD_LIVE ||
                    ((h.status == RECORD_MOVED_FROM || h.status == RECORD_MOVED_TO) && KeepMoved(image, size, pos, h)))
                    copy(h, slot.dataLength, pos);
            } else if (!datafile::ValidStatus(h.status) && TrailerSays(image, size, pos, h.slotLength)) {
                step = h.slotLength;
            }
        }
        if (!whole) skip(pos, std::min(step, size - pos));
        pos += step;
        if (out.size() >= (1u << 20)) {
            rc = flush();
            if (rc != 0) return rc;
        }
    }
    if (!out.empty()) {
        rc = flush();
        if (rc != 0) return rc;
    }
    rc = Files().Sync(hn);
    if (rc != 0) return LogDosErr(rc, "datafile", __LINE__);
    if (rename(repaired.c_str(), name) != 0 || !SyncDirectoryOf(original))
        return LogDosErr(platform::OsErrorFromErrnoForPath(errno, name), "datafile", __LINE__);
    return 0;
}
