// Decimal numbers KZNUMBER and number pictures.
//
// A KZNUMBER keeps its value as a decimal numeral in the string buffer: an
// optional "-", digits, and optionally a decimal separator ("." or the
// national one) with more digits. An empty text is the null value.
// Canonical form (TrimZeros, Str and every arithmetic result): no leading
// zeros but one digit before the separator, no trailing fraction zeros, no
// separator without fraction digits, zero is "0" without sign; the
// arithmetic writes ".". Every operation accepts any numeral form (".5",
// "3.00", "-0", the national separator) and computes exactly on the digits.
//
// Number pictures (ToDisplayString): "0" "#" "?" digit placeholders (a zero,
// nothing or a blank where the number has no digit), "." the decimal
// separator, "," anywhere groups thousands, "%" multiplies by 100, "$" the
// currency symbol, ";" starts the section for negative numbers (shown
// without sign), "[US]" uses the United States settings, quoted text and
// backslash escapes are literal. Named pictures (any case): "GN" (also a
// null, empty or "*" picture) "0.###################", "GF" "0.##", "GC"
// "$#,##0.00;($#,##0.00)", each also with "[US]".
//
// A floating column of a data source may also hold NaN or an infinity: the
// texts "NaN", "Infinity" and "-Infinity" (read in any case) are kept as
// those words, shown as they are, sorted -Infinity first and NaN last
// (after Infinity), and never computed with: an operation on one gives the
// null value.
//
// Not thread-safe per object; the free functions may run on any thread.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "base/kznumdigits.h"
#include "base/kzstring.h"

class KZNUMBER : public KZSTRING {
public:
  KZNUMBER() = default;
  explicit KZNUMBER(const char* text) { Str(text); }
  ~KZNUMBER() override = default;

  long DataType() const override { return KZTYPE_NUMBER; }
  // Formats by a number picture (above); an empty number gives an empty out.
  void ToDisplayString(KZSTRING& out, const char* picture) const override;
  // Reads a numeral: leading white space, one "+", an optional "-", digits,
  // a separator and digits; the rest is ignored. Nothing read: null value.
  // The format is not used.
  void Str(const char* text, const char* format = nullptr) override;
  // Stores LongDoubleToString(value) as it is (0.5 stays ".5").
  void Float(long double value) override;
  // Sets the text to the number in decimal, without going through Str (a
  // date's Str would read the digits as a date text).
  void Int(long value) override;

  // True for "NaN", "Infinity" and "-Infinity" (above).
  bool IsSpecial() const;

  // Brings the text into canonical form (an empty text stays empty).
  void TrimZeros();
  // Replaces the last "." by the national decimal separator.
  void ToCountryFormat();

  // result = this op other; result may be an operand. An empty operand
  // gives an empty result.
  void Add(const KZNUMBER& other, KZNUMBER& result) const;
  void Subtract(const KZNUMBER& other, KZNUMBER& result) const;
  void Multiply(const KZNUMBER& other, KZNUMBER& result) const;
  // Rounded half to even to 16 + max(0, scale of this - scale of divisor)
  // decimals; a zero divisor gives the null value.
  void Divide(const KZNUMBER& divisor, KZNUMBER& result) const;
  // -1, 0 or 1 by value; an empty number sorts before every number.
  // Inline for the usual case (below); the rest goes to CompareAny.
  long Compare(const KZNUMBER& other) const;

  // RoundNumberString / TruncateNumberString on the own text.
  void Round(long places);
  void Truncate(long places);
  // Significant digits (integer digits without leading zeros plus fraction
  // digits up to the last nonzero one) and fraction digits; 0, 0 when empty.
  void PrecisionScale(long& precision, long& scale) const;

private:
  // Compare for every numeral form.
  long CompareAny(const KZNUMBER& other) const;
};

// Two canonical nonzero numbers (an optional "-", then a first digit 1 to 9)
// whose buffers hold 16 bytes from that digit are told apart here, without
// a call, when their signs, their counts of integer digits (below 16) or
// their integer digits differ; equal integer parts and every other form go
// to CompareAny.
inline long KZNUMBER::Compare(const KZNUMBER& other) const {
  if constexpr (std::endian::native == std::endian::little) {
    const char *ta = Buffer(), *tb = other.Buffer();
    if (ta && tb) {
      const size_t na = ta[0] == '-', nb = tb[0] == '-';
      if (static_cast<unsigned char>(ta[na] - '1') < 9 && static_cast<unsigned char>(tb[nb] - '1') < 9) {
        if (na != nb) return na ? -1 : 1;
        if (na + 16 <= Size() && nb + 16 <= other.Size()) {
          // The bytes past the NUL are never counted: the NUL ends the run.
          uint64_t a[2], b[2];
          std::memcpy(a, ta + na, 16);
          std::memcpy(b, tb + nb, 16);
          size_t ia = kznum::DigitsInWord(a[0]), ib = kznum::DigitsInWord(b[0]);
          if (ia == 8) ia += kznum::DigitsInWord(a[1]);
          if (ib == 8) ib += kznum::DigitsInWord(b[1]);
          long c = 0;
          if (ia != ib) {
            c = ia < ib ? -1 : 1;
          } else if (ia < 16) {
            // Only the integer digits count; compared as big-endian words.
            const uint64_t k0 = ia >= 8 ? ~0ULL : ~0ULL >> (64 - 8 * ia);
            const uint64_t k1 = ia > 8 ? ~0ULL >> (64 - 8 * (ia - 8)) : 0;
            const uint64_t x0 = __builtin_bswap64(a[0] & k0), y0 = __builtin_bswap64(b[0] & k0);
            const uint64_t x1 = __builtin_bswap64(a[1] & k1), y1 = __builtin_bswap64(b[1] & k1);
            if (x0 != y0) c = x0 < y0 ? -1 : 1;
            else if (x1 != y1) c = x1 < y1 ? -1 : 1;
          }
          if (c != 0) return na ? -c : c;
        }
      }
    }
  }
  return CompareAny(other);
}

// Round (half away from zero) or cut a numeral in place to `places`
// decimals (negative: tens, hundreds, ...); returns text. With places 0 the
// fraction digits become zeros and stay (2.54 gives "3.00"). Rounding may
// make the text one character longer (9.5 gives "10.0"): the buffer must
// have room for it. A null or empty text is returned as it is.
const char* RoundNumberString(char* text, long places);
const char* TruncateNumberString(char* text, long places);

// 2 when the text is a numeric literal ("+" or "-", digits, "." and
// digits), else 1; a text of 2 or more characters enclosed in double or
// single quotes then loses them.
long CalculatedDataType(KZSTRING& text);

// Whether the whole text, blanks around it aside, is one numeral as
// KZNUMBER::Str reads it ("+" or "-", digits, "." or the national decimal
// separator and digits); Str reads "12abc" as 12, this says no.
bool IsWholeNumeral(const char* text);
