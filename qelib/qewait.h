// Waiting for a lock another holder keeps, and the host's request to stop
// a statement in progress.
//
// Every wait for a lock is bounded (LockWaitMs) and ends early when the
// host asks the statement in progress to stop (its user pressed Ctrl-C).
// The check is asked only while a statement of a caller runs on the thread
// (StopScope): the library's own clean-up (a rollback) is never stopped.
#pragma once

#include <fcntl.h>

#include <string>

namespace qe {

// The host's check (QueryLibSetStopCheck); process-wide, null for none.
void SetStopCheck(int (*check)());
// True when a statement of a caller runs on this thread and the host asks
// it to stop.
bool StopAsked();

// Makes the thread's statement stoppable, or not, for the scope's length;
// a statement that begins while the host already asks to stop is not.
class StopScope {
public:
    explicit StopScope(bool stoppable);
    ~StopScope();
    StopScope(const StopScope&) = delete;
    StopScope& operator=(const StopScope&) = delete;

private:
    bool saved_;
};

// The longest a lock another holder keeps is waited for, in milliseconds:
// 30 s, or QE_LOCK_WAIT_MS from the environment.
int LockWaitMs();

// Takes the open-file-description lock fl on fd, retrying while another
// holder keeps it. 0 when held; EAGAIN when still held by another at the
// bound; ECANCELED when the host asked to stop; else the system's refusal.
int WaitForLock(int fd, struct flock& fl);

// What a refused wait for the lock of file `path` says: `why` is what
// WaitForLock returned.
std::string LockRefusal(int why, const std::string& path);

}  // namespace qe
