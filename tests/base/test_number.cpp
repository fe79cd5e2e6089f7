// KZNUMBER: reading, canonical form, exact arithmetic, comparison,
// rounding, and the numeral helpers.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "base/kznumber.h"
#include "national_fixture.h"

namespace {

// Tests KZNUMBER, a KZSTRING subclass that holds a decimal numeral as text. Str reads the leading
// numeral of any text into a canonical form without extra zeros, plus sign or negative zero, while
// Raw stores text through KZSTRING::Str so other methods can be tested on uncanonical input. Add,
// Subtract, Multiply and Divide write exact results into a result number that may be one of the
// operands, and Compare orders values with empty lowest and NaN highest. Most tests run under
// NationalTest, where Use can switch to a comma decimal separator. The free helpers
// RoundNumberString, TruncateNumberString, CalculatedDataType and IsWholeNumeral work on plain
// buffers and strings.
KZNUMBER Num(const char* text) { return KZNUMBER(text); }

// A number holding the text exactly as given (no reading, no canonical form).
KZNUMBER Raw(const char* text) {
  KZNUMBER n;
  // Calling the base class Str directly skips KZNUMBER's override, which would read and
  // canonicalize the text.
  n.KZSTRING::Str(text);
  return n;
}

using NumberTest = NationalTest;

TEST_F(NumberTest, ReadsNumeralsIntoCanonicalForm) {
  // Reading stops at the first character that cannot continue the numeral, so "1e5" gives "1" and
  // "12,5" gives "12" under the default '.' separator; a sign with no digits gives empty, while a
  // lone "." gives "0".
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"  +12.50abc", "12.5"}, {" -5", "-5"},   {"-", ""},     {"abc", ""},   {".", "0"},
      {"007", "7"},            {"0.50", "0.5"}, {"-0", "0"},   {"-.5", "-0.5"}, {"-00.0500", "-0.05"},
      {"", ""},                {"1e5", "1"},    {"12,5", "12"}, {"100", "100"}, {"-0.000", "0"},
  };
  for (const Case& c : cases) {
    KZNUMBER n;
    n.Str(c.in);
    EXPECT_STREQ(n.Text(), c.out) << c.in;
  }
  KZNUMBER n;
  // Null leaves the number empty, and its type stays 2, the number type also reported for
  // KZTYPE_NUMBER below.
  n.Str(nullptr);
  EXPECT_TRUE(n.IsEmpty());
  EXPECT_EQ(n.DataType(), 2);
}

// NaN and the infinities a floating column may hold keep their words: read
// in any case, sorted around the numerals, shown whatever the picture,
// and never computed with.
TEST_F(NumberTest, NanAndInfinitiesKeepTheirWords) {
  // The words are read in any case with blanks around them, but any other character ("Infinityx",
  // "- Infinity") or a short form ("inf") gives empty.
  const std::pair<const char*, const char*> read[] = {
      {"NaN", "NaN"}, {" nan ", "NaN"}, {"Infinity", "Infinity"}, {"+INFINITY", "Infinity"},
      {"-Infinity", "-Infinity"}, {"Infinityx", ""}, {"- Infinity", ""}, {"inf", ""}};
  for (auto [in, out] : read) EXPECT_STREQ(Num(in).Text(), out) << in;

  const char* const ascending[] = {"", "-Infinity", "-100", "-5", "0", "7", "Infinity", "NaN"};
  // Every pair, including each value with itself, must compare by its position in the ascending
  // list.
  for (size_t i = 0; i < std::size(ascending); ++i)
    for (size_t j = 0; j < std::size(ascending); ++j)
      EXPECT_EQ(Num(ascending[i]).Compare(Num(ascending[j])), i < j ? -1 : (i > j ? 1 : 0))
          << ascending[i] << " against " << ascending[j];

  KZNUMBER r, shown;
  // A special operand empties the result, the display picture is ignored, and Round and TrimZeros
  // leave the word as it is.
  for (const char* special : {"NaN", "Infinity", "-Infinity"}) {
    Num(special).Add(Num("1"), r);
    EXPECT_TRUE(r.IsEmpty()) << special;
    Num("2").Divide(Num(special), r);
    EXPECT_TRUE(r.IsEmpty()) << special;
    Num(special).ToDisplayString(shown, "$#,##0.00");
    EXPECT_STREQ(shown.Text(), special);
    KZNUMBER n = Num(special);
    n.Round(2);
    n.TrimZeros();
    EXPECT_STREQ(n.Text(), special);
  }
}

TEST_F(NumberTest, NationalDecimalSeparatorIsReadAndKept) {
  Use(European());
  // Under a comma separator both ',' and '.' are read, and the comma is kept in the text.
  EXPECT_STREQ(Num("12,50").Text(), "12,5");
  EXPECT_STREQ(Num("12.50").Text(), "12.5");
  // Arithmetic and comparison accept it and write ".".
  KZNUMBER r;
  // The result is written with '.', even though an operand used ','.
  Num("12,5").Add(Num("0.25"), r);
  EXPECT_STREQ(r.Text(), "12.75");
  EXPECT_EQ(Raw("1,50").Compare(Raw("1.5")), 0);
  EXPECT_EQ(Raw("1,51").Compare(Raw("1.5")), 1);

  KZNUMBER c = Raw("3.25");
  // ToCountryFormat turns '.' into the national separator; a second call and a numeral without a
  // point change nothing.
  c.ToCountryFormat();
  EXPECT_STREQ(c.Text(), "3,25");
  c.ToCountryFormat();  // already national
  EXPECT_STREQ(c.Text(), "3,25");
  KZNUMBER whole = Raw("12");
  whole.ToCountryFormat();
  EXPECT_STREQ(whole.Text(), "12");
}

TEST_F(NumberTest, TrimZerosAndFloatKeepTheirForms) {
  KZNUMBER n = Raw("-000.500");
  // A single zero stays before the point and the sign stays on a nonzero value, so "-000.500"
  // becomes "-0.5".
  n.TrimZeros();
  EXPECT_STREQ(n.Text(), "-0.5");
  n = Raw("-.");
  n.TrimZeros();
  EXPECT_STREQ(n.Text(), "0");
  n = Raw("");
  n.TrimZeros();
  EXPECT_STREQ(n.Text(), "");
  // Float stores the long double's text as it is.
  n.Float(0.5L);
  EXPECT_STREQ(n.Text(), ".5");
  // Zero is stored as "0" rather than as an empty fraction.
  n.Float(0.0L);
  EXPECT_STREQ(n.Text(), "0");
}

TEST_F(NumberTest, ArithmeticIsExact) {
  struct Case {
    char op;
    const char* a;
    const char* b;
    const char* r;
  } cases[] = {
      {'+', "0.1", "0.2", "0.3"},
      {'+', "-2", "5", "3"},
      {'+', "99.99", "0.01", "100"},
      {'+', "-0.5", "-0.5", "-1"},
      {'+', ".5", "3.00", "3.5"},
      {'-', "5", "7", "-2"},
      {'-', "-3", "-3", "0"},
      {'-', "-3", "2", "-5"},
      {'-', "3", "-2", "5"},
      {'-', "1000", "0.001", "999.999"},
      {'*', "1.5", "0.02", "0.03"},
      {'*', "-5", "0", "0"},
      {'*', "0.25", "-4", "-1"},
      {'*', "99999999999999999999", "99999999999999999999", "9999999999999999999800000000000000000001"},
      // Products whose digits are all fraction digits, or end in zeros.
      {'*', "0.00000001", "-0.00000001", "-0.0000000000000001"},
      {'*', "0.0001", "0.0002", "0.00000002"},
      {'*', "12345678", "0.00000001", "0.12345678"},
      {'*', "-99999999.99999999", "-99999999.99999999", "9999999999999998.0000000000000001"},
      {'*', "2.5", "4", "10"},
      {'*', "-0", "-7.5", "0"},
      {'*', "-1", "1", "-1"},
      {'/', "10", "4", "2.5"},
      {'/', "1", "3", "0.3333333333333333"},
      {'/', "2", "3", "0.6666666666666667"},
      {'/', "1", "0", ""},
      {'/', "0", "5", "0"},
      {'/', "-1", "8", "-0.125"},
      {'/', "1", "0.001", "1000"},
      {'/', "0.001", "1", "0.001"},
      {'/', "1", "3.000", "0.3333333333333333"},
      {'/', "1.00001", "3", "0.333336666666666666667"},  // 16 + 5 decimals
      // Correct rounding: 1/7 = 0.142857142857142857..., the 17th digit is 8.
      {'/', "1", "7", "0.1428571428571429"},
      // Exact ties go to even: 1/2^17 and 3/2^17 have 17 decimals ending in 5.
      {'/', "1", "131072", "0.0000076293945312"},
      {'/', "3", "131072", "0.0000228881835938"},
      // Above a tie (5 then a nonzero digit) rounds up.
      {'/', "1", "131071.9999999999", "0.0000076293945313"},
      {'/', "123456789012345678901234567890", "0.0000000000000000000000000001",
       "1234567890123456789012345678900000000000000000000000000000"},
  };
  for (const Case& c : cases) {
    KZNUMBER a = Num(c.a), b = Num(c.b), r;
    // Operands pass through Num first, so they are canonical; results drop trailing fraction
    // zeros, so 1.5 times 0.02 gives 0.03, and division by zero gives empty.
    switch (c.op) {
      case '+': a.Add(b, r); break;
      case '-': a.Subtract(b, r); break;
      case '*': a.Multiply(b, r); break;
      default: a.Divide(b, r); break;
    }
    EXPECT_STREQ(r.Text(), c.r) << c.a << ' ' << c.op << ' ' << c.b;
  }
}

TEST_F(NumberTest, LongOperands) {
  // Hundreds of digits: (10^200 + 1) * (10^200 - 1) = 10^400 - 1.
  const std::string nines200(200, '9'), nines400(400, '9');
  const std::string plusOne = "1" + std::string(199, '0') + "1";
  KZNUMBER a = Num(plusOne.c_str()), b = Num(nines200.c_str()), r;
  a.Multiply(b, r);
  EXPECT_EQ(std::string(r.Text()), nines400);
  KZNUMBER q;
  // Dividing back by b recovers the 201-digit plusOne exactly.
  r.Divide(b, q);
  EXPECT_EQ(std::string(q.Text()), plusOne);
  r.Add(Num("1"), q);
  EXPECT_EQ(std::string(q.Text()), "1" + std::string(400, '0'));
  // Subtracting 0.000000001 from 10^400 borrows through every digit, leaving 400 nines and nine
  // fraction nines.
  q.Subtract(Num("0.000000001"), r);
  EXPECT_EQ(std::string(r.Text()), nines400 + ".999999999");
  EXPECT_EQ(r.Compare(q), -1);
  EXPECT_EQ(q.Compare(r), 1);
  // Leading zeros and long fractions compare by value.
  EXPECT_EQ(Raw("000000000000123.50000000000000").Compare(Raw("123.5")), 0);
  EXPECT_EQ(Raw("-000000000000123.50000000000001").Compare(Raw("-123.5")), -1);
  EXPECT_EQ(Raw("12345678901234567890.5").Compare(Raw("12345678901234567890.49999999999")), 1);
}

TEST_F(NumberTest, EmptyOperandsAndAliasedResults) {
  KZNUMBER empty, one = Num("1"), r = Num("5");
  // An empty operand on either side empties the result, even though r held 5.
  empty.Add(one, r);
  EXPECT_TRUE(r.IsEmpty());
  one.Multiply(empty, r);
  EXPECT_TRUE(r.IsEmpty());
  empty.Divide(one, r);
  EXPECT_TRUE(r.IsEmpty());

  KZNUMBER x = Num("2.5");
  // Each operation is correct when the result and both operands are one object: 2.5 + 2.5 = 5, 5 ×
  // 5 = 25, 25 / 25 = 1 and 1 − 1 = 0.
  x.Add(x, x);
  EXPECT_STREQ(x.Text(), "5");
  x.Multiply(x, x);
  EXPECT_STREQ(x.Text(), "25");
  x.Divide(x, x);
  EXPECT_STREQ(x.Text(), "1");
  x.Subtract(x, x);
  EXPECT_STREQ(x.Text(), "0");
}

TEST_F(NumberTest, CompareOrdersByValue) {
  struct Case {
    const char* a;
    const char* b;
    long r;
  } cases[] = {
      {"-1", "0", -1},     {"10", "9.99", 1},  {"1.5", "1.45", 1}, {"", "-1000", -1}, {"-1000", "", 1},
      {"", "", 0},         {"-2", "-10", 1},   {"3.00", "3", 0},   {"-0", "0", 0},     {".5", "0.5", 0},
      {"007", "7", 0},     {"0.1", "0.09", 1}, {"-0.1", "-0.09", -1}, {"2", "2.0001", -1},
  };
  // Raw keeps uncanonical forms such as "007", "-0" and ".5", so Compare itself must treat them by
  // value.
  for (const Case& c : cases) EXPECT_EQ(Raw(c.a).Compare(Raw(c.b)), c.r) << c.a << " vs " << c.b;

  // Every pair of a ladder of values in many forms, each held in a buffer of
  // its own size and in a roomy one (numerals are read word by word where
  // the buffer allows).
  const std::vector<std::vector<const char*>> ladder = {
      {"-12345678901234567.5"},
      {"-1234567890123456"},
      {"-123456789012345.5", "-123456789012345.50"},
      {"-123456789012345"},
      {"-99.99"},
      {"-99.9", "-099.90"},
      {"-9"},
      {"-0.5", "-.5", "-0.50"},
      {"0", "-0", "0.000", "00", "-00.0"},
      {"0.25", ".25"},
      {"1", "001", "1.0", "+1", " 1"},
      {"7.5"},
      {"10"},
      {"99999999.5"},
      {"100000000"},
      {"123456789012345", "0123456789012345"},
      {"123456789012345.1"},
      {"1234567890123456"},
      {"12345678901234567"},
  };
  // Each rung is greater than the one before it, and every form within a rung equals the others;
  // room 0 keeps Raw's own buffer, while 48 and 49 resize it.
  for (size_t i = 0; i < ladder.size(); ++i)
    for (size_t j = 0; j < ladder.size(); ++j)
      for (const char* x : ladder[i])
        for (const char* y : ladder[j])
          for (unsigned long room : {0UL, 48UL, 49UL}) {
            KZNUMBER a = Raw(x), b = Raw(y);
            if (room) {
              a.Resize(room);
              b.Resize(room);
            }
            if (room == 49) {
              // Digits left past the NUL by a longer earlier value.
              for (KZNUMBER* n : {&a, &b}) {
                // The buffer is filled with '7' and ended with a NUL, then the value and its NUL
                // are copied over the start, so stray digits follow the real end.
                std::memset(n->Buffer(), '7', room - 1);
                n->Buffer()[room - 1] = '\0';
                std::memcpy(n->Buffer(), n == &a ? x : y, std::strlen(n == &a ? x : y) + 1);
              }
            }
            // The expected sign comes from the rung indexes alone, whatever forms and room are
            // used.
            const long want = i < j ? -1 : (i > j ? 1 : 0);
            EXPECT_EQ(a.Compare(b), want) << x << " vs " << y << " in " << room;
          }
}

TEST_F(NumberTest, RoundAndTruncateNumeralStrings) {
  struct Case {
    const char* in;
    long places;
    const char* rounded;
    const char* truncated;
  } cases[] = {
      {"2.345", 2, "2.35", "2.34"},  {"9.996", 2, "10.00", "9.99"}, {"149", -2, "100", "100"},
      {"150", -2, "200", "100"},     {"49", -2, "0", "0"},          {"50", -2, "100", "0"},
      {"2.54", 0, "3.00", "2.00"},   {"-0.5", 0, "-1.0", "-0.0"},   {"2.59", 1, "2.6", "2.5"},
      {"9.5", 0, "10.0", "9.0"},     {"-950", -2, "-1000", "-900"}, {"-49", -2, "0", "0"},
      {".5", 0, "1.0", ".0"},        {"2.5", 3, "2.5", "2.5"},      {"999", -3, "1000", "0"},
  };
  for (const Case& c : cases) {
    // Both helpers work in place, and buf has room for a longer result such as "10.00" from
    // "9.996"; rounding takes halves away from zero and keeps the fraction width, so "2.54" at 0
    // places becomes "3.00".
    char buf[32];
    std::strcpy(buf, c.in);
    EXPECT_STREQ(RoundNumberString(buf, c.places), c.rounded) << c.in << " " << c.places;
    std::strcpy(buf, c.in);
    EXPECT_STREQ(TruncateNumberString(buf, c.places), c.truncated) << c.in << " " << c.places;
  }
  // Places at the limits of long: all digits kept, or all of them gone.
  const struct {
    const char* in;
    long places;
    const char* want;
  } limits[] = {
      {".5", LONG_MIN, "0"},       {"5", LONG_MAX, "5"},         {"-9.95", LONG_MIN, "0"},
      {"-9.95", LONG_MAX, "-9.95"}, {"5", LONG_MIN + 1, "0"},     {"99.5", LONG_MAX - 1, "99.5"},
  };
  for (const auto& c : limits) {
    char buf[32];
    std::strcpy(buf, c.in);
    EXPECT_STREQ(RoundNumberString(buf, c.places), c.want) << c.in << " " << c.places;
    KZNUMBER n = Raw(c.in);
    n.Round(c.places);
    EXPECT_STREQ(n.Text(), c.want) << c.in << " " << c.places;
    std::strcpy(buf, c.in);
    // Large positive places keep every digit, while LONG_MIN and LONG_MIN + 1 drop them all,
    // leaving "0".
    const bool all = c.places > 0;
    EXPECT_STREQ(TruncateNumberString(buf, c.places), all ? c.in : "0") << c.in << " " << c.places;
    n = Raw(c.in);
    n.Truncate(c.places);
    EXPECT_STREQ(n.Text(), all ? c.in : "0") << c.in << " " << c.places;
  }
  char empty[1] = "";
  EXPECT_STREQ(RoundNumberString(empty, 2), "");
  // An empty buffer gives empty, and a null buffer returns null.
  EXPECT_EQ(RoundNumberString(nullptr, 2), nullptr);
}

TEST_F(NumberTest, RoundGrowsTheBufferWhenTheNumeralGrows) {
  // A buffer exactly as large as "9.5" must take "10.0".
  KZNUMBER n = Raw("9.5");
  // Size 4 is three characters plus the NUL, so "10.0" only fits if Round enlarges the buffer.
  ASSERT_EQ(n.Size(), 4u);
  n.Round(0);
  EXPECT_STREQ(n.Text(), "10.0");
  n = Raw("99.96");
  n.Round(1);
  EXPECT_STREQ(n.Text(), "100.0");
  n = Raw("2.59");
  n.Truncate(1);
  EXPECT_STREQ(n.Text(), "2.5");
  KZNUMBER empty;
  empty.Round(2);
  // Rounding an empty number leaves it empty.
  EXPECT_TRUE(empty.IsEmpty());
}

TEST_F(NumberTest, PrecisionScale) {
  struct Case {
    const char* in;
    long p, s;
  } cases[] = {{"0.05", 2, 2}, {"120", 3, 0}, {"-12.340", 4, 2}, {"", 0, 0}, {"3.00", 1, 0}, {"0", 0, 0}};
  // Trailing fraction zeros are not counted, so "-12.340" gives 4 and 2 and "3.00" gives 1 and 0,
  // while "0" and "" give 0 and 0.
  for (const Case& c : cases) {
    long p = -1, s = -1;
    Raw(c.in).PrecisionScale(p, s);
    EXPECT_EQ(p, c.p) << c.in;
    EXPECT_EQ(s, c.s) << c.in;
  }
}

TEST_F(NumberTest, CalculatedDataType) {
  struct Case {
    const char* in;
    long type;
    const char* after;
  } cases[] = {
      {"12.5", 2, "12.5"},  {"\"abc\"", 1, "abc"}, {"'x y'", 1, "x y"}, {"1e5", 1, "1e5"}, {"+", 2, "+"},
      {"-", 2, "-"},        {".", 2, "."},         {"", 1, ""},         {"\"", 1, "\""},   {"12,5", 1, "12,5"},
      {"'abc\"", 1, "'abc\""},
  };
  // Numerals and a bare sign or point give 2 and stay unchanged; text in matching quotes gives 1
  // with the quotes removed; anything else, including a lone or unmatched quote, gives 1
  // unchanged.
  for (const Case& c : cases) {
    KZSTRING s;
    s.Str(c.in);
    EXPECT_EQ(CalculatedDataType(s), c.type) << c.in;
    EXPECT_STREQ(s.Text(), c.after) << c.in;
  }
}

// A whole numeral is what Str reads with nothing left over.
TEST_F(NumberTest, IsWholeNumeral) {
  const std::pair<const char*, bool> cases[] = {
      {"12", true},     {" -1.5 ", true}, {"+3", true},     {".5", true},  {"5.", true},
      {"+-2", true},    {"12abc", false}, {"1' OR 1", false}, {"", false},  {"-", false},
      {".", false},     {"1 2", false},   {"1e5", false},   {"12,5", false}, {nullptr, false},
  };
  // Blanks around the numeral and "+-2" are accepted, but "1 2", "1e5" and "12,5" leave characters
  // unread.
  for (const auto& [text, whole] : cases) EXPECT_EQ(IsWholeNumeral(text), whole) << (text ? text : "null");
}

TEST_F(NumberTest, CreatedThroughTheValueInterface) {
  KZSTRING* raw = nullptr;
  // Create hands over the new value through the out pointer, and unique_ptr deletes it through
  // KZSTRING.
  KZSTRING::Create(&raw, KZTYPE_NUMBER, 0);
  std::unique_ptr<KZSTRING> v(raw);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->DataType(), 2);
  v->Str(" 0012.500 ");
  EXPECT_STREQ(v->Text(), "12.5");
  KZSTRING edit;
  // With the "GC" picture, the edit text is the plain numeral while the display text adds the
  // currency sign and two decimals from the fixture's settings.
  v->ToEditString(edit, "GC");
  EXPECT_STREQ(edit.Text(), "12.5");
  v->ToDisplayString(edit, "GC");
  EXPECT_STREQ(edit.Text(), "$12.50");
}

}  // namespace
