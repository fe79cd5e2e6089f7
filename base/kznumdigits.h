// Internal helpers of the number sources: a read-only view of the digits of
// a numeral and the in-place rounding of numeral texts.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace kznum {

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The magnitude and sign of a numeral text, in any of its forms: leading
// white space, one "+", "-", integer digits, "." or the national separator,
// fraction digits; anything after that is ignored. Leading integer zeros and
// trailing fraction zeros are left out, so equal values have equal views.
struct View {
  bool neg = false;
  const char* ip = nullptr;  // integer digits without leading zeros
  size_t ilen = 0;
  const char* fp = nullptr;  // fraction digits without trailing zeros
  size_t flen = 0;
  const char* limit = nullptr;  // end of the readable bytes, or null
  bool IsZero() const { return ilen == 0 && flen == 0; }
};

// How many of the bytes of w, from its lowest, are decimal digits before
// the first other byte (8 when all are).
inline size_t DigitsInWord(uint64_t w) {
  // Digits become 0..9; a byte is a non-digit when it is 10 or more.
  const uint64_t x = w ^ 0x3030303030303030ULL;
  const uint64_t m = (((x & 0x7F7F7F7F7F7F7F7FULL) + 0x7676767676767676ULL) | x) & 0x8080808080808080ULL;
  return m ? static_cast<size_t>(std::countr_zero(m)) >> 3 : 8;
}

// Length of the run of decimal digits at p; bytes below limit may be read
// 8 at a time (the run ends at the NUL at the latest).
inline size_t DigitRun(const char* p, const char* limit) {
  const char* q = p;
  if constexpr (std::endian::native == std::endian::little) {
    while (limit && q + 8 <= limit) {
      uint64_t w;
      std::memcpy(&w, q, 8);
      const size_t n = DigitsInWord(w);
      if (n < 8) return static_cast<size_t>(q - p) + n;
      q += 8;
    }
  }
  while (IsDigit(*q)) ++q;
  return static_cast<size_t>(q - p);
}

// The national decimal separator (loads the settings on first use).
char NationalDecimal();

// limit: the end of the readable bytes at text (at or after its NUL), or
// null to read byte by byte; words of 8 bytes are read below it. The
// national separator is looked up only when the integer digits are
// followed by something other than "." or the end. Inline: it runs once
// per operand of every arithmetic operation.
inline View Parse(const char* s, const char* limit) {
  View v;
  if (!s) return v;
  v.limit = limit;
  if (*s <= ' ' || *s == '+') {
    while (*s == ' ' || (*s >= '\t' && *s <= '\r')) ++s;
    if (*s == '+') ++s;
  }
  if (*s == '-') {
    v.neg = true;
    ++s;
  }
  while (*s == '0') ++s;
  v.ip = s;
  v.ilen = DigitRun(s, limit);
  s += v.ilen;
  if (*s == '.' || (*s != '\0' && *s == NationalDecimal())) {
    ++s;
    v.fp = s;
    v.flen = DigitRun(s, limit);
    while (v.flen > 0 && v.fp[v.flen - 1] == '0') --v.flen;
  } else {
    v.fp = s;
  }
  if (v.IsZero()) v.neg = false;
  return v;
}

// Writes the canonical text of a sign and digit strings into out (at least
// ilen + flen + 3 bytes): leading integer zeros and trailing fraction zeros
// removed, "0" for zero, no sign on zero. Returns the length written.
size_t WriteCanonical(char* out, bool neg, const char* ip, size_t ilen, const char* fp, size_t flen);

// Rounds (round true) or cuts the numeral s of length len to n decimals in
// place and returns the new length; see RoundNumberString. s must have room
// for len + 2 bytes. sep2 is the national separator ("." always counts).
size_t RoundChars(char* s, size_t len, long n, bool round, char sep2);
// The same on a std::string.
void RoundText(std::string& s, long n, bool round, char sep2);

}  // namespace kznum
