#include "host/signals.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/time.h>
#include <termios.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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

int g_tty_fd = -1;
termios g_tty_modes{};
volatile std::sig_atomic_t g_tty_saved = 0;

std::terminate_handler g_previous_terminate = nullptr;
bool g_atexit_registered = false;

// Room for the crash handler when the fault was a stack overflow; the
// report itself runs on the main stack, at Execute's frame.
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

// Every wait watches the wake-up, so the exit chain normally begins within
// kEndTransferGraceMs of the first end signal.  One that still runs a
// second after it (a write inside curses to a terminal stopped by XOFF, a
// chain that hangs) is cut off.
constexpr int kEndLimitMs = 1000;

std::int64_t NowMs() {  // async-signal-safe
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::atomic<std::int64_t> g_first_end_ms{0};
static_assert(std::atomic<std::int64_t>::is_always_lock_free, "read and written by a signal handler");

volatile std::sig_atomic_t g_in_handler = 0;

// Counts the handler as running from its first statement; the handlers
// that end the process never return, and OnCrash leaves before it lands.
struct InHandler {
  InHandler() { g_in_handler = g_in_handler + 1; }
  ~InHandler() { g_in_handler = g_in_handler - 1; }
  InHandler(const InHandler&) = delete;
  InHandler& operator=(const InHandler&) = delete;
};

void ArmEndLimit() {
  itimerval t{};
  t.it_value.tv_sec = kEndLimitMs / 1000;
  t.it_value.tv_usec = (kEndLimitMs % 1000) * 1000;
  setitimer(ITIMER_REAL, &t, nullptr);
}

void DisarmEndLimit() {
  itimerval t{};
  setitimer(ITIMER_REAL, &t, nullptr);
}

// A second after the first end signal the run is still not over.  Only
// what is safe here: the terminal put back and the signal's exit code; no
// exit hook runs inside a handler.
void OnEndLimit(int) {
  InHandler in;
  RestoreTerminalModes();
  _exit(g_end_code);
}

void OnEndSignal(int signo) {
  InHandler in;
  int code = 128 + signo;
  g_end_signals = g_end_signals + 1;
  if (g_end_signals == 1) {
    g_end_code = code;
    g_first_end_ms.store(NowMs());
    ArmEndLimit();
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
  g_in_handler = g_in_handler + 1;
  int code = signo == SIGFPE ? 200 : 216;
  if (g_in_crash != 0 || g_machine == nullptr) {
    // A fault while reporting the fault: nothing more can be trusted.
    RestoreTerminalModes();
    _exit(code);
  }
  g_in_crash = 1;
  Machine& m = *g_machine;
  m.exit_code = code;
  m.error_addr = CrashAddress(FaultingInstruction(context));
  // The report is the exit chain's, on the main line: the handler is left
  // for the moment Execute began the program (a crash is reported as the
  // run-time error it is, with whatever state the fault left; that risk is
  // accepted as the last resort).  Outside a program's run there is no
  // chain to run: the terminal is put back and the process ends.
  g_in_handler = g_in_handler - 1;
  m.LandAfterCrash();
  RestoreTerminalModes();
  _exit(code);
}

void OnResize(int) {
  InHandler in;
  g_resized = 1;
  WakeTheIdlePoll();
}
void OnContinue(int) {
  InHandler in;
  g_continued = 1;
  WakeTheIdlePoll();
}

// Ctrl-Z: curses's handler, and what is written before it.
struct sigaction g_curses_suspend {};
bool g_suspend_chained = false;
char g_suspend_text[128];
volatile std::sig_atomic_t g_suspend_length = 0;

void OnSuspend(int signo) {
  {
    InHandler in;
    const int saved_errno = errno;
    const int length = g_suspend_length;
    for (int done = 0; done < length;) {
      const ssize_t n = write(STDOUT_FILENO, g_suspend_text + done, static_cast<std::size_t>(length - done));
      if (n <= 0 && errno != EINTR) break;
      if (n > 0) done += static_cast<int>(n);
    }
    errno = saved_errno;
  }
  g_curses_suspend.sa_handler(signo);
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
  // The process holds the PIN in its memory: no core file, no debugger
  // of another user may read it.
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  for (int s : kEndSignals) Handle(s, OnEndSignal);
  Handle(SIGALRM, OnEndLimit);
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
    // instead of killing the process with the terminal still raw, and
    // leaves the fault unblocked when the handler is left for the landing.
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
  DisarmEndLimit();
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

bool EndStopsWaits() {
  return g_end_signals > 0 && NowMs() - g_first_end_ms.load() >= kEndTransferGraceMs;
}

int AwaitFd(int fd, short events, int timeout_ms) {
  const std::int64_t start = NowMs();
  for (;;) {
    std::int64_t limit = timeout_ms < 0 ? -1 : start + timeout_ms;
    // Once an end signal has come the wake stays readable: only the grace
    // for a last transfer is waited out then.
    const bool ending = g_end_signals > 0;
    if (ending) {
      const std::int64_t stop = g_first_end_ms.load() + kEndTransferGraceMs;
      if (limit < 0 || stop < limit) limit = stop;
    }
    const int wake = g_wake_pipe[0];
    pollfd p[2] = {{fd, events, 0}, {wake, POLLIN, 0}};
    const nfds_t n = !ending && wake >= 0 ? 2 : 1;
    std::int64_t left = limit < 0 ? -1 : limit - NowMs();
    if (limit >= 0 && left < 0) left = 0;
    const int ready = poll(p, n, static_cast<int>(left));
    if (ready < 0 && errno != EINTR) return errno;
    // Ready, or hung up, or in error: the call that follows tells which.
    if (ready > 0 && p[0].revents != 0) return 0;
    if (ready > 0 && n == 2 && (p[1].revents & POLLIN) != 0 && g_end_signals == 0) {
      DrainSignalWake();  // a resize or a continue: their flags stay set for the view
    }
    if (EndStopsWaits()) return EINTR;
    if (timeout_ms >= 0 && NowMs() - start >= timeout_ms) return ETIMEDOUT;
  }
}

bool PauseUnlessEnd(int ms) {
  if (g_end_signals > 0) return true;
  const int wake = g_wake_pipe[0];
  pollfd p{wake, POLLIN, 0};
  poll(&p, wake >= 0 ? 1 : 0, ms);
  return g_end_signals > 0;
}

int WriteAllWatchingEnd(int fd, const void* data, std::size_t len) {
  const auto* p = static_cast<const char*>(data);
  while (len > 0) {
    if (int e = AwaitFd(fd, POLLOUT, -1); e != 0) return e;
    // A writable pipe takes PIPE_BUF bytes without blocking; more could
    // block the write half-way.
    const ssize_t n = write(fd, p, len < PIPE_BUF ? len : PIPE_BUF);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return errno;
    }
    if (n == 0) return EIO;
    p += n;
    len -= static_cast<std::size_t>(n);
  }
  return 0;
}

bool InSignalHandler() { return g_in_handler != 0; }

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

void ChainSuspendSignal() {
  if (g_suspend_chained) return;
  struct sigaction current {};
  if (sigaction(SIGTSTP, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) != 0 ||
      current.sa_handler == SIG_DFL || current.sa_handler == SIG_IGN || current.sa_handler == OnSuspend) {
    return;  // nobody to chain to: a stop needs nothing put back
  }
  g_curses_suspend = current;
  struct sigaction ours = current;
  ours.sa_handler = OnSuspend;
  if (sigaction(SIGTSTP, &ours, nullptr) == 0) g_suspend_chained = true;
}

void SetSuspendText(const std::string& text) {
  g_suspend_length = 0;
  if (text.size() >= sizeof g_suspend_text) return;
  std::memcpy(g_suspend_text, text.data(), text.size());
  g_suspend_length = static_cast<std::sig_atomic_t>(text.size());
}

void UnchainSuspendSignal() {
  if (!g_suspend_chained) return;
  sigaction(SIGTSTP, &g_curses_suspend, nullptr);
  g_suspend_chained = false;
  g_suspend_length = 0;
}

}  // namespace platform
