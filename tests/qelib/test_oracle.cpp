// Oracle-kind data sources: an SQLite file with the catalogue, names and
// statements the engine sends to Oracle.
#include "tests/qelib/qetest.h"

#include <filesystem>
#include <fstream>

#include <sqlite3.h>

using namespace qetest;

namespace {

// Connects to an empty SQLite file as an Oracle-kind source and checks three things: that the
// catalogue views (ALL_TABLES, ALL_TAB_COLUMNS, ALL_INDEXES, ALL_CONSTRAINTS, ALL_IND_COLUMNS)
// describe a table made by DDL, that the primary key refuses a duplicate, and that the column
// types reported for binding match the declared Oracle types.
TEST(Oracle, CatalogueOwnerPrefixConstraintsAndDates)
{
    TempDir dir;
    std::string file = dir / "ora.db";
    // Without SRVR or DB there is no file to open, so the connect returns 0 and no connection
    // exists.
    EXPECT_EQ(QueryLibConnect("DSN=QEOR;"), 0) << "a file must be named";
    std::ofstream(file).flush();  // an empty file is an empty database
    // The user is given in lower case here, but USER and OWNER later answer "SCOTT": the test
    // expects the user name to be folded to upper case.
    short conn = QueryLibConnect(("DSN=QEOR;SRVR=" + file + ";UID=scott").c_str());
    ASSERT_NE(conn, 0) << ErrorText();

    EXPECT_EQ(Show(Query(conn, "SELECT USER FROM ALL_TABLES")), "SCOTT\n");
    ASSERT_TRUE(Exec(conn, "CREATE TABLE SCOTT.ORDERS (NO NUMBER(10,0) NOT NULL, NAME CHAR(20), PRICE NUMBER(19,2), "
                           "DAY DATE, NOTE LONG)"))
        << ErrorText();
    // The constraint is added after the table is made, so the duplicate insert below is refused
    // only because this step succeeded.
    ASSERT_TRUE(Exec(conn, "ALTER TABLE SCOTT.ORDERS ADD CONSTRAINT ORDERS_PK PRIMARY KEY (NO)")) << ErrorText();
    // The date uses the bracketed [dt'...'] escape; the insert below uses the date-only [d'...']
    // form.
    ASSERT_TRUE(Exec(conn, "INSERT INTO ORDERS VALUES (1, 'A', 2.5, [dt'2001-02-03 04:05:06.000000'], NULL)"));
    ASSERT_TRUE(Exec(conn, "INSERT INTO ORDERS VALUES (2, 'B', 3, [d'2001-02-04'], '01234')"));
    // NO = 2 already exists, so ORDERS_PK must refuse this row.
    EXPECT_FALSE(Exec(conn, "INSERT INTO ORDERS VALUES (2, 'dup', 0, NULL, NULL)"));

    EXPECT_EQ(Show(Query(conn, "SELECT OWNER, TABLE_NAME FROM ALL_TABLES WHERE OWNER='SCOTT'")), "SCOTT|ORDERS\n");
    // The test expects these DATA_LENGTH values: 22 for any NUMBER, the declared width for CHAR, 7
    // for DATE and 0 for LONG. DATA_SCALE is null for non-numeric columns, NULLABLE is 'N' only
    // for the NOT NULL column, and COLUMN_ID counts from 1 in declaration order.
    EXPECT_EQ(Show(Query(conn, "SELECT COLUMN_NAME, DATA_TYPE, DATA_LENGTH, DATA_SCALE, NULLABLE, COLUMN_ID FROM "
                               "ALL_TAB_COLUMNS WHERE TABLE_NAME='ORDERS' AND OWNER='SCOTT' ORDER BY COLUMN_ID")),
              "NO|NUMBER|22|0|N|1\nNAME|CHAR|20|<null>|Y|2\nPRICE|NUMBER|22|2|Y|3\nDAY|DATE|7|<null>|Y|4\n"
              "NOTE|LONG|0|<null>|Y|5\n");
    // Adding the primary-key constraint is expected to show up as a unique index named after the
    // constraint.
    EXPECT_EQ(Show(Query(conn, "SELECT INDEX_NAME, UNIQUENESS FROM ALL_INDEXES WHERE TABLE_NAME='ORDERS'")),
              "ORDERS_PK|UNIQUE\n");
    EXPECT_EQ(Show(Query(conn, "SELECT CONSTRAINT_TYPE FROM ALL_CONSTRAINTS WHERE CONSTRAINT_TYPE='P' AND "
                               "TABLE_NAME='ORDERS' AND OWNER='SCOTT' AND CONSTRAINT_NAME='ORDERS_PK'")),
              "P\n");
    EXPECT_EQ(Show(Query(conn, "SELECT COLUMN_NAME FROM ALL_IND_COLUMNS WHERE INDEX_NAME='ORDERS_PK' ORDER BY "
                               "COLUMN_POSITION")),
              "NO\n");
    // Row 1 is exactly the bound, so it is kept by >=. Row 2 is the date-only 2001-02-04, which is
    // later than 2001-02-03 04:05:06, so it is kept too.
    EXPECT_EQ(Show(Query(conn, "SELECT NO FROM SCOTT.ORDERS WHERE DAY >= [dt'2001-02-03 04:05:06'] ORDER BY NO")),
              "1\n2\n");
    // The row in second insertion order is expected to report ROWID 2, and the LONG value comes
    // back as the text that was inserted. FOR UPDATE OF is accepted on a plain select.
    EXPECT_EQ(Show(Query(conn, "SELECT NO, ROWID, NOTE FROM ORDERS WHERE NAME = 'B' FOR UPDATE OF NAME")),
              "2|2|01234\n");

    // Column types the drivers bind by.
    short st = QueryLibExecute(conn, "SELECT NO, NAME, DAY, NOTE, NO * 2 FROM ORDERS");
    // The checks below are on the statement's column metadata only; no row is fetched.
    ASSERT_NE(st, 0) << ErrorText();
    // NUMBER(10,0) is reported as decimal, and so is the computed NO * 2 in column 5.
    EXPECT_EQ(QueryLibColumnType(st, 1), QE_TYPE_DECIMAL);
    EXPECT_EQ(QueryLibColumnType(st, 2), QE_TYPE_CHAR);
    // The width of a CHAR column is its declared length, 20.
    EXPECT_EQ(QueryLibColumnWidth(st, 2), 20);
    EXPECT_EQ(QueryLibColumnType(st, 3), QE_TYPE_DATETIME);
    // A DATE column is reported as datetime but not with the date-only subtype, and not as a
    // time-only column, because an Oracle DATE holds a time of day as well.
    EXPECT_NE(QueryLibColumnSubtype(st, 3), QE_SUBTYPE_DATE);
    EXPECT_EQ(QueryLibColumnIsTime(st, 3), 0);
    // A LONG column is bound as character data.
    EXPECT_EQ(QueryLibColumnType(st, 4), QE_TYPE_CHAR);
    EXPECT_EQ(QueryLibColumnType(st, 5), QE_TYPE_DECIMAL);
    QueryLibEndStatement(st);

    // Asks for the column list of an owner-qualified name. Only success is checked here, and the
    // statement is ended at once.
    short cols = QueryLibTableColumns(conn, "SCOTT.ORDERS");
    ASSERT_NE(cols, 0) << ErrorText();
    QueryLibEndStatement(cols);
    QueryLibDisconnect(conn);
}

// Edits a result set through bound buffers: updates the fetched row, appends a row with a null
// date, and re-fetches to check that a fractional-second timestamp round-trips. A result joining
// two tables must refuse edits.
TEST(Oracle, EditingTheResultWritesTheTable)
{
    TempDir dir;
    std::ofstream(dir / "e.db").flush();
    // DB= names the file here, where the first test used SRVR=. The test expects both forms to
    // connect.
    short conn = QueryLibConnect(("DSN=QEOR;DB=" + (dir / "e.db")).c_str());
    ASSERT_NE(conn, 0) << ErrorText();
    ASSERT_TRUE(Exec(conn, "CREATE TABLE T (A CHAR(4), D DATE)"));
    ASSERT_TRUE(Exec(conn, "INSERT INTO T VALUES ('x', NULL)"));

    short st = QueryLibExecute(conn, "SELECT A, D FROM T");
    ASSERT_NE(st, 0) << ErrorText();
    char a[8], d[40];
    // The length variables are passed by pointer to the bind. Before each put, the test sets them
    // to the length of the new data.
    long la = 5, ld = 32;
    ASSERT_EQ(QueryLibBindColumn(st, 1, a, &la, ""), 0);
    ASSERT_EQ(QueryLibBindColumn(st, 2, d, &ld, "yyyy-mm-dd h:m:s.ss"), 0);
    ASSERT_EQ(QueryLibFetchNext(st), 0);
    // Change the row, and add one: a timestamp in the engine's Oracle form.
    std::snprintf(a, sizeof a, "y");
    // One character, "y", is the new data for A.
    la = 1;
    std::snprintf(d, sizeof d, "2001-2-3 4:5:6.78");
    ld = long(std::strlen(d));
    // The bound buffers are copied into the current row first, then the row is written. A write
    // without the put would not carry the edited values.
    ASSERT_EQ(QueryLibPutBoundColumns(st), 0);
    ASSERT_EQ(QueryLibWriteRow(st), 0) << QueryLibErrorNumber() << " [" << ErrorText() << "]";
    // Passing a position one past the current row count appends a new row after the last one.
    ASSERT_EQ(QueryLibInsertRow(st, QueryLibRowCount(st) + 1), 0);
    std::snprintf(a, sizeof a, "z");
    la = 1;
    // QE_NULL_DATA in the length slot marks D as null for the appended row.
    ld = QE_NULL_DATA;
    ASSERT_EQ(QueryLibPutBoundColumns(st), 0);
    ASSERT_EQ(QueryLibWriteRow(st), 0) << ErrorText();
    // The row count now includes the appended row: 1 original + 1 inserted = 2.
    EXPECT_EQ(QueryLibRowCount(st), 2);
    // Re-fetching row 1 refills the bound buffers from the stored row, so d now shows what was
    // written, not what was typed.
    ASSERT_EQ(QueryLibFetchRow(st, 1), 0);
    EXPECT_STREQ(d, "2001-02-03 04:05:06.78");
    QueryLibEndStatement(st);
    // The fraction of a second is kept.
    EXPECT_EQ(Show(Query(conn, "SELECT A, D FROM T ORDER BY A")), "y|2001-02-03 04:05:06.780000\nz|<null>\n");

    // A result over two tables cannot be written.
    st = QueryLibExecute(conn, "SELECT a.A FROM T a, T b");
    // The self-join fetches normally. Only the edit is refused, with QE_ERR_NOT_EDITABLE as the
    // error number.
    ASSERT_EQ(QueryLibFetchNext(st), 0);
    EXPECT_NE(QueryLibDeleteRow(st), 0);
    EXPECT_EQ(QueryLibErrorNumber(), QE_ERR_NOT_EDITABLE);
    QueryLibEndStatement(st);
    QueryLibDisconnect(conn);
}

// Connecting to a path that does not exist must fail with QE_ERR_CONNECT and a "cannot open data
// source" message, without leaving a new file behind. A directory path must fail as well.
TEST(Oracle, MissingSourceIsRefusedNotCreated)
{
    TempDir dir;
    std::string file = dir / "none.db";
    EXPECT_EQ(QueryLibConnect(("DSN=QEOR;SRVR=" + file).c_str()), 0);
    EXPECT_EQ(QueryLibErrorNumber(), QE_ERR_CONNECT);
    EXPECT_NE(ErrorText().find("cannot open data source"), std::string::npos) << ErrorText();
    // The refusal must not create the file as a side effect of trying to open it.
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(QueryLibConnect(("DSN=QEOR;SRVR=" + dir.str()).c_str()), 0) << "a directory is no data source";
}

// Unquoted identifiers are folded to upper case while quoted ones keep their case. Inserts and
// updates that break a column's type, length, precision or date validity are refused with a
// message naming TABLE.COLUMN. Values exactly at each limit are accepted.
TEST(Oracle, UnquotedNamesAreUpperCaseAndTypesAreEnforced)
{
    TempDir dir;
    std::ofstream(dir / "o.db").flush();
    short conn = QueryLibConnect(("DSN=QEOR;SRVR=" + (dir / "o.db") + ";UID=scott").c_str());
    ASSERT_NE(conn, 0) << ErrorText();
    ASSERT_TRUE(Exec(conn, "create table scott.staff (id number(5,0), name varchar2(20), pay number(12,2), "
                           "born date, note long)"))
        << ErrorText();
    // The quoted names keep their lower case, so the catalogue lists "lower" and "x" as written.
    ASSERT_TRUE(Exec(conn, "CREATE TABLE \"lower\" (\"x\" CHAR(2))")) << ErrorText();
    // Upper-case letters sort before lower-case in this ordering, so STAFF comes before lower.
    EXPECT_EQ(Show(Query(conn, "SELECT TABLE_NAME FROM ALL_TABLES WHERE OWNER='SCOTT' ORDER BY 1")), "STAFF\nlower\n");
    EXPECT_EQ(Show(Query(conn, "SELECT COLUMN_NAME FROM ALL_TAB_COLUMNS WHERE TABLE_NAME = 'STAFF' ORDER BY COLUMN_ID")),
              "ID\nNAME\nPAY\nBORN\nNOTE\n");
    EXPECT_EQ(Show(Query(conn, "SELECT COLUMN_NAME FROM ALL_TAB_COLUMNS WHERE TABLE_NAME = 'lower'")), "x\n");
    // Names are found whatever case they are written in.
    ASSERT_TRUE(Exec(conn, "insert into Staff (Id, Name, Pay, Born) values (1, 'Ada', 12.5, [d'1815-12-10'])"))
        << ErrorText();

    // Each refused statement is paired with the part of the error text it must produce, so every
    // case is checked for both failure and message.
    struct Case {
        const char* sql;
        const char* error;  // part of the error text
    };
    // Reading the cases: 37 characters exceed VARCHAR2(20); '2023-02-30' has no such day; 100000
    // has 6 digits where NUMBER(5,0) allows 5; 10000000000 has 11 integer digits where
    // NUMBER(12,2) allows 12 - 2 = 10. The UPDATE rows show that updates are checked like inserts.
    const Case refused[] = {
        {"INSERT INTO STAFF (ID, NAME) VALUES (2, 'a name of thirty-seven characters ...')", "value too large for column STAFF.NAME"},
        {"INSERT INTO STAFF (ID, PAY) VALUES (2, 'abc')", "invalid number for column STAFF.PAY"},
        {"INSERT INTO STAFF (ID, BORN) VALUES (2, 'not a date')", "not a valid date for column STAFF.BORN"},
        {"INSERT INTO STAFF (ID, BORN) VALUES (2, '2023-02-30')", "not a valid date for column STAFF.BORN"},
        {"INSERT INTO STAFF (ID) VALUES (1e15)", "precision allowed for column STAFF.ID"},
        {"INSERT INTO STAFF (ID) VALUES (100000)", "precision allowed for column STAFF.ID"},
        {"INSERT INTO STAFF (ID, PAY) VALUES (3, 10000000000)", "precision allowed for column STAFF.PAY"},
        {"UPDATE STAFF SET NAME = 'a name of thirty-seven characters ...'", "value too large for column STAFF.NAME"},
        {"UPDATE STAFF SET PAY = 'abc'", "invalid number for column STAFF.PAY"},
    };
    // Every case is expected to fail, and the error text must contain the column-specific message.
    // The second check reads ErrorText right after the failed Exec.
    for (const auto& c : refused) {
        EXPECT_FALSE(Exec(conn, c.sql)) << c.sql;
        EXPECT_NE(ErrorText().find(c.error), std::string::npos) << c.sql << ": " << ErrorText();
    }
    // What the types hold is taken.
    EXPECT_TRUE(Exec(conn, "INSERT INTO STAFF VALUES (99999, 'twenty characters ..', 9999999999.99, "
                           "[dt'2024-02-29 23:59:59'], 'x')"))
        << ErrorText();
    EXPECT_EQ(Show(Query(conn, "SELECT ID, NAME, PAY, BORN FROM STAFF ORDER BY ID")),
              "1|Ada|12.5|1815-12-10\n99999|twenty characters ..|9999999999.99|2024-02-29 23:59:59\n");
    QueryLibDisconnect(conn);
}

// A DATE column takes every microsecond of a day, the last half
// millisecond too (SQLite's date functions round it into the next day), and
// no hour 24; a file made with the check that rounded is mended when it is
// opened, its rows kept. sqlite3 itself reads what was stored.
TEST(Oracle, DatesTakeTheEndOfTheDayAndNoHour24)
{
    // The file is built with sqlite3 directly, so the library first meets the table with the old
    // constraint already in place.
    TempDir dir;
    const std::string file = dir / "d.db";
    {
        // The table as files made before held it.
        sqlite3* db = nullptr;
        // This block writes the file without the library, so OLD carries only the old CHECK and
        // one valid row.
        ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        const std::string col = "\"D\"";
        // The old check refuses a non-null D in three cases: it is not text; its first 19
        // characters do not parse as a datetime; or it contains '-' and normalising it with
        // date(..., '+0 days') changes its first ten characters, which is how a value that rounds
        // into the next day was caught.
        const std::string old = col + " IS NOT NULL AND (typeof(" + col + ") <> 'text' OR datetime(substr(" + col +
                                ", 1, 19)) IS NULL OR (instr(" + col + ", '-') > 0 AND date(" + col +
                                ", '+0 days') <> substr(" + col + ", 1, 10)))";
        const std::string sql = "CREATE TABLE OLD (ID NUMBER(5,0), D DATE, CONSTRAINT \"not a valid date for column "
                                "OLD.D\" CHECK (NOT (" + old + ")));INSERT INTO OLD VALUES (1, '2024-01-01');";
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        // Confirms the old constraint is really active before the library opens the file: the last
        // half millisecond of a day is refused here.
        EXPECT_NE(sqlite3_exec(db, "INSERT INTO OLD VALUES (2, '2024-01-01 23:59:59.9995')", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    // Opening through the library is the step that is expected to replace OLD's check while
    // keeping its row.
    short conn = QueryLibConnect(("DSN=QEOR;SRVR=" + file).c_str());
    ASSERT_NE(conn, 0) << ErrorText();
    ASSERT_TRUE(Exec(conn, "CREATE TABLE NEW (ID NUMBER(5,0), D DATE)")) << ErrorText();
    // OLD, after mending, and NEW, made by the library, must accept and refuse exactly the same
    // values.
    for (const char* table : {"OLD", "NEW"}) {
        SCOPED_TRACE(table);
        const std::string t = table;
        // Accepted values include time-only text and the [t'...'] escape, as well as the last
        // microsecond of a day, the last day of year 9999, and the last microsecond of a leap day.
        for (const char* value : {"'2024-01-01 23:59:59.9995'", "'9999-12-31 23:59:59.999999'",
                                  "[dt'2024-02-29 23:59:59.999999']", "'23:59:59.9999'", "[t'23:59:59.999999']"})
            EXPECT_TRUE(Exec(conn, "INSERT INTO " + t + " VALUES (3, " + value + ")")) << value << ": " << ErrorText();
        // Refused: any hour 24, even 24:00:00; minute 60; and 1900-02-29, because 1900 is
        // divisible by 100 but not by 400 and so has no leap day. Each refusal must name the
        // table's D column.
        for (const char* value : {"'24:00:01'", "'24:00:00'", "'2024-01-01 24:00:00'", "'1900-02-29 00:00:00'",
                                  "'23:60:00'"}) {
            EXPECT_FALSE(Exec(conn, "INSERT INTO " + t + " VALUES (4, " + value + ")")) << value;
            EXPECT_NE(ErrorText().find("not a valid date for column " + t + ".D"), std::string::npos) << ErrorText();
        }
    }
    QueryLibDisconnect(conn);
    // Reopens the file with sqlite3 after the library has disconnected, to see what was stored
    // independently of the library's reading.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    // Rowid order lists the row kept from before the mending, followed by the five accepted
    // inserts.
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT group_concat(D, '|') FROM (SELECT D FROM OLD ORDER BY rowid)", -1, &st,
                                 nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    // The escape forms are stored as their plain text, e.g. [t'23:59:59.999999'] as
    // 23:59:59.999999. None of the refused values appear.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))),
              "2024-01-01|2024-01-01 23:59:59.9995|9999-12-31 23:59:59.999999|2024-02-29 23:59:59.999999|"
              "23:59:59.9999|23:59:59.999999");
    sqlite3_finalize(st);
    EXPECT_EQ(sqlite3_exec(db, "PRAGMA integrity_check", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

// A number reaches the file whole or not at all: a whole number within 64
// bits as an integer, another as a double that gives its digits back;
// anything else is refused naming its column, whether written by SQL or by
// a row write. sqlite3 itself checks what was stored.
TEST(Oracle, NumbersAreStoredWholeOrRefused)
{
    // Each case is tried twice, once through an SQL INSERT and once through an appended result
    // row. Python then reads the file and compares each stored value with its expected decimal
    // value.
    TempDir dir;
    std::ofstream(dir / "n.db").flush();
    short conn = QueryLibConnect(("DSN=QEOR;DB=" + (dir / "n.db")).c_str());
    ASSERT_NE(conn, 0) << ErrorText();
    // K, W and S are fixed-point, F is NUMBER with no precision, B is FLOAT, and V stores each
    // numeral as text so the stored row can be matched to its case.
    ASSERT_TRUE(Exec(conn, "CREATE TABLE N (K NUMBER(5,0), W NUMBER(31,5), S NUMBER(19,9), F NUMBER, B FLOAT, "
                           "V VARCHAR2(60))"))
        << ErrorText();
    struct Case {
        const char* column;
        const char* value;
        const char* stored;  // what the column holds (the value rounded to its places); null: refused
    };
    // Worked cases: 9007199254740993 is 2^53 + 1, which no double holds, so the exact value
    // requires integer storage. 12345678901234567890 is beyond 64 bits and has too many digits for
    // a double, so it is refused. 12.3456789014 rounds to 9 places as 12.345678901. K's 12.5
    // rounds to 13. B FLOAT takes 2^53 but refuses 2^53 + 1, while F NUMBER stores the same 2^53 +
    // 1 as an integer.
    const Case cases[] = {
        {"W", "9007199254740993.00000", "9007199254740993"},
        {"W", "-9223372036854775808", "-9223372036854775808"},
        {"W", "12345678901234567890", nullptr},
        {"W", "1234567890123.12345", nullptr},
        {"W", "1234567890.12345", "1234567890.12345"},
        {"S", "123456789.123456789", nullptr},
        {"S", "0.123456789", "0.123456789"},
        {"S", "12.3456789014", "12.345678901"},
        {"F", "5e-324", "5e-324"},
        {"F", "2.2e-308", "2.2e-308"},
        {"F", "0.30000000000000004", "0.30000000000000004"},
        {"F", "9007199254740993", "9007199254740993"},
        {"F", "9007199254740993.0", "9007199254740993"},
        {"F", "0.1234567890123456789", nullptr},
        {"B", "9007199254740992", "9007199254740992"},
        {"B", "9007199254740993", nullptr},
        {"K", "12.5", "13"},
    };
    // The table is emptied at the start of each pass so the Python check sees only that pass's
    // rows, in rowid order.
    for (bool bySql : {true, false}) {
        ASSERT_TRUE(Exec(conn, "DELETE FROM N"));
        for (const auto& c : cases) {
            const std::string what = std::string(c.column) + " = " + c.value + (bySql ? " by SQL" : " by a row");
            bool ok = false;
            std::string error;
            if (bySql) {
                // Only the column under test and V are set, so the other number columns stay null
                // and coalesce picks out the one value.
                ok = Exec(conn, std::string("INSERT INTO N (") + c.column + ", V) VALUES (" + c.value + ", '" +
                                    c.value + "')");
                error = ErrorText();
            } else {
                // The select only provides a result to append to; its rows are never fetched.
                short st = QueryLibExecute(conn, (std::string("SELECT ") + c.column + ", V FROM N").c_str());
                ASSERT_NE(st, 0) << ErrorText();
                char num[80], text[80];
                long ln = 70, lt = 70;
                ASSERT_EQ(QueryLibBindColumn(st, 1, num, &ln, ""), 0);
                ASSERT_EQ(QueryLibBindColumn(st, 2, text, &lt, ""), 0);
                // The row is appended first; the bound buffers are then filled and pushed into it
                // before the write.
                ASSERT_EQ(QueryLibInsertRow(st, QueryLibRowCount(st) + 1), 0);
                std::snprintf(num, sizeof num, "%s", c.value);
                std::snprintf(text, sizeof text, "%s", c.value);
                // Numeral and text have the same length, since V holds the same characters.
                ln = lt = long(std::strlen(c.value));
                ASSERT_EQ(QueryLibPutBoundColumns(st), 0) << ErrorText();
                ok = QueryLibWriteRow(st) == 0;
                error = ErrorText();
                QueryLibEndStatement(st);
            }
            EXPECT_EQ(ok, c.stored != nullptr) << what << ": " << error;
            // A refusal must name the column as N.<column>, the same on both paths.
            if (!ok && !c.stored) {
                EXPECT_NE(error.find(std::string("N.") + c.column), std::string::npos) << what << ": " << error;
            }
        }
        // sqlite3 reads each stored value back as the number it stands for.
        std::string expected, listed;
        // Only cases with a stored value enter the expected output, in insertion order. The Python
        // dict maps each numeral to the value its column must hold.
        for (const auto& c : cases) {
            if (!c.stored) continue;
            expected += std::string(c.value) + "\n";
            listed += std::string("'") + c.value + "': '" + c.stored + "', ";
        }
        QueryLibDisconnect(conn);
        // Python's repr gives a float's shortest round-trip text, so Decimal(repr(x)) compares a
        // double by the digits it stands for. A mismatch prints "holds" and breaks the expected
        // text.
        auto out = Python(dir, "import sqlite3, decimal\n"
                               "want = {" + listed + "}\n"
                               "c = sqlite3.connect('" + (dir / "n.db") + "')\n"
                               "for v, x in c.execute('SELECT V, coalesce(K, W, S, F, B) FROM N ORDER BY rowid'):\n"
                               "    got = decimal.Decimal(x if isinstance(x, int) else repr(x))\n"
                               "    print(v if got == decimal.Decimal(want[v]) else v + ' holds ' + repr(x))\n");
        ASSERT_TRUE(out);
        EXPECT_EQ(*out, expected) << (bySql ? "by SQL" : "by a row");
        conn = QueryLibConnect(("DSN=QEOR;DB=" + (dir / "n.db")).c_str());
        ASSERT_NE(conn, 0) << ErrorText();
    }
    QueryLibDisconnect(conn);
}

// Numbers that reach a NUMBER(p,s) column already typed (an integer, a
// double read from another table, as an INSERT ... SELECT hands them over)
// are rounded half away from zero and refused for their digits as their
// numerals are. sqlite3 types the source values; Python's decimal says what
// each column must hold.
TEST(Oracle, TypedNumbersAreRoundedAndRefusedAsTheirNumerals)
{
    // Numbers arrive already typed by sqlite3, as integers or doubles, through INSERT ... SELECT.
    // Python's decimal module recomputes, for each case, whether the value must be refused, what
    // it must round to, and whether it must be stored as integer or real.
    TempDir dir;
    const std::string file = dir / "t.db";
    std::ofstream(file).flush();
    short conn = QueryLibConnect(("DSN=QEOR;SRVR=" + file).c_str());
    ASSERT_NE(conn, 0) << ErrorText();
    ASSERT_TRUE(Exec(conn, "CREATE TABLE N (K NUMBER(5,0), S NUMBER(12,2), W NUMBER(31,5), V VARCHAR2(10))"))
        << ErrorText();
    struct Case {
        const char* column;
        const char* literal;  // as sqlite3 types it: an integer or a double
    };
    // sqlite3 types these literals as written: 99999.0, -0.0 and 1e10 become reals, while 99999
    // and 9223372036854775807 become integers.
    const Case cases[] = {
        {"K", "99999"},  {"K", "-99999"},       {"K", "100000"},       {"K", "-100000"}, {"K", "0"},
        {"K", "12.5"},   {"K", "-12.5"},        {"K", "99999.4"},      {"K", "99999.5"}, {"K", "99999.0"},
        {"K", "-0.0"},   {"S", "9999999999"},   {"S", "10000000000"},  {"S", "0.25"},    {"S", "0.125"},
        {"S", "-0.125"}, {"S", "9999999999.99"}, {"S", "1e10"},        {"S", "1234.5"},  {"S", "0.1"},
        {"W", "-9223372036854775808"}, {"W", "9223372036854775807"}, {"W", "1e20"},      {"W", "1.5e-7"},
        {"W", "123.456789"},
        // Doubles within 15 digits, as most columns hold them.
        {"S", "12.34"},  {"S", "-0.5"},         {"S", "5.0"},          {"S", "99999999.99"}, {"S", "0.3"},
        {"S", "1.005"},  {"K", "-99999.0"},     {"S", "1e-5"},
    };
    {
        // The source table is written by sqlite3 itself. X has no declared type, so each value
        // keeps the integer or real type of its literal.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        std::string sql = "CREATE TABLE SRC (ID INTEGER, COL TEXT, X);";
        // ID is the case index; it links the SRC row, the value of V in N, and the line Python
        // prints.
        for (size_t i = 0; i < std::size(cases); ++i)
            sql += "INSERT INTO SRC VALUES (" + std::to_string(i) + ", '" + cases[i].column + "', " + cases[i].literal +
                   ");";
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
    }
    // Every case is expected to print "i ok", accepted or refused. Python decides which outcome is
    // right, so a wrong acceptance or refusal shows up as a mismatched line.
    std::string expected;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string id = std::to_string(i);
        const std::string col = cases[i].column;
        // A refused insert must name N.<column>. Whether it should have been refused is judged in
        // Python from what N holds.
        if (!Exec(conn, "INSERT INTO N (" + col + ", V) SELECT X, '" + id + "' FROM SRC WHERE ID = " + id)) {
            EXPECT_NE(ErrorText().find("N." + col), std::string::npos) << cases[i].literal << ": " << ErrorText();
        }
        expected += id + " ok\n";
    }
    QueryLibDisconnect(conn);
    // Rounding: ROUND_HALF_UP in Python's decimal rounds half away from zero, so S 0.125 becomes
    // 0.13 and -0.125 becomes -0.13. K 99999.5 becomes 100000, whose 6 integer digits exceed 5 -
    // 0, so it must be refused. A double is read through repr, so 1.005 counts as 1.005 and rounds
    // to 1.01. Storage type: a whole result within 64 bits must be stored as an integer, so S 5.0
    // (5.00) is expected as an integer. W 1e20 is whole but at least 2^63, so it is expected as a
    // real.
    auto out = Python(dir, "import sqlite3, decimal\n"
                           "D = decimal.Decimal\n"
                           "decimal.getcontext().prec = 80\n"
                           "spec = {'K': (5, 0), 'S': (12, 2), 'W': (31, 5)}\n"
                           "c = sqlite3.connect('" + file + "')\n"
                           "num = lambda x: D(x) if isinstance(x, int) else D(repr(x))\n"
                           "got = {v: (x, t) for v, x, t in c.execute('SELECT V, coalesce(K, S, W), "
                           "typeof(coalesce(K, S, W)) FROM N')}\n"
                           "for i, col, x in c.execute('SELECT ID, COL, X FROM SRC ORDER BY ID'):\n"
                           "    p, s = spec[col]\n"
                           "    r = num(x).quantize(D(1).scaleb(-s), rounding=decimal.ROUND_HALF_UP)\n"
                           "    whole = abs(r).to_integral_value(rounding=decimal.ROUND_DOWN)\n"
                           "    want = None if (len(str(whole)) if whole else 0) > p - s else r\n"
                           "    have, kind = got.get(str(i), (None, 'null'))\n"
                           "    have = None if have is None else num(have)\n"
                           "    # A whole number within 64 bits is kept as an integer, any other as a double.\n"
                           "    whole64 = want is not None and want == want.to_integral_value() and -2**63 <= want < 2**63\n"
                           "    want_kind = 'null' if want is None else 'integer' if whole64 else 'real'\n"
                           "    ok = want == have and kind == want_kind\n"
                           "    print(i, 'ok' if ok else '%s wants %s (%s), holds %s (%s)' % (x, want, want_kind, have, kind))\n");
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, expected);
}

}  // namespace

// Re-selections inside a transaction reuse one prepared statement with the
// compared values bound: each must still find exactly the rows holding its
// own values, and its result must still write its row.
TEST(Oracle, RepeatedReselectionsFindTheirOwnRows)
{
    // The same re-selection sequence runs against an Oracle-kind file and a dBase-kind directory.
    // Inside one transaction, each varied WHERE must find only its own rows, and a result from it
    // must still write its row.
    TempDir dir;
    std::ofstream(dir / "r.db").flush();
    // QEDBF is given the directory, while QEOR is given a file inside it.
    const std::string kinds[] = {"DSN=QEOR;DB=" + (dir / "r.db"), "DSN=QEDBF;DB=" + dir.str()};
    for (const std::string& connect : kinds) {
        SCOPED_TRACE(connect);
        short conn = QueryLibConnect(connect.c_str());
        ASSERT_NE(conn, 0) << ErrorText();
        ASSERT_TRUE(Exec(conn, "CREATE TABLE T (NO NUMERIC(5,0), NAME CHAR(10), P NUMERIC(6,2))")) << ErrorText();
        ASSERT_TRUE(Exec(conn, "INSERT INTO T VALUES (1, 'a''b', 1.25)"));
        ASSERT_TRUE(Exec(conn, "INSERT INTO T VALUES (2, 'c', 0.1)"));
        ASSERT_EQ(QueryLibBeginTrans(conn), 0) << ErrorText();
        // The cases repeat one WHERE shape with changing values, so a reused statement that kept
        // stale values would return the wrong rows. The doubled quote in 'a''b' must be read as a
        // single quote.
        const struct {
            const char* where;
            const char* rows;
        } cases[] = {
            {"NO=1 AND NAME='a''b'", "1|a'b\n"},
            {"NO=2 AND NAME='c'", "2|c\n"},
            {"NO=2 AND NAME='a''b'", ""},
            {"NO=1 AND NAME='c'", ""},
            {"NO=1 AND NAME='a''b'", "1|a'b\n"},
            {"NAME='c'", "2|c\n"},
            {"NO=1 AND P=1.25", "1|a'b\n"},
            {"NO=1 AND P=1.26", ""},
            {"ABS(P-(0.1))<=0.000000000000001+ABS(0.1)*0.00000000000001", "2|c\n"},
            {"ABS(P-(1.25))<=0.000000000000001+ABS(1.25)*0.00000000000001 AND NAME='a''b'", "1|a'b\n"},
        };
        // The tolerance cases compare P within an absolute-plus-relative bound. With P = 0.1 the
        // bound is about 1e-15 + 1e-15, so only row 2 qualifies.
        for (const auto& c : cases)
            EXPECT_EQ(Show(Query(conn, std::string("SELECT NO, NAME FROM T WHERE ") + c.where + " FOR UPDATE OF NAME")),
                      c.rows)
                << c.where;
        // The kept statement's result writes the row it found.
        short st = QueryLibExecute(conn, "SELECT NO, NAME FROM T WHERE NO=2 AND NAME='c' FOR UPDATE OF NAME");
        ASSERT_NE(st, 0) << ErrorText();
        char no[8], name[16];
        long lno = 7, lname = 15;
        ASSERT_EQ(QueryLibBindColumn(st, 1, no, &lno, ""), 0);
        ASSERT_EQ(QueryLibBindColumn(st, 2, name, &lname, ""), 0);
        ASSERT_EQ(QueryLibFetchNext(st), 0);
        std::snprintf(name, sizeof name, "d");
        lname = 1;
        ASSERT_EQ(QueryLibPutBoundColumns(st), 0);
        ASSERT_EQ(QueryLibWriteRow(st), 0) << ErrorText();
        QueryLibEndStatement(st);
        // After the write, the old values find nothing and the new ones find the row, still inside
        // the transaction.
        EXPECT_EQ(Show(Query(conn, "SELECT NO, NAME FROM T WHERE NO=2 AND NAME='c' FOR UPDATE OF NAME")), "");
        EXPECT_EQ(Show(Query(conn, "SELECT NO, NAME FROM T WHERE NO=2 AND NAME='d' FOR UPDATE OF NAME")), "2|d\n");
        ASSERT_EQ(QueryLibCommit(conn), 0) << ErrorText();
        // After the commit, a plain select shows that the edit persisted.
        EXPECT_EQ(Show(Query(conn, "SELECT NO, NAME FROM T ORDER BY NO")), "1|a'b\n2|d\n");
        QueryLibDisconnect(conn);
    }
}

// A dBase delete re-selects its rows without FOR UPDATE: those too are kept
// inside a transaction, and a text that differs from the kept one only in
// its literals is bound to it without being rewritten. Each answer is
// sqlite3's over the same rows; a table replaced between two rows is read
// anew.
TEST(Oracle, KeptDbaseReselectionsAnswerAsSqlite)
{
    // Each WHERE sent to the dBase-kind library is also run by sqlite3 on an in-memory copy of the
    // same rows, and the two lists of IDs must match. At the end, another connection recreates the
    // table between two selects of one shape.
    TempDir dir;
    const std::string columns = "ID NUMERIC(5,0), NAME CHAR(10), P NUMERIC(6,2), D DATE";
    const std::string rows = "(1, 'a''b', 1.25, '2020-01-02'), (2, 'c', -0.5, NULL), (-3, NULL, 0.1, '2021-03-04'), "
                             "(4, 'a?b', 2, '2020-01-02')";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, ("CREATE TABLE T (" + columns + "); INSERT INTO T VALUES " + rows).c_str(), nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    // Runs a WHERE clause on the in-memory sqlite3 table and returns the IDs in ascending order,
    // one per line, in the same format as ids below.
    auto native = [&](const std::string& where) {
        std::string out;
        sqlite3_stmt* st = nullptr;
        const std::string sql = "SELECT ID FROM T WHERE " + where + " ORDER BY ID";
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
        while (sqlite3_step(st) == SQLITE_ROW) out += std::to_string(sqlite3_column_int64(st, 0)) + "\n";
        sqlite3_finalize(st);
        return out;
    };
    // Inside the transaction the dBase selects have no FOR UPDATE, which is the case this test
    // checks against sqlite3.
    short conn = QueryLibConnect(("DSN=QEDBF;DB=" + dir.str()).c_str());
    ASSERT_NE(conn, 0) << ErrorText();
    ASSERT_TRUE(Exec(conn, "CREATE TABLE T (" + columns + ")")) << ErrorText();
    ASSERT_TRUE(Exec(conn, "INSERT INTO T VALUES " + rows)) << ErrorText();
    ASSERT_EQ(QueryLibBeginTrans(conn), 0) << ErrorText();
    // Runs of one shape with other values, shapes that change, and texts
    // whose rewriting a literal could change (signs, "/", "-" between
    // numbers, a date literal).
    const struct {
        // Where sqlite3 cannot read the library's bracketed date escape, native gives the
        // equivalent plain-text comparison.
        const char* where;    // sent to the library
        const char* native;   // the same for sqlite3, where it differs
    } cases[] = {
        {"ID=1 AND NAME='a''b' AND P=1.25", nullptr},
        {"ID=2 AND NAME='c' AND P=1.25", nullptr},
        {"ID=4 AND NAME='a?b' AND P=2", nullptr},
        {"ID=4 AND NAME='a?b' AND P=2.00", nullptr},
        {"ID=1 AND NAME='a''b' AND P=1.25", nullptr},
        {"ID=2 AND NAME='c' AND P=-0.5", nullptr},
        {"ID=-3 AND NAME IS NULL AND P=-0.5", nullptr},
        {"ID=-3 AND NAME IS NULL AND P=0.1", nullptr},
        {"ID = -3 AND (NAME IS NULL OR NAME='') AND P=0.10", nullptr},
        {"ID = 2 AND (NAME IS NULL OR NAME='c') AND P=-0.50", nullptr},
        {"P=2.5/2 OR ID=5-1", nullptr},
        {"P=1.25/1 OR ID=2-0", nullptr},
        {"ID=1 AND D=[d '2020-01-02']", "ID=1 AND D='2020-01-02'"},
        {"ID=4 AND D=[d '2020-01-02']", "ID=4 AND D='2020-01-02'"},
        {"ID=4 AND D=[d '2021-03-04']", "ID=4 AND D='2021-03-04'"},
        {"ID=-3 AND D=[d '2021-03-04']", "ID=-3 AND D='2021-03-04'"},
        {"ID=12345678901234567 OR NAME='c'", nullptr},
        {"ID=1 OR NAME='c'", nullptr},
    };
    // The first column of each row, as sqlite3 gives it.
    auto ids = [](const Rows& found) {
        // A null first column is shown as <null>. ORDER BY ID makes the order comparable with
        // native's.
        std::string out;
        for (const auto& r : found) out += (r[0] ? *r[0] : "<null>") + "\n";
        return out;
    };
    // Arithmetic in literals must still be evaluated: 2.5/2 = 1.25 matches row 1 and 5-1 = 4
    // matches row 4. P=2 and P=2.00 must find the same row, and 'a?b' must match as plain text.
    for (const auto& c : cases)
        EXPECT_EQ(ids(Query(conn, std::string("SELECT ID, NAME, P, ROWID FROM T WHERE ") + c.where + " ORDER BY ID")),
                  native(c.native ? c.native : c.where))
            << c.where;
    // Another connection makes the table again with other rows between two
    // rows of one shape.
    EXPECT_EQ(Show(Query(conn, "SELECT ID FROM T WHERE ID=2 AND NAME='c'")), "2\n");
    {
        // The second connection drops and recreates T, so its old rows are gone and row 2 now has
        // NAME 'd'.
        short other = QueryLibConnect(("DSN=QEDBF;DB=" + dir.str()).c_str());
        ASSERT_NE(other, 0) << ErrorText();
        ASSERT_TRUE(Exec(other, "DROP TABLE T")) << ErrorText();
        ASSERT_TRUE(Exec(other, "CREATE TABLE T (" + columns + ")")) << ErrorText();
        ASSERT_TRUE(Exec(other, "INSERT INTO T VALUES (7, 'c', 1, NULL), (2, 'd', 1, NULL)")) << ErrorText();
        QueryLibDisconnect(other);
    }
    // ID 7 exists only in the recreated table. Finding it shows that T is read anew, not from rows
    // kept by the earlier select of this shape.
    EXPECT_EQ(Show(Query(conn, "SELECT ID FROM T WHERE ID=7 AND NAME='c'")), "7\n");
    EXPECT_EQ(Show(Query(conn, "SELECT ID FROM T WHERE ID=2 AND NAME='c'")), "");
    ASSERT_EQ(QueryLibCommit(conn), 0) << ErrorText();
    QueryLibDisconnect(conn);
    sqlite3_close(db);
}

// A NUMBER(18,0) column takes every whole number of 18 digits: compared as
// a double, 999999999999999999 is 1e18 and was refused. A file made with
// that check is mended when it is opened, its rows kept.
TEST(Oracle, WholeNumbersOfTheirColumnsFullDigitsAreTaken)
{
    // The file is built with the old double-based check in place. After the library mends it, OLD
    // and NEW must both accept every 18-digit whole number and refuse 19 digits.
    TempDir dir;
    const std::string file = dir / "w.db";
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        const std::string col = "\"N\"";
        // The old check compares against 1e18 as a double. 999999999999999999 converts to the
        // double 1e18, so the old check refused a value that has only 18 digits.
        const std::string old = "(typeof(" + col + ") = 'integer' OR typeof(" + col + ") = 'real') AND abs(round(" +
                                col + ", 0)) >= 1e18";
        const std::string sql = "CREATE TABLE OLD (N NUMBER(18,0), CONSTRAINT \"value larger than the precision "
                                "allowed for column OLD.N (NUMBER(18,0))\" CHECK (NOT (" + old + ")));"
                                "INSERT INTO OLD VALUES (5);";
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
    }
    // Opening the file through the library is the step that is expected to replace OLD's check
    // while keeping its row, 5.
    short conn = QueryLibConnect(("DSN=QEOR;SRVR=" + file).c_str());
    ASSERT_NE(conn, 0) << ErrorText();
    ASSERT_TRUE(Exec(conn, "CREATE TABLE NEW (N NUMBER(18,0))")) << ErrorText();
    for (const std::string t : {"OLD", "NEW"}) {
        for (const char* value : {"999999999999999999", "-999999999999999999", "12"})
            EXPECT_TRUE(Exec(conn, "INSERT INTO " + t + " VALUES (" + value + ")")) << t << " " << value << ": "
                                                                                     << ErrorText();
        // 1e18 and 9223372036854775807 both have 19 integer digits, so they must be refused in
        // both tables with the precision message.
        for (const char* value : {"1000000000000000000", "-1000000000000000000", "1e18", "9223372036854775807"}) {
            EXPECT_FALSE(Exec(conn, "INSERT INTO " + t + " VALUES (" + value + ")")) << t << " " << value;
            EXPECT_NE(ErrorText().find("precision allowed for column " + t + ".N"), std::string::npos) << ErrorText();
        }
    }
    QueryLibDisconnect(conn);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT group_concat(N, '|') FROM (SELECT N FROM OLD ORDER BY rowid)", -1, &st,
                                 nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    // The original 5 comes first, followed by the three accepted values; no refused value is
    // stored.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))),
              "5|999999999999999999|-999999999999999999|12");
    sqlite3_finalize(st);
    sqlite3_close(db);
}

namespace {

// The rows of a query sqlite3 runs on the file itself, shown as Show does.
std::string SqliteRows(const std::string& file, const std::string& sql)
{
    // Opens the file read-only. If the open or the prepare fails, the loop is skipped and the
    // result is an empty string.
    sqlite3* db = nullptr;
    sqlite3_stmt* st = nullptr;
    std::string s;
    // Column values are joined with '|', nulls are shown as <null>, and each row ends with a
    // newline, the same format that Show produces.
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK)
        while (sqlite3_step(st) == SQLITE_ROW) {
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                const unsigned char* v = sqlite3_column_text(st, i);
                s += (i ? "|" : "") + (v ? std::string(reinterpret_cast<const char*>(v)) : std::string("<null>"));
            }
            s += "\n";
        }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return s;
}

// Each catalogue view answers the first statement of a connection that
// names it, also after a rollback of the transaction it was first named in,
// and a file that is no database is still refused at connect.
TEST(Oracle, CatalogueViewsAnswerTheFirstStatementThatNamesThem)
{
    // For each catalogue view, a fresh connection's first statement must return what sqlite3
    // itself reports about a file the library never wrote. This must also hold after that view was
    // first named inside a rolled-back transaction.
    TempDir dir;
    const std::string file = dir / "cat.db";
    {
        // The table and its indexes are made by sqlite3 alone, so the library sees them only when
        // it first opens the file.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db,
                               "CREATE TABLE ORDERS (NO NUMBER(10,0) NOT NULL, NAME VARCHAR2(20), PRICE NUMBER(9,2));"
                               "CREATE UNIQUE INDEX ORDERS_PK ON ORDERS (NO); CREATE INDEX ORDERS_NAME ON ORDERS (NAME)",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    const std::string cs = "DSN=QEOR;SRVR=" + file + ";UID=scott";
    const struct {
        std::string query, expected;
    } cases[] = {
        {"SELECT DUMMY, USER FROM DUAL", "X|SCOTT\n"},
        {"SELECT OWNER, TABLE_NAME FROM ALL_TABLES WHERE OWNER = 'SCOTT'",
         SqliteRows(file, "SELECT 'SCOTT', name FROM sqlite_master WHERE type = 'table'")},
        {"select column_name, nullable, column_id from all_tab_columns where table_name = 'ORDERS' order by 3",
         SqliteRows(file, "SELECT name, CASE WHEN \"notnull\" THEN 'N' ELSE 'Y' END, cid + 1 FROM "
                          "pragma_table_info('ORDERS') ORDER BY cid")},
        {"SELECT INDEX_NAME, UNIQUENESS FROM ALL_INDEXES WHERE TABLE_NAME = 'ORDERS' ORDER BY 1",
         SqliteRows(file, "SELECT name, CASE WHEN \"unique\" THEN 'UNIQUE' ELSE 'NONUNIQUE' END FROM "
                          "pragma_index_list('ORDERS') ORDER BY 1")},
        {"SELECT INDEX_NAME, COLUMN_NAME, COLUMN_POSITION FROM ALL_IND_COLUMNS ORDER BY 1, 3",
         SqliteRows(file, "SELECT il.name, ii.name, ii.seqno + 1 FROM pragma_index_list('ORDERS') il JOIN "
                          "pragma_index_info(il.name) ii ORDER BY 1, 3")},
        {"SELECT CONSTRAINT_NAME, TABLE_NAME FROM ALL_CONSTRAINTS",
         SqliteRows(file, "SELECT name, 'ORDERS' FROM pragma_index_list('ORDERS') WHERE \"unique\"")},
    };
    for (const auto& k : cases) {
        // A failed SqliteRows returns an empty string, so an empty expected value is treated as a
        // setup failure and cannot pass by matching an empty result.
        ASSERT_NE(k.expected, "") << k.query;
        short conn = QueryLibConnect(cs.c_str());
        ASSERT_NE(conn, 0) << ErrorText();
        EXPECT_EQ(Show(Query(conn, k.query)), k.expected) << k.query;
        // Named first inside a transaction that is rolled back.
        short again = QueryLibConnect(cs.c_str());
        // A separate connection names the view first inside a transaction, then again after
        // rolling it back. Both answers must match.
        ASSERT_NE(again, 0) << ErrorText();
        EXPECT_EQ(QueryLibBeginTrans(again), 0) << ErrorText();
        EXPECT_EQ(Show(Query(again, k.query)), k.expected) << k.query;
        EXPECT_EQ(QueryLibRollback(again), 0) << ErrorText();
        EXPECT_EQ(Show(Query(again, k.query)), k.expected) << k.query << " after the rollback";
        QueryLibDisconnect(again);
        QueryLibDisconnect(conn);
    }
    // The columns of a table, asked for first.
    short conn = QueryLibConnect(cs.c_str());
    // A fresh connection asks for table columns before any other statement; ORDERS has 3 columns.
    ASSERT_NE(conn, 0) << ErrorText();
    short st = QueryLibTableColumns(conn, "ORDERS");
    ASSERT_NE(st, 0) << ErrorText();
    EXPECT_EQ(QueryLibRowCount(st), 3);
    QueryLibEndStatement(st);
    QueryLibDisconnect(conn);

    const std::string junk = dir / "junk.db";
    // A file of 4096 'x' bytes exists but is not an SQLite database, so the connect must fail.
    std::ofstream(junk) << std::string(4096, 'x');
    EXPECT_EQ(QueryLibConnect(("DSN=QEOR;SRVR=" + junk).c_str()), 0) << "a file that is no database";
}

}  // namespace
