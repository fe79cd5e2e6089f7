// Directories: whether a path names one, and making one.
//
// Both return 0 or an OS/2 return code (platform/oserror.h) and record
// nothing.
#pragma once

namespace platform {

// *exists is set when path names a directory (symbolic links followed); a
// missing path is not an error.
long DirectoryExists(const char* path, bool* exists);
// Makes the directory path (its parent must exist), mode 0777 less umask.
long MakeDirectory(const char* path);

}  // namespace platform
