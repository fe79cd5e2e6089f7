// Background jobs and questions to the host's window: RunInThread with and
// without a host window, the host's reply to 0x1021, a job that asks the
// host a question and shows a message box while the host waits, and a
// worker that cannot set up.
#include "base/kzerror.h"
#include "catalog/kzdatabase.h"
#include "platform/msgbox.h"
#include "platform/msgqueue.h"

#include "tests/platform/watchdog.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using namespace platform;

namespace {

// What a job saw and did.
struct JobState {
    std::thread::id thread;
    std::atomic<bool> finished{false};
    int sleep_ms = 0;
    KZDATABASE* db = nullptr;
    long config = -1;          // the host's answer to CONFIG.AllowDB2Views
    long box = 0;              // the message box's button
    long lastError = -1;       // the worker's error state before the job did anything
};

void SleepyJob(void* arg) {
    auto* s = static_cast<JobState*>(arg);
    s->thread = std::this_thread::get_id();
    s->lastError = LastError();
    std::this_thread::sleep_for(std::chrono::milliseconds(s->sleep_ms));
    s->finished = true;
}

void AskingJob(void* arg) {
    auto* s = static_cast<JobState*>(arg);
    s->thread = std::this_thread::get_id();
    s->config = s->db->ConfigurationValue("AllowDB2Views");
    s->box = Msg(s->db->HostWindow(), KZ_MB_QUESTION_YESNO, "Delete", "Delete 3 rows?");
    s->finished = true;
}

class JobsTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("kzdbjobs." + std::to_string(getpid()));
        fs::create_directories(dir_);
        path_ = (dir_ / "jobs").string();
        if (!fs::exists(path_ + ".VLM")) {
            KZDATABASE maker;
            ASSERT_EQ(maker.Create(path_.c_str(), "JOBS", ""), 0) << LastErrorMsg();
        }
    }
    void TearDown() override {
        SetMessageBoxHandler(nullptr);
        fs::remove_all(dir_);
    }
    fs::path dir_;
    std::string path_;
};

// The test host: answers 0x1021 by running its message loop until the
// semaphore is posted (or with a fixed reply), 0x1022 for CONFIG keys, and
// notes 0x100C with whether the job had finished by then.
struct TestHost {
    JobState* job = nullptr;
    long waitReply = 0;
    std::string configValue = "1";
    std::atomic<int> doneNotices{0};
    std::atomic<bool> noticeAfterJob{true};
    std::thread::id systemIdThread;

    MsgResult Proc(WindowId, std::uint32_t msg, MsgParam mp1, MsgParam) {
        switch (msg) {
        case KZMSG_WAIT_SEMAPHORE:
            if (waitReply != 0) return static_cast<MsgResult>(waitReply);
            RunMessageLoopUntil(*reinterpret_cast<EventSem*>(mp1));
            return 0;
        case KZMSG_SYSTEM_IDENTIFIER: {
            auto* r = reinterpret_cast<KZSYSIDREQUEST*>(mp1);
            systemIdThread = std::this_thread::get_id();
            if (std::strcmp(r->name, "CONFIG.AllowDB2Views") == 0) {
                r->value->Str(configValue.c_str());
                *r->found = 1;
            }
            return 0;
        }
        case KZMSG_JOB_DONE:
            ++doneNotices;
            if (job && !job->finished) noticeAfterJob = false;
            return 0;
        }
        return 0;
    }
};

WindowId MakeHostWindow(TestHost& host) {
    return CreateWindow([&host](WindowId w, std::uint32_t m, MsgParam a, MsgParam b) { return host.Proc(w, m, a, b); });
}

void DrainMessages() {
    QueueMessage m;
    while (PeekMsg(m)) DispatchMsg(m);
}

TEST_F(JobsTest, WithoutHostWindowTheCallerWaitsItselfAndNothingIsPosted) {
    WithinSeconds(20, [&] {
        MessageQueue queue;
        TestHost host;
        WindowId window = MakeHostWindow(host);
        KZDATABASE db;
        ASSERT_EQ(db.Open(path_.c_str(), 0, 0), 0) << LastErrorMsg();

        JobState job;
        job.sleep_ms = 50;
        host.job = &job;
        ASSERT_EQ(db.RunInThread(SleepyJob, &job), 0);
        EXPECT_TRUE(job.finished);
        EXPECT_NE(job.thread, std::this_thread::get_id());
        EXPECT_EQ(job.lastError, 0);
        DrainMessages();
        EXPECT_EQ(host.doneNotices.load(), 0);

        // While it waits, the caller still answers messages sent to its own
        // windows: a job that sends to one of them completes.
        struct Sender {
            WindowId target;
            MsgResult reply = 0;
        } sender{window};
        host.configValue = "7";
        ASSERT_EQ(db.RunInThread(
                      [](void* a) {
                          auto* s = static_cast<Sender*>(a);
                          KZSTRING value;
                          long type = 2, found = 0;
                          KZSYSIDREQUEST r{"CONFIG.AllowDB2Views", &value, &type, &found};
                          SendMsg(s->target, KZMSG_SYSTEM_IDENTIFIER, reinterpret_cast<MsgParam>(&r), 0);
                          s->reply = static_cast<MsgResult>(value.IntValue());
                      },
                      &sender),
                  0);
        EXPECT_EQ(sender.reply, 7u);
        db.Close();
    });
}

TEST_F(JobsTest, WithHostWindowTheHostWaitsAndIsToldAfterTheSemaphore) {
    WithinSeconds(20, [&] {
        MessageQueue queue;
        TestHost host;
        WindowId window = MakeHostWindow(host);
        KZDATABASE db;
        ASSERT_EQ(db.Open(path_.c_str(), 0, window), 0) << LastErrorMsg();
        EXPECT_EQ(db.HostWindow(), window);

        for (int round = 0; round < 20; ++round) {
            JobState job;
            job.sleep_ms = round % 3;
            host.job = &job;
            ASSERT_EQ(db.RunInThread(SleepyJob, &job), 0);
            EXPECT_TRUE(job.finished);
            DrainMessages();
            host.job = nullptr;
        }
        EXPECT_EQ(host.doneNotices.load(), 20);
        EXPECT_TRUE(host.noticeAfterJob.load());
        db.Close();
    });
}

// A host reply of 5 to 0x1021 is RunInThread's result; the job (whose
// record lives in RunInThread's frame) has still ended when it returns.
TEST_F(JobsTest, HostReplyToTheWaitIsTheResult) {
    WithinSeconds(20, [&] {
        MessageQueue queue;
        TestHost host;
        host.waitReply = 5;
        WindowId window = MakeHostWindow(host);
        KZDATABASE db;
        ASSERT_EQ(db.Open(path_.c_str(), 0, window), 0);
        JobState job;
        job.sleep_ms = 100;
        EXPECT_EQ(db.RunInThread(SleepyJob, &job), 5);
        EXPECT_TRUE(job.finished);
        DrainMessages();
        db.Close();
    });
}

// The normal case: while the host's thread waits in RunInThread, the job
// asks the host a 0x1022 question and shows a message box from the worker.
TEST_F(JobsTest, JobAsksTheHostAndShowsABoxWhileTheHostWaits) {
    std::atomic<int> boxes{0};
    std::thread::id boxThread;
    SetMessageBoxHandler([&](unsigned long, const char* title, const char* text, long style) {
        boxThread = std::this_thread::get_id();
        ++boxes;
        EXPECT_STREQ(title, "Delete");
        EXPECT_STREQ(text, "Delete 3 rows?");
        EXPECT_EQ(style, KZ_MB_QUESTION_YESNO);
        return MBID_YES;
    });
    WithinSeconds(20, [&] {
        MessageQueue queue;
        TestHost host;
        WindowId window = MakeHostWindow(host);
        KZDATABASE db;
        ASSERT_EQ(db.Open(path_.c_str(), 0, window), 0);

        for (const char* answer : {"1", ""}) {  // an empty value turns the setting off
            host.configValue = answer;
            JobState job;
            job.db = &db;
            host.job = &job;
            ASSERT_EQ(db.RunInThread(AskingJob, &job), 0);
            EXPECT_TRUE(job.finished);
            EXPECT_EQ(job.config, answer[0] ? 1 : 0);
            EXPECT_EQ(job.box, MBID_YES);
            EXPECT_EQ(host.systemIdThread, std::this_thread::get_id());  // answered on the host's thread
            EXPECT_EQ(boxThread, job.thread);                              // shown from the worker
            DrainMessages();
        }
        EXPECT_EQ(boxes.load(), 2);
        db.Close();
    });
}

TEST_F(JobsTest, WorkerThatCannotSetUpRunsNoJobAndReportsIt) {
    WithinSeconds(20, [&] {
        for (bool withWindow : {false, true}) {
            SCOPED_TRACE(withWindow);
            MessageQueue queue;
            TestHost host;
            WindowId window = MakeHostWindow(host);
            KZDATABASE db;
            ASSERT_EQ(db.Open(path_.c_str(), 0, withWindow ? window : 0), 0);
            JobState job;
            FailQueueCreation(1);  // the worker's queue
            EXPECT_EQ(db.RunInThread(SleepyJob, &job), KZ_FORMATTED_ERROR);
            EXPECT_STREQ(LastErrorMsg(), "Error starting thread.");
            EXPECT_FALSE(job.finished);
            DrainMessages();
            EXPECT_EQ(host.doneNotices.load(), withWindow ? 1 : 0);
            db.Close();
        }
    });
}

}  // namespace
