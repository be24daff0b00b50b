#include "host/host_clock.h"

#include <poll.h>
#include <time.h>

#include <cerrno>

#include "host/signals.h"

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
  // Counted from the call to an absolute moment: a wake-up that comes late
  // or an interruption does not add to the pause.
  timespec until{};
  clock_gettime(CLOCK_MONOTONIC, &until);
  until.tv_sec += ms / 1000;
  until.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (until.tv_nsec >= 1000000000L) {
    until.tv_sec += 1;
    until.tv_nsec -= 1000000000L;
  }
  // A resize or a stop/continue must not cut a pause short; an end signal
  // does, so that Ctrl-C during a long wait acts at once.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    if (EndSignalPending()) return;
  }
}

void HostClock::Idle(const std::vector<int>& input_fds) { (void)WaitForInput(input_fds, MonotonicMs()); }

bool HostClock::WaitForInput(const std::vector<int>& input_fds, std::int64_t until_ms) {
  pollfd fds[17];
  nfds_t n = 0;
  for (int fd : input_fds) {
    if (fd < 0 || n == 16) continue;
    fds[n++] = pollfd{fd, POLLIN, 0};
  }
  const int wake = SignalWakeFd();
  const nfds_t wake_index = n;
  if (wake >= 0) fds[n++] = pollfd{wake, POLLIN, 0};
  timespec timeout{};
  timespec* limit = nullptr;  // none: until input or a signal
  if (until_ms >= 0) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::int64_t left_ns = until_ms * 1000000 - (static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec);
    if (left_ns < 0) left_ns = 0;
    timeout.tv_sec = static_cast<time_t>(left_ns / 1000000000);
    timeout.tv_nsec = static_cast<long>(left_ns % 1000000000);
    limit = &timeout;
  }
  const int ready = ppoll(fds, n, limit, nullptr);
  if (ready > 0 && wake >= 0 && (fds[wake_index].revents & POLLIN) != 0) DrainSignalWake();
  return ready != 0;  // input, a signal (EINTR) or the wake
}

}  // namespace platform
