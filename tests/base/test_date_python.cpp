// The calendar against Python's datetime for every day from 1600 to 2400,
// and the day fraction round trip for every hundredth of a second of a day.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/kzdate.h"
#include "python_lines.h"

namespace {

TEST(CalendarPython, JulianDaysMatchDatetimeFrom1600To2400) {
  const std::vector<std::string> lines = PythonLines("calendar_check.py", "");
  ASSERT_GT(lines.size(), 292000u) << "the Python generator did not run";
  int failures = 0;
  long previous = 0;
  for (const std::string& line : lines) {
    long y, m, d, ordinal, isoWeekday;
    ASSERT_EQ(std::sscanf(line.c_str(), "%ld %ld %ld %ld %ld", &y, &m, &d, &ordinal, &isoWeekday), 5) << line;
    const long j = JulianFromYMD(y, m, d);
    long ry = 0, rm = 0, rd = 0;
    JulianToYMD(j, &ry, &rm, &rd);
    KZDATE date;
    date.Int(j);
    // The Julian day number is the proleptic ordinal plus 1721425, so every
    // difference of days agrees with datetime's.
    const bool ok = j - ordinal == 1721425 && ry == y && rm == m && rd == d &&
                    date.DayOfWeek() == isoWeekday % 7 + 1 && (previous == 0 || j == previous + 1);
    if (!ok && ++failures <= 10) ADD_FAILURE() << line << ": julian " << j << " back " << ry << "-" << rm << "-" << rd;
    previous = j;
  }
  EXPECT_EQ(failures, 0);
}

TEST(CalendarPython, EveryHundredthOfADayRoundTrips) {
  long failures = 0;
  for (long h = 0; h < 24; ++h)
    for (long m = 0; m < 60; ++m)
      for (long s = 0; s < 60; ++s)
        for (long c = 0; c < 100; ++c) {
          long rh, rm, rs, rus;
          TimeToHMSC(TimeFromHMSC(h, m, s, c * 10000), &rh, &rm, &rs, &rus);
          if ((rh != h || rm != m || rs != s || rus != c * 10000) && ++failures <= 10)
            ADD_FAILURE() << h << ":" << m << ":" << s << "." << c << " came back " << rh << ":" << rm << ":" << rs
                          << "." << rus;
        }
  EXPECT_EQ(failures, 0);
}

}  // namespace
