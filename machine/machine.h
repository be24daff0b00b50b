// The machine the system runs on: the console and its view, the keyboard,
// the clock, the files, the program's parameters and exit chain, and the PC
// (registers, INT calls, port I/O, interrupt vectors).  Everything above
// platform/ reaches the outside world through one Machine, passed by
// reference; which back ends serve it (a terminal and the host clock, or a
// headless console, scripted keys and a virtual clock) and whether it has a
// PC with serial ports is decided where the Machine is made: the host
// machine's factory (host/host_machine.h) or the test machine.
//
// This is the machine model: it includes no operating system header.
//
// Polling platform calls (KeyPressed, ReadKey, GetDate, GetTime, Delay, Intr,
// PortIn, PortOut) are the machine's safe points: there a pending signal
// ends the program through the exit chain, terminal input is taken in, the
// serial lines move their bytes, pending IRQs run their handlers and the
// view shows the console.
#pragma once

#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "machine/console.h"
#include "machine/files.h"

namespace platform {

class Pc;
struct Registers;
struct InterruptVector;

// ---- Back ends ------------------------------------------------------------

// Date and local time, and a clock for waits.  The host clock reads the
// system clock; the virtual clock of the tests runs on virtual milliseconds
// that advance at every idle poll and every pause.
//
// Two readings: local time is what the program shows and logs, and it jumps
// when the clocks go forward or back or someone sets them; every wait and
// every elapsed time is counted on the monotonic clock, which never jumps.
class Clock {
 public:
  virtual ~Clock() = default;
  // Local time in milliseconds since 1 January 1970, 00:00 local time.
  virtual std::int64_t NowMs() = 0;
  // Milliseconds on a clock that only runs forward at a steady pace (its
  // zero is of no meaning).
  virtual std::int64_t MonotonicMs() = 0;
  // A pause of ms milliseconds (host: sleeps, virtual: advances).
  virtual void Sleep(int ms) = 0;
  // Nothing to do at a poll: host looks once for input on the given
  // descriptors, virtual advances one millisecond.
  virtual void Idle(const std::vector<int>& input_fds) = 0;
  // Nothing can happen before input comes on one of the descriptors, a
  // signal arrives or the monotonic moment until_ms is reached (never, when
  // until_ms is negative): host sleeps until the first of them, virtual
  // advances one millisecond as at every idle poll.  True when input or a
  // signal ended the wait.
  virtual bool WaitForInput(const std::vector<int>& input_fds, std::int64_t until_ms) {
    (void)until_ms;
    Idle(input_fds);
    return false;
  }
};

// Where key codes come from.  Pump moves whatever has arrived into the queue
// without waiting.  Ended tells that no key will ever come again (end of a
// piped standard input, a test script used up with nothing scheduled on
// its virtual clock).
class KeySource {
 public:
  virtual ~KeySource() = default;
  virtual void Pump(std::deque<std::uint8_t>& queue) = 0;
  virtual bool Ended() const = 0;
  virtual int Fd() const { return -1; }
  // The monotonic moment at which input half read (an ESC that may start a
  // sequence) must be decided although nothing more comes; -1 when none.
  virtual std::int64_t NextDueMs() const { return -1; }
};

// Shows the console.  Refresh is called at safe points and writes only what
// changed; Finish leaves the final page on the terminal's normal screen with
// the shell's cursor at the console cursor and puts the terminal back.
class View {
 public:
  virtual ~View() = default;
  virtual void Refresh(const Console& console) = 0;
  // Shows the console now, even where Refresh would hold back output that
  // comes too fast; called when the program is about to wait (for a key,
  // in a pause), so the screen is current whenever the user looks.
  virtual void Show(const Console& console) { Refresh(console); }
  // The program waits for a key now (ReadKey found none): whatever it has
  // written must be in sight, a prompt without its line end too.
  virtual void WaitingForKey(const Console& console) { Show(console); }
  // What a line input shows, before each key and once more when Enter
  // takes it: a view that draws the cells has them already; one that
  // writes lines (the transcript) shows the text after its prompt.
  virtual void LineInput(std::string_view shown, bool entered) {
    (void)shown;
    (void)entered;
  }
  virtual void Finish(const Console& console) = 0;
  // Told before Finish when the program was broken off (Ctrl-C, a signal,
  // a run-time error) rather than ending by itself.
  virtual void BrokenOff() {}
  // The monotonic moment at which a frame that Refresh held back is due;
  // -1 when the terminal shows the console.
  virtual std::int64_t HeldFrameDueMs() const { return -1; }
};

// The hardware behind the PC calls (INT calls, ports, interrupt vectors) and
// what the machine's safe points and waits ask of it.  The machines of the
// dialler have a Pc (pc/pc.h), attached where the machine is made; a
// machine without one answers INT calls with the registers as they were,
// reads FFh from every port and has no lines to serve or wait on.
class Hardware {
 public:
  virtual ~Hardware() = default;
  virtual void Intr(std::uint8_t n, Registers& regs) = 0;
  virtual std::uint8_t PortIn(std::uint16_t port) = 0;
  virtual void PortOut(std::uint16_t port, std::uint8_t value) = 0;
  virtual InterruptVector GetIntVec(std::uint8_t n) const = 0;
  virtual void SetIntVec(std::uint8_t n, InterruptVector vector) = 0;
  virtual void DisableInterrupts() = 0;
  virtual void EnableInterrupts() = 0;
  // A safe point: the lines move their bytes, pending IRQs run.
  virtual void Service() = 0;
  // Descriptors to wait on for received bytes; with only_empty, those of
  // lines without received bytes waiting.
  virtual std::vector<int> InputFds(bool only_empty) const = 0;
  // A safe point would change something without any new input.
  virtual bool ServicePending() const = 0;
  // Received bytes the program may not have looked at yet.
  virtual bool TakeInputDelivered() = 0;
};

// Where the program's diagnostic lines go: standard error on the host.
// Each line is CP437 text without a line end.
class DiagnosticSink {
 public:
  virtual ~DiagnosticSink() = default;
  virtual void WriteLine(std::string_view cp437) = 0;
};

// ---- The program's end ----------------------------------------------------

// Thrown by Halt and RunError to unwind to Execute, which runs the exit
// chain.  Nothing above platform/ catches it.
struct ProgramEnd {
  int exit_code;
};

// A code location as the run-time error report shows it: a 16-bit segment
// and a 16-bit offset, counted from the start of the program image.
struct ErrorAddress {
  std::uint16_t segment = 0;
  std::uint16_t offset = 0;
};

using ExitHook = std::function<void()>;

inline constexpr int kBreakExitCode = 255;  // Ctrl-Break, end of piped input

// ---- The machine ------------------------------------------------------------

class Machine {
 public:
  Machine(std::unique_ptr<Clock> clock, std::unique_ptr<KeySource> keys,
          std::unique_ptr<View> view, std::vector<std::string> params,
          std::string current_directory, Disk& disk);
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  Console console;
  FileSystem files;

  // Keyboard: one 8-bit code per read; a key without a character code
  // delivers 0 and then its scan code.  ReadKey waits; when no key can ever
  // come (end of input) it ends the program as Ctrl-Break does.
  bool KeyPressed();
  std::uint8_t ReadKey();
  void PushKeys(std::string_view codes);  // for tests and the key decoder
  // No key is waiting and none can ever come (the end of piped input, a
  // test script used up with nothing scheduled): a wait for a key that
  // only polls KeyPressed would never end.
  bool KeysEnded() const;
  std::deque<std::uint8_t>& key_queue() { return key_queue_; }

  // Clock: DOS get-date and get-time services, and a pause.
  void GetDate(std::uint16_t& year, std::uint16_t& month, std::uint16_t& day,
               std::uint16_t& day_of_week);
  void GetTime(std::uint16_t& hour, std::uint16_t& minute, std::uint16_t& second,
               std::uint16_t& hundredths);
  void Delay(int ms);
  // Waits until the monotonic moment until_ms, keeping the machine's
  // business going meanwhile (input taken in, serial lines served, signals
  // honoured) without waking for anything else; keys stay queued.
  void PauseUntil(std::int64_t until_ms);
  // The clock reading just taken only matters to the program again at the
  // monotonic moment until_ms (a loop counting whole seconds): an idle
  // poll in its loop may sleep until then.  A reading alone counts as
  // mattering again at its next hundredth.  -1: the loop is over and
  // nothing the clock brings is due for it; the next reading is taken at
  // once, not after a sleep until a moment that loop no longer waits for.
  void ClockMattersAgainAt(std::int64_t until_ms) { program_due_ms_ = until_ms; }
  Clock& clock() { return *clock_; }
  // How often the program has given the processor away so far (a pause, a
  // wait, a look for input in a loop).  What it does between two counts is
  // one burst of work with no time let pass on its own account, such as
  // one probe of a port.
  std::uint64_t WaitsSoFar() const { return waits_; }
  // The last GetTime as both clocks had it at that moment: what a wait or
  // an elapsed time started from that reading counts on.
  struct ClockReading {
    std::int64_t local_ms = 0;
    std::int64_t monotonic_ms = 0;
  };
  ClockReading LastTimeReading() const { return last_reading_; }

  // Parameters: 0 is the running program's real path as the host has it
  // (of any length), 1..n the command line in CP437, each at most 255
  // characters.
  int ParamCount() const { return static_cast<int>(params_.size()) - 1; }
  std::string ParamStr(int i) const;

  // The exit chain: one current hook; each hook remembers the one it
  // replaced and puts it back when it runs, so hooks run in reverse order.
  ExitHook exit_proc;
  int exit_code = 0;
  std::optional<ErrorAddress> error_addr;

  [[noreturn]] void Halt(int code);
  // A run-time error at the caller's code location.
  [[noreturn]] [[gnu::noinline]] void RunError(int code);
  [[noreturn]] void RunErrorAt(int code, const void* code_address);
  // A code location of the program, counted from the start of its image.
  static ErrorAddress AddressOf(const void* code_address);
  // A code location counted from the start of the image that holds it.
  static ErrorAddress AddressIn(const void* code_address, const void* image_start);

  // The PC: INT calls, port I/O, interrupt vectors.
  void Intr(std::uint8_t n, Registers& regs);
  std::uint8_t PortIn(std::uint16_t port);
  void PortOut(std::uint16_t port, std::uint8_t value);
  InterruptVector GetIntVec(std::uint8_t n);
  void SetIntVec(std::uint8_t n, InterruptVector vector);
  void DisableInterrupts();
  void EnableInterrupts();
  // The hardware behind those calls, attached once by whoever makes the
  // machine (AttachPc in pc/pc.h); none until then.
  void AttachHardware(std::unique_ptr<Hardware> hardware) { hardware_ = std::move(hardware); }
  // The PC, on a machine that has one attached.  Defined with the PC
  // (pc.cpp), so only code that links the PC can ask for it.
  Pc& pc();

  // A safe point: signals, input, serial lines, IRQs, view.
  void Poll();
  // Nothing happened at this poll: give the processor away briefly.
  void Idle();
  // Sleeps until something can have changed: input on a key source or a
  // serial line, a signal, the moment until_ms (-1: none) or whatever the
  // machine and the program's last clock reading have due (NextDue).
  // A pause (pausing) leaves received bytes for later and is not woken by
  // them; a loop that tests for input is.
  void WaitForInput(std::int64_t until_ms, bool pausing = false);
  // The earliest monotonic moment at which the machine or the program
  // needs the processor again without any input; -1 when nothing is due.
  std::int64_t NextDue(std::int64_t now_ms);
  // Makes the view show the console now (no holding back).
  void RefreshView();
  // A line input's text as the screen shows it (masked where it is), and
  // whether Enter has just taken it; for a view that shows no cells.
  void ShowLineInput(std::string_view shown, bool entered);

  // Signals set this; the next safe point ends the program with it.
  void RequestEnd(int code) { pending_end_ = code; }
  // The first step of a safe point alone: a pending end signal ends the
  // program here.  For a caller about to act on a failure that the end
  // signal caused (a wait it cut short), so that the end comes first.
  void EndIfAsked();
  // A crash the host caught leaves its signal handler here: back to the
  // moment Execute began the body, which then runs the exit chain on the
  // main line as after a run-time error (exit_code and error_addr set by
  // the caller).  Returns only when no program is running.
  void LandAfterCrash();
  // The run ends by an end signal (exit code 128 + its number): the caller
  // is told so in a diagnostic line, once.
  void NoteEndBySignal(int signal_exit_code);

  // Runs the exit chain after a ProgramEnd (or a normal end), closes what
  // the platform holds open and lets the view leave the final page.
  void RunExitChain();
  void FinishView();
  // The program's end has begun: Execute runs the exit chain.
  bool Ending() const { return ending_ != 0; }
  // The run ended in a crash that landed in Execute: the frames it left
  // behind were never unwound.
  bool Crashed() const { return crashed_; }
  friend int Execute(Machine& machine, const std::function<void()>& body);

  // A line for the caller of the program, outside the screen and the
  // transcript (standard error on the host).  Lines are queued and written
  // after the view has finished, so a terminal shows them below the final
  // page instead of losing them under the alternate screen.
  void QueueDiagnostic(std::string cp437_line);
  const std::vector<std::string>& diagnostics() const { return diagnostics_; }
  void set_diagnostic_sink(std::unique_ptr<DiagnosticSink> sink) { diagnostic_sink_ = std::move(sink); }

  std::vector<int> InputFds(bool pausing = true) const;

 private:
  // The print spooler's waits (FileSystem::printer_watch): ESC or an end
  // signal gives a spooler that keeps the program waiting up.
  PrinterWatch SpoolerWatch();
  std::unique_ptr<Clock> clock_;
  std::unique_ptr<KeySource> keys_;
  std::unique_ptr<View> view_;
  std::unique_ptr<Hardware> hardware_;
  std::vector<std::string> params_;
  std::deque<std::uint8_t> key_queue_;
  ClockReading last_reading_;
  // Loops that poll: an idle poll after other work only looks, and so does
  // one after input came (the program has that input to deal with); only
  // a loop that keeps finding nothing sleeps.  A single key test between
  // two steps never stops the program.
  // A wait in a loop that polls: sleeps until sleep_until (-1: until
  // something comes) only once the loop has looked kQuietLooks times in a
  // row and found nothing new; else only looks.  A pass of the wait for the
  // modem's answer looks twice (keys, then the clock for its time limit),
  // and bytes a UART took in reach the program's ring unseen by the
  // machine: the third quiet look comes only after a whole pass over them.
  void LoopWait(std::int64_t sleep_until);
  static constexpr int kQuietLooks = 3;
  std::int64_t program_due_ms_ = -1;
  std::int64_t last_wait_end_ms_ = 0;
  std::uint64_t waits_ = 0;
  bool paused_since_wait_ = true;
  bool last_wait_found_input_ = false;
  int quiet_looks_ = 0;
  volatile std::sig_atomic_t pending_end_ = -1;
  volatile std::sig_atomic_t ending_ = 0;
  std::jmp_buf crash_landing_;
  volatile std::sig_atomic_t landing_armed_ = 0;
  bool crashed_ = false;
  bool in_poll_ = false;
  bool view_finished_ = false;
  std::vector<std::string> diagnostics_;
  std::size_t diagnostics_written_ = 0;
  std::unique_ptr<DiagnosticSink> diagnostic_sink_;
  bool broken_off_ = false;
  bool end_by_signal_noted_ = false;
};

// Runs a program's body on the machine: catches the program's end (Halt,
// RunError, a signal, std::bad_alloc as run-time error 203), runs the exit
// chain and finishes the view.  Returns the exit code.
int Execute(Machine& machine, const std::function<void()>& body);

}  // namespace platform
