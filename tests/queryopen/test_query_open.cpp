// Select queries opened for real on a dBase directory and an Oracle-kind
// SQLite file: execution SQL, fetching in every direction, the row log and
// its files, parameters, editable columns, failures and re-opening.
#include "tests/query/query_fixture.h"
#include "tests/common/rowlog_path.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "access/kzdb.h"
#include "catalog/kzdsdialog.h"
#include "platform/dialog.h"
#include "resources/dialogs.h"
#include "sql/kzeval.h"
#include "tests/db2bridge/pg_database.h"

using namespace qtest;

namespace {

// The kind of data source each parameterised test runs against; SetUp builds the connection string
// from it, and the Db2 kind is served by the PostgreSQL database that testpg names.
enum class Source { Dbase, Oracle, Db2 };

struct Kind {
    const char* name;
    Source source;
};

// Every test here runs once per Kind: SetUp creates and fills ORDERS and CUSTOMERS in the chosen
// source and registers the designs Orders and Customers over them, so each test starts from the
// same four orders and three customers.
class QueryOpen : public QueryTest, public ::testing::WithParamInterface<Kind> {
protected:
    // The dialog handler is installed before Run, because Run connects, and the Oracle-kind
    // connection raises its login dialog, which only the handler confirms.
    void SetUp() override {
        QueryTest::SetUp();
        AnswerParameters();
        if (GetParam().source == Source::Dbase) {
            std::filesystem::create_directories(dir.path / "dbf");
            cs = "DSN=QEDBF;DB=" + (dir / "dbf") + ";";
        } else if (GetParam().source == Source::Db2) {
            // The PostgreSQL database outlives a single test, so tables left by an earlier test
            // are dropped before the CREATE TABLE statements below run.
            cs = "DSN=QEDBM;DB=" + testpg::Database() + ";";
            testpg::Query("DROP TABLE IF EXISTS orders");
            testpg::Query("DROP TABLE IF EXISTS customers");
        } else {
            // Opening in append mode creates the SQLite file when it is absent and leaves existing
            // contents alone, so the connection string always names an existing file.
            std::ofstream(dir / "ora.db", std::ios::app).flush();
            cs = "DSN=QEOR;SRVR=" + (dir / "ora.db") + ";";
        }
        // Order totals by region: N has 5.5 and 99.25 (sum 104.75), S has 150, E has 300; the
        // doubled quote stores the name Cy's, which later tests read back through the engine's
        // quoting.
        Run({"CREATE TABLE ORDERS (ORDERID NUMERIC(10,0), CUSTOMERID NUMERIC(10,0), TOTAL NUMERIC(10,2), REGION CHAR(10))",
             "CREATE TABLE CUSTOMERS (ID NUMERIC(10,0), NAME CHAR(30))",
             "INSERT INTO ORDERS VALUES (1, 10, 5.5, 'N')", "INSERT INTO ORDERS VALUES (2, 20, 150, 'S')",
             "INSERT INTO ORDERS VALUES (3, 10, 99.25, 'N')", "INSERT INTO ORDERS VALUES (4, 30, 300, 'E')",
             "INSERT INTO CUSTOMERS VALUES (10, 'Ann')", "INSERT INTO CUSTOMERS VALUES (20, 'Bob')",
             "INSERT INTO CUSTOMERS VALUES (30, 'Cy''s')"});
        // The primary keys given here are what FindEditableColumns and the join tests look at to
        // decide which side of a join is unique.
        AddTable("Orders", cs, "ORDERS",
                 {{"OrderId", KZCOL_NUMBER, 10, ""}, {"CustomerId", KZCOL_NUMBER, 10, ""},
                  {"Total", KZCOL_NUMBER, 10, ""}, {"Region", KZCOL_TEXT, 10, ""}},
                 {{"PK", KZKEY_PRIMARY, {{"OrderId", 0}}}});
        AddTable("Customers", cs, "CUSTOMERS", {{"Id", KZCOL_NUMBER, 10, ""}, {"Name", KZCOL_TEXT, 30, ""}},
                 {{"PK", KZKEY_PRIMARY, {{"Id", 0}}}});
    }
    void TearDown() override {
        // The handler lambda captures this, so it is cleared before the fixture goes away.
        platform::SetDialogHandler(nullptr);
        QueryTest::TearDown();
    }

    // ASSERT_* in a void helper returns only from Run, not from the calling test, so a failed
    // statement is reported and the test goes on.
    void Run(std::initializer_list<const char*> sql) {
        KZDB conn(&db);
        ASSERT_EQ(conn.Connect(cs.c_str()), 0) << LastErrorMsg();
        for (const char* s : sql) ASSERT_EQ(conn.Execute(s), 0) << s << "\n" << LastErrorMsg();
        conn.Disconnect();
    }

    // The current row as "v1|v2|...".
    static std::string Row(KZQUERY& q, std::initializer_list<const char*> names) {
        std::string r;
        for (const char* n : names) {
            KZSTRING v;
            q.Data(n)->ToEditString(v, nullptr);
            // Values are joined with "|" only between them; the first joined row gives "1|5.5|Ann"
            // for OrderId, Total and Name.
            r += (r.empty() ? "" : "|") + std::string(v.Text());
        }
        return r;
    }

    // Answers every parameter dialog from the queue; an empty queue cancels.
    void AnswerParameters() {
        platform::SetDialogHandler([this](unsigned long, long id, std::vector<platform::DialogItem>& items) -> long {
            // The Oracle-kind login is confirmed as the connection fills it in.
            if (id == KZDLG_ORACLE_LOGIN) return platform::DID_OK;
            // Only dialog 102 is recorded with its prompt text (items[1]), so tests can check
            // which parameter was asked; any other dialog is recorded as "?". The answer always
            // goes into the last item.
            asked.push_back(id == 102 && items.size() > 1 ? items[1].text : "?");
            // A cancelled dialog makes Open return 96, as the last parameter case expects.
            if (replies.empty()) return platform::DID_CANCEL;
            items.back().text = replies.front();
            replies.pop_front();
            return platform::DID_OK;
        });
    }

    std::string cs;
    std::vector<std::string> asked;
    std::deque<std::string> replies;
};

// Both tables are listed and then joined, giving a query over two sources; the row-log tests rely
// on this shape.
const char* kJoin =
    "SELECT Orders.OrderId, Orders.Total, Customers.Name FROM Orders, Customers, Orders INNER JOIN Customers ON "
    "Orders.CustomerId = Customers.Id ORDER BY Orders.OrderId";

TEST_P(QueryOpen, FetchesInEveryDirection) {
    auto q = Make(kJoin);
    ASSERT_TRUE(q);
    ASSERT_EQ(q->Open(0), 0) << LastErrorMsg();
    EXPECT_EQ(q->rowLogInUse, 1);  // two sources with editable shown columns
    long n = 0;
    ASSERT_EQ(q->RowCount(n), 0) << LastErrorMsg();
    // Every order has a matching customer, so the join yields all 4 orders.
    EXPECT_EQ(n, 4);
    ASSERT_EQ(q->FetchFirst(), 0) << LastErrorMsg();
    EXPECT_EQ(Row(*q, {"OrderId", "Total", "Name"}), "1|5.5|Ann");
    ASSERT_EQ(q->FetchNext(), 0);
    EXPECT_EQ(Row(*q, {"OrderId", "Name"}), "2|Bob");
    ASSERT_EQ(q->FetchLast(), 0);
    EXPECT_EQ(Row(*q, {"OrderId", "Name"}), "4|Cy's");
    // Running off the end returns 200 but keeps the position on order 4, which is why the next
    // FetchPrev lands on order 3.
    EXPECT_EQ(q->FetchNext(), 200);
    ASSERT_EQ(q->FetchPrev(), 0) << LastErrorMsg();
    EXPECT_EQ(Row(*q, {"OrderId"}), "3");
    // Positions are 1-based: position 2 is order 2, and CurrentRow reports the same number.
    ASSERT_EQ(q->FetchAbsolute(2), 0);
    long row = 0;
    ASSERT_EQ(q->CurrentRow(row), 0);
    EXPECT_EQ(row, 2);
    KZSTRING old;
    q->OldData("Name")->ToEditString(old, nullptr);
    EXPECT_STREQ(old.Text(), "Bob");  // the value as last read
    // An unknown column name yields a field whose text is "#ERROR", so Text() can be called on the
    // result directly.
    EXPECT_STREQ(q->OldData("NoSuchColumn")->Text(), "#ERROR");
    ASSERT_EQ(q->FetchPrev(), 0);
    // From position 1 a further FetchPrev fails with 200 and sets the beginning-of-file message.
    EXPECT_EQ(q->FetchPrev(), 200);
    EXPECT_STREQ(LastErrorMsg(), "Beginning of file reached.");
    EXPECT_STREQ(q->Data("NoSuchColumn")->Text(), "#ERROR");
    EXPECT_EQ(q->Close(), 0);
    // A second Close on a closed query returns 100 rather than 0.
    EXPECT_EQ(q->Close(), 100);
}

TEST_P(QueryOpen, RowLogCountsInsertsAndDeletesAndKeepsItsFileFormat) {
    auto q = Make(kJoin);
    ASSERT_EQ(q->Open(0), 0) << LastErrorMsg();
    // The files are gone from the folder at once, so that no ending of the
    // process leaves them; they are read through their open handles.
    EXPECT_FALSE(std::filesystem::exists(q->indexFileName));
    EXPECT_FALSE(std::filesystem::exists(q->recordFileName));
    // The names are copied because the paths are checked again after Close; OpenRowLogPath returns
    // an empty string once no open handle refers to the file.
    const std::string indexPath = q->indexFileName, recordPath = q->recordFileName;
    const std::string index = OpenRowLogPath(indexPath), records = OpenRowLogPath(recordPath);
    ASSERT_FALSE(index.empty());
    ASSERT_FALSE(records.empty());
    struct stat st {};
    ASSERT_EQ(stat(index.c_str(), &st), 0);
    // The index file is readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(q->FetchAbsolute(2), 0) << LastErrorMsg();
    // Rows 1 and 2 are read; row 1 was never fetched: its entry is empty.
    ASSERT_EQ(q->FlushRowLog(), 0) << LastErrorMsg();
    std::ifstream in(index, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    in.close();
    // The 8 bytes are two 4-byte entries, one for each of the two positions read so far.
    ASSERT_EQ(bytes.size(), 8u);
    EXPECT_EQ(bytes.substr(0, 4), std::string(4, '\xFF'));
    EXPECT_EQ(bytes.substr(4), std::string("\0\0\0\0", 4));
    std::ifstream rin(records, std::ios::binary);
    std::string rec((std::istreambuf_iterator<char>(rin)), {});
    rin.close();
    ASSERT_GE(rec.size(), 4u);
    // The record file starts with a 4-byte header whose low two bytes hold a little-endian length;
    // the file is exactly header plus that length, so a length of 20 means 24 bytes.
    const uint32_t len = static_cast<unsigned char>(rec[0]) | static_cast<unsigned char>(rec[1]) << 8;
    EXPECT_EQ(rec.size(), 4 + len);
    EXPECT_EQ(rec.back(), '\0');
    // Stored values are followed by a 0xFF byte, and the record ends with a NUL.
    EXPECT_NE(rec.find(std::string("Bob\xFF")), std::string::npos);

    // A row deleted and one inserted through the log.
    q->Data("Name")->Str("Dee");
    // The changed Name goes into the log as a new row, so the row count stays at 4 after one
    // delete; the new row is the last one, after order 4.
    ASSERT_EQ(q->LogNewRow(), 0);
    ASSERT_EQ(q->FetchAbsolute(1), 0);
    q->LogDelete();
    long n = 0;
    ASSERT_EQ(q->RowCount(n), 0);
    EXPECT_EQ(n, 4);  // 4 - 1 deleted + 1 inserted
    ASSERT_EQ(q->FetchFirst(), 0);
    // With order 1 deleted through the log, the first row is now order 2.
    EXPECT_EQ(Row(*q, {"OrderId", "Name"}), "2|Bob");
    ASSERT_EQ(q->FetchLast(), 0);
    EXPECT_EQ(Row(*q, {"Name"}), "Dee");
    ASSERT_EQ(q->FetchPrev(), 0);
    EXPECT_EQ(Row(*q, {"OrderId"}), "4");
    EXPECT_EQ(q->Close(), 0);
    EXPECT_EQ(OpenRowLogPath(indexPath), "");
    EXPECT_EQ(OpenRowLogPath(recordPath), "");
}

// More rows than one block of the row log: rows read back from the files
// and from the block still in memory, and a row logged again.
TEST_P(QueryOpen, RowLogBeyondOneBlock) {
    // 1500 extra orders, each joined to customer 20, make the log larger than one block.
    constexpr int kRows = 1500;
    {
        KZDB conn(&db);
        ASSERT_EQ(conn.Connect(cs.c_str()), 0) << LastErrorMsg();
        // Inserted 100 rows per statement using a multi-row VALUES list, with ids 5 to 1504, so
        // every OrderId equals its row position.
        for (int first = 5; first < 5 + kRows; first += 100) {
            std::string sql = "INSERT INTO ORDERS VALUES ";
            for (int id = first; id < first + 100; ++id)
                sql += (id == first ? "(" : ", (") + std::to_string(id) + ", 20, " + std::to_string(id) + ", 'region')";
            ASSERT_EQ(conn.Execute(sql.c_str()), 0) << LastErrorMsg();
        }
        conn.Disconnect();
    }
    auto q = Make(kJoin);
    ASSERT_EQ(q->Open(0), 0) << LastErrorMsg();
    ASSERT_EQ(q->rowLogInUse, 1);
    long id = 0;
    // A full forward pass checks that each position holds the OrderId equal to it, 1 through 1504.
    for (long rc = q->FetchFirst(); rc == 0; rc = q->FetchNext()) ASSERT_EQ(Row(*q, {"OrderId"}), std::to_string(++id));
    EXPECT_EQ(id, kRows + 4);
    // The jumps go back and forth across the log, including position 1503 near the end, so rows
    // are read back both from the files and from the block held in memory.
    for (long row : {1L, 700L, 3L, static_cast<long>(kRows) + 3, 2L}) {
        ASSERT_EQ(q->FetchAbsolute(row), 0) << row << LastErrorMsg();
        EXPECT_EQ(Row(*q, {"OrderId"}), std::to_string(row));
    }
    q->Data("Name")->Str("Dee");
    // LogRow rewrites the current row, position 2, in the log; jumping to 900 and back shows that
    // the changed Name is read back from the log.
    ASSERT_EQ(q->LogRow(), 0);
    ASSERT_EQ(q->FetchAbsolute(900), 0);
    ASSERT_EQ(q->FetchAbsolute(2), 0);
    EXPECT_EQ(Row(*q, {"OrderId", "Name"}), "2|Dee");
    EXPECT_EQ(q->Close(), 0);
}

TEST_P(QueryOpen, FailedOpenCleansUpAndTheNextOpenWorks) {
    auto q = Make("SELECT OrderId, Total FROM Orders WHERE Total > 100 ORDER BY OrderId");
    ASSERT_EQ(q->Open(0), 0) << LastErrorMsg();
    // Opening a query that is already open fails and leaves the open cursor alone.
    EXPECT_NE(q->Open(0), 0);  // already open
    ASSERT_EQ(q->Close(), 0);
    // A snapshot of the design, compared after the failed and repeated opens, shows that opening
    // leaves the design unchanged.
    const std::string design = Describe(*q);

    // A misspelt data-source column.
    KZQUERYCOLUMN* total = nullptr;
    // The loop looks for the data-source column, not the result column, whose expression is TOTAL,
    // so that the misspelling reaches the SQL sent to the source.
    for (auto* it = q->FirstColumnItem(); it; it = it->Next())
        if (!it->Data()->resultColumn && it->Data()->dbExpression.IComp("TOTAL") == 0) total = it->Data();
    ASSERT_NE(total, nullptr);
    total->dbExpression.Str("TOTL");
    EXPECT_NE(q->Open(0), 0);
    // A failed open leaves no cursor and no row-log file name behind.
    EXPECT_EQ(q->cursor, nullptr);
    EXPECT_EQ(q->indexFileName[0], '\0');
    total->dbExpression.Str("TOTAL");
    ASSERT_EQ(q->Open(0), 0) << LastErrorMsg();
    ASSERT_EQ(q->FetchFirst(), 0);
    EXPECT_EQ(Row(*q, {"OrderId", "Total"}), "2|150");
    long n = 0;
    ASSERT_EQ(q->RowCount(n), 0);
    // Only orders 2 (150) and 4 (300) have a total above 100.
    EXPECT_EQ(n, 2);
    ASSERT_EQ(q->Close(), 0);
    EXPECT_EQ(Describe(*q), design);

    // A column the table does not have.
    auto missing = Make("SELECT OrderId, Nope FROM Orders");
    // A column that the design lacks is refused with -9999 before any cursor exists.
    EXPECT_EQ(missing->Open(0), -9999);
    EXPECT_STREQ(LastErrorMsg(), "Could not find database column for column: 'Nope'.");
    EXPECT_EQ(missing->cursor, nullptr);

    // A condition the data source cannot compute needs local evaluation.
    auto local = Make("SELECT OrderId FROM Orders WHERE Region & 'x' = 'Nx' ORDER BY OrderId");
    ASSERT_EQ(local->Open(0), 0) << LastErrorMsg();
    // & joins text; the data source cannot compute it, so the rows are filtered locally. Regions N
    // with 'x' give 'Nx' for orders 1 and 3.
    EXPECT_FALSE(local->localResultTable.IsEmpty());
    ASSERT_EQ(local->FetchFirst(), 0) << LastErrorMsg();
    EXPECT_EQ(Row(*local, {"OrderId"}), "1");
    ASSERT_EQ(local->FetchNext(), 0) << LastErrorMsg();
    EXPECT_EQ(Row(*local, {"OrderId"}), "3");
    EXPECT_EQ(local->FetchNext(), 200);
    EXPECT_EQ(local->Close(), 0) << LastErrorMsg();
}

TEST_P(QueryOpen, ParametersAreAskedOnceAndFoldedIntoTheSql) {
    // [Least] and [least] are one parameter, so the single answer 100 is used for both conditions
    // and the question is asked once.
    auto q = Make("SELECT OrderId FROM Orders WHERE Total > [Least] AND Region <> [least] ORDER BY OrderId");
    replies = {"100"};
    ASSERT_EQ(q->Open(0), 0) << LastErrorMsg();
    EXPECT_EQ(asked, std::vector<std::string>{"Least:"});
    ASSERT_EQ(q->FetchFirst(), 0);
    EXPECT_EQ(Row(*q, {"OrderId"}), "2");
    ASSERT_EQ(q->Close(), 0);
    // The answer is kept by this query object, so reopening asks nothing.
    ASSERT_EQ(q->Open(0), 0) << LastErrorMsg();  // remembered for this object
    EXPECT_EQ(asked.size(), 1u);
    q->Close();

    struct Case {
        const char* sql;
        const char* answer;  // null: cancel
        long rc;
        const char* rows;
    };
    // Each case gives an answer (null means cancel), the Open result expected, and the OrderIds
    // fetched; -9999 marks an answer that is not a number, including one that holds quotes or SQL
    // text.
    const Case cases[] = {
        {"SELECT OrderId FROM Orders WHERE Region = [R] ORDER BY OrderId", "'N'", 0, "1,3"},
        {"SELECT OrderId FROM Orders WHERE Region = [R] ORDER BY OrderId", "O'Neil", 0, ""},
        {"SELECT OrderId FROM Orders WHERE Total = [T] ORDER BY OrderId", "", 0, ""},
        {"SELECT OrderId FROM Orders WHERE Total <> [T] ORDER BY OrderId", "", 0, "1,2,3,4"},
        {"SELECT OrderId FROM Orders WHERE Total > [T] ORDER BY OrderId", "abc", -9999, ""},
        {"SELECT OrderId FROM Orders WHERE Total > [T] ORDER BY OrderId", "1' OR 'x'='x", -9999, ""},
        {"SELECT OrderId FROM Orders WHERE Total > [T] ORDER BY OrderId", "12abc", -9999, ""},
        {"SELECT OrderId FROM Orders WHERE Total > [T] ORDER BY OrderId", " 100 ", 0, "2,4"},
        {"SELECT OrderId FROM Orders WHERE Total > [T] ORDER BY OrderId", "-1.5", 0, "1,2,3,4"},
        // A numeral with an exponent is the number SQL reads in it.
        {"SELECT OrderId FROM Orders WHERE Total > [T] ORDER BY OrderId", " 1e2 ", 0, "2,4"},
        {"SELECT OrderId FROM Orders WHERE Total > [T] ORDER BY OrderId", "-.15E+1", 0, "1,2,3,4"},
        {"SELECT OrderId FROM Orders WHERE Total > [T] ORDER BY OrderId", "1e", -9999, ""},
        {"SELECT OrderId FROM Orders WHERE Total > [T] ORDER BY OrderId", "1e2x", -9999, ""},
        {"SELECT OrderId FROM Orders WHERE Total > [T] ORDER BY OrderId", nullptr, 96, ""},
    };
    // Without the engine's dialog templates the question cannot be asked.
    {
        size_t count = 0;
        const platform::DialogTemplate* engine = resources::EngineDialogs(count);
        // Registering the templates with a count of 0 hides them; the same table is registered
        // again with its real count so the cases below can ask.
        platform::RegisterDialogTemplates(engine, 0);
        replies = {"100"};
        auto p = Make("SELECT OrderId FROM Orders WHERE Total > [T]");
        EXPECT_EQ(p->Open(0), KZ_FORMATTED_ERROR);
        EXPECT_STREQ(LastErrorMsg(), "Error loading user input dialog.");
        EXPECT_EQ(p->cursor, nullptr);
        platform::RegisterDialogTemplates(engine, count);
    }
    for (const Case& c : cases) {
        replies.clear();
        if (c.answer) replies.push_back(c.answer);
        auto p = Make(c.sql);
        const long rc = p->Open(0);
        ASSERT_EQ(rc, c.rc) << c.sql << " " << (c.answer ? c.answer : "cancel") << "\n" << LastErrorMsg();
        if (rc == -9999) {
            // Every -9999 here carries the data-type message.
            EXPECT_STREQ(LastErrorMsg(), "Value is not compatible with the data type of the field.");
        }
        if (rc) {
            // Whatever the failure, cancel included, no cursor is left open.
            EXPECT_EQ(p->cursor, nullptr);
            continue;
        }
        std::string rows;
        for (long r = p->FetchFirst(); r == 0; r = p->FetchNext()) rows += (rows.empty() ? "" : ",") + Row(*p, {"OrderId"});
        EXPECT_EQ(rows, c.rows) << c.sql << " " << (c.answer ? c.answer : "cancel");
        p->Close();
    }
}

// A date answer in the international form is that date whatever the
// national order (here month first); one that is no valid date in either
// form is refused before the query runs, naming the parameter, and asked
// again by the next open.
TEST_P(QueryOpen, DateParametersAreReadAsTyped) {
    // The PostgreSQL table would outlive the test, so it is dropped before it is created.
    if (GetParam().source == Source::Db2) testpg::Query("DROP TABLE IF EXISTS events");
    Run({"CREATE TABLE EVENTS (ID NUMERIC(5,0), ONDAY DATE)", "INSERT INTO EVENTS VALUES (1, '1999-06-06')",
         "INSERT INTO EVENTS VALUES (2, '2024-02-29')"});
    AddTable("Events", cs, "EVENTS", {{"Id", KZCOL_NUMBER, 5, ""}, {"OnDay", KZCOL_DATE, 0, ""}});
    const char* sql = "SELECT Id FROM Events WHERE OnDay = [Day] ORDER BY Id";
    struct Case {
        const char* answer;
        const char* rows;  // null: refused
    };
    // Accepted: the international form, with padding or a one-digit month, and month-first
    // slashes. Refused: a day past the month's end, month 13, 29 February in 2023, and a day-first
    // date such as 13/01/2024.
    const Case cases[] = {
        {"1999-06-06", "1"}, {" 2024-02-29 ", "2"}, {"2024-2-29", "2"}, {"06/06/1999", "1"},
        {"02/29/2024", "2"}, {"2024-02-30", nullptr}, {"1999-13-01", nullptr}, {"2023-02-29", nullptr},
        {"02/30/2024", nullptr}, {"13/01/2024", nullptr}, {"soon", nullptr},
    };
    for (const Case& c : cases) {
        replies = {c.answer};
        auto q = Make(sql);
        const long rc = q->Open(0);
        if (!c.rows) {
            EXPECT_EQ(rc, KZ_FORMATTED_ERROR) << c.answer;
            EXPECT_NE(std::string(LastErrorMsg()).find("'Day'"), std::string::npos) << c.answer << ": " << LastErrorMsg();
            EXPECT_EQ(q->cursor, nullptr);
            continue;
        }
        ASSERT_EQ(rc, 0) << c.answer << "\n" << LastErrorMsg();
        std::string rows;
        for (long r = q->FetchFirst(); r == 0; r = q->FetchNext()) rows += (rows.empty() ? "" : ",") + Row(*q, {"Id"});
        EXPECT_EQ(rows, c.rows) << c.answer;
        q->Close();
    }
    asked.clear();
    // The first answer is no valid date, so the first Open fails; the second Open asks again,
    // which makes two questions, and takes 1999-06-06, the date of row 1.
    replies = {"1999-02-30", "1999-06-06"};
    auto q = Make(sql);
    EXPECT_EQ(q->Open(0), KZ_FORMATTED_ERROR);
    ASSERT_EQ(q->Open(0), 0) << LastErrorMsg();
    EXPECT_EQ(asked.size(), 2u);
    ASSERT_EQ(q->FetchFirst(), 0);
    EXPECT_EQ(Row(*q, {"Id"}), "1");
    q->Close();
}

TEST_P(QueryOpen, CalculatedColumnsAndTotals) {
    // A calculated alias can feed a later one: order 2's total of 150 gives Twice 300 and More
    // 301.
    auto q = Make("SELECT OrderId, Total * 2 AS Twice, Twice + 1 AS More FROM Orders WHERE OrderId = 2");
    ASSERT_EQ(q->Open(0), 0) << LastErrorMsg();
    ASSERT_EQ(q->FetchFirst(), 0) << LastErrorMsg();
    EXPECT_EQ(Row(*q, {"Twice", "More"}), "300|301");
    q->Close();
    // All three regions have sums above 100 (E 300, N 104.75, S 150), so HAVING keeps every group.
    auto t = Make("SELECT Region, SUM(Total) AS S, COUNT(OrderId) AS N, COUNT(*) AS R FROM Orders GROUP BY Region "
                  "HAVING SUM(Total) > 100 ORDER BY Region");
    ASSERT_EQ(t->Open(0), 0) << LastErrorMsg();
    std::string rows;
    for (long r = t->FetchFirst(); r == 0; r = t->FetchNext()) rows += Row(*t, {"Region", "S", "N", "R"}) + ";";
    EXPECT_EQ(rows, "E|300|1|1;N|104.75|2|2;S|150|1|1;");
    t->Close();
}

TEST_P(QueryOpen, DomainLookupsRunThroughTheQueryEngine) {
    KZSTRING v;
    long type = 0;
    ASSERT_EQ(QuerySum(&db, "TOTAL", "ORDERS", "WHERE REGION = 'N'", v, type), 0) << LastErrorMsg();
    EXPECT_EQ(v.FloatValue(), 104.75L);
    // Sorted by name, the last customer is Cy's.
    ASSERT_EQ(QueryLast(&db, "NAME", "CUSTOMERS", "ORDER BY NAME", v, type), 0) << LastErrorMsg();
    EXPECT_STREQ(v.Text(), "Cy's");
    // A lookup that matches no row still returns 0 and gives empty text.
    ASSERT_EQ(QueryFirst(&db, "NAME", "CUSTOMERS", "WHERE ID = 99", v, type), 0) << LastErrorMsg();
    EXPECT_STREQ(v.Text(), "");

    // Each total in its type: the average, count and sum are numbers, the
    // minimum and maximum take the column's type.
    struct Case {
        // QuerySum, QueryAvg and the other lookups share this signature, which lets the table
        // below hold any of them.
        long (*lookup)(KZDATABASE*, const char*, const char*, const char*, KZSTRING&, long&);
        const char* column;
        const char* rest;
        long double value;
        const char* text;
        long type;
    };
    // N averages 104.75 / 2 = 52.375; three totals exceed 50 (99.25, 150, 300); the smallest total
    // is 5.5; without region E the largest is 150.
    const Case cases[] = {
        {QueryAvg, "TOTAL", "WHERE REGION = 'N'", 52.375L, nullptr, KZTYPE_NUMBER},
        {QueryCount, "TOTAL", "WHERE TOTAL > 50", 3, nullptr, KZTYPE_NUMBER},
        {QueryMin, "TOTAL", "", 5.5L, nullptr, KZTYPE_NUMBER},
        {QueryMax, "TOTAL", "WHERE REGION <> 'E'", 150, nullptr, KZTYPE_NUMBER},
        {QueryMin, "NAME", "", 0, "Ann", KZTYPE_TEXT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.column) + " " + c.rest);
        type = 0;
        // The table is chosen by the column's first letter: NAME reads CUSTOMERS and TOTAL reads
        // ORDERS.
        ASSERT_EQ(c.lookup(&db, c.column, c.column[0] == 'N' ? "CUSTOMERS" : "ORDERS", c.rest, v, type), 0)
            << LastErrorMsg();
        if (c.text)
            EXPECT_STREQ(v.Text(), c.text);
        else
            EXPECT_EQ(v.FloatValue(), c.value);
        EXPECT_EQ(type, c.type);
    }
}

// The name member of each Kind becomes the suffix of that instance's test names.
INSTANTIATE_TEST_SUITE_P(Kinds, QueryOpen, ::testing::Values(Kind{"dBase", Source::Dbase}, Kind{"Oracle", Source::Oracle},
                                                           Kind{"DB2", Source::Db2}),
                         [](const auto& info) { return std::string(info.param.name); });

// Editable columns over hand-built designs: which columns may be changed.
class QueryEditable : public QueryTest {};

TEST_F(QueryEditable, Table) {
    AddSampleTables();
    struct Case {
        const char* sql;
        const char* editable;  // the shown columns that stay editable
    };
    const Case cases[] = {
        {"SELECT OrderId, Total FROM Orders", "OrderId,Total"},
        {"SELECT DISTINCT Region FROM Orders", ""},
        {"SELECT Region, SUM(Total) FROM Orders GROUP BY Region", ""},
        {"SELECT Orders.Total, Customers.Name FROM Orders, Customers", ""},
        // Customers' key is joined: one customer to many orders.
        {"SELECT Orders.Total, Customers.Name FROM Orders, Customers, Orders INNER JOIN Customers ON "
         "Orders.CustomerId = Customers.Id",
         "Total"},
        {"SELECT Customers.Name FROM Orders, Customers, Orders INNER JOIN Customers ON Orders.CustomerId = Customers.Id",
         "Name"},
        // Neither side's key is joined.
        {"SELECT Orders.Total, Customers.Name FROM Orders, Customers, Orders INNER JOIN Customers ON "
         "Orders.Region = Customers.City",
         ""},
        // One to one.
        {"SELECT Orders.Total, Customers.Name FROM Orders, Customers, Orders INNER JOIN Customers ON "
         "Orders.OrderId = Customers.Id",
         "Total,Name"},
        {"SELECT Total * 2 AS Twice, Total FROM Orders", "Total"},
    };
    for (const Case& c : cases) {
        auto q = Make(c.sql);
        ASSERT_TRUE(q);
        // Editability is worked out from the design alone, without opening the query; the result
        // columns not marked readOnly are collected in order.
        EXPECT_EQ(q->FindEditableColumns(), 0);
        std::string editable;
        for (auto* it = q->FirstColumnItem(); it; it = it->Next())
            if (it->Data()->resultColumn && !it->Data()->readOnly)
                editable += (editable.empty() ? "" : ",") + std::string(it->Data()->name.Text());
        EXPECT_EQ(editable, c.editable) << c.sql;
    }
}

// The uniqueness of a side needs every column of a key joined, and a key's
// table name matches whole.
TEST_F(QueryEditable, KeysMatchWholeNamesAndAllColumns) {
    // Lines has a two-column key and Line a one-column key; the shared prefix of their names
    // checks that a key's table name is matched whole.
    AddTable("Lines", "DSN=QEDBF;", Dbf("LINES.DBF"),
             {{"OrderId", KZCOL_NUMBER, 0, ""}, {"LineNo", KZCOL_NUMBER, 0, ""}, {"Qty", KZCOL_NUMBER, 0, ""}},
             {{"PK", KZKEY_PRIMARY, {{"OrderId", 0}, {"LineNo", 0}}}});
    AddTable("Line", "DSN=QEDBF;", Dbf("LINE.DBF"), {{"OrderId", KZCOL_NUMBER, 0, ""}, {"Note", KZCOL_TEXT, 9, ""}},
             {{"PK", KZKEY_PRIMARY, {{"OrderId", 0}}}});
    auto q = Make("SELECT Lines.Qty, Line.Note FROM Lines, Line, Lines INNER JOIN Line ON Lines.OrderId = Line.OrderId");
    ASSERT_EQ(q->FindEditableColumns(), 0);
    // Line's whole key is joined, Lines' only half: Lines is the many side.
    KZQUERYJOIN* j = q->joins.First()->Data();
    EXPECT_EQ(j->leftUnique, 0);
    EXPECT_EQ(j->rightUnique, 1);
    // The many side's column stays editable, while the unique side's column becomes read-only when
    // both sides are shown.
    EXPECT_EQ(q->Column("Qty")->readOnly, 0);
    EXPECT_EQ(q->Column("Note")->readOnly, 1);
}

// Parameters asked from a worker thread go through the dialog handler.
TEST_F(QueryEditable, ParameterFromAWorkerThread) {
    AddSampleTables();
    // The counter is atomic because the handler may be called from the worker thread.
    std::atomic<int> calls{0};
    platform::SetDialogHandler([&](unsigned long, long, std::vector<platform::DialogItem>& items) -> long {
        ++calls;
        items.back().text = "12.5";
        return platform::DID_OK;
    });
    auto q = Make("SELECT OrderId FROM Orders WHERE Total > [Min]");
    std::thread worker([&] {
        for (int i = 0; i < 3; ++i) {
            KZSTRING v;
            long type = 0;
            // Three evaluations in a row, yet only one dialog call, so the first answer is kept
            // and reused.
            EXPECT_EQ(KZQUERY::EvalColumnName(q.get(), "[Min]", 0, v, type, 0), 0);
            EXPECT_STREQ(v.Text(), "12.5");
            EXPECT_EQ(type, 2);
        }
    });
    worker.join();
    EXPECT_EQ(calls.load(), 1);
    platform::SetDialogHandler(nullptr);
}

}  // namespace

namespace {

// Correlation names: A .. Z, AA .. AZ without the SQL words AS and AT,
// then AAA; a design that would need names past ten letters is refused.
TEST_F(QueryEditable, CorrelationNames) {
    // Opening in append mode creates the SQLite file if it is absent, so the connection string
    // names an existing file.
    std::ofstream(dir / "ora.db", std::ios::app).flush();
    const std::string cs = "DSN=QEOR;SRVR=" + (dir / "ora.db") + ";";
    // Only the login dialog is confirmed; any other dialog is cancelled.
    platform::SetDialogHandler([](unsigned long, long id, std::vector<platform::DialogItem>&) -> long {
        return id == KZDLG_ORACLE_LOGIN ? platform::DID_OK : platform::DID_CANCEL;
    });
    {
        KZDB conn(&db);
        ASSERT_EQ(conn.Connect(cs.c_str()), 0) << LastErrorMsg();
        ASSERT_EQ(conn.Execute("CREATE TABLE ONE (N NUMBER(5,0))"), 0) << LastErrorMsg();
        ASSERT_EQ(conn.Execute("INSERT INTO ONE VALUES (7)"), 0) << LastErrorMsg();
        conn.Disconnect();
    }
    AddTable("One", cs, "ONE", {{"N", KZCOL_NUMBER, 5, ""}});
    // Each extra copy of One in the FROM list needs its own correlation name; 60 copies use names
    // up to three letters.
    auto sourcesSql = [](int n) {
        std::string sql = "SELECT One.N FROM One";
        for (int i = 1; i < n; ++i) sql += ", One";
        return sql;
    };
    auto q = Make(sourcesSql(60));
    ASSERT_EQ(q->Open(1), 0) << LastErrorMsg();
    std::vector<std::string> names;
    for (auto* it = q->FirstSourceItem(); it; it = it->Next()) names.push_back(it->Data()->correlationName);
    EXPECT_EQ(names[0], "A");
    EXPECT_EQ(names[25], "Z");
    EXPECT_EQ(names[26], "AA");
    // A to Z fill positions 0 to 25 and AA starts at 26; AS and AT are skipped, so AR at 43 is
    // followed by AU at 44, and AZ at 49 is followed by AAA at 50.
    EXPECT_EQ(names[44], "AU");  // AS and AT skipped
    EXPECT_EQ(names[50], "AAA");
    ASSERT_EQ(q->FetchFirst(), 0) << LastErrorMsg();
    EXPECT_STREQ(q->Data("N")->Text(), "7");
    q->Close();

    // 26 names of each length from 1 to 10, less the two words.
    auto tooMany = Make(sourcesSql(259));
    EXPECT_EQ(tooMany->Open(1), -9999);
    // The refused open leaves no cursor behind.
    EXPECT_EQ(tooMany->cursor, nullptr);
    platform::SetDialogHandler(nullptr);
}

}  // namespace
