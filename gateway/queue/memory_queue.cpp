/*
 * Keeps every page in one map keyed by job number and leaves the state changes to the rules
 * functions, which edit the page in place. A page enters through Submit and is leased to a modem
 * by ClaimNext; Renew and RecordResult then touch it only while that lease is held. Ended pages
 * stay in the map, and Unannounced offers them until MarkAnnounced notes their jobs in a second
 * set.
 */
#include "gateway/queue/memory_queue.h"

#include <algorithm>

#include "gateway/queue/page_rules.h"

namespace gateway {

JobId MemoryQueue::Submit(const PageRequest& r) {
  Page p{.job = ++last_job_,
         .pager = r.pager,
         .message = r.message,
         .level = r.level,
         .submitted = r.submitted,
         .start = r.start,
         .kill_at = r.kill_at,
         .origin = r.origin,
         .options = r.options};
  p.next_try = r.start;
  pages_.emplace(p.job, p);
  return p.job;
}

std::optional<Claimed> MemoryQueue::ClaimNext(std::string_view modem, std::string_view owner, Instant now,
                                              Instant lease_end) {
  Page* best = nullptr;
  // The scan does not stop at the first due page: each claim also expires whatever has passed its
  // kill time. With jobs 1, 2, 3 due at levels 2, 1, 1, job 2 wins, as the strict comparison keeps
  // the earlier job.
  for (auto& [job, p] : pages_) {
    if (rules::Expire(p, now)) continue;
    if (!rules::IsDue(p, now)) continue;
    if (best == nullptr || p.level < best->level) best = &p;  // by job within a level: map order
  }
  if (best == nullptr) return std::nullopt;
  Lease lease = rules::Claim(*best, modem, owner, lease_end);
  return Claimed{*best, lease};
}

bool MemoryQueue::Renew(Lease& lease, Instant new_end) {
  auto it = pages_.find(lease.job);
  if (it == pages_.end() || !rules::LeaseHeld(it->second, lease)) return false;
  // Both copies of the end must move together: the stored one and the caller's.
  it->second.lease_end = new_end;
  lease.end = new_end;
  return true;
}

RecordOutcome MemoryQueue::RecordResult(const Lease& lease, Instant now, const DialRecord& record) {
  auto it = pages_.find(lease.job);
  if (it == pages_.end() || !rules::LeaseHeld(it->second, lease)) return RecordOutcome::kLeaseLost;
  rules::Record(it->second, now, record);
  return RecordOutcome::kRecorded;
}

CancelOutcome MemoryQueue::Cancel(JobId job, Instant now) {
  auto it = pages_.find(job);
  if (it == pages_.end()) return CancelOutcome::kNoSuchJob;
  return rules::Cancel(it->second, now);
}

std::optional<Page> MemoryQueue::Find(JobId job) {
  auto it = pages_.find(job);
  if (it == pages_.end()) return std::nullopt;
  return it->second;
}

std::vector<Page> MemoryQueue::List() {
  std::vector<Page> all;
  all.reserve(pages_.size());
  for (const auto& [job, p] : pages_) all.push_back(p);
  return all;
}

int MemoryQueue::Recover(Instant now, const schedule::Settings& settings) {
  int taken_back = 0;
  for (auto& [job, p] : pages_) {
    if (rules::Recover(p, now, settings)) ++taken_back;
    // Expire comes second because it acts only on waiting or queued pages: one just taken back
    // past its kill time can fail in this same pass, and still counts.
    rules::Expire(p, now);
  }
  return taken_back;
}

std::vector<Page> MemoryQueue::Unannounced(std::size_t limit) {
  std::vector<Page> ended;
  for (const auto& [job, p] : pages_) {
    if (IsFinal(p.state) && !announced_.contains(job)) ended.push_back(p);
  }
  // Stable, so pages that finished at the same instant stay in job order. The cut to limit comes
  // after, to keep the earliest.
  std::stable_sort(ended.begin(), ended.end(), [](const Page& a, const Page& b) { return a.finished < b.finished; });
  if (ended.size() > limit) ended.resize(limit);
  return ended;
}

void MemoryQueue::MarkAnnounced(const std::vector<JobId>& jobs) {
  for (JobId job : jobs) {
    auto it = pages_.find(job);
    // A job that has not ended is passed over, so its end is still announced later.
    if (it != pages_.end() && IsFinal(it->second.state)) announced_.insert(job);
  }
}

}  // namespace gateway
