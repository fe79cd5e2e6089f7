// Preloaded into a writer (LD_PRELOAD) to stop it as a kill does:
// - QE_TORN_WRITE=n: at the n-th 512-byte boundary of a .DBF file that the
//   process's writes cross, counted over all its writes, the write in
//   progress is cut short there (the bytes before it written, those after
//   it not) and the process is killed, as a kill inside the system call
//   leaves it;
// - QE_KILL_AT_UNLINK=suffix: the process is killed as it removes a file
//   whose name ends so.
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using Pwrite = ssize_t (*)(int, const void*, size_t, off_t);
using Unlink = int (*)(const char*);

long g_seen = 0;

bool EndsWith(const char* s, size_t n, const char* suffix)
{
    const size_t k = std::strlen(suffix);
    return n >= k && std::memcmp(s + n - k, suffix, k) == 0;
}

bool IsTable(int fd)
{
    char link[64], path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path);
    return n > 0 && EndsWith(path, size_t(n), ".DBF");
}

}  // namespace

extern "C" ssize_t pwrite64(int fd, const void* buf, size_t n, off_t at)
{
    static const Pwrite real = reinterpret_cast<Pwrite>(dlsym(RTLD_NEXT, "pwrite64"));
    static const char* const env = std::getenv("QE_TORN_WRITE");
    static const long when = env ? std::atol(env) : 0;
    const off_t first = (at / 512 + 1) * 512;
    if (when > 0 && at + off_t(n) > first && IsTable(fd)) {
        for (off_t boundary = first; boundary < at + off_t(n); boundary += 512) {
            if (++g_seen != when) continue;
            real(fd, buf, size_t(boundary - at), at);
            kill(getpid(), SIGKILL);
        }
    }
    return real(fd, buf, n, at);
}

extern "C" ssize_t pwrite(int fd, const void* buf, size_t n, off_t at)
{
    return pwrite64(fd, buf, n, at);
}

extern "C" int unlink(const char* path)
{
    static const Unlink real = reinterpret_cast<Unlink>(dlsym(RTLD_NEXT, "unlink"));
    static const char* const suffix = std::getenv("QE_KILL_AT_UNLINK");
    if (suffix && EndsWith(path, std::strlen(path), suffix)) kill(getpid(), SIGKILL);
    return real(path);
}
