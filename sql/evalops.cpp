// The evaluator's operators on texts and numbers, truth values, LIKE, and
// IIF, LEAST and GREATEST.
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "base/kzdate.h"
#include "base/kzerror.h"
#include "sql/evalcore.h"
#include "sql/kzeval.h"

namespace {

bool Is(const KZSTRING& op, const char* symbol) { return std::strcmp(op.Text(), symbol) == 0; }
bool IsWord(const KZSTRING& op, const char* word) { return strcasecmp(op.Text(), word) == 0; }

void SetTruth(KZSTRING& out, bool truth) { out.Str(truth ? "1" : "0"); }

// Bytes of the UTF-8 character that starts at p (1 for a stray byte),
// never past the end of the text.
size_t CharLength(const char* p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    for (size_t i = 1; i < n; ++i)
        if (p[i] == '\0') return i;
    return n;
}

bool IsTextType(long type) { return type == KZTYPE_TEXT || type == KZTYPE_BINARY; }

// A number in canonical form is zero when it is "0" or empty.
bool IsZero(const KZNUMBER& n) { return n.IsEmpty() || std::strcmp(n.Text(), "0") == 0; }

// -1, 0 or 1 of two values: texts byte by byte when either is a text or
// binary, else numbers, dates and times as their stored numbers.
long CompareValues(const char* a, long aType, const char* b, long bType) {
    if (IsTextType(aType) || IsTextType(bType)) {
        const int c = std::strcmp(a, b);
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    KZNUMBER x, y;
    StoredNumber(a, aType, x);
    StoredNumber(b, bType, y);
    return x.Compare(y);
}

// LEAST (wantLess) or GREATEST of two values; ties give b.
void Pick(bool wantLess, const char* a, long aType, const char* b, long bType, KZSTRING& value, long& type) {
    const bool texts = IsTextType(aType) || IsTextType(bType);
    const long c = CompareValues(a, aType, b, bType);
    const bool takeA = wantLess ? c < 0 : c > 0;
    if (texts) {
        type = KZTYPE_TEXT;
        value.Str(takeA ? a : b);
        return;
    }
    type = (aType == bType && IsDateType(aType)) ? aType : KZTYPE_NUMBER;
    if (type != KZTYPE_NUMBER) {
        value.Str(takeA ? a : b);  // the date or time as it was given
        return;
    }
    KZNUMBER chosen;
    StoredNumber(takeA ? a : b, takeA ? aType : bType, chosen);
    value.Str(chosen.Text());
}

}  // namespace

bool IsDateType(long type) { return type == KZTYPE_DATE || type == KZTYPE_TIME || type == KZTYPE_TIMESTAMP; }

void StoredNumber(const char* text, long type, KZNUMBER& out) {
    switch (type) {
    case KZTYPE_DATE: {
        KZDATE d;
        d.Str(text);
        out.Str(d.Text());
        return;
    }
    case KZTYPE_TIME: {
        KZTIME t;
        t.Str(text);
        out.Str(t.Text());
        return;
    }
    case KZTYPE_TIMESTAMP: {
        KZTIMESTAMP ts;
        ts.Str(text);
        out.Str(ts.Text());
        return;
    }
    default:
        out.Str(text);
    }
}

bool LikeMatch(const char* t, const char* p) {
    const char* starP = nullptr;  // the pattern after the last "%"
    const char* starT = nullptr;  // where the text resumes when it must grow
    while (*t) {
        if (*p == '%') {
            while (*p == '%') ++p;
            if (*p == '\0') return true;
            starP = p;
            starT = t;
        } else if (*p == '_') {
            ++p;
            t += CharLength(t);
        } else if (*p != '\0' && *p == *t) {
            ++p;
            ++t;
        } else if (starP) {
            starT += CharLength(starT);
            t = starT;
            p = starP;
        } else {
            return false;
        }
    }
    while (*p == '%') ++p;
    return *p == '\0';
}

long IsTrueValue(const char* text, long type) {
    if (!text) return 0;
    const char* p = text;
    while (*p == ' ') ++p;
    if (*p == '\0') return 0;
    if (IsTextType(type)) return 1;
    // A plain numeral is true when it has a digit other than 0; anything
    // else is read as a floating-point number.
    const char* q = p;
    if (*q == '+' || *q == '-') ++q;
    bool nonzero = false, digits = false;
    for (; (*q >= '0' && *q <= '9') || *q == '.'; ++q) {
        if (*q != '.') digits = true;
        if (*q > '0' && *q <= '9') nonzero = true;
    }
    while (*q == ' ') ++q;
    if (*q == '\0' && digits) return nonzero ? 1 : 0;
    return std::strtold(text, nullptr) != 0 ? 1 : 0;
}

long EvalStringOperator(KZSTRING& left, KZSTRING& op, KZSTRING& right) {
    const long c = left.Comp(right.Text());
    if (Is(op, "=") || IsWord(op, "IS")) {
        SetTruth(op, c == 0);
    } else if (Is(op, "<>") || IsWord(op, "IS NOT")) {
        SetTruth(op, c != 0);
    } else if (Is(op, "<")) {
        SetTruth(op, c < 0);
    } else if (Is(op, ">")) {
        SetTruth(op, c > 0);
    } else if (Is(op, "<=")) {
        SetTruth(op, c <= 0);
    } else if (Is(op, ">=")) {
        SetTruth(op, c >= 0);
    } else if (Is(op, "&")) {
        op.Str(left.Text());
        op.Concat(right.Text());
    } else if (IsWord(op, "AND")) {
        SetTruth(op, !left.IsEmpty() && !right.IsEmpty());
    } else if (IsWord(op, "OR")) {
        SetTruth(op, !left.IsEmpty() || !right.IsEmpty());
    } else if (IsWord(op, "LIKE")) {
        SetTruth(op, LikeMatch(left.Text(), right.Text()));
    } else if (IsWord(op, "NOT LIKE")) {
        SetTruth(op, !LikeMatch(left.Text(), right.Text()));
    } else {
        return LogError("'%s' is not a valid operator for a string expression", op.Text());
    }
    return 0;
}

long EvalNumberOperator(KZSTRING& left, KZSTRING& op, KZSTRING& right) {
    // Scratch numbers of the thread: their buffers are reused row after row.
    thread_local KZNUMBER l, r, result;
    l.Str(left.Text());
    r.Str(right.Text());
    const char* o = op.Text();
    if (o[0] != '\0' && o[1] == '\0') {  // one-character operators
        switch (o[0]) {
        case '=': SetTruth(op, l.Compare(r) == 0); return 0;
        case '<': SetTruth(op, l.Compare(r) < 0); return 0;
        case '>': SetTruth(op, l.Compare(r) > 0); return 0;
        case '+': l.Add(r, result); op.Str(result.Text()); return 0;
        case '-': l.Subtract(r, result); op.Str(result.Text()); return 0;
        case '*': l.Multiply(r, result); op.Str(result.Text()); return 0;
        case '/':
            if (IsZero(r)) return LogError("Divide by zero error.");
            l.Divide(r, result);
            op.Str(result.Text());
            return 0;
        default: break;
        }
    } else if (Is(op, "<>") || IsWord(op, "IS NOT")) {
        SetTruth(op, l.Compare(r) != 0);
        return 0;
    } else if (Is(op, "<=")) {
        SetTruth(op, l.Compare(r) <= 0);
        return 0;
    } else if (Is(op, ">=")) {
        SetTruth(op, l.Compare(r) >= 0);
        return 0;
    } else if (IsWord(op, "IS")) {
        SetTruth(op, l.Compare(r) == 0);
        return 0;
    } else if (IsWord(op, "AND")) {
        SetTruth(op, !IsZero(l) && !IsZero(r));
        return 0;
    } else if (IsWord(op, "OR")) {
        SetTruth(op, !IsZero(l) || !IsZero(r));
        return 0;
    }
    return LogKzErr(405, "eval", __LINE__);
}

void EvalIIF(const char* cond, long condType, const char* a, long aType, const char* b, long bType, KZSTRING& value,
             long& type) {
    if (IsTrueValue(cond, condType)) {
        value.Str(a);
        type = aType;
    } else {
        value.Str(b);
        type = bType;
    }
}

void EvalLeast(const char* a, long aType, const char* b, long bType, KZSTRING& value, long& type) {
    Pick(true, a ? a : "", aType, b ? b : "", bType, value, type);
}

void EvalGreatest(const char* a, long aType, const char* b, long bType, KZSTRING& value, long& type) {
    Pick(false, a ? a : "", aType, b ? b : "", bType, value, type);
}
