// The bridge module against the private PostgreSQL server: slots, cursors,
// positioned statements, commit and rollback, column values of every type,
// the database directory and the catalogue views.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "db2bridge/vlmdb2.h"
#include "pg_database.h"

namespace {

// What the bridge reported through the callbacks.
struct Recorded {
  long code = 0;
  std::string text;
  long id = 0;
  std::string file;
  long line = 0;
  int clears = 0;
} rec;

// Stores the formatted text and code and clears id, so that rec shows which kind of callback came
// last; the code is handed back unchanged.
__attribute__((format(printf, 2, 3))) long RecordCode(long code, const char* format, ...) {
  char buf[4096];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  rec.code = code;
  rec.text = buf;
  rec.id = 0;
  return code;
}

// The counterpart for reports by number and source place; it clears code for the same reason.
long RecordId(long id, const char* file, long line) {
  rec.id = id;
  rec.file = file;
  rec.line = line;
  rec.code = 0;
  return id;
}

long RecordClear() {
  ++rec.clears;
  // Clears every field but keeps the running count of clears.
  rec = Recorded{0, "", 0, "", 0, rec.clears};
  return 0;
}

using Rows = std::vector<std::vector<std::string>>;

// All rows of a query as texts ("<null>" for NULL), through the bridge.
Rows Select(const std::string& sql) {
  // Reads until DB2FetchNext stops answering 0; 200 is expected as the end of the rows, and a null
  // data pointer stands for NULL.
  short h = 0, cols = 0;
  EXPECT_EQ(DB2Open(&h, sql.c_str(), &cols), 0) << sql << ": " << rec.text;
  Rows rows;
  long rc;
  while ((rc = DB2FetchNext(h)) == 0) {
    auto& row = rows.emplace_back();
    for (short c = 0; c < cols; ++c) {
      char* data = nullptr;
      EXPECT_EQ(DB2GetColumn(h, c, &data), 0);
      row.push_back(data ? data : "<null>");
    }
  }
  EXPECT_EQ(rc, 200) << sql << ": " << rec.text;
  EXPECT_EQ(DB2Close(h), 0);
  return rows;
}

// Runs a statement without result columns; returns the DB2Open result.
long Exec(const std::string& sql) {
  // cols starts at -1 so that the check proves the open wrote 0.
  short h = 0, cols = -1;
  long rc = DB2Open(&h, sql.c_str(), &cols);
  // Only a successful open is closed: a failed open holds no slot (see SixteenSlots).
  if (rc == 0) {
    EXPECT_EQ(cols, 0) << sql;
    EXPECT_EQ(DB2Close(h), 0);
  }
  return rc;
}

// Before the first connect every statement function answers 205; a failed
// first connect still counts as initialised.
class BridgeEnvironment : public ::testing::Environment {
 public:
  // Runs once, before every test. The callbacks are registered first, because the 205 answers
  // below are checked through rec.
  void SetUp() override {
    DB2SetErrorPtrs(RecordCode, RecordId, RecordClear);
    short h = 0, cols = 0;
    char* data = nullptr;
    EXPECT_EQ(DB2Initialized(), 0);
    // Before any connect, each statement function answers 205, reported by number with the source
    // "VLMDB2".
    EXPECT_EQ(DB2Open(&h, "SELECT 1", &cols), 205);
    EXPECT_EQ(rec.id, 205);
    EXPECT_EQ(rec.file, "VLMDB2");
    EXPECT_EQ(DB2Close(1), 205);
    EXPECT_EQ(DB2FetchNext(1), 205);
    EXPECT_EQ(DB2GetColumn(1, 0, &data), 205);
    EXPECT_EQ(DB2CursorExecute(1, "DELETE FROM T"), 205);
    EXPECT_EQ(DB2Commit(), 205);
    EXPECT_EQ(DB2Rollback(), 205);
    EXPECT_EQ(DB2Disconnect(), 205);

    // A connect to a database that does not exist fails with -1013 through the code callback, yet
    // the bridge counts as initialised from then on and stops answering 205.
    EXPECT_EQ(DB2Connect("nosuchdb", 0), -1013);
    EXPECT_EQ(rec.code, -1013);
    EXPECT_EQ(DB2Initialized(), 1);
    EXPECT_NE(DB2Commit(), 205);
    EXPECT_NE(DB2Open(&h, "SELECT 1", &cols), 205);

    // Starting and stopping the database manager hand on the client's
    // answers and report nothing: a reachable server, nothing in use.
    rec = Recorded{};
    // rec is cleared beforehand so that the check that these calls report nothing cannot see the
    // failed connect.
    EXPECT_EQ(DB2Start(), 0);
    EXPECT_EQ(DB2Stop(), 0);

    // The connection that every later test shares; they all run in this one session.
    ASSERT_EQ(DB2Connect(testpg::Database().c_str(), 0), 0) << rec.text;
    EXPECT_EQ(rec.code, 0);
    // A database in use keeps the manager from stopping.
    rec = Recorded{};
    // Stopping fails while connected, with -1025 as the result only, and neither callback is
    // called.
    EXPECT_EQ(DB2Stop(), -1025);
    EXPECT_EQ(rec.code, 0);
    EXPECT_EQ(rec.id, 0);
  }
};
// gtest takes ownership of the environment; the variable exists only so that registration happens
// during static initialisation.
const auto* env = ::testing::AddGlobalTestEnvironment(new BridgeEnvironment);

TEST(Bridge, ExportsItsFunctionsByName) {
  // RTLD_NOW resolves every symbol at load, so a module with an unresolved reference fails here.
  void* module = dlopen(TEST_BINARY_DIR "/lib/libvlmdb2.so", RTLD_NOW);
  ASSERT_NE(module, nullptr) << dlerror();
  // Looked up by plain name, so each function must be exported with C linkage.
  for (const char* name : {"DB2SetErrorPtrs", "DB2Initialized", "DB2Start", "DB2Stop", "DB2Connect",
                           "DB2Disconnect", "DB2Open", "DB2Close", "DB2Commit", "DB2Rollback",
                           "DB2CursorExecute", "DB2FetchNext", "DB2ColumnName", "DB2ColumnType",
                           "DB2GetColumn", "DB2OpenDbDir", "DB2GetNextDbDir", "DB2CloseDbDir", "DB2Prepare",
                           "DB2Execute", "DB2ExecuteSet"})
    EXPECT_NE(dlsym(module, name), nullptr) << name;
  dlclose(module);
}

TEST(Bridge, SixteenSlots) {
  ASSERT_EQ(Exec("CREATE TABLE SLOTS (ID INTEGER)"), 0) << rec.text;
  ASSERT_EQ(Exec("INSERT INTO SLOTS VALUES (1)"), 0);
  short handles[16], cols = 0;
  // Slots are handed out as 1 to 16, in the order of opening.
  for (short& h : handles) ASSERT_EQ(DB2Open(&h, "SELECT ID FROM SLOTS", &cols), 0) << rec.text;
  for (int k = 0; k < 16; ++k) EXPECT_EQ(handles[k], k + 1);
  short extra = 0;
  // A seventeenth open finds no free slot and answers 209.
  EXPECT_EQ(DB2Open(&extra, "SELECT ID FROM SLOTS", &cols), 209);
  EXPECT_EQ(rec.id, 209);
  // Handles outside 1..16 answer 210; closing slot 5 a second time, or fetching from it, answers
  // 100.
  EXPECT_EQ(DB2Close(0), 210);
  EXPECT_EQ(DB2Close(17), 210);
  EXPECT_EQ(rec.id, 210);
  EXPECT_EQ(DB2Close(5), 0);
  EXPECT_EQ(DB2Close(5), 100);
  EXPECT_EQ(rec.id, 100);
  EXPECT_EQ(DB2FetchNext(5), 100);

  // A failed open leaves its slot free for the next one.
  short h = 0;
  // The server's error reaches the code callback with its own text, which names the table folded
  // to lower case; the handle stays 0.
  EXPECT_EQ(DB2Open(&h, "SELECT ID FROM NOSUCHTABLE", &cols), -204);
  EXPECT_EQ(rec.code, -204);
  EXPECT_NE(rec.text.find("nosuchtable"), std::string::npos) << rec.text;
  EXPECT_EQ(h, 0);
  // Slot 5 is the only free slot, and the open takes it.
  EXPECT_EQ(DB2Open(&h, "SELECT ID FROM SLOTS", &cols), 0);
  EXPECT_EQ(h, 5);
  // Every slot is closed so that later tests start with all sixteen free.
  for (short k = 1; k <= 16; ++k) EXPECT_EQ(DB2Close(k), 0);
  short null = 0;
  // A null handle pointer or a null statement answers 97.
  EXPECT_EQ(DB2Open(nullptr, "SELECT 1", &null), 97);
  EXPECT_EQ(DB2Open(&null, nullptr, &null), 97);
}

TEST(Bridge, StatementWithoutColumnsRunsAndHoldsItsSlot) {
  ASSERT_EQ(Exec("CREATE TABLE HOLD (ID INTEGER, NAME VARCHAR(10))"), 0);
  ASSERT_EQ(Exec("INSERT INTO HOLD VALUES (1, 'a')"), 0);
  short h = 0, cols = -1;
  // The UPDATE runs at open: no result columns, but the slot stays taken until it is closed.
  ASSERT_EQ(DB2Open(&h, "UPDATE HOLD SET NAME = 'b'", &cols), 0) << rec.text;
  EXPECT_EQ(cols, 0);
  // A slot without a cursor answers 100 to fetches and to positioned statements alike.
  EXPECT_EQ(DB2FetchNext(h), 100);  // no cursor to fetch from
  EXPECT_EQ(rec.id, 100);
  EXPECT_EQ(DB2CursorExecute(h, "DELETE FROM HOLD"), 100);
  short other = 0;
  ASSERT_EQ(DB2Open(&other, "SELECT NAME FROM HOLD", &cols), 0);
  // The held slot is not handed out again.
  EXPECT_NE(other, h);
  EXPECT_EQ(DB2Close(other), 0);
  // The UPDATE already took effect before its slot was closed.
  EXPECT_EQ(Select("SELECT NAME FROM HOLD"), (Rows{{"b"}}));
  EXPECT_EQ(DB2Close(h), 0);
  EXPECT_EQ(DB2Close(h), 100);
  // A searched UPDATE or DELETE that finds no row (+100) ran as it should.
  EXPECT_EQ(Exec("UPDATE HOLD SET NAME = 'c' WHERE ID = 99"), 0) << rec.text;
  EXPECT_EQ(Exec("DELETE FROM HOLD WHERE ID = 99"), 0) << rec.text;
}

TEST(Bridge, ReadOnlyCursorFetchesToTheEndAcrossACommit) {
  ASSERT_EQ(Exec("CREATE TABLE EOFT (ID INTEGER)"), 0);
  for (int i = 1; i <= 3; ++i) ASSERT_EQ(Exec("INSERT INTO EOFT VALUES (" + std::to_string(i) + ")"), 0);
  short h = 0, cols = 0;
  ASSERT_EQ(DB2Open(&h, "SELECT ID FROM EOFT ORDER BY ID", &cols), 0);
  char* data = nullptr;
  ASSERT_EQ(DB2FetchNext(h), 0);
  ASSERT_EQ(DB2GetColumn(h, 0, &data), 0);
  EXPECT_STREQ(data, "1");
  // A commit in the middle of the rows: the read-only cursor goes on with rows 2 and 3.
  EXPECT_EQ(DB2Commit(), 0);
  for (const char* want : {"2", "3"}) {
    ASSERT_EQ(DB2FetchNext(h), 0) << rec.text;
    ASSERT_EQ(DB2GetColumn(h, 0, &data), 0);
    EXPECT_STREQ(data, want);
  }
  // The end of the rows is 200, reported by number from "VLMDB2".
  EXPECT_EQ(DB2FetchNext(h), 200);
  EXPECT_EQ(rec.id, 200);
  EXPECT_EQ(rec.file, "VLMDB2");
  // A column index outside 0..cols-1 answers 211 and sets data to null.
  EXPECT_EQ(DB2GetColumn(h, 1, &data), 211);
  EXPECT_EQ(DB2GetColumn(h, -1, &data), 211);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(DB2Close(h), 0);
  // The separate connection sees only committed rows, so this count proves that DB2Commit
  // committed the inserts; the unquoted name is folded to lower case.
  EXPECT_EQ(testpg::Query("SELECT count(*) FROM eoft"), "3");  // committed
}

// Two cursors over 5,000 rows, read in turns, with an insert after row 100 and a commit after row
// 1,500 of each.
TEST(Bridge, CursorsReadingAheadInterleaveWithOtherWork) {
  ASSERT_EQ(Exec("CREATE TABLE MANY (ID INTEGER)"), 0);
  ASSERT_EQ(Exec("INSERT INTO MANY SELECT G FROM GENERATE_SERIES(1, 5000) G"), 0) << rec.text;
  short a = 0, b = 0, cols = 0;
  ASSERT_EQ(DB2Open(&a, "SELECT ID FROM MANY ORDER BY ID", &cols), 0);
  ASSERT_EQ(DB2Open(&b, "SELECT ID FROM MANY ORDER BY ID DESC", &cols), 0);
  long sumA = 0, sumB = 0, rowsA = 0, rowsB = 0;
  auto next = [&](short h, long& sum, long& rows) {
    long rc = DB2FetchNext(h);
    if (rc != 0) return rc;
    char* data = nullptr;
    EXPECT_EQ(DB2GetColumn(h, 0, &data), 0);
    sum += std::atol(data);
    ++rows;
    return 0L;
  };
  for (int i = 0; i < 3000; ++i) {
    ASSERT_EQ(next(a, sumA, rowsA), 0);
    ASSERT_EQ(next(b, sumB, rowsB), 0);
    if (i == 100) {
      // The inserted 0 shows in neither cursor: each still counts 5,000 rows and sums 1..5000 =
      // 12,502,500, so both read the rows as they were at open.
      EXPECT_EQ(Exec("INSERT INTO MANY VALUES (0)"), 0);
    }
    if (i == 1500) {
      EXPECT_EQ(DB2Commit(), 0);
    }
  }
  while (next(a, sumA, rowsA) == 0) {}
  while (next(b, sumB, rowsB) == 0) {}
  EXPECT_EQ(rowsA, 5000);
  EXPECT_EQ(rowsB, 5000);
  EXPECT_EQ(sumA, 5000L * 5001 / 2);
  EXPECT_EQ(sumB, 5000L * 5001 / 2);
  EXPECT_EQ(DB2Close(a), 0);
  EXPECT_EQ(DB2Close(b), 0);
  // 5,001 = the 5,000 rows plus the 0, committed by the commit inside the loop.
  EXPECT_EQ(testpg::Query("SELECT count(*) FROM many"), "5001");
}

TEST(Bridge, PositionedUpdateAndDeleteOnACursorForUpdate) {
  ASSERT_EQ(Exec("CREATE TABLE POS (ID INTEGER NOT NULL, NAME CHAR(8))"), 0);
  for (int i = 1; i <= 3; ++i)
    ASSERT_EQ(Exec("INSERT INTO POS VALUES (" + std::to_string(i) + ", 'n" + std::to_string(i) + "')"), 0);
  short h = 0, cols = 0;
  ASSERT_EQ(DB2Open(&h, "SELECT ID, NAME FROM POS ORDER BY ID FOR UPDATE OF NAME", &cols), 0) << rec.text;
  ASSERT_EQ(DB2FetchNext(h), 0);
  // The UPDATE has no WHERE, yet only the fetched row 1 changes: the statement is restricted to
  // the cursor's current row.
  EXPECT_EQ(DB2CursorExecute(h, "UPDATE POS SET NAME='changed'"), 0) << rec.text;
  ASSERT_EQ(DB2FetchNext(h), 0);
  // Likewise only row 2, the row now fetched, is deleted.
  EXPECT_EQ(DB2CursorExecute(h, "DELETE FROM POS"), 0) << rec.text;
  EXPECT_EQ(DB2Commit(), 0);
  // A cursor FOR UPDATE does not outlive the commit; closing it is quiet.
  EXPECT_EQ(DB2FetchNext(h), -501);
  EXPECT_EQ(DB2Close(h), 0) << rec.text;
  // Row 1 changed, row 2 gone, row 3 untouched.
  EXPECT_EQ(Select("SELECT ID, NAME FROM POS ORDER BY ID"), (Rows{{"1", "changed"}, {"3", "n3"}}));

  // A read-only cursor names no row that a positioned statement could change.
  ASSERT_EQ(DB2Open(&h, "SELECT ID FROM POS", &cols), 0);
  ASSERT_EQ(DB2FetchNext(h), 0);
  // The read-only cursor answers -510 and reports it through the code callback.
  EXPECT_EQ(DB2CursorExecute(h, "DELETE FROM POS"), -510);
  EXPECT_EQ(rec.code, -510);
  EXPECT_EQ(DB2Close(h), 0);
}

// The clause the bridge appends must not fall into the caller's comment:
// the statement would then change every row.
TEST(Bridge, PositionedStatementEndingInACommentIsRefused) {
  ASSERT_EQ(Exec("CREATE TABLE CMT (ID INTEGER, V INTEGER)"), 0);
  ASSERT_EQ(Exec("INSERT INTO CMT VALUES (1, 0), (2, 0)"), 0);
  short h = 0, cols = 0;
  ASSERT_EQ(DB2Open(&h, "SELECT ID, V FROM CMT ORDER BY ID FOR UPDATE", &cols), 0) << rec.text;
  ASSERT_EQ(DB2FetchNext(h), 0);
  // A statement ending in a comment answers -104 and changes nothing; the same statement without a
  // comment changes only the fetched row 1, as the rows below show.
  EXPECT_EQ(DB2CursorExecute(h, "DELETE FROM CMT --note"), -104);
  EXPECT_EQ(DB2CursorExecute(h, "UPDATE CMT SET V = 9 --"), -104);
  EXPECT_EQ(DB2CursorExecute(h, "UPDATE CMT SET V = 5"), 0) << rec.text;
  EXPECT_EQ(DB2Close(h), 0);
  EXPECT_EQ(Select("SELECT ID, V FROM CMT ORDER BY ID"), (Rows{{"1", "5"}, {"2", "0"}}));
}

TEST(Bridge, ExactNumbersStayExact) {
  // 9007199254740993 is 2^53 + 1, which a double cannot hold, so a value that passed through a
  // double would come back changed.
  ASSERT_EQ(Exec("CREATE TABLE BIG (B BIGINT, N NUMERIC, W NUMERIC(40,3))"), 0);
  ASSERT_EQ(Exec("INSERT INTO BIG VALUES (9007199254740993, 123456789012345678901.0625, 1234567890123456789012.125), "
                 "(1, -0.5, 0)"),
            0);
  EXPECT_EQ(Select("SELECT B, N, W FROM BIG ORDER BY B DESC"),
            (Rows{{"9007199254740993", "123456789012345678901.0625", "1234567890123456789012.125"},
                  {"1", "-0.5", "0"}}));
  // The sums also stay exact: 9007199254740993 + 1 and 123456789012345678901.0625 - 0.5.
  EXPECT_EQ(Select("SELECT SUM(B), SUM(N) FROM BIG"), (Rows{{"9007199254740994", "123456789012345678900.5625"}}));
  // More integer digits than DB2 can hold is an error, not a rounded value.
  short h = 0, cols = 0;
  // N times 1e20 has 41 integer digits; the open succeeds and the error comes with the fetch.
  ASSERT_EQ(DB2Open(&h, "SELECT N * 1e20 FROM BIG ORDER BY B DESC", &cols), 0);
  EXPECT_EQ(DB2FetchNext(h), -304);
  EXPECT_EQ(DB2Close(h), 0);
}

TEST(Bridge, DatesOutsideDb2sRangeAreRefused) {
  // Each value opens without error and fails at the fetch with -181 and a text saying it is
  // outside the range; the two edge values below still pass, the timestamp in dashed form with six
  // fraction digits.
  for (const char* value : {"DATE '10000-01-01'", "DATE '0044-03-15 BC'", "CAST('infinity' AS DATE)",
                            "TIMESTAMP '10000-01-01 00:00:00'", "CAST('-infinity' AS TIMESTAMP)",
                            "TIMESTAMP '0001-01-01 00:00:00 BC'"}) {
    short h = 0, cols = 0;
    ASSERT_EQ(DB2Open(&h, (std::string("SELECT ") + value).c_str(), &cols), 0)
        << value << ": " << rec.text;
    EXPECT_EQ(DB2FetchNext(h), -181) << value;
    EXPECT_NE(rec.text.find("outside the range"), std::string::npos) << rec.text;
    EXPECT_EQ(DB2Close(h), 0);
  }
  EXPECT_EQ(Select("SELECT DATE '9999-12-31', TIMESTAMP '0001-01-01 00:00:00'"),
            (Rows{{"9999-12-31", "0001-01-01-00.00.00.000000"}}));
}

// A text longer than LONG VARCHAR arrives cut, before a character that does
// not fit, and says so; it never passes for the whole value.
TEST(Bridge, LongValuesArriveCutAndSaySo) {
  std::string text = "a";
  // One byte 'a', then two-byte characters starting at odd offsets, so the first 32,700 bytes end
  // on the first byte of a character and the cut is made at 32,699 bytes.
  for (int i = 0; i < 20000; ++i) text += "\xC3\xA9";  // 40,001 bytes; byte 32,700 is inside a character
  ASSERT_EQ(Exec("CREATE TABLE CUT (ID INTEGER, T TEXT)"), 0);
  // The table is committed so that the separate connection below can see it.
  ASSERT_EQ(Exec("COMMIT"), 0);
  // DB2's SQL refuses a text that long: PostgreSQL writes it itself.
  EXPECT_EQ(Exec("INSERT INTO CUT VALUES (1, '" + text + "'), (2, 'short')"), -404);
  // testpg::Query commits on its own connection, so the bridge's cursor sees both rows.
  testpg::Query("INSERT INTO cut VALUES (1, '" + text + "'), (2, 'short')");
  short h = 0, cols = 0;
  ASSERT_EQ(DB2Open(&h, "SELECT ID, T FROM CUT ORDER BY ID", &cols), 0);
  ASSERT_EQ(DB2FetchNext(h), 0);
  char* data = nullptr;
  // The cut value is still returned, together with DB2_VALUE_CUT and a message giving the byte
  // count.
  EXPECT_EQ(DB2GetColumn(h, 1, &data), DB2_VALUE_CUT);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::string(data), text.substr(0, 32699));
  EXPECT_EQ(rec.code, DB2_VALUE_CUT);
  EXPECT_NE(rec.text.find("cut to 32699 bytes"), std::string::npos) << rec.text;
  // A value that fits comes back with 0.
  ASSERT_EQ(DB2FetchNext(h), 0);
  EXPECT_EQ(DB2GetColumn(h, 1, &data), 0);
  EXPECT_STREQ(data, "short");
  EXPECT_EQ(DB2Close(h), 0);
}

TEST(Bridge, FailedFetchLeavesNoCursorBehind) {
  ASSERT_EQ(Exec("CREATE TABLE DIV (ID INTEGER, V INTEGER)"), 0);
  ASSERT_EQ(Exec("INSERT INTO DIV VALUES (1, 1), (2, 0)"), 0);
  ASSERT_EQ(DB2Commit(), 0);
  // The division by zero in row 2 must fail the fetch for a read-only cursor and for a FOR UPDATE
  // cursor alike.
  for (const char* sql : {"SELECT ID, 100 / V FROM DIV ORDER BY ID", "SELECT ID, 100 / V FROM DIV FOR UPDATE"}) {
    short h = 0, cols = 0;
    ASSERT_EQ(DB2Open(&h, sql, &cols), 0) << rec.text;
    long rc = 0;
    while ((rc = DB2FetchNext(h)) == 0) {
    }
    // 100 / 0 in row 2 fails the fetch with -802.
    EXPECT_EQ(rc, -802) << sql;
    EXPECT_EQ(DB2Close(h), 0) << rec.text;
    // The same cursor opens again at once, without a commit.
    EXPECT_EQ(Select("SELECT ID FROM DIV ORDER BY ID"), (Rows{{"1"}, {"2"}}));
  }
}

// -911: DB2 rolled back the whole unit of work, so that a retry applies the
// work once; the second connection's work goes on.
TEST(Bridge, DeadlockRollsBackTheUnitOfWork) {
  ASSERT_EQ(Exec("CREATE TABLE DL (ID INTEGER, V INTEGER)"), 0);
  ASSERT_EQ(Exec("INSERT INTO DL VALUES (1, 0), (2, 0)"), 0);
  ASSERT_EQ(DB2Commit(), 0);
  const char* keys[] = {"dbname", nullptr};
  const char* vals[] = {testpg::Database().c_str(), nullptr};
  // A second session over plain libpq, holding the other side of the deadlock.
  PGconn* other = PQconnectdbParams(keys, vals, 0);
  ASSERT_EQ(PQstatus(other), CONNECTION_OK);
  auto run = [&](const char* sql) {
    PGresult* r = PQexec(other, sql);
    EXPECT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << sql << PQerrorMessage(other);
    PQclear(r);
  };

  short h = 0, cols = 0;
  // Before the deadlock the unit of work holds an open cursor, an inserted row 3 and a lock on row
  // 1.
  ASSERT_EQ(DB2Open(&h, "SELECT ID FROM DL", &cols), 0);
  ASSERT_EQ(Exec("INSERT INTO DL VALUES (3, 0)"), 0);
  ASSERT_EQ(Exec("UPDATE DL SET V = 1 WHERE ID = 1"), 0);
  run("SET deadlock_timeout = '60s'");  // this side waits; ours finds the deadlock
  run("SET lock_timeout = '10s'");      // and fails, rather than waits for ever, on locks left held
  run("BEGIN");
  run("UPDATE dl SET v = 2 WHERE id = 2");
  // Sent without waiting: the other session blocks on row 1, which this unit of work holds.
  ASSERT_EQ(PQsendQuery(other, "UPDATE dl SET v = 2 WHERE id = 1"), 1);
  // This update waits on row 2, which the other session holds, so this side detects the deadlock
  // and answers -911.
  EXPECT_EQ(Exec("UPDATE DL SET V = 1 WHERE ID = 2"), -911);
  EXPECT_EQ(rec.code, -911);
  // Once this unit of work is rolled back, the other session's waiting update completes; its
  // results are read before COMMIT.
  while (PGresult* r = PQgetResult(other)) {
    EXPECT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << PQerrorMessage(other);
    PQclear(r);
  }
  run("COMMIT");
  PQfinish(other);
  // The cursor went with the unit of work; the connection goes on.
  EXPECT_EQ(DB2FetchNext(h), 100);
  EXPECT_EQ(DB2Close(h), 0);
  // Both rows show the other session's v = 2; this side's update of row 1 was rolled back.
  EXPECT_EQ(Select("SELECT ID, V FROM DL ORDER BY ID"), (Rows{{"1", "2"}, {"2", "2"}}));
  // Row 3 is inserted again and exactly one remains after the commit, so the first insert was
  // rolled back with the rest.
  ASSERT_EQ(Exec("INSERT INTO DL VALUES (3, 0)"), 0);
  ASSERT_EQ(DB2Commit(), 0);
  EXPECT_EQ(testpg::Query("SELECT count(*) FROM dl WHERE id = 3"), "1");
}

TEST(Bridge, RollbackClosesEveryCursor) {
  ASSERT_EQ(Exec("CREATE TABLE RB (ID INTEGER)"), 0);
  ASSERT_EQ(Exec("INSERT INTO RB VALUES (1)"), 0);
  ASSERT_EQ(DB2Commit(), 0);
  short a = 0, b = 0, cols = 0;
  ASSERT_EQ(DB2Open(&a, "SELECT ID FROM RB", &cols), 0);
  // One read-only cursor and one FOR UPDATE cursor positioned on a row, both open at the rollback.
  ASSERT_EQ(DB2Open(&b, "SELECT ID FROM RB FOR UPDATE OF ID", &cols), 0);
  ASSERT_EQ(DB2FetchNext(b), 0);
  ASSERT_EQ(Exec("INSERT INTO RB VALUES (2)"), 0);
  EXPECT_EQ(DB2Rollback(), 0);
  // After the rollback both cursors answer 100 to positioned statements and fetches, and still
  // close with 0.
  EXPECT_EQ(DB2CursorExecute(a, "DELETE FROM RB"), 100);
  EXPECT_EQ(DB2CursorExecute(b, "DELETE FROM RB"), 100);
  EXPECT_EQ(DB2FetchNext(a), 100);
  EXPECT_EQ(DB2Close(a), 0);
  EXPECT_EQ(DB2Close(b), 0);
  // The insert of 2 was rolled back.
  EXPECT_EQ(Select("SELECT ID FROM RB"), (Rows{{"1"}}));
}

TEST(Bridge, EveryTypeRoundTripsAsText) {
  ASSERT_EQ(Exec("CREATE TABLE TYPES (C CHAR(6), V VARCHAR(20), L LONG VARCHAR, B CHAR(4) FOR BIT DATA, "
                "I INTEGER, S SMALLINT, D DECIMAL(9,2), F FLOAT, DT DATE, TM TIME, TS TIMESTAMP, "
                "K CHAR(5) NOT NULL WITH DEFAULT, N INTEGER NOT NULL WITH DEFAULT)"),
            0)
      << rec.text;
  std::string longText(5000, 'x');
  ASSERT_EQ(Exec("INSERT INTO TYPES (C, V, L, B, I, S, D, F, DT, TM, TS) VALUES ('M\xC3\xBCller', 'two  words ', '" +
                longText + "', X'41420043', -123, -7, -1234.50, 2.5, '2024-01-05', '13.45.30', "
                "'2024-01-05-13.45.30.123456')"),
            0)
      << rec.text;
  // The second row sets only C (to NULL), F, K and N, so every other column takes its default.
  ASSERT_EQ(Exec("INSERT INTO TYPES (C, F, K, N) VALUES (NULL, 0.0000001, '     ', 0)"), 0) << rec.text;
  short h = 0, cols = 0;
  ASSERT_EQ(DB2Open(&h, "SELECT C, V, L, B, I, S, D, F, DT, TM, TS, K, N FROM TYPES ORDER BY F DESC", &cols), 0)
      << rec.text;
  ASSERT_EQ(cols, 13);
  const char* names[] = {"C", "V", "L", "B", "I", "S", "D", "F", "DT", "TM", "TS", "K", "N"};
  // The type codes expected per column; K shares C's code and N shares I's.
  const long types[] = {453, 449, 457, 457, 497, 501, 485, 481, 385, 389, 393, 453, 497};
  for (short c = 0; c < cols; ++c) {
    EXPECT_STREQ(DB2ColumnName(h, c), names[c]);
    EXPECT_EQ(DB2ColumnType(h, c), types[c]) << names[c];
  }
  // An index past the last column gives "" and 0.
  EXPECT_STREQ(DB2ColumnName(h, 13), "");
  EXPECT_EQ(DB2ColumnType(h, 13), 0);
  auto row = [&] {
    std::vector<std::string> texts;
    for (short c = 0; c < cols; ++c) {
      char* data = nullptr;
      EXPECT_EQ(DB2GetColumn(h, c, &data), 0);
      texts.push_back(data ? std::string(data) : "<null>");
    }
    return texts;
  };
  ASSERT_EQ(DB2FetchNext(h), 0) << rec.text;
  std::vector<std::string> first = row();
  // The values come back as text: CHAR without its trailing pad, VARCHAR with its inner and
  // trailing blanks, bit data as hex digits, the decimal as -1234.5, the time with dots, and K's
  // five blanks as a single blank.
  EXPECT_EQ(first, (std::vector<std::string>{"M\xC3\xBCller", "two  words ", longText, "41420043",
                                             "-123", "-7", "-1234.5", "2.5", "2024-01-05", "13.45.30",
                                             "2024-01-05-13.45.30.123456", " ", "0"}));
  ASSERT_EQ(DB2FetchNext(h), 0);
  // F is written as 0.0000001, not in exponent form.
  EXPECT_EQ(row(), (std::vector<std::string>{"<null>", "<null>", "<null>", "<null>", "<null>", "<null>", "<null>",
                                             "0.0000001", "<null>", "<null>", "<null>", " ", "0"}));
  EXPECT_EQ(DB2FetchNext(h), 200);
  EXPECT_EQ(DB2Close(h), 0);
}

TEST(Bridge, FloatTextsFindTheirRowsAgain) {
  ASSERT_EQ(Exec("CREATE TABLE FLT (F FLOAT)"), 0);
  // Values without an exact binary form (0.1, 1/3) and one near the bottom of the double range.
  ASSERT_EQ(Exec("INSERT INTO FLT VALUES (0.1), (1.0E-7), (1.0E0 / 3), (123456.789), (-2.5E-300)"), 0) << rec.text;
  Rows rows = Select("SELECT F FROM FLT");
  ASSERT_EQ(rows.size(), 5u);
  // The text read is a literal that selects the same row again.
  for (const auto& r : rows)
    EXPECT_EQ(Select("SELECT COUNT(*) FROM FLT WHERE F=" + r[0]), (Rows{{"1"}})) << r[0];
}

TEST(Bridge, DirectoryListsTheServersDatabases) {
  // Set through the maintenance database so that the directory has a known comment to find.
  testpg::Admin("COMMENT ON DATABASE " + testpg::Database() + " IS 'bridge tests'");
  unsigned short scan = 0, count = 0;
  ASSERT_EQ(DB2OpenDbDir('0', &scan, &count), 0) << rec.text;
  ASSERT_GE(count, 1);
  bool found = false;
  for (unsigned short i = 0; i < count; ++i) {
    // Room for an 8-character name and a 30-character comment plus terminators; Database() is at
    // most 8 characters.
    char name[9] = "", comment[31] = "";
    ASSERT_EQ(DB2GetNextDbDir(scan, name, comment), 0);
    if (testpg::Database() == name) {
      found = true;
      EXPECT_STREQ(comment, "bridge tests");
    }
  }
  EXPECT_TRUE(found);
  char name[9] = "keep", comment[31] = "keep";
  // Reading past count entries fails and leaves the buffers as they were.
  EXPECT_NE(DB2GetNextDbDir(scan, name, comment), 0);
  EXPECT_STREQ(name, "keep");  // a failed call leaves them
  EXPECT_EQ(DB2CloseDbDir(scan), 0);
  // A closed scan cannot be closed again.
  EXPECT_NE(DB2CloseDbDir(scan), 0);
}

TEST(Bridge, CatalogueViewsAnswerEachKindsQueries) {
  // The qualified name creates the table under TOLVE with no separate schema statement.
  ASSERT_EQ(Exec("CREATE TABLE TOLVE.ORDERS (ID INTEGER NOT NULL, NAME CHAR(10) NOT NULL WITH DEFAULT, "
                "AMT DECIMAL(9,2), NOTE LONG VARCHAR, D DATE)"),
            0)
      << rec.text;
  // The key shows below as the index ORDERS_PKEY.
  ASSERT_EQ(Exec("ALTER TABLE TOLVE.ORDERS PRIMARY KEY (ID)"), 0) << rec.text;
  ASSERT_EQ(Exec("CREATE INDEX TOLVE.ORDX ON TOLVE.ORDERS (NAME DESC, D)"), 0) << rec.text;
  ASSERT_EQ(Exec("INSERT INTO TOLVE.ORDERS (ID) VALUES (1)"), 0) << rec.text;
  // NOT NULL WITH DEFAULT on a CHAR column gives a single blank.
  EXPECT_EQ(Select("SELECT NAME FROM TOLVE.ORDERS"), (Rows{{" "}}));

  // USER from each kind's catalogue view gives the same non-empty name, with no lower-case
  // letters.
  std::string user = Select("SELECT USER FROM SYSIBM.SYSTABLES WHERE NAME='SYSTABLES'").at(0).at(0);
  EXPECT_FALSE(user.empty());
  for (char ch : user) EXPECT_FALSE(std::islower(static_cast<unsigned char>(ch))) << user;
  EXPECT_EQ(Select("SELECT USER FROM SYSTEM.SYSCATALOG").at(0).at(0), user);
  EXPECT_EQ(Select("SELECT USER FROM QSYS2.QADBXREF").at(0).at(0), user);

  const Rows table{{"TOLVE", "ORDERS"}};
  // LIKE patterns padded with blanks match the name without its padding ('TOLVE   '), but 'TOL
  // ' matches nothing, so the padding ends the pattern rather than being a wildcard. Column
  // numbers start at 0, LONG VARCHAR reports 32,700, and index columns are listed with + for
  // ascending and - for descending, separated by commas in the SQL/DS view.
  struct Case {
    const char* sql;
    Rows rows;
  } cases[] = {
      // DB2/2 and DB2/MVS
      {"SELECT CREATOR, NAME FROM SYSIBM.SYSTABLES WHERE TYPE='T' AND CREATOR LIKE 'TOLVE   ' AND NAME LIKE 'ORD%'",
       table},
      {"SELECT CREATOR, NAME FROM SYSIBM.SYSTABLES WHERE TYPE='T' AND CREATOR LIKE 'TOL     '", {}},
      {"SELECT CREATOR, NAME FROM SYSIBM.SYSTABLES WHERE ( TYPE='T' OR TYPE='V' ) AND CREATOR LIKE 'TOL%'", table},
      {"SELECT CREATOR, NAME FROM SYSIBM.SYSTABLES WHERE TYPE='T' AND CREATOR='TOLVE' AND NAME='ORDERS'", table},
      {"SELECT NAME, COLTYPE, LENGTH, SCALE, NULLS, REMARKS, COLNO FROM SYSIBM.SYSCOLUMNS "
       "WHERE TBNAME='ORDERS' AND TBCREATOR='TOLVE' ORDER BY COLNO",
       {{"ID", "INTEGER", "4", "0", "N", "", "0"},
        {"NAME", "CHAR", "10", "0", "N", "", "1"},
        {"AMT", "DECIMAL", "9", "2", "Y", "", "2"},
        {"NOTE", "LONGVAR", "32700", "0", "Y", "", "3"},
        {"D", "DATE", "4", "0", "Y", "", "4"}}},
      {"SELECT NAME, UNIQUERULE, COLNAMES FROM SYSIBM.SYSINDEXES WHERE TBNAME='ORDERS' AND TBCREATOR='TOLVE' "
       "ORDER BY NAME",
       {{"ORDERS_PKEY", "P", "+ID"}, {"ORDX", "D", "-NAME+D"}}},
      {"SELECT K.NAME, K.UNIQUERULE, C.COLNAME, C.ORDERING, C.IXNAME, C.IXCREATOR, C.COLSEQ FROM SYSIBM.SYSINDEXES K, "
       "SYSIBM.SYSKEYS C WHERE TBNAME='ORDERS' AND TBCREATOR='TOLVE' AND K.NAME=C.IXNAME AND "
       "K.CREATOR=C.IXCREATOR ORDER BY C.IXNAME, C.IXCREATOR, C.COLSEQ",
       {{"ORDERS_PKEY", "P", "ID", "A", "ORDERS_PKEY", "TOLVE", "1"},
        {"ORDX", "D", "NAME", "D", "ORDX", "TOLVE", "1"},
        {"ORDX", "D", "D", "A", "ORDX", "TOLVE", "2"}}},
      // SQL/DS
      {"SELECT CREATOR, TNAME FROM SYSTEM.SYSCATALOG WHERE TABLETYPE='R' AND CREATOR LIKE 'TOLVE   '", table},
      {"SELECT CREATOR, TNAME FROM SYSTEM.SYSCATALOG WHERE TYPE='R' AND CREATOR='TOLVE' AND TNAME='ORDERS'", table},
      {"SELECT CNAME, COLTYPE, LENGTH, NULLS, REMARKS, COLNO FROM SYSTEM.SYSCOLUMNS WHERE TNAME='ORDERS' "
       "AND CREATOR='TOLVE' ORDER BY COLNO",
       {{"ID", "INTEGER", "4", "N", "", "0"},
        {"NAME", "CHAR", "10", "N", "", "1"},
        {"AMT", "DECIMAL", "9,2", "Y", "", "2"},
        {"NOTE", "LNGVCHAR", "32700", "Y", "", "3"},
        {"D", "DATE", "4", "Y", "", "4"}}},
      {"SELECT INAME, INDEXTYPE, KEYTYPE, COLNAMES FROM SYSTEM.SYSINDEXES WHERE TNAME='ORDERS' AND CREATOR='TOLVE' "
       "ORDER BY INAME",
       {{"ORDERS_PKEY", "U", "P", "+ID"}, {"ORDX", "D", " ", "-NAME,+D"}}},
      // DB2/400
      {"SELECT SYSTEM_TABLE_SCHEMA, NAME FROM QSYS2.SYSTABLES WHERE SYSTEM_TABLE_SCHEMA LIKE 'TOLVE     ' "
       "AND NAME LIKE 'ORD%'",
       table},
      {"SELECT SYSTEM_TABLE_SCHEMA, NAME FROM QSYS2.SYSTABLES WHERE NAME LIKE 'ORDERS'", table},
      {"SELECT NAME, COLTYPE, LENGTH, SCALE, NULLS, REMARKS, COLNO FROM QSYS2.SYSCOLUMNS WHERE TBNAME='ORDERS' "
       "AND SYSTEM_TABLE_SCHEMA='TOLVE' ORDER BY COLNO",
       {{"ID", "INTEGER", "4", "0", "N", "", "0"},
        {"NAME", "CHAR", "10", "0", "N", "", "1"},
        {"AMT", "DECIMAL", "9", "2", "Y", "", "2"},
        {"NOTE", "LONGVAR", "32700", "0", "Y", "", "3"},
        {"D", "DATE", "4", "0", "Y", "", "4"}}},
      {"SELECT DBXLIB, DBXFIL FROM QSYS2.QADBXREF WHERE DBXLIB='TOLVE' AND DBXFIL='ORDERS'", table},
  };
  for (const auto& c : cases) EXPECT_EQ(Select(c.sql), c.rows) << c.sql;
}

TEST(Bridge, MessageTextsAreRecordedVerbatim) {
  short h = 0, cols = 0;
  // The table name holds printf directives; they must reach rec.text as written.
  EXPECT_EQ(DB2Open(&h, "SELECT * FROM \"NO%sSUCH%nTABLE%d\"", &cols), -204);
  EXPECT_EQ(rec.code, -204);
  // The text starts with the message number and quotes the name unchanged.
  EXPECT_EQ(rec.text.rfind("SQL0204N", 0), 0u) << rec.text;
  EXPECT_NE(rec.text.find("\"NO%sSUCH%nTABLE%d\""), std::string::npos) << rec.text;
  // A percent sign inside a statement that fails causes nothing more than the -204.
  EXPECT_EQ(Exec("INSERT INTO NOWHERE VALUES ('100%')"), -204);
  EXPECT_EQ(Select("SELECT '100%s' FROM SYSIBM.SYSTABLES WHERE NAME='SYSTABLES' FETCH FIRST 1 ROWS ONLY"),
            (Rows{{"100%s"}}));
}

// One INSERT prepared with parameter markers and run for 10,000 rows with
// values of every type, NULLs among them; each refused row fails alone
// with its own SQLCODE and the rows around it are stored.
TEST(Bridge, PreparedInsertRunsOncePerRow) {
  // Created and committed on a connection of its own, so the bridge's prepare can see it.
  testpg::Query(
      "CREATE TABLE prep (id INTEGER NOT NULL PRIMARY KEY, s SMALLINT, c CHAR(5), v VARCHAR(40), l TEXT, "
      "d NUMERIC(31,11), f DOUBLE PRECISION, r REAL, dt DATE, tm TIME, ts TIMESTAMP, x NUMERIC)");
  short h = 0;
  ASSERT_EQ(DB2Prepare(&h, "INSERT INTO PREP (ID,S,C,V,L,D,F,R,DT,TM,TS,X) VALUES (?,?,?,?,?,?,?,?,?,?,?,?)"), 0)
      << rec.text;
  // One type code per marker; D and X share a code, as do F and R.
  const long types[] = {497, 501, 453, 449, 457, 485, 481, 481, 385, 389, 393, 485};
  std::string longText;
  // 10,900 three-byte characters give 32,700 bytes.
  for (int i = 0; i < 10900; ++i) longText += "\xE2\x82\xAC";  // 32,700 bytes
  struct Refusal {
    int row;
    int column;
    const char* value;
    long sqlcode;
  };
  // Row 100 reuses id 99, row 200 gives the key NULL, row 300 puts 7 characters into CHAR(5), and
  // row 400 gives a day that February lacks; each row expects its own SQLCODE.
  const Refusal refusals[] = {
      {100, 0, "99", -803},      // duplicate key
      {200, 0, nullptr, -407},   // NULL into NOT NULL
      {300, 2, "toolong", -404},  // too long for CHAR(5)
      {400, 8, "2024-02-30", -181},  // no such date
  };
  const int kRows = 10000;
  for (int i = 1; i <= kRows; ++i) {
    char d[48];
    // For i = 3: "-" plus 21 in nine digits, a point and 37,035 in eleven digits, that is
    // -000000021.00000037035.
    std::snprintf(d, sizeof d, "%s%09d.%011d", i % 3 == 0 ? "-" : "", i * 7, i * 12345);
    std::vector<std::string> t = {std::to_string(i),
                                  std::to_string(i % 30000 - 15000),
                                  "c" + std::to_string(i % 100),
                                  "it's " + std::to_string(i),
                                  i == 7 ? longText : "long " + std::to_string(i),
                                  d,
                                  std::to_string(i) + ".125",
                                  "0.1",
                                  "2024-02-29",
                                  "23.59.58",
                                  "2024-01-02-03.04.05.123456",
                                  "12345678901234567890.5"};
    std::vector<const char*> v;
    for (const auto& x : t) v.push_back(x.c_str());
    // Even rows get NULL in the nine nullable columns; ID, C and V always keep values.
    if (i % 2 == 0)
      for (int c : {1, 4, 5, 6, 7, 8, 9, 10, 11}) v[c] = nullptr;
    long want = 0;
    for (const Refusal& r : refusals)
      if (r.row == i) v[r.column] = r.value, want = r.sqlcode;
    // Each call answers 0 when its row is stored, or that row's SQLCODE; after a refusal the next
    // rows still go in under the same unit of work.
    ASSERT_EQ(DB2Execute(h, 12, types, v.data()), want) << i << ": " << rec.text;
    if (want) {
      EXPECT_EQ(rec.code, want) << rec.text;
    }
  }
  ASSERT_EQ(DB2Commit(), 0);
  // 10,000 rows minus the four refused ones.
  EXPECT_EQ(testpg::Query("SELECT count(*) FROM prep"), std::to_string(kRows - 4));
  // The neighbours of each refused row are stored while the refused ids 100, 200, 300 and 400 are
  // absent.
  EXPECT_EQ(testpg::Query("SELECT string_agg(id::text, ',' ORDER BY id) FROM prep WHERE id IN (99,100,101,199,200,"
                          "201,299,300,301,399,400,401)"),
            "99,101,199,201,299,301,399,401");
  // Odd rows hold every value, even rows NULL in every nullable column.
  EXPECT_EQ(testpg::Query(
                "SELECT count(*) FROM prep WHERE id % 2 = 1 AND s = id % 30000 - 15000 AND c = 'c' || (id % 100) "
                "AND v = 'it''s ' || id AND d = (CASE WHEN id % 3 = 0 THEN -1 ELSE 1 END) * "
                "(id * 7 + id * 12345 / 1e11) AND f = id + 0.125 AND r = real '0.1' AND dt = '2024-02-29' "
                "AND tm = '23:59:58' AND ts = '2024-01-02 03:04:05.123456' AND x::text = '12345678901234567890.5'"),
            std::to_string(kRows / 2));
  // All four refused rows are even, so 5,000 - 4 even rows hold NULL in all nine columns.
  EXPECT_EQ(testpg::Query("SELECT count(*) FROM prep WHERE id % 2 = 0 AND num_nulls(s, l, d, f, r, dt, tm, ts, x) = 9"),
            std::to_string(kRows / 2 - 4));
  // Row 7's 32,700-byte text arrives whole.
  EXPECT_EQ(testpg::Query("SELECT octet_length(l) || ' ' || (l = repeat(U&'\\20AC', 10900)) FROM prep WHERE id = 7"),
            "32700 true");
  EXPECT_EQ(DB2Close(h), 0);
  // A closed slot answers 100; the null value array is never read.
  EXPECT_EQ(DB2Execute(h, 12, types, nullptr), 100);
}

// The values the client cannot take, and a statement the server refuses,
// are reported; a slot with a cursor is no prepared statement.
TEST(Bridge, PreparedStatementRefusals) {
  short h = 0;
  // A failed prepare leaves the handle 0, as a failed open does.
  EXPECT_EQ(DB2Prepare(&h, "INSERT INTO NOSUCH (A) VALUES (?)"), -204);
  EXPECT_EQ(h, 0);
  testpg::Query("CREATE TABLE prep2 (a INTEGER, b TEXT)");
  ASSERT_EQ(DB2Prepare(&h, "INSERT INTO PREP2 (A,B) VALUES (?,?)"), 0) << rec.text;
  const long types[] = {496, 456};
  const std::string tooLong(65536, 'x');
  const char* one[] = {"1", "one"};
  // One value for two markers: -313.
  EXPECT_EQ(DB2Execute(h, 1, types, one), -313);  // fewer values than markers
  const char* huge[] = {"2", tooLong.c_str()};
  // A 65,536-byte value: -302.
  EXPECT_EQ(DB2Execute(h, 2, types, huge), -302);
  const char* notInt[] = {"1.5", "x"};  // the server reads the text in the column's type
  EXPECT_EQ(DB2Execute(h, 2, types, notInt), -420);
  // After the three refusals, the same prepared statement still stores a row.
  ASSERT_EQ(DB2Execute(h, 2, types, one), 0) << rec.text;
  ASSERT_EQ(DB2Commit(), 0);
  EXPECT_EQ(testpg::Query("SELECT string_agg(a || b, ',') FROM prep2"), "1one");
  short cols = 0, q = 0;
  ASSERT_EQ(DB2Open(&q, "SELECT A FROM PREP2", &cols), 0);
  // A slot holding a cursor answers 100 to DB2Execute.
  EXPECT_EQ(DB2Execute(q, 2, types, one), 100);
  EXPECT_EQ(DB2Close(q), 0);
  EXPECT_EQ(DB2Close(h), 0);
}

// A connection lost between two rows fails the next row; connecting again
// makes the bridge usable.
TEST(Bridge, LostConnectionFailsThePreparedInsert) {
  testpg::Query("CREATE TABLE prep3 (a INTEGER)");
  short h = 0;
  ASSERT_EQ(DB2Prepare(&h, "INSERT INTO PREP3 (A) VALUES (?)"), 0) << rec.text;
  const long types[] = {496};
  const char* v[] = {"1"};
  ASSERT_EQ(DB2Execute(h, 1, types, v), 0);
  // Ends every session on this database except the query's own, which includes the bridge's.
  testpg::Query("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE datname = current_database() "
                "AND pid <> pg_backend_pid()");
  // The first row after the loss fails with a negative code, also given to the code callback.
  const long rc = DB2Execute(h, 1, types, v);
  EXPECT_LT(rc, 0);
  EXPECT_EQ(rec.code, rc);
  EXPECT_EQ(DB2Close(h), 0);
  ASSERT_EQ(DB2Connect(testpg::Database().c_str(), 0), 0) << rec.text;
  // 0: the first row was never committed and was lost with the session.
  EXPECT_EQ(testpg::Query("SELECT count(*) FROM prep3"), "0");
  EXPECT_EQ(Select("SELECT COUNT(*) FROM PREP3"), (Rows{{"0"}}));
}

}  // namespace

namespace {

// Runs `rows` rows of `columns` values through DB2ExecuteSet in one call.
long RunSet(short h, const long* types, short columns, const std::vector<std::vector<std::string>>& rows,
            const std::vector<std::pair<size_t, size_t>>& nulls, long& done) {
  // Lays the values out row by row; a (row, column) pair in nulls becomes a null pointer at row *
  // columns + column, so every row must hold exactly columns values.
  std::vector<const char*> v;
  v.reserve(rows.size() * columns);
  for (const auto& r : rows)
    for (const auto& x : r) v.push_back(x.c_str());
  for (const auto& [r, c] : nulls) v[r * columns + c] = nullptr;
  // done receives the number of rows the call stored.
  return DB2ExecuteSet(h, columns, static_cast<long>(rows.size()), types, v.data(), &done);
}

}  // namespace

// 100,000 rows in one call: the rows before the refused one are stored, its
// own SQLCODE is the answer and no row after it is written, wherever it
// falls (inside a set of the pipeline, first of all, on a set's edge) and
// whoever refuses it (the server, or the bridge for a value too long).
TEST(Bridge, RowsInSetsStopAtTheRefusedRow) {
  testpg::Query("CREATE TABLE setrows (id INTEGER NOT NULL PRIMARY KEY, v VARCHAR(8))");
  short h = 0;
  ASSERT_EQ(DB2Prepare(&h, "INSERT INTO SETROWS (ID,V) VALUES (?,?)"), 0) << rec.text;
  const long types[] = {497, 449};
  const std::string tooLong(70000, 'x');
  struct Case {
    size_t refused;
    int column;
    std::string value;
    long sqlcode;
    const char* says;
  };
  // refused is the 0-based row index: row 50,000 repeats id 1 of row 0, rows 0 and 512 get a
  // 9-character value for VARCHAR(8), and the last row gets a 70,000-byte value that the bridge
  // itself refuses.
  const Case cases[] = {
      {50000, 0, "1", -803, "duplicate key"},
      {0, 1, "ninechars", -404, "too long"},
      {512, 1, "ninechars", -404, "too long"},
      {99999, 1, tooLong, -302, "host variable 2"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.refused);
    std::vector<std::vector<std::string>> rows;
    // The rows are built again for each case, because every case changes one of them.
    for (int i = 1; i <= 100000; ++i) rows.push_back({std::to_string(i), "v" + std::to_string(i % 1000)});
    rows[k.refused][k.column] = k.value;
    long done = -1;
    EXPECT_EQ(RunSet(h, types, 2, rows, {}, done), k.sqlcode) << rec.text;
    EXPECT_EQ(rec.code, k.sqlcode);
    EXPECT_NE(rec.text.find(k.says), std::string::npos) << rec.text;
    // done equals the refused index, that is the number of rows before it.
    EXPECT_EQ(done, static_cast<long>(k.refused));
    ASSERT_EQ(DB2Commit(), 0);
    // Count, highest id and rows with their original v must all equal refused: for 512, "512 512
    // 512", so ids 1 to 512 were stored unchanged and nothing after them.
    EXPECT_EQ(testpg::Query("SELECT count(*) || ' ' || coalesce(max(id), 0) || ' ' || count(*) FILTER (WHERE v = 'v' "
                            "|| id % 1000) FROM setrows"),
              std::to_string(k.refused) + " " + std::to_string(k.refused) + " " + std::to_string(k.refused));
    // Truncated so that the next case starts empty, and the repeated ids are not refused.
    testpg::Query("TRUNCATE setrows");
  }
  // A set without a refusal stores every row and answers 0.
  long done = -1;
  std::vector<std::vector<std::string>> rows;
  for (int i = 1; i <= 1500; ++i) rows.push_back({std::to_string(i), "w"});
  EXPECT_EQ(RunSet(h, types, 2, rows, {}, done), 0) << rec.text;
  EXPECT_EQ(done, 1500);
  // An empty set stores nothing, answers 0 and never reads the null value array.
  EXPECT_EQ(DB2ExecuteSet(h, 2, 0, types, nullptr, &done), 0);
  EXPECT_EQ(done, 0);
  ASSERT_EQ(DB2Commit(), 0);
  EXPECT_EQ(testpg::Query("SELECT count(*) FROM setrows WHERE v = 'w'"), "1500");
  EXPECT_EQ(DB2Close(h), 0);
  // A closed slot answers 100.
  EXPECT_EQ(DB2ExecuteSet(h, 2, 1, types, nullptr, &done), 100);
}

// Every type, NULLs and numbers of 20 digits and more go in sets as they go
// one row at a time: the same rows written one by one store the same bytes.
TEST(Bridge, RowsInSetsKeepEveryValue) {
  for (const char* table : {"setall", "setone"})
    testpg::Query(std::string("CREATE TABLE ") + table +
                  " (id INTEGER NOT NULL PRIMARY KEY, s SMALLINT, c CHAR(5), v VARCHAR(40), l TEXT, "
                  "d NUMERIC(31,11), f DOUBLE PRECISION, dt DATE, tm TIME, ts TIMESTAMP, x NUMERIC, b BYTEA)");
  short h = 0;
  ASSERT_EQ(DB2Prepare(&h, "INSERT INTO SETALL (ID,S,C,V,L,D,F,DT,TM,TS,X,B) VALUES (?,?,?,?,?,?,?,?,?,?,?,?)"), 0)
      << rec.text;
  // B is given the same type code as L, its hex text being stored as bytes.
  const long types[] = {497, 501, 453, 449, 457, 485, 481, 385, 389, 393, 485, 457};
  std::vector<std::vector<std::string>> rows;
  std::vector<std::pair<size_t, size_t>> nulls;
  for (int i = 1; i <= 2000; ++i) {
    // L holds tabs, newlines, backslashes, quotes and \N so that any escaping of the values shows
    // up in the stored text; D and X hold numbers of 20 or more digits.
    rows.push_back({std::to_string(i), std::to_string(i % 30000 - 15000), "c" + std::to_string(i % 100),
                    "it's " + std::to_string(i), "long\t\n\\ \"q\" '' \xc3\xa9\\N " + std::to_string(i),
                    (i % 3 == 0 ? "-" : "") + std::to_string(i % 90 + 10) + "12345678901234567.5", std::to_string(i) + ".125",
                    "2024-02-29", "23.59.58", "2024-01-02-03.04.05.123456", "12345678901234567890", "00ff10"});
    // Even ids, that is odd row indexes, get NULL in every column but ID.
    if (i % 2 == 0)
      for (size_t c = 1; c < 12; ++c) nulls.push_back({rows.size() - 1, c});
  }
  long done = -1;
  ASSERT_EQ(RunSet(h, types, 12, rows, nulls, done), 0) << rec.text;
  EXPECT_EQ(done, 2000);
  ASSERT_EQ(DB2Commit(), 0);
  EXPECT_EQ(testpg::Query("SELECT count(*) FROM setall WHERE id % 2 = 1 AND s = id % 30000 - 15000 AND c = 'c' || "
                          "(id % 100) AND v = 'it''s ' || id AND l = E'long\\t\\n\\\\ \"q\" \\'\\' \\u00e9\\\\N ' || id AND d::text = (CASE WHEN id % 3 = "
                          "0 THEN '-' ELSE '' END) || (id % 90 + 10) || '12345678901234567.50000000000' AND f = id + 0.125 AND "
                          "dt = '2024-02-29' AND tm = '23:59:58' AND ts = '2024-01-02 03:04:05.123456' AND x::text = "
                          "'12345678901234567890' AND b = '\\x00ff10'"),
            "1000");
  EXPECT_EQ(testpg::Query("SELECT count(*) FROM setall WHERE id % 2 = 0 AND num_nulls(s,c,v,l,d,f,dt,tm,ts,x,b) = 11"),
            "1000");
  EXPECT_EQ(DB2Close(h), 0);
  ASSERT_EQ(DB2Prepare(&h, "INSERT INTO SETONE (ID,S,C,V,L,D,F,DT,TM,TS,X,B) VALUES (?,?,?,?,?,?,?,?,?,?,?,?)"), 0)
      << rec.text;
  for (size_t r = 0; r < rows.size(); ++r) {
    std::vector<const char*> v;
    // The same rows, with the same NULLs (r odd), are stored one at a time into SETONE.
    for (size_t k = 0; k < 12; ++k) v.push_back(r % 2 == 1 && k > 0 ? nullptr : rows[r][k].c_str());
    ASSERT_EQ(DB2Execute(h, 12, types, v.data()), 0) << rec.text;
  }
  ASSERT_EQ(DB2Commit(), 0);
  // Both tables must match row for row, by their text form and by the exact bits of each double.
  EXPECT_EQ(testpg::Query("SELECT count(*) FROM setall a FULL JOIN setone o USING (id) WHERE a::text IS DISTINCT FROM "
                          "o::text OR float8send(a.f) IS DISTINCT FROM float8send(o.f)"),
            "0");
  EXPECT_EQ(DB2Close(h), 0);
}

// A set goes to the server as its INSERTs would: into a table with a rule
// on INSERT the rule runs for every row, and a view written through an
// INSTEAD OF trigger takes every row.
TEST(Bridge, RowsInSetsRunRulesAndTriggersOfTheirTarget) {
  testpg::Query("CREATE TABLE setruled (a INTEGER, v VARCHAR(10))");
  testpg::Query("CREATE TABLE setlog (a INTEGER)");
  testpg::Query("CREATE RULE setruled_log AS ON INSERT TO setruled DO ALSO INSERT INTO setlog VALUES (NEW.a)");
  testpg::Query("CREATE TABLE setbase (a INTEGER, v VARCHAR(10))");
  testpg::Query("CREATE VIEW setview AS SELECT a, v FROM setbase");
  testpg::Query(
      "CREATE FUNCTION setview_in() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN INSERT INTO setbase VALUES (NEW.a, "
      "upper(NEW.v)); RETURN NEW; END $$");
  testpg::Query("CREATE TRIGGER setview_in INSTEAD OF INSERT ON setview FOR EACH ROW EXECUTE FUNCTION setview_in()");
  const long types[] = {497, 449};
  std::vector<std::vector<std::string>> rows;
  // Values with a tab and a backslash, checked below after the rule and the trigger.
  for (int i = 1; i <= 1000; ++i) rows.push_back({std::to_string(i), "v\t\\" + std::to_string(i)});
  for (const char* table : {"SETRULED", "SETVIEW"}) {
    SCOPED_TRACE(table);
    short h = 0;
    ASSERT_EQ(DB2Prepare(&h, (std::string("INSERT INTO ") + table + " (A,V) VALUES (?,?)").c_str()), 0) << rec.text;
    long done = -1;
    EXPECT_EQ(RunSet(h, types, 2, rows, {}, done), 0) << rec.text;
    EXPECT_EQ(done, 1000);
    ASSERT_EQ(DB2Commit(), 0);
    EXPECT_EQ(DB2Close(h), 0);
  }
  // The rule ran for all 1,000 rows: 1 + ... + 1000 = 500,500.
  EXPECT_EQ(testpg::Query("SELECT count(*) || ' ' || sum(a) FROM setlog"), "1000 500500");
  EXPECT_EQ(testpg::Query("SELECT count(*) FROM setruled WHERE v = E'v\\t\\\\' || a"), "1000");
  // The INSTEAD OF trigger stored every row with v in upper case.
  EXPECT_EQ(testpg::Query("SELECT count(*) FROM setbase WHERE v = E'V\\t\\\\' || a"), "1000");
}

// The connection ends inside a set (the server's own backend is ended by a
// trigger on row 300): the set fails, never succeeds, and nothing of the
// unit of work stays.
TEST(Bridge, LostConnectionInsideASetFailsIt) {
  testpg::Query("CREATE TABLE setlost (a INTEGER)");
  // The trigger ends its own session when the row with a = 300 arrives, partway through the set.
  testpg::Query(
      "CREATE FUNCTION setlost_end() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN IF NEW.a = 300 THEN PERFORM "
      "pg_terminate_backend(pg_backend_pid()); END IF; RETURN NEW; END $$");
  testpg::Query("CREATE TRIGGER setlost_end BEFORE INSERT ON setlost FOR EACH ROW EXECUTE FUNCTION setlost_end()");
  short h = 0;
  ASSERT_EQ(DB2Prepare(&h, "INSERT INTO SETLOST (A) VALUES (?)"), 0) << rec.text;
  const long types[] = {497};
  std::vector<std::vector<std::string>> rows;
  for (int i = 1; i <= 1000; ++i) rows.push_back({std::to_string(i)});
  long done = -1;
  const long rc = RunSet(h, types, 1, rows, {}, done);
  // The set fails with a negative code, and done is below 1,000.
  EXPECT_LT(rc, 0);
  EXPECT_EQ(rec.code, rc);
  EXPECT_LT(done, 1000);
  EXPECT_EQ(DB2Close(h), 0);
  ASSERT_EQ(DB2Connect(testpg::Database().c_str(), 0), 0) << rec.text;
  // After reconnecting, no row of the lost unit of work remains.
  EXPECT_EQ(testpg::Query("SELECT count(*) FROM setlost"), "0");
}
