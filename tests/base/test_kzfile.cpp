// KZFILE: transfers, positions, locks and the texts of its failures.
#include "base/kzerror.h"
#include "base/kzfile.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

namespace {

// Creation flags under which a second create of the same path fails; the failure test relies on
// this to provoke an open error.
constexpr unsigned long kCreateNew = OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_FAIL_IF_EXISTS;
// Read-write access that denies no sharing, so two KZFILE objects in this process can hold the
// same file open together.
constexpr unsigned long kRw = OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYNONE;

// Each test gets a fresh mkdtemp directory and a path in it that does not exist yet. The last
// error is cleared first, so LastErrorMsg shows only text set during the test.
class KzFileTest : public ::testing::Test {
protected:
    std::string dir, path;
    void SetUp() override {
        std::string tmpl = std::filesystem::temp_directory_path().string() + "/kzfile.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        path = dir + "/log.$$$";
        ClearLastError();
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
};

// Only the prefix is compared, since the text after the blank line is the system's message.
bool StartsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

TEST_F(KzFileTest, TransfersPositionsAndEndOfFile) {
    KZFILE f;
    unsigned long action = 0, n = 0, pos = 99;
    ASSERT_EQ(f.Open(path.data(), &action, 0, 0, kCreateNew, kRw, nullptr), 0);
    EXPECT_EQ(action, FILE_CREATED);
    EXPECT_NE(f.IsOpen(), 0);
    ASSERT_EQ(f.GetPtr(&pos), 0);
    EXPECT_EQ(pos, 0u);
    ASSERT_EQ(f.Write("0123456789", 10, &n), 0);
    ASSERT_EQ(f.GetPtr(&pos), 0);
    EXPECT_EQ(pos, 10u);

    char buf[8] = {};
    // Writing left the pointer at 10, the end of the file, so nothing is read and the call reports
    // KZ_EOF.
    ASSERT_EQ(f.Read(buf, 4, &n), KZ_EOF);
    EXPECT_EQ(n, 0u);
    EXPECT_STREQ(LastErrorMsg(), "End of file reached.");
    ASSERT_EQ(f.SetPtr(-2, FILE_END, &pos), 0);
    EXPECT_EQ(pos, 8u);
    // From 8 only 2 of the 4 requested bytes exist; they come back with n = 2, and the result is
    // still KZ_EOF.
    ASSERT_EQ(f.Read(buf, 4, &n), KZ_EOF);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(std::string(buf, 2), "89");
    ASSERT_EQ(f.SetPtr(3, FILE_BEGIN, &pos), 0);
    ASSERT_EQ(f.Read(buf, 4, &n), 0);
    EXPECT_EQ(std::string(buf, 4), "3456");

    // After reading 3456 the pointer is at 7, so moving back 100 would go before the start and the
    // call fails with a formatted error.
    EXPECT_EQ(f.SetPtr(-100, FILE_CURRENT, &pos), KZ_FORMATTED_ERROR);
    EXPECT_TRUE(StartsWith(LastErrorMsg(), "Error setting file position.\n\n"));
    ASSERT_EQ(f.Close(), 0);
    EXPECT_EQ(f.IsOpen(), 0);
    EXPECT_EQ(f.Close(), 0);
}

TEST_F(KzFileTest, FailuresCarryTheSystemText) {
    KZFILE f;
    unsigned long action = 0;
    ASSERT_EQ(f.Open(path.data(), &action, 0, 0, kCreateNew, kRw, nullptr), 0);
    KZFILE again;
    EXPECT_EQ(again.Open(path.data(), &action, 0, 0, kCreateNew, kRw, nullptr), KZ_FORMATTED_ERROR);
    EXPECT_STREQ(LastErrorMsg(), "Error opening file.\n\nSYS0110: The system cannot open the device or file specified.")
        << LastErrorMsg();
    EXPECT_EQ(again.IsOpen(), 0);

    EXPECT_EQ(f.Unlock(0, 10), KZ_FORMATTED_ERROR);
    EXPECT_TRUE(StartsWith(LastErrorMsg(), "Error setting file locks.\n\n"));
    // Once f holds bytes 0 to 9, the other handle's shared lock on byte 5 and its write at
    // position 0 both fall inside that range and fail.
    ASSERT_EQ(f.Lock(0, 10, 0, 0), 0);
    ASSERT_EQ(again.Open(path.data(), &action, 0, 0, OPEN_ACTION_OPEN_IF_EXISTS, kRw, nullptr), 0);
    EXPECT_EQ(again.Lock(5, 1, 0, LOCK_SHARED_FLAG), KZ_FORMATTED_ERROR);
    unsigned long n = 0;
    EXPECT_EQ(again.Write("x", 1, &n), KZ_FORMATTED_ERROR);
    EXPECT_TRUE(StartsWith(LastErrorMsg(), "Error writing to file.\n\n"));
    // One call releases the old range and takes the new one.
    ASSERT_EQ(f.SetLocks(20, 5, 0, 10, 0, 0), 0);
    // SetLocks moved f's lock to bytes 20 to 24, so byte 5 is free again.
    EXPECT_EQ(again.Lock(5, 1, 0, LOCK_SHARED_FLAG), 0);
}

TEST_F(KzFileTest, DestructorClosesAndCreatedFilesTakeTheirSize) {
    unsigned long action = 0;
    {
        KZFILE f;
        ASSERT_EQ(f.Open(path.data(), &action, 64, 0, kCreateNew, OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYREADWRITE,
                         nullptr), 0);
    }
    // The size argument 64 gives the new file 64 bytes with nothing written. Leaving the block
    // closed the deny-read-write handle, which is what lets g open the file below.
    EXPECT_EQ(std::filesystem::file_size(path), 64u);
    KZFILE g;  // the deny-all handle is gone with its object
    EXPECT_EQ(g.Open(path.data(), &action, 0, 0, OPEN_ACTION_OPEN_IF_EXISTS, kRw, nullptr), 0);
}

}  // namespace
