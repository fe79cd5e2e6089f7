// Julian day numbers and day fractions.
#include "base/kzdate.h"

#include <cmath>

namespace {

// The calendar covers day numbers of magnitude up to 2^60 (some 3 * 10^15
// years): four times such a number still fits in a long. Arguments that
// would give a day number beyond it answer no date.
constexpr long kDayLimit = 1L << 60;

// |v| modulo m, for any v including LONG_MIN.
long MagnitudeModulo(long v, long m) {
  const unsigned long magnitude = v < 0 ? 0UL - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
  return static_cast<long>(magnitude % static_cast<unsigned long>(m));
}

}  // namespace

long JulianFromYMD(long y, long m, long d) {
  if (y == 0 && m == 0 && d == 0) return 0;
  // Wide arithmetic: every long argument gives a defined result.
  using Wide = __int128;
  Wide year = y;
  if (m < 3) --year;
  const Wide monthPart = m < 3 ? Wide{153} * m - 457 + 1836 : Wide{153} * m - 457;
  const Wide j = ((year % 100) * 1461) / 4 + ((year / 100) * 146097) / 4 + monthPart / 5 + d + 1721119;
  if (j > kDayLimit || j < -kDayLimit) return 0;
  return static_cast<long>(j);
}

void JulianToYMD(long j, long* year, long* month, long* day) {
  long y = 0, m = 0, d = 0;
  if (j != 0 && j <= kDayLimit && j >= -kDayLimit) {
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
  const long hundredths = MagnitudeModulo(m, 60) * 6000 + MagnitudeModulo(h, 24) * 360000 + MagnitudeModulo(s, 60) * 100;
  return static_cast<long double>(hundredths) / 8640000.0L +
         static_cast<long double>(MagnitudeModulo(us, 1000000)) / 8640000.0L / 10000.0L;
}

void TimeToHMSC(long double x, long* hour, long* minute, long* second, long* microsecond) {
  long double fraction = x - std::trunc(x);
  // Not a number or infinite: no time of day.
  if (!std::isfinite(fraction)) fraction = 0.0L;
  const long double a = fraction * 8640000.0L;  // hundredths of a second
  const long b = static_cast<long>(a + 0.00005L);
  if (hour) *hour = b / 360000;
  if (minute) *minute = (b % 360000) / 6000;
  if (second) *second = (b % 6000) / 100;
  if (microsecond)
    *microsecond = static_cast<long>((a - 100.0L * static_cast<long double>(b / 100)) * 10000.0L + 0.5L) % 1000000;
}
