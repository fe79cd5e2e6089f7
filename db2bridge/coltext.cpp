#include "db2bridge/coltext.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace vlmdb2 {
namespace {

void TrimTrailingBlanks(char* s) {
  size_t n = std::strlen(s);
  while (n > 0 && s[n - 1] == ' ') s[--n] = '\0';
}


// The shortest digits that read back as the same double (at most 17),
// written in plain notation (the engine's numbers have no exponent): zeros
// stand for the places beyond them, never the binary expansion's noise
// (1e300 is a 1 and 300 zeros). The longest, of the smallest values, has
// some 330 characters. NaN and the infinities as the server spells them,
// which it reads back as the same values.
char* FormatFloat(double d, char* temp) {
  if (std::isnan(d)) return std::strcpy(temp, "NaN");
  if (std::isinf(d)) return std::strcpy(temp, d < 0 ? "-Infinity" : "Infinity");
  if (d == 0) return std::strcpy(temp, "0");
  char sci[64];
  const auto r = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific);
  const char* p = sci;
  size_t len = 0;
  if (*p == '-') temp[len++] = *p++;
  char digits[32];
  size_t n = 0;
  for (; p < r.ptr && *p != 'e'; ++p)
    if (*p >= '0' && *p <= '9') digits[n++] = *p;
  int exponent = 0;
  if (p < r.ptr) std::from_chars(p + 1 + (p[1] == '+'), r.ptr, exponent);
  while (n > 1 && digits[n - 1] == '0') --n;
  const auto put = [&](char ch, size_t count) {
    for (size_t i = 0; i < count && len < kTempSize - 1; ++i) temp[len++] = ch;
  };
  if (exponent < 0) {
    put('0', 1);
    put('.', 1);
    put('0', static_cast<size_t>(-exponent - 1));
    for (size_t i = 0; i < n; ++i) put(digits[i], 1);
  } else {
    const size_t whole = static_cast<size_t>(exponent) + 1;
    for (size_t i = 0; i < n && i < whole; ++i) put(digits[i], 1);
    if (whole > n) put('0', whole - n);
    if (n > whole) {
      put('.', 1);
      for (size_t i = whole; i < n; ++i) put(digits[i], 1);
    }
  }
  temp[len] = '\0';
  return temp;
}

template <typename Int>
char* FormatInt(const unsigned char* buf, char* temp) {
  Int v;
  std::memcpy(&v, buf, sizeof v);
  auto r = std::to_chars(temp, temp + kTempSize - 1, v);
  *r.ptr = '\0';
  return temp;
}


}  // namespace

size_t UnpackDecimal(const unsigned char* buf, int16_t sqllen, char* out) {
  const int p = sqllen & 0xff;
  const int s = (sqllen >> 8) & 0xff;
  const int n = p % 2 == 0 ? p + 1 : p;  // digit nibbles, with a pad nibble for even p
  const int sign = buf[n / 2] & 0x0f;
  char digits[kTempSize + 8];  // sign, n <= 256 digits and the point
  size_t len = 0;
  if (sign == 0x0B || sign == 0x0D) digits[len++] = '-';
  const size_t first = len;
  bool allZero = true;
  const int intDigits = n - s;
  for (int j = 0; j < n; ++j) {
    int nib = j % 2 == 0 ? buf[j / 2] >> 4 : buf[j / 2] & 0x0f;
    if (j == intDigits) digits[len++] = '.';
    if (nib != 0) allZero = false;
    // Leading zeros go, but the units digit stays.
    if (!(allZero && j < intDigits - 1)) digits[len++] = static_cast<char>('0' + nib);
  }
  if (allZero) {
    out[0] = '0';
    out[1] = '\0';
    return 1;
  }
  if (s > 0) {  // no trailing zeros after the point, and no point left at the end
    while (len > first && digits[len - 1] == '0') --len;
    if (len > first && digits[len - 1] == '.') --len;
  }
  len = std::min(len, kTempSize - 1);
  std::memcpy(out, digits, len);
  out[len] = '\0';
  return len;
}

long ColumnText(EsqlDescArea* area, int column, char* temp, char** data, long* cutFrom) {
  const EsqlVar& v = area->sqlvar[column];
  auto* base = reinterpret_cast<unsigned char*>(area);
  int16_t ind = 0;
  if (v.sqlind) std::memcpy(&ind, base + v.sqlind, 2);
  if ((v.sqltype & 1) && ind < 0) return 0;  // NULL
  if (cutFrom) *cutFrom = ind > 0 ? ind : 0;
  unsigned char* buf = base + v.sqldata;
  char* text = reinterpret_cast<char*>(buf);
  const uint16_t len = static_cast<uint16_t>(v.sqllen);
  switch (v.sqltype & ~1) {
    case ESQL_DATE:
    case ESQL_TIMESTAMP:
      text[len] = '\0';
      break;
    case ESQL_TIME:  // "hh.mm.ss", and ".nnnnnn" when the second has a fraction
      text[len] = '\0';
      TrimTrailingBlanks(text);
      break;
    case ESQL_CSTR:
      text[len] = '\0';  // the client ends it sooner; never read past the buffer
      break;
    case ESQL_VARCHAR:
    case ESQL_LONGVARCHAR:
    case ESQL_VARGRAPHIC:
    case ESQL_LONGVARGRAPHIC: {
      int16_t n;
      std::memcpy(&n, buf, 2);
      // Never past the buffer, whatever the prefix says.
      const int room = (v.sqltype & ~1) == ESQL_VARCHAR || (v.sqltype & ~1) == ESQL_LONGVARCHAR ? len : 2 * len;
      n = static_cast<int16_t>(std::clamp<int>(n, 0, room));
      text += 2;
      text[n] = '\0';
      break;
    }
    case ESQL_CHAR:
    case ESQL_GRAPHIC:
      text[len] = '\0';
      TrimTrailingBlanks(text);
      if (!*text && (v.sqltype & ~1) == ESQL_CHAR) {
        text[0] = ' ';
        text[1] = '\0';
      }
      break;
    case ESQL_LSTR: {
      int n = std::min<int>(buf[0], len);
      text += 1;
      text[n] = '\0';
      break;
    }
    case ESQL_FLOAT: {
      double d;
      std::memcpy(&d, buf, sizeof d);
      text = FormatFloat(d, temp);
      break;
    }
    case ESQL_DECIMAL:
    case ESQL_ZONED:
    case ESQL_NUMERIC:
      UnpackDecimal(buf, v.sqllen, temp);
      text = temp;
      break;
    case ESQL_INTEGER:
      text = FormatInt<int32_t>(buf, temp);
      break;
    case ESQL_SMALLINT:
      text = FormatInt<int16_t>(buf, temp);
      break;
    default:
      return 101;
  }
  *data = text;
  return 0;
}

}  // namespace vlmdb2
