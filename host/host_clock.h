// The clock of a real run: local time from the system clock, waits on the
// monotonic clock, pauses that really sleep, and waits for input that sleep
// in one poll on every input descriptor and the signal wake until the
// moment given, so a waiting program wakes only when something happened.
#pragma once

#include <cstdint>

#include "machine/machine.h"

namespace platform {

class HostClock : public Clock {
 public:
  std::int64_t NowMs() override;
  std::int64_t MonotonicMs() override;
  void Sleep(int ms) override;
  void Idle(const std::vector<int>& input_fds) override;
  bool WaitForInput(const std::vector<int>& input_fds, std::int64_t until_ms) override;
};

}  // namespace platform
