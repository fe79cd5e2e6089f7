// User SQL read into a design and written back: golden texts, the OR
// expansion, joins, the SELECT list, aliases, NOT and totals, and a corpus
// whose texts reach a fixed point after one trip.
#include "query_fixture.h"

#include <chrono>
#include <fstream>
#include <sstream>

#include "sql/kzsyntax.h"

using namespace qtest;

namespace {

// Fixture with only the sample tables. The tests here read SQL into a design and write it back
// out.
class QuerySql : public QueryTest {
protected:
    void SetUp() override {
        QueryTest::SetUp();
        AddSampleTables();
    }
};

// An input SQL text and the exact user SQL expected after one read and write.
struct Golden {
    const char* in;
    const char* out;
};

TEST_F(QuerySql, GoldenTexts) {
    // In these cases the writer qualifies bare columns with their source, puts each OR branch in
    // its own parentheses, gives unnamed expressions AS Expr, wraps NOT and compares it with
    // FALSE, and writes a double space after INSERT or DELETE.
    const Golden cases[] = {
        {"SELECT OrderId, Total AS Amount FROM Orders WHERE Total > 100 ORDER BY OrderId",
         "SELECT Orders.OrderId, Orders.Total AS Amount \nFROM Orders \nWHERE (Orders.Total > 100) \n"
         "ORDER BY Orders.OrderId"},
        {"SELECT o.Total AS Amount FROM Orders o", "SELECT o.Total AS Amount \nFROM Orders o"},
        {"SELECT * FROM orders", "SELECT * \nFROM Orders"},
        {"SELECT [Unit Price] FROM [Order Details]",
         "SELECT [Order Details].[Unit Price] \nFROM [Order Details]"},
        {"SELECT Total FROM Orders WHERE Total > 1 OR Region = 'N'",
         "SELECT Orders.Total \nFROM Orders \nWHERE (Orders.Total > 1) OR (Orders.Region = 'N')"},
        {"SELECT Total FROM Orders WHERE Total > 1 AND Total < 9",
         "SELECT Orders.Total \nFROM Orders \nWHERE (Orders.Total > 1 AND Orders.Total < 9)"},
        {"SELECT Total * 2 FROM Orders", "SELECT Total * 2 AS Expr \nFROM Orders"},
        {"SELECT (Total + 1) FROM Orders", "SELECT Total + 1 AS Expr \nFROM Orders"},
        {"SELECT (Total) + (OrderId) AS X FROM Orders", "SELECT (Total) + (OrderId) AS X \nFROM Orders"},
        {"SELECT DISTINCT Region FROM Orders", "SELECT DISTINCT Orders.Region \nFROM Orders"},
        {"SELECT Region, COUNT(DISTINCT OrderId) FROM Orders GROUP BY Region",
         "SELECT Orders.Region, COUNT(DISTINCT Orders.OrderId) \nFROM Orders \nGROUP BY Orders.Region"},
        {"SELECT Region, COUNT(*) FROM Orders GROUP BY Region",
         "SELECT Orders.Region, COUNT(*) AS Expr \nFROM Orders \nGROUP BY Orders.Region"},
        {"SELECT Region, SUM(Total) AS S FROM Orders GROUP BY Region HAVING SUM(Total) > 10",
         "SELECT Orders.Region, SUM(Orders.Total) AS S \nFROM Orders \nGROUP BY Orders.Region \n"
         "HAVING (SUM (Orders.Total) > 10)"},
        {"SELECT Orders.Total, Customers.Name FROM Orders, Customers, Orders INNER JOIN Customers ON "
         "Orders.CustomerId = Customers.Id",
         "SELECT Orders.Total, Customers.Name \nFROM Orders, Customers, Orders INNER JOIN Customers ON "
         "Orders.CustomerId=Customers.Id"},
        {"SELECT Total FROM Orders WHERE NOT Total > 5",
         "SELECT Orders.Total \nFROM Orders \nWHERE ((NOT (Total > 5)) <> FALSE)"},
        {"SELECT Total FROM Orders WHERE Region = 'N' AND NOT (Total > 5 OR Total < 1)",
         "SELECT Orders.Total \nFROM Orders \nWHERE (Orders.Region = 'N' AND (NOT (Total > 5 OR Total < 1)) <> FALSE)"},
        {"SELECT Total FROM Orders ORDER BY Total DESC, OrderId",
         "SELECT Orders.Total \nFROM Orders \nORDER BY Orders.Total DESC, Orders.OrderId"},
        {"SELECT Total INTO Big IN 'other.VLM' FROM Orders",
         "SELECT Orders.Total \nINTO Big IN 'other.VLM' \nFROM Orders"},
        {"INSERT INTO Archive (A, B) SELECT Total, OrderId FROM Orders",
         "INSERT  \nINTO Archive (A, B) \nSELECT Orders.Total, Orders.OrderId \nFROM Orders"},
        {"UPDATE Orders SET Total = Total * 2 WHERE Region = 'N'",
         "UPDATE Orders \nSET Orders.Total=Total * 2 \nWHERE (Orders.Region = 'N')"},
        {"DELETE FROM Orders WHERE Total < 0", "DELETE  \nFROM Orders \nWHERE (Orders.Total < 0)"},
    };
    // Each case is read into a design and written back. A case that fails to read ends the whole
    // test at the ASSERT.
    for (const auto& c : cases) {
        auto q = Make(c.in);
        ASSERT_TRUE(q) << c.in;
        EXPECT_EQ(UserSql(*q), c.out) << c.in;
    }
}

// One WHERE text and the condition rows that it should expand into.
struct OrCase {
    const char* where;
    std::vector<std::string> rows;  // the conditions of each row, "column criterion", in column order
};

// Walks the condition rows from 1 upward and collects each column's condition for that row, in
// column order. It stops at the first row with no condition, so rows are expected to be numbered
// without gaps. For example, "Total = 1 OR Region = 'a'" gives row 1 "Total = 1" and row 2 "Region
// = 'a'".
std::vector<std::string> Rows(KZQUERY& q) {
    std::vector<std::string> rows;
    for (long row = 1;; ++row) {
        std::string r;
        for (auto* it = q.FirstColumnItem(); it; it = it->Next())
            if (KZQUERYCONDITION* c = q.FindColumnCondition(it->Data(), row))
                r += (r.empty() ? "" : "; ") + std::string(it->Data()->expression.Text()) + " " + c->text.Text();
        if (r.empty()) break;
        rows.push_back(r);
    }
    return rows;
}

TEST_F(QuerySql, OrExpansionGivesOneRowPerSelection) {
    // An AND of two ORs expands to the cross product, 2 × 2 = 4 rows, with the first OR changing
    // fastest. A bare column used as a condition gets "<>FALSE".
    const OrCase cases[] = {
        {"Total = 1 OR Region = 'a'", {"Total = 1", "Region = 'a'"}},
        {"Total = 1 OR Total = 2 OR Total = 3", {"Total = 1", "Total = 2", "Total = 3"}},
        {"(Total = 1 OR Total = 2) AND (Region = 'a' OR Region = 'b')",
         {"Total = 1; Region = 'a'", "Total = 2; Region = 'a'", "Total = 1; Region = 'b'", "Total = 2; Region = 'b'"}},
        {"Region AND Total = 3", {"Region <>FALSE; Total = 3"}},
        {"Total BETWEEN 1 AND 5 AND Region IN ('a', 'b')", {"Total BETWEEN 1 AND 5; Region IN ('a', 'b')"}},
        {"Region IS NULL OR Region LIKE 'x%'", {"Region IS NULL", "Region LIKE 'x%'"}},
        // A negated OR is one term: its branches are not expanded.
        {"NOT (Total = 1 OR Total = 2)", {"NOT (Total = 1 OR Total = 2) <>FALSE"}},
    };
    for (const auto& c : cases) {
        auto q = Make(std::string("SELECT OrderId FROM Orders WHERE ") + c.where);
        ASSERT_TRUE(q);
        EXPECT_EQ(Rows(*q), c.rows) << c.where;
        // Every mark is reset: reading the same text twice gives the same rows.
        auto again = Make(UserSql(*q));
        ASSERT_TRUE(again);
        EXPECT_EQ(UserSql(*again), UserSql(*q)) << c.where;
    }
}

TEST_F(QuerySql, OrExpansionStopsPastItsLimit) {
    // Ten ANDed pairs of ORs would give 1024 rows.
    std::string where;
    // Each pair doubles the number of rows, so ten pairs give 2^10 = 1024.
    for (int i = 0; i < 10; ++i) where += (i ? " AND " : "") + std::string("(Total = 1 OR Region = 'x')");
    const std::string msg = Fail("SELECT OrderId FROM Orders WHERE " + where);
    EXPECT_NE(msg.find("OR combinations"), std::string::npos) << msg;
    // Nine pairs (512 rows) still read, and so does a plain list of 600 ORs.
    where = where.substr(0, where.rfind(" AND "));
    auto q = Make("SELECT OrderId FROM Orders WHERE " + where);
    ASSERT_TRUE(q);
    EXPECT_EQ(Rows(*q).size(), 512u);
    std::string list;
    // A flat list grows linearly, so 600 terms give 600 rows, which is under the limit that 1024
    // rows passes.
    for (int i = 0; i < 600; ++i) list += (i ? " OR " : "") + std::string("Total = ") + std::to_string(i);
    auto many = Make("SELECT OrderId FROM Orders WHERE " + list);
    ASSERT_TRUE(many);
    EXPECT_EQ(Rows(*many).size(), 600u);
    // The 600-row design also writes back to the same text.
    EXPECT_EQ(UserSql(*Make(UserSql(*many))), UserSql(*many));

    // A list far past the limit is refused from its count, not expanded
    // first: refusing it costs about what parsing it does.
    list.clear();
    for (int i = 0; i < 30000; ++i) list += (i ? " OR " : "") + std::string("Total = ") + std::to_string(i);
    const std::string sql = "SELECT OrderId FROM Orders WHERE " + list;
    using Clock = std::chrono::steady_clock;
    auto start = Clock::now();
    KZSTRING text;
    text.Str(sql.c_str());
    long pos = 0;
    KZSYNTAXTREE* tree = nullptr;
    // Parsing alone gives the baseline time to compare the refusal against.
    ASSERT_EQ(ParseSql(text, pos, &tree), 0);
    // The tree from the timing parse is freed here, since nothing else owns it.
    tree->DestroyTree();
    const auto parsing = Clock::now() - start;
    start = Clock::now();
    const std::string refused = Fail(sql);
    const auto refusing = Clock::now() - start;
    EXPECT_NE(refused.find("OR combinations"), std::string::npos) << refused;
    // The refusal must take at most three times the parse time, plus 50 ms of slack for timer
    // noise.
    EXPECT_LT(refusing, 3 * parsing + std::chrono::milliseconds(50));
}

TEST_F(QuerySql, JoinItems) {
    struct JoinCase {
        const char* from;
        const char* join;   // expected join, "" for an error
        const char* error;  // part of the expected message
    } cases[] = {
        {"Orders, Customers, Orders INNER JOIN Customers ON Orders.CustomerId = Customers.Id",
         "join Orders.CustomerId = Customers.Id type 0 saved 0\n", nullptr},
        {"Orders, Customers, Orders JOIN Customers ON Customers.Id = Orders.CustomerId",
         "join Orders.CustomerId = Customers.Id type 0 saved 0\n", nullptr},
        {"Orders, Customers, Orders INNER JOIN Customers ON CustomerId = Id",
         "join Orders.CustomerId = Customers.Id type 0 saved 0\n", nullptr},
        {"Orders, Customers, Orders INNER JOIN Customers ON Id = CustomerId",
         "join Orders.CustomerId = Customers.Id type 0 saved 0\n", nullptr},
        {"Orders o, Customers c, o INNER JOIN c ON o.CustomerId = c.Id", "join o.CustomerId = c.Id type 0 saved 0\n",
         nullptr},
        // Only join items: no sources, so no columns to join.
        {"Orders INNER JOIN Customers ON Orders.CustomerId = Customers.Id", "", "Invalid column reference in join."},
        // A qualified column the source lacks makes no join: refused, never a cross product.
        {"Orders, Customers, Orders INNER JOIN Customers ON Orders.Nope = Customers.Id", "",
         "Invalid column reference in join."},
        {"Orders, Customers, Orders INNER JOIN Customers ON Nope = Id", "", "Invalid column reference in join."},
        {"Orders, Customers, Orders INNER JOIN Customers ON Region.CustomerId = Customers.Id", "",
         "Invalid column reference in join."},
        {"Orders, Customers, Orders LEFT JOIN Customers ON Orders.CustomerId = Customers.Id", "", "LEFT joins"},
        {"Orders, Customers, Orders OUTER JOIN Customers ON Orders.CustomerId = Customers.Id", "", "OUTER joins"},
        {"Orders, Orders, Orders INNER JOIN orders ON Orders.CustomerId = orders.OrderId", "",
         "Can't join a table or query to itself."},
    };
    // Error cases check only for a part of the message. Other cases look for the join line in
    // Describe and require exactly one join. The first four cases show that ON order and
    // unqualified names all resolve to the same join, with Orders.CustomerId first.
    for (const auto& c : cases) {
        const std::string sql = std::string("SELECT * FROM ") + c.from;
        if (c.error) {
            const std::string msg = Fail(sql);
            EXPECT_NE(msg.find(c.error), std::string::npos) << sql << "\n" << msg;
            continue;
        }
        auto q = Make(sql);
        ASSERT_TRUE(q);
        const std::string d = Describe(*q);
        EXPECT_NE(d.find(c.join), std::string::npos) << sql << "\n" << d;
        EXPECT_EQ(q->joins.Count(), 1);
    }
}

TEST_F(QuerySql, SelectListAndAliases) {
    auto q = Make("SELECT DISTINCT o.Total AS Amount, o.*, Total * 2, Total * 3 AS Expr1, COUNT(*) FROM Orders o, "
                  "Orders ORDER BY Orders.Region");
    ASSERT_TRUE(q);
    // Result columns first in SELECT order, then the rest.
    std::vector<std::string> names;
    // The loop stops at the first base column, which relies on result columns coming before all
    // base columns.
    for (auto* it = q->FirstColumnItem(); it && it->Data()->resultColumn; it = it->Next())
        names.push_back(std::string(it->Data()->name.Text()) + (it->Data()->shown ? "" : "(hidden)"));
    // Unnamed expressions are numbered Expr, then Expr2, skipping Expr1 because it is already
    // taken. The star and the Region used only for sorting are hidden result columns.
    EXPECT_EQ(names, (std::vector<std::string>{"Amount", "Expr", "Expr1", "Expr2", "*(hidden)", "Region(hidden)"}));
    EXPECT_EQ(q->distinct.IntValue(), 1);
    // The star shows the base columns of o only, never DBROWID.
    long shownBase = 0;
    for (auto* it = q->FirstColumnItem(); it; it = it->Next()) {
        KZQUERYCOLUMN* c = it->Data();
        if (c->resultColumn) continue;
        if (c->shown) {
            ++shownBase;
            EXPECT_STREQ(c->source->alias.Text(), "o");
        }
        if (c->hiddenRowId) {
            EXPECT_EQ(c->shown, 0);
        }
    }
    // o.* shows o's four table columns, and none from the second Orders source.
    EXPECT_EQ(shownBase, 4);
    EXPECT_EQ(q->sources.Item(1)->Data()->alias == "Orders", true);
    // The writer puts the star after every other SELECT item.
    EXPECT_EQ(UserSql(*q),
              "SELECT DISTINCT o.Total AS Amount, Total * 2 AS Expr, Total * 3 AS Expr1, COUNT(*) AS Expr2, o.* "
              "\nFROM Orders o, Orders \nORDER BY Orders.Region");
}

TEST_F(QuerySql, NotIsNeverDropped) {
    // Each negation is written around exactly what the parser negated, and
    // the text read again negates the same span.
    const Golden cases[] = {
        {"SELECT NOT Total > 5 AS N FROM Orders", "SELECT NOT (Total > 5) AS N \nFROM Orders"},
        {"SELECT Total FROM Orders ORDER BY NOT Region = 'x'",
         "SELECT Orders.Total \nFROM Orders \nORDER BY NOT (Region = 'x')"},
        {"SELECT Total FROM Orders WHERE Total > (NOT Region = 'x')",
         "SELECT Orders.Total \nFROM Orders \nWHERE (Orders.Total > (NOT (Region = 'x')))"},
        {"UPDATE Orders SET Region = NOT Total > 1 AND Total < 5",
         "UPDATE Orders \nSET Orders.Region=(NOT (Total > 1 AND Total < 5))"},
    };
    // Each output must read back into a design that writes the same text again.
    for (const auto& c : cases) {
        auto q = Make(c.in);
        ASSERT_TRUE(q) << c.in;
        const std::string once = UserSql(*q);
        EXPECT_EQ(once, c.out) << c.in;
        auto again = Make(once);
        ASSERT_TRUE(again);
        EXPECT_EQ(UserSql(*again), once);
    }
}

TEST_F(QuerySql, ReaderErrors) {
    struct ErrCase {
        const char* sql;
        const char* error;
    } cases[] = {
        {"INSERT INTO T (A) VALUES (1)", "SELECT expected."},
        {"SELECT Nope.* FROM Orders", "Invalid source reference."},
        {"SELECT X FROM NoSuchThing", "No table or query is named 'NoSuchThing'"},
        {"SELECT Region FROM Orders GROUP BY Region HAVING NOT SUM(Total) > 5", "HAVING condition"},
        {"DROP TABLE Orders", ""},
    };
    for (const auto& c : cases) {
        const std::string msg = Fail(c.sql);
        EXPECT_NE(msg.find(c.error), std::string::npos) << c.sql << "\n" << msg;
    }
    // An empty text gives an empty design.
    auto q = Make("");
    ASSERT_TRUE(q);
    // Reading an empty text gives a design with no columns and no sources.
    EXPECT_EQ(q->columns.Count(), 0);
    EXPECT_EQ(q->sources.Count(), 0);
}

TEST_F(QuerySql, WriterRefusesUnreadCriterionText) {
    // 0 selects the plain query and 3 the grouped one. The loop only uses the value as a flag.
    for (long total : {0L, 3L}) {
        auto q = Make(total ? "SELECT Region, SUM(Total) FROM Orders GROUP BY Region" : "SELECT Total FROM Orders");
        ASSERT_TRUE(q);
        KZQUERYCOLUMN* c = q->Column(total ? "Expr" : "Total");
        // In the grouped design, the condition is placed on the second column, the SUM.
        if (total) c = q->columns.Item(1)->Data();
        ASSERT_TRUE(c);
        // The criterion is added directly, without going through the reader, so its trailing
        // "junk" is only found when the writer reads it. The error marks with "<--" where reading
        // stopped.
        q->AddCondition(nullptr, c, 1, "> 5 junk");
        KZSTRING s;
        EXPECT_NE(q->ConvertToUserSQL(s), 0);
        EXPECT_NE(std::string(LastErrorMsg()).find("'> 5<--  junk'"), std::string::npos) << LastErrorMsg();
    }
}

TEST_F(QuerySql, WriterDetails) {
    auto q = Make("SELECT Orders.Total, Customers.Name FROM Orders, Customers customers, "
                  "Orders INNER JOIN customers ON Orders.CustomerId = customers.Id "
                  "ORDER BY Orders.Total, Customers.Name DESC");
    ASSERT_TRUE(q);
    // An alias that differs from the name only in case is not written.
    EXPECT_STREQ(q->sources.Item(1)->Data()->alias.Text(), "customers");
    // Sort code 2 stays out of the user SQL; any join type is written INNER.
    q->Column("Total")->sortDirection = 2;
    // The join type is changed after reading, to test what the writer does with a LEFT join.
    q->joins.First()->Data()->type = KZJOIN_LEFT;
    const std::string sql = UserSql(*q);
    EXPECT_EQ(sql, "SELECT Orders.Total, customers.Name \nFROM Orders, Customers, Orders INNER JOIN customers "
                   "ON Orders.CustomerId=customers.Id \nORDER BY customers.Name DESC");
    auto back = Make(sql);
    ASSERT_TRUE(back);
    // The written INNER reads back as KZJOIN_INNER.
    EXPECT_EQ(back->joins.First()->Data()->type, KZJOIN_INNER);
    // A shown column that is also sorted is written with its AS name in the
    // SELECT list and by its reference in ORDER BY.
    auto sorted = Make("SELECT Total AS Amount FROM Orders ORDER BY Total");
    EXPECT_EQ(UserSql(*sorted), "SELECT Orders.Total AS Amount \nFROM Orders \nORDER BY Orders.Total");
}

TEST_F(QuerySql, CorpusReachesAFixedPoint) {
    std::ifstream in(std::string(TEST_FIXTURES_DIR) + "/query/corpus.sql");
    ASSERT_TRUE(in) << "corpus missing";
    std::string line;
    long count = 0;
    while (std::getline(in, line)) {
        // Empty lines and lines starting with '#' are skipped, so the corpus can hold comments.
        if (line.empty() || line[0] == '#') continue;
        ++count;
        auto first = Make(line);
        ASSERT_TRUE(first) << line;
        const std::string once = UserSql(*first);
        auto second = Make(once);
        ASSERT_TRUE(second) << once;
        const std::string twice = UserSql(*second);
        // The second trip must reproduce the first trip's text exactly.
        EXPECT_EQ(twice, once) << line;
        auto third = Make(twice);
        ASSERT_TRUE(third);
        // The designs must also match, so a third read changes nothing that Describe shows.
        EXPECT_EQ(Describe(*third), Describe(*second)) << line;
    }
    // Guards against an empty corpus letting the test pass without checking anything.
    EXPECT_GT(count, 0);
}

}  // namespace
