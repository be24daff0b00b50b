// A whole program run on a pseudo-terminal of 80x25 for the benchmarks
// that measure what waiting costs: its output is read all the time (so it
// never blocks on a full terminal), its wake-ups are read from
// /proc/<pid>/status (voluntary and involuntary context switches) and its
// processor time, start-up included, from wait4 at its end.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

class PtyProcess {
 public:
  PtyProcess(const std::string& dir, const std::vector<std::string>& argv) {
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    pid_ = forkpty(&master_, nullptr, nullptr, &ws);
    if (pid_ < 0) throw std::runtime_error("forkpty failed");
    if (pid_ == 0) {
      setenv("TERM", "xterm-256color", 1);
      if (chdir(dir.c_str()) != 0) _exit(126);
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  }
  ~PtyProcess() {
    if (pid_ > 0 && !ended_) End();
    if (master_ >= 0) close(master_);
  }
  PtyProcess(const PtyProcess&) = delete;
  PtyProcess& operator=(const PtyProcess&) = delete;

  pid_t pid() const { return pid_; }
  const std::string& output() const { return output_; }
  void Type(const std::string& keys) {
    [[maybe_unused]] ssize_t n = write(master_, keys.data(), keys.size());
  }

  // Reads the output for ms milliseconds, or until done() holds.
  bool Pump(int ms, const std::function<bool()>& done = nullptr) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      if (done && done()) return true;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            end - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) return false;
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) > 0) {
        char buffer[8192];
        ssize_t n = read(master_, buffer, sizeof buffer);
        if (n > 0) output_.append(buffer, static_cast<std::size_t>(n));
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
          // the program has gone; only the time is left to wait
          if (done) return done();
          struct timespec rest{left / 1000, (left % 1000) * 1000000L};
          nanosleep(&rest, nullptr);
          return false;
        }
      }
    }
  }
  bool WaitForOutput(const std::string& text, int ms) {
    return Pump(ms, [&] { return output_.find(text) != std::string::npos; });
  }

  // Voluntary plus involuntary context switches so far.
  long WakeUps() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    long total = 0;
    while (std::getline(status, line)) {
      std::istringstream in(line);
      std::string key;
      long value = 0;
      if (in >> key >> value &&
          (key == "voluntary_ctxt_switches:" || key == "nonvoluntary_ctxt_switches:")) {
        total += value;
      }
    }
    return total;
  }

  // Processor time so far in seconds, to the nanosecond the scheduler
  // counts (/proc/<pid>/schedstat).
  double CpuSoFar() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/schedstat");
    long long ns = 0;
    in >> ns;
    return static_cast<double>(ns) / 1e9;
  }

  // Ends the program with SIGTERM (SIGKILL if it will not go) and returns
  // its processor time in seconds, user and system.
  double End() {
    kill(pid_, SIGTERM);
    int status = 0;
    rusage u{};
    for (int i = 0; i < 300; ++i) {
      Pump(10);
      if (wait4(pid_, &status, WNOHANG, &u) == pid_) {
        ended_ = true;
        break;
      }
    }
    if (!ended_) {
      kill(pid_, SIGKILL);
      wait4(pid_, &status, 0, &u);
      ended_ = true;
    }
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  }
  // Waits for the program to end by itself; its processor time, or -1.
  double WaitEnd(int ms, int* exit_code = nullptr) {
    int status = 0;
    rusage u{};
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      Pump(10);
      if (wait4(pid_, &status, WNOHANG, &u) == pid_) {
        ended_ = true;
        if (exit_code != nullptr) *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
               static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
      }
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  bool ended_ = false;
  std::string output_;
};

}  // namespace bench
