// Error state and messages: hold counter, per-thread records,
// catalogue messages with their location, the formatting cut, message boxes.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/kzerror.h"
#include "platform/msgbox.h"
#include "platform/oserror.h"
#include "resources/stringtable.h"

namespace {

// Records every box shown on any thread; answers `answer`.
struct BoxRecorder {
    // title is stored as "" when null, so hasTitle keeps whether a title was passed at all.
    struct Box {
        unsigned long owner;
        bool hasTitle;
        std::string title, text;
        long style;
    };
    // Guards boxes, because the handler can be called from several threads at once, as in
    // MessageBoxesFromManyThreads.
    std::mutex mutex;
    std::vector<Box> boxes;
    // Read on every call and returned as the box's answer, so tests can choose what Msg, VMsg and
    // EMsg see.
    long answer = platform::MBID_OK;

    // The lambda captures this, so the recorder must outlive the registration; TearDown, and the
    // thread test, reset the handler before the recorder is destroyed.
    void Install() {
        platform::SetMessageBoxHandler(
            [this](unsigned long owner, const char* title, const char* text, long style) {
                std::lock_guard<std::mutex> lock(mutex);
                // A null text is stored as empty too, so the records never hold a null pointer.
                boxes.push_back({owner, title != nullptr, title ? title : "", text ? text : "", style});
                return answer;
            });
    }
};

// SetUp and TearDown drain the hold counter one level at a time, clear the error and detach the
// user buffer, so every test starts and leaves this thread's error state at zero.
class ErrorTest : public ::testing::Test {
protected:
    void SetUp() override {
        while (HoldError() > 0) HoldError(0);
        // Runs only after the holds are released, because ClearLastError has no effect while held.
        ClearLastError();
        SetUserErrorBuffer(nullptr);
        recorder.Install();
    }
    void TearDown() override {
        platform::SetMessageBoxHandler(nullptr);
        while (HoldError() > 0) HoldError(0);
        ClearLastError();
        SetUserErrorBuffer(nullptr);
    }
    BoxRecorder recorder;
};

const char* const kMsg204 =
    "Data in row has been changed or deleted by another user.  You must requery the data "
    "before you can update it.";

// Each logger given code 0 returns 0 and clears an earlier error: code 77 goes back to 0 and the
// message to "".
TEST_F(ErrorTest, ZeroCodesClear) {
    struct Case {
        const char* name;
        long (*log)();
    };
    const Case cases[] = {
        {"LogKzErr", [] { return LogKzErr(0, "query", 1); }},
        {"LogErrorCode", [] { return LogErrorCode(0, "text %d", 1); }},
        {"LogDosErr", [] { return LogDosErr(0, "file", 2); }},
        {"LogPmErr", [] { return LogPmErr("win", 3); }},
    };
    for (const Case& c : cases) {
        // Recording 77 first makes the clearing visible.
        LogErrorCode(77, "before");
        EXPECT_EQ(LastError(), 77) << c.name;
        EXPECT_EQ(c.log(), 0) << c.name;
        EXPECT_EQ(LastError(), 0) << c.name;
        EXPECT_STREQ(LastErrorMsg(), "") << c.name;
    }
}

// Step 0 records 1234. Step 1 holds, so the clear is ignored and 1235 is not recorded, leaving
// 1234. Step 4 releases both levels, so 1238 is recorded. Step 6 calls HoldError(5), which still
// raises the count by only 1.
TEST_F(ErrorTest, HoldCounterTable) {
    // Each step: an action, then the expected hold count and whether a new
    // error is recorded at that point.
    struct Step {
        long hold;  // argument of HoldError(hold); -1: no call
        long count;
        bool records;
    };
    const Step steps[] = {
        {0, 0, true},   // at 0, HoldError(0) leaves it at 0
        {1, 1, false},  // held
        {1, 2, false},  // nests
        {0, 1, false},  // one release is not enough
        {0, 0, true},   // both released
        {0, 0, true},   // never below 0
        {5, 1, false},  // any nonzero raises by 1
        {0, 0, true},
    };
    int i = 0;
    for (const Step& s : steps) {
        if (s.hold >= 0) HoldError(s.hold);
        EXPECT_EQ(HoldError(), s.count) << "step " << i;
        ClearLastError();  // no effect while held
        // Taken before logging, so the held branch can confirm that the error was skipped because
        // of the hold.
        bool wasHeld = HoldError() > 0;
        long before = LastError();
        // The code is returned whether or not it was recorded, so callers can pass it on either
        // way.
        EXPECT_EQ(LogErrorCode(1234 + i, "step %d", i), 1234 + i);
        if (s.records) {
            EXPECT_EQ(LastError(), 1234 + i) << "step " << i;
        } else {
            EXPECT_TRUE(wasHeld);
            EXPECT_EQ(LastError(), before) << "step " << i;
        }
        ++i;
    }
}

// While held, every logger returns its code (LogError returns -9999), but nothing is recorded or
// cleared, and appending changes nothing. Error 204 and its catalogue text survive until an
// explicit clear after release.
TEST_F(ErrorTest, HeldErrorsAreNeitherRecordedNorCleared) {
    LogKzErr(204, "query", 10);
    HoldError(1);
    EXPECT_EQ(LogError("second %s", "error"), -9999);
    EXPECT_EQ(LogErrorCode(55, "x"), 55);
    EXPECT_EQ(LogKzErr(300, "db", 1), 300);
    EXPECT_EQ(LogDosErr(2, "file", 1), 2);
    EXPECT_EQ(LogKzErr(0, "db", 1), 0);
    EXPECT_EQ(ClearLastError(), 0);
    EXPECT_EQ(AppendToLastErrorMsg("more"), 0);
    EXPECT_EQ(LastError(), 204);
    EXPECT_STREQ(LastErrorMsg(), kMsg204);
    HoldError(0);
    EXPECT_EQ(LastError(), 204);
    ClearLastError();
    EXPECT_EQ(LastError(), 0);
}

// EMsg builds its box text as the formatted text, a blank line, the catalogue message, a blank
// line and "LOC: query:10". It copies the current code into the user buffer and shows the box with
// owner 7, style 0x4040 and no title. It returns 0 and clears the error.
TEST_F(ErrorTest, CatalogueMessageWithLocation) {
    EXPECT_EQ(LogKzErr(204, "query", 10), 204);
    EXPECT_EQ(LastError(), 204);
    EXPECT_STREQ(LastErrorMsg(), kMsg204);
    // The location shows in EMsg's box.
    long code = -1;
    // The buffer starts at -1, so the copied 204 is visible.
    SetUserErrorBuffer(&code);
    EXPECT_EQ(EMsg(7, "Could not %s.", "save"), 0);
    ASSERT_EQ(recorder.boxes.size(), 1u);
    const auto& box = recorder.boxes[0];
    EXPECT_EQ(box.text, std::string("Could not save.\n\n") + kMsg204 + "\n\nLOC: query:10");
    EXPECT_EQ(box.style, 0x4040);
    EXPECT_EQ(box.owner, 7u);
    EXPECT_FALSE(box.hasTitle);
    EXPECT_EQ(code, 204);
    EXPECT_EQ(LastError(), 0);  // EMsg clears
}

// Ids without catalogue text name the id in hexadecimal: 99 is 0x63, so the message says "63", and
// 0x4321 gives "4321".
TEST_F(ErrorTest, MessageWithoutCatalogueText) {
    EXPECT_EQ(LogKzErr(204, "query", 10), 204);
    EXPECT_EQ(LogKzErr(99, "query", 11), 99);
    EXPECT_STREQ(LastErrorMsg(), "No message found for error 63");
    EXPECT_EQ(LogKzErr(0x4321, "query", 12), 0x4321);
    EXPECT_STREQ(LastErrorMsg(), "No message found for error 4321");
}

// Checks sample texts, then scans ids -5 to 1100: a string exists exactly inside the listed
// ranges. Their sizes are 4, 15, 13, 8, 31, 3, 18, 2, 11, 4 and 1, which add up to 110.
TEST_F(ErrorTest, CatalogueTable) {
    struct Case {
        long id;
        const char* text;
    };
    const Case cases[] = {
        {95, "Out of disk space or I/O error."},
        {96, "Canceled by user."},
        {112, "Can't join a table or query to itself.  Add it to the query a second time and "
              "join to the copy."},
        {200, "End of file reached."},
        {204, kMsg204},
        {307, "Invalid blank database name."},
        {430, "Too many parameters to function."},
        {500, "Subtree already has parent."},
        {501, "Subtree already has child."},
        {502, "Parent already has subtree."},
        {617, "Invalid page used to find a notebook page."},
        {810, "Invalid data value."},
        {1000, "Macro name does not exist."},
    };
    for (const Case& c : cases) {
        LogKzErr(c.id, "t", 1);
        EXPECT_STREQ(LastErrorMsg(), c.text) << c.id;
    }
    // The ranges of the table and nothing else.
    const std::pair<long, long> ranges[] = {{95, 98},   {100, 114}, {200, 212}, {300, 307},
                                            {400, 430}, {500, 502}, {600, 617}, {700, 701},
                                            {800, 810}, {900, 903}, {1000, 1000}};
    int count = 0;
    for (long id = -5; id <= 1100; ++id) {
        bool expected = false;
        for (auto [lo, hi] : ranges) expected = expected || (id >= lo && id <= hi);
        EXPECT_EQ(resources::EngineString(id) != nullptr, expected) << id;
        count += resources::EngineString(id) != nullptr;
    }
    EXPECT_EQ(count, 110);
}

// LogError records -9999 with the formatted text and no location, so EMsg's box ends after the
// message with no "LOC:" part.
TEST_F(ErrorTest, LogErrorAndCodeHaveNoLocation) {
    EXPECT_EQ(LogError("value %d of %s", 5, "x"), -9999);
    EXPECT_EQ(LastError(), -9999);
    EXPECT_STREQ(LastErrorMsg(), "value 5 of x");
    EMsg(0, "%s", "shown");
    ASSERT_EQ(recorder.boxes.size(), 1u);
    EXPECT_EQ(recorder.boxes[0].text, "shown\n\nvalue 5 of x");  // no location part

    // The text goes in through "%s", so the "%d" inside it stays literal in the recorded message.
    EXPECT_EQ(LogErrorCode(-204, "%s", "SQL0204N  \"X\" is an undefined name. %d"), -204);
    EXPECT_STREQ(LastErrorMsg(), "SQL0204N  \"X\" is an undefined name. %d");
}

// The stored message is cut to its first 4096 characters: 5000 'm' become 4096.
TEST_F(ErrorTest, LongMessagesAreCut) {
    std::string long5000(5000, 'm');
    LogErrorCode(42, "%s", long5000.c_str());
    EXPECT_EQ(std::strlen(LastErrorMsg()), 4096u);
    EXPECT_EQ(std::string(LastErrorMsg()), long5000.substr(0, 4096));
    // Exactly 4096 stays whole.
    LogErrorCode(42, "%s", long5000.substr(0, 4096).c_str());
    EXPECT_EQ(std::strlen(LastErrorMsg()), 4096u);
}

TEST_F(ErrorTest, FormattingBufferCut) {
    // Formatted output beyond 16,388 bytes is cut: 16,387 characters and the NUL.
    std::string big(20000, 'f');
    // "<" followed by 20000 'f' exceeds the formatting buffer, so the box gets 16387 characters
    // starting "<f".
    VMsg(0, platform::MB_OK, "title", "%s%s", "<", big.c_str());
    ASSERT_EQ(recorder.boxes.size(), 1u);
    EXPECT_EQ(recorder.boxes[0].text.size(), 16387u);
    EXPECT_EQ(recorder.boxes[0].text.substr(0, 2), "<f");
    EXPECT_EQ(recorder.boxes[0].title, "title");

    // EMsg cuts too, and leaves out what would not fit whole.
    LogErrorCode(9, "an error");
    // The cut text is already full, so the "\n\nan error" part is left out, not partly added.
    EMsg(0, "%s", big.c_str());
    ASSERT_EQ(recorder.boxes.size(), 2u);
    EXPECT_EQ(recorder.boxes[1].text, big.substr(0, 16387));
    // Just below the fit: text + message + 4 < 4096 appends.
    LogErrorCode(9, "abc");
    // 4088 characters: 4088 + 3 + 4 = 4095 is below 4096, so "\n\nabc" is appended.
    std::string fits(4096 - 4 - 3 - 1, 't');
    EMsg(0, "%s", fits.c_str());
    EXPECT_EQ(recorder.boxes[2].text, fits + "\n\nabc");
    LogErrorCode(9, "abc");
    // 4089 characters: 4089 + 3 + 4 = 4096 is not below 4096, so the error text is left out whole.
    std::string notFits(4096 - 4 - 3, 't');
    EMsg(0, "%s", notFits.c_str());
    EXPECT_EQ(recorder.boxes[3].text, notFits);
}

// With no error, the box shows the formatted text alone and the user buffer receives 0,
// overwriting 99.
TEST_F(ErrorTest, EMsgWithoutError) {
    long code = 99;
    SetUserErrorBuffer(&code);
    EXPECT_EQ(EMsg(0, "Just %s", "this"), 0);
    ASSERT_EQ(recorder.boxes.size(), 1u);
    EXPECT_EQ(recorder.boxes[0].text, "Just this");
    EXPECT_EQ(code, 0);
}

// EMsg clears the error only when not held; here error 31 survives the box.
TEST_F(ErrorTest, EMsgWhileHeldKeepsTheError) {
    LogErrorCode(31, "kept");
    HoldError(1);
    EMsg(0, "box");
    EXPECT_EQ(LastError(), 31);
    HoldError(0);
}

// Msg and VMsg pass owner, style and title through unchanged and return whatever the handler
// answers; VMsg formats its text first.
TEST_F(ErrorTest, MsgPassesStyleAndAnswer) {
    recorder.answer = platform::MBID_YES;
    EXPECT_EQ(Msg(3, 0x4014, "Question", "Delete it?"), platform::MBID_YES);
    EXPECT_EQ(VMsg(0, 0x4030, nullptr, "%d rows", 12), platform::MBID_YES);
    ASSERT_EQ(recorder.boxes.size(), 2u);
    EXPECT_EQ(recorder.boxes[0].style, 0x4014);
    EXPECT_EQ(recorder.boxes[0].title, "Question");
    EXPECT_EQ(recorder.boxes[1].text, "12 rows");
    EXPECT_FALSE(recorder.boxes[1].hasTitle);
}

// With no handler, a box of style 0x4014 gets MBID_NO and one of style 0x4040 gets MBID_OK; title
// and text are written to standard error.
TEST_F(ErrorTest, WithoutHandlerBoxesAnswerNonDestructively) {
    platform::SetMessageBoxHandler(nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(Msg(0, 0x4014, "Question", "Replace the table?"), platform::MBID_NO);
    EXPECT_EQ(Msg(0, 0x4040, nullptr, "Failed."), platform::MBID_OK);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Replace the table?"), std::string::npos);
    EXPECT_NE(err.find("Question"), std::string::npos);
    EXPECT_NE(err.find("Failed."), std::string::npos);
}

TEST_F(ErrorTest, LastErrorMsgEmptiedWhenNoCode) {
    EXPECT_EQ(LastError(), 0);
    EXPECT_STREQ(LastErrorMsg(), "");
}

// Appending adds a blank line and then the part, giving "first\n\nsecond". A null or empty part
// changes nothing.
TEST_F(ErrorTest, AppendToLastErrorMsg) {
    LogErrorCode(12, "first");
    EXPECT_EQ(AppendToLastErrorMsg("second"), 0);
    EXPECT_STREQ(LastErrorMsg(), "first\n\nsecond");
    EXPECT_EQ(LastError(), 12);
    AppendToLastErrorMsg(nullptr);
    AppendToLastErrorMsg("");
    EXPECT_STREQ(LastErrorMsg(), "first\n\nsecond");
    // A part that would not fit is left out whole.
    std::string big(4096 - 13 - 4, 'b');  // 13 + 4083 + 4 = 4100: too long
    AppendToLastErrorMsg(big.c_str());
    EXPECT_STREQ(LastErrorMsg(), "first\n\nsecond");
    // 4078 characters: 13 + 4078 + 4 = 4095 is below 4096, so it is appended after a blank line,
    // giving 13 + 2 + 4078 = 4093 characters.
    std::string fits(4096 - 13 - 4 - 1, 'b');
    AppendToLastErrorMsg(fits.c_str());
    EXPECT_EQ(std::strlen(LastErrorMsg()), 13u + 2 + fits.size());
    // Without a code the message is emptied first.
    ClearLastError();
    // With code 0 the message is emptied before appending, and a code-0 message reads back as ""
    // anyway.
    AppendToLastErrorMsg("alone");
    EXPECT_STREQ(LastErrorMsg(), "");  // still code 0: read back empty
}

// System error texts come prefixed "SYS" and a four-digit number; EMsg adds the location "LOC:
// kzfile:88". An unknown number such as 9999 gives a SYS0317 text naming it.
TEST_F(ErrorTest, DosErrorTextFromTheTable) {
    EXPECT_EQ(LogDosErr(2, "kzfile", 88), 2);
    EXPECT_EQ(LastError(), 2);
    EXPECT_STREQ(LastErrorMsg(), "SYS0002: The system cannot find the file specified.");
    EMsg(0, "open");
    EXPECT_EQ(recorder.boxes.at(0).text,
              "open\n\nSYS0002: The system cannot find the file specified.\n\nLOC: kzfile:88");
    EXPECT_EQ(LogDosErr(33, "kzfile", 1), 33);
    EXPECT_STREQ(LastErrorMsg(),
                 "SYS0033: The process cannot access the file because another process has "
                 "locked a portion of the file.");
    EXPECT_EQ(LogDosErr(9999, "kzfile", 1), 9999);
    EXPECT_STREQ(LastErrorMsg(),
                 "SYS0317: The system cannot find message 9999 in message file OSO001.MSG.");
}

// LogPmErr takes the window system's last error: 0 means nothing was kept, and it returns 0 and
// clears. Reading the error resets it, so the next read finds 0.
TEST_F(ErrorTest, WindowErrors) {
    EXPECT_EQ(LogPmErr("win", 1), 0);  // none kept
    platform::SetLastWindowError(0x1001, "Invalid window handle.");
    EXPECT_EQ(LogPmErr("win", 2), 0x1001);
    EXPECT_EQ(LastError(), 0x1001);
    EXPECT_STREQ(LastErrorMsg(), "Invalid window handle.");
    EXPECT_EQ(LogPmErr("win", 3), 0);  // reading reset it; 0 clears
    EXPECT_EQ(LastError(), 0);
    // While held: the identifier, nothing recorded.
    platform::SetLastWindowError(0x1002, "held");
    HoldError(1);
    // While held, the window error id is still returned but nothing is recorded, so code 0 from
    // the earlier clear remains.
    EXPECT_EQ(LogPmErr("win", 4), 0x1002);
    HoldError(0);
    EXPECT_EQ(LastError(), 0);
    // ClearLastError resets the window system's last error too.
    platform::SetLastWindowError(0x1003, "cleared");
    ClearLastError();
    EXPECT_EQ(LogPmErr("win", 5), 0);
}

// Storing an anchor block value does not change catalogue lookup; 500 still yields its text.
TEST_F(ErrorTest, AnchorBlockIsKept) {
    SetErrorHAB(0x1234);
    EXPECT_EQ(LogKzErr(500, "btree", 3), 500);
    EXPECT_STREQ(LastErrorMsg(), "Subtree already has parent.");
}

// ---- threads ----

TEST(ErrorThreads, NewThreadStartsFresh) {
    long buffer = 0;
    LogErrorCode(66, "main thread");
    HoldError(1);
    SetUserErrorBuffer(&buffer);
    // Twenty short threads in a row, so reused thread ids would expose any state left over from an
    // earlier thread.
    for (int round = 0; round < 20; ++round) {
        // Thread ids are reused quickly; every new thread must still start clean.
        std::thread t([round] {
            EXPECT_EQ(LastError(), 0) << round;
            EXPECT_EQ(HoldError(), 0) << round;
            EXPECT_STREQ(LastErrorMsg(), "") << round;
            long shown = -1;
            LogErrorCode(1000 + round, "thread %d", round);
            HoldError(1);
            SetUserErrorBuffer(&shown);
        });
        t.join();
    }
    // The main thread's hold is still 1, so only the release below exposes error 66 again.
    EXPECT_EQ(HoldError(), 1);
    HoldError(0);
    EXPECT_EQ(LastError(), 66);
    // This test has no fixture, so it detaches the buffer and clears the error itself.
    SetUserErrorBuffer(nullptr);
    ClearLastError();
}

TEST(ErrorThreads, ThreadOnlyAskingGetsZero) {
    long got = -1;
    std::thread([&] { got = LastError(); }).join();
    EXPECT_EQ(got, 0);
}

// Eight threads record errors at the same time and check after a barrier that each still reads its
// own code and text. For example, thread 3 in round 8 records 1000 + 3*200 + 8 = 1608.
TEST(ErrorThreads, ThreadsRecordDifferentErrorsAtOnce) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 200;
    // All kThreads threads must reach each arrive_and_wait before any continues, so every record
    // finishes before any check, and every check before the next record.
    std::barrier sync(kThreads);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r) {
                long code = 1000 + t * kRounds + r;
                switch (r % 4) {
                case 0: LogErrorCode(code, "thread %d round %d", t, r); break;
                case 1: LogError("thread %d round %d", t, r); code = -9999; break;
                // 95 + t % 4 gives ids 95 to 98, all inside the catalogue's first range, so
                // EngineString(code) has text to compare.
                case 2: code = 95 + (t % 4); LogKzErr(code, "thread", t * 1000 + r); break;
                case 3: code = 2; LogDosErr(2, "thread", r); break;
                }
                sync.arrive_and_wait();  // every thread has recorded its error
                std::string expected;
                char buf[64];
                switch (r % 4) {
                case 0:
                case 1:
                    std::snprintf(buf, sizeof buf, "thread %d round %d", t, r);
                    expected = buf;
                    break;
                case 2: expected = resources::EngineString(code); break;
                case 3: expected = "SYS0002: The system cannot find the file specified."; break;
                }
                if (LastError() != code || expected != LastErrorMsg()) ++failures;
                sync.arrive_and_wait();  // nobody records the next before all checked
            }
            // Leaves each worker's state cleared before it exits.
            ClearLastError();
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
}

// Six threads each show 50 EMsg and 50 VMsg boxes, 600 in all. Boxes of style 0x4040 are taken as
// error boxes, and there must be 300 of them. Each must pair its own thread's number with "error
// of" that same thread.
TEST(ErrorThreads, MessageBoxesFromManyThreads) {
    BoxRecorder recorder;
    recorder.answer = platform::MBID_CANCEL;
    recorder.Install();
    constexpr int kThreads = 6;
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                LogErrorCode(t + 1, "error of %d", t);
                if (EMsg(0, "box %d/%d", t, i) != 0) ++wrong;
                if (LastError() != 0) ++wrong;
                if (VMsg(0, platform::MB_OKCANCEL, "t", "%d", i) != platform::MBID_CANCEL) ++wrong;
            }
        });
    }
    // Replacing the handler while boxes are shown is safe.
    for (int i = 0; i < 20; ++i) recorder.Install();
    // Joining before unregistering keeps the handler, which captures the recorder, registered
    // until all boxes are shown.
    for (auto& th : threads) th.join();
    // Unregistered before the local recorder goes out of scope, since the lambda holds a pointer
    // to it.
    platform::SetMessageBoxHandler(nullptr);
    EXPECT_EQ(wrong.load(), 0);
    ASSERT_EQ(recorder.boxes.size(), static_cast<size_t>(kThreads * 100));
    int errorBoxes = 0;
    for (const auto& b : recorder.boxes) {
        if (b.style != 0x4040) continue;
        ++errorBoxes;
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(b.text.c_str(), "box %d/%d", &t, &i), 2);
        char expected[64];
        std::snprintf(expected, sizeof expected, "box %d/%d\n\nerror of %d", t, i, t);
        EXPECT_EQ(b.text, expected);
    }
    EXPECT_EQ(errorBoxes, kThreads * 50);
}

// The id must be nonzero and must differ between the main thread and another thread.
TEST(ErrorThreads, ThreadIdIsTheCallingThreads) {
    long mine = ThreadId();
    long other = 0;
    std::thread([&] { other = ThreadId(); }).join();
    EXPECT_NE(mine, 0);
    EXPECT_NE(other, mine);
}

}  // namespace
