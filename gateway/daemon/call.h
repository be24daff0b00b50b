// How the daemon runs one message call: it starts the call and later
// collects its outcome, never waiting on it.  The real calls run in child
// processes; the scheduler's tests play them on virtual time.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "gateway/queue/queue.h"
#include "gateway/schedule/retry.h"

namespace gateway::daemon {

struct CallRequest {
  JobId job = 0;
  std::string modem;    // COMn or a device path
  std::string number;   // digits, checked by the intake
  std::string message;  // digits
};

class Call {
 public:
  virtual ~Call() = default;
  // Readable (or hung up) once the outcome may be collected; -1 when the
  // call has none (a call that ended at its start, a test's call).  It
  // may change during the call: ask again before each wait.
  virtual int fd() const = 0;
  // The outcome once the call has ended, without waiting; nothing while it
  // still runs.
  virtual std::optional<schedule::Result> Collect() = 0;
  // Ends the call early and cleanly: the dialogue hangs up (DTR dropped)
  // and releases the port; Collect then gives what it came to.
  virtual void HangUp() = 0;
};

class CallStarter {
 public:
  using SteadyTime = std::chrono::steady_clock::time_point;
  virtual ~CallStarter() = default;
  virtual std::unique_ptr<Call> Start(const CallRequest& request) = 0;
  // The next moment Expire has work (a call to kill for running past its
  // longest possible duration), for the loop's timer.
  virtual std::optional<SteadyTime> NextDeadline() const { return std::nullopt; }
  virtual void Expire(SteadyTime /*now*/) {}
  // How long a call asked to hang up may take before it is killed: the
  // gateway waits this long for its calls at SIGTERM.
  virtual std::chrono::milliseconds HangUpTime() const { return std::chrono::seconds(10); }
  // The settings were read again (SIGHUP): the hang-up time and the
  // overrun limit follow them for the calls started from now on.
  virtual void Reconfigure() {}
};

}  // namespace gateway::daemon
