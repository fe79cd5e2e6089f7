// The direct SELECT a design becomes on a DB2 kind and on a query-library
// kind, which expressions may go to the data source, and constant folding.
#include "tests/query/query_fixture.h"

#include <fstream>

#include "access/kzdb.h"
#include "catalog/kzdsdialog.h"
#include "platform/dialog.h"
#include "sql/kzfunction.h"
#include "tests/db2bridge/pg_database.h"

using namespace qtest;

namespace {

class QuerySelects : public QueryTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        QueryTest::SetUp();
        KZFUNCTION::LoadLibrary();
        // Every dialog except the login counts as a question. The front reply goes into the last
        // item and is then dropped. With no replies left, the handler cancels: with replies
        // {"it's"}, a first prompt gets that text and a second is cancelled.
        platform::SetDialogHandler([this](unsigned long, long id, std::vector<platform::DialogItem>& items) -> long {
            if (id == KZDLG_ORACLE_LOGIN) return platform::DID_OK;
            ++questions;
            if (replies.empty()) return platform::DID_CANCEL;
            items.back().text = replies.front();
            replies.pop_front();
            return platform::DID_OK;
        });
        // The parameter picks the kind: true uses the DB2 test database, false uses a
        // query-library source backed by the file ora.db in the test directory.
        if (Db2()) {
            cs = "DSN=QEDBM;DB=" + testpg::Database() + ";";
        } else {
            // Opening in append mode creates the file if it is missing without truncating it. The
            // temporary stream closes at the end of the statement.
            std::ofstream(dir / "ora.db", std::ios::app).flush();
            cs = "DSN=QEOR;SRVR=" + (dir / "ora.db") + ";";
        }
        // Total is stored as AMOUNT at the source, so the golden texts show A.AMOUNT where the
        // design says Total.
        AddTable("Orders", cs, "ORDERS",
                 {{"OrderId", KZCOL_NUMBER, 10, ""}, {"CustomerId", KZCOL_NUMBER, 10, ""},
                  {"Total", KZCOL_NUMBER, 10, "AMOUNT"}, {"Region", KZCOL_TEXT, 10, ""}},
                 {{"PK", KZKEY_PRIMARY, {{"OrderId", 0}}}});
        AddTable("Customers", cs, "CUSTOMERS", {{"Id", KZCOL_NUMBER, 10, ""}, {"Name", KZCOL_TEXT, 30, ""}},
                 {{"PK", KZKEY_PRIMARY, {{"Id", 0}}}});
    }
    // Undoes SetUp in reverse order: the handler goes first, then the function library, then the
    // base fixture.
    void TearDown() override {
        platform::SetDialogHandler(nullptr);
        KZFUNCTION::UnloadLibrary();
        QueryTest::TearDown();
    }
    // GetParam is static in WithParamInterface, so this helper needs no instance.
    static bool Db2() { return GetParam(); }

    // A design with a connected cursor and correlation names, as an open
    // gives them.
    std::unique_ptr<KZQUERY> Design(const std::string& sql) {
        auto q = Make(sql);
        if (!q) return q;
        // Each source item gets a one-letter correlation name, A, B and so on, in source-item
        // order. This gives the golden texts their ORDERS A, CUSTOMERS B.
        char name = 'A';
        for (auto* it = q->FirstSourceItem(); it; it = it->Next()) {
            it->Data()->correlationName[0] = name++;
            it->Data()->correlationName[1] = '\0';
        }
        q->cursor = new KZDB(&db);
        // A failed connect is recorded as a test failure, but the design is still returned.
        EXPECT_EQ(q->cursor->Connect(cs.c_str()), 0) << LastErrorMsg();
        // Columns with no current value get a text buffer before any statement is built.
        for (auto* it = q->FirstColumnItem(); it; it = it->Next())
            if (!it->Data()->currentValue) it->Data()->AllocateData(KZTYPE_TEXT);
        return q;
    }
    std::string Direct(KZQUERY& q, long* local = nullptr) {
        KZSTRING out;
        long l = 0;
        const long rc = q.CreateDirectSelectStatement(out, &l);
        if (local) *local = l;
        // A nonzero return becomes "error " plus the last message, so a failure shows in the
        // compared text. The local flag starts at 0 and is copied out only when asked for.
        return rc ? "error " + std::string(LastErrorMsg()) : out.Text();
    }
    long IsSql(KZQUERY& q, const char* expr) {
        KZSTRING text;
        text.Str(expr);
        long pos = 0;
        KZSYNTAXTREE* tree = nullptr;
        EXPECT_EQ(GetExpr(text, pos, &tree), 0) << expr;
        // Returns the design's verdict on the parsed tree. The tree is destroyed after the verdict
        // is taken.
        const long r = q.IsSqlExpression(tree);
        tree->DestroyTree();
        return r;
    }

    std::string cs;
    int questions = 0;
    // Consumed front first, one entry per counted question.
    std::deque<std::string> replies;
};

TEST_P(QuerySelects, GoldenTexts) {
    // A count of a column skips its NULLs on every kind.
    const std::string count = "COUNT(A.ORDERID)";
    struct Case {
        std::string sql;
        std::string direct;
    };
    // Orders and Customers appear both in the list and in the join, yet the text names each table
    // once and turns the ON condition into a WHERE term.
    const Case cases[] = {
        {"SELECT Orders.OrderId, Customers.Name FROM Orders, Customers, Orders INNER JOIN Customers ON "
         "Orders.CustomerId = Customers.Id WHERE (Orders.Total > 100 AND Orders.Region = 'N') OR Orders.Total < 10",
         "SELECT A.ORDERID, B.NAME FROM ORDERS A, CUSTOMERS B WHERE (A.CUSTOMERID=B.ID) AND ((A.AMOUNT > 100 AND "
         "A.REGION = 'N') OR (A.AMOUNT < 10))"},
        {"SELECT Orders.OrderId FROM Orders, Customers, Orders INNER JOIN Customers ON Orders.CustomerId = Customers.Id",
         "SELECT A.ORDERID FROM ORDERS A, CUSTOMERS B WHERE (A.CUSTOMERID=B.ID)"},
        // Calculated columns are computed by the engine from the base
        // columns they use.
        {"SELECT Total * 2 AS Twice, Twice + OrderId AS More FROM Orders", "SELECT A.ORDERID, A.AMOUNT FROM ORDERS A"},
        {"SELECT Region, SUM(Total) AS S FROM Orders GROUP BY Region HAVING SUM(Total) > 100",
         "SELECT A.REGION, SUM(A.AMOUNT) FROM ORDERS A GROUP BY A.REGION HAVING (SUM(A.AMOUNT) > 100)"},
        {"SELECT Region, COUNT(OrderId) AS N FROM Orders GROUP BY Region HAVING COUNT(OrderId) > 1 AND Region <> 'X'",
         "SELECT A.REGION, " + count + " FROM ORDERS A GROUP BY A.REGION HAVING (A.REGION <> 'X' AND " + count + " > 1)"},
        {"SELECT Total, OrderId FROM Orders ORDER BY Total DESC, OrderId",
         "SELECT A.ORDERID, A.AMOUNT FROM ORDERS A ORDER BY A.AMOUNT DESC, A.ORDERID"},
        {"SELECT DISTINCT Region FROM Orders WHERE Region = 'it''s'",
         "SELECT DISTINCT A.REGION FROM ORDERS A WHERE (A.REGION = 'it''s')"},
        {"SELECT OrderId FROM Orders WHERE Total > IIF(1 = 1, 5, 6)",
         "SELECT A.ORDERID FROM ORDERS A WHERE (A.AMOUNT > 5)"},
    };
    for (const Case& c : cases) {
        auto q = Design(c.sql);
        ASSERT_TRUE(q) << c.sql;
        long local = 0;
        EXPECT_EQ(Direct(*q, &local), c.direct) << c.sql;
        // A local of 0 means the whole statement, folded IIF included, went to the data source.
        EXPECT_EQ(local, 0) << c.sql;
    }
}

TEST_P(QuerySelects, WhatGoesToTheDataSource) {
    auto q = Design("SELECT OrderId, Region FROM Orders");
    struct Case {
        const char* expr;
        long sql;  // -1: 0 on the DB2 family, else 1
    };
    const Case cases[] = {
        {"Total + 1", 1},          {"Region & 'x'", 0},     {"'a' & 'b'", 0},
        {"UPPER(Region)", -1},     {"LOWER(Region)", -1},   {"LEFT(Region, 2)", 0},
        {"LEFT('abc', 2)", 1},     {"UPPER('abc')", 1},     {"Orders.Total > 5 AND Region = 'N'", 1},
    };
    for (const Case& c : cases) {
        // -1 resolves by kind: UPPER(Region) wants 0 on DB2 and 1 on the query-library kind.
        const long want = c.sql >= 0 ? c.sql : (Db2() ? 0 : 1);
        EXPECT_EQ(IsSql(*q, c.expr), want) << c.expr;
    }
    // A column condition with & is not sent, so the direct text marks the design local.
    auto local = Design("SELECT OrderId FROM Orders WHERE Region & 'x' = 'Nx'");
    long isLocal = 0;
    Direct(*local, &isLocal);
    EXPECT_EQ(isLocal, 1);
}

TEST_P(QuerySelects, ParametersFoldOnceAndAnErrorEndsTheText) {
    auto q = Design("SELECT OrderId FROM Orders WHERE Region = [R] OR Region = [r]");
    replies = {"it's"};
    // [R] and [r] are asked once and share the answer, so the name match ignores case. The
    // apostrophe is doubled inside the quoted literal.
    EXPECT_EQ(Direct(*q), "SELECT A.ORDERID FROM ORDERS A WHERE (A.REGION = 'it''s') OR (A.REGION = 'it''s')");
    EXPECT_EQ(questions, 1);
    auto cancelled = Design("SELECT OrderId FROM Orders WHERE Total = [T]");
    KZSTRING out;
    long local = 0;
    // replies is empty by now, so the prompt for [T] is cancelled and the build returns 96.
    EXPECT_EQ(cancelled->CreateDirectSelectStatement(out, &local), 96);
    auto circular = Design("SELECT A1 + 1 AS B1, B1 + 1 AS A1 FROM Orders");
    // B1 and A1 are each defined through the other, so the build fails with a circular-reference
    // message.
    EXPECT_NE(Direct(*circular).find("Circular reference"), std::string::npos);
}

// Names the instances so false reads as Oracle and true as DB2.
INSTANTIATE_TEST_SUITE_P(Kinds, QuerySelects, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "DB2" : "Oracle"); });

}  // namespace
