// Many connections on many threads, thousands of calls each, while a worker
// keeps sending questions to the host's window and the host's thread itself
// works through a connection: nothing hangs, every result is right, and
// failed connects and disconnects after the owner closed leave no thread.
// Runs under ThreadSanitizer too.
#include "test_kzdb_fixture.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/msgqueue.h"

using kzdbtest::TempDir;

namespace {

constexpr int kCallers = 6;
constexpr int kRounds = 250;  // each round is 14 requests
constexpr int kRows = 20;
constexpr std::uint32_t kQuestion = 0x1022;

// Creates the table t (n = 1..kRows) through the connection.
long FillTable(KZDB& db, const char* numberType) {
    std::string create = std::string("CREATE TABLE t (n ") + numberType + "(5,0), label CHAR(8))";
    if (long rc = db.Execute(create.c_str())) return rc;
    if (long rc = db.BeginTrans()) return rc;
    for (int n = 1; n <= kRows; ++n) {
        const std::string insert = "INSERT INTO t VALUES (" + std::to_string(n) + ", 'r" + std::to_string(n) + "')";
        if (long rc = db.Execute(insert.c_str())) return rc;
    }
    return db.CommitTrans();
}

long Number(KZDB& db) {
    KZNUMBER n;
    if (db.GetColumn(1, n) != 0) return -1;
    return n.IntValue();
}

// One round of requests over t; false (with a note) on a wrong answer.
bool Round(KZDB& db, std::string& note) {
    long rows = 0, row = 0;
    auto fail = [&](const char* what) {
        note = std::string(what) + ": " + LastErrorMsg();
        db.Close();
        return false;
    };
    if (db.Open("SELECT n, label FROM t ORDER BY n", 0) != 0) return fail("open");
    if (db.RowCount(rows) != 0 || rows != kRows) return fail("row count");
    if (db.FetchFirst() != 0 || Number(db) != 1) return fail("first");
    if (db.FetchNext() != 0 || db.FetchNext() != 0 || Number(db) != 3) return fail("next");
    if (db.FetchLast() != 0 || Number(db) != kRows) return fail("last");
    if (db.FetchPrev() != 0 || Number(db) != kRows - 1) return fail("prev");
    if (db.FetchAbsolute(7) != 0 || db.CurrentRow(row) != 0 || row != 7) return fail("absolute");
    if (db.FetchNext() != 0 || db.FetchNext() != 0 || db.FetchAbsolute(kRows) != 0 || db.FetchNext() != 200)
        return fail("end");
    if (db.Close() != 0) return fail("close");
    return true;
}

TEST(ConnectionStress, ManyConnectionsWhileTheHostIsAsked) {
    TempDir dir;
    platform::MessageQueue queue;
    ASSERT_TRUE(queue.ok());
    std::atomic<long> answered{0};
    const platform::WindowId host = platform::CreateWindow(
        [&](platform::WindowId, std::uint32_t msg, platform::MsgParam, platform::MsgParam) -> platform::MsgResult {
            if (msg == kQuestion) answered.fetch_add(1);
            return 0;
        });
    ASSERT_NE(host, 0u);
    KZDATABASE app;
    kzdbtest::OpenApplication(app, dir, host);
    const int baseline = kzdbtest::BaselineThreadCount();

    // A worker keeps asking the host's thread questions.
    std::atomic<bool> stop{false};
    platform::EventSem askerDone;
    std::thread asker([&] {
        while (!stop.load()) platform::SendMsg(host, kQuestion, 0, 0);
        askerDone.Post();
    });

    // Connections of their own on other threads, alternating the two kinds;
    // each also tries two connects that fail.
    std::vector<std::string> notes(kCallers);
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i) {
        callers.emplace_back([&, i] {
            const bool dbase = i % 2 == 0;
            TempDir own;
            const std::string connect = dbase ? kzdbtest::DbaseConnect(own) : kzdbtest::OracleConnect(own);
            KZDB db(&app);
            if (db.Connect(connect.c_str()) != 0 || FillTable(db, dbase ? "NUMERIC" : "NUMBER") != 0) {
                notes[size_t(i)] = std::string("set-up: ") + LastErrorMsg();
                return;
            }
            const std::string missing = "DSN=QEDBF;DB=" + (own / "missing") + ";";
            for (int r = 0; r < kRounds && notes[size_t(i)].empty(); ++r) {
                Round(db, notes[size_t(i)]);
                if (r % 40 == 0) {
                    KZDB refused(&app);
                    if (refused.Connect("DSN=FOO;") == 0 || refused.Connect(missing.c_str()) == 0)
                        notes[size_t(i)] = "a connect that must fail succeeded";
                }
            }
        });
    }

    // The host's thread works through a connection of its own meanwhile; it
    // answers the questions only while it waits for its requests.
    std::string hostNote;
    {
        TempDir own;
        KZDB db(&app);
        ASSERT_EQ(db.Connect(kzdbtest::OracleConnect(own).c_str()), 0) << LastErrorMsg();
        ASSERT_EQ(FillTable(db, "NUMBER"), 0) << LastErrorMsg();
        for (int r = 0; r < kRounds && hostNote.empty(); ++r) Round(db, hostNote);
    }
    const long answeredDuringCalls = answered.load();

    for (auto& t : callers) t.join();
    stop.store(true);
    platform::WaitEventSemWithMessages(askerDone);  // answers the last question
    asker.join();

    EXPECT_EQ(hostNote, "");
    for (int i = 0; i < kCallers; ++i) EXPECT_EQ(notes[size_t(i)], "") << "caller " << i;
    EXPECT_GT(answeredDuringCalls, 0);
    EXPECT_EQ(kzdbtest::SettledThreadCount(baseline), baseline);
    app.Close();
}

// Connections whose application database was closed are disconnected from
// several threads at once; every database thread ends.
TEST(ConnectionStress, DisconnectsAfterTheOwnerClosedLeaveNoThread) {
    TempDir dir;
    KZDATABASE app;
    kzdbtest::OpenApplication(app, dir);
    const int baseline = kzdbtest::BaselineThreadCount();
    std::vector<std::unique_ptr<TempDir>> sources;
    std::vector<std::unique_ptr<KZDB>> connections;
    for (int i = 0; i < 8; ++i) {
        sources.push_back(std::make_unique<TempDir>());
        connections.push_back(std::make_unique<KZDB>(&app));
        const std::string connect =
            i % 2 ? kzdbtest::OracleConnect(*sources.back()) : kzdbtest::DbaseConnect(*sources.back());
        ASSERT_EQ(connections.back()->Connect(connect.c_str()), 0) << LastErrorMsg();
    }
    EXPECT_EQ(kzdbtest::SettledThreadCount(baseline + 8), baseline + 8);
    app.Close();

    std::vector<std::thread> closers;
    for (int i = 0; i < 8; ++i) {
        closers.emplace_back([&, i] {
            if (i % 2)
                connections[size_t(i)]->Disconnect();
            else
                connections[size_t(i)].reset();
        });
    }
    for (auto& t : closers) t.join();
    EXPECT_EQ(kzdbtest::SettledThreadCount(baseline), baseline);
}

}  // namespace
