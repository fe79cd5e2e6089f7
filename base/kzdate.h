// Dates, times and timestamps.
//
// All three are numbers (KZNUMBER) and compare and sort as such:
// - KZDATE (type 5): the Julian day number in decimal (2000-01-01 is
//   2451545); 0 stands for no date.
// - KZTIME (type 6): the day fraction as LongDoubleToString writes it (".5"
//   is noon, "0" midnight).
// - KZTIMESTAMP (type 3): the exact decimal sum of day number and fraction
//   ("2451545.5" is noon of 2000-01-01).
// An empty text is the null value. Text is read by one parser,
// KZTIMESTAMP::Str, and shown through the pictures of base/kznational.h.
//
// Not thread-safe per object.
#pragma once

#include "base/kznumber.h"

// Julian day number of a Gregorian date; 0 for 0/0/0. Months and days out
// of range carry over (day 32 is the 1st of the next month). The calendar
// covers day numbers of magnitude up to 2^60; a date beyond gives 0.
long JulianFromYMD(long year, long month, long day);
// The date of a Julian day number (0, and day numbers beyond the calendar,
// give 0/0/0); null pointers allowed.
void JulianToYMD(long julian, long* year, long* month, long* day);
// Day fraction of a time of day (absolute values, each part taken modulo
// its range; any long is accepted).
long double TimeFromHMSC(long hour, long minute, long second, long microsecond);
// Time of day of the fraction part of a value; null pointers allowed.
void TimeToHMSC(long double value, long* hour, long* minute, long* second, long* microsecond);

class KZDATE : public KZNUMBER {
public:
  KZDATE() = default;
  ~KZDATE() override = default;

  long DataType() const override { return KZTYPE_DATE; }
  // The display text in "GD", whatever the picture.
  void ToEditString(KZSTRING& out, const char* picture) const override;
  // In the picture ("GD" when null, empty or "*..."); an empty date empties
  // out; a date outside years 1-9999 leaves out as it was.
  void ToDisplayString(KZSTRING& out, const char* picture) const override;
  // Reads a date ("GD" when the picture is null or empty); the time of day
  // is dropped.
  void Str(const char* text, const char* picture = nullptr) override;
  // Str in the picture when accept-formatted-dates is on, else in "GD".
  void FromEditString(const char* text, const char* picture) override;

  // A date outside the calendar gives the null value.
  void Set(long year, long month, long day);
  void Get(long* year, long* month, long* day) const;
  void SetToSystem();
  long Year() const;
  long Month() const;
  long Day() const;
  bool LeapYear() const;
  long DaysInYear() const;
  long DaysInMonth() const;  // 0 for an empty date
  long DayOfWeek() const;    // 1 Sunday .. 7 Saturday
};

class KZTIME : public KZNUMBER {
public:
  KZTIME() = default;
  ~KZTIME() override = default;

  long DataType() const override { return KZTYPE_TIME; }
  void ToEditString(KZSTRING& out, const char* picture) const override;     // "GT"
  void ToDisplayString(KZSTRING& out, const char* picture) const override;  // "GT" by default
  void Str(const char* text, const char* picture = nullptr) override;
  void FromEditString(const char* text, const char* picture) override;  // Str in "GT"

  void Set(long hour, long minute, long second, long microsecond);
  void Get(long* hour, long* minute, long* second, long* microsecond) const;
  void SetToSystem();
  long Hour() const;
  long Minute() const;
  long Second() const;
  long Hundredth() const;  // the microsecond, 0 to 999999
};

class KZTIMESTAMP : public KZNUMBER {
public:
  KZTIMESTAMP() = default;
  ~KZTIMESTAMP() override = default;

  long DataType() const override { return KZTYPE_TIMESTAMP; }
  // In "GD", "GT" or "GDT" by the parts the picture shows.
  void ToEditString(KZSTRING& out, const char* picture) const override;
  void ToDisplayString(KZSTRING& out, const char* picture) const override;
  // The parser of every date and time text (picture "GDT" when null, empty
  // or "*..."). A text without any digit is the null value.
  void Str(const char* text, const char* picture = nullptr) override;
  void FromEditString(const char* text, const char* picture) override;

  void Set(long year, long month, long day, long hour, long minute, long second, long microsecond);
  void Get(long* year, long* month, long* day, long* hour, long* minute, long* second,
           long* microsecond) const;
  void SetToSystem();
  bool LeapYear() const;
  long DayOfWeek() const;
  long DaysInYear() const;
  long DaysInMonth() const;
  long Year() const;
  long Month() const;
  long Day() const;
  long Hour() const;
  long Minute() const;
  long Second() const;
  long Hundredth() const;  // the microsecond
};

// Reads a date or timestamp a user typed into value (a KZDATE or
// KZTIMESTAMP; any other type is read by its own Str). "yyyy-mm-dd", with
// an optional time "hh:mm[:ss[.ffffff]]" after a blank, "T" or "-" (a date
// drops it), is that date whatever the national order; any other text is read in
// the national order. False, with value left null, when the text names no
// valid date: a month or day out of range instead of carried over, or
// nothing that reads as a date. Blanks only give the null value.
bool ReadTypedDate(KZSTRING& value, const char* text);

// Sets `to` (a date, time or timestamp) from `from`, a value of one of
// those classes, by its parts, never through a text: a date gives a
// timestamp at midnight, a timestamp its date or its time of day. False,
// `to` unchanged, for a pair without such a conversion (a time into a date
// or a timestamp, a date into a time) and for other classes.
bool DateTimeFromValue(const KZSTRING& from, KZSTRING& to);
