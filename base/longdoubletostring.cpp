// LongDoubleToString: the digits are the shortest that read back to the
// same double (std::to_chars), laid out as plain decimal text. The rest of
// the number class lives with KZNUMBER.
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/kzstring.h"

namespace {

// The longest text: "-" + "." + 323 zeros + 17 digits (5e-324 and the
// like), or 309 integer digits; 400 bytes hold either.
thread_local char t_text[400];

}  // namespace

const char* LongDoubleToString(const long double value) {
    char* out = t_text;
    double x = static_cast<double>(value);
    if (std::isnan(x)) return std::strcpy(out, "NAN");
    if (std::isinf(x)) return std::strcpy(out, "INFINITY");
    if (x == 0) return std::strcpy(out, "0");

    // Shortest round-trip digits in scientific form: [-]d[.ddd]e(+|-)xx.
    char sci[64];
    std::to_chars_result r = std::to_chars(sci, sci + sizeof sci - 1, x, std::chars_format::scientific);
    *r.ptr = '\0';
    const char* p = sci;
    bool negative = false;
    if (*p == '-') {
        negative = true;
        ++p;
    }
    char digits[32];
    int ndigits = 0;
    for (; *p && *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9') digits[ndigits++] = *p;
    int exponent = *p == 'e' ? std::atoi(p + 1) : 0;
    while (ndigits > 1 && digits[ndigits - 1] == '0') --ndigits;  // none expected
    int point = exponent + 1;  // digits before the decimal point

    char* o = out;
    if (negative) *o++ = '-';
    if (point <= 0) {
        *o++ = '.';
        for (int i = 0; i < -point; ++i) *o++ = '0';
        std::memcpy(o, digits, static_cast<size_t>(ndigits));
        o += ndigits;
    } else if (point >= ndigits) {
        std::memcpy(o, digits, static_cast<size_t>(ndigits));
        o += ndigits;
        for (int i = ndigits; i < point; ++i) *o++ = '0';
    } else {
        std::memcpy(o, digits, static_cast<size_t>(point));
        o += point;
        *o++ = '.';
        std::memcpy(o, digits + point, static_cast<size_t>(ndigits - point));
        o += ndigits - point;
    }
    *o = '\0';
    return out;
}
