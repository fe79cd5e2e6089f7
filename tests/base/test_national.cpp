// National settings from the user profile, the date and time pictures of
// DateTimeToString and CheckFormatForDateAndTime.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/kznational.h"
#include "national_fixture.h"

namespace {

// A profile file in the temporary directory, removed afterwards.
class TempProfile {
public:
  // Tests the national settings read from a user profile file, the process-wide copy of them, the
  // text DateTimeToString builds from dates and pictures, and how CheckFormatForDateAndTime
  // classifies pictures. TempProfile writes profile text to a unique temporary file and deletes it
  // when destroyed; tests either read that file with ReadCountryInfoFrom or point USER_INI at it
  // before the first NationalSettings call. The picture tests run under NationalTest, where Use
  // changes the settings DateTimeToString follows, and DateTimePictureTest::Check compares each
  // Shown row with its expected text. The expected texts are the rules: named G formats, picture
  // codes, literals, clamping and cutting.
  explicit TempProfile(const std::string& text) {
    char name[] = "/tmp/national_XXXXXX";
    // mkstemp replaces the X characters with a unique suffix and opens the file; the descriptor is
    // closed at once because the text is written through an ofstream on the same path.
    int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    if (fd >= 0) close(fd);
    m_path = name;
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before any test reads it.
    std::ofstream(m_path) << text;
  }
  ~TempProfile() { std::remove(m_path.c_str()); }
  const char* path() const { return m_path.c_str(); }

private:
  std::string m_path;
};

// Both sections set iDate and the tests expect dateOrder 1, so the PM_National value is the one
// read; sCurrency is longer than its field and iCurrency exceeds a byte, to show the cuts checked
// later.
const char kProfile[] =
    "[PM_SystemFonts]\n"
    "iDate=2\n"
    "[PM_National]\n"
    "iDate=1\n"
    "iTime=1\n"
    "sDate=-\n"
    "sTime=.\n"
    "sCurrency=ABCDEFGHIJ\n"
    "sThousand=.\n"
    "sDecimal=,\n"
    "iCurrency=258\n"
    "iDigits=3\n";

// The first use of the settings loads them once, whole, for every thread
// that arrives at the same time.
TEST(NationalSettings, FirstLoadFromTheProfileIsSharedByAllThreads) {
  TempProfile ini(kProfile);
  // The variable is set before the first NationalSettings call of the process, since the test
  // expects that call to load from this file.
  setenv("USER_INI", ini.path(), 1);
  std::vector<platform::CountryInfo> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&seen, i] { seen[i] = platform::NationalSettings(); });
  for (std::thread& t : threads) t.join();
  // Unsetting after the joins does not change the loaded settings, as the checks below show.
  unsetenv("USER_INI");
  for (const platform::CountryInfo& c : seen) {
    EXPECT_EQ(c.dateOrder, 1);
    EXPECT_STREQ(c.currency, "ABCD");
    EXPECT_EQ(c.decimal, ',');
  }
  // Never read again while the process runs.
  EXPECT_EQ(&platform::NationalSettings(), &GetNationalSettings());
  EXPECT_EQ(GetNationalSettings().dateOrder, 1);
}

TEST(NationalSettings, ProfileOverridesTheUnitedStatesDefaults) {
  TempProfile ini(kProfile);
  // ReadCountryInfoFrom reads the given path and returns the result by value.
  platform::CountryInfo c = platform::ReadCountryInfoFrom(ini.path());
  EXPECT_EQ(c.dateOrder, 1);
  EXPECT_EQ(c.clock, 1);
  EXPECT_EQ(c.dateSep, '-');
  EXPECT_EQ(c.timeSep, '.');
  EXPECT_STREQ(c.currency, "ABCD");  // cut to the field's four characters
  EXPECT_EQ(c.thousands, '.');
  EXPECT_EQ(c.decimal, ',');
  EXPECT_EQ(c.currencyFormat, 2);  // 258 cut to a byte
  EXPECT_EQ(c.decimalPlaces, 3);

  // The section name matches in lower case, and the empty sDate leaves the default '/' in place.
  TempProfile partial("[pm_national]\nsDate=\niTime=0\n");
  c = platform::ReadCountryInfoFrom(partial.path());
  // The partial profile has no iDate, so dateOrder keeps its default of 0.
  EXPECT_EQ(c.dateOrder, 0);
  EXPECT_EQ(c.dateSep, '/');  // empty values change nothing
  EXPECT_EQ(c.clock, 0);

  // A missing file yields every default: month first (0), the twelve-hour clock (0), "$", ',' and
  // '.' separators, '/' and ':', currency format 0 and two decimal places.
  c = platform::ReadCountryInfoFrom("/nonexistent/os2.ini");
  EXPECT_EQ(c.dateOrder, 0);
  EXPECT_EQ(c.clock, 0);
  EXPECT_STREQ(c.currency, "$");
  EXPECT_EQ(c.thousands, ',');
  EXPECT_EQ(c.decimal, '.');
  EXPECT_EQ(c.dateSep, '/');
  EXPECT_EQ(c.timeSep, ':');
  EXPECT_EQ(c.currencyFormat, 0);
  EXPECT_EQ(c.decimalPlaces, 2);
}

TEST(NationalSettings, AcceptFormattedDatesSwitch) {
  // The switch starts at 0 in this process and is set back to 0 so later tests see the default.
  EXPECT_EQ(AcceptFormattedDates(), 0);
  SetAcceptFormattedDates(1);
  EXPECT_EQ(AcceptFormattedDates(), 1);
  SetAcceptFormattedDates(0);
}

// One row: the date and time parts with microseconds, a picture that may be null, and the exact
// text expected.
struct Shown {
  long y, mo, d, h, mi, s, us;
  const char* format;
  const char* text;
};

class DateTimePictureTest : public NationalTest {
protected:
  static void Check(const Shown* cases, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      const Shown& c = cases[i];
      // The failure message prints the picture and date so a failing row can be found; a null
      // picture prints as "(null)" because streaming a null char pointer is undefined.
      EXPECT_STREQ(DateTimeToString(c.y, c.mo, c.d, c.h, c.mi, c.s, c.us, c.format), c.text)
          << (c.format ? c.format : "(null)") << " " << c.y << "-" << c.mo << "-" << c.d << " " << c.h << ":" << c.mi;
    }
  }
};

TEST_F(DateTimePictureTest, NamedFormatsMonthFirstTwelveHourClock) {
  // Null, empty, "*" and lower-case "gdt" all act as GDT; 1901 and 1997 show two year digits, 1899
  // and 2005 four; "[US]" gives month first with a 24-hour clock and shows a nonzero fraction such
  // as .5; GT shows .25 while GD drops it; hour 0 shows 12 AM and hour 12 shows 12 PM; GL names
  // the weekday and month in capitals.
  const Shown cases[] = {
      {1997, 3, 4, 13, 5, 9, 0, "GDT", "03/04/97 1:05:09 PM"},
      {2005, 3, 4, 13, 5, 9, 0, "GDT", "03/04/2005 1:05:09 PM"},
      {1997, 3, 4, 13, 5, 9, 0, nullptr, "03/04/97 1:05:09 PM"},
      {1997, 3, 4, 13, 5, 9, 0, "", "03/04/97 1:05:09 PM"},
      {1997, 3, 4, 13, 5, 9, 0, "*", "03/04/97 1:05:09 PM"},
      {1997, 3, 4, 13, 5, 9, 0, "gdt", "03/04/97 1:05:09 PM"},
      {1997, 3, 4, 13, 5, 9, 0, "GDT[US]", "03/04/97 13:05:09"},
      {1997, 3, 4, 13, 5, 9, 500000, "GDT[US]", "03/04/97 13:05:09.5"},
      {1997, 3, 4, 13, 5, 9, 250000, "GD", "03/04/97"},
      {1997, 3, 4, 13, 5, 9, 250000, "GT", "1:05:09.25 PM"},
      {1997, 3, 4, 0, 5, 9, 0, "GT", "12:05:09 AM"},
      {1997, 3, 4, 12, 5, 9, 0, "GT", "12:05:09 PM"},
      {1997, 3, 4, 13, 5, 9, 0, "GL", "TUESDAY, MARCH 4, 1997"},
      {1997, 3, 4, 13, 5, 9, 0, "GLT", "TUESDAY, MARCH 4, 1997 1:05:09 PM"},
      {1997, 3, 4, 13, 5, 9, 0, "GL[US]", "TUESDAY, MARCH 4, 1997"},
      {1997, 3, 4, 13, 5, 9, 0, "GT[US]", "13:05:09"},
      {1899, 3, 4, 0, 0, 0, 0, "GD", "03/04/1899"},
      {1901, 3, 4, 0, 0, 0, 0, "GD", "03/04/01"},
  };
  Check(cases, std::size(cases));
}

TEST_F(DateTimePictureTest, NamedFormatsOtherDateOrdersAndTheTwentyFourHourClock) {
  // European gives day first, '.' between date parts and a 24-hour clock, as the dayFirst rows
  // show; "[US]" ignores it.
  platform::CountryInfo c = European();
  Use(c);
  const Shown dayFirst[] = {
      {1997, 3, 4, 13, 5, 9, 0, "GDT", "04.03.97 13:05:09"},
      {1997, 3, 4, 0, 5, 9, 0, "GT", "0:05:09"},
      {1997, 3, 4, 13, 5, 9, 0, "GD", "04.03.97"},
      {1997, 3, 4, 13, 5, 9, 0, "GL", "TUESDAY, 4 MARCH 1997"},
      {1997, 3, 4, 13, 5, 9, 0, "GLT", "TUESDAY, 4 MARCH 1997 13:05:09"},
      {1997, 3, 4, 13, 5, 9, 0, "GDT[US]", "03/04/97 13:05:09"},
  };
  Check(dayFirst, std::size(dayFirst));
  // Now year first with '-' and '.' separators and the twelve-hour clock.
  c.dateOrder = 2;
  c.dateSep = '-';
  c.timeSep = '.';
  c.clock = 0;
  Use(c);
  const Shown yearFirst[] = {
      {1997, 3, 4, 13, 5, 9, 0, "GDT", "97-03-04 1.05.09 PM"},
      {2024, 3, 4, 13, 5, 9, 0, "GD", "2024-03-04"},
      {1997, 3, 4, 13, 5, 9, 0, "GL", "TUESDAY, 1997 MARCH 4"},
  };
  Check(yearFirst, std::size(yearFirst));
  c.dateOrder = 7;  // unknown orders count as month first
  Use(c);
  // This row keeps the '-' separator from c while the order falls back to month first.
  const Shown unknown[] = {{1997, 3, 4, 13, 5, 9, 0, "GD", "03-04-97"}};
  Check(unknown, std::size(unknown));
}

TEST_F(DateTimePictureTest, PictureCodes) {
  // Without a mark, h keeps the 24-hour hour, and a quoted am/pm is plain text; "h:ss mm" shows 03
  // because m after seconds is the month; the number of s digits after the point sets the fraction
  // width, six at most.
  const Shown cases[] = {
      // 12-hour clock only where the picture shows a mark.
      {1997, 3, 4, 0, 5, 0, 0, "h am/pm", "12 am"},
      {1997, 3, 4, 12, 5, 0, 0, "h am/pm", "12 pm"},
      {1997, 3, 4, 11, 5, 0, 0, "h am/pm", "11 am"},
      {1997, 3, 4, 23, 5, 0, 0, "hh AM/PM", "11 PM"},
      {1997, 3, 4, 13, 5, 0, 0, "h a/p", "1 p"},
      {1997, 3, 4, 1, 5, 0, 0, "h A/P", "1 A"},
      {1997, 3, 4, 0, 5, 0, 0, "h", "0"},
      {1997, 3, 4, 13, 5, 0, 0, "h \"am/pm\"", "13 am/pm"},
      // "m" is the minute right after an hour code, else the month.
      {1997, 3, 4, 13, 5, 9, 0, "hh:mm", "13:05"},
      {1997, 3, 4, 13, 5, 9, 0, "mm/dd", "03/04"},
      {1997, 3, 4, 13, 5, 9, 0, "h mm", "13 05"},
      {1997, 3, 4, 13, 5, 9, 0, "h:m:s", "13:5:9"},
      {1997, 3, 4, 13, 5, 9, 0, "h:ss mm", "13:09 03"},
      {1997, 3, 4, 13, 5, 9, 0, "hh:ii", "13:05"},
      // Fractions are cut, never rounded.
      {1997, 3, 4, 13, 5, 9, 123456, "ss.sss", "09.123"},
      {1997, 3, 4, 13, 5, 9, 999999, "ss.s", "09.9"},
      {1997, 3, 4, 13, 5, 9, 123456, "ss.", "09"},
      {1997, 3, 4, 13, 5, 9, 123456, "s.ssssssss", "9.123456"},
      {1997, 3, 4, 13, 5, 9, 123456, "ss", "09"},
      // Years.
      {2001, 3, 4, 0, 0, 0, 0, "mm/dd/yy", "03/04/01"},
      {2001, 3, 4, 0, 0, 0, 0, "y", "01"},
      {5, 3, 4, 0, 0, 0, 0, "yy", "05"},
      {5, 3, 4, 0, 0, 0, 0, "yyyy", "0005"},
      {0, 3, 4, 0, 0, 0, 0, "yyyy", "1901"},
      {12000, 3, 4, 0, 0, 0, 0, "yyyy", "9999"},
      // Names.
      {1997, 3, 4, 0, 0, 0, 0, "MMMM", "MARCH"},
      {1997, 3, 4, 0, 0, 0, 0, "Mmmm", "March"},
      {1997, 3, 4, 0, 0, 0, 0, "mmm", "mar"},
      {1997, 3, 4, 0, 0, 0, 0, "DDDD", "TUESDAY"},
      {1997, 3, 4, 0, 0, 0, 0, "Ddd", "Tue"},
      {2000, 1, 1, 0, 0, 0, 0, "dddd d", "saturday 1"},
      // Literals.
      {1997, 3, 4, 13, 0, 0, 0, "\"h\"h", "h13"},
      {1997, 3, 4, 13, 0, 0, 0, "\\hh", "h13"},
      {1997, 3, 4, 13, 0, 0, 0, "'it''s' h", "it's 13"},
      {1997, 3, 4, 13, 0, 0, 0, "\"open", "open"},
      // Clamping.
      {1997, 13, 0, 24, 60, 61, 1000000, "yyyy-mm-dd hh:ii:ss.ssssss", "1997-12-01 00:00:00.000000"},
      // The Julian day number with the day fraction.
      {2000, 1, 1, 12, 0, 0, 0, "j", "2451545.5"},
      {2000, 1, 1, 0, 0, 0, 0, "j", "2451545"},
  };
  // Year 5 is kept while year 0 becomes 1901 and 12000 becomes 9999; the case of a name code's
  // letters sets the output's case; an unclosed quote runs to the end; month 13 becomes 12, day 0
  // becomes 1, and out-of-range hour, minute, second and microsecond become 0; noon adds .5 to the
  // day number.
  Check(cases, std::size(cases));
}

TEST_F(DateTimePictureTest, LongOutputIsCut) {
  std::string picture(600, 'x');
  // x is not a picture code, so 600 literal characters are produced and the result is cut to 489.
  EXPECT_EQ(std::strlen(DateTimeToString(2000, 1, 1, 0, 0, 0, 0, picture.c_str())), 489u);
  // The text belongs to the thread until its next call.
  const char* first = DateTimeToString(2000, 1, 1, 0, 0, 0, 0, "yyyy");
  std::string other;
  // The other thread's call writes its own text, so first still reads "2000" after the join.
  std::thread([&] { other = DateTimeToString(1999, 1, 1, 0, 0, 0, 0, "yyyy"); }).join();
  EXPECT_STREQ(first, "2000");
  EXPECT_EQ(other, "1999");
}

TEST(CheckFormat, DateTimeOrBoth) {
  struct Case {
    const char* format;
    // date and time get 1 when the picture has a date part or a time part; null, empty, unknown
    // and all-literal pictures give both, "mm" is time only after an hour code, and a quoted "hh"
    // is text.
    long date, time;
  } cases[] = {
      {"hh:mm", 0, 1},       {"mm/dd", 1, 0},   {"dd mm hh", 1, 1},   {"GT", 0, 1},      {"\"quoted\"", 1, 1},
      {"GD", 1, 0},          {"gdt", 1, 1},     {"GL", 1, 0},         {"GLT[US]", 1, 1}, {"GT[US]", 0, 1},
      {"x[US]", 1, 1},       {"\\d\\y", 1, 1},  {nullptr, 1, 1},      {"", 1, 1},        {"yyyy", 1, 0},
      {"ss", 0, 1},          {"h", 0, 1},       {"'hh' dd", 1, 0},    {"h:mm AM/PM", 0, 1},
      {"h:mm a/p", 0, 1},    {"hh:mm mm", 1, 1},
  };
  for (const Case& c : cases) {
    // Starting at -1 shows that the call writes both outputs in every case.
    long date = -1, time = -1;
    CheckFormatForDateAndTime(c.format, date, time);
    EXPECT_EQ(date, c.date) << (c.format ? c.format : "(null)");
    EXPECT_EQ(time, c.time) << (c.format ? c.format : "(null)");
  }
}

}  // namespace
