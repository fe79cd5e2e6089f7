// The file seam: open actions, share modes through sentinel locks, byte-range
// locks with the table of held ranges, and writes refused over others' locks.
#include "platform/osfile.h"
#include "platform/oserror.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

using namespace platform;

namespace {

class OsFileTest : public ::testing::Test {
protected:
    std::string dir, path;
    // Every test works through the one FileSystem that Files() returns.
    FileSystem& fs = Files();

    void SetUp() override {
        // mkdtemp fills in the X's to make a fresh directory for each test, and TearDown removes
        // it with everything in it.
        std::string tmpl = std::filesystem::temp_directory_path().string() + "/osfile.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        path = dir + "/f.dat";
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // A failed open is recorded by EXPECT and kNoFile is returned, so the test carries on with an
    // empty handle.
    FileHandle OpenOk(unsigned long flags, unsigned long mode, unsigned long* action = nullptr) {
        FileHandle h = kNoFile;
        EXPECT_EQ(fs.Open(path.c_str(), flags, mode, &h, action), 0);
        return h;
    }
};

constexpr unsigned long kOpenOrCreate = OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_CREATE_IF_NEW;
constexpr unsigned long kRwShared = OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYNONE;

TEST_F(OsFileTest, OpenActions) {
    FileHandle h = kNoFile;
    // Open-if-exists on a missing file gives file not found, a missing parent gives path not
    // found, and opening the directory itself gives access denied.
    EXPECT_EQ(fs.Open(path.c_str(), OPEN_ACTION_OPEN_IF_EXISTS, kRwShared, &h, nullptr), OS_FILE_NOT_FOUND);
    EXPECT_EQ(fs.Open((dir + "/no/f").c_str(), kOpenOrCreate, kRwShared, &h, nullptr), OS_PATH_NOT_FOUND);
    EXPECT_EQ(fs.Open(dir.c_str(), OPEN_ACTION_OPEN_IF_EXISTS, OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE, &h, nullptr),
              OS_ACCESS_DENIED);

    unsigned long action = 0;
    OsFile a(OpenOk(kOpenOrCreate, kRwShared, &action));
    // The action out-parameter tells created, existed and truncated apart across the three
    // successful opens.
    EXPECT_EQ(action, FILE_CREATED);
    unsigned long done = 0;
    ASSERT_EQ(fs.Write(a.Get(), "hello", 5, &done), 0);
    EXPECT_EQ(done, 5u);
    a.Reset();

    OsFile b(OpenOk(kOpenOrCreate, kRwShared, &action));
    EXPECT_EQ(action, FILE_EXISTED);
    // Fail-if-exists on an existing file gives OS_OPEN_FAILED rather than a sharing or access
    // code.
    EXPECT_EQ(fs.Open(path.c_str(), OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_FAIL_IF_EXISTS, kRwShared, &h, nullptr),
              OS_OPEN_FAILED);
    OsFile c(OpenOk(OPEN_ACTION_REPLACE_IF_EXISTS, kRwShared, &action));
    EXPECT_EQ(action, FILE_TRUNCATED);
    uint64_t size = 1;
    EXPECT_EQ(fs.Size(b.Get(), &size), 0);
    // The truncation done through c is seen through b, which was opened earlier.
    EXPECT_EQ(size, 0u);
}

TEST_F(OsFileTest, ShareModes) {
    OsFile shared(OpenOk(kOpenOrCreate, kRwShared));
    unsigned long done = 0;
    ASSERT_EQ(fs.Write(shared.Get(), "data", 4, &done), 0);
    FileHandle h = kNoFile;
    // Deny read-write conflicts with any other handle, in both orders.
    EXPECT_EQ(fs.Open(path.c_str(), kOpenOrCreate, OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYREADWRITE, &h, nullptr),
              OS_SHARING_VIOLATION);
    // Replacing under a conflicting share mode never truncates.
    shared.Reset();
    OsFile sole(OpenOk(kOpenOrCreate, OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYREADWRITE));
    // Even a replace with a deny-none share mode is refused while sole denies all, and the 4 bytes
    // survive.
    EXPECT_EQ(fs.Open(path.c_str(), OPEN_ACTION_REPLACE_IF_EXISTS, kRwShared, &h, nullptr), OS_SHARING_VIOLATION);
    EXPECT_EQ(std::filesystem::file_size(path), 4u);
    sole.Reset();

    // Deny write admits readers but no writer, and no deny-write opener
    // while a writer is there.
    OsFile reader(OpenOk(OPEN_ACTION_OPEN_IF_EXISTS, OPEN_ACCESS_READONLY | OPEN_SHARE_DENYWRITE));
    OsFile reader2(OpenOk(OPEN_ACTION_OPEN_IF_EXISTS, OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE));
    // The deny-write reader refuses a writable open even though reader2 denies nothing; once it
    // closes, a writer gets in.
    EXPECT_EQ(fs.Open(path.c_str(), OPEN_ACTION_OPEN_IF_EXISTS, kRwShared, &h, nullptr), OS_SHARING_VIOLATION);
    reader.Reset();
    OsFile writer(OpenOk(OPEN_ACTION_OPEN_IF_EXISTS, kRwShared));
    // The reverse order holds too: with a writer open, a deny-write reader is refused.
    EXPECT_EQ(fs.Open(path.c_str(), OPEN_ACTION_OPEN_IF_EXISTS, OPEN_ACCESS_READONLY | OPEN_SHARE_DENYWRITE, &h, nullptr),
              OS_SHARING_VIOLATION);
}

TEST_F(OsFileTest, LocksBetweenHandlesAndHeldRanges) {
    OsFile a(OpenOk(kOpenOrCreate, kRwShared)), b(OpenOk(kOpenOrCreate, kRwShared));
    // false asks for a shared lock on bytes 10 to 19, with no wait.
    ASSERT_EQ(fs.Lock(a.Get(), 10, 10, false, 0), 0);
    // The same handle may not stack an overlapping range; unlocks name ranges exactly.
    EXPECT_EQ(fs.Lock(a.Get(), 15, 2, true, 0), OS_LOCK_VIOLATION);
    // Unlocking only bytes 10 to 14 of the 10..19 lock fails, and so does unlocking a's range
    // through b.
    EXPECT_EQ(fs.Unlock(a.Get(), 10, 5), OS_LOCK_VIOLATION);
    EXPECT_EQ(fs.Unlock(b.Get(), 10, 10), OS_LOCK_VIOLATION);
    // Shared locks coexist; an exclusive one waits its time-out.
    EXPECT_EQ(fs.Lock(b.Get(), 10, 10, false, 0), 0);
    EXPECT_EQ(fs.Unlock(b.Get(), 10, 10), 0);
    const auto start = std::chrono::steady_clock::now();
    // Bytes 0 to 10 overlap a's lock at byte 10, so the exclusive request waits its 200 ms and
    // then fails; the bounds leave room for scheduling delay.
    EXPECT_EQ(fs.Lock(b.Get(), 0, 11, true, 200), OS_LOCK_VIOLATION);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(190));
    EXPECT_LT(waited, std::chrono::milliseconds(1000));

    EXPECT_EQ(fs.TestLock(b.Get(), 19, 1, false), 0);
    // TestLock only reports: b may share byte 19 with a's shared lock but cannot hold it
    // exclusively.
    EXPECT_EQ(fs.TestLock(b.Get(), 19, 1, true), OS_LOCK_VIOLATION);
    EXPECT_EQ(fs.TestLock(a.Get(), 19, 1, true), 0);  // its own lock is no conflict
    // Writes over another handle's lock are refused; reads are not.
    unsigned long done = 0;
    // Bytes 5 to 14 reach into a's 10..19 range, so b's write is refused, while b's 0..4 and a's
    // own 5..14 go through.
    EXPECT_EQ(fs.WriteAt(b.Get(), 5, "0123456789", 10, &done), OS_LOCK_VIOLATION);
    EXPECT_EQ(fs.WriteAt(b.Get(), 0, "01234", 5, &done), 0);
    EXPECT_EQ(fs.WriteAt(a.Get(), 5, "0123456789", 10, &done), 0);
    char buf[16];
    EXPECT_EQ(fs.ReadAt(b.Get(), 0, buf, sizeof buf, &done), 0);
    // The two writes left the file at 15 bytes, so the 16-byte read returns 15.
    EXPECT_EQ(done, 15u);

    // Closing a third handle keeps a's lock; closing a releases it.
    OsFile(OpenOk(kOpenOrCreate, kRwShared)).Reset();
    // a's lock on byte 10 still holds after a third handle was closed.
    EXPECT_EQ(fs.TestLock(b.Get(), 10, 1, true), OS_LOCK_VIOLATION);
    a.Reset();
    // With a closed its range is released, and b can lock bytes 0 to 99 exclusively.
    EXPECT_EQ(fs.Lock(b.Get(), 0, 100, true, 0), 0);
}

TEST_F(OsFileTest, RenameNeverReplaces) {
    OsFile(OpenOk(kOpenOrCreate, kRwShared)).Reset();
    const std::string other = dir + "/g.dat";
    OsFile g;
    {
        FileHandle h = kNoFile;
        ASSERT_EQ(fs.Open(other.c_str(), kOpenOrCreate, kRwShared, &h, nullptr), 0);
        g = OsFile(h);
    }
    // Rename refuses an existing target with access denied and leaves the source in place.
    EXPECT_EQ(fs.Rename(path.c_str(), other.c_str()), OS_ACCESS_DENIED);
    EXPECT_TRUE(std::filesystem::exists(path));
    // The target is removed while g still holds it open; the rename then succeeds and the old name
    // is gone.
    EXPECT_EQ(fs.Remove(other.c_str()), 0);
    EXPECT_EQ(fs.Rename(path.c_str(), other.c_str()), 0);
    EXPECT_EQ(fs.Remove(path.c_str()), OS_FILE_NOT_FOUND);
}

}  // namespace
