// Column values as text over hand-built descriptor entries.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "db2bridge/coltext.h"
#include "db2client/values.h"

namespace {

// A descriptor area with one entry whose buffer holds `bytes`.
struct OneColumn {
  alignas(8) unsigned char block[64 + 4096] = {};
  EsqlDescArea* area() { return reinterpret_cast<EsqlDescArea*>(block); }

  OneColumn(int16_t type, int16_t len, const std::vector<unsigned char>& bytes, int16_t ind = 0) {
    EsqlDescArea* a = area();
    std::memcpy(a->sqldaid, "SQLDA   ", 8);
    a->sqldabc = static_cast<int32_t>(EsqlDescSize(1));
    a->sqln = a->sqld = 1;
    EsqlVar& v = a->sqlvar[0];
    v.sqltype = type;
    v.sqllen = len;
    v.sqldata = 64;
    v.sqlind = 56;
    std::memcpy(block + 56, &ind, 2);
    std::memcpy(block + 64, bytes.data(), bytes.size());
  }

  // The text, or "<null>".
  std::string Text(long* rc = nullptr) {
    char temp[vlmdb2::kTempSize];
    char* data = nullptr;
    long r = vlmdb2::ColumnText(area(), 0, temp, &data);
    if (rc) *rc = r;
    return data ? std::string(data) : std::string("<null>");
  }
};

std::vector<unsigned char> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

std::vector<unsigned char> Prefixed(int16_t n, const std::string& s) {
  std::vector<unsigned char> b(2 + s.size());
  std::memcpy(b.data(), &n, 2);
  std::memcpy(b.data() + 2, s.data(), s.size());
  return b;
}

template <typename T>
std::vector<unsigned char> Raw(T v) {
  std::vector<unsigned char> b(sizeof v);
  std::memcpy(b.data(), &v, sizeof v);
  return b;
}

// One entry's type, length and buffer, and the text it must give.
struct TextCase {
  int16_t type;
  int16_t len;
  std::vector<unsigned char> bytes;
  const char* text;
};

template <size_t N>
void ExpectTexts(const TextCase (&cases)[N]) {
  for (const auto& c : cases) {
    OneColumn col(c.type, c.len, c.bytes);
    EXPECT_EQ(col.Text(), c.text) << "type " << c.type << " length " << c.len;
  }
}

constexpr int16_t Dec(int p, int s) { return static_cast<int16_t>(p | s << 8); }

TEST(ColumnText, PackedDecimals) {
  const TextCase cases[] = {
      {485, Dec(5, 2), {0x00, 0x12, 0x0C}, "1.2"},
      {485, Dec(5, 2), {0x00, 0x00, 0x5D}, "-0.05"},
      {485, Dec(5, 2), {0x10, 0x00, 0x0C}, "100"},
      {485, Dec(5, 2), {0x00, 0x00, 0x0D}, "0"},           // negative zero has no sign
      {485, Dec(3, 3), {0x50, 0x0C}, ".5"},                // odd precision = scale: no units digit
      {485, Dec(4, 4), {0x05, 0x00, 0x0C}, "0.5"},         // even: the pad nibble is the units digit
      {485, Dec(4, 2), {0x01, 0x23, 0x4C}, "12.34"},       // even precision, pad nibble first
      {485, Dec(3, 0), {0x12, 0x3F}, "123"},               // F is positive
      {485, Dec(3, 0), {0x12, 0x3A}, "123"},               // A is positive
      {485, Dec(3, 0), {0x12, 0x3E}, "123"},               // E is positive
      {485, Dec(3, 0), {0x12, 0x3B}, "-123"},              // B is negative
      {485, Dec(3, 0), {0x00, 0x7D}, "-7"},
      {489, Dec(5, 1), {0x00, 0x31, 0x4C}, "31.4"},        // decoded like DECIMAL
      {505, Dec(5, 0), {0x00, 0x00, 0x0C}, "0"},
      {485, Dec(19, 0), {0x12, 0x34, 0x56, 0x78, 0x90, 0x12, 0x34, 0x56, 0x78, 0x9D}, "-1234567890123456789"},
  };
  ExpectTexts(cases);
}

TEST(ColumnText, PackedDecimalsReadBackWhatTheClientPacks) {
  struct Case {
    const char* numeral;
    int p, s;
    const char* text;
  } cases[] = {
      {"1.20", 5, 2, "1.2"},        {"-0.05", 5, 2, "-0.05"}, {"0.00", 9, 2, "0"},
      {"-12345.6789", 9, 4, "-12345.6789"}, {"99999999999999999999999999.99999", 31, 5, "99999999999999999999999999.99999"},
      {"7", 1, 0, "7"},             {"-0.5", 2, 2, "-0.5"},   {"100", 19, 0, "100"},
  };
  for (const auto& c : cases) {
    std::vector<unsigned char> packed((c.p + 2) / 2);
    ASSERT_EQ(db2c::PackDecimal(c.numeral, c.p, c.s, packed.data()), db2c::Conv::Ok) << c.numeral;
    OneColumn col(485, Dec(c.p, c.s), packed);
    EXPECT_EQ(col.Text(), c.text) << c.numeral;
  }
  std::vector<unsigned char> packed(3);
  EXPECT_EQ(db2c::PackDecimal("1000.5", 5, 2, packed.data()), db2c::Conv::OutOfRange);
}

TEST(ColumnText, CharacterTypes) {
  const TextCase cases[] = {
      {453, 5, Bytes("     "), " "},                     // blank CHAR: one blank
      {453, 5, Bytes("ab   "), "ab"},
      {453, 5, Bytes(" a b "), " a b"},
      {469, 3, Bytes("      "), ""},                     // blank GRAPHIC: empty
      {449, 10, Prefixed(3, "ABCdefg"), "ABC"},          // after the 2-byte prefix
      {449, 10, Prefixed(0, ""), ""},
      {449, 4, Prefixed(900, "ABCD"), "ABCD"},           // a prefix beyond the buffer is cut to it
      {457, 100, Prefixed(5, "hello world"), "hello"},
      {465, 4, Prefixed(2, "xyz"), "xy"},
      {477, 8, {2, 'h', 'i', 'X', 'X'}, "hi"},           // one-byte prefix
      {461, 8, Bytes("zeroend"), "zeroend"},
      {385, 10, Bytes("2024-01-05"), "2024-01-05"},
      {389, 8, Bytes("13.45.30"), "13.45.30"},
      {393, 26, Bytes("2024-01-05-13.45.30.000001"), "2024-01-05-13.45.30.000001"},
  };
  ExpectTexts(cases);
}

TEST(ColumnText, Numbers) {
  const TextCase cases[] = {
      {481, 8, Raw(2.5), "2.5"},
      {481, 8, Raw(3.0), "3"},
      {481, 8, Raw(-0.25), "-0.25"},
      {481, 8, Raw(0.1), "0.1"},
      {481, 8, Raw(1e-7), "0.0000001"},                   // six decimals would give 0
      {481, 8, Raw(123456789.125), "123456789.125"},
      {497, 4, Raw<int32_t>(-123), "-123"},
      {497, 4, Raw<int32_t>(2147483647), "2147483647"},
      {501, 2, Raw<int16_t>(-7), "-7"},
  };
  ExpectTexts(cases);
}

// A plain numeral (the engine's numbers have no exponent) that reads back
// to the same double, at both ends of the range too; NaN and the
// infinities as the server spells them.
TEST(ColumnText, FloatTextReadsBackToTheSameDouble) {
  for (double d : {1e-300, 1.0 / 3, 2.0 / 3 * 1e-5, 6.02214076e23, -1.7976931348623157e308, 5e-324, 1e300,
                   -2.2250738585072014e-308, 1.7976931348623157e308, -4.9406564584124654e-324}) {
    OneColumn col(481, 8, Raw(d));
    std::string t = col.Text();
    EXPECT_LT(t.size(), vlmdb2::kTempSize);
    EXPECT_EQ(t.find_first_not_of("-0123456789."), std::string::npos) << t;
    EXPECT_EQ(std::strtod(t.c_str(), nullptr), d) << t;
  }
  const std::pair<double, const char*> special[] = {{std::nan(""), "NaN"},
                                                    {HUGE_VAL, "Infinity"},
                                                    {-HUGE_VAL, "-Infinity"}};
  for (auto [d, text] : special) EXPECT_EQ(OneColumn(481, 8, Raw(d)).Text(), text);
}

TEST(ColumnText, NullsAndUnknownTypes) {
  OneColumn nullInt(497, 4, Raw<int32_t>(5), -1);
  EXPECT_EQ(nullInt.Text(), "<null>");
  OneColumn notNullable(496, 4, Raw<int32_t>(5), -1);  // the indicator counts only for nullable types
  EXPECT_EQ(notNullable.Text(), "5");
  long rc = 0;
  OneColumn bigint(493, 8, Raw<int64_t>(5));
  EXPECT_EQ(bigint.Text(&rc), "<null>");
  EXPECT_EQ(rc, 101);
}

}  // namespace
