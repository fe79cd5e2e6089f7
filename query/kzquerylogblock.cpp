/*
 * Keeps a file's trailing bytes in memory. A write that starts between written and End() lands in
 * pending, which goes out at offset written once it holds kBlock bytes. Other writes go straight
 * to the file, flushing first when they overlap or pass the waiting bytes. Reads at or past
 * written come from pending, and reads that straddle written flush first.
 */
#include "query/kzquerylogblock.h"

#include <algorithm>
#include <cstring>

#include "base/kzerror.h"
#include "base/kzfile.h"

namespace {

long WriteAt(KZFILE& file, unsigned long offset, const void* data, unsigned long count) {
    unsigned long pos = 0;
    if (const long rc = file.SetPtr(static_cast<long>(offset), FILE_BEGIN, &pos)) return rc;
    unsigned long done = 0;
    return file.Write(data, count, &done);
}

}  // namespace

long KZQUERYLOGBLOCK::Flush(KZFILE& file) {
    if (pending.empty()) return 0;
    // On failure written and pending stay unchanged, so the bytes remain readable and go out with
    // the next flush.
    if (const long rc = WriteAt(file, written, pending.data(), static_cast<unsigned long>(pending.size())))
        return rc;
    written += static_cast<unsigned long>(pending.size());
    pending.clear();
    return 0;
}

long KZQUERYLOGBLOCK::Write(KZFILE& file, unsigned long offset, const void* data, unsigned long count) {
    if (count == 0) return 0;
    // Example: with written 100 and 20 bytes waiting (End 120), 30 bytes at 110 land at index 10
    // and grow pending to 40.
    if (offset >= written && offset <= End()) {
        const size_t at = offset - written;
        try {
            if (pending.size() < at + count) pending.resize(at + count);
        } catch (...) {
            return LogKzErr(99, "query", __LINE__);
        }
        std::memcpy(pending.data() + at, data, count);
        return pending.size() >= kBlock ? Flush(file) : 0;
    }
    // Before the waiting bytes, or beyond them: they go out first.
    if (offset + count > written || offset > End())
        if (const long rc = Flush(file)) return rc;
    if (const long rc = WriteAt(file, offset, data, count)) return rc;
    // A write wholly before written, such as 10 bytes at 50 with written 100, needs no flush and
    // leaves written at 100.
    written = std::max(written, offset + count);
    return 0;
}

long KZQUERYLOGBLOCK::Read(KZFILE& file, unsigned long offset, void* data, unsigned long count) {
    if (count == 0) return 0;
    if (offset >= written) {
        const size_t at = offset - written;
        if (at + count > pending.size()) return LogKzErr(KZ_EOF, "query", __LINE__);
        std::memcpy(data, pending.data() + at, count);
        return 0;
    }
    if (offset + count > written)
        if (const long rc = Flush(file)) return rc;
    unsigned long pos = 0;
    if (const long rc = file.SetPtr(static_cast<long>(offset), FILE_BEGIN, &pos)) return rc;
    unsigned long got = 0;
    return file.Read(data, count, &got);
}
