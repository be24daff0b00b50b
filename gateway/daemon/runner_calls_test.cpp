// The daemon's calls on the call runner: what SIGHUP's re-read of the
// settings changes for the calls that follow.
#include "gateway/daemon/runner_calls.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "gateway/call/call_runner.h"

namespace gateway::daemon {
namespace {

using std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

class Folder {
 public:
  Folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "gateway-calls-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~Folder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string File(const std::string& name) const { return (path_ / name).string(); }
  void Write(const std::string& name, const std::string& text) const { std::ofstream(File(name)) << text; }

 private:
  std::filesystem::path path_;
};

// The limits the runner should give a call under these settings.
struct Limits {
  milliseconds overrun;
  milliseconds hang_up;
};

Limits Expected(const std::string& program) {
  std::string reason;
  const auto timings = call::ReadCallTimings(program, reason);
  EXPECT_TRUE(timings.has_value()) << reason;
  if (!timings) return {};
  return {call::OverrunLimit(*timings), call::CancelGrace(*timings) + std::chrono::seconds(2)};
}

// A call started now: its kill deadline, as far from now as its overrun
// limit.  The call (on a modem that is not there) is let end.
milliseconds OverrunOfNextCall(CallStarter& calls) {
  const auto before = SteadyClock::now();
  std::unique_ptr<Call> c = calls.Start(CallRequest{1, "COM9", "1234567", "4711"});
  const auto deadline = calls.NextDeadline();
  EXPECT_TRUE(deadline.has_value());
  const auto until = SteadyClock::now() + std::chrono::seconds(20);
  while (!c->Collect() && SteadyClock::now() < until) std::this_thread::sleep_for(milliseconds(5));
  if (!deadline) return milliseconds(0);
  return std::chrono::duration_cast<milliseconds>(*deadline - before);
}

TEST(ChildCallsTest, ReadingTheSettingsAgainChangesTheLimitsOfTheNextCalls) {
  Folder f;
  const std::string program = f.File("piepomat-gateway");
  f.Write("PiepOmat.CFG", "COMPORT=1\r\nCOMBAUD=9600\r\nS_WARTE=1\r\n");
  const Limits first = Expected(program);
  std::unique_ptr<CallStarter> calls = MakeChildCalls(program);
  EXPECT_EQ(calls->HangUpTime(), first.hang_up);
  EXPECT_LE(std::chrono::abs(OverrunOfNextCall(*calls) - first.overrun).count(), 1000);

  // A slower line and a longer countdown: nothing changes until the
  // settings are read again.
  f.Write("PiepOmat.CFG", "COMPORT=1\r\nCOMBAUD=300\r\nS_WARTE=90\r\n");
  const Limits second = Expected(program);
  ASSERT_GT(second.overrun, first.overrun + std::chrono::seconds(60));
  ASSERT_GT(second.hang_up, first.hang_up);
  EXPECT_EQ(calls->HangUpTime(), first.hang_up);
  EXPECT_LE(std::chrono::abs(OverrunOfNextCall(*calls) - first.overrun).count(), 1000);

  calls->Reconfigure();
  EXPECT_EQ(calls->HangUpTime(), second.hang_up);
  EXPECT_LE(std::chrono::abs(OverrunOfNextCall(*calls) - second.overrun).count(), 1000);

  // Settings that cannot be read leave the last limits standing.
  std::filesystem::remove(f.File("PiepOmat.CFG"));
  calls->Reconfigure();
  EXPECT_EQ(calls->HangUpTime(), second.hang_up);
}

}  // namespace
}  // namespace gateway::daemon
