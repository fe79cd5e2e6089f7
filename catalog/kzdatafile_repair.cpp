// Repair: move a damaged file aside under a backup name and copy every
// readable record into a new file under the old name.
#include "catalog/kzdatafile.h"

#include "base/kzerror.h"
#include "catalog/kzdatafile_format.h"
#include "platform/oserror.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>
#include <vector>

using platform::Files;

namespace {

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

}  // namespace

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
        unsigned char raw[KZDATAFILE_HEADER_SIZE];
        unsigned long done = 0;
        rc = Files().ReadAt(h, 0, raw, sizeof raw, &done);
        if (rc != 0) return LogDosErr(rc, "datafile", __LINE__);
        if (done < sizeof raw || datafile::Get32(raw) != KZDATAFILE_SIGNATURE)
            return LogError("Error opening file.  Not a data file.");
    }

    // Backup name: replace characters from the end, one more each step, by
    // 'B' (upper-case letters) or 'b'; take the first name that names no
    // file. An existing file is never replaced or deleted.
    std::string backup = original;
    long rc = 0;
    bool moved = false;
    for (size_t i = backup.size(); i-- > 0;) {
        if (backup[i] == '/') break;
        backup[i] = (backup[i] >= 'A' && backup[i] <= 'Z') ? 'B' : 'b';
        if (backup == original || NameExists(backup)) continue;
        rc = Files().Rename(name, backup.c_str());
        if (rc == 0) {
            moved = true;
            break;
        }
        if (rc != platform::OS_ACCESS_DENIED || !NameExists(backup))
            return LogDosErr(rc, "datafile", __LINE__);
        // Someone made the candidate meanwhile: go on with the next one.
    }
    if (!moved) return LogError("Could not find available backup file name.");
    m_backup = backup;

    platform::FileHandle hb = platform::kNoFile, hn = platform::kNoFile;
    rc = Files().Open(backup.c_str(), existing, exclusive, &hb, nullptr);
    if (rc != 0) return LogDosErr(rc, "datafile", __LINE__);
    platform::OsFile from(hb);
    rc = Files().Open(name, OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_FAIL_IF_EXISTS, exclusive, &hn,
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
    auto copy = [&](const KZDATAFILERECHDR& h, uint64_t pos) {
        const uint32_t slot = h.dataLength + KZDATAFILE_SLOT_OVERHEAD;
        unsigned char head[KZDATAFILE_RECHDR_SIZE];
        datafile::EncodeHeader(KZDATAFILERECHDR{RECORD_LIVE, 0, h.kind, slot, h.dataLength}, head);
        out.insert(out.end(), head, head + sizeof head);
        const unsigned char* data = image + pos + KZDATAFILE_RECHDR_SIZE;
        out.insert(out.end(), data, data + h.dataLength);
        unsigned char tail[4];
        datafile::Put32(tail, slot);
        out.insert(out.end(), tail, tail + 4);
    };

    // A slot whose length and trailer agree is stepped over whole, so that
    // nothing inside it is ever taken for a slot; one with a damaged status
    // is passed over. Anything else is scanned byte by byte for the next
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
        bool kept = false;
        if (pos + KZDATAFILE_RECHDR_SIZE <= size) {
            KZDATAFILERECHDR h;
            datafile::DecodeHeader(image + pos, pos, &h);
            // (A free slot's data length counts for nothing, as in the walks.)
            const bool extent = h.slotLength >= KZDATAFILE_SLOT_OVERHEAD && h.slotLength <= size - pos &&
                                (h.status == RECORD_FREE || h.dataLength <= h.slotLength - KZDATAFILE_SLOT_OVERHEAD) &&
                                datafile::Get32(image + pos + h.slotLength - 4) == h.slotLength;
            const bool dataFits = h.dataLength <= size - pos - KZDATAFILE_RECHDR_SIZE;
            if (extent) {
                kept = datafile::ValidStatus(h.status);
                if (h.status == RECORD_LIVE ||
                    ((h.status == RECORD_MOVED_FROM || h.status == RECORD_MOVED_TO) &&
                     KeepMoved(image, size, pos, h)))
                    copy(h, pos);
                step = h.slotLength;
            } else if (h.status == RECORD_LIVE && dataFits && h.dataLength <= 0xFFFFFFFFu - KZDATAFILE_SLOT_OVERHEAD) {
                copy(h, pos);
                kept = true;
                step = uint64_t{h.dataLength} + KZDATAFILE_SLOT_OVERHEAD;
            }
        }
        if (!kept) skip(pos, std::min(step, size - pos));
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
    return 0;
}
