#include "gateway/daemon/scheduler.h"

#include <time.h>

#include <utility>

namespace gateway::daemon {

namespace {

std::string ClockTime(Instant t) {
  const time_t s = static_cast<time_t>(std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count());
  struct tm tm {};
  localtime_r(&s, &tm);
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", &tm);
  return text;
}

}  // namespace

struct Scheduler::Running {
  Claimed claim;
  std::unique_ptr<Call> call;
  Instant renew_at{};
  std::optional<schedule::Result> outcome;  // collected, not yet recorded
  bool told_unrecorded = false;             // the log said the record is kept
};

Scheduler::Scheduler(Queue& queue, CallStarter& calls, std::vector<std::string> modems,
                     SchedulerSettings settings, std::string owner, LogLine log, OnFinal on_final)
    : queue_(queue),
      calls_(calls),
      settings_(settings),
      pool_(std::move(modems), settings.retry),
      owner_(std::move(owner)),
      log_(std::move(log)),
      on_final_(std::move(on_final)) {
  running_.resize(pool_.size());
}

Scheduler::~Scheduler() = default;

void Scheduler::Reconfigure(const schedule::Settings& retry) { settings_.retry = retry; }

std::size_t Scheduler::calls_in_progress() const {
  std::size_t n = 0;
  for (const auto& r : running_) n += r != nullptr;
  return n;
}

std::vector<int> Scheduler::CallFds() const {
  std::vector<int> fds;
  for (const auto& r : running_) {
    if (r && !r->outcome && r->call->fd() >= 0) fds.push_back(r->call->fd());
  }
  return fds;
}

void Scheduler::Stop() {
  if (stopping_) return;
  stopping_ = true;
  for (auto& r : running_) {
    if (r && !r->outcome) r->call->HangUp();
  }
}

void Scheduler::Service(Instant now) {
  // Results kept while the queue was away are recorded first: a Recover
  // before them could take back a page whose call this gateway finished.
  Collect(now);
  Renew(now);
  try {
    if (!started_ || now >= next_recover_) {
      // At start, and from time to time: pages whose call died with its
      // gateway (a crash, kill -9) are due again, counted as one dial.
      const int taken = queue_.Recover(now, settings_.retry);
      if (taken > 0) {
        announce_due_ = true;  // some may have ended
        log_("took back " + std::to_string(taken) + " page(s) of a call that ended with its gateway");
        check_due_ = true;
      }
      started_ = true;
      next_recover_ = now + settings_.lease;
    }
  } catch (const QueueUnavailable&) {
    // The back end says once that it is away and once that it is back;
    // asked again at the next tick, not in a spin.
    next_recover_ = now + std::chrono::seconds(1);
  } catch (const QueueError& e) {
    log_(std::string("queue: ") + e.what());
    next_recover_ = now + std::chrono::seconds(1);
  }
  // One round a queue_check (sooner when a modem came free or a page was
  // queued here): ends made elsewhere are announced, due pages claimed.
  const bool round = check_due_ || now >= last_check_ + settings_.queue_check;
  if (round) {
    check_due_ = false;
    last_check_ = now;
    announce_due_ = true;
  }
  // The free modems first: an announcement's commit is not in the gap
  // between one call's end and the next dial.
  if (round && !stopping_) StartCalls(now);
  if (announce_due_) Announce();
}

void Scheduler::Announce() {
  // A batch a round, so a long backlog (a gateway down for a day while
  // pages were cancelled) does not hold the loop; the rest follow at once.
  constexpr std::size_t kBatch = 64;
  announce_due_ = false;
  std::vector<Page> ended;
  try {
    ended = queue_.Unannounced(kBatch);
  } catch (const QueueUnavailable&) {
    return;  // said once by the back end; asked again next round
  } catch (const QueueError& e) {
    log_(std::string("queue: ") + e.what());
    return;
  }
  if (ended.empty()) return;
  std::vector<JobId> jobs;
  for (const Page& p : ended) {
    if (logged_ends_.erase(p.job) == 0) {
      log_("job " + std::to_string(p.job) + ": " + std::string(StateName(p.state)) +
           (p.result.empty() ? "" : " (last result " + p.result + ")"));
    }
    if (on_final_) on_final_(p);
    jobs.push_back(p.job);
  }
  try {
    queue_.MarkAnnounced(jobs);
  } catch (const QueueUnavailable&) {
    return;  // announced again at a later round: at least once
  } catch (const QueueError& e) {
    // Announced again at a later round: at least once.
    log_(std::string("queue: ") + e.what());
    return;
  }
  if (ended.size() == kBatch) announce_due_ = true;
}

void Scheduler::Collect(Instant now) {
  for (std::size_t m = 0; m < running_.size(); ++m) {
    std::unique_ptr<Running>& r = running_[m];
    if (!r) continue;
    if (!r->outcome) r->outcome = r->call->Collect();
    if (!r->outcome) continue;
    if (!Record(m, *r, now)) continue;  // the queue is away: tried again next time
    pool_.CallEnded(m, *r->outcome, now);
    r.reset();
    check_due_ = true;  // a modem is free: the next page goes out at once
  }
}

bool Scheduler::Record(std::size_t m, Running& r, Instant now) {
  const Page& page = r.claim.page;
  const schedule::Result result = *r.outcome;
  const schedule::Decision d = schedule::Decide(settings_.retry, result, page.dials, page.kill_at, now,
                                                !stopping_ && pool_.AnotherFree(m, now));
  RecordOutcome outcome;
  try {
    outcome = queue_.RecordResult(r.claim.lease, now,
                                  DialRecord{.result = std::string(schedule::ResultWord(result)),
                                             .counts_as_dial = d.counts_as_dial,
                                             .verdict = d.verdict,
                                             .next_try = d.next_try});
  } catch (const QueueError& e) {
    // Kept and given again with the same lease at each round until the
    // queue takes it; said once a call, not once a round.
    if (!r.told_unrecorded) {
      r.told_unrecorded = true;
      log_("job " + std::to_string(page.job) + " " + pool_.modem(m).name + ": " +
           std::string(schedule::ResultWord(result)) + ", kept until the queue takes it: " + e.what());
    }
    return false;
  }
  const int dials = page.dials + (d.counts_as_dial ? 1 : 0);
  std::string line = "job " + std::to_string(page.job) + " " + pool_.modem(m).name + ": " +
                     std::string(schedule::ResultWord(result)) + ", dial " + std::to_string(dials);
  if (outcome == RecordOutcome::kLeaseLost) {
    log_(line + ", not recorded: the page was taken over or cancelled meanwhile");
    return true;
  }
  std::optional<Page> after;
  try {
    after = queue_.Find(page.job);
  } catch (const QueueError&) {
  }
  if (after && IsFinal(after->state)) {
    log_(line + ", " + std::string(StateName(after->state)));
    logged_ends_.insert(page.job);
    announce_due_ = true;
  } else if (d.verdict == schedule::Verdict::kRetry) {
    log_(line + ", again at " + ClockTime(d.next_try));
  } else {
    log_(line);
  }
  return true;
}

void Scheduler::Renew(Instant now) {
  for (auto& r : running_) {
    if (!r || r->outcome || now < r->renew_at) continue;
    try {
      if (!queue_.Renew(r->claim.lease, now + settings_.lease)) {
        log_("job " + std::to_string(r->claim.page.job) + ": its lease was lost during the call");
      }
      r->renew_at = now + settings_.lease / 3;
    } catch (const QueueUnavailable&) {
      r->renew_at = now + std::chrono::seconds(1);
    } catch (const QueueError& e) {
      log_(std::string("queue: ") + e.what());
      r->renew_at = now + std::chrono::seconds(1);
    }
  }
}

void Scheduler::StartCalls(Instant now) {
  while (std::optional<std::size_t> m = pool_.PickFree(now)) {
    std::optional<Claimed> claim;
    try {
      claim = queue_.ClaimNext(pool_.modem(*m).name, owner_, now, now + settings_.lease);
    } catch (const QueueUnavailable&) {
      return;
    } catch (const QueueError& e) {
      log_(std::string("queue: ") + e.what());
      return;
    }
    if (!claim) return;
    auto r = std::make_unique<Running>();
    r->claim = std::move(*claim);
    r->renew_at = now + settings_.lease / 3;
    const Page& p = r->claim.page;
    log_("job " + std::to_string(p.job) + " " + pool_.modem(*m).name + ": dialling " + p.pager + ", dial " +
         std::to_string(p.dials + 1));
    r->call = calls_.Start(CallRequest{p.job, pool_.modem(*m).name, p.pager, p.message});
    pool_.CallStarted(*m, p.job, now);
    running_[*m] = std::move(r);
  }
}

std::optional<Instant> Scheduler::NextWake(Instant now) const {
  std::optional<Instant> next;
  auto consider = [&](Instant t) {
    if (!next || t < *next) next = t;
  };
  for (const auto& r : running_) {
    if (!r) continue;
    if (r->outcome) consider(now + std::chrono::seconds(1));  // a record to try again
    else consider(r->renew_at);
  }
  // The next round: it announces ends made elsewhere even while every
  // modem is busy or resting.
  consider(check_due_ || announce_due_ ? now : last_check_ + settings_.queue_check);
  if (stopping_) return next;
  consider(next_recover_);
  if (auto back = pool_.NextReturn(now)) consider(*back);
  return next;
}

}  // namespace gateway::daemon
