#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "machine/calendar.h"
#include "testing/test_machine.h"
#include "timing/clock.h"
#include "host/posix_disk.h"

namespace timing {
namespace {

using platform::MsFromCivil;

struct ClockTest : ::testing::Test {
  platform::TestMachine tm;
  Clock ui{tm.machine()};
  // The virtual clock moves on by 1 ms at every reading of the time; setting
  // it 1 ms early makes the next reading show exactly the moment given.
  void SetNextReading(int year, int month, int day, int hour, int minute, int second,
                      int hundredths = 0) {
    tm.clock().Set(MsFromCivil(year, month, day, hour, minute, second, hundredths) - 1);
  }
};

TEST(CalendarTest, LeapYearsFollowTheGregorianRule) {
  const struct {
    std::int16_t year;
    bool leap;
  } cases[] = {{1995, false}, {1996, true}, {1900, false}, {2000, true},
               {2100, false}, {2400, true}, {2004, true},  {1999, false}};
  for (const auto& k : cases) EXPECT_EQ(IsLeapYear(k.year), k.leap) << k.year;
}

TEST(CalendarTest, CountLeapYearsCountsBothEnds) {
  EXPECT_EQ(CountLeapYears(1996, 2004), 3);
  EXPECT_EQ(CountLeapYears(1896, 1904), 2);  // 1900 is none
  EXPECT_EQ(CountLeapYears(1997, 1999), 0);
  EXPECT_EQ(CountLeapYears(2000, 2000), 1);
  EXPECT_EQ(CountLeapYears(2001, 2000), 0);
}

TEST(CalendarTest, DaysBeforeInYear) {
  const struct {
    std::uint16_t day, month, year;
    std::int16_t days;
  } cases[] = {
      {1, 1, 1995, 0},    {31, 1, 1995, 30},  {1, 2, 1995, 31},   {1, 3, 1995, 59},
      {1, 3, 1996, 60},   {1, 3, 1900, 59},   {1, 3, 2000, 60},   {7, 3, 1995, 65},
      {31, 12, 1995, 364}, {31, 12, 1996, 365}, {1, 12, 1995, 334},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(DaysBeforeInYear(k.day, k.month, k.year), k.days) << k.day << "." << k.month << "." << k.year;
  }
}

TEST(CalendarTest, DayCountCountsBothEnds) {
  EXPECT_EQ(DayCount(1, 3, 1999, 1, 3, 2000), 367);  // 2000 is a leap year
  EXPECT_EQ(DayCount(1, 3, 1899, 1, 3, 1900), 366);  // 1900 is not
  EXPECT_EQ(DayCount(7, 3, 1995, 7, 3, 1995), 1);
  EXPECT_EQ(DayCount(31, 12, 1995, 1, 1, 1996), 2);
  EXPECT_EQ(DayCount(28, 2, 1996, 1, 3, 1996), 3);
  EXPECT_EQ(DayCount(1, 1, 1990, 1, 1, 2000), 3653);
  EXPECT_EQ(DayCount(8, 3, 1995, 7, 3, 1995), 0);  // backwards
}

TEST_F(ClockTest, ElapsedSecondsAcrossMidnightAndDays) {
  const struct {
    const char* name;
    Timestamp start;
    int now[6];  // year, month, day, hour, minute, second
    std::int32_t seconds;
  } cases[] = {
      {"same day", {1995, 3, 7, 18, 59, 50}, {1995, 3, 7, 19, 0, 10}, 20},
      {"into a leap day", {1996, 2, 28, 23, 59, 50}, {1996, 2, 29, 0, 0, 10}, 20},
      {"two days later", {1995, 3, 7, 10, 0, 0}, {1995, 3, 9, 10, 0, 5}, 172805},
      {"new year", {1995, 12, 31, 23, 59, 50}, {1996, 1, 1, 0, 0, 10}, 20},
      {"past 29 February", {1996, 2, 28, 12, 0, 0}, {1996, 3, 1, 12, 0, 0}, 2 * 86400},
      {"date set back", {1995, 3, 9, 10, 0, 0}, {1995, 3, 7, 10, 0, 30}, 30},
      {"time set back", {1995, 3, 7, 10, 0, 30}, {1995, 3, 7, 10, 0, 0}, -30},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    SetNextReading(k.now[0], k.now[1], k.now[2], k.now[3], k.now[4], k.now[5]);
    EXPECT_EQ(ElapsedSeconds(ui, k.start), k.seconds);
  }
}

TEST_F(ClockTest, ElapsedHundredthsCountTheHundredthsOnBothPaths) {
  SetNextReading(1995, 3, 7, 10, 0, 1, 10);
  EXPECT_EQ(ElapsedHundredths(ui, PreciseTimestamp{1995, 3, 7, 10, 0, 0, 90}), 20);
  SetNextReading(1995, 3, 8, 0, 0, 0, 30);
  EXPECT_EQ(ElapsedHundredths(ui, PreciseTimestamp{1995, 3, 7, 23, 59, 59, 80}), 50);
  SetNextReading(1995, 3, 9, 0, 0, 0, 30);
  EXPECT_EQ(ElapsedHundredths(ui, PreciseTimestamp{1995, 3, 7, 23, 59, 59, 80}), 8640050);
}

TEST_F(ClockTest, ReadClockFillsNowStamp) {
  SetNextReading(1995, 3, 7, 9, 5, 3, 42);
  ReadClock(ui);
  const PreciseTimestamp& n = ui.NowStamp;
  EXPECT_EQ(n.Year, 1995);
  EXPECT_EQ(n.Month, 3);
  EXPECT_EQ(n.Day, 7);
  EXPECT_EQ(n.Hour, 9);
  EXPECT_EQ(n.Minute, 5);
  EXPECT_EQ(n.Second, 3);
  EXPECT_EQ(n.Hundredths, 42);
}

TEST_F(ClockTest, StampNowTakesTheTimeOfTheRun) {
  StampNow(ui);  // the test machine starts at 09:05:03 on 7 March 1995
  const Timestamp& s = ui.CurrentStamp;
  EXPECT_EQ(s.Year, 1995);
  EXPECT_EQ(s.Month, 3);
  EXPECT_EQ(s.Day, 7);
  EXPECT_EQ(s.Hour, 9);
  EXPECT_EQ(s.Minute, 5);
  EXPECT_EQ(s.Second, 3);
}

// At midnight the order of the two readings shows: the time is read as the
// clock passes 00:00, and the date after it.
TEST_F(ClockTest, StampNowReadsTheTimeBeforeTheDate) {
  SetNextReading(1996, 1, 1, 0, 0, 0);  // one millisecond before the new year
  StampNow(ui);
  const Timestamp& s = ui.CurrentStamp;
  EXPECT_EQ(s.Year, 1996);
  EXPECT_EQ(s.Month, 1);
  EXPECT_EQ(s.Day, 1);
  EXPECT_EQ(s.Hour, 0);
  EXPECT_EQ(s.Second, 0);
}

TEST_F(ClockTest, ReadClockReadsTheDateBeforeTheTime) {
  SetNextReading(1996, 1, 1, 0, 0, 0);
  ReadClock(ui);
  EXPECT_EQ(ui.NowStamp.Year, 1995);
  EXPECT_EQ(ui.NowStamp.Month, 12);
  EXPECT_EQ(ui.NowStamp.Day, 31);
  EXPECT_EQ(ui.NowStamp.Hour, 0);
}

TEST_F(ClockTest, WaitOfZeroSecondsReturnsAtOnce) {
  const std::int64_t start = tm.clock().NowMs();
  WaitSeconds(ui, 0);
  EXPECT_LT(tm.clock().NowMs() - start, 10);
}

TEST_F(ClockTest, WaitEndsAtTheFirstReadingAtOrAfterTheTarget) {
  const struct {
    const char* name;
    int start[7];
    std::int32_t seconds;
    PreciseTimestamp end;
  } cases[] = {
      {"before the hour", {1995, 3, 7, 18, 59, 59, 50}, 1, {1995, 3, 7, 19, 0, 0, 50}},
      {"new year", {1995, 12, 31, 23, 59, 59, 80}, 1, {1996, 1, 1, 0, 0, 0, 80}},
      {"into a leap day", {1996, 2, 28, 23, 59, 58, 0}, 3, {1996, 2, 29, 0, 0, 1, 0}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    SetNextReading(k.start[0], k.start[1], k.start[2], k.start[3], k.start[4], k.start[5], k.start[6]);
    WaitSeconds(ui, k.seconds);
    const PreciseTimestamp& n = ui.NowStamp;
    EXPECT_EQ(n.Year, k.end.Year);
    EXPECT_EQ(n.Month, k.end.Month);
    EXPECT_EQ(n.Day, k.end.Day);
    EXPECT_EQ(n.Hour, k.end.Hour);
    EXPECT_EQ(n.Minute, k.end.Minute);
    EXPECT_EQ(n.Second, k.end.Second);
    EXPECT_EQ(n.Hundredths, k.end.Hundredths);
    const std::int64_t end_ms = MsFromCivil(k.end.Year, k.end.Month, k.end.Day, k.end.Hour,
                                            k.end.Minute, k.end.Second, k.end.Hundredths);
    EXPECT_GE(tm.clock().NowMs(), end_ms);
    EXPECT_LT(tm.clock().NowMs(), end_ms + 10);
  }
}

TEST_F(ClockTest, KeysTypedDuringAWaitStayForTheNextReader) {
  tm.Type("x");
  tm.clock().After(300, [&] { tm.Type("y"); });
  WaitSeconds(ui, 1);
  ASSERT_TRUE(tm.machine().KeyPressed());
  EXPECT_EQ(tm.machine().ReadKey(), 'x');
  EXPECT_EQ(tm.machine().ReadKey(), 'y');
}

// The clocks go back an hour in autumn and forward in spring, or someone
// sets them: a wait lasts its seconds all the same, and the time counted
// from a stamp is the time that passed, while the readings show the new
// local time.
TEST_F(ClockTest, WaitsAndElapsedTimesRunOnThroughAClockChange) {
  const struct {
    const char* name;
    std::int64_t jump_ms;
  } cases[] = {
      {"clocks go back an hour", -3600 * 1000},
      {"clocks go forward an hour", 3600 * 1000},
      {"clock set back a minute", -60 * 1000},
      {"clock set forward a day", 86400 * 1000},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    platform::TestMachine machine;
    Clock toolkit{machine.machine()};
    StampNow(toolkit);
    const Timestamp start = toolkit.CurrentStamp;
    const std::int64_t start_ms = machine.clock().MonotonicMs();
    machine.clock().After(2500, [&] { machine.clock().JumpLocalTime(k.jump_ms); });
    WaitSeconds(toolkit, 5);
    const std::int64_t waited = machine.clock().MonotonicMs() - start_ms;
    EXPECT_GE(waited, 4990);
    EXPECT_LE(waited, 5010);
    EXPECT_EQ(ElapsedSeconds(toolkit, start), 5);
    // What the program shows and logs is the local time after the change.
    const std::int64_t local = MsFromCivil(toolkit.NowStamp.Year, toolkit.NowStamp.Month,
                                           toolkit.NowStamp.Day, toolkit.NowStamp.Hour,
                                           toolkit.NowStamp.Minute, toolkit.NowStamp.Second);
    EXPECT_NEAR(static_cast<double>(local - MsFromCivil(1995, 3, 7, 9, 5, 3)),
                static_cast<double>(5000 + k.jump_ms), 1000.0);
    PreciseTimestamp precise;
    precise.Moment = start.Moment;
    EXPECT_NEAR(ElapsedHundredths(toolkit, precise), 500, 1);
  }
}

// On the host a wait sleeps: a WaitSeconds rests in a few long sleeps, not
// in a reading every millisecond, and still ends at its hundredth.
class SleepCountingClock : public platform::Clock {
 public:
  std::int64_t NowMs() override { return now; }
  std::int64_t MonotonicMs() override { return now; }
  void Sleep(int ms) override { now += ms; }
  void Idle(const std::vector<int>&) override {
    ++now;
    ++wakes;
  }
  bool WaitForInput(const std::vector<int>&, std::int64_t until_ms) override {
    now = until_ms > now ? until_ms : now + 1;
    ++wakes;
    return false;
  }
  std::int64_t now = MsFromCivil(1995, 3, 7, 9, 5, 3, 0) + 3;
  int wakes = 0;
};

TEST(WaitSleepTest, AWaitOfSecondsSleepsInAFewPiecesAndEndsOnItsHundredth) {
  auto owned = std::make_unique<SleepCountingClock>();
  SleepCountingClock& clock = *owned;
  platform::Machine machine(std::move(owned), nullptr, nullptr, {"PIEPOMAT.EXE"}, ".",
                            platform::PosixDisk());
  Clock toolkit{machine};
  const std::int64_t start = clock.now;
  WaitSeconds(toolkit, 5);
  EXPECT_LE(clock.wakes, 5);
  // The start's reading comes 1 ms after the call, 4 ms into its
  // hundredth: the wait ends as 500 more hundredths have begun.
  EXPECT_EQ(clock.now - start, 4997);
}

}  // namespace
}  // namespace timing
