// Julian day numbers and day fractions.
#include "base/kzdate.h"

#include <cmath>
#include <cstdlib>

long JulianFromYMD(long y, long m, long d) {
  if (y == 0 && m == 0 && d == 0) return 0;
  if (m < 3) --y;
  const long monthPart = m < 3 ? 153 * m - 457 + 1836 : 153 * m - 457;
  return ((y % 100) * 1461) / 4 + ((y / 100) * 146097) / 4 + monthPart / 5 + d + 1721119;
}

void JulianToYMD(long j, long* year, long* month, long* day) {
  long y = 0, m = 0, d = 0;
  if (j != 0) {
    const long e = 4 * j - 6884477;
    const long f = 4 * ((e % 146097) / 4) + 3;
    const long g = 5 * (((f % 1461) + 4) / 4) - 3;
    y = 100 * (e / 146097) + f / 1461;
    d = ((g % 153) + 5) / 5;
    m = g / 153 + 3;
    if (g / 153 > 9) {
      m = g / 153 - 9;
      ++y;
    }
  }
  if (year) *year = y;
  if (month) *month = m;
  if (day) *day = d;
}

long double TimeFromHMSC(long h, long m, long s, long us) {
  h = std::labs(h);
  m = std::labs(m);
  s = std::labs(s);
  us = std::labs(us);
  const long hundredths = (m % 60) * 6000 + (h % 24) * 360000 + (s % 60) * 100;
  return static_cast<long double>(hundredths) / 8640000.0L +
         static_cast<long double>(us % 1000000) / 8640000.0L / 10000.0L;
}

void TimeToHMSC(long double x, long* hour, long* minute, long* second, long* microsecond) {
  const long double a = (x - std::trunc(x)) * 8640000.0L;  // hundredths of a second
  const long b = static_cast<long>(a + 0.00005L);
  if (hour) *hour = b / 360000;
  if (minute) *minute = (b % 360000) / 6000;
  if (second) *second = (b % 6000) / 100;
  if (microsecond)
    *microsecond = static_cast<long>((a - 100.0L * static_cast<long double>(b / 100)) * 10000.0L + 0.5L) % 1000000;
}
