#include "qelib/dbffile.h"
#include "qelib/qewait.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <iconv.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qe {

namespace {

constexpr uint32_t kMemoBlock = 512;
// Records appended under the write lock are written in blocks of this size.
constexpr size_t kAppendBlock = 64 * 1024;
// Bytes of changes in place held back to share one flush of their journal
// entries and one write a run of consecutive records.
constexpr size_t kInPlaceBatch = 4 << 20;
// Journal entries gathered in memory are written (not flushed) once they
// reach this size, so that they take no more room.
constexpr size_t kJournalChunk = 1 << 20;
// Records read at once for the before images of writes in place.
constexpr uint32_t kHeldBlock = 64 * 1024;

uint16_t Get16(const unsigned char* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t Get32(const unsigned char* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
void Put16(unsigned char* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void Put32(unsigned char* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Positioned read or write of all n bytes (retrying after interruptions and
// partial transfers); false on an error or at the file's end.
template <class Io, class Ptr>
bool AllBytes(Io io, int fd, Ptr buf, size_t n, off_t at)
{
    while (n > 0) {
        ssize_t r = io(fd, buf, n, at);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        buf += r;
        n -= size_t(r);
        at += r;
    }
    return true;
}

}  // namespace

bool ReadAll(int fd, void* buf, size_t n, off_t at)
{
    return AllBytes(pread, fd, static_cast<char*>(buf), n, at);
}

namespace {

bool WriteAll(int fd, const void* buf, size_t n, off_t at)
{
    return AllBytes(pwrite, fd, static_cast<const char*>(buf), n, at);
}

std::string SysErr(const char* what, const std::string& path)
{
    return std::string(what) + " " + path + ": " + std::strerror(errno);
}

}  // namespace

// An open-file-description lock on the first 32 bytes of a file (the
// header with the record count, or a memo file's next free block), held
// until the object goes. Writers that read and change the count hold it
// exclusively; readers of the count and in-place writers of a record, which
// need the count to stay as it is, hold it shared.
class HeaderLock {
public:
    HeaderLock() = default;
    ~HeaderLock() { Release(); }
    HeaderLock(const HeaderLock&) = delete;
    HeaderLock& operator=(const HeaderLock&) = delete;

    // Waits for the lock (a bounded time, WaitForLock); false (errno set)
    // when it is not held.
    bool Take(int fd, bool exclusive)
    {
        Release();
        struct flock fl = Range(exclusive ? F_WRLCK : F_RDLCK);
        if (const int why = WaitForLock(fd, fl)) {
            errno = why;
            return false;
        }
        fd_ = fd;
        return true;
    }

private:
    static struct flock Range(short type)
    {
        struct flock fl {};
        fl.l_type = type;
        fl.l_whence = SEEK_SET;
        fl.l_start = 0;
        fl.l_len = 32;
        return fl;
    }
    void Release()
    {
        if (fd_ < 0) return;
        struct flock fl = Range(F_UNLCK);
        fcntl(fd_, F_OFD_SETLK, &fl);
        fd_ = -1;
    }

    int fd_ = -1;
};

namespace {

void StampDate(unsigned char* h)
{
    time_t now = time(nullptr);
    struct tm tmv {};
    localtime_r(&now, &tmv);
    h[1] = uint8_t(tmv.tm_year);
    h[2] = uint8_t(tmv.tm_mon + 1);
    h[3] = uint8_t(tmv.tm_mday);
}

struct DriverPage {
    uint8_t driver;
    const char* page;
};

// Language-driver bytes and the code pages they name.
constexpr DriverPage kDriverPages[] = {
    {0x01, "CP437"},  {0x02, "CP850"},  {0x03, "CP1252"}, {0x04, "MACINTOSH"}, {0x08, "CP865"},
    {0x09, "CP437"},  {0x0A, "CP850"},  {0x0B, "CP437"},  {0x0D, "CP437"},     {0x0E, "CP850"},
    {0x0F, "CP437"},  {0x10, "CP850"},  {0x11, "CP437"},  {0x12, "CP850"},     {0x13, "CP932"},
    {0x14, "CP850"},  {0x15, "CP437"},  {0x16, "CP850"},  {0x17, "CP865"},     {0x18, "CP437"},
    {0x19, "CP437"},  {0x1A, "CP850"},  {0x1B, "CP437"},  {0x1C, "CP863"},     {0x1D, "CP850"},
    {0x1F, "CP852"},  {0x22, "CP852"},  {0x23, "CP852"},  {0x24, "CP860"},     {0x25, "CP850"},
    {0x26, "CP866"},  {0x37, "CP850"},  {0x40, "CP852"},  {0x4D, "CP936"},     {0x4E, "CP949"},
    {0x4F, "CP950"},  {0x50, "CP874"},  {0x57, "CP1252"}, {0x58, "CP1252"},    {0x59, "CP1252"},
    {0x64, "CP852"},  {0x65, "CP866"},  {0x66, "CP865"},  {0x67, "CP861"},     {0x6A, "CP737"},
    {0x6B, "CP857"},  {0x6C, "CP863"},  {0x78, "CP950"},  {0x79, "CP949"},     {0x7A, "CP936"},
    {0x7B, "CP932"},  {0x7C, "CP874"},  {0x7D, "CP1255"}, {0x7E, "CP1256"},    {0x86, "CP737"},
    {0x87, "CP852"},  {0x88, "CP857"},  {0xC8, "CP1250"}, {0xC9, "CP1251"},    {0xCA, "CP1254"},
    {0xCB, "CP1253"}, {0xCC, "CP1257"},
};

bool IsAscii(std::string_view s)
{
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

}  // namespace

const char* CodePageOfDriver(uint8_t driver)
{
    for (const auto& d : kDriverPages)
        if (d.driver == driver) return d.page;
    return nullptr;
}

DbfFile::~DbfFile()
{
    if (toUtf8_ != iconv_t(-1)) iconv_close(toUtf8_);
    if (fromUtf8_ != iconv_t(-1)) iconv_close(fromUtf8_);
}

bool DbfFile::MemoHasLength() const
{
    return memoBlockSize_ != kMemoBlock || version_ == 0x8B;
}

bool DbfFile::Convert(iconv_t& cd, const char* to, const char* from, std::string_view in, std::string& out)
{
    if (cd == iconv_t(-1)) {
        cd = iconv_open(to, from);
        if (cd == iconv_t(-1)) return false;
    }
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    out.resize(in.size() * 4 + 8);
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char* dst = out.data();
    size_t dstLeft = out.size();
    if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) == size_t(-1) ||
        iconv(cd, nullptr, nullptr, &dst, &dstLeft) == size_t(-1))
        return false;
    out.resize(out.size() - dstLeft);
    return true;
}

bool DbfFile::ToUtf8(std::string_view in, std::string& out, std::string& err)
{
    if (codePage_.empty() || IsAscii(in)) {
        out.assign(in);
        return true;
    }
    if (Convert(toUtf8_, "UTF-8", codePage_.c_str(), in, out)) return true;
    err = "text in " + path_ + " is not valid in its code page " + codePage_;
    return false;
}

bool DbfFile::FromUtf8(std::string_view in, std::string& out, std::string& err)
{
    if (codePage_.empty() || IsAscii(in)) {
        out.assign(in);
        return true;
    }
    if (Convert(fromUtf8_, codePage_.c_str(), "UTF-8", in, out)) return true;
    err = "code page " + codePage_ + " of " + path_ + " cannot hold a character of '" + std::string(in) + "'";
    return false;
}

bool DbfFile::TakeDamage(std::string& note)
{
    if (!journalNote_.empty()) {
        note = std::move(journalNote_);
        journalNote_.clear();
        return true;
    }
    if (damage_.empty() || damageTaken_) return false;
    damageTaken_ = true;
    note = damage_;
    return true;
}

Fd& Fd::operator=(Fd&& o) noexcept
{
    if (this != &o) {
        if (fd_ >= 0) close(fd_);
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

Fd::~Fd()
{
    if (fd_ >= 0) close(fd_);
}

std::string SiblingPath(const std::string& dbfPath, const char* extension)
{
    std::string p = dbfPath;
    size_t dot = p.rfind('.');
    size_t slash = p.rfind('/');
    bool lower = false;
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
        lower = dot + 1 < p.size() && std::islower(static_cast<unsigned char>(p[dot + 1]));
        p.resize(dot);
    }
    p += '.';
    for (const char* c = extension; *c; ++c) p += lower ? char(std::tolower(static_cast<unsigned char>(*c))) : *c;
    return p;
}

std::string MemoPathFor(const std::string& dbfPath)
{
    return SiblingPath(dbfPath, "DBT");
}

std::string JournalPathFor(const std::string& dbfPath)
{
    return SiblingPath(dbfPath, "DBJ");
}

namespace {

// The byte the write lock of a table covers: far beyond any record and
// apart from the header lock, so readers never wait for it.
constexpr off_t kWriteLockAt = 0x7FFFFFFE;
// Takes or drops the write lock; a wait for it is bounded (WaitForLock),
// and errno then says why it is not held.
bool WriteLockOp(int fd, short type, bool wait)
{
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = kWriteLockAt;
    fl.l_len = 1;
    if (!wait) return fcntl(fd, F_OFD_SETLK, &fl) == 0;
    if (const int why = WaitForLock(fd, fl)) {
        errno = why;
        return false;
    }
    return true;
}

}  // namespace

bool DbfFile::CheckFields(std::vector<DbfField>& fields, std::string& err)
{
    if (fields.empty() || fields.size() > 255) {
        err = "a table needs 1 to 255 fields";
        return false;
    }
    uint32_t offset = 0;
    for (size_t i = 0; i < fields.size(); ++i) {
        DbfField& f = fields[i];
        if (f.name.empty() || f.name.size() > 10) {
            err = "field name '" + f.name + "' must have 1 to 10 characters";
            return false;
        }
        for (size_t j = 0; j < i; ++j) {
            if (strcasecmp(fields[j].name.c_str(), f.name.c_str()) == 0) {
                err = "duplicate field name '" + f.name + "'";
                return false;
            }
        }
        switch (f.type) {
        case 'C':
            if (f.length == 0) { err = "character field '" + f.name + "' needs a width of 1 to 254"; return false; }
            f.decimals = 0;
            break;
        case 'N':
        case 'F':
            if (f.length == 0 || f.length > 20 || (f.decimals && f.decimals + 2 > f.length)) {
                err = "numeric field '" + f.name + "' has an invalid width or decimals";
                return false;
            }
            break;
        case 'D': f.length = 8; f.decimals = 0; break;
        case 'L': f.length = 1; f.decimals = 0; break;
        case 'M': f.length = 10; f.decimals = 0; break;
        default:
            err = std::string("field '") + f.name + "' has the unknown type " + f.type;
            return false;
        }
        f.offset = offset;
        offset += f.length;
    }
    if (offset + 1 > 65535) {
        err = "record too long";
        return false;
    }
    return true;
}

bool SyncDirectoryOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    Fd dirFd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return dirFd && fsync(dirFd.get()) == 0;
}

bool UnlinkDurably(const std::string& path)
{
    if (unlink(path.c_str()) != 0) return errno == ENOENT;
    return SyncDirectoryOf(path);
}

bool DbfFile::Create(const std::string& path, std::vector<DbfField> fields, std::string& err, uint8_t driver)
{
    if (!CheckFields(fields, err)) return false;
    bool memo = false;
    uint32_t recLen = 1;
    for (auto& f : fields) {
        memo |= f.type == 'M';
        recLen += f.length;
    }
    const uint32_t headerLen = 32 + 32 * uint32_t(fields.size()) + 1;
    std::string image(headerLen + 1, '\0');
    auto* h = reinterpret_cast<unsigned char*>(image.data());
    h[0] = memo ? 0x83 : 0x03;
    StampDate(h);
    Put32(h + 4, 0);
    Put16(h + 8, uint16_t(headerLen));
    Put16(h + 10, uint16_t(recLen));
    h[29] = driver;
    for (size_t i = 0; i < fields.size(); ++i) {
        unsigned char* d = h + 32 + 32 * i;
        std::memcpy(d, fields[i].name.data(), fields[i].name.size());
        d[11] = uint8_t(fields[i].type);
        d[16] = fields[i].length;
        d[17] = fields[i].decimals;
    }
    h[headerLen - 1] = 0x0D;
    h[headerLen] = 0x1A;

    // The files are written and flushed under temporary names, then named:
    // a power cut leaves no table or a whole one, never a damaged one under
    // the table's name. The memo file is named first (it replaces a memo
    // file a cut left without its table), the table last, never over a
    // table.
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "" : path.substr(0, slash);
    static std::atomic<uint64_t> serial{0};
    const std::string stem = dir + "/" + kTemporaryPrefix + std::to_string(getpid()) + "-" + std::to_string(++serial);
    const std::string tmp = stem + "-dbf" + kTemporarySuffix, mtmp = stem + "-dbt" + kTemporarySuffix;
    struct Temporaries {
        std::vector<std::string> names;
        ~Temporaries()
        {
            for (const std::string& name : names) unlink(name.c_str());
        }
    } made;
    auto write = [&](const std::string& to, const void* bytes, size_t n) {
        Fd fd(open(to.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        if (fd) made.names.push_back(to);
        if (!fd || !WriteAll(fd.get(), bytes, n, 0) || fsync(fd.get()) != 0) {
            err = SysErr("cannot create", path);
            return false;
        }
        return true;
    };
    if (!write(tmp, image.data(), image.size())) return false;
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0) {
        errno = EEXIST;
        err = SysErr("cannot create", path);
        return false;
    }
    if (memo) {
        const std::string mpath = MemoPathFor(path);
        unsigned char mh[kMemoBlock] = {};
        Put32(mh, 1);  // next free block
        mh[16] = 0x03;
        if (!write(mtmp, mh, sizeof mh)) return false;
        if (rename(mtmp.c_str(), mpath.c_str()) != 0 || !SyncDirectoryOf(mpath)) {
            err = SysErr("cannot create", mpath);
            return false;
        }
    }
    int named = renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
    if (named != 0 && errno == EINVAL) {
        // A file system without the exclusive rename: a second name, then
        // the temporary one goes.
        named = link(tmp.c_str(), path.c_str());
        if (named == 0) unlink(tmp.c_str());
    }
    if (named != 0) {
        err = SysErr("cannot create", path);
        return false;
    }
    made.names.clear();
    // The new name is on disk before anything names the table.
    if (!SyncDirectoryOf(path)) {
        err = SysErr("cannot flush", path);
        unlink(path.c_str());
        return false;
    }
    return true;
}

void RemoveStaleTemporaries(const std::string& dir)
{
    std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), closedir);
    if (!d) return;
    const size_t prefix = std::strlen(kTemporaryPrefix), suffix = std::strlen(kTemporarySuffix);
    while (const dirent* e = readdir(d.get())) {
        const std::string name = e->d_name;
        if (name.size() <= prefix + suffix || name.compare(0, prefix, kTemporaryPrefix) != 0 ||
            name.compare(name.size() - suffix, suffix, kTemporarySuffix) != 0)
            continue;
        // Only a maker that is gone left it.
        const long pid = std::strtol(name.c_str() + prefix, nullptr, 10);
        if (pid <= 0 || kill(pid_t(pid), 0) == 0 || errno == EPERM) continue;
        unlinkat(dirfd(d.get()), name.c_str(), 0);
    }
}

std::unique_ptr<DbfFile> DbfFile::Open(const std::string& path, std::string& err)
{
    std::unique_ptr<DbfFile> f(new DbfFile);
    f->path_ = path;
    f->opener_ = getpid();
    f->fd_ = Fd(open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (!f->fd_ && (errno == EACCES || errno == EROFS)) {
        f->fd_ = Fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
        f->readOnly_ = true;
    }
    if (!f->fd_) {
        err = SysErr("cannot open", path);
        return nullptr;
    }
    unsigned char h[32];
    if (!ReadAll(f->fd_.get(), h, 32, 0)) {
        err = "not a dBase file: " + path;
        return nullptr;
    }
    f->version_ = h[0];
    f->headerLength_ = Get16(h + 8);
    f->recordLength_ = Get16(h + 10);
    if (f->headerLength_ < 33 || f->recordLength_ < 1) {
        err = "not a dBase file: " + path;
        return nullptr;
    }
    std::vector<unsigned char> desc(f->headerLength_ - 32);
    if (!ReadAll(f->fd_.get(), desc.data(), desc.size(), 32)) {
        err = "damaged dBase header: " + path;
        return nullptr;
    }
    const std::string damaged = "damaged dBase header: " + path;
    uint32_t offset = 0;
    bool memo = false;
    size_t at = 0;
    for (; at + 32 <= desc.size() && desc[at] != 0x0D; at += 32) {
        const unsigned char* d = desc.data() + at;
        DbfField fld;
        size_t n = 0;
        while (n < 11 && d[n]) ++n;
        fld.name.assign(reinterpret_cast<const char*>(d), n);
        fld.type = char(std::toupper(d[11]));
        fld.length = d[16];
        fld.decimals = d[17];
        fld.offset = offset;
        // The readers of these types rely on their fixed widths.
        bool widthOk = fld.length > 0 && (fld.type != 'D' || fld.length == 8) && (fld.type != 'L' || fld.length == 1) &&
                       (fld.type != 'M' || fld.length == 10);
        if (fld.name.empty() || !widthOk) {
            err = damaged;
            return nullptr;
        }
        offset += fld.length;
        memo |= fld.type == 'M';
        f->fields_.push_back(std::move(fld));
    }
    // The descriptors end with 0x0D exactly where the header length says,
    // and the fields fill the record exactly.
    if (f->fields_.empty() || at + 1 != desc.size() || desc[at] != 0x0D || offset + 1 != f->recordLength_) {
        err = damaged;
        return nullptr;
    }
    if (const char* page = CodePageOfDriver(h[29])) f->codePage_ = page;
    if (memo) {
        std::string mpath = MemoPathFor(path);
        f->memoFd_ = Fd(open(mpath.c_str(), (f->readOnly_ ? O_RDONLY : O_RDWR) | O_CLOEXEC));
        if (!f->memoFd_) {
            err = SysErr("cannot open memo file", mpath);
            return nullptr;
        }
        if ((f->version_ & 0x0F) == 0x04 || f->version_ == 0x8B) {
            unsigned char mh[24];
            if (ReadAll(f->memoFd_.get(), mh, sizeof mh, 0)) {
                uint16_t bs = Get16(mh + 20);
                if (bs >= 64) f->memoBlockSize_ = bs;
            }
        }
    }
    // A journal left behind is rolled back now, unless its writer is still
    // at work (it holds the write lock).
    if (!f->readOnly_ && access(JournalPathFor(path).c_str(), F_OK) == 0 &&
        WriteLockOp(f->fd_.get(), F_WRLCK, false)) {
        const bool ok = f->Recover(err);
        WriteLockOp(f->fd_.get(), F_UNLCK, false);
        if (!ok) return nullptr;
    }
    return f;
}

bool DbfFile::LockForWrite(std::string& err, bool* busy)
{
    if (busy) *busy = false;
    if (writeLocked_) return true;
    if (readOnly_) {
        err = "table is read-only: " + path_;
        return false;
    }
    if (!OwnFiles(err)) return false;
    if (!WriteLockOp(fd_.get(), F_WRLCK, true)) {
        const int why = errno;
        if (busy) *busy = why == EAGAIN;
        err = LockRefusal(why, path_);
        return false;
    }
    writeLocked_ = true;
    static std::atomic<uint64_t> holds{0};
    writeHold_ = ++holds;
    // The lock may have been waited for while another process dropped the
    // file or put a new one under its name: a write into the old file would
    // be lost.
    struct stat held {}, named {};
    if (fstat(fd_.get(), &held) != 0 || stat(path_.c_str(), &named) != 0 || held.st_dev != named.st_dev ||
        held.st_ino != named.st_ino) {
        EndWrite();
        err = "the file " + path_ + " was replaced since the table was opened";
        return false;
    }
    if (!Recover(err)) {
        EndWrite();
        return false;
    }
    return true;
}

bool DbfFile::StartJournal(std::string& err)
{
    if (journalFd_) return true;
    if (!LockForWrite(err)) return false;
    // The journal describes the files as they are on disk.
    if (!FlushCount(err)) return false;
    JournalHead head;
    if (!ReadCount(head.count, err)) return false;
    std::vector<unsigned char> header(headerLength_);
    struct stat table {}, memo {};
    if (!ReadAll(fd_.get(), header.data(), header.size(), 0) || fstat(fd_.get(), &table) != 0 ||
        (memoFd_ && fstat(memoFd_.get(), &memo) != 0)) {
        err = SysErr("cannot read", path_);
        return false;
    }
    head.recordLength = recordLength_;
    head.headerLength = headerLength_;
    head.memoBlockSize = memoBlockSize_;
    head.memoLength = memoFd_ ? uint64_t(memo.st_size) : 0;
    head.tableLength = uint64_t(table.st_size);
    head.tableDev = uint64_t(table.st_dev);
    head.tableIno = uint64_t(table.st_ino);
    head.memoDev = memoFd_ ? uint64_t(memo.st_dev) : 0;
    head.memoIno = memoFd_ ? uint64_t(memo.st_ino) : 0;
    std::memcpy(head.start.data(), header.data(), head.start.size());
    head.layoutCrc = Crc32(header.data() + 8, header.size() - 8);
    uint32_t seal = 0;
    const std::string image = EncodeJournalHead(head, seal);

    const std::string jpath = JournalPathFor(path_);
    Fd j(open(jpath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!j) {
        err = SysErr("cannot create", jpath);
        return false;
    }
    // The journal, and its name in the directory, are on disk before the
    // table changes: a journal whose name a power cut lost could not undo
    // the writes that follow. Every write of the table or its memo file
    // goes after SyncJournal, which flushes the head with the entries and
    // then the name, once: until then a power cut leaves the table as it
    // was, and a journal of zeros or a head cut short, which reads as
    // unused.
    if (!WriteAll(j.get(), image.data(), image.size(), 0)) {
        err = SysErr("cannot write", jpath);
        unlink(jpath.c_str());
        return false;
    }
    journalFd_ = std::move(j);
    journalEnd_ = image.size();
    journalSynced_ = 0;
    journalNamed_ = false;
    journalCount_ = head.count;
    journalSeal_ = seal;
    journalHeader_ = head.start;
    tableLimit_ = head.tableLength;
    memoLimit_ = head.memoLength;
    journalled_.assign(size_t(head.count) + 1, false);
    return true;
}

bool DbfFile::AppendJournal(const std::string& entry, std::string& err)
{
    if (!WriteAll(journalFd_.get(), entry.data(), entry.size(), off_t(journalEnd_))) {
        err = SysErr("cannot write", JournalPathFor(path_));
        // Nothing of a failed entry may stand before the next one.
        if (ftruncate(journalFd_.get(), off_t(journalEnd_)) != 0) {}
        return false;
    }
    journalEnd_ += entry.size();
    return true;
}

bool DbfFile::JournalState(const HeaderStart& header, std::string& err)
{
    return AppendJournal(JournalStateEntry(journalSeal_, header, tableLimit_, memoLimit_), err);
}

bool DbfFile::JournalRecord(uint32_t recno, const char* before, std::string& err)
{
    if (!StartJournal(err)) return false;
    // Records appended by this write are undone by the count kept in the
    // header; a record is journalled once, as it was before the write.
    if (recno == 0 || recno > journalCount_ || journalled_[recno]) return true;
    AppendRecordEntry(journalPending_, journalSeal_, recno, before, recordLength_);
    journalled_[recno] = true;
    return SpillJournal(err);
}

bool DbfFile::SpillJournal(std::string& err)
{
    if (journalPending_.size() < kJournalChunk) return true;
    if (!AppendJournal(journalPending_, err)) return false;
    journalPending_.clear();
    return true;
}

bool DbfFile::FlushCount(std::string& err)
{
    if (!FlushInPlace(err) || !FlushAppends(err)) return false;
    if (!countPending_) return true;
    HeaderLock lock;
    if (!LockHeader(false, true, lock, err)) return false;
    countPending_ = false;
    if (!WriteCount(pendingCount_, err)) {
        countPending_ = true;
        return false;
    }
    return true;
}

bool DbfFile::AtPath() const
{
    struct stat held {}, named {};
    return fstat(fd_.get(), &held) == 0 && stat(path_.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

bool DbfFile::SameFile(uint64_t dev, uint64_t ino) const
{
    struct stat held {};
    return fstat(fd_.get(), &held) == 0 && uint64_t(held.st_dev) == dev && uint64_t(held.st_ino) == ino;
}

void DbfFile::JournalImage(uint32_t recno, const char* record)
{
    AppendImageEntry(journalPending_, journalSeal_, recno, record, recordLength_,
                     uint64_t(headerLength_) + uint64_t(recno - 1) * recordLength_);
}

bool DbfFile::SyncJournal(std::string& err)
{
    if (!journalFd_) return true;
    if (!journalPending_.empty()) {
        if (!AppendJournal(journalPending_, err)) return false;
        journalPending_.clear();
    }
    if (journalSynced_ >= journalEnd_) return true;
    if (fdatasync(journalFd_.get()) != 0) {
        err = SysErr("cannot flush", JournalPathFor(path_));
        return false;
    }
    if (!journalNamed_) {
        if (!SyncDirectoryOf(JournalPathFor(path_))) {
            err = SysErr("cannot flush the directory of", JournalPathFor(path_));
            return false;
        }
        journalNamed_ = true;
    }
    journalSynced_ = journalEnd_;
    return true;
}

bool DbfFile::FlushInPlace(std::string& err)
{
    if (inPlace_.empty()) return true;
    if (!SyncJournal(err)) return false;
    for (const auto& [first, bytes] : inPlace_) {
        if (!WriteAll(fd_.get(), bytes.data(), bytes.size(), off_t(headerLength_) + off_t(first - 1) * recordLength_)) {
            err = SysErr("cannot write", path_);
            return false;
        }
    }
    DropInPlace();
    return true;
}

void DbfFile::DropInPlace()
{
    // The largest run's room is kept for the next batch of this write: a
    // long run of changes then fills the same memory batch after batch.
    for (auto& run : inPlace_)
        if (run.second.capacity() > inPlaceSpare_.capacity()) inPlaceSpare_.swap(run.second);
    inPlaceSpare_.clear();
    inPlace_.clear();
    inPlaceBytes_ = 0;
}

void DbfFile::KeepInPlace(uint32_t recno, const char* record)
{
    const size_t rl = recordLength_;
    auto next = inPlace_.upper_bound(recno);
    // Joins the run it falls in or ends, and the run after it when that
    // follows on.
    auto joinNext = [&](std::string& bytes) {
        if (next != inPlace_.end() && next->first == recno + 1) {
            bytes += next->second;
            inPlace_.erase(next);
        }
    };
    if (next != inPlace_.begin()) {
        auto run = std::prev(next);
        const size_t at = size_t(recno - run->first) * rl;
        if (at < run->second.size()) {
            run->second.replace(at, rl, record, rl);
            return;
        }
        if (at == run->second.size()) {
            // A run that holds most of the batch takes room for the rest
            // of it at once, not by doubling (each doubling copies it).
            std::string& bytes = run->second;
            if (bytes.size() + rl > bytes.capacity() && bytes.size() >= kInPlaceBatch / 64 &&
                2 * bytes.size() > inPlaceBytes_)
                bytes.reserve(bytes.size() + (kInPlaceBatch - std::min(kInPlaceBatch, inPlaceBytes_)) + rl);
            bytes.append(record, rl);
            inPlaceBytes_ += rl;
            joinNext(run->second);
            return;
        }
    }
    std::string bytes;
    bytes.swap(inPlaceSpare_);
    bytes.assign(record, rl);
    joinNext(bytes);
    inPlace_.emplace(recno, std::move(bytes));
    inPlaceBytes_ += rl;
}

bool DbfFile::JournalCommitFile(const std::string& path, std::string& err)
{
    if (!journalFd_) return true;
    return AppendJournal(JournalCommitEntry(journalSeal_, path), err) && SyncJournal(err);
}

bool DbfFile::SyncWrites(std::string& err)
{
    if (!journalFd_) return true;
    if (!FlushInPlace(err)) return false;
    if (fdatasync(fd_.get()) != 0 || (memoFd_ && fdatasync(memoFd_.get()) != 0)) {
        err = SysErr("cannot flush", path_);
        return false;
    }
    return true;
}

bool DbfFile::EndJournal(std::string& err)
{
    if (!journalFd_) return true;
    if (!FlushInPlace(err)) return false;
    const std::string jpath = JournalPathFor(path_);
    journalFd_ = Fd();
    if (unlink(jpath.c_str()) != 0 && errno != ENOENT) {
        err = SysErr("cannot remove the undo journal", jpath);
        return false;
    }
    // Until the removal is on disk, a power cut may bring the journal back
    // and undo the write.
    if (!SyncDirectoryOf(jpath)) {
        err = "cannot flush the directory of " + jpath + ": " + std::strerror(errno) + "; the write to " + path_ +
              " may not outlive a power cut";
        return false;
    }
    return true;
}

void DbfFile::EndWrite()
{
    if (countPending_) {
        std::string err;
        FlushCount(err);
        countPending_ = false;
    }
    if (journalFd_) {
        // Changes that cannot be written leave the journal to undo the rest.
        // A removed journal stays removed: come back after a power cut, it
        // would undo the write it ends.
        std::string err;
        const bool written = FlushInPlace(err);
        journalFd_ = Fd();
        if (written) UnlinkDurably(JournalPathFor(path_));
    }
    DropInPlace();
    std::string().swap(inPlaceSpare_);
    journalPending_.clear();
    journalled_.clear();
    journalled_.shrink_to_fit();
    journalEnd_ = 0;
    if (writeLocked_) {
        WriteLockOp(fd_.get(), F_UNLCK, false);
        writeLocked_ = false;
    }
}

bool DbfFile::RollBackWrite(std::string& err)
{
    const bool ok = !writeLocked_ || Recover(err);
    // A roll-back that failed keeps its journal on disk: the next open of
    // the table tries it again.
    if (!ok) journalFd_ = Fd();
    EndWrite();
    return ok;
}

std::string DbfFile::JournalMismatch(const JournalScan& scan)
{
    const JournalHead& j = scan.head;
    if (j.recordLength != recordLength_ || j.headerLength != headerLength_ || j.memoBlockSize != memoBlockSize_)
        return "it was written for a table of another layout";
    struct stat table {}, memo {};
    if (fstat(fd_.get(), &table) != 0 || (memoFd_ && fstat(memoFd_.get(), &memo) != 0))
        return std::string("the table cannot be examined: ") + std::strerror(errno);
    if (uint64_t(table.st_dev) != j.tableDev || uint64_t(table.st_ino) != j.tableIno ||
        (memoFd_ ? uint64_t(memo.st_dev) != j.memoDev || uint64_t(memo.st_ino) != j.memoIno : j.memoIno != 0))
        return "it was written for another file (the table or its memo file was replaced since)";
    std::vector<unsigned char> header(headerLength_);
    if (!ReadAll(fd_.get(), header.data(), header.size(), 0))
        return std::string("the table cannot be examined: ") + std::strerror(errno);
    if (Crc32(header.data() + 8, header.size() - 8) != j.layoutCrc)
        return "the table's header or fields were changed since";
    if (scan.kind != JournalScan::Whole) return {};
    // The record count and date as the write found them, or as it was about
    // to write them: anything else is another program's change.
    HeaderStart now;
    std::memcpy(now.data(), header.data(), now.size());
    if (std::find(scan.states.begin(), scan.states.end(), now) == scan.states.end())
        return "the table's record count or date was changed since";
    const uint64_t records = uint64_t(headerLength_) + uint64_t(j.count) * recordLength_;
    if (uint64_t(table.st_size) < records) return "the table lost records since";
    if (uint64_t(table.st_size) > scan.tableLimit) return "the table grew beyond what the write added";
    if (memoFd_ && (uint64_t(memo.st_size) < j.memoLength || uint64_t(memo.st_size) > scan.memoLimit))
        return "the memo file's length was changed since";
    // Every record the write touched holds its image from before the write
    // or one the write made; a record crossing a 512-byte boundary may hold
    // pieces of several (a write cut short inside it), each piece one of
    // that piece's images.
    struct Known {
        std::vector<uint32_t> whole;
        std::vector<const std::vector<uint32_t>*> pieces;
    };
    std::map<uint32_t, Known> known;
    for (const auto& [recno, crc] : scan.befores) known[recno].whole.push_back(crc);
    for (const auto& [recno, crc] : scan.images) known[recno].whole.push_back(crc);
    for (const auto& [recno, crcs] : scan.pieces) known[recno].pieces.push_back(&crcs);
    const uint64_t onDisk = (uint64_t(table.st_size) - headerLength_) / recordLength_;
    std::string record(recordLength_, '\0');
    // A record the write appended may also hold, piece by piece, what the
    // file held there before the write (a power cut lost that piece of the
    // append): nothing, or the old end mark.
    const uint64_t oldEnd = j.tableLength;
    auto unwritten = [&](size_t from, size_t to, uint64_t at) {
        for (size_t i = from; i < to; ++i)
            if (record[i] != '\0' && !(record[i] == '\x1A' && at + i + 1 == oldEnd)) return false;
        return true;
    };
    for (const auto& [recno, images] : known) {
        if (recno < 1 || recno > onDisk) continue;
        const bool appended = recno > j.count;
        const uint64_t at = uint64_t(headerLength_) + uint64_t(recno - 1) * recordLength_;
        if (!ReadAll(fd_.get(), record.data(), record.size(), off_t(at)))
            return std::string("the table cannot be examined: ") + std::strerror(errno);
        const auto& whole = images.whole;
        if (std::find(whole.begin(), whole.end(), Crc32(record.data(), record.size())) != whole.end()) continue;
        const std::vector<uint32_t> pieces = PieceCrcs(record.data(), record.size(), at);
        bool each = pieces.size() > 1 || appended;
        for (size_t i = 0, from = 0; each && i < pieces.size(); ++i) {
            const size_t to = std::min<uint64_t>(record.size(), (at + from) / kJournalPiece * kJournalPiece +
                                                                   kJournalPiece - at);
            each = (appended && unwritten(from, to, at)) ||
                   std::any_of(images.pieces.begin(), images.pieces.end(), [&](const std::vector<uint32_t>* p) {
                       return p->size() == pieces.size() && (*p)[i] == pieces[i];
                   });
            from = to;
        }
        if (!each) return "record " + std::to_string(recno) + " was changed since by another program";
    }
    return {};
}

bool DbfFile::SetAsideJournal(const std::string& jpath, const std::string& why, std::string& err)
{
    const bool lower = std::islower(static_cast<unsigned char>(jpath.back()));
    const std::string base = jpath + (lower ? ".unapplied" : ".UNAPPLIED");
    std::string kept = base;
    for (int n = 2; access(kept.c_str(), F_OK) == 0; ++n) {
        if (n > 9999) {
            err = "cannot set aside the undo journal " + jpath + ": too many journals set aside beside it";
            return false;
        }
        kept = base + "-" + std::to_string(n);
    }
    if (rename(jpath.c_str(), kept.c_str()) != 0 || !SyncDirectoryOf(jpath)) {
        err = SysErr("cannot set aside the undo journal", jpath);
        return false;
    }
    if (journalFd_) {
        journalFd_ = Fd();
        journalled_.clear();
        journalPending_.clear();
    }
    if (!journalNote_.empty()) journalNote_ += '\n';
    journalNote_ += "the undo journal " + jpath + " was not applied to " + path_ + ": " + why +
                    "; the table is left as it is, the journal kept as " + kept;
    return true;
}

namespace {

std::string BaseName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Whether a journal in directory dir names the commit file of this name
// (or cannot be read to tell).
bool CommitFileNamed(const std::string& dir, const std::string& name)
{
    std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), closedir);
    if (!d) return true;
    while (const dirent* e = readdir(d.get())) {
        const std::string entry = e->d_name;
        if (entry.size() < 5 || strcasecmp(entry.c_str() + entry.size() - 4, ".DBJ") != 0) continue;
        Fd j(open((dir + "/" + entry).c_str(), O_RDONLY | O_CLOEXEC));
        JournalScan scan;
        if (!j) {
            if (errno == ENOENT) continue;
            return true;
        }
        if (!ReadJournal(j.get(), scan) && scan.kind == JournalScan::Unreadable) return true;
        if (!scan.commitFile.empty() && BaseName(scan.commitFile) == name) return true;
    }
    return false;
}

// Removes the commit files in dir that no journal names and whose
// transaction's process is gone: a transaction rolled back, or cut short
// before its journals named the file.
void RemoveStaleCommitFiles(const std::string& dir)
{
    std::vector<std::string> stale;
    {
        std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), closedir);
        if (!d) return;
        while (const dirent* e = readdir(d.get())) {
            const std::string name = e->d_name;
            if (name.size() < 10 || name.compare(0, 5, "QEDBF") != 0 || name.compare(name.size() - 4, 4, ".TXN") != 0)
                continue;
            const long pid = std::strtol(name.c_str() + 5, nullptr, 10);
            if (pid <= 0 || kill(pid_t(pid), 0) == 0 || errno == EPERM) continue;
            stale.push_back(name);
        }
    }
    for (const std::string& name : stale)
        if (!CommitFileNamed(dir, name)) UnlinkDurably(dir + "/" + name);
}

}  // namespace

bool DbfFile::Recover(std::string& err)
{
    const std::string jpath = JournalPathFor(path_);
    Fd j(open(jpath.c_str(), O_RDONLY | O_CLOEXEC));
    if (!j) {
        if (errno == ENOENT) return true;
        err = SysErr("cannot open", jpath);
        return false;
    }
    auto drop = [&] {
        j = Fd();
        if (journalFd_) {
            // Our own write, rolled back: its journal starts over empty.
            journalFd_ = Fd();
            journalled_.clear();
        }
        UnlinkDurably(jpath);
        return true;
    };
    // The whole journal is read and checked against the table before a
    // byte of it is applied.
    JournalScan scan;
    ReadJournal(j.get(), scan);
    // A handle whose file is no longer the one at the path (dropped or made
    // again by another writer) settles no journal but one written for its
    // own file: what lies beside the path now belongs to the file there,
    // and may be a live writer's.
    if (!AtPath() && !(scan.headSound && SameFile(scan.head.tableDev, scan.head.tableIno))) {
        if (journalFd_) {
            journalFd_ = Fd();
            journalled_.clear();
        }
        return true;
    }
    // Changes of this handle not yet written need no undoing.
    DropInPlace();
    journalPending_.clear();
    if (scan.kind == JournalScan::Unused) return drop();
    // The transaction it belongs to committed: the table holds its changes
    // (flushed before the commit file went), and the journal is done with.
    if (scan.kind == JournalScan::Whole && !scan.commitFile.empty() && access(scan.commitFile.c_str(), F_OK) != 0 &&
        errno == ENOENT)
        return drop();
    if (scan.kind == JournalScan::Unreadable) {
        err = "cannot read " + jpath + ": " + scan.fault;
        return false;
    }
    // A journal for another table is named so, whatever else is wrong with
    // it.
    std::string why = scan.headSound ? JournalMismatch(scan) : std::string();
    if (why.empty() && scan.kind != JournalScan::Whole) why = scan.fault;
    if (!why.empty() && !scan.torn.empty()) why += " (" + scan.torn + ")";
    if (!why.empty()) return SetAsideJournal(jpath, why, err);

    countPending_ = false;
    heldCountHold_ = 0;
    heldBlockHold_ = 0;
    appendBuffer_.clear();  // appends never written need no undoing
    const std::string failed = "cannot roll back " + path_ + " from its undo journal: ";
    // Records changed in place get their old images back.
    std::string applyErr;
    const JournalApply put = [&](uint32_t recno, const char* record) {
        if (WriteAll(fd_.get(), record, recordLength_, off_t(headerLength_) + off_t(recno - 1) * recordLength_))
            return true;
        applyErr = failed + std::strerror(errno);
        return false;
    };
    if (!ReadJournal(j.get(), scan, &put)) {
        err = !applyErr.empty()                          ? applyErr
              : scan.kind == JournalScan::Unreadable ? failed + scan.fault
                                                     : failed + "the journal changed while it was read";
        return false;
    }
    const JournalHead& h = scan.head;
    // The header as it was (count and date), then the records appended
    // since go.
    {
        HeaderLock lock;
        if (!LockHeader(false, true, lock, err)) return false;
        HeaderStart now;
        if (!ReadAll(fd_.get(), now.data(), now.size(), 0) ||
            (now != h.start && !WriteAll(fd_.get(), h.start.data(), h.start.size(), 0))) {
            err = failed + std::strerror(errno);
            return false;
        }
        // The table ends where it did: its records, then the end mark.
        struct stat st {};
        const off_t end = off_t(headerLength_) + off_t(h.count) * recordLength_;
        char mark = 0;
        if (fstat(fd_.get(), &st) != 0 || st.st_size != end + 1 || !ReadAll(fd_.get(), &mark, 1, end) ||
            mark != '\x1A') {
            const char eof = '\x1A';
            if ((st.st_size > end + 1 && ftruncate(fd_.get(), end) != 0) || !WriteAll(fd_.get(), &eof, 1, end)) {
                err = failed + std::strerror(errno);
                return false;
            }
        }
    }
    // Memos written since go; memos only ever go at the file's end.
    const uint64_t memo = h.memoLength;
    if (memoFd_ && MemoSize() > memo && memo >= memoBlockSize_) {
        HeaderLock lock;
        if (!LockHeader(true, true, lock, err)) return false;
        unsigned char mh[4];
        Put32(mh, uint32_t((memo + memoBlockSize_ - 1) / memoBlockSize_));
        if (ftruncate(memoFd_.get(), off_t(memo)) != 0 || !WriteAll(memoFd_.get(), mh, 4, 0)) {
            err = failed + std::strerror(errno);
            return false;
        }
    }
    // The table is whole again on disk before the journal goes.
    if (fdatasync(fd_.get()) != 0 || (memoFd_ && fdatasync(memoFd_.get()) != 0)) {
        err = failed + std::strerror(errno);
        return false;
    }
    drop();
    // A transaction rolled back leaves its commit file to the last of its
    // journals.
    const size_t slash = path_.rfind('/');
    RemoveStaleCommitFiles(slash == std::string::npos ? "." : slash == 0 ? "/" : path_.substr(0, slash));
    return true;
}

namespace {

// Opens path again as `old` was opened and checks that it is still the same
// file.
bool Reopen(const std::string& path, bool readOnly, const Fd& old, Fd& out, std::string& err)
{
    out = Fd(open(path.c_str(), (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC));
    struct stat was {}, now {};
    if (!out || fstat(old.get(), &was) != 0 || fstat(out.get(), &now) != 0) {
        err = SysErr("cannot open", path);
        return false;
    }
    if (was.st_dev != now.st_dev || was.st_ino != now.st_ino) {
        err = "the file " + path + " was replaced since the table was opened";
        return false;
    }
    return true;
}

}  // namespace

bool DbfFile::OwnFiles(std::string& err)
{
    const pid_t self = getpid();
    if (self == opener_) return true;
    Fd fd, memo;
    if (!Reopen(path_, readOnly_, fd_, fd, err)) return false;
    if (memoFd_ && !Reopen(MemoPathFor(path_), readOnly_, memoFd_, memo, err)) return false;
    fd_ = std::move(fd);
    if (memo) memoFd_ = std::move(memo);
    opener_ = self;
    return true;
}

bool DbfFile::LockHeader(bool memo, bool exclusive, HeaderLock& lock, std::string& err)
{
    if (!OwnFiles(err)) return false;
    const int fd = memo ? memoFd_.get() : fd_.get();
    if (lock.Take(fd, exclusive)) return true;
    err = errno == EAGAIN || errno == ECANCELED ? LockRefusal(errno, memo ? MemoPathFor(path_) : path_)
                                                : SysErr("cannot lock", memo ? MemoPathFor(path_) : path_);
    return false;
}

bool DbfFile::ReadCount(uint32_t& count, std::string& err)
{
    if (countPending_) {
        count = pendingCount_;
        return true;
    }
    if (writeLocked_ && heldCountHold_ == writeHold_) {
        count = heldCount_;
        return true;
    }
    // Where the file system refuses locks the file is still read, as it
    // always could be.
    HeaderLock lock;
    std::string lockErr;
    if (!LockHeader(false, false, lock, lockErr) && (errno == EAGAIN || errno == ECANCELED)) {
        err = lockErr;
        return false;
    }
    return CountLocked(count, err);
}

bool DbfFile::CountLocked(uint32_t& count, std::string& err)
{
    if (countPending_) {
        count = pendingCount_;
        return true;
    }
    if (writeLocked_ && heldCountHold_ == writeHold_) {
        count = heldCount_;
        return true;
    }
    unsigned char b[4];
    if (!ReadAll(fd_.get(), b, 4, 4)) {
        err = SysErr("cannot read", path_);
        return false;
    }
    count = Get32(b);
    // A count beyond the file's records (an interrupted append) is cut to
    // the records really there.
    struct stat st {};
    if (fstat(fd_.get(), &st) == 0) {
        uint64_t room = st.st_size > headerLength_ ? uint64_t(st.st_size) - headerLength_ : 0;
        uint64_t have = room / recordLength_;
        if (count > have) {
            if (damage_.empty())
                damage_ = "damaged dBase file " + path_ + ": the header counts " + std::to_string(count) +
                          " records, the file holds " + std::to_string(have) + " whole records";
            count = uint32_t(have);
        }
    }
    if (writeLocked_) {
        heldCount_ = count;
        heldCountHold_ = writeHold_;
    }
    return true;
}

uint32_t DbfFile::ReadRecords(uint32_t first, uint32_t n, char* buf)
{
    // Records gathered to append are written before they are read.
    std::string err;
    if (!appendBuffer_.empty()) FlushAppends(err);
    if (n == 1 && writeLocked_) {
        const bool held = heldBlockHold_ == writeHold_ && first >= heldBlockFirst_ &&
                          first - heldBlockFirst_ < heldBlockCount_;
        uint32_t count = 0;
        if (!held && first >= 1 && CountLocked(count, err) && first <= count) {
            const uint32_t want = std::min<uint32_t>(std::max<uint32_t>(1, kHeldBlock / recordLength_),
                                                     count - first + 1);
            heldBlock_.resize(size_t(want) * recordLength_);
            heldBlockHold_ = 0;
            const off_t from = off_t(headerLength_) + off_t(first - 1) * recordLength_;
            if (ReadAll(fd_.get(), heldBlock_.data(), heldBlock_.size(), from)) {
                OverlayInPlace(heldBlock_.data(), from, heldBlock_.size());
                heldBlockFirst_ = first;
                heldBlockCount_ = want;
                heldBlockHold_ = writeHold_;
            }
        }
        if (heldBlockHold_ == writeHold_ && first >= heldBlockFirst_ && first - heldBlockFirst_ < heldBlockCount_) {
            std::memcpy(buf, heldBlock_.data() + size_t(first - heldBlockFirst_) * recordLength_, recordLength_);
            return 1;
        }
    }
    off_t at = off_t(headerLength_) + off_t(first - 1) * recordLength_;
    size_t want = size_t(n) * recordLength_;
    size_t got = 0;
    while (got < want) {
        ssize_t r = pread(fd_.get(), buf + got, want - got, at + off_t(got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += size_t(r);
    }
    OverlayInPlace(buf, at, got);
    return uint32_t(got / recordLength_);
}

bool DbfFile::WriteCount(uint32_t count, std::string& err)
{
    heldCountHold_ = 0;
    HeaderStart h;
    if (!ReadAll(fd_.get(), h.data(), 4, 0)) {
        err = SysErr("cannot read", path_);
        return false;
    }
    StampDate(h.data());
    Put32(h.data() + 4, count);
    if (journalFd_ && (!JournalState(h, err) || !SyncJournal(err))) return false;
    if (!WriteAll(fd_.get(), h.data(), 8, 0)) {
        err = SysErr("cannot write", path_);
        return false;
    }
    journalHeader_ = h;
    return true;
}

bool DbfFile::WriteInPlace(uint32_t recno, const char* bytes, size_t n, std::string& err)
{
    if (readOnly_) {
        err = "table is read-only: " + path_;
        return false;
    }
    if (!FlushAppends(err)) return false;
    HeaderLock lock;
    uint32_t count = 0;
    if ((!writeLocked_ && !LockHeader(false, false, lock, err)) || !CountLocked(count, err)) return false;
    // Another handle may have cut the record off since it was read.
    if (recno < 1 || recno > count) {
        err = "no record " + std::to_string(recno) + " in " + path_;
        return false;
    }
    const off_t at = off_t(headerLength_) + off_t(recno - 1) * recordLength_;
    if (journalFd_ && writeLocked_) {
        const char* record = bytes;
        std::string image;
        if (n != recordLength_) {
            image.assign(recordLength_, '\0');
            if (ReadRecords(recno, 1, image.data()) != 1) {
                err = SysErr("cannot read", path_);
                return false;
            }
            image.replace(0, n, bytes, n);
            record = image.data();
        }
        JournalImage(recno, record);
        if (!SpillJournal(err)) return false;
        KeepInPlace(recno, record);
        KeepHeldBlock(recno, record, recordLength_);
        return inPlaceBytes_ < kInPlaceBatch || FlushInPlace(err);
    }
    if (!WriteAll(fd_.get(), bytes, n, at)) {
        err = SysErr("cannot write", path_);
        heldBlockHold_ = 0;
        return false;
    }
    KeepHeldBlock(recno, bytes, n);
    return true;
}

void DbfFile::KeepHeldBlock(uint32_t recno, const char* bytes, size_t n)
{
    if (heldBlockHold_ == writeHold_ && writeLocked_ && recno >= heldBlockFirst_ &&
        recno - heldBlockFirst_ < heldBlockCount_)
        std::memcpy(heldBlock_.data() + size_t(recno - heldBlockFirst_) * recordLength_, bytes,
                    std::min<size_t>(n, recordLength_));
}

void DbfFile::OverlayInPlace(char* buf, off_t at, size_t len) const
{
    // This handle's changes not yet written: the runs from the one holding
    // the first record read.
    if (inPlace_.empty() || len == 0) return;
    const uint32_t first = at <= off_t(headerLength_) ? 1 : uint32_t((at - headerLength_) / recordLength_) + 1;
    auto run = inPlace_.upper_bound(first);
    if (run != inPlace_.begin()) --run;
    for (; run != inPlace_.end(); ++run) {
        const off_t offset = off_t(headerLength_) + off_t(run->first - 1) * recordLength_;
        if (offset >= at + off_t(len)) break;
        const off_t from = std::max(offset, at), to = std::min(offset + off_t(run->second.size()), at + off_t(len));
        if (from < to) std::memcpy(buf + (from - at), run->second.data() + (from - offset), size_t(to - from));
    }
}

bool DbfFile::WriteRecord(uint32_t recno, const char* rec, std::string& err)
{
    return WriteInPlace(recno, rec, recordLength_, err);
}

bool DbfFile::AppendRecord(const char* rec, uint32_t& recno, std::string& err)
{
    if (readOnly_) {
        err = "table is read-only: " + path_;
        return false;
    }
    HeaderLock lock;
    uint32_t count = 0;
    if ((!writeLocked_ && !LockHeader(false, true, lock, err)) || !CountLocked(count, err)) return false;
    off_t at = off_t(headerLength_) + off_t(count) * recordLength_;
    if (writeLocked_) {
        // No other writer appends meanwhile, and readers go by the header's
        // count: the records are gathered and written in blocks. A record
        // whose block cannot be written is refused; those before it wait
        // for the next try (at the latest FlushCount, which fails the
        // write's end).
        if (appendBuffer_.empty()) appendAt_ = at;
        const bool wasPending = countPending_;
        const uint32_t was = pendingCount_;
        appendBuffer_.append(rec, recordLength_);
        recno = count + 1;
        if (journalFd_) {
            JournalImage(recno, rec);
            if (!SpillJournal(err)) {
                appendBuffer_.resize(appendBuffer_.size() - recordLength_);
                return false;
            }
        }
        pendingCount_ = recno;
        countPending_ = true;
        if (appendBuffer_.size() >= kAppendBlock && !FlushAppends(err)) {
            appendBuffer_.resize(appendBuffer_.size() - recordLength_);
            pendingCount_ = was;
            countPending_ = wasPending;
            return false;
        }
        return true;
    }
    std::string& image = appendImage_;
    image.assign(rec, recordLength_);
    image.push_back('\x1A');
    if (!WriteAll(fd_.get(), image.data(), image.size(), at)) {
        err = SysErr("cannot write", path_);
        if (ftruncate(fd_.get(), at) != 0) {}
        return false;
    }
    recno = count + 1;
    return WriteCount(recno, err);
}

bool DbfFile::FlushAppends(std::string& err)
{
    if (appendBuffer_.empty()) return true;
    const uint64_t reach = uint64_t(appendAt_) + appendBuffer_.size() + 1;
    if (journalFd_ && reach > tableLimit_) {
        const uint64_t was = tableLimit_;
        tableLimit_ = reach;
        if (!JournalState(journalHeader_, err)) {
            tableLimit_ = was;
            return false;
        }
    }
    if (journalFd_ && !SyncJournal(err)) return false;
    appendBuffer_.push_back('\x1A');
    const bool written = WriteAll(fd_.get(), appendBuffer_.data(), appendBuffer_.size(), appendAt_);
    appendBuffer_.pop_back();
    if (!written) {
        err = SysErr("cannot write", path_);
        if (ftruncate(fd_.get(), appendAt_) != 0) {}
        return false;
    }
    appendBuffer_.clear();
    return true;
}

bool DbfFile::MarkDeleted(uint32_t recno, std::string& err)
{
    return WriteInPlace(recno, "*", 1, err);
}

bool DbfFile::CutBack(const std::vector<uint32_t>& ours, std::string& err)
{
    if (ours.empty()) return true;
    if (!FlushInPlace(err) || !FlushAppends(err) || !SyncJournal(err)) return false;
    heldCountHold_ = 0;
    heldBlockHold_ = 0;
    HeaderLock lock;
    uint32_t count = 0;
    if (!LockHeader(false, true, lock, err) || !CountLocked(count, err)) return false;
    const uint32_t before = count;
    std::vector<uint32_t> sorted = ours;
    std::sort(sorted.begin(), sorted.end());
    while (count > 0 && std::binary_search(sorted.begin(), sorted.end(), count)) --count;
    if (count == before) return true;
    // The count goes down before the records go, so that the file never
    // holds fewer records than its header counts.
    if (countPending_) {
        pendingCount_ = count;
    } else if (!WriteCount(count, err)) {
        return false;
    }
    off_t at = off_t(headerLength_) + off_t(count) * recordLength_;
    char eof = '\x1A';
    if (ftruncate(fd_.get(), at) != 0 || !WriteAll(fd_.get(), &eof, 1, at)) {
        err = SysErr("cannot truncate", path_);
        return false;
    }
    return true;
}

bool DbfFile::ReadMemo(uint32_t block, std::string& out, std::string& err)
{
    out.clear();
    if (!memoFd_) {
        err = "memo file missing for " + path_;
        return false;
    }
    off_t at = off_t(block) * memoBlockSize_;
    const uint64_t size = MemoSize();
    if (uint64_t(at) >= size) {
        err = "damaged memo file for " + path_ + ": block " + std::to_string(block) + " lies past its end";
        return false;
    }
    if (MemoHasLength()) {
        // dBase IV block: 0xFFFF0800, then the length including this header.
        unsigned char mh[8];
        if (!ReadAll(memoFd_.get(), mh, 8, at)) {
            err = "damaged memo file for " + path_;
            return false;
        }
        if (mh[0] == 0xFF && mh[1] == 0xFF && mh[2] == 0x08) {
            uint32_t len = Get32(mh + 4);
            // A length beyond the file's end is damage, not a reason to
            // allocate it.
            if (len < 8 || uint64_t(at) + len > size) {
                err = "damaged memo file for " + path_;
                return false;
            }
            out.resize(len - 8);
            if (!ReadAll(memoFd_.get(), out.data(), out.size(), at + 8)) {
                err = "damaged memo file for " + path_;
                return false;
            }
            size_t end = out.find('\x1F');
            if (end != std::string::npos) out.resize(end);
            return true;
        }
    }
    // dBase III: text up to the first 0x1A; a file ending before it is cut.
    // The read never goes past the file's end, so a damaged memo costs at
    // most the file's length.
    std::vector<char> buf(64 * 1024);
    while (uint64_t(at) < size) {
        const size_t want = size_t(std::min<uint64_t>(buf.size(), size - uint64_t(at)));
        ssize_t r = pread(memoFd_.get(), buf.data(), want, at);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        const void* end = std::memchr(buf.data(), 0x1A, size_t(r));
        if (end) {
            out.append(buf.data(), static_cast<const char*>(end) - buf.data());
            return true;
        }
        out.append(buf.data(), size_t(r));
        at += r;
    }
    out.clear();
    err = "damaged memo file for " + path_ + ": the memo at block " + std::to_string(block) + " is cut short";
    return false;
}

bool DbfFile::WriteMemo(std::string_view text, uint32_t& block, std::string& err)
{
    if (!memoFd_ || readOnly_) {
        err = "memo file not writable for " + path_;
        return false;
    }
    bool db4 = MemoHasLength();
    if (!db4 && text.find('\x1A') != std::string_view::npos) {
        err = "a dBase III memo cannot hold the byte 0x1A (it ends the memo)";
        return false;
    }
    if (db4 && text.find('\x1F') != std::string_view::npos) {
        err = "a dBase IV memo cannot hold the byte 0x1F (it ends the memo)";
        return false;
    }
    HeaderLock lock;
    if (!LockHeader(true, true, lock, err)) return false;
    unsigned char mh[4];
    if (!ReadAll(memoFd_.get(), mh, 4, 0)) {
        err = "damaged memo file for " + path_;
        return false;
    }
    // New memos go at the file's real end. A header naming a free block
    // beyond it is damage: trusting it would grow the file without bound or,
    // wrapped, overwrite another row's memo.
    struct stat st {};
    if (fstat(memoFd_.get(), &st) != 0) {
        err = SysErr("cannot read", MemoPathFor(path_));
        return false;
    }
    const uint64_t byLength = std::max<uint64_t>(1, (uint64_t(st.st_size) + memoBlockSize_ - 1) / memoBlockSize_);
    if (Get32(mh) > byLength) {
        err = "damaged memo file for " + path_ + ": its header names block " + std::to_string(Get32(mh)) +
              " as free, the file ends at block " + std::to_string(byLength);
        return false;
    }
    std::string image;
    if (db4) {
        image.assign("\xFF\xFF\x08\x00", 4);
        unsigned char len[4];
        Put32(len, uint32_t(text.size() + 8));
        image.append(reinterpret_cast<char*>(len), 4);
        image.append(text);
    } else {
        image.assign(text);
        image.append("\x1A\x1A", 2);
    }
    size_t blocks = (image.size() + memoBlockSize_ - 1) / memoBlockSize_;
    if (byLength + blocks > UINT32_MAX) {
        err = "memo file full for " + path_;
        return false;
    }
    const uint32_t next = uint32_t(byLength);
    image.resize(blocks * memoBlockSize_, '\0');
    const uint64_t reach = (uint64_t(next) + blocks) * memoBlockSize_;
    if (journalFd_ && reach > memoLimit_) {
        const uint64_t was = memoLimit_;
        // Room for the next memos too: one journal flush per 64 blocks,
        // not per memo.
        memoLimit_ = reach + 64 * uint64_t(memoBlockSize_);
        if (!JournalState(journalHeader_, err) || !SyncJournal(err)) {
            memoLimit_ = was;
            return false;
        }
    }
    if (!WriteAll(memoFd_.get(), image.data(), image.size(), off_t(next) * memoBlockSize_)) {
        err = SysErr("cannot write memo file for", path_);
        return false;
    }
    Put32(mh, next + uint32_t(blocks));
    if (!WriteAll(memoFd_.get(), mh, 4, 0)) {
        err = SysErr("cannot write memo file for", path_);
        return false;
    }
    block = next;
    memoWrites_.emplace_back(uint64_t(next) * memoBlockSize_, (uint64_t(next) + blocks) * memoBlockSize_);
    return true;
}

uint64_t DbfFile::MemoSize()
{
    struct stat st {};
    if (!memoFd_ || fstat(memoFd_.get(), &st) != 0) return 0;
    return uint64_t(st.st_size);
}

void DbfFile::CutBackMemo(uint64_t since)
{
    if (!memoFd_) return;
    HeaderLock lock;
    std::string err;
    if (!LockHeader(true, true, lock, err)) return;
    uint64_t size = MemoSize();
    const uint64_t before = size;
    for (bool found = true; found;) {
        found = false;
        for (const auto& [start, end] : memoWrites_) {
            if (end == size && start >= since && start >= kMemoBlock) {
                size = start;
                found = true;
            }
        }
    }
    std::erase_if(memoWrites_, [since](const auto& w) { return w.first >= since; });
    if (size == before || ftruncate(memoFd_.get(), off_t(size)) != 0) return;
    unsigned char mh[4];
    Put32(mh, uint32_t(size / memoBlockSize_));
    WriteAll(memoFd_.get(), mh, 4, 0);
}

}  // namespace qe
