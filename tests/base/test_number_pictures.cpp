// Number pictures: named formats, placeholders, sections, grouping,
// currency and percent, with injected national settings.
#include <gtest/gtest.h>

#include <string>

#include "base/kznumber.h"
#include "national_fixture.h"

namespace {

// One table row: the number's text as handed to KZNUMBER, the picture passed to ToDisplayString
// (null allowed), and the exact text expected back.
struct Case {
  const char* number;
  const char* picture;
  const char* shown;
};

class NumberPictureTest : public NationalTest {
protected:
  // Each row gets a fresh KZNUMBER. The output is preset to "stale", so the row expecting ""
  // proves that ToDisplayString replaces earlier text. A null picture is printed as "(null)"
  // because streaming a null char pointer is not allowed.
  static void Check(const Case* cases, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      KZNUMBER v;
      // Sets the value as text through the KZSTRING base. The GN rows show that a form such as
      // "3.00" keeps its trailing zeros.
      v.KZSTRING::Str(cases[i].number);
      KZSTRING out;
      out.Str("stale");
      v.ToDisplayString(out, cases[i].picture);
      EXPECT_STREQ(out.Text(), cases[i].shown) << cases[i].number << " in " << (cases[i].picture ? cases[i].picture : "(null)");
    }
  }
};

// Halves round away from zero: "2.5" and "-2.5" with "0" give "3" and "-3". "%" multiplies by 100
// first, so "0.05" gives "5%". An escaped "\%" is a literal and does not scale, so 0.5 rounds to
// "1%". An empty negative section falls back to the first with its minus sign.
TEST_F(NumberPictureTest, UnitedStatesSettings) {
  const Case cases[] = {
      {"1234567.891", "GN", "1234567.891"},
      {"1234567.891", nullptr, "1234567.891"},
      {"1234567.891", "*x", "1234567.891"},
      {"1234567.891", "gf", "1234567.89"},
      {"1234567.891", "GC", "$1,234,567.89"},
      {"-1234.5", "GC", "($1,234.50)"},
      {"0", "0.00", "0.00"},
      {"0.5", "#.##", ".5"},
      {"5", "000", "005"},
      {"5", "???", "  5"},
      {"0.05", "0%", "5%"},
      {"0.5", "0%", "50%"},
      {"1.5", "0.0%", "150.0%"},
      {"-0.25", "0%", "-25%"},
      {"12", "0%", "1200%"},
      {"-0.5", ".##", "-.5"},
      {"-3", "0.00", "-3.00"},
      {"1234567", "#,##0", "1,234,567"},
      {"999", "#,##0", "999"},
      {"-1234", "#,##0", "-1,234"},
      {"1234567.5", "#,###.00", "1,234,567.50"},
      {"2.5", "0.0 \"kg\"", "2.5 kg"},
      {"2.5", "0.0 'it''s'", "2.5 it's"},
      {"0.5", "0\\%", "1%"},
      {"1.5", "0.0??", "1.5  "},
      {"2.5", "0", "3"},
      {"-2.5", "0", "-3"},
      {"0.996", "#.##", "1.00"},
      {"9.999", "0.00", "10.00"},
      {"-5", "0;", "-5"},
      {"-5", "0.00;(0.00)", "(5.00)"},
      {"0", "0.00;(0.00)", "0.00"},
      {"5", "0.00;(0.00);zero", "5.00"},
      {"-5", "0.00;(0.00);zero", "(5.00)"},
      {"3.00", "GN", "3.00"},
      {".5", "GN", "0.5"},
      {"", "GC", ""},
  };
  Check(cases, std::size(cases));
}

// With no 0 or # before the point, integer digits still print in full, and a lone comma still
// groups: "1234.5" with ",.#" gives "1,234.5".
TEST_F(NumberPictureTest, IntegerDigitsShowWithoutIntegerPlaceholders) {
  const Case cases[] = {
      {"12.5", ".##", "12.5"},
      {"-12.5", ".##", "-12.5"},
      {"1234.5", ",.#", "1,234.5"},
      {"0.5", ".##", ".5"},
  };
  Check(cases, std::size(cases));
}

// These are European settings. "[US]", in either case and before or after the picture, switches
// back to US separators and symbol. The input "1234,5" is read with the national decimal comma.
TEST_F(NumberPictureTest, NationalSettingsAndTheirUsForms) {
  platform::CountryInfo c = European();
  c.currencyFormat = 2;  // blank between symbol and amount
  Use(c);
  const Case cases[] = {
      {"1234.5", "GC", "DM 1.234,50"},
      {"-1234.5", "GC", "(DM 1.234,50)"},
      {"1234.5", "GC[US]", "$1,234.50"},
      {"1234.5", "gn[us]", "1234.5"},
      {"1234.5", "GF", "1234,5"},
      {"1234.5", "#,##0.00$", "1.234,50 DM"},
      {"1234.5", "[US]#,##0.00", "1,234.50"},
      {"1234,5", "0.00", "1234,50"},
      {"0.5", "0%", "50%"},
  };
  Check(cases, std::size(cases));
}

}  // namespace
