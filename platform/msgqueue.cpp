// Message queues, windows and semaphores (see msgqueue.h).
//
// Every thread that waits in this layer has a QueueState: its own mutex and
// condition variable, the messages posted to it and the calls sent to it.
// The state exists for any thread that sends (it is where the answer is
// delivered); it accepts posts and sends only while a MessageQueue is open
// on the thread. A sent call is answered by the owner of the window and the
// answer delivered under the sender's mutex, so a sender waiting on its own
// condition variable also wakes for calls sent to itself.
#include "platform/msgqueue.h"

#include <atomic>
#include <deque>
#include <optional>
#include <unordered_map>

namespace platform {

namespace detail {

struct QueueState;

struct SentCall {
    WindowId window = 0;
    std::uint32_t msg = 0;
    MsgParam mp1 = 0;
    MsgParam mp2 = 0;
    MsgResult result = 0;                 // guarded by reply_to->mutex
    bool done = false;                    // guarded by reply_to->mutex
    std::shared_ptr<QueueState> reply_to; // the sender's state
};

struct QueueState {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<QueueMessage> posted;                 // guarded by mutex
    std::deque<std::shared_ptr<SentCall>> sent;      // guarded by mutex
    bool open = false;                               // guarded by mutex
    QueueId id = 0;                                  // written by the owning thread only

    // Wakes the owning thread when it waits on cv. Taking the mutex orders
    // the wake after any check the owner made under it.
    void Wake() {
        { std::lock_guard<std::mutex> lock(mutex); }
        cv.notify_all();
    }
};

}  // namespace detail

using detail::QueueState;
using detail::SentCall;

namespace {

struct WindowEntry {
    std::shared_ptr<const WindowProc> proc;
    std::shared_ptr<QueueState> owner;
};

// Process-wide tables of queues and windows.
struct Registry {
    std::mutex mutex;
    std::unordered_map<QueueId, std::shared_ptr<QueueState>> queues;
    std::unordered_map<WindowId, WindowEntry> windows;
    QueueId next_queue = 1;
    WindowId next_window = 1;
};

Registry& Reg() {
    static Registry registry;
    return registry;
}

std::atomic<int> g_fail_queue_creations{0};

thread_local std::shared_ptr<QueueState> t_state;

// A plain flag outlives the thread's destructors; the watch sets it from its
// own destructor.
thread_local bool t_ended = false;
struct EndWatch {
    ~EndWatch() { t_ended = true; }
};
thread_local EndWatch t_endWatch;

QueueState& Self() {
    WatchThreadEnd();
    if (!t_state) t_state = std::make_shared<QueueState>();
    return *t_state;
}

std::optional<WindowEntry> FindWindow(WindowId window) {
    if (window == 0) return std::nullopt;
    Registry& reg = Reg();
    std::lock_guard<std::mutex> lock(reg.mutex);
    auto it = reg.windows.find(window);
    if (it == reg.windows.end()) return std::nullopt;
    return it->second;
}

void Reply(const std::shared_ptr<SentCall>& call, MsgResult result) {
    QueueState& sender = *call->reply_to;
    {
        std::lock_guard<std::mutex> lock(sender.mutex);
        call->result = result;
        call->done = true;
    }
    sender.cv.notify_all();
}

// Runs a call sent to one of the calling thread's windows and answers it.
void Answer(const std::shared_ptr<SentCall>& call) {
    MsgResult result = 0;
    std::optional<WindowEntry> entry = FindWindow(call->window);
    if (entry && entry->owner.get() == t_state.get())
        result = (*entry->proc)(call->window, call->msg, call->mp1, call->mp2);
    Reply(call, result);
}

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

Deadline DeadlineAfter(long timeout_ms) {
    if (timeout_ms < 0) return std::nullopt;
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
}

enum class Woken { Condition, Posted, TimedOut };

// The one wait of this layer: answers calls sent to the calling thread
// until done() holds (tested under the thread's mutex), a posted message is
// there (when posted_out is given) or the deadline passes.
template <class Done>
Woken Pump(Done done, QueueMessage* posted_out, const Deadline& deadline) {
    QueueState& self = Self();
    std::unique_lock<std::mutex> lock(self.mutex);
    for (;;) {
        if (!self.sent.empty()) {
            std::shared_ptr<SentCall> call = std::move(self.sent.front());
            self.sent.pop_front();
            lock.unlock();
            Answer(call);
            lock.lock();
            continue;
        }
        if (done()) return Woken::Condition;
        if (posted_out != nullptr && !self.posted.empty()) {
            *posted_out = self.posted.front();
            self.posted.pop_front();
            return Woken::Posted;
        }
        if (!deadline) {
            self.cv.wait(lock);
        } else if (self.cv.wait_until(lock, *deadline) == std::cv_status::timeout) {
            if (!self.sent.empty()) continue;
            if (done()) return Woken::Condition;
            return Woken::TimedOut;
        }
    }
}

bool Enqueue(QueueState& target, const QueueMessage& message) {
    {
        std::lock_guard<std::mutex> lock(target.mutex);
        if (!target.open) return false;
        target.posted.push_back(message);
    }
    target.cv.notify_all();
    return true;
}

}  // namespace

// Registers a thread's queue state with a semaphore for the length of a
// wait, so that posting the semaphore wakes that thread.
class SemWatch {
public:
    SemWatch(EventSem& sem, std::shared_ptr<QueueState> state) : m_sem(sem), m_state(std::move(state)) {
        std::lock_guard<std::mutex> lock(m_sem.m_mutex);
        m_sem.m_watchers.push_back(m_state);
    }
    ~SemWatch() {
        std::lock_guard<std::mutex> lock(m_sem.m_mutex);
        auto& w = m_sem.m_watchers;
        for (auto it = w.begin(); it != w.end(); ++it) {
            if (*it == m_state) {
                w.erase(it);
                break;
            }
        }
    }
    SemWatch(const SemWatch&) = delete;
    SemWatch& operator=(const SemWatch&) = delete;

private:
    EventSem& m_sem;
    std::shared_ptr<QueueState> m_state;
};

// ---- semaphores ----

void EventSem::Post() {
    std::vector<std::shared_ptr<QueueState>> watchers;
    {
        // Notified under the lock: a waiter may destroy the semaphore as
        // soon as it sees it posted.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_posted = true;
        watchers = m_watchers;
        m_cv.notify_all();
    }
    for (auto& w : watchers) w->Wake();
}

void EventSem::Reset() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_posted = false;
}

bool EventSem::IsPosted() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_posted;
}

bool EventSem::Wait(long timeout_ms) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (timeout_ms < 0) {
        m_cv.wait(lock, [this] { return m_posted; });
        return true;
    }
    return m_cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return m_posted; });
}

bool MutexSem::Request(long timeout_ms) {
    const std::thread::id me = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(m_mutex);
    auto free_or_mine = [&] { return m_count == 0 || m_owner == me; };
    if (timeout_ms < 0)
        m_cv.wait(lock, free_or_mine);
    else if (!m_cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), free_or_mine))
        return false;
    m_owner = me;
    ++m_count;
    return true;
}

void MutexSem::Release() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_count == 0 || m_owner != std::this_thread::get_id()) return;  // not the owner
        if (--m_count > 0) return;
        m_owner = std::thread::id();
    }
    m_cv.notify_one();
}

// ---- queues ----

void FailQueueCreation(int count) { g_fail_queue_creations.store(count); }

MessageQueue::MessageQueue() {
    int failures = g_fail_queue_creations.load();
    while (failures > 0 && !g_fail_queue_creations.compare_exchange_weak(failures, failures - 1)) {
    }
    if (failures > 0) return;

    QueueState& self = Self();
    {
        std::lock_guard<std::mutex> lock(self.mutex);
        if (self.open) return;  // one queue per thread
        self.open = true;
    }
    m_state = t_state;
    Registry& reg = Reg();
    std::lock_guard<std::mutex> lock(reg.mutex);
    m_id = reg.next_queue++;
    if (reg.next_queue == 0) reg.next_queue = 1;
    self.id = m_id;
    reg.queues.emplace(m_id, m_state);
}

MessageQueue::~MessageQueue() {
    if (!m_state) return;
    std::vector<WindowEntry> dropped;  // procedures are destroyed outside the lock
    {
        Registry& reg = Reg();
        std::lock_guard<std::mutex> lock(reg.mutex);
        reg.queues.erase(m_id);
        for (auto it = reg.windows.begin(); it != reg.windows.end();) {
            if (it->second.owner == m_state) {
                dropped.push_back(std::move(it->second));
                it = reg.windows.erase(it);
            } else {
                ++it;
            }
        }
    }
    std::deque<std::shared_ptr<SentCall>> pending;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->open = false;
        m_state->posted.clear();
        pending.swap(m_state->sent);
    }
    m_state->id = 0;
    for (auto& call : pending) Reply(call, 0);
}

bool ThreadEnded() { return t_ended; }

void WatchThreadEnd() {
    // The first use in a thread constructs the watch and registers its
    // destructor.
    [[maybe_unused]] EndWatch* watch = &t_endWatch;
}

QueueId CurrentQueue() { return t_state ? t_state->id : 0; }

// ---- windows ----

WindowId CreateWindow(WindowProc proc) {
    if (CurrentQueue() == 0 || !proc) return 0;
    Registry& reg = Reg();
    std::lock_guard<std::mutex> lock(reg.mutex);
    WindowId id = reg.next_window++;
    if (reg.next_window == 0) reg.next_window = 1;
    reg.windows.emplace(id, WindowEntry{std::make_shared<const WindowProc>(std::move(proc)), t_state});
    return id;
}

bool DestroyWindow(WindowId window) {
    WindowEntry dropped;
    Registry& reg = Reg();
    std::lock_guard<std::mutex> lock(reg.mutex);
    auto it = reg.windows.find(window);
    if (it == reg.windows.end()) return false;
    dropped = std::move(it->second);
    reg.windows.erase(it);
    return true;
}

bool IsWindow(WindowId window) { return FindWindow(window).has_value(); }

// ---- messages ----

bool PostMsg(WindowId window, std::uint32_t msg, MsgParam mp1, MsgParam mp2) {
    std::optional<WindowEntry> entry = FindWindow(window);
    if (!entry) return false;
    return Enqueue(*entry->owner, QueueMessage{window, msg, mp1, mp2});
}

bool PostQueueMsg(QueueId queue, std::uint32_t msg, MsgParam mp1, MsgParam mp2) {
    std::shared_ptr<QueueState> target;
    {
        Registry& reg = Reg();
        std::lock_guard<std::mutex> lock(reg.mutex);
        auto it = reg.queues.find(queue);
        if (it == reg.queues.end()) return false;
        target = it->second;
    }
    return Enqueue(*target, QueueMessage{0, msg, mp1, mp2});
}

MsgResult SendMsg(WindowId window, std::uint32_t msg, MsgParam mp1, MsgParam mp2) {
    std::optional<WindowEntry> entry = FindWindow(window);
    if (!entry) return 0;
    QueueState& self = Self();
    if (entry->owner.get() == &self) return (*entry->proc)(window, msg, mp1, mp2);

    auto call = std::make_shared<SentCall>();
    call->window = window;
    call->msg = msg;
    call->mp1 = mp1;
    call->mp2 = mp2;
    call->reply_to = t_state;
    {
        QueueState& owner = *entry->owner;
        std::lock_guard<std::mutex> lock(owner.mutex);
        if (!owner.open) return 0;
        owner.sent.push_back(call);
    }
    entry->owner->cv.notify_all();
    entry.reset();
    Pump([&] { return call->done; }, nullptr, std::nullopt);
    return call->result;  // written before done, under this thread's mutex
}

bool GetMsg(QueueMessage& out) {
    if (CurrentQueue() == 0) return false;
    Pump([] { return false; }, &out, std::nullopt);
    return out.msg != kMsgQuit;
}

bool PeekMsg(QueueMessage& out) {
    if (CurrentQueue() == 0) return false;
    return Pump([] { return false; }, &out, DeadlineAfter(0)) == Woken::Posted;
}

MsgResult DispatchMsg(const QueueMessage& message) {
    std::optional<WindowEntry> entry = FindWindow(message.window);
    if (!entry || entry->owner.get() != t_state.get()) return 0;
    return (*entry->proc)(message.window, message.msg, message.mp1, message.mp2);
}

bool WaitEventSemWithMessages(EventSem& sem, long timeout_ms) {
    Self();
    SemWatch watch(sem, t_state);
    return Pump([&] { return sem.IsPosted(); }, nullptr, DeadlineAfter(timeout_ms)) == Woken::Condition;
}

bool RunMessageLoopUntil(EventSem& sem, long timeout_ms) {
    Self();
    SemWatch watch(sem, t_state);
    const Deadline deadline = DeadlineAfter(timeout_ms);
    const bool has_queue = CurrentQueue() != 0;
    bool quit = false;
    bool posted = false;
    for (;;) {
        QueueMessage message;
        Woken woken = Pump([&] { return sem.IsPosted(); }, has_queue ? &message : nullptr, deadline);
        if (woken == Woken::Condition) {
            posted = true;
            break;
        }
        if (woken == Woken::TimedOut) break;
        if (message.msg == kMsgQuit && message.window == 0)
            quit = true;
        else
            DispatchMsg(message);
    }
    if (quit) PostQueueMsg(CurrentQueue(), kMsgQuit, 0, 0);
    return posted;
}

}  // namespace platform
