// A machine with no terminal, on one serial line: what a program that runs
// the dialogue for others (the paging gateway, one call per process) makes
// in place of the dialler's machine.  Nothing is drawn and nothing is
// written to the terminal, no key comes from standard input, and the end of
// standard input ends nothing.  The only key is ESC, and it comes from the
// owner's cancel request, so the dialogue breaks off a call and hangs up
// exactly as it does when the user presses ESC.  The machine installs no
// signal handler: that is the program's own business (the dialler and PO-CFG
// keep theirs, a daemon sets its own).
#pragma once

#include <csignal>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "machine/machine.h"

namespace platform {

// The owner's wish to break off what the machine's program does.  Request
// may be called from a signal handler: it only sets a flag and wakes the
// machine's waits through an event descriptor.
class CancelRequest {
 public:
  CancelRequest();
  ~CancelRequest();
  CancelRequest(const CancelRequest&) = delete;
  CancelRequest& operator=(const CancelRequest&) = delete;

  void Request();  // async-signal-safe
  bool Requested() const { return requested_ != 0; }
  // Readable once a request came; -1 when no event descriptor could be had
  // (the flag still works, noticed at the next poll).
  int Fd() const { return fd_; }

 private:
  int fd_ = -1;
  volatile std::sig_atomic_t requested_ = 0;
};

// While a cancel request stands, ESC arrives as from a key held down: once
// at once, then again every this many milliseconds, so a wait that reads and
// drops keys (the dialogue's countdown) does not swallow the only one.
inline constexpr int kCancelRepeatMs = 100;

// The one serial line of a headless machine: the COM port the program opens
// and the device behind it.
struct HeadlessLine {
  int com = 1;
  std::string device;
};

// A modem as a user names it: "COMn" (n from 1 to 255, any case) is COM n
// found as the dialler finds it (the entry COMn beside the program, else
// the system's device), an absolute path is that device, taken as COM1.
// Anything else names no modem.
std::optional<HeadlessLine> ResolveModem(const std::string& program_path, std::string_view modem);

// The machine: no view, keys only from the cancel request, the host clock
// and disk, parameter 0 the program path (the folder of the settings, the
// log and the COMn entries).  With a line, a PC with the FOSSIL driver whose
// only port is line->com on a host serial line (lock taken at open, as the
// dialler takes it); without one, no hardware.  The cancel request must
// outlive the machine.
std::unique_ptr<Machine> MakeHeadlessMachine(const std::string& program_path,
                                             const std::optional<HeadlessLine>& line,
                                             CancelRequest& cancel);

}  // namespace platform
