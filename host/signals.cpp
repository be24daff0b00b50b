#include "host/signals.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/time.h>
#include <termios.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>

namespace platform {

namespace {

Machine* g_machine = nullptr;
volatile std::sig_atomic_t g_end_signals = 0;
volatile std::sig_atomic_t g_in_crash = 0;
volatile std::sig_atomic_t g_resized = 0;
volatile std::sig_atomic_t g_continued = 0;
volatile std::sig_atomic_t g_finishing = 0;
volatile std::sig_atomic_t g_end_code = 0;
volatile std::sig_atomic_t g_watchdog_fired = 0;

int g_tty_fd = -1;
termios g_tty_modes{};
volatile std::sig_atomic_t g_tty_saved = 0;

std::terminate_handler g_previous_terminate = nullptr;
bool g_atexit_registered = false;

// Room for the exit chain and the view's last page when the fault was a
// stack overflow.
alignas(16) unsigned char g_alt_stack[256 * 1024];

int g_wake_pipe[2] = {-1, -1};

void EnsureWakePipe() {
  if (g_wake_pipe[0] >= 0) return;
  if (pipe2(g_wake_pipe, O_NONBLOCK | O_CLOEXEC) != 0) g_wake_pipe[0] = g_wake_pipe[1] = -1;
}

// Async-signal-safe: one write to a non-blocking pipe; a full pipe already
// holds the wake.
void WakeTheIdlePoll() {
  if (g_wake_pipe[1] < 0) return;
  const int saved = errno;
  const char byte = 0;
  [[maybe_unused]] ssize_t n = write(g_wake_pipe[1], &byte, 1);
  errno = saved;
}

constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE};

// How long the program has to reach a safe point after an end signal, and
// then to finish its exit chain: together one second.
constexpr int kEndGraceMs = 400;
constexpr int kChainGraceMs = 600;

void ArmWatchdog(int ms) {
  itimerval t{};
  t.it_value.tv_sec = ms / 1000;
  t.it_value.tv_usec = (ms % 1000) * 1000;
  setitimer(ITIMER_REAL, &t, nullptr);
}

void DisarmWatchdog() {
  itimerval t{};
  setitimer(ITIMER_REAL, &t, nullptr);
}

// The end signal's grace is over.  A program blocked where no safe point
// comes (a FIFO that nobody writes, a device that never ends a line, an
// output nobody reads) is ended from here, through the exit chain as a
// crash is; a program that is already running its exit chain gets one more
// grace, then leaves with the terminal's modes put back.
void OnWatchdog(int) {
  const int code = g_end_code;
  if (g_watchdog_fired != 0 || g_machine == nullptr) {
    RestoreTerminalModes();
    _exit(code);
  }
  g_watchdog_fired = 1;
  ArmWatchdog(kChainGraceMs);
  if (g_machine->Ending()) return;
  // Not safe inside a signal handler, and accepted as the last resort, as
  // for a crash: the port released and the terminal put back are worth the
  // risk; should the chain hang, the watchdog's second round ends it.
  Machine& m = *g_machine;
  m.exit_code = code;
  m.NoteEndBySignal(code);
  m.RunExitChain();
  m.files.CloseAll();
  m.FinishView();
  RestoreTerminalModes();
  _exit(code);
}

void OnEndSignal(int signo) {
  int code = 128 + signo;
  g_end_signals = g_end_signals + 1;
  if (g_end_signals == 1) {
    g_end_code = code;
    ArmWatchdog(kEndGraceMs);
  }
  if (g_end_signals >= 3) {
    // Asked three times and still running: the program hangs outside every
    // safe point.  Leave at once, with the terminal in order at least.
    RestoreTerminalModes();
    _exit(code);
  }
  if (g_machine != nullptr) g_machine->RequestEnd(code);
  WakeTheIdlePoll();
}

const void* FaultingInstruction(void* context) {
  auto* uc = static_cast<ucontext_t*>(context);
  if (uc == nullptr) return nullptr;
#if defined(__x86_64__)
  return reinterpret_cast<const void*>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return reinterpret_cast<const void*>(uc->uc_mcontext.pc);
#else
  return nullptr;
#endif
}

// Code outside the program image (a signal that arrived while the C
// library waited) is counted from the start of the image that holds it, so
// the figure still points somewhere a developer can look up.
ErrorAddress CrashAddress(const void* code_address) {
  Dl_info info{};
  if (dladdr(code_address, &info) != 0 && info.dli_fbase != nullptr) {
    return Machine::AddressIn(code_address, info.dli_fbase);
  }
  return Machine::AddressOf(code_address);
}

void OnCrash(int signo, siginfo_t*, void* context) {
  int code = signo == SIGFPE ? 200 : 216;
  if (g_in_crash != 0 || g_machine == nullptr) {
    // A fault while reporting the fault: nothing more can be trusted.
    RestoreTerminalModes();
    _exit(code);
  }
  g_in_crash = 1;
  // Not safe inside a signal handler, and accepted as the last resort: the
  // error report and the closed port are worth more than a clean abort.
  Machine& m = *g_machine;
  m.exit_code = code;
  m.error_addr = CrashAddress(FaultingInstruction(context));
  m.RunExitChain();
  m.files.CloseAll();
  m.FinishView();
  RestoreTerminalModes();
  _exit(m.exit_code);
}

void OnResize(int) {
  g_resized = 1;
  WakeTheIdlePoll();
}
void OnContinue(int) {
  g_continued = 1;
  WakeTheIdlePoll();
}

void Handle(int signo, void (*handler)(int)) {
  struct sigaction sa{};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a blocking poll or sleep sees EINTR
  sigaction(signo, &sa, nullptr);
}

// The terminal put back on the ways out that skip Execute's end: exit()
// from anywhere, an exception nobody catches.
void FinishFromOutside() {
  if (g_finishing != 0) {
    RestoreTerminalModes();
    return;
  }
  g_finishing = 1;
  if (g_machine != nullptr) g_machine->FinishView();
  RestoreTerminalModes();
}

void OnTerminate() {
  FinishFromOutside();
  if (g_previous_terminate != nullptr) g_previous_terminate();
  std::abort();
}

}  // namespace

void InstallSignalHandlers(Machine& machine) {
  g_machine = &machine;
  g_end_signals = 0;
  g_in_crash = 0;
  g_finishing = 0;
  EnsureWakePipe();
  g_watchdog_fired = 0;
  // The process holds the PIN in its memory: no core file, no debugger
  // of another user may read it.
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  for (int s : kEndSignals) Handle(s, OnEndSignal);
  {
    // NODEFER: the watchdog's second round must reach a first round that
    // hangs in the exit chain.
    struct sigaction sa{};
    sa.sa_handler = OnWatchdog;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_NODEFER;
    sigaction(SIGALRM, &sa, nullptr);
  }
  // A transcript reader that went away (| head) must not kill the run in
  // the middle of a call with the modem off hook: writes fail instead.
  Handle(SIGPIPE, SIG_IGN);

  stack_t ss{};
  ss.ss_sp = g_alt_stack;
  ss.ss_size = sizeof g_alt_stack;
  sigaltstack(&ss, nullptr);
  for (int s : kCrashSignals) {
    struct sigaction sa{};
    sa.sa_sigaction = OnCrash;
    sigemptyset(&sa.sa_mask);
    // NODEFER lets a second fault inside the report reach the guard above
    // instead of killing the process with the terminal still raw.
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigaction(s, &sa, nullptr);
  }

  std::terminate_handler previous = std::set_terminate(OnTerminate);
  if (previous != OnTerminate) g_previous_terminate = previous;
  if (!g_atexit_registered) {
    g_atexit_registered = true;
    std::atexit(FinishFromOutside);
  }
}

void ReleaseSignalHandlers() {
  g_machine = nullptr;
  DisarmWatchdog();
  Handle(SIGALRM, SIG_DFL);
  for (int s : kEndSignals) Handle(s, SIG_DFL);
  for (int s : kCrashSignals) Handle(s, SIG_DFL);
}

bool EndSignalPending() { return g_end_signals > 0; }

int SignalWakeFd() { return g_wake_pipe[0]; }

void DrainSignalWake() {
  if (g_wake_pipe[0] < 0) return;
  char buffer[64];
  while (read(g_wake_pipe[0], buffer, sizeof buffer) > 0) {
  }
}

void RememberTerminalModes(int fd) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return;
  g_tty_fd = fd;
  g_tty_modes = t;
  g_tty_saved = 1;
}

void ForgetTerminalModes() { g_tty_saved = 0; }

void RestoreTerminalModes() {
  if (g_tty_saved != 0 && g_tty_fd >= 0) tcsetattr(g_tty_fd, TCSANOW, &g_tty_modes);
}

void WatchScreenSignals() {
  g_resized = 0;
  g_continued = 0;
  EnsureWakePipe();
  Handle(SIGWINCH, OnResize);
  Handle(SIGCONT, OnContinue);
}

bool TakeResizeSignal() {
  if (g_resized == 0) return false;
  g_resized = 0;
  return true;
}

bool TakeContinueSignal() {
  if (g_continued == 0) return false;
  g_continued = 0;
  return true;
}

}  // namespace platform
