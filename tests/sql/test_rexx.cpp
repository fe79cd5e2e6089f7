// Expressions rewritten in the host's macro language.
#include <gtest/gtest.h>

#include <string>

#include "base/kzerror.h"
#include "sql/kzeval.h"
#include "sql/kzfunction.h"

namespace {

// Checks ExprToRexx, which parses an expression and writes it out as macro text. Column names
// become vlmGet calls with the name quoted and inner quotes doubled, and function names take the
// vlm prefix and the catalogue's spelling. "&" becomes "||", AND and OR become "&" and "|", TRUE
// and FALSE become 1 and 0, and NOT becomes a backslash over a parenthesized group. A failed
// translation returns the parse or lookup code.
struct Case {
    const char* expr;
    const char* rexx;
};

class Rexx : public ::testing::Test {
protected:
    // Function names are checked against the catalogue, so it is loaded before each test.
    void SetUp() override { KZFUNCTION::LoadLibrary(); }
};

TEST_F(Rexx, Translations) {
    // Text after the parsed expression is dropped, as "1 + 2 xyz" shows, and an empty expression
    // gives empty output with code 0.
    const Case cases[] = {
        {"", ""},
        {"x + 1", "vlmGet('x') + 1"},
        {"a = 'abc' & b", "vlmGet('a') = 'abc' || vlmGet('b')"},
        {"a > 1 AND b < 2 OR TRUE", "vlmGet('a') > 1 & vlmGet('b') < 2 | 1"},
        {"a or false", "vlmGet('a') | 0"},
        {"upper(name)", "vlmUpper(vlmGet('name'))"},
        {"vlmLeft(s, 2)", "vlmLeft(vlmGet('s'), 2)"},
        {"VLMsubstr(s, 2, 3)", "vlmSubstr(vlmGet('s'), 2, 3)"},
        {"Date()", "vlmDate()"},
        {"IIF(x, 1, 2)", "vlmIIF(vlmGet('x'), 1, 2)"},
        {"(a + b) * 2", "(vlmGet('a') + vlmGet('b')) * 2"},
        {"[Unit Price] * 2", "vlmGet('[Unit Price]') * 2"},
        {"[O'Neil] & 'it''s'", "vlmGet('[O''Neil]') || 'it''s'"},
        {"t.col <> -5", "vlmGet('t.col') <> -5"},
        {"x IS NULL", "vlmGet('x') vlmGet('IS') vlmGet('NULL')"},
        {"1 + 2 xyz", "1 + 2"},
        // NOT covers the expression the parser gave it.
        {"NOT a = 1", "\\(vlmGet('a') = 1)"},
        {"NOT a = 1 AND b = 2", "\\(vlmGet('a') = 1 & vlmGet('b') = 2)"},
        {"c = 0 OR NOT (a = 1) AND b", "vlmGet('c') = 0 | \\((vlmGet('a') = 1) & vlmGet('b'))"},
        {"(NOT a) = 1", "(\\(vlmGet('a'))) = 1"},
        {"((NOT a) = 1)", "((\\(vlmGet('a'))) = 1)"},
        {"NOT NOT a", "\\(\\(vlmGet('a')))"},
        {"Upper(NOT a)", "vlmUpper(\\(vlmGet('a')))"},
    };
    for (const auto& c : cases) {
        KZSTRING out;
        EXPECT_EQ(ExprToRexx(c.expr, out), 0) << c.expr;
        EXPECT_STREQ(out.Text(), c.rexx) << c.expr;
    }
}

TEST_F(Rexx, Errors) {
    KZSTRING out;
    EXPECT_EQ(ExprToRexx("SUM(x)", out), 427);
    EXPECT_STREQ(out.Text(), "");
    EXPECT_STREQ(LastErrorMsg(), "Unknown function name.");
    EXPECT_EQ(ExprToRexx("x + nosuch(1)", out), 427);
    EXPECT_STREQ(out.Text(), "vlmGet('x') + ");  // up to the failing token
    // A parse error empties the output and returns 406, while the last error becomes -9999 with a
    // message that quotes the expression.
    EXPECT_EQ(ExprToRexx("x +", out), 406);
    EXPECT_STREQ(out.Text(), "");
    EXPECT_EQ(LastError(), -9999);
    EXPECT_STREQ(LastErrorMsg(), "Expression error: |x +\xDD|");
}

}  // namespace
