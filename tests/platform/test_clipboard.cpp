// The clipboard shared by the processes of one user: data one process puts
// there another reads, by format name, from a file only the user can read;
// holding it open keeps other processes out.
#include "platform/clipboard.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "../common/tempdir.h"

using namespace platform;

namespace {

class ClipboardTest : public ::testing::Test {
protected:
    testutil::TempDir dir;
    void SetUp() override { setenv("XDG_RUNTIME_DIR", dir.str().c_str(), 1); }

    // Runs body in a child process; its exit status (0 when body is true).
    static int InChild(const std::function<bool()>& body) {
        const pid_t pid = fork();
        if (pid == 0) _exit(body() ? 0 : 1);
        int status = -1;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

TEST_F(ClipboardTest, DataPutByOneProcessIsReadByAnother) {
    ASSERT_EQ(InChild([] {
                  ClipboardAccess access;
                  return access.IsOpen() && access.Empty() &&
                         access.SetData(ClipboardFormat("KZOTHER", true), std::string("x\xFFy\xFF", 4)) &&
                         access.SetData(kClipboardText, "plain text");
              }),
              0);
    // This process never registered the name: the data on the clipboard makes it known.
    const unsigned long format = ClipboardFormat("kzother", false);
    ASSERT_NE(format, 0u);
    EXPECT_EQ(ClipboardFormat("NEVERPUT", false), 0u);
    {
        ClipboardAccess access;
        ASSERT_TRUE(access.IsOpen());
        ASSERT_NE(access.QueryData(format), nullptr);
        EXPECT_EQ(*access.QueryData(format), std::string("x\xFFy\xFF", 4));
        ASSERT_NE(access.QueryData(kClipboardText), nullptr);
        EXPECT_EQ(*access.QueryData(kClipboardText), "plain text");
    }
    struct stat st {};
    ASSERT_EQ(stat(dir.operator/("vlm-clipboard").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Emptied by another process, nothing is left here either.
    ASSERT_EQ(InChild([] {
                  ClipboardAccess access;
                  return access.Empty();
              }),
              0);
    ClipboardAccess access;
    EXPECT_EQ(access.QueryData(format), nullptr);
    EXPECT_EQ(access.QueryData(kClipboardText), nullptr);
}

TEST_F(ClipboardTest, OneProcessAtATimeHoldsItOpen) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        ClipboardAccess access;
        const char c = access.IsOpen() ? '1' : '0';
        if (write(ready[1], &c, 1) != 1) _exit(2);
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        _exit(access.SetData(kClipboardText, "from the holder") ? 0 : 1);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_EQ(c, '1');
    {
        ClipboardAccess refused(50);
        EXPECT_FALSE(refused.IsOpen());
    }
    {
        ClipboardAccess waits(5000);  // until the holder is done
        ASSERT_TRUE(waits.IsOpen());
        ASSERT_NE(waits.QueryData(kClipboardText), nullptr);
        EXPECT_EQ(*waits.QueryData(kClipboardText), "from the holder");
    }
    int status = -1;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(ready[0]);
    close(ready[1]);
}

}  // namespace
