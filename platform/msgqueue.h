// Message queues, windows and semaphores: the small window-system layer the
// engine's threads talk through.
//
// A thread that wants messages creates a MessageQueue (one per thread, for
// the object's lifetime). A window is an id with a procedure; it belongs to
// the thread that created it, and its procedure only ever runs on that
// thread. Posting enqueues and returns at once. Sending to a window of the
// calling thread calls its procedure directly; sending to a window of
// another thread blocks until that thread has answered, and while it is
// blocked the sender goes on answering messages sent to its own windows, so
// two threads that send to each other never deadlock.
//
// Sent messages are answered whenever the owning thread waits in this
// layer: GetMsg, PeekMsg, SendMsg and WaitEventSemWithMessages. Posted
// messages are only handed out by GetMsg and PeekMsg (and dispatched by
// RunMessageLoopUntil).
//
// All functions may be called from any thread unless said otherwise.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

using MsgParam = std::uintptr_t;   // a message parameter (a number or a pointer)
using MsgResult = std::uintptr_t;  // a procedure's reply
using WindowId = std::uint32_t;    // 0: no window
using QueueId = std::uint32_t;     // 0: no queue

// Ends a message loop: GetMsg returns false when it takes this message.
constexpr std::uint32_t kMsgQuit = 0x002A;

struct QueueMessage {
    WindowId window = 0;  // 0 for a message posted to the queue itself
    std::uint32_t msg = 0;
    MsgParam mp1 = 0;
    MsgParam mp2 = 0;
};

using WindowProc = std::function<MsgResult(WindowId window, std::uint32_t msg,
                                           MsgParam mp1, MsgParam mp2)>;

namespace detail {
struct QueueState;
}

// Event semaphore: posted or reset. Posting wakes every waiter, also the
// ones waiting with their messages flowing.
class EventSem {
public:
    EventSem() = default;
    EventSem(const EventSem&) = delete;
    EventSem& operator=(const EventSem&) = delete;

    void Post();
    void Reset();
    bool IsPosted() const;
    // Plain wait, no messages answered; timeout_ms < 0 waits without limit.
    // True when posted.
    bool Wait(long timeout_ms = -1);

private:
    friend struct detail::QueueState;
    friend class SemWatch;
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_posted = false;
    // Queues waiting for this semaphore while they answer messages.
    std::vector<std::shared_ptr<detail::QueueState>> m_watchers;
};

// Mutex semaphore: owned by one thread at a time, may be requested again by
// its owner (each request needs a release).
class MutexSem {
public:
    MutexSem() = default;
    MutexSem(const MutexSem&) = delete;
    MutexSem& operator=(const MutexSem&) = delete;
    // timeout_ms < 0 waits without limit; true when owned.
    bool Request(long timeout_ms = -1);
    // Releases one request; a thread that does not own it changes nothing.
    void Release();

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::thread::id m_owner;  // guarded by m_mutex; no owner when default
    long m_count = 0;         // requests of the owner not yet released
};

// The calling thread's message queue for the object's lifetime. Construct
// and destroy it on the same thread. When it is destroyed, the thread's
// windows are destroyed, posted messages are dropped and senders still
// waiting for an answer get 0.
class MessageQueue {
public:
    MessageQueue();
    ~MessageQueue();
    MessageQueue(const MessageQueue&) = delete;
    MessageQueue& operator=(const MessageQueue&) = delete;

    // False when the queue could not be created (the thread has one already,
    // or a failure was injected with FailQueueCreation).
    bool ok() const { return m_id != 0; }
    QueueId id() const { return m_id; }

private:
    std::shared_ptr<detail::QueueState> m_state;
    QueueId m_id = 0;
};

// The calling thread's queue, 0 when it has none.
QueueId CurrentQueue();

// True once the calling thread's per-thread state has been destroyed: on the
// main thread after main returned or exit was called (static destructors run
// after it), on another thread while it ends. Nothing that needs a queue, a
// wait with messages or an error record may run then. WatchThreadEnd arms the
// watch for the calling thread; the layer and the error records arm it
// whenever they make per-thread state.
bool ThreadEnded();
void WatchThreadEnd();

// Makes the next count queue creations fail, so that tests can exercise the
// paths of a thread whose set-up failed.
void FailQueueCreation(int count);

// A new window of the calling thread; 0 when the thread has no queue.
WindowId CreateWindow(WindowProc proc);
// Removes the window; senders still waiting on it get 0. False when unknown.
bool DestroyWindow(WindowId window);
bool IsWindow(WindowId window);

// Enqueues a message for the window's thread; false when the window is unknown.
bool PostMsg(WindowId window, std::uint32_t msg, MsgParam mp1, MsgParam mp2);
// Enqueues a message without window; false when the queue is unknown.
bool PostQueueMsg(QueueId queue, std::uint32_t msg, MsgParam mp1, MsgParam mp2);
// Runs the window's procedure on its thread and returns its reply; 0 when
// the window is unknown or goes away before it answers.
MsgResult SendMsg(WindowId window, std::uint32_t msg, MsgParam mp1, MsgParam mp2);

// Waits for the next posted message, answering sent messages meanwhile.
// False for kMsgQuit or when the thread has no queue.
bool GetMsg(QueueMessage& out);
// The next posted message if there is one, after answering sent messages.
bool PeekMsg(QueueMessage& out);
// Calls the procedure of the message's window (0 for none or unknown).
MsgResult DispatchMsg(const QueueMessage& message);

// Waits until the semaphore is posted, answering messages sent to the
// calling thread's windows meanwhile (posted messages stay queued).
// timeout_ms < 0 waits without limit; true when posted.
bool WaitEventSemWithMessages(EventSem& sem, long timeout_ms = -1);
// A message loop that runs until the semaphore is posted: sent messages are
// answered and posted ones dispatched. A kMsgQuit taken meanwhile is posted
// again for the outer loop. True when posted.
bool RunMessageLoopUntil(EventSem& sem, long timeout_ms = -1);

}  // namespace platform
