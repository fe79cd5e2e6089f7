// Internal helpers shared by the date, time and timestamp sources.
#pragma once

namespace kzdate {

// The day fraction held in a time or timestamp text: the part from its
// first "." on, read as a number; 0 without ".".
long double DayFractionOf(const char* text);
// One part of the date of a day number: 0 year, 1 month, 2 day.
long DatePart(long julian, int part);
// One part of the time held in a time or timestamp text: 0 hour, 1 minute,
// 2 second, 3 microsecond.
long TimePart(const char* text, int part);
// Year 1-9999, month 1-12, day 1-31.
bool DateInRange(long year, long month, long day);
bool IsLeapYear(long year);
// 1 Sunday .. 7 Saturday of a day number, for every long.
long WeekdayOf(long julian);
long DaysInMonthOf(long year, long month);  // 0 outside months 1-12
// A null or empty picture, or one beginning with "*".
inline bool IsDefaultPicture(const char* p) { return !p || !*p || *p == '*'; }

}  // namespace kzdate
