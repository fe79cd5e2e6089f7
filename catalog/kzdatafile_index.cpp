// The record file's index: its slots, free slots and live records by kind
// and first field, kept in memory and checked against the file's stamp.
#include "catalog/kzdatafile.h"

#include "base/kzerror.h"
#include "base/kzstring.h"
#include "catalog/kzdatafile_format.h"

#include <algorithm>
#include <cstring>

using platform::Files;

namespace {

constexpr char kFieldEnd = '\xFF';

}  // namespace

// The kind's four bytes, then the record's first field with ASCII letters
// folded to upper case.
std::string KZDATAFILE::NameKey(int32_t kind, std::string_view data) {
    const size_t end = data.find(kFieldEnd);
    if (end != std::string_view::npos) data = data.substr(0, end);
    std::string key(sizeof kind + data.size(), '\0');
    std::memcpy(key.data(), &kind, sizeof kind);
    for (size_t i = 0; i < data.size(); ++i) {
        const char c = data[i];
        key[sizeof kind + i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return key;
}

void KZDATAFILE::DropIndex() {
    m_indexed = false;
    m_stamp = platform::FileStamp{};
    m_indexEnd = 0;
    m_slots.clear();
    m_free.clear();
    m_names.clear();
}

// The stamp is taken before the walk: a change made during or after it
// gives another stamp, so the index is never trusted past a change it
// did not see.
bool KZDATAFILE::IndexReady() {
    if (!IsOpen()) return false;
    platform::FileStamp now;
    if (Files().Stamp(m_handle, &now) != 0) {
        DropIndex();
        return false;
    }
    if (m_indexed && now == m_stamp) return true;
    HoldError(1);
    const long rc = BuildIndex(now);
    HoldError(0);
    if (rc != 0) DropIndex();
    return rc == 0;
}

long KZDATAFILE::BuildIndex(const platform::FileStamp& stamp) {
    DropIndex();
    if (stamp.size < KZDATAFILE_HEADER_SIZE || stamp.size > 0xFFFFFFFFull) return Damaged(KZDATAFILE_HEADER_SIZE, stamp.size);
    std::vector<char> copy;
    long readRc = 0;
    uint64_t end = stamp.size;
    long rc = ScanSlots(
        KZDATAFILE_HEADER_SIZE, stamp.size,
        [&](uint64_t pos, const KZDATAFILERECHDR& h) {
            SlotEntry entry{static_cast<uint32_t>(pos), h.status, h.kind, h.slotLength, {}};
            if (h.status == RECORD_LIVE) {
                std::string_view text;
                if ((readRc = RecordData(pos, h, copy, text)) != 0) return true;
                entry.key = NameKey(h.kind, text);
                m_names[entry.key].insert(entry.offset);
            } else if (h.status == RECORD_FREE) {
                m_free.emplace(entry.offset, entry.slotLength);
            }
            m_slots.push_back(std::move(entry));
            return false;
        },
        &end);
    if (rc == 0) rc = readRc;
    if (rc != 0) {
        DropIndex();
        return rc;
    }
    m_indexEnd = end;
    m_stamp = stamp;
    m_indexed = true;
    return 0;
}

// Records a slot this handle wrote: a slot already known, or a new one at
// the end of the whole slots. Anything else means the index lost step.
void KZDATAFILE::IndexSlot(uint32_t offset, uint32_t status, int32_t kind, uint32_t slotLength,
                           std::string_view data) {
    if (!m_indexed) return;
    auto it = std::lower_bound(m_slots.begin(), m_slots.end(), offset,
                               [](const SlotEntry& e, uint32_t at) { return e.offset < at; });
    if (it == m_slots.end()) {
        if (offset != m_indexEnd) return DropIndex();
        m_slots.push_back(SlotEntry{offset, 0, 0, slotLength, {}});
        m_indexEnd += slotLength;
        it = m_slots.end() - 1;
    } else if (it->offset != offset || it->slotLength != slotLength) {
        return DropIndex();
    }
    SlotEntry& entry = *it;
    if (entry.status == RECORD_LIVE) {
        auto named = m_names.find(entry.key);
        if (named != m_names.end()) {
            named->second.erase(offset);
            if (named->second.empty()) m_names.erase(named);
        }
    } else if (entry.status == RECORD_FREE) {
        m_free.erase(offset);
    }
    entry.status = status;
    entry.kind = kind;
    entry.key.clear();
    if (status == RECORD_LIVE) {
        entry.key = NameKey(kind, data);
        m_names[entry.key].insert(offset);
    } else if (status == RECORD_FREE) {
        m_free.emplace(offset, slotLength);
    }
}

// Taken under the header lock after this handle's change, before another
// handle can change the file.
void KZDATAFILE::IndexSeal() {
    if (!m_indexed) return;
    platform::FileStamp now;
    if (Files().Stamp(m_handle, &now) != 0 || now.size != m_indexEnd) return DropIndex();
    m_stamp = now;
}

long KZDATAFILE::FindNamed(long kind, std::string_view name, KZSTRING& data) {
    bool locked = false;
    long rc = BeginRead(&locked);
    if (rc != 0) return rc;
    const std::string wanted = NameKey(static_cast<int32_t>(kind), name);
    const auto walk = [&] {
        return FindRec(
            kind, [&](std::string_view text) { return NameKey(static_cast<int32_t>(kind), text) == wanted; }, data);
    };
    if (!IndexReady()) {
        EndRead(locked);
        return walk();
    }
    const auto named = m_names.find(wanted);
    if (named == m_names.end() || named->second.empty()) {
        EndRead(locked);
        return LogKzErr(KZ_EOF, "datafile", __LINE__);
    }
    // The record read must be the one the index names; if it is not, the
    // index is dropped and the file walked.
    const unsigned long keep = m_pos;
    HoldError(1);
    rc = ReadRecord(*named->second.begin(), m_stamp.size, data, 0, 0, 0);
    HoldError(0);
    const bool same = rc == 0 && m_current.kind == kind &&
                      NameKey(m_current.kind, std::string_view(data.Text(), m_current.dataLength)) == wanted;
    EndRead(locked);
    if (same) return 0;
    m_pos = keep;
    DropIndex();
    return walk();
}
