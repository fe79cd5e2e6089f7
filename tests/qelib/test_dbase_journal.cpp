// The undo journal a killed dBase write leaves beside its table: rolled back
// when it belongs to the table as that write left it, set aside unapplied
// with a warning otherwise, the table then left exactly as it is.
#include "tests/qelib/qetest.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

using namespace qetest;

namespace {

namespace fs = std::filesystem;

// T: ID NUMERIC(6,0), NAME CHAR(20), NOTE MEMO: header 32 + 3 * 32 + 1,
// records of 1 + 6 + 20 + 10 bytes.
constexpr size_t kHeader = 129, kRecord = 37;
// The journal's head, and its entries: record number 0 for a state entry of
// 32 bytes, else the record's image; each closed by a CRC-32.
constexpr size_t kHead = 88, kState = 32, kEntry = 8 + kRecord;
// An image entry: the mark, a record number, the CRC-32 of the record's
// bytes as the write made them, its own CRC.
constexpr size_t kImage = 16;
constexpr uint32_t kImageMark = 0xFFFFFFFF;

std::string Bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes the file's bytes in place (the file keeps its inode).
void Put(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

uint32_t Le32(const std::string& s, size_t at)
{
    uint32_t v = 0;
    for (size_t i = 4; i-- > 0;) v = v << 8 | static_cast<unsigned char>(s[at + i]);
    return v;
}

void Set32(std::string& s, size_t at, uint64_t v)
{
    for (size_t i = 0; i < 4; ++i) s[at + i] = char(uint8_t(v >> (8 * i)));
}

std::string Le64(uint64_t v)
{
    std::string s(8, '\0');
    for (size_t i = 0; i < 8; ++i) s[i] = char(uint8_t(v >> (8 * i)));
    return s;
}

uint32_t Crc32(const std::string& s, size_t at, size_t n, uint32_t crc = 0)
{
    crc = ~crc;
    for (size_t i = at; i < at + n; ++i) {
        crc ^= static_cast<unsigned char>(s[i]);
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

// Offsets of the journal's whole entries (record entries of `entry` bytes).
std::vector<size_t> Entries(const std::string& j, size_t entry = kEntry)
{
    std::vector<size_t> at;
    for (size_t p = kHead; p + 4 <= j.size();) {
        const size_t n = Le32(j, p) == 0 ? kState : Le32(j, p) == kImageMark ? kImage : entry;
        if (p + n > j.size()) break;
        at.push_back(p);
        p += n;
    }
    return at;
}

// Gives a changed journal valid checksums again, as a forger would.
void Reseal(std::string& j, size_t entry = kEntry)
{
    Set32(j, 84, Crc32(j, 0, 84));
    const uint32_t seal = Le32(j, 84);
    for (size_t p : Entries(j, entry)) {
        const size_t n = Le32(j, p) == 0 ? kState : Le32(j, p) == kImageMark ? kImage : entry;
        Set32(j, p + n - 4, Crc32(j, p, n - 4, seal));
    }
}

// A journal as an older build wrote it (a 32-byte head, entries without
// checksums): one entry for record recno, counting `count` records.
std::string OldJournal(uint32_t count, uint32_t recno)
{
    std::string j = "QEDBFJ01" + std::string(24, '\0');
    Set32(j, 8, kRecord);
    Set32(j, 12, kHeader);
    Set32(j, 16, count);
    Set32(j, 20, 512);
    j += std::string(4, '\0') + std::string(kRecord, 'X');
    Set32(j, 32, recno);
    return j;
}

// The writer of the tests here, in a process of its own (the test program
// run again with QE_TEST_WRITER_DIR set): runs the statements of
// QE_TEST_WRITER_SQL (one a line, several in one transaction) on that
// directory, its files limited to QE_TEST_WRITER_FSIZE bytes when given,
// and exits 0 once they have run, whatever their result.
const bool kWriterRan = [] {
    const char* dir = std::getenv("QE_TEST_WRITER_DIR");
    const char* sql = std::getenv("QE_TEST_WRITER_SQL");
    if (dir == nullptr || sql == nullptr) return false;
    if (const char* size = std::getenv("QE_TEST_WRITER_FSIZE")) {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{rlim_t(std::atoll(size)), rlim_t(std::atoll(size))};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(2);
    }
    std::vector<std::string> statements;
    for (std::string rest = sql; !rest.empty();) {
        const size_t nl = rest.find('\n');
        statements.push_back(rest.substr(0, nl));
        rest = nl == std::string::npos ? std::string() : rest.substr(nl + 1);
    }
    short c = QueryLibConnect((std::string("DSN=QEDBF;DB=") + dir).c_str());
    if (!c) std::_Exit(2);
    const bool trans = statements.size() > 1;
    if (trans && QueryLibBeginTrans(c) != 0) std::_Exit(2);
    bool ok = true;
    for (const std::string& statement : statements) ok = ok && Exec(c, statement);
    if (trans) ok ? QueryLibCommit(c) : QueryLibRollback(c);
    QueryLibDisconnect(c);
    std::_Exit(0);
}();

// Runs the writer with the preloaded library that kills it (see
// torn_write_preload.cpp), `stop` naming where, or (stop empty) under
// strace, its writes and flushes traced to the file `trace`; its exit
// status.
int RunWriter(const TempDir& dir, const std::string& sql, const std::string& stop, const std::string& fsize = "",
              const std::string& trace = "")
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "ASAN_OPTIONS=", 13) != 0 && std::strncmp(*e, "LD_PRELOAD=", 11) != 0)
            env.emplace_back(*e);
    }
    const char* asan = std::getenv("ASAN_OPTIONS");
    // A sanitizer's run time need not come first among preloaded libraries.
    env.push_back(std::string("ASAN_OPTIONS=verify_asan_link_order=0") + (asan ? std::string(":") + asan : ""));
    if (!stop.empty()) {
        env.push_back(std::string("LD_PRELOAD=") + QE_TORN_WRITE_PRELOAD);
        env.push_back(stop);
    }
    env.push_back("QE_TEST_WRITER_DIR=" + dir.str());
    env.push_back("QE_TEST_WRITER_SQL=" + sql);
    if (!fsize.empty()) env.push_back("QE_TEST_WRITER_FSIZE=" + fsize);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string exe = "/proc/" + std::to_string(getpid()) + "/exe";
    const pid_t pid = fork();
    if (pid == 0) {
        if (!trace.empty()) {
            const char* argv[] = {"strace", "-f", "-qq", "-y", "-e", "trace=pwrite64,write,fdatasync,fsync", "-o",
                                  trace.c_str(), exe.c_str(), nullptr};
            execvpe("strace", const_cast<char**>(argv), envp.data());
            _exit(127);
        }
        char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
        execve(exe.c_str(), argv, envp.data());
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A transaction on table `name` killed at its commit, as it removes its
// journal: a row appended, then every row updated in place with a new memo,
// the header counting 4, all on disk.
void KilledWrite(const TempDir& dir, const std::string& name)
{
    const int status = RunWriter(dir,
                                 "INSERT INTO " + name + " VALUES (4, 'four', 'memo 4')\n"
                                 "UPDATE " + name + " SET NAME = 'changed', NOTE = 'changed memo' WHERE ID <= 3",
                                 "QE_KILL_AT_UNLINK=/" + name + ".DBJ");
    ASSERT_EQ(status, 128 + SIGKILL) << "the writer was not killed at its commit";
}

struct Table {
    std::string dbf, dbt;
};

// Creates tables with three rows and returns their files' bytes.
Table MakeTables(const TempDir& dir, std::initializer_list<const char*> names)
{
    short c = QueryLibConnect(("DSN=QEDBF;DB=" + dir.str()).c_str());
    EXPECT_NE(c, 0) << ErrorText();
    for (const char* name : names) {
        EXPECT_TRUE(Exec(c, std::string("CREATE TABLE ") + name + " (ID NUMERIC(6,0), NAME CHAR(20), NOTE MEMO)"));
        for (int i = 1; i <= 3; ++i)
            EXPECT_TRUE(Exec(c, std::string("INSERT INTO ") + name + " VALUES (" + std::to_string(i) + ", 'name " +
                                    std::to_string(i) + "', 'memo " + std::to_string(i) + "')"));
    }
    QueryLibDisconnect(c);
    return {Bytes(dir / "T.DBF"), Bytes(dir / "T.DBT")};
}

// The rows another dBase reader finds in T.
std::string ReadByOthers(const TempDir& dir)
{
    auto out = Python(dir, "import dbfread\n"
                           "for r in dbfread.DBF('" + (dir / "T.DBF") + "'):\n"
                           "    print(int(r['ID']), r['NAME'], r['NOTE'])\n");
    return out ? *out : "python failed";
}

TEST(DbaseJournal, JournalOfTheKilledWriteIsRolledBackOthersAreSetAsideAndTheTableLeftAsItIs)
{
    struct Case {
        const char* what;
        // Changes the files the killed write left (journal and table).
        std::function<void(const TempDir& dir, std::string& dbj, std::string& dbf, const Table& before)> change;
        bool rolledBack;
        const char* why;  // part of the warning of a journal set aside
    };
    const Case cases[] = {
        {"the journal as the killed write left it, the table grown by its append",
         [](const TempDir&, std::string&, std::string& dbf, const Table& before) {
             EXPECT_EQ(dbf.size(), before.dbf.size() + kRecord);
         },
         true, ""},
        {"a power cut lost the append (the old end mark, then nothing), the header's new count kept",
         [](const TempDir&, std::string&, std::string& dbf, const Table& before) {
             ASSERT_EQ(dbf.size(), before.dbf.size() + kRecord);
             dbf.replace(before.dbf.size() - 1, kRecord, "\x1A" + std::string(kRecord - 1, '\0'));
         },
         true, ""},
        {"the write's count and date reached the header, as it announced",
         [](const TempDir&, std::string& dbj, std::string& dbf, const Table&) {
             std::string header = dbf.substr(0, 8);
             header[1] = char(99), header[2] = char(12), header[3] = char(31);
             Set32(header, 4, 4);
             dbj += std::string(4, '\0') + header + Le64(dbf.size()) + Le64(1u << 20) + std::string(4, '\0');
             Reseal(dbj);
             dbf.replace(0, 8, header);
         },
         true, ""},
        {"last entry cut short, the header write it announced not yet made",
         [](const TempDir&, std::string& dbj, std::string& dbf, const Table& before) {
             const size_t last = Entries(dbj).back();
             ASSERT_EQ(Le32(dbj, last), 0u) << "the last entry is not the count's state";
             dbf.replace(0, 8, before.dbf.substr(0, 8));
             dbj.resize(last + kState / 2);
         },
         true, ""},
        {"count past the table's end",
         [](const TempDir&, std::string& dbj, std::string&, const Table&) {
             Set32(dbj, 16, 0x10000000);
             dbj.replace(32, 8, Le64(uint64_t(1) << 40));
             Reseal(dbj);
         },
         false, "contradicts the table header"},
        {"count below the one of its own start header and the table's length",
         [](const TempDir&, std::string& dbj, std::string&, const Table&) {
             Set32(dbj, 16, 1);
             Reseal(dbj);
         },
         false, "contradicts the table header"},
        {"entry past the table's end",
         [](const TempDir&, std::string& dbj, std::string&, const Table&) {
             for (size_t p : Entries(dbj))
                 if (Le32(dbj, p) != 0 && Le32(dbj, p) != kImageMark) Set32(dbj, p, 0x7fffffff);
             Reseal(dbj);
         },
         false, "holds record 2147483647"},
        {"wrong record length",
         [](const TempDir&, std::string& dbj, std::string&, const Table&) {
             Set32(dbj, 8, kRecord - 1);
             Reseal(dbj, kEntry - 1);
         },
         false, "another layout"},
        {"bad checksum",
         [](const TempDir&, std::string& dbj, std::string&, const Table&) { dbj[Entries(dbj).back() + 10] ^= 1; },
         false, "fails its checksum"},
        {"journal of another table of the same fields",
         [](const TempDir& dir, std::string& dbj, std::string&, const Table&) {
             KilledWrite(dir, "U");
             dbj = Bytes(dir / "U.DBJ");
         },
         false, "another file"},
        {"table put back from a copy since",
         [](const TempDir& dir, std::string&, std::string& dbf, const Table&) {
             Put(dir / "copy", dbf);
             fs::rename(dir / "copy", dir / "T.DBF");
         },
         false, "another file"},
        {"journal left beside a table another program appended to",
         [](const TempDir& dir, std::string&, std::string& dbf, const Table&) {
             auto out = Python(dir, "import dbf\n"
                                    "t = dbf.Table('" + (dir / "T.DBF") + "')\n"
                                    "t.open(dbf.READ_WRITE)\n"
                                    "t.append((9, 'other', 'other memo'))\n"
                                    "t.close()\n");
             ASSERT_TRUE(out);
             dbf = Bytes(dir / "T.DBF");
         },
         false, "count or date"},
        {"the write's count reached the header and its append was undone, then another program appended a row",
         [](const TempDir&, std::string& dbj, std::string& dbf, const Table& before) {
             ASSERT_EQ(dbf.size(), before.dbf.size() + kRecord);
             std::string counted = dbf.substr(0, 8);
             Set32(counted, 4, 4);
             const std::string undone = dbf.substr(0, 8);
             for (const std::string& header : {counted, undone})
                 dbj += std::string(4, '\0') + header + Le64(dbf.size()) + Le64(1u << 20) + std::string(4, '\0');
             Reseal(dbj);
             // The other program's row 4, counted: same count, same date.
             dbf.replace(0, 8, counted);
             dbf.replace(kHeader + 3 * kRecord + 1 + 6, 20, "other row           ");
         },
         false, "record 4 was changed since"},
        {"a copy of the table from before earlier writes put back over it in place",
         [](const TempDir&, std::string&, std::string& dbf, const Table& before) {
             dbf = before.dbf;
             dbf.replace(kHeader + kRecord + 1 + 6, 20, "name as it once was ");
         },
         false, "record 2 was changed since"},
        {"journal of an older format, counting one record",
         [](const TempDir&, std::string& dbj, std::string&, const Table&) { dbj = OldJournal(1, 2); },
         false, "another format"},
        {"journal of an older format, an entry far past the end",
         [](const TempDir&, std::string& dbj, std::string&, const Table&) {
             dbj = OldJournal(0x10000000, 0x10000000);
         },
         false, "another format"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const Table before = MakeTables(dir, {"T", "U"});
        KilledWrite(dir, "T");
        std::string dbj = Bytes(dir / "T.DBJ"), dbf = Bytes(dir / "T.DBF");
        ASSERT_GT(dbj.size(), kHead);
        c.change(dir, dbj, dbf, before);
        if (HasFatalFailure()) return;
        Put(dir / "T.DBJ", dbj);
        if (Bytes(dir / "T.DBF") != dbf) Put(dir / "T.DBF", dbf);
        const std::string dbt = Bytes(dir / "T.DBT");
        const std::string left = ReadByOthers(dir);

        // A plain read opens the table.
        short conn = QueryLibConnect(("DSN=QEDBF;DB=" + dir.str()).c_str());
        ASSERT_NE(conn, 0) << ErrorText();
        short st = QueryLibExecute(conn, "SELECT COUNT(*) FROM T");
        ASSERT_NE(st, 0) << ErrorText();
        const short status = QueryLibStatus();
        const long number = QueryLibErrorNumber();
        const std::string warning = ErrorText();
        QueryLibEndStatement(st);
        QueryLibDisconnect(conn);
        EXPECT_FALSE(fs::exists(dir / "T.DBJ"));
        if (c.rolledBack) {
            EXPECT_EQ(status, QE_OK) << warning;
            EXPECT_TRUE(Bytes(dir / "T.DBF") == before.dbf) << "the table is not as before the write";
            EXPECT_TRUE(Bytes(dir / "T.DBT") == before.dbt) << "the memo file is not as before the write";
            EXPECT_FALSE(fs::exists(dir / "T.DBJ.UNAPPLIED"));
            EXPECT_EQ(ReadByOthers(dir), "1 name 1 memo 1\n2 name 2 memo 2\n3 name 3 memo 3\n");
            continue;
        }
        EXPECT_EQ(status, QE_INFO);
        EXPECT_EQ(number, QE_WARN_DAMAGED);
        for (const std::string& part : {dir / "T.DBJ", dir / "T.DBF", std::string(c.why)})
            EXPECT_NE(warning.find(part), std::string::npos) << part << " not in: " << warning;
        EXPECT_EQ(fs::file_size(dir / "T.DBF"), dbf.size());
        EXPECT_TRUE(Bytes(dir / "T.DBF") == dbf) << "the table changed";
        EXPECT_TRUE(Bytes(dir / "T.DBT") == dbt) << "the memo file changed";
        EXPECT_TRUE(Bytes(dir / "T.DBJ.UNAPPLIED") == dbj) << "the journal is not kept as it was";
        EXPECT_EQ(ReadByOthers(dir), left);
    }
}

// A commit that fails after it wrote the first table's header (its appends'
// count and date), on the second table's appends (the file size limit):
// the first table's own journal, naming the header it announced, rolls it
// back to its exact bytes, as it does for a writer killed there.
TEST(DbaseJournal, CommitFailingAfterAHeaderWasWrittenRollsTheTableBack)
{
    TempDir dir;
    const Table a = MakeTables(dir, {"T"});
    short c = QueryLibConnect(("DSN=QEDBF;DB=" + dir.str()).c_str());
    ASSERT_TRUE(Exec(c, "CREATE TABLE B (ID NUMERIC(6,0), NAME CHAR(20))"));
    ASSERT_TRUE(Exec(c, "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 3000) "
                        "INSERT INTO B SELECT i, 'b' FROM k"));
    QueryLibDisconnect(c);
    const std::string b = Bytes(dir / "B.DBF");
    ASSERT_GT(b.size(), 4 * a.dbf.size() + a.dbt.size());
    const pid_t pid = fork();
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{b.size() + 4, b.size() + 4};
        short w = QueryLibConnect(("DSN=QEDBF;DB=" + dir.str()).c_str());
        const bool ok = w && setrlimit(RLIMIT_FSIZE, &limit) == 0 && QueryLibBeginTrans(w) == 0 &&
                        Exec(w, "INSERT INTO T VALUES (4, 'four', 'memo 4')") &&
                        Exec(w, "UPDATE T SET NAME = 'changed' WHERE ID = 1") &&
                        Exec(w, "INSERT INTO B VALUES (9999, 'over the limit')");
        _exit(!ok ? 2 : QueryLibCommit(w) != 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the commit did not fail as planned: " << status;
    c = QueryLibConnect(("DSN=QEDBF;DB=" + dir.str()).c_str());
    short st = QueryLibExecute(c, "SELECT COUNT(*) FROM T");
    ASSERT_NE(st, 0) << ErrorText();
    EXPECT_EQ(QueryLibStatus(), QE_OK) << ErrorText();
    QueryLibEndStatement(st);
    QueryLibDisconnect(c);
    EXPECT_FALSE(fs::exists(dir / "T.DBJ"));
    EXPECT_FALSE(fs::exists(dir / "T.DBJ.UNAPPLIED"));
    EXPECT_TRUE(Bytes(dir / "T.DBF") == a.dbf) << "the table is not as before the transaction";
    EXPECT_TRUE(Bytes(dir / "T.DBT") == a.dbt) << "the memo file is not as before the transaction";
    EXPECT_EQ(ReadByOthers(dir), "1 name 1 memo 1\n2 name 2 memo 2\n3 name 3 memo 3\n");
    auto rows = Python(dir, "import dbfread\nprint(len(list(dbfread.DBF('" + (dir / "B.DBF") + "'))))\n");
    ASSERT_TRUE(rows);
    EXPECT_EQ(*rows, "3000\n");
}

}  // namespace

namespace {

// A writer whose table was made again under its name by another writer
// rolls back: the other writer's live journal beside the new file is not
// its own to apply or set aside, and the other writer's commit stands.
TEST(DbaseJournal, RollBackLeavesTheJournalOfAFileMadeAgainAlone)
{
    TempDir dir;
    MakeTables(dir, {"T"});
    const std::string cs = "DSN=QEDBF;DB=" + dir.str();
    short loser = QueryLibConnect(cs.c_str());
    ASSERT_NE(loser, 0) << ErrorText();
    ASSERT_EQ(QueryLibBeginTrans(loser), 0) << ErrorText();
    ASSERT_TRUE(Exec(loser, "UPDATE T SET NAME = 'loser' WHERE ID = 1"));
    // The table is dropped and made again while the loser's write is open.
    fs::rename(dir / "T.DBF", dir / "OLD.DBF");
    fs::rename(dir / "T.DBT", dir / "OLD.DBT");
    fs::remove(dir / "T.DBJ");
    MakeTables(dir, {"T"});
    short winner = QueryLibConnect(cs.c_str());
    ASSERT_NE(winner, 0) << ErrorText();
    ASSERT_EQ(QueryLibBeginTrans(winner), 0) << ErrorText();
    ASSERT_TRUE(Exec(winner, "UPDATE T SET NAME = 'winner' WHERE ID = 2"));
    ASSERT_TRUE(fs::exists(dir / "T.DBJ"));
    const std::string live = Bytes(dir / "T.DBJ");

    EXPECT_EQ(QueryLibRollback(loser), 0) << ErrorText();
    EXPECT_EQ(Bytes(dir / "T.DBJ"), live) << "the winner's journal was touched";
    EXPECT_FALSE(fs::exists(dir / "T.DBJ.UNAPPLIED"));
    EXPECT_EQ(QueryLibCommit(winner), 0) << ErrorText();
    QueryLibDisconnect(winner);
    QueryLibDisconnect(loser);
    EXPECT_FALSE(fs::exists(dir / "T.DBJ"));
    EXPECT_FALSE(fs::exists(dir / "T.DBJ.UNAPPLIED"));
    EXPECT_EQ(ReadByOthers(dir), "1 name 1 memo 1\n2 winner memo 2\n3 name 3 memo 3\n");
}

}  // namespace

namespace {

// The writer of TransactionOverTwoTablesChangesBothOrNeither, in a process
// of its own: one transaction changing row 2 of P and of C.
const bool kJoinedWriterRan = [] {
    const char* dir = std::getenv("QE_TEST_JOINED_DIR");
    if (dir == nullptr) return false;
    short c = QueryLibConnect((std::string("DSN=QEDBF;DB=") + dir).c_str());
    const bool ok = c && QueryLibBeginTrans(c) == 0 && Exec(c, "UPDATE P SET NAME = 'new' WHERE ID = 2") &&
                    Exec(c, "UPDATE C SET NAME = 'new' WHERE ID = 2") && QueryLibCommit(c) == 0;
    std::_Exit(ok ? 0 : 1);
}();

// A transaction over two tables killed at each flush and at each removal
// of a file (strace injects the kill): once the tables are opened again,
// its row is changed in both or in neither.
TEST(DbaseJournal, TransactionOverTwoTablesChangesBothOrNeither)
{
    if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "no strace";
    for (const char* calls : {"fsync,fdatasync", "unlink,unlinkat"}) {
        bool finished = false;
        for (int when = 1; !finished && when < 40; ++when) {
            SCOPED_TRACE(std::string("killed at ") + calls + " " + std::to_string(when));
            TempDir dir;
            MakeTables(dir, {"P", "C"});
            const std::string command = "QE_TEST_JOINED_DIR='" + dir.str() + "' strace -f -qq -o /dev/null -e trace=" +
                                        calls + " -e inject=" + calls + ":signal=KILL:when=" + std::to_string(when) +
                                        " /proc/" + std::to_string(getpid()) + "/exe >/dev/null 2>&1";
            const int status = std::system(command.c_str());
            ASSERT_TRUE(WIFEXITED(status)) << status;
            finished = WEXITSTATUS(status) == 0;
            if (!finished) {
                ASSERT_EQ(WEXITSTATUS(status), 128 + SIGKILL) << "the writer failed";
            }
            // Opening the tables settles what the killed writer left.
            short c = QueryLibConnect(("DSN=QEDBF;DB=" + dir.str()).c_str());
            ASSERT_NE(c, 0) << ErrorText();
            EXPECT_FALSE(Query(c, "SELECT COUNT(*) FROM P").empty());
            EXPECT_FALSE(Query(c, "SELECT COUNT(*) FROM C").empty());
            QueryLibDisconnect(c);
            auto names = Python(dir, "import dbfread\n"
                                     "for t in ('P', 'C'):\n"
                                     "    print([r['NAME'] for r in dbfread.DBF('" + dir.str() + "/' + t + '.DBF')][1])\n");
            ASSERT_TRUE(names);
            if (finished) {
                EXPECT_EQ(*names, "new\nnew\n");
            } else {
                EXPECT_TRUE(*names == "new\nnew\n" || *names == "name 2\nname 2\n") << *names;
            }
            EXPECT_FALSE(fs::exists(dir / "P.DBJ"));
            EXPECT_FALSE(fs::exists(dir / "C.DBJ"));
            EXPECT_FALSE(fs::exists(dir / "P.DBJ.UNAPPLIED") || fs::exists(dir / "C.DBJ.UNAPPLIED"));
        }
        EXPECT_TRUE(finished) << calls;
    }
}

}  // namespace

namespace {

// The order a power cut needs, as strace sees it: no byte of the table or
// its memo file is written (in place, its header or its growth) while a
// journal entry written before it is not yet flushed, nor before the
// journal's name is (a flush of the directory after its first write).
TEST(DbaseJournal, NoTableWriteBeforeTheJournalEntriesAreFlushed)
{
    if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "no strace";
    const char* const statements[] = {
        "UPDATE T SET NAME = 'changed ' || ID, NOTE = 'changed memo ' || ID",
        "INSERT INTO T SELECT ID + 1000, NAME, NOTE FROM T",
        "DELETE FROM T WHERE ID > 100",
    };
    TempDir dir;
    short setup = QueryLibConnect(("DSN=QEDBF;DB=" + dir.str()).c_str());
    ASSERT_TRUE(Exec(setup, "CREATE TABLE T (ID NUMERIC(6,0), NAME CHAR(20), NOTE MEMO)"));
    ASSERT_TRUE(Exec(setup, "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 3000) "
                            "INSERT INTO T SELECT i, 'name ' || i, 'memo ' || i FROM k"));
    QueryLibDisconnect(setup);
    for (const char* sql : statements) {
        SCOPED_TRACE(sql);
        const std::string trace = dir / "trace";
        ASSERT_EQ(RunWriter(dir, sql, "", "", trace), 0);
        std::ifstream in(trace);
        std::string line;
        int tableWrites = 0, flushes = 0, lineNo = 0;
        bool unflushed = false, journalWritten = false, named = false;
        while (std::getline(in, line)) {
            ++lineNo;
            // "<pid> <call>(<fd><<path>>, ..."
            const size_t open = line.find('('), lt = line.find('<', open), gt = line.find('>', lt);
            if (open == std::string::npos || lt == std::string::npos || gt == std::string::npos) continue;
            const std::string call = line.substr(line.rfind(' ', open) + 1, open - line.rfind(' ', open) - 1);
            const std::string path = line.substr(lt + 1, gt - lt - 1);
            const bool write = call == "pwrite64" || call == "write";
            if (path == dir / "T.DBJ") {
                if (write) unflushed = journalWritten = true;
                if (call == "fdatasync" || call == "fsync") unflushed = false, ++flushes;
            } else if (path == dir.str() && call == "fsync") {
                named = named || journalWritten;
            } else if ((path == dir / "T.DBF" || path == dir / "T.DBT") && write) {
                ++tableWrites;
                EXPECT_FALSE(unflushed) << "line " << lineNo << " writes the table before the journal is flushed: "
                                        << line.substr(0, 160);
                EXPECT_TRUE(!journalWritten || named)
                    << "line " << lineNo << " writes the table before the journal's name is flushed: "
                    << line.substr(0, 160);
            }
        }
        EXPECT_GT(tableWrites, 0);
        EXPECT_GE(flushes, 1);
    }
    auto out = Python(dir, "import dbfread\n"
                           "rows = list(dbfread.DBF('" + (dir / "T.DBF") + "'))\n"
                           "print(len(rows), sum(r['NAME'] == 'changed %d' % (r['ID'] % 1000) for r in rows))\n");
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, "100 100\n");
}

// A kill inside a write of records in place (or of their images put back by
// a roll-back) leaves a record that crosses a 512-byte boundary holding its
// new bytes up to it and its old bytes after it. Killed at each boundary
// its writes cross in turn, the write is rolled back whole by the next
// opener: the record is the write's own, not another program's change.
TEST(DbaseJournal, KilledInsideAWriteTheTableIsRolledBack)
{
    struct Case {
        const char* what;
        const char* sql;
        bool overLimit;    // B's appends fail the commit (the file size limit)
        const char* done;  // the rows when the writer was not killed
    };
    const Case cases[] = {
        {"an update of every row", "UPDATE T SET NAME = 'changed ' || ID, NOTE = 'changed memo ' || ID", false,
         "0 300"},
        {"a transaction whose commit fails after T's rows were written, rolled back by its writer",
         "UPDATE T SET NAME = 'changed ' || ID\nINSERT INTO B VALUES (9999, 'over the limit')", true, "300 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string cs = "DSN=QEDBF;DB=" + dir.str();
        short setup = QueryLibConnect(cs.c_str());
        ASSERT_TRUE(Exec(setup, "CREATE TABLE T (ID NUMERIC(6,0), NAME CHAR(20), NOTE MEMO)"));
        ASSERT_TRUE(Exec(setup, "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 300) "
                                "INSERT INTO T SELECT i, 'name ' || i, 'memo ' || i FROM k"));
        ASSERT_TRUE(Exec(setup, "CREATE TABLE B (ID NUMERIC(6,0), NAME CHAR(20))"));
        ASSERT_TRUE(Exec(setup, "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 12000) "
                                "INSERT INTO B SELECT i, 'b' FROM k"));
        QueryLibDisconnect(setup);
        const std::string limit = c.overLimit ? std::to_string(fs::file_size(dir / "B.DBF") + 4) : "";
        fs::create_directory(dir / "kept");
        std::string expected;
        int n = 1;
        for (;; ++n) {
            const int status = RunWriter(dir, c.sql, "QE_TORN_WRITE=" + std::to_string(n), limit);
            ASSERT_TRUE(status == 0 || status == 128 + SIGKILL) << "the writer failed: " << status;
            // Opening the table settles what the killed writer left.
            short conn = QueryLibConnect(cs.c_str());
            ASSERT_NE(conn, 0) << ErrorText();
            short st = QueryLibExecute(conn, "SELECT COUNT(*) FROM T");
            ASSERT_NE(st, 0) << ErrorText();
            EXPECT_EQ(QueryLibStatus(), QE_OK) << "cut at boundary " << n << ": " << ErrorText();
            QueryLibEndStatement(st);
            QueryLibDisconnect(conn);
            EXPECT_FALSE(fs::exists(dir / "T.DBJ"));
            EXPECT_FALSE(fs::exists(dir / "T.DBJ.UNAPPLIED")) << "cut at boundary " << n;
            const std::string name = "R" + std::to_string(n);
            fs::copy_file(dir / "T.DBF", dir / ("kept/" + name + ".DBF"));
            fs::copy_file(dir / "T.DBT", dir / ("kept/" + name + ".DBT"));
            expected += name + " " + (status == 0 ? c.done : "300 0") + "\n";
            if (status == 0 || HasFailure()) break;
        }
        // T's 11,100 bytes of records cross 21 boundaries; a roll-back
        // crosses them again.
        EXPECT_GT(n, c.overLimit ? 40 : 20) << "too few writes were cut short";
        // The rows as another dBase reader finds them after each kill: as
        // before the write, or (run to its end) as it left them.
        auto out = Python(dir, "import dbfread\n"
                               "for n in range(1, " + std::to_string(n + 1) + "):\n"
                               "    rows = list(dbfread.DBF('" + (dir / "kept") + "/R%d.DBF' % n))\n"
                               "    old = sum(r['NAME'] == 'name %d' % r['ID'] and r['NOTE'] == 'memo %d' % r['ID'] "
                               "for r in rows)\n"
                               "    new = sum(r['NAME'] == 'changed %d' % r['ID'] for r in rows)\n"
                               "    print('R%d' % n, old, new if len(rows) == 300 else -1)\n");
        ASSERT_TRUE(out);
        EXPECT_EQ(*out, expected);
    }
}

}  // namespace
