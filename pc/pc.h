// The PC behind the system's serial code: registers and INT calls, port I/O
// with 16550A UARTs at 3F8h/2F8h/3E8h/2E8h and the 8259A at 20h/21h,
// interrupt vectors, and the serial lines behind the ports.
//
// INT 14h is the FOSSIL driver when one is installed (the host machine has
// one), else the BIOS serial service.  INT 21h AX=2B01h answers as plain DOS
// (no DESQview); INT 2Fh AX=1680h answers AL=0 and gives the processor away;
// INT 15h AX=1000h gives the processor away.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "machine/cpu.h"
#include "machine/machine.h"
#include "machine/serial_line.h"

namespace platform {

// The PC of a machine, attached to it as its Hardware (AttachPc).
class Pc final : public Hardware {
 public:
  explicit Pc(Machine& machine);
  ~Pc() override;
  Pc(const Pc&) = delete;
  Pc& operator=(const Pc&) = delete;

  // Attaches a line to COM n (1-based).  A UART exists at COM1..COM4 only
  // where a line is attached; the FOSSIL driver serves any attached port.
  void AttachLine(int com, std::unique_ptr<SerialLine> line);
  SerialLine* Line(int com);
  // Why COM n did not open at the last attempt.
  LineOpenError OpenError(int com);
  // For tests: COM n (1..4) with an 8250/16450 UART, which has no FIFO
  // (every port has a 16550A otherwise).
  void SetUartFifo(int com, bool has_fifo);
  // Makes the line for COM n on first use, where the machine's factory
  // gives the PC one (the host's: COMn in the program's directory, else
  // /dev/ttyS(n-1)).  Without it only attached lines exist.
  std::function<std::unique_ptr<SerialLine>(int com)> line_factory;

  bool fossil_installed = false;

  void Intr(std::uint8_t n, Registers& regs) override;
  std::uint8_t PortIn(std::uint16_t port) override;
  void PortOut(std::uint16_t port, std::uint8_t value) override;
  InterruptVector GetIntVec(std::uint8_t n) const override;
  void SetIntVec(std::uint8_t n, InterruptVector vector) override;
  void DisableInterrupts() override { interrupts_enabled_ = false; }
  void EnableInterrupts() override { interrupts_enabled_ = true; }
  bool InterruptsEnabled() const { return interrupts_enabled_; }

  // Safe point: lines move bytes into the UARTs, pending IRQs whose line is
  // unmasked and not in service run their vector's handler.
  void Service() override;
  // The descriptors of the open lines; with only_empty, those of lines
  // without received bytes waiting (a pause that leaves them for later).
  std::vector<int> InputFds(bool only_empty = true) const override;
  // A safe point would change something without any new input (received
  // bytes whose FIFO time-out is still to come, bytes a line could not take
  // yet): an idle poll must not sleep long.
  bool ServicePending() const override;
  // Received bytes the program may not have looked at yet: bytes waiting
  // in a line the FOSSIL driver holds, or bytes a UART took in at a safe
  // point since the last call.  A loop that tests for input must look
  // again, not sleep.
  bool TakeInputDelivered() override;

  // For tests: every port access in order, as (port, value, is_write).
  struct PortAccess {
    std::uint16_t port;
    std::uint8_t value;
    bool write;
    bool operator==(const PortAccess&) const = default;
  };
  bool record_port_accesses = false;
  std::vector<PortAccess> port_log;
  // For tests: every INT call in order, with the registers it was given.
  bool record_interrupts = false;
  std::vector<std::pair<std::uint8_t, Registers>> interrupt_log;

  std::uint8_t pic_mask() const;
  std::uint8_t pic_in_service() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  Machine& machine_;
  bool interrupts_enabled_ = true;
};

// Makes a PC for the machine and attaches it as the machine's hardware.
Pc& AttachPc(Machine& machine);

}  // namespace platform
