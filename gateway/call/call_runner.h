// The gateway's message calls, each in a child process of its own: one call
// must never take the gateway down, whatever the modem, the line or the
// dialogue do.  The runner starts a call without waiting (the daemon's poll
// loop watches the call's pipe), collects its outcome when the pipe ends,
// kills a call that runs past its longest possible duration, and tells
// every ending as a schedule::Result.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gateway/call/call_outcome.h"
#include "gateway/call/dialogue_adapter.h"

namespace gateway::call {

// The descriptor the call's process writes its report to.
inline constexpr int kCallRecordFd = 3;

struct CallRequest {
  std::string modem;    // "COMn" or a device path
  std::string pager;
  std::string message;
};

struct CallReport {
  pid_t pid = -1;
  CallRequest request;
  CallOutcome outcome;
  schedule::Result result = schedule::Result::kOverrun;
};

// How long a call may run before it is killed: its longest possible
// duration and a margin for a slow start.
std::chrono::milliseconds OverrunLimit(const CallTimings& timings,
                                       std::chrono::milliseconds margin = std::chrono::seconds(30));
// How long a call asked to stop may take to hang up: the countdown between
// the dial lines does not look at ESC (as in the dialler), then the hang-up
// and the port's close, and a margin.
std::chrono::milliseconds CancelGrace(const CallTimings& timings);

class CallRunner {
 public:
  using SteadyTime = std::chrono::steady_clock::time_point;

  struct Options {
    // The dialler's files (PiepOmat.CFG, PiepOmat.LOG, the COMn entries) lie
    // beside this path.
    std::string program_path;
    std::chrono::milliseconds overrun_limit{std::chrono::minutes(5)};
    std::chrono::milliseconds cancel_grace{std::chrono::seconds(10)};
    // How long a call's process that closed its pipe may take to exit
    // before it is killed: it has said all it will.
    std::chrono::milliseconds exit_grace{500};
    // What the call's process runs: the dialler's message call (a test's
    // own plays a process that misbehaves).
    std::function<CallOutcome(const MessageCall&, platform::CancelRequest&)> run = RunMessageCall;
  };

  explicit CallRunner(Options options);
  // Kills and reaps every call still running: no child outlives its runner.
  ~CallRunner();
  CallRunner(const CallRunner&) = delete;
  CallRunner& operator=(const CallRunner&) = delete;

  struct Started {
    pid_t pid;
    int fd;  // readable or hung up when the call has something to say: Collect
  };
  // Starts the call in a child process and returns at once; none (with the
  // reason) when no process or pipe could be had.
  std::optional<Started> Start(const CallRequest& request, std::string& error);

  // Takes what the call's pipe holds; its report once the call has ended
  // (the child is reaped then), none while it still runs.  Never waits: a
  // process that closed its pipe but has not exited is left to exit (its
  // exit makes WatchFd readable) or to be killed by KillOverdue after
  // exit_grace, which then reports what its pipe held.
  std::optional<CallReport> Collect(pid_t pid);
  // The descriptor to poll for the call: its pipe, and once that has ended
  // its process (a pidfd, readable at its exit; -1 where the system has
  // none: then the loop's SIGCHLD or the deadline wakes it).
  int WatchFd(pid_t pid) const;

  // The limits for the calls started from now on (the settings read again).
  void SetLimits(std::chrono::milliseconds overrun_limit, std::chrono::milliseconds cancel_grace);
  const Options& options() const { return options_; }

  // Asks the call to stop: it breaks off as with ESC, hangs up, releases the
  // port and reports kCancelled.  If it has not ended within the cancel
  // grace, KillOverdue kills it.
  void Cancel(pid_t pid);

  // Kills the calls past their limit; the reports of those killed that
  // have exited by now (kOverrun, unless a call's report was already in
  // its pipe).  A killed process is not waited for: its report comes from
  // a later KillOverdue or Collect once it has gone (WatchFd stirs then),
  // so the port is free when the modem is handed out again.
  std::vector<CallReport> KillOverdue(SteadyTime now = std::chrono::steady_clock::now());
  // The next moment KillOverdue has something to do, for the loop's timer.
  std::optional<SteadyTime> NextDeadline() const;

  std::size_t Running() const { return calls_.size(); }

 private:
  struct Call {
    pid_t pid;
    int fd;
    int pidfd;
    CallRequest request;
    std::string record;
    SteadyTime started;
    SteadyTime deadline;
    bool pipe_ended = false;
    std::optional<CallOutcome> killed;  // killed, reported so once it has exited
  };
  CallReport Finish(std::size_t index, int status, std::optional<CallOutcome> instead);
  // The call's process, if it has exited by now: reaped, with its status.
  static std::optional<int> Reap(pid_t pid);

  Options options_;
  std::vector<Call> calls_;
};

}  // namespace gateway::call
