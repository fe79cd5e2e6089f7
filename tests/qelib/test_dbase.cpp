// dBase data sources: tables in .DBF files, read and written in place, and
// their exchange with dBase readers and writers written by others.
#include "tests/qelib/qetest.h"

#include <atomic>
#include <cstdio>
#include <chrono>
#include <future>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

using namespace qetest;

namespace {

class DbaseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QueryLibInit();
        conn = QueryLibConnect(("DSN=QEDBF;DB=" + dir.str()).c_str());
        ASSERT_NE(conn, 0) << ErrorText();
    }
    void TearDown() override { QueryLibDisconnect(conn); }
    TempDir dir;
    short conn = 0;
};

std::optional<std::string> S(const char* s) { return std::string(s); }

TEST_F(DbaseTest, EveryFieldTypeRoundTripsThroughTheFile)
{
    ASSERT_TRUE(Exec(conn, "CREATE TABLE PEOPLE (NAME CHAR(10), AGE NUMERIC(5,0), PAY NUMERIC(9,2), "
                           "RATE FLOAT(12,4), BORN DATE, OK LOGICAL, NOTE MEMO)"))
        << ErrorText();
    EXPECT_TRUE(std::filesystem::exists(dir / "PEOPLE.DBF"));
    EXPECT_TRUE(std::filesystem::exists(dir / "PEOPLE.DBT"));
    ASSERT_TRUE(Exec(conn, "INSERT INTO PEOPLE VALUES ('Ann', 42, 1234.5, 0.125, [d'1980-02-29'], 'T', "
                           "'first line\nsecond line')"))
        << ErrorText();
    ASSERT_TRUE(Exec(conn, "INSERT INTO PEOPLE VALUES ('O''Brien', -7, '12,345', NULL, NULL, 'F', NULL)")) << ErrorText();
    ASSERT_TRUE(Exec(conn, "INSERT INTO PEOPLE (NAME) VALUES ('Zoë 10char')")) << ErrorText();
    ASSERT_TRUE(Exec(conn, "INSERT INTO PEOPLE (NAME, NOTE) VALUES ('gone', 'deleted memo')")) << ErrorText();
    ASSERT_TRUE(Exec(conn, "DELETE FROM PEOPLE WHERE NAME = 'gone'")) << ErrorText();

    Rows rows = Query(conn, "SELECT NAME, AGE, PAY, RATE, BORN, OK, NOTE FROM PEOPLE ORDER BY NAME");
    Rows want = {
        {S("Ann"), S("42"), S("1234.5"), S("0.125"), S("1980-02-29"), S("1"), S("first line\nsecond line")},
        {S("O'Brien"), S("-7"), S("12.35"), {}, {}, S("0"), {}},
        {S("Zoë 10char"), {}, {}, {}, {}, {}, {}},
    };
    EXPECT_EQ(Show(rows), Show(want));
    // The record number is the row's identity; the deleted record keeps its.
    EXPECT_EQ(Show(Query(conn, "SELECT rowid FROM PEOPLE ORDER BY rowid")), "1\n2\n3\n");

    // A reader written by others sees the same rows, the deleted one not,
    // taking the code page from the file.
    auto out = Python(dir, "import dbfread\n"
                           "t = dbfread.DBF('" + (dir / "PEOPLE.DBF") + "')\n"
                           "for r in t: print(repr(list(r.values())))\n"
                           "print(len(t.deleted))\n");
    ASSERT_TRUE(out);
    EXPECT_EQ(*out,
              "['Ann', 42, 1234.5, 0.125, datetime.date(1980, 2, 29), True, 'first line\\nsecond line']\n"
              "[\"O'Brien\", -7, 12.35, None, None, False, None]\n"
              "['Zoë 10char', None, None, None, None, None, None]\n"
              "1\n");
}

TEST_F(DbaseTest, ReadsFilesWrittenByAnotherWriter)
{
    std::string path = dir / "ITEMS";
    auto out = Python(dir, "import dbf, datetime\n"
                           "t = dbf.Table('" + path + "', 'CODE C(6); QTY N(6,0); PRICE N(8,2); SOLD D; "
                           "FLAG L; INFO M', dbf_type='db3')\n"
                           "t.open(dbf.READ_WRITE)\n"
                           "t.append(('A1', 5, 2.5, datetime.date(2024, 1, 31), True, 'memo text'))\n"
                           "t.append(('B22', 0, 10, None, False, ''))\n"
                           "t.append(('C333', 12, 0.99, datetime.date(1999, 12, 31), None, 'x' * 700))\n"
                           "dbf.delete(t[1])\n"
                           "t.close()\n");
    ASSERT_TRUE(out);
    Rows rows = Query(conn, "SELECT CODE, QTY, PRICE, SOLD, FLAG, length(INFO), substr(INFO,1,9) FROM ITEMS");
    Rows want = {
        {S("A1"), S("5"), S("2.5"), S("2024-01-31"), S("1"), S("9"), S("memo text")},
        {S("C333"), S("12"), S("0.99"), S("1999-12-31"), {}, S("700"), S("xxxxxxxxx")},
    };
    EXPECT_EQ(Show(rows), Show(want));
    // And what we append opens there again.
    ASSERT_TRUE(Exec(conn, "INSERT INTO ITEMS VALUES ('D4', 7, 1.25, [d'2000-01-01'], 'T', 'added')")) << ErrorText();
    out = Python(dir, "import dbfread\n"
                      "for r in dbfread.DBF('" + path + ".dbf'): print(r['CODE'], r['QTY'], r['INFO'])\n");
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, "A1 5 memo text\nC333 12 " + std::string(700, 'x') + "\nD4 7 added\n");
}

TEST_F(DbaseTest, UniqueIndexRefusesDuplicateKeys)
{
    ASSERT_TRUE(Exec(conn, "CREATE TABLE K (ID NUMERIC(6,0), NAME CHAR(8))"));
    ASSERT_TRUE(Exec(conn, "INSERT INTO K VALUES (1, 'a')"));
    ASSERT_TRUE(Exec(conn, "INSERT INTO K VALUES (2, 'b')"));
    ASSERT_TRUE(Exec(conn, "CREATE UNIQUE INDEX KID ON K (ID)")) << ErrorText();
    EXPECT_FALSE(Exec(conn, "INSERT INTO K VALUES (2, 'dup')"));
    EXPECT_EQ(QueryLibErrorNumber(), QE_ERROR_BASE + 19) << ErrorText();
    EXPECT_FALSE(Exec(conn, "UPDATE K SET ID = 1 WHERE ID = 2"));
    EXPECT_TRUE(Exec(conn, "UPDATE K SET ID = 3 WHERE ID = 2")) << ErrorText();
    // A second connection sees the index too.
    short other = QueryLibConnect(("DSN=QEDBF;DB=" + dir.str()).c_str());
    EXPECT_FALSE(Exec(other, "INSERT INTO K VALUES (3, 'dup')"));
    EXPECT_TRUE(Exec(other, "INSERT INTO K VALUES (4, 'd')"));
    QueryLibDisconnect(other);
    // A multi-row insert that hits a duplicate leaves nothing behind.
    EXPECT_FALSE(Exec(conn, "INSERT INTO K SELECT ID + 10, NAME FROM K UNION ALL SELECT 1, 'x'"));
    EXPECT_EQ(Show(Query(conn, "SELECT ID FROM K ORDER BY ID")), "1\n3\n4\n");
    // Rows that keep their key go unchecked; a later row taking another's
    // key still refuses the whole statement.
    EXPECT_FALSE(Exec(conn, "UPDATE K SET NAME = 'z', ID = CASE WHEN ID = 3 THEN 1 ELSE ID END"));
    EXPECT_TRUE(Exec(conn, "UPDATE K SET NAME = 'z' WHERE ID <> 3")) << ErrorText();
    EXPECT_EQ(Show(Query(conn, "SELECT ID, NAME FROM K ORDER BY ID")), "1|z\n3|b\n4|z\n");
    // Over duplicates an index cannot be unique; after a drop they are fine.
    ASSERT_TRUE(Exec(conn, "CREATE INDEX KNAME ON K (NAME)"));
    ASSERT_TRUE(Exec(conn, "INSERT INTO K VALUES (5, 'a')"));
    EXPECT_FALSE(Exec(conn, "CREATE UNIQUE INDEX KN2 ON K (NAME)"));
    EXPECT_TRUE(Exec(conn, "DROP INDEX KID"));
    EXPECT_TRUE(Exec(conn, "INSERT INTO K VALUES (1, 'again')")) << ErrorText();
}

// More keys than a table's key set holds in memory: the set moves to disk
// during the statement that fills the table, and every later check, change
// and roll-back still goes by it, on this connection and on another that
// builds its set from the file.
TEST_F(DbaseTest, UniqueKeysBeyondTheInMemoryBoundStillRefuseDuplicates)
{
    ASSERT_TRUE(Exec(conn, "CREATE TABLE U (ID NUMERIC(8,0), NAME CHAR(10))"));
    ASSERT_TRUE(Exec(conn, "CREATE UNIQUE INDEX UID ON U (ID)"));
    ASSERT_TRUE(Exec(conn, "INSERT INTO U WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
                           "WHERE x < 40000) SELECT x, 'n' || x FROM c"))
        << ErrorText();
    struct Case {
        const char* sql;
        bool ok;
    };
    const Case cases[] = {
        {"INSERT INTO U VALUES (17, 'dup')", false},
        {"INSERT INTO U VALUES (40000, 'dup')", false},
        {"UPDATE U SET ID = 5 WHERE ID = 39999", false},
        {"UPDATE U SET ID = 40001 WHERE ID = 39999", true},
        {"INSERT INTO U VALUES (39999, 'again')", true},
        {"INSERT INTO U VALUES (40001, 'dup')", false},
        {"DELETE FROM U WHERE ID = 17", true},
        {"INSERT INTO U VALUES (17, 'back')", true},
        // A duplicate within one statement, past the bound, leaves nothing.
        {"INSERT INTO U SELECT ID + 100000, NAME FROM U UNION ALL SELECT 100005, 'x'", false},
    };
    for (const Case& c : cases) EXPECT_EQ(Exec(conn, c.sql), c.ok) << c.sql << ": " << ErrorText();
    // Keys a rolled-back transaction added are free again.
    ASSERT_EQ(QueryLibBeginTrans(conn), 0) << ErrorText();
    ASSERT_TRUE(Exec(conn, "INSERT INTO U SELECT ID + 50000, NAME FROM U")) << ErrorText();
    ASSERT_EQ(QueryLibRollback(conn), 0) << ErrorText();
    EXPECT_TRUE(Exec(conn, "INSERT INTO U VALUES (50001, 'free')")) << ErrorText();
    short other = QueryLibConnect(("DSN=QEDBF;DB=" + dir.str()).c_str());
    EXPECT_FALSE(Exec(other, "INSERT INTO U VALUES (20000, 'dup')"));
    EXPECT_FALSE(Exec(other, "UPDATE U SET ID = 50001 WHERE ID = 3"));
    EXPECT_TRUE(Exec(other, "INSERT INTO U VALUES (60000, 'other')")) << ErrorText();
    QueryLibDisconnect(other);
    EXPECT_FALSE(Exec(conn, "INSERT INTO U VALUES (60000, 'dup')"));
    auto out = Python(dir, "import dbfread, collections\n"
                           "ids = [int(r['ID']) for r in dbfread.DBF('" + (dir / "U.DBF") + "')]\n"
                           "want = set(range(1, 40002)) | {50001, 60000}\n"
                           "print(len(ids), set(ids) == want, [k for k, n in collections.Counter(ids).items() if n > 1])\n");
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, "40003 True []\n");
}

// A table is found again under its file's new name when the file was
// renamed in another case since a statement first found it.
TEST_F(DbaseTest, TableFoundAgainAfterItsFileChangesCase)
{
    ASSERT_TRUE(Exec(conn, "CREATE TABLE Mixed (N NUMERIC(4,0))"));
    ASSERT_TRUE(Exec(conn, "INSERT INTO Mixed VALUES (1)")) << ErrorText();
    ASSERT_EQ(std::rename((dir / "Mixed.DBF").c_str(), (dir / "mixed.dbf").c_str()), 0);
    ASSERT_TRUE(Exec(conn, "INSERT INTO MIXED VALUES (2)")) << ErrorText();
    EXPECT_EQ(Show(Query(conn, "SELECT N FROM mixed ORDER BY N")), "1\n2\n");
    auto out = Python(dir, "import dbfread\n"
                           "print([int(r['N']) for r in dbfread.DBF('" + (dir / "mixed.dbf") + "')])\n");
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, "[1, 2]\n");
}

// Rows deleted one by one through results inside a transaction (the
// statement kept from row to row): rows of two tables in turn, and a row
// another result deleted since it was read is refused, not counted.
TEST_F(DbaseTest, RowDeletesInATransactionKeepCheckingTheRowAsRead)
{
    for (const char* t : {"DA", "DB"}) {
        ASSERT_TRUE(Exec(conn, std::string("CREATE TABLE ") + t + " (ID NUMERIC(4,0), NAME CHAR(8))"));
        ASSERT_TRUE(Exec(conn, std::string("INSERT INTO ") + t + " VALUES (1, 'a'), (2, 'b'), (3, 'c'), (4, NULL)"));
    }
    ASSERT_EQ(QueryLibBeginTrans(conn), 0) << ErrorText();
    auto deleteRow = [&](const std::string& sql) {
        const short st = QueryLibExecute(conn, sql.c_str());
        EXPECT_NE(st, 0) << ErrorText();
        EXPECT_EQ(QueryLibFetchNext(st), QE_OK) << ErrorText();
        const short rc = QueryLibDeleteRow(st);
        const long number = QueryLibErrorNumber();
        QueryLibEndStatement(st);
        return rc == QE_OK ? 0L : number;
    };
    EXPECT_EQ(deleteRow("SELECT ID, NAME FROM DA WHERE ID = 1"), 0);
    EXPECT_EQ(deleteRow("SELECT ID, NAME FROM DB WHERE ID = 2"), 0);
    EXPECT_EQ(deleteRow("SELECT ID, NAME FROM DA WHERE ID = 4"), 0);
    // Read, then deleted through another result, then deleted again.
    const short held = QueryLibExecute(conn, "SELECT ID, NAME FROM DA WHERE ID = 3");
    ASSERT_NE(held, 0);
    ASSERT_EQ(QueryLibFetchNext(held), QE_OK);
    EXPECT_EQ(deleteRow("SELECT ID, NAME FROM DA WHERE ID = 3"), 0);
    EXPECT_NE(QueryLibDeleteRow(held), QE_OK);
    EXPECT_EQ(QueryLibErrorNumber(), QE_ERR_ROW_CHANGED) << ErrorText();
    QueryLibEndStatement(held);
    ASSERT_EQ(QueryLibCommit(conn), 0) << ErrorText();
    auto out = Python(dir, "import dbfread\n"
                           "for t in ('DA', 'DB'):\n"
                           "    print(t, [int(r['ID']) for r in dbfread.DBF('" + dir.str() + "/' + t + '.DBF')])\n");
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, "DA [2]\nDB [1, 3, 4]\n");
}

TEST_F(DbaseTest, TransactionsRollBackFileChangesPerConnection)
{
    ASSERT_TRUE(Exec(conn, "CREATE TABLE T (N NUMERIC(4,0), M MEMO)"));
    ASSERT_TRUE(Exec(conn, "INSERT INTO T VALUES (1, 'one')"));
    ASSERT_TRUE(Exec(conn, "INSERT INTO T VALUES (2, 'two')"));
    auto size = std::filesystem::file_size(dir / "T.DBF");
    auto memoSize = std::filesystem::file_size(dir / "T.DBT");

    short other = QueryLibConnect(("DSN=QEDBF;DB=" + dir.str()).c_str());
    ASSERT_EQ(QueryLibBeginTrans(conn), 0) << ErrorText();
    EXPECT_NE(QueryLibBeginTrans(conn), 0);  // not twice on one connection
    EXPECT_EQ(QueryLibBeginTrans(other), 0) << "a transaction on another connection is its own";
    EXPECT_EQ(QueryLibRollback(other), 0);
    ASSERT_TRUE(Exec(conn, "UPDATE T SET N = 10, M = 'changed' WHERE N = 1"));
    ASSERT_TRUE(Exec(conn, "DELETE FROM T WHERE N = 2"));
    ASSERT_TRUE(Exec(conn, "INSERT INTO T VALUES (3, 'three')"));
    EXPECT_EQ(Show(Query(conn, "SELECT N, M FROM T ORDER BY N")), "3|three\n10|changed\n");
    ASSERT_EQ(QueryLibRollback(conn), 0) << ErrorText();
    EXPECT_EQ(Show(Query(other, "SELECT N, M FROM T ORDER BY N")), "1|one\n2|two\n");
    EXPECT_EQ(std::filesystem::file_size(dir / "T.DBF"), size);
    EXPECT_EQ(std::filesystem::file_size(dir / "T.DBT"), memoSize);
    EXPECT_NE(QueryLibCommit(conn), 0);  // nothing to commit

    ASSERT_EQ(QueryLibBeginTrans(conn), 0);
    ASSERT_TRUE(Exec(conn, "INSERT INTO T VALUES (4, 'four')"));
    ASSERT_EQ(QueryLibCommit(conn), 0);
    EXPECT_EQ(Show(Query(other, "SELECT N FROM T ORDER BY N")), "1\n2\n4\n");
    QueryLibDisconnect(other);
}

// Inside a transaction a failed multi-row insert takes back its own appends
// only: the rows appended before it, and after it, stay and commit.
TEST_F(DbaseTest, FailedStatementInTransactionTakesBackOnlyItsAppends)
{
    ASSERT_TRUE(Exec(conn, "CREATE TABLE A (ID NUMERIC(6,0), NAME CHAR(8))"));
    ASSERT_TRUE(Exec(conn, "CREATE UNIQUE INDEX AID ON A (ID)"));
    ASSERT_EQ(QueryLibBeginTrans(conn), 0) << ErrorText();
    ASSERT_TRUE(Exec(conn, "INSERT INTO A VALUES (1, 'a')"));
    ASSERT_TRUE(Exec(conn, "INSERT INTO A VALUES (2, 'b')"));
    EXPECT_FALSE(Exec(conn, "INSERT INTO A SELECT ID + 10, NAME FROM A UNION ALL SELECT 30, 'c' "
                            "UNION ALL SELECT 1, 'dup'"));
    ASSERT_TRUE(Exec(conn, "INSERT INTO A VALUES (3, 'd')")) << ErrorText();
    ASSERT_EQ(QueryLibCommit(conn), 0) << ErrorText();
    auto out = Python(dir, "import dbfread\n"
                           "t = dbfread.DBF('" + (dir / "A.DBF") + "')\n"
                           "for r in t: print(r['ID'], r['NAME'])\n"
                           "print(len(t.deleted))\n");
    ASSERT_TRUE(out);
    // The failed statement's appends were the file's last: they are cut off.
    EXPECT_EQ(*out, "1 a\n2 b\n3 d\n0\n");
}

// A statement that changes more rows than the undo list keeps in memory
// (5,000 records of 1,007 bytes), refused at its last row inside a
// transaction, puts every record back as the transaction had it, records
// the transaction changed before it included.
TEST_F(DbaseTest, RefusedStatementOverManyRowsPutsEveryRowBack)
{
    ASSERT_TRUE(Exec(conn, "CREATE TABLE BIG (ID NUMERIC(6,0), NAME CHAR(250), A CHAR(250), B CHAR(250), C CHAR(250))"));
    ASSERT_TRUE(Exec(conn, "CREATE UNIQUE INDEX BIGID ON BIG (ID)"));
    ASSERT_TRUE(Exec(conn, "INSERT INTO BIG WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
                           "WHERE x < 5000) SELECT x, 'name ' || x, 'a', 'b', 'c' FROM c"))
        << ErrorText();
    ASSERT_EQ(QueryLibBeginTrans(conn), 0) << ErrorText();
    ASSERT_TRUE(Exec(conn, "UPDATE BIG SET NAME = 'first ' || ID WHERE ID % 1000 = 7")) << ErrorText();
    EXPECT_FALSE(Exec(conn, "UPDATE BIG SET NAME = 'second', ID = CASE WHEN ID = 5000 THEN 1 ELSE ID END"));
    ASSERT_EQ(QueryLibCommit(conn), 0) << ErrorText();
    auto out = Python(dir, "import dbfread\n"
                           "t = dbfread.DBF('" + (dir / "BIG.DBF") + "')\n"
                           "bad = [r for i, r in enumerate(t, 1) if r['ID'] != i or r['NAME'] != "
                           "('first ' if i % 1000 == 7 else 'name ') + str(i)]\n"
                           "print(len(t), len(bad), bad[:3])\n");
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, "5000 0 []\n");
}

// A transaction that writes a table holds it against other writers until
// it ends: another connection's insert waits, then goes in after the
// rollback, which took back every append of the transaction.
TEST_F(DbaseTest, AnotherWriterWaitsForTheTransactionThatWritesTheTable)
{
    ASSERT_TRUE(Exec(conn, "CREATE TABLE S (N NUMERIC(4,0), M MEMO)"));
    short other = QueryLibConnect(("DSN=QEDBF;DB=" + dir.str()).c_str());
    ASSERT_EQ(QueryLibBeginTrans(conn), 0);
    ASSERT_TRUE(Exec(conn, "INSERT INTO S VALUES (1, 'mine')"));
    std::atomic<bool> done{false};
    auto theirs = std::async(std::launch::async, [&] {
        const bool ok = Exec(other, "INSERT INTO S VALUES (2, 'theirs')");
        done = true;
        return ok;
    });
    ASSERT_TRUE(Exec(conn, "INSERT INTO S VALUES (3, 'mine too')"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(done);
    ASSERT_EQ(QueryLibRollback(conn), 0);
    EXPECT_TRUE(theirs.get());
    EXPECT_EQ(Show(Query(other, "SELECT rowid, N, M FROM S")), "1|2|theirs\n");
    QueryLibDisconnect(other);
}

// Index changes take the table's write lock: another process creating a
// unique index waits for the transaction that writes the table, and the
// index holds for rows written after it. An index the writing connection
// creates inside its own transaction holds at once, over the rows the
// transaction wrote before it too.
TEST_F(DbaseTest, IndexChangesWaitForTheTablesWriter)
{
    ASSERT_TRUE(Exec(conn, "CREATE TABLE W (ID NUMERIC(6,0), NAME CHAR(8))"));
    ASSERT_EQ(QueryLibBeginTrans(conn), 0);
    ASSERT_TRUE(Exec(conn, "INSERT INTO W VALUES (1, 'a')"));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        short other = QueryLibConnect(("DSN=QEDBF;DB=" + dir.str()).c_str());
        _exit(other != 0 && Exec(other, "CREATE UNIQUE INDEX WID ON W (ID)") ? 0 : 1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, WNOHANG), 0) << "the index change waits for the writer";
    ASSERT_TRUE(Exec(conn, "INSERT INTO W VALUES (2, 'b')"));
    ASSERT_EQ(QueryLibCommit(conn), 0) << ErrorText();
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    ASSERT_EQ(QueryLibBeginTrans(conn), 0);
    ASSERT_TRUE(Exec(conn, "INSERT INTO W VALUES (3, 'c')"));
    EXPECT_FALSE(Exec(conn, "INSERT INTO W VALUES (2, 'dup')"));
    ASSERT_TRUE(Exec(conn, "CREATE UNIQUE INDEX WNAME ON W (NAME)")) << ErrorText();
    EXPECT_FALSE(Exec(conn, "INSERT INTO W VALUES (4, 'c')"));
    ASSERT_TRUE(Exec(conn, "INSERT INTO W VALUES (4, 'd')")) << ErrorText();
    ASSERT_TRUE(Exec(conn, "DROP INDEX WNAME")) << ErrorText();
    EXPECT_TRUE(Exec(conn, "INSERT INTO W VALUES (5, 'c')")) << ErrorText();
    ASSERT_EQ(QueryLibCommit(conn), 0) << ErrorText();
    EXPECT_EQ(Show(Query(conn, "SELECT ID, NAME FROM W ORDER BY ID")), "1|a\n2|b\n3|c\n4|d\n5|c\n");
}

// The rows a transaction appends reach the header's record count once, at
// commit: until then other connections count the rows as they were, and
// the file holds the new records (as they are written) past that count.
TEST_F(DbaseTest, AppendsOfATransactionReachTheHeaderOnceAtCommit)
{
    ASSERT_TRUE(Exec(conn, "CREATE TABLE F (N NUMERIC(6,0))"));
    ASSERT_TRUE(Exec(conn, "INSERT INTO F VALUES (0)"));
    short other = QueryLibConnect(("DSN=QEDBF;DB=" + dir.str()).c_str());
    auto headerCount = [&] {
        std::ifstream in(dir / "F.DBF", std::ios::binary);
        unsigned char b[8] = {};
        in.read(reinterpret_cast<char*>(b), 8);
        return b[4] | b[5] << 8 | b[6] << 16 | b[7] << 24;
    };
    ASSERT_EQ(QueryLibBeginTrans(conn), 0);
    for (int i = 1; i <= 300; ++i) ASSERT_TRUE(Exec(conn, "INSERT INTO F VALUES (" + std::to_string(i) + ")"));
    EXPECT_EQ(headerCount(), 1);
    EXPECT_EQ(Show(Query(conn, "SELECT COUNT(*), MAX(N) FROM F")), "301|300\n");
    EXPECT_EQ(Show(Query(other, "SELECT COUNT(*) FROM F")), "1\n");
    ASSERT_EQ(QueryLibCommit(conn), 0) << ErrorText();
    EXPECT_EQ(headerCount(), 301);
    EXPECT_EQ(Show(Query(other, "SELECT COUNT(*), SUM(N) FROM F")), "301|45150\n");
    QueryLibDisconnect(other);
    auto out = Python(dir, "import dbfread\nprint(sum(r['N'] for r in dbfread.DBF('" + (dir / "F.DBF") + "')))\n");
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, "45150\n");
}

// Appends of a transaction go to the file in blocks: a transaction of
// 20,000 rows (several blocks and a part of one) reads its own rows, changes
// one not yet written, and is rolled back to the file's exact bytes; the
// same rows committed are all in the file for another reader.
TEST_F(DbaseTest, AppendsInBlocksAreReadChangedRolledBackAndCommitted)
{
    ASSERT_TRUE(Exec(conn, "CREATE TABLE B (N NUMERIC(6,0))"));
    ASSERT_TRUE(Exec(conn, "INSERT INTO B VALUES (0)"));
    const auto bytes = [&] {
        std::ifstream in(dir / "B.DBF", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string before = bytes();
    for (const char* end : {"rollback", "commit"}) {
        SCOPED_TRACE(end);
        ASSERT_EQ(QueryLibBeginTrans(conn), 0);
        for (int i = 1; i <= 20000; ++i) ASSERT_TRUE(Exec(conn, "INSERT INTO B VALUES (" + std::to_string(i) + ")"));
        EXPECT_EQ(Show(Query(conn, "SELECT COUNT(*), SUM(N) FROM B")), "20001|200010000\n");
        ASSERT_TRUE(Exec(conn, "INSERT INTO B VALUES (7)"));
        ASSERT_TRUE(Exec(conn, "UPDATE B SET N = 8 WHERE rowid = 20002"));
        EXPECT_EQ(Show(Query(conn, "SELECT N FROM B WHERE rowid >= 20001")), "20000\n8\n");
        if (end[0] == 'r') {
            ASSERT_EQ(QueryLibRollback(conn), 0) << ErrorText();
            EXPECT_TRUE(bytes() == before);
        } else {
            ASSERT_EQ(QueryLibCommit(conn), 0) << ErrorText();
        }
    }
    auto out = Python(dir, "import dbfread\nr = list(dbfread.DBF('" + (dir / "B.DBF") + "'))\n"
                           "print(len(r), sum(x['N'] for x in r))\n");
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, "20002 200010008\n");
}

// A rollback also undoes the declaration of a table first named inside the
// transaction; the next statement declares it again.
TEST_F(DbaseTest, TableFirstNamedInARolledBackTransactionStaysUsable)
{
    ASSERT_TRUE(Exec(conn, "CREATE TABLE R (N NUMERIC(4,0))"));
    short other = QueryLibConnect(("DSN=QEDBF;DB=" + dir.str()).c_str());
    for (const char* end : {"rollback", "commit"}) {
        SCOPED_TRACE(end);
        ASSERT_EQ(QueryLibBeginTrans(other), 0) << ErrorText();
        ASSERT_TRUE(Exec(other, "INSERT INTO R VALUES (1)")) << ErrorText();
        ASSERT_EQ(end[0] == 'r' ? QueryLibRollback(other) : QueryLibCommit(other), 0) << ErrorText();
        EXPECT_TRUE(Exec(other, "INSERT INTO R VALUES (2)")) << ErrorText();
    }
    EXPECT_EQ(Show(Query(conn, "SELECT N FROM R")), "2\n1\n2\n");
    QueryLibDisconnect(other);
}

TEST_F(DbaseTest, TablesByPathLiteralsAndOneStatement)
{
    std::filesystem::create_directory(dir / "sub");
    std::string p = dir / "sub/ORDERS";
    ASSERT_TRUE(Exec(conn, "CREATE TABLE " + p + " (NO NUMERIC(5,0), DAY DATE, AT CHAR(8))")) << ErrorText();
    EXPECT_TRUE(std::filesystem::exists(p + ".DBF"));
    ASSERT_TRUE(Exec(conn, "INSERT INTO " + p + ".DBF VALUES (1, [d'2001-02-03'], [t'04:05:06'])")) << ErrorText();
    ASSERT_TRUE(Exec(conn, "INSERT INTO " + p + " VALUES (2, '2001-02-04', '23:59:59');")) << ErrorText();
    EXPECT_EQ(Show(Query(conn, "SELECT o.NO, AT FROM " + p + ".DBF o WHERE DAY >= [d'2001-02-04']")), "2|23:59:59\n");
    EXPECT_EQ(Show(Query(conn, "SELECT a.NO, b.NO FROM " + p + " a, " + p + ".DBF b WHERE a.NO < b.NO")), "1|2\n");

    EXPECT_EQ(QueryLibExecute(conn, ("SELECT 1; DELETE FROM " + p).c_str()), 0);
    EXPECT_EQ(QueryLibErrorNumber(), QE_ERR_TWO_STATEMENTS);
    EXPECT_EQ(Show(Query(conn, "SELECT count(*) FROM " + p + " WHERE 'a;b' <> ''")), "2\n");
    // Errors carry SQLite's text, outside the engine's message numbers.
    EXPECT_EQ(QueryLibExecute(conn, "SELECT * FROM NOSUCH"), 0);
    EXPECT_EQ(QueryLibStatus(), QE_ERROR);
    EXPECT_NE(ErrorText().find("no such table"), std::string::npos);
    long n = QueryLibErrorNumber();
    EXPECT_TRUE(n > 1000 && n != 200) << n;

    ASSERT_TRUE(Exec(conn, "DROP TABLE " + p)) << ErrorText();
    EXPECT_FALSE(std::filesystem::exists(p + ".DBF"));
}

TEST_F(DbaseTest, ColumnListOfATable)
{
    ASSERT_TRUE(Exec(conn, "CREATE TABLE C (NAME CHAR(10), QTY NUMERIC(8,2), DAY DATE, NOTE MEMO, F LOGICAL)"));
    short st = QueryLibTableColumns(conn, "C");
    ASSERT_NE(st, 0) << ErrorText();
    QueryLibEndStatement(st);
    std::string file = dir / "C.DBF";
    Rows rows;
    {
        short s = QueryLibTableColumns(conn, file.c_str());
        ASSERT_NE(s, 0) << ErrorText();
        std::vector<std::string> b(12, std::string(200, '\0'));
        std::vector<long> l(12, 199);
        for (short i = 0; i < 12; ++i) QueryLibBindColumn(s, short(i + 1), b[size_t(i)].data(), &l[size_t(i)], "");
        while (QueryLibFetchNext(s) == 0) {
            // name, length, type code, decimals, nullable
            rows.push_back({std::string(b[3].c_str()), std::string(b[5].c_str()), std::string(b[6].c_str()),
                            l[9] == QE_NULL_DATA ? std::nullopt : std::optional<std::string>(b[9].c_str()),
                            std::string(b[10].c_str())});
        }
        QueryLibEndStatement(s);
    }
    EXPECT_EQ(Show(rows), "NAME|11|1|<null>|1\nQTY|8|3|2|1\nDAY|8|111|<null>|1\nNOTE|10|100|<null>|1\nF|1|-7|0|1\n");
}

}  // namespace

namespace {

// Logical fields written by another writer read as truth values: 1 true,
// 0 false, NULL unknown, so that a condition on the field, TRUE and FALSE
// find the rows dbfread says hold them; and what SQL writes reads there as
// the same truth values.
TEST_F(DbaseTest, LogicalFieldsAreTruthValues)
{
    auto out = Python(dir, "import dbf\n"
                           "t = dbf.Table('" + (dir / "CITIES") + "', 'NAME C(10); CAPITAL L', dbf_type='db3')\n"
                           "t.open(dbf.READ_WRITE)\n"
                           "for row in [('Paris', True), ('Lyon', False), ('Nice', False), ('Lille', False),"
                           " ('Atlantis', None)]: t.append(row)\n"
                           "t.close()\n");
    ASSERT_TRUE(out);
    // What dbfread reads, as the names of the rows each condition must find.
    auto truth = [&](const char* test) {
        auto names = Python(dir, "import dbfread\n"
                                 "print(','.join(r['NAME'] for r in dbfread.DBF('" + (dir / "CITIES.DBF") +
                                     "') if " + test + "))\n");
        return names ? *names : std::string();
    };
    auto names = [&](const std::string& where) {
        std::string s;
        for (const auto& r : Query(conn, "SELECT NAME FROM CITIES WHERE " + where + " ORDER BY rowid"))
            s += (s.empty() ? "" : ",") + r[0].value_or("<null>");
        return s + "\n";
    };
    EXPECT_EQ(names("CAPITAL"), truth("r['CAPITAL'] is True"));
    EXPECT_EQ(names("CAPITAL = TRUE"), truth("r['CAPITAL'] is True"));
    EXPECT_EQ(names("CAPITAL = FALSE"), truth("r['CAPITAL'] is False"));
    EXPECT_EQ(names("NOT CAPITAL"), truth("r['CAPITAL'] is False"));
    EXPECT_EQ(names("CAPITAL IS NULL"), truth("r['CAPITAL'] is None"));

    ASSERT_TRUE(Exec(conn, "UPDATE CITIES SET CAPITAL = NOT CAPITAL WHERE CAPITAL IS NOT NULL")) << ErrorText();
    ASSERT_TRUE(Exec(conn, "INSERT INTO CITIES VALUES ('Rome', TRUE)")) << ErrorText();
    ASSERT_TRUE(Exec(conn, "INSERT INTO CITIES VALUES ('Oslo', 'N')")) << ErrorText();
    EXPECT_FALSE(Exec(conn, "INSERT INTO CITIES VALUES ('Bad', 2)"));
    EXPECT_NE(ErrorText().find("not a logical value for field CAPITAL"), std::string::npos) << ErrorText();
    EXPECT_EQ(truth("r['CAPITAL'] is True"), "Lyon,Nice,Lille,Rome\n");
    EXPECT_EQ(truth("r['CAPITAL'] is False"), "Paris,Oslo\n");
    EXPECT_EQ(names("CAPITAL"), truth("r['CAPITAL'] is True"));
}

// A double written into a numeric field is read by its shortest numeral,
// exponent and all: one far below the field's places is rounded to them as
// the SQL of other kinds rounds it (never another value of the row, which
// an earlier statement left in a buffer), one beyond its width is refused
// as such and named as written. dbfread reads what was stored.
TEST_F(DbaseTest, DoublesAtTheirLimitsGoIntoNumericFieldsWholeOrRefused)
{
    ASSERT_TRUE(Exec(conn, "CREATE TABLE AMOUNTS (ID NUMERIC(5,0), N NUMERIC(13,2), F FLOAT(20,10))")) << ErrorText();
    // The first statement of the connection: the row's ID is the last
    // number a numeral was made of.
    const struct {
        const char* value;
        const char* error;  // empty: stored
    } cases[] = {
        {"5e-324", ""}, {"7e-300", ""}, {"-2.5e-1", ""}, {"1.5e3", ""}, {"123456789.125", ""},
        {"1e300", "value 1e+300 does not fit field N"}, {"-1.7976931348623157e308", "does not fit field N"},
        {"1e10", "does not fit field N"},
    };
    int id = 0;
    for (const auto& c : cases) {
        ++id;
        const std::string sql = "INSERT INTO AMOUNTS VALUES (" + std::to_string(id) + ", " + c.value + ", NULL)";
        EXPECT_EQ(Exec(conn, sql), *c.error == '\0') << sql << ": " << ErrorText();
        if (*c.error) {
            EXPECT_NE(ErrorText().find(c.error), std::string::npos) << sql << ": " << ErrorText();
        }
    }
    EXPECT_FALSE(Exec(conn, "INSERT INTO AMOUNTS VALUES (20, NULL, 1e300)"));
    EXPECT_NE(ErrorText().find("value 1e+300 does not fit field F"), std::string::npos) << ErrorText();
    auto out = Python(dir, "import dbfread\n"
                           "for r in dbfread.DBF('" + (dir / "AMOUNTS.DBF") + "'): print(r['ID'], repr(r['N']))\n");
    ASSERT_TRUE(out);
    // Python's decimal rounding of the same numerals to two places.
    auto want = Python(dir, "from decimal import Decimal, ROUND_HALF_UP\n"
                            "for i, v in enumerate(['5e-324', '7e-300', '-2.5e-1', '1.5e3', '123456789.125'], 1):\n"
                            "    print(i, repr(float(Decimal(v).quantize(Decimal('0.01'), ROUND_HALF_UP))))\n");
    ASSERT_TRUE(want);
    EXPECT_EQ(*out, *want);
}

// A column made NOT NULL refuses NULL and blank values on every write,
// also after the table gets an index, naming the column; the refused rows
// never reach the file.
TEST_F(DbaseTest, NotNullColumnsRefuseBlankValues)
{
    ASSERT_TRUE(Exec(conn, "CREATE TABLE R (ID NUMERIC(5,0) NOT NULL, NAME CHAR(10) NOT NULL, NOTE MEMO)"))
        << ErrorText();
    ASSERT_TRUE(Exec(conn, "INSERT INTO R VALUES (1, 'one', NULL)")) << ErrorText();
    ASSERT_TRUE(Exec(conn, "CREATE UNIQUE INDEX RID ON R (ID)")) << ErrorText();
    const std::pair<const char*, const char*> refused[] = {
        {"INSERT INTO R VALUES (NULL, 'two', 'x')", "NOT NULL constraint failed: R.ID"},
        {"INSERT INTO R (ID) VALUES (2)", "NOT NULL constraint failed: R.NAME"},
        {"INSERT INTO R VALUES (2, '', NULL)", "NOT NULL constraint failed: R.NAME"},
        {"UPDATE R SET NAME = NULL", "NOT NULL constraint failed: R.NAME"},
    };
    for (const auto& [sql, error] : refused) {
        EXPECT_FALSE(Exec(conn, sql)) << sql;
        EXPECT_NE(ErrorText().find(error), std::string::npos) << sql << ": " << ErrorText();
        EXPECT_EQ(QueryLibErrorNumber(), QE_ERROR_BASE + 19) << sql;  // SQLite's constraint code
    }
    ASSERT_TRUE(Exec(conn, "DROP INDEX RID")) << ErrorText();
    EXPECT_FALSE(Exec(conn, "INSERT INTO R (ID) VALUES (3)"));
    auto out = Python(dir, "import dbfread\n"
                           "for r in dbfread.DBF('" + (dir / "R.DBF") + "'): print(r['ID'], r['NAME'], r['NOTE'])\n");
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, "1 one None\n");
}

}  // namespace

// An N field of W characters holds W - 1 digits (one place is the sign's),
// the widest of 20 all 20; a text of a time's or timestamp's form that no
// day has is refused in the fields times and timestamps are (8 and 26
// characters), and taken as any text in others. The refusals name the
// field; dbfread reads the rows that were taken.
TEST_F(DbaseTest, NumberDigitsAndImpossibleTimesAreRefused)
{
    ASSERT_TRUE(Exec(conn, "CREATE TABLE LIMITS (ID NUMERIC(5,0), N6 NUMERIC(6,0), N12 NUMERIC(12,2), "
                           "N20 NUMERIC(20,0), TM TIME, TS TIMESTAMP, C9 CHAR(9))"))
        << ErrorText();
    const struct {
        const char* column;
        const char* value;
        const char* error;  // empty: taken
    } cases[] = {
        {"N6", "99999", ""},
        {"N6", "-99999", ""},
        {"N6", "999999", "value 999999 does not fit field N6 (larger than the precision allowed: 5 digits"},
        {"N6", "'999999'", "does not fit field N6"},
        {"N6", "999999.4", "does not fit field N6"},
        {"N6", "1e5", "does not fit field N6"},
        {"N12", "99999999.99", ""},
        {"N12", "999999999.99", "value 999999999.99 does not fit field N12 (larger than the precision allowed: 10"},
        {"N12", "0.5", ""},
        {"N20", "12345678901234567890", ""},
        {"TM", "'23:59:59'", ""},
        {"TM", "'24:00:00'", "'24:00:00' is not a valid time for field TM"},
        {"TM", "'24:00:01'", "'24:00:01' is not a valid time for field TM"},
        {"TM", "'12:60:00'", "not a valid time for field TM"},
        {"TM", "'late'", ""},
        {"TS", "'2000-02-29 00:00:00'", ""},
        {"TS", "'2024-02-29 23:59:59.999999'", ""},
        {"TS", "'1900-02-29 00:00:00'", "'1900-02-29 00:00:00' is not a valid timestamp for field TS"},
        {"TS", "'2023-02-29 12:00:00.5'", "not a valid timestamp for field TS"},
        {"TS", "'2024-01-01 24:00:00'", "not a valid timestamp for field TS"},
        {"TS", "'0000-01-01 00:00:00'", "not a valid timestamp for field TS"},
        {"C9", "'24:00:01'", ""},
    };
    int id = 0;
    for (const auto& c : cases) {
        ++id;
        const std::string sql = "INSERT INTO LIMITS (ID, " + std::string(c.column) + ") VALUES (" +
                                std::to_string(id) + ", " + c.value + ")";
        EXPECT_EQ(Exec(conn, sql), *c.error == '\0') << sql << ": " << ErrorText();
        if (*c.error) {
            EXPECT_NE(ErrorText().find(c.error), std::string::npos) << sql << ": " << ErrorText();
        }
    }
    // An UPDATE is refused as an INSERT is.
    EXPECT_FALSE(Exec(conn, "UPDATE LIMITS SET N6 = 100000 WHERE ID = 1"));
    EXPECT_NE(ErrorText().find("does not fit field N6"), std::string::npos) << ErrorText();
    EXPECT_FALSE(Exec(conn, "UPDATE LIMITS SET TM = '24:00:01' WHERE ID = 1"));
    EXPECT_NE(ErrorText().find("not a valid time for field TM"), std::string::npos) << ErrorText();
    auto out = Python(dir, "import dbfread\n"
                           "for r in dbfread.DBF('" + (dir / "LIMITS.DBF") + "', char_decode_errors='replace'):\n"
                           "    v = [x for k, x in r.items() if k != 'ID' and x not in (None, '')]\n"
                           "    print(int(r['ID']), v[0] if len(v) == 1 else v)\n");
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, "1 99999\n2 -99999\n7 99999999.99\n9 0.5\n10 12345678901234567890\n11 23:59:59\n15 late\n"
                    "16 2000-02-29 00:00:00\n17 2024-02-29 23:59:59.999999\n22 24:00:01\n");
}
