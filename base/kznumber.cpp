// KZNUMBER: reading, canonical form, rounding and the numeral helpers.
#include "base/kznumber.h"

#include "base/kznational.h"
#include "base/kznumdigits.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>

namespace kznum {

char NationalDecimal() { return GetNationalSettings().decimal; }

View Parse(const char* s, char sep2) {
  View v;
  if (!s) return v;
  while (std::isspace(static_cast<unsigned char>(*s))) ++s;
  if (*s == '+') ++s;
  if (*s == '-') {
    v.neg = true;
    ++s;
  }
  while (*s == '0') ++s;
  v.ip = s;
  while (IsDigit(*s)) ++s;
  v.ilen = static_cast<size_t>(s - v.ip);
  if (*s == '.' || (*s == sep2 && sep2 != '\0')) {
    ++s;
    v.fp = s;
    while (IsDigit(*s)) ++s;
    v.flen = static_cast<size_t>(s - v.fp);
    while (v.flen > 0 && v.fp[v.flen - 1] == '0') --v.flen;
  } else {
    v.fp = s;
  }
  if (v.IsZero()) v.neg = false;
  return v;
}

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

void RoundText(std::string& s, long n, bool round, char sep2) {
  if (s.empty()) return;
  const long len = static_cast<long>(s.size());
  long a = len;
  for (long i = 0; i < len; ++i)
    if (s[i] == '.' || s[i] == sep2) {
      a = i;
      break;
    }
  const long fd = s[0] == '-' ? 1 : 0;  // where the first digit stands
  long k = n >= 0 ? a + n : a + n - 1;  // the last kept position
  if (round && k == fd - 1 && fd < len && s[fd] >= '5' && s[fd] <= '9') {
    // Room for a new leading digit when rounding carries out of the first.
    s.insert(static_cast<size_t>(fd), 1, '0');
    ++k;
    ++a;
  }
  if (k < fd) {
    s = "0";
    return;
  }
  if (round && k + 1 < static_cast<long>(s.size()) && s[k + 1] >= '5' && s[k + 1] <= '9') {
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
    if (carry) {
      s.insert(static_cast<size_t>(fd), 1, '1');
      ++k;
      ++a;
    }
  }
  if (n > 0) {
    if (k + 1 < static_cast<long>(s.size())) s.resize(static_cast<size_t>(k + 1));
  } else if (n < 0) {
    for (long i = k + 1; i < a; ++i)
      if (IsDigit(s[i])) s[i] = '0';
    s.resize(static_cast<size_t>(a));
  } else {
    for (size_t i = static_cast<size_t>(a) + 1; i < s.size(); ++i)
      if (IsDigit(s[i])) s[i] = '0';
  }
  if (s.empty()) s = "0";
}

}  // namespace kznum

using kznum::IsDigit;

namespace {
KZSTRING* MakeNumber() { return new (std::nothrow) KZNUMBER; }
[[maybe_unused]] const bool g_registered = (KZSTRING::RegisterValueClass(KZTYPE_NUMBER, MakeNumber), true);

// The canonical text of a numeral text into out; the separator found (the
// "." or the national one) is kept. Returns false for an empty text.
bool CanonicalText(const char* s, size_t n, char sep2, std::string& out) {
  out.assign(s, n);
  if (out.empty()) return false;
  size_t sep = std::string::npos;
  for (size_t i = 0; i < out.size(); ++i)
    if (out[i] == '.' || out[i] == sep2) {
      sep = i;
      break;
    }
  if (sep != std::string::npos) {
    while (out.size() > sep + 1 && out.back() == '0') out.pop_back();
    if (out.size() == sep + 1) out.pop_back();
  }
  size_t first = !out.empty() && out[0] == '-' ? 1 : 0;
  size_t z = first;
  while (z + 1 < out.size() && out[z] == '0' && IsDigit(out[z + 1])) ++z;
  out.erase(first, z - first);
  if (out == "-0" || out == "-" || out.empty()) {
    out = "0";
  } else if (out[first] == '.' || out[first] == sep2) {
    out.insert(first, 1, '0');
  }
  return true;
}
}  // namespace

void KZNUMBER::Str(const char* text, const char* /*format*/) {
  if (text != nullptr && text == Buffer()) return;
  Clear();
  if (!text || !*text) return;
  const char sep2 = kznum::NationalDecimal();
  const char* s = text;
  while (std::isspace(static_cast<unsigned char>(*s))) ++s;
  if (*s == '+') ++s;
  const char* start = s;
  if (*s == '-') ++s;
  while (IsDigit(*s)) ++s;
  if (*s == '.' || *s == sep2) {
    ++s;
    while (IsDigit(*s)) ++s;
  }
  size_t n = static_cast<size_t>(s - start);
  if (n == 0 || (n == 1 && *start == '-')) return;
  std::string canon;
  CanonicalText(start, n, sep2, canon);
  KZSTRING::Str(canon.c_str());
}

void KZNUMBER::Float(long double value) { KZSTRING::Str(LongDoubleToString(value)); }

void KZNUMBER::Int(long value) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%ld", value);
  KZSTRING::Str(buf);
}

void KZNUMBER::TrimZeros() {
  if (IsEmpty()) return;
  std::string canon;
  CanonicalText(Buffer(), Length(), kznum::NationalDecimal(), canon);
  KZSTRING::Str(canon.c_str());
}

void KZNUMBER::ToCountryFormat() {
  if (IsEmpty()) return;
  const char sep2 = kznum::NationalDecimal();
  char* t = Buffer();
  for (long i = static_cast<long>(Length()) - 1; i >= 0; --i) {
    if (t[i] == sep2) return;
    if (t[i] == '.') {
      t[i] = sep2;
      return;
    }
  }
}

void KZNUMBER::PrecisionScale(long& precision, long& scale) const {
  precision = scale = 0;
  if (IsEmpty()) return;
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
const char* ChangeInPlace(char* text, long places, bool round) {
  if (!text || !*text) return text;
  std::string s(text);
  kznum::RoundText(s, places, round, kznum::NationalDecimal());
  std::memcpy(text, s.c_str(), s.size() + 1);
  return text;
}

void ChangeOwnText(KZNUMBER& n, long places, bool round) {
  if (n.IsEmpty()) return;
  std::string s(n.Text());
  kznum::RoundText(s, places, round, kznum::NationalDecimal());
  n.KZSTRING::Str(s.c_str());
}
}  // namespace

const char* RoundNumberString(char* text, long places) { return ChangeInPlace(text, places, true); }

const char* TruncateNumberString(char* text, long places) { return ChangeInPlace(text, places, false); }

// The own text may grow by a character (9.5 to 0 places gives 10.0); the
// buffer grows with it.
void KZNUMBER::Round(long places) { ChangeOwnText(*this, places, true); }

void KZNUMBER::Truncate(long places) { ChangeOwnText(*this, places, false); }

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
