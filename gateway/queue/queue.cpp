/*
 * Holds the life of a page as plain functions that change a Page in memory; storing it and
 * supplying the time are the caller's part. Claim moves a page to dialling, and Record ends it or
 * sends it back to waiting. Recover treats an expired lease as one more recorded attempt. Claim
 * and Record check nothing themselves: IsDue and LeaseHeld have to be asked first, within the same
 * transaction.
 */
#include <array>
#include <utility>

#include "gateway/queue/page_rules.h"
#include "gateway/queue/queue.h"

namespace gateway {

namespace {

// A new PageState needs an entry here and a higher count, else StateName answers "?" for it.
constexpr std::array<std::pair<PageState, std::string_view>, 6> kStateNames{{
    {PageState::kQueued, "queued"},
    {PageState::kDialling, "dialling"},
    {PageState::kWaiting, "waiting"},
    {PageState::kSent, "sent"},
    {PageState::kFailed, "failed"},
    {PageState::kCancelled, "cancelled"},
}};

// Clearing the lease makes LeaseHeld refuse a late result; modem and lease_claim stay.
void Finish(Page& p, PageState state, Instant now) {
  p.state = state;
  p.finished = now;
  p.lease_owner.clear();
  p.lease_end = Instant{};
}

}  // namespace

std::string_view StateName(PageState s) {
  for (const auto& [state, name] : kStateNames) {
    if (state == s) return name;
  }
  return "?";
}

std::optional<PageState> StateFromName(std::string_view name) {
  for (const auto& [state, n] : kStateNames) {
    if (n == name) return state;
  }
  return std::nullopt;
}

bool IsFinal(PageState s) {
  return s == PageState::kSent || s == PageState::kFailed || s == PageState::kCancelled;
}

namespace rules {

// With next_try 100 and kill_at 200 a page is due from 100 to 199; at 200 Expire takes it.
bool IsDue(const Page& p, Instant now) {
  return (p.state == PageState::kQueued || p.state == PageState::kWaiting) && p.next_try <= now &&
         now < p.kill_at;
}

// The lease's end is not compared: a late holder may still record until the page is taken over.
bool LeaseHeld(const Page& p, const Lease& lease) {
  return p.state == PageState::kDialling && p.lease_owner == lease.owner && p.lease_claim == lease.claim;
}

bool Expire(Page& p, Instant now) {
  // A dialling page is left alone even past kill_at, since its call may still succeed.
  if ((p.state != PageState::kQueued && p.state != PageState::kWaiting) || now < p.kill_at) return false;
  Finish(p, PageState::kFailed, now);
  return true;
}

Lease Claim(Page& p, std::string_view modem, std::string_view owner, Instant lease_end) {
  p.state = PageState::kDialling;
  p.modem = std::string(modem);
  p.lease_owner = std::string(owner);
  // Never reset, so an owner's old lease with claim 3 fails once the page is at 4.
  p.lease_claim += 1;
  p.lease_end = lease_end;
  return Lease{.job = p.job, .owner = p.lease_owner, .claim = p.lease_claim, .end = lease_end};
}

void Record(Page& p, Instant now, const DialRecord& record) {
  p.result = record.result;
  if (record.counts_as_dial) ++p.dials;
  switch (record.verdict) {
    case schedule::Verdict::kSent: Finish(p, PageState::kSent, now); return;
    case schedule::Verdict::kFailed: Finish(p, PageState::kFailed, now); return;
    case schedule::Verdict::kRetry: break;
  }
  // Reached on a retry verdict only: the request takes the place of the next attempt.
  if (p.cancel_requested) return Finish(p, PageState::kCancelled, now);
  p.state = PageState::kWaiting;
  p.next_try = record.next_try;
  p.lease_owner.clear();
  p.lease_end = Instant{};
}

CancelOutcome Cancel(Page& p, Instant now) {
  if (IsFinal(p.state)) return CancelOutcome::kAlreadyFinal;
  // The call cannot be taken back once it dials: the page may still go
  // through, and then it stays sent.  Any other end makes it cancelled.
  if (p.state == PageState::kDialling) {
    // State and lease stay as they are, so the running call can still record its result, and
    // Record then sees the flag.
    p.cancel_requested = true;
    return CancelOutcome::kAfterCall;
  }
  Finish(p, PageState::kCancelled, now);
  return CancelOutcome::kCancelled;
}

bool Recover(Page& p, Instant now, const schedule::Settings& settings) {
  // A lease ending exactly now still holds; it has to lie before now.
  if (p.state != PageState::kDialling || p.lease_end >= now) return false;
  const schedule::Decision d =
      schedule::Decide(settings, schedule::Result::kLeaseExpired, p.dials, p.kill_at, now, false);
  Record(p, now,
         DialRecord{.result = std::string(schedule::ResultWord(schedule::Result::kLeaseExpired)),
                    .counts_as_dial = d.counts_as_dial,
                    .verdict = d.verdict,
                    .next_try = d.next_try});
  return true;
}

}  // namespace rules

}  // namespace gateway
