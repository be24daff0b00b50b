// The gateway's one way into the dialler's dialogue: a message call exactly
// as `PiepOmat /S<pager> /N<message>` makes it, on a headless machine on one
// modem, and the figures of the settings a call's length depends on.  Only
// dialogue_adapter.cpp includes the dialler's libraries, so a change of the
// dialogue's interface is met in that one file.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "gateway/call/call_outcome.h"

namespace platform {
class CancelRequest;
}

namespace gateway::call {

struct MessageCall {
  // Where the dialler's files lie: PiepOmat.CFG, PiepOmat.LOG and the COMn
  // entries beside this path, as beside the dialler.
  std::string program_path;
  std::string modem;    // "COMn" or a device path
  std::string pager;    // UTF-8, as a command line gives it
  std::string message;  // UTF-8
};

// Runs the call in this process, on a machine of its own that draws nothing
// and reads no terminal, and returns how it ended once the port is closed
// and its lock released.  It takes as long as the call (the settings' waits,
// the modem's answers); a cancel request breaks it off as ESC does, with the
// hang-up.  Unlike the dialler's command line it does not wait for a port
// another program holds: the gateway has other modems, and later.
CallOutcome RunMessageCall(const MessageCall& call, platform::CancelRequest& cancel);

// The figures of PiepOmat.CFG a call's length depends on.
struct CallTimings {
  int send_wait_seconds = 0;  // the countdown between the two dial lines (S_WARTE)
  std::int32_t rate = 0;      // the line's rate (COMBAUD)
};

// Read beside program_path as the dialler reads its settings; none when the
// file cannot be read or names no rate, with the reason.
std::optional<CallTimings> ReadCallTimings(const std::string& program_path, std::string& reason);

// The longest a message call can take when every wait runs to its limit:
// both waits for the modem's answer to the answer limit, the countdown,
// the pauses and the hang-up, both command lines at their longest, and the
// port's close.  A call's process is killed only past this and a margin.
std::chrono::milliseconds LongestCallDuration(const CallTimings& timings);

}  // namespace gateway::call
