// Country information and the system clock, as the engine's value classes
// see them.
//
// The settings start from the United States defaults and are overridden by
// the "[PM_National]" section of the INI profile file named by the
// environment variable USER_INI. They are read once per process, on first
// use; concurrent first users all see one complete record.
#pragma once

#include <cstdint>

namespace platform {

// One country information record. Field widths follow the system record
// they stand in for: a longer profile value is cut to the field's width.
struct CountryInfo {
  long dateOrder = 0;          // 0 month-day-year, 1 day-month-year, 2 year-month-day
  char currency[5] = "$";      // at most 4 characters, NUL-terminated
  char thousands = ',';
  char decimal = '.';
  char dateSep = '/';
  char timeSep = ':';
  unsigned char currencyFormat = 0;  // bit set; value 2: blank between symbol and amount
  unsigned char decimalPlaces = 2;
  unsigned char clock = 0;     // 0 12-hour clock, anything else 24-hour clock
};

// The United States settings (also the fallback when no profile is readable).
CountryInfo UsCountryInfo();

// The process's settings: loaded from the profile on the first call, then the
// same record for the life of the process (unless a test replaces it). The
// reference stays valid until a test replaces the settings.
const CountryInfo& NationalSettings();

// Reads the settings afresh: the US defaults overridden by the
// "[PM_National]" section of the file named by USER_INI (nothing overridden
// when the variable is unset or the file unreadable). Does not touch the
// cached record.
CountryInfo ReadCountryInfo();

// The same from the profile file at `path` (null: no profile).
CountryInfo ReadCountryInfoFrom(const char* path);

// Local date and time of the system clock.
struct DateTime {
  long year = 0, month = 0, day = 0;
  long hour = 0, minute = 0, second = 0;
  long hundredths = 0;
  long weekday = 0;  // 0 Sunday .. 6 Saturday
};

DateTime CurrentDateTime();

// Test seams. Replace the settings or the clock for the whole process (null
// restores the normal source). Not for use while other threads read them.
void SetNationalSettingsForTest(const CountryInfo* info);
void SetCurrentDateTimeForTest(const DateTime* now);

}  // namespace platform
