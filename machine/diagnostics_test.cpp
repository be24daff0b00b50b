// Lines for the caller of the program: queued while the screen is in use,
// written in order once the view has finished, so a terminal shows them
// below the final page.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "testing/test_machine.h"
#include "host/posix_disk.h"

namespace platform {
namespace {

struct Events {
  std::vector<std::string> seen;
};

class RecordingView : public View {
 public:
  explicit RecordingView(Events& e) : events_(e) {}
  void Refresh(const Console&) override {}
  void Finish(const Console&) override { events_.seen.push_back("view finished"); }

 private:
  Events& events_;
};

class RecordingSink : public DiagnosticSink {
 public:
  explicit RecordingSink(Events& e) : events_(e) {}
  void WriteLine(std::string_view line) override { events_.seen.push_back(std::string(line)); }

 private:
  Events& events_;
};

TEST(DiagnosticsTest, AreWrittenInOrderAfterTheViewHasFinished) {
  Events events;
  auto clock = std::make_unique<VirtualClock>(0);
  auto keys = std::make_unique<ScriptedKeys>(*clock);
  Machine m(std::move(clock), std::move(keys), std::make_unique<RecordingView>(events), {"PIEPOMAT.EXE"}, ".", PosixDisk());
  m.set_diagnostic_sink(std::make_unique<RecordingSink>(events));
  const int code = Execute(m, [&] {
    m.QueueDiagnostic("first");
    m.QueueDiagnostic("second");
    EXPECT_TRUE(events.seen.empty()) << "nothing may reach the terminal under the screen";
    m.Halt(1);
  });
  EXPECT_EQ(code, 1);
  EXPECT_EQ(events.seen, (std::vector<std::string>{"view finished", "first", "second"}));
  // A later finish (an exit from outside) writes nothing twice.
  m.FinishView();
  EXPECT_EQ(events.seen.size(), 3u);
  EXPECT_EQ(m.diagnostics(), (std::vector<std::string>{"first", "second"}));
}

// A run ended by a signal says so, once, under the program's own name; a
// run that ends by itself, also with an exit code, says nothing of it.
TEST(DiagnosticsTest, AnEndBySignalIsOneLineNamingTheSignal) {
  struct Case {
    int request;  // 0: Halt(3) instead of a signal
    bool second_signal_while_ending;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {143, false, {"PiepOmat: abgebrochen durch SIGTERM"}},
      {130, false, {"PiepOmat: abgebrochen durch SIGINT"}},
      {129, false, {"PiepOmat: abgebrochen durch SIGHUP"}},
      {131, false, {"PiepOmat: abgebrochen durch SIGQUIT"}},
      {143, true, {"PiepOmat: abgebrochen durch SIGTERM"}},
      {0, false, {}},
  };
  for (const Case& c : cases) {
    Events events;
    auto clock = std::make_unique<VirtualClock>(0);
    auto keys = std::make_unique<ScriptedKeys>(*clock);
    Machine m(std::move(clock), std::move(keys), std::make_unique<RecordingView>(events),
              {"/opt/piepomat/PiepOmat"}, ".", PosixDisk());
    m.set_diagnostic_sink(std::make_unique<RecordingSink>(events));
    if (c.second_signal_while_ending) {
      m.exit_proc = [&m] {
        m.RequestEnd(130);
        m.KeyPressed();
      };
    }
    const int code = Execute(m, [&] {
      if (c.request == 0) m.Halt(3);
      m.RequestEnd(c.request);
      m.KeyPressed();
    });
    EXPECT_EQ(code, c.request == 0 ? 3 : c.second_signal_while_ending ? 130 : c.request);
    EXPECT_EQ(m.diagnostics(), c.lines) << c.request;
    std::vector<std::string> seen = {"view finished"};
    seen.insert(seen.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(events.seen, seen) << "written to standard error after the screen, " << c.request;
  }
}

}  // namespace
}  // namespace platform
