/*
 * Builds the test machine and drives its virtual time. The constructor makes a temporary
 * directory, picks the host's disk or a memory disk, and hands clock, keys and disk to the
 * Machine; the file helpers then work on whichever disk was picked. Time moves only through the
 * clock, which runs the stored events in order of their moment.
 */
#include "testing/test_machine.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "machine/cp437.h"
#include "pc/pc.h"
#include "host/posix_disk.h"

namespace platform {

// The first event is looked up anew each round, so one scheduled by another event still runs if it
// falls due: Advance(10) from 0 with an event at 4 that calls After(3) runs that one at 7. A
// negative ms counts as 0.
void VirtualClock::Advance(std::int64_t ms) {
  std::int64_t target = now_ms_ + (ms > 0 ? ms : 0);
  for (;;) {
    auto it = events_.begin();
    if (it == events_.end() || it->first > target) break;
    if (it->first > now_ms_) now_ms_ = it->first;
    auto fn = std::move(it->second);
    // Taken out before it runs, since fn may itself add events or advance the clock.
    events_.erase(it);
    fn();
  }
  // An event may have advanced the clock beyond target; time must not go back.
  if (target > now_ms_) now_ms_ = target;
}

// Only stores the event: one already due waits for the next Advance. Events for the same moment
// keep the order they were added in.
void VirtualClock::At(std::int64_t at_ms, std::function<void()> fn) {
  events_.emplace(at_ms, std::move(fn));
}

TestMachine::TestMachine(TestMachineOptions options) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "piepomat-test-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
  auto clock = std::make_unique<VirtualClock>(options.start_ms);
  // Kept as a plain pointer because the Machine takes ownership below.
  clock_ = clock.get();
  std::vector<std::string> params;
  params.push_back(dir_ + "/" + options.program_name);
  for (auto& a : options.args) params.push_back(a);
  if (options.memory_disk) {
    memory_disk_ = std::make_unique<MemoryDisk>();
    memory_disk_->MakeDirectories(dir_, 0700);
  }
  Disk& disk = memory_disk_ != nullptr ? static_cast<Disk&>(*memory_disk_) : PosixDisk();
  auto keys = std::make_unique<ScriptedKeys>(*clock);
  machine_ = std::make_unique<Machine>(std::move(clock), std::move(keys), nullptr,
                                       std::move(params), dir_, disk);
  AttachPc(*machine_);
}

TestMachine::~TestMachine() {
  // The Machine refers to the disk and may have files open in the directory, so it goes first.
  machine_.reset();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

void TestMachine::WriteFile(std::string_view name, std::string_view bytes) const {
  if (memory_disk_ != nullptr) {
    memory_disk_->PutFile(Path(name), std::string(bytes));
    return;
  }
  std::ofstream out(Path(name), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string TestMachine::ReadFile(std::string_view name) const {
  if (memory_disk_ != nullptr) return memory_disk_->Contents(Path(name));
  std::ifstream in(Path(name), std::ios::binary);
  if (!in) return {};
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool TestMachine::FileExists(std::string_view name) const {
  if (memory_disk_ != nullptr) return memory_disk_->Exists(Path(name));
  return std::filesystem::exists(Path(name));
}

void TestMachine::TypeUtf8(std::u8string_view text) {
  machine_->PushKeys(Utf8TextToCp437(std::string_view(reinterpret_cast<const char*>(text.data()), text.size())));
}

std::string CellText(const Console& console, int y, int from, int to) {
  std::string cp437;
  for (int x = from; x <= to; ++x) cp437.push_back(static_cast<char>(console.CellAt(x, y).ch));
  return Cp437TextToUtf8(cp437);
}

std::string ScreenRow(const Console& console, int y) {
  std::string s = console.RowTextUtf8(y);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

}  // namespace platform
