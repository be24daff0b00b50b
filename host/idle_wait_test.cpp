// How long the machine sleeps when the program waits: never on a short
// timer, but until input comes or the next thing the machine or the
// program has due.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "machine/machine.h"
#include "host/posix_disk.h"

namespace platform {
namespace {

constexpr std::int64_t kNoLimit = -1;

// A clock that records how long each wait for input may last (relative to
// its start, kNoLimit for none) and lets the time pass as a host would: to
// the limit, or without one a while until input comes.  after_wait is what
// arrives meanwhile.
class RecordingClock : public Clock {
 public:
  std::int64_t NowMs() override { return now; }
  std::int64_t MonotonicMs() override { return now; }
  void Sleep(int ms) override { now += ms; }
  void Idle(const std::vector<int>&) override {}
  bool WaitForInput(const std::vector<int>&, std::int64_t until_ms) override {
    limits.push_back(until_ms < 0 ? kNoLimit : until_ms - now);
    now = until_ms < 0 ? now + 5000 : std::max(now, until_ms);
    if (after_wait) after_wait();
    return until_ms < 0;
  }
  std::int64_t now = 794567103000;
  std::vector<std::int64_t> limits;
  std::function<void()> after_wait;
};

class TestKeys : public KeySource {
 public:
  void Pump(std::deque<std::uint8_t>& queue) override {
    for (auto k : arrived) queue.push_back(k);
    arrived.clear();
  }
  bool Ended() const override { return false; }
  std::int64_t NextDueMs() const override { return due; }
  std::deque<std::uint8_t> arrived;
  std::int64_t due = -1;
};

class TestView : public View {
 public:
  void Refresh(const Console&) override {}
  void Finish(const Console&) override {}
  std::int64_t HeldFrameDueMs() const override { return due; }
  std::int64_t due = -1;
};

struct Rig {
  Rig() {
    auto c = std::make_unique<RecordingClock>();
    auto k = std::make_unique<TestKeys>();
    auto v = std::make_unique<TestView>();
    clock = c.get();
    keys = k.get();
    view = v.get();
    machine = std::make_unique<Machine>(std::move(c), std::move(k), std::move(v),
                                        std::vector<std::string>{"PIEPOMAT.EXE"}, ".", PosixDisk());
  }
  // The key comes during the n-th wait (1-based).
  void KeyDuringWait(std::size_t n) {
    clock->after_wait = [this, n] {
      if (clock->limits.size() == n) keys->arrived.push_back('x');
    };
  }
  RecordingClock* clock;
  TestKeys* keys;
  TestView* view;
  std::unique_ptr<Machine> machine;
};

// A lone ESC waiting for its decision, a frame the view held back: the
// sleep of a wait for a key ends when the earliest of them is due, and
// with nothing due it lasts until the key.
TEST(IdleWaitTest, AWaitForAKeySleepsUntilTheKeyOrWhatIsDue) {
  const struct {
    const char* name;
    std::int64_t key_due_in, frame_due_in;  // -1: none
    std::int64_t limit;
  } cases[] = {
      {"nothing due", -1, -1, kNoLimit},
      {"an ESC to decide", 25, -1, 25},
      {"a frame held back", -1, 15, 15},
      {"both", 25, 15, 15},
      {"an ESC due now", 0, -1, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Rig rig;
    const std::int64_t now = rig.clock->now;
    rig.keys->due = k.key_due_in < 0 ? -1 : now + k.key_due_in;
    rig.view->due = k.frame_due_in < 0 ? -1 : now + k.frame_due_in;
    rig.KeyDuringWait(1);
    EXPECT_EQ(rig.machine->ReadKey(), 'x');
    EXPECT_EQ(rig.clock->limits, std::vector<std::int64_t>{k.limit});
  }
}

// The wait for the modem's answer tests for keys and reads the clock in a
// loop: after other work or after input came it only looks, so the program
// gets a whole pass to deal with what came; a loop that keeps finding
// nothing sleeps until something comes.
TEST(IdleWaitTest, AKeyTestLoopLooksUntilItKeepsFindingNothingThenSleeps) {
  Rig rig;
  rig.KeyDuringWait(4);
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(rig.machine->KeyPressed());
  EXPECT_TRUE(rig.machine->KeyPressed());
  EXPECT_EQ(rig.machine->ReadKey(), 'x');
  EXPECT_EQ(rig.clock->limits, (std::vector<std::int64_t>{0, 0, 0, kNoLimit}));
  rig.clock->after_wait = nullptr;
  EXPECT_FALSE(rig.machine->KeyPressed());  // after input: a look
  rig.machine->Delay(5);
  EXPECT_FALSE(rig.machine->KeyPressed());  // after a pause: a look
  EXPECT_EQ(rig.clock->limits, (std::vector<std::int64_t>{0, 0, 0, kNoLimit, 0, 0}));
}

// A loop that reads the clock sleeps until its reading changes: the next
// hundredth, or the next second where the program counts whole seconds.
TEST(IdleWaitTest, AClockReadingLoopSleepsUntilTheReadingChanges) {
  Rig rig;
  rig.clock->now = 794567103004;  // 4 ms into a hundredth, 4 ms into a second
  std::uint16_t h = 0, m = 0, s = 0, hs = 0;
  for (int i = 0; i < 3; ++i) rig.machine->GetTime(h, m, s, hs);  // looks
  rig.machine->GetTime(h, m, s, hs);  // sleeps to the next hundredth
  EXPECT_EQ(rig.clock->limits, (std::vector<std::int64_t>{0, 0, 0, 6}));
  EXPECT_EQ(rig.clock->now, 794567103010);
  rig.machine->ClockMattersAgainAt(794567104000);
  rig.machine->GetTime(h, m, s, hs);
  EXPECT_EQ(rig.clock->limits.back(), 990);
  EXPECT_EQ(s, 4);
}

// A pause keeps the machine's business going but sleeps in one piece.
TEST(IdleWaitTest, APauseUntilAMomentSleepsInOnePiece) {
  Rig rig;
  const std::int64_t start = rig.clock->now;
  rig.machine->PauseUntil(start + 8000);
  EXPECT_EQ(rig.clock->now, start + 8000);
  EXPECT_EQ(rig.clock->limits, std::vector<std::int64_t>{8000});
}

}  // namespace
}  // namespace platform
