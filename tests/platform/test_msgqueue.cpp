// Message queues, windows, sent and posted messages, and the waits that
// keep messages flowing.
#include "platform/dialog.h"
#include "platform/msgqueue.h"

#include "tests/platform/watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

using namespace platform;

TEST(MessageQueue, PostedMessagesReachTheirWindowInOrderAndQuitEndsTheLoop) {
    WithinSeconds(10, [] {
        MessageQueue mq;
        // The first queue on a thread succeeds and becomes that thread's current queue; a second
        // one on the same thread reports not ok.
        ASSERT_TRUE(mq.ok());
        EXPECT_EQ(CurrentQueue(), mq.id());
        MessageQueue second;  // one queue per thread
        EXPECT_FALSE(second.ok());

        std::vector<std::uint32_t> seen;
        // The procedure records every message dispatched to it and answers twice mp1, so the send
        // with 21 further down yields 42.
        WindowId w = CreateWindow([&](WindowId, std::uint32_t msg, MsgParam mp1, MsgParam) {
            seen.push_back(msg);
            return static_cast<MsgResult>(mp1 * 2);
        });
        ASSERT_NE(w, 0u);
        EXPECT_TRUE(PostMsg(w, 0x1001, 1, 0));
        EXPECT_TRUE(PostMsg(w, 0x1002, 2, 0));
        // Posted to the queue itself, this message carries window 0; GetMsg still returns it, and
        // the loop collects it apart from the window's messages.
        EXPECT_TRUE(PostQueueMsg(mq.id(), 0x100C, 7, 0));  // to the queue, no window
        // Posted last, the quit makes GetMsg return false once the three earlier messages are
        // taken, which ends the loop below.
        EXPECT_TRUE(PostQueueMsg(mq.id(), kMsgQuit, 0, 0));

        QueueMessage m;
        std::vector<QueueMessage> windowless;
        while (GetMsg(m)) {
            if (m.window == 0) windowless.push_back(m);
            DispatchMsg(m);
        }
        // Only the two window messages reach the procedure, in the order they were posted; the
        // windowless one does not.
        EXPECT_EQ(seen, (std::vector<std::uint32_t>{0x1001, 0x1002}));
        ASSERT_EQ(windowless.size(), 1u);
        EXPECT_EQ(windowless[0].msg, 0x100Cu);
        EXPECT_EQ(windowless[0].mp1, 7u);

        // Sending to a window of the own thread calls it directly.
        EXPECT_EQ(SendMsg(w, 0x1003, 21, 0), 42u);
        // The direct send left nothing in the queue.
        EXPECT_FALSE(PeekMsg(m));
        EXPECT_TRUE(DestroyWindow(w));
        EXPECT_FALSE(IsWindow(w));
        // Once the window is destroyed, posting to it fails and sending to it yields 0.
        EXPECT_FALSE(PostMsg(w, 1, 0, 0));
        EXPECT_EQ(SendMsg(w, 1, 0, 0), 0u);
    });
}

TEST(MessageQueue, ThreadWithoutQueueCanSendButOwnsNoWindows) {
    WithinSeconds(10, [] {
        // This thread has no MessageQueue, so it has no current queue, cannot create a window (id
        // 0) and gets false from GetMsg at once.
        EXPECT_EQ(CurrentQueue(), 0u);
        EXPECT_EQ(CreateWindow([](WindowId, std::uint32_t, MsgParam, MsgParam) { return MsgResult(0); }), 0u);
        QueueMessage m;
        EXPECT_FALSE(GetMsg(m));

        std::promise<WindowId> made;
        EventSem stop;
        std::thread owner([&] {
            MessageQueue mq;
            made.set_value(CreateWindow([](WindowId, std::uint32_t msg, MsgParam mp1, MsgParam) {
                return static_cast<MsgResult>(msg + mp1);
            }));
            // Keeps the owner thread answering sent messages until the test posts stop; without it
            // nobody would run the procedure for the send below.
            WaitEventSemWithMessages(stop);
        });
        WindowId w = made.get_future().get();
        // The send crosses threads and the owner runs the procedure: 0x1000 + 5 gives 0x1005.
        EXPECT_EQ(SendMsg(w, 0x1000, 5, 0), 0x1005u);
        stop.Post();
        owner.join();
    });
}

// The host's thread waits (as it does in a background job) while a worker
// sends to the host's window, and the host's procedure itself sends back to
// a window of the worker: both answer each other's messages while blocked.
TEST(MessageQueue, CrossThreadSendsAnswerEachOtherWhileBlocked) {
    WithinSeconds(20, [] {
        MessageQueue host_queue;
        std::promise<WindowId> worker_window_made;
        auto worker_window_ready = worker_window_made.get_future();
        WindowId worker_window = 0;
        EventSem finished;

        WindowId host = CreateWindow([&](WindowId, std::uint32_t msg, MsgParam mp1, MsgParam) -> MsgResult {
            // The host answers 0x2000 by sending 0x3000 to the worker's window, which the worker
            // must answer while it is itself blocked in SendMsg to the host.
            if (msg == 0x2000) return SendMsg(worker_window, 0x3000, mp1, 0) + 1;
            return 0;
        });

        std::thread worker([&] {
            MessageQueue mq;
            worker_window_made.set_value(
                CreateWindow([](WindowId, std::uint32_t, MsgParam mp1, MsgParam) { return mp1 * 10; }));
            MsgResult total = 0;
            for (MsgParam i = 1; i <= 200; ++i) total += SendMsg(host, 0x2000, i, 0);
            // Each round returns 10*i from the worker's window plus 1 from the host, so i = 1..200
            // gives 10*20100 + 200 = 201200.
            EXPECT_EQ(total, 10u * (200 * 201 / 2) + 200);
            finished.Post();
        });
        worker_window = worker_window_ready.get();
        // Waiting with messages lets this thread run the host procedure for the worker's sends; a
        // plain wait would block both threads.
        EXPECT_TRUE(WaitEventSemWithMessages(finished, 15000));
        worker.join();
    });
}

TEST(MessageQueue, SemaphoreWaitAnswersSentMessagesAndLeavesPostedOnesQueued) {
    WithinSeconds(10, [] {
        MessageQueue mq;
        std::atomic<int> answered{0};
        std::atomic<int> dispatched{0};
        EventSem sem;
        WindowId w = CreateWindow([&](WindowId, std::uint32_t msg, MsgParam, MsgParam) {
            (msg == 1 ? answered : dispatched)++;
            if (msg == 3) sem.Post();
            return MsgResult(9);
        });
        // Nobody posts the semaphore, so the 20 ms wait returns false.
        EXPECT_FALSE(WaitEventSemWithMessages(sem, 20));  // times out

        std::thread other([&] {
            EXPECT_TRUE(PostMsg(w, 2, 0, 0));
            EXPECT_EQ(SendMsg(w, 1, 0, 0), 9u);
            sem.Post();
        });
        EXPECT_TRUE(WaitEventSemWithMessages(sem));
        other.join();
        EXPECT_EQ(answered.load(), 1);
        // During the semaphore wait only the sent message 1 was answered; the posted message 2
        // stays queued, so nothing was dispatched.
        EXPECT_EQ(dispatched.load(), 0);

        // The message loop variant dispatches posted messages (message 3
        // posts the semaphore from its procedure), and a quit taken
        // meanwhile is left for the outer loop.
        sem.Reset();
        // A quit queued ahead of the work must not end RunMessageLoopUntil early.
        EXPECT_TRUE(PostQueueMsg(mq.id(), kMsgQuit, 0, 0));
        std::thread poster([&] { EXPECT_TRUE(PostMsg(w, 3, 0, 0)); });
        EXPECT_TRUE(RunMessageLoopUntil(sem, 5000));
        poster.join();
        // Both the still-queued message 2 and message 3 were dispatched, the latter posting the
        // semaphore that ends the loop.
        EXPECT_EQ(dispatched.load(), 2);
        QueueMessage m;
        EXPECT_FALSE(GetMsg(m));
        // The quit is handed back here: GetMsg returns false with m holding kMsgQuit, and the
        // queue is empty afterwards.
        EXPECT_EQ(m.msg, kMsgQuit);
        EXPECT_FALSE(PeekMsg(m));
    });
}

TEST(MessageQueue, SendersGetZeroWhenTheOwnerGoesAway) {
    WithinSeconds(10, [] {
        std::promise<WindowId> made;
        EventSem sent;
        std::thread owner([&] {
            MessageQueue mq;
            made.set_value(CreateWindow([](WindowId, std::uint32_t, MsgParam, MsgParam) { return MsgResult(1); }));
            // The owner's window would answer 1, but this thread never reads its queue, so the
            // sender's call stays unanswered until the thread ends.
            sent.Wait();
            // Give the sender time to queue its call, then end the queue unanswered.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        });
        WindowId w = made.get_future().get();
        sent.Post();
        // The queue ends with the call still pending, so the sender gets 0 instead of the
        // procedure's 1, and the window goes away with its queue.
        EXPECT_EQ(SendMsg(w, 0x10, 0, 0), 0u);
        owner.join();
        EXPECT_FALSE(IsWindow(w));
    });
}

TEST(MessageQueue, InjectedSetupFailureAndMutexSemaphore) {
    WithinSeconds(10, [] {
        std::thread t([] {
            // Injects one failure: this thread's queue creation fails and leaves no current queue,
            // while the next thread's queue succeeds.
            FailQueueCreation(1);
            MessageQueue failed;
            EXPECT_FALSE(failed.ok());
            EXPECT_EQ(CurrentQueue(), 0u);
        });
        t.join();
        std::thread t2([] {
            MessageQueue fine;
            EXPECT_TRUE(fine.ok());
        });
        t2.join();

        MutexSem mutex;
        ASSERT_TRUE(mutex.Request());
        // The owner may request the mutex again, so two requests need two releases before another
        // thread gets it; meanwhile a non-owner times out after 20 ms.
        ASSERT_TRUE(mutex.Request(0));  // the owner may request again
        std::thread other([&] { EXPECT_FALSE(mutex.Request(20)); });
        other.join();
        mutex.Release();
        mutex.Release();
        std::thread later([&] {
            EXPECT_TRUE(mutex.Request(1000));
            mutex.Release();
        });
        later.join();
    });
}

TEST(Dialog, CancelWithoutHandlerAndTheHandlersAnswerFromAnyThread) {
    std::vector<DialogItem> items{{10, "first", {}}, {11, "", {"a", "b"}}};
    // With no handler registered the dialog is cancelled and the items are left as they were.
    EXPECT_EQ(RunDialog(0, 109, items), DID_CANCEL);
    EXPECT_EQ(items[0].text, "first");

    SetDialogHandler([](unsigned long owner, long templateId, std::vector<DialogItem>& its) {
        // The handler sees the owner and template id given to RunDialog, even from another thread,
        // and writes its answer into the caller's items: here the last choice, b.
        if (templateId != 109 || owner != 7) return DID_CANCEL;
        its[1].text = its[1].choices.back();
        return DID_OK;
    });
    long button = 0;
    std::thread t([&] { button = RunDialog(7, 109, items); });
    t.join();
    EXPECT_EQ(button, DID_OK);
    EXPECT_EQ(items[1].text, "b");
    SetDialogHandler(nullptr);
    // Clearing the handler brings back the cancel answer.
    EXPECT_EQ(RunDialog(7, 109, items), DID_CANCEL);
}

// The handler gets the registered template; a later registration hides an
// earlier one; an unknown template is not loaded and nobody is asked.
TEST(Dialog, TemplatesReachTheHandler) {
    static const DialogControl controls[] = {{-1, DialogControlKind::Text, "~Name:"},
                                             {5, DialogControlKind::Entry, "", 8},
                                             {1, DialogControlKind::Button, "~OK", 0, false, true}};
    // Registering 109 hides the engine's own template of that id until this registration is
    // withdrawn.
    static const DialogTemplate mine[] = {{900, "Mine", controls, 3}, {109, "Hidden 109", controls, 3}};
    RegisterDialogTemplates(mine, 2);
    std::vector<std::string> seen;
    SetTemplateDialogHandler([&](unsigned long, const DialogTemplate& dialog, std::vector<DialogItem>&) {
        seen.push_back(dialog.title);
        return DID_OK;
    });
    std::vector<DialogItem> items;
    EXPECT_EQ(RunDialog(0, 900, items), DID_OK);
    EXPECT_EQ(RunDialog(0, 109, items), DID_OK);
    // Template 901 is not registered, so RunDialog gives DID_ERROR without calling the handler;
    // seen therefore holds only two titles.
    EXPECT_EQ(RunDialog(0, 901, items), DID_ERROR);
    // A registration of count 0 withdraws the earlier one: 900 is unknown again and 109 falls back
    // to the engine's template.
    RegisterDialogTemplates(mine, 0);
    EXPECT_EQ(RunDialog(0, 900, items), DID_ERROR);
    EXPECT_EQ(seen, (std::vector<std::string>{"Mine", "Hidden 109"}));
    ASSERT_NE(FindDialogTemplate(109), nullptr);  // the engine's again
    EXPECT_STREQ(FindDialogTemplate(109)->title, "Select Data Source");
    SetTemplateDialogHandler(nullptr);
}
