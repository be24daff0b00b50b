// The FOSSIL functions: the number goes in AH of an INT 14h call.  The
// driver and its user speak these numbers, so a FOSSIL from elsewhere
// serves the same calls; pc/fossil.h tells what each one does.
#pragma once

#include <cstdint>

namespace platform {

enum class FossilFunction : std::uint8_t {
  kSetRate = 0x00,
  kSend = 0x01,
  kReceive = 0x02,
  kStatus = 0x03,
  kInitialise = 0x04,
  kDeinitialise = 0x05,
  kDtr = 0x06,
  kTimerTick = 0x07,
  kFlushOutput = 0x08,  // wait until everything is sent
  kPurgeOutput = 0x09,
  kPurgeInput = 0x0A,
  kSendNoWait = 0x0B,
  kPeek = 0x0C,
  kSetAnyRate = 0x1E,  // this driver's own extension
};

}  // namespace platform
