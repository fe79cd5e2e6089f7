// Directories (see directory.h).
#include "platform/directory.h"

#include "platform/oserror.h"

#include <sys/stat.h>

#include <cerrno>

namespace platform {

// A path that stat cannot reach because it or a parent is missing (ENOENT, ENOTDIR) is not an
// error: 0 with *exists false; any other failure becomes an OS/2 code.
long DirectoryExists(const char* path, bool* exists) {
    *exists = false;
    struct stat st {};
    if (::stat(path, &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return 0;
        return OsErrorFromErrnoForPath(errno, path);
    }
    *exists = S_ISDIR(st.st_mode);
    return 0;
}

long MakeDirectory(const char* path) {
    if (::mkdir(path, 0777) != 0) return OsErrorFromErrnoForPath(errno, path);
    return 0;
}

}  // namespace platform
