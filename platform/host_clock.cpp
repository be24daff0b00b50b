#include "platform/host_clock.h"

#include <poll.h>
#include <time.h>

#include <cerrno>
#include <chrono>

#include "platform/signals.h"

namespace platform {

std::int64_t HostClock::NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  time_t seconds = ts.tv_sec;
  localtime_r(&seconds, &local);
  // Milliseconds counted on the local wall clock, as DOS keeps its time.
  return (static_cast<std::int64_t>(ts.tv_sec) + local.tm_gmtoff) * 1000 + ts.tv_nsec / 1000000;
}

std::int64_t HostClock::MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void HostClock::Sleep(int ms) {
  if (ms <= 0) return;
  timespec rest{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  // A resize or a stop/continue must not cut a pause short; an end signal
  // does, so that Ctrl-C during a long wait acts at once.
  while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
    if (EndSignalPending()) return;
  }
}

void HostClock::Idle(const std::vector<int>& input_fds) {
  pollfd fds[16];
  nfds_t n = 0;
  for (int fd : input_fds) {
    if (fd < 0 || n == 16) continue;
    fds[n++] = pollfd{fd, POLLIN, 0};
  }
  // Only a loop that keeps finding nothing to do waits: a single idle
  // poll between other work (the multitasker probe at start, one key test)
  // returns at once.  In a loop the wait is up to 10 ms, ended early by a key
  // or a received byte, so waiting costs next to no processor time while
  // the clock's hundredths still come round.
  using std::chrono::steady_clock;
  auto us = [] {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               steady_clock::now().time_since_epoch())
        .count();
  };
  const bool in_a_loop = us() - last_idle_end_us_ < 3000;
  poll(fds, n, in_a_loop ? 10 : 0);
  last_idle_end_us_ = us();
}

}  // namespace platform
