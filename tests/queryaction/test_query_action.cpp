// Action queries run for real on a dBase directory, an Oracle-kind SQLite
// file and PostgreSQL behind a DB2 kind: insert with failing rows and
// counters, update and delete as one statement and row by row, make-table,
// and the questions, notes and reports, all asked from the worker thread.
#include "tests/query/query_fixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <csignal>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "access/kzdb.h"
#include "catalog/kzdsdialog.h"
#include "platform/dialog.h"
#include "tests/common/python.h"
#include "tests/db2bridge/pg_database.h"

using namespace qtest;

namespace {

enum class Source { Dbase, Oracle, Db2 };

struct Kind {
    const char* name;
    Source source;
};

constexpr long kYes = platform::MBID_YES;
constexpr long kNo = platform::MBID_NO;

class QueryAction : public QueryTest, public ::testing::WithParamInterface<Kind> {
protected:
    void SetUp() override {
        QueryTest::SetUp();
        platform::SetDialogHandler([](unsigned long, long id, std::vector<platform::DialogItem>&) -> long {
            return id == KZDLG_ORACLE_LOGIN ? platform::DID_OK : platform::DID_CANCEL;
        });
        if (GetParam().source == Source::Dbase) {
            std::filesystem::create_directories(dir.path / "dbf");
            cs = "DSN=QEDBF;DB=" + (dir / "dbf") + ";";
        } else if (GetParam().source == Source::Db2) {
            cs = "DSN=QEDBM;DB=" + testpg::Database() + ";";
            for (const char* t : {"src", "dst", "cnt", "owners"}) testpg::Query(std::string("DROP TABLE IF EXISTS ") + t);
        } else {
            std::ofstream(dir / "ora.db", std::ios::app).flush();
            cs = "DSN=QEOR;SRVR=" + (dir / "ora.db") + ";";
        }
        Run({"CREATE TABLE SRC (ID NUMERIC(10,0), NAME CHAR(20), AMOUNT NUMERIC(10,2), OWNER NUMERIC(10,0))",
             "CREATE UNIQUE INDEX SRC_PK ON SRC (ID)",
             "CREATE TABLE DST (ID NUMERIC(10,0), NAME CHAR(20))", "CREATE UNIQUE INDEX DST_PK ON DST (ID)",
             "CREATE TABLE CNT (SEQ NUMERIC(10,0), NAME CHAR(20))",
             "CREATE TABLE OWNERS (ID NUMERIC(10,0), NAME CHAR(20))", "CREATE UNIQUE INDEX OWNERS_PK ON OWNERS (ID)",
             "CREATE UNIQUE INDEX OWNERS_NAME ON OWNERS (NAME)",
             "INSERT INTO OWNERS VALUES (1, 'Ann')", "INSERT INTO OWNERS VALUES (2, 'Bob')"});
        for (int i = 1; i <= 10; ++i) {
            const std::string row = "INSERT INTO SRC VALUES (" + std::to_string(i) + ", 'n" + std::to_string(i) +
                                    "', " + std::to_string(i * 10) + ", " + std::to_string(i % 2 + 1) + ")";
            Run({row.c_str()});
        }
        AddTable("Src", cs, "SRC",
                 {{"Id", KZCOL_NUMBER, 10, ""}, {"Name", KZCOL_TEXT, 20, ""}, {"Amount", KZCOL_NUMBER, 10, ""},
                  {"Owner", KZCOL_NUMBER, 10, ""}},
                 {{"PK", KZKEY_PRIMARY, {{"Id", 0}}}});
        AddTable("Dst", cs, "DST", {{"Id", KZCOL_NUMBER, 10, ""}, {"Name", KZCOL_TEXT, 20, ""}},
                 {{"PK", KZKEY_PRIMARY, {{"Id", 0}}}});
        AddTable("Cnt", cs, "CNT", {{"Seq", KZCOL_COUNTER, 10, ""}, {"Name", KZCOL_TEXT, 20, ""}});
        AddTable("Owners", cs, "OWNERS", {{"Id", KZCOL_NUMBER, 10, ""}, {"Name", KZCOL_TEXT, 20, ""}},
                 {{"PK", KZKEY_PRIMARY, {{"Id", 0}}}});
    }
    void TearDown() override {
        platform::SetDialogHandler(nullptr);
        QueryTest::TearDown();
    }

    void Run(std::initializer_list<const char*> sql) {
        KZDB conn(&db);
        ASSERT_EQ(conn.Connect(cs.c_str()), 0) << LastErrorMsg();
        for (const char* s : sql) ASSERT_EQ(conn.Execute(s), 0) << s << "\n" << LastErrorMsg();
        conn.Disconnect();
    }

    // The rows of a SELECT as "a|b;a|b;".
    std::string Rows(const std::string& sql, int columns) {
        KZDB conn(&db);
        EXPECT_EQ(conn.Connect(cs.c_str()), 0) << LastErrorMsg();
        EXPECT_EQ(conn.Open(sql.c_str(), 1), 0) << sql << "\n" << LastErrorMsg();
        std::string out;
        while (conn.FetchNext() == 0) {
            for (short c = 1; c <= columns; ++c) {
                KZSTRING v;
                conn.GetColumn(c, v);
                out += std::string(c > 1 ? "|" : "") + v.Text();
            }
            out += ";";
        }
        conn.Close();
        conn.Disconnect();
        ClearLastError();
        return out;
    }

    // The first two columns of a table as the data source itself holds
    // them (dbfread, sqlite3, libpq), sorted by the first: "1|a;2|b;".
    std::string Stored(const std::string& table, const std::string& first, const std::string& second) {
        // A made table's name carries the Oracle kind's owner, the file's one schema.
        const std::string name = table.rfind("PUBLIC.", 0) == 0 ? table.substr(7) : table;
        std::string sql = "SELECT " + first + ", " + second + " FROM " + name + " ORDER BY 1";
        if (GetParam().source == Source::Db2) {
            for (char& ch : sql) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            // Numbers without the zeros their places add.
            return testpg::Query("SELECT coalesce(string_agg(a || '|' || coalesce(CASE WHEN pg_typeof(b) = "
                                 "'numeric'::regtype THEN trim_scale(b::text::numeric)::text ELSE rtrim(b::text) "
                                 "END, '') || ';', '' ORDER BY a), '') FROM (" + sql + ") AS t(a, b)");
        }
        const std::string script = dir / "stored.py";
        std::ofstream out(script);
        out << "def s(v):\n"
               "    return '' if v is None else ('%g' % v if isinstance(v, float) else str(v).rstrip())\n";
        if (GetParam().source == Source::Dbase)
            out << "import dbfread\n"
                   "rows = [(r['" << first << "'], r['" << second << "']) for r in dbfread.DBF('"
                << (table.find('/') != std::string::npos ? table : (dir / "dbf") + "/" + table) << ".DBF')]\n";
        else
            out << "import sqlite3\n"
                   "rows = sqlite3.connect('" << (dir / "ora.db") << "').execute('" << sql << "').fetchall()\n";
        out << "print(''.join(s(a) + '|' + s(b) + ';' for a, b in sorted(rows, key=lambda r: r[0])), end='')\n";
        out.close();
        return testutil::RunPython(script);
    }

    void Save(const char* name, const char* sql) {
        auto q = Make(sql, name);
        ASSERT_TRUE(q);
        ASSERT_EQ(q->Save(), 0) << LastErrorMsg();
    }

    // Runs an action query made from SQL (and changed by edit) with the
    // given answers; the boxes shown are left in boxes, the answers not
    // used are an error.
    long Action(const std::string& sql, std::initializer_list<long> replies,
                const std::function<void(KZQUERY&)>& edit = {}) {
        auto q = Make(sql);
        if (!q) return -1;
        if (edit) edit(*q);
        boxes.clear();
        answers.assign(replies);
        const long rc = q->Open(0);
        EXPECT_TRUE(answers.empty()) << sql << ": answers left " << answers.size();
        EXPECT_FALSE(q->IsOpen());
        return rc;
    }

    std::string cs;
};

// 10 rows of which 3 break the unique key: the report lists each distinct
// error once; No keeps nothing and returns 96, Yes commits the valid rows.
TEST_P(QueryAction, InsertReportsFailedRowsAndAsksForTheRest) {
    Run({"INSERT INTO DST VALUES (2, 'old')", "INSERT INTO DST VALUES (5, 'old')", "INSERT INTO DST VALUES (8, 'old')"});
    const char* sql = "INSERT INTO Dst (Id, Name) SELECT Id, Name FROM Src";

    EXPECT_EQ(Action(sql, {kYes, kNo}), 96);
    EXPECT_STREQ(LastErrorMsg(), "Canceled by user.");
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0], "Insert Rows|10 row(s) will be added.  Do you want to continue?");
    const std::string head = "Insert Rows|3 of the 10 rows were not added because of the following errors.";
    ASSERT_EQ(boxes[1].substr(0, head.size()), head) << boxes[1];
    const std::string tail = "\n\nDo you want to insert the valid rows anyway?";
    ASSERT_EQ(boxes[1].substr(boxes[1].size() - tail.size()), tail);
    // The error list: entries after "\n\n", none twice, none empty.
    std::string list = boxes[1].substr(head.size(), boxes[1].size() - head.size() - tail.size());
    std::set<std::string> seen;
    for (size_t at = 0; at < list.size();) {
        ASSERT_EQ(list.compare(at, 2, "\n\n"), 0) << list;
        size_t next = list.find("\n\n", at + 2);
        if (next == std::string::npos) next = list.size();
        const std::string entry = list.substr(at + 2, next - at - 2);
        EXPECT_FALSE(entry.empty());
        EXPECT_TRUE(seen.insert(entry).second) << "listed twice: " << entry;
        at = next;
    }
    EXPECT_FALSE(seen.empty());
    EXPECT_EQ(Rows("SELECT ID FROM DST ORDER BY ID", 1), "2;5;8;");

    EXPECT_EQ(Action(sql, {kYes, kYes}), 0) << LastErrorMsg();
    EXPECT_EQ(LastError(), 0);
    EXPECT_EQ(Rows("SELECT ID, NAME FROM DST ORDER BY ID", 2),
              "1|n1;2|old;3|n3;4|n4;5|old;6|n6;7|n7;8|old;9|n9;10|n10;");

    // Every row fails: nothing asked, a failure that gives the reasons
    // (not a cancel nobody chose), told once.
    EXPECT_EQ(Action(sql, {kYes}), KZ_FORMATTED_ERROR);
    EXPECT_EQ(std::string(LastErrorMsg()).rfind("None of the 10 rows were added because of the following errors.\n\n", 0), 0u)
        << LastErrorMsg();
    EXPECT_EQ(boxes.size(), 1u);
}

// A text longer than its destination column is never cut: its row is
// refused and counted with the reason, wherever it stands among the rows;
// a text of exactly the column's length (also of letters longer than a
// byte) goes in whole.
TEST_P(QueryAction, InsertRefusesTextLongerThanItsColumn) {
    if (GetParam().source == Source::Db2) testpg::Query("DROP TABLE IF EXISTS narrow");
    Run({"CREATE TABLE NARROW (ID NUMERIC(10,0), NAME CHAR(5))",
         "UPDATE SRC SET NAME = 'a much longer name' WHERE ID IN (1, 5, 10)",
         "UPDATE SRC SET NAME = 'abcde' WHERE ID = 2"});
    // Letters of two bytes where the data source stores them as characters.
    const bool wide = GetParam().source != Source::Dbase;
    if (wide) Run({"UPDATE SRC SET NAME = '\xC3\xA9t\xC3\xA9s!' WHERE ID = 3"});
    AddTable("Narrow", cs, "NARROW", {{"Id", KZCOL_NUMBER, 10, ""}, {"Name", KZCOL_TEXT, 5, ""}});
    const char* sql = "INSERT INTO Narrow (Id, Name) SELECT Id, Name FROM Src";

    EXPECT_EQ(Action(sql, {kYes, kYes}), 0) << LastErrorMsg();
    ASSERT_EQ(boxes.size(), 2u);
    const std::string head = "Insert Rows|3 of the 10 rows were not added because of the following errors.\n\n";
    EXPECT_EQ(boxes[1].rfind(head, 0), 0u) << boxes[1];
    // The reason: the query library's kinds name the column; PostgreSQL
    // gives its own words.
    const std::string reason = GetParam().source == Source::Db2
                                   ? "value too long for type character(5)"
                                   : "The text for column 'NAME' is 18 characters long; the column holds at most 5.";
    EXPECT_NE(boxes[1].find(reason), std::string::npos) << boxes[1];
    std::string expected = std::string("2|abcde;") + (wide ? "3|\xC3\xA9t\xC3\xA9s!;" : "3|n3;") +
                           "4|n4;6|n6;7|n7;8|n8;9|n9;";
    EXPECT_EQ(Stored("NARROW", "ID", "NAME"), expected);

    // Every row refused: the failure with its reason, and nothing stored.
    Run({"DELETE FROM NARROW"});
    EXPECT_EQ(Action("INSERT INTO Narrow (Id, Name) SELECT Id, Name FROM Src WHERE Id = 5", {kYes}),
              KZ_FORMATTED_ERROR);
    EXPECT_EQ(std::string(LastErrorMsg()).rfind("None of the 1 rows were added because of the following errors.\n\n", 0),
              0u)
        << LastErrorMsg();
    EXPECT_NE(std::string(LastErrorMsg()).find(reason), std::string::npos) << LastErrorMsg();
    EXPECT_EQ(Stored("NARROW", "ID", "NAME"), "");

    // A table another program made in the file, without the file's own
    // check of the width: the same rows are refused and the others stored.
    if (GetParam().source != Source::Oracle) return;
    const std::string script = dir / "loose.py";
    std::ofstream(script) << "import sqlite3\nc = sqlite3.connect('" << (dir / "ora.db")
                          << "')\nc.execute('CREATE TABLE LOOSE (ID NUMBER(10,0), NAME VARCHAR2(5))')\nc.commit()\n";
    testutil::RunPython(script);
    AddTable("Loose", cs, "LOOSE", {{"Id", KZCOL_NUMBER, 10, ""}, {"Name", KZCOL_TEXT, 5, ""}});
    EXPECT_EQ(Action("INSERT INTO Loose (Id, Name) SELECT Id, Name FROM Src", {kYes, kYes}), 0) << LastErrorMsg();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].rfind(head, 0), 0u) << boxes[1];
    EXPECT_NE(boxes[1].find(reason), std::string::npos) << boxes[1];
    EXPECT_EQ(Stored("LOOSE", "ID", "NAME"), expected);
}

// Within one data source the rows go down as one statement where that
// writes what the row path writes: decimals, missing texts and the rows the
// conditions pick are stored as the data source holds them; a number with
// more digits than its column takes is refused for its row and counted,
// the other rows going in.
TEST_P(QueryAction, InsertWithinOneSourceStoresWhatTheRowsHold) {
    if (GetParam().source == Source::Db2)
        for (const char* t : {"wide", "small"}) testpg::Query(std::string("DROP TABLE IF EXISTS ") + t);
    // A dBase field of 2 digits is 3 wide: one place is the sign's.
    const std::string small = std::string("CREATE TABLE SMALL (ID NUMERIC(10,0), AMOUNT ") +
                              (GetParam().source == Source::Dbase ? "NUMERIC(3,0))" : "NUMERIC(2,0))");
    Run({"CREATE TABLE WIDE (ID NUMERIC(10,0), NAME CHAR(20), AMOUNT NUMERIC(10,2))",
         small.c_str(), "UPDATE SRC SET AMOUNT = 12.25 WHERE ID = 3",
         "UPDATE SRC SET NAME = NULL WHERE ID = 4"});
    AddTable("Wide", cs, "WIDE",
             {{"Id", KZCOL_NUMBER, 10, ""}, {"Name", KZCOL_TEXT, 20, ""}, {"Amount", KZCOL_NUMBER, 10, "", 2}});
    AddTable("Small", cs, "SMALL", {{"Id", KZCOL_NUMBER, 10, ""}, {"Amount", KZCOL_NUMBER, 2, ""}});

    EXPECT_EQ(Action("INSERT INTO Wide (Id, Name, Amount) SELECT Id, Name, Amount FROM Src WHERE Id <= 5 OR Id = 9",
                     {kYes}),
              0)
        << LastErrorMsg();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(Stored("WIDE", "ID", "AMOUNT"), "1|10;2|20;3|12.25;4|40;5|50;9|90;");
    EXPECT_EQ(Stored("WIDE", "ID", "NAME"), "1|n1;2|n2;3|n3;4|;5|n5;9|n9;");

    // 100 has three digits: its row alone is refused.
    EXPECT_EQ(Action("INSERT INTO Small (Id, Amount) SELECT Id, Amount FROM Src", {kYes, kYes}), 0) << LastErrorMsg();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].rfind("Insert Rows|1 of the 10 rows were not added because of the following errors.", 0), 0u)
        << boxes[1];
    EXPECT_EQ(Stored("SMALL", "ID", "AMOUNT"), "1|10;2|20;3|12;4|40;5|50;6|60;7|70;8|80;9|90;");
}

// The DB2 drivers share one unit of work: a transaction the host left open
// is neither committed nor rolled back by an insert, and the question says so.
TEST_P(QueryAction, InsertLeavesAnOpenTransactionAlone) {
    if (GetParam().source != Source::Db2) GTEST_SKIP() << "only the DB2 drivers share a transaction";
    Run({"INSERT INTO DST VALUES (2, 'old')"});
    KZDB host(&db);
    ASSERT_EQ(host.Connect(cs.c_str()), 0) << LastErrorMsg();
    ASSERT_EQ(host.BeginTrans(), 0) << LastErrorMsg();
    EXPECT_EQ(Action("INSERT INTO Dst (Id, Name) SELECT Id, Name FROM Src WHERE Id <= 3", {kYes, kYes}), 0)
        << LastErrorMsg();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_NE(boxes[1].find("transaction that was open before this query ran"), std::string::npos) << boxes[1];
    long open = 0;
    ASSERT_EQ(host.InTrans(open), 0);
    EXPECT_NE(open, 0);
    ASSERT_EQ(host.RollbackTrans(), 0) << LastErrorMsg();
    host.Disconnect();
    EXPECT_EQ(Rows("SELECT ID FROM DST ORDER BY ID", 1), "2;");
}

TEST_P(QueryAction, InsertNumbersCountersAndChecksDestinations) {
    EXPECT_EQ(Action("INSERT INTO Cnt (Name) SELECT Name FROM Src WHERE Id <= 3 ORDER BY Id", {kYes}), 0)
        << LastErrorMsg();
    EXPECT_EQ(Action("INSERT INTO Cnt (Name) SELECT Name FROM Src WHERE Id >= 9 ORDER BY Id", {kYes}), 0)
        << LastErrorMsg();
    EXPECT_EQ(Rows("SELECT SEQ, NAME FROM CNT ORDER BY SEQ", 2), "1|n1;2|n2;3|n3;4|n9;5|n10;");

    // A destination the table lacks fails before a row is written; No to
    // the row count changes nothing and reports no error.
    EXPECT_EQ(Action("INSERT INTO Dst (Id, Nope) SELECT Id, Name FROM Src", {kYes}), -9999);
    EXPECT_STREQ(LastErrorMsg(), "Invalid destination column name 'Nope' in INSERT query.");
    EXPECT_EQ(Action("INSERT INTO Dst (Id, Name) SELECT Id, Name FROM Src", {kNo}), 0);
    EXPECT_EQ(LastError(), 0);
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM DST", 1), "0;");
}

TEST_P(QueryAction, UpdateAsOneStatement) {
    EXPECT_EQ(Action("UPDATE Src SET Amount = Amount * 2 + 1, Name = 'big' WHERE Id > 7", {kYes}), 0)
        << LastErrorMsg();
    EXPECT_EQ(boxes, std::vector<std::string>{"Update|3 row(s) will be updated.  Do you want to continue?"});
    EXPECT_EQ(Rows("SELECT ID, NAME, AMOUNT FROM SRC WHERE ID >= 7 ORDER BY ID", 3),
              "7|n7|70;8|big|161;9|big|181;10|big|201;");
    // NOT reaches the statement over exactly what it negates.
    EXPECT_EQ(Action("UPDATE Src SET Name = 'out' WHERE NOT (Id > 2 AND Id < 9)", {kYes}), 0) << LastErrorMsg();
    EXPECT_EQ(Rows("SELECT ID FROM SRC WHERE NAME = 'out' ORDER BY ID", 1), "1;2;9;10;");
    // No matching row: nothing asked.
    EXPECT_EQ(Action("UPDATE Src SET Name = 'none' WHERE Id > 100", {}), 0);
    EXPECT_TRUE(boxes.empty());
}

// An action query that can write no column fails with its reason before it
// counts or asks (so also when no row matches), and every table keeps its
// rows. A read-only target beside a writable one is refused, not skipped.
TEST_P(QueryAction, ActionThatCanWriteNoColumnFailsAndChangesNothing) {
    Save("Calc", "SELECT Id, Name, Amount * 2 AS Twice FROM Src");
    Save("Names", "SELECT DISTINCT Name FROM Src");
    Run({"INSERT INTO CNT VALUES (1, 'c1')"});
    const auto noSet = [](KZQUERY& q) {
        for (auto* it = q.FirstColumnItem(); it; it = it->Next()) it->Data()->updateTo.Str("");
    };
    const auto noDestination = [](KZQUERY& q) {
        for (auto* it = q.FirstColumnItem(); it; it = it->Next()) it->Data()->destinationColumn.Str("");
    };
    struct Case {
        const char* sql;
        std::function<void(KZQUERY&)> edit;
        bool asks;  // the insert asks its row-count question first
        const char* message;
    };
    const Case cases[] = {
        {"UPDATE Src, Owners, Src INNER JOIN Owners ON Src.Owner = Owners.Id SET Src.Name = 'y', Owners.Name = 'x'",
         {}, false, "No rows can be updated.  Owners is on the read-only side of an update join."},
        {"UPDATE Calc SET Twice = 1 WHERE Id = 8", {}, false, "No rows can be updated.  Column Twice is read-only."},
        {"UPDATE Calc SET Name = 'v', Twice = 1 WHERE Id = 8", {}, false,
         "No rows can be updated.  Column Twice is read-only."},
        {"UPDATE Names SET Name = 'u' WHERE Name = 'n9'", {}, false,
         "No rows can be updated.  All columns of query are read-only."},
        // Two tables without a join, and no row (DST is empty).
        {"UPDATE Src, Dst SET Src.Name = 'z'", {}, false,
         "No rows can be updated.  All columns of query are read-only."},
        {"UPDATE Src SET Name = 'x' WHERE Id = 5", noSet, false,
         "No rows can be updated.  Update query 'Q' sets no column."},
        {"DELETE FROM Names WHERE Name = 'n9'", {}, false,
         "No rows can be deleted.  All columns of query are read-only."},
        {"DELETE FROM Src, Owners WHERE Src.Id = 1", {}, false,
         "No rows can be deleted.  All columns of query are read-only."},
        {"INSERT INTO Cnt (Name) SELECT Name FROM Src", noDestination, true,
         "The INSERT query names no destination column."},
    };
    const auto tables = [this] {
        return Stored("SRC", "ID", "NAME") + " / " + Stored("OWNERS", "ID", "NAME") + " / " +
               Stored("CNT", "SEQ", "NAME");
    };
    const std::string before = tables();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(Action(c.sql, c.asks ? std::initializer_list<long>{kYes} : std::initializer_list<long>{}, c.edit),
                  -9999);
        EXPECT_STREQ(LastErrorMsg(), c.message);
        EXPECT_EQ(boxes.size(), c.asks ? 1u : 0u);
        EXPECT_EQ(tables(), before);
    }

    // The writable column of the same saved query is written.
    EXPECT_EQ(Action("UPDATE Calc SET Name = 'w' WHERE Id = 7", {kYes}), 0) << LastErrorMsg();
    EXPECT_EQ(boxes, std::vector<std::string>{"Update|1 row(s) will be updated.  Do you want to continue?"});
    EXPECT_EQ(Stored("SRC", "ID", "NAME"), "1|n1;2|n2;3|n3;4|n4;5|n5;6|n6;7|w;8|n8;9|n9;10|n10;");
}

TEST_P(QueryAction, DeleteAsOneStatement) {
    EXPECT_EQ(Action("DELETE FROM Src WHERE Id > 100", {}), 0);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(Action("DELETE FROM Src WHERE NOT (Id > 2 AND Id < 9)", {kNo}), 0);
    EXPECT_EQ(boxes, std::vector<std::string>{"Delete|4 row(s) will be deleted.  Do you want to continue?"});
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM SRC", 1), "10;");
    EXPECT_EQ(Action("DELETE FROM Src WHERE NOT (Id > 2 AND Id < 9)", {kYes}), 0) << LastErrorMsg();
    EXPECT_EQ(Rows("SELECT ID FROM SRC ORDER BY ID", 1), "3;4;5;6;7;8;");
    EXPECT_EQ(Action("DELETE FROM Src WHERE Id = 4 OR Name = 'n6'", {kYes}), 0) << LastErrorMsg();
    EXPECT_EQ(Rows("SELECT ID FROM SRC ORDER BY ID", 1), "3;5;7;8;");
}

TEST_P(QueryAction, ResultsReachTheCallerAndOtherKindsDoNothing) {
    // A failing run leaves its code and text in the caller; the next
    // successful one clears them.
    // (the parameter prompt, shown from the worker thread, is cancelled)
    EXPECT_EQ(Action("UPDATE Src SET Name = 'p' WHERE Id = [Which]", {}), 96);
    EXPECT_STREQ(LastErrorMsg(), "Canceled by user.");
    auto q = Make("DELETE FROM Src WHERE Id = 1");
    q->kind.Int(5);
    boxes.clear();
    EXPECT_EQ(q->Open(0), 0);
    EXPECT_EQ(LastError(), 0);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(q->threadResult, 0);
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM SRC", 1), "10;");
}

// The same change as one statement and row by row (a condition only the
// engine evaluates keeps it from the data source) leaves the same table.
TEST_P(QueryAction, UpdateRowByRowDoesWhatOneStatementDoes) {
    const char* const forms[] = {
        "UPDATE Src SET Amount = Amount * 2 + 1, Name = 'big' WHERE Id > 7 OR Name = 'n2'",
        "UPDATE Src SET Amount = Amount * 2 + 1, Name = 'b' & 'ig' WHERE Id > 7 OR Name & '' = 'n2'",
    };
    std::vector<std::string> tables;
    for (const char* sql : forms) {
        Run({"DELETE FROM SRC"});
        for (int i = 1; i <= 10; ++i) {
            const std::string row = "INSERT INTO SRC VALUES (" + std::to_string(i) + ", 'n" + std::to_string(i) +
                                    "', " + std::to_string(i * 10) + ", 1)";
            Run({row.c_str()});
        }
        EXPECT_EQ(Action(sql, {kYes}), 0) << sql << "\n" << LastErrorMsg();
        EXPECT_EQ(boxes, std::vector<std::string>{"Update|4 row(s) will be updated.  Do you want to continue?"});
        tables.push_back(Rows("SELECT ID, NAME, AMOUNT FROM SRC ORDER BY ID", 3));
    }
    EXPECT_EQ(tables[0], "1|n1|10;2|big|41;3|n3|30;4|n4|40;5|n5|50;6|n6|60;7|n7|70;8|big|161;9|big|181;10|big|201;");
    EXPECT_EQ(tables[1], tables[0]);
}

// Texts joined with "&" go to the data source as one statement where it
// writes what the row path writes (a NULL joined as the empty text, an
// empty result stored as NULL), and row by row where it would not: a text
// longer than its column is refused at its row (the Oracle-kind file would
// store it; dBase and PostgreSQL refuse the whole statement), and a blank
// fixed-width text, which the DB2 kinds read as one blank. Each statement
// leaves the table its row-by-row form (a number joined as text beside it)
// leaves.
TEST_P(QueryAction, UpdateJoiningTextsWritesWhatTheRowPathWrites) {
    struct Case {
        const char* set;
        const char* where;
        const char* failure;  // empty: the update succeeds
    };
    const Case cases[] = {
        {"Name = Name & '-' & 'q''t'", "Id <> 3 AND Id <= 7", ""},
        {"Name = 'Ä' & Name", "Id = 5", ""},
        {"Name = Name & '' & ''", "Id = 3", ""},
        {"Name = Name & 'xxxxxxxxxxxxxxxxxx'", "Id >= 8", "2 of the 3 rows were updated before the failure."},
    };
    auto fill = [&] {
        Run({"DELETE FROM SRC"});
        for (int i = 1; i <= 10; ++i) {
            const std::string row = "INSERT INTO SRC VALUES (" + std::to_string(i) + ", 'n" + std::to_string(i) +
                                    "', " + std::to_string(i * 10) + ", 1)";
            Run({row.c_str()});
        }
        Run({"UPDATE SRC SET NAME = NULL WHERE ID = 3", "UPDATE SRC SET NAME = '' WHERE ID = 4",
             "UPDATE SRC SET NAME = 'Öl ''x''' WHERE ID = 6", "UPDATE SRC SET NAME = NULL WHERE ID = 7"});
    };
    std::vector<std::string> tables;
    for (const bool rowByRow : {false, true}) {
        fill();
        for (const Case& c : cases) {
            const std::string sql = std::string("UPDATE Src SET ") + c.set + (rowByRow ? ", Owner = Owner & ''" : "") +
                                    " WHERE " + c.where;
            const long rc = Action(sql, {kYes});
            EXPECT_EQ(rc != 0, c.failure[0] != '\0') << sql << "\n" << LastErrorMsg();
            if (rc != 0) {
                EXPECT_NE(std::string(LastErrorMsg()).find(c.failure), std::string::npos) << LastErrorMsg();
            }
            ClearLastError();
        }
        tables.push_back(Stored("SRC", "ID", "NAME"));
        EXPECT_EQ(Rows("SELECT COUNT(*) FROM SRC WHERE NAME IS NULL", 1), "1;") << (rowByRow ? "row by row" : "");
    }
    // A blank fixed-width text reads as one blank on the DB2 kinds.
    const std::string four = GetParam().source == Source::Db2 ? " -q't" : "-q't";
    EXPECT_EQ(tables[0], "1|n1-q't;2|n2-q't;3|;4|" + four + ";5|Än5-q't;6|Öl 'x'-q't;7|-q't;8|n8xxxxxxxxxxxxxxxxxx;"
                         "9|n9xxxxxxxxxxxxxxxxxx;10|n10;");
    EXPECT_EQ(tables[1], tables[0]);

    // A table another program made in the Oracle-kind file does not refuse
    // a text longer than its column; the row write does, at its row.
    if (GetParam().source != Source::Oracle) return;
    const std::string script = dir / "plain.py";
    std::ofstream(script) << "import sqlite3\n"
                             "c = sqlite3.connect('" << (dir / "ora.db") << "')\n"
                             "c.execute('CREATE TABLE PLAIN (ID NUMBER(10,0), NAME VARCHAR2(5))')\n"
                             "c.execute(\"INSERT INTO PLAIN VALUES (1, 'ab'), (2, 'abcde')\")\n"
                             "c.commit()\n";
    testutil::RunPython(script);
    AddTable("Plain", cs, "PLAIN", {{"Id", KZCOL_NUMBER, 10, ""}, {"Name", KZCOL_TEXT, 5, ""}});
    EXPECT_NE(Action("UPDATE Plain SET Name = Name & 'x'", {kYes}), 0);
    EXPECT_NE(std::string(LastErrorMsg()).find("1 of the 2 rows were updated before the failure."), std::string::npos)
        << LastErrorMsg();
    EXPECT_EQ(Stored("PLAIN", "ID", "NAME"), "1|abx;2|abcde;");
}

// An update over two joined tables with columns of the same names: each SET
// writes its own table's column, with values computed from its own table.
TEST_P(QueryAction, UpdateOverAJoinWritesEachColumnToItsOwnTable) {
    Run({"INSERT INTO DST VALUES (1, 'd1')", "INSERT INTO DST VALUES (2, 'd2')", "INSERT INTO DST VALUES (3, 'd3')"});
    const char* join = "UPDATE Src, Dst, Src INNER JOIN Dst ON Src.Id = Dst.Id ";
    EXPECT_EQ(Action(std::string(join) + "SET Src.Name = 'u' & Src.Amount, Dst.Name = 'v' & Dst.Id", {kYes}), 0)
        << LastErrorMsg();
    EXPECT_EQ(Stored("SRC", "ID", "NAME"), "1|u10;2|u20;3|u30;4|n4;5|n5;6|n6;7|n7;8|n8;9|n9;10|n10;");
    EXPECT_EQ(Stored("DST", "ID", "NAME"), "1|v1;2|v2;3|v3;");
    EXPECT_EQ(Action(std::string(join) + "SET Src.Name = 'pc', Dst.Name = 'cc' WHERE Src.Id > 1", {kYes}), 0)
        << LastErrorMsg();
    EXPECT_EQ(Stored("SRC", "ID", "NAME"), "1|u10;2|pc;3|pc;4|n4;5|n5;6|n6;7|n7;8|n8;9|n9;10|n10;");
    EXPECT_EQ(Stored("DST", "ID", "NAME"), "1|v1;2|cc;3|cc;");
}

// A joined row whose second table refuses its write is left unchanged in
// its first table too: Owners 2 cannot take the name Ann (a unique key),
// so Src 2 keeps its name while row 1 is written in both.
TEST_P(QueryAction, UpdateOverAJoinLeavesARefusedRowUnchangedInEveryTable) {
    const long rc =
        Action("UPDATE Src, Owners, Src INNER JOIN Owners ON Src.Id = Owners.Id SET Src.Name = 'z' & Src.Id, "
               "Owners.Name = 'Ann'",
               {kYes});
    EXPECT_NE(rc, 0);
    EXPECT_NE(std::string(LastErrorMsg()).find("1 of the 2 rows were updated before the failure."), std::string::npos)
        << LastErrorMsg();
    EXPECT_EQ(Stored("SRC", "ID", "NAME"), "1|z1;2|n2;3|n3;4|n4;5|n5;6|n6;7|n7;8|n8;9|n9;10|n10;");
    EXPECT_EQ(Stored("OWNERS", "ID", "NAME"), "1|Ann;2|Bob;");
}

// A row-by-row update over a one-to-one join, killed at points spread over
// its run: after recovery every id holds the same count in both tables, as
// the data source itself reads them (each run adds 1 to both).
TEST_P(QueryAction, KilledUpdateOverAJoinChangesEachRowInBothTablesOrNeither) {
    // A forked child would share this process's server connection.
    if (GetParam().source == Source::Db2) GTEST_SKIP() << "the DB2 kinds write a row in one unit of work";
    Run({"CREATE TABLE JP (ID NUMERIC(10,0), V NUMERIC(10,0))", "CREATE UNIQUE INDEX JP_PK ON JP (ID)",
         "CREATE TABLE JC (ID NUMERIC(10,0), V NUMERIC(10,0))", "CREATE UNIQUE INDEX JC_PK ON JC (ID)"});
    constexpr int kRows = 60;
    {
        KZDB conn(&db);
        ASSERT_EQ(conn.Connect(cs.c_str()), 0) << LastErrorMsg();
        ASSERT_EQ(conn.BeginTrans(), 0) << LastErrorMsg();
        for (int i = 1; i <= kRows; ++i)
            for (const char* t : {"JP", "JC"}) {
                const std::string row = std::string("INSERT INTO ") + t + " VALUES (" + std::to_string(i) + ", 0)";
                ASSERT_EQ(conn.Execute(row.c_str()), 0) << LastErrorMsg();
            }
        ASSERT_EQ(conn.CommitTrans(), 0) << LastErrorMsg();
        conn.Disconnect();
    }
    for (const char* t : {"Jp", "Jc"})
        AddTable(t, cs, std::string(t) == "Jp" ? "JP" : "JC", {{"Id", KZCOL_NUMBER, 10, ""}, {"V", KZCOL_NUMBER, 10, ""}},
                 {{"PK", KZKEY_PRIMARY, {{"Id", 0}}}});
    const std::string sql = "UPDATE Jp, Jc, Jp INNER JOIN Jc ON Jp.Id = Jc.Id SET Jp.V = Jp.V + 1, Jc.V = Jc.V + 1";
    // One run in a child process, killed after delay microseconds (never
    // when delay < 0); its exit status, or -1 when killed.
    auto run = [&](long delay) {
        std::fflush(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            answers.assign({kYes});
            auto q = Make(sql);
            _exit(q && q->Open(0) == 0 ? 0 : 1);
        }
        if (delay >= 0) {
            usleep(static_cast<useconds_t>(delay));
            kill(child, SIGKILL);
        }
        int status = 0;
        waitpid(child, &status, 0);
        return WIFSIGNALED(status) ? -1 : WEXITSTATUS(status);
    };
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(run(-1), 0);
    const long whole =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    // The stress run (KZ_KILL_EVERY_SYNC set) kills at more moments.
    const int kKills = std::getenv("KZ_KILL_EVERY_SYNC") ? 10 : 5;
    int killed = 0;
    for (int k = 1; k <= kKills && !HasFailure(); ++k) {
        SCOPED_TRACE(testing::Message() << "kill " << k << " of " << kKills << " after " << whole * k / (kKills + 1) << " us");
        if (run(whole * k / (kKills + 1)) == -1) ++killed;
        // The engine opens the tables first: a dBase journal left by the
        // kill is settled before the files are read directly.
        EXPECT_EQ(Rows("SELECT COUNT(*) FROM JP, JC WHERE JP.ID = JC.ID", 1), std::to_string(kRows) + ";")
            << LastErrorMsg();
        EXPECT_EQ(Stored("JP", "ID", "V"), Stored("JC", "ID", "V"));
    }
    // A loaded machine may finish some runs before their kills.
    EXPECT_GE(killed, kKills / 5) << "the runs ended before their kills";
}

// A row the data source refuses ends a row-by-row update; the rows written
// before it stay, and the message says how many.
TEST_P(QueryAction, UpdateRowByRowStopsAtTheFirstFailureAndSaysWhatWasWritten) {
    const long rc = Action("UPDATE Owners SET Name = 'C' & 'y'", {kYes});
    EXPECT_NE(rc, 0);
    EXPECT_NE(std::string(LastErrorMsg()).find("1 of the 2 rows were updated before the failure."), std::string::npos)
        << LastErrorMsg();
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM OWNERS WHERE NAME = 'Cy'", 1), "1;");
}

// Row by row the rows are committed in sets: a failure well past the first
// set still leaves every row written before it, as the data source holds
// them, and nothing of the failed row or after it.
TEST_P(QueryAction, UpdateRowByRowKeepsEveryRowBeforeAFailureAcrossSets) {
    Run({"DELETE FROM OWNERS", "INSERT INTO OWNERS VALUES (1000, 'p290')"});
    {
        KZDB conn(&db);
        ASSERT_EQ(conn.Connect(cs.c_str()), 0) << LastErrorMsg();
        for (int i = 1; i <= 300; ++i) {
            const std::string row = "INSERT INTO OWNERS VALUES (" + std::to_string(i) + ", 'o" + std::to_string(i) + "')";
            ASSERT_EQ(conn.Execute(row.c_str()), 0) << LastErrorMsg();
        }
        conn.Disconnect();
    }
    const long rc = Action("UPDATE Owners SET Name = 'p' & Id WHERE Id <= 300", {kYes});
    EXPECT_NE(rc, 0);
    EXPECT_NE(std::string(LastErrorMsg()).find("289 of the 300 rows were updated before the failure."),
              std::string::npos)
        << LastErrorMsg();
    std::string expected;
    for (int i = 1; i <= 300; ++i)
        expected += std::to_string(i) + "|" + (i < 290 ? "p" : "o") + std::to_string(i) + ";";
    expected += "1000|p290;";
    EXPECT_EQ(Stored("OWNERS", "ID", "NAME"), expected);
}

// Row by row each row is checked against the values the cursor read: a row
// another writer changed meanwhile (here a trigger on the first row's
// write, after the cursor read both) is refused with 204, and the row
// before it stays written.
TEST_P(QueryAction, UpdateRowByRowRefusesARowChangedSinceItWasRead) {
    if (GetParam().source == Source::Dbase) GTEST_SKIP() << "a dBase file has no triggers";
    if (GetParam().source == Source::Db2) {
        testpg::Query("CREATE OR REPLACE FUNCTION owners_meddle() RETURNS trigger LANGUAGE plpgsql AS "
                      "$$ BEGIN UPDATE owners SET name = 'Zed' WHERE id = 2; RETURN NULL; END $$");
        testpg::Query("CREATE TRIGGER owners_meddle AFTER UPDATE ON owners FOR EACH ROW WHEN (NEW.id = 1) "
                      "EXECUTE FUNCTION owners_meddle()");
    } else {
        const std::string script = dir / "trigger.py";
        std::ofstream(script) << "import sqlite3\n"
                                 "c = sqlite3.connect('" << (dir / "ora.db") << "')\n"
                                 "c.execute(\"CREATE TRIGGER OWNERS_MEDDLE AFTER UPDATE ON OWNERS WHEN NEW.ID = 1 "
                                 "BEGIN UPDATE OWNERS SET NAME = 'Zed' WHERE ID = 2; END\")\n"
                                 "c.commit()\n";
        testutil::RunPython(script);
    }
    // The second: its new value, too long for the column, would be refused
    // too, but the row changed is what is reported.
    for (const auto& [set, first] : {std::pair{"Name & Id", "Ann1"}, {"Name & (Id - 1) * 111111111111111111", "Ann0"}}) {
        SCOPED_TRACE(set);
        Run({"UPDATE OWNERS SET NAME = 'Ann' WHERE ID = 1", "UPDATE OWNERS SET NAME = 'Bob' WHERE ID = 2"});
        const long rc = Action(std::string("UPDATE Owners SET Name = ") + set, {kYes});
        EXPECT_EQ(rc, 204) << LastErrorMsg();
        EXPECT_NE(std::string(LastErrorMsg()).find("1 of the 2 rows were updated before the failure."),
                  std::string::npos)
            << LastErrorMsg();
        EXPECT_EQ(Stored("OWNERS", "ID", "NAME"), std::string("1|") + first + ";2|Zed;");
        ClearLastError();
    }
}

// Row by row over rows holding 18-digit numbers, numbers with 9 places,
// non-ASCII and quoted texts, NULLs and dates: the check that each row is
// still as it was read holds for every one, and every row is updated.
TEST_P(QueryAction, UpdateRowByRowFindsEveryKindOfValueUnchanged) {
    const Source k = GetParam().source;
    const char* number = k == Source::Oracle ? "NUMBER" : k == Source::Db2 ? "DECIMAL" : "NUMERIC";
    const std::string big = std::string(number) + (k == Source::Dbase ? "(19,0)" : "(18,0)");
    const std::string amt = std::string(number) + (k == Source::Dbase ? "(20,9)" : "(18,9)");
    const std::string text = k == Source::Db2 ? "VARCHAR(40)" : "CHAR(40)";
    if (k == Source::Db2) testpg::Query("DROP TABLE IF EXISTS vals");
    const std::string create = "CREATE TABLE VALS (ID NUMERIC(10,0), NAME " + text + ", CODE " + text + ", BIG " +
                               big + ", AMT " + amt + ", D DATE, FLAG " +
                               (k == Source::Dbase ? "LOGICAL" : "CHAR(1)") + ")";
    const char* const rows[] = {
        "1, 'Ärger über Öl', 'A', 123456789012345678, 123456789.123456789, '1999-12-31', 'T'",
        "2, NULL, 'B', -98765432109876543, -987654321.987654321, '1900-01-01', 'F'",
        "3, 'naïve café', 'A', NULL, 0.000000001, NULL, NULL",
        "4, 'q''z plain', 'C', 1, NULL, '2000-02-29', 'T'",
        "5, 'Ærø', 'B', 0, 1.5, '1601-01-01', 'F'",
        "6, 'zebra', 'A', 800000000000000000, -0.5, '2099-12-31', 'F'",
        "7, 'Émile', 'C', -1, 42, '1969-07-20', 'T'",
        "8, 'mixed Ünïcode', 'B', 555555555555555555, 99999999.999999999, '2038-01-19', NULL",
        "9, 'seven whole digits', 'A', 2, 9999999.999999999, '2000-01-01', 'T'",
    };
    Run({create.c_str()});
    if (k == Source::Oracle) {
        // The engine refuses decimals the file cannot keep exactly; another
        // program stores them as SQLite does, as doubles, and they read back
        // rounded to 15 digits.
        const std::string script = dir / "vals.py";
        std::ofstream py(script);
        py << "import sqlite3\nc = sqlite3.connect('" << (dir / "ora.db") << "')\n";
        for (const char* r : rows) py << "c.execute(\"INSERT INTO VALS VALUES (" << r << ")\")\n";
        py << "c.commit()\n";
        py.close();
        testutil::RunPython(script);
    } else {
        for (const char* r : rows) Run({(std::string("INSERT INTO VALS VALUES (") + r + ")").c_str()});
    }
    AddTable("Vals", cs, "VALS",
             {{"Id", KZCOL_NUMBER, 10, ""}, {"Name", KZCOL_TEXT, 40, ""}, {"Code", KZCOL_TEXT, 40, ""},
              {"Big", KZCOL_NUMBER, 18, ""}, {"Amt", KZCOL_NUMBER, 18, "", 9}, {"D", KZCOL_DATE, 0, ""},
              {"Flag", KZCOL_TEXT, 1, ""}});
    for (const char* sql : {"UPDATE Vals SET Vals.Name = Vals.Code & '-'",
                            "UPDATE Vals SET Vals.Name = Vals.Code & Vals.Id, Vals.Code = 'z'"}) {
        EXPECT_EQ(Action(sql, {kYes}), 0) << sql << "\n" << LastErrorMsg();
        EXPECT_EQ(boxes, std::vector<std::string>{"Update|9 row(s) will be updated.  Do you want to continue?"});
    }
    EXPECT_EQ(Stored("VALS", "ID", "NAME"), "1|A1;2|B2;3|A3;4|C4;5|B5;6|A6;7|C7;8|B8;9|A9;");
    EXPECT_EQ(Stored("VALS", "ID", "CODE"), "1|z;2|z;3|z;4|z;5|z;6|z;7|z;8|z;9|z;");
    if (k == Source::Db2) testpg::Query("DROP TABLE IF EXISTS vals");
}

// An update of a dBase table with memo and binary columns goes as one
// statement unless it sets or reads one of them, and stores what sqlite3
// stores for the same UPDATE (read back with dbfread). The row path (forced
// by a joined text beside it) stores the same: memos it does not set keep
// their trailing blanks there too.
TEST_P(QueryAction, UpdateOfATableWithMemosStoresWhatSqliteStores) {
    if (GetParam().source != Source::Dbase) return;
    struct Case {
        const char* set;  // the update query's SET and WHERE
        const char* where;
        const char* sqlSet;  // the same for sqlite3
        const char* sqlWhere;
        long updated;
    };
    const Case cases[] = {
        {"Amt = Amt + 1", "", "AMT = AMT + 1", "1", 8},
        {"Amt = Amt + 1", "Note = 'blanks  ' Or Note = 'short'", "AMT = AMT + 1", "NOTE IN ('blanks  ', 'short')", 2},
        {"Amt = Amt + 1", "Note Is Null", "AMT = AMT + 1", "NOTE IS NULL OR NOTE = ''", 2},
        {"Amt = 7", "Bin Is Null Or Id = 7", "AMT = 7", "BIN IS NULL OR ID = 7", 3},
        {"Note = 'new'", "Id = 1 Or Id = 7", "NOTE = 'new'", "ID IN (1, 7)", 2},
        {"Note = Null", "Id = 3", "NOTE = NULL", "ID = 3", 1},
        {"Note = ''", "Id = 4", "NOTE = NULL", "ID = 4", 1},
        {"Note = 'x'", "Id >= 7", "NOTE = 'x'", "ID >= 7", 2},
        {"Name = Note", "Id = 1 Or Id = 6 Or Id = 7", "NAME = NOTE", "ID IN (1, 6, 7)", 3},
        {"Name = Bin", "Id = 7", "NAME = BIN", "ID = 7", 1},
    };
    const char* const fill[] = {
        "1, 'n1', 10, 'short', 'ab'",
        "2, 'n2', 20, NULL, NULL",
        "3, 'n3', 30, printf('%.300c', 'w'), 'cd'",
        "4, 'n4', 40, printf('%.70000c', 'k') || 'end', 'ef'",
        "5, 'n5', 50, '', NULL",
        "6, 'n6', 60, 'Ärger über Öl', 'gh'",
        "7, 'n7', 70, 'blanks  ', 'ij'",
        "8, 'n8', 80, 'two' || char(13) || char(10) || 'lines', 'kl'",
    };
    Run({"CREATE TABLE M (ID NUMERIC(10,0), NAME CHAR(20), AMT NUMERIC(10,0), NOTE MEMO, BIN MEMO)",
         "CREATE UNIQUE INDEX M_PK ON M (ID)"});
    AddTable("M", cs, "M",
             {{"Id", KZCOL_NUMBER, 10, ""}, {"Name", KZCOL_TEXT, 20, ""}, {"Amt", KZCOL_NUMBER, 10, ""},
              {"Note", KZCOL_MEMO, KZCOL_MEMO_LENGTH, ""}, {"Bin", KZCOL_BINARY, 0, ""}},
             {{"PK", KZKEY_PRIMARY, {{"Id", 0}}}});
    // "dbf FILE" dumps the table; "sql ROWS SET WHERE..." the same rows
    // updated by sqlite3 for each SET and WHERE, each ended by 0x1E. A dBase text field is padded with blanks, and an empty
    // memo is no memo.
    const std::string script = dir / "memos.py";
    std::ofstream(script)
        << "import dbfread, hashlib, sqlite3, sys\n"
           "def s(v):\n"
           "    if v is None or v == '' or v == b'': return '-'\n"
           "    v = v.decode('latin-1') if isinstance(v, bytes) else str(v)\n"
           "    return v if len(v) < 40 else '%d:%s' % (len(v), hashlib.md5(v.encode()).hexdigest()[:8])\n"
           "def show(rows):\n"
           "    return ''.join('|'.join(s(x) for x in r) + ';' for r in sorted(rows))\n"
           "if sys.argv[1] == 'dbf':\n"
           "    print(show([(r['ID'], r['NAME'], r['AMT'], r['NOTE'], r['BIN']) for r in dbfread.DBF(sys.argv[2])]), "
           "end='')\n"
           "    sys.exit(0)\n"
           "for k in range(3, len(sys.argv), 2):\n"
           "    c = sqlite3.connect(':memory:')\n"
           "    c.execute('CREATE TABLE M (ID, NAME, AMT, NOTE, BIN)')\n"
           "    for row in sys.argv[2].split('#'): c.execute('INSERT INTO M VALUES (' + row + ')')\n"
           "    c.execute('UPDATE M SET ' + sys.argv[k] + ' WHERE ' + sys.argv[k + 1])\n"
           "    print(show(c.execute('SELECT ID, rtrim(NAME), AMT, NOTE, BIN FROM M').fetchall()), end='\\x1e')\n";
    std::string rows, insert = "INSERT INTO M VALUES ";
    for (const char* r : fill) {
        rows += std::string(rows.empty() ? "" : "#") + r;
        insert += std::string(r == fill[0] ? "(" : ", (") + r + ")";
    }
    const auto quoted = [](const std::string& text) {
        std::string out = "\"";
        for (char ch : text) out += std::string(ch == '"' || ch == '\\' || ch == '$' || ch == '`' ? "\\" : "") + ch;
        return out + "\"";
    };
    std::string args = "sql " + quoted(rows);
    for (const Case& c : cases) args += " " + quoted(c.sqlSet) + " " + quoted(c.sqlWhere);
    std::vector<std::string> expected;
    std::stringstream all(testutil::RunPython(script, args));
    for (std::string one; std::getline(all, one, '\x1e');) expected.push_back(one);
    ASSERT_EQ(expected.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const std::string& stored = expected[i];
        for (const bool rowByRow : {false, true}) {
            Run({"DELETE FROM M", insert.c_str()});
            std::string update = std::string("UPDATE M SET ") + c.set + (rowByRow ? ", Id = Id & ''" : "");
            if (c.where[0]) update += std::string(" WHERE ") + c.where;
            EXPECT_EQ(Action(update, {kYes}), 0) << update << "\n" << LastErrorMsg();
            EXPECT_EQ(boxes, std::vector<std::string>{"Update|" + std::to_string(c.updated) +
                                                      " row(s) will be updated.  Do you want to continue?"})
                << update;
            EXPECT_EQ(testutil::RunPython(script, "dbf " + quoted((dir / "dbf") + "/M.DBF")),
                      stored)
                << update;
        }
    }
}

// Deletes row by row: over a one-to-one join (a row from each table) and
// locally evaluated; every matching row goes, none is skipped.
TEST_P(QueryAction, DeleteRowByRowRemovesEveryMatchingRow) {
    Run({"INSERT INTO DST VALUES (2, 'd2')", "INSERT INTO DST VALUES (3, 'd3')", "INSERT INTO DST VALUES (4, 'd4')",
         "INSERT INTO DST VALUES (8, 'd8')", "INSERT INTO DST VALUES (12, 'd12')"});
    EXPECT_EQ(Action("DELETE FROM Src, Dst, Src INNER JOIN Dst ON Src.Id = Dst.Id WHERE Dst.Name <> 'd8'", {kYes}), 0)
        << LastErrorMsg();
    EXPECT_EQ(boxes, std::vector<std::string>{"Delete|3 row(s) will be deleted.  Do you want to continue?"});
    EXPECT_EQ(Rows("SELECT ID FROM SRC ORDER BY ID", 1), "1;5;6;7;8;9;10;");
    EXPECT_EQ(Rows("SELECT ID FROM DST ORDER BY ID", 1), "8;12;");
    // A condition only the engine can evaluate.
    EXPECT_EQ(Action("DELETE FROM Src WHERE Name & 'x' <> 'n9x'", {kYes}), 0) << LastErrorMsg();
    EXPECT_EQ(boxes, std::vector<std::string>{"Delete|6 row(s) will be deleted.  Do you want to continue?"});
    EXPECT_EQ(Rows("SELECT ID FROM SRC ORDER BY ID", 1), "9;");
}

// A row changed by someone else after it was read fails to delete: the
// others go, the failure is reported and the query fails.
TEST_P(QueryAction, DeleteRowByRowReportsTheRowsItCouldNotDelete) {
    platform::SetMessageBoxHandler([this](unsigned long, const char* title, const char* text, long) -> long {
        boxes.push_back(std::string(title ? title : "") + "|" + (text ? text : ""));
        if (boxes.size() == 1) Run({"UPDATE SRC SET AMOUNT = 41 WHERE ID = 4"});
        return kYes;
    });
    const long rc = Action("DELETE FROM Src WHERE Name & '' <> 'n1' AND Id <= 5", {});
    EXPECT_EQ(rc, -9999);
    EXPECT_STREQ(LastErrorMsg(), "1 of the 4 rows were not deleted.");
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].rfind("Delete|1 of the 4 rows were not deleted because of the following errors.\n\n", 0), 0u)
        << boxes[1];
    EXPECT_EQ(Rows("SELECT ID FROM SRC WHERE ID <= 5 ORDER BY ID", 1), "1;4;");
}

// Deletes row by row share transactions of a set of rows: across several
// sets every row goes, and a row refused in a later set (changed after it
// was read) is passed over without undoing the rows around it.
TEST_P(QueryAction, DeleteRowByRowAcrossSetsPassesOverARefusedRow) {
    Run({"DELETE FROM OWNERS"});
    {
        KZDB conn(&db);
        ASSERT_EQ(conn.Connect(cs.c_str()), 0) << LastErrorMsg();
        for (int i = 1; i <= 300; ++i) {
            const std::string row = "INSERT INTO OWNERS VALUES (" + std::to_string(i) + ", 'o" + std::to_string(i) + "')";
            ASSERT_EQ(conn.Execute(row.c_str()), 0) << LastErrorMsg();
        }
        conn.Disconnect();
    }
    platform::SetMessageBoxHandler([this](unsigned long, const char* title, const char* text, long) -> long {
        boxes.push_back(std::string(title ? title : "") + "|" + (text ? text : ""));
        if (boxes.size() == 1) Run({"UPDATE OWNERS SET NAME = 'moved' WHERE ID = 290"});
        return kYes;
    });
    EXPECT_EQ(Action("DELETE FROM Owners WHERE Name & '' <> 'x'", {}), -9999);
    EXPECT_STREQ(LastErrorMsg(), "1 of the 300 rows were not deleted.");
    EXPECT_EQ(Stored("OWNERS", "ID", "NAME"), "290|moved;");
}

// A make-table query with no rows makes nothing; an existing table is
// replaced only when the user agrees.
TEST_P(QueryAction, MakeTable) {
    auto madeRows = [this]() {
        KZTABLE* raw = nullptr;
        const long rc = db.LoadTable(&raw, "Made");
        std::unique_ptr<KZTABLE> t(raw);
        if (rc != 0) {
            ClearLastError();
            return std::string("none");
        }
        return Rows(std::string("SELECT ID, NAME FROM ") + t->DbName() + " ORDER BY ID", 2);
    };
    EXPECT_EQ(Action("SELECT Id, Name INTO Made FROM Src WHERE Id > 100", {}), 0) << LastErrorMsg();
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(madeRows(), "none");

    EXPECT_EQ(Action("SELECT Id, Name INTO Made FROM Src WHERE Id <= 2", {kYes}), 0) << LastErrorMsg();
    EXPECT_EQ(boxes, std::vector<std::string>{"Make Table|2 row(s) will be added to new table 'Made'.  Do you want to continue?"});
    EXPECT_EQ(madeRows(), "1|n1;2|n2;");

    EXPECT_EQ(Action("SELECT Id, Name INTO Made FROM Src WHERE Id = 7", {kYes, kNo}), 0) << LastErrorMsg();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1], "Make Table|Table 'Made' already exists.  Do you want to replace it?");
    EXPECT_EQ(madeRows(), "1|n1;2|n2;");
    EXPECT_EQ(Action("SELECT Id, Name INTO Made FROM Src WHERE Id = 7", {kYes, kYes}), 0) << LastErrorMsg();
    EXPECT_EQ(madeRows(), "7|n7;");
}

// A make-table grouped on a column that also carries a condition: the
// design holds the shown column with the condition and a hidden grouping
// one; the made table has the shown one, as the select query shows it.
TEST_P(QueryAction, MakeTableKeepsAGroupedColumnWithACondition) {
    KZQUERY::SetConfiguration(1, 0, 0);  // WHERE and GROUP BY columns kept apart, as the host has it
    // Run by the data source, and with a condition the engine evaluates itself.
    // The second replaces the first's table.
    for (const char* where : {"s.Owner <= 2", "s.Owner <= 2 AND s.Name & '' <> 'zz'"}) {
        SCOPED_TRACE(where);
        const std::string sql =
            std::string("SELECT s.Owner, SUM(s.Amount) AS S INTO Tot FROM Src s WHERE ") + where + " GROUP BY s.Owner";
        const bool replaces = std::string(where).find('&') != std::string::npos;
        EXPECT_EQ(replaces ? Action(sql, {kYes, kYes}) : Action(sql, {kYes}), 0) << LastErrorMsg();
        ASSERT_FALSE(boxes.empty());
        EXPECT_EQ(boxes[0], "Make Table|2 row(s) will be added to new table 'Tot'.  Do you want to continue?");
        KZTABLE* raw = nullptr;
        ASSERT_EQ(db.LoadTable(&raw, "Tot"), 0) << LastErrorMsg();
        std::unique_ptr<KZTABLE> made(raw);
        std::vector<std::string> names;
        for (auto* it = made->FirstColumnItem(); it; it = it->Next()) names.push_back(it->Data()->Name());
        EXPECT_EQ(names, (std::vector<std::string>{"Owner", "S"}));
        EXPECT_EQ(Stored(made->DbName(), "OWNER", "S"), "1|300;2|250;");
    }
}

// A total wider than the column it sums fits the made table: amounts of a
// NUMBER(10,2) column totalling 111,980, run by the data source and
// evaluated by the engine (psql: 111980.00 and 55990.00).
TEST_P(QueryAction, MakeTableHoldsTotalsWiderThanTheirColumn) {
    if (GetParam().source == Source::Db2) testpg::Query("DROP TABLE IF EXISTS money");
    Run({"CREATE TABLE MONEY (OWNER NUMERIC(10,0), AMOUNT NUMERIC(10,2))",
         "INSERT INTO MONEY VALUES (1, 111700)", "INSERT INTO MONEY VALUES (1, 280)"});
    {
        KZTABLE* t = nullptr;
        ASSERT_EQ(KZTABLE::Create(&t, "Money", &db), 0) << LastErrorMsg();
        std::unique_ptr<KZTABLE> table(t);
        table->dataSource.Str(cs.c_str());
        table->dbName.Str("MONEY");
        for (auto [name, places] : {std::pair{"Owner", 0}, std::pair{"Amount", 2}}) {
            KZCOLUMN* c = table->AddColumn(name, "", KZCOL_NUMBER, 10, short(places), 1, "", "", "", "")->Data();
            c->length.Int(10);  // as a design declares it
            std::string up = name;
            for (char& ch : up) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            c->SetDbName(up.c_str());
        }
        KZSTRING rec;
        ASSERT_EQ(table->CopyToRec(rec), 0) << LastErrorMsg();
        KZNUMBER number;
        ASSERT_EQ(db.InsertObject(number, KZOBJ_TABLE, rec), 0) << LastErrorMsg();
    }
    int n = 0;
    for (const char* where : {"m.Owner = 1", "m.Owner = 1 AND m.Owner & '' <> 'zz'"}) {
        SCOPED_TRACE(where);
        const std::string made = "Big" + std::to_string(++n);
        const std::string sql = "SELECT m.Owner, SUM(m.Amount) AS S, AVG(m.Amount) AS A INTO " + made +
                                " FROM Money m WHERE " + where + " GROUP BY m.Owner";
        EXPECT_EQ(Action(sql, {kYes}), 0) << LastErrorMsg();
        KZTABLE* raw = nullptr;
        ASSERT_EQ(db.LoadTable(&raw, made.c_str()), 0) << LastErrorMsg();
        std::unique_ptr<KZTABLE> t(raw);
        EXPECT_EQ(Stored(t->DbName(), "OWNER", "S"), "1|111980;");
        EXPECT_EQ(Stored(t->DbName(), "OWNER", "A"), "1|55990;");
    }
}

// A constant beside totals is inserted and made like any other select item,
// run by the data source and evaluated by the engine (psql: 1|ALL|5,
// 2|ALL|5).
TEST_P(QueryAction, ConstantsBesideTotalsAreCopied) {
    int n = 0;
    for (const char* where : {"s.Id > 0", "s.Id > 0 AND s.Name & '' <> 'zz'"}) {
        SCOPED_TRACE(where);
        Run({"DELETE FROM DST"});
        EXPECT_EQ(Action(std::string("INSERT INTO Dst (Id, Name) SELECT s.Owner, 'ALL' FROM Src s WHERE ") + where +
                             " GROUP BY s.Owner",
                         {kYes}),
                  0)
            << LastErrorMsg();
        EXPECT_EQ(Stored("DST", "ID", "NAME"), "1|ALL;2|ALL;");
        const std::string made = "Kt" + std::to_string(++n);
        EXPECT_EQ(Action("SELECT s.Owner, 'ALL' AS K, COUNT(s.Id) AS N INTO " + made + " FROM Src s WHERE " + where +
                             " GROUP BY s.Owner",
                         {kYes}),
                  0)
            << LastErrorMsg();
        KZTABLE* raw = nullptr;
        ASSERT_EQ(db.LoadTable(&raw, made.c_str()), 0) << LastErrorMsg();
        std::unique_ptr<KZTABLE> t(raw);
        std::vector<std::string> names;
        for (auto* it = t->FirstColumnItem(); it; it = it->Next()) names.push_back(it->Data()->Name());
        EXPECT_EQ(names, (std::vector<std::string>{"Owner", "K", "N"}));
        EXPECT_EQ(Stored(t->DbName(), "OWNER", "K"), "1|ALL;2|ALL;");
        EXPECT_EQ(Stored(t->DbName(), "OWNER", "N"), "1|5;2|5;");
    }
}

// A grouped insert whose WHERE joins a grouped column by OR keeps every row
// the condition selects before grouping (sqlite3: 1|x, 2|x), run by the data
// source and evaluated by the engine.
TEST_P(QueryAction, GroupedInsertKeepsAnOrConditionInWhere) {
    for (const char* where : {"s.Id = 3 OR s.Owner = 1", "s.Name & '' <> 'zz' AND s.Id = 3 OR s.Owner = 1"}) {
        SCOPED_TRACE(where);
        Run({"DELETE FROM DST"});
        EXPECT_EQ(Action(std::string("INSERT INTO Dst (Id, Name) SELECT s.Owner, 'x' FROM Src s WHERE ") + where +
                             " GROUP BY s.Owner",
                         {kYes}),
                  0)
            << LastErrorMsg();
        EXPECT_EQ(Stored("DST", "ID", "NAME"), "1|x;2|x;");
    }
}

// A make-table killed midway left its table, listed as a work table by a
// process that has ended: the next make-table into that data source drops
// it.
TEST_P(QueryAction, MakeTableReclaimsALeftover) {
    // A dBase make-table goes to the application's own directory source,
    // not to this test's directory.
    if (GetParam().source == Source::Dbase) GTEST_SKIP() << "covered by the conversion's leftover test";
    Run({"CREATE TABLE LEFTMADE (ID NUMERIC(10,0))"});
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(0);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    const std::string physical = "LEFTMADE";
    std::ofstream(std::string(db.AppFileDirectory()) + "VLMWORK.LST")
        << child << "\t" << cs << "\t" << physical << "\n";

    EXPECT_EQ(Action("SELECT Id, Name INTO Made FROM Src WHERE Id <= 2", {kYes}), 0) << LastErrorMsg();
    KZDB conn(&db);
    ASSERT_EQ(conn.Connect(cs.c_str()), 0) << LastErrorMsg();
    HoldError(1);
    EXPECT_NE(conn.Execute("SELECT * FROM LEFTMADE"), 0) << "the leftover is dropped";
    HoldError(0);
    conn.Disconnect();
    std::ifstream list(std::string(db.AppFileDirectory()) + "VLMWORK.LST");
    std::string line;
    EXPECT_FALSE(std::getline(list, line) && !line.empty()) << line;
}

// A row written back by the row path (row editing with every column shown or
// only some, and an update query row by row) changes only the column set:
// memos with trailing blanks or line ends, a memo of blanks only, binary
// values ending in NUL bytes and blanks, and padded texts keep their stored
// bytes, read through the data source itself.
TEST_P(QueryAction, RowWriteKeepsTheBytesOfColumnsItDoesNotSet) {
    const Source k = GetParam().source;
    // The first row's binary value ends in NUL bytes or only in blanks: a
    // query the engine evaluates itself refuses a value with a NUL byte.
    bool nul = true;
    struct Value {
        const char* m;
        const char* w;  // nullptr: NULL
        const char* t;
    };
    Value rows[] = {{"blanks  ", "one\r\ntwo  \r\n  ", "text  "}, {"   ", nullptr, "t "}};
    auto binary = [&](int row) {
        return row == 1 ? std::string("x ") : nul ? std::string("bin\0\0  \0", 8) : std::string("bin  ");
    };
    auto hex = [](const std::string& v) {
        std::string out;
        char two[3];
        for (unsigned char ch : v) {
            std::snprintf(two, sizeof two, "%02x", ch);
            out += two;
        }
        return out;
    };
    // The stored rows as "id|n|memo|memo|binary|text" with every value but
    // the id and n as the hexadecimal of its bytes.
    auto expected = [&](const char* n) {
        std::string out;
        for (int i = 0; i < 2; ++i) {
            std::string t = rows[i].t;
            if (k == Source::Dbase) t.resize(20, ' ');  // a dBase text fills its width
            out += std::to_string(i + 1) + "|" + n + "|" + hex(rows[i].m) + "|" + (rows[i].w ? hex(rows[i].w) : "") +
                   "|" + hex(binary(i)) + "|" + hex(t) + ";";
        }
        return out;
    };
    const std::string dbf = (dir / "dbf") + "/KEEP";
    auto stored = [&]() -> std::string {
        if (k == Source::Db2)
            return testpg::Query(
                "SELECT string_agg(id || '|' || rtrim(n) || '|' || coalesce(encode(convert_to(m, 'UTF8'), 'hex'), '') "
                "|| '|' || coalesce(encode(convert_to(w, 'UTF8'), 'hex'), '') || '|' || coalesce(encode(b, 'hex'), '') "
                "|| '|' || coalesce(encode(convert_to(t, 'UTF8'), 'hex'), '') || ';', '' ORDER BY id) FROM keep");
        const std::string script = dir / "keep.py";
        std::ofstream py(script);
        if (k == Source::Dbase)
            py << "import dbfread\n"
                  "p = '" << dbf << ".DBF'\n"
                  "t = dbfread.DBF(p)\n"
                  "def h(v):\n"
                  "    return '' if v is None else (v if isinstance(v, bytes) else v.encode(t.encoding)).hex()\n"
                  "raw = {int(a['ID']): r['T'] for a, r in zip(dbfread.DBF(p), dbfread.DBF(p, raw=True))}\n"
                  "print(''.join('%d|%s|%s|%s|%s|%s;' % (r['ID'], r['N'].rstrip(), h(r['M']), h(r['W']), h(r['B']),\n"
                  "              raw[int(r['ID'])].hex()) for r in sorted(t, key=lambda r: r['ID'])), end='')\n";
        else
            py << "import sqlite3\n"
                  "c = sqlite3.connect('" << (dir / "ora.db") << "')\n"
                  "q = 'SELECT ID, N, hex(M), hex(W), hex(B), hex(T) FROM KEEP ORDER BY ID'\n"
                  "print(''.join('%d|%s|%s|%s|%s|%s;' % (r[0], r[1].rstrip(), r[2].lower(), r[3].lower(),\n"
                  "              r[4].lower(), r[5].lower()) for r in c.execute(q)), end='')\n";
        py.close();
        return testutil::RunPython(script);
    };
    // The rows as written by the data source's own tools (the dBase file's
    // NUL bytes patched into its memo file in place).
    auto fill = [&] {
        if (k == Source::Db2) {
            testpg::Query("DELETE FROM keep");
            testpg::Query("INSERT INTO keep VALUES (1, 'old', 'blanks  ', E'one\\r\\ntwo  \\r\\n  ', "
                          "'\\x" + hex(binary(0)) + "'::bytea, '" + rows[0].t + "'), (2, 'old', '" + rows[1].m + "', NULL, '\\x7820'::bytea, '" +
                          rows[1].t + "')");
            return;
        }
        if (k == Source::Dbase) {
            Run({"DELETE FROM KEEP",
                 nul ? "INSERT INTO KEEP VALUES (1, 'old', 'blanks  ', 'one\r\ntwo  \r\n  ', 'binXY  Q', 'text  ')"
                     : "INSERT INTO KEEP VALUES (1, 'old', 'blanks  ', 'one\r\ntwo  \r\n  ', 'bin  ', 'text  ')",
                 "INSERT INTO KEEP VALUES (2, 'old', '   ', NULL, 'x ', 't ')"});
            if (!nul) return;
        }
        const std::string script = dir / "fill.py";
        std::ofstream py(script);
        if (k == Source::Dbase) {
            py << "p = '" << dbf << ".DBT'\n"
                  "d = open(p, 'rb').read()\n"
                  "assert d.count(b'binXY  Q') == 1\n"
                  "open(p, 'r+b').write(d.replace(b'binXY  Q', b'bin\\0\\0  \\0'))\n";
        } else {
            py << "import sqlite3\n"
                  "c = sqlite3.connect('" << (dir / "ora.db") << "')\n"
                  "c.execute('DELETE FROM KEEP')\n"
                  "c.execute('INSERT INTO KEEP VALUES (1, ?, ?, ?, ?, ?)', ('old', 'blanks  ', 'one\\r\\ntwo  \\r\\n  ', "
                  "bytes.fromhex('" << hex(binary(0)) << "'), '" << rows[0].t << "'))\n"
                  "c.execute('INSERT INTO KEEP VALUES (2, ?, ?, ?, ?, ?)', ('old', '   ', None, b'x ', '" << rows[1].t
               << "'))\n"
                  "c.commit()\n";
        }
        py.close();
        testutil::RunPython(script);
    };
    if (k == Source::Db2) {
        testpg::Query("DROP TABLE IF EXISTS keep");
        testpg::Query("CREATE TABLE keep (id NUMERIC(10,0) PRIMARY KEY, n VARCHAR(20), m TEXT, w TEXT, b BYTEA, "
                      "t VARCHAR(20))");
    } else if (k == Source::Dbase) {
        Run({"CREATE TABLE KEEP (ID NUMERIC(10,0), N CHAR(20), M MEMO, W MEMO, B BLOB, T CHAR(20))",
             "CREATE UNIQUE INDEX KEEP_PK ON KEEP (ID)"});
    } else {
        Run({"CREATE TABLE KEEP (ID NUMBER(10,0), N VARCHAR2(20), M CLOB, W CLOB, B BLOB, T VARCHAR2(20))",
             "CREATE UNIQUE INDEX KEEP_PK ON KEEP (ID)"});
    }
    AddTable("Keep", cs, "KEEP",
             {{"Id", KZCOL_NUMBER, 10, ""}, {"N", KZCOL_TEXT, 20, ""}, {"M", KZCOL_MEMO, KZCOL_MEMO_LENGTH, ""},
              {"W", KZCOL_MEMO, KZCOL_MEMO_LENGTH, ""}, {"B", KZCOL_BINARY, 100, ""}, {"T", KZCOL_TEXT, 20, ""}},
             {{"PK", KZKEY_PRIMARY, {{"Id", 0}}}});

    // The Oracle kind and DB2 find the row again by a shown text as read,
    // without its trailing blanks: such a row is not found (the edit is
    // refused), so there the text stays unshown.
    for (const char* shown : {k == Source::Dbase ? "Id, N, M, W, B, T" : "Id, N, M, W, B", "Id, N"}) {
        fill();
        ASSERT_EQ(stored(), expected("old"));
        auto q = Make(std::string("SELECT ") + shown + " FROM Keep ORDER BY Id");
        ASSERT_TRUE(q);
        ASSERT_EQ(q->Open(0), 0) << LastErrorMsg();
        for (long rc = q->FetchFirst(); rc == 0; rc = q->FetchNext()) {
            ASSERT_EQ(Set(*q, "N", "new"), 0) << LastErrorMsg();
            ASSERT_EQ(q->Update(), 0) << shown << "\n" << LastErrorMsg();
        }
        q->Close();
        EXPECT_EQ(stored(), expected("new")) << "row editing, shown: " << shown;
    }
    // An update query reads every column of the row and finds it again by
    // each: on the Oracle kind and DB2 the texts lose their trailing blanks.
    nul = false;
    // A DB2 memo of blanks only is not found again row by row either.
    if (k != Source::Dbase) {
        rows[0].t = "text";
        rows[1].t = "t";
    }
    if (k == Source::Db2) rows[1].m = "m  ";
    fill();
    ASSERT_EQ(stored(), expected("old"));
    EXPECT_EQ(Action("UPDATE Keep SET N = 'new' WHERE N & '' = 'old'", {kYes}), 0) << LastErrorMsg();
    EXPECT_EQ(boxes, std::vector<std::string>{"Update|2 row(s) will be updated.  Do you want to continue?"});
    EXPECT_EQ(stored(), expected("new")) << "update query row by row";
    if (k == Source::Db2) testpg::Query("DROP TABLE IF EXISTS keep");
}

INSTANTIATE_TEST_SUITE_P(Kinds, QueryAction,
                         ::testing::Values(Kind{"dBase", Source::Dbase}, Kind{"Oracle", Source::Oracle},
                                           Kind{"DB2", Source::Db2}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
