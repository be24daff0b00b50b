// Time from one SIGTERM to the dialler's end while its /DEBUG screen
// transcript goes to a pipe nobody reads, the program blocked waiting for
// room in it.  The goal is 0.5 s (the exit chain runs on the main line
// once the wait has given up); the limit that ends any run regardless is
// 1 s.  A plain program: it prints the median and the worst of its runs
// with met or missed and never fails on a slow machine; it ends non-zero
// only when a run does not end with 143.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench/arguments.h"
#include "bench/goal.h"
#include "bench/program_folder.h"

namespace {

constexpr int kRuns = 7;
constexpr double kGoalMs = 500;

// One run: the seconds from the signal to the end, or a negative figure
// when the run failed.
double OneRun() {
  bench::ProgramFolder folder(PIEPOMAT_EXE);
  {
    std::ofstream keys(folder.path() + "/keys", std::ios::binary);
    keys << std::string(5000, 'Q');  // no menu letter: each one draws the screen again
  }
  int out[2];
  if (pipe(out) != 0) return -1;
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (chdir(folder.path().c_str()) != 0) _exit(126);
    const int keys = open("keys", O_RDONLY);
    const int null = open("/dev/null", O_WRONLY);
    dup2(keys, 0);
    dup2(out[1], 1);
    dup2(null, 2);
    close(out[0]);
    close(out[1]);
    execl(folder.program().c_str(), folder.program().c_str(), "/DEBUG", "/M", static_cast<char*>(nullptr));
    _exit(127);
  }
  // Full: the pipe takes no more, asked on the write end kept for it.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    pollfd room{out[1], POLLOUT, 0};
    if (poll(&room, 1, 0) == 0) break;
    if (std::chrono::steady_clock::now() > give_up) break;
    usleep(5000);
  }
  usleep(50000);  // the program is in its wait for room
  close(out[1]);
  const auto sent = std::chrono::steady_clock::now();
  kill(pid, SIGTERM);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > sent + std::chrono::seconds(20)) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      close(out[0]);
      return -1;
    }
    usleep(500);
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count();
  close(out[0]);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 128 + SIGTERM) return -1;
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  bench::ReadArguments(argc, argv,
                       "Usage: end_signal_bench\n"
                       "  Sends one SIGTERM to PiepOmat /DEBUG /M blocked on a full pipe, 7 times,\n"
                       "  and prints the time to its end against the goal of 0.5 s.\n");
  std::printf("PiepOmat /DEBUG /M into a full pipe, SIGTERM to the end, %d runs (%s)\n", kRuns, PIEPOMAT_EXE);
  std::vector<double> times;
  for (int i = 0; i < kRuns; ++i) {
    const double ms = OneRun();
    if (ms < 0) {
      std::printf("  run %d: the dialler did not end with 143\n", i + 1);
      return 1;
    }
    times.push_back(ms);
  }
  std::sort(times.begin(), times.end());
  const double median = times[times.size() / 2];
  const double worst = times.back();
  std::printf("  median %7.1f ms  worst %7.1f ms  min %7.1f ms\n", median, worst, times.front());
  std::printf("  worst run (goal <= %.0f ms: %s)\n", kGoalMs, bench::Verdict(worst <= kGoalMs));
  return 0;
}
