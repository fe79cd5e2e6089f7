// KZFILE over the platform file layer.
#include "base/kzfile.h"

#include "base/kzerror.h"
#include "platform/oserror.h"

namespace {

// Records "<what>\n\n<system message>" and returns -9999.
long FileError(const char* what, long rc) {
    char text[512];
    platform::OsErrorMessage(rc, text, sizeof text);
    return LogError("%s\n\n%s", what, text);
}

}  // namespace

// The destructor cannot return a result, so a failure while closing here is only recorded in the
// calling thread's error state.
KZFILE::~KZFILE() {
    if (IsOpen()) Close();
}

long KZFILE::Open(const char* name, unsigned long* action, unsigned long size, unsigned long,
                  unsigned long openFlags, unsigned long openMode, EAOP2*) {
    // h starts as kNoFile and m_handle is assigned only after every step succeeds, so a failed
    // Open leaves the object's state as it was.
    platform::FileHandle h = platform::kNoFile;
    unsigned long act = 0;
    long rc = platform::Files().Open(name, openFlags, openMode, &h, &act);
    // Only a created or replaced file is resized; a file opened as FILE_EXISTED keeps its length
    // even when size is nonzero. If resizing fails, the new handle is closed before the error is
    // reported, so no descriptor is left open.
    if (rc == 0 && size > 0 && (act == FILE_CREATED || act == FILE_TRUNCATED)) {
        rc = platform::Files().Truncate(h, size);
        if (rc != 0) platform::Files().Close(h);
    }
    if (rc != 0) return FileError("Error opening file.", rc);
    m_handle = h;
    if (action) *action = act;
    return 0;
}

long KZFILE::Read(void* buffer, unsigned long count, unsigned long* read) {
    unsigned long done = 0;
    long rc = platform::Files().Read(m_handle, buffer, count, &done);
    // The transferred count is reported even when the read fails, so the caller can use the bytes
    // that did arrive.
    if (read) *read = done;
    if (rc != 0) return FileError("Error reading from file.", rc);
    // A short read is end of file. For example, count 100 with done 60 sets *read to 60, leaves
    // the 60 bytes in buffer and returns KZ_EOF.
    if (done < count) return LogKzErr(KZ_EOF, "file", __LINE__);
    return 0;
}

long KZFILE::Write(const void* buffer, unsigned long count, unsigned long* written) {
    unsigned long done = 0;
    long rc = platform::Files().Write(m_handle, buffer, count, &done);
    if (written) *written = done;
    if (rc != 0) return FileError("Error writing to file.", rc);
    // A write that stops short without an error code is reported as a full disk; *written still
    // holds the partial count.
    if (done < count) return LogError("Error writing to file.  Out of disk space.");
    return 0;
}

long KZFILE::SetPtr(long offset, unsigned long method, unsigned long* position) {
    uint64_t pos = 0;
    long rc = platform::Files().Seek(m_handle, offset, method, &pos);
    if (rc != 0) return FileError("Error setting file position.", rc);
    // position is written only on success, with the platform's 64-bit offset narrowed to unsigned
    // long.
    if (position) *position = static_cast<unsigned long>(pos);
    return 0;
}

// Seeking 0 bytes from the current position does not move it and reports where it is.
long KZFILE::GetPtr(unsigned long* position) { return SetPtr(0, FILE_CURRENT, position); }

long KZFILE::SetLocks(long lockOffset, long lockLength, long unlockOffset, long unlockLength,
                      unsigned long timeout, unsigned long flags) {
    long rc = 0;
    // Any negative offset or length stops everything: nothing is unlocked or locked, and the
    // system message for OS_INVALID_PARAMETER is recorded.
    if (lockOffset < 0 || lockLength < 0 || unlockOffset < 0 || unlockLength < 0)
        rc = platform::OS_INVALID_PARAMETER;
    // The unlock runs first; if it fails, the lock is never tried.
    if (rc == 0 && unlockLength > 0)
        rc = platform::Files().Unlock(m_handle, static_cast<uint64_t>(unlockOffset),
                                      static_cast<uint64_t>(unlockLength));
    // The lock is exclusive unless flags carries LOCK_SHARED_FLAG.
    if (rc == 0 && lockLength > 0)
        rc = platform::Files().Lock(m_handle, static_cast<uint64_t>(lockOffset),
                                    static_cast<uint64_t>(lockLength),
                                    (flags & LOCK_SHARED_FLAG) == 0, timeout);
    if (rc != 0) return FileError("Error setting file locks.", rc);
    return 0;
}

long KZFILE::Lock(long offset, long length, unsigned long timeout, unsigned long flags) {
    return SetLocks(offset, length, 0, 0, timeout, flags);
}

// With a lock length of 0, no lock is taken, so the zero timeout and flags have no effect.
long KZFILE::Unlock(long offset, long length) { return SetLocks(0, 0, offset, length, 0, 0); }

long KZFILE::Close() {
    if (!IsOpen()) return 0;
    // The descriptor is released even when closing reports an error, so the
    // handle is dropped either way; retrying could close someone else's file.
    long rc = platform::Files().Close(m_handle);
    m_handle = platform::kNoFile;
    if (rc != 0) return FileError("Error closing file.", rc);
    return 0;
}
