// Expression parser: tree shapes, parenthesis counts, NOT scopes, errors,
// and criteria turned into conditions.
#include <gtest/gtest.h>

#include <string>

#include "base/kzerror.h"
#include "tests/sql/treeprint.h"

namespace {

// Checks the expression parser by printing each parsed tree in a compact form and comparing it
// with the expected text, and does the same for error codes and for criteria that a column turns
// into conditions. Each case pairs an input with what ExprResult or CondResult returns. That is
// either the tree followed by "@" and the position where parsing stopped, or "E", the error code
// and its message. In the tree form an operator prints as op(left, right), "_" stands for an empty
// child, "<" and ">" mark parentheses a leaf opened or closed, "!" a NOT flag, a trailing "@" on a
// name a function call, and "#n" a precedence.
struct Case {
    const char* text;
    const char* result;
};

TEST(Expr, Shapes) {
    // Equal ranks group to the left, so c is subtracted from (a - b), and "&" ranks with "+".
    // Parentheses make no node: each group adds one to the open count of its first leaf and the
    // close count of its last, so "((a))" prints "<<a>>". The stop position counts consumed
    // characters, so "a NOT b" stops at 1.
    const Case cases[] = {
        {"a - b - c", "-(-(a, b), c) @9"},
        {"a + b * c", "+(a, *(b, c)) @9"},
        {"a * b + c", "+(*(a, b), c) @9"},
        {"1 + 8 / 2 * 4", "+(1, *(/(8, 2), 4)) @13"},
        {"a = b = c", "=(=(a, b), c) @9"},
        {"a & b + c", "+(&(a, b), c) @9"},
        {"(a OR b) AND c", "AND(OR(<a, b>), c) @14"},
        {"a * (b + c)", "*(a, +(<b, c>)) @11"},
        {"((a))", "<<a>> @5"},
        {"a AND b OR c AND d", "OR(AND(a, b), AND(c, d)) @18"},
        {"a OR b AND c", "OR(a, AND(b, c)) @12"},
        {"x BETWEEN 1 AND 5 AND y = 2", "AND(BETWEEN(x, AND(1, 5)), =(y, 2)) @27"},
        {"x not between a + 1 and b * 2", "not between(x, and(+(a, 1), *(b, 2))) @29"},
        {"x IN (1 + 2, -3)", "IN(x, ,(+(<1, 2), -3>)) @16"},
        {"x NOT IN ('a')", "NOT IN(x, <'a'>) @14"},
        {"x is not NULL", "is not(x, NULL) @13"},
        {"x IS  null", "IS(x, null) @10"},
        {"name LIKE 'A%' OR name NOT LIKE \"B\"", "OR(LIKE(name, 'A%'), NOT LIKE(name, \"B\")) @35"},
        {"f()", "f@ @3"},
        {"f(a, b)", "f@(_, ,(<a, b>)) @7"},
        {"f(a, b, c)", "f@(_, ,(<a, ,(b, c>))) @10"},
        {"f(g(x), 'y')", "f@(_, ,(<g@(_, <x>), 'y'>)) @12"},
        {"-5 * +2.5", "*(-5, +2.5) @9"},
        {"a - -5", "-(a, -5) @6"},
        {"t.col = [a b].[c d]", "=(t.col, [a b].[c d]) @19"},
        {"a:b + x.5 + t . c", "+(+(a:b, x.5), t.c) @17"},
        {"x:1 . 5 . y + x:1 .5", "+(x:1.5.y, x:1.5) @20"},
        // "x:1.y" would read back as x, ":" and the bad number "1.".
        {"x:1 .y", "x:1 @3"},
        {"x:1 . .5", "x:1 @3"},
        {"TRUE AND NULL", "AND(TRUE, NULL) @13"},
        {"'it''s' & \"q\"", "&('it''s', \"q\") @13"},
        // The expression ends where no operator follows.
        {"a NOT b", "a @1"},
        {"a b", "a @1"},
        {"a = 1 FROM t", "=(a, 1) @5"},
        {"a = 1 'open", "=(a, 1) @5"},
    };
    for (const auto& c : cases) EXPECT_EQ(ExprResult(c.text), c.result) << c.text;
}

TEST(Expr, Precedences) {
    // With the second argument true each operator shows its rank: 3 for "*", 4 for "+", 5 for
    // comparisons, 7 for AND and 8 for OR, which is why OR ends at the root.
    EXPECT_EQ(ExprResult("a + b * c = d AND e OR f", true),
              "OR#8(AND#7(=#5(+#4(a, *#3(b, c)), d), e), f) @24");
    // The AND inside BETWEEN shows no rank because it holds BETWEEN's bounds rather than joining
    // two conditions.
    EXPECT_EQ(ExprResult("x BETWEEN 1 AND 2", true), "BETWEEN#5(x, AND(1, 2)) @17");
    KZSTRING op;
    // Lookup ignores letter case, but two-word operators need exactly one space between the words.
    for (const char* t : {"is not", "NOT LIKE", "Between", "<>", ">="}) {
        op.Str(t);
        EXPECT_EQ(OperatorPrecedence(op), 5) << t;
    }
    // "IS  NOT" gets 0 for its double space; NOT, the comma and a function name are not binary
    // operators, and "=>" is not among the comparisons.
    for (const char* t : {"IS  NOT", "NOT", ",", "f", "=>"}) {
        op.Str(t);
        EXPECT_EQ(OperatorPrecedence(op), 0) << t;
    }
}

TEST(Expr, NotMarksTheRootOfWhatItNegates) {
    // The NOT flag lands on the root of the subtree that NOT parsed, so a leading NOT without
    // parentheses marks the AND at the top, while a NOT inside parentheses ends with them. Two
    // NOTs stack as two flags on one node, and inside a function argument the NOT stops at the
    // comma.
    const Case cases[] = {
        // NOT takes in every operator up to the end of the enclosing expression.
        {"NOT a = 1 AND b = 2", "AND!(=(a, 1), =(b, 2)) @19"},
        {"NOT (a = 1) AND b = 2", "AND!(=(<a, 1>), =(b, 2)) @21"},
        {"(NOT a = 1) AND b = 2", "AND(=!(<a, 1>), =(b, 2)) @21"},
        {"NOT NOT a", "a!! @9"},
        {"x = NOT a AND b", "=(x, AND!(a, b)) @15"},
        {"f(NOT a, b)", "f@(_, ,(<a!, b>)) @11"},
        {"NOT f()", "f!@ @7"},
        {"not x in (1)", "in!(x, <1>) @12"},
    };
    for (const auto& c : cases) EXPECT_EQ(ExprResult(c.text), c.result) << c.text;
}

TEST(Expr, Errors) {
    // Empty or blank input and an operator where a value belongs give 406. A sign must be followed
    // directly by a number, so "- x" and "-b" give 407. An unclosed quote or bracket has its own
    // code.
    const Case cases[] = {
        {"", "E406: Value expected."},
        {"   ", "E406: Value expected."},
        {"a +", "E406: Value expected."},
        {"AND", "E406: Value expected."},
        {"a = IS", "E406: Value expected."},
        {"a = *", "E406: Value expected."},
        {"f(*)", "E406: Value expected."},
        {"- x", "E407: Number expected."},
        {"a * -b", "E407: Number expected."},
        {"1.", "E407: Number expected."},
        {"(a + b", "E404: Mismatched parens."},
        {"a.)", "E408: Column name expected."},
        {"a:'x'", "E408: Column name expected."},
        {"x BETWEEN 1 OR 2", "E409: AND expected."},
        {"x IN 1", "E410: Left parenthesis '(' expected."},
        {"f(a b)", "E411: Right parenthesis ')' expected."},
        {"f(a", "E411: Right parenthesis ')' expected."},
        {"x IN (1 2)", "E411: Right parenthesis ')' expected."},
        {"x IN (1, a = 2)", "E411: Right parenthesis ')' expected."},
        {"x IS 5", "E412: NULL expected."},
        {"x IS NOT", "E412: NULL expected."},
        {"a = 'open", "E403: Mismatched single quotes."},
        {"a = [open", "E401: Mismatched square brackets."},
        {"a = \"open", "E402: Mismatched double quotes."},
    };
    for (const auto& c : cases) EXPECT_EQ(ExprResult(c.text), c.result) << c.text;
}

TEST(Expr, SuccessLeavesNoErrorAndFailureLeavesNoTree) {
    KZSTRING t;
    t.Str("a = 1 'x");
    // Error 405 is recorded first so that the later check of LastError shows that the successful
    // parse cleared it.
    LogKzErr(405, "test", 1);
    long pos = 0;
    KZSYNTAXTREE* tree = nullptr;
    ASSERT_EQ(GetExpr(t, pos, &tree), 0);
    EXPECT_EQ(LastError(), 0);
    // Parsing stops at 5, before the unclosed quote, so the quote is never read and raises no
    // error.
    EXPECT_EQ(pos, 5);
    tree->DestroyTree();

    // The sentinel is only compared, never dereferenced; any write by the failed parse would show
    // as a changed value.
    KZSYNTAXTREE* untouched = reinterpret_cast<KZSYNTAXTREE*>(0x1);
    t.Str("f(a, b, c + (d");
    pos = 0;
    EXPECT_EQ(GetExpr(t, pos, &untouched), 404);
    EXPECT_EQ(untouched, reinterpret_cast<KZSYNTAXTREE*>(0x1));
}

std::string Repeat(const char* piece, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += piece;
    return s;
}

// Hostile nesting is refused with an error instead of exhausting the stack;
// nesting of a realistic depth still parses and prints.
TEST(Expr, DeepNesting) {
    // Each route into nesting, whether parentheses, NOT chains, calls, IN lists, criteria or
    // statements, is tried on its own with 100000 levels.
    const std::string tooDeep = "E-9999: Expression nested too deeply.";
    const int deep = 100000;
    EXPECT_EQ(ExprResult((Repeat("(", deep) + "a" + Repeat(")", deep)).c_str()), tooDeep);
    EXPECT_EQ(ExprResult((Repeat("NOT ", deep) + "a").c_str()), tooDeep);
    EXPECT_EQ(ExprResult((Repeat("f(", deep) + "a" + Repeat(")", deep)).c_str()), tooDeep);
    EXPECT_EQ(ExprResult(("x IN (" + Repeat("(", deep) + "1" + Repeat(")", deep) + ")").c_str()), tooDeep);
    EXPECT_EQ(CondResult("c", (Repeat("(", deep) + "1" + Repeat(")", deep)).c_str()), tooDeep);
    // Only the code is compared, because "-(" fails first on the sign that needs a number.
    EXPECT_EQ(SqlResult(("SELECT " + Repeat("-(", deep)).c_str()).substr(0, 5), "E407:");
    EXPECT_EQ(SqlResult(("SELECT a FROM t WHERE " + Repeat("NOT ", deep) + "a").c_str()), tooDeep);

    const int fine = 450;  // two levels each: the argument and the NOT
    const std::string nested = Repeat("f(NOT ", fine) + "a" + Repeat(")", fine);
    KZSTRING text, printed, again;
    text.Str(nested.c_str());
    long pos = 0;
    KZSYNTAXTREE* tree = nullptr;
    ASSERT_EQ(GetExpr(text, pos, &tree), 0);
    SyntaxTreeToString(tree, printed, 0);
    tree->DestroyTree();
    pos = 0;
    // The printed text must parse again and print the same, so printing keeps every NOT and call.
    ASSERT_EQ(GetExpr(printed, pos, &tree), 0);
    EXPECT_STREQ(SyntaxTreeToString(tree, again, 0).Text(), printed.Text());
    tree->DestroyTree();
}

TEST(Expr, NodeMakers) {
    KZSTRING a, plus, b, c;
    a.Str("a");
    plus.Str("+");
    b.Str("b");
    c.Str("c");
    KZSYNTAXTREE* node = nullptr;
    ASSERT_EQ(NewSyntaxNode(&node, a), 0);
    const KZSYNTAXNODE* d = node->Data();
    EXPECT_EQ(d->isFunction + d->openParens + d->closeParens + d->notFlag + d->precedence + d->mark, 0);
    KZSYNTAXTREE* root = node;
    // AddParentNode moves root up to the new "+" node, with "a" as its left child.
    ASSERT_EQ(AddParentNode(&root, plus), 0);
    KZSYNTAXTREE* right = root;
    // AddRightNode moves the pointer it is given down to the new "b" node, so right no longer
    // equals root.
    ASSERT_EQ(AddRightNode(&right, b), 0);
    EXPECT_EQ(TreeForm(root), "+(a, b)");
    // A second right child is refused; nothing changes.
    KZSYNTAXTREE* again = root;
    ClearLastError();
    EXPECT_EQ(AddRightNode(&again, c), 502);
    EXPECT_EQ(again, root);
    EXPECT_EQ(TreeForm(node->RootNode()), "+(a, b)");
    // A parent put above an inner node takes its place.
    KZSYNTAXTREE* inner = right;
    // The new "c" takes b's place as root's right child, and b becomes c's left child.
    ASSERT_EQ(AddParentNode(&inner, c), 0);
    EXPECT_EQ(TreeForm(root), "+(a, c(b, _))");
    root->DestroyTree();
}

TEST(Expr, Conditions) {
    // A criterion without a comparison of its own gets "=" against the column, and the column is
    // put on the left of each comparison. AND and OR keep their usual ranks, so in "> 5 OR < 3 AND
    // > 1" the AND groups first. The column is parsed as an expression that stops at text it
    // cannot take, as "junk" shows. The stop position counts characters of the criteria.
    const struct { const char* column; const char* criteria; const char* result; } cases[] = {
        {"c", "> 5 OR < 3 AND > 1", "OR(>(c, 5), AND(<(c, 3), >(c, 1))) @18"},
        {"c", "> 5 OR < 3 AND > 1 AND > 0", "OR(>(c, 5), AND(<(c, 3), AND(>(c, 1), >(c, 0)))) @26"},
        {"c", "(= 1 OR = 2) AND > 0", "AND(OR(=(<c, 1), =(c, 2>)), >(c, 0)) @20"},
        {"c", "> 1 OR (= 1 OR = 2) AND > 0", "OR(>(c, 1), AND(OR(=(<c, 1), =(c, 2>)), >(c, 0))) @27"},
        {"amt", "> 5 AND < 9", "AND(>(amt, 5), <(amt, 9)) @11"},
        {"name", "Smith", "=(name, Smith) @5"},
        {"c", "> 5 xyz", ">(c, 5) @3"},
        {"c", "> 1 + 2 * 3", ">(c, +(1, *(2, 3))) @11"},
        {"c", "Between 1 and 5", "Between(c, and(1, 5)) @15"},
        {"c", "NOT IN (1, 2)", "NOT IN(c, ,(<1, 2>)) @13"},
        {"c", "IS NULL OR LIKE 'a%'", "OR(IS(c, NULL), LIKE(c, 'a%')) @20"},
        {"t.a + 1 junk", "> 2", ">(+(t.a, 1), 2) @3"},
        {"c", "", "E406: Value expected."},
        {"c", "> 5 AND", "E406: Value expected."},
        {"c", "(> 1", "E404: Mismatched parens."},
        {"c", "IN 1", "E410: Left parenthesis '(' expected."},
        {"", "> 1", "E406: Value expected."},
    };
    for (const auto& c : cases) EXPECT_EQ(CondResult(c.column, c.criteria), c.result) << c.criteria;
    // A comparison that is implied has precedence 0; a written one 5.
    EXPECT_EQ(CondResult("c", "5 OR = 7", true), "OR#8(=(c, 5), =#5(c, 7)) @8");
}

}  // namespace
