// OS/2 return codes for errno values, and their texts (in place of the
// system message file); the per-thread last window-system error.
//
// The engine reports operating-system failures as OS/2 return codes
// (LogDosErr, base/kzerror.h); callers test these codes. The table is small
// and exact: each errno maps to one code, each code has one text.
//
// All functions may be called from any thread.
#pragma once

namespace platform {

// OS/2 return codes the engine tests.
constexpr long OS_NO_ERROR = 0;
constexpr long OS_FILE_NOT_FOUND = 2;
constexpr long OS_PATH_NOT_FOUND = 3;
constexpr long OS_TOO_MANY_OPEN_FILES = 4;
constexpr long OS_ACCESS_DENIED = 5;
constexpr long OS_INVALID_HANDLE = 6;
constexpr long OS_NOT_ENOUGH_MEMORY = 8;
constexpr long OS_NOT_SAME_DEVICE = 17;
constexpr long OS_NO_MORE_FILES = 18;
constexpr long OS_GEN_FAILURE = 31;
constexpr long OS_SHARING_VIOLATION = 32;
constexpr long OS_LOCK_VIOLATION = 33;
constexpr long OS_INVALID_PARAMETER = 87;
constexpr long OS_OPEN_FAILED = 110;
constexpr long OS_DISK_FULL = 112;
constexpr long OS_SEM_TIMEOUT = 121;
constexpr long OS_FILENAME_EXCED_RANGE = 206;
constexpr long OS_MR_MID_NOT_FOUND = 317;  // no text for a code

// The OS/2 return code for an errno value (0 for 0):
//   ENOENT 2, ENOTDIR 3, EMFILE/ENFILE 4, EACCES/EPERM/EISDIR/EROFS/ENOTEMPTY 5,
//   EBADF 6, ENOMEM 8, EXDEV 17, EIO 31, EBUSY/ETXTBSY 32, EAGAIN 33,
//   EINVAL 87, EEXIST 110, ENOSPC/EDQUOT/EFBIG 112, ETIMEDOUT 121,
//   ENAMETOOLONG 206; any other errno 31 (general failure).
long OsErrorFromErrno(int err);

// The same for a failure on path: ENOENT gives 3 (path not found) when the
// directory part of path does not exist, else 2.
long OsErrorFromErrnoForPath(int err, const char* path);

// The text of an OS/2 return code from the compiled-in table, without the
// "SYSnnnn: " prefix; null for a code the table does not hold.
const char* OsErrorText(long rc);

// The message as the system message file gives it: "SYS0002: The system
// cannot find the file specified." For a code without text:
// "SYS0317: The system cannot find message <rc> in message file OSO001.MSG."
// Written into buffer (size bytes, cut, always NUL-terminated when size > 0);
// returns the length written.
unsigned long OsErrorMessage(long rc, char* buffer, unsigned long size);

// The calling thread's last window-system error, kept by the window layer:
// SetLastWindowError records an identifier (0 clears) and its text (copied;
// null allowed); TakeLastWindowError returns the identifier (0 when none)
// and resets it, as reading the window system's last error does;
// LastWindowErrorText is the text recorded with the last nonzero
// identifier, null when there is none.
void SetLastWindowError(long id, const char* text);
long TakeLastWindowError();
const char* LastWindowErrorText();

}  // namespace platform
