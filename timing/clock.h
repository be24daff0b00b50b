// The clock and the waits of the dialler and of PO-CFG: date and time as the
// programs read them, elapsed seconds and hundredths across midnight and a
// new year, and waits of whole seconds.
#pragma once

#include <cstdint>

#include "machine/machine.h"

namespace timing {

// Where a reading lay on both clocks.  A stamp taken from the clock
// (StampNow, ReadClock, the start of WaitSeconds) carries it, so the time
// elapsed since then is counted on the monotonic clock and a clock change
// in between neither stretches nor cuts it.  A stamp made of its fields
// alone has none and is counted by the calendar.
struct ClockMoment {
  std::int64_t LocalMs = 0;
  std::int64_t MonotonicMs = -1;  // -1: not taken from the clock
};

struct Timestamp {
  std::uint16_t Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
  ClockMoment Moment;
};
struct PreciseTimestamp {
  std::uint16_t Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0, Hundredths = 0;
  ClockMoment Moment;
};

// The clock of one run of a program: the machine it reads and its last two
// readings.
struct Clock {
  explicit Clock(platform::Machine& m) : machine(m) {}

  platform::Machine& machine;
  PreciseTimestamp NowStamp;  // ReadClock's reading
  Timestamp CurrentStamp;     // StampNow's reading
};

void WaitSeconds(Clock& clock, std::int32_t seconds);
void StampNow(Clock& clock);
std::int32_t ElapsedSeconds(Clock& clock, const Timestamp& start);
std::int32_t ElapsedHundredths(Clock& clock, const PreciseTimestamp& start);
// ElapsedHundredths(start) >= target, for a loop that waits on other things
// too until a time limit: until the limit its idle polls sleep.
bool HundredthsPassed(Clock& clock, const PreciseTimestamp& start, std::int32_t target);
// The loop that asked HundredthsPassed has ended before its limit (its
// word came, a key ended it): the limit no longer matters, so the next
// reading of the clock, whichever wait takes it, is not put off until then.
void LimitNoLongerWaitedFor(Clock& clock);
void ReadClock(Clock& clock);

// The calendar (Gregorian leap years), counted by the machine's calendar.
std::int16_t DayCount(std::uint16_t start_day, std::uint16_t start_month, std::uint16_t start_year,
                      std::uint16_t end_day, std::uint16_t end_month, std::uint16_t end_year);
std::int16_t DaysBeforeInYear(std::uint16_t day, std::uint16_t month, std::uint16_t year);
std::int16_t CountLeapYears(std::int16_t first, std::int16_t last);
bool IsLeapYear(std::int16_t year);

}  // namespace timing
