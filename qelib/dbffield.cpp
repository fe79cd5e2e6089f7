// Field values of dBase records as SQL sees them, and column definitions.
#include "qelib/dbffield.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qe {

// Rounds a decimal numeral text to dec decimals, half away from zero. The
// text may use "," as its decimal separator. Returns false when it is not a
// number.
bool RoundDecimal(std::string_view in, unsigned dec, std::string& out)
{
    std::string s = TrimBlanks(in);
    bool neg = false;
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    std::string ip, fp;
    bool point = false;
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (c >= '0' && c <= '9') (point ? fp : ip).push_back(c);
        else if ((c == '.' || c == ',') && !point) point = true;
        else break;
    }
    if (ip.empty() && fp.empty()) return false;
    if (i < s.size()) {
        // An exponent moves the decimal point; the digits stay exact.
        if (s[i] != 'e' && s[i] != 'E') return false;
        ++i;
        bool eneg = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) eneg = s[i++] == '-';
        if (i >= s.size()) return false;
        long e = 0;
        for (; i < s.size(); ++i) {
            if (s[i] < '0' || s[i] > '9') return false;
            if (e < 100000) e = e * 10 + (s[i] - '0');
        }
        if (e > 400) {
            // Far beyond any field: zero, or too many digits to fit.
            if (eneg) {
                ip = "0";
                fp.clear();
            } else if ((ip + fp).find_first_not_of('0') != std::string::npos) {
                ip.assign(401, '9');
                fp.clear();
            }
        } else if (eneg) {
            if (size_t(e) > ip.size()) ip.insert(0, size_t(e) - ip.size(), '0');
            fp.insert(0, ip.substr(ip.size() - size_t(e)));
            ip.resize(ip.size() - size_t(e));
        } else {
            if (size_t(e) > fp.size()) fp.append(size_t(e) - fp.size(), '0');
            ip += fp.substr(0, size_t(e));
            fp.erase(0, size_t(e));
        }
    }
    bool up = fp.size() > dec && fp[dec] >= '5';
    fp.resize(dec, '0');
    std::string digits = ip + fp;
    if (digits.empty()) digits = "0";
    if (up) {
        size_t k = digits.size();
        while (k > 0) {
            if (digits[k - 1] == '9') {
                digits[k - 1] = '0';
                --k;
            } else {
                ++digits[k - 1];
                break;
            }
        }
        if (k == 0) digits.insert(digits.begin(), '1');
    }
    std::string ipart = digits.substr(0, digits.size() - dec);
    size_t nz = ipart.find_first_not_of('0');
    ipart = nz == std::string::npos ? "0" : ipart.substr(nz);
    std::string fpart = digits.substr(digits.size() - dec);
    bool zero = ipart == "0" && fpart.find_first_not_of('0') == std::string::npos;
    out.clear();
    if (neg && !zero) out.push_back('-');
    out += ipart;
    if (dec) {
        out.push_back('.');
        out += fpart;
    }
    return true;
}

namespace {

// Reads digits runs: year, month, day of a date text "YYYY-MM-DD...",
// "YYYYMMDD" or "YYYY/M/D".
bool ParseDate(std::string_view s, int& y, int& m, int& d)
{
    std::string t = TrimBlanks(s);
    if (t.size() >= 8 && t.find_first_not_of("0123456789") >= 8 &&
        (t.size() == 8 || !std::isdigit(static_cast<unsigned char>(t[8])))) {
        y = std::atoi(t.substr(0, 4).c_str());
        m = std::atoi(t.substr(4, 2).c_str());
        d = std::atoi(t.substr(6, 2).c_str());
    } else {
        int v[3] = {0, 0, 0};
        int n = 0;
        size_t i = 0;
        while (n < 3 && i < t.size()) {
            if (!std::isdigit(static_cast<unsigned char>(t[i]))) {
                if (n == 0 || (t[i] != '-' && t[i] != '/' && t[i] != '.')) return false;
                ++i;
                continue;
            }
            long x = 0;
            size_t st = i;
            while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i])) && i - st < 6)
                x = x * 10 + (t[i++] - '0');
            v[n++] = int(x);
        }
        if (n < 3) return false;
        y = v[0];
        m = v[1];
        d = v[2];
    }
    static const int mdays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1 || d > mdays[m - 1]) return false;
    if (m == 2 && d == 29 && !((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return false;
    return true;
}

// ---- the module -----------------------------------------------------------

// Hands SQL a text NUL-terminated, so that reading it back as text needs no
// second copy to add the terminator.
void ResultText(sqlite3_context* ctx, std::string_view v)
{
    char buf[512];
    if (v.size() < sizeof buf && std::memchr(v.data(), 0, v.size()) == nullptr) {
        std::memcpy(buf, v.data(), v.size());
        buf[v.size()] = '\0';
        sqlite3_result_text(ctx, buf, -1, SQLITE_TRANSIENT);
    } else {
        sqlite3_result_text64(ctx, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
}

bool IsAscii(std::string_view s)
{
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

}  // namespace

std::string TrimBlanks(std::string_view s)
{
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\0')) --e;
    return std::string(s.substr(b, e - b));
}

static std::string UpperAscii(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 32);
    return s;
}

bool WideNumberField(const DbfField& f)
{
    if (f.type != 'N' && f.type != 'F') return false;
    // With places, a point and 16 digits; without, 19 digits, past 64 bits.
    return f.decimals > 0 ? f.length >= 17 : f.length >= 19;
}

std::string CanonicalNumeral(std::string_view v)
{
    std::string out;
    size_t k = 0;
    bool neg = false;
    if (k < v.size() && (v[k] == '-' || v[k] == '+')) neg = v[k++] == '-';
    std::string ip, fp, ex;
    bool point = false;
    for (; k < v.size(); ++k) {
        const char ch = v[k];
        if (ch >= '0' && ch <= '9') (point ? fp : ip).push_back(ch);
        else if ((ch == '.' || ch == ',') && !point) point = true;
        else break;
    }
    if (k < v.size()) ex = std::string(v.substr(k));  // an exponent, as written
    const size_t nz = ip.find_first_not_of('0');
    ip = nz == std::string::npos ? "0" : ip.substr(nz);
    while (!fp.empty() && fp.back() == '0') fp.pop_back();
    const bool zero = ip == "0" && fp.empty();
    if (neg && !zero) out.push_back('-');
    out += ip;
    if (!fp.empty()) out += "." + fp;
    if (!zero) out += ex;
    return out;
}

namespace {

// A numeral as sign, significant digits and the power of ten of the first
// of them (the value is 0.d1d2... times 10^exp); false for any other text.
struct Numeral {
    int sign = 0;  // -1, 0 or 1
    std::string digits;
    long exp = 0;
};

bool ReadNumeral(std::string_view v, Numeral& n)
{
    size_t k = 0;
    while (k < v.size() && v[k] == ' ') ++k;
    bool neg = false;
    if (k < v.size() && (v[k] == '-' || v[k] == '+')) neg = v[k++] == '-';
    std::string digits;
    long intDigits = 0;
    bool point = false, any = false;
    for (; k < v.size(); ++k) {
        const char ch = v[k];
        if (ch >= '0' && ch <= '9') {
            any = true;
            if (digits.empty() && ch == '0') {
                if (point) --intDigits;
                continue;
            }
            digits.push_back(ch);
            if (!point) ++intDigits;
        } else if ((ch == '.' || ch == ',') && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (!any) return false;
    long e = 0;
    if (k < v.size() && (v[k] == 'e' || v[k] == 'E')) {
        ++k;
        bool eneg = false;
        if (k < v.size() && (v[k] == '+' || v[k] == '-')) eneg = v[k++] == '-';
        if (k >= v.size()) return false;
        for (; k < v.size() && v[k] >= '0' && v[k] <= '9'; ++k)
            if (e < 100000) e = e * 10 + (v[k] - '0');
        if (eneg) e = -e;
    }
    while (k < v.size() && v[k] == ' ') ++k;
    if (k != v.size()) return false;
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    n.digits = std::move(digits);
    n.sign = n.digits.empty() ? 0 : neg ? -1 : 1;
    n.exp = n.digits.empty() ? 0 : intDigits + e;
    return true;
}

}  // namespace

int CompareNumerals(std::string_view a, std::string_view b)
{
    Numeral x, y;
    const bool nx = ReadNumeral(a, x), ny = ReadNumeral(b, y);
    if (!nx || !ny) {
        // Numerals first, other texts after them byte by byte.
        if (nx != ny) return nx ? -1 : 1;
        const int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
        return c != 0 ? c : a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
    }
    if (x.sign != y.sign) return x.sign < y.sign ? -1 : 1;
    int c = 0;
    if (x.exp != y.exp) c = x.exp < y.exp ? -1 : 1;
    else c = x.digits.compare(y.digits) < 0 ? -1 : x.digits == y.digits ? 0 : 1;
    return x.sign < 0 ? -c : c;
}

// Encodes an SQL value into a field of the record.
namespace {

// A number written plainly ("-12.5": a sign, digits without leading zeros,
// at most the field's decimals) goes into a numeric field as RoundDecimal
// would write it, without its general parse; false for anything else.
bool PutPlainNumber(std::string_view text, const DbfField& f, char* dst)
{
    size_t i = 0;
    const bool neg = !text.empty() && text[0] == '-';
    if (neg) ++i;
    const size_t intStart = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    const size_t intDigits = i - intStart;
    if (intDigits == 0 || (intDigits > 1 && text[intStart] == '0')) return false;
    size_t fracDigits = 0;
    bool nonzero = intDigits > 1 || text[intStart] != '0';
    if (i < text.size() && text[i] == '.') {
        const size_t fracStart = ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') nonzero |= text[i++] != '0';
        fracDigits = i - fracStart;
        if (fracDigits == 0) return false;
    }
    if (i != text.size() || fracDigits > f.decimals || (neg && !nonzero)) return false;
    const size_t n = text.size() + (f.decimals ? f.decimals - fracDigits + (fracDigits ? 0 : 1) : 0);
    if (n > f.length) return false;
    char* out = dst + (f.length - n);
    std::memcpy(out, text.data(), text.size());
    out += text.size();
    if (f.decimals) {
        if (!fracDigits) *out++ = '.';
        std::memset(out, '0', f.decimals - fracDigits);
    }
    return true;
}

// The whole digits an N field holds. Below the widest field (20
// characters) one character is the sign's place, as a design of N digits
// makes a field N + 1 wide and as the design is read back from the file; a
// 20-wide field gives the sign up when its digits fill it.
size_t FieldWholeDigits(const DbfField& f)
{
    const size_t unsignedWidth = f.length == 20 ? 20u : f.length > 0 ? f.length - 1u : 0u;
    const size_t digits = std::max<size_t>(f.decimals > 0 ? unsignedWidth - std::min<size_t>(unsignedWidth, 1) : unsignedWidth, 1);
    return digits > f.decimals ? digits - f.decimals : 0;
}

// An encoded number right-aligned in the field (blanks, sign, digits,
// point, places) with more whole digits than the field holds: refused like
// a value too wide for it, the value and its field named.
bool RefuseExtraDigits(const DbfField& f, const char* dst, std::string& err)
{
    if (f.type != 'N') return false;
    std::string_view v(dst, f.length);
    const size_t first = v.find_first_of("0123456789");
    if (first == std::string_view::npos) return false;
    size_t end = v.find('.', first);
    if (end == std::string_view::npos) end = v.size();
    size_t whole = end - first;
    if (whole == 1 && v[first] == '0') whole = 0;
    const size_t most = FieldWholeDigits(f);
    if (whole <= most) return false;
    const size_t from = v.find_first_not_of(' ');
    err = "value " + std::string(v.substr(from)) + " does not fit field " + f.name +
          " (larger than the precision allowed: " + std::to_string(most + f.decimals) + " digits, " +
          std::to_string(unsigned(f.decimals)) + " decimal places)";
    return true;
}

// A text in the form of a time ("hh:mm:ss", in a field of 8 characters) or
// of a timestamp ("yyyy-mm-dd hh:mm:ss" and up to six places, in one of
// 26), the fields the time and timestamp columns of a table are, that no
// day has: "time" or "timestamp" for the refusal, else null. 24:00:00, the
// end of a day, is no time of day either: the engine's times do not hold
// it, nor do the Oracle kind's.
const char* ImpossibleTime(const DbfField& f, std::string_view text)
{
    const auto digits = [&](size_t at, size_t n, int& v) {
        v = 0;
        for (size_t i = at; i < at + n; ++i) {
            if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
            v = v * 10 + (text[i] - '0');
        }
        return true;
    };
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
    const auto clock = [&](size_t at) {
        return digits(at, 2, h) && text.size() > at + 2 && text[at + 2] == ':' && digits(at + 3, 2, mi) &&
               text.size() > at + 5 && text[at + 5] == ':' && digits(at + 6, 2, sec);
    };
    if (f.length == 8) {
        if (text.size() != 8 || !clock(0)) return nullptr;
        return h <= 23 && mi <= 59 && sec <= 59 ? nullptr : "time";
    }
    if (f.length != 26 || text.size() < 19 || text.size() > 26 || !digits(0, 4, y) || text[4] != '-' || !digits(5, 2, mo) ||
        text[7] != '-' || !digits(8, 2, d) || text[10] != ' ' || !clock(11))
        return nullptr;
    if (text.size() > 19) {
        int unused = 0;
        if (text[19] != '.' || text.size() == 20 || !digits(20, text.size() - 20, unused)) return nullptr;
    }
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
    const bool valid = y >= 1 && mo >= 1 && mo <= 12 && d >= 1 && d <= days[mo - 1] + (mo == 2 && leap ? 1 : 0) &&
                       h <= 23 && mi <= 59 && sec <= 59;
    return valid ? nullptr : "timestamp";
}

}  // namespace

bool EncodeField(DbfFile& file, const DbfField& f, sqlite3_value* v, char* dst, std::string& err, bool* fileFault)
{
    if (fileFault) *fileFault = false;
    std::memset(dst, ' ', f.length);
    int vt = sqlite3_value_type(v);
    if (vt == SQLITE_NULL) return true;
    // A whole number goes into a numeric field without its text: the digits,
    // then as many zero decimals as the field has.
    if (vt == SQLITE_INTEGER && (f.type == 'N' || f.type == 'F')) {
        char buf[64];
        auto r = std::to_chars(buf, buf + 24, sqlite3_value_int64(v));
        char* end = r.ptr;
        if (f.decimals) {
            if (f.decimals > sizeof buf - 25) end = nullptr;
            else {
                *end++ = '.';
                std::memset(end, '0', f.decimals);
                end += f.decimals;
            }
        }
        if (end) {
            const size_t n = size_t(end - buf);
            if (n > f.length) {
                err = "value " + std::string(buf, n) + " does not fit field " + f.name;
                return false;
            }
            std::memcpy(dst + (f.length - n), buf, n);
            return !RefuseExtraDigits(f, dst, err);
        }
    }
    std::string_view text(reinterpret_cast<const char*>(sqlite3_value_text(v)), size_t(sqlite3_value_bytes(v)));
    switch (f.type) {
    case 'C': {
        if (const char* kind = ImpossibleTime(f, text)) {
            err = "'" + std::string(text) + "' is not a valid " + kind + " for field " + f.name;
            return false;
        }
        // ASCII is the same bytes in every code page a table may have.
        if (text.size() <= f.length &&
            std::all_of(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0x80) == 0; })) {
            std::memcpy(dst, text.data(), text.size());
            return true;
        }
        std::string bytes;
        if (!file.FromUtf8(text, bytes, err)) {
            err = "field " + f.name + ": " + err;
            return false;
        }
        if (bytes.size() > f.length) {
            err = "text too long for field " + f.name + " (at most " + std::to_string(f.length) + " characters): '" +
                  std::string(text) + "'";
            return false;
        }
        std::memcpy(dst, bytes.data(), bytes.size());
        return true;
    }
    case 'N':
    case 'F': {
        if (vt == SQLITE_TEXT && PutPlainNumber(text, f, dst)) return !RefuseExtraDigits(f, dst, err);
        std::string num;
        if (vt == SQLITE_INTEGER) {
            num = std::to_string(sqlite3_value_int64(v));
        } else if (vt == SQLITE_FLOAT) {
            // The shortest numeral that gives the double back, with its
            // exponent: a fixed form of 1e300 or 5e-324 would not fit any
            // buffer of ours, and RoundDecimal reads the exponent exactly.
            char buf[64];
            auto r = std::to_chars(buf, buf + sizeof buf, sqlite3_value_double(v));
            if (r.ec != std::errc()) {
                err = "'" + std::string(text) + "' is not a number for field " + f.name;
                return false;
            }
            num.assign(buf, r.ptr);
        } else {
            num = TrimBlanks(text);
            if (num.empty()) return true;
        }
        std::string out;
        if (!RoundDecimal(num, f.decimals, out)) {
            err = "'" + std::string(text) + "' is not a number for field " + f.name;
            return false;
        }
        if (out.size() > f.length) {
            // A value of hundreds of digits is named as it was written.
            err = "value " + (out.size() > 40 ? num : out) + " does not fit field " + f.name;
            return false;
        }
        std::memcpy(dst + (f.length - out.size()), out.data(), out.size());
        return !RefuseExtraDigits(f, dst, err);
    }
    case 'D': {
        if (TrimBlanks(text).empty()) return true;
        int y, m, d;
        if (!ParseDate(text, y, m, d)) {
            err = "'" + std::string(text) + "' is not a date for field " + f.name;
            return false;
        }
        char buf[40];
        std::snprintf(buf, sizeof buf, "%04d%02d%02d", y % 10000, m % 100, d % 100);
        std::memcpy(dst, buf, 8);
        return true;
    }
    case 'L': {
        // True and false as the words, their first letters or the numbers
        // 1 and 0 (what SQL's TRUE and FALSE are).
        std::string s = UpperAscii(TrimBlanks(text));
        if (s.empty()) return true;
        std::string number;
        if (vt != SQLITE_TEXT && RoundDecimal(s, 0, number) && (number == "0" || number == "1") &&
            std::strtod(s.c_str(), nullptr) == std::strtod(number.c_str(), nullptr))
            s = number;
        if (s == "T" || s == "Y" || s == "TRUE" || s == "YES" || s == "1") dst[0] = 'T';
        else if (s == "F" || s == "N" || s == "FALSE" || s == "NO" || s == "0") dst[0] = 'F';
        else if (s == "?") dst[0] = '?';
        else {
            err = "'" + std::string(text) + "' is not a logical value for field " + f.name;
            return false;
        }
        return true;
    }
    case 'M': {
        if (text.empty()) return true;
        std::string bytes;
        uint32_t block = 0;
        if (!file.FromUtf8(text, bytes, err)) {
            err = "field " + f.name + ": " + err;
            return false;
        }
        // The byte that ends a memo cannot be in one: the value's fault.
        const char end = file.MemoHasLength() ? '\x1F' : '\x1A';
        if (bytes.find(end) != std::string::npos) {
            err = "field " + f.name + ": a " + std::string(end == '\x1F' ? "dBase IV" : "dBase III") +
                  " memo cannot hold the byte " + (end == '\x1F' ? "0x1F" : "0x1A") + " (it ends the memo)";
            return false;
        }
        if (!file.WriteMemo(bytes, block, err)) {
            if (fileFault) *fileFault = true;
            err = "field " + f.name + ": " + err;
            return false;
        }
        char buf[16];
        std::snprintf(buf, sizeof buf, "%10u", block);
        std::memcpy(dst, buf, 10);
        return true;
    }
    default:
        err = "field " + f.name + " cannot be written";
        return false;
    }
}

// Hands SQL a numeral of a numeric field without losing a digit. In a wide
// field (WideNumberField) every value is its exact numeral as text, so that
// the field's values are all of one kind and sort and total together (the
// field's collation orders them as numbers, comparisons read them as
// numbers). In any other field: an integer that fits 64 bits as one; a
// numeral of up to 15 significant digits as the double nearest to it (which
// gives back the same digits, so it reads, sorts and compares as a number
// and writes back unchanged); any longer numeral as its exact text. Zeros
// ending a fraction are not significant: a field's places fill
// "23456888.500000000", which is 23456888.5. False when the text is not a
// numeral.
static bool ResultNumeral(sqlite3_context* ctx, std::string_view v, bool exponent, bool wide)
{
    // Most numerals are integers of a few digits: read at once (not in a
    // wide field, whose values are all texts).
    if (!wide) {
        size_t k = v.empty() || (v[0] != '-' && v[0] != '+') ? 0 : 1;
        if (k < v.size() && v.size() - k <= 18) {
            int64_t x = 0;
            size_t j = k;
            for (; j < v.size() && v[j] >= '0' && v[j] <= '9'; ++j) x = x * 10 + (v[j] - '0');
            if (j == v.size()) {
                sqlite3_result_int64(ctx, v[0] == '-' ? -x : x);
                return true;
            }
        }
    }
    if (v.find_first_of("eE") == std::string_view::npos) {
        const size_t point = v.find_first_of(".,");
        if (point != std::string_view::npos && v.find_first_of(".,", point + 1) == std::string_view::npos) {
            size_t e = v.size();
            while (e > point + 1 && v[e - 1] == '0') --e;
            // "12.000" is 12; ".000" keeps one zero.
            if (e == point + 1) {
                const bool digitBefore = point > 0 && v[point - 1] >= '0' && v[point - 1] <= '9';
                e = digitBefore ? point : std::min(v.size(), point + 2);
            }
            v = v.substr(0, e);
        }
    }
    static const double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    size_t k = 0;
    bool neg = false;
    if (k < v.size() && (v[k] == '-' || v[k] == '+')) neg = v[k++] == '-';
    size_t sig = 0;       // significant digits
    int64_t m = 0;        // their value, while there are at most 15
    int scale = -1;       // digits after the point, -1 without a point
    size_t ndig = 0;
    for (; k < v.size(); ++k) {
        char ch = v[k];
        if (ch >= '0' && ch <= '9') {
            ++ndig;
            if (sig > 0 || ch != '0') {
                if (++sig <= 15) m = m * 10 + (ch - '0');
            }
            if (scale >= 0) ++scale;
        } else if ((ch == '.' || ch == ',') && scale < 0) {
            scale = 0;
        } else {
            break;
        }
    }
    if (ndig == 0) return false;
    size_t rest = k;
    if (rest < v.size()) {
        // Only a float field's exponent may follow.
        if (!exponent || (v[rest] != 'e' && v[rest] != 'E')) return false;
        size_t e = rest + 1;
        if (e < v.size() && (v[e] == '+' || v[e] == '-')) ++e;
        if (e >= v.size() || v.find_first_not_of("0123456789", e) != std::string_view::npos) return false;
    }
    if (wide) {
        const std::string text = CanonicalNumeral(v);
        sqlite3_result_text(ctx, text.c_str(), int(text.size()), SQLITE_TRANSIENT);
        return true;
    }
    std::string_view unsigned_ = v.front() == '+' ? v.substr(1) : v;
    if (rest == v.size() && scale < 0) {
        int64_t x = 0;
        auto r = std::from_chars(unsigned_.data(), unsigned_.data() + unsigned_.size(), x);
        if (r.ec == std::errc() && r.ptr == unsigned_.data() + unsigned_.size()) {
            sqlite3_result_int64(ctx, x);
            return true;
        }
    }
    std::string canon(unsigned_);
    for (char& ch : canon)
        if (ch == ',') ch = '.';
    if (sig <= 15) {
        if (rest == v.size()) {
            // The digits as an integer over a power of ten: both exact, so
            // one division gives the nearest double.
            int sc = scale < 0 ? 0 : scale;
            double d = sc < 23 ? double(m) / kPow10[sc] : std::strtod(canon.c_str(), nullptr);
            sqlite3_result_double(ctx, neg ? -d : d);
        } else {
            sqlite3_result_double(ctx, std::strtod(canon.c_str(), nullptr));
        }
        return true;
    }
    sqlite3_result_text(ctx, canon.c_str(), int(canon.size()), SQLITE_TRANSIENT);
    return true;
}

static void ResultError(sqlite3_context* ctx, const std::string& msg)
{
    sqlite3_result_error(ctx, msg.c_str(), int(msg.size()));
}

// Gives SQL the value of a field; blank fields are NULL.
void DecodeField(DbfFile& file, std::string& scratch, const DbfField& f, const char* src, sqlite3_context* ctx)
{
    std::string_view raw(src, f.length);
    size_t b = 0, e = raw.size();
    while (e > 0 && (raw[e - 1] == ' ' || raw[e - 1] == '\0')) --e;
    if (f.type != 'C')
        while (b < e && raw[b] == ' ') ++b;
    if (b == e) {
        sqlite3_result_null(ctx);
        return;
    }
    std::string_view v = raw.substr(b, e - b);
    std::string err;
    switch (f.type) {
    case 'C':
        if (file.CodePage().empty() || IsAscii(v)) return ResultText(ctx, v);
        if (!file.ToUtf8(v, scratch, err)) return ResultError(ctx, "field " + f.name + ": " + err);
        ResultText(ctx, scratch);
        return;
    case 'N':
    case 'F': {
        // A field of asterisks is a value that overflowed its width.
        if (v.find_first_not_of('*') == std::string_view::npos) {
            sqlite3_result_null(ctx);
            return;
        }
        if (!ResultNumeral(ctx, v, f.type == 'F', WideNumberField(f)))
            ResultError(ctx, "damaged numeric field " + f.name + " in " + file.Path() + ": '" + std::string(v) +
                                 "' is not a number");
        return;
    }
    case 'D': {
        if (v.size() != 8 || v.find_first_not_of('0') == std::string_view::npos) {
            if (v.find_first_not_of('0') == std::string_view::npos) sqlite3_result_null(ctx);
            else ResultText(ctx, v);
            return;
        }
        char buf[11] = {v[0], v[1], v[2], v[3], '-', v[4], v[5], '-', v[6], v[7], 0};
        sqlite3_result_text(ctx, buf, -1, SQLITE_TRANSIENT);
        return;
    }
    case 'L': {
        // A logical value is a number, as TRUE and FALSE are in SQL: 1 true,
        // 0 false, NULL unknown.
        char ch = char(std::toupper(static_cast<unsigned char>(v[0])));
        if (v.size() == 1 && (ch == 'T' || ch == 'Y')) sqlite3_result_int(ctx, 1);
        else if (v.size() == 1 && (ch == 'F' || ch == 'N')) sqlite3_result_int(ctx, 0);
        else if (v == "?") sqlite3_result_null(ctx);
        else
            ResultError(ctx, "damaged logical field " + f.name + " in " + file.Path() + ": '" + std::string(v) +
                                 "' is not a logical value");
        return;
    }
    case 'M': {
        uint32_t block = 0;
        auto r = std::from_chars(v.data(), v.data() + v.size(), block);
        if (r.ec != std::errc() || r.ptr != v.data() + v.size())
            return ResultError(ctx, "damaged memo file for " + file.Path() + ": field " + f.name + " holds '" +
                                        std::string(v) + "', not a block number");
        std::string memo;
        if (block == 0) {
            sqlite3_result_null(ctx);
        } else if (!file.ReadMemo(block, memo, err)) {
            ResultError(ctx, err);
        } else if (memo.empty()) {
            sqlite3_result_null(ctx);
        } else if (!file.ToUtf8(memo, scratch, err)) {
            ResultError(ctx, "field " + f.name + ": " + err);
        } else {
            ResultText(ctx, scratch);
        }
        return;
    }
    default:
        ResultText(ctx, v);
        return;
    }
}

std::string DeclaredType(const DbfField& f)
{
    switch (f.type) {
    case 'C': return "CHAR(" + std::to_string(f.length) + ")";
    case 'N': return "NUMERIC(" + std::to_string(f.length) + "," + std::to_string(f.decimals) + ")";
    case 'F': return "FLOAT(" + std::to_string(f.length) + "," + std::to_string(f.decimals) + ")";
    case 'D': return "DATE";
    case 'L': return "LOGICAL";
    case 'M': return "MEMO";
    default: return std::string("CHAR(") + std::to_string(f.length) + ")";
    }
}

bool ParseFieldDefinition(const std::string& textIn, DbfField& field, std::string& err, bool* notNull)
{
    std::string text = TrimBlanks(textIn);
    size_t i = 0;
    std::string name;
    if (!text.empty() && (text[0] == '"' || text[0] == '[')) {
        char q = text[0] == '[' ? ']' : '"';
        size_t e = text.find(q, 1);
        if (e == std::string::npos) {
            err = "unterminated column name in '" + text + "'";
            return false;
        }
        name = text.substr(1, e - 1);
        i = e + 1;
    } else {
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])) && text[i] != '(') ++i;
        name = text.substr(0, i);
    }
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    size_t ts = i;
    while (i < text.size() && (std::isalpha(static_cast<unsigned char>(text[i])) || text[i] == '_')) ++i;
    std::string type = UpperAscii(text.substr(ts, i - ts));
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    long a = -1, b = -1;
    if (i < text.size() && text[i] == '(') {
        a = std::strtol(text.c_str() + i + 1, nullptr, 10);
        size_t comma = text.find(',', i);
        size_t close = text.find(')', i);
        if (close == std::string::npos) {
            err = "unterminated type in '" + text + "'";
            return false;
        }
        if (comma != std::string::npos && comma < close) b = std::strtol(text.c_str() + comma + 1, nullptr, 10);
    }
    if (notNull) {
        // The words after the type: NOT NULL among them.
        size_t rest = i < text.size() && text[i] == '(' ? text.find(')', i) : i;
        std::string words = " " + UpperAscii(rest == std::string::npos ? "" : text.substr(rest)) + " ";
        for (char& ch : words)
            if (std::isspace(static_cast<unsigned char>(ch)) || ch == ')') ch = ' ';
        std::string squeezed;
        for (char ch : words)
            if (ch != ' ' || squeezed.empty() || squeezed.back() != ' ') squeezed.push_back(ch);
        *notNull = squeezed.find(" NOT NULL ") != std::string::npos;
    }
    field = DbfField{};
    // Stored upper-case, as dBase programs expect; lookups ignore case.
    field.name = UpperAscii(name);
    auto width = [&](long def, long max) { return uint8_t(a < 1 ? def : std::min(a, max)); };
    if (type == "CHAR" || type == "CHARACTER" || type == "VARCHAR" || type == "VARCHAR2") {
        if (a > 254) {
            field.type = 'M';
        } else {
            field.type = 'C';
            field.length = width(1, 254);
        }
    } else if (type == "NUMERIC" || type == "DECIMAL" || type == "NUMBER" || type == "DEC") {
        field.type = 'N';
        field.length = width(20, 20);
        field.decimals = uint8_t(b < 0 ? 0 : std::min<long>(b, 18));
        if (field.decimals && field.decimals + 2 > field.length) field.decimals = uint8_t(field.length - 2);
    } else if (type == "INTEGER" || type == "INT") {
        field.type = 'N';
        field.length = 11;
    } else if (type == "SMALLINT") {
        field.type = 'N';
        field.length = 6;
    } else if (type == "FLOAT" || type == "REAL" || type == "DOUBLE") {
        field.type = 'F';
        field.length = width(20, 20);
        field.decimals = uint8_t(b < 0 ? (a < 1 ? 10 : 0) : std::min<long>(b, 18));
        if (field.decimals && field.decimals + 2 > field.length) field.decimals = uint8_t(field.length - 2);
    } else if (type == "DATE") {
        field.type = 'D';
    } else if (type == "LOGICAL" || type == "BOOLEAN" || type == "BOOL") {
        field.type = 'L';
    } else if (type == "MEMO" || type == "TEXT" || type == "LONG" || type == "CLOB" || type == "BLOB") {
        field.type = 'M';
    } else if (type == "TIMESTAMP") {
        field.type = 'C';
        field.length = 26;
    } else if (type == "TIME") {
        field.type = 'C';
        field.length = 8;
    } else {
        err = "unknown column type '" + type + "' for dBase column " + name;
        return false;
    }
    std::vector<DbfField> one{field};
    if (!DbfFile::CheckFields(one, err)) return false;
    field = one[0];
    return true;
}

}  // namespace qe
