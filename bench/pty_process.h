// A whole program run on a pseudo-terminal of 80x25 for the benchmarks
// that measure what waiting costs: the shared terminal harness
// (tests/vt_terminal.h) runs it and reads its output all the time (so it
// never blocks on a full terminal); its wake-ups are read from
// /proc/<pid>/status (voluntary and involuntary context switches) and its
// processor time, start-up included, from wait4 at its end.
#pragma once

#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/vt_terminal.h"

namespace bench {

class PtyProcess {
 public:
  PtyProcess(const std::string& dir, const std::vector<std::string>& argv)
      : terminal_(e2e::SpawnOptions{.argv = argv, .cwd = dir}) {}
  ~PtyProcess() {
    if (!terminal_.Exited()) End();
  }
  PtyProcess(const PtyProcess&) = delete;
  PtyProcess& operator=(const PtyProcess&) = delete;

  pid_t pid() const { return terminal_.pid(); }
  const std::string& output() const { return terminal_.Output(); }
  void Type(const std::string& keys) { terminal_.Send(keys); }

  // Reads the output for ms milliseconds, or until done() holds.
  bool Pump(int ms, const std::function<bool()>& done = nullptr) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      if (done && done()) return true;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            end - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) return false;
      terminal_.ReadOnce(static_cast<int>(left));
    }
  }
  bool WaitForOutput(const std::string& text, int ms) {
    return Pump(ms, [&] { return output().find(text) != std::string::npos; });
  }

  // Voluntary plus involuntary context switches so far.
  long WakeUps() const { return e2e::WakeUpsOf(pid()); }

  // Processor time so far in seconds, to the nanosecond the scheduler
  // counts (/proc/<pid>/schedstat).
  double CpuSoFar() const {
    std::ifstream in("/proc/" + std::to_string(pid()) + "/schedstat");
    long long ns = 0;
    in >> ns;
    return static_cast<double>(ns) / 1e9;
  }

  // Ends the program with SIGTERM (SIGKILL if it will not go) and returns
  // its processor time in seconds, user and system.
  double End() {
    rusage u{};
    if (!terminal_.Exited(&u)) {
      terminal_.Signal(SIGTERM);
      for (int i = 0; i < 300 && !terminal_.Exited(&u); ++i) Pump(10);
      if (!terminal_.Exited(&u)) terminal_.WaitExit(0, &u);  // kills it
    }
    return Seconds(u);
  }
  // Waits for the program to end by itself; its processor time, or -1.
  // `exit_code` as the harness gives it: 128+signal when a signal ended it.
  double WaitEnd(int ms, int* exit_code = nullptr) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      Pump(10);
      rusage u{};
      if (std::optional<int> code = terminal_.Exited(&u)) {
        if (exit_code != nullptr) *exit_code = *code;
        return Seconds(u);
      }
    }
    return -1;
  }

 private:
  static double Seconds(const rusage& u) {
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  }

  e2e::Terminal terminal_;
};

}  // namespace bench
