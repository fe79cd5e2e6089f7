// Paths and directory searches over the platform layer.
#include "base/kzpath.h"

#include "base/kzerror.h"
#include "base/kzstring.h"
#include "platform/dirsearch.h"
#include "platform/oserror.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

namespace {

// Times before 1980, which the year field cannot hold, or times that localtime_r rejects pack as
// 0, 0; 14:30:45 packs its time as 22 | 30 << 5 | 14 << 11.
void PackTime(time_t t, uint16_t* date, uint16_t* time) {
    struct tm tm;
    if (!localtime_r(&t, &tm) || tm.tm_year < 80) {
        *date = *time = 0;
        return;
    }
    *date = static_cast<uint16_t>(tm.tm_mday | (tm.tm_mon + 1) << 5 | (tm.tm_year - 80) << 9);
    *time = static_cast<uint16_t>(tm.tm_sec / 2 | tm.tm_min << 5 | tm.tm_hour << 11);
}

void Fill(const platform::DirEntry& e, FILEFINDBUF3& out) {
    // The entry is reset first, so the fields not set below stay 0.
    out = FILEFINDBUF3{};
    PackTime(e.created, &out.fdateCreation, &out.ftimeCreation);
    PackTime(e.accessed, &out.fdateLastAccess, &out.ftimeLastAccess);
    PackTime(e.written, &out.fdateLastWrite, &out.ftimeLastWrite);
    // Sizes are clamped to 32 bits, and the name is cut to 255 bytes so that achName keeps its NUL
    // and the length fits cchName.
    out.cbFile = e.size > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(e.size);
    out.cbFileAlloc = e.allocated > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(e.allocated);
    out.attrFile = e.readOnly ? FILE_READONLY : FILE_NORMAL;
    const size_t n = std::min(e.name.size(), sizeof out.achName - 1);
    std::memcpy(out.achName, e.name.data(), n);
    out.achName[n] = '\0';
    out.cchName = static_cast<uint8_t>(n);
}

long DirError(int err) {
    // A missing path component or a non-directory in the path maps to the path-not-found code;
    // other errno values go through the general mapping.
    return err == ENOENT || err == ENOTDIR ? platform::OS_PATH_NOT_FOUND : platform::OsErrorFromErrno(err);
}

}  // namespace

long FindFirstDirEntry(KZSTRING& spec, unsigned long& handle, FILEFINDBUF3& entry) {
    // handle stays HDIR_CREATE until the search has started, so after a failed start
    // FindCloseDirEntry has nothing to close.
    handle = HDIR_CREATE;
    platform::DirEntry e;
    unsigned long h = 0;
    long rc = platform::DirFindFirst(spec.Text(), &h, &e);
    if (rc != 0) return rc;
    handle = h;
    Fill(e, entry);
    return 0;
}

long FindNextDirEntry(unsigned long& handle, FILEFINDBUF3& entry) {
    platform::DirEntry e;
    long rc = platform::DirFindNext(handle, &e);
    if (rc != 0) return rc;
    Fill(e, entry);
    return 0;
}

long FindCloseDirEntry(unsigned long& handle) {
    if (handle == HDIR_CREATE) return 0;
    long rc = platform::DirFindClose(handle);
    // The handle is reset even when closing fails, so a second close returns 0.
    handle = HDIR_CREATE;
    return rc;
}

bool FileExists(const char* name) {
    if (!name || !*name) return false;
    platform::DirEntry e;
    unsigned long h = 0;
    // Only the first match matters, and its search is closed at once.
    if (platform::DirFindFirst(name, &h, &e) != 0) return false;
    platform::DirFindClose(h);
    return true;
}

long GetCurrentPath(char* buffer) {
    if (getcwd(buffer, CURRENT_PATH_SIZE)) return 0;
    // getcwd fails with ERANGE when the path and its NUL need more than CURRENT_PATH_SIZE bytes,
    // and that case gets the filename-range code.
    const long rc = errno == ERANGE ? platform::OS_FILENAME_EXCED_RANGE : platform::OsErrorFromErrno(errno);
    return LogDosErr(rc, "utility", __LINE__);
}

long SetCurrentPath(const char* path) {
    if (!path || !*path) return 0;
    std::string dir(path);
    // The root "/" keeps its slash; only a longer path loses a trailing one.
    if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (chdir(dir.c_str()) == 0) return 0;
    return LogDosErr(DirError(errno), "utility", __LINE__);
}

long ConvertDirSpecToFullPath(const char* spec, KZSTRING& out) {
    std::string_view v(spec ? spec : "");
    const size_t first = v.find_first_not_of(' ');
    // A null or all-blank spec becomes ".", which resolves to the current directory; otherwise
    // only spaces at both ends are cut.
    v = first == std::string_view::npos ? std::string_view(".")
                                        : v.substr(first, v.find_last_not_of(' ') - first + 1);
    const std::string s(v);
    // realpath allocates its result, and the unique_ptr frees it with free on every return.
    std::unique_ptr<char, decltype(&std::free)> full(realpath(s.c_str(), nullptr), &std::free);
    if (!full) return DirError(errno);
    struct stat st;
    if (stat(full.get(), &st) != 0) return DirError(errno);
    // realpath also resolves files, so this check turns a file into the path-not-found code.
    if (!S_ISDIR(st.st_mode)) return platform::OS_PATH_NOT_FOUND;
    out.Str(full.get());
    return 0;
}

std::string TempDirectory() {
    // A variable set to an empty string is skipped like an unset one.
    for (const char* name : {"TMPDIR", "TMP"})
        if (const char* dir = std::getenv(name); dir && *dir) return dir;
    return "/tmp";
}
