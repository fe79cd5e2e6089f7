#include "access/kzlog.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "base/kzerror.h"

namespace {
constexpr unsigned long kNameMax = 260;     // the name with its NUL
constexpr unsigned long kOffsetStep = 1024;
constexpr size_t kStreamBuffer = 1024 * 1024;
constexpr short kRead = 1;
constexpr short kWrite = 2;
}  // namespace

KZLOG::~KZLOG()
{
    Close();
}

long KZLOG::Open()
{
    if (stream) return LogKzErr(208, "log", __LINE__);
    const char* tmp = std::getenv("TMP");
    std::string dir = tmp && *tmp ? tmp : "/tmp";
    if (dir.back() != '/') dir += '/';
    for (int n = 1; n <= 9999; ++n) {
        std::string name = dir + "TMP" + std::to_string(n) + ".$$$";
        if (name.size() + 1 > kNameMax) break;
        int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            break;
        }
        FILE* f = fdopen(fd, "w+b");
        if (!f) {
            ::close(fd);
            unlink(name.c_str());
            break;
        }
        // The file leaves its folder at once: no end of the process, a
        // killed one included, can leave it behind.
        unlink(name.c_str());
        // Appends go out in blocks of 1 MB. The buffer is given: without
        // one the C library takes the file's block size (4 KB) and ignores
        // the size asked for.
        streamBuffer = std::make_unique_for_overwrite<char[]>(kStreamBuffer);
        setvbuf(f, streamBuffer.get(), _IOFBF, kStreamBuffer);
        stream = f;
        fileName = name;
        return 0;
    }
    return LogKzErr(212, "log", __LINE__);
}

long KZLOG::Fetch(unsigned long row, KZROW& out)
{
    if (!stream) return LogKzErr(203, "log", __LINE__);
    if (row == 0 || row > totalRows) return LogKzErr(200, "log", __LINE__);
    const unsigned long offset = offsets[row - 1];
    long rc = 0;
    unsigned char head[4];
    uint32_t l = 0;
    if (lastAccess == kWrite || position != offset) {
        // A row away from the stream's position is read in place, without
        // moving the stream or refilling its buffer; a pending append is
        // written out first.
        if (lastAccess == kWrite && fflush(stream) != 0) rc = 200;
        else rc = ReadAt(offset, out);
        if (rc == 0) {
            currentRow = row;
            return 0;
        }
    } else {
        lastAccess = kRead;
        if (fread(head, 1, 4, stream) != 4) {
            rc = 200;
        } else {
            l = KzLoad32(head);
            if ((rc = out.Resize(l)) == 0 && l != 0 && fread(out.Buffer() + 4, 1, l, stream) != l) rc = 200;
        }
    }
    if (rc != 0) {
        clearerr(stream);
        rewind(stream);
        position = 0;
        return rc == 200 ? LogKzErr(200, "log", __LINE__) : rc;
    }
    currentRow = row;
    position = offset + 4 + l;
    return 0;
}

long KZLOG::SetCurrentRow(unsigned long row)
{
    if (!stream) return LogKzErr(203, "log", __LINE__);
    if (row == 0 || row > totalRows) return LogKzErr(200, "log", __LINE__);
    currentRow = row;
    return 0;
}

long KZLOG::ReadAt(unsigned long offset, KZROW& out)
{
    unsigned char buf[1024];
    const int fd = fileno(stream);
    ssize_t got = pread(fd, buf, sizeof buf, off_t(offset));
    if (got < 4) return 200;
    const uint32_t l = KzLoad32(buf);
    if (long rc = out.Resize(l)) return rc;
    if (l == 0) return 0;
    const size_t first = std::min<size_t>(l, size_t(got) - 4);
    std::memcpy(out.Buffer() + 4, buf + 4, first);
    for (size_t done = first; done < l;) {
        ssize_t n = pread(fd, out.Buffer() + 4 + done, l - done, off_t(offset + 4 + done));
        if (n <= 0) return 200;
        done += size_t(n);
    }
    return 0;
}

long KZLOG::AppendRow(const KZROW& row, unsigned long& offset)
{
    static const unsigned char kEmpty[4] = {0, 0, 0, 0};
    const unsigned long size = 4 + row.Size();
    offset = endOffset;
    if ((lastAccess == kRead || position != endOffset) && fseeko(stream, off_t(endOffset), SEEK_SET) != 0) {
        position = endOffset;
        return LogKzErr(200, "log", __LINE__);
    }
    lastAccess = kWrite;
    const unsigned char* image = row.Buffer() ? row.Buffer() : kEmpty;
    if (fwrite(image, 1, size, stream) != size) {
        // Start again from the file's real end.
        clearerr(stream);
        rewind(stream);
        fseeko(stream, 0, SEEK_END);
        off_t end = ftello(stream);
        endOffset = end < 0 ? endOffset : (unsigned long)end;
        position = endOffset;
        return LogKzErr(95, "log", __LINE__);
    }
    endOffset += size;
    position = endOffset;
    return 0;
}

void KZLOG::AddTrans(char kind, unsigned long row, unsigned long oldOffset)
{
    undo.push_back({kind, row, oldOffset});
}

long KZLOG::AddRow(const KZROW& row, unsigned long inTrans)
{
    if (!stream) return LogKzErr(203, "log", __LINE__);
    if (totalRows >= offsetCapacity) {
        // Doubling keeps appending a million rows linear; the first table
        // holds 1,024 entries.
        const unsigned long grown = offsetCapacity == 0 ? kOffsetStep : offsetCapacity * 2;
        offsets.reserve(grown);
        offsetCapacity = grown;
    }
    unsigned long offset = 0;
    if (long rc = AppendRow(row, offset)) return rc;
    // Rows undone by a rollback leave entries beyond the total.
    if (offsets.size() > totalRows) offsets.resize(totalRows);
    offsets.push_back(offset);
    if (inTrans) AddTrans('A', totalRows + 1, 0);
    ++totalRows;
    return 0;
}

long KZLOG::UpdateRow(const KZROW& row, unsigned long inTrans)
{
    if (!stream) return LogKzErr(203, "log", __LINE__);
    if (currentRow == 0 || currentRow > totalRows) return LogKzErr(200, "log", __LINE__);
    const unsigned long old = offsets[currentRow - 1];
    unsigned long offset = 0;
    if (long rc = AppendRow(row, offset)) return rc;
    offsets[currentRow - 1] = offset;
    if (inTrans) AddTrans('C', currentRow, old);
    return 0;
}

long KZLOG::DeleteRow(unsigned long inTrans)
{
    if (!stream) return LogKzErr(203, "log", __LINE__);
    if (currentRow == 0 || currentRow > totalRows) return LogKzErr(200, "log", __LINE__);
    const unsigned long old = offsets[currentRow - 1];
    offsets.erase(offsets.begin() + long(currentRow - 1));
    --totalRows;
    if (inTrans) AddTrans('D', currentRow, old);
    return 0;
}

long KZLOG::CommitTrans()
{
    if (!stream) return LogKzErr(203, "log", __LINE__);
    undo.clear();
    return 0;
}

long KZLOG::RollbackTrans()
{
    if (!stream) return LogKzErr(203, "log", __LINE__);
    for (auto it = undo.rbegin(); it != undo.rend(); ++it) {
        switch (it->kind) {
        case 'A':
            --totalRows;
            offsets.resize(totalRows);
            break;
        case 'C':
            offsets[it->row - 1] = it->oldOffset;
            break;
        case 'D':
            if (offsets.size() > totalRows) offsets.resize(totalRows);
            offsets.insert(offsets.begin() + long(it->row - 1), it->oldOffset);
            ++totalRows;
            break;
        }
    }
    undo.clear();
    return 0;
}

long KZLOG::Close()
{
    if (!stream) return 0;
    fclose(stream);
    stream = nullptr;
    streamBuffer.reset();
    fileName.clear();
    undo.clear();
    offsets.clear();
    offsets.shrink_to_fit();
    endOffset = position = 0;
    lastAccess = 0;
    currentRow = totalRows = offsetCapacity = 0;
    return 0;
}
