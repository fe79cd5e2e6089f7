// KZFILE: one open file of the platform layer (platform/osfile.h) with
// open, read, write, position, byte-range locks and close, every failure
// recorded in the calling thread's error state.
//
// Arguments go to the platform layer as they are: no buffering, no position
// tracking of its own. A failure of the layer is recorded with LogError as
// "<operation text>\n\n<system message for the code>" and returns -9999; a
// short read returns 200 ("End of file reached."); a short write records
// "Error writing to file.  Out of disk space." and returns -9999.
//
// An object is used by one thread at a time and owns its file: the
// destructor closes a file that is still open.
#pragma once

#include "platform/osfile.h"

struct EAOP2;  // extended attributes: accepted for the interface, not used

class KZFILE {
public:
    KZFILE() = default;
    ~KZFILE();
    KZFILE(const KZFILE&) = delete;
    KZFILE& operator=(const KZFILE&) = delete;

    // Opens name with the OS/2 open flags and mode (platform/osfile.h);
    // action receives FILE_EXISTED, FILE_CREATED or FILE_TRUNCATED. A file
    // that is created or replaced gets the given size (zero bytes).
    // attributes and ea are not used. Expects no open file.
    long Open(const char* name, unsigned long* action, unsigned long size, unsigned long attributes,
              unsigned long openFlags, unsigned long openMode, EAOP2* ea);
    long Read(void* buffer, unsigned long count, unsigned long* read);
    long Write(const void* buffer, unsigned long count, unsigned long* written);
    // method: FILE_BEGIN, FILE_CURRENT or FILE_END.
    long SetPtr(long offset, unsigned long method, unsigned long* position);
    long GetPtr(unsigned long* position);
    // Unlocks the second range, then locks the first; a length of 0 is no
    // range. flags bit 0 asks for a shared lock; timeout in milliseconds.
    long SetLocks(long lockOffset, long lockLength, long unlockOffset, long unlockLength,
                  unsigned long timeout, unsigned long flags);
    long Lock(long offset, long length, unsigned long timeout, unsigned long flags);
    long Unlock(long offset, long length);
    // Without an open file: 0 and nothing is called.
    long Close();
    long IsOpen() const { return m_handle != platform::kNoFile; }

private:
    platform::FileHandle m_handle = platform::kNoFile;
};
