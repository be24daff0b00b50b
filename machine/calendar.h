// Civil date and time from a count of local milliseconds.
#pragma once

#include <cstdint>

namespace platform {

struct CivilTime {
  std::uint16_t year, month, day, day_of_week;  // day_of_week 0 = Sunday
  std::uint16_t hour, minute, second, hundredths;
};

CivilTime CivilFromMs(std::int64_t local_ms);
// Days since 1970-01-01 of a date of the proleptic Gregorian calendar: the
// one calendar of the programs, leap years and the days between two dates
// included.
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day);
std::int64_t MsFromCivil(int year, int month, int day, int hour = 0, int minute = 0,
                         int second = 0, int hundredths = 0);

}  // namespace platform
