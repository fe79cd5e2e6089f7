/*
 * Bounds each wait for an open-file-description lock and lets the host stop a caller's statement
 * while it waits. SetStopCheck stores one process-wide check; StopScope sets a thread-local flag
 * for a statement's length and restores the earlier value on exit, so StopAsked asks the check
 * only inside a stoppable scope. WaitForLock retries until the lock is held, the deadline passes
 * or a stop is asked, and LockRefusal turns its result into a message.
 */
#include "qelib/qewait.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace qe {

namespace {

std::atomic<int (*)()> g_stopCheck{nullptr};
thread_local bool t_stoppable = false;

}  // namespace

void SetStopCheck(int (*check)()) { g_stopCheck.store(check); }

bool StopAsked()
{
    if (!t_stoppable) return false;
    int (*check)() = g_stopCheck.load();
    return check && check() != 0;
}

StopScope::StopScope(bool stoppable) : saved_(t_stoppable)
{
    // A statement begun after the host asked to stop (its clean-up) runs
    // to its end: only a request made while it runs stops it.
    int (*check)() = g_stopCheck.load();
    t_stoppable = stoppable && !(check && check() != 0);
}
StopScope::~StopScope() { t_stoppable = saved_; }

int LockWaitMs()
{
    static const int ms = [] {
        const char* v = std::getenv("QE_LOCK_WAIT_MS");
        const long n = v && *v ? std::strtol(v, nullptr, 10) : -1;
        // An unset, empty, negative or over-one-hour value gives 30000 ms; it is read once per
        // process.
        return n >= 0 && n <= 3600000 ? int(n) : 30000;
    }();
    return ms;
}

int WaitForLock(int fd, struct flock& fl)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(LockWaitMs());
    // Pauses run 1, 2, 4, 8, 16, then 20 ms each.
    for (int pause = 1;; pause = std::min(pause * 2, 20)) {
        struct flock want = fl;
        if (fcntl(fd, F_OFD_SETLK, &want) == 0) return 0;
        if (errno != EAGAIN && errno != EACCES && errno != EINTR) return errno;
        if (StopAsked()) return ECANCELED;
        if (Clock::now() >= deadline) return EAGAIN;
        usleep(useconds_t(pause) * 1000);
    }
}

std::string LockRefusal(int why, const std::string& path)
{
    if (why == ECANCELED)
        return "stopped while waiting for " + path + ", which another program or statement holds locked";
    if (why == EAGAIN) {
        // Rounded up: 1500 ms reads as 2 seconds.
        const int s = (LockWaitMs() + 999) / 1000;
        return path + " is locked by another program or statement; gave up waiting after " + std::to_string(s) +
               (s == 1 ? " second" : " seconds");
    }
    return "cannot lock " + path + ": " + std::strerror(why);
}

}  // namespace qe
