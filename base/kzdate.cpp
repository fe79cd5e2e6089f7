// KZDATE and KZTIME.
#include "base/kzdate.h"

#include "base/kzdatehelp.h"
#include "base/kznational.h"

#include <charconv>
#include <cstring>
#include <new>

namespace {

// Factories for the value-class registry; nothrow new makes an allocation failure give a null
// pointer instead of an exception.
KZSTRING* MakeDate() { return new (std::nothrow) KZDATE; }
KZSTRING* MakeTime() { return new (std::nothrow) KZTIME; }
// The comma expression registers both factories during static initialization, before main runs;
// the flag itself is never read.
[[maybe_unused]] const bool g_registered = (KZSTRING::RegisterValueClass(KZTYPE_DATE, MakeDate),
                                            KZSTRING::RegisterValueClass(KZTYPE_TIME, MakeTime), true);

}  // namespace

namespace kzdate {

// Parsing starts at the dot itself and only digits follow it, so the result lies in [0, 1):
// "2451545.25" gives 0.25 and ".5" gives 0.5.
long double DayFractionOf(const char* text) {
  const char* dot = text ? std::strchr(text, '.') : nullptr;
  if (!dot) return 0.0L;
  const char* end = dot + 1;
  while (*end >= '0' && *end <= '9') ++end;
  // A dot with no digit after it, as in "12.", counts as no fraction; a failed from_chars also
  // leaves 0.
  if (end == dot + 1) return 0.0L;
  long double v = 0.0L;
  std::from_chars(dot, end, v);
  return v;
}

// part must be 0, 1 or 2, since it indexes the three results of JulianToYMD.
long DatePart(long julian, int part) {
  long p[3];
  JulianToYMD(julian, &p[0], &p[1], &p[2]);
  return p[part];
}

// part must be 0 to 3; only the day fraction of the text counts, so a timestamp's day number is
// ignored.
long TimePart(const char* text, int part) {
  long p[4];
  TimeToHMSC(DayFractionOf(text), &p[0], &p[1], &p[2], &p[3]);
  return p[part];
}

bool DateInRange(long y, long m, long d) { return y >= 1 && y <= 9999 && m >= 1 && m <= 12 && d >= 1 && d <= 31; }

// C++ % keeps the sign, so julian % 7 lies in -6..6, and adding 8 makes it positive before the
// second %. Example: 2451545 % 7 = 5, (5 + 8) % 7 = 6, plus 1 gives 7, Saturday, 2000-01-01.
long WeekdayOf(long julian) { return (julian % 7 + 8) % 7 + 1; }

bool IsLeapYear(long y) { return y % 400 == 0 || (y % 4 == 0 && y % 100 != 0); }

long DaysInMonthOf(long y, long m) {
  static const long kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12) return 0;
  return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

}  // namespace kzdate

using namespace kzdate;

// ---- KZDATE ----

void KZDATE::ToEditString(KZSTRING& out, const char* /*picture*/) const { ToDisplayString(out, "GD"); }

void KZDATE::ToDisplayString(KZSTRING& out, const char* picture) const {
  if (IsEmpty()) {
    // The qualified call stores the text through KZSTRING itself, bypassing out's own Str, which
    // would parse the text as a value of out's class.
    out.KZSTRING::Str(nullptr);
    return;
  }
  long y, m, d;
  Get(&y, &m, &d);
  // Checked before formatting because DateTimeToString clamps parts into range and would show a
  // different date.
  if (!DateInRange(y, m, d)) return;
  out.KZSTRING::Str(DateTimeToString(y, m, d, 0, 0, 0, 0, IsDefaultPicture(picture) ? "GD" : picture));
}

void KZDATE::Str(const char* text, const char* picture) {
  if (!picture || !*picture) picture = "GD";
  KZTIMESTAMP ts;
  ts.Str(text, picture);
  // All parsing goes through KZTIMESTAMP; its IntValue is kept as the day number, and day 0 or an
  // empty parse stores the null value.
  const long day = ts.IsEmpty() ? 0 : ts.IntValue();
  if (day != 0) Int(day);
  else KZSTRING::Str(nullptr);
}

void KZDATE::FromEditString(const char* text, const char* picture) {
  if (AcceptFormattedDates() && picture && *picture) Str(text, picture);
  else Str(text, "GD");
}

void KZDATE::Set(long year, long month, long day) {
  const long julian = JulianFromYMD(year, month, day);
  // JulianFromYMD also returns 0 for 0/0/0, so only a nonzero date that maps to 0 lies outside the
  // calendar; 0/0/0 itself stores day 0.
  if (julian == 0 && (year != 0 || month != 0 || day != 0)) KZSTRING::Str(nullptr);  // outside the calendar
  else Int(julian);
}

void KZDATE::Get(long* year, long* month, long* day) const { JulianToYMD(IntValue(), year, month, day); }

void KZDATE::SetToSystem() {
  platform::DateTime now = platform::CurrentDateTime();
  Set(now.year, now.month, now.day);
}

long KZDATE::Year() const { return DatePart(IntValue(), 0); }

long KZDATE::Month() const { return DatePart(IntValue(), 1); }

long KZDATE::Day() const { return DatePart(IntValue(), 2); }

bool KZDATE::LeapYear() const { return IsLeapYear(Year()); }

long KZDATE::DaysInYear() const { return LeapYear() ? 366 : 365; }

long KZDATE::DaysInMonth() const {
  // Checked before Get so that an empty date yields 0 without its parts being read; the day is
  // then passed as null.
  if (IsEmpty()) return 0;
  long y, m;
  Get(&y, &m, nullptr);
  return DaysInMonthOf(y, m);
}

long KZDATE::DayOfWeek() const { return WeekdayOf(IntValue()); }

// ---- KZTIME ----

void KZTIME::ToEditString(KZSTRING& out, const char* /*picture*/) const { ToDisplayString(out, "GT"); }

void KZTIME::ToDisplayString(KZSTRING& out, const char* picture) const {
  if (IsEmpty()) {
    out.KZSTRING::Str(nullptr);
    return;
  }
  long h, mi, s, us;
  Get(&h, &mi, &s, &us);
  out.KZSTRING::Str(DateTimeToString(0, 0, 0, h, mi, s, us, IsDefaultPicture(picture) ? "GT" : picture));
}

void KZTIME::Str(const char* text, const char* picture) {
  if (!picture || !*picture) picture = "GT";
  KZTIMESTAMP ts;
  ts.Str(text, picture);
  if (ts.IsEmpty()) {
    KZSTRING::Str(nullptr);
    return;
  }
  // Only the part from the first dot on is kept, so a time holds just the day fraction:
  // "2451545.5" becomes ".5", and a timestamp without a dot (midnight) becomes "0".
  const char* dot = std::strchr(ts.Text(), '.');
  KZSTRING::Str(dot ? dot : "0");
}

void KZTIME::FromEditString(const char* text, const char* /*picture*/) { Str(text, "GT"); }

void KZTIME::Set(long hour, long minute, long second, long microsecond) {
  Float(TimeFromHMSC(hour, minute, second, microsecond));
}

void KZTIME::Get(long* hour, long* minute, long* second, long* microsecond) const {
  TimeToHMSC(DayFractionOf(Text()), hour, minute, second, microsecond);
}

void KZTIME::SetToSystem() {
  platform::DateTime now = platform::CurrentDateTime();
  // The system clock gives hundredths; times 10000 turns them into microseconds, so 37 hundredths
  // become 370000.
  Set(now.hour, now.minute, now.second, now.hundredths * 10000);
}

long KZTIME::Hour() const { return TimePart(Text(), 0); }

long KZTIME::Minute() const { return TimePart(Text(), 1); }

long KZTIME::Second() const { return TimePart(Text(), 2); }

long KZTIME::Hundredth() const { return TimePart(Text(), 3); }

bool DateTimeFromValue(const KZSTRING& from, KZSTRING& to) {
  long y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, us = 0;
  // An empty date or timestamp fails before any part is read, leaving to unchanged.
  if (const auto* date = dynamic_cast<const KZDATE*>(&from)) {
    if (from.IsEmpty()) return false;
    date->Get(&y, &mo, &d);
  } else if (const auto* stamp = dynamic_cast<const KZTIMESTAMP*>(&from)) {
    if (from.IsEmpty()) return false;
    stamp->Get(&y, &mo, &d, &h, &mi, &s, &us);
  } else if (dynamic_cast<const KZTIME*>(&from) && dynamic_cast<KZTIME*>(&to)) {
    // A time converts only into a time, by copying it; a time into a date or timestamp falls to
    // the final else and fails.
    to.Copy(from);
    return true;
  } else {
    return false;
  }
  // A date source leaves the time parts at 0, so a timestamp target gets midnight.
  if (auto* date = dynamic_cast<KZDATE*>(&to)) {
    date->Set(y, mo, d);
  } else if (auto* stamp = dynamic_cast<KZTIMESTAMP*>(&to)) {
    stamp->Set(y, mo, d, h, mi, s, us);
  } else if (auto* time = dynamic_cast<KZTIME*>(&to)) {
    // Only a timestamp carries a time of day; a date into a time fails here before to is touched.
    if (!dynamic_cast<const KZTIMESTAMP*>(&from)) return false;
    time->Set(h, mi, s, us);
  } else {
    return false;
  }
  return true;
}
