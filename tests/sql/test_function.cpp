// The function catalogue: lookups, the built-in entries, linking and
// unlinking, and host calls: argument counts, replies, errors raised by
// the host (also when a worker thread makes the call), no host at all, and
// the query-evaluation mark that travels with a call.
#include <gtest/gtest.h>

#include <strings.h>

#include <atomic>
#include <string>
#include <thread>

#include "base/kzerror.h"
#include "platform/msgbox.h"
#include "sql/kzeval.h"
#include "tests/sql/evalhost.h"

namespace {

long CountEntries() {
    long n = 0;
    for (KZFUNCTION* f = KZFUNCTION::First(); f; f = f->Next()) ++n;
    return n;
}

TEST(Catalogue, LoadFindAndUnlink) {
    KZFUNCTION::UnloadLibrary();
    KZFUNCTION::UnloadLibrary();  // empty: nothing happens
    EXPECT_EQ(KZFUNCTION::First(), nullptr);

    KZFUNCTION::LoadLibrary();
    ASSERT_NE(KZFUNCTION::First(), nullptr);
    EXPECT_STREQ(KZFUNCTION::First()->Name(), "Truncate");
    long parms = 0;
    for (KZFUNCTION* f = KZFUNCTION::First(); f; f = f->Next()) parms += f->ParmCount();
    EXPECT_EQ(CountEntries(), 99);
    EXPECT_EQ(parms, 155);
    KZFUNCTION::LoadLibrary();
    EXPECT_EQ(CountEntries(), 99);

    KZFUNCTION* upper = KZFUNCTION::Find("Upper");
    ASSERT_NE(upper, nullptr);
    for (const char* name : {"UPPER", "vlmupper", "VLMuPpEr"}) EXPECT_EQ(KZFUNCTION::Find(name), upper) << name;
    EXPECT_EQ(KZFUNCTION::Find("VL"), nullptr);
    EXPECT_EQ(KZFUNCTION::Find("vlm"), nullptr);
    EXPECT_EQ(KZFUNCTION::Find("Uppe"), nullptr);
    EXPECT_EQ(upper->ReturnType(), 1);
    const KZFUNCTION* msg = KZFUNCTION::Find("msg");
    ASSERT_NE(msg, nullptr);
    EXPECT_STREQ(msg->ReturnDescription(), "Returns value of button user selected to close message box.");
    EXPECT_STREQ(KZFUNCTION::Find("Export")->Parms().Item(6)->Data()->name.Text(), "Layout");
    EXPECT_EQ(KZFUNCTION::Find("CharToDate")->ReturnType(), 5);

    // A second entry of a name stays empty and out of the catalogue.
    {
        KZFUNCTION twin("Upper", "again", 2, "");
        EXPECT_STREQ(twin.Name(), "");
        EXPECT_EQ(twin.Next(), nullptr);
        EXPECT_EQ(KZFUNCTION::Find("upper"), upper);
    }
    EXPECT_EQ(CountEntries(), 99);

    // Entries of the host's own join at the head and leave from anywhere.
    auto* mine = new KZFUNCTION("Shout", "Upper case with a mark.", 1, "The text.");
    mine->AddParm("Text", "The text.", 1);
    EXPECT_EQ(KZFUNCTION::First(), mine);
    EXPECT_EQ(KZFUNCTION::Find("vlmShout"), mine);
    KZFUNCTION* lower = KZFUNCTION::Find("Lower");
    KZFUNCTION* before = KZFUNCTION::Find("Left");  // the next newer entry
    KZFUNCTION* after = lower->Next();
    ASSERT_EQ(before->Next(), lower);
    delete lower;
    EXPECT_EQ(KZFUNCTION::Find("Lower"), nullptr);
    EXPECT_EQ(before->Next(), after);
    delete mine;
    EXPECT_STREQ(KZFUNCTION::First()->Name(), "Truncate");
    EXPECT_EQ(CountEntries(), 98);
    KZFUNCTION::LoadLibrary();  // puts Lower back, at the head
    EXPECT_STREQ(KZFUNCTION::First()->Name(), "Lower");
    KZFUNCTION::UnloadLibrary();
    EXPECT_EQ(CountEntries(), 0);
}

class Calls : public ::testing::Test {
protected:
    EvalHost host;
    KZSTRING a, b, c;
    KZSTRING* argv[3] = {&a, &b, &c};
    KZSTRING result;

    void SetUp() override {
        a.Str("hello");
        b.Str("2");
        c.Str("x");
        result.Str("unchanged");
    }
};

TEST_F(Calls, ArgumentCountsAndReplies) {
    host.answer = [](const char* name, KZFUNCTIONCALL& call) -> platform::MsgResult {
        if (strcasecmp(name, "Len") == 0) return 42;
        call.reply.Str(name);
        call.reply.Concat(":");
        call.reply.Concat(call.argv[0]->Text());
        return reinterpret_cast<platform::MsgResult>(call.reply.Text());
    };
    const KZFUNCTION* left = KZFUNCTION::Find("Left");
    EXPECT_EQ(left->Call(&host.db, result, 1, argv), 429);
    EXPECT_STREQ(LastErrorMsg(), "Not enough parameters to function.");
    EXPECT_EQ(left->Call(&host.db, result, 3, argv), 430);
    EXPECT_EQ(host.calls, 0);
    EXPECT_STREQ(result.Text(), "unchanged");

    EXPECT_EQ(KZFUNCTION::Find("len")->Call(&host.db, result, 1, argv), 0);
    EXPECT_STREQ(result.Text(), "42");
    EXPECT_EQ(KZFUNCTION::Find("vlmUPPER")->Call(&host.db, result, 1, argv), 0);
    EXPECT_STREQ(result.Text(), "Upper:hello");  // the catalogue's spelling
    EXPECT_EQ(host.calls, 2);
}

TEST_F(Calls, HostErrors) {
    const KZFUNCTION* upper = KZFUNCTION::Find("Upper");
    host.answer = [](const char*, KZFUNCTIONCALL& call) -> platform::MsgResult {
        call.function->SetError(-1);
        return 0;
    };
    EXPECT_EQ(upper->Call(&host.db, result, 1, argv), -1);
    EXPECT_STREQ(result.Text(), "unchanged");

    // An error box shown while answering stores its code in the call.
    platform::SetMessageBoxHandler([](unsigned long, const char*, const char*, long) { return platform::MBID_OK; });
    host.answer = [](const char*, KZFUNCTIONCALL&) -> platform::MsgResult {
        LogKzErr(305, "host", 1);
        EMsg(0, "Cannot do that.");
        return 0;
    };
    EXPECT_EQ(upper->Call(&host.db, result, 1, argv), 305);
    platform::SetMessageBoxHandler(nullptr);

    // A host error's text comes back with it.
    host.answer = [](const char*, KZFUNCTIONCALL& call) -> platform::MsgResult {
        call.function->SetError(LogError("No %s here.", call.function->Name()));
        return 0;
    };
    EXPECT_EQ(upper->Call(&host.db, result, 1, argv), -9999);
    EXPECT_STREQ(LastErrorMsg(), "No Upper here.");
    EXPECT_STREQ(result.Text(), "unchanged");

    // SetError outside a call changes nothing.
    upper->SetError(5);
    EXPECT_EQ(upper->Call(&host.db, result, 1, argv), -9999);
}

TEST_F(Calls, NoHost) {
    const KZFUNCTION* upper = KZFUNCTION::Find("Upper");
    EXPECT_EQ(upper->Call(nullptr, result, 1, argv), -9999);
    EXPECT_STREQ(LastErrorMsg(), "There is no host window to run the function 'Upper'.");
    KZDATABASE closed;  // no host window
    EXPECT_EQ(upper->Call(&closed, result, 1, argv), -9999);
    // A host window that does not answer 0x1020 is no success either.
    EXPECT_EQ(upper->Call(&host.db, result, 1, argv), -9999);
    EXPECT_STREQ(LastErrorMsg(), "The host did not run the function 'Upper'.");
    EXPECT_STREQ(result.Text(), "unchanged");
}

TEST_F(Calls, QueryEvaluationTravelsWithTheCall) {
    std::vector<long> marks;
    host.answer = [&](const char*, KZFUNCTIONCALL& call) -> platform::MsgResult {
        marks.push_back(call.duringQuery);
        return 0;
    };
    const KZFUNCTION* len = KZFUNCTION::Find("Len");
    EXPECT_EQ(len->Call(&host.db, result, 1, argv), 0);
    {
        KZQUERYEVALSCOPE scope;
        EXPECT_EQ(len->Call(&host.db, result, 1, argv), 0);
    }
    EXPECT_EQ(len->Call(&host.db, result, 1, argv), 0);
    EXPECT_EQ(marks, (std::vector<long>{0, 1, 0}));
}

// Rows evaluated on a worker thread while the host's thread answers: every
// call's error comes back to the worker with its text, and concurrent
// answers never share a result.
TEST_F(Calls, ErrorsFromAWorkerThread) {
    host.answer = [](const char*, KZFUNCTIONCALL& call) -> platform::MsgResult {
        const std::string arg = call.argv[0]->Text();
        if (arg.find("bad") != std::string::npos) {
            call.function->SetError(LogError("Cannot upper-case '%s'.", arg.c_str()));
            return 0;
        }
        call.reply.Str(arg.c_str());
        call.reply.Upper();
        return reinterpret_cast<platform::MsgResult>(call.reply.Text());
    };
    platform::EventSem done;
    std::atomic<int> failures{0};
    std::thread worker([&] {
        platform::MessageQueue queue;
        for (int i = 0; i < 200; ++i) {
            const std::string expr = i % 3 == 0 ? "Upper('bad" + std::to_string(i) + "')"
                                                : "Upper('row" + std::to_string(i) + "')";
            KZSTRING value;
            long type = 0;
            const long rc = Evaluate(&host.db, expr.c_str(), value, type, nullptr, nullptr, 0);
            const bool ok = i % 3 == 0 ? rc == -9999 && std::string(LastErrorMsg()) ==
                                                            "Cannot upper-case 'bad" + std::to_string(i) + "'."
                                       : rc == 0 && std::string(value.Text()) == "ROW" + std::to_string(i);
            if (!ok) ++failures;
            ClearLastError();
        }
        done.Post();
    });
    platform::RunMessageLoopUntil(done);
    worker.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(host.calls, 200);
}

}  // namespace
