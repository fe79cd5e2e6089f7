// Dates, times and timestamps: the calendar functions, the three classes,
// the reader of date and time texts and the edit and display texts.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>

#include "base/kzdate.h"
#include "base/kznational.h"
#include "national_fixture.h"

namespace {

// Tests the date, time and timestamp classes and the calendar functions beneath them, inside a
// fixture that sets the national settings and fixes the current date. A timestamp's Get fills a
// Parts record through PartsOf, so each reading or conversion is checked as one comparison of
// year, month, day, hour, minute, second and microsecond. The stored text of each class is a
// number: a day number for a date, a day fraction for a time, and both joined for a timestamp.
// Readers, edit and display texts, conversions and factory creation are all checked against those
// numbers.
struct Parts {
  long y, mo, d, h, mi, s, us;
  bool operator==(const Parts& o) const {
    return y == o.y && mo == o.mo && d == o.d && h == o.h && mi == o.mi && s == o.s && us == o.us;
  }
};

// Lets a failed EXPECT_EQ on two Parts print both records in a readable year-month-day
// hour:minute:second.microsecond form.
std::ostream& operator<<(std::ostream& os, const Parts& p) {
  return os << p.y << "-" << p.mo << "-" << p.d << " " << p.h << ":" << p.mi << ":" << p.s << "." << p.us;
}

// Starts from a zeroed record, so any part Get does not write compares as 0.
Parts PartsOf(const KZTIMESTAMP& ts) {
  Parts p{};
  ts.Get(&p.y, &p.mo, &p.d, &p.h, &p.mi, &p.s, &p.us);
  return p;
}

class DateTest : public NationalTest {
protected:
  void SetUp() override {
    NationalTest::SetUp();
    // With the current date fixed, readings that give no year, such as "3/4", expect 2026.
    Today(2026, 12, 16);
  }

  // Reads into a fresh timestamp and fails the test if the result is null, so every case passed
  // through it must give a value; a null picture is passed on as it is.
  static Parts Read(const char* text, const char* picture) {
    KZTIMESTAMP ts;
    ts.Str(text, picture);
    EXPECT_FALSE(ts.IsEmpty()) << text << " in " << (picture ? picture : "(null)");
    return PartsOf(ts);
  }
};

TEST_F(DateTest, CalendarFunctions) {
  // Day 2451545 is the first of January 2000; 0-0-0 and day 0 map to each other, both all zero,
  // which stands for no date.
  EXPECT_EQ(JulianFromYMD(2000, 1, 1), 2451545);
  long y, m, d;
  JulianToYMD(2451545, &y, &m, &d);
  EXPECT_EQ(Parts({y, m, d, 0, 0, 0, 0}), Parts({2000, 1, 1, 0, 0, 0, 0}));
  EXPECT_EQ(JulianFromYMD(0, 0, 0), 0);
  JulianToYMD(0, &y, &m, &d);
  EXPECT_EQ(Parts({y, m, d, 0, 0, 0, 0}), Parts({0, 0, 0, 0, 0, 0, 0}));
  JulianToYMD(2451545, nullptr, nullptr, nullptr);  // null pointers allowed
  // 1900 is no leap year, so the day after 28 February is 1 March; day 32 of January carries into
  // 1 February.
  EXPECT_EQ(JulianFromYMD(1900, 3, 1), JulianFromYMD(1900, 2, 28) + 1);
  EXPECT_EQ(JulianFromYMD(2000, 1, 32), JulianFromYMD(2000, 2, 1));  // carried over

  long h, mi, s, us;
  TimeToHMSC(0.5L, &h, &mi, &s, &us);
  EXPECT_EQ(Parts({0, 0, 0, h, mi, s, us}), Parts({0, 0, 0, 12, 0, 0, 0}));
  // Each part is reduced by its own range without carrying: 25 hours becomes 1, -3 minutes counts
  // as 3, 61 seconds as 1 and 1500000 microseconds as 500000.
  EXPECT_EQ(TimeFromHMSC(25, -3, 61, 1500000), TimeFromHMSC(1, 3, 1, 500000));
  // A quarter of a day past noon: .75 times 24 is 18 hours.
  TimeToHMSC(2451545.75L, &h, &mi, &s, &us);  // only the fraction counts
  EXPECT_EQ(h, 18);
}

TEST_F(DateTest, CalendarLimits) {
  // Dates whose day number lies beyond the calendar answer no date.
  const long beyond[][3] = {{LONG_MAX, 12, 31}, {LONG_MIN, 1, 1},     {2000, LONG_MAX, 1}, {2000, LONG_MIN, 1},
                            {2000, 1, LONG_MAX}, {2000, 1, LONG_MIN}, {LONG_MAX / 365, 1, 1}};
  // Each of these overflows a day number, so JulianFromYMD is expected to answer 0.
  for (const auto& a : beyond) EXPECT_EQ(JulianFromYMD(a[0], a[1], a[2]), 0) << a[0] << " " << a[1] << " " << a[2];
  long y, m, d;
  // 2^61 and beyond lie outside the calendar and give all-zero parts, while 2^60 still round-trips
  // below.
  for (long j : {1L << 61, -(1L << 61), LONG_MAX, LONG_MIN}) {
    JulianToYMD(j, &y, &m, &d);
    EXPECT_EQ(Parts({y, m, d, 0, 0, 0, 0}), Parts({0, 0, 0, 0, 0, 0, 0})) << j;
  }
  // The widest day numbers inside still go there and back.
  for (long j : {1L << 60, (1L << 60) - 1, 1L << 50}) {
    JulianToYMD(j, &y, &m, &d);
    EXPECT_EQ(JulianFromYMD(y, m, d), j) << y << "-" << m << "-" << d;
  }
  // Every part of a time is taken by its magnitude, LONG_MIN included.
  EXPECT_EQ(TimeFromHMSC(LONG_MIN, LONG_MIN, LONG_MIN, LONG_MIN), TimeFromHMSC(8, 8, 8, 775808));
  EXPECT_EQ(TimeFromHMSC(LONG_MAX, LONG_MAX, LONG_MAX, LONG_MAX), TimeFromHMSC(7, 7, 7, 775807));

  KZDATE date;
  // Parts too large for a day number leave the date and the timestamp null.
  date.Set(LONG_MAX, LONG_MAX, LONG_MAX);
  EXPECT_TRUE(date.IsEmpty());
  KZTIMESTAMP ts;
  ts.Set(LONG_MIN, 1, 1, LONG_MIN, 0, 0, 0);
  EXPECT_TRUE(ts.IsEmpty());
  // A day number too large for a long still has a weekday and no date.
  date.KZSTRING::Str("99999999999999999999");
  EXPECT_GE(date.DayOfWeek(), 1);
  EXPECT_LE(date.DayOfWeek(), 7);
  EXPECT_EQ(date.Year(), 0);
  // Weekdays run from 1 for Sunday to 7 for Saturday; the first of January 2000 below is a
  // Saturday, 7.
  date.KZSTRING::Str("-1");  // the day before day 0 was a Sunday
  EXPECT_EQ(date.DayOfWeek(), 1);
}

TEST_F(DateTest, ClassesKeepNumbers) {
  KZTIME t;
  t.Set(12, 0, 0, 0);
  // The day fraction is stored as text, noon as ".5" and midnight as "0"; Hundredth reports
  // microseconds, 250000 for a quarter second.
  EXPECT_STREQ(t.Text(), ".5");
  t.Set(0, 0, 0, 0);
  EXPECT_STREQ(t.Text(), "0");
  t.Set(13, 5, 9, 250000);
  EXPECT_EQ(t.Hour(), 13);
  EXPECT_EQ(t.Minute(), 5);
  EXPECT_EQ(t.Second(), 9);
  EXPECT_EQ(t.Hundredth(), 250000);

  KZTIMESTAMP ts;
  ts.Set(2000, 1, 1, 12, 0, 0, 0);
  // The day number 2451545 and the noon fraction .5 joined into one stored text.
  EXPECT_STREQ(ts.Text(), "2451545.5");
  ts.Set(1997, 3, 4, 13, 5, 9, 990000);
  EXPECT_EQ(PartsOf(ts), Parts({1997, 3, 4, 13, 5, 9, 990000}));
  // IntValue is the day number alone, the time of day dropped.
  EXPECT_EQ(ts.IntValue(), JulianFromYMD(1997, 3, 4));
  EXPECT_EQ(ts.DayOfWeek(), 3);  // a Tuesday
  EXPECT_EQ(ts.Hundredth(), 990000);
  EXPECT_EQ(ts.Hour(), 13);
  EXPECT_EQ(ts.Minute(), 5);
  EXPECT_EQ(ts.Second(), 9);
  EXPECT_FALSE(ts.LeapYear());
  EXPECT_EQ(ts.DaysInYear(), 365);
  EXPECT_EQ(ts.DaysInMonth(), 31);
  ts.Set(2000, 2, 29, 23, 59, 59, 0);
  EXPECT_TRUE(ts.LeapYear());
  EXPECT_EQ(ts.DaysInYear(), 366);
  EXPECT_EQ(ts.DaysInMonth(), 29);
  EXPECT_EQ(ts.Second(), 59);

  KZDATE date;
  date.Set(2000, 1, 1);
  EXPECT_STREQ(date.Text(), "2451545");
  EXPECT_EQ(date.DayOfWeek(), 7);
  EXPECT_TRUE(date.LeapYear());
  EXPECT_EQ(date.DaysInYear(), 366);
  // 2400 divides by 400 and is a leap year; 1900 divides by 100 only and is not.
  date.Set(2400, 2, 1);
  EXPECT_TRUE(date.LeapYear());
  EXPECT_EQ(date.DaysInMonth(), 29);
  date.Set(1900, 2, 1);
  EXPECT_FALSE(date.LeapYear());
  EXPECT_EQ(date.DaysInMonth(), 28);
  EXPECT_EQ(date.DaysInYear(), 365);
  // An empty date has no month, so its month length is 0.
  EXPECT_EQ(KZDATE().DaysInMonth(), 0);

  // Dates, times and timestamps compare as the numbers they are.
  KZDATE later;
  later.Set(1900, 2, 2);
  // Compare orders by the stored number: date still holds 1900-02-01, one day before later.
  EXPECT_EQ(later.Compare(date), 1);
  date.Int(2451545);  // the day number as text, not read as a date text
  EXPECT_EQ(date.Year(), 2000);
}

TEST_F(DateTest, SystemClock) {
  KZTIMESTAMP ts;
  ts.SetToSystem();
  // All three classes read the same system clock: the timestamp keeps every part, the date its day
  // and the time its fraction.
  EXPECT_EQ(PartsOf(ts), Parts({2026, 12, 16, 10, 20, 30, 400000}));
  KZDATE d;
  d.SetToSystem();
  EXPECT_EQ(d.Day(), 16);
  KZTIME t;
  t.SetToSystem();
  EXPECT_EQ(t.Hundredth(), 400000);
}

// A two-digit year 97 reads as 1997, 05 as 1905 and 00 as 2000; a time with no date reads as
// 1901-01-01, 25:00 spills into the next day, and fractions of a second beyond six digits are cut
// to microseconds.
TEST_F(DateTest, ReadsDatesInTheNationalOrder) {
  struct Case {
    const char* text;
    const char* picture;
    Parts want;
  } cases[] = {
      {"3/4/97", "GD", {1997, 3, 4, 0, 0, 0, 0}},
      {"3/4/05", "GD", {1905, 3, 4, 0, 0, 0, 0}},
      {"3/4/00", "GD", {2000, 3, 4, 0, 0, 0, 0}},
      // A year written with more than two digits is the year written.
      {"01/01/0001", "GD", {1, 1, 1, 0, 0, 0, 0}},
      {"12/31/0099", "GD", {99, 12, 31, 0, 0, 0, 0}},
      {"3/4/005", "GD", {5, 3, 4, 0, 0, 0, 0}},
      {"3/4/0100", "GD", {100, 3, 4, 0, 0, 0, 0}},
      {"12/31/9999 23:59:59", "GDT", {9999, 12, 31, 23, 59, 59, 0}},
      {"1721426", "j", {1, 1, 1, 0, 0, 0, 0}},
      {"3/4", "GD", {2026, 3, 4, 0, 0, 0, 0}},  // the current year
      {"3/4 ", "GD", {2026, 3, 4, 0, 0, 0, 0}},  // a year without digits is not given
      {"3/4/", "GD", {2026, 3, 4, 0, 0, 0, 0}},
      {"3/4/ ", "mm/dd/yy", {2026, 3, 4, 0, 0, 0, 0}},
      {"03-04-1997", "GD", {1997, 3, 4, 0, 0, 0, 0}},
      {"\"12\" 3/4/97", "GD", {1997, 3, 4, 0, 0, 0, 0}},  // quoted text passed
      {"3/4/97 1:05:09 PM", nullptr, {1997, 3, 4, 13, 5, 9, 0}},
      {"3/4/97 12:30 am", "GDT", {1997, 3, 4, 0, 30, 0, 0}},
      {"3/4/1997 13:05:09", "GDT[US]", {1997, 3, 4, 13, 5, 9, 0}},
      {"1:05 pm", "GT", {1901, 1, 1, 13, 5, 0, 0}},
      {"12:30 AM", "GT", {1901, 1, 1, 0, 30, 0, 0}},
      {"25:00", "GT", {1901, 1, 2, 1, 0, 0, 0}},
      {"0:0:09.25", "h:ii:ss", {1901, 1, 1, 0, 0, 9, 250000}},
      {"0:0:09.1234567", "h:ii:ss", {1901, 1, 1, 0, 0, 9, 123456}},
      {"0:0:123", "h:ii:ss", {1901, 1, 1, 0, 0, 3, 0}},  // seconds taken modulo 60
      {"March 4, 1997", "Mmmm d, yyyy", {1997, 3, 4, 0, 0, 0, 0}},
      {"on MARCH 4, 1997", "GL", {1997, 3, 4, 0, 0, 0, 0}},
      {"Mar 4 1997", "mmm d yyyy", {1997, 3, 4, 0, 0, 0, 0}},
      {"Tuesday, 3/4/97", "dddd, mm/dd/yy", {1997, 3, 4, 0, 0, 0, 0}},
      {"2451545.5", "j", {2000, 1, 1, 12, 0, 0, 0}},
      {"13 05", "h mm", {1901, 1, 1, 13, 5, 0, 0}},
      {"5", "h", {1901, 1, 1, 5, 0, 0, 0}},
  };
  // Every case must read to a non-null timestamp, which Read checks, with exactly the wanted
  // parts.
  for (const Case& c : cases) EXPECT_EQ(Read(c.text, c.picture), c.want) << c.text << " in " << (c.picture ? c.picture : "(null)");
  // A year 0 written out is no year of the calendar: no date.
  for (const char* text : {"01/01/0000", "3/4/000", "3/4/0000 10:00"}) {
    KZTIMESTAMP ts;
    ts.Str(text, "GDT");
    EXPECT_TRUE(ts.IsEmpty()) << text;
    KZDATE d;
    d.Str(text);
    EXPECT_TRUE(d.IsEmpty()) << text;
  }
}

TEST_F(DateTest, ReadsOnOtherSettings) {
  platform::CountryInfo c = European();  // day first, ".", 24-hour clock
  // Use installs the settings for the readers; the copy c is changed and installed again below.
  Use(c);
  EXPECT_EQ(Read("4.3.97", "GD"), Parts({1997, 3, 4, 0, 0, 0, 0}));
  EXPECT_EQ(Read("04.03.1997 13:05:09", "GDT"), Parts({1997, 3, 4, 13, 5, 9, 0}));
  EXPECT_EQ(Read("1:05 pm", "GT"), Parts({1901, 1, 1, 1, 5, 0, 0}));  // no mark on a 24-hour clock
  EXPECT_EQ(Read("4 March 1997", "GL"), Parts({1997, 3, 4, 0, 0, 0, 0}));
  // Changing only the date order to 2 makes "GD" read the year first.
  c.dateOrder = 2;
  Use(c);
  EXPECT_EQ(Read("1997-03-04", "GD"), Parts({1997, 3, 4, 0, 0, 0, 0}));
}

// Typed dates: the international form whatever the national order, the
// national order otherwise, and nothing carried over into another date.
TEST_F(DateTest, TypedDatesAreCheckedNotCarriedOver) {
  struct Case {
    bool european;
    const char* text;
    bool timestamp;
    bool ok;
    Parts parts;  // when ok and not null
  };
  // The international form is accepted in either order and the national form follows the current
  // order, while impossible dates such as 29 February 2023, month 0, 31 April or hour 25 fail
  // instead of carrying over.
  const Case cases[] = {
      {false, "1999-06-06", false, true, {1999, 6, 6, 0, 0, 0, 0}},
      {true, "1999-06-06", false, true, {1999, 6, 6, 0, 0, 0, 0}},
      {false, "06/07/1999", false, true, {1999, 6, 7, 0, 0, 0, 0}},
      {true, "06.07.1999", false, true, {1999, 7, 6, 0, 0, 0, 0}},
      {false, "2024-02-29 13:05:09.5", true, true, {2024, 2, 29, 13, 5, 9, 500000}},
      {false, "2024-02-29T13:05", true, true, {2024, 2, 29, 13, 5, 0, 0}},
      {false, "2024-02-29-13.05.09", true, true, {2024, 2, 29, 13, 5, 9, 0}},
      {false, "02/29/2024 1:05 PM", true, true, {2024, 2, 29, 13, 5, 0, 0}},
      {false, "2023-02-29", false, false, {}},
      {false, "1999-00-10", false, false, {}},
      {false, "1999-06-06 25:00", true, false, {}},
      {false, "1999-06-06 12:00", false, true, {1999, 6, 6, 0, 0, 0, 0}},  // the time is dropped
      {false, "13/01/2024", false, false, {}},
      {true, "01.13.2024", false, false, {}},
      {false, "04/31/2024", true, false, {}},
      {false, "tomorrow", false, false, {}},
  };
  for (const Case& c : cases) {
    // Settings are installed on every pass because the cases switch between European and US order.
    if (c.european) Use(European());
    else Use(platform::UsCountryInfo());
    KZDATE date;
    KZTIMESTAMP stamp;
    // Both classes bind to a KZNUMBER reference so one ReadTypedDate call serves either; only the
    // one chosen by c.timestamp is read.
    KZNUMBER& value = c.timestamp ? static_cast<KZNUMBER&>(stamp) : date;
    EXPECT_EQ(ReadTypedDate(value, c.text), c.ok) << c.text;
    // A failed reading must also leave the value null.
    if (!c.ok) {
      EXPECT_TRUE(value.IsEmpty()) << c.text;
      continue;
    }
    Parts p{};
    if (c.timestamp) {
      p = PartsOf(stamp);
    } else {
      date.Get(&p.y, &p.mo, &p.d);
    }
    EXPECT_EQ(p, c.parts) << c.text;
  }
  KZDATE blank;
  // A blank text counts as a good reading that gives null, unlike "tomorrow", which fails.
  EXPECT_TRUE(ReadTypedDate(blank, "  "));
  EXPECT_TRUE(blank.IsEmpty());
}

TEST_F(DateTest, TextsWithoutDigitsAreNull) {
  const char* texts[] = {"", "abc", ":", "March", "pm"};
  for (const char* text : texts) {
    KZTIMESTAMP ts;
    // Each value holds something first, so the test shows that a text without digits clears it
    // rather than leaving the old value.
    ts.Str("2451545.5");
    ts.Str(text, "GDT");
    EXPECT_TRUE(ts.IsEmpty()) << text;
    KZDATE d;
    d.Set(2000, 1, 1);
    d.Str(text, "GL");
    EXPECT_TRUE(d.IsEmpty()) << text;
    KZTIME t;
    t.Set(1, 0, 0, 0);
    t.Str(text, "GT");
    EXPECT_TRUE(t.IsEmpty()) << text;
  }
  KZTIMESTAMP ts;
  // A null text also gives null, while "0" is a valid midnight, not an empty time.
  ts.Str(nullptr);
  EXPECT_TRUE(ts.IsEmpty());
  KZTIME t;
  t.Str("0");
  EXPECT_STREQ(t.Text(), "0");
}

TEST_F(DateTest, DateAndTimeTakeTheirPartOfTheReading) {
  KZDATE d;
  // A date keeps only the day of a date-and-time text and a time only the fraction: 6 AM is a
  // quarter of a day, .25.
  d.Str("3/4/97 13:05");
  EXPECT_STREQ(d.Text(), std::to_string(JulianFromYMD(1997, 3, 4)).c_str());
  KZTIME t;
  t.Str("12:00:00 PM");
  EXPECT_STREQ(t.Text(), ".5");
  t.Str("3/4/97 6:00:00 AM", "GDT");
  EXPECT_STREQ(t.Text(), ".25");
  // The text may be the object's own.
  KZTIMESTAMP ts;
  ts.Str("2451545.5", "j");
  // Str reads the object's own buffer while rewriting it; the value must come out unchanged.
  ts.Str(ts.Text(), "j");
  EXPECT_STREQ(ts.Text(), "2451545.5");
}

TEST_F(DateTest, EditTextsFollowTheAcceptFormattedDatesSwitch) {
  KZDATE d;
  // Without the switch the picture is not used and month comes first, so 04 is April; with the
  // switch at 1 the picture makes it March, and an empty picture falls back to month first.
  d.FromEditString("04.03.1997", "dd.mm.yyyy");
  EXPECT_EQ(d.Month(), 4);  // read in "GD"
  SetAcceptFormattedDates(1);
  d.FromEditString("04.03.1997", "dd.mm.yyyy");
  EXPECT_EQ(d.Month(), 3);
  d.FromEditString("04/03/1997", "");
  EXPECT_EQ(d.Month(), 4);
  // Set back to 0 so that later tests read with the switch off.
  SetAcceptFormattedDates(0);

  KZTIME t;
  // A time still takes the time out of the text when given a date picture.
  t.FromEditString("6:00:00 PM", "dd/mm");
  EXPECT_STREQ(t.Text(), ".75");
}

// Years outside 1901-1999 show whole in the named pictures (those below 100
// in four digits), so that the edit text of every date reads back as the
// same date.
TEST_F(DateTest, EditTextsReadBackAsTheSameDate) {
  // Years on both sides of 1901 and 1999 and below 100, each round-tripped as a date at year end
  // and as a timestamp at noon.
  for (long year : {1L, 5L, 99L, 100L, 1900L, 1901L, 1999L, 2000L, 9999L}) {
    KZDATE d;
    d.Set(year, 12, 31);
    KZSTRING edit;
    d.ToEditString(edit, nullptr);
    KZDATE back;
    back.FromEditString(edit.Text(), nullptr);
    EXPECT_EQ(back.Year(), year) << edit.Text();
    // Compares stored day numbers, so a shifted month or day fails as well as a wrong year.
    EXPECT_STREQ(back.Text(), d.Text()) << edit.Text();
    KZTIMESTAMP ts;
    ts.Set(year, 1, 1, 12, 0, 0, 0);
    ts.ToEditString(edit, nullptr);
    KZTIMESTAMP tsBack;
    tsBack.FromEditString(edit.Text(), nullptr);
    EXPECT_STREQ(tsBack.Text(), ts.Text()) << edit.Text();
  }
  KZDATE first;
  first.Set(1, 1, 1);
  KZSTRING out;
  first.ToDisplayString(out, nullptr);
  EXPECT_STREQ(out.Text(), "01/01/0001");
}

// Dates, times and timestamps go into one another by their parts.
TEST_F(DateTest, ValuesConvertByTheirParts) {
  KZTIMESTAMP ts;
  ts.Set(1, 1, 1, 12, 34, 56, 123456);
  KZDATE d;
  // A timestamp splits into a date, its day, and a time, its fraction; a date joins into a
  // timestamp at midnight.
  ASSERT_TRUE(DateTimeFromValue(ts, d));
  long y = 0, mo = 0, day = 0;
  d.Get(&y, &mo, &day);
  EXPECT_EQ(std::vector<long>({y, mo, day}), std::vector<long>({1, 1, 1}));
  KZTIME t;
  ASSERT_TRUE(DateTimeFromValue(ts, t));
  long h = 0, mi = 0, s = 0, us = 0;
  t.Get(&h, &mi, &s, &us);
  EXPECT_EQ(std::vector<long>({h, mi, s, us}), std::vector<long>({12, 34, 56, 123456}));
  d.Set(99, 12, 31);
  KZTIMESTAMP back;
  ASSERT_TRUE(DateTimeFromValue(d, back));
  EXPECT_EQ(PartsOf(back), Parts({99, 12, 31, 0, 0, 0, 0}));
  // A time has no date part and a plain KZSTRING is not read as a date, so both conversions return
  // false.
  EXPECT_FALSE(DateTimeFromValue(t, d));
  KZSTRING text;
  text.Str("01/01/0001");
  EXPECT_FALSE(DateTimeFromValue(text, d));
}

TEST_F(DateTest, DisplayAndEditTexts) {
  KZSTRING out;
  KZDATE d;
  d.Set(1997, 3, 4);
  d.ToDisplayString(out, nullptr);
  EXPECT_STREQ(out.Text(), "03/04/97");
  d.ToDisplayString(out, "Mmmm d, yyyy");
  EXPECT_STREQ(out.Text(), "March 4, 1997");
  // The edit text ignores the "yyyy" picture and gives the same default text as the display.
  d.ToEditString(out, "yyyy");
  EXPECT_STREQ(out.Text(), "03/04/97");
  out.Str("kept");
  // Day number 1 lies before year 1, so the display leaves out untouched, while an empty date
  // empties it.
  d.Int(1);  // a day before year 1: no text
  d.ToDisplayString(out, "GD");
  EXPECT_STREQ(out.Text(), "kept");
  KZDATE().ToDisplayString(out, "GD");
  EXPECT_TRUE(out.IsEmpty());

  KZTIME t;
  t.Set(13, 5, 9, 0);
  t.ToDisplayString(out, "*");
  EXPECT_STREQ(out.Text(), "1:05:09 PM");
  // As with dates, the edit text ignores the picture; the display follows "hh:ii" on a 24-hour
  // clock.
  t.ToEditString(out, "hh");
  EXPECT_STREQ(out.Text(), "1:05:09 PM");
  t.ToDisplayString(out, "hh:ii");
  EXPECT_STREQ(out.Text(), "13:05");

  KZTIMESTAMP ts;
  ts.Set(1997, 3, 4, 13, 5, 9, 0);
  ts.ToDisplayString(out, nullptr);
  EXPECT_STREQ(out.Text(), "03/04/97 1:05:09 PM");
  // A timestamp's edit text follows what the picture holds: a time picture gives the time alone, a
  // date picture the date alone, "*" both.
  ts.ToEditString(out, "hh:mm");
  EXPECT_STREQ(out.Text(), "1:05:09 PM");
  ts.ToEditString(out, "mm/dd");
  EXPECT_STREQ(out.Text(), "03/04/97");
  ts.ToEditString(out, "*");
  EXPECT_STREQ(out.Text(), "03/04/97 1:05:09 PM");
  ts.ToEditString(out, "h:mm AM/PM");
  EXPECT_STREQ(out.Text(), "1:05:09 PM");
  // An edit text with only a time gives the default date 1901-01-01.
  ts.FromEditString("1:00 PM", "hh:mm");
  EXPECT_EQ(PartsOf(ts), Parts({1901, 1, 1, 13, 0, 0, 0}));

  // A timestamp without a valid date shows its time by default.
  KZTIMESTAMP timeOnly;
  // Day 0 is no valid date, so the default display shows only the time, and a picture with a year
  // shows 1901.
  timeOnly.KZSTRING::Str("0.5");
  timeOnly.ToDisplayString(out, nullptr);
  EXPECT_STREQ(out.Text(), "12:00:00 PM");
  timeOnly.ToDisplayString(out, "hh:ii yyyy");
  EXPECT_STREQ(out.Text(), "12:00 1901");
}

TEST_F(DateTest, CreatedThroughTheValueInterface) {
  // Parallel arrays: the type code, the edit text typed and the display text expected.
  const short types[] = {KZTYPE_TIMESTAMP, KZTYPE_DATE, KZTYPE_TIME};
  const char* texts[] = {"3/4/97 1:05:09 PM", "3/4/97", "1:05:09 PM"};
  const char* shown[] = {"03/04/97 1:05:09 PM", "03/04/97", "1:05:09 PM"};
  for (int i = 0; i < 3; ++i) {
    KZSTRING* raw = nullptr;
    // Create builds the value class for the type code; the unique_ptr owns it from here, so a
    // failing ASSERT does not leak it.
    KZSTRING::Create(&raw, types[i], 0);
    std::unique_ptr<KZSTRING> v(raw);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->DataType(), types[i]);
    v->FromEditString(texts[i], "*");
    KZSTRING out;
    v->ToDisplayString(out, nullptr);
    EXPECT_STREQ(out.Text(), shown[i]) << types[i];
  }
}

}  // namespace
