/*
 * Turns the result of one attempt at a page into a verdict and the moment of the next try, and
 * translates results to and from their words. Decide settles the final results first, then picks a
 * wait by result and holds it against the dial limit and the kill time. Nothing here keeps state,
 * so the caller has to supply the dial count and the kill time at each attempt.
 */
#include "gateway/schedule/retry.h"

#include <array>
#include <utility>

namespace gateway::schedule {

namespace {

// Searched in both directions, so each result and each word may stand here once. A new Result
// needs a row and a larger count, or ResultWord gives "?" for it, which does not read back.
constexpr std::array<std::pair<Result, std::string_view>, 15> kWords{{
    {Result::kSent, "OK"},
    {Result::kBusy, "BUSY"},
    {Result::kNoAnswer, "NO ANSWER"},
    {Result::kAnswerLimit, "answer-limit"},
    {Result::kNoCarrier, "NO CARRIER"},
    {Result::kError, "ERROR"},
    {Result::kNoDialtone, "NO DIALTONE"},
    {Result::kDelayed, "DELAYED"},
    {Result::kBlacklisted, "BLACKLISTED"},
    {Result::kPortHeld, "port-held"},
    {Result::kPortMissing, "port-missing"},
    {Result::kPortLost, "port-lost"},
    {Result::kOverrun, "overrun"},
    {Result::kLeaseExpired, "lease-expired"},
    {Result::kRefused, "refused"},
}};

// The words the dialogue stops a wait on; a modem word is one of these.
constexpr std::array<Result, 7> kModemWords{Result::kBusy,      Result::kError,   Result::kNoCarrier,
                                            Result::kNoDialtone, Result::kNoAnswer, Result::kDelayed,
                                            Result::kBlacklisted};

}  // namespace

std::string_view ResultWord(Result r) {
  for (const auto& [result, word] : kWords) {
    if (result == r) return word;
  }
  return "?";
}

std::optional<Result> ResultFromWord(std::string_view word) {
  for (const auto& [result, w] : kWords) {
    if (w == word) return result;
  }
  return std::nullopt;
}

// Searches the modem's failure words alone, so "OK" and our own names such as "port-held" give
// none although ResultFromWord knows them.
std::optional<Result> ResultFromModemWord(std::string_view failure_word) {
  for (Result r : kModemWords) {
    if (ResultWord(r) == failure_word) return r;
  }
  return std::nullopt;
}

bool CountsAsDial(Result r) {
  switch (r) {
    case Result::kPortHeld:
    case Result::kPortMissing:
    case Result::kPortLost:
      return false;
    default:
      return true;
  }
}

// A start before the submission does not shorten the page's life: the later of the two counts.
Instant KillTime(const Settings& s, Instant submitted, Instant start) {
  return (start > submitted ? start : submitted) + s.kill_after;
}

Decision Decide(const Settings& s, Result r, int dials_before, Instant kill_at, Instant now,
                bool another_modem_free) {
  Decision d;
  d.counts_as_dial = CountsAsDial(r);
  if (r == Result::kSent) {
    d.verdict = Verdict::kSent;
    return d;
  }
  // A text the modem cannot be given stays so at every try.
  if (r == Result::kRefused) {
    d.verdict = Verdict::kFailed;
    return d;
  }
  // Includes the attempt just made. With max_dials 12 and 11 dials before, a busy line makes 12
  // and fails the page, while a held port leaves 11 and the page lives on.
  const int dials = dials_before + (d.counts_as_dial ? 1 : 0);
  Seconds wait{0};
  switch (r) {
    case Result::kBusy: wait = s.retry_busy; break;
    case Result::kBlacklisted: wait = s.retry_blacklisted; break;
    case Result::kPortHeld:
    case Result::kPortMissing:
    case Result::kPortLost:
      wait = another_modem_free ? Seconds{0} : s.retry_port;
      break;
    case Result::kLeaseExpired: wait = Seconds{0}; break;  // it waited its lease already
    default: wait = s.retry_other; break;
  }
  d.next_try = now + wait;
  // A next try exactly at kill_at is still allowed, but an attempt that ends at kill_at is not
  // followed by another. The test on now matters when the wait is zero, since next_try then equals
  // kill_at and does not exceed it.
  if (dials >= s.max_dials || now >= kill_at || d.next_try > kill_at) {
    d.verdict = Verdict::kFailed;
    return d;
  }
  d.verdict = Verdict::kRetry;
  return d;
}

}  // namespace gateway::schedule
