/*
 * Tokenizes SQL text, recognises a few DDL statement shapes, and rewrites one statement into
 * `out`. Tokens are views into the original text and together cover every byte, so the text must
 * outlive them; `Classify` relies on this to take raw column definitions by offset. `RewriteSql`
 * drives the path: `Tokenize`, cut the statement at the first ';' and at an outer FOR UPDATE,
 * `Classify` into `StatementInfo`, then one pass that copies tokens. That pass normalises
 * bracketed date/time literals (`WellFormedDateTime` checks the shape, `CanonicalDateTime` the
 * ranges and the output), quotes lossy numbers, and drops owner prefixes. It also maps table
 * references through `opt.table`, changes '/' and word case, and collapses blanks.
 */
#include "qelib/sqltext.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace qe {

namespace {

// Bytes at or above 0x80 count as word characters, so UTF-8 names stay whole words; '$' may
// continue a word but not start one.
bool IsWordStart(unsigned char c) { return std::isalpha(c) || c == '_' || c >= 0x80; }
bool IsWordChar(unsigned char c) { return std::isalnum(c) || c == '_' || c == '$' || c >= 0x80; }

// Case-insensitive whole-token match against a Word token; the length check keeps a prefix from
// matching, so "FROMX" is not "FROM".
bool Is(const Token& t, const char* word)
{
    return t.kind == Token::Word && t.text.size() == std::strlen(word) &&
           strncasecmp(t.text.data(), word, t.text.size()) == 0;
}

bool IsPunct(const Token& t, char c) { return t.kind == Token::Punct && t.text.size() == 1 && t.text[0] == c; }

// Length of an escape literal starting at s[0] == '[', or 0.
size_t EscapeLength(std::string_view s)
{
    // Blanks may follow '['; then the keyword letters are read, e.g. "[ts '2020-01-02 03:04:05']"
    // gives "ts".
    size_t i = 1;
    while (i < s.size() && s[i] == ' ') ++i;
    size_t k = i;
    while (k < s.size() && std::isalpha(static_cast<unsigned char>(s[k]))) ++k;
    std::string_view kw = s.substr(i, k - i);
    // Only one- or two-letter keywords d, t, dt or ts pass, in any case; the compare length is the
    // keyword's own, so "dx" fails against every choice.
    if (!(kw.size() >= 1 && kw.size() <= 2)) return 0;
    if (strncasecmp(kw.data(), "d", kw.size()) != 0 && strncasecmp(kw.data(), "t", kw.size()) != 0 &&
        strncasecmp(kw.data(), "dt", kw.size()) != 0 && strncasecmp(kw.data(), "ts", kw.size()) != 0)
        return 0;
    while (k < s.size() && s[k] == ' ') ++k;
    if (k >= s.size() || s[k] != '\'') return 0;
    // The body ends at the next quote; doubled quotes are not recognised here.
    size_t e = s.find('\'', k + 1);
    if (e == std::string_view::npos) return 0;
    ++e;
    while (e < s.size() && s[e] == ' ') ++e;
    if (e >= s.size() || s[e] != ']') return 0;
    // Length from '[' through ']' inclusive: "[d '2020-01-02']" gives 16.
    return e + 1;
}

// Days of a month of the proleptic Gregorian calendar.
long DaysInMonth(long y, long m)
{
    static const long days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Leap years follow the Gregorian rule: 2000 has a 29-day February, 1900 has 28.
    if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return 29;
    return days[m - 1];
}

// Years 1 to 9999 only, and seconds 0 to 59, so a leap second of 60 is refused.
bool ValidDate(long y, long m, long d) { return y >= 1 && y <= 9999 && m >= 1 && m <= 12 && d >= 1 && d <= DaysInMonth(y, m); }
bool ValidTime(long h, long m, long s) { return h >= 0 && h <= 23 && m >= 0 && m <= 59 && s >= 0 && s <= 59; }

// Reads 1 to max digits at s[i].
bool Digits(std::string_view s, size_t& i, size_t max)
{
    // Up to max+1 digits are read so that an overlong run fails instead of splitting: with max 2,
    // "123" consumes three digits and returns false.
    size_t st = i;
    while (i < s.size() && i - st < max + 1 && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    return i > st && i - st <= max;
}

}  // namespace

// Checks only the shape of a literal body, leaving ranges to `CanonicalDateTime`. A date is Y-M-D
// with one separator ('-', '/' or '.') used twice. A time is H:M[:S[.frac]] with up to 9 fraction
// digits. Any kind other than 'd' or 't' is a date optionally followed by blanks or 'T' and then a
// time. Leading and trailing blanks are allowed.
bool WellFormedDateTime(std::string_view text, char kind)
{
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    // Both lambdas advance the shared index `i`, so each part starts where the previous one
    // stopped.
    auto date = [&]() {
        if (!Digits(text, i, 4) || i >= text.size()) return false;
        char sep = text[i];
        if (sep != '-' && sep != '/' && sep != '.') return false;
        ++i;
        // The second separator must equal the first, so "2020-01/02" fails.
        if (!Digits(text, i, 2) || i >= text.size() || text[i] != sep) return false;
        ++i;
        return Digits(text, i, 2);
    };
    auto time = [&]() {
        if (!Digits(text, i, 2) || i >= text.size() || text[i] != ':') return false;
        ++i;
        if (!Digits(text, i, 2)) return false;
        if (i < text.size() && text[i] == ':') {
            ++i;
            if (!Digits(text, i, 2)) return false;
            if (i < text.size() && (text[i] == '.' || text[i] == ',')) {
                ++i;
                if (!Digits(text, i, 9)) return false;
            }
        }
        return true;
    };
    bool ok;
    if (kind == 'd') {
        ok = date();
    } else if (kind == 't') {
        ok = time();
    } else {
        ok = date();
        if (ok && i < text.size() && (text[i] == ' ' || text[i] == 'T')) {
            while (i < text.size() && (text[i] == ' ' || text[i] == 'T')) ++i;
            if (i < text.size()) ok = time();
        }
    }
    while (ok && i < text.size() && text[i] == ' ') ++i;
    // Anything left after the trailing blanks makes the literal malformed.
    return ok && i == text.size();
}

// Token texts point into `s` and their concatenation is `s` again. Blanks and both comment styles
// become Space tokens. An unterminated comment, string or quoted name sets `err` and returns
// false, with `out` holding the tokens read so far.
bool Tokenize(std::string_view s, std::vector<Token>& out, std::string& err)
{
    out.clear();
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t st = i;
        Token::Kind kind;
        if (std::isspace(c)) {
            while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
            kind = Token::Space;
        } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
            while (i < s.size() && s[i] != '\n') ++i;
            kind = Token::Space;
        } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
            size_t e = s.find("*/", i + 2);
            if (e == std::string_view::npos) {
                err = "unterminated comment";
                return false;
            }
            i = e + 2;
            kind = Token::Space;
        } else if (c == '\'' || c == '"' || c == '`') {
            // A doubled quote inside stays in the token, so 'it''s' is one String; double quotes
            // and backquotes give Quoted tokens.
            char q = char(c);
            ++i;
            for (;;) {
                if (i >= s.size()) {
                    err = q == '\'' ? "unterminated string" : "unterminated quoted name";
                    return false;
                }
                if (s[i] == q) {
                    if (i + 1 < s.size() && s[i + 1] == q) {
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                ++i;
            }
            kind = q == '\'' ? Token::String : Token::Quoted;
        } else if (c == '[') {
            // A '[' is first tried as a date/time escape; otherwise it opens a name running to the
            // first ']', with no way to escape a ']' inside.
            size_t n = EscapeLength(s.substr(i));
            if (n) {
                i += n;
                kind = Token::Escape;
            } else {
                size_t e = s.find(']', i + 1);
                if (e == std::string_view::npos) {
                    err = "unterminated quoted name";
                    return false;
                }
                i = e + 1;
                kind = Token::Quoted;
            }
        } else if (IsWordStart(c)) {
            while (i < s.size() && IsWordChar(static_cast<unsigned char>(s[i]))) ++i;
            kind = Token::Word;
        } else if (std::isdigit(c) || (c == '.' && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
            while (i < s.size() && (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '.')) ++i;
            // Digits and dots are taken in any mix, so "1.2.3" is one Number. An exponent is
            // included only when a digit follows the e and its optional sign, so "1e" leaves "e"
            // to start a Word.
            if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
                size_t k = i + 1;
                if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
                if (k < s.size() && std::isdigit(static_cast<unsigned char>(s[k]))) {
                    i = k;
                    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
                }
            }
            kind = Token::Number;
        } else {
            // Every other byte is a one-byte Punct, so "<=" comes out as two tokens.
            ++i;
            kind = Token::Punct;
        }
        out.push_back({kind, s.substr(st, i - st)});
    }
    return true;
}

// Separators are ignored and the literal is rebuilt from its digit runs. The first `want` runs
// fill `v` (3 for 'd', 4 for 't', 7 otherwise), and the run at `fracAt` is kept as fraction text.
// Example: kind 't' and "1:2:3.5" give v = 1,2,3 and frac "5", so `out` is "01:02:03.500000".
bool CanonicalDateTime(std::string_view text, char kind, std::string& out)
{
    long v[7] = {0, 0, 0, 0, 0, 0, 0};
    std::string frac;
    int n = 0;
    const int want = kind == 'd' ? 3 : kind == 't' ? 4 : 7;
    const int fracAt = want - 1;
    size_t i = 0;
    while (i < text.size() && n < want) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
            ++i;
            continue;
        }
        size_t st = i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
        // For 'd', `fracAt` would be the day's slot, hence the kind test.
        if (kind != 'd' && n == fracAt) {
            frac.assign(text.substr(st, i - st));
        } else {
            // A run of at most 9 digits always fits in a long, so `strtol` cannot overflow.
            if (i - st > 9) return false;
            v[n] = std::strtol(std::string(text.substr(st, i - st)).c_str(), nullptr, 10);
        }
        ++n;
    }
    // A time needs only hours and minutes, with seconds left 0; a timestamp with just a date
    // leaves its time fields 0.
    if (n < (kind == 'd' ? 3 : kind == 't' ? 2 : 3)) return false;
    // The fraction is cut, not rounded, to microseconds and then padded: "123456789" becomes
    // "123456", "5" becomes "500000".
    if (frac.size() > 6) frac.resize(6);
    frac.resize(6, '0');
    bool hasFrac = frac.find_first_not_of('0') != std::string::npos;
    char buf[64];
    if (kind == 'd') {
        if (!ValidDate(v[0], v[1], v[2])) return false;
        std::snprintf(buf, sizeof buf, "%04ld-%02ld-%02ld", v[0], v[1], v[2]);
        out = buf;
        return true;
    }
    if (kind == 't') {
        if (!ValidTime(v[0], v[1], v[2])) return false;
        std::snprintf(buf, sizeof buf, "%02ld:%02ld:%02ld", v[0], v[1], v[2]);
        out = buf;
        if (hasFrac) out += "." + frac;
        return true;
    }
    if (!ValidDate(v[0], v[1], v[2]) || !ValidTime(v[3], v[4], v[5])) return false;
    std::snprintf(buf, sizeof buf, "%04ld-%02ld-%02ld", v[0], v[1], v[2]);
    out = buf;
    // A timestamp at midnight with no fraction comes out as the date alone: "2020-01-02 00:00:00"
    // gives "2020-01-02".
    if (v[3] || v[4] || v[5] || hasFrac) {
        std::snprintf(buf, sizeof buf, " %02ld:%02ld:%02ld", v[3], v[4], v[5]);
        out += buf;
        if (hasFrac) out += "." + frac;
    }
    return true;
}

// Double-quotes a name and doubles quotes inside it: a"b becomes "a""b".
std::string QuoteName(std::string_view name)
{
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// Single-quotes a text and doubles quotes inside it: it's becomes 'it''s'.
std::string QuoteText(std::string_view text)
{
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out.push_back('\'');
        out.push_back(c);
    }
    out.push_back('\'');
    return out;
}

namespace {

// Strips a Quoted token's delimiters and collapses doubled quotes, so "a""b" gives a"b. Bracketed
// names are copied as written, and other kinds come back unchanged.
std::string Unquoted(const Token& t)
{
    if (t.kind != Token::Quoted) return std::string(t.text);
    std::string_view s = t.text;
    char q = s.front() == '[' ? ']' : s.front();
    std::string out;
    for (size_t i = 1; i + 1 < s.size(); ++i) {
        out.push_back(s[i]);
        if (s[i] == q && q != ']' && i + 2 < s.size() && s[i + 1] == q) ++i;
    }
    return out;
}

// Tokens of a table reference written without blanks: a name, or a path
// such as /data/ORDERS.DBF or ../x/T. Returns the index after it.
size_t TableRef(const std::vector<Token>& t, size_t i, std::string& name)
{
    // A quoted name is one token. Otherwise adjacent Word, Number and / . - ~ tokens are glued
    // until a blank or other token, so ../x/T gives "../x/T". The name stays empty and `i` comes
    // back unchanged when the first token is none of these.
    name.clear();
    if (i < t.size() && t[i].kind == Token::Quoted) {
        name = Unquoted(t[i]);
        return i + 1;
    }
    size_t k = i;
    while (k < t.size()) {
        const Token& x = t[k];
        bool part = x.kind == Token::Word || x.kind == Token::Number ||
                    (x.kind == Token::Punct && (x.text == "/" || x.text == "." || x.text == "-" || x.text == "~"));
        if (!part) break;
        // A '-' only inside a path (after a '/' has been seen).
        if (x.text == "-" && name.find('/') == std::string::npos) break;
        name.append(x.text);
        ++k;
    }
    return k;
}

size_t SkipSpace(const std::vector<Token>& t, size_t i)
{
    while (i < t.size() && t[i].kind == Token::Space) ++i;
    return i;
}

// Names in "( a, b, c )" starting at i (which must be "("); index after ")".
size_t NameList(const std::vector<Token>& t, size_t i, std::vector<std::string>& names)
{
    // Returns 0 on any failure; a real list always ends past index 0, so callers read 0 as no
    // list. Each entry must be a Word or Quoted name.
    i = SkipSpace(t, i);
    if (i >= t.size() || !IsPunct(t[i], '(')) return 0;
    ++i;
    for (;;) {
        i = SkipSpace(t, i);
        if (i >= t.size()) return 0;
        if (t[i].kind != Token::Word && t[i].kind != Token::Quoted) return 0;
        names.push_back(Unquoted(t[i]));
        i = SkipSpace(t, i + 1);
        // Sort order words are accepted and ignored.
        if (i < t.size() && (Is(t[i], "ASC") || Is(t[i], "DESC"))) i = SkipSpace(t, i + 1);
        if (i < t.size() && IsPunct(t[i], ',')) {
            ++i;
            continue;
        }
        if (i < t.size() && IsPunct(t[i], ')')) return i + 1;
        return 0;
    }
}

// `info` is reset first, so an unrecognised statement keeps the default kind. Tests run on `w`,
// the non-space token indexes, so at(k) is the k-th word-level token; past the end it yields an
// empty Space token that matches no keyword.
void Classify(std::string_view sql, const std::vector<Token>& t, size_t end, StatementInfo& info)
{
    std::vector<size_t> w;  // indexes of the non-space tokens
    for (size_t i = 0; i < end; ++i)
        if (t[i].kind != Token::Space) w.push_back(i);
    info = StatementInfo{};
    if (w.empty()) {
        info.kind = StatementInfo::Empty;
        return;
    }
    auto at = [&](size_t k) -> const Token& {
        static const Token none{Token::Space, {}};
        return k < w.size() ? t[w[k]] : none;
    };
    if (Is(at(0), "CREATE") && Is(at(1), "TABLE")) {
        // With fewer than three tokens, w[0] only keeps the index in range; the result is
        // discarded just below.
        size_t after = TableRef(t, w[2 < w.size() ? 2 : 0], info.table);
        info.tableQuoted = w.size() >= 3 && at(2).kind == Token::Quoted;
        if (w.size() < 3 || info.table.empty()) return;
        size_t open = SkipSpace(t, after);
        if (open >= end || !IsPunct(t[open], '(')) return;
        // Depth counting finds the ')' that closes the column list. `definitions` is the raw text
        // between the parentheses, located by offsets into `sql` since token texts point into it:
        // "CREATE TABLE t (a INT)" gives "a INT".
        int depth = 0;
        for (size_t i = open; i < end; ++i) {
            if (IsPunct(t[i], '(')) ++depth;
            else if (IsPunct(t[i], ')') && --depth == 0) {
                size_t b = size_t(t[open].text.data() + 1 - sql.data());
                size_t e = size_t(t[i].text.data() - sql.data());
                info.definitions.assign(sql.substr(b, e - b));
                // CODEPAGE UTF8: a dBase table whose texts are kept as
                // UTF-8 (the engine's own work tables).
                size_t k = 0;
                while (k < w.size() && w[k] <= i) ++k;
                // Exactly CODEPAGE UTF8 must follow, and nothing else.
                if (k + 2 == w.size() && Is(at(k), "CODEPAGE") && Is(at(k + 1), "UTF8")) {
                    info.utf8 = true;
                    info.kind = StatementInfo::CreateTable;
                    return;
                }
                if (SkipSpace(t, i + 1) < end) return;  // CREATE TABLE ... AS, options
                info.kind = StatementInfo::CreateTable;
                return;
            }
        }
        return;
    }
    // Only a bare DROP TABLE name is classified; any token after the reference leaves the kind
    // unset.
    if (Is(at(0), "DROP") && Is(at(1), "TABLE") && w.size() >= 3) {
        size_t after = TableRef(t, w[2], info.table);
        if (!info.table.empty() && SkipSpace(t, after) >= end) info.kind = StatementInfo::DropTable;
        return;
    }
    if (Is(at(0), "CREATE") && (Is(at(1), "INDEX") || (Is(at(1), "UNIQUE") && Is(at(2), "INDEX")))) {
        // Shape CREATE [UNIQUE] INDEX name ON table (cols); `k` is the index name's position in
        // `w`.
        size_t k = Is(at(1), "UNIQUE") ? 3 : 2;
        if (k + 2 >= w.size() || !Is(at(k + 1), "ON")) return;
        info.unique = k == 3;
        info.name = Unquoted(at(k));
        size_t after = TableRef(t, w[k + 2], info.table);
        size_t e = NameList(t, after, info.columns);
        if (e && SkipSpace(t, e) >= end && !info.table.empty()) info.kind = StatementInfo::CreateIndex;
        return;
    }
    // Exactly DROP INDEX name, three word-level tokens.
    if (Is(at(0), "DROP") && Is(at(1), "INDEX") && w.size() == 3) {
        info.name = Unquoted(at(2));
        info.kind = StatementInfo::DropIndex;
        return;
    }
    // Shape ALTER TABLE t ADD CONSTRAINT n PRIMARY KEY or UNIQUE (cols); seven tokens is the least
    // that can reach the list. `k` is the first word-level position after the table reference.
    if (Is(at(0), "ALTER") && Is(at(1), "TABLE") && w.size() >= 7) {
        size_t after = TableRef(t, w[2], info.table);
        size_t k = 0;
        while (k < w.size() && w[k] < after) ++k;
        if (!Is(at(k), "ADD") || !Is(at(k + 1), "CONSTRAINT")) return;
        info.name = Unquoted(at(k + 2));
        info.nameQuoted = at(k + 2).kind == Token::Quoted;
        size_t list;
        if (Is(at(k + 3), "PRIMARY") && Is(at(k + 4), "KEY")) {
            info.primary = true;
            // `list` is the token index right after KEY or UNIQUE; `NameList` skips the blanks
            // before '(' itself.
            list = w[k + 4] + 1;
        } else if (Is(at(k + 3), "UNIQUE")) {
            list = w[k + 3] + 1;
        } else {
            return;
        }
        // A primary key is recorded as unique as well.
        info.unique = true;
        size_t e = NameList(t, list, info.columns);
        if (e && SkipSpace(t, e) >= end) info.kind = StatementInfo::AddConstraint;
    }
}

}  // namespace

// Tells whether a numeric literal would lose digits as a number. Without dot or exponent, it is
// lossy beyond int64's range. Otherwise it is lossy with more than 15 significant digits. Leading
// zeros never count: "0.000123" keeps "123". Examples: "9223372036854775808" is lossy;
// "1.50000000000000000" reduces to "15" and is not.
bool LossyNumber(std::string_view n)
{
    size_t e = n.find_first_of("eE");
    std::string_view mant = n.substr(0, e);
    std::string digits;
    for (char c : mant)
        if (c >= '0' && c <= '9' && !(digits.empty() && c == '0')) digits.push_back(c);
    if (e == std::string_view::npos && mant.find('.') == std::string_view::npos)
        return digits.size() > 19 || (digits.size() == 19 && digits > "9223372036854775807");
    // Zeros at the end of the digits carry no precision.
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    return digits.size() > 15;
}

namespace {

// Words after which a "-" is a sign, not a subtraction.
bool SignFollows(const Token& t)
{
    // Used to tell a unary minus before a number from subtraction: a sign follows these words or
    // any punctuation except ')'.
    static const char* const words[] = {"SELECT", "WHERE", "AND",   "OR",     "NOT",   "SET",    "THEN",
                                        "ELSE",   "WHEN",  "CASE",  "BETWEEN", "IN",   "IS",     "LIKE",
                                        "ON",     "HAVING", "BY",   "VALUES", "LIMIT", "OFFSET", "RETURN"};
    if (t.kind == Token::Punct) return t.text != ")";
    if (t.kind != Token::Word) return false;
    for (const char* w : words)
        if (Is(t, w)) return true;
    return false;
}

}  // namespace

// Writes the rewritten statement to `out`. Returns false with `err` set on a tokenizer error, a
// second statement, a malformed date/time literal, or a failing `opt.table`. `twoStatements` is
// set only for the second-statement case. `info` receives the classification and whether FOR
// UPDATE was cut.
bool RewriteSql(std::string_view sql, const RewriteOptions& opt, std::string& out, StatementInfo& info,
                std::string& err, bool& twoStatements)
{
    twoStatements = false;
    std::vector<Token> t;
    if (!Tokenize(sql, t, err)) return false;
    // The statement ends at the first ';'; only blanks may follow.
    size_t end = t.size();
    // Further semicolons and blanks after the first ';' are allowed, so "SELECT 1;;" passes.
    for (size_t i = 0; i < t.size(); ++i) {
        if (IsPunct(t[i], ';')) {
            end = i;
            for (size_t k = i + 1; k < t.size(); ++k) {
                if (t[k].kind != Token::Space && !IsPunct(t[k], ';')) {
                    twoStatements = true;
                    err = "only one statement may be run at a time";
                    return false;
                }
            }
            break;
        }
    }
    // "FOR UPDATE [OF ...]" at the outer level has no meaning here.
    int depth = 0;
    bool forUpdate = false;
    // Only FOR UPDATE at parenthesis depth 0 counts, and the statement is cut at FOR, dropping it
    // and everything after.
    for (size_t i = 0; i < end; ++i) {
        if (IsPunct(t[i], '(')) ++depth;
        else if (IsPunct(t[i], ')')) --depth;
        else if (depth == 0 && Is(t[i], "FOR")) {
            size_t k = SkipSpace(t, i + 1);
            if (k < end && Is(t[k], "UPDATE")) {
                end = i;
                forUpdate = true;
                break;
            }
        }
    }
    Classify(sql, t, end, info);
    info.forUpdate = forUpdate;
    // Special statements get no table mapping and no '/' rewrite.
    const bool special = info.kind == StatementInfo::CreateTable || info.kind == StatementInfo::CreateIndex ||
                         info.kind == StatementInfo::DropIndex || info.kind == StatementInfo::AddConstraint;

    out.clear();
    out.reserve(sql.size() + 16);
    // Table references are mapped only when `opt.table` is set.
    const bool dbase = static_cast<bool>(opt.table);
    // Table positions: after FROM, JOIN, INTO, UPDATE, DROP TABLE; and after
    // "," in a FROM list of the same level.
    std::vector<bool> fromList{false};
    size_t first = SkipSpace(t, 0);
    const bool ddl = first < end && (Is(t[first], "CREATE") || Is(t[first], "ALTER"));
    bool expectTable = false;
    // Numeric literals passed as text: the index of the number, and of a sign
    // that goes with it.
    std::vector<char> asText(end, 0), dropped(end, 0);
    if (opt.exactNumbers) {
        for (size_t i = 0; i < end; ++i) {
            if (t[i].kind != Token::Number || !LossyNumber(t[i].text)) continue;
            // Digits inside a path or a name are no number.
            auto joins = [](const Token& x) {
                return x.kind == Token::Word || x.kind == Token::Number || IsPunct(x, '/') || IsPunct(x, '.');
            };
            // A number touching a Word, Number, '/' or '.' with no blank between is part of a path
            // or name, e.g. /data/12345678901234567890/T.
            if ((i > 0 && joins(t[i - 1])) || (i + 1 < end && joins(t[i + 1]))) continue;
            asText[i] = 1;
            size_t p = i;
            while (p > 0 && t[p - 1].kind == Token::Space) --p;
            // Only a sign standing first or after a `SignFollows` token joins the number; blanks
            // may separate them. In "a - 12345678901234567890" the minus stays a subtraction. A
            // '+' is dropped, a '-' goes into the text.
            if (p == 0 || !(IsPunct(t[p - 1], '-') || IsPunct(t[p - 1], '+'))) continue;
            size_t pp = p - 1;
            while (pp > 0 && t[pp - 1].kind == Token::Space) --pp;
            if (pp == 0 || SignFollows(t[pp - 1])) {
                dropped[p - 1] = 1;
                if (IsPunct(t[p - 1], '-')) asText[i] = 2;
            }
        }
    }
    for (size_t i = 0; i < end; ++i) {
        const Token& x = t[i];
        if (dropped[i]) continue;
        if (asText[i]) {
            // A quoted literal cannot be a table, so a pending table position lapses.
            out += QuoteText((asText[i] == 2 ? "-" : "") + std::string(x.text));
            expectTable = false;
            continue;
        }
        if (x.kind == Token::Escape) {
            // The keyword letters between '[' and the first quote are lowercased, with "dt" and
            // "ts" both taken as a timestamp. The body between the first and last quote is checked
            // and normalised: "[d '2020/1/2']" becomes '2020-01-02'.
            std::string_view body = x.text;
            size_t q1 = body.find('\''), q2 = body.rfind('\'');
            std::string kw;
            for (size_t k = 1; k < q1; ++k)
                if (body[k] != ' ') kw.push_back(char(std::tolower(static_cast<unsigned char>(body[k]))));
            char kind = kw == "d" ? 'd' : kw == "t" ? 't' : 'x';
            std::string canon;
            std::string_view inner = body.substr(q1 + 1, q2 - q1 - 1);
            if (!WellFormedDateTime(inner, kind) || !CanonicalDateTime(inner, kind, canon)) {
                err = "invalid date or time literal " + std::string(x.text);
                return false;
            }
            out += QuoteText(canon);
            expectTable = false;
            continue;
        }
        if (x.kind == Token::Space) {
            // Each run of blanks or comments becomes one space.
            out.push_back(' ');
            continue;
        }
        // Oracle: OWNER.NAME becomes NAME.
        if (!opt.owner.empty() && (x.kind == Token::Word || x.kind == Token::Quoted) && i + 2 < end &&
            IsPunct(t[i + 1], '.') && (t[i + 2].kind == Token::Word || t[i + 2].kind == Token::Quoted) &&
            strcasecmp(Unquoted(x).c_str(), opt.owner.c_str()) == 0) {
            // The owner is compared without quotes and without regard to case. Skipping it and its
            // dot leaves the next iteration to write the bare name.
            ++i;
            continue;
        }
        // Oracle's LONG and RAW hold texts: declared so that SQLite keeps
        // them as written ("01234" must not become 1234).
        if (opt.oracleTypes && ddl && x.kind == Token::Word && (Is(x, "LONG") || Is(x, "RAW")) &&
            i > 0 && t[i - 1].kind == Token::Space) {
            size_t k = SkipSpace(t, i + 1);
            if (Is(x, "LONG") && k < end && Is(t[k], "RAW")) {
                out += "LONG RAW BLOB";
                i = k;
            } else {
                out += Is(x, "LONG") ? "LONG CLOB" : "RAW BLOB";
            }
            continue;
        }
        if (dbase && expectTable && !special && (x.kind == Token::Word || x.kind == Token::Quoted ||
                                                (x.kind == Token::Punct && (x.text == "/" || x.text == ".")))) {
            std::string name, sqlName;
            // The glued reference goes to `opt.table`, which supplies the SQL name written in its
            // place or sets `err`. A SELECT in a table position is left to be copied as a keyword.
            size_t after = TableRef(t, i, name);
            if (!name.empty() && !Is(x, "SELECT")) {
                if (!opt.table(name, sqlName, err)) return false;
                out += sqlName;
                // `after - 1` because the loop's ++i then lands on the first token after the
                // reference.
                i = after - 1;
                expectTable = false;
                continue;
            }
        }
        expectTable = false;
        if (IsPunct(x, '(')) {
            fromList.push_back(false);
        } else if (IsPunct(x, ')')) {
            // The bottom level is never popped, so a stray ')' cannot empty the stack that back()
            // reads.
            if (fromList.size() > 1) fromList.pop_back();
        } else if (IsPunct(x, ',')) {
            if (fromList.back()) expectTable = true;
        } else if (opt.decimalDivision && !ddl && !special && IsPunct(x, '/')) {
            // SQLite divides two integers as integers; the dividend times
            // 1.0 makes the quotient a decimal one. Multiplication and
            // division group alike, so the operands stay as written.
            out += "* 1.0 /";
            continue;
        } else if (x.kind == Token::Word) {
            // ASCII letters only, so bytes at or above 0x80 and Quoted names keep their case.
            if (opt.upperNames) {
                std::string w(x.text);
                for (char& c : w)
                    if (c >= 'a' && c <= 'z') c = char(c - 32);
                out += w;
                // The keywords below are matched without regard to case.
            }
            if (Is(x, "FROM")) {
                fromList.back() = true;
                expectTable = true;
            } else if (Is(x, "JOIN") || Is(x, "INTO") || Is(x, "UPDATE")) {
                expectTable = true;
            } else if (Is(x, "TABLE")) {
                // TABLE covers DROP, CREATE and ALTER TABLE; special kinds never map, but a CREATE
                // TABLE ... AS still does.
                expectTable = true;
            } else if (Is(x, "WHERE") || Is(x, "GROUP") || Is(x, "ORDER") || Is(x, "HAVING") || Is(x, "LIMIT") ||
                       Is(x, "UNION") || Is(x, "EXCEPT") || Is(x, "INTERSECT") || Is(x, "ON") || Is(x, "USING") ||
                       Is(x, "SET") || Is(x, "VALUES") || Is(x, "SELECT")) {
                // These words end any FROM list at this level, so a later ',' does not expect a
                // table.
                fromList.back() = false;
            }
            // The word was already written in upper case.
            if (opt.upperNames) continue;
        }
        out.append(x.text);
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return true;
}

}  // namespace qe
