// The machine the tests run on: a headless console, scripted keys, a virtual
// clock and files in a temporary directory that is removed afterwards.
// Virtual time advances at every idle poll (1 ms) and every pause, so a
// 30-second call runs in a moment of real time.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "machine/machine.h"
#include "testing/memory_disk.h"

namespace platform {

// Virtual time is monotonic; local time runs with it at a distance that
// JumpLocalTime changes, as the clocks going back or forward at night do.
class VirtualClock : public Clock {
 public:
  explicit VirtualClock(std::int64_t start_ms) : now_ms_(start_ms) {}
  std::int64_t NowMs() override { return now_ms_ + local_offset_ms_; }
  std::int64_t MonotonicMs() override { return now_ms_; }
  void Sleep(int ms) override { Advance(ms); }
  void Idle(const std::vector<int>&) override { Advance(1); }
  // Events still to come (keys or modem replies scheduled at a later
  // virtual moment).
  bool HasPendingEvents() const { return !events_.empty(); }

  // Moves virtual time on, running every event that falls due on the way.
  void Advance(std::int64_t ms);
  // Sets local time and virtual time to ms (before a run starts).
  void Set(std::int64_t ms) {
    now_ms_ = ms;
    local_offset_ms_ = 0;
  }
  // Local time jumps by delta_ms (an hour back in autumn, forward in
  // spring); virtual time and every scheduled event run on unchanged.
  void JumpLocalTime(std::int64_t delta_ms) { local_offset_ms_ += delta_ms; }
  // Runs fn when virtual time reaches at_ms (or at once when it has).
  void At(std::int64_t at_ms, std::function<void()> fn);
  void After(std::int64_t ms, std::function<void()> fn) { At(now_ms_ + ms, std::move(fn)); }

 private:
  std::int64_t now_ms_;
  std::int64_t local_offset_ms_ = 0;
  std::multimap<std::int64_t, std::function<void()>> events_;
};

// Keys pushed by the test; nothing more comes from outside.  Keys may
// still come while the virtual clock has events scheduled (a key at a
// later virtual moment, a modem reply that leads to one).
class ScriptedKeys : public KeySource {
 public:
  explicit ScriptedKeys(const VirtualClock& clock) : clock_(clock) {}
  void Pump(std::deque<std::uint8_t>&) override {}
  bool Ended() const override { return !clock_.HasPendingEvents(); }

 private:
  const VirtualClock& clock_;
};

struct TestMachineOptions {
  // 7 March 1995, 09:05:03.00 local time.
  std::int64_t start_ms = 794567103000;
  std::vector<std::string> args;  // parameters 1..n
  std::string program_name = "PIEPOMAT.EXE";
  // The files lie on a MemoryDisk (its folder made there) instead of the
  // host's disk, so that faults can be set up on it.
  bool memory_disk = false;
};

// A machine whose program lies in a fresh temporary directory (parameter 0
// is <dir>/<program_name>) and whose current directory is that directory.
// It has a PC without lines: the test attaches those it needs
// (machine().pc().AttachLine).
class TestMachine {
 public:
  explicit TestMachine(TestMachineOptions options = {});
  ~TestMachine();

  Machine& machine() { return *machine_; }
  VirtualClock& clock() { return *clock_; }
  Console& console() { return machine_->console; }
  const std::string& dir() const { return dir_; }
  std::string Path(std::string_view name) const { return dir_ + "/" + std::string(name); }

  // The memory disk the files lie on; only with options.memory_disk.
  MemoryDisk& memory_disk() { return *memory_disk_; }

  // These use whichever disk the machine's files lie on.
  void WriteFile(std::string_view name, std::string_view bytes) const;
  std::string ReadFile(std::string_view name) const;  // empty when missing
  bool FileExists(std::string_view name) const;

  // Keys as CP437 codes; Key(0x4B) style extended keys go as "\0K".
  void Type(std::string_view codes) { machine_->PushKeys(codes); }
  void TypeUtf8(std::u8string_view text);

  // Runs a program body through Execute and returns the exit code.
  int Run(const std::function<void()>& body) { return Execute(*machine_, body); }

 private:
  std::string dir_;
  std::unique_ptr<MemoryDisk> memory_disk_;
  VirtualClock* clock_ = nullptr;
  std::unique_ptr<Machine> machine_;
};

// Columns from..to of screen row y (1-based, both included) as UTF-8: what
// a test compares a part of the screen with.  Codes below 80h stay as they
// are, as in Cp437TextToUtf8.
std::string CellText(const Console& console, int y, int from, int to);

// Screen row y as UTF-8 without its trailing blanks.
std::string ScreenRow(const Console& console, int y);

}  // namespace platform
