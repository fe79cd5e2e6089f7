// Preloaded into a writer (LD_PRELOAD) to cut one of its writes short as a
// kill inside the system call does: on the n-th write to a .DBF file that
// crosses a 512-byte boundary of the file (QE_TORN_WRITE=n), only the bytes
// up to that boundary are written, and the process is killed.
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using Pwrite = ssize_t (*)(int, const void*, size_t, off_t);

long g_seen = 0;

bool IsTable(int fd)
{
    char link[64], path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path);
    return n > 4 && std::memcmp(path + n - 4, ".DBF", 4) == 0;
}

}  // namespace

extern "C" ssize_t pwrite64(int fd, const void* buf, size_t n, off_t at)
{
    static const Pwrite real = reinterpret_cast<Pwrite>(dlsym(RTLD_NEXT, "pwrite64"));
    static const long when = std::getenv("QE_TORN_WRITE") ? std::atol(std::getenv("QE_TORN_WRITE")) : 0;
    const off_t boundary = (at / 512 + 1) * 512;
    if (when > 0 && at + off_t(n) > boundary && IsTable(fd) && ++g_seen == when) {
        real(fd, buf, size_t(boundary - at), at);
        kill(getpid(), SIGKILL);
    }
    return real(fd, buf, n, at);
}

extern "C" ssize_t pwrite(int fd, const void* buf, size_t n, off_t at)
{
    return pwrite64(fd, buf, n, at);
}
