// Tokenizer: token kinds and texts, errors with their positions, table names.
#include <gtest/gtest.h>

#include <string>

#include "base/kzerror.h"
#include "sql/kzsyntax.h"

namespace {

// All tokens of a text as "kind:text" separated by blanks; an error ends
// the list with "E<code>@<pos>[kind:token]".
std::string Tokens(const char* text) {
    // Each GetToken call reads one token starting at pos and advances pos past it; the loop ends
    // only on rc 400 (end of text) or on another nonzero error code.
    KZSTRING t, token;
    t.Str(text);
    long pos = 0;
    std::string out;
    for (;;) {
        // kind is reset to -1 before each call, so a call that left it unset would show -1 here
        // instead of the previous token's kind.
        short kind = -1;
        const long rc = GetToken(t, pos, kind, token);
        if (rc == 400) {
            // At the end, 400 must come with kind 0, an empty token and pos equal to the text
            // length; anything else appends " (bad end state)".
            if (kind != 0 || !token.IsEmpty() || pos != static_cast<long>(t.Length())) out += " (bad end state)";
            return out;
        }
        if (!out.empty()) out += ' ';
        if (rc) {
            // An error keeps the position and partial token that GetToken left; for example, "1."
            // gives E407@2[2:1.].
            out += "E" + std::to_string(rc) + "@" + std::to_string(pos) + "[" + std::to_string(kind) + ":" +
                   token.Text() + "]";
            return out;
        }
        out += std::to_string(kind) + ":" + token.Text();
    }
}

TEST(Token, KindsAndTexts) {
    // Kinds seen in these cases are 1 for names (bracketed names included), 2 for numbers, 3 for
    // double-quoted and 4 for single-quoted literals, and 5 for symbols. Only <>, <= and >= pair
    // up, so "=<" yields "=" then "<". A second dot starts a new number, so "1.5.2" gives 1.5 and
    // .2.
    const struct { const char* text; const char* tokens; } cases[] = {
        {"", ""},
        {" \t\r\n\v\f ", ""},
        {"SELECT a_1, [Order Details] FROM t", "1:SELECT 1:a_1 5:, 1:[Order Details] 1:FROM 1:t"},
        {"12abc", "2:12 1:abc"},
        {"1e5", "2:1 1:e5"},
        {".5", "2:.5"},
        {"1.5.2", "2:1.5 2:.2"},
        {"a.b", "1:a 5:. 1:b"},
        {"a.5", "1:a 2:.5"},
        {"'it''s' 'a''''b'", "4:'it''s' 4:'a''''b'"},
        {"\"x\"\"y\" ''", "3:\"x\"\"y\" 4:''"},
        {"<> <= >= =< => != <<", "5:<> 5:<= 5:>= 5:= 5:< 5:= 5:> 5:! 5:= 5:< 5:<"},
        {"(*+-/&=:_!)", "5:( 5:* 5:+ 5:- 5:/ 5:& 5:= 5:: 5:_ 5:! 5:)"},
        {"_a", "5:_ 1:a"},
        // UTF-8 bytes stay inside names and literals.
        {"Gr\xC3\xB6\xC3\x9F" "e = '\xE2\x82\xAC'", "1:Gr\xC3\xB6\xC3\x9F" "e 5:= 4:'\xE2\x82\xAC'"},
        {"\xC3\xA9t\xC3\xA9_1", "1:\xC3\xA9t\xC3\xA9_1"},
    };
    for (const auto& c : cases) EXPECT_EQ(Tokens(c.text), c.tokens) << c.text;
}

TEST(Token, ErrorsRecordCodeMessageAndPosition) {
    const struct { const char* text; const char* tokens; const char* message; } cases[] = {
        {"1.", "E407@2[2:1.]", "Number expected."},
        {"a 1.x", "1:a E407@4[2:1.]", "Number expected."},
        {"[Order", "E401@6[1:[Order]", "Mismatched square brackets."},
        {"\"abc", "E402@4[3:\"abc]", "Mismatched double quotes."},
        {"'it''s", "E403@6[4:'it''s]", "Mismatched single quotes."},
        {"'x''", "E403@4[4:'x'']", "Mismatched single quotes."},
    };
    for (const auto& c : cases) {
        // The error is cleared before each case, so LastErrorMsg reflects only this text.
        ClearLastError();
        EXPECT_EQ(Tokens(c.text), c.tokens) << c.text;
        EXPECT_STREQ(LastErrorMsg(), c.message) << c.text;
    }
    ClearLastError();
    KZSTRING t, token;
    t.Str("   ");
    long pos = 0;
    // kind starts at 9 to show that reaching the end resets it to 0 and moves pos to the length,
    // 3.
    short kind = 9;
    EXPECT_EQ(GetToken(t, pos, kind, token), 400);
    EXPECT_EQ(pos, 3);
    EXPECT_EQ(kind, 0);
    EXPECT_STREQ(LastErrorMsg(), "No more tokens.");
}

TEST(Token, PeekDoesNotMoveAndSwallowsErrors) {
    KZSTRING t, token;
    short kind = 0;
    t.Str("  abc def");
    // PeekToken skips leading blanks from the given position and returns the token text without a
    // position out-parameter.
    EXPECT_STREQ(PeekToken(t, 0, kind, token).Text(), "abc");
    EXPECT_EQ(kind, KZTOKEN_NAME);
    t.Str("x 'open");
    ClearLastError();
    // On an unclosed literal, peeking returns an empty token and kind 0, and leaves LastError at
    // 0.
    EXPECT_STREQ(PeekToken(t, 1, kind, token).Text(), "");
    EXPECT_EQ(kind, 0);
    EXPECT_EQ(LastError(), 0);
    t.Str("   ");
    EXPECT_STREQ(PeekToken(t, 0, kind, token).Text(), "");
    EXPECT_EQ(kind, 0);
    EXPECT_EQ(LastError(), 0);
}

TEST(Token, TableNames) {
    // A table name keeps dots and parentheses and stops at a tab, so "'q\"x\tz" ends at 4. A
    // leading comma gives rc 0, kind 0 and pos 0, and blanks only give pos 3. An unclosed bracket
    // gives 401.
    const struct { const char* text; long rc; short kind; const char* token; long pos; } cases[] = {
        {"own.tab, x", 0, 1, "own.tab", 7},
        {"  [Order Details] o", 0, 1, "[Order Details]", 17},
        {"t(a) VALUES", 0, 1, "t(a)", 4},
        {"'q\"x\tz", 0, 1, "'q\"x", 4},
        {", t", 0, 0, "", 0},
        {"   ", 0, 0, "", 3},
        {"[open", 401, 1, "[open", 5},
    };
    for (const auto& c : cases) {
        KZSTRING t, token;
        t.Str(c.text);
        long pos = 0;
        short kind = 9;
        EXPECT_EQ(GetTableName(t, pos, kind, token), c.rc) << c.text;
        EXPECT_EQ(kind, c.kind) << c.text;
        EXPECT_STREQ(token.Text(), c.token) << c.text;
        EXPECT_EQ(pos, c.pos) << c.text;
    }
}

TEST(Token, AddCharToToken) {
    KZSTRING token;
    AddCharToToken('a', token);
    AddCharToToken('\0', token);
    // AddCharToToken returns the token, so calls chain; '\0' adds nothing and a high byte is kept.
    AddCharToToken('\xC3', AddCharToToken('b', token));
    EXPECT_STREQ(token.Text(), "ab\xC3");
}

TEST(Token, PositionOutsideTheTextIsClamped) {
    KZSTRING t, token;
    t.Str("ab");
    short kind = 0;
    long pos = 99;
    // A position past the end is clamped to the length 2, giving 400; a negative position reads
    // from the start.
    EXPECT_EQ(GetToken(t, pos, kind, token), 400);
    EXPECT_EQ(pos, 2);
    pos = -5;
    EXPECT_EQ(GetToken(t, pos, kind, token), 0);
    EXPECT_STREQ(token.Text(), "ab");
}

}  // namespace
