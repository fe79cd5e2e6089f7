// A power cut, preloaded into a process (LD_PRELOAD) that works in one
// directory (POWERCUT_DIR).
//
// It keeps what a disk holds for sure: each file's bytes as of its last
// fsync/fdatasync (its bytes when first seen for a file there before), and
// the directory's names as of its last fsync, with the creates, renames
// and removals made since. Every write (write, pwrite, ftruncate, an open
// that truncates), sync and name change in the directory is an event,
// counted from 1 and, with POWERCUT_LOG set, listed there one a line
// ("sync", "dirsync", "write", "create", "rename" or "unlink", then the
// name). With POWERCUT_AT=n the power goes at event n, before it is done,
// or at the process's end when it has fewer: what is not durable is then
// lost, either all of it (POWERCUT_SEED=0 or unset) or, with another seed,
// random pieces of it: each 512-byte piece of a file written since its last
// sync keeps its new or its old bytes, the file its new or old length, and
// the name changes since the directory's last sync are kept up to a random
// one (even seeds) or each kept or not (odd seeds); then
// the process is killed; files whose names end as one of the
// comma-separated POWERCUT_WHOLE lose all their unsynced bytes even then.
// POWERCUT_REPORT receives "cut N" or "end N". With POWERCUT_FAIL=n, event
// n, when it is a flush, fails (EIO) and flushes nothing, as a disk that
// lost its write does.
//
// Removed and replaced files are kept aside in POWERCUT_GRAVE (on the same
// file system) so that a name brought back by the cut names the file it
// named, with its inode, as on a disk.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace {

struct Op {
    enum Kind { Create, Rename, Unlink } kind;
    std::string name, to;
    ino_t ino;
};

struct State {
    bool on = false;
    std::string dir, grave, log, report;
    std::vector<std::string> whole;  // names ending so lose all, never pieces
    long at = 0, fail = 0;
    unsigned seed = 0;
    long events = 0;
    std::map<std::string, ino_t> names;  // durable names
    std::map<ino_t, std::string> bytes;  // durable bytes
    std::vector<Op> ops;                 // name changes since the directory's sync
};

std::recursive_mutex g_mutex;
State* g_state = nullptr;

// The calls the process makes pass through to the system directly, so
// that nothing here runs into itself.
int SysOpen(const char* path, int flags, mode_t mode) { return int(syscall(SYS_openat, AT_FDCWD, path, flags, mode)); }
int SysRename(const char* from, const char* to) { return int(syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 0)); }

std::string ReadFile(const std::string& path)
{
    std::string out;
    const int fd = SysOpen(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return out;
    char buf[65536];
    for (;;) {
        const ssize_t n = syscall(SYS_read, fd, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, size_t(n));
    }
    syscall(SYS_close, fd);
    return out;
}

void WriteFile(const std::string& path, const std::string& data)
{
    const int fd = SysOpen(path.c_str(), O_WRONLY | O_CLOEXEC, 0);
    if (fd < 0) return;
    for (size_t done = 0; done < data.size();) {
        const ssize_t n = syscall(SYS_pwrite64, fd, data.data() + done, data.size() - done, off_t(done));
        if (n <= 0) break;
        done += size_t(n);
    }
    syscall(SYS_ftruncate, fd, off_t(data.size()));
    syscall(SYS_close, fd);
}

// The regular files of a directory, by name.
std::map<std::string, ino_t> List(const std::string& dir)
{
    std::map<std::string, ino_t> out;
    DIR* d = opendir(dir.c_str());
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        struct stat st {};
        const std::string path = dir + "/" + e->d_name;
        if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) out[e->d_name] = st.st_ino;
    }
    closedir(d);
    return out;
}

State* Get()
{
    static std::once_flag once;
    std::call_once(once, [] {
        const char* dir = std::getenv("POWERCUT_DIR");
        const char* grave = std::getenv("POWERCUT_GRAVE");
        if (!dir || !grave) return;
        auto* s = new State;
        s->on = true;
        s->dir = dir;
        s->grave = grave;
        if (const char* v = std::getenv("POWERCUT_LOG")) s->log = v;
        if (const char* v = std::getenv("POWERCUT_REPORT")) s->report = v;
        if (const char* v = std::getenv("POWERCUT_AT")) s->at = std::atol(v);
        if (const char* v = std::getenv("POWERCUT_SEED")) s->seed = unsigned(std::atol(v));
        if (const char* v = std::getenv("POWERCUT_FAIL")) s->fail = std::atol(v);
        if (const char* v = std::getenv("POWERCUT_WHOLE")) {
            for (std::string rest = v; !rest.empty();) {
                const size_t comma = rest.find(',');
                s->whole.push_back(rest.substr(0, comma));
                rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
            }
        }
        s->names = List(s->dir);
        for (const auto& [name, ino] : s->names) s->bytes[ino] = ReadFile(s->dir + "/" + name);
        g_state = s;
    });
    return g_state && g_state->on ? g_state : nullptr;
}

// The name within the directory of a path in it, else empty.
std::string NameIn(const State& s, const char* path)
{
    if (!path) return {};
    std::string p = path;
    if (p.empty()) return {};
    if (p[0] != '/') {
        char cwd[4096];
        if (!getcwd(cwd, sizeof cwd)) return {};
        p = std::string(cwd) + "/" + p;
    }
    const size_t slash = p.rfind('/');
    if (slash == std::string::npos || p.compare(0, slash, s.dir) != 0 || slash != s.dir.size()) return {};
    return p.substr(slash + 1);
}

// What an open descriptor is: the directory itself, a file in it, or
// something else.
enum class Fd { Other, Dir, File };
Fd Classify(const State& s, int fd, std::string* name = nullptr, ino_t* ino = nullptr)
{
    char link[64], path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0) return Fd::Other;
    path[n] = '\0';
    if (s.dir == path) return Fd::Dir;
    const std::string in = NameIn(s, path);
    if (in.empty()) return Fd::Other;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return Fd::Other;
    if (name) *name = in;
    if (ino) *ino = st.st_ino;
    return Fd::File;
}

std::string GravePath(const State& s, ino_t ino) { return s.grave + "/" + std::to_string(ino); }

// Where a file's bytes are now: under a name of the directory or aside.
std::string CurrentPath(const State& s, ino_t ino, const std::map<std::string, ino_t>& now)
{
    for (const auto& [name, i] : now)
        if (i == ino) return s.dir + "/" + name;
    return GravePath(s, ino);
}

void Report(const State& s, const char* what, long n)
{
    if (s.report.empty()) return;
    const int fd = SysOpen(s.report.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const std::string line = std::string(what) + " " + std::to_string(n) + "\n";
    if (syscall(SYS_write, fd, line.data(), line.size()) < 0) {}
    syscall(SYS_close, fd);
}

// The power goes: the directory is left as the disk would hold it.
[[noreturn]] void Cut(State& s, const char* what, long n)
{
    std::mt19937 rng(s.seed);
    const bool pieces = s.seed != 0;
    auto coin = [&] { return pieces && (rng() & 1) != 0; };
    // The names the disk keeps.
    // An even seed keeps the name changes in order up to a random one, as
    // a file system that journals them does; an odd seed keeps each or not.
    std::map<std::string, ino_t> names = s.names;
    const bool ordered = pieces && s.seed % 2 == 0;
    const size_t upto = ordered ? rng() % (s.ops.size() + 1) : s.ops.size();
    for (size_t i = 0; i < upto; ++i) {
        const Op& op = s.ops[i];
        if (!ordered && !coin()) continue;
        auto it = names.find(op.name);
        switch (op.kind) {
        case Op::Create: names[op.name] = op.ino; break;
        case Op::Unlink:
            if (it != names.end() && it->second == op.ino) names.erase(it);
            break;
        case Op::Rename:
            if (it != names.end() && it->second == op.ino) {
                names.erase(it);
                names[op.to] = op.ino;
            }
            break;
        }
    }
    // The bytes each of those files keeps.
    const std::map<std::string, ino_t> now = List(s.dir);
    std::map<ino_t, std::string> kept;
    for (const auto& [name, ino] : names) {
        if (kept.count(ino)) continue;
        const std::string was = s.bytes.count(ino) ? s.bytes[ino] : std::string();
        const std::string cur = ReadFile(CurrentPath(s, ino, now));
        bool whole = !pieces;
        for (const std::string& end : s.whole)
            whole |= name.size() >= end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0;
        std::string out = was;
        if (!whole && was != cur) {
            out.resize(coin() ? cur.size() : was.size(), '\0');
            for (size_t at = 0; at < out.size(); at += 512) {
                const std::string& from = coin() ? cur : was;
                for (size_t i = at; i < at + 512 && i < out.size(); ++i) out[i] = i < from.size() ? from[i] : '\0';
            }
        }
        kept[ino] = out;
    }
    // Every file goes aside, then the kept names come back with their
    // bytes.
    for (const auto& [name, ino] : now) {
        const std::string path = s.dir + "/" + name;
        if (access(GravePath(s, ino).c_str(), F_OK) == 0) syscall(SYS_unlink, path.c_str());
        else SysRename(path.c_str(), GravePath(s, ino).c_str());
    }
    for (const auto& [name, ino] : names) {
        const std::string path = s.dir + "/" + name;
        if (syscall(SYS_linkat, AT_FDCWD, GravePath(s, ino).c_str(), AT_FDCWD, path.c_str(), 0) != 0) {
            const int fd = SysOpen(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (fd >= 0) syscall(SYS_close, fd);
        }
        WriteFile(path, kept[ino]);
    }
    Report(s, what, n);
    kill(getpid(), SIGKILL);
    for (;;) pause();
}

// Counts an event; the power goes when it is the chosen one.
void Event(State& s, const char* kind, const std::string& name)
{
    ++s.events;
    if (!s.log.empty()) {
        const int fd = SysOpen(s.log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            const std::string line = std::string(kind) + " " + name + "\n";
            if (syscall(SYS_write, fd, line.data(), line.size()) < 0) {}
            syscall(SYS_close, fd);
        }
    }
    if (s.at > 0 && s.events == s.at) Cut(s, "cut", s.events);
}

struct AtEnd {
    ~AtEnd()
    {
        std::lock_guard<std::recursive_mutex> lock(g_mutex);
        if (State* s = Get(); s && s->at > 0) Cut(*s, "end", s->events);
    }
} g_atEnd;

// A write to descriptor fd: an event when it goes to a file of the
// directory.
void BeforeWrite(int fd)
{
    State* s = Get();
    std::string name;
    if (s && Classify(*s, fd, &name) == Fd::File) Event(*s, "write", name);
}

int OpenAt(int dirfd, const char* path, int flags, mode_t mode)
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    State* s = Get();
    const std::string name = s && (dirfd == AT_FDCWD || (path && path[0] == '/')) ? NameIn(*s, path) : "";
    if (name.empty()) return int(syscall(SYS_openat, dirfd, path, flags, mode));
    struct stat st {};
    const bool existed = lstat(path, &st) == 0;
    if (!existed && (flags & O_CREAT)) Event(*s, "create", name);
    else if (existed && (flags & O_TRUNC) && (flags & O_ACCMODE) != O_RDONLY && st.st_size > 0)
        Event(*s, "write", name);
    const int fd = int(syscall(SYS_openat, dirfd, path, flags, mode));
    if (fd >= 0 && !existed && fstat(fd, &st) == 0) {
        s->bytes[st.st_ino] = std::string();
        s->ops.push_back({Op::Create, name, {}, st.st_ino});
    }
    return fd;
}

int Sync(int fd, long nr)
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    State* s = Get();
    std::string name;
    ino_t ino = 0;
    const Fd what = s ? Classify(*s, fd, &name, &ino) : Fd::Other;
    if (what != Fd::Other) Event(*s, what == Fd::Dir ? "dirsync" : "sync", name);
    if (what != Fd::Other && s->fail == s->events) {
        errno = EIO;
        return -1;
    }
    const int rc = int(syscall(nr, fd));
    if (rc == 0 && what == Fd::Dir) {
        s->names = List(s->dir);
        s->ops.clear();
    } else if (rc == 0 && what == Fd::File) {
        char link[64];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        s->bytes[ino] = ReadFile(link);
    }
    return rc;
}

int RenameAt(int fromfd, const char* from, int tofd, const char* to, unsigned flags)
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    State* s = Get();
    const bool plain = fromfd == AT_FDCWD && tofd == AT_FDCWD;
    const std::string a = s && plain ? NameIn(*s, from) : "", b = s && plain ? NameIn(*s, to) : "";
    if (a.empty() || b.empty()) return int(syscall(SYS_renameat2, fromfd, from, tofd, to, flags));
    Event(*s, "rename", a + " " + b);
    struct stat was {}, over {};
    if (lstat(from, &was) != 0) return int(syscall(SYS_renameat2, fromfd, from, tofd, to, flags));
    // A file replaced goes aside, as a removed one does.
    const bool replaces = lstat(to, &over) == 0 && S_ISREG(over.st_mode) && over.st_ino != was.st_ino;
    if (replaces && (flags & RENAME_NOREPLACE)) {
        errno = EEXIST;
        return -1;
    }
    if (replaces) {
        const ino_t gone = over.st_ino;
        if (access(GravePath(*s, gone).c_str(), F_OK) == 0) syscall(SYS_unlink, to);
        else SysRename(to, GravePath(*s, gone).c_str());
        s->ops.push_back({Op::Unlink, b, {}, gone});
    }
    const int rc = int(syscall(SYS_renameat2, fromfd, from, tofd, to, flags));
    if (rc == 0) s->ops.push_back({Op::Rename, a, b, was.st_ino});
    return rc;
}

int UnlinkAt(int dirfd, const char* path, int flags)
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    State* s = Get();
    const std::string name = s && dirfd == AT_FDCWD && flags == 0 ? NameIn(*s, path) : "";
    struct stat st {};
    if (name.empty() || lstat(path, &st) != 0 || !S_ISREG(st.st_mode))
        return int(syscall(SYS_unlinkat, dirfd, path, flags));
    Event(*s, "unlink", name);
    const int rc = access(GravePath(*s, st.st_ino).c_str(), F_OK) == 0
                       ? int(syscall(SYS_unlinkat, dirfd, path, 0))
                       : SysRename(path, GravePath(*s, st.st_ino).c_str());
    if (rc == 0) s->ops.push_back({Op::Unlink, name, {}, st.st_ino});
    return rc;
}

mode_t ModeArg(int flags, va_list ap)
{
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? mode_t(va_arg(ap, int)) : 0;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = ModeArg(flags, ap);
    va_end(ap);
    return OpenAt(AT_FDCWD, path, flags, mode);
}
int open64(const char* path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = ModeArg(flags, ap);
    va_end(ap);
    return OpenAt(AT_FDCWD, path, flags | O_LARGEFILE, mode);
}
int openat(int dirfd, const char* path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = ModeArg(flags, ap);
    va_end(ap);
    return OpenAt(dirfd, path, flags, mode);
}
int openat64(int dirfd, const char* path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = ModeArg(flags, ap);
    va_end(ap);
    return OpenAt(dirfd, path, flags | O_LARGEFILE, mode);
}
int __open_2(const char* path, int flags) { return OpenAt(AT_FDCWD, path, flags, 0); }
int __open64_2(const char* path, int flags) { return OpenAt(AT_FDCWD, path, flags | O_LARGEFILE, 0); }
int creat(const char* path, mode_t mode) { return OpenAt(AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC, mode); }
int creat64(const char* path, mode_t mode) { return creat(path, mode); }

ssize_t write(int fd, const void* buf, size_t n)
{
    if (fd > 2) {
        std::lock_guard<std::recursive_mutex> lock(g_mutex);
        BeforeWrite(fd);
        return syscall(SYS_write, fd, buf, n);
    }
    return syscall(SYS_write, fd, buf, n);
}
ssize_t pwrite64(int fd, const void* buf, size_t n, off_t at)
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    BeforeWrite(fd);
    return syscall(SYS_pwrite64, fd, buf, n, at);
}
ssize_t pwrite(int fd, const void* buf, size_t n, off_t at) { return pwrite64(fd, buf, n, at); }
ssize_t writev(int fd, const struct iovec* iov, int n)
{
    if (fd > 2) {
        std::lock_guard<std::recursive_mutex> lock(g_mutex);
        BeforeWrite(fd);
        return syscall(SYS_writev, fd, iov, n);
    }
    return syscall(SYS_writev, fd, iov, n);
}
int ftruncate64(int fd, off_t length)
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    BeforeWrite(fd);
    return int(syscall(SYS_ftruncate, fd, length));
}
int ftruncate(int fd, off_t length) { return ftruncate64(fd, length); }
int fsync(int fd) { return Sync(fd, SYS_fsync); }
int fdatasync(int fd) { return Sync(fd, SYS_fdatasync); }
int rename(const char* from, const char* to) { return RenameAt(AT_FDCWD, from, AT_FDCWD, to, 0); }
int renameat(int fromfd, const char* from, int tofd, const char* to) { return RenameAt(fromfd, from, tofd, to, 0); }
int renameat2(int fromfd, const char* from, int tofd, const char* to, unsigned flags)
{
    return RenameAt(fromfd, from, tofd, to, flags);
}
int unlink(const char* path) { return UnlinkAt(AT_FDCWD, path, 0); }
int unlinkat(int dirfd, const char* path, int flags) { return UnlinkAt(dirfd, path, flags); }

}  // extern "C"
