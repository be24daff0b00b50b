// Date, time and waits on the operating system's clock.
//
// Elapsed times count whole calendar days between the two dates (Gregorian
// leap years, on the machine's one calendar) plus the difference of the
// times of day, so a wait or a call that spans midnight or a new year ends
// and is measured correctly.  All arithmetic on seconds and hundredths is
// signed 32-bit.
#include "timing/clock.h"

#include <cstdint>

#include "machine/calendar.h"

namespace timing {

namespace {

constexpr std::int32_t kSecondsPerDay = 86400;

std::int64_t NewYear(std::int32_t year) { return platform::DaysFromCivil(year, 1, 1); }

// Leap years from first to last, both counted: the days of those years
// beyond 365 each.
std::int32_t LeapYearsBetween(std::int32_t first, std::int32_t last) {
  if (last < first) return 0;
  return static_cast<std::int32_t>(NewYear(last + 1) - NewYear(first) -
                                   365 * (static_cast<std::int64_t>(last) - first + 1));
}

// Days of the year before the date; a month past December counts as
// December, one before January as January.
std::int32_t DaysBefore(std::uint16_t day, std::uint16_t month, std::uint16_t year) {
  const unsigned m = month < 1 ? 1u : month > 12 ? 12u : month;
  return static_cast<std::int32_t>(platform::DaysFromCivil(year, m, 1) - NewYear(year)) +
         static_cast<std::int32_t>(day) - 1;
}

std::int32_t DaysFromTo(std::uint16_t start_day, std::uint16_t start_month,
                        std::uint16_t start_year, std::uint16_t end_day,
                        std::uint16_t end_month, std::uint16_t end_year) {
  return 365 * (static_cast<std::int32_t>(end_year) - start_year) +
         LeapYearsBetween(start_year, static_cast<std::int32_t>(end_year) - 1) +
         DaysBefore(end_day, end_month, end_year) + 1 -
         DaysBefore(start_day, start_month, start_year);
}

std::int32_t SecondsOfDay(std::uint16_t hour, std::uint16_t minute, std::uint16_t second) {
  return static_cast<std::int32_t>(hour) * 3600 + static_cast<std::int32_t>(minute) * 60 +
         second;
}

// Seconds from the start moment to NowStamp, across whole days.
std::int32_t SecondsSince(const PreciseTimestamp& now, std::uint16_t day, std::uint16_t month,
                          std::uint16_t year, std::int32_t start_seconds) {
  const std::int32_t days = DaysFromTo(day, month, year, now.Day, now.Month, now.Year) - 1;
  const std::int32_t seconds = SecondsOfDay(now.Hour, now.Minute, now.Second) - start_seconds;
  // A date that has gone back counts as the same day.
  return days <= 0 ? seconds : days * kSecondsPerDay + seconds;
}

ClockMoment MomentOfLastReading(Clock& clock) {
  const platform::Machine::ClockReading r = clock.machine.LastTimeReading();
  return ClockMoment{r.local_ms, r.monotonic_ms};
}

// The local time it would be now, had the clock not been changed since the
// start's reading: the start's local time plus what the monotonic clock
// counted since.  Only meaningful for a start taken from the clock.
std::int64_t UnchangedLocalNow(Clock& clock, const ClockMoment& start) {
  return start.LocalMs + (clock.machine.LastTimeReading().monotonic_ms - start.MonotonicMs);
}

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  return a >= 0 ? a / b : -((-a + b - 1) / b);
}

}  // namespace

bool IsLeapYear(std::int16_t year) { return LeapYearsBetween(year, year) == 1; }

std::int16_t CountLeapYears(std::int16_t first, std::int16_t last) {
  return static_cast<std::int16_t>(LeapYearsBetween(first, last));
}

std::int16_t DaysBeforeInYear(std::uint16_t day, std::uint16_t month, std::uint16_t year) {
  return static_cast<std::int16_t>(DaysBefore(day, month, year));
}

std::int16_t DayCount(std::uint16_t start_day, std::uint16_t start_month, std::uint16_t start_year,
                      std::uint16_t end_day, std::uint16_t end_month, std::uint16_t end_year) {
  return static_cast<std::int16_t>(
      DaysFromTo(start_day, start_month, start_year, end_day, end_month, end_year));
}

void ReadClock(Clock& clock) {
  PreciseTimestamp& now = clock.NowStamp;
  std::uint16_t day_of_week = 0;
  clock.machine.GetDate(now.Year, now.Month, now.Day, day_of_week);
  clock.machine.GetTime(now.Hour, now.Minute, now.Second, now.Hundredths);
  now.Moment = MomentOfLastReading(clock);
}

void StampNow(Clock& clock) {
  std::uint16_t hour = 0, minute = 0, second = 0, hundredths = 0;
  std::uint16_t year = 0, month = 0, day = 0, day_of_week = 0;
  clock.machine.GetTime(hour, minute, second, hundredths);
  const ClockMoment moment = MomentOfLastReading(clock);
  clock.machine.GetDate(year, month, day, day_of_week);
  clock.CurrentStamp = Timestamp{year, month, day, hour, minute, second, moment};
}

// A start taken from the clock: the whole seconds (or hundredths) the local
// clock would have counted, had nobody changed it.  Without a change this
// is exactly what the calendar arithmetic gives.
std::int32_t ElapsedSeconds(Clock& clock, const Timestamp& start) {
  ReadClock(clock);
  // Whole seconds change only at the next second of the clock: a loop that
  // waits for a number of them sleeps until then.
  const platform::Machine::ClockReading now = clock.machine.LastTimeReading();
  clock.machine.ClockMattersAgainAt(now.monotonic_ms + 1000 - (((now.local_ms % 1000) + 1000) % 1000));
  if (start.Moment.MonotonicMs >= 0) {
    return static_cast<std::int32_t>(FloorDiv(UnchangedLocalNow(clock, start.Moment), 1000) -
                                     FloorDiv(start.Moment.LocalMs, 1000));
  }
  return SecondsSince(clock.NowStamp, start.Day, start.Month, start.Year,
                      SecondsOfDay(start.Hour, start.Minute, start.Second));
}

std::int32_t ElapsedHundredths(Clock& clock, const PreciseTimestamp& start) {
  ReadClock(clock);
  if (start.Moment.MonotonicMs >= 0) {
    return static_cast<std::int32_t>(FloorDiv(UnchangedLocalNow(clock, start.Moment), 10) -
                                     FloorDiv(start.Moment.LocalMs, 10));
  }
  const std::int32_t seconds = SecondsSince(clock.NowStamp, start.Day, start.Month, start.Year,
                                            SecondsOfDay(start.Hour, start.Minute, start.Second));
  return seconds * 100 + clock.NowStamp.Hundredths - start.Hundredths;
}

bool HundredthsPassed(Clock& clock, const PreciseTimestamp& start, std::int32_t target) {
  if (ElapsedHundredths(clock, start) >= target) return true;
  if (start.Moment.MonotonicMs >= 0) {
    // Nothing this loop waits for on the clock comes before the target:
    // its idle polls sleep until then (or until input comes).
    const std::int64_t end_local = 10 * (FloorDiv(start.Moment.LocalMs, 10) + target);
    clock.machine.ClockMattersAgainAt(start.Moment.MonotonicMs + (end_local - start.Moment.LocalMs));
  }
  return false;
}

void LimitNoLongerWaitedFor(Clock& clock) { clock.machine.ClockMattersAgainAt(-1); }

void WaitSeconds(Clock& clock, std::int32_t seconds) {
  const std::int32_t target = seconds * 100;
  PreciseTimestamp start;
  std::uint16_t day_of_week = 0;
  clock.machine.GetDate(start.Year, start.Month, start.Day, day_of_week);
  clock.machine.GetTime(start.Hour, start.Minute, start.Second, start.Hundredths);
  start.Moment = MomentOfLastReading(clock);
  if (target > 0) {
    // The wait ends at the first reading whose hundredths reach the target:
    // the machine sleeps until just before that moment, so the loop below
    // ends on its first or second reading instead of spinning through the
    // seconds.  Keys typed meanwhile stay queued for whoever reads next.
    const std::int64_t end_local = 10 * (FloorDiv(start.Moment.LocalMs, 10) + target);
    clock.machine.PauseUntil(start.Moment.MonotonicMs + (end_local - start.Moment.LocalMs) - 1);
  }
  while (ElapsedHundredths(clock, start) < target) {
  }
}

}  // namespace timing
