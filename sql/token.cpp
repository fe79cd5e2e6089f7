// Tokenizer: cuts SQL text into names, numbers, quoted texts and operators.
#include <algorithm>
#include <cstring>

#include "base/kzerror.h"
#include "sql/sqlscan.h"

namespace {

inline bool IsBlank(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
// Letters are A-Z and a-z; bytes from 0x80 up are taken as letters too, so
// that UTF-8 names stay whole.
inline bool IsLetter(unsigned char c) {
    return static_cast<unsigned char>((c | 0x20) - 'a') < 26 || c >= 0x80;
}
inline bool IsDigit(unsigned char c) { return static_cast<unsigned char>(c - '0') < 10; }

inline unsigned char At(const KZSQLTEXT& t, long i) { return static_cast<unsigned char>(t.s[i]); }

long SkipBlanks(const KZSQLTEXT& t, long pos) {
    while (pos < t.len && IsBlank(At(t, pos))) ++pos;
    return pos;
}

// Position after the closing quote q of a text that opens at pos, pairs of
// quotes inside included; -1 when the text ends first.
long QuotedEnd(const KZSQLTEXT& t, long pos, char q) {
    long i = pos + 1;
    for (;;) {
        const void* hit = std::memchr(t.s + i, q, static_cast<size_t>(t.len - i));
        if (!hit) return -1;
        i = static_cast<const char*>(hit) - t.s + 1;
        if (i < t.len && t.s[i] == q) {
            ++i;  // a doubled quote stays in the text
            continue;
        }
        return i;
    }
}

// Position after the "]" that closes the "[" at pos; -1 when there is none.
long BracketEnd(const KZSQLTEXT& t, long pos) {
    const void* hit = std::memchr(t.s + pos + 1, ']', static_cast<size_t>(t.len - pos - 1));
    return hit ? static_cast<const char*>(hit) - t.s + 1 : -1;
}

// Sets token to the n characters at p, reusing its buffer when it is big enough.
void SetToken(KZSTRING& token, const char* p, size_t n) {
    if (token.Size() < n + 1) {
        token.Resize(0);
        token.Resize(n + 1);
    }
    std::memcpy(token.Buffer(), p, n);
    token.Buffer()[n] = '\0';
}

long ClampPos(const KZSQLTEXT& t, long pos) { return std::clamp(pos, 0L, t.len); }

}  // namespace

long ScanToken(const KZSQLTEXT& t, long pos, KZLEXEME& lx) {
    pos = SkipBlanks(t, pos);
    lx.kind = KZTOKEN_NONE;
    lx.start = lx.end = pos;
    if (pos >= t.len) return 400;
    const unsigned char c = At(t, pos);
    long i = pos + 1;
    if (IsLetter(c)) {
        lx.kind = KZTOKEN_NAME;
        while (i < t.len && (IsLetter(At(t, i)) || IsDigit(At(t, i)) || At(t, i) == '_')) ++i;
    } else if (c == '[') {
        lx.kind = KZTOKEN_NAME;
        i = BracketEnd(t, pos);
        if (i < 0) {
            lx.end = t.len;
            return 401;
        }
    } else if (IsDigit(c) || (c == '.' && i < t.len && IsDigit(At(t, i)))) {
        lx.kind = KZTOKEN_NUMBER;
        while (i < t.len && IsDigit(At(t, i))) ++i;
        if (c != '.' && i < t.len && At(t, i) == '.') {
            ++i;
            if (i >= t.len || !IsDigit(At(t, i))) {
                lx.end = i;
                return 407;  // digits and a point without a fraction
            }
            while (i < t.len && IsDigit(At(t, i))) ++i;
        }
    } else if (c == '"' || c == '\'') {
        lx.kind = c == '"' ? KZTOKEN_DQUOTED : KZTOKEN_SQUOTED;
        i = QuotedEnd(t, pos, static_cast<char>(c));
        if (i < 0) {
            lx.end = t.len;
            return c == '"' ? 402 : 403;
        }
    } else {
        lx.kind = KZTOKEN_OPERATOR;
        if (i < t.len && ((c == '<' && (At(t, i) == '>' || At(t, i) == '=')) || (c == '>' && At(t, i) == '=')))
            ++i;
    }
    lx.end = i;
    return 0;
}

long ScanTableName(const KZSQLTEXT& t, long pos, KZLEXEME& lx) {
    pos = SkipBlanks(t, pos);
    lx.kind = KZTOKEN_NONE;
    lx.start = lx.end = pos;
    if (pos >= t.len) return 0;
    if (t.s[pos] == '[') {
        lx.kind = KZTOKEN_NAME;
        const long e = BracketEnd(t, pos);
        lx.end = e < 0 ? t.len : e;
        return e < 0 ? 401 : 0;
    }
    long i = pos;
    while (i < t.len && !IsBlank(At(t, i)) && t.s[i] != ',') ++i;
    lx.end = i;
    if (i > pos) lx.kind = KZTOKEN_NAME;
    return 0;
}

long SqlError(long id, long line) { return LogKzErr(id, "token", line); }

namespace {

// Runs scan at pos and hands the result back as GetToken does.
long ReadToken(KZSTRING& text, long& pos, short& kind, KZSTRING& token,
               long (*scan)(const KZSQLTEXT&, long, KZLEXEME&)) {
    const KZSQLTEXT t(text);
    KZLEXEME lx;
    const long rc = scan(t, ClampPos(t, pos), lx);
    kind = lx.kind;
    SetToken(token, t.s + lx.start, static_cast<size_t>(lx.Length()));
    pos = lx.end;
    return rc ? SqlError(rc, __LINE__) : 0;
}

}  // namespace

long GetToken(KZSTRING& text, long& pos, short& kind, KZSTRING& token) {
    return ReadToken(text, pos, kind, token, ScanToken);
}

KZSTRING& PeekToken(KZSTRING& text, long pos, short& kind, KZSTRING& token) {
    long p = pos;
    if (GetToken(text, p, kind, token) != 0) {
        kind = KZTOKEN_NONE;
        token.Clear();
        ClearLastError();
    }
    return token;
}

long GetTableName(KZSTRING& text, long& pos, short& kind, KZSTRING& token) {
    return ReadToken(text, pos, kind, token, ScanTableName);
}

KZSTRING& AddCharToToken(char ch, KZSTRING& token) {
    const char one[2] = {ch, '\0'};
    token.Concat(one);
    return token;
}
