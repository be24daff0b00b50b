// Lines for the caller of the program: queued while the screen is in use,
// written in order once the view has finished, so a terminal shows them
// below the final page.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "platform/test_machine.h"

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

}  // namespace
}  // namespace platform
