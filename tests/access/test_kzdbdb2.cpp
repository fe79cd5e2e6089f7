// The DB2 driver against the private PostgreSQL server, through the real
// bridge module and DB2 client: connecting, the row cache in every
// direction, re-select with positioned update and delete, insert,
// transactions, literals, column definitions and the database directory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "access/kzdb.h"
#include "access/kzdbdb2.h"
#include "access/kzlog.h"
#include "base/kzdate.h"
#include "base/kzerror.h"
#include "base/kznumber.h"
#include "db2bridge/vlmdb2.h"
#include "catalog/kzdatabase.h"
#include "pg_database.h"
#include "test_kzdb_fixture.h"

namespace {

std::string Connect(const char* dsn = "QEDBM") { return std::string("DSN=") + dsn + ";DB=" + testpg::Database() + ";"; }

// Column c (0-based) of the driver's current row; "(null)" for NULL.
std::string Col(KZDBQE& d, unsigned long c) {
    void* data = nullptr;
    unsigned long length = 0;
    if (d.Row().GetColumn(c, &data, &length) != 0) return "(missing)";
    return data ? std::string(static_cast<const char*>(data)) : "(null)";
}

void Set(KZDBQE& d, long c, const char* text) {
    ASSERT_EQ(d.Row().UpdateColumn(c, text, text ? std::strlen(text) + 1 : 0), 0);
}

// Fills table name with n = 1..rows and label 'r<n>'.
void NumberTable(const std::string& name, int rows) {
    testpg::Query("CREATE TABLE " + name + " (n INTEGER, label VARCHAR(10))");
    testpg::Query("INSERT INTO " + name + " SELECT g, 'r' || g FROM generate_series(1, " + std::to_string(rows) +
                  ") g");
}

class Db2Driver : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(d.Connect(Connect().c_str()), 0) << LastErrorMsg(); }
    void TearDown() override {
        long current = 0;
        if (d.CurrentRow(&current) == 0) d.Close();
        ClearLastError();
    }
    KZDBDB2 d{nullptr};
};

TEST_F(Db2Driver, CacheServesEveryDirection) {
    NumberTable("cache10", 10);
    ASSERT_EQ(d.Open("SELECT n, label FROM cache10 ORDER BY n", 0), 0) << LastErrorMsg();
    long row = 0, rows = 0;

    // Five rows taken from the cursor at once, then row 2 from the cache.
    ASSERT_EQ(d.FetchAbsolute(5), 0) << LastErrorMsg();
    EXPECT_EQ(Col(d, 0), "5");
    ASSERT_EQ(d.FetchAbsolute(2), 0);
    EXPECT_EQ(Col(d, 1), "r2");
    ASSERT_EQ(d.FetchPrev(), 0);
    EXPECT_EQ(Col(d, 0), "1");
    EXPECT_EQ(d.FetchPrev(), 200);
    ASSERT_EQ(d.CurrentRow(&row), 0);
    EXPECT_EQ(row, 1);
    ASSERT_EQ(d.FetchNext(), 0);
    EXPECT_EQ(Col(d, 0), "2");
    EXPECT_EQ(d.CurrentRow(nullptr), 97);

    // RowCount drains the cursor; past the last row is the end.
    ASSERT_EQ(d.RowCount(&rows), 0);
    EXPECT_EQ(rows, 10);
    ASSERT_EQ(d.FetchAbsolute(10), 0);
    EXPECT_EQ(Col(d, 1), "r10");
    EXPECT_EQ(d.FetchNext(), 200);
    EXPECT_EQ(d.FetchAbsolute(0), 200);
    EXPECT_EQ(d.Open("SELECT n FROM cache10", 0), 201);
    ASSERT_EQ(d.Close(), 0);
    EXPECT_EQ(d.Close(), 100);
    EXPECT_EQ(d.FetchNext(), 100);
}

// Through a connection that reads ahead: a log-only update of each row in
// turn leaves the rows read ahead of it valid, the row cache shows the new
// values, the table keeps its own; a row found with OpenAndFetch and closed
// with CloseLater is written where it stands.
TEST(Db2Connection, LogOnlyUpdatesKeepTheRowsReadAheadAndRowsFoundAreWritten) {
    NumberTable("ahead300", 300);
    testutil::TempDir dir;
    KZDATABASE app;
    kzdbtest::OpenApplication(app, dir);
    {
        KZDB db(&app);
        ASSERT_EQ(db.Connect(Connect().c_str()), 0) << LastErrorMsg();
        ASSERT_EQ(db.Open("SELECT n, label FROM ahead300 ORDER BY n", 0), 0) << LastErrorMsg();
        KZSTRING value;
        for (int n = 1; n <= 300; ++n) {
            SCOPED_TRACE(n);
            ASSERT_EQ(db.FetchNext(), 0) << LastErrorMsg();
            ASSERT_EQ(db.GetColumn(1, value), 0);
            ASSERT_EQ(std::string(value.Text()), std::to_string(n));
            value.Str(("x" + std::to_string(n)).c_str());
            ASSERT_EQ(db.PutColumn(2, value), 0);
            ASSERT_EQ(db.UpdateCurrentRecord(1), 0) << LastErrorMsg();
        }
        EXPECT_EQ(db.FetchNext(), 200);
        for (long n : {1L, 2L, 7L, 128L, 300L}) {
            ASSERT_EQ(db.FetchAbsolute(n), 0) << LastErrorMsg();
            ASSERT_EQ(db.GetColumn(2, value), 0);
            EXPECT_EQ(std::string(value.Text()), "x" + std::to_string(n));
        }
        ASSERT_EQ(db.Close(), 0) << LastErrorMsg();
        EXPECT_EQ(testpg::Query("SELECT count(*) FROM ahead300 WHERE label LIKE 'r%'"), "300");

        ASSERT_EQ(db.BeginTrans(), 0) << LastErrorMsg();
        for (int n : {5, 6, 9}) {
            const std::string sql = "SELECT n, label FROM ahead300 WHERE n = " + std::to_string(n) + " FOR UPDATE";
            ASSERT_EQ(db.OpenAndFetch(sql.c_str(), 1), 0) << LastErrorMsg();
            ASSERT_EQ(db.FetchNext(), 0) << LastErrorMsg();
            value.Str("w");
            ASSERT_EQ(db.PutColumn(2, value), 0);
            ASSERT_EQ(db.UpdateCurrentRecord(0), 0) << LastErrorMsg();
            db.CloseLater();
        }
        ASSERT_EQ(db.CommitTrans(), 0) << LastErrorMsg();
        db.Disconnect();
    }
    EXPECT_EQ(testpg::Query("SELECT string_agg(n::text, ',' ORDER BY n) FROM ahead300 WHERE label = 'w'"), "5,6,9");
    app.Close();
}

// DB2's message text is recorded as it came, never read as a format.
TEST_F(Db2Driver, Db2MessagesAreRecordedVerbatim) {
    const long rc = d.Open("SELECT n FROM \"%s%n%x\"", 0);
    EXPECT_LT(rc, 0);
    EXPECT_EQ(rc, LastError());
    EXPECT_NE(std::string(LastErrorMsg()).find("%s%n%x"), std::string::npos) << LastErrorMsg();
    long row = 0;
    EXPECT_EQ(d.CurrentRow(&row), 100);  // nothing stayed open

    // Tables are made from DDL; the driver's own CreateTable says so.
    EXPECT_EQ(d.CreateTable(nullptr), KZ_FORMATTED_ERROR);
    EXPECT_STREQ(LastErrorMsg(), "CreateTable() not implemented for DB2");
}

TEST_F(Db2Driver, StatementWithoutColumnsRunsAtOpenAndCommitsAtClose) {
    NumberTable("exec3", 3);
    ASSERT_EQ(d.Open("DELETE FROM exec3 WHERE n = 2", 0), 0) << LastErrorMsg();
    long rows = 0, row = -1;
    EXPECT_EQ(d.RowCount(&rows), 203);  // no cache
    ASSERT_EQ(d.CurrentRow(&row), 0);
    EXPECT_EQ(row, 0);
    ASSERT_EQ(d.Close(), 0);
    EXPECT_EQ(testpg::Query("SELECT count(*) FROM exec3"), "2");
}

// Values that a re-select must find again exactly: NULL, a quote, a float
// that has no short decimal form, a decimal, dates and times.
TEST_F(Db2Driver, ReselectFindsTheRowAndUpdatesIt) {
    testpg::Query(
        "CREATE TABLE people (id INTEGER, name VARCHAR(20), code CHAR(4), f DOUBLE PRECISION, amount "
        "NUMERIC(7,2), born DATE, at TIME, stamp TIMESTAMP)");
    testpg::Query("INSERT INTO people VALUES (1, NULL, 'AB', 1.0/3, 12.50, '2001-02-03', '10:30:15', "
                  "'2001-02-03 04:05:06.789012')");
    testpg::Query("INSERT INTO people VALUES (2, 'O''Neil', NULL, 0.1, -0.05, NULL, NULL, NULL)");
    ASSERT_EQ(d.Open("SELECT id, name, code, f, amount, born, at, stamp FROM people ORDER BY id FOR UPDATE", 0), 0)
        << LastErrorMsg();
    ASSERT_EQ(d.FetchAbsolute(2), 0) << LastErrorMsg();
    EXPECT_EQ(Col(d, 1), "O'Neil");

    // Row 1 comes from the cache: re-selected with name IS NULL, f = 1/3.
    ASSERT_EQ(d.FetchAbsolute(1), 0) << LastErrorMsg();
    EXPECT_EQ(Col(d, 1), "(null)");
    Set(d, 1, "Ann");
    ASSERT_EQ(d.UpdateCurrentRecord(0), 0) << LastErrorMsg();
    EXPECT_EQ(testpg::Query("SELECT name FROM people WHERE id = 1"), "Ann");
    EXPECT_EQ(testpg::Query("SELECT f = 1.0/3 FROM people WHERE id = 1"), "t");

    // A second update after the commit re-selects the row again.
    Set(d, 2, "CD");
    ASSERT_EQ(d.UpdateCurrentRecord(0), 0) << LastErrorMsg();
    EXPECT_EQ(testpg::Query("SELECT code || '/' || name FROM people WHERE id = 1"), "CD/Ann");

    // Row 2 by its quote, with a decimal comma written as a point.
    ASSERT_EQ(d.FetchNext(), 0);
    Set(d, 4, "3,25");
    ASSERT_EQ(d.UpdateCurrentRecord(0), 0) << LastErrorMsg();
    EXPECT_EQ(testpg::Query("SELECT amount FROM people WHERE id = 2"), "3.25");

    // Timestamp texts give a DATE column their date and a TIME column their time.
    Set(d, 5, "2002-03-04-05.06.07.000000");
    Set(d, 6, "2002-03-04-11.12.13.000000");
    ASSERT_EQ(d.UpdateCurrentRecord(0), 0) << LastErrorMsg();
    EXPECT_EQ(testpg::Query("SELECT born || ' ' || at FROM people WHERE id = 2"), "2002-03-04 11:12:13");

    // A text that is not a number never reaches SQL for a numeric column.
    Set(d, 4, "1 OR 1=1");
    EXPECT_EQ(d.UpdateCurrentRecord(0), KZ_FORMATTED_ERROR);
    EXPECT_EQ(testpg::Query("SELECT amount FROM people WHERE id = 2"), "3.25");
}

TEST_F(Db2Driver, RowChangedByAnotherUserIsRefused) {
    NumberTable("shared4", 4);
    ASSERT_EQ(d.Open("SELECT n, label FROM shared4 ORDER BY n", 0), 0);
    ASSERT_EQ(d.FetchAbsolute(3), 0);
    testpg::Query("UPDATE shared4 SET label = 'theirs' WHERE n = 2");
    ASSERT_EQ(d.FetchAbsolute(2), 0);
    Set(d, 1, "mine");
    EXPECT_EQ(d.UpdateCurrentRecord(0), 204);
    EXPECT_EQ(testpg::Query("SELECT label FROM shared4 WHERE n = 2"), "theirs");
    // The main cursor stands on row 3; the update of row 2 never goes there.
    EXPECT_EQ(testpg::Query("SELECT label FROM shared4 WHERE n = 3"), "r3");
    EXPECT_EQ(d.DeleteCurrentRecord(0), 204);
    EXPECT_EQ(testpg::Query("SELECT count(*) FROM shared4"), "4");
}

// A re-selection keeps its rows in memory: it needs no temporary file, so
// it works where none can be made, while other results still make theirs.
TEST_F(Db2Driver, ReselectMakesNoTemporaryFile) {
    NumberTable("nofile4", 3);
    const char* old = std::getenv("TMPDIR");
    const std::string saved = old ? old : "";
    setenv("TMPDIR", "/nonexistent-folder-of-no-one", 1);
    const long plain = d.Open("SELECT n, label FROM nofile4 ORDER BY n", 0);
    if (plain == 0) d.Close();
    ClearLastError();
    ASSERT_EQ(d.Open("SELECT n, label FROM nofile4 WHERE n = 2 FOR UPDATE", 0), 0) << LastErrorMsg();
    const long fetched = d.FetchNext();
    if (fetched == 0) {
        Set(d, 1, "mine");
        EXPECT_EQ(d.UpdateCurrentRecord(0), 0) << LastErrorMsg();
    }
    EXPECT_EQ(d.Close(), 0);
    if (old) setenv("TMPDIR", saved.c_str(), 1);
    else unsetenv("TMPDIR");
    EXPECT_EQ(plain, 212);
    ASSERT_EQ(fetched, 0);
    EXPECT_EQ(testpg::Query("SELECT string_agg(label, ',' ORDER BY n) FROM nofile4"), "r1,mine,r3");
}

TEST_F(Db2Driver, PositionedUpdateAndDeleteOnTheCursorAndFromTheCache) {
    NumberTable("edit5", 5);
    ASSERT_EQ(d.Open("SELECT n, label FROM edit5 ORDER BY n FOR UPDATE", 0), 0);
    // On the cursor's own row.
    ASSERT_EQ(d.FetchNext(), 0);
    Set(d, 1, "one");
    ASSERT_EQ(d.UpdateCurrentRecord(0), 0) << LastErrorMsg();
    ASSERT_EQ(d.FetchNext(), 0);
    ASSERT_EQ(d.DeleteCurrentRecord(0), 0) << LastErrorMsg();
    // From the cache, after the cursor has moved on.
    ASSERT_EQ(d.FetchAbsolute(3), 0);
    ASSERT_EQ(d.FetchAbsolute(1), 0);
    EXPECT_EQ(Col(d, 1), "one");
    ASSERT_EQ(d.DeleteCurrentRecord(0), 0) << LastErrorMsg();
    EXPECT_EQ(testpg::Query("SELECT string_agg(label, ',' ORDER BY n) FROM edit5"), "r3,r4,r5");
    long rows = 0;
    ASSERT_EQ(d.RowCount(&rows), 0);
    EXPECT_EQ(rows, 3);

    // A log-only change mirrors what the data source already holds: the
    // cache takes it, and the next re-select compares against it.
    ASSERT_EQ(d.Close(), 0);
    ASSERT_EQ(d.Open("SELECT n, label FROM edit5 ORDER BY n", 0), 0);
    ASSERT_EQ(d.FetchAbsolute(1), 0);
    testpg::Query("UPDATE edit5 SET label = 'theirs' WHERE n = 3");
    Set(d, 1, "theirs");
    ASSERT_EQ(d.UpdateCurrentRecord(1), 0);
    ASSERT_EQ(d.FetchAbsolute(2), 0);
    ASSERT_EQ(d.FetchAbsolute(1), 0);
    EXPECT_EQ(Col(d, 1), "theirs");
    Set(d, 1, "mine");
    ASSERT_EQ(d.UpdateCurrentRecord(0), 0) << LastErrorMsg();
    EXPECT_EQ(testpg::Query("SELECT label FROM edit5 WHERE n = 3"), "mine");
}

// A re-select cursor left on another row is never written through: every
// positioned write goes through the cursor on the row the user is on.
TEST_F(Db2Driver, EditsLandOnTheRowTheUserIsOn) {
    NumberTable("onrow6", 6);
    for (const bool remove : {false, true}) {
        ASSERT_EQ(d.Open("SELECT n, label FROM onrow6 ORDER BY n FOR UPDATE", 0), 0) << LastErrorMsg();
        ASSERT_EQ(d.FetchAbsolute(3), 0);
        ASSERT_EQ(d.FetchAbsolute(2), 0) << LastErrorMsg();  // re-selected on a second cursor
        ASSERT_EQ(d.FetchAbsolute(4), 0) << LastErrorMsg();  // taken from the main cursor
        EXPECT_EQ(Col(d, 0), "4");
        if (remove) {
            ASSERT_EQ(d.DeleteCurrentRecord(0), 0) << LastErrorMsg();
        } else {
            Set(d, 1, "four");
            ASSERT_EQ(d.UpdateCurrentRecord(0), 0) << LastErrorMsg();
        }
        ASSERT_EQ(d.Close(), 0);
    }
    EXPECT_EQ(testpg::Query("SELECT string_agg(label, ',' ORDER BY n) FROM onrow6"), "r1,r2,r3,r5,r6");
}

// The table word of a statement is a name and nothing else: a comment after
// it never swallows the clauses the driver adds.
TEST_F(Db2Driver, TableWordIsANameOnly) {
    NumberTable("qa_del", 3);
    ASSERT_EQ(d.Open("SELECT n, label FROM qa_del--note", 0), 0) << LastErrorMsg();
    ASSERT_EQ(d.FetchAbsolute(2), 0);
    ASSERT_EQ(d.FetchAbsolute(1), 0);
    ASSERT_EQ(d.DeleteCurrentRecord(0), 0) << LastErrorMsg();
    ASSERT_EQ(d.FetchAbsolute(1), 0);
    Set(d, 1, "two");
    ASSERT_EQ(d.UpdateCurrentRecord(0), 0) << LastErrorMsg();
    ASSERT_EQ(d.Close(), 0);
    EXPECT_EQ(testpg::Query("SELECT string_agg(n || label, ',' ORDER BY n) FROM qa_del"), "2two,3r3");

    // A statement whose FROM names no table reads, but writes nothing.
    ASSERT_EQ(d.Open("SELECT n FROM (SELECT n FROM qa_del) AS q", 0), 0) << LastErrorMsg();
    ASSERT_EQ(d.FetchAbsolute(2), 0);
    ASSERT_EQ(d.FetchAbsolute(1), 0);
    EXPECT_EQ(d.DeleteCurrentRecord(0), KZ_FORMATTED_ERROR);
    EXPECT_EQ(testpg::Query("SELECT count(*) FROM qa_del"), "2");
}

// An update writes only what the user changed: a value the bridge could
// only carry cut, or a binary value, keeps what the database holds.
TEST_F(Db2Driver, UpdateWritesOnlyWhatChanged) {
    std::string big = "a";
    for (int i = 0; i < 20000; ++i) big += "\xC3\xA9";  // 40,001 bytes
    testpg::Query("CREATE TABLE keep (id INTEGER, big TEXT, bin BYTEA, v INTEGER)");
    testpg::Query("INSERT INTO keep VALUES (1, '" + big + "', '\\x0041004200', 0), (2, 'small', NULL, 0)");
    ASSERT_EQ(d.Open("SELECT id, big, bin, v FROM keep ORDER BY id", 0), 0) << LastErrorMsg();
    ASSERT_EQ(d.FetchAbsolute(1), 0) << LastErrorMsg();
    EXPECT_EQ(LastError(), DB2_VALUE_CUT);  // reading it reports the cut
    EXPECT_EQ(Col(d, 1), big.substr(0, 32699));
    EXPECT_EQ(Col(d, 2), "0041004200");     // every byte, 0x00 included
    ASSERT_EQ(d.FetchAbsolute(2), 0);
    ClearLastError();
    ASSERT_EQ(d.FetchAbsolute(1), 0) << LastErrorMsg();  // from the cache
    EXPECT_EQ(LastError(), DB2_VALUE_CUT);
    Set(d, 3, "5");
    ASSERT_EQ(d.UpdateCurrentRecord(0), 0) << LastErrorMsg();
    EXPECT_EQ(testpg::Query("SELECT octet_length(big) || ' ' || encode(bin, 'hex') || ' ' || v FROM keep WHERE id = 1"),
              "40001 0041004200 5");
    // The cut value itself is never written back.
    Set(d, 1, "replaced");
    EXPECT_EQ(d.UpdateCurrentRecord(0), KZ_FORMATTED_ERROR);
    EXPECT_NE(std::string(LastErrorMsg()).find("BIG"), std::string::npos) << LastErrorMsg();
    EXPECT_EQ(testpg::Query("SELECT octet_length(big) FROM keep WHERE id = 1"), "40001");

    // A binary value is written as the bytes its hexadecimal text names.
    ASSERT_EQ(d.FetchAbsolute(2), 0);
    Set(d, 2, "FF00");
    ASSERT_EQ(d.UpdateCurrentRecord(0), 0) << LastErrorMsg();
    ASSERT_EQ(d.CreateNewRecord(), 0);
    Set(d, 0, "3");
    Set(d, 2, "00");
    ASSERT_EQ(d.UpdateCurrentRecord(0), 0) << LastErrorMsg();
    Set(d, 2, "not hex");
    EXPECT_EQ(d.UpdateCurrentRecord(0), -420);
    ASSERT_EQ(d.Close(), 0);
    EXPECT_EQ(testpg::Query("SELECT string_agg(id || ':' || encode(bin, 'hex'), ',' ORDER BY id) FROM keep"),
              "1:0041004200,2:ff00,3:00");
}

// Quote doubling stays sound: the setting that would let a backslash end a
// literal cannot be changed through the driver.
TEST_F(Db2Driver, BackslashesNeverEndALiteral) {
    testpg::Query("CREATE TABLE slash (id INTEGER, name VARCHAR(20))");
    testpg::Query("INSERT INTO slash VALUES (2, 'b'), (1, '\\'' OR 1=1 --')");
    const long rc = d.Open("SET standard_conforming_strings = off", 0);
    EXPECT_LT(rc, 0);
    if (rc == 0) d.Close();
    ASSERT_EQ(d.Open("SELECT id, name FROM slash ORDER BY id", 0), 0);
    ASSERT_EQ(d.FetchAbsolute(2), 0);
    ASSERT_EQ(d.FetchAbsolute(1), 0);
    EXPECT_EQ(Col(d, 1), "\\' OR 1=1 --");
    Set(d, 1, "one");
    ASSERT_EQ(d.UpdateCurrentRecord(0), 0) << LastErrorMsg();
    EXPECT_EQ(testpg::Query("SELECT string_agg(id || name, ',' ORDER BY id) FROM slash"), "1one,2b");
}

// The re-select finds rows again whatever the type: each old value is read
// in the column's own type.
TEST_F(Db2Driver, ReselectComparesInTheColumnsOwnType) {
    testpg::Query("CREATE TABLE typed (id INTEGER, t TIME, r REAL, big NUMERIC, nan DOUBLE PRECISION, b BOOLEAN, "
                  "name VARCHAR(10))");
    testpg::Query("INSERT INTO typed VALUES (1, '10:30:15.5', 0.1, 123456789012345678901234.5, 'NaN', TRUE, 'x'), "
                  "(2, '23:59:59.9', 3.4e38, 0, '-Infinity', FALSE, 'y')");
    ASSERT_EQ(d.Open("SELECT id, t, r, big, nan, b, name FROM typed ORDER BY id", 0), 0) << LastErrorMsg();
    ASSERT_EQ(d.FetchAbsolute(2), 0) << LastErrorMsg();
    for (long n : {1L, 2L}) {
        ASSERT_EQ(d.FetchAbsolute(n), 0) << LastErrorMsg();  // from the cache
        Set(d, 6, "z");
        EXPECT_EQ(d.UpdateCurrentRecord(0), 0) << n << ": " << LastErrorMsg();
    }
    EXPECT_EQ(testpg::Query("SELECT string_agg(name, ',' ORDER BY id) FROM typed"), "z,z");
    EXPECT_EQ(testpg::Query("SELECT big FROM typed WHERE id = 1"), "123456789012345678901234.5");
}

// A failed fetch leaves no cursor behind: the result closes quietly and the
// next statement runs.
TEST_F(Db2Driver, FetchErrorLeavesTheConnectionWorking) {
    testpg::Query("CREATE TABLE divide (id INTEGER, v INTEGER)");
    testpg::Query("INSERT INTO divide VALUES (1, 1), (2, 0)");
    ASSERT_EQ(d.Open("SELECT id, 100 / v FROM divide ORDER BY id", 0), 0) << LastErrorMsg();
    EXPECT_EQ(d.FetchNext(), -802);
    EXPECT_EQ(d.Close(), 0) << LastErrorMsg();
    ASSERT_EQ(d.Open("SELECT id FROM divide ORDER BY id", 0), 0) << LastErrorMsg();
    long rows = 0;
    ASSERT_EQ(d.RowCount(&rows), 0) << LastErrorMsg();
    EXPECT_EQ(rows, 2);
}

// A commit re-locks other drivers' rows; one that another user deleted is
// no failure of the commit: its driver learns of it when it touches it.
TEST_F(Db2Driver, CommitReportsItsOwnOutcome) {
    NumberTable("two13", 3);
    KZDBDB2 other(nullptr);
    ASSERT_EQ(other.Connect(Connect().c_str()), 0);
    ASSERT_EQ(d.Open("SELECT n, label FROM two13 ORDER BY n FOR UPDATE", 0), 0);
    ASSERT_EQ(d.FetchAbsolute(2), 0);
    ASSERT_EQ(d.FetchAbsolute(1), 0) << LastErrorMsg();
    ASSERT_EQ(other.Open("SELECT n, label FROM two13 ORDER BY n FOR UPDATE", 0), 0);
    ASSERT_EQ(other.FetchNext(), 0);
    EXPECT_EQ(other.DeleteCurrentRecord(0), 0) << LastErrorMsg();
    ASSERT_EQ(other.Close(), 0);
    EXPECT_EQ(testpg::Query("SELECT count(*) FROM two13"), "2");
    Set(d, 1, "mine");
    EXPECT_EQ(d.UpdateCurrentRecord(0), 204);
}

TEST_F(Db2Driver, LongColumnsAreComparedAfterFetching) {
    testpg::Query("CREATE TABLE notes (k INTEGER, body TEXT)");
    testpg::Query("INSERT INTO notes VALUES (1, 'first'), (1, 'second')");
    ASSERT_EQ(d.Open("SELECT k, body FROM notes ORDER BY body", 0), 0);
    ASSERT_EQ(d.FetchAbsolute(2), 0);
    ASSERT_EQ(d.FetchAbsolute(2), 0);  // from the cache: re-selected on update
    EXPECT_EQ(Col(d, 1), "second");
    Set(d, 0, "2");
    ASSERT_EQ(d.UpdateCurrentRecord(0), 0) << LastErrorMsg();
    EXPECT_EQ(testpg::Query("SELECT string_agg(k || body, ',' ORDER BY body) FROM notes"), "1first,2second");
}

// Rows of about 64 KB fill the row cache past what it holds in memory; read
// back in any order they equal the rows as first fetched.
TEST_F(Db2Driver, WideRowsReadTheSameInEveryDirection) {
    testpg::Query("CREATE TABLE wide (n INTEGER, a VARCHAR(32000), b VARCHAR(32000))");
    testpg::Query("INSERT INTO wide SELECT g, repeat(chr(65 + g % 26), 31000 + g % 500), "
                  "repeat(chr(97 + g % 26), 31500 - g % 300) FROM generate_series(1, 300) g");
    ASSERT_EQ(d.Open("SELECT n, a, b FROM wide ORDER BY n", 0), 0) << LastErrorMsg();
    auto image = [&] { return Col(d, 0) + ":" + Col(d, 1) + ":" + Col(d, 2); };
    std::vector<std::string> forward;
    while (d.FetchNext() == 0) forward.push_back(image());
    ClearLastError();
    ASSERT_EQ(forward.size(), 300u);
    EXPECT_EQ(forward[299], "300:" + std::string(31300, 'O') + ":" + std::string(31500, 'o'));
    for (long n = 300; n >= 1; --n) {
        ASSERT_EQ(d.FetchAbsolute(n), 0) << n;
        ASSERT_EQ(image(), forward[static_cast<size_t>(n - 1)]) << n;
    }
    for (long n : {150L, 1L, 300L, 2L, 299L, 151L}) {
        ASSERT_EQ(d.FetchAbsolute(n), 0) << n;
        EXPECT_EQ(image(), forward[static_cast<size_t>(n - 1)]) << n;
    }
    ASSERT_EQ(d.FetchAbsolute(100), 0);
    for (long n = 99; n >= 1; --n) {
        ASSERT_EQ(d.FetchPrev(), 0) << n;
        ASSERT_EQ(image(), forward[static_cast<size_t>(n - 1)]) << n;
    }
    EXPECT_EQ(d.FetchPrev(), 200);
}

TEST_F(Db2Driver, InsertIsCommittedByTheNextCommit) {
    NumberTable("ins2", 2);
    ASSERT_EQ(d.Open("SELECT n, label FROM ins2 ORDER BY n", 0), 0);
    ASSERT_EQ(d.CreateNewRecord(), 0);
    EXPECT_EQ(Col(d, 0), "(null)");
    Set(d, 0, "3");
    Set(d, 1, "it's new");
    ASSERT_EQ(d.UpdateCurrentRecord(0), 0) << LastErrorMsg();
    long rows = 0;
    ASSERT_EQ(d.RowCount(&rows), 0);
    EXPECT_EQ(rows, 3);
    ASSERT_EQ(d.Close(), 0);
    EXPECT_EQ(testpg::Query("SELECT label FROM ins2 WHERE n = 3"), "it's new");
}

// Rows inserted one after another: each refused row fails alone with the
// data source's SQLCODE and message, the rows around it are stored; a text
// longer than LONG VARCHAR is refused naming its column, never stored.
TEST_F(Db2Driver, InsertedRowsFailAloneAndLongValuesAreRefused) {
    testpg::Query("CREATE TABLE many (id INTEGER NOT NULL PRIMARY KEY, name CHAR(4), amt DECIMAL(25,5), "
                  "note TEXT, day DATE)");
    ASSERT_EQ(d.Open("SELECT id, name, amt, note, day FROM many", 0), 0) << LastErrorMsg();
    const std::string big(65536, 'n');
    struct Refusal {
        int row;
        long column;
        const char* value;
        long rc;
        const char* says;
    };
    const Refusal refusals[] = {
        {50, 0, "49", -803, "duplicate key"},
        {100, 1, "toolong", -404, "too long"},
        {120, 0, nullptr, -407, "null value"},
        {130, 2, "12x", KZ_FORMATTED_ERROR, "not a number"},
        {150, 3, big.c_str(), -404, "'NOTE' is 65536 bytes long; the column takes at most 32700"},
    };
    for (int i = 1; i <= 300; ++i) {
        ASSERT_EQ(d.CreateNewRecord(), 0);
        const std::string id = std::to_string(i);
        Set(d, 0, id.c_str());
        Set(d, 1, i % 2 ? "ab" : nullptr);
        Set(d, 2, "12345678901234567890,12345");
        Set(d, 3, i == 150 ? big.c_str() : id.c_str());
        Set(d, 4, "2024-05-06-07.08.09.000000");
        long want = 0;
        const char* says = "";
        for (const Refusal& r : refusals)
            if (r.row == i) Set(d, r.column, r.value), want = r.rc, says = r.says;
        ASSERT_EQ(d.UpdateCurrentRecord(0), want) << i << ": " << LastErrorMsg();
        if (want) {
            EXPECT_NE(std::string(LastErrorMsg()).find(says), std::string::npos) << LastErrorMsg();
        }
    }
    ASSERT_EQ(d.Close(), 0) << LastErrorMsg();
    EXPECT_EQ(testpg::Query("SELECT count(*) FROM many"), "295");
    EXPECT_EQ(testpg::Query("SELECT string_agg(id::text, ',' ORDER BY id) FROM many WHERE id IN (49,50,51,99,100,101,"
                            "119,120,121,129,130,131)"),
              "49,51,99,101,119,121,129,131");
    EXPECT_EQ(testpg::Query("SELECT count(*) FROM many WHERE amt = 12345678901234567890.12345 AND day = '2024-05-06' "
                            "AND note = id::text AND (name = 'ab') IS NOT DISTINCT FROM (CASE WHEN id % 2 = 1 THEN true END)"),
              "295");
    EXPECT_EQ(testpg::Query("SELECT count(*) FROM many WHERE id = 150"), "0");
}

// Rows kept by the connection go to the server in sets: the rows before
// the first refused one are stored and join the result, its code and text
// are the answer, the row buffer holds it, and no row after it is written.
// A value of LONG VARCHAR's full 32,700 bytes goes in its set; a longer
// one ends the set as its row's refusal.
TEST_F(Db2Driver, KeptRowsGoInSetsUpToTheRefusedRow) {
    testpg::Query("CREATE TABLE kept (id INTEGER NOT NULL PRIMARY KEY, name CHAR(4), amt DECIMAL(25,5), note TEXT)");
    const std::string big(32700, 'n');
    const std::string tooBig = std::string(32699, 'n') + "é";
    struct Case {
        int refused;  // 0-based; -1: none
        long column;
        const char* value;
        long rc;
        const char* says;
    };
    const Case cases[] = {
        {400, 0, "7", -803, "duplicate key"},
        {0, 1, "toolong", -404, "too long"},
        {250, 2, "12x", KZ_FORMATTED_ERROR, "not a number"},
        {300, 3, tooBig.c_str(), -404, "'NOTE' is 32701 bytes long; the column takes at most 32700"},
        {-1, 0, nullptr, 0, ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.refused);
        testpg::Query("TRUNCATE kept");
        ASSERT_EQ(d.Open("SELECT id, name, amt, note FROM kept", 0), 0) << LastErrorMsg();
        std::vector<unsigned char> images;
        std::vector<size_t> at;
        for (int i = 0; i < 600; ++i) {
            ASSERT_EQ(d.CreateNewRecord(), 0);
            const std::string id = std::to_string(i + 1);
            Set(d, 0, id.c_str());
            Set(d, 1, i % 2 ? "ab" : nullptr);
            Set(d, 2, "12345678901234567890,12345");
            Set(d, 3, i == 150 ? big.c_str() : id.c_str());
            if (i == k.refused) Set(d, k.column, k.value);
            at.push_back(images.size());
            images.insert(images.end(), d.Row().Buffer(), d.Row().Buffer() + 4 + d.Row().Size());
        }
        ASSERT_EQ(d.CreateNewRecord(), 0);
        long written = -1;
        const long rc = d.WriteNewRows(images.data(), at, 0, &written);
        const long stored = k.refused < 0 ? 600 : k.refused;
        EXPECT_EQ(rc, k.rc) << LastErrorMsg();
        EXPECT_EQ(written, stored);
        EXPECT_NE(std::string(LastErrorMsg()).find(k.says), std::string::npos) << LastErrorMsg();
        // The refused row as it was kept, or a new record after success.
        EXPECT_EQ(Col(d, 0), k.refused < 0 ? "(null)" : k.refused == 400 ? "7" : std::to_string(k.refused + 1));
        ClearLastError();
        long rows = 0;
        ASSERT_EQ(d.RowCount(&rows), 0);
        EXPECT_EQ(rows, stored);
        ASSERT_EQ(d.Close(), 0) << LastErrorMsg();
        EXPECT_EQ(testpg::Query("SELECT count(*) || ' ' || coalesce(max(id), 0) FROM kept"),
                  std::to_string(stored) + " " + std::to_string(stored));
        EXPECT_EQ(testpg::Query("SELECT count(*) FROM kept WHERE amt = 12345678901234567890.12345 AND (name = 'ab') "
                                "IS NOT DISTINCT FROM (CASE WHEN id % 2 = 0 THEN true END) AND note = "
                                "CASE WHEN id = 151 THEN repeat('n', 32700) ELSE id::text END"),
                  std::to_string(stored));
    }
}

TEST_F(Db2Driver, RollbackTakesOutExactlyTheInsertedRows) {
    NumberTable("roll10", 10);
    EXPECT_EQ(d.CommitTrans(), 207);
    ASSERT_EQ(d.BeginTrans(), 0);
    EXPECT_EQ(d.BeginTrans(), 206);
    long flag = 0;
    ASSERT_EQ(d.InTrans(&flag), 0);
    EXPECT_EQ(flag, 1);

    ASSERT_EQ(d.Open("SELECT n, label FROM roll10 ORDER BY n", 0), 0);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(d.FetchNext(), 0);
    ASSERT_EQ(d.CreateNewRecord(), 0);
    Set(d, 0, "11");
    Set(d, 1, "new");
    ASSERT_EQ(d.UpdateCurrentRecord(0), 0) << LastErrorMsg();
    ASSERT_EQ(d.FetchAbsolute(2), 0);
    Set(d, 1, "changed");
    ASSERT_EQ(d.UpdateCurrentRecord(0), 0) << LastErrorMsg();
    ASSERT_EQ(d.RollbackTrans(), 0) << LastErrorMsg();

    long rows = 0;
    ASSERT_EQ(d.RowCount(&rows), 0);
    EXPECT_EQ(rows, 10);
    std::string labels;
    for (long n = 1; n <= rows; ++n) {
        ASSERT_EQ(d.FetchAbsolute(n), 0);
        labels += Col(d, 1) + " ";
    }
    EXPECT_EQ(labels, "r1 r2 r3 r4 r5 r6 r7 r8 r9 r10 ");
    ASSERT_EQ(d.Close(), 0);
    EXPECT_EQ(testpg::Query("SELECT count(*) || max(label) FROM roll10"), "10r9");
}

TEST_F(Db2Driver, CloseCommitsOnlyOutsideATransaction) {
    testpg::Query("CREATE TABLE closed (n INTEGER)");
    ASSERT_EQ(d.BeginTrans(), 0);
    ASSERT_EQ(d.Open("INSERT INTO closed VALUES (1)", 0), 0);
    ASSERT_EQ(d.Close(), 0);
    ASSERT_EQ(d.RollbackTrans(), 0);
    ASSERT_EQ(d.Open("INSERT INTO closed VALUES (2)", 0), 0);
    ASSERT_EQ(d.Close(), 0);
    EXPECT_EQ(testpg::Query("SELECT string_agg(n::text, ',') FROM closed"), "2");
    ASSERT_EQ(d.BeginTrans(), 0);
    ASSERT_EQ(d.Open("INSERT INTO closed VALUES (3)", 0), 0);
    ASSERT_EQ(d.Close(), 0);
    EXPECT_EQ(testpg::Query("SELECT count(*) FROM closed"), "1");
    ASSERT_EQ(d.CommitTrans(), 0);
    EXPECT_EQ(testpg::Query("SELECT string_agg(n::text, ',' ORDER BY n) FROM closed"), "2,3");
}

TEST_F(Db2Driver, OneDatabaseAtATime) {
    const std::string other = "w" + testpg::Database().substr(1);
    testpg::Admin("DROP DATABASE IF EXISTS " + other);
    testpg::Admin("CREATE DATABASE " + other);
    {
        // The same database under another case shares the connection.
        std::string upper = testpg::Database();
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        KZDBDB2 same(nullptr);
        ASSERT_EQ(same.Connect(("DSN=QEDS;DB=" + upper + ";").c_str()), 0) << LastErrorMsg();

        KZDBDB2 elsewhere(nullptr);
        EXPECT_EQ(elsewhere.Connect(("DB=" + other).c_str()), KZ_FORMATTED_ERROR);
        EXPECT_NE(std::string(LastErrorMsg()).find("in use"), std::string::npos) << LastErrorMsg();
        same.Disconnect();
        d.Disconnect();
        EXPECT_EQ(elsewhere.Connect(("DB=" + other).c_str()), 0) << LastErrorMsg();
        elsewhere.Disconnect();
    }
    ASSERT_EQ(d.Connect(Connect().c_str()), 0) << LastErrorMsg();
    testpg::Admin("DROP DATABASE " + other + " WITH (FORCE)");
    EXPECT_EQ(d.Connect(""), 307);
}

TEST_F(Db2Driver, ListsTheCataloguedDatabases) {
    KZLOG list;
    ASSERT_EQ(d.ListDatabases(list), 0) << LastErrorMsg();
    KZROW row;
    bool found = false;
    for (unsigned long n = 1; n <= list.TotalRows(); ++n) {
        ASSERT_EQ(list.Fetch(n, row), 0);
        void* alias = nullptr;
        unsigned long length = 0;
        ASSERT_EQ(row.GetColumn(0, &alias, &length), 0);
        found = found || strcasecmp(static_cast<const char*>(alias), testpg::Database().c_str()) == 0;
    }
    EXPECT_TRUE(found);
}

// Exact numbers at their limits keep every digit through the engine's
// connection: written as SQL literals and by the driver's own insert and
// update, read back as text and as numbers.
TEST(Db2Numbers, ExactAtTheirLimitsEveryWay) {
    kzdbtest::TempDir dir;
    KZDATABASE app;
    kzdbtest::OpenApplication(app, dir);
    KZDB db(&app);
    ASSERT_EQ(db.Connect(Connect().c_str()), 0) << LastErrorMsg();
    ASSERT_EQ(db.Execute("CREATE TABLE exact (k INTEGER, d20 DECIMAL(20,0), d31 DECIMAL(31,0), f31 DECIMAL(31,9), "
                         "b BIGINT)"),
              0)
        << LastErrorMsg();
    const std::vector<std::vector<std::string>> rows = {
        {"1", "99999999999999999998", "9999999999999999999999999999999", "9999999999999999999999.999999999",
         "9223372036854775807"},
        {"2", "-99999999999999999999", "-9999999999999999999999999999998", "-1234567890123456789012.000000001",
         "-9223372036854775808"},
        {"3", "12345678901234567891", "1000000000000000000000000000001", "0.000000001", "-1"},
    };
    auto joined = [](const std::vector<std::string>& row, size_t from) {
        std::string out;
        for (size_t c = from; c < row.size(); ++c) out += (c > from ? "," : "") + row[c];
        return out;
    };
    // Rows 1 and 2 by literals, row 3 by the driver's insert.
    for (size_t r = 0; r < 2; ++r)
        ASSERT_EQ(db.Execute(("INSERT INTO exact VALUES (" + joined(rows[r], 0) + ")").c_str()), 0) << LastErrorMsg();
    ASSERT_EQ(db.Open("SELECT k, d20, d31, f31, b FROM exact ORDER BY k FOR UPDATE", 0), 0) << LastErrorMsg();
    ASSERT_EQ(db.CreateNewRecord(), 0) << LastErrorMsg();
    for (short c = 0; c < 5; ++c) {
        KZNUMBER n(rows[2][static_cast<size_t>(c)].c_str());
        ASSERT_EQ(db.PutColumn(static_cast<short>(c + 1), n), 0) << LastErrorMsg();
    }
    ASSERT_EQ(db.UpdateCurrentRecord(0), 0) << LastErrorMsg();
    ASSERT_EQ(db.Close(), 0);

    ASSERT_EQ(db.Open("SELECT k, d20, d31, f31, b FROM exact ORDER BY k FOR UPDATE", 0), 0) << LastErrorMsg();
    for (size_t r = 0; r < rows.size(); ++r) {
        ASSERT_EQ(r == 0 ? db.FetchFirst() : db.FetchNext(), 0) << LastErrorMsg();
        for (short c = 2; c <= 5; ++c) {
            KZSTRING text;
            KZNUMBER number;
            ASSERT_EQ(db.GetColumn(c, text), 0) << LastErrorMsg();
            ASSERT_EQ(db.GetColumn(c, number), 0) << LastErrorMsg();
            EXPECT_EQ(std::string(text.Text()), rows[r][static_cast<size_t>(c - 1)]) << "row " << r + 1;
            EXPECT_EQ(std::string(number.Text()), rows[r][static_cast<size_t>(c - 1)]) << "row " << r + 1;
        }
    }
    // The driver's update of row 1, found again by its exact values.
    ASSERT_EQ(db.FetchFirst(), 0) << LastErrorMsg();
    KZNUMBER changed("-99999999999999999998");
    ASSERT_EQ(db.PutColumn(2, changed), 0) << LastErrorMsg();
    ASSERT_EQ(db.UpdateCurrentRecord(0), 0) << LastErrorMsg();
    ASSERT_EQ(db.Close(), 0);
    EXPECT_EQ(
        testpg::Query("SELECT string_agg(d20 || ',' || d31 || ',' || f31 || ',' || b, ';' ORDER BY k) FROM exact"),
        "-99999999999999999998," + joined(rows[0], 2) + ";" + joined(rows[1], 1) + ";" + joined(rows[2], 1));
}

TEST(Db2Literals, ValuesAndColumnDefinitions) {
    KZDBDB2 d(nullptr);
    const std::string date = std::to_string(JulianFromYMD(2001, 2, 3));
    const std::string stamp = date + ".5";
    const std::string time = "0.573263888888889";  // 13:45:30
    struct Case {
        const char* text;
        short type;
        const char* literal;
    } cases[] = {
        {"O'Brien", KZTYPE_TEXT, "'O''Brien'"},
        {"0AFF", KZTYPE_BINARY, "'0AFF'"},
        {"", KZTYPE_TEXT, "NULL"},
        {nullptr, KZTYPE_NUMBER, "NULL"},
        {"-12.5", KZTYPE_NUMBER, "-12.5"},
        {"1e-05", KZTYPE_NUMBER, "1e-05"},
        {stamp.c_str(), KZTYPE_TIMESTAMP, "'2001-02-03-12.00.00.000000'"},
        {date.c_str(), KZTYPE_DATE, "'2001-02-03'"},
        {time.c_str(), KZTYPE_TIME, "'13.45.30'"},
    };
    for (const Case& c : cases) {
        char* out = nullptr;
        ASSERT_EQ(d.ConvertDataToSqlConstant(c.text, c.type, &out), 0) << (c.text ? c.text : "(null)");
        EXPECT_STREQ(out, c.literal);
    }
    char* out = nullptr;
    EXPECT_EQ(d.ConvertDataToSqlConstant("1; DROP TABLE t", KZTYPE_NUMBER, &out), KZ_FORMATTED_ERROR);

    struct Definition {
        short type;
        long length;
        unsigned char scale, nullable;
        const char* text;
    } definitions[] = {
        {KZTYPE_TEXT, 20, 0, 0, "C CHAR(20) NOT NULL"},
        {KZTYPE_NUMBER, 0, 2, 1, "C DECIMAL(19,2)"},
        {KZTYPE_TIMESTAMP, 0, 0, 1, "C TIMESTAMP"},
        {KZTYPE_BINARY, 0, 0, 1, "C LONG VARCHAR"},
        {KZTYPE_DATE, 0, 0, 0, "C DATE NOT NULL"},
        {KZTYPE_TIME, 0, 0, 1, "C TIME"},
        {KZTYPE_MEMO, 0, 0, 1, "C LONG VARCHAR"},
        {KZTYPE_COUNTER, 0, 0, 0, "C INTEGER NOT NULL"},
    };
    for (const Definition& c : definitions) {
        ASSERT_EQ(d.CreateColumnDefinition(&out, "C", c.type, c.length, c.scale, c.nullable), 0);
        EXPECT_STREQ(out, c.text);
    }
    EXPECT_EQ(d.CreateColumnDefinition(&out, "C", 9, 0, 0, 0), 101);
}

TEST(Db2Words, NextSqlWord) {
    const char* text = "  SELECT 'it''s' \"a \"\"b\"\"\"x FROM";
    std::vector<std::string> words;
    int length = 0;
    for (const char* w = KZDBDB2::NextSqlWord(text, length); w; w = KZDBDB2::NextSqlWord(w + length, length))
        words.emplace_back(w, static_cast<size_t>(length));
    EXPECT_EQ(words, (std::vector<std::string>{"SELECT", "'it''s'", "\"a \"\"b\"\"\"", "x", "FROM"}));
}

// Every DB2 data-source kind connects through a connection and reads rows.
TEST(Db2Connection, EveryKindConnectsAndReads) {
    kzdbtest::TempDir dir;
    KZDATABASE app;
    kzdbtest::OpenApplication(app, dir);
    NumberTable("kinds", 2);
    for (const char* dsn : {"QEDBM", "QEDS", "QEDB2MVS", "QEDB2400"}) {
        KZDB db(&app);
        ASSERT_EQ(db.Connect(Connect(dsn).c_str()), 0) << dsn << ": " << LastErrorMsg();
        long kind = 0;
        ASSERT_EQ(db.DbType(&kind), 0);
        EXPECT_EQ(kind, KZDRIVER_DB2);
        ASSERT_EQ(db.Open("SELECT n, label FROM kinds ORDER BY n", 0), 0) << LastErrorMsg();
        ASSERT_EQ(db.FetchLast(), 0);
        KZSTRING label;
        ASSERT_EQ(db.GetColumn(2, label), 0);
        EXPECT_STREQ(label.Text(), "r2");
        ASSERT_EQ(db.Close(), 0);
    }
    EXPECT_STREQ(app.LastDatabase(KZDBTYPE_DB2400), testpg::Database().c_str());
    {
        // A searched UPDATE or DELETE that finds no row succeeds.
        KZDB db(&app);
        ASSERT_EQ(db.Connect(Connect().c_str()), 0) << LastErrorMsg();
        EXPECT_EQ(db.Execute("UPDATE kinds SET label = 'z' WHERE n = 99"), 0) << LastErrorMsg();
        EXPECT_EQ(db.Execute("DELETE FROM kinds WHERE n = 99"), 0) << LastErrorMsg();
        EXPECT_EQ(db.Execute("DELETE FROM kinds WHERE n = 2"), 0) << LastErrorMsg();
        EXPECT_EQ(testpg::Query("SELECT count(*) FROM kinds"), "1");
    }
    EXPECT_EQ(app.Connect(KZDBTYPE_SQLDS, testpg::Database().c_str()), 0) << LastErrorMsg();
    app.Close();
}

}  // namespace
