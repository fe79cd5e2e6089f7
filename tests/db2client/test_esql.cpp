// The embedded-SQL run time against the private PostgreSQL server: DB2's
// unit of work, SQLCODEs and message texts, the dialect run for real, and
// descriptor areas in DB2's formats.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "db2client/dbservices.h"
#include "db2client/esql.h"
#include "pg_database.h"

namespace {

// Package binds this program identifier, and each Call passes it unless the test gives another.
constexpr char kProgram[41] = "TESTPC01TESTER  ESQLTESTTOKEN0100000000";

// All calls and Message share this one communication area, so a result in it holds only until the
// next call replaces it.
EsqlCommArea ca;

struct Package {
  Package() {
    // Sections 1 and 2 get the names k1 and k2, which statements reach as the cursors K1 and K2.
    // Section 3 has no name and serves Immediate.
    EsqlSection sections[] = {{1, "k1"}, {2, "k2"}, {3, nullptr}};
    EXPECT_EQ(EsqlBindPackage(kProgram, sections, 3), 0);
  }
};

// One embedded call, as precompiled code makes it.
int32_t Call(int16_t type, int16_t section, EsqlDescArea* da = nullptr, const std::string* text = nullptr,
             const char* program = kProgram) {
  // This is a function-local static, so the package is bound once, by the first Call. That call
  // comes after SetUpTestSuite has started using the database.
  static Package package;
  // The steps follow the order of precompiled code: start with the program and the shared area,
  // register the descriptor as id 1, hand over the text, make the call, then stop.
  EsqlStart(program, 0, &ca);
  if (da) EsqlUseDA(1, da, nullptr);
  if (text) EsqlSetText(static_cast<int32_t>(text->size()), text->c_str(), nullptr);
  // The slot where the execute lambda below passes its input area's id 2 gets 0 here. The id 1
  // after it makes any descriptor the output area.
  EsqlCall(type, section, 0, da ? 1 : 0, nullptr);
  EsqlStop(nullptr);
  return ca.sqlcode;
}

int32_t Immediate(const std::string& sql) { return Call(ESQL_EXECUTE_IMMEDIATE, 3, nullptr, &sql); }

// Formats the message for whatever ca holds now, so it must run before the next call overwrites
// that.
std::string Message() {
  char buf[512];
  EsqlMessageText(buf, sizeof buf, 0, nullptr, &ca);
  return buf;
}

// A descriptor area block with room for n entries and their buffers.
struct DescBlock {
  // The block is 4,096 zeroed 64-bit words: 32 KiB aligned to 8. The header, sqld and every
  // indicator read as zero until a call or the test sets them.
  std::vector<uint64_t> words;
  explicit DescBlock(int n) : words(4096) {
    auto* a = area();
    std::memcpy(a->sqldaid, "SQLDA   ", 8);
    a->sqldabc = static_cast<int32_t>(EsqlDescSize(n));
    a->sqln = static_cast<int16_t>(n);
  }
  // sqldata and sqlind hold offsets from the block's start, not pointers; at() turns an offset
  // back into an address.
  EsqlDescArea* area() { return reinterpret_cast<EsqlDescArea*>(words.data()); }
  char* at(uint32_t offset) { return reinterpret_cast<char*>(words.data()) + offset; }
  // Gives each described entry a 1,000-byte buffer and an indicator.
  void Place() {
    // The loop runs up to sqld, so Place must come after PREPARE, DESCRIBE or the test has set the
    // count. Entry i gets its data at 2048 + 1024*i and its indicator at 1024 + 8*i. For 13
    // entries the data ends at 15360 and the indicators before 1128.
    for (int i = 0; i < area()->sqld; ++i) {
      area()->sqlvar[i].sqldata = 2048 + 1024 * i;
      area()->sqlvar[i].sqlind = 1024 + 8 * i;
    }
  }
};

class Esql : public ::testing::Test {
 protected:
  // Connects once for the whole suite. Every test then shares this connection, ca, and the tables
  // earlier tests left; each test uses different table names.
  static void SetUpTestSuite() { ASSERT_EQ(DbsStartUsing(testpg::Database().c_str(), "", "S", &ca), 0) << Message(); }
};

TEST_F(Esql, AFailedStatementUndoesOnlyItself) {
  ASSERT_EQ(Immediate("CREATE TABLE UOW (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(10) NOT NULL)"), 0) << Message();
  // The CREATE is committed first, so the ROLLBACK at the end undoes only the third row.
  ASSERT_EQ(Call(ESQL_COMMIT, 0), 0);
  ASSERT_EQ(Immediate("INSERT INTO UOW VALUES (1, 'one')"), 0);
  // sqlerrd[2] holds the number of rows the statement touched.
  EXPECT_EQ(ca.sqlerrd[2], 1);
  // The duplicate key fails with -803 and its message. Row 1 and the following insert of row 2
  // still stay in the same open unit of work.
  EXPECT_EQ(Immediate("INSERT INTO UOW VALUES (1, 'again')"), -803);
  EXPECT_NE(Message().find("SQL0803N  duplicate key"), std::string::npos) << Message();
  EXPECT_EQ(Immediate("INSERT INTO UOW VALUES (2, 'two')"), 0) << Message();
  // testpg::Query runs on a separate connection, so it sees only committed rows.
  EXPECT_EQ(testpg::Query("SELECT count(*) FROM uow"), "0");  // not committed yet
  ASSERT_EQ(Call(ESQL_COMMIT, 0), 0) << Message();
  EXPECT_EQ(testpg::Query("SELECT string_agg(name, ',' ORDER BY id) FROM uow"), "one,two");
  EXPECT_EQ(Immediate("INSERT INTO UOW VALUES (3, 'three')"), 0);
  EXPECT_EQ(Immediate("ROLLBACK"), 0);  // as a statement it ends the unit of work too
  EXPECT_EQ(testpg::Query("SELECT count(*) FROM uow"), "2");
}

TEST_F(Esql, SqlCodesOfTheServersFailures) {
  ASSERT_EQ(Immediate("CREATE TABLE CODES (ID INTEGER NOT NULL PRIMARY KEY, NAME CHAR(4))"), 0);
  ASSERT_EQ(Immediate("INSERT INTO CODES VALUES (1, 'a')"), 0);
  struct Case {
    const char* sql;
    int32_t code;
  } cases[] = {
      {"SELEC 1", -104},
      {"SELECT * FROM NOSUCH", -204},
      {"SELECT NOSUCH FROM CODES", -206},
      {"INSERT INTO CODES VALUES (NULL, 'b')", -407},
      {"INSERT INTO CODES VALUES (1, 'b')", -803},
      {"INSERT INTO CODES VALUES (2, 'toolong')", -404},
      {"UPDATE CODES SET NAME='x' WHERE ID=99", 100},
      {"DELETE FROM CODES WHERE ID=1; DELETE FROM CODES", -104},
      {"SELECT 'open FROM CODES", -10},
      {"UPDATE CODES SET NAME='x' WHERE CURRENT OF K2", -501},
  };
  // Each statement sets sqlcode to the expected value. For example, 100 is an UPDATE that matched
  // no row, -10 an unclosed quote, -501 a cursor K2 that is not open, and -104 two statements in
  // one text.
  for (const auto& c : cases) {
    EXPECT_EQ(Immediate(c.sql), c.code) << c.sql << ": " << Message();
    EXPECT_EQ(ca.sqlcode, c.code);
  }
  EXPECT_EQ(testpg::Query("SELECT 1"), "1");
  // This DELETE succeeds after all ten statements, which shows the failures left the unit of work
  // going.
  EXPECT_EQ(Immediate("DELETE FROM CODES"), 0) << Message();  // the unit of work went on

  // A row another session holds locked: -911 once the lock wait times out.
  ASSERT_EQ(Immediate("INSERT INTO CODES VALUES (5, 'e')"), 0);
  // The commit makes row 5 visible to the second session, which then locks every row of CODES with
  // FOR UPDATE inside an open transaction.
  ASSERT_EQ(Call(ESQL_COMMIT, 0), 0);
  const char* keys[] = {"dbname", nullptr};
  const char* vals[] = {testpg::Database().c_str(), nullptr};
  // The unique_ptr with PQfinish closes the second session when the test ends, even after a failed
  // ASSERT.
  std::unique_ptr<PGconn, decltype(&PQfinish)> other(PQconnectdbParams(keys, vals, 0), PQfinish);
  PQclear(PQexec(other.get(), "BEGIN; SELECT * FROM codes FOR UPDATE"));
  // With a 100 ms lock wait the blocked UPDATE fails with -911 quickly. Once the other session
  // rolls back and frees its locks, the same UPDATE succeeds.
  ASSERT_EQ(Immediate("SET lock_timeout = 100"), 0);
  EXPECT_EQ(Immediate("UPDATE CODES SET NAME='f' WHERE ID=5"), -911);
  PQclear(PQexec(other.get(), "ROLLBACK"));
  EXPECT_EQ(Immediate("UPDATE CODES SET NAME='f' WHERE ID=5"), 0);
}

TEST_F(Esql, PackagesAreChecked) {
  // The first identifier changes the eight characters after the two blanks and must give -805. The
  // second keeps them, changes what follows, and must give -818.
  EXPECT_EQ(Call(ESQL_COMMIT, 0, nullptr, nullptr, "TESTPC01TESTER  NOSUCHPGTOKEN0100000000"), -805);
  EXPECT_EQ(Call(ESQL_COMMIT, 0, nullptr, nullptr, "TESTPC01TESTER  ESQLTESTOTHERTOK00000000"), -818);
}

TEST_F(Esql, MessageTexts) {
  EXPECT_EQ(Immediate("SELECT * FROM NOSUCH"), -204);
  char small[16];
  // A 16-byte buffer gets the first 15 characters and the terminator, and the call returns 15.
  EXPECT_EQ(EsqlMessageText(small, sizeof small, 0, nullptr, &ca), 15);
  EXPECT_STREQ(small, "SQL0204N  relat");
  char wrapped[512];
  // With a width of 20, every line the loop below splits off at a newline must be at most 21
  // characters long.
  EsqlMessageText(wrapped, sizeof wrapped, 20, nullptr, &ca);
  for (const char* line = wrapped; *line;) {
    const char* end = std::strchr(line, '\n');
    size_t len = end ? static_cast<size_t>(end - line) : std::strlen(line);
    EXPECT_LE(len, 21u) << wrapped;
    line += len + (end ? 1 : 0);
  }
  // A null buffer gives -1.
  EXPECT_EQ(EsqlMessageText(nullptr, 10, 0, nullptr, &ca), -1);
}

TEST_F(Esql, DialectRunsOnTheServer) {
  // NOT NULL WITH DEFAULT, a separate ALTER TABLE ... PRIMARY KEY, LONG VARCHAR and FOR BIT DATA
  // are DB2 forms. The checks below see them as a CODE equal to '', QTY 0.00, today's date, text,
  // bytea, and a key that rejects a second ID 1 with -803.
  ASSERT_EQ(Immediate("CREATE TABLE SHOP.ITEMS (ID INTEGER NOT NULL, CODE CHAR(8) NOT NULL WITH DEFAULT, "
                      "QTY DECIMAL(9,2) NOT NULL WITH DEFAULT, D DATE NOT NULL WITH DEFAULT, "
                      "TM TIME NOT NULL WITH DEFAULT, TS TIMESTAMP, MEMO LONG VARCHAR, RAW CHAR(2) FOR BIT DATA)"),
            0)
      << Message();
  ASSERT_EQ(Immediate("ALTER TABLE SHOP.ITEMS PRIMARY KEY (ID)"), 0) << Message();
  ASSERT_EQ(Immediate("INSERT INTO SHOP.ITEMS (ID) VALUES (1)"), 0) << Message();
  ASSERT_EQ(Call(ESQL_COMMIT, 0), 0);
  EXPECT_EQ(testpg::Query("SELECT format('%s|%s|%s', code = '', qty, d = current_date) FROM shop.items"),
            "t|0.00|t");
  EXPECT_EQ(testpg::Query("SELECT data_type FROM information_schema.columns WHERE column_name = 'memo'"), "text");
  EXPECT_EQ(testpg::Query("SELECT data_type FROM information_schema.columns WHERE column_name = 'raw'"), "bytea");
  EXPECT_EQ(Immediate("INSERT INTO SHOP.ITEMS (ID) VALUES (1)"), -803);

  // DB2 time and timestamp texts where the server expects a time; a text
  // column of the same shape keeps its text.
  ASSERT_EQ(Immediate("UPDATE SHOP.ITEMS SET TM='13.45.30', TS='2024-01-05-13.45.30.000001', CODE='12.30.45'"), 0)
      << Message();
  // The commit lets the other connection read the stored values: TM and TS in the server's
  // notation, and CODE as written although it looks like a time.
  ASSERT_EQ(Call(ESQL_COMMIT, 0), 0);
  EXPECT_EQ(testpg::Query("SELECT format('%s|%s|%s', tm, ts, code) FROM shop.items"),
            "13:45:30|2024-01-05 13:45:30.000001|12.30.45");
  // The same DB2 texts, and CURRENT DATE written as two words, work in a WHERE clause: exactly one
  // row matches.
  EXPECT_EQ(Immediate("DELETE FROM SHOP.ITEMS WHERE TM='13.45.30' AND TS='2024-01-05-13.45.30.000001' "
                      "AND CODE='12.30.45' AND RAW IS NULL AND D=CURRENT DATE"),
            0)
      << Message();
  EXPECT_EQ(ca.sqlerrd[2], 1);
  // The catalog view sysibm.systables exists on the server.
  EXPECT_EQ(testpg::Query("SELECT to_regclass('sysibm.systables') IS NOT NULL"), "t");
}

TEST_F(Esql, DescriptorAreasInDb2Formats) {
  ASSERT_EQ(Immediate("CREATE TABLE FMT (C CHAR(3), V VARCHAR(8), I INTEGER, S SMALLINT, D DECIMAL(5,2), "
                      "F FLOAT, DT DATE, TM TIME, TS TIMESTAMP, B BIGINT, N NUMERIC, R REAL, Q BOOLEAN)"),
            0);
  ASSERT_EQ(Immediate("INSERT INTO FMT VALUES ('ab', 'xy', -5, 7, -1.5, 0.1, '2024-02-29', '23.59.58', "
                      "'2024-02-29-23.59.58.5', 9000000000, 1.25, 0.5, TRUE)"),
            0)
      << Message();
  std::string sql = "SELECT * FROM FMT";
  DescBlock small(1);
  // A one-entry area is too small for 13 columns. PREPARE returns +236 and sets only sqld to the
  // column count.
  EXPECT_EQ(Call(ESQL_PREPARE, 1, small.area(), &sql), 236);  // too few entries: only the count
  EXPECT_EQ(small.area()->sqld, 13);
  DescBlock da(13);
  ASSERT_EQ(Call(ESQL_DESCRIBE, 1, da.area()), 0);
  struct Want {
    const char* name;
    int16_t type, len;
  } want[] = {{"C", 453, 12},    {"V", 449, 32},  {"I", 497, 4},  {"S", 501, 2},   {"D", 485, 5 | 2 << 8},
              {"F", 481, 8},     {"DT", 385, 10}, {"TM", 389, 15}, {"TS", 393, 26}, {"B", 485, 19},
              {"N", 485, 31},    {"R", 481, 8},   {"Q", 501, 2}};
  // Every expected type is odd, the nullable form. CHAR(3) and VARCHAR(8) report 12 and 32, four
  // times the declared count, and DECIMAL(5,2) is 5 | 2 << 8 = 517. BIGINT and NUMERIC come as
  // DECIMAL 485 of precision 19 and 31, REAL as an 8-byte double, and BOOLEAN as a SMALLINT.
  for (int i = 0; i < 13; ++i) {
    const EsqlVar& v = da.area()->sqlvar[i];
    EXPECT_EQ(std::string(v.sqlnamec, v.sqlnamel), want[i].name);
    EXPECT_EQ(v.sqltype, want[i].type) << want[i].name;
    EXPECT_EQ(v.sqllen, want[i].len) << want[i].name;
  }
  // Buffers are placed only now, after DESCRIBE has set sqld to 13.
  da.Place();
  ASSERT_EQ(Call(ESQL_OPEN, 1, da.area()), 0) << Message();
  ASSERT_EQ(Call(ESQL_FETCH, 1, da.area()), 0) << Message();
  auto data = [&](int i) { return da.at(da.area()->sqlvar[i].sqldata); };
  // CHAR arrives padded with blanks to all 12 bytes. VARCHAR has a 2-byte length before its bytes.
  EXPECT_EQ(std::string(data(0), 12), "ab          ");
  int16_t n;
  std::memcpy(&n, data(1), 2);
  EXPECT_EQ(std::string(data(1) + 2, n), "xy");
  int32_t i32;
  std::memcpy(&i32, data(2), 4);
  EXPECT_EQ(i32, -5);
  int16_t i16;
  std::memcpy(&i16, data(3), 2);
  EXPECT_EQ(i16, 7);
  // -1.5 as DECIMAL(5,2) packs the digits 0,0,1,5,0 and the negative sign nibble D into three
  // bytes: 00 15 0D.
  EXPECT_EQ(std::memcmp(data(4), "\x00\x15\x0D", 3), 0);
  double d;
  std::memcpy(&d, data(5), 8);
  EXPECT_EQ(d, 0.1);
  EXPECT_EQ(std::string(data(6), 10), "2024-02-29");
  // A TIME without a fraction is padded with blanks to 15 bytes, and the timestamp's .5 becomes
  // six digits, 500000.
  EXPECT_EQ(std::string(data(7), 15), "23.59.58       ");
  EXPECT_EQ(std::string(data(8), 26), "2024-02-29-23.59.58.500000");
  // NUMERIC without precision: exact, with the scale the value needs.
  EXPECT_EQ(da.area()->sqlvar[10].sqllen, 31 | 2 << 8);
  // 1.25 fills the (31 + 2) / 2 = 16 bytes of precision 31 with zeros up to the digits 1, 2, 5 and
  // the positive sign C. After the FETCH, sqllen carries scale 2.
  EXPECT_EQ(std::memcmp(data(10), "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x12\x5C", 16), 0);
  // BOOLEAN TRUE reads back as the SMALLINT 1.
  std::memcpy(&i16, data(12), 2);
  EXPECT_EQ(i16, 1);
  int16_t ind;
  std::memcpy(&ind, da.at(da.area()->sqlvar[0].sqlind), 2);
  EXPECT_EQ(ind, 0);
  // A second FETCH finds no more rows (100); after CLOSE a FETCH reports -501.
  EXPECT_EQ(Call(ESQL_FETCH, 1, da.area()), 100);
  EXPECT_EQ(Call(ESQL_CLOSE, 1), 0);
  EXPECT_EQ(Call(ESQL_FETCH, 1, da.area()), -501);
  // A time's fraction of a second comes with it, to the last microsecond
  // of the day, and goes back as written.
  ASSERT_EQ(Immediate("UPDATE FMT SET TM='23.59.59.999999'"), 0) << Message();
  ASSERT_EQ(Call(ESQL_OPEN, 1, da.area()), 0) << Message();
  ASSERT_EQ(Call(ESQL_FETCH, 1, da.area()), 0) << Message();
  // The reopened cursor returns the full fraction, which fills the 15 bytes exactly.
  EXPECT_EQ(std::string(data(7), 15), "23.59.59.999999");
  EXPECT_EQ(Call(ESQL_CLOSE, 1), 0);
  ASSERT_EQ(Immediate("UPDATE FMT SET TM='00.00.00.5'"), 0) << Message();
  ASSERT_EQ(Call(ESQL_COMMIT, 0), 0);
  // The short fraction reaches the server as written.
  EXPECT_EQ(testpg::Query("SELECT tm FROM fmt"), "00:00:00.5");
}

// A cursor FOR UPDATE steps row by row; its first row travels with the OPEN
// and its CLOSE with the next statement, yet each step reports as its own: a
// row that cannot be computed fails its FETCH and undoes nothing else, a lock
// time-out on it ends the unit of work at that FETCH, and a closed cursor no
// longer holds its table.
TEST_F(Esql, ACursorForUpdateReportsEachStepAsItsOwn) {
  ASSERT_EQ(Immediate("CREATE TABLE STEP (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(10))"), 0) << Message();
  ASSERT_EQ(Immediate("INSERT INTO STEP VALUES (1, 'one'), (2, 'two')"), 0) << Message();
  ASSERT_EQ(Call(ESQL_COMMIT, 0), 0);
  DescBlock da(2);
  // Prepares section 1, cursor K1, with FOR UPDATE OF NAME, places buffers once PREPARE has set
  // sqld to 2, and returns the OPEN's sqlcode.
  auto open = [&](const std::string& select) {
    const std::string sql = select + " FOR UPDATE OF NAME";
    EXPECT_EQ(Call(ESQL_PREPARE, 1, da.area(), &sql), 0) << Message();
    da.Place();
    return Call(ESQL_OPEN, 1, da.area());
  };
  // Each id gives one row and a positioned UPDATE through K1. Then come 100, a CLOSE with 0, and
  // -501 for a FETCH on the closed cursor.
  for (int id : {1, 2}) {
    ASSERT_EQ(open("SELECT ID, NAME FROM STEP WHERE ID=" + std::to_string(id)), 0) << Message();
    ASSERT_EQ(Call(ESQL_FETCH, 1, da.area()), 0) << Message();
    int32_t got;
    std::memcpy(&got, da.at(da.area()->sqlvar[0].sqldata), 4);
    EXPECT_EQ(got, id);
    EXPECT_EQ(Immediate("UPDATE STEP SET NAME='n" + std::to_string(id) + "' WHERE CURRENT OF K1"), 0) << Message();
    EXPECT_EQ(Call(ESQL_FETCH, 1, da.area()), 100);
    EXPECT_EQ(Call(ESQL_CLOSE, 1), 0);
    EXPECT_EQ(Call(ESQL_FETCH, 1, da.area()), -501);
  }
  ASSERT_EQ(Immediate("INSERT INTO STEP VALUES (3, 'three')"), 0) << Message();
  // 10 / (ID - 1) divides by zero for ID 1: the OPEN still reports 0 and the FETCH -802. Row 3,
  // inserted before it, survives the commit.
  ASSERT_EQ(open("SELECT ID, 10 / (ID - 1) FROM STEP WHERE ID=1"), 0) << Message();
  EXPECT_EQ(Call(ESQL_FETCH, 1, da.area()), -802);
  EXPECT_EQ(Call(ESQL_CLOSE, 1), 0);
  ASSERT_EQ(Call(ESQL_COMMIT, 0), 0) << Message();
  EXPECT_EQ(testpg::Query("SELECT string_agg(name, ',' ORDER BY id) FROM step"), "n1,n2,three");

  const char* keys[] = {"dbname", nullptr};
  const char* vals[] = {testpg::Database().c_str(), nullptr};
  std::unique_ptr<PGconn, decltype(&PQfinish)> other(PQconnectdbParams(keys, vals, 0), PQfinish);
  // The second session locks row 2. With a 100 ms lock wait, the OPEN reports 0 and the FETCH
  // -911. That ends the unit of work, so the uncommitted row 4 is gone and the count stays 3.
  PQclear(PQexec(other.get(), "BEGIN; SELECT * FROM step WHERE id = 2 FOR UPDATE"));
  ASSERT_EQ(Immediate("INSERT INTO STEP VALUES (4, 'four')"), 0) << Message();
  ASSERT_EQ(Immediate("SET lock_timeout = 100"), 0);
  ASSERT_EQ(open("SELECT ID, NAME FROM STEP WHERE ID=2"), 0) << Message();
  EXPECT_EQ(Call(ESQL_FETCH, 1, da.area()), -911);
  EXPECT_EQ(Call(ESQL_CLOSE, 1), 0);
  PQclear(PQexec(other.get(), "ROLLBACK"));
  ASSERT_EQ(Call(ESQL_COMMIT, 0), 0) << Message();
  EXPECT_EQ(testpg::Query("SELECT count(*) FROM step"), "3");

  // Closed on the server behind the run time's back: the statement after
  // the CLOSE still runs, in the same unit of work.
  ASSERT_EQ(open("SELECT ID, NAME FROM STEP WHERE ID=3"), 0) << Message();
  ASSERT_EQ(Call(ESQL_FETCH, 1, da.area()), 0) << Message();
  // CLOSE K1 as a statement closes the cursor on the server. ESQL_CLOSE still reports 0, and the
  // UPDATE runs in the same unit of work.
  ASSERT_EQ(Immediate("CLOSE K1"), 0) << Message();
  EXPECT_EQ(Call(ESQL_CLOSE, 1), 0);
  ASSERT_EQ(Immediate("UPDATE STEP SET NAME='t' WHERE ID=3"), 0) << Message();
  ASSERT_EQ(Call(ESQL_COMMIT, 0), 0) << Message();
  EXPECT_EQ(testpg::Query("SELECT name FROM step WHERE id = 3"), "t");

  ASSERT_EQ(open("SELECT ID, NAME FROM STEP WHERE ID=3"), 0) << Message();
  ASSERT_EQ(Call(ESQL_FETCH, 1, da.area()), 0) << Message();
  EXPECT_EQ(Call(ESQL_CLOSE, 1), 0);
  // DROP TABLE succeeds right after the CLOSE, so the closed cursor no longer holds STEP.
  EXPECT_EQ(Immediate("DROP TABLE STEP"), 0) << Message();
  ASSERT_EQ(Call(ESQL_COMMIT, 0), 0) << Message();
  EXPECT_EQ(testpg::Query("SELECT count(*) FROM pg_tables WHERE tablename = 'step'"), "0");
}

// Input descriptor areas: each value in a DB2 format reaches its column; a
// '?' inside a quoted text is no marker.
TEST_F(Esql, InputDescriptorAreasInDb2Formats) {
  ASSERT_EQ(Immediate("CREATE TABLE INP (C CHAR(3), S TEXT, L TEXT, R REAL, B BYTEA, D NUMERIC, T TEXT)"), 0);
  // The text has six markers; the '?' in the block comment, in 'why?' and after -- are not
  // counted.
  std::string sql = "INSERT INTO INP (C, S, L, R, B, D, T) /* ? */ VALUES (?, ?, ?, ?, ?, ?, 'why?') -- ?";
  DescBlock out(1);
  ASSERT_EQ(Call(ESQL_PREPARE, 2, out.area(), &sql), 0) << Message();
  // An INSERT has no result columns, so sqld is 0.
  EXPECT_EQ(out.area()->sqld, 0);
  DescBlock in(6);
  EsqlDescArea* a = in.area();
  // The input area is filled by hand: sqld first, then Place, then each entry's type, length and
  // bytes through set.
  a->sqld = 6;
  in.Place();
  auto set = [&](int i, int16_t type, int16_t len, const char* bytes, size_t n) {
    a->sqlvar[i].sqltype = type;
    a->sqlvar[i].sqllen = len;
    std::memcpy(in.at(a->sqlvar[i].sqldata), bytes, n);
  };
  // Each type is the base code plus 1, so the zeroed indicators count and mean a value. The values
  // are 'ab ' with its blank, a zero-ended string cut at the zero, a one-byte length of 4, a
  // 4-byte float, the hexadecimal digits 00fF, and the packed digits 0,1,2,3,4 with sign D, which
  // at scale 2 is -12.34.
  const float r = 0.1f;
  set(0, ESQL_CHAR + 1, 3, "ab ", 3);
  set(1, ESQL_CSTR + 1, 10, "cstr\0junk", 9);
  set(2, ESQL_LSTR + 1, 10, "\x04lstrjunk", 9);
  set(3, ESQL_FLOAT + 1, 4, reinterpret_cast<const char*>(&r), 4);
  set(4, ESQL_VARCHAR + 1, 8, "\x04\x00" "00fF", 6);
  set(5, ESQL_DECIMAL + 1, 5 | 2 << 8, "\x01\x23\x4D", 3);
  // Executes section 2 with the input area registered as id 2 and no output area.
  auto execute = [&] {
    EsqlStart(kProgram, 0, &ca);
    EsqlUseDA(2, a, nullptr);
    EsqlCall(ESQL_EXECUTE, 2, 2, 0, nullptr);
    EsqlStop(nullptr);
    return ca.sqlcode;
  };
  ASSERT_EQ(execute(), 0) << Message();
  EXPECT_EQ(ca.sqlerrd[2], 1);
  const int16_t null = -1;
  // A -1 indicator on entry 1 sends S as NULL from now on.
  std::memcpy(in.at(a->sqlvar[1].sqlind), &null, 2);
  set(4, ESQL_VARCHAR + 1, 8, "\x02\x00" "zz", 4);
  EXPECT_EQ(execute(), -420);  // binary values come as hexadecimal digits
  set(4, ESQL_VARCHAR + 1, 8, "\x09\x00" "00", 4);
  EXPECT_EQ(execute(), -804);  // a length past the entry's
  set(4, ESQL_GRAPHIC + 1, 8, "00", 2);
  // A GRAPHIC entry for the BYTEA column fails with -804 as well.
  EXPECT_EQ(execute(), -804);
  set(4, ESQL_VARCHAR + 1, 8, "\x02\x00" "01", 4);
  ASSERT_EQ(execute(), 0) << Message();
  a->sqld = 5;
  // Five entries for six markers give -313.
  EXPECT_EQ(execute(), -313);
  ASSERT_EQ(Call(ESQL_COMMIT, 0), 0);
  // Only the two successful executions added rows. ORDER BY S puts 'cstr' before the NULL row.
  EXPECT_EQ(testpg::Query("SELECT string_agg(concat_ws('|', C || '.', coalesce(S, 'null'), L, R, encode(B, 'hex'), D, T), "
                          "',' ORDER BY S) FROM INP"),
            "ab.|cstr|lstr|0.1|00ff|-12.34|why?,ab.|null|lstr|0.1|01|-12.34|why?");
}

TEST_F(Esql, AFailedCommitOrALostConnectionIsReported) {
  ASSERT_EQ(Immediate("CREATE TABLE PARENT (ID INTEGER NOT NULL PRIMARY KEY)"), 0);
  // The deferred foreign key is checked only at COMMIT. The insert of 7 without a parent succeeds;
  // the COMMIT then fails with -530 and the row is gone.
  ASSERT_EQ(Immediate("CREATE TABLE CHILD (PID INTEGER REFERENCES PARENT DEFERRABLE INITIALLY DEFERRED)"), 0);
  ASSERT_EQ(Call(ESQL_COMMIT, 0), 0);
  std::string sql = "SELECT ID FROM PARENT";
  DescBlock da(1);
  ASSERT_EQ(Call(ESQL_PREPARE, 2, da.area(), &sql), 0);
  da.Place();
  ASSERT_EQ(Call(ESQL_OPEN, 2, da.area()), 0);
  ASSERT_EQ(Immediate("INSERT INTO CHILD VALUES (7)"), 0);  // checked only at the commit
  EXPECT_EQ(Call(ESQL_COMMIT, 0), -530) << Message();
  EXPECT_EQ(Call(ESQL_FETCH, 2, da.area()), -501);        // the failed commit closed the cursor
  EXPECT_EQ(testpg::Query("SELECT count(*) FROM child"), "0");
  EXPECT_EQ(Immediate("INSERT INTO PARENT VALUES (1)"), 0);  // the next unit of work runs

  // Ends the run time's own server session, found by application name in this database. The next
  // statement gets -1224, and a new DbsStartUsing makes statements work again.
  testpg::Query("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = 'vlmdb2' "
                "AND datname = current_database()");
  EXPECT_EQ(Immediate("SELECT 1"), -1224);
  ASSERT_EQ(DbsStartUsing(testpg::Database().c_str(), "", "S", &ca), 0) << Message();
  EXPECT_EQ(Immediate("SELECT 1"), 0);
}

TEST_F(Esql, ServerOutOfReachAndUnknownDatabases) {
  // An unknown database gives -1013. Setting libpq's PGPORT to port 1 leaves the server out of
  // reach, so StartUsing and StartManager both give -1032.
  EXPECT_EQ(DbsStartUsing("nosuchdb", "", "S", &ca), -1013);
  const char* port = std::getenv("PGPORT");
  std::string saved = port ? port : "";
  setenv("PGPORT", "1", 1);
  EXPECT_EQ(DbsStartUsing(testpg::Database().c_str(), "", "S", &ca), -1032);
  EXPECT_EQ(DbsStartManager(), -1032);
  // Restores PGPORT as it was, or unsets it if it was unset.
  if (port) setenv("PGPORT", saved.c_str(), 1);
  else unsetenv("PGPORT");
  EXPECT_EQ(DbsStartManager(), 0);
  // The failed StartUsing left no database in use, so statements get -1024.
  EXPECT_EQ(Immediate("SELECT 1"), -1024);  // no database in use
  // Database names are case-insensitive, as on DB2.
  std::string upper = testpg::Database();
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  ASSERT_EQ(DbsStartUsing(upper.c_str(), "", "S", &ca), 0) << Message();
  // Stopping the manager while a database is in use gives -1025. A second StopUsing finds nothing
  // to stop.
  EXPECT_EQ(DbsStopManager(), -1025);
  EXPECT_EQ(DbsStopUsing(&ca), 0);
  EXPECT_EQ(DbsStopUsing(&ca), -1024);
  EXPECT_EQ(DbsStopManager(), 0);
}

}  // namespace
