// KZNUMBER: reading, canonical form, rounding and the numeral helpers.
#include "base/kznumber.h"

#include "base/kznational.h"
#include "base/kznumdigits.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <strings.h>

namespace kznum {

char NationalDecimal() { return GetNationalSettings().decimal; }

// Writes a canonical numeral from separate integer and fraction digits. Leading integer zeros and
// trailing fraction zeros are dropped, and an empty integer part becomes 0. The sign is kept only
// while some digit remains: neg, "007", "50" gives "-7.5". out needs room for ilen + flen + 3
// bytes.
size_t WriteCanonical(char* out, bool neg, const char* ip, size_t ilen, const char* fp, size_t flen) {
  while (ilen > 0 && *ip == '0') {
    ++ip;
    --ilen;
  }
  while (flen > 0 && fp[flen - 1] == '0') --flen;
  char* o = out;
  if (neg && (ilen > 0 || flen > 0)) *o++ = '-';
  if (ilen == 0) {
    *o++ = '0';
  } else {
    std::memcpy(o, ip, ilen);
    o += ilen;
  }
  if (flen > 0) {
    *o++ = '.';
    std::memcpy(o, fp, flen);
    o += flen;
  }
  *o = '\0';
  return static_cast<size_t>(o - out);
}

// Rounds or truncates s[0..length) in place to n places after the separator, or, for negative n,
// to the |n|-th digit left of it, and returns the new length. s needs length + 2 bytes, since at
// most one digit is inserted and the terminator follows.
size_t RoundChars(char* s, size_t length, long n, bool round, char sep2) {
  if (length == 0) return 0;
  long len = static_cast<long>(length);
  long a = len;
  for (long i = 0; i < len; ++i)
    if (s[i] == '.' || s[i] == sep2) {
      a = i;
      break;
    }
  // Places beyond the text's own length all give the same result; bring
  // them within it so that the positions below cannot overflow.
  if (n > len + 2) n = len + 2;
  if (n < -(len + 2)) n = -(len + 2);
  const long fd = s[0] == '-' ? 1 : 0;  // where the first digit stands
  auto insertAtFirst = [&](char c) {
    std::memmove(s + fd + 1, s + fd, static_cast<size_t>(len - fd) + 1);
    s[fd] = c;
    ++len;
  };
  // With a as the separator position, "1234" (a=4) with n=-2 gives k=1, so "12" is kept and the
  // rest is zeroed to "1200".
  long k = n >= 0 ? a + n : a + n - 1;  // the last kept position
  // k just before the first digit means every digit is dropped, yet a first digit of 5 or more
  // still rounds up: "567" with n=-3 becomes "0567", rounds to "1567" and is zeroed to "1000".
  if (round && k == fd - 1 && fd < len && s[fd] >= '5' && s[fd] <= '9') {
    // Room for a new leading digit when rounding carries out of the first.
    insertAtFirst('0');
    ++k;
    ++a;
  }
  // Nothing is kept, so the result is "0", without any minus sign.
  if (k < fd) {
    s[0] = '0';
    s[1] = '\0';
    return 1;
  }
  // The carry walks left over digits only, stepping over the separator and the sign: "9.96" to 1
  // place turns both 9s into 0s and leaves a carry.
  if (round && k + 1 < len && s[k + 1] >= '5' && s[k + 1] <= '9') {
    long i = k;
    bool carry = true;
    while (carry && i >= 0) {
      char& c = s[i];
      if (IsDigit(c)) {
        if (c == '9') {
          c = '0';
        } else {
          ++c;
          carry = false;
        }
      }
      --i;
    }
    // A carry out of the first digit adds a leading 1 ("0.06" becomes "10.06"), shifting k and a
    // along with it.
    if (carry) {
      insertAtFirst('1');
      ++k;
      ++a;
    }
  }
  // Positive places cut the text after k. Negative places zero the integer digits after k and drop
  // the separator and fraction. Zero places keep the length but zero every fraction digit, so
  // "9.5" gives "10.0".
  if (n > 0) {
    if (k + 1 < len) len = k + 1;
  } else if (n < 0) {
    for (long i = k + 1; i < a; ++i)
      if (IsDigit(s[i])) s[i] = '0';
    len = a;
  } else {
    for (long i = a + 1; i < len; ++i)
      if (IsDigit(s[i])) s[i] = '0';
  }
  if (len == 0) s[len++] = '0';
  s[len] = '\0';
  return static_cast<size_t>(len);
}

// Gives the string the two spare bytes RoundChars may need, then shrinks it to the length
// RoundChars reports.
void RoundText(std::string& s, long n, bool round, char sep2) {
  const size_t len = s.size();
  s.resize(len + 2);
  s.resize(RoundChars(s.data(), len, n, round, sep2));
}

}  // namespace kznum

using kznum::IsDigit;
using kznum::RoundChars;

namespace {
// Registered at static start-up as the factory for KZTYPE_NUMBER; the nothrow new yields null
// instead of throwing when memory runs out.
KZSTRING* MakeNumber() { return new (std::nothrow) KZNUMBER; }
[[maybe_unused]] const bool g_registered = (KZSTRING::RegisterValueClass(KZTYPE_NUMBER, MakeNumber), true);

// Writes the canonical text of the numeral s[0..n) into out (room for
// n + 2 bytes); the separator found (the "." or the national one) is kept.
void CanonicalChars(const char* s, size_t n, char sep2, char* out) {
  // Unlike WriteCanonical, this keeps one zero before the separator and drops the sign of a zero
  // value. "-00.500" gives "-0.5", "-.0" gives "0" and "5." gives "5". ".5" gives "0.5", the one
  // case that needs the second spare byte.
  const char* end = s + n;
  const bool neg = s < end && *s == '-';
  if (neg) ++s;
  const char* sep = s;
  while (sep < end && *sep != '.' && *sep != sep2) ++sep;
  const char* fracEnd = end;
  if (sep < end) {
    while (fracEnd > sep + 1 && fracEnd[-1] == '0') --fracEnd;
  }
  const char* digits = s;
  while (digits + 1 < sep && *digits == '0') ++digits;  // keep one before the separator
  const bool hasFraction = sep < end && fracEnd > sep + 1;
  const bool zero = (digits == sep || (sep - digits == 1 && *digits == '0')) && !hasFraction;
  char* o = out;
  if (zero) {
    *o++ = '0';
  } else {
    if (neg) *o++ = '-';
    if (digits == sep) *o++ = '0';
    std::memcpy(o, digits, static_cast<size_t>(sep - digits));
    o += sep - digits;
    if (hasFraction) {
      std::memcpy(o, sep, static_cast<size_t>(fracEnd - sep));
      o += fracEnd - sep;
    }
  }
  *o = '\0';
}

// Stores the canonical text of s[0..n) in number.
void StoreCanonical(KZNUMBER& number, const char* s, size_t n, char sep2) {
  char small[128];
  std::unique_ptr<char[]> big;
  // Short numerals are built on the stack and longer ones in a heap buffer freed on return.
  // Because out is separate from s, s may be the number's own buffer, as TrimZeros passes it.
  char* out = n + 2 <= sizeof small ? small : (big = std::make_unique<char[]>(n + 2)).get();
  CanonicalChars(s, n, sep2, out);
  // The KZSTRING version is called directly, so the canonical text is stored without passing
  // through KZNUMBER::Str's parsing again.
  number.KZSTRING::Str(out);
}
}  // namespace

namespace {

const char* const kSpecialNumbers[] = {"NaN", "Infinity", "-Infinity"};

// The special value the text names (its word in any case, blanks around
// it), or null.
const char* SpecialNumber(const char* s) {
  // Matches a prefix case-insensitively and allows only blanks after it. It returns the table's
  // spelling, so "infinity  " gives "Infinity".
  for (const char* word : kSpecialNumbers) {
    const size_t n = std::strlen(word);
    if (strncasecmp(s, word, n) != 0) continue;
    const char* rest = s + n;
    while (std::isspace(static_cast<unsigned char>(*rest))) ++rest;
    if (*rest == '\0') return word;
  }
  return nullptr;
}

}  // namespace

bool KZNUMBER::IsSpecial() const {
  const char* t = Buffer();
  // A cheap first-character test runs before the exact, case-sensitive comparisons against the
  // stored spellings.
  if (!t || !*t || (t[0] != 'N' && t[0] != 'I' && t[0] != '-')) return false;
  for (const char* word : kSpecialNumbers)
    if (std::strcmp(t, word) == 0) return true;
  return false;
}

void KZNUMBER::Str(const char* text, const char* /*format*/) {
  // Passing the number's own buffer back in would be wiped by Clear, so the number is left as it
  // is.
  if (text != nullptr && text == Buffer()) return;
  Clear();
  if (!text || !*text) return;
  const char sep2 = kznum::NationalDecimal();
  const char* s = text;
  while (std::isspace(static_cast<unsigned char>(*s))) ++s;
  if (*s == '+') ++s;
  if (const char* special = SpecialNumber(s)) {
    KZSTRING::Str(special);
    return;
  }
  // Only the leading numeral is read, and anything after it is ignored: " +12.50abc" stores
  // "12.5". An empty text, or "-" alone, leaves the number empty.
  const char* start = s;
  if (*s == '-') ++s;
  while (IsDigit(*s)) ++s;
  if (*s == '.' || *s == sep2) {
    ++s;
    while (IsDigit(*s)) ++s;
  }
  size_t n = static_cast<size_t>(s - start);
  if (n == 0 || (n == 1 && *start == '-')) return;
  StoreCanonical(*this, start, n, sep2);
}

// True only when the whole text, blanks aside, is one numeral with at least one digit before or
// after the separator.
bool IsWholeNumeral(const char* text) {
  if (!text) return false;
  const char sep2 = kznum::NationalDecimal();
  const char* s = text;
  while (std::isspace(static_cast<unsigned char>(*s))) ++s;
  if (*s == '+') ++s;
  if (*s == '-') ++s;
  const char* digits = s;
  while (IsDigit(*s)) ++s;
  bool any = s != digits;
  if (*s == '.' || *s == sep2) {
    ++s;
    const char* fraction = s;
    while (IsDigit(*s)) ++s;
    any = any || s != fraction;
  }
  while (std::isspace(static_cast<unsigned char>(*s))) ++s;
  return any && *s == '\0';
}

void KZNUMBER::Float(long double value) { KZSTRING::Str(LongDoubleToString(value)); }

void KZNUMBER::Int(long value) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%ld", value);
  KZSTRING::Str(buf);
}

void KZNUMBER::TrimZeros() {
  if (IsEmpty() || IsSpecial()) return;
  // Canonicalises the stored text again, accepting the national separator as well as ".".
  StoreCanonical(*this, Buffer(), Length(), kznum::NationalDecimal());
}

void KZNUMBER::ToCountryFormat() {
  if (IsEmpty()) return;
  const char sep2 = kznum::NationalDecimal();
  char* t = Buffer();
  // Scans from the end. The last "." becomes the national separator, unless a national separator
  // is met first, in which case nothing changes.
  for (long i = static_cast<long>(Length()) - 1; i >= 0; --i) {
    if (t[i] == sep2) return;
    if (t[i] == '.') {
      t[i] = sep2;
      return;
    }
  }
}

// Precision is the count of integer digits after leading zeros, plus scale. Scale is the position
// of the last nonzero fraction digit. "-012.3400" gives 4 and 2; "0.05" gives 2 and 2.
void KZNUMBER::PrecisionScale(long& precision, long& scale) const {
  precision = scale = 0;
  if (IsEmpty() || IsSpecial()) return;
  const char sep2 = kznum::NationalDecimal();
  const char* s = Text();
  if (*s == '-' || *s == '+') ++s;
  while (*s == '0') ++s;
  long digits = 0;
  while (IsDigit(*s)) {
    ++digits;
    ++s;
  }
  if (*s == '.' || *s == sep2) {
    ++s;
    long pos = 0;
    for (; IsDigit(s[pos]); ++pos)
      if (s[pos] != '0') scale = pos + 1;
  }
  precision = digits + scale;
}

namespace {
void ChangeOwnText(KZNUMBER& n, long places, bool round) {
  if (n.IsEmpty() || n.IsSpecial()) return;
  // The numeral may grow by a character (9.5 to 0 places gives 10.0).
  const unsigned long len = n.Length();
  // Grows the buffer to the two spare bytes RoundChars needs before it writes in place.
  if (n.Size() < len + 2) n.Resize(len + 2);
  RoundChars(n.Buffer(), len, places, round, kznum::NationalDecimal());
}

// The caller's buffer must hold strlen(text) + 2 bytes, since rounding may add a digit.
const char* ChangeInPlace(char* text, long places, bool round) {
  if (!text || !*text) return text;
  RoundChars(text, std::strlen(text), places, round, kznum::NationalDecimal());
  return text;
}
}  // namespace

const char* RoundNumberString(char* text, long places) { return ChangeInPlace(text, places, true); }

const char* TruncateNumberString(char* text, long places) { return ChangeInPlace(text, places, false); }

void KZNUMBER::Round(long places) { ChangeOwnText(*this, places, true); }

void KZNUMBER::Truncate(long places) { ChangeOwnText(*this, places, false); }

// Returns 2 when the text is an optional sign, then digits, then an optional "." fraction, with
// nothing else; only "." counts here, not the national separator. Otherwise it returns 1 and
// strips matching double or single quotes around the text in place.
long CalculatedDataType(KZSTRING& text) {
  if (text.IsEmpty()) return 1;
  const char* s = text.Text();
  const char* p = s;
  if (*p == '+' || *p == '-') ++p;
  while (IsDigit(*p)) ++p;
  if (*p == '.') {
    ++p;
    while (IsDigit(*p)) ++p;
  }
  if (*p == '\0') return 2;
  unsigned long len = text.Length();
  if (len > 1 && ((s[0] == '"' && s[len - 1] == '"') || (s[0] == '\'' && s[len - 1] == '\''))) {
    text.Mid(1, len - 2);
  }
  return 1;
}
