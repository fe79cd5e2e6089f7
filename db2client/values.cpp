#include "db2client/values.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace db2c {
namespace {

// Bytes a character may take in the client encoding (UTF-8).
constexpr int kMaxCharBytes = 4;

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

// Copies character data (bytea in its hex output decoded to raw bytes) into
// dst, at most room bytes; returns the bytes written.
size_t CopyChars(uint32_t pgType, std::string_view v, char* dst, size_t room, bool& truncated) {
  if (pgType == kBytea && v.size() >= 2 && v[0] == '\\' && v[1] == 'x') {
    size_t bytes = (v.size() - 2) / 2;
    size_t n = std::min(bytes, room);
    truncated = bytes > room;
    for (size_t i = 0; i < n; ++i)
      dst[i] = static_cast<char>(HexDigit(v[2 + 2 * i]) * 16 + HexDigit(v[3 + 2 * i]));
    return n;
  }
  size_t n = std::min(v.size(), room);
  truncated = v.size() > room;
  std::memcpy(dst, v.data(), n);
  return n;
}

}  // namespace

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
      if (typmod >= 4) {
        int p = ((typmod - 4) >> 16) & 0xffff;
        int s = (typmod - 4) & 0x7ff;
        if (p >= 1 && p <= 31 && s <= p) return {ESQL_DECIMAL + 1, static_cast<int16_t>(p | s << 8)};
      }
      // Without a fixed precision and scale the value travels as a double.
      return {ESQL_FLOAT + 1, 8};
    case kBpchar:
      return {ESQL_CHAR + 1, CharBytes(typmod > 4 ? typmod - 4 : 254)};
    case kVarchar:
      if (typmod > 4 && typmod - 4 <= 4000) return {ESQL_VARCHAR + 1, CharBytes(typmod - 4)};
      return {ESQL_LONGVARCHAR + 1, kLongVarcharLength};
    case kName:
      return {ESQL_VARCHAR + 1, 64};
    case kDate:
      return {ESQL_DATE + 1, 10};
    case kTime:
      return {ESQL_TIME + 1, 8};
    case kTimestamp:
    case kTimestampTz:
      return {ESQL_TIMESTAMP + 1, 26};
    default:  // text, bytea (FOR BIT DATA) and everything else as its text
      return {ESQL_LONGVARCHAR + 1, kLongVarcharLength};
  }
}

Conv PackDecimal(std::string_view v, int p, int s, unsigned char* out) {
  const int bytes = (p + 2) / 2;
  std::memset(out, 0, bytes);
  bool negative = false;
  size_t i = 0;
  if (i < v.size() && (v[i] == '-' || v[i] == '+')) negative = v[i++] == '-';
  size_t dot = v.find('.', i);
  std::string_view intPart = v.substr(i, dot == std::string_view::npos ? v.npos : dot - i);
  std::string_view frac = dot == std::string_view::npos ? std::string_view() : v.substr(dot + 1);
  while (!intPart.empty() && intPart.front() == '0') intPart.remove_prefix(1);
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
  const int unitsAt = last - s;
  for (int k = 0; k < static_cast<int>(intPart.size()); ++k)
    put(unitsAt - k, intPart[intPart.size() - 1 - k] - '0');
  for (int k = 0; k < s && k < static_cast<int>(frac.size()); ++k) put(unitsAt + 1 + k, frac[k] - '0');
  out[bytes - 1] = static_cast<unsigned char>(out[bytes - 1] | (negative ? 0x0D : 0x0C));
  return Conv::Ok;
}

Conv ConvertValue(uint32_t pgType, std::string_view v, int16_t sqltype, int16_t sqllen, char* buf) {
  bool truncated = false;
  switch (sqltype & ~1) {
    case ESQL_CHAR: {
      size_t n = CopyChars(pgType, v, buf, static_cast<uint16_t>(sqllen), truncated);
      std::memset(buf + n, ' ', static_cast<uint16_t>(sqllen) - n);
      break;
    }
    case ESQL_VARCHAR:
    case ESQL_LONGVARCHAR: {
      size_t n = CopyChars(pgType, v, buf + 2, static_cast<uint16_t>(sqllen), truncated);
      int16_t len = static_cast<int16_t>(n);
      std::memcpy(buf, &len, 2);
      break;
    }
    case ESQL_CSTR: {
      size_t room = sqllen > 0 ? static_cast<uint16_t>(sqllen) - 1 : 0;
      size_t n = CopyChars(pgType, v, buf, room, truncated);
      buf[n] = '\0';
      break;
    }
    case ESQL_FLOAT: {
      double d = 0;
      auto r = std::from_chars(v.data(), v.data() + v.size(), d);
      if (r.ec == std::errc::invalid_argument) return Conv::OutOfRange;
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
      size_t n = std::min<size_t>(v.size(), 10);
      std::memcpy(buf, v.data(), n);
      std::memset(buf + n, ' ', 10 - n);
      break;
    }
    case ESQL_TIME: {  // "hh:mm:ss[.f]" -> "hh.mm.ss"
      char t[8];
      std::memset(t, ' ', 8);
      std::memcpy(t, v.data(), std::min<size_t>(v.size(), 8));
      if (t[2] == ':') t[2] = '.';
      if (t[5] == ':') t[5] = '.';
      std::memcpy(buf, t, 8);
      break;
    }
    case ESQL_TIMESTAMP: {  // "yyyy-mm-dd hh:mm:ss[.ffffff][+tz]" -> "yyyy-mm-dd-hh.mm.ss.ffffff"
      char t[26];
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
      size_t n = CopyChars(pgType, v, buf, static_cast<uint16_t>(sqllen), truncated);
      buf[n] = '\0';
      break;
    }
  }
  return truncated ? Conv::Truncated : Conv::Ok;
}

}  // namespace db2c
