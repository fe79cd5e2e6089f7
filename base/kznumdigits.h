// Internal helpers of the number sources: a read-only view of the digits of
// a numeral and the in-place rounding of numeral texts.
#pragma once

#include <cstddef>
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
  bool IsZero() const { return ilen == 0 && flen == 0; }
};

View Parse(const char* text, char nationalSep);

// Writes the canonical text of a sign and digit strings into out (at least
// ilen + flen + 3 bytes): leading integer zeros and trailing fraction zeros
// removed, "0" for zero, no sign on zero. Returns the length written.
size_t WriteCanonical(char* out, bool neg, const char* ip, size_t ilen, const char* fp, size_t flen);

// Rounds (round true) or cuts a numeral held in s to n decimals; see
// RoundNumberString. sep2 is the national separator ("." always counts).
void RoundText(std::string& s, long n, bool round, char sep2);

// The national decimal separator (loads the settings on first use).
char NationalDecimal();

}  // namespace kznum
