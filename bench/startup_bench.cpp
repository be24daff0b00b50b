// Start-up time of the dialler to its usage screen, as a ratio against
// starting /bin/true the same way in the same run.
//
// `PiepOmat /P8100` in a program folder with a settings file draws the
// usage box and ends with 64 (a command line that makes no call).  One start is timed from just before the fork
// until the program has ended and, on a pseudo-terminal, every byte it
// wrote has been read (the usage screen is then complete on the terminal).
// Two ways:
//   pty       forkpty, TERM=xterm-256color, 80x25: the user's case, the
//             terminal view with curses set-up and the final page;
//   /dev/null standard input and output on /dev/null: the transcript view
//             a script or cron job gets.
// The starts of both programs alternate, so a machine that slows down
// meanwhile slows both.  A plain program: it prints medians and the ratio
// and never fails on a slow machine; it ends non-zero only when the dialler
// does not show the usage screen or does not end with 64.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/arguments.h"
#include "bench/goal.h"
#include "bench/program_folder.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRepetitions = 50;
constexpr int kWarmUps = 3;
constexpr double kRatioGoal = 3.0;

using bench::ProgramFolder;

struct Start {
  double ms = 0;
  int exit_code = -1;
  std::string output;  // what a pty start wrote
};

int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

[[noreturn]] void ExecIn(const std::string& dir, const std::vector<std::string>& argv) {
  if (chdir(dir.c_str()) != 0) _exit(126);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execv(args[0], args.data());
  _exit(127);
}

Start RunOnPty(const std::string& dir, const std::vector<std::string>& argv) {
  Start r;
  winsize ws{};
  ws.ws_row = 25;
  ws.ws_col = 80;
  auto t0 = Clock::now();
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) throw std::runtime_error("forkpty failed");
  if (pid == 0) {
    setenv("TERM", "xterm-256color", 1);
    setenv("LANG", "C.UTF-8", 1);
    unsetenv("LC_ALL");
    unsetenv("TERMINFO");
    unsetenv("COLUMNS");
    unsetenv("LINES");
    ExecIn(dir, argv);
  }
  // Read until the slave side is closed by everyone (EIO): then all the
  // program wrote is in.
  char buf[16384];
  for (;;) {
    ssize_t n = read(master, buf, sizeof buf);
    if (n > 0) {
      r.output.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  r.ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  r.exit_code = ExitCodeOf(status);
  close(master);
  return r;
}

Start RunToDevNull(const std::string& dir, const std::vector<std::string>& argv) {
  Start r;
  auto t0 = Clock::now();
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int null_fd = open("/dev/null", O_RDWR);
    if (null_fd < 0) _exit(126);
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    if (null_fd > 2) close(null_fd);
    ExecIn(dir, argv);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  r.ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  r.exit_code = ExitCodeOf(status);
  return r;
}

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(v.size())));
  if (rank == 0) rank = 1;
  return v[rank - 1];
}

struct Figures {
  double median = 0, p90 = 0, min = 0;
};

Figures Summarise(const std::vector<double>& v) {
  return Figures{Percentile(v, 0.5), Percentile(v, 0.9), Percentile(v, 0.0)};
}

// The usage screen after arguments that make no call.
constexpr int kUsageExitCode = 64;

// Returns false when the dialler misbehaved.
bool Measure(const char* way, Start (*run)(const std::string&, const std::vector<std::string>&),
             const ProgramFolder& folder, bool check_screen) {
  const std::vector<std::string> dialler = {folder.program(), "/P8100"};
  const std::vector<std::string> baseline = {"/bin/true"};
  for (int i = 0; i < kWarmUps; ++i) {
    run(folder.path(), dialler);
    run(folder.path(), baseline);
  }
  std::vector<double> dialler_ms, baseline_ms;
  bool sound = true;
  for (int i = 0; i < kRepetitions; ++i) {
    Start d = run(folder.path(), dialler);
    Start b = run(folder.path(), baseline);
    if (d.exit_code != kUsageExitCode) {
      std::printf("  the dialler ended with %d\n", d.exit_code);
      sound = false;
    }
    // The last row of the usage box, as the final page leaves it.
    if (check_screen && i == 0 &&
        d.output.find("oder : PiepOmat  f\xC3\xBCr das Men\xC3\xBC") == std::string::npos) {
      std::printf("  the usage screen is missing from the output (%zu bytes)\n", d.output.size());
      sound = false;
    }
    dialler_ms.push_back(d.ms);
    baseline_ms.push_back(b.ms);
  }
  Figures d = Summarise(dialler_ms);
  Figures b = Summarise(baseline_ms);
  double ratio = d.median / b.median;
  std::printf("%s, %d starts each:\n", way, kRepetitions);
  std::printf("  PiepOmat /P8100  median %7.3f ms  p90 %7.3f ms  min %7.3f ms\n", d.median, d.p90, d.min);
  std::printf("  /bin/true        median %7.3f ms  p90 %7.3f ms  min %7.3f ms\n", b.median, b.p90, b.min);
  std::printf("  ratio of medians %.2fx  (goal <= %.0fx: %s)\n\n", ratio, kRatioGoal,
              bench::Verdict(ratio <= kRatioGoal));
  return sound;
}

}  // namespace

int main(int argc, char** argv) {
  bench::ReadArguments(argc, argv,
                       "Usage: startup_bench\n"
                       "  The dialler's start-up to its usage screen against /bin/true, on a pty\n"
                       "  and on /dev/null.\n");
  ProgramFolder folder(PIEPOMAT_EXE);
  std::printf("PiepOmat start-up to the usage screen, %s\n\n", PIEPOMAT_EXE);
  bool sound = Measure("pty (TERM=xterm-256color, 80x25)", RunOnPty, folder, true);
  sound = Measure("stdin and stdout on /dev/null", RunToDevNull, folder, false) && sound;
  return sound ? 0 : 1;
}
