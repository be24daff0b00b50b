// Signals of a real run.  Ctrl-C (SIGINT), SIGTERM, SIGHUP and SIGQUIT
// (Ctrl-Backslash) only ask the machine to end (exit code 128 + signal number);
// the next safe point ends the program through the exit chain, so an open
// port is closed and DTR dropped.  Every wait of the host that can block
// (a FIFO or device that does not open, a pipe nobody reads, a lock another
// program holds, a line that does not drain) watches the signals' wake-up
// beside what it waits for (AwaitFd, PauseUnlessEnd), so the program always
// reaches its next safe point and runs its exit chain on the main line,
// never inside a handler.  An exit chain that still hangs a second after
// the first end signal is cut off: the terminal put back, _exit(128 + n).
// The process is not dumpable: a core file would hold the PIN.  A crash
// (SIGSEGV, SIGBUS: run-time error 216; SIGFPE: 200) leaves its handler for
// the machine's crash landing (Machine::LandAfterCrash), so it is reported
// by the exit chain on the main line as a run-time error.  The terminal's
// modes are put back on every way out.
#pragma once

#include <cstddef>
#include <string>

#include "machine/machine.h"

namespace platform {

// Installs the handlers for this machine, replacing those of curses.
void InstallSignalHandlers(Machine& machine);
// The machine is going away: the default handlers come back.
void ReleaseSignalHandlers();

// An end signal has come (pauses stop early for it).
bool EndSignalPending();

// Every signal the programs handle also writes a byte into a pipe whose
// read end an idle poll waits on beside its input, so a signal that comes
// just before the poll starts still ends the sleep.  -1 before the first
// handler is installed.
int SignalWakeFd();
// Empties the pipe after a poll saw it readable.
void DrainSignalWake();

// How long after the first end signal a wait still waits for what it
// waits for: a last transfer to a reader that is only slow (the final
// page, the port's last bytes) still goes out; a pipe nobody reads is
// given up within it.
inline constexpr int kEndTransferGraceMs = 200;
// An end signal came and its grace for a last transfer is over: every
// wait gives up at once.
bool EndStopsWaits();
// Waits until fd is ready for events (POLLIN, POLLOUT), watching the
// signals' wake-up beside it: 0 when it is ready, ETIMEDOUT when timeout_ms
// (-1: no limit) passed first, EINTR when the program is to end
// (EndStopsWaits).  Other signals do not stop the wait.
int AwaitFd(int fd, short events, int timeout_ms);
// A pause of ms that an end signal cuts short (a retry loop's wait for a
// partner that cannot be polled for): true when the program is to end.
bool PauseUnlessEnd(int ms);
// Writes all of data to fd, a blocking descriptor whose reader may stop
// reading (standard output, a pipe): never more at once than the pipe
// takes without blocking once it is writable.  0, EINTR when the program
// is to end before all was written, or the write's errno (EPIPE: the
// reader has gone).
int WriteAllWatchingEnd(int fd, const void* data, std::size_t len);

// True while one of the programs' signal handlers runs: what runs then
// must be async-signal-safe (an exit hook never is).
bool InSignalHandler();

// Remembers the terminal modes of fd as they are now, to be put back on
// every way out; Forget once the terminal was put back in order.
void RememberTerminalModes(int fd);
void ForgetTerminalModes();
// Puts the remembered modes back (safe inside a signal handler).
void RestoreTerminalModes();

// The terminal view's own signals: the window size changed (SIGWINCH), the
// program was continued after a stop (SIGCONT).  Reading clears them.
void WatchScreenSignals();
bool TakeResizeSignal();
bool TakeContinueSignal();

// Ctrl-Z (SIGTSTP) stays with curses, which leaves the screen, stops the
// program and draws it again once it is continued.  Before that, the text
// given here (at most 127 bytes) is written to the terminal: the view
// gives a terminal taller than the page its whole height back as the
// scrolling region, which curses keeps to its own rows, so the shell
// scrolls all of it while the program is stopped.  Chained once curses
// has its handler; Unchain puts curses's own back.
void ChainSuspendSignal();
void SetSuspendText(const std::string& text);
void UnchainSuspendSignal();

}  // namespace platform
