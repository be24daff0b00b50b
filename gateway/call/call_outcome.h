// How one message call ended, as the call's process reports it to the
// gateway, and what that means for the page (the schedule's Result).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "gateway/schedule/retry.h"

namespace gateway::call {

enum class CallEnd {
  kSent,              // both dial lines answered OK, hung up
  kModemWord,         // a failure word of the modem ended a wait (in word)
  kAnswerLimit,       // the modem said nothing decisive within the answer limit
  kCancelled,         // broken off as with ESC (the gateway asked), hung up
  kLineLost,          // the device went away during the call
  kPortHeld,          // another program holds the port: nothing dialled
  kPortMissing,       // no such device, or it cannot be opened as a serial line
  kPortNotPermitted,  // the device may not be opened by this user
  kRefused,           // pager or message cannot go into a command line
  kNotRun,            // no call was made: settings unreadable, no modem named
  kCrashed,           // the call's process died without a report
  kOverrun,           // the call ran past its longest possible duration: killed
};

struct CallOutcome {
  CallEnd end = CallEnd::kCrashed;
  std::string word;    // the modem's failure word, for kModemWord
  std::string reason;  // why the call did not go through, one line of UTF-8; empty when sent
  bool operator==(const CallOutcome&) const = default;
};

// The name of an end in records and log lines ("sent", "modem-word", ...).
std::string_view EndName(CallEnd end);

// What the outcome means for the page.  A call broken off by the gateway
// itself may have dialled: it counts as a dial whose gateway went away
// (kLeaseExpired) and is tried again.  A call's process that died or was
// killed is a failed dial (kOverrun); a call that could not be run on this
// modem dialled nothing (kPortMissing).
schedule::Result ResultOf(const CallOutcome& outcome);

// The report the call's process writes to its pipe, and reads back: a few
// short lines, well below the size a pipe writes in one piece.
std::string EncodeRecord(const CallOutcome& outcome);
std::optional<CallOutcome> DecodeRecord(std::string_view record);

}  // namespace gateway::call
