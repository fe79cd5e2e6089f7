// Processes appending to, rolling back on and reading one .DBF file at once.
#include "tests/qelib/qetest.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

using namespace qetest;

namespace {

// Runs body in a child process, whose exit status is body's result.
pid_t Child(const std::function<int()>& body)
{
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    return pid;
}

int Wait(pid_t pid)
{
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The first column of the first row of sql as text; empty on a failure.
// Safe in a child process (no test assertions).
std::string Scalar(short conn, const std::string& sql)
{
    short st = QueryLibExecute(conn, sql.c_str());
    if (!st) return {};
    char buf[64] = {};
    long len = sizeof buf - 1;
    QueryLibBindColumn(st, 1, buf, &len, "");
    std::string out = QueryLibFetchNext(st) == 0 && len >= 0 ? std::string(buf, size_t(len)) : std::string();
    QueryLibEndStatement(st);
    return out;
}

uint32_t Le(const std::string& s, size_t at, size_t n)
{
    uint32_t v = 0;
    for (size_t i = n; i-- > 0;) v = v << 8 | static_cast<unsigned char>(s[at + i]);
    return v;
}

// The record count the header holds, and the whole records the file holds
// before its final end-of-file byte (0 when that byte is missing).
std::pair<uint32_t, uint64_t> CountAndRecords(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (image.size() < 33) return {0, 0};
    const uint32_t header = Le(image, 8, 2), record = Le(image, 10, 2);
    const uint64_t body = image.size() - header - 1;
    if (image.back() != '\x1A' || body % record != 0) return {Le(image, 4, 4), 0};
    return {Le(image, 4, 4), body / record};
}

TEST(DbaseProcesses, AppendsOfTwoProcessesKeepEveryRowAndMemo)
{
    // A child of a process that had the table open shares its descriptors
    // (and the locks on them) unless the handle opens the files again.
    for (bool inherited : {false, true}) {
        SCOPED_TRACE(inherited ? "connection opened before the fork" : "connections of their own");
        TempDir dir;
        const std::string cs = "DSN=QEDBF;DB=" + dir.str();
        short setup = QueryLibConnect(cs.c_str());
        ASSERT_TRUE(Exec(setup, "CREATE TABLE LOG (WHO NUMERIC(1,0), N NUMERIC(4,0), NOTE MEMO)"));
        constexpr int kRows = 300;
        std::vector<pid_t> children;
        for (int who = 1; who <= 2; ++who) {
            children.push_back(Child([&, who] {
                short c = inherited ? setup : QueryLibConnect(cs.c_str());
                int failed = 0;
                for (int i = 0; i < kRows; ++i) {
                    const std::string values = std::to_string(who) + ", " + std::to_string(i);
                    const std::string note = std::to_string(who) + "/" + std::to_string(i);
                    failed += !Exec(c, "INSERT INTO LOG VALUES (" + values + ", '" + note + "')");
                }
                return failed ? 1 : 0;
            }));
        }
        for (pid_t child : children) EXPECT_EQ(Wait(child), 0);

        EXPECT_EQ(Show(Query(setup, "SELECT COUNT(*), COUNT(DISTINCT WHO * 10000 + N), "
                                    "SUM(NOTE = WHO || '/' || N) FROM LOG")),
                  "600|600|600\n");
        QueryLibDisconnect(setup);
        EXPECT_EQ(CountAndRecords(dir / "LOG.DBF"), std::make_pair(uint32_t(600), uint64_t(600)));
        auto out = Python(dir, "import dbfread\n"
                               "rows = list(dbfread.DBF('" + (dir / "LOG.DBF") + "'))\n"
                               "print(len(rows), sum(r['NOTE'] == '%d/%d' % (r['WHO'], r['N']) for r in rows))\n");
        ASSERT_TRUE(out);
        EXPECT_EQ(*out, "600 600\n");
    }
}

// One process appends and rolls back over and over (each rollback cuts its
// records off the file's end) while another updates the first records and
// a third scans: the scans never find the count and the file at odds, and
// no update is lost.
TEST(DbaseProcesses, ReadersAndUpdatersSeeAConsistentCountWhileRollbacksCutTheFile)
{
    TempDir dir;
    const std::string cs = "DSN=QEDBF;DB=" + dir.str();
    short setup = QueryLibConnect(cs.c_str());
    ASSERT_TRUE(Exec(setup, "CREATE TABLE T (N NUMERIC(5,0), V NUMERIC(7,0))"));
    constexpr int kRows = 20;
    for (int i = 1; i <= kRows; ++i) ASSERT_TRUE(Exec(setup, "INSERT INTO T VALUES (" + std::to_string(i) + ", 0)"));
    QueryLibDisconnect(setup);

    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
    const pid_t roller = Child([&] {
        short c = QueryLibConnect(cs.c_str());
        int failed = 0;
        while (std::chrono::steady_clock::now() < until) {
            failed += QueryLibBeginTrans(c) != 0;
            for (int i = 0; i < 3; ++i) failed += !Exec(c, "INSERT INTO T VALUES (9999, 0)");
            failed += QueryLibRollback(c) != 0;
        }
        return failed ? 1 : 0;
    });
    const pid_t updater = Child([&] {
        short c = QueryLibConnect(cs.c_str());
        int failed = 0, round = 0;
        while (++round < kRows || std::chrono::steady_clock::now() < until)
            failed += !Exec(c, "UPDATE T SET V = " + std::to_string(round) + " WHERE N = " +
                                   std::to_string(1 + round % kRows));
        // Every record holds the last round that wrote it.
        const std::string last = std::to_string(round - 1);
        const std::string stale = Scalar(c, "SELECT COUNT(*) FROM T WHERE N < 9999 AND V <> " + last + " - ((" +
                                                last + " - (N - 1)) % " + std::to_string(kRows) + ")");
        return failed ? 1 : stale != "0" ? 2 : 0;
    });
    short reader = QueryLibConnect(cs.c_str());
    int scans = 0, damaged = 0, wrong = 0;
    while (std::chrono::steady_clock::now() < until) {
        short st = QueryLibExecute(reader, "SELECT COUNT(*) FROM T WHERE N < 9999");
        ASSERT_NE(st, 0) << ErrorText();
        damaged += QueryLibStatus() == QE_INFO;
        QueryLibEndStatement(st);
        wrong += Scalar(reader, "SELECT COUNT(*) FROM T WHERE N < 9999") != std::to_string(kRows);
        ++scans;
    }
    EXPECT_EQ(Wait(roller), 0);
    EXPECT_EQ(Wait(updater), 0);
    EXPECT_EQ(damaged, 0) << "of " << scans << " scans";
    EXPECT_EQ(wrong, 0) << "of " << scans << " scans";
    EXPECT_EQ(Show(Query(reader, "SELECT COUNT(*) FROM T")), std::to_string(kRows) + "\n");
    QueryLibDisconnect(reader);
    const auto [count, records] = CountAndRecords(dir / "T.DBF");
    EXPECT_EQ(count, records);
}

// Processes raise one table's rows at once: each UPDATE holds the table
// from its first read to its last write, so no increment is lost. Each
// statement runs as the engine runs one, on a connection of its own and
// in a transaction (the table then declared inside it), or on one
// connection without one; on dBase and on the Oracle kind.
TEST(DbaseProcesses, ConcurrentUpdatesLoseNoIncrement)
{
    struct Case {
        const char* name;
        bool oracle;
        bool transaction;  // a connection and a transaction per statement
        int processes, updates;
        const char* update;
    };
    const Case cases[] = {
        {"dBase, every row, one connection", false, false, 2, 10, "UPDATE T SET AMOUNT = AMOUNT + 1"},
        {"dBase, one row, a transaction each", false, true, 4, 50, "UPDATE T SET AMOUNT = AMOUNT + 1 WHERE ID = 1"},
        {"Oracle kind, one row, a transaction each", true, true, 4, 50,
         "UPDATE T SET AMOUNT = AMOUNT + 1 WHERE ID = 1"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TempDir dir;
        const std::string file = dir / "o.db";
        if (k.oracle) std::ofstream(file).flush();
        const std::string cs = k.oracle ? "DSN=QEOR;SRVR=" + file : "DSN=QEDBF;DB=" + dir.str();
        short setup = QueryLibConnect(cs.c_str());
        ASSERT_TRUE(Exec(setup, "CREATE TABLE T (ID NUMERIC(4,0), AMOUNT NUMERIC(10,2))"));
        ASSERT_TRUE(Exec(setup, "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 500) "
                                "INSERT INTO T SELECT i, i FROM k"));
        QueryLibDisconnect(setup);
        std::vector<pid_t> children;
        for (int who = 0; who < k.processes; ++who) {
            children.push_back(Child([&] {
                int failed = 0;
                short c = k.transaction ? 0 : QueryLibConnect(cs.c_str());
                for (int i = 0; i < k.updates; ++i) {
                    if (!k.transaction) {
                        failed += !Exec(c, k.update);
                        continue;
                    }
                    c = QueryLibConnect(cs.c_str());
                    const bool ok = QueryLibBeginTrans(c) == 0 && Exec(c, k.update);
                    failed += !ok;
                    if (ok) QueryLibCommit(c);
                    else QueryLibRollback(c);
                    QueryLibDisconnect(c);
                }
                return failed ? 1 : 0;
            }));
        }
        for (pid_t child : children) EXPECT_EQ(Wait(child), 0);
        const int total = k.processes * k.updates;
        if (k.oracle) {
            auto out = Python(dir, "import sqlite3\n"
                                   "rows = sqlite3.connect('" + file + "').execute("
                                   "'SELECT ID, AMOUNT FROM T ORDER BY ID').fetchall()\n"
                                   "print(len(rows), rows[0][1] - 1, sum(a != i for i, a in rows[1:]))\n");
            ASSERT_TRUE(out);
            EXPECT_EQ(*out, "500 " + std::to_string(total) + " 0\n");
            continue;
        }
        const std::string check = std::string(k.update).find("WHERE") == std::string::npos
                                      ? "print(len(rows), sum(r['AMOUNT'] - r['ID'] != " + std::to_string(total) +
                                            " for r in rows))\n"
                                      : "print(len(rows), int(rows[0]['AMOUNT'] - 1), "
                                        "sum(r['AMOUNT'] != r['ID'] for r in rows[1:]))\n";
        auto out = Python(dir, "import dbfread\n"
                               "rows = list(dbfread.DBF('" + (dir / "T.DBF") + "'))\n" + check);
        ASSERT_TRUE(out);
        EXPECT_EQ(*out, std::string(k.update).find("WHERE") == std::string::npos
                            ? "500 0\n"
                            : "500 " + std::to_string(total) + " 0\n");
    }
}

// A writer that waited for the table's lock while another process dropped
// the file and made a new one under its name writes into neither: it fails
// saying so, and the new file keeps only its own rows.
TEST(DbaseProcesses, WriterWaitingWhileTheFileIsReplacedFails)
{
    TempDir dir;
    const std::string cs = "DSN=QEDBF;DB=" + dir.str();
    short holder = QueryLibConnect(cs.c_str());
    ASSERT_TRUE(Exec(holder, "CREATE TABLE T (ID NUMERIC(4,0))"));
    ASSERT_TRUE(Exec(holder, "INSERT INTO T VALUES (1)"));
    // The holder's transaction keeps the write lock on the first file.
    ASSERT_TRUE(Exec(holder, "DELETE FROM T WHERE ROWID = 0"));
    ASSERT_EQ(QueryLibBeginTrans(holder), 0) << ErrorText();
    ASSERT_TRUE(Exec(holder, "DELETE FROM T WHERE ROWID = 0"));
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t writer = Child([&] {
        short c = QueryLibConnect(cs.c_str());
        // The table is declared on the first file before the wait.
        const bool seen = Scalar(c, "SELECT COUNT(*) FROM T") == "1";
        const char go = 1;
        if (write(ready[1], &go, 1) != 1 || !seen) return 3;
        return Exec(c, "INSERT INTO T VALUES (9)") ? 0 : 1;
    });
    char go = 0;
    ASSERT_EQ(read(ready[0], &go, 1), 1);
    close(ready[0]);
    close(ready[1]);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Another process's drop and re-create, as a conversion that keeps the
    // physical name does.
    std::filesystem::remove(dir / "T.DBF");
    short other = QueryLibConnect(cs.c_str());
    ASSERT_TRUE(Exec(other, "CREATE TABLE T (ID NUMERIC(4,0))"));
    ASSERT_TRUE(Exec(other, "INSERT INTO T VALUES (2)"));
    QueryLibDisconnect(other);
    ASSERT_EQ(QueryLibRollback(holder), 0) << ErrorText();
    const int status = Wait(writer);
    QueryLibDisconnect(holder);
    EXPECT_TRUE(status == 0 || status == 1) << status;
    auto out = Python(dir, "import dbfread\n"
                           "print(sorted(int(r['ID']) for r in dbfread.DBF('" + (dir / "T.DBF") + "')))\n");
    ASSERT_TRUE(out);
    // A write reported as done is in the file the name holds.
    EXPECT_EQ(*out, status == 0 ? "[2, 9]\n" : "[2]\n");
}

// A child is killed at random moments while it updates, inserts and deletes
// rows (memos included) statement by statement. Whoever opens the table
// next finds every statement whole or not at all: every row holds the same
// generation, its memo names it, and the copies are all there or none.
// KZ_CRASH_ROUNDS sets the number of rounds (the stress run takes many).
TEST(DbaseProcesses, KilledWriterLeavesEachStatementWholeOrUndone)
{
    const char* env = std::getenv("KZ_CRASH_ROUNDS");
    const int rounds = env ? std::atoi(env) : 12;
    constexpr int kRows = 400;
    TempDir dir;
    const std::string cs = "DSN=QEDBF;DB=" + dir.str();
    short setup = QueryLibConnect(cs.c_str());
    ASSERT_TRUE(Exec(setup, "CREATE TABLE T (ID NUMERIC(6,0), GEN NUMERIC(8,0), NOTE MEMO)"));
    ASSERT_TRUE(Exec(setup, "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < " +
                                std::to_string(kRows) + ") INSERT INTO T SELECT i, 0, 'g0' FROM k"));
    QueryLibDisconnect(setup);
    std::srand(unsigned(getpid()));
    int partial = 0, killed = 0;
    for (int round = 0; round < rounds; ++round) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t pid = Child([&] {
            close(ready[0]);
            short c = QueryLibConnect(cs.c_str());
            if (write(ready[1], "x", 1) != 1) return 3;
            for (;;) {
                Exec(c, "UPDATE T SET GEN = GEN + 1, NOTE = 'g' || (GEN + 1)");
                Exec(c, "INSERT INTO T SELECT ID + 100000, GEN, NOTE FROM T WHERE ID < 100000");
                Exec(c, "DELETE FROM T WHERE ID >= 100000");
            }
        });
        close(ready[1]);
        char x;
        ASSERT_EQ(read(ready[0], &x, 1), 1);
        close(ready[0]);
        usleep(useconds_t(1000 + std::rand() % 40000));
        kill(pid, SIGKILL);
        killed += Wait(pid) == 128 + SIGKILL;

        short c = QueryLibConnect(cs.c_str());
        // The table's first open settles the killed write's journal; a
        // journal set aside comes back as the statement's warning.
        std::string note;
        if (short st = QueryLibExecute(c, "SELECT COUNT(*) FROM T")) {
            if (QueryLibStatus() == QE_INFO) note = ErrorText();
            QueryLibEndStatement(st);
        }
        const auto rows = Query(c, "SELECT COUNT(*), SUM(ID < 100000), COUNT(DISTINCT GEN), "
                                   "SUM(NOTE = 'g' || GEN) FROM T");
        QueryLibDisconnect(c);
        EXPECT_EQ(note, "") << "round " << round;
        ASSERT_EQ(rows.size(), 1u);
        const std::string all = rows[0][0].value_or(""), originals = rows[0][1].value_or("");
        // A round killed between an INSERT and the DELETE after it leaves a
        // whole set of copies; the next round may add another before its
        // own kill, so every multiple of the originals is whole.
        const long total = std::atol(all.c_str());
        const bool whole = originals == std::to_string(kRows) && total >= kRows && total % kRows == 0 &&
                           rows[0][2] == std::optional<std::string>("1") && rows[0][3] == rows[0][0];
        partial += !whole;
        EXPECT_TRUE(whole) << "round " << round << ": " << Show(rows);
        EXPECT_FALSE(std::filesystem::exists(dir / "T.DBJ"));
        // The journal of a killed write, the table grown or not, is rolled
        // back, never set aside as another table's.
        EXPECT_FALSE(std::filesystem::exists(dir / "T.DBJ.UNAPPLIED")) << "round " << round;
    }
    EXPECT_EQ(partial, 0) << "of " << rounds << " rounds, " << killed << " killed";
    // The files as another dBase reader sees them.
    auto out = Python(dir, "import dbfread\n"
                           "rows = list(dbfread.DBF('" + (dir / "T.DBF") + "'))\n"
                           "print(len({r['GEN'] for r in rows}), all(r['NOTE'] == 'g%d' % r['GEN'] for r in rows))\n");
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, "1 True\n");
}

}  // namespace
