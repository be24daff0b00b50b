// The clock of a real run: local time from the system clock, pauses that
// really sleep, and an idle poll that waits up to a millisecond for input so
// that the program's waiting loops give the processor away.
#pragma once

#include <cstdint>

#include "platform/machine.h"

namespace platform {

class HostClock : public Clock {
 public:
  std::int64_t NowMs() override;
  std::int64_t MonotonicMs() override;
  void Sleep(int ms) override;
  void Idle(const std::vector<int>& input_fds) override;

 private:
  std::int64_t last_idle_end_us_ = 0;  // steady clock
};

}  // namespace platform
