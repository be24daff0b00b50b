/*
 * Turns a count of local milliseconds into date and time fields and back, in integer arithmetic
 * with no tables. Both directions count years from 1 March, so the leap day falls last, and work
 * in eras of 400 years or 146097 days. MsFromCivil builds on DaysFromCivil, while CivilFromMs
 * carries its own inverse, so a change to one must be matched in the other.
 */
#include "machine/calendar.h"

namespace platform {
// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's method).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // March counts as month 0 and February as month 11. For 1970-01-01 y is already 1969, so era is
  // 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 is 719468, and the result is day 0.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

CivilTime CivilFromMs(std::int64_t local_ms) {
  // Division must round down, not towards zero: -1 ms is day -1 with ms_of_day 86399999, the last
  // moment of 1969-12-31.
  std::int64_t days = local_ms >= 0 ? local_ms / 86400000 : (local_ms - 86399999) / 86400000;
  std::int64_t ms_of_day = local_ms - days * 86400000;
  std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
  CivilTime t{};
  t.year = static_cast<std::uint16_t>(y);
  t.month = static_cast<std::uint16_t>(m);
  t.day = static_cast<std::uint16_t>(d);
  std::int64_t wd = (days + 4) % 7;  // 1970-01-01 was a Thursday
  if (wd < 0) wd += 7;
  t.day_of_week = static_cast<std::uint16_t>(wd);
  t.hour = static_cast<std::uint16_t>(ms_of_day / 3600000);
  t.minute = static_cast<std::uint16_t>(ms_of_day / 60000 % 60);
  t.second = static_cast<std::uint16_t>(ms_of_day / 1000 % 60);
  t.hundredths = static_cast<std::uint16_t>(ms_of_day / 10 % 100);
  return t;
}

std::int64_t MsFromCivil(int year, int month, int day, int hour, int minute, int second,
                         int hundredths) {
  return DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) *
             86400000 +
         static_cast<std::int64_t>(hour) * 3600000 + minute * 60000 + second * 1000 +
         hundredths * 10;
}

}  // namespace platform
