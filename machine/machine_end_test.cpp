// How a run ended, as the view is told: by itself (a normal end or Halt,
// also with an exit code) or broken off (a signal, a run-time error, the
// heap running out), where the terminal's prompt must not land inside a
// window.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "testing/test_machine.h"
#include "host/posix_disk.h"

namespace platform {
namespace {

struct ViewLog {
  bool broken_off = false;
  bool finished = false;
  bool told_before_finish = false;
};

class RecordingView : public View {
 public:
  explicit RecordingView(ViewLog& log) : log_(log) {}
  void Refresh(const Console&) override {}
  void Finish(const Console&) override {
    log_.finished = true;
    log_.told_before_finish = log_.broken_off;
  }
  void BrokenOff() override { log_.broken_off = true; }

 private:
  ViewLog& log_;
};

struct EndCase {
  const char* name;
  std::function<void(Machine&)> body;
  int exit_code;
  bool broken_off;
};

TEST(MachineEnd, TheViewLearnsWhetherTheRunWasBrokenOff) {
  const std::vector<EndCase> cases = {
      {"normal end", [](Machine&) {}, 0, false},
      {"halt with a code", [](Machine& m) { m.Halt(2); }, 2, false},
      {"run-time error", [](Machine& m) { m.RunError(201); }, 201, true},
      {"signal at a safe point", [](Machine& m) { m.RequestEnd(143); m.KeyPressed(); }, 143, true},
      {"heap exhausted", [](Machine&) { throw std::bad_alloc(); }, 203, true},
      // The report clears the error location; the end stays broken off.
      {"run-time error whose report clears the location",
       [](Machine& m) {
         m.exit_proc = [&m] { m.error_addr.reset(); };
         m.RunError(2);
       },
       2, true},
  };
  for (const EndCase& c : cases) {
    ViewLog log;
    auto clock = std::make_unique<VirtualClock>(0);
    auto keys = std::make_unique<ScriptedKeys>(*clock);
    Machine m(std::move(clock), std::move(keys), std::make_unique<RecordingView>(log), {"/opt/piepomat/PIEPOMAT.EXE"}, "/tmp",
              PosixDisk());
    EXPECT_EQ(Execute(m, [&] { c.body(m); }), c.exit_code) << c.name;
    EXPECT_TRUE(log.finished) << c.name;
    EXPECT_EQ(log.broken_off, c.broken_off) << c.name;
    if (c.broken_off) {
      EXPECT_TRUE(log.told_before_finish) << c.name;
    }
  }
}

}  // namespace
}  // namespace platform
