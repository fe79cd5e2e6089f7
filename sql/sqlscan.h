// Internals shared by the tokenizer and the parsers: a scanner that reads
// tokens as ranges of the text without copying or recording errors, and the
// parse steps the expression and statement parsers call on each other.
// Parse steps record their own errors (location "token") and return them.
#pragma once

#include <cstring>

#include "sql/kzsyntax.h"

// The text being parsed: its characters and length, fixed for one parse.
// One token as a range [start, end) of the text.
struct KZLEXEME {
    short kind = KZTOKEN_NONE;
    long start = 0;
    long end = 0;
    long Length() const { return end - start; }
};

struct KZSQLTEXT {
    const char* s;
    long len;
    mutable long depth = 0;  // expressions being parsed inside one another
    // The last token read: parsers look at the same token several times.
    mutable long lastPos = -1;
    mutable long lastRc = 0;
    mutable KZLEXEME last;
    explicit KZSQLTEXT(const KZSTRING& text) : s(text.Text()), len(static_cast<long>(text.Length())) {}
};

// Nesting of parentheses, NOTs and function calls is bounded so that
// hostile text cannot exhaust the stack; deeper text is refused.
constexpr long KZ_MAX_EXPR_DEPTH = 1000;

// Counts one level of nesting for as long as it lives.
class KZNESTING {
public:
    explicit KZNESTING(const KZSQLTEXT& t) : m_text(t) { ++m_text.depth; }
    ~KZNESTING() { --m_text.depth; }
    KZNESTING(const KZNESTING&) = delete;
    KZNESTING& operator=(const KZNESTING&) = delete;
    bool TooDeep() const { return m_text.depth > KZ_MAX_EXPR_DEPTH; }
private:
    const KZSQLTEXT& m_text;
};
// Records the refusal of too deep a nesting; returns its code.
long NestingError();

// Reads the token at or after pos into lx without recording anything.
// Returns 0, or 400-403 / 407 with lx holding what was begun; lx.end is
// where GetToken leaves its position.
long ScanToken(const KZSQLTEXT& t, long pos, KZLEXEME& lx);
// ScanToken through the text's one-token memory.
inline long ScanCached(const KZSQLTEXT& t, long pos, KZLEXEME& lx) {
    if (pos != t.lastPos) {
        t.lastRc = ScanToken(t, pos, t.last);
        t.lastPos = pos;
    }
    lx = t.last;
    return t.lastRc;
}
// The token at pos, without moving; a tokenizer error reads as no token.
inline KZLEXEME PeekLex(const KZSQLTEXT& t, long pos) {
    KZLEXEME lx;
    if (ScanCached(t, pos, lx) != 0) {
        lx.kind = KZTOKEN_NONE;
        lx.end = lx.start;
    }
    return lx;
}
// The table-name rule of GetTableName, without recording: 0 or 401.
long ScanTableName(const KZSQLTEXT& t, long pos, KZLEXEME& lx);
// Records a numbered parse error with the location "token"; returns id.
long SqlError(long id, long line);

// True when lx is a name token equal to the upper-case word (any case).
inline bool IsWord(const KZSQLTEXT& t, const KZLEXEME& lx, const char* word) {
    if (lx.kind != KZTOKEN_NAME) return false;
    const long n = lx.Length();
    const char* p = t.s + lx.start;
    for (long i = 0; i < n; ++i) {
        char c = p[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (word[i] != c) return false;  // word's NUL ends a shorter match
    }
    return word[n] == '\0';
}
// True when lx is exactly the operator symbol sym.
inline bool IsSymbol(const KZSQLTEXT& t, const KZLEXEME& lx, const char* sym) {
    const long n = lx.Length();
    return lx.kind == KZTOKEN_OPERATOR && std::strlen(sym) == static_cast<size_t>(n) &&
           std::memcmp(t.s + lx.start, sym, static_cast<size_t>(n)) == 0;
}

// Node makers over ranges of text (never fail; the tree owns the payload).
KZSYNTAXTREE* MakeNode(const char* text, size_t n);
inline KZSYNTAXTREE* MakeNode(const KZSQLTEXT& t, const KZLEXEME& lx) {
    return MakeNode(t.s + lx.start, static_cast<size_t>(lx.Length()));
}
// Two words joined by one blank ("IS NOT", "GROUP BY").
KZSYNTAXTREE* MakeNode2(const KZSQLTEXT& t, const KZLEXEME& a, const KZLEXEME& b);

// First and last tokens (in order) of a subtree.
inline KZSYNTAXNODE* FirstToken(KZSYNTAXTREE* sub) { return sub->FirstNodeInSubtree(sub)->Data(); }
inline KZSYNTAXNODE* LastToken(KZSYNTAXTREE* sub) { return sub->LastNodeInSubtree(sub)->Data(); }

// Destroys a tree not yet handed to anyone when it goes out of scope.
class KZTREEHOLD {
public:
    KZTREEHOLD() = default;
    explicit KZTREEHOLD(KZSYNTAXTREE* t) : m_tree(t) {}
    ~KZTREEHOLD() { if (m_tree) m_tree->DestroyTree(); }
    KZTREEHOLD(const KZTREEHOLD&) = delete;
    KZTREEHOLD& operator=(const KZTREEHOLD&) = delete;
    void Hold(KZSYNTAXTREE* t) { m_tree = t; }
    KZSYNTAXTREE* Release() { KZSYNTAXTREE* t = m_tree; m_tree = nullptr; return t; }
private:
    KZSYNTAXTREE* m_tree = nullptr;
};

// Expression parse steps.
long GetExprAt(const KZSQLTEXT& text, long& pos, KZSYNTAXTREE** out);
long ParseOperand(const KZSQLTEXT& text, long& pos, KZSYNTAXTREE** out);
long ParseValue(const KZSQLTEXT& text, long& pos, KZSYNTAXTREE** out);
// COUNT, SUM, AVG, MIN or MAX.
bool IsAggregateName(const KZSQLTEXT& text, const KZLEXEME& lx);
// The argument of an aggregate call, its "(" taken: "*" (COUNT only), or
// DISTINCT or ALL (a node above the expression) and one expression; then
// ")". The argument attaches below agg.
long ParseAggregateArgs(const KZSQLTEXT& text, long& pos, KZSYNTAXTREE* agg);
// Operators: each returns 0 with the node taken, or 405 with pos unchanged
// and nothing recorded (an operand list simply ends there).
long ParseOperator(const KZSQLTEXT& text, long& pos, KZSYNTAXTREE** out);
long ParseConditionOperator(const KZSQLTEXT& text, long& pos, KZSYNTAXTREE** out);
long ParseArithOperator(const KZSQLTEXT& text, long& pos, KZSYNTAXTREE** out);
long ParseArithExpr(const KZSQLTEXT& text, long& pos, KZSYNTAXTREE** out);
// Complete the right side of an operator node already in a tree.
long ParseBetweenRange(const KZSQLTEXT& text, long& pos, KZSYNTAXTREE* opNode);
long ParseInList(const KZSQLTEXT& text, long& pos, KZSYNTAXTREE* opNode);
long ParseIsNull(const KZSQLTEXT& text, long& pos, KZSYNTAXTREE* opNode);
