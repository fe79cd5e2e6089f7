// The row log: file naming, growth, fetch bounds and undo sequences.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

#include "access/kzlog.h"
#include "tests/common/rowlog_path.h"
#include "base/kzerror.h"

namespace {

// Sets an environment variable (null: unsets it) until the end of the scope.
struct EnvVar {
    std::string name, old;
    bool had = false;
    EnvVar(const char* n, const char* value) : name(n)
    {
        if (const char* o = std::getenv(n)) {
            had = true;
            old = o;
        }
        if (value) setenv(n, value, 1);
        else unsetenv(n);
    }
    ~EnvVar()
    {
        if (had) setenv(name.c_str(), old.c_str(), 1);
        else unsetenv(name.c_str());
    }
};

// A fresh directory named by TMPDIR, which temporary files take first.
struct TmpEnv {
    std::filesystem::path dir;
    std::unique_ptr<EnvVar> var;
    TmpEnv()
    {
        std::string t = (std::filesystem::temp_directory_path() / "kzlogXXXXXX").string();
        dir = mkdtemp(t.data());
        var = std::make_unique<EnvVar>("TMPDIR", dir.c_str());
    }
    ~TmpEnv()
    {
        var.reset();
        std::filesystem::remove_all(dir);
    }
};

KZROW Text(const std::string& s)
{
    KZROW r;
    r.AddColumn(s.c_str(), s.size() + 1);
    return r;
}

std::string Read(KZLOG& log, unsigned long n)
{
    KZROW r;
    if (log.Fetch(n, r) != 0) return "<" + std::to_string(LastError()) + ">";
    void* d;
    unsigned long len;
    if (r.IsNull()) return "<null>";
    r.GetColumn(0, &d, &len);
    return static_cast<char*>(d);
}

std::vector<std::string> All(KZLOG& log)
{
    std::vector<std::string> out;
    for (unsigned long i = 1; i <= log.TotalRows(); ++i) out.push_back(Read(log, i));
    return out;
}

// The log's folder: $TMPDIR, else $TMP, else /tmp; an empty variable
// counts as unset.
TEST(KzLog, FolderFromTmpdirThenTmp)
{
    TmpEnv first, second;
    const std::string a = first.dir.string(), b = second.dir.string();
    const struct {
        const char* tmpdir;
        const char* tmp;
        std::string folder;
    } cases[] = {
        {a.c_str(), b.c_str(), a}, {"", b.c_str(), b}, {nullptr, b.c_str(), b}, {nullptr, nullptr, "/tmp"},
        {"", "", "/tmp"},
    };
    for (const auto& c : cases) {
        EnvVar tmpdir("TMPDIR", c.tmpdir), tmp("TMP", c.tmp);
        KZLOG log;
        ASSERT_EQ(log.Open(), 0);
        const std::string name = log.FileName();
        EXPECT_EQ(name.substr(0, name.rfind('/')), c.folder)
            << "TMPDIR=" << (c.tmpdir ? c.tmpdir : "(unset)") << " TMP=" << (c.tmp ? c.tmp : "(unset)");
        EXPECT_EQ(log.Close(), 0);
    }
}

TEST(KzLog, NamingFilePermissionsAndClose)
{
    TmpEnv env;
    std::ofstream(env.dir / "TMP1.$$$") << "taken";
    KZLOG log;
    EXPECT_EQ(log.Close(), 0);  // closed: nothing to do
    EXPECT_EQ(log.Fetch(1, *std::make_unique<KZROW>()), 203);
    ASSERT_EQ(log.Open(), 0);
    EXPECT_EQ(std::string(log.FileName()), (env.dir / "TMP2.$$$").string());
    struct stat st {};
    EXPECT_FALSE(std::filesystem::exists(log.FileName()));  // removed from its folder once open
    ASSERT_EQ(stat(qtest::OpenRowLogPath(log.FileName()).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(log.Open(), 208);
    std::string name = log.FileName();
    EXPECT_EQ(log.Close(), 0);
    EXPECT_FALSE(std::filesystem::exists(name));
    ASSERT_EQ(log.Open(), 0);
    EXPECT_EQ(log.TotalRows(), 0u);
}

TEST(KzLog, RowsGrowFetchBoundsAndImages)
{
    TmpEnv env;
    KZLOG log;
    ASSERT_EQ(log.Open(), 0);
    KZROW none;
    KZROW empty;
    empty.Resize(0);
    ASSERT_EQ(log.AddRow(none, 0), 0);  // no columns: stored as its length 0
    for (int i = 2; i <= 1025; ++i) ASSERT_EQ(log.AddRow(Text("row" + std::to_string(i)), 0), 0);
    EXPECT_EQ(log.OffsetCapacity(), 2048u);
    EXPECT_EQ(log.TotalRows(), 1025u);
    {
        // The table doubles, so a million rows cost a few copies, not a
        // thousand: 4,097 rows fit 8,192 entries.
        KZLOG more;
        ASSERT_EQ(more.Open(), 0);
        for (int i = 1; i <= 4097; ++i) ASSERT_EQ(more.AddRow(none, 0), 0);
        EXPECT_EQ(more.OffsetCapacity(), 8192u);
    }
    EXPECT_EQ(log.CurrentRow(), 0u);
    const std::string open = qtest::OpenRowLogPath(log.FileName());
    auto size = std::filesystem::file_size(open);
    EXPECT_EQ(log.Fetch(0, empty), 200);
    EXPECT_EQ(log.Fetch(1026, empty), 200);
    EXPECT_EQ(std::filesystem::file_size(open), size);
    EXPECT_EQ(Read(log, 1), "<null>");
    EXPECT_EQ(Read(log, 1025), "row1025");
    EXPECT_EQ(Read(log, 7), "row7");
    EXPECT_EQ(log.CurrentRow(), 7u);
    // A fetched image equals the added one byte for byte.
    KZROW added = Text("abc");
    added.AddColumn(nullptr, 0);
    ASSERT_EQ(log.AddRow(added, 0), 0);
    KZROW back;
    ASSERT_EQ(log.Fetch(1026, back), 0);
    ASSERT_EQ(back.Size(), added.Size());
    EXPECT_EQ(0, std::memcmp(back.Buffer(), added.Buffer(), 4 + added.Size()));
}

TEST(KzLog, UndoSequencesRestoreTheOldImages)
{
    TmpEnv env;
    KZLOG log;
    ASSERT_EQ(log.Open(), 0);
    for (const char* s : {"a", "b", "c"}) log.AddRow(Text(s), 0);
    ASSERT_EQ(log.CommitTrans(), 0);

    // Update, delete, add in one transaction, rolled back newest first.
    Read(log, 2);
    ASSERT_EQ(log.UpdateRow(Text("B"), 1), 0);
    EXPECT_EQ(Read(log, 2), "B");
    ASSERT_EQ(log.DeleteRow(1), 0);  // deletes row 2
    EXPECT_EQ(log.CurrentRow(), 2u);
    EXPECT_EQ(All(log), (std::vector<std::string>{"a", "c"}));
    ASSERT_EQ(log.AddRow(Text("d"), 1), 0);
    Read(log, 1);
    ASSERT_EQ(log.UpdateRow(Text("A"), 1), 0);
    EXPECT_EQ(All(log), (std::vector<std::string>{"A", "c", "d"}));
    ASSERT_EQ(log.RollbackTrans(), 0);
    EXPECT_EQ(All(log), (std::vector<std::string>{"a", "b", "c"}));

    // Delete of the middle row, then rollback: three rows in the old order.
    Read(log, 2);
    ASSERT_EQ(log.DeleteRow(1), 0);
    ASSERT_EQ(log.RollbackTrans(), 0);
    EXPECT_EQ(All(log), (std::vector<std::string>{"a", "b", "c"}));

    // Committed changes stay; changes outside a transaction are not undone.
    Read(log, 3);
    ASSERT_EQ(log.UpdateRow(Text("C"), 1), 0);
    ASSERT_EQ(log.CommitTrans(), 0);
    Read(log, 1);
    ASSERT_EQ(log.UpdateRow(Text("A0"), 0), 0);
    ASSERT_EQ(log.RollbackTrans(), 0);
    EXPECT_EQ(All(log), (std::vector<std::string>{"A0", "b", "C"}));

    // Deleting the last row leaves the current row beyond the total.
    Read(log, 3);
    ASSERT_EQ(log.DeleteRow(0), 0);
    EXPECT_EQ(log.CurrentRow(), 3u);
    EXPECT_EQ(log.UpdateRow(Text("x"), 0), 200);
    EXPECT_EQ(log.DeleteRow(0), 200);
    log.Close();
    EXPECT_EQ(log.AddRow(Text("x"), 0), 203);
    EXPECT_EQ(log.RollbackTrans(), 203);
}

// Row n of the big logs below: its number, then a filler whose length and
// letter follow n, so that a row read from the wrong place shows.
KZROW Numbered(unsigned long n, size_t filler)
{
    KZROW r;
    const std::string id = std::to_string(n);
    r.AddColumn(id.c_str(), id.size() + 1);
    const std::string fill(filler, char('a' + n % 26));
    r.AddColumn(fill.c_str(), fill.size() + 1);
    return r;
}

// "" when row n of the log is Numbered(n, filler); else what is wrong.
std::string Check(KZLOG& log, unsigned long n, size_t filler)
{
    KZROW r;
    if (long rc = log.Fetch(n, r)) return "row " + std::to_string(n) + ": error " + std::to_string(rc);
    const KZROW want = Numbered(n, filler);
    if (r.Size() != want.Size() || std::memcmp(r.Buffer(), want.Buffer(), 4 + want.Size()) != 0)
        return "row " + std::to_string(n) + " differs";
    if (log.CurrentRow() != n) return "row " + std::to_string(n) + " not current";
    return "";
}

TEST(KzLog, MillionRowsReadTheSameInAnyOrder)
{
    TmpEnv env;
    KZLOG log;
    ASSERT_EQ(log.Open(), 0);
    constexpr unsigned long kRows = 1000000;
    auto filler = [](unsigned long n) { return size_t(n * 7 % 120); };
    for (unsigned long n = 1; n <= kRows; ++n) ASSERT_EQ(log.AddRow(Numbered(n, filler(n)), 0), 0);
    ASSERT_EQ(log.TotalRows(), kRows);
    // Well past the memory bound: most rows are read from the file.
    ASSERT_GT(std::filesystem::file_size(qtest::OpenRowLogPath(log.FileName())), 4u * KZLOG::kMemory);

    for (unsigned long n = 1; n <= kRows; ++n) ASSERT_EQ(Check(log, n, filler(n)), "");
    // Jumps between the first, the last and middle rows, forwards and back.
    const unsigned long jumps[] = {kRows, 1, 2, 500000, 499999, 65000, 65001, 64999, kRows - 1, 3, kRows, 777777, 1};
    for (unsigned long n : jumps) EXPECT_EQ(Check(log, n, filler(n)), "");
    // Walks backwards and forwards across the file and the buffer.
    for (unsigned long n = kRows; n > kRows - 200000; --n) ASSERT_EQ(Check(log, n, filler(n)), "");
    for (unsigned long n = 300000; n > 290000; --n) ASSERT_EQ(Check(log, n, filler(n)), "");
    for (unsigned long n = 290000; n < 300000; ++n) ASSERT_EQ(Check(log, n, filler(n)), "");

    // A changed row far back is appended at the end and read from there.
    ASSERT_EQ(Check(log, 12345, filler(12345)), "");
    ASSERT_EQ(log.UpdateRow(Numbered(12345, 3000), 0), 0);
    EXPECT_EQ(Check(log, 12345, 3000), "");
    EXPECT_EQ(Check(log, 12344, filler(12344)), "");
    EXPECT_EQ(Check(log, 12346, filler(12346)), "");
}

TEST(KzLog, WideRowsAndRowsLargerThanTheBuffer)
{
    TmpEnv env;
    KZLOG log;
    ASSERT_EQ(log.Open(), 0);
    // 64 KB rows pass the memory bound; one row is larger than the whole
    // buffer and goes to the file at once, between small ones.
    auto filler = [](unsigned long n) {
        if (n == 150) return KZLOG::kMemory + 1000;
        return n % 3 == 0 ? size_t(10) : size_t(64 * 1024 - 100 + n % 50);
    };
    constexpr unsigned long kRows = 400;
    for (unsigned long n = 1; n <= kRows; ++n) ASSERT_EQ(log.AddRow(Numbered(n, filler(n)), 0), 0);
    for (unsigned long n = 1; n <= kRows; ++n) ASSERT_EQ(Check(log, n, filler(n)), "");
    for (unsigned long n = kRows; n >= 1; --n) ASSERT_EQ(Check(log, n, filler(n)), "");
    for (unsigned long n : {150ul, 1ul, 400ul, 149ul, 151ul, 150ul, 200ul})
        EXPECT_EQ(Check(log, n, filler(n)), "");
}

// A file size limit makes the log's writes fail as a full disk would.
struct FileSizeLimit {
    rlimit old{};
    void (*oldHandler)(int) = nullptr;
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &old);
        oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
    }
};

TEST(KzLog, AWriteThatFailsIsReportedAndLosesNoRow)
{
    TmpEnv env;
    KZLOG log;
    ASSERT_EQ(log.Open(), 0);
    auto filler = [](unsigned long) { return size_t(1000); };
    unsigned long added = 0;
    {
        FileSizeLimit limit(1024 * 1024);
        long rc = 0;
        while ((rc = log.AddRow(Numbered(added + 1, filler(added + 1)), 0)) == 0) {
            ++added;
            ASSERT_LT(added, 100000u) << "the writes never failed";
        }
        EXPECT_EQ(rc, 95);
        EXPECT_EQ(LastError(), 95);
        // Every row before the failure is still there, in memory; the one
        // refused is not counted.
        EXPECT_EQ(log.TotalRows(), added);
        EXPECT_GT(added * 1000, KZLOG::kMemory / 2);
        for (unsigned long n = added; n >= 1; n -= std::min(n, 97ul)) ASSERT_EQ(Check(log, n, filler(n)), "");
        EXPECT_EQ(log.AddRow(Numbered(added + 1, filler(added + 1)), 0), 95);
    }
    // With room again, the next append writes what waited, and all reads back.
    const unsigned long more = added + 20000;
    for (unsigned long n = added + 1; n <= more; ++n) ASSERT_EQ(log.AddRow(Numbered(n, filler(n)), 0), 0);
    for (unsigned long n = 1; n <= more; ++n) ASSERT_EQ(Check(log, n, filler(n)), "");
}

}  // namespace

// A log opened in memory makes its file only when its records outgrow the
// memory: with no folder to make one in it still holds a few rows, and the
// append that needs the file is refused with the rows before it kept.
TEST(KzLog, InMemoryMakesTheFileOnlyWhenNeeded)
{
    TmpEnv env;
    {
        EnvVar missing("TMPDIR", (env.dir / "missing").c_str());
        KZLOG refused;
        EXPECT_EQ(refused.Open(), 212);
        ClearLastError();

        KZLOG log;
        ASSERT_EQ(log.OpenInMemory(), 0);
        EXPECT_TRUE(log.IsOpen());
        ASSERT_EQ(log.AddRow(Text("one"), 0), 0);
        ASSERT_EQ(log.AddRow(Text("two"), 0), 0);
        ASSERT_EQ(log.SetCurrentRow(1), 0);
        ASSERT_EQ(log.UpdateRow(Text("uno"), 0), 0);
        EXPECT_EQ(All(log), (std::vector<std::string>{"uno", "two"}));
        EXPECT_EQ(log.AddRow(Text(std::string(KZLOG::kMemory + 10, 'x')), 0), 212);
        ClearLastError();
        EXPECT_EQ(All(log), (std::vector<std::string>{"uno", "two"}));
        log.Close();
        EXPECT_FALSE(log.IsOpen());
    }
    // With a folder, the same kind of log goes on past the memory into its file.
    KZLOG big;
    ASSERT_EQ(big.OpenInMemory(), 0);
    const std::string wide(KZLOG::kMemory / 3, 'w');
    for (int i = 0; i < 4; ++i) ASSERT_EQ(big.AddRow(Text(wide + std::to_string(i)), 0), 0) << i;
    EXPECT_EQ(Read(big, 4), wide + "3");
    EXPECT_EQ(Read(big, 1), wide + "0");
}
