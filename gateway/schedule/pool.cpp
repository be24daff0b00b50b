#include "gateway/schedule/pool.h"

#include <utility>

namespace gateway::schedule {

namespace {

// Failures that say the modem or its line is unwell, not the pager's end.
bool LineOrDeviceFailure(Result r) {
  return r == Result::kNoDialtone || r == Result::kPortMissing || r == Result::kPortLost ||
         r == Result::kOverrun;
}

}  // namespace

ModemPool::ModemPool(std::vector<std::string> names, const Settings& settings) : settings_(settings) {
  modems_.reserve(names.size());
  for (auto& n : names) modems_.push_back(Modem{.name = std::move(n)});
}

ModemState ModemPool::StateAt(std::size_t i, Instant now) const {
  const Modem& m = modems_[i];
  if (m.calling) return ModemState::kCalling;
  if (now < m.paused_until) return m.resting ? ModemState::kResting : ModemState::kHeld;
  return ModemState::kFree;
}

std::optional<std::size_t> ModemPool::PickFree(Instant now, std::optional<std::size_t> avoid) const {
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < modems_.size(); ++i) {
    if (StateAt(i, now) != ModemState::kFree || (avoid && *avoid == i)) continue;
    if (!best || modems_[i].idle_since < modems_[*best].idle_since) best = i;
  }
  if (!best && avoid && *avoid < modems_.size() && StateAt(*avoid, now) == ModemState::kFree) {
    best = avoid;
  }
  return best;
}

bool ModemPool::AnotherFree(std::size_t except, Instant now) const {
  for (std::size_t i = 0; i < modems_.size(); ++i) {
    if (i != except && StateAt(i, now) == ModemState::kFree) return true;
  }
  return false;
}

std::size_t ModemPool::FreeCount(Instant now) const {
  std::size_t n = 0;
  for (std::size_t i = 0; i < modems_.size(); ++i) n += StateAt(i, now) == ModemState::kFree;
  return n;
}

void ModemPool::CallStarted(std::size_t i, std::int64_t job, Instant /*now*/) {
  modems_[i].calling = true;
  modems_[i].job = job;
}

void ModemPool::CallEnded(std::size_t i, Result result, Instant now) {
  Modem& m = modems_[i];
  m.calling = false;
  m.job = 0;
  m.idle_since = now;
  m.resting = false;
  m.paused_until = Instant{};
  // A port that could not be had is asked again after retry_port; its
  // page goes to another modem meanwhile.  A held port says nothing about
  // the modem: it neither counts towards a rest nor clears the count.
  if (!CountsAsDial(result)) m.paused_until = now + settings_.retry_port;
  if (result == Result::kPortHeld) return;
  if (!LineOrDeviceFailure(result)) {
    m.failures_in_a_row = 0;
    return;
  }
  if (++m.failures_in_a_row >= kFailuresBeforeRest) {
    // After the rest it takes as many failures again: one more NO DIALTONE
    // may be the line coming back slowly, not the modem still dead.
    m.failures_in_a_row = 0;
    m.resting = true;
    m.paused_until = now + settings_.rest;
  }
}

std::optional<Instant> ModemPool::NextReturn(Instant now) const {
  std::optional<Instant> next;
  for (const Modem& m : modems_) {
    if (m.calling || m.paused_until <= now) continue;
    if (!next || m.paused_until < *next) next = m.paused_until;
  }
  return next;
}

}  // namespace gateway::schedule
