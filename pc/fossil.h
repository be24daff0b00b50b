// The FOSSIL driver (revision 5) that the host machine installs on INT 14h.
// Port functions take the port index in DX (0 = COM1; 00FFh does nothing)
// and work on the serial line behind that port:
//
//   00h set rate and frame from AL (bits 7-5 rate: 19200, 38400, 300, 600,
//       1200, 2400, 4800, 9600; bits 4-3 parity, bit 2 stop bits, bits 1-0
//       data bits); AX = status
//   01h send AL, waiting while the line cannot take it; AX = status
//   02h receive into AL, waiting for a byte; AH = 00h
//   03h status: AH = line status (01h data waiting, 20h room to send,
//       40h everything sent, 80h time-out: the line's device has gone),
//       AL = 08h | 80h while carrier is present
//   04h initialise: AX = 1954h, BL = highest function, BH = revision, DTR
//       and RTS raised -- only for a port whose line opens
//   05h deinitialise: the port is let go; the driver leaves DTR alone
//   06h DTR: AL = 1 raise, 0 lower
//   07h timer tick: AL = 1Ch, AH = ticks per second, DX = ms per tick
//   08h wait until everything is sent; 09h discard output; 0Ah discard input
//   0Bh send AL without waiting: AX = 1 when taken, 0 when not
//   0Ch peek: AX = FFFFh when nothing waits, else AH = 00h, AL = the byte
//   1Eh this driver's own extension: set any rate.  AL = frame bits as in
//       00h (bits 4-0; 03h = 8N1), CX = rate in bits per second div 10
//       (57600 is CX = 5760, 115200 is CX = 11520); CX = 0 changes nothing.
//       The rate table of 00h has no room for rates above 38400 or between
//       its rows; a FOSSIL user that needs one calls 1Eh instead.  AX = status.
//
// Functions 0Dh..1Dh (keyboard, screen, watchdog, reboot, flow control,
// break, driver information) are not provided and leave the registers
// as they were.  The waits of 01h and 02h are bounded: a line that never
// takes or gives a byte does not hang the program.
#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "pc/fossil_function.h"
#include "pc/pc.h"

namespace platform {

// What the FOSSIL driver needs from the PC: the lines behind the ports and
// a way to give the processor away while it waits.
class FossilPorts {
 public:
  virtual ~FossilPorts() = default;
  // Opens the line of the port for the driver; null when there is no line
  // or it does not open.
  virtual SerialLine* ClaimForFossil(int port_index) = 0;
  virtual void ReleaseFromFossil(int port_index) = 0;
  // The line while the driver holds the port, else null.
  virtual SerialLine* FossilLine(int port_index) = 0;
  virtual void GiveProcessorAway() = 0;
  virtual std::int64_t NowMs() = 0;
};

class FossilDriver {
 public:
  static constexpr std::uint16_t kSignature = 0x1954;
  static constexpr std::uint8_t kRevision = 5;
  static constexpr std::uint8_t kHighestFunction = static_cast<std::uint8_t>(FossilFunction::kSetAnyRate);
  // The transmit buffer the status call reports room in.
  static constexpr int kTransmitBufferBytes = 1024;
  // How long 01h waits for the line to take a byte and 02h for a byte.
  static constexpr int kWaitLimitMs = 2000;

  explicit FossilDriver(FossilPorts& ports) : ports_(ports) {}

  // One INT 14h call.  False when the call is not one the driver serves
  // for that port (a port it has not initialised); the BIOS answers then.
  bool Call(Registers& regs);

  // The status word of function 03h for a line.
  std::uint16_t Status(int port_index, SerialLine& line);

 private:
  struct PortData {
    std::optional<std::uint8_t> peeked;  // taken from the line by 0Ch
    bool stalled = false;                // the last 01h gave up waiting
  };

  void SetLine(SerialLine& line, std::uint8_t frame, std::int32_t rate);
  bool SendWithWait(int port_index, SerialLine& line, std::uint8_t byte);
  std::optional<std::uint8_t> TakeByte(int port_index, SerialLine& line);

  FossilPorts& ports_;
  std::map<int, PortData> data_;
};

}  // namespace platform
