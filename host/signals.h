// Signals of a real run.  Ctrl-C (SIGINT), SIGTERM, SIGHUP and SIGQUIT
// (Ctrl-Backslash) only ask the machine to end (exit code 128 + signal number);
// the next safe point ends the program through the exit chain, so an open
// port is closed and DTR dropped.  A program that reaches no safe point
// within a short grace (blocked in a file or a write) is ended through the
// exit chain from a timer, so every end signal ends the run within a
// second.  The process is not dumpable: a core file would hold the PIN.  A crash (SIGSEGV, SIGBUS: run-time error 216; SIGFPE: 200) is
// reported through the exit chain from the signal handler itself, on its
// own stack, as the last thing the process does.  The terminal's modes are
// put back on every way out.
#pragma once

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

}  // namespace platform
