// DateTimeToString and CheckFormatForDateAndTime: the date and time
// picture language.
#include "base/kzdate.h"
#include "base/kznational.h"
#include "base/kzpicture.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

using kzpic::Lower;
using kzpic::PassQuoted;
using kzpic::StartsNoCase;

constexpr size_t kMaxOutput = 489;

// Whether the picture shows "a/p" or "am/pm" outside quotes and escapes.
bool HasAmPm(const std::string& p) {
  // Quoted text and backslash escapes are skipped, so a literal "a/p" inside them does not switch
  // the hour to 12-hour display.
  for (size_t i = 0; i < p.size();) {
    if (p[i] == '"' || p[i] == '\'') {
      i = PassQuoted(p, i, p.size());
    } else if (p[i] == '\\') {
      i += 2;
    } else {
      if (StartsNoCase(p, i, "a/p") || StartsNoCase(p, i, "am/pm")) return true;
      ++i;
    }
  }
  return false;
}

// width is a minimum with zero padding: 7 at width 2 gives "07", while 2024 at width 1 gives
// "2024".
void AppendNumber(std::string& out, long v, int width) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*ld", width, v);
  out += buf;
}

// A month or day name in the case the code asks for: first letter upper
// when the code's first character is upper case, all upper when its second
// one is.
void AppendName(std::string& out, const char* name, char first, char second) {
  // Letters are only raised to upper case, never lowered, so the rest of each name keeps the case
  // it has in the name table.
  const bool allUpper = std::isupper(static_cast<unsigned char>(second));
  const bool initial = std::isupper(static_cast<unsigned char>(first));
  for (size_t k = 0; name[k]; ++k) {
    char c = name[k];
    if (allUpper || (k == 0 && initial)) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    out += c;
  }
}

}  // namespace

char* DateTimeToString(long year, long month, long day, long hour, long minute, long second,
                       long microsecond, const char* format) {
  // The result lives in a per-thread buffer that the next call on the same thread overwrites;
  // callers copy it to keep it longer.
  thread_local char t_text[kMaxOutput + 1];
  LoadNationalSettings();
  if (!format || !*format || *format == '*') format = "GDT";
  const size_t flen = std::strlen(format);
  // These flags are read from the picture as given, before expansion: namedDate for "GD..."
  // pictures, fractions for "GT", "GDT" and any other G picture with T second or third.
  const bool startsG = format[0] == 'G' || format[0] == 'g';
  const bool namedDate = flen >= 2 && startsG && Lower(format[1]) == 'd';
  const bool fractions = startsG && flen >= 2 && (Lower(format[1]) == 't' || (flen >= 3 && Lower(format[2]) == 't'));
  const std::string pic = ExpandDateTimeFormat(format, false);

  // Parts are forced into range instead of rejected; a year below 1 becomes 1901, so a time-only
  // call with year 0 still yields a valid day number. Hours, minutes, seconds and microseconds out
  // of range become 0, not the nearest limit.
  if (year > 9999) year = 9999;
  if (year < 1) year = 1901;
  if (month > 12) month = 12;
  if (month < 1) month = 1;
  if (day > 31) day = 31;
  if (day < 1) day = 1;
  if (hour > 23 || hour < 0) hour = 0;
  if (minute > 59 || minute < 0) minute = 0;
  if (second > 59 || second < 0) second = 0;
  if (microsecond > 999999 || microsecond < 0) microsecond = 0;

  // hour24 keeps the 24-hour value for the am/pm mark and the j code after hour is converted
  // below.
  const long hour24 = hour;
  const bool afternoon = hour24 >= 12;
  // Only when the picture shows a/p or am/pm: 0 becomes 12, 13 to 23 become 1 to 11, and 12 stays
  // 12, so 15:05 shows as 3 with pm.
  if ((hour == 0 || hour > 11) && HasAmPm(pic)) {
    if (hour == 0) hour = 12;
    else if (hour > 12) hour -= 12;
  }
  char micro[8];
  std::snprintf(micro, sizeof micro, "%06ld", microsecond);
  const long julian = JulianFromYMD(year, month, day);

  std::string out;
  out.reserve(64);
  bool afterHour = false;
  const size_t n = pic.size();
  size_t i = 0;
  // The cap is checked once per code, so one code or quoted part may push past it; the copy at the
  // end cuts the text back to kMaxOutput.
  while (i < n && out.size() < kMaxOutput) {
    const char c = pic[i];
    const char lc = Lower(c);
    if (c == '"' || c == '\'') {
      i = PassQuoted(pic, i, pic.size(), &out);
      continue;
    }
    // A backslash makes the next character literal; a backslash at the very end writes nothing.
    if (c == '\\') {
      if (i + 1 < n) out += pic[i + 1];
      i += 2;
      continue;
    }
    if (lc == 'h') {
      const bool two = StartsNoCase(pic, i, "hh");
      AppendNumber(out, hour, two ? 2 : 1);
      i += two ? 2 : 1;
      afterHour = true;
      continue;
    }
    // An m is a minute only right after an hour code, with nothing but literals between; any other
    // code clears the mark.
    const bool hourBefore = afterHour;
    afterHour = false;
    if (lc == 'i' || (hourBefore && lc == 'm')) {
      const bool two = StartsNoCase(pic, i, lc == 'i' ? "ii" : "mm");
      AppendNumber(out, minute, two ? 2 : 1);
      i += two ? 2 : 1;
      continue;
    }
    if (lc == 's') {
      const bool twoDot = StartsNoCase(pic, i, "ss.");
      // Seconds with a fraction: each s after the dot asks for one more digit, up to six, cut and
      // not rounded, so "ss.sss" with 123456 microseconds adds ".123". A dot with no s after it is
      // consumed and writes nothing.
      if (twoDot || StartsNoCase(pic, i, "s.")) {
        AppendNumber(out, second, twoDot ? 2 : 1);
        i += twoDot ? 3 : 2;
        size_t count = 0;
        while (i < n && Lower(pic[i]) == 's') {
          ++count;
          ++i;
        }
        if (count > 0) {
          out += '.';
          out.append(micro, count < 6 ? count : 6);
        }
        continue;
      }
      if (StartsNoCase(pic, i, "ss")) {
        AppendNumber(out, second, 2);
        // In a generic time picture a nonzero fraction is shown with its trailing zeros cut:
        // 500000 microseconds give ".5".
        if (fractions && microsecond != 0) {
          std::string f(micro);
          while (!f.empty() && f.back() == '0') f.pop_back();
          out += '.';
          out += f;
        }
        i += 2;
        continue;
      }
      AppendNumber(out, second, 1);
      ++i;
      continue;
    }
    if (lc == 'y') {
      if (StartsNoCase(pic, i, "yyyy")) {
        AppendNumber(out, year, 4);
        i += 4;
      } else if (StartsNoCase(pic, i, "yy")) {
        // The whole year; one below 100 in four digits, so that the text
        // reads back as that year (a year of two digits is taken in the 1900s).
        if (namedDate && (year < 1901 || year > 1999)) AppendNumber(out, year, year < 100 ? 4 : 1);
        else AppendNumber(out, year % 100, 2);
        i += 2;
      } else {
        AppendNumber(out, year % 100, 2);
        ++i;
      }
      continue;
    }
    if (lc == 'm') {
      if (StartsNoCase(pic, i, "mmmm")) {
        // month was clamped to 1-12 above, so month - 1 indexes the twelve names; pic[i + 1]
        // exists because at least three characters matched.
        AppendName(out, kMonthNames[month - 1], pic[i], pic[i + 1]);
        i += 4;
      } else if (StartsNoCase(pic, i, "mmm")) {
        AppendName(out, kMonthShortNames[month - 1], pic[i], pic[i + 1]);
        i += 3;
      } else if (StartsNoCase(pic, i, "mm")) {
        AppendNumber(out, month, 2);
        i += 2;
      } else {
        AppendNumber(out, month, 1);
        ++i;
      }
      continue;
    }
    if (lc == 'd') {
      // julian + 1 modulo 7 counts from Sunday: 2451545, which is 2000-01-01, gives 6, Saturday.
      const long weekday = (julian + 1) % 7;  // 0 Sunday
      if (StartsNoCase(pic, i, "dddd")) {
        AppendName(out, kDayNames[weekday], pic[i], pic[i + 1]);
        i += 4;
      } else if (StartsNoCase(pic, i, "ddd")) {
        AppendName(out, kDayShortNames[weekday], pic[i], pic[i + 1]);
        i += 3;
      } else if (StartsNoCase(pic, i, "dd")) {
        AppendNumber(out, day, 2);
        i += 2;
      } else {
        AppendNumber(out, day, 1);
        ++i;
      }
      continue;
    }
    if (StartsNoCase(pic, i, "a/p")) {
      char mark = afternoon ? 'p' : 'a';
      out += c == 'A' ? static_cast<char>(std::toupper(mark)) : mark;
      i += 3;
      continue;
    }
    if (StartsNoCase(pic, i, "am/pm")) {
      out += afternoon ? (c == 'A' ? "PM" : "pm") : (c == 'A' ? "AM" : "am");
      i += 5;
      continue;
    }
    if (lc == 'j') {
      // Uses hour24 because hour may have been turned into a 12-hour value; noon of 2000-01-01
      // gives "2451545.5".
      out += LongDoubleToString(static_cast<long double>(julian) +
                                TimeFromHMSC(hour24, minute, second, microsecond));
      ++i;
      continue;
    }
    // A literal leaves the hour mark as it was.
    afterHour = hourBefore;
    out += c;
    ++i;
  }
  const size_t len = out.size() < kMaxOutput ? out.size() : kMaxOutput;
  std::memcpy(t_text, out.data(), len);
  t_text[len] = '\0';
  return t_text;
}

void CheckFormatForDateAndTime(const char* format, long& hasDate, long& hasTime) {
  hasDate = hasTime = 0;
  if (format && *format) {
    const std::string p(format);
    bool afterHour = false;
    for (size_t i = 0; i < p.size();) {
      const char c = p[i];
      const char lc = Lower(c);
      if (c == '"' || c == '\'') {
        i = PassQuoted(p, i, p.size());
        continue;
      }
      if (c == '\\') {
        i += 2;
        continue;
      }
      // The first generic code met decides alone and ends the scan; GDT and GLT are tested before
      // GD and GL, which are their prefixes.
      if (StartsNoCase(p, i, "gdt") || StartsNoCase(p, i, "glt")) {
        hasDate = hasTime = 1;
        break;
      }
      if (StartsNoCase(p, i, "gd") || StartsNoCase(p, i, "gl")) {
        hasDate = 1;
        break;
      }
      if (StartsNoCase(p, i, "gt")) {
        hasTime = 1;
        break;
      }
      // [us] is skipped whole so that its s does not count as a seconds code.
      if (StartsNoCase(p, i, "[us]")) {
        i += 4;
        continue;
      }
      // The morning and afternoon marks are time codes; their "m" is no month.
      if (StartsNoCase(p, i, "am/pm") || StartsNoCase(p, i, "a/p")) {
        hasTime = 1;
        i += lc == 'a' && StartsNoCase(p, i, "am/pm") ? 5 : 3;
        continue;
      }
      // An h marks the hour so that the next m is a minute; literals between keep the mark, as in
      // "hh:mm".
      if (lc == 'h') {
        hasTime = 1;
        afterHour = true;
      } else if (lc == 'm') {
        (afterHour ? hasTime : hasDate) = 1;
        // A run of m is one code, so "mmmm" counts once and clears the hour mark.
        afterHour = false;
        while (i + 1 < p.size() && Lower(p[i + 1]) == 'm') ++i;
      } else if (lc == 'i' || lc == 's') {
        hasTime = 1;
        afterHour = false;
      } else if (lc == 'd' || lc == 'y') {
        hasDate = 1;
        afterHour = false;
      }
      ++i;
    }
  }
  // A picture with no date or time code, such as an empty one or one of literals only, counts as
  // showing both.
  if (!hasDate && !hasTime) hasDate = hasTime = 1;
}
