// The dBase and Oracle drivers over the real query library: a .DBF
// directory and an SQLite file.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "access/kzdbqe.h"
#include "access/kzlog.h"
#include "base/kzerror.h"
#include "tests/common/python.h"
#include "tests/common/tempdir.h"

namespace {

using testutil::TempDir;

// Column i of the driver's current row: nullopt for NULL.
std::optional<std::string> Col(KZDBQE& d, unsigned long i)
{
    void* data = nullptr;
    unsigned long len = 0;
    // A failed lookup yields the marker "<missing>", which no expected value in these tests
    // equals, so a wrong column index shows up as a mismatch instead of passing as a NULL.
    if (d.Row().GetColumn(i, &data, &len) != 0) return "<missing>";
    // A null data pointer is how the row reports a NULL column; the length is not consulted, and
    // any other value is read up to its terminating zero byte.
    if (!data) return std::nullopt;
    return std::string(static_cast<char*>(data));
}

// Runs a query on a forward-only cursor (flag 1) and renders the result as text: columns joined by
// "|", NULL as "<null>", each row ending in a newline. An open that fails returns a marker
// carrying the error code and message instead of asserting, so the caller's comparison prints the
// reason.
std::string Rows(KZDBQE& d, const std::string& sql)
{
    std::string out;
    if (d.Open(sql.c_str(), 1) != 0) return "<open " + std::to_string(LastError()) + ": " + LastErrorMsg() + ">";
    while (d.FetchNext() == 0) {
        unsigned long pos = 0;
        void* data;
        unsigned long len;
        bool first = true;
        // Columns are visited through GetPosColumn until it returns nonzero; pos starts again at 0
        // for every fetched row.
        while (d.Row().GetPosColumn(pos, &data, &len) == 0) {
            out += (first ? "" : "|") + (data ? std::string(static_cast<char*>(data)) : "<null>");
            first = false;
        }
        out += "\n";
    }
    // The fetch loop must have stopped at end of data (200) and not on some other error, or the
    // test fails here even though the text looks complete.
    EXPECT_EQ(LastError(), 200);
    d.Close();
    return out;
}

// Runs a statement that returns no rows, through Open with a scrollable cursor and Close. A failed
// ASSERT here returns from this helper only, and the calling test goes on.
void Exec(KZDBQE& d, const std::string& sql)
{
    ASSERT_EQ(d.Open(sql.c_str(), 0), 0) << sql << ": " << LastErrorMsg();
    ASSERT_EQ(d.Close(), 0);
}

void Put(KZDBQE& d, long i, const char* text)
{
    // The length counts the terminating zero, so "" is sent with length 1 and only a null pointer
    // is sent with length 0.
    ASSERT_EQ(d.Row().UpdateColumn(i, text, text ? std::strlen(text) + 1 : 0), 0);
}

// Each test gets a fresh directory and a connection to it, holding table T with three rows in this
// insertion order: one, two, three. Later expectations on rowid and on FetchAbsolute without ORDER
// BY rely on that order.
class DbaseDriver : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(drv.Connect(("DSN=QEDBF;DB=" + dir.path.string()).c_str()), 0) << LastErrorMsg();
        Exec(drv, "CREATE TABLE T (NAME CHAR(10), QTY NUMERIC(8,2), DAY DATE, NOTE MEMO)");
        Exec(drv, "INSERT INTO T VALUES ('one', 1.5, [d'2001-02-03'], 'memo one')");
        Exec(drv, "INSERT INTO T VALUES ('two', 2, NULL, NULL)");
        Exec(drv, "INSERT INTO T VALUES ('three', -3.25, [d'1999-12-31'], NULL)");
    }
    TempDir dir;
    // Declared after dir, so the directory exists before SetUp connects to it.
    KZDBQEDBF drv{nullptr};
};

TEST_F(DbaseDriver, ConnectCompletesTheDirectory)
{
    TempDir other;
    KZDBQEDBF second(nullptr);
    ASSERT_EQ(second.Connect(("DSN=QEDBF;DB=" + other.path.string()).c_str()), 0);
    Exec(second, "CREATE TABLE ELSEWHERE (A CHAR(2))");
    ASSERT_EQ(second.Disconnect(), 0);
    // Without "DB=" the current directory is the data source.
    auto cwd = std::filesystem::current_path();
    // From here until the path is restored, the fixture's directory holding T is the current
    // directory.
    std::filesystem::current_path(dir.path);
    // Both spellings, with and without the trailing semicolon, must fall back to the current
    // directory and so see T's three rows.
    for (const char* cs : {"DSN=QEDBF", "DSN=QEDBF;"}) {
        KZDBQEDBF d(nullptr);
        ASSERT_EQ(d.Connect(cs), 0) << cs << LastErrorMsg();
        EXPECT_EQ(Rows(d, "SELECT COUNT(*) FROM T"), "3\n") << cs;
    }
    KZDBQEDBF d(nullptr);
    // An explicit DB= wins over the current directory, which still holds T at this point.
    ASSERT_EQ(d.Connect(("DSN=QEDBF;DB=" + other.path.string()).c_str()), 0);
    EXPECT_EQ(Rows(d, "SELECT COUNT(*) FROM ELSEWHERE"), "0\n");
    std::filesystem::current_path(cwd);
    KZDBQEDBF bad(nullptr);
    // A DB= naming a directory that does not exist refuses the connection and leaves a message.
    EXPECT_NE(bad.Connect(("DSN=QEDBF;DB=" + (dir / "missing")).c_str()), 0);
    EXPECT_STRNE(LastErrorMsg(), "");
}

TEST_F(DbaseDriver, FetchInEveryDirection)
{
    // Ordered by QTY the rows are three (-3.25), one (1.5), two (2), so row 3 below is "two" with
    // a NULL DAY.
    ASSERT_EQ(drv.Open("SELECT NAME, QTY, DAY, NOTE FROM T ORDER BY QTY", 0), 0) << LastErrorMsg();
    // A second Open while a statement is open is refused with 201 and leaves the first result
    // usable.
    EXPECT_EQ(drv.Open("SELECT 1", 0), 201);
    long n = 0;
    ASSERT_EQ(drv.RowCount(&n), 0);
    EXPECT_EQ(n, 3);
    ASSERT_EQ(drv.FetchNext(), 0);
    EXPECT_EQ(Col(drv, 0), "three");
    EXPECT_EQ(Col(drv, 1), "-3.25");
    EXPECT_EQ(Col(drv, 2), "1999-12-31");
    EXPECT_EQ(Col(drv, 3), std::nullopt);
    ASSERT_EQ(drv.FetchAbsolute(3), 0);
    EXPECT_EQ(Col(drv, 0), "two");
    EXPECT_EQ(Col(drv, 2), std::nullopt);
    ASSERT_EQ(drv.CurrentRow(&n), 0);
    EXPECT_EQ(n, 3);
    // Fetching past the last row gives 200, and the following FetchPrev returns row 3 again, not
    // row 2.
    EXPECT_EQ(drv.FetchNext(), 200);
    ASSERT_EQ(drv.FetchPrev(), 0);
    EXPECT_EQ(Col(drv, 0), "two");
    ASSERT_EQ(drv.FetchPrev(), 0);
    EXPECT_EQ(Col(drv, 3), "memo one");
    // Absolute positions outside 1..3, whether 4 or 0, both give 200.
    EXPECT_EQ(drv.FetchAbsolute(4), 200);
    EXPECT_EQ(drv.FetchAbsolute(0), 200);
    ASSERT_EQ(drv.Close(), 0);
    // Closing with no statement open gives 100.
    EXPECT_EQ(drv.Close(), 100);

    // A forward-only cursor goes one way.
    ASSERT_EQ(drv.Open("SELECT NAME FROM T", 1), 0);
    ASSERT_EQ(drv.FetchNext(), 0);
    EXPECT_NE(drv.FetchPrev(), 0);
    EXPECT_NE(drv.FetchAbsolute(3), 0);
    ASSERT_EQ(drv.Close(), 0);
}

TEST_F(DbaseDriver, InsertWriteAndDeleteTheCurrentRow)
{
    ASSERT_EQ(drv.Open("SELECT NAME, QTY, DAY FROM T", 0), 0);
    // Update: a 10-character text fills the width-10 column.
    ASSERT_EQ(drv.FetchAbsolute(2), 0);
    // Row 2 in insertion order is "two"; ten characters exactly fill the CHAR(10) NAME column.
    Put(drv, 0, "0123456789");
    Put(drv, 1, "12,5");  // a decimal comma, as national formats write it
    Put(drv, 2, "");      // an empty text is written as NULL
    ASSERT_EQ(drv.UpdateCurrentRecord(0), 0) << LastErrorMsg();
    // Insert a new row after the last.
    ASSERT_EQ(drv.CreateNewRecord(), 0) << LastErrorMsg();
    EXPECT_EQ(Col(drv, 0), std::nullopt);
    Put(drv, 0, "four");
    Put(drv, 2, "2024-02-29");
    ASSERT_EQ(drv.UpdateCurrentRecord(0), 0) << LastErrorMsg();
    long n = 0;
    drv.RowCount(&n);
    EXPECT_EQ(n, 4);
    // Delete the first row.
    ASSERT_EQ(drv.FetchAbsolute(1), 0);
    ASSERT_EQ(drv.DeleteCurrentRecord(0), 0) << LastErrorMsg();
    ASSERT_EQ(drv.Close(), 0);
    // Traced: "two" was rewritten, "one" deleted and "four" appended, so three rows remain in
    // rowid order.
    EXPECT_EQ(Rows(drv, "SELECT NAME, QTY, DAY FROM T ORDER BY rowid"),
              "0123456789|12.5|<null>\nthree|-3.25|1999-12-31\nfour|<null>|2024-02-29\n");

    // Log-only: the result changes, the file does not.
    ASSERT_EQ(drv.Open("SELECT NAME FROM T", 0), 0);
    ASSERT_EQ(drv.FetchAbsolute(1), 0);
    Put(drv, 0, "shown");
    ASSERT_EQ(drv.UpdateCurrentRecord(1), 0);
    ASSERT_EQ(drv.FetchAbsolute(1), 0);
    EXPECT_EQ(Col(drv, 0), "shown");
    ASSERT_EQ(drv.CreateNewRecord(), 0);
    Put(drv, 0, "new");
    ASSERT_EQ(drv.UpdateCurrentRecord(1), 0);
    ASSERT_EQ(drv.FetchAbsolute(2), 0);
    ASSERT_EQ(drv.DeleteCurrentRecord(1), 0);
    drv.RowCount(&n);
    EXPECT_EQ(n, 3);
    ASSERT_EQ(drv.FetchAbsolute(3), 0);
    EXPECT_EQ(Col(drv, 0), "new");
    ASSERT_EQ(drv.Close(), 0);
    EXPECT_EQ(Rows(drv, "SELECT NAME FROM T ORDER BY rowid"), "0123456789\nthree\nfour\n");
}

TEST_F(DbaseDriver, RowSelectedForUpdateIsWrittenThroughAForwardCursor)
{
    // ROWID is selected as column 2; "two" was the second row inserted, so it reads "2".
    ASSERT_EQ(drv.Open("SELECT NAME,QTY,ROWID FROM T WHERE NAME = 'two' FOR UPDATE OF NAME,QTY", 1), 0)
        << LastErrorMsg();
    ASSERT_EQ(drv.FetchNext(), 0);
    EXPECT_EQ(Col(drv, 2), "2");
    Put(drv, 1, "22.5");
    // The update goes through a forward-only cursor (flag 1) to the row the ROWID names.
    ASSERT_EQ(drv.UpdateCurrentRecord(0), 0) << LastErrorMsg();
    ASSERT_EQ(drv.Close(), 0);
    EXPECT_EQ(Rows(drv, "SELECT NAME, QTY FROM T WHERE ROWID = 2"), "two|22.5\n");
    ASSERT_EQ(drv.Open("SELECT NAME FROM T WHERE NAME = 'one'", 1), 0);
    ASSERT_EQ(drv.FetchNext(), 0);
    // A forward-only result without FOR UPDATE can also delete its current row; two rows then
    // remain.
    ASSERT_EQ(drv.DeleteCurrentRecord(0), 0) << LastErrorMsg();
    ASSERT_EQ(drv.Close(), 0);
    EXPECT_EQ(Rows(drv, "SELECT COUNT(*) FROM T"), "2\n");
}

TEST_F(DbaseDriver, TransactionsPerConnection)
{
    // Starts at 7 so the checks below prove that InTrans wrote the flag.
    long flag = 7;
    // Commit or rollback with no transaction open gives 207; a second BeginTrans gives 206.
    EXPECT_EQ(drv.CommitTrans(), 207);
    EXPECT_EQ(drv.RollbackTrans(), 207);
    ASSERT_EQ(drv.BeginTrans(), 0);
    EXPECT_EQ(drv.BeginTrans(), 206);
    drv.InTrans(&flag);
    EXPECT_EQ(flag, 1);
    // A second connection to the same directory begins and commits its own transaction while drv's
    // is still open, so transactions are kept per connection.
    KZDBQEDBF other(nullptr);
    ASSERT_EQ(other.Connect(("DSN=QEDBF;DB=" + dir.path.string()).c_str()), 0);
    EXPECT_EQ(other.BeginTrans(), 0);
    EXPECT_EQ(other.CommitTrans(), 0);
    // Inside drv's transaction the delete is visible to drv itself.
    Exec(drv, "DELETE FROM T");
    EXPECT_EQ(Rows(drv, "SELECT COUNT(*) FROM T"), "0\n");
    ASSERT_EQ(drv.RollbackTrans(), 0);
    drv.InTrans(&flag);
    EXPECT_EQ(flag, 0);
    // After drv's rollback, the other connection counts all three rows.
    EXPECT_EQ(Rows(other, "SELECT COUNT(*) FROM T"), "3\n");
}

TEST_F(DbaseDriver, ColumnListAndErrors)
{
    // QueryColumns opens a result like a statement, so a second call while it is open is refused
    // with 201, as Open is.
    ASSERT_EQ(drv.QueryColumns("T"), 0) << LastErrorMsg();
    EXPECT_EQ(drv.QueryColumns("T"), 201);
    std::string names;
    while (drv.FetchNext() == 0) names += *Col(drv, 3) + ":" + *Col(drv, 6) + " ";
    EXPECT_EQ(names, "NAME:1 QTY:3 DAY:111 NOTE:100 ");
    drv.Close();
    EXPECT_NE(drv.QueryColumns("NOSUCH"), 0);
    long code = LastError();
    // Errors raised by the engine come back as codes above 1000, with the engine's own text.
    EXPECT_TRUE(code > 1000) << code;
    EXPECT_NE(std::string(LastErrorMsg()).find("no such table"), std::string::npos);
    // A failed open leaves no statement behind, and its error stands.
    EXPECT_NE(drv.Open("SELECT * FROM NOSUCH", 0), 0);
    EXPECT_NE(std::string(LastErrorMsg()).find("no such table"), std::string::npos);
    // The failed open left no statement, so Close finds nothing and gives 100.
    EXPECT_EQ(drv.Close(), 100);
    KZLOG log;
    // The dBase driver answers 203 to a request for a database list.
    EXPECT_EQ(drv.ListDatabases(log), 203);
    EXPECT_EQ(drv.CreateTable(nullptr), -9999);
    EXPECT_STREQ(LastErrorMsg(), "CreateTable() not implemented for dbase");
    // Deleting a driver without an open statement records nothing.
    ClearLastError();
    {
        // The destructor runs at the end of this block with no statement open.
        KZDBQEDBF d(nullptr);
    }
    EXPECT_EQ(LastError(), 0);
}

// Values longer than a column's first buffer travel whole both ways: memos
// past 65,280 bytes on dBase, the numeral of the smallest double and a
// timestamp's microseconds on the Oracle kind. The files' own readers check
// what was stored.
TEST(DriverValues, LongValuesTravelWhole)
{
    TempDir dir;
    {
        KZDBQEDBF drv(nullptr);
        ASSERT_EQ(drv.Connect(("DSN=QEDBF;DB=" + dir.path.string()).c_str()), 0) << LastErrorMsg();
        Exec(drv, "CREATE TABLE M (ID NUMERIC(7,0), NOTE MEMO)");
        ASSERT_EQ(drv.Open("SELECT ID, NOTE FROM M", 0), 0);
        // 65280 is the boundary of the column's first buffer; one byte more and a value far past
        // it must both be stored and read back whole.
        for (size_t size : {65280u, 65281u, 100000u}) {
            ASSERT_EQ(drv.CreateNewRecord(), 0) << LastErrorMsg();
            const std::string memo(size, 'm');
            Put(drv, 0, std::to_string(size).c_str());
            Put(drv, 1, memo.c_str());
            ASSERT_EQ(drv.UpdateCurrentRecord(0), 0) << size << ": " << LastErrorMsg();
        }
        ASSERT_EQ(drv.Close(), 0);
        ASSERT_EQ(drv.Open("SELECT ID, NOTE FROM M ORDER BY ID", 1), 0);
        std::string lengths;
        while (drv.FetchNext() == 0) lengths += std::to_string(Col(drv, 1).value_or("").size()) + " ";
        ASSERT_EQ(drv.Close(), 0);
        EXPECT_EQ(lengths, "65280 65281 100000 ");
        ASSERT_EQ(drv.Disconnect(), 0);
        // The script reads M.DBF with the dbfread Python package and prints each ID with the
        // length of its memo, checking the file independently of the driver.
        std::ofstream(dir / "memo.py") << "import dbfread\n"
                                          "for r in dbfread.DBF('" << (dir / "M.DBF") << "'):\n"
                                          "    print(int(r['ID']), len(r['NOTE']))\n";
        EXPECT_EQ(testutil::RunPythonTrimmed(dir / "memo.py"), "65280 65280\n65281 65281\n100000 100000");
    }
    {
        KZDBQEOR drv(nullptr);
        // Writing nothing and flushing leaves an empty file at the path that SRVR names.
        std::ofstream(dir / "o.db").flush();
        ASSERT_EQ(drv.Connect(("DSN=QEOR;SRVR=" + (dir / "o.db")).c_str()), 0) << LastErrorMsg();
        Exec(drv, "CREATE TABLE F (X NUMBER, T DATE)");
        ASSERT_EQ(drv.Open("SELECT X, T FROM F", 0), 0);
        // 0 point, 323 zeros, then 5: the numeral of 5e-324, the smallest positive double.
        const std::string tiny = "0." + std::string(323, '0') + "5";
        // The second timestamp is written without zero padding and must come back padded.
        const char* values[][2] = {{tiny.c_str(), "2024-01-02 12:34:56.123456"}, {"2.2e-308", "2024-1-2 0:0:0.000001"}};
        for (const auto& v : values) {
            ASSERT_EQ(drv.CreateNewRecord(), 0) << LastErrorMsg();
            Put(drv, 0, v[0]);
            Put(drv, 1, v[1]);
            ASSERT_EQ(drv.UpdateCurrentRecord(0), 0) << LastErrorMsg();
        }
        ASSERT_EQ(drv.Close(), 0);
        // Descending by X, 2.2e-308 comes first, written out as 0 point, 307 zeros, then 22;
        // 5e-324 follows in its full numeral.
        EXPECT_EQ(Rows(drv, "SELECT X, T FROM F ORDER BY X DESC"),
                  "0." + std::string(307, '0') + "22|2024-01-02 00:00:00.000001\n" + tiny +
                      "|2024-01-02 12:34:56.123456\n");
        ASSERT_EQ(drv.Disconnect(), 0);
        std::ofstream(dir / "o.py") << "import sqlite3\n"
                                       "for x, t in sqlite3.connect('" << (dir / "o.db") << "').execute("
                                       "'SELECT X, T FROM F ORDER BY rowid'): print(repr(x), t)\n";
        // Python's sqlite3 reads X as a float, so repr prints the short forms, and T as the stored
        // padded text.
        EXPECT_EQ(testutil::RunPythonTrimmed(dir / "o.py"),
                  "5e-324 2024-01-02 12:34:56.123456\n2.2e-308 2024-01-02 00:00:00.000001");
    }
}

// Type 5 values are day numbers (2451545 gives 2000-01-01); for type 3 the fraction is the time of
// day, .170208333 × 86400 = 14706 s = 04:05:06, and .5 gives 12:00:00. dBase turns a decimal comma
// into a point, while the Oracle kind keeps the comma.
TEST(DriverLiterals, ValuesAndColumnDefinitions)
{
    KZDBQEDBF dbf(nullptr);
    KZDBQEOR ora(nullptr);
    struct Case {
        const char* value;
        short type;
        const char* dbase;
        const char* oracle;
    } cases[] = {
        {"O'Brien", 1, "'O''Brien'", "'O''Brien'"},
        {"", 1, "NULL", "NULL"},
        {nullptr, 2, "NULL", "NULL"},
        {"1234,5", 2, "1234.5", "1234,5"},
        {"0A1B", 4, "'0A1B'", "'0A1B'"},
        {"2451545", 5, "[d'2000-01-01']", "[d'2000-01-01']"},
        {"2451944.170208333333333", 3, "'2001-02-03 04:05:06.000000'", "[dt'2001-02-03 04:05:06.000000']"},
        {".5", 6, "'12:00:00'", "[t'12:00:00.000000']"},
        {"x", 9, "x", "x"},
    };
    // An empty or null value becomes the keyword NULL, and type 9 passes the value through
    // unchanged.
    for (const auto& c : cases) {
        char* out = nullptr;
        ASSERT_EQ(dbf.ConvertDataToSqlConstant(c.value, c.type, &out), 0);
        EXPECT_STREQ(out, c.dbase) << c.type;
        ASSERT_EQ(ora.ConvertDataToSqlConstant(c.value, c.type, &out), 0);
        EXPECT_STREQ(out, c.oracle) << c.type;
    }
    struct Def {
        short type;
        long length;
        unsigned char scale, nullable;
        const char* dbase;
        const char* oracle;
    } defs[] = {
        {1, 20, 0, 1, "C CHAR(20)", "C CHAR(20)"},
        {2, 0, 2, 0, "C NUMERIC(19,2) NOT NULL", "C NUMBER(19,2) NOT NULL"},
        {3, 0, 0, 1, "C CHAR(26)", "C DATE"},
        {4, 0, 0, 1, "C MEMO", "C LONG"},
        {5, 0, 0, 0, "C DATE NOT NULL", "C DATE NOT NULL"},
        {6, 0, 0, 1, "C CHAR(8)", "C DATE"},
        {7, 0, 0, 1, "C MEMO", "C LONG"},
        {8, 0, 0, 1, "C NUMERIC(10,0)", "C NUMBER(10,0)"},
    };
    // Length 0 gives numeric columns precision 19; dBase stores type 3 as CHAR(26), the width of
    // "YYYY-MM-DD HH:MM:SS.ffffff", and type 6 as CHAR(8), the width of "HH:MM:SS"; nullable 0
    // appends NOT NULL.
    for (const auto& d : defs) {
        char* out = nullptr;
        ASSERT_EQ(dbf.CreateColumnDefinition(&out, "C", d.type, d.length, d.scale, d.nullable), 0);
        EXPECT_STREQ(out, d.dbase);
        ASSERT_EQ(ora.CreateColumnDefinition(&out, "C", d.type, d.length, d.scale, d.nullable), 0);
        EXPECT_STREQ(out, d.oracle);
    }
    char* out = nullptr;
    // An unknown type gives 101 and leaves only the column name as the definition.
    EXPECT_EQ(dbf.CreateColumnDefinition(&out, "X", 9, 1, 0, 1), 101);
    EXPECT_STREQ(out, "X");
    EXPECT_EQ(ora.CreateColumnDefinition(&out, "X", 0, 1, 0, 0), 101);
    EXPECT_EQ(dbf.DbType(), 3);
    EXPECT_EQ(ora.DbType(), 2);
}

TEST(DbaseDriverDdl, DefinitionsAndLiteralsRunOnADbfDirectory)
{
    TempDir dir;
    KZDBQEDBF drv(nullptr);
    ASSERT_EQ(drv.Connect(("DSN=QEDBF;DB=" + dir.path.string()).c_str()), 0) << LastErrorMsg();
    // Inside this test the name Col refers to this struct and hides the helper function of the
    // same name.
    struct Col {
        const char* name;
        short type;  // column type
        long length;
        unsigned char scale;
        const char* value;
        short valueType;
    } cols[] = {
        {"TXT", 1, 12, 0, "It's", 1},
        {"NUM", 2, 0, 2, "1234,5", 2},
        {"STAMP", 3, 0, 0, "2451944.170208333333333", 3},
        {"BIN", 4, 0, 0, "0A1B", 4},
        {"DAY", 5, 0, 0, "2451545", 5},
        {"TIM", 6, 0, 0, ".5", 6},
        {"NOTE", 7, 0, 0, "long text", 1},
        {"CNT", 8, 0, 0, "42", 2},
    };
    // CREATE names the table by its path in the directory, while INSERT and SELECT use the bare
    // name.
    std::string create = "CREATE TABLE " + (dir / "ALLTYPES") + " (";
    std::string insert = "INSERT INTO ALLTYPES VALUES (";
    for (size_t i = 0; i < std::size(cols); ++i) {
        char* text = nullptr;
        // Nullable 0 makes every column NOT NULL, so each of the eight values must convert to a
        // non-NULL literal.
        ASSERT_EQ(drv.CreateColumnDefinition(&text, cols[i].name, cols[i].type, cols[i].length, cols[i].scale, 0), 0);
        create += (i ? ", " : "") + std::string(text);
        ASSERT_EQ(drv.ConvertDataToSqlConstant(cols[i].value, cols[i].valueType, &text), 0);
        insert += (i ? ", " : "") + std::string(text);
    }
    Exec(drv, create + ")");
    Exec(drv, insert + ")");
    EXPECT_EQ(Rows(drv, "SELECT * FROM ALLTYPES"),
              "It's|1234.5|2001-02-03 04:05:06.000000|0A1B|2000-01-01|12:00:00|long text|42\n");
    // DAY compares with a date escape literal and TIM with a plain string, matching how each was
    // stored.
    EXPECT_EQ(Rows(drv, "SELECT TXT FROM ALLTYPES WHERE DAY = [d'2000-01-01'] AND TIM = '12:00:00'"), "It's\n");
}

TEST(OracleDriver, DefinitionsRunOnAnSqliteFile)
{
    TempDir dir;
    KZDBQEOR drv(nullptr);
    std::ofstream(dir / "o.db").flush();  // the data source exists
    ASSERT_EQ(drv.Connect(("DSN=QEOR;SRVR=" + (dir / "o.db") + ";UID=scott").c_str()), 0) << LastErrorMsg();
    // The table is built from the driver's own definitions and literals.
    std::string sql = "CREATE TABLE SCOTT.ITEMS (";
    struct Col {
        const char* name;
        short type;
        long length;
        unsigned char scale, nullable;
    } cols[] = {{"ID", 8, 0, 0, 0}, {"NAME", 1, 12, 0, 1}, {"PRICE", 2, 0, 2, 1}, {"WHEN_", 3, 0, 0, 1}, {"DAY", 5, 0, 0, 1}};
    for (size_t i = 0; i < std::size(cols); ++i) {
        char* def = nullptr;
        ASSERT_EQ(drv.CreateColumnDefinition(&def, cols[i].name, cols[i].type, cols[i].length, cols[i].scale,
                                             cols[i].nullable),
                  0);
        sql += (i ? ", " : "") + std::string(def);
    }
    Exec(drv, sql + ")");
    std::string values = "INSERT INTO SCOTT.ITEMS VALUES (1, ";
    const std::pair<const char*, short> vals[] = {{"It's", 1}, {"12.5", 2}, {"2451944.170208333333333", 3}, {"2451545", 5}};
    for (size_t i = 0; i < std::size(vals); ++i) {
        char* lit = nullptr;
        // The return code is not checked; the ID value 1 is written into the text directly
        // instead.
        drv.ConvertDataToSqlConstant(vals[i].first, vals[i].second, &lit);
        values += (i ? ", " : "") + std::string(lit);
    }
    Exec(drv, values + ")");
    // Both dated columns come back with a time of day and two fractional digits, and SCOTT.ITEMS
    // is found under the bare name ITEMS as well.
    EXPECT_EQ(Rows(drv, "SELECT ID, NAME, PRICE, WHEN_, DAY FROM ITEMS"),
              "1|It's|12.5|2001-02-03 04:05:06.00|2000-01-01 00:00:00.00\n");
    EXPECT_EQ(Rows(drv, "SELECT NAME FROM ITEMS WHERE WHEN_ = [dt'2001-02-03 04:05:06.000000'] AND DAY = "
                        "[d'2000-01-01']"),
              "It's\n");
    // ID was defined with nullable 0, so inserting a NULL is refused.
    EXPECT_NE(drv.Open("INSERT INTO ITEMS (ID) VALUES (NULL)", 0), 0);  // NOT NULL holds

    // Edit through a scrollable result.
    ASSERT_EQ(drv.Open("SELECT NAME, PRICE FROM SCOTT.ITEMS", 0), 0);
    ASSERT_EQ(drv.FetchNext(), 0);
    Put(drv, 0, "Renamed");
    ASSERT_EQ(drv.UpdateCurrentRecord(0), 0) << LastErrorMsg();
    ASSERT_EQ(drv.Close(), 0);
    EXPECT_EQ(Rows(drv, "SELECT NAME, PRICE FROM ITEMS"), "Renamed|12.5\n");
    EXPECT_EQ(drv.CreateTable(nullptr), -9999);
    EXPECT_STREQ(LastErrorMsg(), "CreateTable() not implemented for Oracle");
    EXPECT_EQ(drv.Disconnect(), 0);
}

// A transaction of the engine on a database file that another connection
// is writing waits for that writer, up to the busy time, instead of being
// refused at once when its first write follows a read.
TEST(OracleDriver, WriteTransactionWaitsForABusyFile)
{
    TempDir dir;
    std::ofstream(dir / "o.db").flush();
    const std::string source = "DSN=QEOR;SRVR=" + (dir / "o.db") + ";UID=scott";
    KZDBQEOR writer(nullptr), other(nullptr);
    ASSERT_EQ(writer.Connect(source.c_str()), 0) << LastErrorMsg();
    ASSERT_EQ(other.Connect(source.c_str()), 0) << LastErrorMsg();
    Exec(writer, "CREATE TABLE SCOTT.C (ID INTEGER, N INTEGER)");
    Exec(writer, "INSERT INTO SCOTT.C VALUES (1, 0)");
    // Each round, other adds 1 and writer then adds 10: round r sees 11r + 1 (1, 12, 23), and N
    // ends at 33.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // The other connection holds the file's write lock for a moment.
        ASSERT_EQ(other.BeginTrans(), 0) << LastErrorMsg();
        Exec(other, "UPDATE C SET N = N + 1");
        std::thread release([&] {
            // The 300 ms hold is meant to fall within the busy time, so the writer waits instead
            // of failing.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            EXPECT_EQ(other.CommitTrans(), 0) << LastErrorMsg();
        });
        // Read, then write, in one transaction.
        long rc = writer.BeginTrans();
        std::string seen;
        if (rc == 0) seen = Rows(writer, "SELECT N FROM C");
        if (rc == 0) rc = writer.Open("UPDATE C SET N = N + 10", 0);
        if (rc == 0) rc = writer.Close();
        EXPECT_EQ(rc, 0) << LastErrorMsg();
        if (rc == 0) rc = writer.CommitTrans();
        else writer.RollbackTrans();
        // Joining before the ASSERT matters: if the ASSERT returned with the thread still
        // joinable, the std::thread destructor would call std::terminate.
        release.join();
        ASSERT_EQ(rc, 0) << LastErrorMsg();
        EXPECT_EQ(seen, std::to_string(round * 11 + 1) + "\n");
    }
    EXPECT_EQ(Rows(writer, "SELECT N FROM C"), "33\n");
    EXPECT_EQ(writer.Disconnect(), 0);
    EXPECT_EQ(other.Disconnect(), 0);
}

}  // namespace
