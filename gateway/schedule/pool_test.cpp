/*
 * Runs a pool of three modems through scripted calls on virtual time and checks which modem is
 * free, held or resting at each moment. The fixture moves its own clock forward by hand and the
 * pool sees just the moments passed to it, so a ten-minute rest costs no real time. Each test
 * starts from a new pool whose modems have not called yet.
 */
#include "gateway/schedule/pool.h"

#include <gtest/gtest.h>

namespace gateway::schedule {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

const Instant kT0 = FromStored(1'700'000'000'000);

class PoolTest : public ::testing::Test {
 protected:
  Settings settings{.retry_port = seconds{60}, .rest = seconds{600}};
  // Built from settings, so it has to stay declared after it: members are initialised in the order
  // of their declaration.
  ModemPool pool{{"COM1", "COM2", "COM3"}, settings};
  Instant now = kT0;

  // One call on modem i that takes a minute of virtual time.
  void Call(std::size_t i, Result r) {
    pool.CallStarted(i, 1, now);
    now += minutes{1};
    pool.CallEnded(i, r, now);
  }
};

TEST_F(PoolTest, ThreeNoDialtonesInARowRestTheModemWhileTheOthersGoOn) {
  Call(0, Result::kNoDialtone);
  Call(0, Result::kNoDialtone);
  EXPECT_EQ(pool.StateAt(0, now), ModemState::kFree);
  Call(0, Result::kNoDialtone);
  EXPECT_EQ(pool.StateAt(0, now), ModemState::kResting);
  EXPECT_EQ(pool.StateAt(1, now), ModemState::kFree);
  EXPECT_EQ(pool.StateAt(2, now), ModemState::kFree);
  EXPECT_EQ(pool.FreeCount(now), 2u);
  // Pages go to the others while it rests.
  for (int i = 0; i < 6; ++i) {
    const std::optional<std::size_t> m = pool.PickFree(now);
    ASSERT_TRUE(m.has_value());
    EXPECT_NE(*m, 0u);
    Call(*m, Result::kSent);
  }
  // The rest runs from the end of the third failed call, at minute 3. The six calls since then
  // brought now to minute 9 and must not move it.
  EXPECT_EQ(pool.NextReturn(now), kT0 + minutes{3} + seconds{600});
  now = kT0 + minutes{3} + seconds{599};
  EXPECT_EQ(pool.StateAt(0, now), ModemState::kResting);
  now += seconds{1};
  EXPECT_EQ(pool.StateAt(0, now), ModemState::kFree);
  EXPECT_EQ(pool.PickFree(now), 0u);  // idle longest
}

TEST_F(PoolTest, AnyMixOfLineAndDeviceFailuresRestsButOtherEndsClearTheCount) {
  Call(1, Result::kNoDialtone);
  Call(1, Result::kSent);  // the line was fine after all
  Call(1, Result::kNoDialtone);
  Call(1, Result::kBusy);  // the pager's end, not the modem's
  Call(1, Result::kOverrun);
  Call(1, Result::kNoDialtone);
  EXPECT_EQ(pool.StateAt(1, now), ModemState::kFree);
  // A held port is no failure of the modem: it neither counts nor clears.
  Call(1, Result::kPortHeld);
  now += seconds{60};
  // The held port left the count at 2, so this failure is the third. Its rest of 600 s replaces
  // the 60 s pause that a missing port gets on its own.
  Call(1, Result::kPortMissing);
  EXPECT_EQ(pool.StateAt(1, now), ModemState::kResting);
  EXPECT_EQ(pool.StateAt(1, now + seconds{599}), ModemState::kResting);
  EXPECT_EQ(pool.StateAt(1, now + seconds{600}), ModemState::kFree);
}

TEST_F(PoolTest, APortThatCouldNotBeHadIsAskedAgainAfterRetryPort) {
  Call(2, Result::kPortHeld);
  EXPECT_EQ(pool.StateAt(2, now), ModemState::kHeld);
  EXPECT_TRUE(pool.AnotherFree(2, now));
  EXPECT_NE(pool.PickFree(now), 2u);
  EXPECT_EQ(pool.StateAt(2, now + seconds{60}), ModemState::kFree);
}

TEST_F(PoolTest, ACallingModemIsNeverPickedAndTheIdlestGoesFirst) {
  pool.CallStarted(0, 7, now);
  EXPECT_EQ(pool.StateAt(0, now), ModemState::kCalling);
  EXPECT_EQ(pool.modem(0).job, 7);
  now += seconds{5};
  pool.CallEnded(1, Result::kSent, now);  // COM2 just finished a call
  // COM1 is calling and COM2 has just gone idle. COM3 has made no call, so its idle_since is still
  // the epoch, the earliest of all.
  EXPECT_EQ(pool.PickFree(now), 2u);
  pool.CallStarted(2, 8, now);
  EXPECT_EQ(pool.PickFree(now), 1u);
  pool.CallStarted(1, 9, now);
  EXPECT_EQ(pool.PickFree(now), std::nullopt);
  EXPECT_FALSE(pool.AnotherFree(0, now));
  EXPECT_EQ(pool.NextReturn(now), std::nullopt);
}

TEST_F(PoolTest, TheModemToAvoidIsTakenOnlyWhenNoOtherIsFree) {
  // All three are equally idle and a tie goes to the lowest index, which would be 0; avoid moves
  // the choice on to 1.
  EXPECT_EQ(pool.PickFree(now, 0), 1u);
  pool.CallStarted(1, 1, now);
  pool.CallStarted(2, 2, now);
  EXPECT_EQ(pool.PickFree(now, 0), 0u);
}

}  // namespace
}  // namespace gateway::schedule
