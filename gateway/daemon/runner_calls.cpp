#include "gateway/daemon/runner_calls.h"

#include <map>
#include <utility>

#include "gateway/call/call_runner.h"

namespace gateway::daemon {

namespace {

call::CallRunner::Options RunnerOptions(const std::string& program_path) {
  call::CallRunner::Options o;
  o.program_path = program_path;
  std::string reason;
  // Without readable figures the runner's own limits stand; the call
  // itself then reports the settings it cannot read.
  if (const auto timings = call::ReadCallTimings(program_path, reason)) {
    o.overrun_limit = call::OverrunLimit(*timings);
    o.cancel_grace = call::CancelGrace(*timings);
  }
  return o;
}

class ChildCalls;

class ChildCall final : public Call {
 public:
  ChildCall(ChildCalls& owner, pid_t pid) : owner_(owner), pid_(pid) {}
  int fd() const override;
  std::optional<schedule::Result> Collect() override;
  void HangUp() override;

 private:
  ChildCalls& owner_;
  pid_t pid_;
  std::optional<schedule::Result> result_;
};

// A call that never got a process: nothing was dialled, the modem is
// counted as not to be had and the page goes elsewhere or waits.
class NotStarted final : public Call {
 public:
  int fd() const override { return -1; }
  std::optional<schedule::Result> Collect() override { return schedule::Result::kPortMissing; }
  void HangUp() override {}
};

class ChildCalls final : public CallStarter {
 public:
  explicit ChildCalls(const std::string& program_path)
      : program_path_(program_path), runner_(RunnerOptions(program_path)) {}

  // The settings were read again: the calls from now on get the limits
  // of the figures now in PiepOmat.CFG; those running keep theirs.
  // Settings that cannot be read leave the last limits standing.
  void Reconfigure() override {
    std::string reason;
    if (const auto timings = call::ReadCallTimings(program_path_, reason)) {
      runner_.SetLimits(call::OverrunLimit(*timings), call::CancelGrace(*timings));
    }
  }

  std::unique_ptr<Call> Start(const CallRequest& r) override {
    std::string error;
    const auto started = runner_.Start(call::CallRequest{r.modem, r.number, r.message}, error);
    if (!started) return std::make_unique<NotStarted>();
    return std::make_unique<ChildCall>(*this, started->pid);
  }
  std::optional<SteadyTime> NextDeadline() const override { return runner_.NextDeadline(); }
  void Expire(SteadyTime now) override {
    for (call::CallReport& report : runner_.KillOverdue(now)) killed_[report.pid] = report.result;
  }

  std::optional<schedule::Result> CollectFor(pid_t pid) {
    if (auto it = killed_.find(pid); it != killed_.end()) {
      const schedule::Result r = it->second;
      killed_.erase(it);
      return r;
    }
    if (auto report = runner_.Collect(pid)) return report->result;
    return std::nullopt;
  }
  void Cancel(pid_t pid) { runner_.Cancel(pid); }
  int WatchFd(pid_t pid) const { return runner_.WatchFd(pid); }
  // The runner kills a call that has not hung up within its grace; the
  // gateway waits a moment longer to collect that end.
  std::chrono::milliseconds HangUpTime() const override {
    return runner_.options().cancel_grace + std::chrono::seconds(2);
  }

 private:
  std::string program_path_;
  call::CallRunner runner_;
  std::map<pid_t, schedule::Result> killed_;  // reports of calls killed by Expire, not yet collected
};

int ChildCall::fd() const { return result_ ? -1 : owner_.WatchFd(pid_); }

std::optional<schedule::Result> ChildCall::Collect() {
  if (!result_) result_ = owner_.CollectFor(pid_);
  return result_;
}

void ChildCall::HangUp() {
  if (!result_) owner_.Cancel(pid_);
}

}  // namespace

std::unique_ptr<CallStarter> MakeChildCalls(const std::string& program_path) {
  return std::make_unique<ChildCalls>(program_path);
}

}  // namespace gateway::daemon
