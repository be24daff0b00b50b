#include "gateway/call/call_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "hostpc/headless_machine.h"

namespace gateway::call {

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr int kRecordFd = 3;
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

[[noreturn]] void RunChild(int record_fd, pid_t gateway, const std::string& program_path,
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
        RunMessageCall({program_path, request.modem, request.pager, request.message}, cancel);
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
    int status = 0;
    while (waitpid(call.pid, &status, 0) < 0 && errno == EINTR) {
    }
    close(call.fd);
  }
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
  if (pid == 0) RunChild(fds[1], gateway, options_.program_path, request);
  close(fds[1]);
  fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  const SteadyTime now = std::chrono::steady_clock::now();
  calls_.push_back(Call{pid, fds[0], request, {}, now, now + options_.overrun_limit});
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
  calls_.erase(calls_.begin() + static_cast<std::ptrdiff_t>(index));
  return report;
}

std::optional<CallReport> CallRunner::Collect(pid_t pid) {
  for (std::size_t i = 0; i < calls_.size(); ++i) {
    Call& call = calls_[i];
    if (call.pid != pid) continue;
    if (!ReadPipe(call.fd, call.record)) return std::nullopt;
    // The pipe ends as the process exits; it is reaped a moment later.  A
    // process that closed its pipe and lingers is not waited for.
    int status = 0;
    pid_t reaped = 0;
    for (int tries = 0; tries < 500; ++tries) {
      reaped = waitpid(pid, &status, WNOHANG);
      if (reaped != 0 && !(reaped < 0 && errno == EINTR)) break;
      std::this_thread::sleep_for(milliseconds(1));
    }
    if (reaped == 0) {
      kill(pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
    return Finish(i, status, std::nullopt);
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
    if (call.deadline > now) {
      ++i;
      continue;
    }
    kill(call.pid, SIGKILL);
    int status = 0;
    while (waitpid(call.pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A report that reached the pipe just before the kill still counts.
    ReadPipe(call.fd, call.record);
    const auto ran = std::chrono::duration_cast<seconds>(now - call.started).count();
    reports.push_back(Finish(i, status,
                             CallOutcome{CallEnd::kOverrun, "",
                                         "der Anruf lief " + std::to_string(ran) +
                                             " s, länger als er dauern kann, und wurde beendet"}));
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
