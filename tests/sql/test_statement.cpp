// Statement parser: clause stacks and bodies, errors, clause lookup, and
// trees written back as text.
#include <gtest/gtest.h>

#include <string>

#include "base/kzerror.h"
#include "tests/sql/treeprint.h"

namespace {

// Checks the statement parser through the same compact tree form as the expression tests. It also
// checks the helpers that find clauses, the printer that turns a tree back into text, and a parse,
// print and parse round trip. A parsed statement is a chain of clause nodes: each clause has the
// clauses before it as its left subtree and its body as its right, with SELECT at the bottom and
// an empty left. Parse and Text wrap the parser and printer for the later tests, and each test
// frees every tree it gets.
struct Case {
    const char* text;
    const char* result;
};

TEST(Statement, Shapes) {
    // FROM and the clauses after it stack above SELECT in the order written, so the last clause is
    // the root. Totals print as calls, DISTINCT and ALL as nodes with an empty left, and an alias
    // as the parent of its table. A JOIN is kept as a chain in which each token is the parent of
    // what came before, with empty right children. An INSERT column list is held as a chain of
    // names rather than a comma list.
    const Case cases[] = {
        {"SELECT a FROM t", "FROM(SELECT(_, a), t) @15"},
        {"SELECT a, b", "SELECT(_, ,(a, b)) @11"},
        {"SELECT DISTINCT a, b AS x FROM t", "FROM(SELECT(_, DISTINCT(_, ,(a, AS(b, x)))), t) @32"},
        {"SELECT COUNT(*), COUNT(DISTINCT x) AS n FROM t WHERE a > 1 GROUP BY y HAVING COUNT(x) > 2 ORDER BY y DESC",
         "ORDER BY(HAVING(GROUP BY(WHERE(FROM(SELECT(_, ,(COUNT@(_, <*>), AS(COUNT@(_, <DISTINCT(_, x>)), n))), t), "
         ">(a, 1)), y), >(COUNT@(_, <x>), 2)), DESC(y, _)) @105"},
        {"SELECT SUM(DISTINCT a) AS s, AVG(ALL b + 1), MAX(c) FROM t",
         "FROM(SELECT(_, ,(AS(SUM@(_, <DISTINCT(_, a>)), s), ,(AVG@(_, <ALL(_, +(b, 1>))), MAX@(_, <c>)))), t) @58"},
        {"SELECT SUM(a + b) FROM t", "FROM(SELECT(_, SUM@(_, +(<a, b>))), t) @24"},
        {"select t.*, [x y] from [Order Details] o group by a, b order by a asc, b",
         "order by(group by(from(select(_, ,(t.*, [x y])), o([Order Details], _)), ,(a, b)), ,(asc(a, _), b)) @72"},
        {"SELECT * FROM a x, b", "FROM(SELECT(_, *), ,(x(a, _), b)) @20"},
        {"SELECT * FROM own.tab, c.d.e", "FROM(SELECT(_, *), ,(own.tab, c.d.e)) @28"},
        {"SELECT a FROM a LEFT JOIN b ON a.k = b.k",
         "FROM(SELECT(_, a), b.k(=(a.k(ON(b(JOIN(LEFT(a, _), _), _), _), _), _), _)) @40"},
        {"SELECT a FROM t, a INNER JOIN b ON x = b . y",
         "FROM(SELECT(_, a), ,(t, b.y(=(x(ON(b(JOIN(INNER(a, _), _), _), _), _), _), _))) @44"},
        {"SELECT a FROM a JOIN b ON k = k2, c",
         "FROM(SELECT(_, a), ,(k2(=(k(ON(b(JOIN(a, _), _), _), _), _), _), c)) @35"},
        {"SELECT a FROM a OUTER JOIN b ON a.k = b.k, c RIGHT JOIN d ON c.x = y",
         "FROM(SELECT(_, a), ,(b.k(=(a.k(ON(b(JOIN(OUTER(a, _), _), _), _), _), _), _), "
         "y(=(c.x(ON(d(JOIN(RIGHT(c, _), _), _), _), _), _), _))) @68"},
        {"SELECT * FROM t FOR UPDATE", "FOR(FROM(SELECT(_, *), t), _) @15"},
        {"SELECT a FROM t WHERE b = 1 ORDER BY a FOR READ ONLY",
         "FOR(ORDER BY(WHERE(FROM(SELECT(_, a), t), =(b, 1)), a), _) @38"},
        {"SELECT a INTO t IN 'f.vlm' FROM u", "FROM(INTO(SELECT(_, a), t(_, 'f.vlm')), u) @33"},
        {"SELECT NOT a = 1 AND b FROM t", "FROM(SELECT(_, AND!(=(a, 1), b)), t) @29"},
        {"INSERT INTO t (a b) SELECT x, y FROM u", "FROM(SELECT(INTO(INSERT(_, a(_, b)), t), ,(x, y)), u) @38"},
        {"INSERT INTO t (a, b) VALUES (1, 'x')", "VALUES(INTO(INSERT(_, a(_, b)), t), ,(1, 'x')) @36"},
        {"INSERT INTO [my t] IN 'x.vlm' ([a b]) VALUES (1 2)",
         "VALUES(INTO(INSERT(_, [a b]), [my t](_, 'x.vlm')), ,(1, 2)) @50"},
        {"UPDATE t SET a = 1, b = b + 1 WHERE c = 2",
         "WHERE(SET(UPDATE(_, t), ,(=(a, 1), =(b, +(b, 1)))), =(c, 2)) @41"},
        {"UPDATE t x, u SET t.a = u.b", "SET(UPDATE(_, ,(x(t, _), u)), =(t.a, u.b)) @27"},
        {"DELETE FROM t WHERE a IS NULL", "WHERE(FROM(DELETE, t), IS(a, NULL)) @29"},
        {"delete from t", "from(delete, t) @13"},
    };
    for (const auto& c : cases) EXPECT_EQ(SqlResult(c.text), c.result) << c.text;
}

TEST(Statement, Errors) {
    // Each error names the first thing found missing or out of place: a clause out of order gives
    // 418, GROUP or ORDER without BY gives 422, and a clause after ORDER BY gives 426. Unclosed
    // quotes and brackets are reported ahead of the clause check. Code -9999 comes with a message
    // written for the case, such as a missing JOIN, ON or INTO, trailing text quoted with its
    // leading space, or a total inside an expression.
    const Case cases[] = {
        {"", "E416: SQL statement expected."},
        {"CREATE TABLE t", "E416: SQL statement expected."},
        {"SELECT FROM t", "E408: Column name expected."},
        {"SELECT", "E406: Value expected."},
        {"SELECT a FROM t WHERE", "E406: Value expected."},
        {"SELECT a AS", "E408: Column name expected."},
        {"SELECT a AS 'x' FROM t", "E408: Column name expected."},
        {"SELECT COUNT(* FROM t", "E411: Right parenthesis ')' expected."},
        {"SELECT SUM(a FROM t", "E411: Right parenthesis ')' expected."},
        // Totals in conditions take COUNT(*) and DISTINCT as in the select list.
        {"SELECT a FROM t HAVING COUNT(*) > 2", "HAVING(FROM(SELECT(_, a), t), >(COUNT@(_, <*>), 2)) @35"},
        {"SELECT a FROM t HAVING COUNT(DISTINCT b) > 1",
         "HAVING(FROM(SELECT(_, a), t), >(COUNT@(_, <DISTINCT(_, b>)), 1)) @44"},
        {"SELECT a FROM t HAVING COUNT(* > 2", "E411: Right parenthesis ')' expected."},
        {"SELECT a FROM", "E417: Table name expected."},
        {"SELECT a FROM t, ", "E417: Table name expected."},
        {"SELECT a FROM a AS x", "E418: SQL clause expected."},
        {"SELECT a FROM t x y", "E418: SQL clause expected."},
        {"SELECT a FROM t WHERE b = 1 FROM u", "E418: SQL clause expected."},
        {"SELECT a FROM t GROUP BY a WHERE b", "E418: SQL clause expected."},
        {"SELECT a FROM t GROUP BY a HAVING b FOR UPDATE", "E418: SQL clause expected."},
        {"SELECT a FROM a JOIN b ON a.k = b.k JOIN c ON b.j = c.j", "E418: SQL clause expected."},
        {"SELECT a FROM t GROUP a", "E422: BY expected."},
        {"SELECT a FROM t ORDER a", "E422: BY expected."},
        {"SELECT a FROM t ORDER BY a WHERE b = 1", "E426: End of SQL statement expected."},
        {"SELECT a FROM t 'x", "E403: Mismatched single quotes."},
        {"SELECT a FROM t WHERE b = 1 'x", "E403: Mismatched single quotes."},
        {"SELECT a FROM t ORDER BY a [x", "E401: Mismatched square brackets."},
        {"SELECT a FROM a LEFT OUTER JOIN b ON a.k = b.k", "E-9999: Key word JOIN expected."},
        {"SELECT a FROM a JOIN 'b'", "E-9999: Table name expected."},
        {"SELECT a FROM a JOIN b x", "E-9999: Key word ON expected."},
        {"SELECT a FROM a JOIN b ON 1 = 2", "E-9999: Column reference expected."},
        {"SELECT a FROM a JOIN b ON a. = b", "E408: Column name expected."},
        {"SELECT a FROM a JOIN b ON a.k < b.k", "E-9999: Equal sign (=) expected."},
        {"SELECT a INTO", "E-9999: Table name expected after INTO."},
        {"SELECT a INTO [t", "E-9999: Table name expected after INTO."},
        {"SELECT a INTO t IN FROM u",
         "E-9999: Database filespec enclosed in single or double quotes expected after IN keyword."},
        {"INSERT t (a) VALUES (1)", "E-9999: Keyword INTO expected"},
        {"INSERT INTO t VALUES (1)", "E-9999: '(' expected at beginning of column list in INSERT statement."},
        {"INSERT INTO t (1) VALUES (1)", "E-9999: Column name expected in column list of INSERT statement."},
        {"INSERT INTO t (a VALUES (1)", "E-9999: ')' expected at end of column list in INSERT statement."},
        {"INSERT INTO t (a) VALUES 1", "E-9999: '(' expected at beginning of value list in VALUES clause."},
        {"INSERT INTO t (a) VALUES (1", "E406: Value expected."},
        {"INSERT INTO t (a) DELETE", "E414: SELECT expected."},
        {"INSERT INTO t (a) SELECT x INTO v FROM u", "E-9999: INTO clause not allowed in INSERT statement."},
        {"insert into t (a) select x into v", "E-9999: INTO clause not allowed in insert statement."},
        {"UPDATE t WHERE a = 1", "E-9999: SET keyword expected in UPDATE statement."},
        {"UPDATE t SET 1 = 2", "E-9999: Column reference expected."},
        {"UPDATE t SET a 2", "E-9999: Equal sign (=) expected."},
        {"UPDATE t SET a. = 2", "E408: Column name expected."},
        {"UPDATE t SET a = 1 WHERE c = 2 extra", "E418: SQL clause expected."},
        {"DELETE t", "E-9999: Delete statement must have a FROM clause."},
        // Text the statement does not take is reported, never dropped.
        {"UPDATE t SET a = 1, b = b + 1 extra", "E-9999: Unexpected characters at end of SQL statement ' extra'."},
        {"DELETE FROM t WHERE a = 1 ORDER BY a",
         "E-9999: Unexpected characters at end of SQL statement ' ORDER BY a'."},
        {"SELECT a b FROM t", "E-9999: Unexpected characters at end of SQL statement ' b FROM t'."},
        // A total inside an expression is refused by name.
        {"SELECT SUM(a) + 1 FROM t", "E-9999: A total (COUNT, SUM, AVG, MIN or MAX) must stand alone as a select item; it cannot be part of an expression."},
        {"SELECT (COUNT(*)) + 1, a FROM t", "E-9999: A total (COUNT, SUM, AVG, MIN or MAX) must stand alone as a select item; it cannot be part of an expression."},
        {"SELECT b, 2 * MAX(a) AS m FROM t", "E-9999: A total (COUNT, SUM, AVG, MIN or MAX) must stand alone as a select item; it cannot be part of an expression."},
        {"SELECT a + 1;", "E-9999: Unexpected characters at end of SQL statement ';'."},
        {"INSERT INTO t (a) VALUES (1) x", "E-9999: Unexpected characters at end of SQL statement ' x'."},
        {"INSERT INTO t (a) SELECT b FROM u v w",
         "E418: SQL clause expected."},
    };
    for (const auto& c : cases) EXPECT_EQ(SqlResult(c.text), c.result) << c.text;
}

using Parser = long (*)(KZSTRING&, long&, KZSYNTAXTREE**);

// Parses text as a statement (or with another parser); the test owns the tree.
KZSYNTAXTREE* Parse(const char* text, Parser parse = ParseSql) {
    KZSTRING sql;
    sql.Str(text);
    long pos = 0;
    // A failed parse leaves the pointer untouched, so the tree stays null and the error text is
    // added to the failure report; callers skip a null tree.
    KZSYNTAXTREE* tree = nullptr;
    EXPECT_EQ(parse(sql, pos, &tree), 0) << text << ": " << LastErrorMsg();
    return tree;
}

TEST(Statement, FindClauseAndIsClause) {
    // The query uses every clause, so the chain can be walked from FOR down to SELECT.
    KZSYNTAXTREE* tree = Parse(
        "SELECT COUNT(*) FROM t WHERE a > 1 GROUP BY y HAVING COUNT(x) > 2 ORDER BY y DESC FOR UPDATE");
    ASSERT_NE(tree, nullptr);
    // Following left subtrees from the root visits the clauses in reverse order of writing and
    // ends at SELECT, whose left subtree is empty.
    const char* chain[] = {"FOR", "ORDER BY", "HAVING", "GROUP BY", "WHERE", "FROM", "SELECT"};
    KZSYNTAXTREE* n = tree;
    for (const char* clause : chain) {
        ASSERT_NE(n, nullptr);
        EXPECT_STREQ(n->Data()->text.Text(), clause);
        EXPECT_EQ(IsClause(n), 1) << clause;
        n = n->LeftSubtree();
    }
    EXPECT_EQ(n, nullptr);
    // Found from any node of the tree, in any case.
    KZSYNTAXTREE* deep = tree->FirstNode()->RightSubtree();
    EXPECT_EQ(FindClause("group by", deep), tree->LeftSubtree()->LeftSubtree()->LeftSubtree());
    EXPECT_EQ(FindClause("select", tree), tree->FirstNode());
    EXPECT_EQ(FindClause("INTO", tree), nullptr);
    // A function name is never taken for a clause, even though a node carries it.
    EXPECT_EQ(FindClause("COUNT", tree), nullptr);
    EXPECT_EQ(IsClause(deep), 0);
    tree->DestroyTree();

    tree = Parse("update t SET a = 1 where b = 2");
    // UPDATE starts the statement but does not count as a clause, while SET does.
    EXPECT_EQ(IsClause(FindClause("UPDATE", tree)), 0);
    EXPECT_EQ(IsClause(FindClause("set", tree)), 1);
    tree->DestroyTree();

    tree = Parse("SELECT a FROM t order   by a");
    // The clause words keep their case as written, but the spaces between them shrink to one.
    EXPECT_STREQ(tree->Data()->text.Text(), "order by");
    EXPECT_EQ(IsClause(tree), 1);
    // Both helpers take null and give 0 or null.
    EXPECT_EQ(IsClause(nullptr), 0);
    EXPECT_EQ(FindClause("FROM", nullptr), nullptr);
    tree->DestroyTree();
}

std::string Text(KZSYNTAXTREE* tree, short braces = 0) {
    KZSTRING out;
    // The output is seeded with text to show that the printer replaces it rather than appending.
    out.Str("left over");
    return SyntaxTreeToString(tree, out, braces).Text();
}

TEST(Statement, TreeToString) {
    const Case exprs[] = {
        {"a*(b+c)", "a * (b + c)"},
        {"f(a,b)", "f (a, b)"},
        {"f()  +  g( )", "f() + g()"},
        {"x  IN(1,2)", "x IN (1, 2)"},
        {"NOT a = 1 AND b = 2", "NOT a = 1 AND b = 2"},
        {"(NOT a = 1) AND b = 2", "(NOT a = 1) AND b = 2"},
        {"NOT (a = 1) AND b = 2", "NOT (a = 1) AND b = 2"},
        {"NOT (NOT a) AND b", "NOT (NOT a) AND b"},
        {"NOT ((NOT a) AND b)", "(NOT (NOT a) AND b)"},
        {"f(NOT a, b)", "f (NOT a, b)"},
        {"NOT NOT a", "NOT NOT a"},
    };
    for (const auto& c : exprs) {
        KZSYNTAXTREE* tree = Parse(c.text, GetExpr);
        EXPECT_EQ(Text(tree), c.result) << c.text;
        tree->DestroyTree();
    }
    KZSYNTAXTREE* tree = Parse("a + b", GetExpr);
    // A braces value of 1 wraps the whole text in curly braces.
    EXPECT_EQ(Text(tree, 1), "{a + b}");
    tree->DestroyTree();

    const Case statements[] = {
        {"SELECT a FROM x y, z WHERE q = 1", "SELECT a FROM x y, z WHERE q = 1"},
        {"insert into t (a,b) values(1,2)", "insert into t (a, b) values (1, 2)"},
        {"INSERT INTO t IN 'f' (a b) VALUES (1 2)", "INSERT INTO t IN 'f' (a, b) VALUES (1, 2)"},
        {"INSERT INTO t (a) SELECT COUNT(*) FROM u", "INSERT INTO t (a) SELECT COUNT (*) FROM u"},
        {"SELECT a INTO t IN \"f\" FROM u", "SELECT a INTO t IN \"f\" FROM u"},
    };
    for (const auto& c : statements) {
        KZSYNTAXTREE* stmt = Parse(c.text);
        // Parse has already recorded the failure, so a null tree is skipped.
        if (!stmt) continue;
        EXPECT_EQ(Text(stmt), c.result) << c.text;
        stmt->DestroyTree();
    }
    // A subtree prints only its own tokens.
    tree = Parse("SELECT a FROM x y, z WHERE q = 1");
    // The right subtree of FROM holds the table list with its alias.
    EXPECT_EQ(Text(FindClause("FROM", tree)->RightSubtree()), "x y, z");
    // A null tree gives empty text, which replaces the seeded text.
    EXPECT_EQ(Text(nullptr), "");
    tree->DestroyTree();
}

// Parse, print, parse again: the same tree, and the same text once more.
TEST(Statement, RoundTrip) {
    // The statements cover each statement kind with aliases, joins, nested parentheses and NOTs,
    // quoted names and calls. A first parse that fails is only reported.
    const char* statements[] = {
        "SELECT a FROM t",
        "SELECT DISTINCT a, b AS x FROM t",
        "SELECT COUNT(*), COUNT(DISTINCT x) AS n FROM t WHERE a > 1 GROUP BY y HAVING COUNT(x) > 2 ORDER BY y DESC",
        "SELECT SUM(DISTINCT a) AS s, AVG(ALL (b + 1) * 2), MAX(c) FROM t",
        "select t.*, [x y] from [Order Details] o group by a, b order by a asc, b",
        "SELECT * FROM a x, b, a LEFT JOIN b ON a.k = b.k, a RIGHT JOIN x ON k = x.k2",
        "SELECT * FROM t FOR UPDATE",
        "SELECT a INTO t IN 'f.vlm' FROM u",
        "INSERT INTO t (a b) SELECT x, y FROM u WHERE x IN (1, 2, -3)",
        "INSERT INTO [my t] IN 'x.vlm' ([a b]) VALUES (1 2, f(), 'it''s')",
        "UPDATE t x, u SET t.a = u.b, c = NULL WHERE NOT (c = 2 OR d BETWEEN 1 AND 2)",
        "DELETE FROM t WHERE a IS NOT NULL AND b NOT LIKE 'x%'",
        "SELECT NOT a = 1 AND b, (NOT a = 1) AND b, NOT (a = 1) AND b FROM t",
        "SELECT f(NOT a, NOT (b)), NOT NOT c, x = NOT (y) OR z FROM t",
        "SELECT ((a)), (((NOT a) AND b) OR c), NOT (((a)) OR (b)) FROM t",
        "SELECT Now(), Date() + 1, f((g())) FROM t WHERE a = -5 AND b = .5 AND c = [x].[y] AND d = e:f",
        // Functions named like clause words are printed as calls.
        "SELECT INTO(c, c), INTO(INSERT(a, b), c, d) FROM t WHERE VALUES(x) = INTO(c)",
        ("SELECT Gr\xC3\xB6\xC3\x9F" "e FROM \xC3\xA9t\xC3\xA9 WHERE n = '\xE2\x82\xAC'"),
    };
    for (const char* s : statements) {
        KZSYNTAXTREE* first = Parse(s);
        if (!first) continue;
        KZSTRING printed;
        // Braces are 0, so the text is plain SQL that the parser can take again.
        SyntaxTreeToString(first, printed, 0);
        KZSYNTAXTREE* second = Parse(printed.Text());
        if (second) {
            // TreeForm with true includes ranks, so the two trees must match in shape, flags,
            // parenthesis counts and precedence.
            EXPECT_EQ(TreeForm(second, true), TreeForm(first, true)) << s << "\nprinted: " << printed.Text();
            KZSTRING again;
            // Printing the reparsed tree must reproduce the printed text exactly, so one print
            // reaches a form that does not change again.
            EXPECT_STREQ(SyntaxTreeToString(second, again, 0).Text(), printed.Text()) << s;
            second->DestroyTree();
        }
        first->DestroyTree();
    }
}

}  // namespace
