// SQL functions the library adds to every connection: SUM and AVG added up
// in decimal, the rounding of values written to NUMBER(p,s) columns and
// days added to a date. And the text of a floating-point number.
#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

#include "qelib/dbffield.h"
#include "qelib/qeinternal.h"

namespace qe {

static std::string PlainDigits(const char* digits, size_t n, int exponent, bool negative)
{
    // digits d1 d2 ... dn stand for d1.d2...dn x 10^exponent.
    std::string out = negative ? "-" : "";
    if (exponent < 0) {
        out += "0.";
        out.append(size_t(-exponent - 1), '0');
        out.append(digits, n);
    } else if (size_t(exponent) + 1 >= n) {
        out.append(digits, n);
        out.append(size_t(exponent) + 1 - n, '0');
    } else {
        out.append(digits, size_t(exponent) + 1);
        out += '.';
        out.append(digits + exponent + 1, n - size_t(exponent) - 1);
    }
    return out;
}

std::string ShortestText(double d)
{
    if (!std::isfinite(d)) return d != d ? "NaN" : d > 0 ? "Inf" : "-Inf";
    if (d == 0) return std::signbit(d) ? "-0" : "0";
    // The shortest digits that read back as d, then written plainly: zeros
    // stand where the double has no more digits, never its binary noise.
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    const char* p = buf;
    const bool negative = *p == '-';
    if (negative) ++p;
    char digits[32];
    size_t n = 0;
    for (; p < r.ptr && *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9') digits[n++] = *p;
    int exponent = 0;
    if (p < r.ptr) std::from_chars(p + 1 + (p[1] == '+'), r.ptr, exponent);
    while (n > 1 && digits[n - 1] == '0') --n;
    return PlainDigits(digits, n, exponent, negative);
}

std::string NumberText(double d)
{
    if (!std::isfinite(d)) return d != d ? "NaN" : d > 0 ? "Inf" : "-Inf";
    // At most 15 significant digits, as SQLite prints a real: the digits
    // beyond are binary noise of the arithmetic, not of the value. A double
    // whose shortest text has at most 15 significant digits is that text
    // rounded to 15 digits already (half an ulp is below half a unit of the
    // 15th digit).
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.14e", d);
    const double r = std::strtod(buf, nullptr);
    // Near the largest double the 15 digits round beyond it: the value
    // keeps its own digits then.
    return ShortestText(std::isfinite(r) ? r : d);
}

namespace {

// ---- SUM and AVG --------------------------------------------------------
//
// A value is added as the decimal number it stands for: an integer as it is,
// a real as its shortest text. So money columns add up to the cents they
// hold. A running sum that outgrows 36 digits falls back to binary.

using Int128 = __int128;

constexpr int kMaxDigits = 36;

int Digits(Int128 v)
{
    if (v < 0) v = -v;
    int n = 0;
    while (v) {
        v /= 10;
        ++n;
    }
    return n;
}

Int128 Pow10(int n)
{
    Int128 p = 1;
    while (n-- > 0) p *= 10;
    return p;
}

struct Decimal {
    Int128 mant = 0;
    int exp = 0;
};

// The decimal value of a double's shortest text.
bool FromDouble(double d, Decimal& out)
{
    if (!std::isfinite(d)) return false;
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string_view t(buf, size_t(r.ptr - buf));
    size_t e = t.find('e');
    Int128 m = 0;
    int fracDigits = 0;
    bool point = false;
    for (size_t i = 0; i < e; ++i) {
        char c = t[i];
        if (c == '.') point = true;
        else if (c >= '0' && c <= '9') {
            m = m * 10 + (c - '0');
            if (point) ++fracDigits;
        }
    }
    if (t[0] == '-') m = -m;
    out.mant = m;
    int exp10 = 0;
    const char* ex = buf + e + 1;
    if (*ex == '+') ++ex;
    std::from_chars(ex, r.ptr, exp10);
    out.exp = exp10 - fracDigits;
    return true;
}

// a += b; false when the sum would need more digits than kept.
bool Add(Decimal& a, Decimal b)
{
    if (b.mant == 0) return true;
    if (a.mant == 0) {
        a = b;
        return true;
    }
    Decimal lo = a.exp <= b.exp ? a : b;
    Decimal hi = a.exp <= b.exp ? b : a;
    const int shift = hi.exp - lo.exp;
    if (Digits(hi.mant) + shift > kMaxDigits || Digits(lo.mant) > kMaxDigits) return false;
    hi.mant *= Pow10(shift);
    Int128 sum = lo.mant + hi.mant;
    if (Digits(sum) > kMaxDigits) return false;
    a.mant = sum;
    a.exp = lo.exp;
    while (a.mant != 0 && a.mant % 10 == 0) {
        a.mant /= 10;
        ++a.exp;
    }
    return true;
}

// The digits of a decimal's mantissa without its sign.
std::string MantissaDigits(const Decimal& d)
{
    Int128 m = d.mant < 0 ? -d.mant : d.mant;
    std::string digits;
    do {
        digits.insert(digits.begin(), char('0' + int(m % 10)));
        m /= 10;
    } while (m);
    return digits;
}

std::string DecimalText(const Decimal& d)
{
    const std::string digits = MantissaDigits(d);
    return std::string(d.mant < 0 ? "-" : "") + digits + "e" + std::to_string(d.exp);
}

// The decimal value of a numeral text ("-12.5", "1e3"); false for any
// other text or more digits than kept.
bool FromText(const char* t, Decimal& out)
{
    if (!t) return false;
    while (*t == ' ') ++t;
    bool neg = false;
    if (*t == '-' || *t == '+') neg = *t++ == '-';
    Int128 m = 0;
    int digits = 0, fracDigits = 0, seen = 0;
    bool point = false;
    for (; *t; ++t) {
        if (*t == '.' && !point) {
            point = true;
            continue;
        }
        if (*t < '0' || *t > '9') break;
        ++seen;
        if (point) ++fracDigits;
        if (m == 0 && *t == '0') continue;
        if (++digits > kMaxDigits) return false;
        m = m * 10 + (*t - '0');
    }
    if (seen == 0) return false;
    int exp10 = 0;
    if (*t == 'e' || *t == 'E') {
        auto r = std::from_chars(t[1] == '+' ? t + 2 : t + 1, t + std::strlen(t), exp10);
        if (r.ec != std::errc()) return false;
        t = r.ptr;
    }
    while (*t == ' ') ++t;
    if (*t) return false;
    out.mant = neg ? -m : m;
    out.exp = exp10 - fracDigits;
    return true;
}

// A decimal as a plain numeral: "-123.45", never an exponent.
std::string PlainText(const Decimal& d)
{
    std::string digits = MantissaDigits(d);
    if (d.exp >= 0) {
        if (d.mant != 0) digits.append(size_t(d.exp), '0');
    } else {
        const size_t places = size_t(-d.exp);
        if (digits.size() <= places) digits.insert(0, places - digits.size() + 1, '0');
        digits.insert(digits.size() - places, ".");
    }
    return (d.mant < 0 ? "-" : "") + digits;
}

// Trailing zeros of the mantissa go into the exponent.
void Trim(Decimal& d)
{
    while (d.mant != 0 && d.mant % 10 == 0) {
        d.mant /= 10;
        ++d.exp;
    }
}

struct SumState {
    sqlite3_int64 count = 0;     // values added (not NULL)
    bool real = false;           // a value was not an integer
    bool intOverflow = false;    // the integer sum left 64 bits
    sqlite3_int64 isum = 0;
    bool inexact = false;        // the decimal sum outgrew its digits
    Decimal dsum;
    long double fsum = 0;        // the binary sum, for an inexact one
};

void Step(SumState& s, sqlite3_value* v, int sign)
{
    // A numeral wider than a double (a wide dBase number) comes as text: it
    // is read before SQLite turns it into a number.
    Decimal wide;
    const bool text = sqlite3_value_type(v) == SQLITE_TEXT &&
                      FromText(reinterpret_cast<const char*>(sqlite3_value_text(v)), wide);
    int type = sqlite3_value_numeric_type(v);
    if (type == SQLITE_NULL) return;
    s.count += sign;
    if (type == SQLITE_INTEGER) {
        sqlite3_int64 i = sqlite3_value_int64(v);
        if (sign < 0 ? __builtin_sub_overflow(s.isum, i, &s.isum) : __builtin_add_overflow(s.isum, i, &s.isum))
            s.intOverflow = true;
        s.fsum += sign * static_cast<long double>(i);
        if (!s.inexact && !Add(s.dsum, Decimal{Int128(i) * sign, 0})) s.inexact = true;
        return;
    }
    if (text) {
        s.real = true;
        s.fsum += sign * static_cast<long double>(sqlite3_value_double(v));
        wide.mant *= sign;
        if (!s.inexact && !Add(s.dsum, wide)) s.inexact = true;
        return;
    }
    double d = sqlite3_value_double(v);
    s.real = true;
    s.fsum += sign * static_cast<long double>(d);
    Decimal x;
    if (!FromDouble(d, x)) {
        s.inexact = true;
        return;
    }
    x.mant *= sign;
    if (!s.inexact && !Add(s.dsum, x)) s.inexact = true;
}

// The state lives in SQLite's zeroed aggregate memory, which is aligned for
// 8 bytes only and may move between calls: it is copied out and back, as
// the 128-bit sum wants 16.
bool Load(sqlite3_context* ctx, bool make, SumState& s)
{
    void* raw = sqlite3_aggregate_context(ctx, make ? int(sizeof(SumState)) : 0);
    if (!raw) return false;
    std::memcpy(static_cast<void*>(&s), raw, sizeof s);
    return true;
}

void Store(sqlite3_context* ctx, const SumState& s)
{
    if (void* raw = sqlite3_aggregate_context(ctx, int(sizeof(SumState)))) std::memcpy(raw, &s, sizeof s);
}

void SumStep(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    SumState s;
    if (!Load(ctx, true, s)) return;
    Step(s, argv[0], 1);
    Store(ctx, s);
}

void SumInverse(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    SumState s;
    if (!Load(ctx, true, s)) return;
    Step(s, argv[0], -1);
    Store(ctx, s);
}

double SumDouble(const SumState& s)
{
    if (s.inexact) return double(s.fsum);
    return std::strtod(DecimalText(s.dsum).c_str(), nullptr);
}

void SumValue(sqlite3_context* ctx)
{
    SumState s;
    if (!Load(ctx, false, s) || s.count == 0) return sqlite3_result_null(ctx);
    if (!s.real) {
        if (s.intOverflow) return sqlite3_result_error(ctx, "integer overflow", -1);
        return sqlite3_result_int64(ctx, s.isum);
    }
    sqlite3_result_double(ctx, SumDouble(s));
}

// The mean to 21 significant digits, rounded half away from zero.
Decimal Mean(const SumState& s)
{
    Decimal q = s.dsum;
    const Int128 n = s.count;
    const int want = std::min(37, 22 + Digits(n));
    while (q.mant != 0 && Digits(q.mant) < want) {
        q.mant *= 10;
        --q.exp;
    }
    const bool neg = q.mant < 0;
    Int128 a = (neg ? -q.mant : q.mant) / n;
    const Int128 rest = (neg ? -q.mant : q.mant) % n;
    bool up = false;
    if (const int drop = Digits(a) - 21; drop > 0) {
        // Half away from zero looks at the dropped digits only.
        const Int128 p = Pow10(drop);
        up = (a % p) * 2 >= p;
        a /= p;
        q.exp += drop;
    } else {
        up = rest * 2 >= n;
    }
    if (up) ++a;
    q.mant = neg ? -a : a;
    Trim(q);
    return q;
}

void AvgValue(sqlite3_context* ctx)
{
    SumState s;
    if (!Load(ctx, false, s) || s.count == 0) return sqlite3_result_null(ctx);
    if (s.inexact) return sqlite3_result_double(ctx, double(s.fsum / s.count));
    sqlite3_result_double(ctx, std::strtod(DecimalText(Mean(s)).c_str(), nullptr));
}

// The exact forms a select list reads (qe_sum, qe_avg): a decimal that a
// double holds only rounded comes as its numeral, every digit kept.
void ExactResult(sqlite3_context* ctx, Decimal d)
{
    Trim(d);
    if (Digits(d.mant) <= 15) return sqlite3_result_double(ctx, std::strtod(DecimalText(d).c_str(), nullptr));
    const std::string text = PlainText(d);
    sqlite3_result_text(ctx, text.c_str(), int(text.size()), SQLITE_TRANSIENT);
}

void ExactSumValue(sqlite3_context* ctx)
{
    SumState s;
    if (!Load(ctx, false, s) || s.count == 0 || !s.real || s.inexact) return SumValue(ctx);
    ExactResult(ctx, s.dsum);
}

void ExactAvgValue(sqlite3_context* ctx)
{
    SumState s;
    if (!Load(ctx, false, s) || s.count == 0 || s.inexact) return AvgValue(ctx);
    ExactResult(ctx, Mean(s));
}

// The state is plain data: SQLite zeroes it and frees it.
static_assert(std::is_trivially_copyable_v<SumState>);

// ---- NUMBER(p,s) -------------------------------------------------------

// Significant digits of a plain numeral ("-0.00120" has 2).
size_t SignificantDigits(std::string_view t)
{
    const size_t first = t.find_first_of("123456789");
    if (first == std::string_view::npos) return 0;
    size_t last = t.find_last_of("123456789");
    size_t n = 0;
    for (size_t i = first; i <= last; ++i)
        if (t[i] >= '0' && t[i] <= '9') ++n;
    return n;
}

// The numeral a double reads back as, plainly written and without zeros
// ending a fraction.
std::string ShortestPlain(double d)
{
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    std::string t(buf, r.ptr);
    if (t.find('.') != std::string::npos) {
        while (t.back() == '0') t.pop_back();
        if (t.back() == '.') t.pop_back();
    }
    if (t == "-0") t = "0";
    return t;
}

void Refuse(sqlite3_context* ctx, const std::string& msg)
{
    // A constraint failure, as a CHECK would give: the row is refused for
    // its own value, and a copy counts it instead of stopping.
    sqlite3_result_error(ctx, msg.c_str(), -1);
    sqlite3_result_error_code(ctx, SQLITE_CONSTRAINT);
}

// A double for a NUMBER(p,s) column of at most 15 digits, decided without
// its numeral: 1 when it has at most s places and at most p - s whole
// digits (kept as it is), 2 when it is also a whole number (kept as the
// integer n), 0 when the numeral must decide. A decimal of at most s places
// that reads back as d is d's shortest numeral too, as no two numerals of
// at most 15 digits read as one double.
int KeptWithoutNumeral(double d, int p, int scale, long long& n)
{
    static const double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                    1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    if (p > 15 || scale < 0 || scale > p || !(std::fabs(d) < 1e15)) return 0;
    const double k = std::nearbyint(d * kPow10[scale]);
    if (!(std::fabs(k) < 1e15) || k / kPow10[scale] != d) return 0;
    const double whole = std::fabs(std::trunc(d));
    int digits = 0;
    while (digits < 15 && whole >= kPow10[digits]) ++digits;
    if (digits > p - scale) return 0;
    if (d != std::trunc(d)) return 1;
    n = static_cast<long long>(d);
    return 2;
}

// qe_number(value, p, s, 'TABLE.COLUMN'): the value as its column keeps it.
// With p > 0 (NUMBER(p,s)) it is rounded to s places, half away from zero,
// and refused when its integer part has more than p - s digits; p = 0 is a
// number column without digits (NUMBER), p = -1 a binary one (FLOAT, REAL,
// DOUBLE), neither rounded. The file keeps a whole number within 64 bits as
// an integer (a binary column only one a double holds) and any other value
// as a double: a value given as a numeral or an integer that no double gives
// back digit for digit is refused, never stored rounded. A value that is a
// double already (SQL arithmetic) is kept as near as a double goes. '' is
// NULL; a text that is no number is passed on for the column's check to
// refuse.
void NumberFunc(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    sqlite3_value* v = argv[0];
    const int p = sqlite3_value_int(argv[1]);
    const int scale = sqlite3_value_int(argv[2]);
    // The column's name is read only for a refusal.
    const auto col = [argv] {
        const char* t = reinterpret_cast<const char*>(sqlite3_value_text(argv[3]));
        return std::string(t ? t : "");
    };
    std::string text;
    bool binary = false;  // the value is a double already
    switch (sqlite3_value_type(v)) {
    case SQLITE_NULL:
        return sqlite3_result_null(ctx);
    case SQLITE_INTEGER:
        if (p <= 0) {
            const sqlite3_int64 i = sqlite3_value_int64(v);
            // A double holds an integer whose bits, less the zeros ending
            // them, number at most 53.
            uint64_t bits = i < 0 ? uint64_t(0) - uint64_t(i) : uint64_t(i);
            while (bits && !(bits & 1)) bits >>= 1;
            if (p < 0 && bits >= (uint64_t(1) << 53))
                return Refuse(ctx, "value " + std::to_string(i) + " for column " + col() +
                                       " has more digits than the column's binary numbers hold");
            return sqlite3_result_value(ctx, v);
        }
        if (scale >= 0) {
            // A whole number has no places to round: its digits are checked
            // and it is kept as it is.
            const sqlite3_int64 i = sqlite3_value_int64(v);
            uint64_t rest = i < 0 ? uint64_t(0) - uint64_t(i) : uint64_t(i);
            long digits = 0;
            for (; rest; rest /= 10) ++digits;
            if (digits > long(p) - scale)
                return Refuse(ctx, "value larger than the precision allowed for column " + col() + " (NUMBER(" +
                                       std::to_string(p) + "," + std::to_string(scale) + "))");
            return sqlite3_result_int64(ctx, i);
        }
        text = std::to_string(sqlite3_value_int64(v));
        break;
    case SQLITE_FLOAT: {
        double d = sqlite3_value_double(v);
        if (!std::isfinite(d) || p <= 0) return sqlite3_result_value(ctx, v);
        long long kept = 0;
        switch (KeptWithoutNumeral(d, p, scale, kept)) {
        case 1: return sqlite3_result_double(ctx, d);
        case 2: return sqlite3_result_int64(ctx, kept);
        default: break;
        }
        char buf[400];
        auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
        // The common case at once, as the numeral work below would end: a
        // double whose shortest digits have no more places than the column
        // keeps and no more whole digits than it takes is kept as it is, a
        // whole one as an integer when 64 bits hold it.
        if (scale >= 0) {
            const std::string_view t(buf, size_t(r.ptr - buf));
            const size_t point = t.find('.');
            const size_t sign = t[0] == '-' ? 1 : 0;
            size_t whole = (point == std::string_view::npos ? t.size() : point) - sign;
            if (whole == 1 && t[sign] == '0') whole = 0;
            if (long(whole) <= long(p) - scale) {
                if (point != std::string_view::npos && t.size() - point - 1 <= size_t(scale))
                    return sqlite3_result_double(ctx, d);
                long long n = 0;
                const auto w = std::from_chars(t.data(), t.data() + t.size(), n);
                if (point == std::string_view::npos && w.ec == std::errc() && w.ptr == t.data() + t.size())
                    return sqlite3_result_int64(ctx, n);
            }
        }
        text.assign(buf, r.ptr);
        binary = true;
        break;
    }
    default: {
        const char* t = reinterpret_cast<const char*>(sqlite3_value_text(v));
        text = TrimBlanks(t ? t : "");
        if (text.empty()) return sqlite3_result_null(ctx);
        // A numeral with a decimal comma is no number here.
        if (text.find(',') != std::string::npos) return sqlite3_result_value(ctx, v);
        break;
    }
    }
    std::string rounded;
    // A double whose shortest digits have no more places than the column
    // keeps is not rounded, and reads back as that same double.
    bool same = false;
    if (p > 0) {
        const size_t point = text.find('.');
        same = binary && scale >= 0 && (point == std::string::npos || text.size() - point - 1 <= size_t(scale));
        if (same) rounded = text;
        else if (scale < 0 || !RoundDecimal(text, unsigned(scale), rounded)) return sqlite3_result_value(ctx, v);
    } else {
        // Every digit the numeral has, written plainly (an exponent may
        // move the point by up to 400 places).
        std::string digits;
        const size_t point = text.find_first_of(".,");
        const unsigned places = text.find_first_of("eE") != std::string::npos ? 400u
                                : point == std::string::npos                    ? 0u
                                                                                : unsigned(text.size() - point - 1);
        if (!RoundDecimal(text, places, digits)) return sqlite3_result_value(ctx, v);
        rounded = digits;
    }
    // Zeros ending a fraction are no digits of the value.
    std::string value = rounded;
    if (value.find('.') != std::string::npos) {
        while (value.back() == '0') value.pop_back();
        if (value.back() == '.') value.pop_back();
    }
    if (value == "-0") value = "0";
    size_t intDigits = value.find('.');
    if (intDigits == std::string::npos) intDigits = value.size();
    size_t first = value[0] == '-' ? 1 : 0;
    intDigits -= first;
    if (intDigits == 1 && value[first] == '0') intDigits = 0;
    if (p > 0 && long(intDigits) > long(p) - scale)
        return Refuse(ctx, "value larger than the precision allowed for column " + col() + " (NUMBER(" +
                               std::to_string(p) + "," + std::to_string(scale) + "))");
    // A whole number that fits 64 bits is kept exactly, its sign included.
    if (value.find('.') == std::string::npos && p >= 0) {
        long long whole = 0;
        const auto r = std::from_chars(value.data(), value.data() + value.size(), whole);
        if (r.ec == std::errc() && r.ptr == value.data() + value.size()) return sqlite3_result_int64(ctx, whole);
    }
    const double d = same ? sqlite3_value_double(v) : std::strtod(value.c_str(), nullptr);
    // A double gives back up to 15 significant digits; a longer numeral only
    // when it is that double's own: its exact value, or its shortest digits
    // (at most 17), which a read of the column gives back; a fraction of a
    // decimal column not even then.
    const bool fraction = value.find('.') != std::string::npos;
    if (!binary && std::isfinite(d) && SignificantDigits(value) > 15 &&
        ((ShortestPlain(d) != value && ShortestText(d) != value) || (p > 0 && fraction))) {
        std::string shown = value.size() > 60 ? value.substr(0, 57) + "..." : value;
        return Refuse(ctx, "value " + shown + " for column " + col() + " has more significant digits than the file keeps" +
                               " (a whole number within 64 bits, else 15 digits)");
    }
    if (!std::isfinite(d)) return Refuse(ctx, "value out of range for column " + col());
    sqlite3_result_double(ctx, d);
}

// ---- days added to a date ------------------------------------------------

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
long DaysFromCivil(long y, long m, long d)
{
    y -= m <= 2;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const long yoe = y - era * 400;
    const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void CivilFromDays(long z, long& y, long& m, long& d)
{
    z += 719468;
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const long doe = z - era * 146097;
    const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = yoe + era * 400;
    const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp + (mp < 10 ? 3 : -9);
    y += m <= 2;
}

// qe_date_add(date, days): the date text ("YYYY-MM-DD", with an optional
// " HH:MM:SS") moved by a number of days; a fraction of a day moves its
// time. The result has a time only when it is not midnight.
void DateAddFunc(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL)
        return sqlite3_result_null(ctx);
    const char* t = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    std::string canon;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    if (!t || !CanonicalDateTime(t, 'x', canon) ||
        std::sscanf(canon.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s) < 3)
        return sqlite3_result_error(ctx, ("'" + std::string(t ? t : "") + "' is not a date").c_str(), -1);
    if (sqlite3_value_numeric_type(argv[1]) == SQLITE_TEXT)
        return sqlite3_result_error(ctx, "a number of days must be added to a date", -1);
    const double days = sqlite3_value_double(argv[1]);
    double secs = double(DaysFromCivil(y, mo, d)) * 86400.0 + h * 3600 + mi * 60 + s + days * 86400.0;
    const double whole = std::floor(secs / 86400.0);
    long rest = std::lround(secs - whole * 86400.0);
    long z = long(whole);
    if (rest >= 86400) {
        ++z;
        rest -= 86400;
    }
    long yy, mm, dd;
    CivilFromDays(z, yy, mm, dd);
    if (yy < 1 || yy > 9999) return sqlite3_result_error(ctx, "date out of range", -1);
    char buf[96];
    if (rest == 0)
        std::snprintf(buf, sizeof buf, "%04ld-%02ld-%02ld", yy, mm, dd);
    else
        std::snprintf(buf, sizeof buf, "%04ld-%02ld-%02ld %02ld:%02ld:%02ld", yy, mm, dd, rest / 3600, rest / 60 % 60,
                      rest % 60);
    sqlite3_result_text(ctx, buf, -1, SQLITE_TRANSIENT);
}

}  // namespace

int RegisterFunctions(sqlite3* db)
{
    const int det = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
    int rc = sqlite3_create_window_function(db, "sum", 1, det, nullptr, SumStep, SumValue, SumValue, SumInverse,
                                            nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_create_window_function(db, "avg", 1, det, nullptr, SumStep, AvgValue, AvgValue, SumInverse,
                                            nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_create_window_function(db, "qe_sum", 1, det, nullptr, SumStep, ExactSumValue, ExactSumValue,
                                            SumInverse, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_create_window_function(db, "qe_avg", 1, det, nullptr, SumStep, ExactAvgValue, ExactAvgValue,
                                            SumInverse, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_create_collation(db, kNumeralCollation, SQLITE_UTF8, nullptr,
                                      [](void*, int na, const void* a, int nb, const void* b) {
                                          return CompareNumerals(
                                              std::string_view(static_cast<const char*>(a), size_t(na)),
                                              std::string_view(static_cast<const char*>(b), size_t(nb)));
                                      });
    if (rc == SQLITE_OK)
        rc = sqlite3_create_function(db, "qe_number", 4, det | SQLITE_INNOCUOUS, nullptr, NumberFunc, nullptr,
                                     nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_create_function(db, "qe_date_add", 2, det | SQLITE_INNOCUOUS, nullptr, DateAddFunc, nullptr,
                                     nullptr);
    return rc;
}

}  // namespace qe
