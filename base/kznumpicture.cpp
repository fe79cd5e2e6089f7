// KZNUMBER::ToDisplayString: number pictures with sections, grouping,
// percent, currency and the digit placeholders "0", "#" and "?".
#include "base/kznumber.h"

#include "base/kznational.h"
#include "base/kznumdigits.h"
#include "base/kzpicture.h"

#include <cctype>
#include <cstring>
#include <string>

using kznum::IsDigit;
using kzpic::EqualsNoCase;
using kzpic::PassQuoted;

namespace {

bool UsMarkAt(const std::string& p, size_t i) {
  return i + 4 <= p.size() && p[i] == '[' && (p[i + 1] == 'U' || p[i + 1] == 'u') &&
         (p[i + 2] == 'S' || p[i + 2] == 's') && p[i + 3] == ']';
}

bool IsPlaceholder(char c) { return c == '#' || c == '0' || c == '?'; }

char Filler(char placeholder) { return placeholder == '0' ? '0' : (placeholder == '?' ? ' ' : '\0'); }

// Splits a numeral into its sign, integer and fraction digits.
void SplitNumeral(const char* s, char sep2, bool& neg, std::string& ip, std::string& fp, bool& hasSep) {
  // Digits are copied as read, leading integer zeros and trailing fraction zeros included, and the
  // caller drops them; "-0.50" gives neg true, ip "0", fp "50", hasSep true.
  neg = false;
  hasSep = false;
  ip.clear();
  fp.clear();
  while (std::isspace(static_cast<unsigned char>(*s))) ++s;
  if (*s == '+') ++s;
  if (*s == '-') {
    neg = true;
    ++s;
  }
  while (IsDigit(*s)) ip += *s++;
  // The national separator counts as well as ".", since Text() may hold it after ToCountryFormat.
  if (*s == '.' || *s == sep2) {
    hasSep = true;
    ++s;
    while (IsDigit(*s)) fp += *s++;
  }
}

}  // namespace

void KZNUMBER::ToDisplayString(KZSTRING& out, const char* picture) const {
  // An empty number shows as an empty text whatever the picture.
  if (IsEmpty()) {
    out.KZSTRING::Str(nullptr);
    return;
  }
  if (IsSpecial()) {  // its word, whatever the picture
    out.KZSTRING::Str(Text());
    return;
  }
  static const char kGN[] = "0.###################";
  static const char kGF[] = "0.##";
  static const char kGC[] = "$#,##0.00;($#,##0.00)";
  bool us = false;
  std::string pic;
  // A picture that is not a named one is used as it stands; a "[US]" inside it is found by the
  // first pass below.
  if (!picture || !*picture || *picture == '*' || EqualsNoCase(picture, "GN")) pic = kGN;
  else if (EqualsNoCase(picture, "GF")) pic = kGF;
  else if (EqualsNoCase(picture, "GC")) pic = kGC;
  else if (EqualsNoCase(picture, "GN[US]")) pic = kGN, us = true;
  else if (EqualsNoCase(picture, "GF[US]")) pic = kGF, us = true;
  else if (EqualsNoCase(picture, "GC[US]")) pic = kGC, us = true;
  else pic = picture;

  const KZNATIONAL& nat = GetNationalSettings();
  bool neg, hasSep;
  std::string ip, fp;
  // The text is split with the national separator it may carry, even when the picture later asks
  // for the US settings.
  SplitNumeral(Text(), nat.decimal, neg, ip, fp, hasSep);
  // showSign says whether a '-' is written; the negative section clears it, because that section
  // shows the number without sign.
  bool showSign = neg;

  // First pass: the active section and what it asks for.
  size_t start = 0, end = pic.size();
  long intPlaces = 0, fracPlaces = 0;
  bool fracShown = false, percent = false, grouping = false, dot = false, inNegative = false;
  // First pass: counts the integer and fraction placeholders of the active section and notes '.',
  // '%' and ','; quoted texts and escapes are stepped over, so their characters count for nothing.
  for (size_t i = start; i < end;) {
    const char c = pic[i];
    if (c == '"' || c == '\'') {
      i = PassQuoted(pic, i, end, nullptr);
      continue;
    }
    if (c == '\\') {
      i += 2;
      continue;
    }
    if (UsMarkAt(pic, i)) {
      us = true;
      i += 4;
      continue;
    }
    if (c == ';') {
      // For a negative number, the first ';' that has something after it restarts the counts
      // behind it, so -2 with "0.00;(0.00)" uses "(0.00)"; a later ';', or any ';' for a
      // non-negative number, ends the active section there.
      if (neg && !inNegative && i + 1 < end) {
        start = i + 1;
        intPlaces = fracPlaces = 0;
        fracShown = percent = grouping = dot = false;
        inNegative = true;
        showSign = false;
        i = start;
        continue;
      }
      end = i;
      break;
    }
    if (IsPlaceholder(c)) {
      if (dot) {
        ++fracPlaces;
        // A '#' after the point is optional, while a '0' or '?' there makes the separator show
        // even when no fraction digits are left.
        if (c != '#') fracShown = true;
      } else {
        ++intPlaces;
      }
    } else if (c == '.') {
      dot = true;
    } else if (c == '%') {
      percent = true;
    } else if (c == ',') {
      grouping = true;
    }
    ++i;
  }
  if (end > pic.size()) end = pic.size();

  // A "[US]" anywhere in the picture, or a named picture with "[US]", switches the currency
  // symbol, both separators and the currency placement to the US ones.
  const char* symbol = us ? "$" : nat.currency;
  const char thousands = us ? ',' : nat.thousands;
  const char decimal = us ? '.' : nat.decimal;
  const unsigned char currencyFormat = us ? 0 : nat.currencyFormat;

  // The integer digits shown: all leading zeros go for a plain number; for
  // percent only those that a digit follows (0.001 shows as 0.1%).
  auto dropLeadingZeros = [](std::string& s, bool keepLast) {
    size_t z = 0;
    while (z < s.size() && s[z] == '0' && (!keepLast || z + 1 < s.size())) ++z;
    s.erase(0, z);
  };
  // scale is the position of the last nonzero fraction digit, so "1.2500" has scale 2; rounding is
  // needed only when the picture shows fewer decimals than that.
  long scale = 0;
  for (size_t k = 0; k < fp.size(); ++k)
    if (fp[k] != '0') scale = static_cast<long>(k) + 1;
  // Percent moves the point two places right by shifting two fraction digits, padded with zeros,
  // into the integer part: 0.5 gives ip "050", fp "", then ip "50"; scale drops by 2 to match.
  if (percent) {
    if (fp.empty() && !hasSep) hasSep = true;
    while (fp.size() < 2) fp += '0';
    ip += fp.substr(0, 2);
    fp.erase(0, 2);
    if (fp.empty()) hasSep = false;
    dropLeadingZeros(ip, true);
    scale -= 2;
  } else {
    dropLeadingZeros(ip, false);
  }
  // Rounding runs on the rebuilt numeral text, half away from zero: ip "2" and fp "345" with
  // "0.##" become "2.35".
  if (fracPlaces < scale) {
    std::string w = ip + "." + fp;
    kznum::RoundText(w, fracPlaces, true, '.');
    size_t p = w.find('.');
    ip = w.substr(0, p);
    fp = p == std::string::npos ? std::string() : w.substr(p + 1);
    // A carry can add an integer digit (9.996 becomes "10.00"), so ip is taken afresh and its
    // leading zeros are dropped again.
    dropLeadingZeros(ip, percent);
  }
  const long I = static_cast<long>(ip.size());

  // Second pass: the output.
  std::string o;
  long remaining = intPlaces;  // integer placeholders not yet reached
  long di = 0;                 // integer digits printed
  size_t fi = 0;               // fraction digits printed
  // signDone starts true when no sign is due, so sign() then writes nothing; otherwise the '-'
  // goes before the first placeholder or point reached.
  bool passedDot = false, signDone = !showSign;
  auto sign = [&] {
    if (!signDone) {
      o += '-';
      signDone = true;
    }
  };
  // With grouping, a thousands separator follows each digit that leaves a multiple of three digits
  // behind it, so 1234567 prints as 1,234,567.
  auto printInt = [&](long count) {
    for (long k = 0; k < count && di < I; ++k) {
      o += ip[static_cast<size_t>(di++)];
      long after = I - di;
      if (grouping && after > 0 && after % 3 == 0) o += thousands;
    }
  };
  for (size_t i = start; i < end;) {
    const char c = pic[i];
    if (c == '"' || c == '\'') {
      i = PassQuoted(pic, i, end, &o);
      continue;
    }
    if (c == '\\') {
      if (i + 1 < end) o += pic[i + 1];
      i += 2;
      continue;
    }
    if (UsMarkAt(pic, i)) {
      i += 4;
      continue;
    }
    if (c == '$') {
      // Bit 2 of the currency format puts a blank between symbol and digits: symbol then blank
      // before the integer placeholders, blank then symbol after them.
      if (currencyFormat & 2) {
        if (remaining > 0 && !passedDot) (o += symbol) += ' ';
        else (o += ' ') += symbol;
      } else {
        o += symbol;
      }
    } else if (c == ',') {
      // Grouping belongs to the whole picture.
    } else if (IsPlaceholder(c) && !passedDot) {
      sign();
      long digitsLeft = I - di;
      // Digits are right-aligned to the placeholders: the first placeholder reached takes every
      // digit the remaining ones cannot hold. For 12345 with "#,##0", it prints "12," and the next
      // three print one digit each; a placeholder with no digit left prints its filler.
      if (digitsLeft >= remaining) {
        printInt(digitsLeft - remaining + 1);
      } else if (char f = Filler(c)) {
        o += f;
      }
      --remaining;
    } else if (IsPlaceholder(c)) {
      sign();
      // Fraction digits go out left to right, one per placeholder; digits past the last
      // placeholder are not printed, and rounding above leaves only zeros there.
      if (fi < fp.size()) o += fp[fi++];
      else if (char f = Filler(c)) o += f;
    } else if (c == '.' && !passedDot) {
      sign();
      // Integer digits no placeholder took are shown here, never dropped.
      printInt(I - di);
      // The separator shows only when a fraction digit is left or a '0' or '?' follows it, so 2
      // with "0.##" shows "2".
      if (fi < fp.size() || fracShown) o += decimal;
      passedDot = true;
    } else {
      // Any other character is copied as it stands, '%' included, whose factor of 100 the first
      // pass already applied.
      o += c;
    }
    ++i;
  }
  out.KZSTRING::Str(o.c_str());
}
