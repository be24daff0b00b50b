#include "machine/machine.h"

#include <algorithm>
#include <new>

#include "machine/calendar.h"
#include "machine/cp437.h"
#include "machine/cpu.h"
#include "machine/pc_keys.h"

extern "C" char __executable_start;  // start of the program image (GNU ld)

namespace platform {

Machine::Machine(std::unique_ptr<Clock> clock, std::unique_ptr<KeySource> keys,
                 std::unique_ptr<View> view, std::vector<std::string> params,
                 std::string current_directory, Disk& disk)
    : files(std::move(current_directory), disk),
      clock_(std::move(clock)),
      keys_(std::move(keys)),
      view_(std::move(view)),
      params_(std::move(params)) {
  files.printer_watch = [this] { return SpoolerWatch(); };
  if (params_.empty()) params_.emplace_back();
  // Parameter 0 is a host path and is never cut: the program's folder is
  // where its files are, however long its path.  The command line's
  // parameters are texts of at most 255 characters.
  for (std::size_t i = 1; i < params_.size(); ++i) {
    if (params_[i].size() > 255) params_[i].resize(255);
  }
}

PrinterWatch Machine::SpoolerWatch() {
  PrinterWatch watch;
  if (keys_ != nullptr && keys_->Fd() >= 0) watch.input_fds.push_back(keys_->Fd());
  watch.give_up = [this](int& look_again_ms) {
    look_again_ms = -1;
    if (pending_end_ >= 0) return true;
    if (keys_ == nullptr) return false;
    keys_->Pump(key_queue_);
    // The ESC answers this wait and is taken; other keys stay for the
    // program.  The scan code behind an extended key is no ESC.
    for (std::size_t i = 0; i < key_queue_.size(); ++i) {
      if (key_queue_[i] == pc_key::kExtended) {
        ++i;
      } else if (key_queue_[i] == pc_key::kEsc) {
        key_queue_.erase(key_queue_.begin() + static_cast<std::ptrdiff_t>(i));
        return true;
      }
    }
    // A lone ESC comes out of a terminal's key decoder only after a pause.
    const std::int64_t due = keys_->NextDueMs();
    if (due >= 0) look_again_ms = static_cast<int>(std::max<std::int64_t>(1, due - clock_->MonotonicMs()));
    return false;
  };
  return watch;
}

Machine::~Machine() = default;

std::string Machine::ParamStr(int i) const {
  if (i < 0 || i >= static_cast<int>(params_.size())) return {};
  return params_[static_cast<std::size_t>(i)];
}

void Machine::PushKeys(std::string_view codes) {
  for (char c : codes) key_queue_.push_back(static_cast<std::uint8_t>(c));
}

bool Machine::KeyPressed() {
  Poll();
  if (!key_queue_.empty()) return true;
  // A loop that only tests for keys (the wait for the modem's answer)
  // sleeps until a key, a byte, a signal or what it has due.
  LoopWait(-1);
  return !key_queue_.empty();
}

bool Machine::KeysEnded() const {
  return key_queue_.empty() && (keys_ == nullptr || keys_->Ended());
}

std::uint8_t Machine::ReadKey() {
  for (;;) {
    Poll();
    if (!key_queue_.empty()) {
      std::uint8_t k = key_queue_.front();
      key_queue_.pop_front();
      return k;
    }
    // No key can come any more (a test's keys scheduled for a later
    // virtual moment still count as coming: its key source says so).
    if (keys_ == nullptr || keys_->Ended()) Halt(kBreakExitCode);
    // The program waits for the user now: the screen must be current.
    if (view_ != nullptr && !view_finished_) view_->WaitingForKey(console);
    WaitForInput(-1, true);  // received bytes wait for whoever reads the line
  }
}

void Machine::GetDate(std::uint16_t& year, std::uint16_t& month, std::uint16_t& day,
                      std::uint16_t& day_of_week) {
  Poll();
  CivilTime t = CivilFromMs(clock_->NowMs());
  year = t.year;
  month = t.month;
  day = t.day;
  day_of_week = t.day_of_week;
}

void Machine::GetTime(std::uint16_t& hour, std::uint16_t& minute, std::uint16_t& second,
                      std::uint16_t& hundredths) {
  Poll();
  // Reading the clock is what every wait loop does; a reading in such a
  // loop sleeps until the moment the last one stops being current (its
  // next hundredth, or what the program said it needs), as a DOS
  // multitasker's idle detection would give the processor away.
  const std::int64_t now = clock_->MonotonicMs();
  LoopWait(program_due_ms_ > now ? program_due_ms_ : now);
  last_reading_.monotonic_ms = clock_->MonotonicMs();
  last_reading_.local_ms = clock_->NowMs();
  const std::int64_t into_hundredth = ((last_reading_.local_ms % 10) + 10) % 10;
  program_due_ms_ = last_reading_.monotonic_ms + (10 - into_hundredth);
  CivilTime t = CivilFromMs(last_reading_.local_ms);
  hour = t.hour;
  minute = t.minute;
  second = t.second;
  hundredths = t.hundredths;
}

void Machine::Delay(int ms) {
  Poll();
  if (ms > 0) {
    RefreshView();  // what was written before a pause is seen during it
    ++waits_;
    clock_->Sleep(ms);
    paused_since_wait_ = true;
  }
  Poll();
}

void Machine::PauseUntil(std::int64_t until_ms) {
  RefreshView();  // what was written before a pause is seen during it
  for (;;) {
    Poll();
    if (clock_->MonotonicMs() >= until_ms) break;
    WaitForInput(until_ms, true);
  }
  paused_since_wait_ = true;
}

void Machine::Halt(int code) {
  exit_code = code;
  throw ProgramEnd{code};
}

void Machine::RunError(int code) { RunErrorAt(code, __builtin_return_address(0)); }

void Machine::RunErrorAt(int code, const void* code_address) {
  exit_code = code;
  error_addr = AddressOf(code_address);
  throw ProgramEnd{code};
}

ErrorAddress Machine::AddressOf(const void* code_address) {
  return AddressIn(code_address, &__executable_start);
}

ErrorAddress Machine::AddressIn(const void* code_address, const void* image_start) {
  const auto base = reinterpret_cast<std::uintptr_t>(image_start);
  const auto at = reinterpret_cast<std::uintptr_t>(code_address);
  std::uintptr_t rel = at >= base ? at - base : 0;
  return ErrorAddress{static_cast<std::uint16_t>((rel >> 16) & 0xFFFF),
                      static_cast<std::uint16_t>(rel & 0xFFFF)};
}

void Machine::Intr(std::uint8_t n, Registers& regs) {
  Poll();
  if (hardware_ != nullptr) hardware_->Intr(n, regs);
}

std::uint8_t Machine::PortIn(std::uint16_t port) {
  Poll();
  return hardware_ != nullptr ? hardware_->PortIn(port) : 0xFF;  // nothing answers
}

void Machine::PortOut(std::uint16_t port, std::uint8_t value) {
  if (hardware_ != nullptr) hardware_->PortOut(port, value);
  Poll();
}

InterruptVector Machine::GetIntVec(std::uint8_t n) {
  return hardware_ != nullptr ? hardware_->GetIntVec(n) : InterruptVector{};
}
void Machine::SetIntVec(std::uint8_t n, InterruptVector vector) {
  if (hardware_ != nullptr) hardware_->SetIntVec(n, vector);
}
void Machine::DisableInterrupts() {
  if (hardware_ != nullptr) hardware_->DisableInterrupts();
}
void Machine::EnableInterrupts() {
  if (hardware_ != nullptr) hardware_->EnableInterrupts();
}

void Machine::Poll() {
  if (in_poll_) return;  // an IRQ handler's own port accesses are no new safe point
  in_poll_ = true;
  struct Leave {
    bool& flag;
    ~Leave() { flag = false; }
  } leave{in_poll_};
  EndIfAsked();
  if (keys_ != nullptr) keys_->Pump(key_queue_);
  if (hardware_ != nullptr) hardware_->Service();
  if (view_ != nullptr) view_->Refresh(console);
}

void Machine::EndIfAsked() {
  if (pending_end_ < 0) return;
  int code = pending_end_;
  pending_end_ = -1;
  broken_off_ = true;
  NoteEndBySignal(code);
  Halt(code);
}

void Machine::LandAfterCrash() {
  if (landing_armed_ != 0) std::longjmp(crash_landing_, 1);
}

void Machine::Idle() {
  // A time slice given away in a loop (waiting for room to send) is a
  // short sleep: what the loop waits for may come without any input.
  LoopWait(clock_->MonotonicMs() + 10);
}

void Machine::LoopWait(std::int64_t sleep_until) {
  const std::int64_t now = clock_->MonotonicMs();
  const bool delivered = hardware_ != nullptr && hardware_->TakeInputDelivered();
  const bool quiet = !paused_since_wait_ && !last_wait_found_input_ && !delivered &&
                     now - last_wait_end_ms_ < 3;
  quiet_looks_ = quiet ? quiet_looks_ + 1 : 0;
  WaitForInput(quiet_looks_ >= kQuietLooks ? sleep_until : now);
}

std::int64_t Machine::NextDue(std::int64_t now_ms) {
  std::int64_t due = -1;
  auto take = [&due](std::int64_t t) {
    if (t >= 0 && (due < 0 || t < due)) due = t;
  };
  if (program_due_ms_ >= 0) {
    // Past its moment the reading is stale: the loop must look again, once.
    take(program_due_ms_ > now_ms ? program_due_ms_ : now_ms);
    if (program_due_ms_ <= now_ms) program_due_ms_ = -1;
  }
  if (keys_ != nullptr) take(keys_->NextDueMs());
  if (view_ != nullptr && !view_finished_) take(view_->HeldFrameDueMs());
  if (hardware_ != nullptr && hardware_->ServicePending()) take(now_ms + 1);
  return due;
}

void Machine::WaitForInput(std::int64_t until_ms, bool pausing) {
  const std::int64_t now = clock_->MonotonicMs();
  std::int64_t until = until_ms;
  if (pending_end_ >= 0) {
    until = now;  // the end is due: only look
  } else if (until < 0 || until > now) {
    const std::int64_t due = NextDue(now);
    if (due >= 0 && (until < 0 || due < until)) until = due;
  }
  ++waits_;
  last_wait_found_input_ = clock_->WaitForInput(InputFds(pausing), until);
  last_wait_end_ms_ = clock_->MonotonicMs();
  paused_since_wait_ = false;
}

void Machine::RefreshView() {
  if (view_ != nullptr && !view_finished_) view_->Show(console);
}

void Machine::ShowLineInput(std::string_view shown, bool entered) {
  if (view_ != nullptr && !view_finished_) view_->LineInput(shown, entered);
}

std::vector<int> Machine::InputFds(bool pausing) const {
  std::vector<int> fds;
  if (hardware_ != nullptr) fds = hardware_->InputFds(pausing);
  if (keys_ != nullptr && keys_->Fd() >= 0) fds.push_back(keys_->Fd());
  return fds;
}

void Machine::RunExitChain() {
  // Each hook puts back its predecessor itself; a hook that ends the
  // program again (a run-time error while reporting) only changes the exit
  // code, and the chain goes on with what is current then.
  // A run-time error is known by its location, which the report clears.
  if (error_addr) broken_off_ = true;
  int guard = 0;
  while (exit_proc && guard++ < 64) {
    ExitHook hook = exit_proc;
    exit_proc = nullptr;
    try {
      hook();
    } catch (const ProgramEnd& end) {
      exit_code = end.exit_code;
    } catch (const std::bad_alloc&) {
      exit_code = 203;
    }
  }
}

void Machine::FinishView() {
  if (!view_finished_) {
    view_finished_ = true;
    if (view_ != nullptr) {
      if (broken_off_) view_->BrokenOff();
      view_->Finish(console);
    }
  }
  if (diagnostic_sink_ != nullptr) {
    for (; diagnostics_written_ < diagnostics_.size(); ++diagnostics_written_) {
      diagnostic_sink_->WriteLine(diagnostics_[diagnostics_written_]);
    }
  }
}

namespace {

// The end signals by the exit code they end the run with.
std::string EndSignalName(int exit_code) {
  switch (exit_code - 128) {
    case 1:
      return "SIGHUP";
    case 2:
      return "SIGINT";
    case 3:
      return "SIGQUIT";
    case 15:
      return "SIGTERM";
    default:
      return "Signal " + std::to_string(exit_code - 128);
  }
}

}  // namespace

void Machine::NoteEndBySignal(int signal_exit_code) {
  if (end_by_signal_noted_) return;  // a second signal while ending says nothing new
  end_by_signal_noted_ = true;
  // The program's own file name: a script that starts several programs
  // knows which one it was.
  std::string name = params_[0];
  if (const std::size_t slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
  QueueDiagnostic(HostTextToCp437(name) + ": abgebrochen durch " + EndSignalName(signal_exit_code));
}

void Machine::QueueDiagnostic(std::string cp437_line) {
  diagnostics_.push_back(std::move(cp437_line));
}

int Execute(Machine& machine, const std::function<void()>& body) {
  // A crash lands here (LandAfterCrash) with exit_code and error_addr set,
  // its frames left behind: the exit chain reports it.  One in the chain
  // lands here too, and the chain goes on with the hooks still to run.
  if (setjmp(machine.crash_landing_) == 0) {
    machine.landing_armed_ = 1;
    try {
      body();
    } catch (const ProgramEnd&) {
      // exit_code and error_addr are set by Halt and RunError
    } catch (const std::bad_alloc&) {
      machine.exit_code = 203;
      machine.error_addr = ErrorAddress{};
    }
  } else {
    machine.crashed_ = true;
  }
  machine.ending_ = 1;
  machine.RunExitChain();
  // Buffered text and records still open reach the disk before the end.
  machine.files.CloseAll();
  machine.FinishView();
  machine.landing_armed_ = 0;
  return machine.exit_code;
}

}  // namespace platform
