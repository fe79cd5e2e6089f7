// POSIX implementation of the file seam: open with share modes, transfers,
// positions and open-file-description byte-range locks.
#include "platform/osfile.h"

#include "platform/oserror.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace platform {
namespace {

// Sentinel bytes for share modes, far beyond any data a file can hold.
constexpr uint64_t kShareOpen = 0x7FFFFFFFFFFFFF00ull;     // every handle: shared, deny-all: exclusive
// Share modes are kept as OFD locks on single bytes at these offsets. Each handle read-locks
// kShareOpen, while a deny-all handle write-locks it, so it conflicts with every other opener.
// Writers read-lock kShareWriter, and deny-write handles read-lock kShareDenyWrite.
constexpr uint64_t kShareWriter = kShareOpen + 1;          // handles with write access: shared
constexpr uint64_t kShareDenyWrite = kShareOpen + 2;       // deny-write handles: shared

struct HeldRange {
    uint64_t offset;
    uint64_t length;
};

// Ranges each handle holds, so that overlapping locks and unlocks of ranges
// not held are refused the way the original system refused them.
class HeldRanges {
public:
    // Compares half-open ranges held by this handle only. With [100,110) held, offset 105 length
    // 10 overlaps because 105<110 and 100<115, while offset 110 does not because 110<110 fails.
    bool Overlaps(FileHandle h, uint64_t off, uint64_t len) {
        std::lock_guard<std::mutex> guard(m_mutex);
        auto it = m_ranges.find(h);
        if (it == m_ranges.end()) return false;
        return std::any_of(it->second.begin(), it->second.end(), [&](const HeldRange& r) {
            return off < r.offset + r.length && r.offset < off + len;
        });
    }
    // Ranges are never merged, so each successful Lock adds its own entry.
    void Add(FileHandle h, uint64_t off, uint64_t len) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_ranges[h].push_back({off, len});
    }
    // Only an exact offset and length match is removed, so unlocking part of a held range, or a
    // union of two ranges, fails. The handle's entry is dropped once its last range goes.
    bool Remove(FileHandle h, uint64_t off, uint64_t len) {
        std::lock_guard<std::mutex> guard(m_mutex);
        auto it = m_ranges.find(h);
        if (it == m_ranges.end()) return false;
        auto& v = it->second;
        auto r = std::find_if(v.begin(), v.end(),
                              [&](const HeldRange& x) { return x.offset == off && x.length == len; });
        if (r == v.end()) return false;
        v.erase(r);
        if (v.empty()) m_ranges.erase(it);
        return true;
    }
    // Called before close, so a later descriptor that reuses the number starts with no ranges.
    void Forget(FileHandle h) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_ranges.erase(h);
    }

private:
    std::mutex m_mutex;
    std::unordered_map<FileHandle, std::vector<HeldRange>> m_ranges;
};

// One table per process, shared by every handle and thread, which is why every method takes the
// mutex.
HeldRanges& Held() {
    static HeldRanges table;
    return table;
}

// Handles opened denying read and write to every other opener: no other open
// file description can hold a lock on such a file, so their writes skip the
// lock test (the private temporary files of row logs).
class SoleHandles {
public:
    bool Has(FileHandle h) {
        std::lock_guard<std::mutex> guard(m_mutex);
        return std::find(m_handles.begin(), m_handles.end(), h) != m_handles.end();
    }
    void Add(FileHandle h) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_handles.push_back(h);
    }
    void Forget(FileHandle h) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_handles.erase(std::remove(m_handles.begin(), m_handles.end(), h), m_handles.end());
    }

private:
    std::mutex m_mutex;
    std::vector<FileHandle> m_handles;
};

SoleHandles& Sole() {
    static SoleHandles table;
    return table;
}

// Retries fcntl when a signal interrupts it, so callers only see real failures.
int Fcntl(FileHandle h, int cmd, struct flock* fl) {
    int rc;
    do {
        rc = fcntl(h, cmd, fl);
    } while (rc < 0 && errno == EINTR);
    return rc;
}

// Offsets are absolute from the start of the file. OFD lock requests need l_pid set to 0.
struct flock Range(short type, uint64_t off, uint64_t len) {
    struct flock fl{};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(off);
    fl.l_len = static_cast<off_t>(len);
    fl.l_pid = 0;
    return fl;
}

// 0 when the lock was set, 33 when another holder conflicts, else a code.
long TrySetLock(FileHandle h, short type, uint64_t off, uint64_t len) {
    // Never waits. Both EAGAIN and EACCES mean another holder conflicts, so both become 33.
    struct flock fl = Range(type, off, len);
    if (Fcntl(h, F_OFD_SETLK, &fl) == 0) return 0;
    if (errno == EAGAIN || errno == EACCES) return OS_LOCK_VIOLATION;
    return OsErrorFromErrno(errno);
}

// True when another open file description holds a lock of a kind that
// conflicts with type on the range.
bool Conflicts(FileHandle h, short type, uint64_t off, uint64_t len, long* rc) {
    // F_OFD_GETLK leaves l_type as F_UNLCK when nothing conflicts. Locks held by h's own
    // description never count. A failing fcntl is reported as a conflict with rc set, so callers
    // return rc rather than 33.
    struct flock fl = Range(type, off, len);
    if (Fcntl(h, F_OFD_GETLK, &fl) != 0) {
        *rc = OsErrorFromErrno(errno);
        return true;
    }
    *rc = 0;
    return fl.l_type != F_UNLCK;
}

// Takes the sentinel locks for the share mode; 32 on a conflict.
long TakeShareMode(FileHandle h, unsigned long mode) {
    // Share bits are 0x70 and access bits are 0x07 of the open mode.
    const unsigned long share = mode & 0x70;
    const unsigned long access = mode & 0x07;
    // Deny-read is handled as deny-read-write.
    const bool denyAll = share == OPEN_SHARE_DENYREADWRITE || share == OPEN_SHARE_DENYREAD;
    // Read locks on kShareOpen coexist, but a deny-all write lock conflicts with any of them in
    // either order. Such a conflict becomes 32. Sentinel locks taken before a later refusal are
    // dropped when Open's guard closes the new descriptor.
    long rc = TrySetLock(h, denyAll ? F_WRLCK : F_RDLCK, kShareOpen, 1);
    if (rc != 0) return rc == OS_LOCK_VIOLATION ? OS_SHARING_VIOLATION : rc;
    // A deny-write open is refused while any other description holds the writer byte. Probing with
    // F_WRLCK also detects read locks.
    if (share == OPEN_SHARE_DENYWRITE) {
        long crc = 0;
        if (Conflicts(h, F_WRLCK, kShareWriter, 1, &crc)) return crc ? crc : OS_SHARING_VIOLATION;
        rc = TrySetLock(h, F_RDLCK, kShareDenyWrite, 1);
        if (rc != 0) return rc;
    }
    // A writer is refused while any deny-write handle exists, and is then marked on the writer
    // byte.
    if (access == OPEN_ACCESS_WRITEONLY || access == OPEN_ACCESS_READWRITE) {
        long crc = 0;
        if (Conflicts(h, F_WRLCK, kShareDenyWrite, 1, &crc)) return crc ? crc : OS_SHARING_VIOLATION;
        rc = TrySetLock(h, F_RDLCK, kShareWriter, 1);
        if (rc != 0) return rc;
    }
    return 0;
}

class PosixFileSystem final : public FileSystem {
public:
    // Opens with an OS/2-style action and share mode, and reports whether the file existed, was
    // created or was truncated.
    long Open(const char* path, unsigned long openFlags, unsigned long openMode, FileHandle* out,
              unsigned long* action) override {
        *out = kNoFile;
        if (!path || !*path) return OS_FILE_NOT_FOUND;
        int flags = O_CLOEXEC;
        switch (openMode & 0x07) {
            case OPEN_ACCESS_READONLY: flags |= O_RDONLY; break;
            case OPEN_ACCESS_WRITEONLY: flags |= O_WRONLY; break;
            case OPEN_ACCESS_READWRITE: flags |= O_RDWR; break;
            default: return OS_INVALID_PARAMETER;
        }
        if (openMode & OPEN_FLAGS_WRITE_THROUGH) flags |= O_DSYNC;
        // The low nibble says what to do if the file exists, and the high nibble whether to create
        // a missing file.
        const unsigned long ifExists = openFlags & 0x0F;
        const bool createIfNew = (openFlags & 0xF0) == OPEN_ACTION_CREATE_IF_NEW;
        if (ifExists > OPEN_ACTION_REPLACE_IF_EXISTS) return OS_INVALID_PARAMETER;
        // Open an existing file first so that the action is known exactly;
        // create only when it is missing (a racing creator makes us retry).
        int fd = -1;
        bool created = false;
        // If another process creates the file between the failed open and the O_EXCL create,
        // EEXIST sends the loop back to open the existing file. With fail-if-exists and
        // create-if-new, only the exclusive create runs, and EEXIST returns 110.
        for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
            if (ifExists != OPEN_ACTION_FAIL_IF_EXISTS || !createIfNew) {
                fd = RetryOpen(path, flags, 0);
                if (fd >= 0) break;
                if (errno != ENOENT || !createIfNew) return OsErrorFromErrnoForPath(errno, path);
            }
            fd = RetryOpen(path, flags | O_CREAT | O_EXCL, 0666);
            if (fd >= 0) {
                created = true;
                break;
            }
            if (errno != EEXIST) return OsErrorFromErrnoForPath(errno, path);
            if (ifExists == OPEN_ACTION_FAIL_IF_EXISTS) return OS_OPEN_FAILED;
        }
        // All eight attempts lost the race.
        if (fd < 0) return OS_SHARING_VIOLATION;
        OsFileGuard guard(fd);
        struct stat st;
        if (fstat(fd, &st) != 0) return OsErrorFromErrno(errno);
        // A directory opened read-only succeeds at open, so it is refused here.
        if (S_ISDIR(st.st_mode)) return OS_ACCESS_DENIED;
        if (!created && ifExists == OPEN_ACTION_FAIL_IF_EXISTS) return OS_OPEN_FAILED;

        // Share modes are checked before truncating, so an open that conflicts with another holder
        // never truncates that holder's file.
        long rc = TakeShareMode(fd, openMode);
        if (rc != 0) return rc;
        unsigned long act = created ? FILE_CREATED : FILE_EXISTED;
        if (!created && ifExists == OPEN_ACTION_REPLACE_IF_EXISTS) {
            if (ftruncate(fd, 0) != 0) return OsErrorFromErrno(errno);
            act = FILE_TRUNCATED;
        }
        if (action) *action = act;
        *out = guard.Release();
        const unsigned long share = openMode & 0x70;
        // A deny-all handle is registered so that its writes skip the lock probe.
        if (share == OPEN_SHARE_DENYREADWRITE || share == OPEN_SHARE_DENYREAD) Sole().Add(*out);
        return 0;
    }

    // Table entries are forgotten before close, so a reused descriptor number cannot inherit stale
    // ranges or sole status.
    long Close(FileHandle h) override {
        if (h < 0) return OS_INVALID_HANDLE;
        Held().Forget(h);
        Sole().Forget(h);
        // Linux releases the descriptor even when close reports an error.
        if (close(h) != 0 && errno != EINTR) return OsErrorFromErrno(errno);
        return 0;
    }

    // Reads at the current position through ReadAt, then advances the position by the bytes read,
    // even when rc reports a later error.
    long Read(FileHandle h, void* buffer, unsigned long count, unsigned long* done) override {
        off_t pos = lseek(h, 0, SEEK_CUR);
        if (pos < 0) return OsErrorFromErrno(errno);
        long rc = ReadAt(h, static_cast<uint64_t>(pos), buffer, count, done);
        if (*done && lseek(h, pos + static_cast<off_t>(*done), SEEK_SET) < 0 && rc == 0)
            rc = OsErrorFromErrno(errno);
        return rc;
    }

    long Write(FileHandle h, const void* buffer, unsigned long count, unsigned long* done) override {
        off_t pos = lseek(h, 0, SEEK_CUR);
        if (pos < 0) return OsErrorFromErrno(errno);
        long rc = WriteAt(h, static_cast<uint64_t>(pos), buffer, count, done);
        if (*done && lseek(h, pos + static_cast<off_t>(*done), SEEK_SET) < 0 && rc == 0)
            rc = OsErrorFromErrno(errno);
        return rc;
    }

    // Loops until count bytes are read or end of file. At end of file, done is less than count and
    // rc is 0. An error after a partial read returns the code with done set.
    long ReadAt(FileHandle h, uint64_t offset, void* buffer, unsigned long count,
                unsigned long* done) override {
        *done = 0;
        char* p = static_cast<char*>(buffer);
        while (*done < count) {
            ssize_t n = pread(h, p + *done, count - *done, static_cast<off_t>(offset + *done));
            if (n < 0) {
                if (errno == EINTR) continue;
                return OsErrorFromErrno(errno);
            }
            if (n == 0) break;
            *done += static_cast<unsigned long>(n);
        }
        return 0;
    }

    // A zero-length write returns before the lock probe. Otherwise any lock another description
    // holds on the target range refuses the write with 33, while h's own locks never block it.
    long WriteAt(FileHandle h, uint64_t offset, const void* buffer, unsigned long count,
                 unsigned long* done) override {
        *done = 0;
        if (count == 0) return 0;
        long rc = 0;
        if (!Sole().Has(h) && Conflicts(h, F_WRLCK, offset, count, &rc)) return rc ? rc : OS_LOCK_VIOLATION;
        const char* p = static_cast<const char*>(buffer);
        while (*done < count) {
            ssize_t n = pwrite(h, p + *done, count - *done, static_cast<off_t>(offset + *done));
            if (n < 0) {
                if (errno == EINTR) continue;
                // A short transfer is reported as such; nothing written is a code.
                return *done ? 0 : OsErrorFromErrno(errno);
            }
            if (n == 0) break;
            *done += static_cast<unsigned long>(n);
        }
        return 0;
    }

    // Maps length bytes from offset 0, read-only and shared. UnmapView must get the same length.
    long MapView(FileHandle h, uint64_t length, const void** view) override {
        *view = nullptr;
        if (length == 0) return OS_INVALID_PARAMETER;
        void* p = mmap(nullptr, length, PROT_READ, MAP_SHARED, h, 0);
        if (p == MAP_FAILED) return OsErrorFromErrno(errno);
        *view = p;
        return 0;
    }

    long UnmapView(const void* view, uint64_t length) override {
        if (munmap(const_cast<void*>(view), length) != 0) return OsErrorFromErrno(errno);
        return 0;
    }

    // Maps FILE_BEGIN, FILE_CURRENT and FILE_END to the lseek origins. position may be null.
    long Seek(FileHandle h, int64_t distance, unsigned long origin, uint64_t* position) override {
        int whence;
        switch (origin) {
            case FILE_BEGIN: whence = SEEK_SET; break;
            case FILE_CURRENT: whence = SEEK_CUR; break;
            case FILE_END: whence = SEEK_END; break;
            default: return OS_INVALID_PARAMETER;
        }
        off_t pos = lseek(h, static_cast<off_t>(distance), whence);
        if (pos < 0) return OsErrorFromErrno(errno);
        if (position) *position = static_cast<uint64_t>(pos);
        return 0;
    }

    long Size(FileHandle h, uint64_t* size) override {
        struct stat st;
        if (fstat(h, &st) != 0) return OsErrorFromErrno(errno);
        *size = static_cast<uint64_t>(st.st_size);
        return 0;
    }

    // Times are nanoseconds since the epoch, so tv_sec 2 with tv_nsec 5 gives 2000000005.
    long Stamp(FileHandle h, FileStamp* stamp) override {
        struct stat st;
        if (fstat(h, &st) != 0) return OsErrorFromErrno(errno);
        stamp->device = static_cast<uint64_t>(st.st_dev);
        stamp->inode = static_cast<uint64_t>(st.st_ino);
        stamp->size = static_cast<uint64_t>(st.st_size);
        stamp->changed = int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec;
        stamp->modified = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
        return 0;
    }

    long Truncate(FileHandle h, uint64_t size) override {
        return ftruncate(h, static_cast<off_t>(size)) == 0 ? 0 : OsErrorFromErrno(errno);
    }

    long Sync(FileHandle h) override { return fdatasync(h) == 0 ? 0 : OsErrorFromErrno(errno); }

    // The range must end at or below kShareOpen: offset kShareOpen-10 with length 10 passes, while
    // length 11 fails. Overlapping a range this handle already holds is refused. Retries wait 0.5,
    // 1, 2, 4, 8 ms and then 10 ms each, capped by the time left. A timeout of 0 makes one
    // attempt.
    long Lock(FileHandle h, uint64_t offset, uint64_t length, bool exclusive,
              unsigned long timeoutMs) override {
        if (length == 0 || offset >= kShareOpen || length > kShareOpen - offset)
            return OS_INVALID_PARAMETER;
        if (Held().Overlaps(h, offset, length)) return OS_LOCK_VIOLATION;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        auto pause = std::chrono::microseconds(500);
        for (;;) {
            long rc = TrySetLock(h, exclusive ? F_WRLCK : F_RDLCK, offset, length);
            if (rc == 0) {
                Held().Add(h, offset, length);
                return 0;
            }
            if (rc != OS_LOCK_VIOLATION) return rc;
            auto now = std::chrono::steady_clock::now();
            if (now >= deadline) return OS_LOCK_VIOLATION;
            auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now);
            std::this_thread::sleep_for(std::min(pause, left));
            pause = std::min(pause * 2, std::chrono::microseconds(10000));
        }
    }

    // Only a range recorded by Lock with the same offset and length can be unlocked.
    long Unlock(FileHandle h, uint64_t offset, uint64_t length) override {
        if (!Held().Remove(h, offset, length)) return OS_LOCK_VIOLATION;
        struct flock fl = Range(F_UNLCK, offset, length);
        if (Fcntl(h, F_OFD_SETLK, &fl) != 0) return OsErrorFromErrno(errno);
        return 0;
    }

    // Does not consult the held-range table. Only other descriptions' locks on the range count.
    long TestLock(FileHandle h, uint64_t offset, uint64_t length, bool forWrite) override {
        if (length == 0) return OS_INVALID_PARAMETER;
        long rc = 0;
        if (Conflicts(h, forWrite ? F_WRLCK : F_RDLCK, offset, length, &rc))
            return rc ? rc : OS_LOCK_VIOLATION;
        return 0;
    }

    // RENAME_NOREPLACE makes an existing target fail with 5. ENOENT is judged against the source
    // path, and other errors against the target.
    long Rename(const char* from, const char* to) override {
        if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
        if (errno == EEXIST) return OS_ACCESS_DENIED;
        return OsErrorFromErrnoForPath(errno, errno == ENOENT ? from : to);
    }

    long Remove(const char* path) override {
        return unlink(path) == 0 ? 0 : OsErrorFromErrnoForPath(errno, path);
    }

private:
    // Closes a descriptor on early returns of Open.
    class OsFileGuard {
    public:
        // Owns fd until Release. The destructor closes it on every early return from Open.
        explicit OsFileGuard(int fd) : m_fd(fd) {}
        ~OsFileGuard() {
            if (m_fd >= 0) close(m_fd);
        }
        int Release() {
            int fd = m_fd;
            m_fd = -1;
            return fd;
        }

    private:
        int m_fd;
    };
    // Retries open when a signal interrupts it.
    static int RetryOpen(const char* path, int flags, mode_t mode) {
        int fd;
        do {
            fd = open(path, flags, mode);
        } while (fd < 0 && errno == EINTR);
        return fd;
    }
};

// Null selects the POSIX implementation.
std::atomic<FileSystem*> g_current{nullptr};

}  // namespace

// One instance per process, created on first use.
FileSystem& DefaultFileSystem() {
    static PosixFileSystem fs;
    return fs;
}

// Returns the installed file system, or the default when none is set.
FileSystem& Files() {
    FileSystem* fs = g_current.load(std::memory_order_acquire);
    return fs ? *fs : DefaultFileSystem();
}

// The caller keeps ownership and must keep fs alive while any thread may still use it. Null
// restores the default.
void SetFiles(FileSystem* fs) { g_current.store(fs, std::memory_order_release); }

}  // namespace platform
