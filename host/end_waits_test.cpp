// An end signal against every wait of the host that can block: the wait
// gives up on the main line (EINTR) within its grace, whether the signal
// came while it waited or just before it began, and the exit chain runs
// after it, never inside a signal handler.  Each case runs in a child
// process of its own, with the programs' handlers installed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "host/host_clock.h"
#include "host/posix_disk.h"
#include "host/signals.h"
#include "machine/machine.h"

namespace platform {
namespace {

// A machine on the host's clock and disk, without keys or view.
std::unique_ptr<Machine> HostMachineWithoutTerminal(const std::string& folder) {
  auto m = std::make_unique<Machine>(std::make_unique<HostClock>(), nullptr, nullptr,
                                     std::vector<std::string>{folder + "/PiepOmat"}, folder, PosixDisk());
  InstallSignalHandlers(*m);
  return m;
}

class Folder {
 public:
  Folder() {
    char name[] = "/tmp/po_end_waits_XXXXXX";
    path_ = mkdtemp(name);
  }
  ~Folder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const char* name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

struct Outcome {
  int exit_code = -1;     // of the child; -1: it had to be killed
  double seconds = 0;     // from the signal to the child's end
  std::string report;     // what the child wrote before it ended
};

// Runs `child` in a forked process that writes one line to its report
// pipe, then `child` is called with the report descriptor; the parent
// sends SIGTERM `delay_ms` after the child said it is about to wait (0:
// at once, so the signal may come before the wait has begun; negative:
// none, the child ends by itself).
Outcome RunChild(const std::function<int(int report)>& child, int delay_ms) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {};
  const pid_t pid = fork();
  if (pid < 0) return {};
  if (pid == 0) {
    close(pipe_fds[0]);
    _exit(child(pipe_fds[1]));
  }
  close(pipe_fds[1]);
  Outcome out;
  char buffer[256];
  // The child's "waiting" line comes before the wait.
  pollfd p{pipe_fds[0], POLLIN, 0};
  if (poll(&p, 1, 10000) == 1) {
    const ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
    if (n > 0) out.report.assign(buffer, static_cast<std::size_t>(n));
  }
  if (delay_ms > 0) usleep(static_cast<useconds_t>(delay_ms) * 1000);
  const auto sent = std::chrono::steady_clock::now();
  if (delay_ms >= 0) kill(pid, SIGTERM);
  int status = 0;
  const auto give_up = sent + std::chrono::seconds(20);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > give_up) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      close(pipe_fds[0]);
      return out;
    }
    usleep(2000);
  }
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
  for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) out.report.append(buffer, static_cast<std::size_t>(n));
  close(pipe_fds[0]);
  out.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return out;
}

void Say(int fd, const std::string& text) { (void)!write(fd, text.data(), text.size()); }

// ---- Each wait ------------------------------------------------------------------

struct WaitCase {
  const char* name;
  // Sets up what blocks, says "waiting" and waits; returns the wait's error.
  std::function<int(const Folder&, int report)> wait;
};
void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }

int OpenFifo(const Folder& f, unsigned flags) {
  mkfifo(f.File("fifo").c_str(), 0600);
  int handle = -1;
  return PosixDisk().Open(f.File("fifo"), flags, 0, handle);
}

const WaitCase kWaits[] = {
    {"FifoOpenedForReadingThatNobodyWrites",
     [](const Folder& f, int report) {
       Say(report, "waiting\n");
       return OpenFifo(f, kOpenRead);
     }},
    {"FifoOpenedForWritingThatNobodyReads",  // the printer's file, a device that never opens
     [](const Folder& f, int report) {
       Say(report, "waiting\n");
       return OpenFifo(f, kOpenWrite | kOpenCreate | kOpenTruncate);
     }},
    {"ReadFromAFifoWhoseWriterSendsNothing",
     [](const Folder& f, int report) {
       mkfifo(f.File("fifo").c_str(), 0600);
       // A writer that sends one byte and then nothing more, and stays.
       const int writer = open(f.File("fifo").c_str(), O_RDWR);
       (void)!write(writer, "x", 1);
       int handle = -1;
       if (int e = PosixDisk().Open(f.File("fifo"), kOpenRead, 0, handle); e != 0) return e;
       char byte;
       std::size_t done = 0;
       if (int e = PosixDisk().Read(handle, &byte, 1, done); e != 0 || done != 1) return -1;
       Say(report, "waiting\n");
       const int e = PosixDisk().Read(handle, &byte, 1, done);
       close(writer);
       return e;
     }},
    {"WriteToAFifoNobodyEmpties",
     [](const Folder& f, int report) {
       mkfifo(f.File("fifo").c_str(), 0600);
       const int reader = open(f.File("fifo").c_str(), O_RDONLY | O_NONBLOCK);  // never reads
       int handle = -1;
       if (int e = PosixDisk().Open(f.File("fifo"), kOpenWrite, 0, handle); e != 0) return e;
       Say(report, "waiting\n");
       const std::string block(1 << 20, 'x');
       const int e = WriteWhole(PosixDisk(), handle, block.data(), block.size());
       close(reader);
       return e;
     }},
    {"StandardOutputIntoAFullPipe",  // the /DEBUG transcript, the printer spooler's pipe
     [](const Folder&, int report) {
       int fds[2];
       if (pipe(fds) != 0) return errno;
       Say(report, "waiting\n");
       const std::string block(1 << 20, 'x');
       return WriteAllWatchingEnd(fds[1], block.data(), block.size());
     }},
    {"LockAnotherProgramHolds",
     [](const Folder& f, int report) {
       int mine = -1;
       int theirs = -1;
       PosixDisk().Open(f.File("TELEBUCH.DAT"), kOpenReadWrite | kOpenCreate, 0600, theirs);
       PosixDisk().Open(f.File("TELEBUCH.DAT"), kOpenReadWrite, 0, mine);
       if (int e = PosixDisk().TryLock(theirs); e != 0) return e;
       Say(report, "waiting\n");
       return PosixDisk().Lock(mine);
     }},
};

struct WaitTiming {
  const char* name;
  int delay_ms;
};
void PrintTo(const WaitTiming& t, std::ostream* os) { *os << t.name; }

const WaitTiming kTimings[] = {{"SignalWhileWaiting", 150}, {"SignalJustBeforeTheWait", 0}};

class EndSignalStopsTheWait : public ::testing::TestWithParam<std::tuple<WaitCase, WaitTiming>> {};

TEST_P(EndSignalStopsTheWait, WithEintrOnTheMainLineWithinItsGrace) {
  const WaitCase& c = std::get<0>(GetParam());
  const WaitTiming& timing = std::get<1>(GetParam());
  Folder folder;
  const Outcome out = RunChild(
      [&](int report) {
        auto machine = HostMachineWithoutTerminal(folder.path());
        const int e = c.wait(folder, report);
        Say(report, e == EINTR ? "EINTR\n" : "error " + std::to_string(e) + "\n");
        Say(report, InSignalHandler() ? "in a handler\n" : "on the main line\n");
        return 0;
      },
      timing.delay_ms);
  ASSERT_EQ(out.exit_code, 0) << out.report;
  EXPECT_EQ(out.report, "waiting\nEINTR\non the main line\n");
  // The grace for a last transfer, and room for a loaded machine; the end
  // limit (a second) would end the child with 143 instead.
  EXPECT_LT(out.seconds, 0.9);
}

INSTANTIATE_TEST_SUITE_P(Host, EndSignalStopsTheWait,
                         ::testing::Combine(::testing::ValuesIn(kWaits), ::testing::ValuesIn(kTimings)),
                         [](const auto& p) {
                           return std::string(std::get<0>(p.param).name) + "_" + std::get<1>(p.param).name;
                         });

// Without an end signal a wait waits for what it waits for, and other
// signals (a resize) do not stop it.
TEST(EndSignalStopsTheWait, AResizeDoesNotAndTheWaitEndsWhenItsPartnerComes) {
  Folder folder;
  const Outcome out = RunChild(
      [&](int report) {
        auto machine = HostMachineWithoutTerminal(folder.path());
        WatchScreenSignals();
        int fds[2];
        if (pipe(fds) != 0) return 1;
        const pid_t me = getpid();
        if (fork() == 0) {
          usleep(50000);
          kill(me, SIGWINCH);
          usleep(100000);
          (void)!write(fds[1], "x", 1);
          _exit(0);
        }
        Say(report, "waiting\n");
        const int e = AwaitFd(fds[0], POLLIN, 5000);
        Say(report, e == 0 ? "ready\n" : "error " + std::to_string(e) + "\n");
        for (;;) pause();  // no safe point comes: the end limit ends the child
      },
      400);
  EXPECT_EQ(out.report, "waiting\nready\n");
  EXPECT_EQ(out.exit_code, 128 + SIGTERM);
  EXPECT_GT(out.seconds, 0.5) << "the end limit is a second after the signal";
}

// ---- The exit chain runs on the main line ---------------------------------------

// An exit hook that reports where it runs: inside one of the programs'
// signal handlers, on the handlers' own stack, or on the main line.
void RecordingHook(Machine& m, int report) {
  m.exit_proc = [report] {
    stack_t now{};
    sigaltstack(nullptr, &now);
    std::string where = InSignalHandler() ? "hook in a handler" : "hook on the main line";
    if ((now.ss_flags & SS_ONSTACK) != 0) where += " on the signal stack";
    Say(report, where + "\n");
  };
}

TEST(ExitChain, AnEndSignalIntoABlockedOpenRunsTheHooksOnTheMainLine) {
  Folder folder;
  mkfifo(folder.File("PiepOmat.CFG").c_str(), 0600);
  const Outcome out = RunChild(
      [&](int report) {
        auto machine = HostMachineWithoutTerminal(folder.path());
        RecordingHook(*machine, report);
        return Execute(*machine, [&] {
          TextFile settings;
          settings.Assign(machine->files, folder.File("PiepOmat.CFG"));
          Say(report, "waiting\n");
          (void)settings.Reset();
          machine->EndIfAsked();
          Say(report, "not ended\n");
        });
      },
      150);
  EXPECT_EQ(out.exit_code, 128 + SIGTERM);
  EXPECT_EQ(out.report, "waiting\nhook on the main line\n");
  EXPECT_LT(out.seconds, 0.9);
}

// A crash is reported by the exit chain as well, on the main line and its
// own stack: the handler only leaves for the machine's crash landing.
// A real write to address 0, past the sanitizers' own check of it, so
// the crash is the processor's under every build.
[[gnu::noinline]] __attribute__((no_sanitize("address", "undefined"))) void WriteNowhere() {
  // Through a pointer the compiler cannot see, so it stays a real access
  // (a known null store may be turned into a trap instruction instead).
  volatile int* volatile nowhere = nullptr;
  *nowhere = 1;
}

TEST(ExitChain, ACrashRunsTheHooksOnTheMainLineAsARunTimeError) {
  Folder folder;
  const Outcome out = RunChild(
      [&](int report) {
        auto machine = HostMachineWithoutTerminal(folder.path());
        RecordingHook(*machine, report);
        const int code = Execute(*machine, [&] {
          Say(report, "waiting\n");
          WriteNowhere();
        });
        Say(report, machine->error_addr ? "with its address\n" : "without an address\n");
        return code;
      },
      -1);
  EXPECT_EQ(out.exit_code, 216);
  EXPECT_EQ(out.report, "waiting\nhook on the main line\nwith its address\n");
}

}  // namespace
}  // namespace platform
