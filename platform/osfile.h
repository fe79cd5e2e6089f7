// The one seam between the engine and POSIX files.
//
// Every call returns 0 or an OS/2-compatible return code (platform/oserror.h)
// and records nothing: the callers turn codes into error-state entries.
//
// Sharing. An open asks for an access (read, write, both) and a share mode
// (deny none, deny write, deny read-write). Share modes are enforced between
// all handles of a file, in this process and in others, by open-file-
// description locks on sentinel bytes far beyond any data: a conflicting
// open fails with 32 (sharing violation) before it touches the file, so
// "replace if exists" never truncates a file that another handle denies.
//
// Byte-range locks are open-file-description locks (F_OFD_SETLK): two
// handles of one process on one file lock against each other, and closing
// one handle never drops another's locks. A lock waits up to its time-out by
// retrying until the deadline; a refusal is 33 (lock violation). A handle
// may not lock a range overlapping one it already holds, and an unlock must
// name a held range exactly (a process-wide table of held ranges answers
// that); otherwise 33. Writes refuse (33) to touch bytes that another handle
// holds locked, as the original system's mandatory locks did; reads are not
// checked.
//
// Replaceable file system. All engine file access goes through Files(), by
// default the POSIX implementation. Tests install a ForwardingFileSystem that
// overrides single methods (for instance to fail the k-th write) with
// SetFiles(); the pointer is process-wide and must be swapped while no other
// thread uses files.
#pragma once

#include <cstdint>

// DosOpen open flags: what to do when the file exists / does not exist.
constexpr unsigned long OPEN_ACTION_FAIL_IF_EXISTS = 0x0000;
constexpr unsigned long OPEN_ACTION_OPEN_IF_EXISTS = 0x0001;
constexpr unsigned long OPEN_ACTION_REPLACE_IF_EXISTS = 0x0002;
constexpr unsigned long OPEN_ACTION_FAIL_IF_NEW = 0x0000;
constexpr unsigned long OPEN_ACTION_CREATE_IF_NEW = 0x0010;

// DosOpen open mode: access, sharing and hints.
constexpr unsigned long OPEN_ACCESS_READONLY = 0x0000;
constexpr unsigned long OPEN_ACCESS_WRITEONLY = 0x0001;
constexpr unsigned long OPEN_ACCESS_READWRITE = 0x0002;
constexpr unsigned long OPEN_SHARE_DENYREADWRITE = 0x0010;
constexpr unsigned long OPEN_SHARE_DENYWRITE = 0x0020;
constexpr unsigned long OPEN_SHARE_DENYREAD = 0x0030;  // treated as deny read-write
constexpr unsigned long OPEN_SHARE_DENYNONE = 0x0040;
constexpr unsigned long OPEN_FLAGS_NOINHERIT = 0x0080;
constexpr unsigned long OPEN_FLAGS_SEQUENTIAL = 0x0100;
constexpr unsigned long OPEN_FLAGS_RANDOM = 0x0200;
constexpr unsigned long OPEN_FLAGS_RANDOMSEQUENTIAL = 0x0300;
constexpr unsigned long OPEN_FLAGS_FAIL_ON_ERROR = 0x2000;
constexpr unsigned long OPEN_FLAGS_WRITE_THROUGH = 0x4000;

// DosOpen action results.
constexpr unsigned long FILE_EXISTED = 1;
constexpr unsigned long FILE_CREATED = 2;
constexpr unsigned long FILE_TRUNCATED = 3;

// DosSetFilePtr origins.
constexpr unsigned long FILE_BEGIN = 0;
constexpr unsigned long FILE_CURRENT = 1;
constexpr unsigned long FILE_END = 2;

// DosSetFileLocks flags: bit 0 asks for a shared lock (else exclusive).
constexpr unsigned long LOCK_SHARED_FLAG = 0x0001;

namespace platform {

// What tells one state of a file from another: any change through any
// handle, in this process or another, gives a stamp unequal to one taken
// before it (a change after a stat is stamped with a fine-grained time).
struct FileStamp {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t changed = 0;   // status change time, ns
    int64_t modified = 0;  // data change time, ns
    bool operator==(const FileStamp&) const = default;
};

// A file handle of the platform layer; kNoFile when none.
using FileHandle = int;
constexpr FileHandle kNoFile = -1;

class FileSystem {
public:
    FileSystem() = default;
    FileSystem(const FileSystem&) = delete;
    FileSystem& operator=(const FileSystem&) = delete;
    virtual ~FileSystem() = default;

    // Opens path with the DosOpen flags and mode above. On success *out is a
    // handle the caller owns (release with Close) and *action, when given,
    // says whether the file existed, was created or truncated. A file that
    // exists under "fail if exists" gives 110; a missing one under "fail if
    // new" gives the code for a missing file or path; a directory gives 5.
    virtual long Open(const char* path, unsigned long openFlags, unsigned long openMode,
                      FileHandle* out, unsigned long* action) = 0;
    // Closes the handle; its locks and share mode go with it.
    virtual long Close(FileHandle h) = 0;
    // Reads up to count bytes at the current position; *done gets the number
    // read (fewer only at the end of the file). Returns 0 or a code.
    virtual long Read(FileHandle h, void* buffer, unsigned long count, unsigned long* done) = 0;
    // Writes count bytes at the current position; *done gets the number
    // written (fewer when the disk is full). 33 when another handle holds a
    // lock on any of the bytes.
    virtual long Write(FileHandle h, const void* buffer, unsigned long count,
                       unsigned long* done) = 0;
    // The same at an explicit offset; the position does not move.
    virtual long ReadAt(FileHandle h, uint64_t offset, void* buffer, unsigned long count,
                        unsigned long* done) = 0;
    virtual long WriteAt(FileHandle h, uint64_t offset, const void* buffer, unsigned long count,
                         unsigned long* done) = 0;
    // Maps the first length bytes of the file read-only (length > 0) and
    // shares later writes of every handle. Only bytes below the file's size
    // may be read through the view. Release with UnmapView.
    virtual long MapView(FileHandle h, uint64_t length, const void** view) = 0;
    virtual long UnmapView(const void* view, uint64_t length) = 0;
    // Moves the position by distance from the origin (FILE_BEGIN, _CURRENT,
    // _END); *position gets the new position.
    virtual long Seek(FileHandle h, int64_t distance, unsigned long origin, uint64_t* position) = 0;
    virtual long Size(FileHandle h, uint64_t* size) = 0;
    virtual long Stamp(FileHandle h, FileStamp* stamp) = 0;
    // Sets the file's size (growth reads as zero bytes).
    virtual long Truncate(FileHandle h, uint64_t size) = 0;
    virtual long Sync(FileHandle h) = 0;
    // Locks [offset, offset + length), waiting up to timeoutMs. length > 0.
    virtual long Lock(FileHandle h, uint64_t offset, uint64_t length, bool exclusive,
                      unsigned long timeoutMs) = 0;
    // Releases a range this handle holds, named exactly as it was locked.
    virtual long Unlock(FileHandle h, uint64_t offset, uint64_t length) = 0;
    // 0 when no other handle holds a lock that forbids reading (forWrite
    // false) or writing (forWrite true) the range; 33 otherwise. Never
    // touches the file's bytes.
    virtual long TestLock(FileHandle h, uint64_t offset, uint64_t length, bool forWrite) = 0;
    // Moves a file to a new name; never replaces an existing file (5).
    virtual long Rename(const char* from, const char* to) = 0;
    virtual long Remove(const char* path) = 0;
};

// The POSIX implementation (one per process).
FileSystem& DefaultFileSystem();
// The file system the engine uses now.
FileSystem& Files();
// Installs fs (null restores the default). The caller keeps ownership.
void SetFiles(FileSystem* fs);

// Forwards every call to a target; derive and override what a test needs.
class ForwardingFileSystem : public FileSystem {
public:
    explicit ForwardingFileSystem(FileSystem& target) : m_target(target) {}
    long Open(const char* path, unsigned long openFlags, unsigned long openMode, FileHandle* out,
              unsigned long* action) override {
        return m_target.Open(path, openFlags, openMode, out, action);
    }
    long Close(FileHandle h) override { return m_target.Close(h); }
    long Read(FileHandle h, void* buffer, unsigned long count, unsigned long* done) override {
        return m_target.Read(h, buffer, count, done);
    }
    long Write(FileHandle h, const void* buffer, unsigned long count, unsigned long* done) override {
        return m_target.Write(h, buffer, count, done);
    }
    long ReadAt(FileHandle h, uint64_t offset, void* buffer, unsigned long count,
                unsigned long* done) override {
        return m_target.ReadAt(h, offset, buffer, count, done);
    }
    long WriteAt(FileHandle h, uint64_t offset, const void* buffer, unsigned long count,
                 unsigned long* done) override {
        return m_target.WriteAt(h, offset, buffer, count, done);
    }
    long MapView(FileHandle h, uint64_t length, const void** view) override {
        return m_target.MapView(h, length, view);
    }
    long UnmapView(const void* view, uint64_t length) override {
        return m_target.UnmapView(view, length);
    }
    long Seek(FileHandle h, int64_t distance, unsigned long origin, uint64_t* position) override {
        return m_target.Seek(h, distance, origin, position);
    }
    long Size(FileHandle h, uint64_t* size) override { return m_target.Size(h, size); }
    long Stamp(FileHandle h, FileStamp* stamp) override { return m_target.Stamp(h, stamp); }
    long Truncate(FileHandle h, uint64_t size) override { return m_target.Truncate(h, size); }
    long Sync(FileHandle h) override { return m_target.Sync(h); }
    long Lock(FileHandle h, uint64_t offset, uint64_t length, bool exclusive,
              unsigned long timeoutMs) override {
        return m_target.Lock(h, offset, length, exclusive, timeoutMs);
    }
    long Unlock(FileHandle h, uint64_t offset, uint64_t length) override {
        return m_target.Unlock(h, offset, length);
    }
    long TestLock(FileHandle h, uint64_t offset, uint64_t length, bool forWrite) override {
        return m_target.TestLock(h, offset, length, forWrite);
    }
    long Rename(const char* from, const char* to) override { return m_target.Rename(from, to); }
    long Remove(const char* path) override { return m_target.Remove(path); }

protected:
    FileSystem& m_target;
};

// Owns a handle of Files(): closes it on destruction (result dropped).
class OsFile {
public:
    OsFile() = default;
    explicit OsFile(FileHandle h) : m_handle(h) {}
    OsFile(const OsFile&) = delete;
    OsFile& operator=(const OsFile&) = delete;
    OsFile(OsFile&& o) noexcept : m_handle(o.Release()) {}
    OsFile& operator=(OsFile&& o) noexcept {
        if (this != &o) {
            Reset();
            m_handle = o.Release();
        }
        return *this;
    }
    ~OsFile() { Reset(); }

    FileHandle Get() const { return m_handle; }
    bool IsOpen() const { return m_handle != kNoFile; }
    FileHandle Release() {
        FileHandle h = m_handle;
        m_handle = kNoFile;
        return h;
    }
    void Reset() {
        if (m_handle != kNoFile) Files().Close(Release());
    }

private:
    FileHandle m_handle = kNoFile;
};

}  // namespace platform
