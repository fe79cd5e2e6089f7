// Column references in their three forms, expression texts (with NOT and
// parentheses), unique column names, condition rows and column moves.
#include "query_fixture.h"

using namespace qtest;

namespace {

// Adds the sample tables, so queries can name Orders, Customers and Order Details.
class QueryColumns : public QueryTest {
protected:
    void SetUp() override {
        QueryTest::SetUp();
        AddSampleTables();
    }
};

// As the cases show, a reference splits at its last dot and brackets are dropped, so 'a.b.c' gives
// source 'a.b' and column 'c'. Numbers, quoted strings, a bare star and empty text give both parts
// empty, while 'o.*' keeps the star as its column. UTF-8 names split the same way as ASCII ones.
TEST(QuerySplit, ColumnReferences) {
    struct Case {
        const char* ref;
        const char* source;
        const char* column;
    } cases[] = {
        {"[Order Details].[Unit Price]", "Order Details", "Unit Price"},
        {"a.b.c", "a.b", "c"},
        {"Price", "", "Price"},
        {"o.Price", "o", "Price"},
        {"[x].y", "x", "y"},
        {"o.*", "o", "*"},
        {"12.5", "", ""},
        {"'it.s'", "", ""},
        {"*", "", ""},
        {"", "", ""},
        {"\xC3\xA9t\xC3\xA9.x", "\xC3\xA9t\xC3\xA9", "x"},
    };
    for (const auto& c : cases) {
        KZSTRING s, col;
        KZQUERY::SplitColumnReference(c.ref, s, col);
        EXPECT_STREQ(s.Text(), c.source) << c.ref;
        EXPECT_STREQ(col.Text(), c.column) << c.ref;
    }
}

// Mode 0 writes the expression as written. Mode 1 replaces each column reference that resolves to
// a source with the correlation name and the physical column name, and leaves unresolved names
// such as Nope, and function names, as they are.
TEST_F(QueryColumns, ExprToStringBothModes) {
    auto q = Make("SELECT * FROM Orders o, [Order Details]");
    ASSERT_TRUE(q);
    // With correlation names, as while the query is open; without, the
    // physical table name stands in front of the column.
    strcpy(q->sources.Item(0)->Data()->correlationName, "A");
    strcpy(q->sources.Item(1)->Data()->correlationName, "B");
    struct Case {
        const char* expr;
        const char* plain;
        const char* translated;
    } cases[] = {
        {"Total * 2", "Total * 2", "A.TOTAL * 2"},
        {"UCASE(Region)", "UCASE (Region)", "UCASE (A.REGION)"},
        {"f(a, b)", "f (a, b)", "f (a, b)"},
        {"(o.Total + 1) * [Unit Price]", "(o.Total + 1) * [Unit Price]", "(A.TOTAL + 1) * B.PRICE"},
        {"[Order Details].Quantity", "[Order Details].Quantity", "B.QTY"},
        {"Nope + 'x.y'", "Nope + 'x.y'", "Nope + 'x.y'"},
        {"Region IN ('a', 'b')", "Region IN ('a', 'b')", "A.REGION IN ('a', 'b')"},
        // NOT around exactly what the parser negated.
        {"NOT Total > 1", "(NOT (Total > 1))", "(NOT (A.TOTAL > 1))"},
        {"NOT Total > 1 AND Region = 'x'", "(NOT (Total > 1 AND Region = 'x'))",
         "(NOT (A.TOTAL > 1 AND A.REGION = 'x'))"},
        {"(NOT Total > 1) AND Region = 'x'", "(NOT (Total > 1)) AND Region = 'x'",
         "(NOT (A.TOTAL > 1)) AND A.REGION = 'x'"},
        {"NOT (Total > 1) AND Region = 'x'", "(NOT ((Total > 1) AND Region = 'x'))",
         "(NOT ((A.TOTAL > 1) AND A.REGION = 'x'))"},
        {"a OR (b AND NOT c = 1)", "a OR (b AND (NOT (c = 1)))", "a OR (b AND (NOT (c = 1)))"},
        {"NOT NOT a", "(NOT ((NOT (a))))", "(NOT ((NOT (a))))"},
        {"x = (NOT a) + 1", "x = (NOT (a)) + 1", "x = (NOT (a)) + 1"},
    };
    // Each expression is parsed, written in both modes, then the plain text is parsed again and
    // written again, which must give the same text. This shows that the parentheses added around
    // NOT and its operand keep the original parse.
    for (const auto& c : cases) {
        KZSTRING text;
        text.Str(c.expr);
        long pos = 0;
        KZSYNTAXTREE* tree = nullptr;
        // GetExpr reads from pos onward, so pos is reset to 0 before each parse.
        ASSERT_EQ(GetExpr(text, pos, &tree), 0) << c.expr << " " << LastErrorMsg();
        KZSTRING plain, translated;
        // column starts as a non-null sentinel, so the test can see ExprToString overwrite it with
        // null when the tree is more than a single base-column token.
        KZQUERYCOLUMN* column = reinterpret_cast<KZQUERYCOLUMN*>(1);
        q->ExprToString(tree, plain, 0, &column);
        EXPECT_STREQ(plain.Text(), c.plain) << c.expr;
        EXPECT_EQ(column, nullptr) << c.expr;
        q->ExprToString(tree, translated, 1, nullptr);
        EXPECT_STREQ(translated.Text(), c.translated) << c.expr;
        // The written text parses back to a tree that is written the same.
        KZSYNTAXTREE* again = nullptr;
        pos = 0;
        ASSERT_EQ(GetExpr(plain, pos, &again), 0) << plain.Text();
        KZSTRING twice;
        q->ExprToString(again, twice, 0, nullptr);
        EXPECT_STREQ(twice.Text(), c.plain) << c.expr;
        // Both trees are freed from their roots.
        again->DestroyTree();
        tree->DestroyTree();
    }
    // A single token naming a base column gives the column; a negated one does not.
    for (const char* e : {"o.Total", "NOT o.Total"}) {
        KZSTRING text, out;
        text.Str(e);
        long pos = 0;
        KZSYNTAXTREE* tree = nullptr;
        ASSERT_EQ(GetExpr(text, pos, &tree), 0);
        KZQUERYCOLUMN* column = nullptr;
        q->ExprToString(tree, out, 1, &column);
        EXPECT_EQ(column != nullptr, e[0] == 'o') << e;
        tree->DestroyTree();
    }
}

// A subtree is written with only the parentheses its own node carries. The inner comparisons come
// out bare, while the AND, parenthesised in the source, keeps its parentheses.
TEST_F(QueryColumns, SubtreesDropTheParenthesesOfTheirSurroundings) {
    auto q = Make("SELECT * FROM Orders");
    KZSTRING text;
    text.Str("(a = 1 AND b = 2) OR c");
    long pos = 0;
    KZSYNTAXTREE* tree = nullptr;
    ASSERT_EQ(GetExpr(text, pos, &tree), 0);
    // The root is the OR, so its left subtree is the parenthesised AND.
    KZSYNTAXTREE* andNode = tree->LeftSubtree();
    KZSTRING out;
    // Each call replaces the text in out rather than appending to it, as the exact comparisons
    // require.
    q->ExprToString(andNode->LeftSubtree(), out, 0, nullptr);
    EXPECT_STREQ(out.Text(), "a = 1");
    q->ExprToString(andNode->RightSubtree(), out, 0, nullptr);
    EXPECT_STREQ(out.Text(), "b = 2");
    q->ExprToString(andNode, out, 0, nullptr);
    EXPECT_STREQ(out.Text(), "(a = 1 AND b = 2)");
    tree->DestroyTree();
}

// An OR's mark chooses its branch: 0 the left, 1 the right; a node is
// skipped when any OR above it takes the other branch.
TEST_F(QueryColumns, OrMarksChooseTheBranchesTaken) {
    KZSTRING text;
    text.Str("a = 1 OR (b = 2 AND (c = 3 OR d = 4))");
    long pos = 0;
    KZSYNTAXTREE* tree = nullptr;
    ASSERT_EQ(GetExpr(text, pos, &tree), 0) << LastErrorMsg();
    KZSYNTAXTREE* a = tree->LeftSubtree();  // a = 1
    KZSYNTAXTREE* andNode = tree->RightSubtree();  // ... AND ...
    KZSYNTAXTREE* inner = andNode->RightSubtree();  // c = 3 OR d = 4
    KZSYNTAXTREE* b = andNode->LeftSubtree();  // b = 2
    KZSYNTAXTREE* d = inner->RightSubtree();  // d = 4
    KZSYNTAXTREE* c = inner->LeftSubtree()->LeftSubtree();  // c (of c = 3)
    ASSERT_STREQ(inner->Data()->text.Text(), "OR");

    // OrChild returns the ancestor of the node that sits directly under the lowest OR above it
    // within the given root. For b that is the AND under the outer OR, and for c it is c = 3 under
    // the inner OR. It returns null for the root itself, and for b when the search starts at the
    // AND, because no OR lies in between.
    EXPECT_EQ(KZQUERY::OrChild(a, tree), a);
    EXPECT_EQ(KZQUERY::OrChild(b, tree), andNode);
    EXPECT_EQ(KZQUERY::OrChild(c, tree), inner->LeftSubtree());
    EXPECT_EQ(KZQUERY::OrChild(tree, tree), nullptr);
    EXPECT_EQ(KZQUERY::OrChild(c, andNode), inner->LeftSubtree());
    EXPECT_EQ(KZQUERY::OrChild(b, andNode), nullptr);

    struct Case {
        long outer, innerMark;
        bool a, b, c, d;  // skipped?
    };
    // Trace for outer 1, inner 0: the outer OR takes its right branch, so a is skipped and b
    // stays, and the inner OR takes c = 3, so only d is skipped. With outer 0, the whole right
    // branch is skipped whatever the inner mark is.
    for (const Case& k : {Case{0, 0, false, true, true, true}, Case{1, 0, true, false, false, true},
                          Case{1, 1, true, false, true, false}}) {
        tree->Data()->mark = k.outer;
        inner->Data()->mark = k.innerMark;
        SCOPED_TRACE(std::to_string(k.outer) + std::to_string(k.innerMark));
        EXPECT_EQ(KZQUERY::SkipInactiveOr(a, tree) != 0, k.a);
        EXPECT_EQ(KZQUERY::SkipInactiveOr(b, tree) != 0, k.b);
        EXPECT_EQ(KZQUERY::SkipInactiveOr(c, tree) != 0, k.c);
        EXPECT_EQ(KZQUERY::SkipInactiveOr(d, tree) != 0, k.d);
    }
    tree->DestroyTree();
}

// The name is trimmed, and a blank name becomes Expr. It then gets one more than the highest
// number already used with that stem. Expr and Expr1 exist, so '  Expr ' becomes Expr2, and the
// blank name then becomes Expr3. A star name is left as it is even when repeated.
TEST_F(QueryColumns, UniqueColumnNames) {
    KZQUERY q(&db);
    auto add = [&](const char* name, long total) {
        KZQUERYCOLUMN* c = q.AddColumn();
        c->name.Str(name);
        c->expression.Str("e");
        c->resultColumn = 1;
        c->totalFunction = total;
        return c;
    };
    add("Expr", 0);
    add("Expr1", 0);
    KZQUERYCOLUMN* c = add("  Expr ", 0);
    q.CalculateUniqueColumnName(c);
    EXPECT_STREQ(c->name.Text(), "Expr2");
    KZQUERYCOLUMN* blank = add("", 0);
    q.CalculateUniqueColumnName(blank);
    EXPECT_STREQ(blank->name.Text(), "Expr3");
    // A long run of digits is counted as a number, not overflowed.
    add("Big99999999999999999999999", 0);
    add("Big", 0);
    KZQUERYCOLUMN* big = add("big", 0);
    q.CalculateUniqueColumnName(big);
    EXPECT_STREQ(big->name.Text(), "big100000000000000000000000");
    KZQUERYCOLUMN* star = add("*", 0);
    add("*", 0);
    q.CalculateUniqueColumnName(star);
    EXPECT_STREQ(star->name.Text(), "*");

    // Totals and plain columns may share a name only with AllowWhereGroupByHaving.
    for (long allow : {0L, 1L}) {
        KZQUERY::SetConfiguration(allow, 0, 0);
        KZQUERY t(&db);
        KZQUERYCOLUMN* plain = t.AddColumn();
        plain->name.Str("Total");
        plain->expression.Str("x");
        plain->resultColumn = 1;
        KZQUERYCOLUMN* sum = t.AddColumn();
        sum->name.Str("Total");
        sum->expression.Str("y");
        sum->resultColumn = 1;
        sum->totalFunction = KZTOTAL_SUM;
        t.CheckForDupColumnNames();
        EXPECT_STREQ(plain->name.Text(), allow ? "Total" : "Total1");
        EXPECT_STREQ(sum->name.Text(), "Total");
    }
}

// Adding at a row that is already taken puts the new condition before the existing ones from that
// row: adding at row 2 gives r1, new, r2, r3, and FindColumnCondition for row 2 then finds the new
// condition.
TEST_F(QueryColumns, ConditionRows) {
    auto q = Make("SELECT Total FROM Orders");
    KZQUERYCOLUMN* total = q->Column("Total");
    ASSERT_TRUE(total);
    for (long row : {1L, 2L, 3L}) q->AddCondition(nullptr, total, row, ("r" + std::to_string(row)).c_str());
    KZQUERYCONDITION* added = nullptr;
    q->AddCondition(&added, total, 2, "new");
    std::vector<std::string> order;
    for (auto* it = total->conditions.First(); it; it = it->Next()) order.push_back(it->Data()->text.Text());
    EXPECT_EQ(order, (std::vector<std::string>{"r1", "new", "r2", "r3"}));
    EXPECT_EQ(q->FindColumnCondition(total, 2), added);

    // The criterion reaches row 1 and every later row in use, up to the
    // first row not in use.
    struct GlobalCase {
        std::vector<long> rows;  // rows holding a condition on Region before
        std::vector<std::string> after;  // every condition afterwards, sorted
    } cases[] = {
        {{}, {"Total 1: = 5"}},
        {{1, 2}, {"Region 1: = 'a'", "Region 2: = 'a'", "Total 1: = 5", "Total 2: = 5"}},
        {{1, 3}, {"Region 1: = 'a'", "Region 3: = 'a'", "Total 1: = 5"}},
    };
    // Trace: with Region rows {1,3}, the gap at row 2 stops the spread, so Total gets row 1 only.
    // Rows {1,2} give Total both rows, and no rows at all still give Total row 1.
    for (const auto& c : cases) {
        auto g = Make("SELECT Total, Region FROM Orders");
        // Column takes a source-qualified name as well as a bare one.
        KZQUERYCOLUMN* region = g->Column("Orders.Region");
        ASSERT_TRUE(region);
        for (long r : c.rows) g->AddCondition(nullptr, region, r, "= 'a'");
        KZSTRING text;
        text.Str("= 5");
        ASSERT_EQ(g->AddGlobalCondition("Total", text), 0) << LastErrorMsg();
        std::vector<std::string> after;
        for (auto* it = g->FirstColumnItem(); it; it = it->Next())
            for (auto* k = it->Data()->conditions.First(); k; k = k->Next())
                after.push_back(std::string(it->Data()->name.Text()) + " " + std::to_string(k->Data()->row) + ": " +
                                k->Data()->text.Text());
        // The list is sorted, so the comparison ignores the order in which columns and conditions
        // are walked.
        std::sort(after.begin(), after.end());
        EXPECT_EQ(after, c.after);
    }
    KZSTRING text;
    text.Str("= 1");
    // An unknown column fails, with a message that names it.
    EXPECT_NE(q->AddGlobalCondition("Nope", text), 0);
    EXPECT_STREQ(LastErrorMsg(), "Query column name 'Nope' not found.");
}

// When the row already holds a condition, the new criterion is joined to it with AND, and each
// side is wrapped in parentheses, so an OR on either side keeps its grouping in the WHERE.
TEST_F(QueryColumns, GlobalConditionKeepsGrouping) {
    auto q = Make("SELECT Total FROM Orders WHERE Total = 1");
    KZSTRING text;
    text.Str("> 5 OR < 0");
    KZQUERYCONDITION* c = q->FindColumnCondition(q->Column("Total"), 1);
    ASSERT_TRUE(c);
    // The stored text is replaced by hand, to put an OR on the side that already exists.
    c->text.Str("= 1 OR = 2");
    ASSERT_EQ(q->AddGlobalCondition("Total", text), 0);
    EXPECT_STREQ(c->text.Text(), "(= 1 OR = 2) AND (> 5 OR < 0)");
    EXPECT_EQ(UserSql(*q), "SELECT Orders.Total \nFROM Orders \nWHERE ((Orders.Total = 1 OR Orders.Total = 2) AND "
                           "(Orders.Total > 5 OR Orders.Total < 0))");
}

// MoveColumn puts the column before the destination, or at the end when the destination is null.
// It fails with a separate message when either column is not in the query.
TEST_F(QueryColumns, MoveAndLookup) {
    auto q = Make("SELECT OrderId, Total FROM Orders");
    KZQUERYCOLUMN* id = q->columns.Item(0)->Data();
    KZQUERYCOLUMN* total = q->columns.Item(1)->Data();
    ASSERT_EQ(q->MoveColumn(total, id), 0);
    EXPECT_EQ(q->columns.First()->Data(), total);
    ASSERT_EQ(q->MoveColumn(total, nullptr), 0);
    EXPECT_EQ(q->columns.Last()->Data(), total);
    KZQUERYCOLUMN stray;
    EXPECT_NE(q->MoveColumn(&stray, id), 0);
    EXPECT_STREQ(LastErrorMsg(), "Could not find column to move.");
    EXPECT_NE(q->MoveColumn(id, &stray), 0);
    EXPECT_STREQ(LastErrorMsg(), "Could not find destination column.");
    // Column lookups ignore case and still check the source part, so an unknown alias finds
    // nothing; FindColumnByDbExpr finds the column from lower-case text.
    EXPECT_EQ(q->Column("orders.orderid"), id);
    EXPECT_EQ(q->Column("x.OrderId"), nullptr);
    EXPECT_NE(q->FindColumnByDbExpr("region"), nullptr);
    KZQUERYCOLUMN* out = nullptr;
    EXPECT_EQ(q->AddColumn(&out, "n", "e", "d", "NoSuchAlias", KZTYPE_TEXT, 1, 0, 1), 110);
    KZSTRING full;
    // Writes the source alias and the column name, joined by a dot.
    q->FullColumnName(id, full);
    EXPECT_STREQ(full.Text(), "Orders.OrderId");
}

}  // namespace
