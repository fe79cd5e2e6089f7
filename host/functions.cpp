// The catalogue functions vlmhost executes when the engine sends 0x1020:
// text, number, date and time functions computed through the engine's value
// classes and national settings, the message box, the domain lookups, Exit;
// functions that need forms, windows or records of a user interface answer
// that they are not available here.
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/kzdate.h"
#include "base/kzerror.h"
#include "base/kznational.h"
#include "host/host.h"
#include "sql/kzeval.h"
#include "sql/kzfunction.h"

namespace vlmhost {

namespace {

// The arguments of one call and where its result goes.
struct CallArgs {
    Host& host;
    platform::WindowId window;
    KZFUNCTIONCALL& call;

    // An argument whose slot is null reads as the empty text, so optional arguments such as a
    // format or Msg's style can be tested with *Text(i).
    const char* Text(long i) const { return call.argv[i] ? call.argv[i]->Text() : ""; }
};

// ---- reading arguments ----

// A numeral: blanks, a sign, digits with one decimal separator ("." or the
// national one), at least one digit, blanks.
bool IsNumeral(const char* s) {
    // Both '.' and the national decimal separator are accepted, but only one of them per numeral:
    // with ',' as the separator, "1,5" and "1.5" both pass, while "1.5,0" fails.
    const char sep = GetNationalSettings().decimal;
    while (*s == ' ') ++s;
    if (*s == '+' || *s == '-') ++s;
    bool digits = false, point = false;
    // The loop stops at the first blank. The trailing blanks skipped after it must then reach the
    // end, so "12 3" is refused.
    for (; *s && *s != ' '; ++s) {
        if (*s >= '0' && *s <= '9')
            digits = true;
        else if ((*s == '.' || *s == sep) && !point)
            point = true;
        else
            return false;
    }
    while (*s == ' ') ++s;
    // A lone sign or separator such as "-" or "." has no digit and is refused, and so is the empty
    // text.
    return digits && *s == '\0';
}

long ReadNumber(const char* text, KZNUMBER& out) {
    // The error is logged and its code returned; 0 means out holds the value.
    if (!IsNumeral(text)) return LogError("'%s' is not a number.", text);
    out.Str(text);
    return 0;
}

// A whole number between low and high.
long ReadWhole(const char* text, long low, long high, long& out) {
    // A number is whole when cutting it to zero places and trimming zeros leaves it equal: "3.0"
    // passes, while "3.5" becomes 3 and fails.
    KZNUMBER n;
    if (long rc = ReadNumber(text, n)) return rc;
    KZNUMBER whole(n.Text());
    whole.Truncate(0);
    whole.TrimZeros();
    if (whole.Compare(n) != 0) return LogError("'%s' is not a whole number.", text);
    KZNUMBER lo, hi;
    lo.Int(low);
    hi.Int(high);
    // The range is checked on the number class before IntValue, so a numeral too large for a long
    // is refused rather than converted.
    if (n.Compare(lo) < 0 || n.Compare(hi) > 0) return LogError("%s is out of range (%ld to %ld).", text, low, high);
    out = n.IntValue();
    return 0;
}

// 2 for a numeral, else 1: the host is not told the arguments' types.
long GuessType(const char* text) { return IsNumeral(text) ? KZTYPE_NUMBER : KZTYPE_TEXT; }

// ---- UTF-8 characters ----

size_t CharLength(unsigned char c) { return c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1; }

// Byte offsets of every character start, and the text's length at the end.
std::vector<size_t> CharStarts(const std::string& s) {
    // Holds the start byte of each character, plus a final entry at s.size(), so character k spans
    // at[k] to at[k+1]; "aé" gives {0, 1, 3}.
    std::vector<size_t> starts;
    // The lead byte sets the step. A stray continuation byte counts as one character, and a
    // sequence cut off at the end stops the loop.
    for (size_t i = 0; i < s.size(); i += CharLength(static_cast<unsigned char>(s[i]))) starts.push_back(i);
    starts.push_back(s.size());
    return starts;
}

// Characters [first, first + count) of s, clipped to the text.
std::string Chars(const std::string& s, long first, long count) {
    const std::vector<size_t> at = CharStarts(s);
    const long n = static_cast<long>(at.size()) - 1;
    // first is clamped to 0..n and last to first..n, so out-of-range arguments give a shortened or
    // empty text: Chars("abc", 2, 5) takes at[2] to at[3], which is "c".
    first = std::max(0L, std::min(first, n));
    const long last = std::max(first, std::min(n, first + count));
    return s.substr(at[static_cast<size_t>(first)], at[static_cast<size_t>(last)] - at[static_cast<size_t>(first)]);
}

// The trailing end entry is not a character, hence the minus one.
long CharCount(const std::string& s) { return static_cast<long>(CharStarts(s).size()) - 1; }

// Encodes one code point as 1 to 4 bytes. For example, 0xE9 gives 0xC0|3 = 0xC3, then 0x80|0x29 =
// 0xA9.
std::string Utf8(long code) {
    std::string out;
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
    return out;
}

long FirstCode(const char* s) {
    const unsigned char c = static_cast<unsigned char>(s[0]);
    const size_t n = CharLength(c);
    if (n == 1) return c;
    // The lead byte keeps 5, 4 or 3 payload bits for 2-, 3- or 4-byte sequences: for C3 A9, 0xC3 &
    // 0x1F = 3, and (3 << 6) | 0x29 = 0xE9.
    long code = c & (0x3F >> (n - 1));
    for (size_t i = 1; i < n; ++i) {
        // A terminator inside the sequence also fails this test, so reading never passes the end
        // of the text.
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return c;  // not UTF-8: the byte
        code = (code << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
    }
    return code;
}

// ---- dates and times ----

const long kFirstDay = JulianFromYMD(1, 1, 1);
// A stored date or timestamp must lie from the first day of year 1 up to the end of 31 December
// 9999.
const long kLastDay = JulianFromYMD(9999, 12, 31);

// Reads a date, time or timestamp text; an empty result is an error.
template <class T>
long ReadValue(const char* text, const char* format, T& out, const char* what) {
    out.Str(text, format);
    // The value classes leave the value empty when the text does not parse, which is taken as the
    // failure.
    if (out.IsEmpty()) return LogError("'%s' is not a %s.", text, what);
    return 0;
}

// A number as the stored value of a date, time or timestamp, checked.
long ReadStored(const char* text, long type, KZSTRING& out) {
    KZNUMBER n;
    if (long rc = ReadNumber(text, n)) return rc;
    const long double v = n.FloatValue();
    // A time is a fraction of a day in [0, 1). A date or timestamp may reach, but not include, the
    // day after kLastDay, so a timestamp can carry a fraction of the last day.
    if (type == KZTYPE_TIME && (v < 0 || v >= 1)) return LogError("%s is not a fraction of a day.", text);
    if (type != KZTYPE_TIME && (v < kFirstDay || v >= kLastDay + 1))
        return LogError("%s is not a day of the years 1 to 9999.", text);
    if (type == KZTYPE_DATE) {
        // A date keeps only its whole day: 2451545.75 becomes 2451545.
        n.Truncate(0);
        n.TrimZeros();
    }
    // The base class's Str is called, not the parsing one of the date or time class, so the
    // numeral itself becomes the stored value.
    out.KZSTRING::Str(n.Text());
    return 0;
}

std::string Edit(const KZSTRING& value) {
    KZSTRING out;
    value.ToEditString(out, nullptr);
    return out.Text();
}

std::string Display(const KZSTRING& value, const char* format) {
    KZSTRING out;
    value.ToDisplayString(out, format);
    return out.Text();
}

std::string Stored(const KZSTRING& value) {
    // The stored value read as a number gives its plain numeral, the form the NumberTo functions
    // accept back.
    KZNUMBER n(value.Text());
    return n.Text();
}

long Today() {
    KZDATE d;
    d.SetToSystem();
    // The system date's day number, used as the day of a time by TimeToDate and TimeToTimestamp.
    return d.IntValue();
}

// ---- numbers ----

// a mod b with the sign of a (the dividend): a - b * trunc(a / b).
long Mod(const KZNUMBER& a, const KZNUMBER& b, KZNUMBER& out) {
    // Example: for a = -7 and b = 2, q = -3.5 is cut to -3, the product is -6, and the result is
    // -1, which has a's sign.
    if (b.FloatValue() == 0) return LogError("Divide by zero error.");
    KZNUMBER q, product;
    a.Divide(b, q);
    q.Truncate(0);
    q.TrimZeros();
    b.Multiply(q, product);
    a.Subtract(product, out);
    // The quotient is rounded before it is cut, which can carry it one
    // past the whole quotient; the remainder then has the wrong sign.
    const KZNUMBER zero("0");
    const long sa = a.Compare(zero), sr = out.Compare(zero);
    // Suppose a = 7 and b = 2 and the rounded quotient is cut to 4: the remainder is -1, opposite
    // a, and adding b gives 1. When a and b have opposite signs, b is subtracted instead.
    if (sr != 0 && sr != sa) {
        const bool sameSign = (b.Compare(zero) < 0) == (sa < 0);
        KZNUMBER fixed;
        if (sameSign)
            out.Add(b, fixed);
        else
            out.Subtract(b, fixed);
        out.Str(fixed.Text());
    }
    return 0;
}

long Pow(const KZNUMBER& base, const KZNUMBER& exponent, KZNUMBER& out) {
    KZNUMBER whole(exponent.Text());
    whole.Truncate(0);
    whole.TrimZeros();
    // A fractional exponent, or one beyond ±100000, goes through long double pow. A whole one
    // within that range is computed exactly by squaring below.
    if (whole.Compare(exponent) != 0 || exponent.FloatValue() > 100000 || exponent.FloatValue() < -100000) {
        const long double v = std::pow(base.FloatValue(), exponent.FloatValue());
        if (std::isnan(v) || std::isinf(v)) return LogError("%s to the power %s has no value.", base.Text(), exponent.Text());
        out.Float(v);
        out.TrimZeros();
        return 0;
    }
    long e = exponent.IntValue();
    const bool negative = e < 0;
    if (negative) e = -e;
    long precision = 0, scale = 0;
    base.PrecisionScale(precision, scale);
    // Refuses results whose digit count (base precision times exponent) would pass 20000: a
    // 10-digit base to the power 3000 would need 30000.
    if (static_cast<long double>(precision) * e > 20000)
        return LogError("%s to the power %s has too many digits.", base.Text(), exponent.Text());
    KZNUMBER result("1"), square(base.Text()), tmp;
    // Binary exponentiation: for e = 5 (101), result takes base, square becomes base², then base⁴,
    // and result becomes base⁵. An exponent of 0 leaves 1, even for a zero base.
    for (; e > 0; e >>= 1) {
        if (e & 1) {
            result.Multiply(square, tmp);
            result.Str(tmp.Text());
        }
        // The last squaring is skipped because its value would never be used.
        if (e > 1) {
            square.Multiply(square, tmp);
            square.Str(tmp.Text());
        }
    }
    if (negative) {
        // A zero base with a negative exponent would divide by zero.
        if (result.FloatValue() == 0) return LogError("Divide by zero error.");
        KZNUMBER one("1");
        one.Divide(result, tmp);
        result.Str(tmp.Text());
    }
    out.Str(result.Text());
    return 0;
}

// Each thread has its own generator, seeded once from std::random_device.
thread_local std::mt19937_64 t_random{std::random_device{}()};

// ---- the table ----

// Functions that change data, objects or the session, or reach outside the
// host: never run while a query is being built or its rows evaluated.
bool HasSideEffects(const char* name) {
    static const char* const kNames[] = {
        "New",    "Rename",  "Delete",   "Cut",       "Paste",    "DeleteRecord", "SetValue",  "SetFormValue",
        "SaveRecord", "Undo", "Exit",    "Export",    "Import",   "RunApp",       "RunMacro",  "RunSQL",
        "SendKeys", "Print", "Close",    "CloseActiveWindow", "StopMacro", "StopAllMacros", "CancelEvent"};
    // Names are compared ignoring case.
    for (const char* n : kNames)
        if (strcasecmp(n, name) == 0) return true;
    return false;
}

// The result of one function: a text (kept in the call record) or a long.
struct Result {
    std::string text;
    // RunHostFunction returns this number only when the function's return type is -1; otherwise it
    // returns text.
    long number = 0;
};

// Tries the names in order, ignoring case: text, numbers, dates and times, then Msg, domain
// lookups and Exit. It returns 0 with r filled, or a logged error code.
long Compute(CallArgs& a, const char* name, Result& r) {
    auto is = [name](const char* n) { return strcasecmp(name, n) == 0; };
    KZNUMBER x, y, z;
    long n = 0, m = 0;

    // Text.
    if (is("Chr")) {
        if (long rc = ReadWhole(a.Text(0), 1, 0x10FFFF, n)) return rc;
        // The surrogate range D800 to DFFF holds no characters and cannot be encoded as UTF-8.
        if (n >= 0xD800 && n <= 0xDFFF) return LogError("%s is not a character code.", a.Text(0));
        r.text = Utf8(n);
        return 0;
    }
    if (is("Ascii")) {
        // An empty text gives 0.
        r.number = *a.Text(0) ? FirstCode(a.Text(0)) : 0;
        return 0;
    }
    if (is("RTrim") || is("LTrim") || is("Trim") || is("Upper") || is("Lower")) {
        KZSTRING s;
        s.Str(a.Text(0));
        if (is("RTrim")) s.TrimTrail();
        if (is("LTrim")) s.TrimLead();
        if (is("Trim")) s.Trim();
        if (is("Upper")) s.Upper();
        r.text = s.Text();
        // Lower changes only the bytes A to Z; all other bytes, including those of multibyte
        // characters, stay as they are.
        if (is("Lower"))
            for (char& c : r.text)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return 0;
    }
    if (is("Left") || is("Right")) {
        if (long rc = ReadWhole(a.Text(1), 0, 0x7FFFFFFF, n)) return rc;
        const std::string s = a.Text(0);
        // Right starts n characters before the end, clamped to 0: Right("abc", 5) gives "abc".
        r.text = is("Left") ? Chars(s, 0, n) : Chars(s, std::max(0L, CharCount(s) - n), n);
        return 0;
    }
    if (is("Substr")) {
        if (long rc = ReadWhole(a.Text(1), 1, 0x7FFFFFFF, n)) return rc;
        if (long rc = ReadWhole(a.Text(2), 0, 0x7FFFFFFF, m)) return rc;
        // Substr counts from 1: Substr("abcde", 2, 3) takes characters 1 to 3, giving "bcd".
        r.text = Chars(a.Text(0), n - 1, m);
        return 0;
    }
    if (is("Space")) {
        if (long rc = ReadWhole(a.Text(0), 0, 65535, n)) return rc;
        r.text.assign(static_cast<size_t>(n), ' ');
        return 0;
    }
    if (is("Len")) {
        r.number = CharCount(a.Text(0));
        return 0;
    }

    // Numbers.
    if (is("Mod") || is("Pow")) {
        if (long rc = ReadNumber(a.Text(0), x)) return rc;
        if (long rc = ReadNumber(a.Text(1), y)) return rc;
        if (long rc = is("Mod") ? Mod(x, y, z) : Pow(x, y, z)) return rc;
        r.text = z.Text();
        return 0;
    }
    // Int reads no places and keeps n at 0, so it truncates to a whole number. Round and Truncate
    // take places from -100 to 100.
    if (is("Int") || is("Round") || is("Truncate")) {
        if (long rc = ReadNumber(a.Text(0), x)) return rc;
        if (!is("Int"))
            if (long rc = ReadWhole(a.Text(1), -100, 100, n)) return rc;
        if (is("Round"))
            x.Round(n);
        else
            x.Truncate(n);
        x.TrimZeros();
        r.text = x.Text();
        return 0;
    }
    if (is("Random")) {
        if (long rc = ReadWhole(a.Text(0), 0, 0x7FFFFFFF, n)) return rc;
        // Both bounds are included, so Random(0) is always 0.
        r.number = std::uniform_int_distribution<long>(0, n)(t_random);
        return 0;
    }
    if (is("Greatest") || is("Least")) {
        KZSTRING v;
        long type = 0;
        (is("Greatest") ? EvalGreatest : EvalLeast)(a.Text(0), GuessType(a.Text(0)), a.Text(1), GuessType(a.Text(1)),
                                                   v, type);
        r.text = v.Text();
        return 0;
    }
    if (is("IIF")) {
        KZSTRING v;
        long type = 0;
        // Only the condition's type is guessed; both branches are passed as text.
        EvalIIF(a.Text(0), GuessType(a.Text(0)), a.Text(1), KZTYPE_TEXT, a.Text(2), KZTYPE_TEXT, v, type);
        r.text = v.Text();
        return 0;
    }
    if (is("CharToNumber")) {
        if (long rc = ReadNumber(a.Text(0), x)) return rc;
        r.text = x.Text();
        return 0;
    }
    if (is("NumberToChar")) {
        if (long rc = ReadNumber(a.Text(0), x)) return rc;
        r.text = Display(x, a.Text(1));
        return 0;
    }

    // Dates and times.
    KZDATE date;
    KZTIME time;
    KZTIMESTAMP stamp;
    if (is("Date") || is("Time") || is("Timestamp")) {
        stamp.SetToSystem();
        // An empty first argument picks the default format of each kind.
        const char* format = *a.Text(0) ? a.Text(0) : (is("Date") ? "GD" : is("Time") ? "GT" : "GDT");
        r.text = Display(stamp, format);
        return 0;
    }
    if (is("Day") || is("Month") || is("Year")) {
        // Any of the three kinds is read as a timestamp with the default format.
        if (long rc = ReadValue(a.Text(0), nullptr, stamp, "date")) return rc;
        r.number = is("Day") ? stamp.Day() : is("Month") ? stamp.Month() : stamp.Year();
        return 0;
    }
    if (is("CharToDate") || is("CharToTime") || is("CharToTimestamp")) {
        const char* format = *a.Text(1) ? a.Text(1) : nullptr;
        KZSTRING& v = is("CharToDate") ? static_cast<KZSTRING&>(date)
                      : is("CharToTime") ? static_cast<KZSTRING&>(time) : static_cast<KZSTRING&>(stamp);
        if (long rc = ReadValue(a.Text(0), format, v, is("CharToDate") ? "date" : is("CharToTime") ? "time" : "timestamp"))
            return rc;
        r.text = Edit(v);
        return 0;
    }
    if (is("NumberToDate") || is("NumberToTime") || is("NumberToTimestamp")) {
        // The chosen value's DataType selects ReadStored's range check.
        KZSTRING& v = is("NumberToDate") ? static_cast<KZSTRING&>(date)
                      : is("NumberToTime") ? static_cast<KZSTRING&>(time) : static_cast<KZSTRING&>(stamp);
        if (long rc = ReadStored(a.Text(0), v.DataType(), v)) return rc;
        r.text = Edit(v);
        return 0;
    }
    struct From {
        const char* prefix;
        KZSTRING* value;
        const char* what;
    };
    // Each prefix names the kind read from the first argument; the rest of the name names the kind
    // returned.
    const From kinds[] = {{"DateTo", &date, "date"}, {"TimeTo", &time, "time"}, {"TimestampTo", &stamp, "timestamp"}};
    for (const From& f : kinds) {
        const size_t len = std::strlen(f.prefix);
        if (strncasecmp(name, f.prefix, len) != 0) continue;
        const char* to = name + len;
        if (long rc = ReadValue(a.Text(0), nullptr, *f.value, f.what)) return rc;
        const std::string stored = Stored(*f.value);
        // The day (today for a time) and the fraction of the day.
        KZNUMBER value(stored.c_str()), day, fraction("0");
        if (f.value == &time) {
            day.Int(Today());
            fraction.Str(stored.c_str());
        } else {
            day.Str(stored.c_str());
            day.Truncate(0);
            day.TrimZeros();
            if (f.value == &stamp) value.Subtract(day, fraction);
        }
        if (strcasecmp(to, "Char") == 0) {
            r.text = Display(*f.value, a.Text(1));
        } else if (strcasecmp(to, "Number") == 0) {
            r.text = stored;
        } else if (strcasecmp(to, "Date") == 0) {
            date.KZSTRING::Str(day.Text());
            r.text = Edit(date);
        } else if (strcasecmp(to, "Time") == 0) {
            time.KZSTRING::Str(fraction.Text());
            r.text = Edit(time);
        } else if (strcasecmp(to, "Timestamp") == 0) {
            KZNUMBER sum;
            day.Add(fraction, sum);
            stamp.KZSTRING::Str(sum.Text());
            r.text = Edit(stamp);
        } else {
            // An unknown suffix leaves the loop, and the name goes on to the rest of the
            // catalogue, ending in the not-available error unless a later branch takes it.
            break;
        }
        return 0;
    }

    // The rest of the catalogue.
    if (is("Msg")) {
        // The style is KZ_MB_INFO_OK unless a third argument gives a whole number up to 0xFFFF.
        long style = KZ_MB_INFO_OK;
        if (*a.Text(2))
            if (long rc = ReadWhole(a.Text(2), 0, 0xFFFF, style)) return rc;
        // The second argument is passed before the first, and Msg's return becomes the number
        // result.
        r.number = Msg(a.window, style, a.Text(1), a.Text(0));
        return 0;
    }
    // Any name that FindDomainLookup knows runs against the open application with the first three
    // arguments; its return code becomes Compute's.
    if (const KZDOMAINLOOKUP lookup = FindDomainLookup(name)) {
        KZSTRING value;
        long type = 0;
        return lookup(a.host.db.get(), a.Text(0), a.Text(1), a.Text(2), value, type);
    }
    if (is("Exit")) {
        // The command loops in main stop once quit is set.
        a.host.quit = true;
        return 0;
    }
    return LogError("The function '%s' is not available in this host.", name);
}

}  // namespace

platform::MsgResult RunHostFunction(Host& host, platform::WindowId window, const char* name, KZFUNCTIONCALL* call) {
    KZHOSTCALLSCOPE scope(call);
    const KZFUNCTION* function = call->function;
    // The catalogue function's own name is preferred, then the name passed in, else the empty
    // text.
    const char* catalogued = function ? function->Name() : (name ? name : "");
    // A side-effect function inside a query is refused. The error is set on the function, and 0 is
    // returned as the message result.
    if (call->duringQuery && HasSideEffects(catalogued)) {
        const long rc =
            LogError("The function '%s' changes data or the session and is not run while a query is evaluated.",
                     catalogued);
        if (function) function->SetError(rc);
        return 0;
    }
    CallArgs args{host, window, *call};
    Result result;
    if (long rc = Compute(args, catalogued, result)) {
        // Without a function object, the error goes into the call record instead.
        if (function) function->SetError(rc);
        else call->error = rc;
        return 0;
    }
    // A return type of -1 asks for the number itself as the message result.
    if (function && function->ReturnType() == -1) return static_cast<platform::MsgResult>(result.number);
    call->reply.Str(result.text.c_str());
    // The text is copied into the call record's reply, so the pointer returned lasts as long as
    // that record keeps it.
    return reinterpret_cast<platform::MsgResult>(call->reply.Text());
}

}  // namespace vlmhost
