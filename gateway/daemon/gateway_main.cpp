#include "gateway/daemon/gateway_main.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>

#include "gateway/daemon/command_line.h"
#include "gateway/daemon/intake.h"
#include "gateway/daemon/scheduler.h"
#include "gateway/daemon/settings_file.h"
#include "gateway/daemon/status.h"
#include "gateway/front/snpp_front.h"
#include "gateway/queue/postgres_queue.h"
#include "gateway/queue/sqlite_queue.h"

extern char** environ;

namespace gateway::daemon {

namespace {

constexpr const char* kProgram = "piepomat-gateway";

// serve's own waits on the database are short: its loop must not stall
// for a long write of another process; a call that finds the queue busy
// is tried again at the next round.
constexpr int kServeBusyTimeoutMs = 2000;

Instant Now() { return std::chrono::time_point_cast<Milliseconds>(std::chrono::system_clock::now()); }

void Log(const std::string& line) {
  // One write a line, so lines of several processes on one journal do not mix.
  const std::string text = std::string(kProgram) + ": " + line + "\n";
  [[maybe_unused]] ssize_t n = write(STDERR_FILENO, text.data(), text.size());
}

std::string QueuePath(const CommandLine& c, const std::string& program) {
  if (!c.queue.empty()) return c.queue;
  return (std::filesystem::path(program).parent_path() / "piepomat-gateway.db").string();
}

std::string LocalUser() {
  if (const passwd* pw = getpwuid(getuid())) return pw->pw_name;
  return "uid " + std::to_string(getuid());
}

// The queue as the log names it: a PostgreSQL URI without its password
// (the log goes to the journal, which others may read).
std::string QueueForLog(const std::string& queue) {
  if (!IsPostgresUri(queue)) return queue;
  std::string out = queue;
  const std::size_t authority = out.find("://");
  if (authority != std::string::npos) {
    const std::size_t begin = authority + 3;
    const std::size_t end = std::min(out.find('/', begin), out.find('?', begin));
    const std::size_t at = out.rfind('@', end == std::string::npos ? out.size() : end);
    if (at != std::string::npos && at >= begin) {
      const std::size_t colon = out.find(':', begin);
      if (colon != std::string::npos && colon < at) out.replace(colon + 1, at - colon - 1, "***");
    }
  }
  for (std::size_t q = out.find('?'); q != std::string::npos;) {
    const std::size_t key = q + 1;
    const std::size_t amp = out.find('&', key);
    if (out.compare(key, 9, "password=") == 0) {
      out.replace(key + 9, (amp == std::string::npos ? out.size() : amp) - key - 9, "***");
    }
    q = out.find('&', key);
  }
  return out;
}

// Opens the queue or says why not: 73 when the SQLite file could not be
// made, 75 when the queue is there but cannot be used or reached now, 78
// when the database is no queue this gateway can use (a newer schema, a
// table of another program's).
std::unique_ptr<Queue> OpenQueue(const std::string& path, int& exit_code, int busy_timeout_ms) {
  if (IsPostgresUri(path)) {
    try {
      return OpenPostgresQueue(path);
    } catch (const QueueUnavailable& e) {
      Log(std::string("the queue cannot be reached: ") + e.what());
      exit_code = kExitTemporary;
    } catch (const QueueError& e) {
      Log(std::string("the queue cannot be used: ") + e.what());
      exit_code = kExitConfig;
    }
    return nullptr;
  }
  std::error_code ec;
  const bool existed = std::filesystem::exists(path, ec);
  try {
    return SqliteQueue::Open(path, SqliteOptions{.busy_timeout_ms = busy_timeout_ms});
  } catch (const QueueError& e) {
    Log(std::string("the queue cannot be opened: ") + e.what());
    exit_code = existed ? kExitTemporary : kExitCannotCreate;
    return nullptr;
  }
}

// A file that is not there holds no page; a database server is always asked.
bool NoQueueYet(const std::string& path) { return !IsPostgresUri(path) && !std::filesystem::exists(path); }

// ---- submit, status, cancel --------------------------------------------------------

int Submit(const CommandLine& c, const std::string& program) {
  const DiallerSettings dialler = ReadDiallerSettings(program).value_or(DefaultDiallerSettings());
  int code = 0;
  // A submit without a queue file yet makes it: the gateway may start later.
  auto queue = OpenQueue(QueuePath(c, program), code, 60'000);
  if (!queue) return code == kExitCannotCreate || code == kExitConfig ? kExitTemporary : code;
  PageIntake intake(*queue, IntakeSettings{BesideProgram(program, "telebuch.dat"), dialler.modem_dial, c.serve.retry},
                    Now);
  const snpp::Intake::Outcome o = intake.SubmitOne(c.pager, c.message, c.at, c.level, LocalUser());
  switch (o.kind) {
    case snpp::Intake::Outcome::kQueued:
      std::cout << o.jobs.front() << "\n";
      return 0;
    case snpp::Intake::Outcome::kRefused:
      Log("page refused: " + o.reason);
      return kExitRefused;
    case snpp::Intake::Outcome::kUnavailable:
      Log("the queue cannot be reached: " + o.reason);
      return kExitTemporary;
  }
  return kExitTemporary;
}

int Status(const CommandLine& c, const std::string& program) {
  const std::string path = QueuePath(c, program);
  if (NoQueueYet(path)) {
    // Nothing was ever queued here; status makes no file.
    if (c.job) {
      Log("no job " + std::to_string(*c.job));
      return kExitDataError;
    }
    if (!c.json) std::cout << StatusTable({});
    return 0;
  }
  int code = 0;
  auto queue = OpenQueue(path, code, 60'000);
  if (!queue) return code;
  try {
    std::vector<Page> pages;
    if (c.job) {
      auto p = queue->Find(*c.job);
      if (!p) {
        Log("no job " + std::to_string(*c.job));
        return kExitDataError;
      }
      pages.push_back(*p);
    } else {
      pages = queue->List();
    }
    std::cout << (c.json ? StatusJson(pages) : StatusTable(pages));
  } catch (const QueueError& e) {
    Log(std::string("the queue cannot be read: ") + e.what());
    return kExitTemporary;
  }
  return 0;
}

int Cancel(const CommandLine& c, const std::string& program) {
  const std::string path = QueuePath(c, program);
  if (NoQueueYet(path)) {
    Log("no job " + std::to_string(*c.job));
    return kExitDataError;
  }
  int code = 0;
  auto queue = OpenQueue(path, code, 60'000);
  if (!queue) return code;
  try {
    switch (queue->Cancel(*c.job, Now())) {
      case CancelOutcome::kCancelled:
        std::cout << "job " << *c.job << " cancelled\n";
        return 0;
      case CancelOutcome::kAfterCall:
        std::cout << "job " << *c.job << " is being dialled: cancelled when the call ends, unless it was sent\n";
        return 0;
      case CancelOutcome::kAlreadyFinal: {
        const auto p = queue->Find(*c.job);
        Log("job " + std::to_string(*c.job) + " is " + std::string(p ? StateName(p->state) : "final") +
            " already");
        return kExitRefused;
      }
      case CancelOutcome::kNoSuchJob:
        Log("no job " + std::to_string(*c.job));
        return kExitDataError;
    }
  } catch (const QueueError& e) {
    Log(std::string("the queue cannot be reached: ") + e.what());
    return kExitTemporary;
  }
  return kExitTemporary;
}

// ---- serve ---------------------------------------------------------------------------

// systemd's readiness: one datagram to $NOTIFY_SOCKET ("@" an abstract name).
void Notify(const std::string& state) {
  const char* where = std::getenv("NOTIFY_SOCKET");
  if (!where || !*where) return;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::size_t n = std::strlen(where);
  if (n >= sizeof addr.sun_path) return;
  std::memcpy(addr.sun_path, where, n);
  if (addr.sun_path[0] == '@') addr.sun_path[0] = '\0';
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sendto(fd, state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&addr),
         static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + n));
  close(fd);
}

// Sockets handed over by the service manager: descriptors 3 on, when they
// are meant for this process.
std::vector<int> ActivatedSockets() {
  const char* pid = std::getenv("LISTEN_PID");
  const char* fds = std::getenv("LISTEN_FDS");
  if (!pid || !fds || std::atol(pid) != static_cast<long>(getpid())) return {};
  const int n = std::atoi(fds);
  std::vector<int> out;
  for (int i = 0; i < n && i < 64; ++i) out.push_back(3 + i);
  // Not passed on to the calls or the administrator's command.
  unsetenv("LISTEN_PID");
  unsetenv("LISTEN_FDS");
  unsetenv("LISTEN_FDNAMES");
  return out;
}

// The intake of serve: a page queued through SNPP is dialled at once when
// a modem is free, not at the next check of the queue.
class ServeIntake final : public snpp::Intake {
 public:
  ServeIntake(PageIntake& intake, Scheduler*& scheduler) : intake_(intake), scheduler_(scheduler) {}
  Resolved ResolvePager(std::string_view given) override { return intake_.ResolvePager(given); }
  std::string CheckPage(std::string_view number, std::string_view message) override {
    return intake_.CheckPage(number, message);
  }
  Outcome Submit(const snpp::Transaction& t) override {
    Outcome o = intake_.Submit(t);
    if (o.kind == Outcome::kQueued) {
      std::string jobs;
      for (auto j : o.jobs) jobs += " " + std::to_string(j);
      Log("queued job(s)" + jobs + " from SNPP" + (t.login.empty() ? "" : " (" + t.login + ")"));
      if (scheduler_) scheduler_->Kick();
    } else {
      Log("SNPP page not queued: " + o.reason);
    }
    return o;
  }

 private:
  PageIntake& intake_;
  Scheduler*& scheduler_;
};

// The administrator's command at a page's end: the page's facts go in the
// environment only, never into the command's text.
class FinalCommands {
 public:
  explicit FinalCommands(std::string command, sigset_t child_mask) : command_(std::move(command)), mask_(child_mask) {}

  void Run(const Page& p) {
    if (command_.empty()) return;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      if (std::strncmp(*e, "PIEPOMAT_", 9) != 0) env.emplace_back(*e);
    }
    env.push_back("PIEPOMAT_JOB=" + std::to_string(p.job));
    env.push_back("PIEPOMAT_PAGER=" + p.pager);
    env.push_back("PIEPOMAT_STATE=" + std::string(StateName(p.state)));
    env.push_back("PIEPOMAT_RESULT=" + p.result);
    env.push_back("PIEPOMAT_DIALS=" + std::to_string(p.dials));
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string sh = "/bin/sh", dash_c = "-c", cmd = command_;
    char* argv[] = {sh.data(), dash_c.data(), cmd.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The gateway blocks its signals for its signal descriptor; the command
    // gets the ordinary ones.
    posix_spawnattr_setsigmask(&attr, &mask_);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int err = posix_spawn(&pid, sh.c_str(), &actions, &attr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (err != 0) {
      Log("--on-final for job " + std::to_string(p.job) + " did not start: " + std::strerror(err));
      return;
    }
    running_[pid] = p.job;
  }

  // Takes the status of those that ended, without waiting.
  void Reap() {
    for (auto it = running_.begin(); it != running_.end();) {
      int status = 0;
      const pid_t r = waitpid(it->first, &status, WNOHANG);
      if (r == 0) {
        ++it;
        continue;
      }
      if (r == it->first && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
        Log("--on-final for job " + std::to_string(it->second) + " failed (" +
            (WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                               : "signal " + std::to_string(WTERMSIG(status))) +
            "); the queue is unchanged");
      }
      it = running_.erase(it);
    }
  }

 private:
  std::string command_;
  sigset_t mask_;
  std::map<pid_t, JobId> running_;
};

int PollTimeout(std::optional<Instant> wake, Instant now, std::optional<Clock::time_point> deadline,
                Clock::time_point steady_now) {
  std::optional<std::int64_t> ms;
  if (wake) ms = std::max<std::int64_t>(0, (*wake - now).count());
  if (deadline) {
    const auto d = std::chrono::ceil<Milliseconds>(*deadline - steady_now).count();
    ms = std::min<std::int64_t>(ms.value_or(d), std::max<std::int64_t>(0, d));
  }
  if (!ms) return -1;
  return static_cast<int>(std::min<std::int64_t>(*ms, 3'600'000));
}

// serve's queue on a database server: a server that is not up yet (both
// started at boot, or the database host being switched over) is waited
// for in pauses growing from 1 to 30 s, said once; SIGTERM or SIGINT on
// sfd meanwhile ends the wait (ended).  Null with ended false: the
// database is no queue this gateway can use.
std::unique_ptr<Queue> OpenServerQueue(const std::string& uri, int sfd, bool& ended) {
  // The back end's own once-only lines: the database away, and back.
  const PostgresOptions options{.on_connection = [](std::string_view line) { Log(std::string(line)); }};
  std::chrono::milliseconds pause{1000};
  bool told = false;
  for (;;) {
    try {
      auto queue = OpenPostgresQueue(uri, options);
      if (told) Log("the queue's database is reachable now");
      return queue;
    } catch (const QueueUnavailable& e) {
      if (!told) {
        told = true;
        Log(std::string(e.what()) + "; trying again in pauses growing to 30 s");
      }
    } catch (const QueueError& e) {
      Log(std::string("the queue cannot be used: ") + e.what());
      return nullptr;
    }
    const auto until = Clock::now() + pause;
    for (;;) {
      const auto left = std::chrono::ceil<Milliseconds>(until - Clock::now()).count();
      if (left <= 0) break;
      pollfd p{sfd, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      signalfd_siginfo si;
      while (read(sfd, &si, sizeof si) == static_cast<ssize_t>(sizeof si)) {
        if (si.ssi_signo == SIGTERM || si.ssi_signo == SIGINT) {
          Log("ended before the queue's database could be reached");
          ended = true;
          return nullptr;
        }
      }
    }
    pause = std::min<std::chrono::milliseconds>(pause * 2, std::chrono::seconds(30));
  }
}

int Serve(const CommandLine& c, const std::string& program, const CallStarterFactory& make_calls) {
  std::optional<DiallerSettings> dialler = ReadDiallerSettings(program);
  if (!dialler) {
    Log("no settings: " + BesideProgram(program, "PiepOmat.CFG") + " cannot be read (PO-CFG writes it)");
    return kExitConfig;
  }
  std::vector<std::string> modems = c.serve.modems;
  if (modems.empty()) {
    if (dialler->com_port < 1) {
      Log("no modem: PiepOmat.CFG names no COMPORT, and no --modem was given");
      return kExitConfig;
    }
    modems.push_back("COM" + std::to_string(dialler->com_port));
  }

  // Signals arrive through a descriptor of the loop, never in a handler.
  sigset_t mask, old_mask;
  sigemptyset(&mask);
  for (int s : {SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&mask, s);
  sigprocmask(SIG_BLOCK, &mask, &old_mask);
  const int sfd = signalfd(-1, &mask, SFD_NONBLOCK | SFD_CLOEXEC);
  signal(SIGPIPE, SIG_IGN);

  const std::string queue_path = QueuePath(c, program);
  std::unique_ptr<Queue> queue;
  if (IsPostgresUri(queue_path)) {
    bool ended = false;
    queue = OpenServerQueue(queue_path, sfd, ended);
    if (ended) {
      close(sfd);
      return 0;
    }
    if (!queue) return kExitConfig;
  } else {
    int code = 0;
    queue = OpenQueue(queue_path, code, kServeBusyTimeoutMs);
    if (!queue) return code;
  }

  IntakeSettings intake_settings{BesideProgram(program, "telebuch.dat"), dialler->modem_dial, c.serve.retry};
  PageIntake intake(*queue, intake_settings, Now);
  Scheduler* scheduler_ref = nullptr;
  ServeIntake serve_intake(intake, scheduler_ref);
  SnppFront front(serve_intake, c.serve.limits, c.serve.allow);
  const std::vector<int> activated = ActivatedSockets();
  for (int fd : activated) front.Adopt(fd);
  if (activated.empty()) {
    const std::vector<std::string> listen = c.serve.listen.empty() ? std::vector<std::string>{"127.0.0.1:444"}
                                                                    : c.serve.listen;
    for (const std::string& text : listen) {
      if (auto why = front.Listen(*ParseListenAddress(text))) {
        Log("cannot listen on " + text + ": " + *why);
        return kExitUnavailable;
      }
    }
  }

  std::unique_ptr<CallStarter> calls = make_calls(program);
  FinalCommands finals(c.serve.on_final, old_mask);
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  Scheduler scheduler(*queue, *calls, modems,
                      SchedulerSettings{.retry = c.serve.retry, .lease = c.serve.lease},
                      std::string(host) + ":" + std::to_string(getpid()), Log,
                      [&](const Page& p) { finals.Run(p); });
  scheduler_ref = &scheduler;

  std::string modem_list;
  for (const auto& m : modems) modem_list += (modem_list.empty() ? "" : ", ") + m;
  Log("serving " + QueueForLog(queue_path) + " with " + modem_list + " (" + std::to_string(front.listeners()) +
      " SNPP socket(s))");
  scheduler.Service(Now());
  Notify("READY=1\nSTATUS=serving " + std::to_string(modems.size()) + " modem(s)");

  std::optional<Clock::time_point> hang_up_until;
  std::vector<pollfd> fds;
  for (;;) {
    if (hang_up_until && (scheduler.calls_in_progress() == 0 || Clock::now() >= *hang_up_until)) break;
    fds.clear();
    fds.push_back({sfd, POLLIN, 0});
    front.AddPollFds(fds);
    const std::size_t front_count = fds.size() - 1;
    for (int fd : scheduler.CallFds()) fds.push_back({fd, POLLIN, 0});
    // Another gateway's new page, or one given back: asked for each round,
    // as a reconnect brings a new descriptor.  What arrived during the
    // last round's queries is taken first, the socket shows only what is new.
    if (queue->ConsumeWakeups()) scheduler.Kick();
    if (const int wake = queue->WakeDescriptor(); wake >= 0) fds.push_back({wake, POLLIN, 0});
    const Instant now = Now();
    std::optional<Clock::time_point> deadline = front.NextDeadline();
    if (auto d = calls->NextDeadline(); d && (!deadline || *d < *deadline)) deadline = d;
    if (hang_up_until && (!deadline || *hang_up_until < *deadline)) deadline = hang_up_until;
    const int timeout = PollTimeout(scheduler.NextWake(now), now, deadline, Clock::now());
    const int n = poll(fds.data(), fds.size(), timeout);
    if (n < 0 && errno != EINTR) {
      Log(std::string("poll: ") + std::strerror(errno));
      break;
    }
    bool hup = false, term = false;
    if (n > 0 && (fds[0].revents & POLLIN)) {
      signalfd_siginfo si;
      while (read(sfd, &si, sizeof si) == static_cast<ssize_t>(sizeof si)) {
        if (si.ssi_signo == SIGHUP) hup = true;
        if (si.ssi_signo == SIGTERM || si.ssi_signo == SIGINT) term = true;
      }
    }
    const Clock::time_point steady = Clock::now();
    if (n > 0) front.Handle(fds.data() + 1, front_count, steady);
    if (n > 0 && queue->ConsumeWakeups()) scheduler.Kick();
    front.Expire(steady);
    calls->Expire(steady);
    finals.Reap();
    if (hup) {
      if (auto again = ReadDiallerSettings(program)) {
        dialler = again;
        intake_settings.modem_dial = dialler->modem_dial;
        intake.Reconfigure(intake_settings);
        calls->Reconfigure();
        Log("settings read again from PiepOmat.CFG");
      } else {
        Log("SIGHUP: PiepOmat.CFG cannot be read; the settings stay as they were");
      }
    }
    if (term && !hang_up_until) {
      Log("ending: no new calls, " + std::to_string(scheduler.calls_in_progress()) + " call(s) to hang up");
      Notify("STOPPING=1");
      scheduler.Stop();
      front.CloseAll();
      // The dialogue's hang-up ("+++ATH0", DTR low for a second) and the
      // port's close; a call that overruns even that is killed by the runner.
      hang_up_until = Clock::now() + calls->HangUpTime();
    }
    scheduler.Service(Now());
  }
  if (scheduler.calls_in_progress() > 0) {
    Log("a call did not hang up in time; its page is taken back at the next start");
  }
  finals.Reap();
  close(sfd);
  Log("ended; the queue is kept");
  return 0;
}

}  // namespace

int RunGateway(const std::vector<std::string>& args, const CallStarterFactory& make_calls) {
  const Parsed parsed = ParseCommandLine(args);
  if (!parsed.line) {
    std::cerr << kProgram << ": " << parsed.error << "\n" << ShortUsage();
    return kExitUsage;
  }
  const CommandLine& c = *parsed.line;
  const std::string program = ProgramPath();
  switch (c.command) {
    case Command::kHelp: std::cout << Usage(); return 0;
    case Command::kServe: return Serve(c, program, make_calls);
    case Command::kSubmit: return Submit(c, program);
    case Command::kStatus: return Status(c, program);
    case Command::kCancel: return Cancel(c, program);
  }
  return kExitUsage;
}

}  // namespace gateway::daemon
