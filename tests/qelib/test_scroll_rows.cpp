// A scrollable result larger than the rows it keeps in memory: every row
// reads back as read, in any order, and edits and deletes through it reach
// the table and show when the row is read again.
#include "tests/qelib/qetest.h"

#include <dirent.h>
#include <sqlite3.h>

#include <chrono>
#include <fstream>

#include <random>

using namespace qetest;

namespace {

constexpr int kRows = 6000;
constexpr int kTexts = 8;  // eight 250-byte texts a row: about 12 MB in all, past the bound

std::string TextOf(int id, int field) { return std::string(240, char('a' + (id + field) % 26)) + std::to_string(id); }

int OpenTemporaryFiles() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (dirent* e = readdir(d)) {
            char target[512] = {};
            const std::string link = std::string("/proc/self/fd/") + e->d_name;
            if (readlink(link.c_str(), target, sizeof target - 1) > 0 && std::strstr(target, "qerows")) ++n;
        }
        closedir(d);
    }
    return n;
}

class ScrollRows : public ::testing::Test {
protected:
    void SetUp() override {
        QueryLibInit();
        conn = QueryLibConnect(("DSN=QEDBF;DB=" + dir.str()).c_str());
        ASSERT_NE(conn, 0) << ErrorText();
        std::string create = "CREATE TABLE WIDE (ID NUMERIC(8,0)";
        for (int f = 0; f < kTexts; ++f) create += ", T" + std::to_string(f) + " CHAR(250)";
        ASSERT_TRUE(Exec(conn, create + ")")) << ErrorText();
        ASSERT_EQ(QueryLibBeginTrans(conn), QE_OK) << ErrorText();
        for (int id = 1; id <= kRows; ++id) {
            std::string sql = "INSERT INTO WIDE VALUES (" + std::to_string(id);
            for (int f = 0; f < kTexts; ++f) sql += ", '" + TextOf(id, f) + "'";
            ASSERT_TRUE(Exec(conn, sql + ")")) << ErrorText();
        }
        ASSERT_EQ(QueryLibCommit(conn), QE_OK) << ErrorText();
    }
    void TearDown() override { QueryLibDisconnect(conn); }

    // The id and last text the statement shows for its current row.
    void ExpectRow(int id) {
        EXPECT_EQ(std::atoi(idBuf), id);
        EXPECT_EQ(std::string(lastBuf), TextOf(id, kTexts - 1));
    }

    TempDir dir;
    short conn = 0;
    char idBuf[32] = {};
    char lastBuf[300] = {};
    long idLen = sizeof idBuf - 1, lastLen = sizeof lastBuf - 1;
};

TEST_F(ScrollRows, RowsBeyondTheMemoryBoundReadBackEditAndDelete) {
    std::string sql = "SELECT ID";
    for (int f = 0; f < kTexts; ++f) sql += ", T" + std::to_string(f);
    QueryLibSetCursorKind(conn, QE_CURSOR_SCROLL);
    short st = QueryLibExecute(conn, (sql + " FROM WIDE ORDER BY ID").c_str());
    ASSERT_NE(st, 0) << ErrorText();
    ASSERT_EQ(QueryLibRowCount(st), kRows);
    // The rows went to a temporary file that has no name.
    EXPECT_EQ(OpenTemporaryFiles(), 1);
    ASSERT_EQ(QueryLibBindColumn(st, 1, idBuf, &idLen, ""), QE_OK);
    ASSERT_EQ(QueryLibBindColumn(st, short(kTexts + 1), lastBuf, &lastLen, ""), QE_OK);

    std::mt19937 rng(7);
    for (int i = 0; i < 300; ++i) {
        const int n = int(rng() % kRows) + 1;
        ASSERT_EQ(QueryLibFetchRow(st, n), QE_OK) << n << ": " << ErrorText();
        ExpectRow(n);
    }
    // In order from the first row: rows read from the file in blocks, many
    // of them across a block's end.
    ASSERT_EQ(QueryLibFetchRow(st, 1), QE_OK);
    ExpectRow(1);
    for (int n = 2; n <= kRows; ++n) {
        ASSERT_EQ(QueryLibFetchNext(st), QE_OK) << n << ": " << ErrorText();
        ExpectRow(n);
    }
    ASSERT_EQ(QueryLibFetchRow(st, kRows), QE_OK);
    for (int n = kRows - 1; n >= 1; --n) {
        ASSERT_EQ(QueryLibFetchPrev(st), QE_OK);
        ExpectRow(n);
    }

    // An edit of an early row, long spilled: written, and shown after the
    // cursor has been far away.
    ASSERT_EQ(QueryLibFetchRow(st, 10), QE_OK);
    std::strcpy(lastBuf, "changed");
    lastLen = 7;
    ASSERT_EQ(QueryLibPutBoundColumns(st), QE_OK) << ErrorText();
    ASSERT_EQ(QueryLibWriteRow(st), 0) << ErrorText();
    lastLen = sizeof lastBuf - 1;
    ASSERT_EQ(QueryLibFetchRow(st, kRows - 1), QE_OK);
    ASSERT_EQ(QueryLibFetchRow(st, 10), QE_OK);
    EXPECT_EQ(std::string(lastBuf), "changed");

    // A delete of another early row: the rows after it move up by one.
    ASSERT_EQ(QueryLibFetchRow(st, 20), QE_OK);
    ASSERT_EQ(QueryLibDeleteRow(st), QE_OK) << ErrorText();
    EXPECT_EQ(QueryLibRowCount(st), kRows - 1);
    ASSERT_EQ(QueryLibFetchRow(st, 20), QE_OK);
    ExpectRow(21);
    ASSERT_EQ(QueryLibFetchRow(st, kRows - 1), QE_OK);
    ExpectRow(kRows);
    QueryLibEndStatement(st);
    EXPECT_EQ(OpenTemporaryFiles(), 0);

    // The table holds both changes.
    short other = QueryLibConnect(("DSN=QEDBF;DB=" + dir.str()).c_str());
    ASSERT_NE(other, 0) << ErrorText();
    EXPECT_EQ(Show(Query(other, "SELECT COUNT(*) FROM WIDE")), std::to_string(kRows - 1) + "\n");
    EXPECT_EQ(Show(Query(other, "SELECT ID FROM WIDE WHERE ID = 20")), "");
    EXPECT_EQ(Show(Query(other, "SELECT T7 FROM WIDE WHERE ID = 10")), "changed\n");
    QueryLibDisconnect(other);
}

// The answer of sqlite3 itself over the file: the statement's rows, each
// column's text, "|" between.
std::vector<std::string> SqliteRows(const std::string& file, const std::string& sql) {
    std::vector<std::string> rows;
    sqlite3* db = nullptr;
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    while (st && sqlite3_step(st) == SQLITE_ROW) {
        std::string row;
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
            const unsigned char* t = sqlite3_column_text(st, i);
            row += (i ? "|" : "") + std::string(t ? reinterpret_cast<const char*>(t) : "");
        }
        rows.push_back(row);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
}

// On a database file (write-ahead mode) a scrollable result is read as it
// is fetched. A writer on another connection is not kept out meanwhile, and
// the result keeps showing the file as it stood at its opening; anything
// else run on the result's own connection first reads it whole; a failure
// at a later row is given at that row and at every reach past it, so a
// result cut short never reads as complete.
TEST(ScrollRowsFile, ReadAsFetchedKeepsNoWriterOutAndShowsItsOpening) {
    constexpr int kJoined = 3000;
    TempDir dir;
    const std::string file = dir / "ora.db";
    std::ofstream(file).flush();
    QueryLibInit();
    const std::string cs = "DSN=QEOR;SRVR=" + file + ";";
    short conn = QueryLibConnect(cs.c_str());
    ASSERT_NE(conn, 0) << ErrorText();
    ASSERT_TRUE(Exec(conn, "CREATE TABLE T (ID NUMBER(10,0), K NUMBER(10,0))")) << ErrorText();
    ASSERT_TRUE(Exec(conn, "CREATE TABLE U (K NUMBER(10,0), NAME VARCHAR2(20))")) << ErrorText();
    ASSERT_TRUE(Exec(conn, "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " +
                               std::to_string(kJoined) + ") INSERT INTO T SELECT x, x % 10 FROM c"))
        << ErrorText();
    ASSERT_TRUE(Exec(conn, "WITH RECURSIVE c(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM c WHERE x < 9) "
                           "INSERT INTO U SELECT x, 'name ' || x FROM c"))
        << ErrorText();
    const std::string join = "SELECT T.ID, U.NAME FROM T, U WHERE T.K = U.K ORDER BY T.ID";
    const std::vector<std::string> before = SqliteRows(file, join);
    ASSERT_EQ(before.size(), size_t(kJoined));

    char id[32] = {}, name[32] = {};
    long idLen = sizeof id - 1, nameLen = sizeof name - 1;
    auto shown = [&] { return std::string(id) + "|" + name; };
    QueryLibSetCursorKind(conn, QE_CURSOR_SCROLL);
    short st = QueryLibExecute(conn, join.c_str());
    ASSERT_NE(st, 0) << ErrorText();
    ASSERT_EQ(QueryLibBindColumn(st, 1, id, &idLen, ""), QE_OK);
    ASSERT_EQ(QueryLibBindColumn(st, 2, name, &nameLen, ""), QE_OK);
    ASSERT_EQ(QueryLibFetchNext(st), QE_OK) << ErrorText();
    EXPECT_EQ(shown(), before[0]);

    // Another connection writes both tables while the result is open, at
    // once: no wait for the reader.
    short writer = QueryLibConnect(cs.c_str());
    ASSERT_NE(writer, 0) << ErrorText();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(Exec(writer, "INSERT INTO T VALUES (" + std::to_string(kJoined + 1) + ", 1)")) << ErrorText();
    ASSERT_TRUE(Exec(writer, "UPDATE U SET NAME = 'renamed' WHERE K = 3")) << ErrorText();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    const std::vector<std::string> after = SqliteRows(file, join);
    ASSERT_EQ(after.size(), size_t(kJoined + 1));

    // Half the rows in order, then a statement on the result's connection:
    // the rest of the result still shows the file as at its opening.
    for (int n = 2; n <= kJoined / 2; ++n) {
        ASSERT_EQ(QueryLibFetchNext(st), QE_OK) << n << ": " << ErrorText();
        ASSERT_EQ(shown(), before[size_t(n - 1)]);
    }
    EXPECT_EQ(Show(Query(conn, "SELECT COUNT(*) FROM T")), std::to_string(kJoined + 1) + "\n");
    for (int n = kJoined / 2 + 1; n <= kJoined; ++n) {
        ASSERT_EQ(QueryLibFetchNext(st), QE_OK) << n << ": " << ErrorText();
        ASSERT_EQ(shown(), before[size_t(n - 1)]);
    }
    EXPECT_NE(QueryLibFetchNext(st), QE_OK);
    EXPECT_EQ(QueryLibStatus(), QE_EOF);
    EXPECT_EQ(QueryLibRowCount(st), kJoined);
    ASSERT_EQ(QueryLibFetchRow(st, 7), QE_OK);
    EXPECT_EQ(shown(), before[6]);
    QueryLibEndStatement(st);

    // A result opened now, counted before it is read: the file as it is.
    QueryLibSetCursorKind(conn, QE_CURSOR_SCROLL);
    st = QueryLibExecute(conn, join.c_str());
    ASSERT_NE(st, 0) << ErrorText();
    EXPECT_EQ(QueryLibRowCount(st), kJoined + 1);
    idLen = sizeof id - 1;
    nameLen = sizeof name - 1;
    ASSERT_EQ(QueryLibBindColumn(st, 1, id, &idLen, ""), QE_OK);
    ASSERT_EQ(QueryLibBindColumn(st, 2, name, &nameLen, ""), QE_OK);
    for (int n = 1; n <= kJoined + 1; ++n) {
        ASSERT_EQ(QueryLibFetchRow(st, n), QE_OK) << n << ": " << ErrorText();
        ASSERT_EQ(shown(), after[size_t(n - 1)]);
    }
    QueryLibEndStatement(st);

    // A failure at a later row (an integer overflow of its condition at
    // ID 5, wherever the join reads it): the rows before it, then the
    // failure, again at every later reach, and in the count.
    QueryLibSetCursorKind(conn, QE_CURSOR_SCROLL);
    st = QueryLibExecute(conn, "SELECT T.ID, U.NAME FROM T, U WHERE T.K = U.K AND "
                               "abs(CASE WHEN T.ID = 5 THEN -9223372036854775807 - 1 ELSE 1 END) > 0");
    ASSERT_NE(st, 0) << ErrorText();
    idLen = sizeof id - 1;
    ASSERT_EQ(QueryLibBindColumn(st, 1, id, &idLen, ""), QE_OK);
    int read = 0;
    while (QueryLibFetchNext(st) == QE_OK) ++read;
    EXPECT_EQ(QueryLibStatus(), QE_ERROR);
    EXPECT_GT(read, 0);
    EXPECT_LT(read, kJoined);
    const std::string failure = ErrorText();
    EXPECT_NE(failure.find("overflow"), std::string::npos) << failure;
    EXPECT_NE(QueryLibFetchRow(st, read + 1), QE_OK);
    EXPECT_EQ(ErrorText(), failure);
    QueryLibRowCount(st);
    EXPECT_EQ(QueryLibStatus(), QE_ERROR);
    EXPECT_EQ(ErrorText(), failure);
    ASSERT_EQ(QueryLibFetchRow(st, 1), QE_OK) << ErrorText();
    QueryLibEndStatement(st);

    QueryLibDisconnect(writer);
    QueryLibDisconnect(conn);
}

}  // namespace
