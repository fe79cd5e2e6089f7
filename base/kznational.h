// National settings and the date and time picture language.
//
// The settings (date order, separators, currency, clock) come from
// platform/national.h: United States defaults overridden by the
// "[PM_National]" section of the profile named by USER_INI, loaded once per
// process on first use. Every operation that reads them goes through
// GetNationalSettings.
//
// Date and time pictures: "yyyy" "yy" "y" years; "mmmm" "mmm" "mm" "m"
// months, or minutes right after an hour code; "dddd" "ddd" weekday names,
// "dd" "d" days; "hh" "h" hours; "ii" "i" minutes; "ss" "s" seconds, "ss.sss"
// fractions; "am/pm" "a/p"; "j" the Julian day number with the day fraction;
// text in double or single quotes and characters after a backslash are
// literal. Named formats (any case): "GD", "GDT", "GL", "GLT", "GT" in the
// national settings, each also with "[US]" for the United States ones; a
// null or empty format, or one beginning with "*", is "GDT".
#pragma once

#include "platform/national.h"

#include <string>

using KZNATIONAL = platform::CountryInfo;

// Loads the national settings if they are not loaded yet.
void LoadNationalSettings();

// The national settings (loaded on first use).
const KZNATIONAL& GetNationalSettings();

// Process-wide switch: when nonzero, KZDATE::FromEditString reads text in
// the caller's picture instead of "GD". Initially 0.
void SetAcceptFormattedDates(long accept);
long AcceptFormattedDates();

// Renders the seven parts through a picture (see above). Parts outside
// their ranges are clamped: a year above 9999 is 9999 and below 1 is 1901,
// month and day into 1..12 and 1..31, an hour, minute, second or
// microsecond out of range is 0. The text (at most 489 characters) belongs
// to the calling thread until its next call.
char* DateTimeToString(long year, long month, long day, long hour, long minute, long second,
                       long microsecond, const char* format);

// Tells whether a picture shows date parts, time parts or both; a picture
// without any code counts as both.
void CheckFormatForDateAndTime(const char* format, long& hasDate, long& hasTime);

// The month name tables and the weekday name tables, in lower case.
extern const char* const kMonthNames[12];
extern const char* const kMonthShortNames[12];
extern const char* const kDayNames[7];
extern const char* const kDayShortNames[7];

// Expands a named date and time format (compared whole, any case) into its
// picture; reading is true for the pictures the reader uses (four-digit
// years, "AM/PM" right after the seconds). Any other text is returned as
// it is; a null, empty or "*" format is "GDT".
std::string ExpandDateTimeFormat(const char* format, bool reading);
