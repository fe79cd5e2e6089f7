// Queries across data sources (sources copied into temporary tables beside
// the cursor) and queries the engine evaluates itself (work tables with
// conditions, totals and HAVING), each checked against SQLite answering the
// same query over the same rows, and checked for what they leave behind.
#include "tests/querylocal/local_fixture.h"

using namespace ltest;

namespace {

// Orders with a few hundred rows, customers that some orders miss.
std::vector<std::string> OrderRows(int n) {
    std::vector<std::string> rows;
    const char* regions[] = {"N", "S", "E", "W"};
    for (int i = 1; i <= n; ++i)
        rows.push_back(std::to_string(i) + ", " + std::to_string(i % 23 + 1) + ", " + Num(i * 7 % 1000 + (i % 4) * 0.25) +
                       ", '" + regions[i % 4] + "'");
    return rows;
}
std::vector<std::string> CustomerRows(int n) {
    std::vector<std::string> rows;
    for (int i = 1; i <= n; ++i) rows.push_back(std::to_string(i) + ", 'C" + std::to_string(i) + (i % 5 ? "" : "''s") + "'");
    return rows;
}

const std::vector<Col> kOrderCols = {{"OrderId", KZCOL_NUMBER, 10, 0},
                                     {"CustomerId", KZCOL_NUMBER, 10, 0},
                                     {"Total", KZCOL_NUMBER, 10, 2},
                                     {"Region", KZCOL_TEXT, 10, 0}};
const std::vector<Col> kCustomerCols = {{"Id", KZCOL_NUMBER, 10, 0}, {"Name", KZCOL_TEXT, 30, 0}};

struct Pair {
    Kind orders, customers;
};

class CrossSource : public LocalTest, public ::testing::WithParamInterface<Pair> {};

// A join of tables in two data sources gives the rows the same join gives
// in one database, whichever source the cursor runs in; afterwards no copy
// is left and every name is back.
TEST_P(CrossSource, JoinMatchesOneDatabaseAndLeavesNothing) {
    const Pair p = GetParam();
    usesPg = p.orders == Kind::Db2 || p.customers == Kind::Db2;
    MakeTable(p.orders, "Orders", "ORDERS", kOrderCols, OrderRows(300));
    MakeTable(p.customers, "Customers", "CUSTOMERS", kCustomerCols, CustomerRows(20));
    const auto before = Tables();
    const std::vector<std::string> expected = LiteRows(
        "SELECT o.ORDERID, o.TOTAL, c.NAME FROM ORDERS o JOIN CUSTOMERS c ON o.CUSTOMERID = c.ID "
        "WHERE o.TOTAL > 100 ORDER BY o.ORDERID");
    ASSERT_GT(expected.size(), 100u);
    for (const char* from : {"Orders, Customers", "Customers, Orders"}) {
        SCOPED_TRACE(from);
        auto q = Make(std::string("SELECT Orders.OrderId, Orders.Total, Customers.Name FROM ") + from +
                      ", Orders INNER JOIN Customers ON Orders.CustomerId = Customers.Id WHERE Orders.Total > 100 "
                      "ORDER BY Orders.OrderId");
        const std::string names = Names(*q);
        ASSERT_EQ(q->Open(0), 0) << LastErrorMsg();
        // The first source's data source runs the cursor; the other is a copy.
        const KZQUERYSOURCE* first = q->FirstSourceItem()->Data();
        const KZQUERYSOURCE* second = q->FirstSourceItem()->Next()->Data();
        EXPECT_EQ(q->cursorDataSource.IComp(first->connectString.Text()), 0);
        EXPECT_TRUE(first->temporaryTable.IsEmpty());
        EXPECT_FALSE(second->temporaryTable.IsEmpty());
        EXPECT_EQ(Rows(*q, {"OrderId", "Total", "Name"}), expected);
        ASSERT_EQ(q->Close(), 0) << LastErrorMsg();
        EXPECT_EQ(Names(*q), names);
        EXPECT_EQ(Tables(), before);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, CrossSource,
                         ::testing::Values(Pair{Kind::Dbase, Kind::Oracle}, Pair{Kind::Dbase, Kind::Db2},
                                           Pair{Kind::Db2, Kind::Oracle}),
                         [](const auto& info) {
                             return std::string(KindName(info.param.orders)) + "_" + KindName(info.param.customers);
                         });

// The cursor runs where most sources are (the first of equal counts); a
// query over saved queries only runs in the work data source.
TEST_F(LocalTest, CursorDataSourceChoice) {
    MakeTable(Kind::Dbase, "X", "XT", {{"N", KZCOL_NUMBER, 5, 0}}, {"1", "2"});
    MakeTable(Kind::Oracle, "Y", "YT", {{"N", KZCOL_NUMBER, 5, 0}}, {"1", "3"});
    {
        auto saved = Make("SELECT X.N FROM X WHERE X.N > 1", "Only X");
        ASSERT_EQ(saved->Save(), 0) << LastErrorMsg();
    }
    struct Case {
        const char* from;
        const char* where;  // "X", "Y" or "work"
        size_t rows;
    };
    const Case cases[] = {
        {"X, X, X, Y, Y", "X", 32},
        {"Y, X, X, Y", "Y", 16},
        {"X, X, Y, Y", "X", 16},
        {"X, Y, Y", "Y", 8},
        {"[Only X]", "work", 1},
        {"[Only X], Y", "Y", 2},
    };
    const auto before = Tables();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        std::string sql = "SELECT * FROM ";
        sql += c.from;
        auto q = Make(sql);
        ASSERT_EQ(q->Open(1), 0) << LastErrorMsg();
        const std::string expected = std::string(c.where) == "X"   ? db.WorkConnectString()
                                     : std::string(c.where) == "Y" ? Cs(Kind::Oracle)
                                                                   : db.WorkConnectString();
        EXPECT_EQ(q->cursorDataSource.IComp(expected.c_str()), 0) << q->cursorDataSource.Text();
        size_t n = 0;
        for (long rc = q->FetchFirst(); rc == 0; rc = q->FetchNext()) ++n;
        EXPECT_EQ(n, c.rows);
        ASSERT_EQ(q->Close(), 0) << LastErrorMsg();
        EXPECT_EQ(Tables(), before);
    }
}

// A saved query as a source hands over its columns by table column; a
// column named with a blank works, a calculated one becomes read-only, and
// a saved action query is refused.
TEST_F(LocalTest, SavedQuerySources) {
    MakeTable(Kind::Oracle, "Order Details", "DETAILS",
              {{"OrderId", KZCOL_NUMBER, 10, 0}, {"Unit Price", KZCOL_NUMBER, 10, 2}, {"Quantity", KZCOL_NUMBER, 5, 0}},
              {"1, 2.5, 4", "1, 10, 1", "2, 7.25, 2"});
    MakeTable(Kind::Dbase, "Orders", "ORDERS", kOrderCols, OrderRows(3));
    {
        auto saved = Make("SELECT [Order Details].OrderId, [Order Details].[Unit Price], "
                          "[Order Details].[Unit Price] * [Order Details].Quantity AS Amount FROM [Order Details]",
                          "Lines");
        ASSERT_EQ(saved->Save(), 0) << LastErrorMsg();
        auto update = Make("UPDATE Orders SET Orders.Total = 0", "Zero");
        ASSERT_EQ(update->Save(), 0) << LastErrorMsg();
    }
    const auto before = Tables();
    auto q = Make("SELECT Orders.Region, Lines.[Unit Price], Lines.Amount FROM Orders, Lines, Orders INNER JOIN "
                  "Lines ON Orders.OrderId = Lines.OrderId ORDER BY Lines.Amount");
    const std::string names = Names(*q);
    ASSERT_EQ(q->Open(0), 0) << LastErrorMsg();
    std::vector<std::string> got = Rows(*q, {"Region", "Unit Price", "Amount"});
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"E|7.25|14.5", "S|10|10", "S|2.5|10"}));
    EXPECT_EQ(q->Column("Amount")->readOnly, 1);
    ASSERT_EQ(q->Close(), 0) << LastErrorMsg();
    EXPECT_EQ(Names(*q), names);
    EXPECT_EQ(Tables(), before);

    auto bad = Make("SELECT * FROM Zero");
    EXPECT_EQ(bad->Open(0), -9999);
    EXPECT_STREQ(LastErrorMsg(), "Action query 'Zero' may not be used as a query source.");
    EXPECT_EQ(bad->cursor, nullptr);
    EXPECT_EQ(Tables(), before);
}

// Condition rows: rows ORed, conditions ANDed; an empty result and the
// number 0 are false, the text "0" is true.
TEST_F(LocalTest, ConditionRows) {
    MakeTable(Kind::Dbase, "Places", "PLACES", {{"Price", KZCOL_NUMBER, 10, 2}, {"City", KZCOL_TEXT, 10, 0}}, {});
    auto q = Make("SELECT Places.Price, Places.City FROM Places WHERE (Places.Price > 5 AND Places.City = 'X') OR "
                  "Places.Price < 0");
    KZQUERYCOLUMN* price = q->Column("Price");
    KZQUERYCOLUMN* city = q->Column("City");
    ASSERT_TRUE(price && city);
    struct Case {
        const char* price;
        const char* city;
        long pass;
    };
    const Case cases[] = {{"7", "X", 1}, {"-1", "Y", 1}, {"3", "X", 0}, {"7", "Y", 0}, {"0", "", 0}};
    auto setRow = [&](const char* p, const char* c) {
        for (auto* it = q->FirstColumnItem(); it; it = it->Next()) {
            KZQUERYCOLUMN* col = it->Data();
            if (!col->currentValue) col->AllocateData(col == price || col->Name() == std::string("Price") ? 2 : 1);
            col->evaluationState = 2;
            if (col->name.IComp("Price") == 0) col->currentValue->Str(p);
            if (col->name.IComp("City") == 0) col->currentValue->Str(c);
        }
    };
    for (const Case& c : cases) {
        setRow(c.price, c.city);
        long pass = -1;
        ASSERT_EQ(q->EvaluateSelectedColumnConditions(&pass, 0), 0) << LastErrorMsg();
        EXPECT_EQ(pass, c.pass) << c.price << " " << c.city;
    }

    // Rows are read from 1 upward: a condition in row 2 alone is never
    // reached, and a design without conditions passes every row.
    auto r = Make("SELECT Places.Price, Places.City FROM Places");
    for (const char* criteria : {"", "> 5"}) {
        KZQUERYCOLUMN* col = r->Column("Price");
        if (*criteria) {
            KZQUERYCONDITION* made = nullptr;
            r->AddCondition(&made, col, 2, criteria);
        }
        for (auto* it = r->FirstColumnItem(); it; it = it->Next()) {
            it->Data()->AllocateData(it->Data()->name.IComp("Price") == 0 ? 2 : 1);
            it->Data()->evaluationState = 2;
        }
        col->currentValue->Str("1");
        long pass = -1;
        ASSERT_EQ(r->EvaluateSelectedColumnConditions(&pass, 0), 0) << LastErrorMsg();
        EXPECT_EQ(pass, 1) << criteria;
    }
}

class LocalEvaluation : public LocalTest, public ::testing::WithParamInterface<Kind> {
protected:
    void SetUp() override {
        LocalTest::SetUp();
        usesPg = GetParam() == Kind::Db2;
        MakeTable(GetParam(), "Orders", "ORDERS", kOrderCols, OrderRows(400));
    }
};

// A calculated column with "&" and a condition on it, evaluated by the
// engine, equal to SQLite computing the same.
TEST_P(LocalEvaluation, CalculatedColumnsAndConditions) {
    const auto before = Tables();
    auto q = Make("SELECT Orders.OrderId, Orders.Region & '-' & Orders.OrderId AS Label, Orders.Total * 2 AS Twice "
                  "FROM Orders WHERE Orders.Region & '-' & Orders.OrderId LIKE 'N-%' AND Orders.Total > 500 OR "
                  "Orders.OrderId < 3 "
                  "ORDER BY Orders.OrderId DESC");
    const std::string names = Names(*q);
    ASSERT_EQ(q->Open(0), 0) << LastErrorMsg();
    EXPECT_FALSE(q->localResultTable.IsEmpty());
    EXPECT_EQ(q->rowLogInUse, 0);
    const auto got = Rows(*q, {"OrderId", "Label", "Twice"});
    EXPECT_EQ(got, LiteRows("SELECT ORDERID, REGION || '-' || ORDERID, TOTAL * 2 FROM ORDERS WHERE "
                            "(REGION || '-' || ORDERID LIKE 'N-%' AND TOTAL > 500) OR ORDERID < 3 "
                            "ORDER BY ORDERID DESC"));
    long n = 0;
    ASSERT_EQ(q->RowCount(n), 0);
    EXPECT_EQ(static_cast<size_t>(n), got.size());
    ASSERT_EQ(q->Close(), 0) << LastErrorMsg();
    EXPECT_EQ(Names(*q), names);
    EXPECT_EQ(Tables(), before);

    // Open, close and open again: the same rows; saving afterwards keeps
    // the user's own SQL.
    const std::string userSql = UserSql(*q);
    ASSERT_EQ(q->Open(0), 0) << LastErrorMsg();
    EXPECT_EQ(Rows(*q, {"OrderId", "Label", "Twice"}), got);
    ASSERT_EQ(q->Close(), 0);
    EXPECT_EQ(UserSql(*q), userSql);
    ASSERT_EQ(q->Save(), 0) << LastErrorMsg();
    KZSTRING record, field;
    ASSERT_EQ(db.GetObjectRecord(KZOBJ_QUERY, "Q", record, 0, 0, 0), 0);
    long pos = 0;
    for (int i = 0; i < 4; ++i) GetFieldFromClipboard(record, pos, field);
    EXPECT_EQ(std::string(field.Text()), userSql);
    EXPECT_EQ(Tables(), before);
}

// Totals with HAVING over locally evaluated rows equal SQLite's.
TEST_P(LocalEvaluation, TotalsWithHaving) {
    const auto before = Tables();
    auto q = Make("SELECT Orders.Region, SUM(Orders.Total) AS S, COUNT(Orders.OrderId) AS N, MAX(Orders.Total) AS M, "
                  "COUNT(*) AS R FROM Orders WHERE Orders.Region & '' <> 'W' GROUP BY Orders.Region "
                  "HAVING SUM(Orders.Total) > 47100 ORDER BY Orders.Region DESC");
    ASSERT_EQ(q->Open(0), 0) << LastErrorMsg();
    const auto expected = LiteRows("SELECT REGION, SUM(TOTAL), COUNT(ORDERID), MAX(TOTAL), COUNT(*) FROM ORDERS WHERE "
                                   "REGION <> 'W' GROUP BY REGION HAVING SUM(TOTAL) > 47100 ORDER BY REGION DESC");
    ASSERT_FALSE(expected.empty());
    ASSERT_LT(expected.size(), 3u);  // the HAVING condition removes a group
    EXPECT_EQ(Rows(*q, {"Region", "S", "N", "M", "R"}), expected);
    ASSERT_EQ(q->Close(), 0) << LastErrorMsg();
    EXPECT_EQ(Tables(), before);

    // HAVING on the grouped column itself, whose base column shares its
    // name; a count of a text column is a number.
    auto g = Make("SELECT Orders.Region, COUNT(Orders.Region) AS N FROM Orders WHERE Orders.Region & '' <> 'W' "
                  "GROUP BY Orders.Region HAVING Orders.Region <> 'E' ORDER BY Orders.Region");
    ASSERT_EQ(g->Open(0), 0) << LastErrorMsg();
    EXPECT_EQ(Rows(*g, {"Region", "N"}),
              LiteRows("SELECT REGION, COUNT(REGION) FROM ORDERS WHERE REGION <> 'W' GROUP BY REGION "
                       "HAVING REGION <> 'E' ORDER BY REGION"));
    ASSERT_EQ(g->Close(), 0) << LastErrorMsg();
    EXPECT_EQ(Tables(), before);

    // Grouped on a calculated column with a condition on it: the shown
    // column carries each group's value.
    auto e = Make("SELECT Orders.Region & '-' & Orders.CustomerId AS Label, SUM(Orders.Total) AS S FROM Orders "
                  "WHERE Orders.Region & '-' & Orders.CustomerId <> 'W-3' GROUP BY Orders.Region & '-' & "
                  "Orders.CustomerId HAVING SUM(Orders.Total) > 1000");
    ASSERT_EQ(e->Open(1), 0) << LastErrorMsg();
    EXPECT_EQ(Rows(*e, {"Label", "S"}),
              LiteRows("SELECT REGION || '-' || CUSTOMERID, SUM(TOTAL) FROM ORDERS WHERE REGION || '-' || CUSTOMERID "
                       "<> 'W-3' GROUP BY 1 HAVING SUM(TOTAL) > 1000 ORDER BY 1"));
    ASSERT_EQ(e->Close(), 0) << LastErrorMsg();
    EXPECT_EQ(Tables(), before);
}

// Totals the engine adds up over keys with NULLs and cases, counts of
// values and of rows, sums with NULLs, text and number extremes, in the
// order and with the values SQLite's GROUP BY gives; totals without groups
// over no rows are one row.
TEST_P(LocalEvaluation, TotalsOverNullsAndCasesEqualSqlite) {
    MakeTable(GetParam(), "Tags", "TAGS", {{"Id", KZCOL_NUMBER, 10, 0}, {"Name", KZCOL_TEXT, 10, 0}, {"Amt", KZCOL_NUMBER, 10, 2}},
              {"1, 'b', 1.5", "2, NULL, 2", "3, 'a', NULL", "4, 'B', 4.25", "5, 'a', -3", "6, 'ab', 6", "7, NULL, NULL",
               "8, 'b', 0.75"});
    auto q = Make("SELECT Tags.Name, COUNT(Tags.Id) AS N, COUNT(Tags.Amt) AS C, SUM(Tags.Amt) AS S, "
                  "MIN(Tags.Name) AS Lo, MAX(Tags.Amt) AS Hi, COUNT(*) AS R FROM Tags WHERE Tags.Id & '' <> 'x' "
                  "GROUP BY Tags.Name");
    ASSERT_EQ(q->Open(0), 0) << LastErrorMsg();
    EXPECT_EQ(Rows(*q, {"Name", "N", "C", "S", "Lo", "Hi", "R"}),
              LiteRows("SELECT NAME, COUNT(ID), COUNT(AMT), SUM(AMT), MIN(NAME), MAX(AMT), COUNT(*) FROM TAGS "
                       "GROUP BY NAME"));
    ASSERT_EQ(q->Close(), 0) << LastErrorMsg();
    auto none = Make("SELECT COUNT(*) AS R, SUM(Tags.Amt) AS S, MAX(Tags.Name) AS M FROM Tags "
                     "WHERE Tags.Id & '' = 'none'");
    ASSERT_EQ(none->Open(0), 0) << LastErrorMsg();
    EXPECT_EQ(Rows(*none, {"R", "S", "M"}), LiteRows("SELECT COUNT(*), SUM(AMT), MAX(NAME) FROM TAGS WHERE 0"));
    ASSERT_EQ(none->Close(), 0) << LastErrorMsg();
}

// An evaluation that fails at one row fails the open; no work table, no
// copy is left, the names are back, and the next open works.
TEST_P(LocalEvaluation, FailureAtARowLeavesNothing) {
    MakeTable(Kind::Oracle, "Customers", "CUSTOMERS", kCustomerCols, CustomerRows(20));
    const auto before = Tables();
    auto q = Make("SELECT Orders.OrderId, Customers.Name FROM Orders, Customers, Orders INNER JOIN Customers ON "
                  "Orders.CustomerId = Customers.Id WHERE 100 / (Orders.OrderId - 253) & '' <> 'x'");
    const std::string names = Names(*q);
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(q->Open(0), -9999);
        EXPECT_STREQ(LastErrorMsg(), "Divide by zero error.");
        EXPECT_EQ(q->cursor, nullptr);
        EXPECT_EQ(Names(*q), names);
        EXPECT_EQ(Tables(), before);
        EXPECT_EQ(q->Close(), 100);
    }
    // With no row to fail, the same query opens.
    auto ok = Make("SELECT Orders.OrderId, Customers.Name FROM Orders, Customers, Orders INNER JOIN Customers ON "
                   "Orders.CustomerId = Customers.Id WHERE 100 / (Orders.OrderId - 999) & '' <> 'x' "
                   "ORDER BY Orders.OrderId");
    ASSERT_EQ(ok->Open(0), 0) << LastErrorMsg();
    EXPECT_EQ(Rows(*ok, {"OrderId", "Name"}),
              LiteRows("SELECT o.ORDERID, c.NAME FROM ORDERS o JOIN CUSTOMERS c ON o.CUSTOMERID = c.ID "
                       "ORDER BY o.ORDERID"));
    ASSERT_EQ(ok->Close(), 0) << LastErrorMsg();
    EXPECT_EQ(Tables(), before);
}

INSTANTIATE_TEST_SUITE_P(Kinds, LocalEvaluation, ::testing::Values(Kind::Dbase, Kind::Oracle, Kind::Db2),
                         [](const auto& info) { return std::string(KindName(info.param)); });

}  // namespace

namespace {

// Long texts (memo columns of 40,000 bytes) pass through a work table and a
// temporary copy unchanged.
TEST_F(LocalTest, LongTextsThroughWorkTablesAndCopies) {
    const std::string big(40000, 'x');
    for (Kind k : {Kind::Dbase, Kind::Oracle}) {
        SCOPED_TRACE(KindName(k));
        const std::string name = std::string("Notes") + KindName(k);
        KZTABLE* t = nullptr;
        ASSERT_EQ(KZTABLE::Create(&t, name.c_str(), &db), 0) << LastErrorMsg();
        std::unique_ptr<KZTABLE> table(t);
        table->SetConnectString(Cs(k).c_str());
        table->AddColumn("Id", "", KZCOL_NUMBER, 5, 0, 1, "", "", "", "");
        table->AddColumn("Body", "", KZCOL_MEMO, 0, 0, 1, "", "", "", "");
        ASSERT_EQ(table->CreateAndSave(), 0) << LastErrorMsg();
        std::string physical = table->DbName();
        Exec(Cs(k), {"INSERT INTO " + physical + " VALUES (1, '" + big + "')",
                     "INSERT INTO " + physical + " VALUES (2, 'short')"});
    }
    const auto before = Tables();
    // Local evaluation, and a join across the two data sources.
    for (const char* sql :
         {"SELECT NotesdBase.Id, NotesdBase.Body FROM NotesdBase WHERE NotesdBase.Body & '' <> '' ORDER BY NotesdBase.Id",
          "SELECT NotesdBase.Id, NotesOracle.Body FROM NotesdBase, NotesOracle, NotesdBase INNER JOIN NotesOracle ON "
          "NotesdBase.Id = NotesOracle.Id ORDER BY NotesdBase.Id"}) {
        SCOPED_TRACE(sql);
        auto q = Make(sql);
        ASSERT_EQ(q->Open(0), 0) << LastErrorMsg();
        EXPECT_EQ(Rows(*q, {"Id", "Body"}), (std::vector<std::string>{"1|" + big, "2|short"}));
        ASSERT_EQ(q->Close(), 0) << LastErrorMsg();
        EXPECT_EQ(Tables(), before);
    }
}

}  // namespace

namespace {

// Numbers as wide as a work column holds (19 places: the query-library
// drivers define every number so) and decimals read from PostgreSQL keep
// every digit through the dBase work table and through a copy into the
// dBase directory.
TEST_F(LocalTest, WideNumbersKeepTheirDigits) {
    usesPg = true;
    MakeTable(Kind::Db2, "Wide", "WIDE", {{"Id", KZCOL_NUMBER, 5, 0}, {"Big", KZCOL_NUMBER, 20, 0}, {"Fine", KZCOL_NUMBER, 18, 6}},
              {"1, 1234567890123456789, 123456789012.123456", "2, -999999999999999999, -0.000001"});
    MakeTable(Kind::Dbase, "Other", "OTHER", {{"Id", KZCOL_NUMBER, 5, 0}}, {"1", "2"});
    const auto before = Tables();
    const std::vector<std::string> expected{"1|1234567890123456789|123456789012.123456",
                                            "2|-999999999999999999|-0.000001"};
    for (const char* sql : {"SELECT Wide.Id, Wide.Big, Wide.Fine FROM Wide WHERE Wide.Id & '' <> '' ORDER BY Wide.Id",
                            "SELECT Wide.Id, Wide.Big, Wide.Fine FROM Other, Wide, Other INNER JOIN Wide ON Other.Id = "
                            "Wide.Id ORDER BY Wide.Id"}) {
        SCOPED_TRACE(sql);
        auto q = Make(sql);
        ASSERT_EQ(q->Open(0), 0) << LastErrorMsg();
        EXPECT_EQ(Rows(*q, {"Id", "Big", "Fine"}), expected);
        ASSERT_EQ(q->Close(), 0) << LastErrorMsg();
        EXPECT_EQ(Tables(), before);
    }
}

}  // namespace

namespace {

// A work-table row the work data source refuses, followed by a row whose
// evaluation fails: the rows cross to the writer in sets, yet the open
// fails with the refusal, as the first failure, and leaves nothing behind.
TEST_F(LocalTest, RefusedWorkTableRowIsReportedBeforeALaterRowsFailure) {
    std::vector<std::string> rows;
    for (int i = 1; i <= 3000; ++i) rows.push_back(std::to_string(i) + (i == 1001 ? ", NULL" : ", 'L'"));
    MakeTable(Kind::Dbase, "Many", "MANY", {{"Id", KZCOL_NUMBER, 10, 0}, {"Label", KZCOL_TEXT, 10, 0}}, rows);
    db.SetWorkConnectString(Cs(Kind::Oracle).c_str());
    const auto before = Tables();
    const auto open = [&](const std::string& where) {
        auto q = Make("SELECT Many.Id, Many.Label FROM Many WHERE " + where);
        q->Column("Label")->nullable = 0;  // the work table refuses the row without a label
        EXPECT_NE(q->Open(0), 0);
        return std::string(LastErrorMsg());
    };
    // The refusal alone, and the row after it failing in evaluation alone.
    const std::string refused = open("Many.Id & '' <> 'x'");
    EXPECT_NE(refused.find("LABEL"), std::string::npos) << refused;
    EXPECT_EQ(open("100 / (Many.Id - 1002) & '' <> 'x' AND Many.Id > 1001"), "Divide by zero error.");
    EXPECT_EQ(open("100 / (Many.Id - 1002) & '' <> 'x'"), refused);
    EXPECT_EQ(Tables(), before);
}

}  // namespace

namespace {

// A dBase work table keeps computed texts in character fields while every
// row's text fits one; a text longer than the widest field, in the first
// row or past the first set of rows written, still comes back whole, alone
// and as a group of its own.
TEST_F(LocalTest, ComputedTextsInDbaseWorkTables) {
    struct Case {
        const char* name;
        int odd;           // the row with the odd word, 0: none
        std::string word;  // its word
    };
    const Case cases[] = {{"FIT", 0, ""}, {"LONG", 290, std::string(300, 'x')}, {"FIRST", 1, std::string(255, 'y')}};
    db.SetWorkConnectString(Cs(Kind::Dbase).c_str());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string physical = std::string("WORDS") + c.name;
        std::vector<std::string> rows;
        for (int i = 1; i <= 300; ++i)
            rows.push_back(std::to_string(i) + ", '" + (i == c.odd ? c.word : "w" + std::to_string(i % 3)) + "'");
        MakeTable(Kind::Oracle, physical, physical, {{"Id", KZCOL_NUMBER, 5, 0}, {"Word", KZCOL_TEXT, 400, 0}}, rows);
        const auto before = Tables();
        const std::string src = physical + ".";
        const std::string expr = src + "Word & ''";
        const std::string lite = "WORD";
        auto q = Make("SELECT " + src + "Id, " + expr + " AS W FROM " + physical + " WHERE " + expr +
                      " <> 'none' ORDER BY " + src + "Id");
        ASSERT_EQ(q->Open(0), 0) << LastErrorMsg();
        EXPECT_EQ(Rows(*q, {"Id", "W"}), LiteRows("SELECT ID, " + lite + " FROM " + physical + " ORDER BY ID"));
        ASSERT_EQ(q->Close(), 0) << LastErrorMsg();
        auto g = Make("SELECT " + expr + " AS W, COUNT(*) AS N FROM " + physical + " WHERE " + expr +
                      " <> 'none' GROUP BY " + expr);
        ASSERT_EQ(g->Open(0), 0) << LastErrorMsg();
        EXPECT_EQ(Rows(*g, {"W", "N"}),
                  LiteRows("SELECT " + lite + ", COUNT(*) FROM " + physical + " GROUP BY 1 ORDER BY 1"));
        ASSERT_EQ(g->Close(), 0) << LastErrorMsg();
        EXPECT_EQ(Tables(), before);
    }
}

}  // namespace

namespace {

class LocalNulls : public LocalTest, public ::testing::WithParamInterface<Kind> {};

// Conditions the engine evaluates itself follow SQL's three-valued logic: a
// comparison, BETWEEN, IN or LIKE with a NULL is unknown, NOT unknown is
// unknown, and only a true condition keeps its row or group.
TEST_P(LocalNulls, UnknownConditionsKeepNoRow) {
    usesPg = GetParam() == Kind::Db2;
    MakeTable(GetParam(), "N3", "N3",
              {{"Id", KZCOL_NUMBER, 5, 0}, {"Grp", KZCOL_TEXT, 5, 0}, {"Qty", KZCOL_NUMBER, 5, 0},
               {"Name", KZCOL_TEXT, 10, 0}},
              {"1, 'a', 0, 'abc'", "2, 'a', NULL, NULL", "3, 'b', 9, 'xyz'", "4, 'c', NULL, 'bbb'",
               "5, 'c', NULL, NULL", "6, 'b', 3, 'q'"});
    const struct {
        const char* engine;
        const char* lite;
    } cases[] = {
        {"N3.Qty NOT BETWEEN 1 AND 6 AND N3.Name & 'x' <> 'zx'", "QTY NOT BETWEEN 1 AND 6"},
        {"NOT (N3.Name LIKE '%b%') AND N3.Id & '' <> ''", "NOT (NAME LIKE '%b%')"},
        {"N3.Qty NOT IN (0, 3) AND N3.Id & '' <> ''", "QTY NOT IN (0, 3)"},
        {"(N3.Qty > 5 OR N3.Name = 'bbb') AND N3.Id & '' <> ''", "QTY > 5 OR NAME = 'bbb'"},
        {"NOT (N3.Qty < 5 AND N3.Name <> 'q') AND N3.Id & '' <> ''", "NOT (QTY < 5 AND NAME <> 'q')"},
        // "&" joins NULL as the empty text: its result is a value.
        {"N3.Name & '' <> 'q'", "COALESCE(NAME, '') <> 'q'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.engine);
        auto q = Make(std::string("SELECT N3.Id FROM N3 WHERE ") + c.engine + " ORDER BY N3.Id");
        ASSERT_EQ(q->Open(0), 0) << LastErrorMsg();
        EXPECT_FALSE(q->localResultTable.IsEmpty());
        EXPECT_EQ(Rows(*q, {"Id"}), LiteRows(std::string("SELECT ID FROM N3 WHERE ") + c.lite + " ORDER BY ID"));
        ASSERT_EQ(q->Close(), 0) << LastErrorMsg();
    }
    // A group whose quantities are all NULL has a NULL minimum.
    auto g = Make("SELECT N3.Grp, MIN(N3.Qty) AS M FROM N3 WHERE N3.Grp & '' <> 'z' GROUP BY N3.Grp "
                  "HAVING MIN(N3.Qty) < 5 ORDER BY N3.Grp");
    ASSERT_EQ(g->Open(0), 0) << LastErrorMsg();
    EXPECT_EQ(Rows(*g, {"Grp", "M"}),
              LiteRows("SELECT GRP, MIN(QTY) FROM N3 GROUP BY GRP HAVING MIN(QTY) < 5 ORDER BY GRP"));
    ASSERT_EQ(g->Close(), 0) << LastErrorMsg();
}

INSTANTIATE_TEST_SUITE_P(Kinds, LocalNulls, ::testing::Values(Kind::Dbase, Kind::Oracle, Kind::Db2),
                         [](const auto& info) { return std::string(KindName(info.param)); });

}  // namespace
