// The pool of modems: which modem is free, calling or resting at a given
// moment, and which free modem takes the next page.  The pool keeps no
// clock: every question is asked at a moment handed in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gateway/schedule/clock.h"
#include "gateway/schedule/retry.h"

namespace gateway::schedule {

enum class ModemState {
  kFree,
  kCalling,
  kHeld,     // its port could not be had (held, missing, lost): asked again after retry_port
  kResting,  // its last calls failed at the line or the device: left alone for rest
};

// A modem that fails this many calls in a row at the line or the device
// (NO DIALTONE, a missing device, an overrun) rests.
inline constexpr int kFailuresBeforeRest = 3;

struct Modem {
  std::string name;  // COMn or a device path, as shown in the queue
  bool calling = false;
  std::int64_t job = 0;             // the page of the call in progress
  Instant paused_until{};           // held or resting until then
  bool resting = false;             // the pause is a rest, not a held port
  int failures_in_a_row = 0;        // line or device failures since the last other end
  Instant idle_since{};             // when its last call ended
};

class ModemPool {
 public:
  ModemPool(std::vector<std::string> names, const Settings& settings);

  std::size_t size() const { return modems_.size(); }
  const Modem& modem(std::size_t i) const { return modems_[i]; }
  ModemState StateAt(std::size_t i, Instant now) const;

  // The free modem to take the next page: the one idle longest, so calls
  // spread over the pool; a modem named in avoid (the one a page's port
  // failure came from) only when no other is free.
  std::optional<std::size_t> PickFree(Instant now, std::optional<std::size_t> avoid = {}) const;
  // Whether a modem other than except is free: a page whose port failed
  // goes there at once instead of waiting.
  bool AnotherFree(std::size_t except, Instant now) const;
  std::size_t FreeCount(Instant now) const;

  void CallStarted(std::size_t i, std::int64_t job, Instant now);
  void CallEnded(std::size_t i, Result result, Instant now);

  // The next moment a held or resting modem comes back, for the daemon's
  // timer; none when no modem waits.
  std::optional<Instant> NextReturn(Instant now) const;

 private:
  std::vector<Modem> modems_;
  Settings settings_;
};

}  // namespace gateway::schedule
