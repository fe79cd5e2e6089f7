// errno -> OS/2 return codes and their texts; the per-thread last window error.
#include "platform/oserror.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <sys/stat.h>

namespace platform {
namespace {

// Pairs one errno value with the OS/2 return code that it maps to. Several errno values can share
// one code, but each errno appears only once in the table.
struct ErrnoCode {
    int err;
    long rc;
};

// OsErrorFromErrno scans this table in order and returns the first match. An errno that is not
// listed falls through to 31.
constexpr ErrnoCode kErrnoCodes[] = {
    {ENOENT, OS_FILE_NOT_FOUND},
    {ENOTDIR, OS_PATH_NOT_FOUND},
    {EMFILE, OS_TOO_MANY_OPEN_FILES},
    {ENFILE, OS_TOO_MANY_OPEN_FILES},
    {EACCES, OS_ACCESS_DENIED},
    {EPERM, OS_ACCESS_DENIED},
    {EISDIR, OS_ACCESS_DENIED},
    {EROFS, OS_ACCESS_DENIED},
    {ENOTEMPTY, OS_ACCESS_DENIED},
    {EBADF, OS_INVALID_HANDLE},
    {ENOMEM, OS_NOT_ENOUGH_MEMORY},
    {EXDEV, OS_NOT_SAME_DEVICE},
    {EIO, OS_GEN_FAILURE},
    {EBUSY, OS_SHARING_VIOLATION},
    {ETXTBSY, OS_SHARING_VIOLATION},
    {EAGAIN, OS_LOCK_VIOLATION},
    {EINVAL, OS_INVALID_PARAMETER},
    {EEXIST, OS_OPEN_FAILED},
    {ENOSPC, OS_DISK_FULL},
    {EDQUOT, OS_DISK_FULL},
    {EFBIG, OS_DISK_FULL},
    {ETIMEDOUT, OS_SEM_TIMEOUT},
    {ENAMETOOLONG, OS_FILENAME_EXCED_RANGE},
};

// Pairs a return code with its message text. OsErrorText binary-searches kTexts, so entries must
// stay in ascending rc order; an entry out of place would make lookups miss codes that the table
// holds.
struct CodeText {
    long rc;
    const char* text;
};

// Sorted by code.
constexpr CodeText kTexts[] = {
    {OS_FILE_NOT_FOUND, "The system cannot find the file specified."},
    {OS_PATH_NOT_FOUND, "The system cannot find the path specified."},
    {OS_TOO_MANY_OPEN_FILES, "The system cannot open the file."},
    {OS_ACCESS_DENIED, "Access is denied."},
    {OS_INVALID_HANDLE, "The handle is invalid."},
    {OS_NOT_ENOUGH_MEMORY, "Not enough storage is available to process this command."},
    {OS_NOT_SAME_DEVICE, "The system cannot move the file to a different disk drive."},
    {OS_NO_MORE_FILES, "There are no more files."},
    {OS_GEN_FAILURE, "A device attached to the system is not functioning."},
    {OS_SHARING_VIOLATION,
     "The process cannot access the file because it is being used by another process."},
    {OS_LOCK_VIOLATION,
     "The process cannot access the file because another process has locked a portion of "
     "the file."},
    {OS_INVALID_PARAMETER, "The parameter is incorrect."},
    {OS_OPEN_FAILED, "The system cannot open the device or file specified."},
    {OS_DISK_FULL, "There is not enough space on the disk."},
    {OS_SEM_TIMEOUT, "The semaphore timeout period has expired."},
    {OS_FILENAME_EXCED_RANGE, "The file name or extension is too long."},
    {OS_MR_MID_NOT_FOUND, "The system cannot find message %1 in message file %2."},
};

// The thread's last window-system error.
struct WindowError {
    // TakeLastWindowError clears only id. hasText and text survive, so LastWindowErrorText still
    // answers after the identifier has been taken.
    long id = 0;
    bool hasText = false;
    std::string text;
};
// Each thread has its own record, so no locking is needed, and one thread's errors are never seen
// by another.
thread_local WindowError t_windowError;

}  // namespace

// For example, EROFS maps to 5 and an unlisted errno such as ESPIPE maps to 31.
long OsErrorFromErrno(int err) {
    if (err == 0) return OS_NO_ERROR;
    for (const ErrnoCode& e : kErrnoCodes)
        if (e.err == err) return e.rc;
    return OS_GEN_FAILURE;
}

// For "/a/b/c.txt" with ENOENT, the directory "/a/b" is checked. If it exists as a directory the
// result is 2, otherwise 3. "c.txt" and "/c.txt" give 2 without a check.
long OsErrorFromErrnoForPath(int err, const char* path) {
    if (err != ENOENT || path == nullptr) return OsErrorFromErrno(err);
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr || slash == path) return OS_FILE_NOT_FOUND;  // the directory is . or /
    std::string dir(path, static_cast<size_t>(slash - path));
    struct stat st;
    // Any failure of stat, including a permission failure, is treated as a missing directory and
    // yields 3.
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return OS_FILE_NOT_FOUND;
    return OS_PATH_NOT_FOUND;
}

const char* OsErrorText(long rc) {
    const CodeText* end = std::end(kTexts);
    const CodeText* t = std::lower_bound(std::begin(kTexts), end, rc,
                                         [](const CodeText& a, long v) { return a.rc < v; });
    if (t == end || t->rc != rc) return nullptr;
    return t->text;
}

// For rc 2 the full message is 51 characters. With size 20, snprintf returns 51 but stores 19
// characters and a NUL, and the function returns 19.
unsigned long OsErrorMessage(long rc, char* buffer, unsigned long size) {
    if (buffer == nullptr || size == 0) return 0;
    const char* text = OsErrorText(rc);
    int n;
    if (text)
        n = std::snprintf(buffer, size, "SYS%04ld: %s", rc, text);
    else  // the text of 317 with its two insertions
        n = std::snprintf(buffer, size,
                          "SYS%04ld: The system cannot find message %ld in message file %s.",
                          OS_MR_MID_NOT_FOUND, rc, "OSO001.MSG");
    // An encoding failure leaves an empty string rather than whatever snprintf may have stored.
    if (n < 0) {
        buffer[0] = '\0';
        return 0;
    }
    return std::min<unsigned long>(static_cast<unsigned long>(n), size - 1);
}

// An id of 0 clears only the identifier. The text recorded with the last nonzero identifier stays
// readable.
void SetLastWindowError(long id, const char* text) {
    WindowError& w = t_windowError;
    w.id = id;
    if (id == 0) return;
    w.hasText = text != nullptr;
    w.text = text ? text : "";
}

long TakeLastWindowError() {
    long id = t_windowError.id;
    t_windowError.id = 0;
    return id;
}

// The pointer stays valid only until this thread next records a nonzero identifier, since
// reassigning text may reallocate it.
const char* LastWindowErrorText() {
    return t_windowError.hasText ? t_windowError.text.c_str() : nullptr;
}

}  // namespace platform
