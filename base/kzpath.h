// Paths, the current directory and directory searches.
//
// Paths are POSIX paths with "/" separators; case is kept. Only
// SetCurrentPath changes the process's current directory: resolving a path
// never does. Failures are OS/2 return codes (platform/oserror.h);
// GetCurrentPath and SetCurrentPath also record them (module "utility").
#pragma once

#include <cstdint>
#include <string>

class KZSTRING;

// A directory search handle that asks FindFirstDirEntry for a new search.
constexpr unsigned long HDIR_CREATE = 0xFFFFFFFFul;

// File attributes of FILEFINDBUF3.
constexpr uint32_t FILE_NORMAL = 0x0000;
constexpr uint32_t FILE_READONLY = 0x0001;

// One entry of a directory search. Dates and times are local and packed as
// day | month << 5 | (year - 1980) << 9 and seconds / 2 | minutes << 5 |
// hours << 11; sizes above 4 GB read as 0xFFFFFFFF.
struct FILEFINDBUF3 {
    uint32_t oNextEntryOffset = 0;  // always 0: one entry at a time
    uint16_t fdateCreation = 0;     // status change time (POSIX keeps no creation time)
    uint16_t ftimeCreation = 0;
    uint16_t fdateLastAccess = 0;
    uint16_t ftimeLastAccess = 0;
    uint16_t fdateLastWrite = 0;
    uint16_t ftimeLastWrite = 0;
    uint32_t cbFile = 0;
    uint32_t cbFileAlloc = 0;
    uint32_t attrFile = 0;
    uint8_t cchName = 0;
    char achName[256] = {};
};

// Starts a search for the regular files matching spec (a path whose last
// part may hold "*" and "?"): handle is set to HDIR_CREATE, then to the new
// search. 0 with the first entry; 18 when nothing matches, 3 when the
// directory is missing. End the search with FindCloseDirEntry.
long FindFirstDirEntry(KZSTRING& spec, unsigned long& handle, FILEFINDBUF3& entry);
// The next entry; 18 (no more files) at the end.
long FindNextDirEntry(unsigned long& handle, FILEFINDBUF3& entry);
// Ends a search and sets handle to HDIR_CREATE; 0 for a handle never opened.
long FindCloseDirEntry(unsigned long& handle);
// True when a regular file matches name (wildcards allowed).
bool FileExists(const char* name);

// The current directory into buffer (at least CURRENT_PATH_SIZE bytes);
// 206 when it is longer.
constexpr unsigned long CURRENT_PATH_SIZE = 263;
long GetCurrentPath(char* buffer);
// Changes the current directory; a trailing "/" is dropped. A null or
// empty path does nothing and returns 0.
long SetCurrentPath(const char* path);
// The full path of a directory (relative to the current directory, blanks
// around it trimmed, empty for the current directory) with symbolic links
// and "." and ".." resolved. 3 when it is no existing directory. Records
// nothing.
long ConvertDirSpecToFullPath(const char* spec, KZSTRING& out);

// The directory for temporary files: $TMPDIR, else $TMP, else /tmp (an
// empty variable counts as unset).
std::string TempDirectory();
