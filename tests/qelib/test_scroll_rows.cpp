// A scrollable result larger than the rows it keeps in memory: every row
// reads back as read, in any order, and edits and deletes through it reach
// the table and show when the row is read again.
#include "tests/qelib/qetest.h"

#include <dirent.h>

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

}  // namespace
