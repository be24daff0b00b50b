#include "gateway/call/call_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "hostpc/headless_machine.h"

namespace gateway::call {

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr int kRecordFd = kCallRecordFd;
constexpr std::size_t kMaxRecord = 8192;

platform::CancelRequest* g_cancel = nullptr;
void OnStopSignal(int) {
  if (g_cancel != nullptr) g_cancel->Request();
}

// The call's process starts as a copy of the gateway: its descriptors (the
// queue's database, the listening sockets, the pipes of the other calls),
// its signal handlers and mask are the gateway's.  It keeps only its
// standard error and its record pipe, and sets up its own signals: SIGTERM
// and SIGINT break the call off with a hang-up; the gateway's SIGHUP is not
// the call's business.
void IsolateChild(int record_fd) {
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null >= 0) {
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    if (fcntl(STDERR_FILENO, F_GETFD) < 0) dup2(null, STDERR_FILENO);
  }
  if (record_fd != kRecordFd) dup2(record_fd, kRecordFd);
  if (close_range(kRecordFd + 1, ~0U, 0) != 0) {
    for (int fd = kRecordFd + 1; fd < 65536; ++fd) close(fd);
  }
  for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
  signal(SIGHUP, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  // The settings hold the PIN: no core file of a call.
  prctl(PR_SET_DUMPABLE, 0);
}

[[noreturn]] void RunChild(int record_fd, pid_t gateway, const CallRunner::Options& options,
                           const CallRequest& request) {
  try {
    IsolateChild(record_fd);
    platform::CancelRequest cancel;
    g_cancel = &cancel;
    struct sigaction stop {};
    stop.sa_handler = OnStopSignal;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGTERM, &stop, nullptr);
    sigaction(SIGINT, &stop, nullptr);
    // Signals were blocked across the fork, so none reached a handler of
    // the gateway's in this process; one that came meanwhile arrives now.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // A gateway that dies (kill -9) leaves no call running on its own: the
    // call hangs up, so a new gateway finds the port free and no page is
    // dialled twice at once.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != gateway) cancel.Request();
    const CallOutcome outcome =
        options.run({options.program_path, request.modem, request.pager, request.message}, cancel);
    const std::string record = EncodeRecord(outcome);
    std::size_t at = 0;
    while (at < record.size()) {
      const ssize_t n = write(kRecordFd, record.data() + at, record.size() - at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    _exit(0);
  } catch (...) {
    _exit(70);
  }
}

std::string EndOfProcess(int status) {
  if (WIFSIGNALED(status)) {
    return "der Anruf endete durch Signal " + std::to_string(WTERMSIG(status)) + " ohne Ergebnis";
  }
  return "der Anruf endete mit " + std::to_string(WEXITSTATUS(status)) + " ohne Ergebnis";
}

// Reads what the pipe holds now; true at its end.
bool ReadPipe(int fd, std::string& record) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      if (record.size() < kMaxRecord) record.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) return true;
    if (errno == EINTR) continue;
    return errno != EAGAIN && errno != EWOULDBLOCK;
  }
}

// Only for a process that is sure to end now (killed), at the runner's end.
void AwaitExit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

milliseconds OverrunLimit(const CallTimings& timings, milliseconds margin) {
  return LongestCallDuration(timings) + margin;
}

milliseconds CancelGrace(const CallTimings& timings) {
  return seconds(std::max(0, timings.send_wait_seconds) + 10);
}

CallRunner::CallRunner(Options options) : options_(std::move(options)) {}

CallRunner::~CallRunner() {
  for (Call& call : calls_) {
    kill(call.pid, SIGKILL);
    AwaitExit(call.pid);
    close(call.fd);
    if (call.pidfd >= 0) close(call.pidfd);
  }
}

void CallRunner::SetLimits(milliseconds overrun_limit, milliseconds cancel_grace) {
  options_.overrun_limit = overrun_limit;
  options_.cancel_grace = cancel_grace;
}

std::optional<int> CallRunner::Reap(pid_t pid) {
  int status = 0;
  pid_t reaped = 0;
  do {
    reaped = waitpid(pid, &status, WNOHANG);
  } while (reaped < 0 && errno == EINTR);
  if (reaped == 0) return std::nullopt;
  return status;  // reaped, or no such child any more: gone either way
}

int CallRunner::WatchFd(pid_t pid) const {
  for (const Call& call : calls_) {
    if (call.pid == pid) return call.pipe_ended ? call.pidfd : call.fd;
  }
  return -1;
}

std::optional<CallRunner::Started> CallRunner::Start(const CallRequest& request, std::string& error) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    return std::nullopt;
  }
  const pid_t gateway = getpid();
  sigset_t all, before;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &before);
  const pid_t pid = fork();
  if (pid != 0) sigprocmask(SIG_SETMASK, &before, nullptr);
  if (pid < 0) {
    error = std::string("fork: ") + std::strerror(errno);
    close(fds[0]);
    close(fds[1]);
    return std::nullopt;
  }
  if (pid == 0) RunChild(fds[1], gateway, options_, request);
  close(fds[1]);
  fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  // The process's own descriptor (close-on-exec by itself): readable once
  // it has exited, so its end is polled for, never waited on.
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  const SteadyTime now = std::chrono::steady_clock::now();
  calls_.push_back(Call{pid, fds[0], pidfd, request, {}, now, now + options_.overrun_limit});
  return Started{pid, fds[0]};
}

CallReport CallRunner::Finish(std::size_t index, int status, std::optional<CallOutcome> instead) {
  Call& call = calls_[index];
  CallReport report;
  report.pid = call.pid;
  report.request = call.request;
  if (auto recorded = DecodeRecord(call.record)) {
    report.outcome = *recorded;
  } else if (instead) {
    report.outcome = *instead;
  } else {
    report.outcome = {CallEnd::kCrashed, "", EndOfProcess(status)};
  }
  report.result = ResultOf(report.outcome);
  close(call.fd);
  if (call.pidfd >= 0) close(call.pidfd);
  calls_.erase(calls_.begin() + static_cast<std::ptrdiff_t>(index));
  return report;
}

std::optional<CallReport> CallRunner::Collect(pid_t pid) {
  for (std::size_t i = 0; i < calls_.size(); ++i) {
    Call& call = calls_[i];
    if (call.pid != pid) continue;
    if (call.killed) {
      if (!Reap(pid)) return std::nullopt;
      return Finish(i, 0, call.killed);
    }
    if (!call.pipe_ended) {
      if (!ReadPipe(call.fd, call.record)) return std::nullopt;
      // The pipe ends as the process exits; it is reaped a moment later.
      // One that closed its pipe and lingers gets a short while, then is
      // killed: from now on its process is watched, not its pipe.
      call.pipe_ended = true;
      const SteadyTime until = std::chrono::steady_clock::now() + options_.exit_grace;
      if (until < call.deadline) call.deadline = until;
    }
    const std::optional<int> status = Reap(pid);
    if (!status) return std::nullopt;
    return Finish(i, *status, std::nullopt);
  }
  return std::nullopt;
}

void CallRunner::Cancel(pid_t pid) {
  for (Call& call : calls_) {
    if (call.pid != pid) continue;
    kill(pid, SIGTERM);
    const SteadyTime until = std::chrono::steady_clock::now() + options_.cancel_grace;
    if (until < call.deadline) call.deadline = until;
  }
}

std::vector<CallReport> CallRunner::KillOverdue(SteadyTime now) {
  std::vector<CallReport> reports;
  for (std::size_t i = 0; i < calls_.size();) {
    Call& call = calls_[i];
    if (!call.killed && call.deadline <= now) {
      kill(call.pid, SIGKILL);
      // A report that reached the pipe before the kill still counts.
      if (!call.pipe_ended) ReadPipe(call.fd, call.record);
      const auto ran = std::chrono::duration_cast<seconds>(now - call.started).count();
      call.killed = call.pipe_ended
                        ? CallOutcome{CallEnd::kCrashed, "",
                                      "der Anruf schloss seine Leitung ohne Ergebnis, endete aber nicht, und wurde "
                                      "beendet"}
                        : CallOutcome{CallEnd::kOverrun, "",
                                      "der Anruf lief " + std::to_string(ran) +
                                          " s, länger als er dauern kann, und wurde beendet"};
      // From now on its process is watched.
      call.pipe_ended = true;
    }
    if (call.killed) {
      if (Reap(call.pid)) {
        reports.push_back(Finish(i, 0, call.killed));
        continue;
      }
      // Not gone yet (a process in the middle of closing its device): its
      // pidfd stirs when it goes; without one the timer looks again soon.
      if (call.deadline <= now) call.deadline = now + (call.pidfd >= 0 ? milliseconds(1000) : milliseconds(50));
    }
    ++i;
  }
  return reports;
}

std::optional<CallRunner::SteadyTime> CallRunner::NextDeadline() const {
  std::optional<SteadyTime> next;
  for (const Call& call : calls_) {
    if (!next || call.deadline < *next) next = call.deadline;
  }
  return next;
}

}  // namespace gateway::call
