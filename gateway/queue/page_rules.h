// How a page's record changes at each step of its life, the same for every
// back end: a back end reads the page inside its transaction, applies one
// of these and writes it back, so all of them give the same answers.
#pragma once

#include <string_view>

#include "gateway/queue/queue.h"

namespace gateway::rules {

bool IsDue(const Page& p, Instant now);
bool LeaseHeld(const Page& p, const Lease& lease);
// A waiting or queued page at or past its kill time fails; true if it did.
bool Expire(Page& p, Instant now);
// Marks the page dialling on modem under a new lease; returns that lease.
Lease Claim(Page& p, std::string_view modem, std::string_view owner, Instant lease_end);
void Record(Page& p, Instant now, const DialRecord& record);
CancelOutcome Cancel(Page& p, Instant now);
// A dialling page whose lease ended before now: see Queue::Recover.
bool Recover(Page& p, Instant now, const schedule::Settings& settings);

}  // namespace gateway::rules
