// The call runner with calls of the test's own in place of the dialler's:
// processes that close their pipe and linger, so that the daemon's loop is
// seen never to wait for one.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "gateway/call/call_runner.h"

namespace gateway::call {
namespace {

using std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

bool Readable(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, timeout_ms) > 0;
}

// The pipe's writer closed it (its report, if any, may still wait in it).
bool HungUp(int fd, milliseconds limit) {
  const auto until = SteadyClock::now() + limit;
  while (SteadyClock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10) > 0 && (p.revents & POLLHUP)) return true;
  }
  return false;
}

struct Lingering {
  const char* what;
  bool reports;        // writes its report before it closes the pipe
  int lingers_ms;      // then stays this long (past the grace: killed)
  CallEnd end;         // what the report then says
};

TEST(CallRunnerProcessTest, AProcessThatClosedItsPipeIsNeverWaitedFor) {
  const Lingering cases[] = {
      {"reports, closes and lingers", true, 30'000, CallEnd::kSent},
      {"closes without a report and lingers", false, 30'000, CallEnd::kCrashed},
      {"reports, closes and exits a moment later", true, 100, CallEnd::kSent},
  };
  for (const Lingering& c : cases) {
    SCOPED_TRACE(c.what);
    CallRunner::Options o;
    o.exit_grace = milliseconds(300);
    o.run = [c](const MessageCall&, platform::CancelRequest&) {
      if (c.reports) {
        const std::string record = EncodeRecord(CallOutcome{CallEnd::kSent, "", ""});
        [[maybe_unused]] ssize_t n = write(kCallRecordFd, record.data(), record.size());
      }
      close(kCallRecordFd);
      std::this_thread::sleep_for(milliseconds(c.lingers_ms));
      return CallOutcome{};
    };
    CallRunner runner(o);
    std::string error;
    const auto started = runner.Start(CallRequest{"COM1", "1234567", "4711"}, error);
    ASSERT_TRUE(started.has_value()) << error;
    ASSERT_EQ(runner.WatchFd(started->pid), started->fd);
    ASSERT_TRUE(HungUp(started->fd, milliseconds(5000))) << "the pipe did not end";

    // The pipe has ended, the process runs on: not yet, at once.
    const auto collected_at = SteadyClock::now();
    EXPECT_FALSE(runner.Collect(started->pid).has_value());
    EXPECT_EQ(kill(started->pid, 0), 0) << "the process was ended by Collect";
    const int watch = runner.WatchFd(started->pid);
    EXPECT_NE(watch, started->fd);
    ASSERT_GE(watch, 0) << "no pidfd on this system";
    EXPECT_FALSE(Readable(watch, 0));
    ASSERT_TRUE(runner.NextDeadline().has_value());
    EXPECT_LE(*runner.NextDeadline(), collected_at + o.exit_grace + milliseconds(50));

    // The loop: poll the call's descriptor up to the runner's deadline.
    std::optional<CallReport> report;
    const auto until = SteadyClock::now() + std::chrono::seconds(10);
    while (!report && SteadyClock::now() < until) {
      const auto wait = std::chrono::ceil<milliseconds>(*runner.NextDeadline() - SteadyClock::now());
      if (Readable(runner.WatchFd(started->pid), static_cast<int>(std::max<milliseconds::rep>(0, wait.count())))) {
        report = runner.Collect(started->pid);
      }
      for (CallReport& r : runner.KillOverdue()) report = r;
    }
    ASSERT_TRUE(report.has_value()) << "the call never ended";
    EXPECT_EQ(report->outcome.end, c.end);
    EXPECT_EQ(runner.Running(), 0u);
  }
}

}  // namespace
}  // namespace gateway::call
