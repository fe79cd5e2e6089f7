/*
 * Converts values between PostgreSQL's text form and DB2 descriptor formats, in both directions.
 * DescribeColumn picks a DB2 type and byte length from a PostgreSQL type and modifier, and
 * ConvertValue writes one text value into a buffer of a given type and length. InputText goes the
 * other way, turning an input entry's DB2 bytes into text PostgreSQL parses. Decimal lengths put
 * precision in the low byte and scale in the high byte. PackDecimal and UnpackedDecimal share one
 * nibble layout for packed decimals.
 */
#include "db2client/values.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace db2c {
namespace {

// Bytes a character may take in the client encoding (UTF-8).
constexpr int kMaxCharBytes = 4;

// Four bytes per character, capped at the long varchar length: 10 characters give 40 bytes, 10000
// give 32700.
int16_t CharBytes(int32_t chars) {
  int32_t bytes = chars * kMaxCharBytes;
  return static_cast<int16_t>(std::min<int32_t>(bytes, kLongVarcharLength));
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Copies character data into dst, at most room bytes; returns the bytes
// written. Binary data (bytea, FOR BIT DATA) travels as upper-case
// hexadecimal text, the engine's form of binary values, so that every byte
// (0x00 included) arrives; a cut keeps whole bytes. Text is cut before a
// character that does not fit whole. full = the bytes of the whole value.
size_t CopyChars(uint32_t pgType, std::string_view v, char* dst, size_t room, bool& truncated,
                 size_t& full) {
  // Only the "\x" hex output of bytea is recoded; any other text takes the plain copy below.
  if (pgType == kBytea && v.size() >= 2 && v[0] == '\\' && v[1] == 'x') {
    std::string_view hex = v.substr(2);
    full = hex.size();
    // Room is rounded down to an even count so only whole bytes are copied: room 7 copies 6 hex
    // digits, three bytes.
    size_t n = std::min(hex.size(), room & ~size_t{1});
    truncated = hex.size() > n;
    for (size_t i = 0; i < n; ++i) {
      const int d = HexDigit(hex[i]);
      dst[i] = static_cast<char>(d < 10 ? '0' + d : 'A' + d - 10);
    }
    return n;
  }
  full = v.size();
  size_t n = std::min(v.size(), room);
  truncated = v.size() > room;
  // v[n] exists here because v is longer than room. Stepping back over UTF-8 continuation bytes
  // (10xxxxxx) drops a partly fitting character: "aé" (61 C3 A9) in room 2 keeps only "a".
  if (truncated)
    while (n > 0 && (static_cast<unsigned char>(v[n]) & 0xC0) == 0x80) --n;
  std::memcpy(dst, v.data(), n);
  return n;
}

// A range running past the end is false rather than read.
bool DigitsAt(std::string_view s, size_t at, size_t count) {
  if (at + count > s.size()) return false;
  for (size_t i = at; i < at + count; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// ISO "yyyy-mm-dd" with a four-digit year of our era: what DB2 can hold.
// Years past 9999, BC dates and infinity are not.
bool IsDb2Date(std::string_view v) {
  // A five-digit year or "infinity" fails the digit and '-' checks. Text after the tenth byte is
  // not looked at, so the DATE case demands exactly 10 bytes and the TIMESTAMP case searches for "
  // BC".
  return v.size() >= 10 && DigitsAt(v, 0, 4) && v[4] == '-' && DigitsAt(v, 5, 2) && v[7] == '-' &&
         DigitsAt(v, 8, 2) && v.substr(0, 4) != "0000";
}

}  // namespace

// Each shape is the nullable type (base + 1). Decimal lengths are precision | scale << 8, so int8
// is DECIMAL(19,0) and oid is DECIMAL(10,0).
ColumnShape DescribeColumn(uint32_t type, int32_t typmod) {
  switch (type) {
    case kInt2:
    case kBool:
      return {ESQL_SMALLINT + 1, 2};
    case kInt4:
      return {ESQL_INTEGER + 1, 4};
    case kInt8:
      return {ESQL_DECIMAL + 1, 19};
    case kOid:
      return {ESQL_DECIMAL + 1, 10};
    case kFloat4:
    case kFloat8:
      return {ESQL_FLOAT + 1, 8};
    case kNumeric:
      if (FixedDecimal(typmod)) {
        // A NUMERIC modifier is ((p << 16) | s) + 4, so numeric(10,2) gives p 10, s 2 and sqllen
        // 10 | 2 << 8 = 522.
        int p = ((typmod - 4) >> 16) & 0xffff;
        int s = (typmod - 4) & 0x7ff;
        return {ESQL_DECIMAL + 1, static_cast<int16_t>(p | s << 8)};
      }
      // Exact numbers stay exact: each value gets the scale it needs at fetch.
      return {ESQL_DECIMAL + 1, 31};
    case kBpchar:
      // A bpchar without a modifier counts as 254 characters, which is 1016 bytes.
      return {ESQL_CHAR + 1, CharBytes(typmod > 4 ? typmod - 4 : 254)};
    case kVarchar:
      // Up to 4000 characters (at most 16000 bytes) stays VARCHAR; a longer or unbounded column
      // becomes LONG VARCHAR.
      if (typmod > 4 && typmod - 4 <= 4000) return {ESQL_VARCHAR + 1, CharBytes(typmod - 4)};
      return {ESQL_LONGVARCHAR + 1, kLongVarcharLength};
    case kName:
      return {ESQL_VARCHAR + 1, 64};
    case kDate:
      return {ESQL_DATE + 1, 10};
    case kTime:  // "hh.mm.ss" and, when the value has one, ".nnnnnn"
      return {ESQL_TIME + 1, 15};
    case kTimestamp:
    case kTimestampTz:
      return {ESQL_TIMESTAMP + 1, 26};
    default:  // text, bytea (FOR BIT DATA) and everything else as its text
      return {ESQL_LONGVARCHAR + 1, kLongVarcharLength};
  }
}

bool FixedDecimal(int32_t typmod) {
  // A modifier below 4, such as -1 for an unconstrained numeric, carries no precision. A precision
  // outside 1..31, or a scale field above it, also gets the DECIMAL(31,0) shape.
  if (typmod < 4) return false;
  int p = ((typmod - 4) >> 16) & 0xffff;
  int s = (typmod - 4) & 0x7ff;
  return p >= 1 && p <= 31 && s <= p;
}

// The sign and leading integer zeros are not counted: "-0012.500" has 2 integer digits and scale
// 1, giving 31 | 1 << 8 = 287.
int16_t DecimalShapeOf(std::string_view v) {
  size_t i = 0;
  if (i < v.size() && (v[i] == '-' || v[i] == '+')) ++i;
  const size_t dot = v.find('.', i);
  std::string_view intPart = v.substr(i, dot == std::string_view::npos ? v.npos : dot - i);
  while (!intPart.empty() && intPart.front() == '0') intPart.remove_prefix(1);
  const int intDigits = static_cast<int>(intPart.size());
  // Zeros at the end of the fraction say nothing; every other digit stays.
  std::string_view frac = dot == std::string_view::npos ? std::string_view() : v.substr(dot + 1);
  while (!frac.empty() && frac.back() == '0') frac.remove_suffix(1);
  const int s = static_cast<int>(frac.size());
  // Precision stays 31, so integer digits may use only 31 - s places.
  if (intDigits + s > 31) return -1;
  return static_cast<int16_t>(31 | s << 8);
}

Conv PackDecimal(std::string_view v, int p, int s, unsigned char* out) {
  // One nibble per digit plus a sign nibble, rounded up to bytes: p 5 gives 3 bytes, and p 4 also
  // gives 3 with the top nibble left zero.
  const int bytes = (p + 2) / 2;
  // Zeroing first lets put and the sign step OR nibbles in, and leaves unused leading positions at
  // 0.
  std::memset(out, 0, bytes);
  bool negative = false;
  size_t i = 0;
  if (i < v.size() && (v[i] == '-' || v[i] == '+')) negative = v[i++] == '-';
  size_t dot = v.find('.', i);
  std::string_view intPart = v.substr(i, dot == std::string_view::npos ? v.npos : dot - i);
  std::string_view frac = dot == std::string_view::npos ? std::string_view() : v.substr(dot + 1);
  while (!intPart.empty() && intPart.front() == '0') intPart.remove_prefix(1);
  // Only integer digits are bounded, by p - s: "1234.5" at p 5, s 2 is out of range. Fraction
  // digits past s are simply not written.
  if (static_cast<int>(intPart.size()) > p - s) return Conv::OutOfRange;
  for (char c : intPart)
    if (c < '0' || c > '9') return Conv::OutOfRange;
  for (char c : frac)
    if (c < '0' || c > '9') return Conv::OutOfRange;
  // Digit nibbles fill positions 0 .. 2 * bytes - 2; the last nibble is the sign.
  const int last = 2 * bytes - 2;  // nibble index of the units digit's column at scale 0
  auto put = [&](int nibble, int digit) {
    unsigned char& b = out[nibble / 2];
    if (nibble % 2 == 0) b = static_cast<unsigned char>(b | digit << 4);
    else b = static_cast<unsigned char>(b | digit);
  };
  // Integer digits go leftwards from unitsAt, fraction digits rightwards. For "-12.5" at p 5, s 2:
  // bytes 3, last 4, unitsAt 2, nibbles 0 1 2 5 0 D, so the bytes are 01 25 0D.
  const int unitsAt = last - s;
  for (int k = 0; k < static_cast<int>(intPart.size()); ++k)
    put(unitsAt - k, intPart[intPart.size() - 1 - k] - '0');
  for (int k = 0; k < s && k < static_cast<int>(frac.size()); ++k) put(unitsAt + 1 + k, frac[k] - '0');
  out[bytes - 1] = static_cast<unsigned char>(out[bytes - 1] | (negative ? 0x0D : 0x0C));
  return Conv::Ok;
}

Conv ConvertValue(uint32_t pgType, std::string_view v, int16_t sqltype, int16_t sqllen, char* buf,
                  size_t* fullLength) {
  bool truncated = false;
  size_t fullDummy = 0;
  // Without the caller's pointer the full length goes to a local. It starts as the text's size,
  // and CopyChars replaces it for character data.
  size_t& full = fullLength ? *fullLength : fullDummy;
  full = v.size();
  switch (sqltype & ~1) {
    case ESQL_CHAR: {
      size_t n = CopyChars(pgType, v, buf, static_cast<uint16_t>(sqllen), truncated, full);
      // CHAR is blank-padded to exactly sqllen bytes.
      std::memset(buf + n, ' ', static_cast<uint16_t>(sqllen) - n);
      break;
    }
    case ESQL_VARCHAR:
    case ESQL_LONGVARCHAR: {
      // The data follows a 2-byte length in host byte order, so the buffer needs sqllen + 2 bytes.
      size_t n = CopyChars(pgType, v, buf + 2, static_cast<uint16_t>(sqllen), truncated, full);
      int16_t len = static_cast<int16_t>(n);
      std::memcpy(buf, &len, 2);
      break;
    }
    case ESQL_CSTR: {
      // One byte of sqllen is kept for the terminator; with sqllen 0 only the terminator is
      // written.
      size_t room = sqllen > 0 ? static_cast<uint16_t>(sqllen) - 1 : 0;
      size_t n = CopyChars(pgType, v, buf, room, truncated, full);
      buf[n] = '\0';
      break;
    }
    case ESQL_FLOAT: {
      double d = 0;
      auto r = std::from_chars(v.data(), v.data() + v.size(), d);
      if (r.ec == std::errc::invalid_argument) return Conv::OutOfRange;
      // An 8-byte double is stored whatever sqllen says.
      std::memcpy(buf, &d, sizeof d);
      break;
    }
    case ESQL_DECIMAL:
    case ESQL_ZONED:
    case ESQL_NUMERIC:
      return PackDecimal(v, sqllen & 0xff, (sqllen >> 8) & 0xff, reinterpret_cast<unsigned char*>(buf));
    case ESQL_INTEGER:
    case ESQL_SMALLINT: {
      long long x = 0;
      if (pgType == kBool) {
        // Boolean output is "t" or "f", giving 1 or 0.
        x = !v.empty() && v[0] == 't';
      } else {
        auto r = std::from_chars(v.data(), v.data() + v.size(), x);
        if (r.ec != std::errc()) return Conv::OutOfRange;
      }
      if ((sqltype & ~1) == ESQL_INTEGER) {
        if (x < INT32_MIN || x > INT32_MAX) return Conv::OutOfRange;
        int32_t i = static_cast<int32_t>(x);
        std::memcpy(buf, &i, 4);
      } else {
        if (x < INT16_MIN || x > INT16_MAX) return Conv::OutOfRange;
        int16_t i = static_cast<int16_t>(x);
        std::memcpy(buf, &i, 2);
      }
      break;
    }
    case ESQL_DATE: {  // ISO output "yyyy-mm-dd" is DB2's
      // Only a bare 10-byte date passes, which keeps out a trailing " BC".
      if (v.size() != 10 || !IsDb2Date(v)) return Conv::BadDateTime;
      size_t n = std::min<size_t>(v.size(), 10);
      std::memcpy(buf, v.data(), n);
      std::memset(buf + n, ' ', 10 - n);
      break;
    }
    case ESQL_TIME: {  // "hh:mm:ss[.f]" -> "hh.mm.ss[.ffffff]", blanks after a whole second
      char t[15];
      std::memset(t, ' ', 15);
      std::memcpy(t, v.data(), std::min<size_t>(v.size(), 8));
      if (t[2] == ':') t[2] = '.';
      if (t[5] == ':') t[5] = '.';
      // A fraction is padded to six digits: "hh:mm:ss.5" becomes "hh.mm.ss.500000". Without a
      // fraction the last 7 bytes stay blank.
      if (v.size() > 9 && v[8] == '.') {
        std::memcpy(t + 8, ".000000", 7);
        for (size_t k = 9, o = 9; k < v.size() && o < 15 && v[k] >= '0' && v[k] <= '9'; ++k, ++o) t[o] = v[k];
      }
      std::memcpy(buf, t, 15);
      break;
    }
    case ESQL_TIMESTAMP: {  // "yyyy-mm-dd hh:mm:ss[.ffffff][+tz]" -> "yyyy-mm-dd-hh.mm.ss.ffffff"
      if (!IsDb2Date(v) || v.size() < 19 || v[10] != ' ' || v.find(" BC") != std::string_view::npos)
        return Conv::BadDateTime;
      char t[26];
      // The template's zeros fill a missing fraction. Fraction digits are copied until six or a
      // non-digit, so a zone such as "+02" is dropped.
      std::memcpy(t, "0000-00-00-00.00.00.000000", 26);
      std::memcpy(t, v.data(), std::min<size_t>(v.size(), 19));
      if (t[10] == ' ') t[10] = '-';
      if (t[13] == ':') t[13] = '.';
      if (t[16] == ':') t[16] = '.';
      if (v.size() > 20 && v[19] == '.')
        for (size_t k = 20, o = 20; k < v.size() && o < 26 && v[k] >= '0' && v[k] <= '9'; ++k, ++o)
          t[o] = v[k];
      std::memcpy(buf, t, 26);
      break;
    }
    default: {  // graphic types never come from the server; keep the text
      size_t n = CopyChars(pgType, v, buf, static_cast<uint16_t>(sqllen), truncated, full);
      buf[n] = '\0';
      break;
    }
  }
  // Only the character cases set truncated; the other cases return their own errors above.
  return truncated ? Conv::Truncated : Conv::Ok;
}

namespace {

// DB2's time "hh.mm.ss" and timestamp "yyyy-mm-dd-hh.mm.ss[.nnnnnn]" as
// PostgreSQL reads them; any other text unchanged.
std::string IsoDateTime(std::string_view t) {
  // Trailing blanks, such as CHAR padding or a whole-second TIME from ConvertValue, are dropped
  // before matching.
  std::string s(t);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  size_t at = std::string::npos;
  // ISO "hh:mm:ss" has ':' at 2 and matches neither form, so it is returned unchanged.
  if (s.size() >= 8 && s[2] == '.' && s[5] == '.' && DigitsAt(s, 0, 2) && DigitsAt(s, 3, 2) && DigitsAt(s, 6, 2) &&
      (s.size() == 8 || (s[8] == '.' && s.size() > 9 && s.size() <= 15 && DigitsAt(s, 9, s.size() - 9))))
    at = 0;
  else if (s.size() >= 19 && s[10] == '-' && s[13] == '.' && s[16] == '.' && DigitsAt(s, 11, 2))
    at = 11, s[10] = ' ';
  // at is where the time starts: 0 for a time, 11 for a timestamp, whose '-' at 10 has become a
  // space. The dots after hours and minutes become colons, and the fraction's point stays.
  if (at != std::string::npos) s[at + 2] = s[at + 5] = ':';
  return s;
}

std::string UnpackedDecimal(const unsigned char* buf, int p, int s) {
  const int bytes = (p + 2) / 2;
  // Every nibble but the sign is a digit; p 4 gives 5 digit nibbles.
  const int digits = 2 * bytes - 1;
  const int sign = buf[bytes - 1] & 0x0F;
  std::string out = (sign == 0x0B || sign == 0x0D) ? "-" : "";
  auto digit = [&](int k) { return static_cast<char>('0' + ((k % 2 == 0) ? buf[k / 2] >> 4 : buf[k / 2] & 0x0F)); };
  int k = 0;
  while (k < digits - s - 1 && digit(k) == '0') ++k;
  for (; k < digits - s; ++k) out += digit(k);
  if (s > 0) {
    out += '.';
    for (; k < digits; ++k) out += digit(k);
  }
  return out;
}

}  // namespace

bool InputText(const EsqlVar& v, const char* data, std::string& out) {
  const uint16_t len = static_cast<uint16_t>(v.sqllen);
  uint16_t prefix = 0;
  switch (v.sqltype & ~1) {
    case ESQL_CHAR:
      out.assign(data, len);
      return true;
    case ESQL_VARCHAR:
    case ESQL_LONGVARCHAR:
      std::memcpy(&prefix, data, 2);
      // A length prefix beyond sqllen is refused rather than read past the entry.
      if (prefix > len) return false;
      out.assign(data + 2, prefix);
      return true;
    case ESQL_CSTR:
      out.assign(data, strnlen(data, len));
      return true;
    case ESQL_LSTR:
      prefix = static_cast<unsigned char>(data[0]);
      if (prefix > len) return false;
      out.assign(data + 1, prefix);
      return true;
    case ESQL_DATE:
    case ESQL_TIME:
    case ESQL_TIMESTAMP:
      // Date and time bytes need no terminator; strnlen stops at sqllen.
      out = IsoDateTime(std::string_view(data, strnlen(data, len)));
      return true;
    case ESQL_FLOAT: {
      double d = 0;
      // A 4-byte FLOAT is read as float, an 8-byte one as double; any other length is refused.
      if (len == 4) {
        float f = 0;
        std::memcpy(&f, data, 4);
        d = f;
      } else if (len == 8) {
        std::memcpy(&d, data, 8);
      } else {
        return false;
      }
      if (std::isnan(d)) {
        out = "NaN";
      } else if (std::isinf(d)) {
        out = d < 0 ? "-Infinity" : "Infinity";
      } else {
        char buf[32];
        // Shortest text that reads back as the same double.
        auto r = len == 4 ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(d))
                          : std::to_chars(buf, buf + sizeof buf, d);
        out.assign(buf, r.ptr);
      }
      return true;
    }
    case ESQL_DECIMAL:
    case ESQL_NUMERIC: {
      const int p = len & 0xff, s = len >> 8;
      if (p < 1 || p > 31 || s > p) return false;
      out = UnpackedDecimal(reinterpret_cast<const unsigned char*>(data), p, s);
      return true;
    }
    case ESQL_INTEGER: {
      int32_t i = 0;
      std::memcpy(&i, data, 4);
      out = std::to_string(i);
      return true;
    }
    case ESQL_SMALLINT: {
      int16_t i = 0;
      std::memcpy(&i, data, 2);
      out = std::to_string(i);
      return true;
    }
    default:
      // ZONED, and any type not listed above, is refused as input.
      return false;
  }
}

}  // namespace db2c
