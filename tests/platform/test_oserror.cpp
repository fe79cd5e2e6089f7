// errno -> OS/2 return codes, their texts, the last window error, and the
// default message-box answers.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "platform/msgbox.h"
#include "platform/oserror.h"

namespace {

using namespace platform;

TEST(OsError, ErrnoTable) {
    struct Case {
        int err;
        long rc;
    };
    // Several errno values share one code: both file-table limits give 4, the permission-like
    // errors give 5, and full disk, quota and file size give 112; an errno without an entry falls
    // back to 31.
    const Case cases[] = {
        {0, 0},          {ENOENT, 2},      {ENOTDIR, 3},      {EMFILE, 4},  {ENFILE, 4},
        {EACCES, 5},     {EPERM, 5},       {EISDIR, 5},       {EROFS, 5},   {ENOTEMPTY, 5},
        {EBADF, 6},      {ENOMEM, 8},      {EXDEV, 17},       {EIO, 31},    {EBUSY, 32},
        {ETXTBSY, 32},   {EAGAIN, 33},     {EINVAL, 87},      {EEXIST, 110}, {ENOSPC, 112},
        {EDQUOT, 112},   {EFBIG, 112},     {ETIMEDOUT, 121},  {ENAMETOOLONG, 206},
        {EPROTO, 31},  // anything else: general failure
    };
    // The strerror text in the failure output shows which case failed.
    for (const Case& c : cases) EXPECT_EQ(OsErrorFromErrno(c.err), c.rc) << std::strerror(c.err);
}

TEST(OsError, TextsOfTheCodesCallersTest) {
    struct Case {
        long rc;
        const char* text;
    };
    const Case cases[] = {
        {2, "The system cannot find the file specified."},
        {3, "The system cannot find the path specified."},
        {5, "Access is denied."},
        {18, "There are no more files."},
        {32, "The process cannot access the file because it is being used by another process."},
        {33, "The process cannot access the file because another process has locked a portion "
             "of the file."},
        {110, "The system cannot open the device or file specified."},
        {112, "There is not enough space on the disk."},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(OsErrorText(c.rc), c.text) << c.rc;
        char buf[256];
        unsigned long n = OsErrorMessage(c.rc, buf, sizeof buf);
        char expected[256];
        // A message is SYS, the code padded to four digits, a colon and the text, so code 2 gives
        // SYS0002: followed by its sentence; the return value is that length.
        std::snprintf(expected, sizeof expected, "SYS%04ld: %s", c.rc, c.text);
        EXPECT_STREQ(buf, expected);
        EXPECT_EQ(n, std::strlen(expected));
    }
    // Every code the errno table gives has a text.
    for (int e = 1; e < 134; ++e) EXPECT_NE(OsErrorText(OsErrorFromErrno(e)), nullptr) << e;
    EXPECT_EQ(OsErrorText(0), nullptr);
    EXPECT_EQ(OsErrorText(9999), nullptr);
}

TEST(OsError, MessageForACodeWithoutText) {
    char buf[256];
    OsErrorMessage(4242, buf, sizeof buf);
    // A code without a text yields message 317, which names the missing code.
    EXPECT_STREQ(buf, "SYS0317: The system cannot find message 4242 in message file OSO001.MSG.");
    // Cut to the buffer, always terminated.
    char small[8];
    // With an 8-byte buffer the message is cut to 7 characters plus the terminator, and the
    // returned length counts those 7; a null buffer gets nothing and 0 is returned.
    unsigned long n = OsErrorMessage(2, small, sizeof small);
    EXPECT_STREQ(small, "SYS0002");
    EXPECT_EQ(n, 7u);
    EXPECT_EQ(OsErrorMessage(2, nullptr, 10), 0u);
}

TEST(OsError, FileOrPathNotFound) {
    char dir[] = "/tmp/oserror-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string missingFile = std::string(dir) + "/missing.txt";
    std::string missingDir = std::string(dir) + "/nodir/missing.txt";
    // ENOENT is split by whether the parent directory exists: a missing file in an existing
    // directory is file not found, one under a missing directory is path not found, and a bare
    // relative name counts as file not found.
    EXPECT_EQ(OsErrorFromErrnoForPath(ENOENT, missingFile.c_str()), OS_FILE_NOT_FOUND);
    EXPECT_EQ(OsErrorFromErrnoForPath(ENOENT, missingDir.c_str()), OS_PATH_NOT_FOUND);
    EXPECT_EQ(OsErrorFromErrnoForPath(ENOENT, "relative.txt"), OS_FILE_NOT_FOUND);
    // Other errno values ignore the path and go through the plain table.
    EXPECT_EQ(OsErrorFromErrnoForPath(EACCES, missingDir.c_str()), OS_ACCESS_DENIED);
    // And what open() really says.
    errno = 0;
    // access() reports ENOENT for the missing directory, which maps to path not found just as in
    // the direct case.
    EXPECT_EQ(::access(missingDir.c_str(), F_OK), -1);
    EXPECT_EQ(OsErrorFromErrnoForPath(errno, missingDir.c_str()), OS_PATH_NOT_FOUND);
    ::rmdir(dir);
}

TEST(OsError, LastWindowErrorIsPerThreadAndReadOnce) {
    EXPECT_EQ(TakeLastWindowError(), 0);
    SetLastWindowError(0x1001, "bad window");
    long other = -1;
    // The code is per thread: another thread sees none, and its take does not clear this thread's
    // code.
    std::thread([&] { other = TakeLastWindowError(); }).join();
    EXPECT_EQ(other, 0);
    EXPECT_STREQ(LastWindowErrorText(), "bad window");
    // Taking returns the code and clears it, so a second take gives 0; the text can be read before
    // the take and may be null.
    EXPECT_EQ(TakeLastWindowError(), 0x1001);
    EXPECT_EQ(TakeLastWindowError(), 0);
    SetLastWindowError(0x1002, nullptr);
    EXPECT_EQ(LastWindowErrorText(), nullptr);
    EXPECT_EQ(TakeLastWindowError(), 0x1002);
}

TEST(MessageBox, DefaultAnswers) {
    struct Case {
        long style;
        long answer;
    };
    const Case cases[] = {
        {MB_OK, MBID_OK},
        {MB_OKCANCEL, MBID_CANCEL},
        {MB_RETRYCANCEL, MBID_CANCEL},
        {MB_ABORTRETRYIGNORE, MBID_ABORT},
        {MB_YESNO, MBID_NO},
        {MB_YESNOCANCEL, MBID_CANCEL},
        {MB_CANCEL, MBID_CANCEL},
        {MB_ENTER, MBID_ENTER},
        {MB_ENTERCANCEL, MBID_CANCEL},
        {0x4014, MBID_NO},  // the engine's question box
        {0x4040, MBID_OK},
        {MB_YESNO | MB_DEFBUTTON1 | MB_ICONQUESTION, MBID_NO},
    };
    // Without a user to ask, a style with Cancel answers Cancel; otherwise yes/no answers No,
    // abort/retry/ignore answers Abort, and Enter or OK answer themselves, whatever default-button
    // or icon bits are set.
    for (const Case& c : cases) EXPECT_EQ(DefaultMessageBoxAnswer(c.style), c.answer) << c.style;
}

TEST(MessageBox, StandardErrorWithoutHandler) {
    SetMessageBoxHandler(nullptr);
    testing::internal::CaptureStderr();
    // Without a handler the box goes to standard error with its title, text and the name of the
    // chosen answer, and the default answer is returned.
    EXPECT_EQ(ShowMessageBox(0, "Replace", "Replace table T?", MB_YESNO | MB_ICONQUESTION), MBID_NO);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Replace"), std::string::npos);
    EXPECT_NE(err.find("Replace table T?"), std::string::npos);
    EXPECT_NE(err.find("No"), std::string::npos);
}

TEST(MessageBox, HandlerGetsTheBox) {
    unsigned long gotOwner = 0;
    std::string gotTitle, gotText;
    long gotStyle = 0;
    bool nullTitle = false;
    SetMessageBoxHandler([&](unsigned long owner, const char* title, const char* text, long style) {
        gotOwner = owner;
        nullTitle = title == nullptr;
        gotTitle = title ? title : "";
        gotText = text;
        gotStyle = style;
        return MBID_YES;
    });
    // The handler gets owner, title, text and style just as passed, a null title included, and its
    // answer is what ShowMessageBox returns.
    EXPECT_EQ(ShowMessageBox(17, nullptr, "Sure?", 0x4014), MBID_YES);
    SetMessageBoxHandler(nullptr);
    EXPECT_EQ(gotOwner, 17u);
    EXPECT_TRUE(nullTitle);
    EXPECT_EQ(gotText, "Sure?");
    EXPECT_EQ(gotStyle, 0x4014);
}

}  // namespace
