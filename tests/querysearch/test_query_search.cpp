// Search in an open query, on a real dBase directory, Oracle-kind files and
// PostgreSQL behind a DB2 kind. The rows a search fetched from the data source are
// counted from the query row log: every row fetched from the cursor is
// appended to its record file once.
//
// The 12-row fixture, in the order of "ORDER BY Name, Amount":
//   1 Abel 10 'red x'     5 Evans 50 'green x'   9 Green 73 'red'
//   2 Baker 20 (none)     6 Fox 60 'blue'       10 Hill 100 'x marks'
//   3 Carter 30 'blue'    7 Green 71 'red'      11 Irwin 110 'blue'
//   4 Dale 40 'Red'       8 Green 72 'blue'     12 O'Brien 120 'red'
// Day is the first of month n for the row holding Amount 10 n (Green: 7, 8, 9).
// The rows are stored in another order (kPhysical), which the unsorted
// query shows.
#include "tests/query/query_fixture.h"
#include "tests/common/rowlog_path.h"

#include <strings.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

#include "access/kzdb.h"
#include "platform/dialog.h"
#include "platform/msgqueue.h"
#include "sql/kzfunction.h"
#include "tests/db2bridge/pg_database.h"

using namespace qtest;

namespace {

struct Person {
    const char* name;
    int amount;
    int month;
    const char* note;  // null: no value
};

const Person kSorted[12] = {
    {"Abel", 10, 1, "red x"},   {"Baker", 20, 2, nullptr},  {"Carter", 30, 3, "blue"},   {"Dale", 40, 4, "Red"},
    {"Evans", 50, 5, "green x"}, {"Fox", 60, 6, "blue"},     {"Green", 71, 7, "red"},     {"Green", 72, 8, "blue"},
    {"Green", 73, 9, "red"},    {"Hill", 100, 10, "x marks"}, {"Irwin", 110, 11, "blue"}, {"O'Brien", 120, 12, "red"},
};
// Stored order: sorted row numbers.
const int kPhysical[12] = {12, 3, 8, 1, 10, 5, 7, 2, 11, 9, 4, 6};

const char* kSortedSql = "SELECT Name, Amount, Day, Note FROM People ORDER BY Name, Amount";

// Rows fetched from the data source since the query was opened.
long Fetches(KZQUERY& q) {
    // The row log's appends wait in memory up to a block.
    EXPECT_EQ(q.FlushRowLog(), 0);
    std::ifstream in(qtest::OpenRowLogPath(q.recordFileName), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    long records = 0;
    for (size_t at = 0; at + 4 <= bytes.size(); ++records) {
        const auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])); };
        at += 4 + (b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24);
    }
    return records;
}

KZQUERYCOLUMN* ResultColumn(KZQUERY& q, const char* name) {
    for (auto* it = q.FirstColumnItem(); it; it = it->Next())
        if (it->Data()->resultColumn && it->Data()->name.IComp(name) == 0) return it->Data();
    ADD_FAILURE() << "no result column " << name;
    return nullptr;
}

// One search: the arguments in the order of Search.
struct Find {
    long start;
    long stop;
    unsigned long includeStart;
    const char* column;
    const char* text;
    unsigned long matchCase;
    long part;
    unsigned long forward;
};

std::string Show(const Find& f) {
    return std::string(f.column) + " '" + f.text + "' part " + std::to_string(f.part) + " case " +
           std::to_string(f.matchCase) + (f.forward ? " forward" : " backward") + " from " + std::to_string(f.start) +
           (f.includeStart ? " incl" : " excl") + " to " + std::to_string(f.stop);
}

class SearchTest : public QueryTest {
protected:
    void SetUp() override {
        QueryTest::SetUp();
        KZFUNCTION::LoadLibrary();
        // A host window that runs Upper, which the candidate query of a
        // case-insensitive search calls.
        window = platform::CreateWindow(
            [](platform::WindowId, std::uint32_t msg, platform::MsgParam mp1,
               platform::MsgParam mp2) -> platform::MsgResult {
                if (msg != KZMSG_HOST_FUNCTION || std::strcmp(reinterpret_cast<const char*>(mp1), "Upper") != 0)
                    return 0;
                auto* call = reinterpret_cast<KZFUNCTIONCALL*>(mp2);
                KZHOSTCALLSCOPE scope(call);
                call->reply.Str(call->argc > 0 ? call->argv[0]->Text() : "");
                call->reply.Upper();
                return reinterpret_cast<platform::MsgResult>(call->reply.Text());
            });
        db.Close();
        ASSERT_EQ(db.Open(appPath.c_str(), queue.id(), window), 0) << LastErrorMsg();
        std::filesystem::create_directories(dir.path / "dbf");
        cs = "DSN=QEDBF;DB=" + (dir / "dbf") + ";";
        Fill(cs, "PEOPLE");
        AddTable("People", cs, "PEOPLE",
                 {{"Name", KZCOL_TEXT, 20, ""}, {"Amount", KZCOL_NUMBER, 10, ""}, {"Day", KZCOL_DATE, 0, ""},
                  {"Note", KZCOL_TEXT, 20, ""}});
    }

    void TearDown() override {
        QueryTest::TearDown();
        platform::DestroyWindow(window);
        KZFUNCTION::UnloadLibrary();
    }

    // The fixture's rows, in their stored order, in a new table.
    void Fill(const std::string& connect, const std::string& table) {
        const std::string create =
            "CREATE TABLE " + table + " (NAME CHAR(20), AMOUNT NUMERIC(10,0), DAY DATE, NOTE CHAR(20))";
        Run({create.c_str()}, connect);
        for (int row : kPhysical) {
            const Person& p = kSorted[row - 1];
            char day[16];
            std::snprintf(day, sizeof day, "2024-%02d-01", p.month);
            std::string note = p.note ? "'" + std::string(p.note) + "'" : "NULL";
            std::string name = p.name;
            if (name == "O'Brien") name = "O''Brien";
            const std::string sql = "INSERT INTO " + table + " VALUES ('" + name + "', " +
                                    std::to_string(p.amount) + ", [d'" + day + "'], " + note + ")";
            Run({sql.c_str()}, connect);
        }
    }

    void Run(std::initializer_list<const char*> sql, std::string connect = "") {
        KZDB conn(&db);
        if (connect.empty()) connect = cs;
        ASSERT_EQ(conn.Connect(connect.c_str()), 0) << LastErrorMsg();
        for (const char* s : sql) ASSERT_EQ(conn.Execute(s), 0) << s << "\n" << LastErrorMsg();
        conn.Disconnect();
    }

    std::unique_ptr<KZQUERY> Open(const std::string& sql) {
        auto q = Make(sql);
        if (!q) return q;
        EXPECT_EQ(q->Open(0), 0) << sql << "\n" << LastErrorMsg();
        EXPECT_EQ(q->rowLogInUse, 1);
        return q;
    }

    // The row found, after checking the search succeeded.
    static long Search(KZQUERY& q, const Find& f) {
        long found = -1;
        const long rc = q.Search(f.start, f.stop, f.includeStart, ResultColumn(q, f.column), f.text, f.matchCase,
                                 f.part, f.forward, found);
        EXPECT_EQ(rc, 0) << Show(f) << "\n" << LastErrorMsg();
        return found;
    }

    // The amount of a visible row, which names the row in the fixture.
    static std::string AmountAt(KZQUERY& q, long row) {
        if (row == 0) return "none";
        if (q.FetchAbsolute(row) != 0) return "fetch failed";
        return q.Data("Amount")->Text();
    }

    std::string cs;
    platform::MessageQueue queue;
    platform::WindowId window = 0;
};

// A search on the first sorted column bisects: the lowest matching row
// forwards, the highest backwards, within the bounds.
TEST_F(SearchTest, BisectionOnTheSortColumn) {
    struct Case {
        Find find;
        long row;
    };
    const Case cases[] = {
        {{0, 0, 1, "Name", "Green", 1, 0, 1}, 7},
        {{0, 0, 1, "Name", "Green", 1, 0, 0}, 9},
        {{0, 0, 1, "Name", "Gr", 1, 1, 1}, 7},
        {{0, 0, 1, "Name", "Gr", 1, 1, 0}, 9},
        {{0, 0, 1, "Name", "Ca", 1, 1, 1}, 3},
        {{0, 0, 1, "Name", "Abel", 1, 0, 0}, 1},
        {{0, 0, 1, "Name", "O'Brien", 1, 0, 1}, 12},
        {{0, 0, 1, "Name", "green", 1, 0, 1}, 0},  // case counts
        {{0, 0, 1, "Name", "Gx", 1, 1, 1}, 0},
        {{0, 0, 1, "Name", "Zed", 1, 0, 1}, 0},
        {{0, 0, 1, "Name", "", 1, 0, 1}, 0},
        // Bounds.
        {{8, 0, 1, "Name", "Green", 1, 0, 1}, 8},
        {{8, 0, 0, "Name", "Green", 1, 0, 1}, 9},
        {{9, 0, 0, "Name", "Green", 1, 0, 1}, 0},
        {{8, 0, 0, "Name", "Green", 1, 0, 0}, 7},
        {{0, 8, 1, "Name", "Green", 1, 0, 1}, 7},
        {{0, 8, 1, "Name", "Green", 1, 0, 0}, 9},
        {{0, 8, 0, "Name", "Green", 1, 0, 1}, 7},
        {{12, 8, 1, "Name", "Green", 1, 0, 0}, 9},  // backward between both bounds
        {{12, 10, 1, "Name", "Green", 1, 0, 0}, 0},
        {{2, 6, 1, "Name", "Green", 1, 0, 1}, 0},
        {{1, 0, 0, "Name", "Abel", 1, 0, 0}, 0},  // nothing before the first row
        {{12, 0, 0, "Name", "O'Brien", 1, 0, 1}, 0},
    };
    for (const Case& c : cases) {
        auto q = Open(kSortedSql);
        ASSERT_TRUE(q && q->IsOpen());
        EXPECT_EQ(Search(*q, c.find), c.row) << Show(c.find);
        // About log2(12) probes and a walk over the three Greens.
        EXPECT_LE(Fetches(*q), 7) << Show(c.find);
        EXPECT_EQ(q->Close(), 0);
    }

    // A number column sorted descending.
    auto q = Open("SELECT Name, Amount, Day FROM People ORDER BY Amount DESC");
    for (const auto& [find, row] : std::vector<std::pair<Find, long>>{
             {{0, 0, 1, "Amount", "72", 0, 0, 1}, 5},
             {{0, 0, 1, "Amount", "72.0", 0, 0, 0}, 5},
             {{0, 0, 1, "Amount", "75", 0, 0, 1}, 0},
         })
        EXPECT_EQ(Search(*q, find), row) << Show(find);
    EXPECT_EQ(q->Close(), 0);

    q = Open("SELECT Name, Amount FROM People ORDER BY Name DESC, Amount DESC");
    EXPECT_EQ(Search(*q, {0, 0, 1, "Name", "Green", 1, 0, 1}), 4);
    EXPECT_EQ(Search(*q, {0, 0, 1, "Name", "Green", 1, 0, 0}), 6);
    EXPECT_EQ(AmountAt(*q, 4), "73");
    EXPECT_EQ(Search(*q, {0, 0, 1, "Name", "Ca", 1, 1, 1}), 10);
}

// Bisection over thousands of rows fetches about log2 of them.
TEST_F(SearchTest, BisectionFetchesLogarithmicallyMany) {
    Run({"CREATE TABLE BIG (NAME CHAR(10), N NUMERIC(10,0))"});
    {
        KZDB conn(&db);
        ASSERT_EQ(conn.Connect(cs.c_str()), 0) << LastErrorMsg();
        ASSERT_EQ(conn.BeginTrans(), 0) << LastErrorMsg();
        char sql[96];
        for (int i = 0; i < 3000; ++i) {
            std::snprintf(sql, sizeof sql, "INSERT INTO BIG VALUES ('K%05d', %d)", (2999 - i) / 3, 2999 - i);
            ASSERT_EQ(conn.Execute(sql), 0) << LastErrorMsg();
        }
        ASSERT_EQ(conn.CommitTrans(), 0) << LastErrorMsg();
        conn.Disconnect();
    }
    AddTable("Big", cs, "BIG", {{"Name", KZCOL_TEXT, 10, ""}, {"N", KZCOL_NUMBER, 10, ""}});
    for (const auto& [forward, row] : {std::pair<unsigned long, long>{1, 1501}, {0, 1503}}) {
        auto q = Open("SELECT Name, N FROM Big ORDER BY Name, N");
        EXPECT_EQ(Search(*q, {0, 0, 1, "Name", "K00500", 1, 0, forward}), row);
        EXPECT_LE(Fetches(*q), 12 + 1 + 3);  // log2(3000) probes, the walk
        ASSERT_EQ(q->FetchAbsolute(row), 0);
        EXPECT_STREQ(q->Data("N")->Text(), std::to_string(row - 1).c_str());
    }
}

// Which way a search goes shows in what it fetches: a scan fetches every
// row up to the one found.
TEST_F(SearchTest, StrategyChoice) {
    struct Case {
        const char* sql;
        Find find;
        long row;
        long fetches;  // at least (scan) or at most (bisection, candidates)
        bool scans;
    };
    const char* byAmount = "SELECT Name, Amount, Day, Note FROM People ORDER BY Amount";
    const Case cases[] = {
        // Beginning and contains on a number column never bisect.
        {byAmount, {1, 0, 1, "Amount", "11", 0, 1, 1}, 11, 11, true},
        {byAmount, {1, 0, 1, "Amount", "11", 0, 2, 1}, 11, 11, true},
        {byAmount, {1, 0, 1, "Amount", "110", 0, 0, 1}, 11, 5, false},
        // Case-insensitive on the sort column: the data source finds the
        // candidate sort values.
        {kSortedSql, {1, 0, 1, "Name", "irwin", 0, 0, 1}, 11, 6, false},
        {kSortedSql, {1, 0, 1, "Name", "IRW", 0, 1, 1}, 11, 6, false},
        {kSortedSql, {1, 0, 1, "Note", "x marks", 1, 0, 1}, 10, 6, false},
        // No sorted column: a scan.
        {"SELECT Name, Amount FROM People", {1, 0, 1, "Name", "Fox", 1, 0, 1}, 12, 12, true},
    };
    for (const Case& c : cases) {
        auto q = Open(c.sql);
        ASSERT_TRUE(q && q->IsOpen());
        EXPECT_EQ(Search(*q, c.find), c.row) << c.sql << ": " << Show(c.find);
        if (c.scans)
            EXPECT_GE(Fetches(*q), c.fetches) << c.sql << ": " << Show(c.find);
        else
            EXPECT_LE(Fetches(*q), c.fetches) << c.sql << ": " << Show(c.find);
        EXPECT_EQ(q->Close(), 0);
    }
}

// Scans: bounds, the wrap-around pass (no start row) and empty values, on
// the stored order.
TEST_F(SearchTest, ScanBoundsAndWrapAround) {
    auto q = Open("SELECT Name, Amount, Note FROM People");
    // Stored rows 4, 5 and 6 hold an "x" in Note; row 8 none.
    struct Case {
        long current;  // fetched before the search; 0 none
        Find find;
        long row;
    };
    const Case cases[] = {
        {0, {5, 0, 0, "Note", "x", 1, 2, 1}, 6},
        {0, {5, 0, 1, "Note", "x", 1, 2, 1}, 5},
        {0, {5, 0, 0, "Note", "x", 1, 2, 0}, 4},
        {0, {4, 0, 0, "Note", "x", 1, 2, 0}, 0},
        {0, {7, 0, 1, "Note", "x", 1, 2, 1}, 0},
        {0, {1, 5, 1, "Note", "x", 1, 2, 1}, 4},
        {0, {1, 3, 1, "Note", "x", 1, 2, 1}, 0},
        {0, {12, 6, 1, "Note", "x", 1, 2, 0}, 6},
        {0, {1, 0, 1, "Note", "", 1, 0, 1}, 8},
        {0, {1, 0, 1, "Note", "RED", 0, 0, 1}, 1},
        {0, {2, 0, 1, "Note", "RED", 1, 0, 1}, 0},
        // Wrap-around: forward from the first row to the one before the
        // current row, backward from the last to the one after it.
        {7, {0, 0, 1, "Note", "x", 1, 2, 1}, 4},
        {3, {0, 0, 1, "Note", "x", 1, 2, 1}, 0},
        {3, {0, 0, 1, "Note", "x", 1, 2, 0}, 6},
        {6, {0, 0, 1, "Note", "x", 1, 2, 0}, 0},
    };
    for (const Case& c : cases) {
        if (c.current) {
            ASSERT_EQ(q->FetchAbsolute(c.current), 0);
        }
        EXPECT_EQ(Search(*q, c.find), c.row) << "current " << c.current << ": " << Show(c.find);
    }
}

// Searches through the candidate query: a condition on the searched column
// added to the user SQL, each candidate located by bisection.
TEST_F(SearchTest, CandidateQuery) {
    auto q = Open(kSortedSql);
    struct Case {
        Find find;
        long row;
    };
    const Case cases[] = {
        {{0, 0, 1, "Note", "blue", 1, 0, 1}, 3},
        {{0, 0, 1, "Note", "blue", 1, 0, 0}, 11},
        {{4, 0, 0, "Note", "blue", 1, 0, 1}, 6},
        {{7, 0, 1, "Note", "blue", 1, 0, 1}, 8},   // inside the run of Greens
        {{9, 0, 1, "Note", "blue", 1, 0, 0}, 8},
        {{9, 0, 0, "Note", "red", 1, 0, 0}, 7},
        {{0, 0, 1, "Note", "red", 1, 0, 1}, 7},    // = 'red'
        {{0, 0, 1, "Note", "RED", 0, 0, 1}, 4},    // UPPER(...) = 'RED'
        {{0, 0, 1, "Note", "red", 0, 1, 0}, 12},   // LIKE 'RED%'
        {{0, 0, 1, "Note", "x", 1, 2, 1}, 1},      // LIKE '%x%'
        {{2, 0, 0, "Note", "x", 1, 2, 1}, 5},
        {{0, 0, 1, "Note", "", 1, 0, 1}, 2},       // IS NULL
        {{0, 0, 1, "Name", "o'b", 0, 1, 1}, 12},   // LIKE 'O''B%'
        {{0, 0, 1, "Name", "o' OR 'a'='a", 0, 2, 1}, 0},
        {{0, 0, 1, "Amount", "72", 0, 0, 1}, 8},   // = 72
        {{0, 0, 1, "Amount", "72.5", 0, 0, 1}, 0},
        {{0, 0, 1, "Day", "08/01/2024", 0, 0, 1}, 8},
        {{0, 0, 1, "Day", "08/02/2024", 0, 0, 0}, 0},
        {{0, 0, 1, "Day", "2024-08-01", 0, 0, 1}, 8},  // the international form
    };
    for (const Case& c : cases) EXPECT_EQ(Search(*q, c.find), c.row) << Show(c.find);

    // A text that is no value of the column's type, or a date out of range.
    for (const char* bad : {"no date", "2024-08-32", "13/01/2024"}) {
        long found = -1;
        EXPECT_EQ(q->Search(0, 0, 1, ResultColumn(*q, "Day"), bad, 0, 0, 1, found), -9999) << bad;
        EXPECT_STREQ(LastErrorMsg(), "Value is not compatible with the data type of the field.");
        EXPECT_EQ(found, 0);
    }
    EXPECT_EQ(q->Close(), 0);

    // Number and date sort values are located by value.
    for (const char* sql : {"SELECT Name, Amount, Day, Note FROM People ORDER BY Amount",
                            "SELECT Name, Amount, Day, Note FROM People ORDER BY Day"}) {
        q = Open(sql);
        EXPECT_EQ(Search(*q, {0, 0, 1, "Note", "x marks", 1, 0, 1}), 10) << sql;
        EXPECT_EQ(Search(*q, {0, 0, 1, "Note", "blue", 1, 0, 0}), 11) << sql;
        EXPECT_LE(Fetches(*q), 10) << sql;
        EXPECT_EQ(q->Close(), 0);
    }

    // In a descending query the nearest candidate comes first either way.
    q = Open("SELECT Name, Amount, Note FROM People ORDER BY Name DESC, Amount DESC");
    EXPECT_EQ(Search(*q, {0, 0, 1, "Note", "blue", 1, 0, 1}), 2);
    EXPECT_EQ(Search(*q, {0, 0, 1, "Note", "blue", 1, 0, 0}), 10);
    EXPECT_EQ(Search(*q, {3, 0, 0, "Note", "blue", 1, 0, 1}), 5);
    EXPECT_EQ(AmountAt(*q, 5), "72");
}

TEST_F(SearchTest, EmptyQueryFailuresAndEdits) {
    // An empty result: every way of searching finds nothing.
    auto q = Open("SELECT Name, Amount, Note FROM People WHERE Amount > 1000 ORDER BY Name");
    for (const Find& f : {Find{0, 0, 1, "Name", "Green", 1, 0, 1}, Find{0, 0, 1, "Name", "Green", 1, 0, 0},
                          Find{0, 0, 1, "Note", "red", 1, 0, 1}, Find{0, 0, 1, "Amount", "1", 0, 2, 0},
                          Find{0, 0, 1, "Amount", "1", 0, 2, 1}})
        EXPECT_EQ(Search(*q, f), 0) << Show(f);

    // A column of another query.
    auto other = Make(kSortedSql);
    long found = -1;
    EXPECT_EQ(q->Search(0, 0, 1, ResultColumn(*other, "Name"), "Green", 1, 0, 1, found), -9999);
    EXPECT_STREQ(LastErrorMsg(), "Invalid column pointer passed to query search.");
    EXPECT_EQ(found, 0);
    EXPECT_EQ(q->Close(), 0);
    EXPECT_EQ(q->Search(0, 0, 1, ResultColumn(*q, "Name"), "Green", 1, 0, 1, found), 100);

    // Rows inserted or updated through the query may break the order: the
    // search scans.
    q = Open(kSortedSql);
    q->updatedRows = 1;
    EXPECT_EQ(Search(*q, {1, 0, 1, "Name", "Irwin", 1, 0, 1}), 11);
    EXPECT_GE(Fetches(*q), 11);
    EXPECT_EQ(q->Close(), 0);

    // A row inserted through the query stands after the last row, out of
    // the sort order: only a scan finds it.
    q = Open(kSortedSql);
    ASSERT_EQ(q->FetchFirst(), 0) << LastErrorMsg();
    for (auto [column, value] : {std::pair{"Name", "Aaron"}, {"Amount", "5"}, {"Note", "new"}}) {
        KZSTRING v;
        v.Str(value);
        ASSERT_EQ(q->SetColumnData(column, v), 0) << column << " " << LastErrorMsg();
    }
    ASSERT_EQ(q->Insert(), 0) << LastErrorMsg();
    ASSERT_EQ(q->InsertedRowCount(), 1);
    EXPECT_EQ(Search(*q, {1, 0, 1, "Name", "Aaron", 1, 0, 1}), 13);
    EXPECT_EQ(Search(*q, {0, 0, 1, "Name", "aaron", 0, 0, 0}), 13);
    EXPECT_EQ(Search(*q, {1, 0, 1, "Note", "new", 1, 0, 1}), 13);
    EXPECT_EQ(AmountAt(*q, 13), "5");
    EXPECT_EQ(q->Close(), 0);
}

// The candidate statement over a local result table, here a copy of the
// rows in an Oracle-kind work data source while the cursor reads dBase: the
// condition's literal is the work data source's, and the candidates come in
// the query's own order.
TEST_F(SearchTest, CandidateStatementOnTheWorkDataSource) {
    std::ofstream(dir / "work.db", std::ios::app).flush();
    const std::string work = "DSN=QEOR;SRVR=" + (dir / "work.db") + ";";
    platform::SetDialogHandler([](unsigned long, long, std::vector<platform::DialogItem>&) -> long {
        return platform::DID_OK;  // the Oracle-kind login
    });
    Fill(work, "RESULT1");
    db.SetWorkConnectString(work.c_str());
    struct Case {
        const char* sql;
        Find find;
        long row;
    };
    const char* descending = "SELECT Name, Amount, Day, Note FROM People ORDER BY Name DESC, Amount DESC";
    const Case cases[] = {
        {kSortedSql, {0, 0, 1, "Note", "blue", 1, 0, 1}, 3},
        {kSortedSql, {0, 0, 1, "Note", "blue", 1, 0, 0}, 11},
        {kSortedSql, {7, 0, 1, "Note", "blue", 1, 0, 1}, 8},
        {kSortedSql, {0, 0, 1, "Note", "RED", 0, 0, 1}, 4},
        {kSortedSql, {0, 0, 1, "Note", "", 1, 0, 1}, 2},
        {kSortedSql, {0, 0, 1, "Name", "o'b", 0, 1, 1}, 12},
        {kSortedSql, {0, 0, 1, "Name", "o' OR 'a'='a", 0, 2, 1}, 0},
        {kSortedSql, {0, 0, 1, "Amount", "72", 0, 0, 1}, 8},
        {kSortedSql, {0, 0, 1, "Day", "08/01/2024", 0, 0, 1}, 8},
        {kSortedSql, {0, 0, 1, "Note", "x", 1, 2, 0}, 10},
        {descending, {0, 0, 1, "Note", "blue", 1, 0, 1}, 2},
        {descending, {0, 0, 1, "Note", "blue", 1, 0, 0}, 10},
        {descending, {3, 0, 0, "Note", "blue", 1, 0, 1}, 5},
        {descending, {0, 0, 1, "Note", "x", 1, 2, 1}, 3},
    };
    for (const Case& c : cases) {
        auto q = Open(c.sql);
        ASSERT_TRUE(q && q->IsOpen());
        q->localResultTable.Str("RESULT1");
        EXPECT_EQ(Search(*q, c.find), c.row) << c.sql << ": " << Show(c.find);
        EXPECT_LE(Fetches(*q), 8) << c.sql << ": " << Show(c.find);
        q->localResultTable.Str("");  // the copy stays for the next case
        EXPECT_EQ(q->Close(), 0);
    }
    auto q = Open(kSortedSql);
    q->localResultTable.Str("RESULT1");
    long found = -1;
    EXPECT_EQ(q->Search(0, 0, 1, ResultColumn(*q, "Day"), "no date", 0, 0, 1, found), -9999);
    EXPECT_STREQ(LastErrorMsg(), "Value is not compatible with the data type of the field.");
    // A statement the work data source refuses is an error, not "not found".
    q->localResultTable.Str("NO_SUCH_TABLE");
    EXPECT_NE(q->Search(0, 0, 1, ResultColumn(*q, "Note"), "red", 1, 0, 1, found), 0);
    EXPECT_EQ(found, 0);
    q->localResultTable.Str("");
    EXPECT_EQ(q->Close(), 0);
    platform::SetDialogHandler(nullptr);
}

// A query the engine evaluates itself (a condition the data source cannot
// compute) keeps its rows in a work table of the work data source, here an
// Oracle-kind file while the cursor's sources are dBase: the search asks
// that table for the candidates, ascending or descending as the query.
TEST_F(SearchTest, LocalResultOnAnotherWorkDataSource) {
    std::ofstream(dir / "work.db", std::ios::app).flush();
    const std::string work = "DSN=QEOR;SRVR=" + (dir / "work.db") + ";";
    platform::SetDialogHandler([](unsigned long, long, std::vector<platform::DialogItem>&) -> long {
        return platform::DID_OK;  // the Oracle-kind login
    });
    db.SetWorkConnectString(work.c_str());
    const char* local = "SELECT Name, Amount, Day, Note FROM People WHERE Name & '' <> 'Nobody' ORDER BY Name, Amount";
    const char* descending =
        "SELECT Name, Amount, Day, Note FROM People WHERE Name & '' <> 'Nobody' ORDER BY Name DESC, Amount DESC";
    struct Case {
        const char* sql;
        Find find;
        long row;
    };
    const Case cases[] = {
        {local, {0, 0, 1, "Name", "Green", 1, 0, 1}, 7},
        {local, {0, 0, 1, "Name", "Green", 1, 0, 0}, 9},
        {local, {0, 0, 1, "Note", "blue", 1, 0, 1}, 3},
        {local, {0, 0, 1, "Note", "blue", 1, 0, 0}, 11},
        {local, {0, 0, 1, "Note", "RED", 0, 0, 1}, 4},
        {local, {0, 0, 1, "Name", "o'b", 0, 1, 1}, 12},
        {local, {0, 0, 1, "Day", "08/01/2024", 0, 0, 1}, 8},
        {local, {0, 0, 1, "Note", "", 1, 0, 1}, 2},
        {descending, {0, 0, 1, "Note", "blue", 1, 0, 1}, 2},
        {descending, {0, 0, 1, "Note", "blue", 1, 0, 0}, 10},
        {descending, {3, 0, 0, "Note", "blue", 1, 0, 1}, 5},
        {descending, {0, 0, 1, "Name", "green", 0, 0, 1}, 4},
    };
    for (const char* sql : {local, descending}) {
        auto q = Make(sql);
        ASSERT_TRUE(q);
        ASSERT_EQ(q->Open(0), 0) << LastErrorMsg();
        ASSERT_FALSE(q->localResultTable.IsEmpty());
        for (const Case& c : cases) {
            if (c.sql == sql) {
                EXPECT_EQ(Search(*q, c.find), c.row) << c.sql << ": " << Show(c.find);
            }
        }
        EXPECT_EQ(q->Close(), 0);
    }
    platform::SetDialogHandler(nullptr);
}

// A candidate query that cannot name the searched column (its source
// stands on another table, as while a source is copied) leaves the search
// to a row scan.
TEST_F(SearchTest, CandidateQueryWithoutTheColumnScans) {
    auto q = Open(kSortedSql);
    KZQUERYSOURCE* source = q->FirstSourceItem()->Data();
    const std::string table = source->tableName.Text();
    source->tableName.Str("PEOPLE_COPY");
    EXPECT_EQ(Search(*q, {1, 0, 1, "Note", "x marks", 1, 0, 1}), 10);
    EXPECT_GE(Fetches(*q), 10);
    source->tableName.Str(table.c_str());
    EXPECT_EQ(q->Close(), 0);
}

// PostgreSQL behind a DB2 kind, its text column sorted byte-wise with mixed
// case: a case-sensitive search bisects, a case-insensitive one scans (the
// DB2 kind asks for no candidates).
TEST_F(SearchTest, MixedCaseOnDb2) {
    const std::string pgcs = "DSN=QEDBM;DB=" + testpg::Database() + ";";
    testpg::Query("DROP TABLE IF EXISTS words");
    testpg::Query("DROP TABLE IF EXISTS grps");
    testpg::Query("CREATE TABLE words (id INTEGER PRIMARY KEY, name VARCHAR(20), grp INTEGER)");
    testpg::Query("CREATE TABLE grps (id INTEGER PRIMARY KEY, title VARCHAR(20))");
    testpg::Query("INSERT INTO grps VALUES (1, 'all')");
    const char* words[] = {"eve", "Bob", "apple", "Zed", "carl", "Dan", "bob", "Apple", "adam", "Eve", "dan", "Carl"};
    for (int i = 0; i < 12; ++i)
        testpg::Query("INSERT INTO words VALUES (" + std::to_string(i + 1) + ", '" + words[i] + "', 1)");
    AddTable("Words", pgcs, "WORDS",
             {{"Id", KZCOL_NUMBER, 10, ""}, {"Name", KZCOL_TEXT, 20, ""}, {"Grp", KZCOL_NUMBER, 10, ""}},
             {{"PK", KZKEY_PRIMARY, {{"Id", 0}}}});
    AddTable("Grps", pgcs, "GRPS", {{"Id", KZCOL_NUMBER, 10, ""}, {"Title", KZCOL_TEXT, 20, ""}},
             {{"PK", KZKEY_PRIMARY, {{"Id", 0}}}});
    // Byte order: Apple Bob Carl Dan Eve Zed adam apple bob carl dan eve.
    const std::string sql =
        "SELECT Words.Name, Grps.Title FROM Words, Grps, Words INNER JOIN Grps ON Words.Grp = Grps.Id "
        "ORDER BY Words.Name";
    struct Case {
        Find find;
        long row;
        long fetches;
        bool scans;
    };
    const Case cases[] = {
        {{0, 0, 1, "Name", "bob", 1, 0, 1}, 9, 6, false},
        {{0, 0, 1, "Name", "Bob", 1, 0, 0}, 2, 6, false},
        {{0, 0, 1, "Name", "ca", 1, 1, 1}, 10, 6, false},
        {{0, 0, 1, "Name", "Ca", 1, 1, 1}, 3, 6, false},
        {{0, 0, 1, "Name", "zed", 1, 0, 1}, 0, 6, false},
        {{3, 0, 1, "Name", "BOB", 0, 0, 1}, 9, 7, true},
        {{12, 0, 1, "Name", "zed", 0, 0, 0}, 6, 7, true},
    };
    for (const Case& c : cases) {
        auto q = Make(sql);
        ASSERT_TRUE(q);
        ASSERT_EQ(q->Open(0), 0) << LastErrorMsg();
        ASSERT_EQ(q->rowLogInUse, 1);
        EXPECT_EQ(Search(*q, c.find), c.row) << Show(c.find);
        if (c.scans)
            EXPECT_GE(Fetches(*q), c.fetches) << Show(c.find);
        else
            EXPECT_LE(Fetches(*q), c.fetches) << Show(c.find);
        if (c.row) {
            ASSERT_EQ(q->FetchAbsolute(c.row), 0);
            const std::string name = q->Data("Name")->Text();
            EXPECT_EQ(strncasecmp(name.c_str(), c.find.text, std::strlen(c.find.text)), 0) << name;
        }
        EXPECT_EQ(q->Close(), 0);
    }
}


// Bisection on a column holding NULLs follows the data source's order of
// them: first on dBase and Oracle-kind files, last on the DB2 kinds.
TEST_F(SearchTest, BisectionOverNulls) {
    std::ofstream(dir / "ora.db", std::ios::app).flush();
    platform::SetDialogHandler([](unsigned long, long, std::vector<platform::DialogItem>&) -> long {
        return platform::DID_OK;  // the Oracle-kind login
    });
    testpg::Query("DROP TABLE IF EXISTS notes");
    const std::string kinds[] = {cs, "DSN=QEOR;SRVR=" + (dir / "ora.db") + ";",
                                 "DSN=QEDBM;DB=" + testpg::Database() + ";"};
    for (const std::string& connect : kinds) {
        SCOPED_TRACE(connect);
        Run({"CREATE TABLE NOTES (NAME CHAR(10), NOTE CHAR(10))"}, connect);
        const char* rows[][2] = {{"a", "'red'"}, {"b", "NULL"}, {"c", "'blue'"}, {"d", "'red'"}, {"e", "NULL"},
                                 {"f", "'green'"}, {"g", "'x'"}, {"h", "NULL"}, {"i", "'blue'"}};
        for (const auto& r : rows) {
            const std::string sql = std::string("INSERT INTO NOTES (NAME, NOTE) VALUES ('") + r[0] + "', " + r[1] + ")";
            Run({sql.c_str()}, connect);
        }
        static int n = 0;
        const std::string design = "Notes" + std::to_string(++n);
        AddTable(design, connect, "NOTES", {{"Name", KZCOL_TEXT, 10, ""}, {"Note", KZCOL_TEXT, 10, ""}});
        for (const char* order : {"", " DESC"}) {
            // (Sorted columns sort in the order of the select list.)
            auto q = Make("SELECT Note, Name FROM " + design + " ORDER BY Note" + order + ", Name");
            ASSERT_TRUE(q);
            ASSERT_EQ(q->Open(0), 0) << LastErrorMsg();
            for (const char* text : {"blue", "green", "red", "x", ""}) {
                for (unsigned long forward : {1UL, 0UL}) {
                    const Find f{0, 0, 1, "Note", text, 1, 0, forward};
                    const long found = Search(*q, f);
                    ASSERT_NE(found, 0) << Show(f) << order;
                    ASSERT_EQ(q->FetchAbsolute(found), 0);
                    EXPECT_STREQ(q->Data("Note")->Text(), text) << Show(f) << order;
                    // The first matching row in the direction of the search.
                    if (q->FetchAbsolute(found + (forward ? -1 : 1)) == 0) {
                        EXPECT_STRNE(q->Data("Note")->Text(), text) << Show(f) << order;
                    }
                    ClearLastError();
                }
            }
            EXPECT_EQ(q->Close(), 0);
        }
    }
    testpg::Query("DROP TABLE IF EXISTS notes");
    platform::SetDialogHandler(nullptr);
}


// Exact dates and timestamps on an Oracle-kind file: the data source's
// literal goes into the candidate query's condition.
TEST_F(SearchTest, ExactDatesOnAnOracleKind) {
    std::ofstream(dir / "ora.db", std::ios::app).flush();
    cs = "DSN=QEOR;SRVR=" + (dir / "ora.db") + ";";
    platform::SetDialogHandler([](unsigned long, long, std::vector<platform::DialogItem>&) -> long {
        return platform::DID_OK;  // the Oracle-kind login
    });
    Run({"CREATE TABLE OPEOPLE (NAME CHAR(20), DAY DATE, TS TIMESTAMP)",
         "INSERT INTO OPEOPLE VALUES ('a', [d'2024-08-01'], [dt'2024-08-01 10:11:12.000000'])",
         "INSERT INTO OPEOPLE VALUES ('b', [d'2024-08-02'], [dt'2024-08-02 10:11:12.5'])"});
    AddTable("OPeople", cs, "OPEOPLE",
             {{"Name", KZCOL_TEXT, 20, ""}, {"Day", KZCOL_DATE, 0, ""}, {"Ts", KZCOL_TIMESTAMP, 0, ""}});
    auto q = Make("SELECT Name, Day, Ts FROM OPeople ORDER BY Name");
    ASSERT_EQ(q->Open(0), 0) << LastErrorMsg();
    ASSERT_EQ(q->FetchAbsolute(2), 0);
    KZSTRING d, t;
    q->Data("Day")->ToEditString(d, nullptr);
    q->Data("Ts")->ToEditString(t, nullptr);
    long found = -1;
    EXPECT_EQ(q->Search(0, 0, 1, ResultColumn(*q, "Day"), d.Text(), 0, 0, 1, found), 0) << LastErrorMsg();
    EXPECT_EQ(found, 2);
    EXPECT_EQ(q->Search(0, 0, 1, ResultColumn(*q, "Ts"), t.Text(), 0, 0, 1, found), 0) << LastErrorMsg();
    EXPECT_EQ(found, 2);
    EXPECT_EQ(q->Close(), 0);
    platform::SetDialogHandler(nullptr);
}

}  // namespace
