// Locks of the record file between two handles of one process and between
// processes: header locks wait their time-out, record locks fail at once, a
// held record cannot be rewritten by the other side, and closing one handle
// never drops another's locks.
#include "datafile_fixture.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <utility>

using namespace dftest;
using Clock = std::chrono::steady_clock;

namespace {

long Millis(Clock::time_point since) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

class DataFileLocks : public ::testing::Test {
protected:
    ScratchDir dir;
    std::string path;
    KZDATAFILE a, b;
    unsigned long r1 = 0, r2 = 0;

    void SetUp() override {
        path = dir.File("APP.VLM");
        ASSERT_EQ(a.Open(path.c_str(), 0, 1), 0) << LastErrorMsg();
        ASSERT_EQ(a.InsertRec(1, "record one", 10), 0);
        r1 = a.RecordNumber();
        ASSERT_EQ(a.InsertRec(1, "record two", 10), 0);
        r2 = a.RecordNumber();
        ASSERT_EQ(b.Open(path.c_str(), 0, 0), 0) << LastErrorMsg();
    }

    // What the other side sees of a record held elsewhere.
    void ExpectRecordHeldElsewhere(KZDATAFILE& other) {
        KZSTRING data;
        ASSERT_EQ(other.SetPos(r1), 0);
        auto start = Clock::now();
        EXPECT_EQ(other.GetRec(data, 1, 0, 1000), 33);  // lock violation, no wait
        EXPECT_LT(Millis(start), 300);
        ASSERT_EQ(other.SetPos(r1), 0);
        EXPECT_NE(other.UpdateRec(1, "rewritten!", 10), 0);
        ASSERT_EQ(other.SetPos(r1), 0);
        EXPECT_NE(other.UpdateRec(1, "grown beyond its slot", 21), 0);
        ASSERT_EQ(other.SetPos(r1), 0);
        EXPECT_NE(other.DeleteRec(), 0);
        // Another record is free to take.
        ASSERT_EQ(other.SetPos(r2), 0);
        EXPECT_EQ(other.GetRec(data, 1, 1, 0), 0) << LastErrorMsg();
        EXPECT_EQ(other.UnlockRec(r2), 0);
        EXPECT_EQ(Word(ReadAll(path), 4), 0u);
    }

    // A change while the header is held elsewhere waits its second, then fails.
    void ExpectHeaderHeldElsewhere(KZDATAFILE& other) {
        auto start = Clock::now();
        EXPECT_EQ(other.InsertRec(1, "x", 1), KZ_FORMATTED_ERROR);
        EXPECT_STREQ(LastErrorMsg(), "Error locking data in file.");
        EXPECT_GE(Millis(start), 950);
        EXPECT_LT(Millis(start), 2500);
        EXPECT_EQ(Word(ReadAll(path), 4), 0u);
    }
};

TEST_F(DataFileLocks, TwoHandlesOfOneProcess) {
    KZSTRING data;
    {
        // Closing a third handle of the same file drops none of a's locks.
        KZDATAFILE c;
        ASSERT_EQ(c.Open(path.c_str(), 0, 0), 0);
        ASSERT_EQ(a.SetPos(r1), 0);
        ASSERT_EQ(a.GetRec(data, 1, 0, 1000), 0);
    }
    ExpectRecordHeldElsewhere(b);
    ASSERT_EQ(a.LockData(0, 8, 1000, 1), 0);
    ExpectHeaderHeldElsewhere(b);
    // Opening waits for the header like any change.
    KZDATAFILE d;
    EXPECT_EQ(d.Open(path.c_str(), 0, 0), KZ_FORMATTED_ERROR);
    ASSERT_EQ(a.SetPos(r1), 0);
    ASSERT_EQ(a.GetRec(data, 0, 0, 0), 0);
    EXPECT_STREQ(data.Text(), "record one");

    EXPECT_EQ(a.UnlockData(100, 5), KZ_FORMATTED_ERROR);
    EXPECT_STREQ(LastErrorMsg(), "Error unlocking data in file.");
    EXPECT_EQ(a.UnlockRec(r1), 0);
    EXPECT_EQ(a.UnlockData(0, 8), 0);
    ASSERT_EQ(b.SetPos(r1), 0);
    EXPECT_EQ(b.UpdateRec(1, "rewritten!", 10), 0) << LastErrorMsg();
    EXPECT_EQ(b.InsertRec(1, "x", 1), 0);
}

TEST_F(DataFileLocks, AnotherProcess) {
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        KZDATAFILE child;
        KZSTRING data;
        if (child.Open(path.c_str(), 0, 0) != 0 || child.SetPos(r1) != 0 ||
            child.GetRec(data, 1, 0, 1000) != 0)
            _exit(2);
        char c = 'r';
        if (write(ready[1], &c, 1) != 1 || read(go[0], &c, 1) != 1) _exit(3);
        if (child.LockData(0, 8, 1000, 1) != 0) _exit(2);
        if (write(ready[1], &c, 1) != 1) _exit(3);
        for (;;) pause();
    }
    close(ready[1]);
    close(go[0]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ExpectRecordHeldElsewhere(a);
    ASSERT_EQ(write(go[1], &c, 1), 1);
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ExpectHeaderHeldElsewhere(a);
    close(ready[0]);
    close(go[1]);

    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    KZSTRING data;
    ASSERT_EQ(a.SetPos(r1), 0);
    EXPECT_EQ(a.GetRec(data, 1, 1, 0), 0) << LastErrorMsg();
    EXPECT_EQ(a.UnlockRec(r1), 0);
    EXPECT_EQ(a.InsertRec(1, "x", 1), 0);
}

// A free slot that another handle still holds locked (it deleted the record
// it held) is no place to relocate into: the update goes elsewhere and the
// record stays readable, with no marks left behind.
TEST_F(DataFileLocks, UpdatePassesOverAFreeSlotHeldElsewhere) {
    const std::string big(40, 'b');
    ASSERT_EQ(b.InsertRec(1, big.data(), 40), 0);  // slot 64
    const unsigned long held = b.RecordNumber();
    KZSTRING data;
    ASSERT_EQ(b.GetRec(data, 1, 0, 1000), 0);
    ASSERT_EQ(b.DeleteRec(), 0);  // free, still locked by b

    const std::string grown(30, 'g');  // fits the held slot
    ASSERT_EQ(a.SetPos(r1), 0);
    ASSERT_EQ(a.UpdateRec(1, grown.data(), 30), 0) << LastErrorMsg();
    EXPECT_NE(a.RecordNumber(), held);
    ASSERT_EQ(a.GetRec(data, 0, 0, 0), 0) << LastErrorMsg();
    EXPECT_EQ(std::string(data.Text()), grown);
    EXPECT_EQ(Word(ReadAll(path), 4), 0u);
    EXPECT_EQ(b.UnlockRec(held), 0);
}

// Forwards every call, but runs a hook once when a record range is locked:
// the moment between a reader's look at a record's header and its data.
class LockHook : public platform::ForwardingFileSystem {
public:
    LockHook() : ForwardingFileSystem(platform::DefaultFileSystem()) {}
    std::function<void()> hook;
    long Lock(platform::FileHandle h, uint64_t offset, uint64_t length, bool exclusive,
              unsigned long timeoutMs) override {
        if (offset >= KZDATAFILE_HEADER_SIZE && hook) std::exchange(hook, nullptr)();
        return ForwardingFileSystem::Lock(h, offset, length, exclusive, timeoutMs);
    }
};

// A reader taking a shared lock on a record never returns a mix of the
// record before and after another handle's update.
TEST_F(DataFileLocks, LockedReadNeverMixesVersions) {
    const std::string before(1962, 'x'), after(763, 'y');
    ASSERT_EQ(a.InsertRec(1, before.data(), 1962), 0);
    const unsigned long rec = a.RecordNumber();
    LockHook files;
    InstallFiles use(files);
    long updated = -1;
    files.hook = [&] {
        a.SetPos(rec);
        updated = a.UpdateRec(1, after.data(), 763);
    };
    KZSTRING data;
    ASSERT_EQ(b.SetPos(rec), 0);
    ASSERT_EQ(b.GetRec(data, 1, 0, 1000), 0) << LastErrorMsg();
    const std::string got(data.Buffer(), data.Size() - 1);
    EXPECT_TRUE(got == before || got == after) << got.size() << " bytes: " << got.substr(0, 20) << "...";
    EXPECT_EQ(b.UnlockRec(rec), 0);
    EXPECT_NE(updated, -1);
}

TEST_F(DataFileLocks, ExclusiveFileTakesNoLocks) {
    b.Close();
    a.Close();
    ASSERT_EQ(a.Open(path.c_str(), 1, 0), 0);
    KZSTRING data;
    ASSERT_EQ(a.SetPos(r1), 0);
    EXPECT_EQ(a.GetRec(data, 1, 1, 0), 0);
    EXPECT_EQ(a.UnlockRec(r1), 0);
    EXPECT_EQ(a.UnlockData(100, 5), 0);
}

}  // namespace

// Lookups by name and the search for room follow every change of the file,
// whichever handle made it: a handle keeps what it learnt of the file only
// while no other handle changed it.
TEST_F(DataFileLocks, NamesAndRoomFollowAnotherHandlesChanges) {
    const std::string alpha = "Alpha\xFF" "first";
    const std::string beta = "beta\xFF" "second";
    ASSERT_EQ(a.InsertRec(2, alpha.data(), alpha.size()), 0);
    const unsigned long alphaAt = a.RecordNumber();
    ASSERT_EQ(a.InsertRec(2, beta.data(), beta.size()), 0);
    KZSTRING data;
    auto found = [&](KZDATAFILE& f, long kind, const char* name) -> std::string {
        const long rc = f.FindNamed(kind, name, data);
        if (rc == KZ_EOF) return "(none)";
        if (rc != 0) return "error " + std::to_string(rc);
        return std::to_string(f.RecordNumber()) + ":" + data.Text();
    };
    EXPECT_EQ(found(a, 2, "ALPHA"), std::to_string(alphaAt) + ":" + alpha);
    EXPECT_EQ(found(a, 3, "alpha"), "(none)");
    EXPECT_EQ(found(a, 2, "alph"), "(none)");

    // Another handle adds, rewrites and deletes; this one sees each change.
    const std::string gamma = "Gamma\xFF" "third";
    ASSERT_EQ(b.InsertRec(2, gamma.data(), gamma.size()), 0);
    EXPECT_EQ(found(a, 2, "gamma"), std::to_string(b.RecordNumber()) + ":" + gamma);
    const std::string beta2 = "BETA\xFF" "second, rewritten longer";
    ASSERT_EQ(b.FindNamed(2, "beta", data), 0);
    ASSERT_EQ(b.UpdateRec(2, beta2.data(), beta2.size()), 0);
    EXPECT_EQ(found(a, 2, "Beta"), std::to_string(b.RecordNumber()) + ":" + beta2);
    ASSERT_EQ(b.SetPos(alphaAt), 0);
    ASSERT_EQ(b.DeleteRec(), 0);
    EXPECT_EQ(found(a, 2, "alpha"), "(none)");

    // The slot the other handle freed is the first that fits.
    const std::string delta = "Delta\xFF" "4";
    ASSERT_EQ(a.InsertRec(2, delta.data(), delta.size()), 0);
    EXPECT_EQ(a.RecordNumber(), alphaAt);
    EXPECT_EQ(found(b, 2, "DELTA"), std::to_string(alphaAt) + ":" + delta);

    // A header written raw (as the host may) is seen too.
    ASSERT_EQ(a.SetPos(alphaAt), 0);
    ASSERT_EQ(a.GetHeader(), 0);
    KZDATAFILERECHDR freed = a.CurrentHeader();
    freed.status = RECORD_FREE;
    ASSERT_EQ(a.WriteRecHeader(alphaAt, &freed), 0);
    EXPECT_EQ(found(a, 2, "delta"), "(none)");
    EXPECT_EQ(found(b, 2, "delta"), "(none)");
}

// Stamps whose times never change, as a coarse clock can leave them: only
// the size tells a change. What the index says is still read again where
// acting on it could harm: a free slot another handle took is not written
// over, and a name found is checked against its record.
class FrozenStampFiles : public platform::ForwardingFileSystem {
public:
    FrozenStampFiles() : ForwardingFileSystem(platform::DefaultFileSystem()) {}
    long Stamp(platform::FileHandle h, platform::FileStamp* stamp) override {
        const long rc = ForwardingFileSystem::Stamp(h, stamp);
        stamp->changed = stamp->modified = 0;
        return rc;
    }
};

TEST_F(DataFileLocks, StaleIndexNeverWritesOverARecord) {
    FrozenStampFiles frozen;
    platform::SetFiles(&frozen);
    struct Restore {
        ~Restore() { platform::SetFiles(nullptr); }
    } restore;
    const std::string x = "X\xFF" + std::string(30, 'x'), y = "Y\xFF" + std::string(30, 'y');
    ASSERT_EQ(a.InsertRec(2, x.data(), x.size()), 0);
    const unsigned long xAt = a.RecordNumber();
    ASSERT_EQ(a.InsertRec(2, y.data(), y.size()), 0);
    const unsigned long yAt = a.RecordNumber();
    ASSERT_EQ(a.SetPos(xAt), 0);
    ASSERT_EQ(a.DeleteRec(), 0);
    KZSTRING data;
    ASSERT_EQ(a.FindNamed(2, "Y", data), 0);

    // b takes the slot a freed and puts another record where Y was; the
    // file keeps its size.
    const std::string z = "Z\xFF" + std::string(30, 'z'), v = "V\xFF" + std::string(30, 'v');
    ASSERT_EQ(b.InsertRec(2, z.data(), z.size()), 0);
    ASSERT_EQ(b.RecordNumber(), xAt);
    ASSERT_EQ(b.SetPos(yAt), 0);
    ASSERT_EQ(b.DeleteRec(), 0);
    ASSERT_EQ(b.InsertRec(2, v.data(), v.size()), 0);
    ASSERT_EQ(b.RecordNumber(), yAt);

    EXPECT_EQ(a.FindNamed(2, "Y", data), KZ_EOF);
    const std::string w = "W\xFF" + std::string(30, 'w');
    ASSERT_EQ(a.InsertRec(2, w.data(), w.size()), 0) << LastErrorMsg();
    EXPECT_NE(a.RecordNumber(), xAt);
    EXPECT_NE(a.RecordNumber(), yAt);
    for (const auto& [at, want] : {std::pair{xAt, z}, std::pair{yAt, v}}) {
        ASSERT_EQ(b.SetPos(at), 0);
        ASSERT_EQ(b.GetRec(data, 0, 0, 0), 0) << LastErrorMsg();
        EXPECT_EQ(std::string(data.Text(), want.size()), want);
    }
}
