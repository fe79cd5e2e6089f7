// The evaluator's operators on texts and numbers, truth values, LIKE, and
// IIF, LEAST and GREATEST.
#include <strings.h>

#include <algorithm>
#include <cstdint>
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

// Plain numerals of up to 18 digits ("-", digits, "." and digits, nothing
// else) are computed exactly in 128-bit integers; the results are the ones
// KZNUMBER's digit arithmetic gives. Any other form goes through KZNUMBER.
struct Small {
    int64_t value;  // the digits as an integer, signed
    int scale;      // fraction digits, trailing zeros left out
    int digits;     // significant digits of value
};

bool ReadSmall(const char* p, Small& out) {
    const bool neg = *p == '-';
    p += neg;
    int64_t v = 0;
    int digits = 0, scale = 0;
    bool any = false;
    for (; *p >= '0' && *p <= '9'; ++p) {
        any = true;
        if (v == 0 && *p == '0') continue;
        if (++digits > 18) return false;
        v = v * 10 + (*p - '0');
    }
    if (*p == '.') {
        ++p;
        for (; *p >= '0' && *p <= '9'; ++p) {
            any = true;
            if ((v != 0 || *p != '0') && ++digits > 18) return false;
            v = v * 10 + (*p - '0');
            ++scale;
        }
    }
    if (*p != '\0' || !any) return false;
    while (scale > 0 && v % 10 == 0) {
        v /= 10;
        --scale;
    }
    digits = 0;
    for (int64_t t = v; t != 0; t /= 10) ++digits;
    out.value = neg ? -v : v;
    out.scale = scale;
    out.digits = digits;
    return true;
}

using Wide = __int128;

Wide Pow10(int n) {
    Wide r = 1;
    while (n-- > 0) r *= 10;
    return r;
}

// Writes v / 10^scale in canonical form into out.
void WriteWide(Wide v, int scale, KZSTRING& out) {
    const bool neg = v < 0;
    const unsigned __int128 m = neg ? -static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
    if (m == 0) {
        out.Str("0");
        return;
    }
    // Digits from the lowest, in 64-bit steps (one wide division at most).
    char digits[48];
    int n = 0;
    auto put = [&](uint64_t x, int least) {
        for (int k = 0; x != 0 || k < least; ++k, x /= 10) digits[n++] = static_cast<char>('0' + x % 10);
    };
    if (m >> 64) {
        constexpr uint64_t kChunk = 10000000000000000000ULL;  // 10^19
        put(static_cast<uint64_t>(m % kChunk), 19);
        put(static_cast<uint64_t>(m / kChunk), 0);
    } else {
        put(static_cast<uint64_t>(m), 1);
    }
    int z = 0;  // trailing fraction zeros dropped
    while (scale > 0 && z < n && digits[z] == '0') {
        ++z;
        --scale;
    }
    while (n - z <= scale) digits[n++] = '0';  // one integer digit at least
    char text[56];
    char* o = text;
    if (neg) *o++ = '-';
    for (int i = n; i-- > z;) {
        *o++ = digits[i];
        if (i - z == scale && scale > 0) *o++ = '.';
    }
    *o = '\0';
    out.Str(text);
}

// Both operands at the larger scale (at most 36 digits each).
void Align(const Small& a, const Small& b, Wide& x, Wide& y, int& scale) {
    scale = std::max(a.scale, b.scale);
    x = static_cast<Wide>(a.value) * Pow10(scale - a.scale);
    y = static_cast<Wide>(b.value) * Pow10(scale - b.scale);
}

// The one-character operator o on plain numerals; false when the operands
// are not both plain or the result needs the general path.
bool SmallOperator(const char* left, char o, const char* right, KZSTRING& op) {
    Small a, b;
    if (!ReadSmall(left, a) || !ReadSmall(right, b)) return false;
    Wide x, y;
    int scale;
    switch (o) {
    case '=': case '<': case '>': {
        Align(a, b, x, y, scale);
        SetTruth(op, o == '=' ? x == y : o == '<' ? x < y : x > y);
        return true;
    }
    case '+': case '-':
        Align(a, b, x, y, scale);
        WriteWide(o == '+' ? x + y : x - y, scale, op);
        return true;
    case '*':
        WriteWide(static_cast<Wide>(a.value) * b.value, a.scale + b.scale, op);
        return true;
    case '/': {
        if (b.value == 0) return false;
        // The quotient rounded half to even to 16 + max(0, a.scale -
        // b.scale) decimals: |a digits| * 10^e / |b digits|.
        const int decimals = 16 + std::max(0, a.scale - b.scale);
        const int e = decimals + b.scale - a.scale;
        if (a.digits + e > 38) return false;
        const Wide num = static_cast<Wide>(a.value < 0 ? -a.value : a.value) * Pow10(e);
        const Wide den = b.value < 0 ? -b.value : b.value;
        Wide q = num / den;
        const Wide rem2 = 2 * (num % den);
        if (rem2 > den || (rem2 == den && (q & 1) != 0)) ++q;
        WriteWide((a.value < 0) != (b.value < 0) ? -q : q, decimals, op);
        return true;
    }
    default: return false;
    }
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
    // Both sides empty match; exactly one empty side does not.
    if (*t == '\0' || *p == '\0') return *t == *p;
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
    const char* o = op.Text();
    if (o[0] != '\0' && o[1] == '\0' && SmallOperator(left.Text(), o[0], right.Text(), op)) return 0;
    // Scratch numbers of the thread: their buffers are reused row after row.
    thread_local KZNUMBER l, r, result;
    l.Str(left.Text());
    r.Str(right.Text());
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
