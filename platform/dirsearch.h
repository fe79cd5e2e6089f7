// Directory searches over POSIX directories.
//
// A search lists the regular files of one directory whose names match a
// pattern with the wildcards "*" and "?" (fnmatch rules, case kept; a
// leading "." must be matched explicitly; "*.*" means every name).
// Directories, devices and other special files are never listed; symbolic
// links count as what they point to. Searches live in a process-wide table
// and are named by handles; any thread may use any search, one at a time.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace platform {

struct DirEntry {
    std::string name;        // the file name without directory
    uint64_t size = 0;       // bytes
    uint64_t allocated = 0;  // bytes the file takes on disk
    time_t created = 0;      // status change time (POSIX keeps no creation time)
    time_t accessed = 0;
    time_t written = 0;
    bool readOnly = false;   // the caller may not write it
};

// Starts a search for pattern ("dir/name*.ext", or a name in the current
// directory). On success *handle names the open search and *entry holds
// the first match. 18 (no more files) when nothing matches and 3 when the
// directory does not exist; on any failure no search stays open.
long DirFindFirst(const char* pattern, unsigned long* handle, DirEntry* entry);
// The next match; 18 at the end (the search stays open until closed).
long DirFindNext(unsigned long handle, DirEntry* entry);
// Ends a search; 6 for a handle that names none.
long DirFindClose(unsigned long handle);

}  // namespace platform
