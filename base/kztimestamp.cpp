// KZTIMESTAMP and the reader of every date and time text.
#include "base/kzdate.h"

#include "base/kzdatehelp.h"
#include "base/kznational.h"
#include "base/kzpicture.h"

#include <cctype>
#include <charconv>
#include <cstring>
#include <new>
#include <string>

using namespace kzdate;

namespace {

KZSTRING* MakeTimestamp() { return new (std::nothrow) KZTIMESTAMP; }
[[maybe_unused]] const bool g_registered = (KZSTRING::RegisterValueClass(KZTYPE_TIMESTAMP, MakeTimestamp), true);

using kzpic::Lower;
using kzpic::PassQuoted;
using kzpic::StartsNoCase;

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads the parts of a date and time text by a reading picture.
class Reader {
public:
  explicit Reader(const std::string& text) : m_t(text) {}

  // Moves to the next digit, passing quoted text and backslash escapes;
  // false (position unchanged) when no digit follows.
  bool SkipToDigit() {
    size_t k = m_pos;
    while (k < m_t.size()) {
      const char c = m_t[k];
      if (IsDigit(c)) {
        m_pos = k;
        return true;
      }
      if (c == '"' || c == '\'') k = PassQuoted(m_t, k, m_t.size());
      else if (c == '\\') k += 2;
      else ++k;
    }
    return false;
  }

  // Skips to a digit and reads at most `most` digits (0: all of them);
  // *count, when given, is the number of digits read.
  long ReadNumber(size_t most, size_t* count = nullptr) {
    if (count) *count = 0;
    if (!SkipToDigit()) return 0;
    long v = 0;
    size_t n = 0;
    while (m_pos < m_t.size() && IsDigit(m_t[m_pos]) && (most == 0 || n < most)) {
      if (v < 100000000L) v = v * 10 + (m_t[m_pos] - '0');
      ++m_pos;
      ++n;
    }
    if (count) *count = n;
    return v;
  }

  // After the seconds: "." and up to six digits as microseconds (filled
  // with zeros on the right); further digits are passed.
  long ReadMicroseconds() {
    if (m_pos + 1 >= m_t.size() || m_t[m_pos] != '.' || !IsDigit(m_t[m_pos + 1])) return 0;
    ++m_pos;
    long v = 0;
    int n = 0;
    for (; m_pos < m_t.size() && IsDigit(m_t[m_pos]); ++m_pos)
      if (n < 6) {
        v = v * 10 + (m_t[m_pos] - '0');
        ++n;
      }
    for (; n < 6; ++n) v *= 10;
    return v;
  }

  // Month of the first full (or short) month name from here on; 0 when none.
  long FindMonth(const char* const names[12]) {
    for (size_t k = m_pos; k < m_t.size(); ++k) {
      for (int mo = 0; mo < 12; ++mo) {
        if (StartsNoCase(m_t, k, names[mo])) {
          m_pos = k + std::strlen(names[mo]);
          return mo + 1;
        }
      }
    }
    return 0;
  }

  // Next a or p (any case): 1 morning, 2 afternoon, 0 none; an "m" after
  // it is passed.
  int ReadMark() {
    for (size_t k = m_pos; k < m_t.size(); ++k) {
      const char c = Lower(m_t[k]);
      if (c == 'a' || c == 'p') {
        m_pos = k + 1;
        if (m_pos < m_t.size() && Lower(m_t[m_pos]) == 'm') ++m_pos;
        return c == 'a' ? 1 : 2;
      }
    }
    return 0;
  }

  // A day number with an optional fraction ("2451545.5").
  bool ReadJulian(long& julian, long double& fraction) {
    size_t k = m_pos;
    while (k < m_t.size() && !IsDigit(m_t[k]) && m_t[k] != '.') ++k;
    m_pos = k;
    julian = 0;
    fraction = 0;
    bool any = false;
    while (m_pos < m_t.size() && IsDigit(m_t[m_pos])) {
      if (julian < 100000000L) julian = julian * 10 + (m_t[m_pos] - '0');
      ++m_pos;
      any = true;
    }
    if (m_pos < m_t.size() && m_t[m_pos] == '.') {
      size_t begin = m_pos++;
      while (m_pos < m_t.size() && IsDigit(m_t[m_pos])) ++m_pos;
      if (m_pos > begin + 1) {
        std::from_chars(m_t.data() + begin, m_t.data() + m_pos, fraction);
        any = true;
      }
    }
    if (!any && m_pos < m_t.size()) ++m_pos;
    return any;
  }

  bool AtEnd() const { return m_pos >= m_t.size(); }

private:
  const std::string& m_t;
  size_t m_pos = 0;
};

bool HasDigit(const char* s) {
  for (; *s; ++s)
    if (IsDigit(*s)) return true;
  return false;
}

}  // namespace

void KZTIMESTAMP::Str(const char* text, const char* picture) {
  // A text without any digit names no date or time: the null value.
  if (!text || !*text || !HasDigit(text)) {
    KZSTRING::Str(nullptr);
    return;
  }
  const std::string t(text);  // text may be the own buffer
  LoadNationalSettings();
  const std::string pic = ExpandDateTimeFormat(picture, true);

  long year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, micro = 0;
  bool yearGiven = false;
  size_t yearDigits = 0;  // digits the year was written with
  int mark = 0;  // 1 morning, 2 afternoon
  bool afterHour = false;
  Reader r(t);
  size_t i = 0;
  while (i < pic.size() && !r.AtEnd()) {
    const char c = pic[i];
    const char lc = Lower(c);
    if (c == '"' || c == '\'') {
      i = PassQuoted(pic, i, pic.size());
      continue;
    }
    if (c == '\\') {
      i += 2;
      continue;
    }
    if (lc == 'h') {
      i += StartsNoCase(pic, i, "hh") ? 2 : 1;
      hour = r.ReadNumber(2);
      afterHour = true;
      continue;
    }
    const bool hourBefore = afterHour;
    afterHour = false;
    if (lc == 'i' || (hourBefore && lc == 'm')) {
      i += StartsNoCase(pic, i, lc == 'i' ? "ii" : "mm") ? 2 : 1;
      minute = r.ReadNumber(2);
      continue;
    }
    if (lc == 's') {
      while (i < pic.size() && Lower(pic[i]) == 's') ++i;
      if (i + 1 < pic.size() && pic[i] == '.' && Lower(pic[i + 1]) == 's') {
        ++i;
        while (i < pic.size() && Lower(pic[i]) == 's') ++i;
      }
      if (r.SkipToDigit()) {
        second = r.ReadNumber(0);
        micro = r.ReadMicroseconds();
      }
      continue;
    }
    if (lc == 'm') {
      if (StartsNoCase(pic, i, "mmmm")) {
        i += 4;
        if (long mo = r.FindMonth(kMonthNames)) month = mo;
      } else if (StartsNoCase(pic, i, "mmm")) {
        i += 3;
        if (long mo = r.FindMonth(kMonthShortNames)) month = mo;
      } else {
        i += StartsNoCase(pic, i, "mm") ? 2 : 1;
        month = r.ReadNumber(2);
      }
      continue;
    }
    if (lc == 'd') {
      if (StartsNoCase(pic, i, "dddd")) {
        i += 4;
      } else if (StartsNoCase(pic, i, "ddd")) {
        i += 3;
      } else {
        i += StartsNoCase(pic, i, "dd") ? 2 : 1;
        day = r.ReadNumber(2);
      }
      continue;
    }
    if (StartsNoCase(pic, i, "yyyy") || StartsNoCase(pic, i, "yy")) {
      const size_t width = StartsNoCase(pic, i, "yyyy") ? 4 : 2;
      i += width;
      // A year without digits ("3/4/") counts as not given.
      if (r.SkipToDigit()) {
        year = r.ReadNumber(width, &yearDigits);
        yearGiven = true;
      }
      continue;
    }
    if (StartsNoCase(pic, i, "am/pm") || StartsNoCase(pic, i, "a/p")) {
      i += StartsNoCase(pic, i, "am/pm") ? 5 : 3;
      if (int m = r.ReadMark()) mark = m;
      continue;
    }
    if (lc == 'j') {
      ++i;
      long julian;
      long double fraction;
      if (r.ReadJulian(julian, fraction)) {
        JulianToYMD(julian, &year, &month, &day);
        TimeToHMSC(fraction, &hour, &minute, &second, &micro);
        yearDigits = 4;  // a day number names its year exactly
      }
      continue;
    }
    // A literal of the picture; the text is not checked against it.
    afterHour = hourBefore;
    ++i;
  }

  const platform::DateTime now = platform::CurrentDateTime();
  // A year 0 written with one or two digits is 2000; written with more it
  // names the year 0, which the calendar does not have: no date.
  if (yearGiven && year == 0 && yearDigits > 2) {
    KZSTRING::Str(nullptr);
    return;
  }
  if (yearGiven && year == 0) year = 2000;
  if (year < 1 && month > 0 && day > 0) year = now.year;
  // Only a year written with one or two digits is taken in the 1900s: a
  // year written with more ("0001", "099") is the year written.
  if (year >= 1 && year <= 99 && yearDigits <= 2) year += 1900;
  if (year == 0) year = 1901;
  if (month == 0) month = 1;
  if (day == 0) day = 1;
  while (hour > 23) {
    hour -= 24;
    ++day;
  }
  if (mark == 2 && hour < 12) hour += 12;
  if (mark == 1 && hour == 12) hour = 0;
  Set(year, month, day, hour, minute, second, micro);
}

void KZTIMESTAMP::Set(long year, long month, long day, long hour, long minute, long second, long microsecond) {
  const long julian = JulianFromYMD(year, month, day);
  if (julian == 0 && (year != 0 || month != 0 || day != 0)) {
    KZSTRING::Str(nullptr);  // outside the calendar
    return;
  }
  KZNUMBER days, fraction;
  days.Int(julian);
  fraction.Float(TimeFromHMSC(hour, minute, second, microsecond));
  days.Add(fraction, *this);
}

void KZTIMESTAMP::Get(long* year, long* month, long* day, long* hour, long* minute, long* second,
                      long* microsecond) const {
  JulianToYMD(IntValue(), year, month, day);
  TimeToHMSC(DayFractionOf(Text()), hour, minute, second, microsecond);
}

void KZTIMESTAMP::SetToSystem() {
  const platform::DateTime now = platform::CurrentDateTime();
  Set(now.year, now.month, now.day, now.hour, now.minute, now.second, now.hundredths * 10000);
}

void KZTIMESTAMP::ToDisplayString(KZSTRING& out, const char* picture) const {
  if (IsEmpty()) {
    out.KZSTRING::Str(nullptr);
    return;
  }
  long y, mo, d, h, mi, s, us;
  Get(&y, &mo, &d, &h, &mi, &s, &us);
  if (IsDefaultPicture(picture)) picture = DateInRange(y, mo, d) ? "GDT" : "GT";
  out.KZSTRING::Str(DateTimeToString(y, mo, d, h, mi, s, us, picture));
}

namespace {
// The named format that shows the parts a picture asks for.
const char* EditFormat(const char* picture) {
  long hasDate = 1, hasTime = 1;
  if (!(picture && *picture == '*')) CheckFormatForDateAndTime(picture, hasDate, hasTime);
  return hasDate && hasTime ? "GDT" : (hasDate ? "GD" : "GT");
}
}  // namespace

void KZTIMESTAMP::ToEditString(KZSTRING& out, const char* picture) const { ToDisplayString(out, EditFormat(picture)); }

void KZTIMESTAMP::FromEditString(const char* text, const char* picture) { Str(text, EditFormat(picture)); }

long KZTIMESTAMP::Year() const { return DatePart(IntValue(), 0); }

long KZTIMESTAMP::Month() const { return DatePart(IntValue(), 1); }

long KZTIMESTAMP::Day() const { return DatePart(IntValue(), 2); }

long KZTIMESTAMP::Hour() const { return TimePart(Text(), 0); }

long KZTIMESTAMP::Minute() const { return TimePart(Text(), 1); }

long KZTIMESTAMP::Second() const { return TimePart(Text(), 2); }

long KZTIMESTAMP::Hundredth() const { return TimePart(Text(), 3); }

bool KZTIMESTAMP::LeapYear() const { return IsLeapYear(Year()); }

long KZTIMESTAMP::DaysInYear() const { return LeapYear() ? 366 : 365; }

long KZTIMESTAMP::DaysInMonth() const {
  if (IsEmpty()) return 0;
  long y, m;
  JulianToYMD(IntValue(), &y, &m, nullptr);
  return DaysInMonthOf(y, m);
}

long KZTIMESTAMP::DayOfWeek() const { return WeekdayOf(IntValue()); }
