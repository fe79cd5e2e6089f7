// Directory searches: a table of open directory streams and their patterns.
#include "platform/dirsearch.h"

#include "platform/oserror.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace platform {
namespace {

struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};

// A search for one exact name keeps a null dir and an empty pattern, so NextMatch answers no more
// files at once.
struct Search {
    std::unique_ptr<DIR, DirCloser> dir;  // null for a search of one exact name
    std::string pattern;
};

class SearchTable {
public:
    unsigned long Add(std::unique_ptr<Search> s) {
        std::lock_guard<std::mutex> guard(m_mutex);
        unsigned long h = ++m_last;
        // Handle 0 and 0xFFFFFFFF are never handed out: with m_last at 0xFFFFFFFE the next handle
        // would be 0xFFFFFFFF, so numbering restarts at 1.
        if (h == 0 || h == 0xFFFFFFFFul) h = m_last = 1;
        m_searches[h] = std::move(s);
        return h;
    }
    // The search stays in the table; callers use one search from one thread at a time.
    Search* Find(unsigned long h) {
        std::lock_guard<std::mutex> guard(m_mutex);
        auto it = m_searches.find(h);
        return it == m_searches.end() ? nullptr : it->second.get();
    }
    bool Remove(unsigned long h) {
        // gone is declared before the guard, so the Search, and with it closedir, is destroyed
        // only after the mutex is released.
        std::unique_ptr<Search> gone;
        std::lock_guard<std::mutex> guard(m_mutex);
        auto it = m_searches.find(h);
        if (it == m_searches.end()) return false;
        gone = std::move(it->second);
        m_searches.erase(it);
        return true;
    }

private:
    std::mutex m_mutex;
    unsigned long m_last = 0;
    std::unordered_map<unsigned long, std::unique_ptr<Search>> m_searches;
};

SearchTable& Table() {
    static SearchTable table;
    return table;
}

bool HasWildcard(const std::string& s) { return s.find_first_of("*?[") != std::string::npos; }

// Fills entry from st; false when st is not a regular file.
bool FillEntry(const struct stat& st, const char* name, int dirFd, DirEntry* entry) {
    if (!S_ISREG(st.st_mode)) return false;
    entry->name = name;
    entry->size = static_cast<uint64_t>(st.st_size);
    // st_blocks counts 512-byte units, e.g. 8 blocks give 4096 bytes allocated.
    entry->allocated = static_cast<uint64_t>(st.st_blocks) * 512u;
    entry->created = st.st_ctime;
    entry->accessed = st.st_atime;
    entry->written = st.st_mtime;
    // The write check uses the effective ids and is made relative to the directory's descriptor,
    // so the bare name is enough.
    entry->readOnly = faccessat(dirFd, name, W_OK, AT_EACCESS) != 0;
    return true;
}

long NextMatch(Search& s, DirEntry* entry) {
    if (!s.dir) return OS_NO_MORE_FILES;
    const int dfd = dirfd(s.dir.get());
    for (;;) {
        // errno is cleared first because readdir returns null both at the end and on error; only a
        // set errno tells them apart.
        errno = 0;
        struct dirent* d = readdir(s.dir.get());
        if (!d) return errno ? OsErrorFromErrno(errno) : OS_NO_MORE_FILES;
        // Directories and special files are skipped by type without a stat; links and unknown
        // types go on to fstatat, which follows links, so a link counts as its target.
        if (d->d_type != DT_REG && d->d_type != DT_LNK && d->d_type != DT_UNKNOWN) continue;
        // FNM_PERIOD makes a leading dot match only a literal dot, so "*" does not list hidden
        // files.
        if (fnmatch(s.pattern.c_str(), d->d_name, FNM_PERIOD) != 0) continue;
        struct stat st;
        if (fstatat(dfd, d->d_name, &st, 0) != 0) continue;  // vanished or dangling
        if (FillEntry(st, d->d_name, dfd, entry)) return 0;
    }
}

}  // namespace

long DirFindFirst(const char* pattern, unsigned long* handle, DirEntry* entry) {
    if (!pattern || !*pattern) return OS_NO_MORE_FILES;
    std::string spec(pattern);
    // The pattern splits at its last slash: "a/b*.c" gives directory "a" and name "b*.c", "/x"
    // gives "/" and "x", and "b*" searches ".".
    std::string dirPart = ".", name = spec;
    size_t slash = spec.rfind('/');
    if (slash != std::string::npos) {
        dirPart = slash == 0 ? "/" : spec.substr(0, slash);
        name = spec.substr(slash + 1);
    }
    if (name.empty()) return OS_NO_MORE_FILES;
    // "*.*" becomes "*" so that names without a dot match too.
    if (name == "*.*") name = "*";

    auto s = std::make_unique<Search>();
    if (!HasWildcard(name)) {
        // One exact name: no directory stream needed.
        struct stat st;
        // When the exact name is absent, whether its directory exists decides between no more
        // files (18) and path not found (3).
        if (stat(spec.c_str(), &st) != 0) {
            struct stat dst;
            return stat(dirPart.c_str(), &dst) == 0 && S_ISDIR(dst.st_mode) ? OS_NO_MORE_FILES
                                                                             : OS_PATH_NOT_FOUND;
        }
        int dfd = open(dirPart.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        bool ok = FillEntry(st, name.c_str(), dfd >= 0 ? dfd : AT_FDCWD, entry);
        if (dfd >= 0) close(dfd);
        if (!ok) return OS_NO_MORE_FILES;
        *handle = Table().Add(std::move(s));
        return 0;
    }
    s->dir.reset(opendir(dirPart.c_str()));
    if (!s->dir) return errno == ENOENT || errno == ENOTDIR ? OS_PATH_NOT_FOUND : OsErrorFromErrno(errno);
    s->pattern = name;
    // The first match is found before the search is added, so a failed start leaves nothing in the
    // table and the Search is closed on return.
    long rc = NextMatch(*s, entry);
    if (rc != 0) return rc;
    *handle = Table().Add(std::move(s));
    return 0;
}

long DirFindNext(unsigned long handle, DirEntry* entry) {
    Search* s = Table().Find(handle);
    if (!s) return OS_INVALID_HANDLE;
    return NextMatch(*s, entry);
}

long DirFindClose(unsigned long handle) { return Table().Remove(handle) ? 0 : OS_INVALID_HANDLE; }

}  // namespace platform
