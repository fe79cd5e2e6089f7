// Settling interrupted relocations.
#include "catalog/kzdatafile.h"

#include "base/kzerror.h"
#include "catalog/kzdatafile_format.h"

long KZDATAFILE::ProcessIncompleteUpdates() {
    DropIndex();
    uint64_t size = 0;
    long rc = FileSize(&size, __LINE__);
    if (rc != 0) return rc;
    long settleRc = 0;
    uint64_t end = size;
    rc = ScanSlots(KZDATAFILE_HEADER_SIZE, size, [&](uint64_t pos, const KZDATAFILERECHDR& header) {
        if (header.status != RECORD_MOVED_TO && header.status != RECORD_MOVED_FROM) {
            // A status word that a crash left half written is written whole
            // again with the status it reads as (settled relocations below
            // rewrite their headers whole anyway).
            unsigned char raw[4];
            const unsigned char* word = raw;
            if (m_view && pos + sizeof raw <= m_viewLength) {
                word = m_view + pos;
            } else {
                settleRc = ReadAt(pos, raw, sizeof raw, __LINE__);
                if (settleRc != 0) return true;
            }
            if (datafile::Get32(word) != header.status)
                settleRc = WriteStatus(static_cast<unsigned long>(pos), header.status, false);
            return settleRc != 0;
        }
        // The partner counts only when it is the other half of this pair.
        KZDATAFILERECHDR partner{};
        bool paired = false;
        bool finished = false;  // the new copy is live already: only the old one is left
        if (header.link >= KZDATAFILE_HEADER_SIZE && header.link != pos) {
            unsigned char raw[KZDATAFILE_RECHDR_SIZE];
            unsigned long done = 0;
            if (platform::Files().ReadAt(m_handle, header.link, raw, sizeof raw, &done) == 0 &&
                done == sizeof raw) {
                datafile::DecodeHeader(raw, header.link, &partner);
                const uint32_t wanted =
                    header.status == RECORD_MOVED_TO ? RECORD_MOVED_FROM : RECORD_MOVED_TO;
                const bool linked = partner.link == pos &&
                                    datafile::CheckSlot(partner, header.link, size) == datafile::SlotCheck::Ok;
                paired = linked && partner.status == wanted;
                finished = linked && header.status == RECORD_MOVED_FROM && partner.status == RECORD_LIVE;
            }
        }
        long wrc = 0;
        const unsigned long here = static_cast<unsigned long>(pos);
        KZDATAFILERECHDR settled = header;
        if (header.status == RECORD_MOVED_TO && paired) {
            // Both marks reached the disk: the old copy stays.
            settled.status = RECORD_FREE;
            wrc = WriteRecHeader(here, &settled);
            partner.status = RECORD_LIVE;
            if (wrc == 0) wrc = WriteRecHeader(header.link, &partner);
        } else if (finished) {
            settled.status = RECORD_FREE;
            wrc = WriteRecHeader(here, &settled);
        } else if (header.status == RECORD_MOVED_FROM && paired) {
            partner.status = RECORD_FREE;
            wrc = WriteRecHeader(header.link, &partner);
            settled.status = RECORD_LIVE;
            if (wrc == 0) wrc = WriteRecHeader(here, &settled);
        } else {
            settled.status = RECORD_LIVE;
            wrc = WriteRecHeader(here, &settled);
        }
        settleRc = wrc;
        return wrc != 0;
    }, &end);
    if (rc == 0) rc = settleRc;
    if (rc != 0) return rc;
    // An append that never completed is cut off.
    if (end < size) {
        rc = platform::Files().Truncate(m_handle, end);
        if (rc != 0) return LogDosErr(rc, "datafile", __LINE__);
    }
    return WriteFileHeader(KZDATAFILEHDR{KZDATAFILE_SIGNATURE, 0}, true);
}
