// The scheduler: free modems get due pages from the queue, one call per
// modem; each call's lease is renewed while it runs, its outcome recorded
// with the retry policy, and a modem that keeps failing at the line rests.
// It reads no clock and waits on nothing: the daemon's loop hands it the
// moment, asks it when to come back, and calls Service again then or when
// a call's descriptor stirs.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "gateway/daemon/call.h"
#include "gateway/queue/queue.h"
#include "gateway/schedule/pool.h"
#include "gateway/schedule/retry.h"

namespace gateway::daemon {

struct SchedulerSettings {
  schedule::Settings retry;
  // A call's claim lasts this long unrenewed and is renewed every third of
  // it; a page of a gateway that died is taken back this long after.
  Seconds lease{30};
  // How often the queue is asked for due pages while a modem is free: a
  // page queued by another process (submit) is dialled within this.
  Milliseconds queue_check{1000};
};

class Scheduler {
 public:
  using LogLine = std::function<void(const std::string&)>;
  // A page's end, announced once per page whoever ended it (this
  // gateway's call, a cancel of another process, the kill time): at least
  // once, as the queue marks it announced after this returned.
  using OnFinal = std::function<void(const Page&)>;

  Scheduler(Queue& queue, CallStarter& calls, std::vector<std::string> modems, SchedulerSettings settings,
            std::string owner, LogLine log, OnFinal on_final);
  ~Scheduler();

  // Everything due at now: ended calls recorded, leases renewed, pages of
  // dead gateways taken back from time to time, due pages started on the
  // free modems (none once stopping).
  void Service(Instant now);
  // The next moment Service has work without a call's descriptor stirring.
  std::optional<Instant> NextWake(Instant now) const;
  // A page was just queued in this process: the next Service asks the
  // queue at once instead of at its next check.
  void Kick() { check_due_ = true; }

  // No new calls from now on; every call in progress is hung up.
  void Stop();
  bool stopping() const { return stopping_; }
  std::size_t calls_in_progress() const;
  std::vector<int> CallFds() const;

  void Reconfigure(const schedule::Settings& retry);
  const schedule::ModemPool& pool() const { return pool_; }

 private:
  struct Running;
  void Collect(Instant now);
  bool Record(std::size_t m, Running& r, Instant now);
  void Renew(Instant now);
  void StartCalls(Instant now);
  void Announce();

  Queue& queue_;
  CallStarter& calls_;
  SchedulerSettings settings_;
  schedule::ModemPool pool_;
  std::string owner_;
  LogLine log_;
  OnFinal on_final_;
  std::vector<std::unique_ptr<Running>> running_;  // one slot a modem, empty when free
  bool stopping_ = false;
  bool started_ = false;
  bool check_due_ = true;
  bool announce_due_ = true;
  std::set<JobId> logged_ends_;  // ends this scheduler logged as it recorded them
  Instant last_check_{};
  Instant next_recover_{};
};

}  // namespace gateway::daemon
