#include "serial/driver.h"

namespace serial {

const PortTableEntry PortTable[4] = {
    {0x3F8, 4},  // COM1, vector 0Ch
    {0x2F8, 3},  // COM2, vector 0Bh
    {0x3E8, 4},  // COM3, vector 0Ch
    {0x2E8, 3},  // COM4, vector 0Bh
};

namespace {

// UART registers, offsets from the base address.
constexpr std::uint16_t kData = 0, kIer = 1, kIir = 2, kLcr = 3, kMcr = 4, kLsr = 5, kMsr = 6;
constexpr std::uint16_t kPicCommand = 0x20, kPicMask = 0x21;
constexpr std::uint8_t kEndOfInterrupt = 0x20;

using platform::FossilFunction;
constexpr std::uint8_t kFrame8N1 = 0x03;  // the frame bits of 8 data bits, no parity, 1 stop bit

struct FossilRate {
  std::int32_t rate_div_10;
  std::uint8_t line_control;
};
constexpr FossilRate kFossilRates[] = {
    {30, 0x43}, {60, 0x63}, {120, 0x83}, {240, 0xA3},
    {480, 0xC3}, {960, 0xE3}, {1920, 0x03}, {3840, 0x23},
};

// How long SendByte waits for a line that stays not ready (CTS held low
// with carrier present, a FOSSIL buffer that never empties).  Then the
// byte goes out anyway, and the dialogue's own waits for a result word
// decide how the call ends; the program does not freeze on a stuck modem.
constexpr std::int64_t kSendWaitLimitMs = 60000;

}  // namespace

void Driver::DetectMultitasker() {
  platform::Registers regs;
  // DESQview answers a set-date call with its name as an impossible date.
  regs.ax = 0x2B01;
  regs.cx = 0x4445;  // "DE"
  regs.dx = 0x5351;  // "SQ"
  machine_.Intr(0x21, regs);
  if (regs.al() != 0xFF) {
    state_.MultitaskerKind = 1;
    return;
  }
  platform::Registers idle;
  idle.ax = 0x1680;
  machine_.Intr(0x2F, idle);
  state_.MultitaskerKind = idle.al() == 0x00 ? 2 : 0;
}

void Driver::InitSerialDriver() {
  state_.SavedExitHook = machine_.exit_proc;
  machine_.exit_proc = [this] { DriverExitHook(); };
  state_.PortOpen = 0;
  state_.TryFossil = 1;
  state_.HardwareHandshake = 1;
}

void Driver::DriverExitHook() {
  // The earlier hook goes back first: should closing the port end the
  // program once more (a second Ctrl-Break), the rest of the chain still runs.
  machine_.exit_proc = state_.SavedExitHook;
  if (state_.PortOpen) ClosePort();
}

void Driver::Fossil(platform::FossilFunction function, std::uint8_t argument) {
  platform::Registers& regs = state_.FossilRegisters;
  regs.ax = static_cast<std::uint16_t>((static_cast<std::uint8_t>(function) << 8) | argument);
  regs.dx = state_.PortIndex;
  machine_.Intr(0x14, regs);
}

bool Driver::OpenPort(std::uint8_t port, std::int32_t rate) {
  state_.FossilMode = 0;
  if (state_.TryFossil && FossilOpen(port, rate)) {
    state_.PortOpen = 1;
    return true;
  }
  if (UartOpen(port, rate)) {
    state_.PortOpen = 1;
    return true;
  }
  return false;
}

bool Driver::FossilOpen(std::uint8_t port, std::int32_t rate) {
  state_.PortIndex = static_cast<std::uint8_t>(port - 1);
  Fossil(FossilFunction::kInitialise);
  if (state_.FossilRegisters.ax != 0x1954) return false;
  state_.FossilMode = 1;
  SetBaudRate(rate);
  return true;
}

void Driver::SetBaudRate(std::int32_t rate) {
  // A rate that is not positive cannot be set; the port keeps the rate it
  // has.  (The setting is a signed number and only 0 is refused at start.)
  if (rate <= 0) return;
  if (state_.FossilMode) {
    const std::int32_t row = rate / 10;
    for (const FossilRate& r : kFossilRates) {
      if (r.rate_div_10 == row) {
        Fossil(FossilFunction::kSetRate, r.line_control);
        return;
      }
    }
    // A rate the table has no row for goes through the host driver's
    // kSetAnyRate, which takes the rate in tens in 16 bits: a faster
    // setting gets the fastest rate the call can set, 655350, rather than
    // the rate the port happened to run at before.
    state_.FossilRegisters.cx = static_cast<std::uint16_t>(row > 0xFFFF ? 0xFFFF : row);
    Fossil(FossilFunction::kSetAnyRate, kFrame8N1);
    return;
  }
  const std::uint16_t base = state_.BaseAddress;
  // Above 115200 the quotient is 0, which would stop the baud generator;
  // the UART's fastest divisor is 1.
  std::int32_t divisor = 115200 / rate;
  if (divisor == 0) divisor = 1;
  const auto low16 = static_cast<std::uint16_t>(divisor & 0xFFFF);
  machine_.PortOut(base + kLcr, 0x80);
  machine_.PortOut(base + kData, static_cast<std::uint8_t>(low16 & 0xFF));
  machine_.PortOut(base + kIer, static_cast<std::uint8_t>(low16 >> 8));
  machine_.PortOut(base + kLcr, 0x03);
}

bool Driver::UartOpen(std::uint8_t port, std::int32_t rate) {
  state_.RingHead = 0;
  state_.RingTail = 0;
  state_.PortIndex = static_cast<std::uint8_t>(port - 1);
  state_.PortOpen = 0;
  if (port < 1 || port > 4) return false;
  state_.BaseAddress = PortTable[port - 1].base;
  state_.Irq = PortTable[port - 1].irq;
  const std::uint16_t base = state_.BaseAddress;

  state_.SavedIer = machine_.PortIn(base + kIer);
  state_.SavedMcr = machine_.PortIn(base + kMcr);
  state_.SavedLcr = machine_.PortIn(base + kLcr);

  // A UART keeps what is written to LCR; an empty socket reads FFh.
  machine_.PortOut(base + kLcr, 0x75);
  const std::uint8_t probe = machine_.PortIn(base + kLcr);
  machine_.PortOut(base + kLcr, 0x03);
  if (probe != 0x75) return false;

  SetBaudRate(rate);
  machine_.PortOut(base + kMcr, 0x0B);  // DTR, RTS, OUT2

  // A 16550A shows C0h in IIR once its FIFO is on; an 8250/16450 has none,
  // and gets back what its IIR held.
  const std::uint8_t iir_before = machine_.PortIn(base + kIir);
  machine_.PortOut(base + kIir, 0x01);
  if ((machine_.PortIn(base + kIir) & 0xC0) != 0xC0) machine_.PortOut(base + kIir, iir_before);

  const auto vector = static_cast<std::uint8_t>(state_.Irq + 8);
  state_.SavedVector = machine_.GetIntVec(vector);
  machine_.SetIntVec(vector, platform::InterruptVector{&Driver::ReceiveInterrupt, this});

  machine_.DisableInterrupts();
  const std::uint8_t mask = machine_.PortIn(kPicMask);
  machine_.PortOut(kPicMask, static_cast<std::uint8_t>(mask & ~(1u << state_.Irq)));
  machine_.PortOut(base + kIer, 0x01);  // received data only
  machine_.EnableInterrupts();

  state_.PortOpen = 1;
  return true;
}

void Driver::ReceiveInterrupt(void* self) {
  Driver& driver = *static_cast<Driver*>(self);
  platform::Machine& machine = driver.machine_;
  PortState& s = driver.state_;
  const std::uint16_t base = s.BaseAddress;
  // Higher-priority interrupts may run while the bytes are moved.
  machine.EnableInterrupts();
  for (;;) {
    s.ReceiveRing[s.RingHead] = machine.PortIn(base + kData);
    const std::uint16_t next = s.RingHead == kRingSize - 1 ? 0 : static_cast<std::uint16_t>(s.RingHead + 1);
    // Full: the byte just stored is dropped (its slot is the free one) and
    // whatever else the UART holds waits for the next interrupt.
    if (next == s.RingTail) break;
    s.RingHead = next;
    if (!(machine.PortIn(base + kLsr) & 0x01)) break;
  }
  machine.DisableInterrupts();
  machine.PortOut(kPicCommand, kEndOfInterrupt);
}

void Driver::ClosePort() {
  if (state_.PortOpen) {
    if (state_.FossilMode) {
      Fossil(FossilFunction::kDeinitialise);
    } else {
      UartClose();
    }
  }
  state_.PortOpen = 0;
}

void Driver::UartClose() {
  if (!state_.PortOpen) return;
  const std::uint16_t base = state_.BaseAddress;
  machine_.DisableInterrupts();
  // Masked whatever it was before the open: nobody else is left to serve it.
  const std::uint8_t mask = machine_.PortIn(kPicMask);
  machine_.PortOut(kPicMask, static_cast<std::uint8_t>(mask | (1u << state_.Irq)));
  machine_.PortOut(base + kIer, state_.SavedIer);
  machine_.EnableInterrupts();
  machine_.PortOut(base + kMcr, state_.SavedMcr);
  machine_.PortOut(base + kLcr, state_.SavedLcr);
  machine_.SetIntVec(static_cast<std::uint8_t>(state_.Irq + 8), state_.SavedVector);
  state_.PortOpen = 0;
}

bool Driver::CarrierDetect() {
  // Direct mode asks the same INT 14h status call; the BIOS answers it
  // with the modem status byte in AL.
  Fossil(FossilFunction::kStatus);
  state_.FossilStatus = state_.FossilRegisters.ax;
  return (state_.FossilStatus & 0x0080) != 0;
}

bool Driver::ReadyToSend() {
  if (state_.FossilMode) {
    Fossil(FossilFunction::kStatus);
    state_.FossilStatus = state_.FossilRegisters.ax;
    return (state_.FossilStatus & 0x2000) != 0 || (state_.FossilStatus & 0x0080) == 0;
  }
  const std::uint16_t base = state_.BaseAddress;
  const bool transmitter_empty = (machine_.PortIn(base + kLsr) & 0x20) != 0;
  const bool clear_to_send = (machine_.PortIn(base + kMsr) & 0x10) != 0;
  if (state_.HardwareHandshake && CarrierDetect()) return transmitter_empty && clear_to_send;
  return transmitter_empty;
}

void Driver::SendByte(std::uint8_t byte) {
  const std::int64_t give_up = machine_.clock().MonotonicMs() + kSendWaitLimitMs;
  while (!ReadyToSend() && machine_.clock().MonotonicMs() < give_up) {
    if (LineLost()) return;  // a line that is gone never gets ready
    ReleaseTimeSlice();
  }
  if (state_.FossilMode) {
    Fossil(FossilFunction::kSend, byte);
  } else {
    machine_.PortOut(state_.BaseAddress + kData, byte);
  }
}

bool Driver::ByteAvailable() {
  if (state_.FossilMode) {
    Fossil(FossilFunction::kStatus);
    state_.FossilStatus = state_.FossilRegisters.ax;
    return (state_.FossilStatus & 0x0100) != 0;
  }
  return state_.RingHead != state_.RingTail;
}

std::uint8_t Driver::ReceiveByte() {
  if (state_.FossilMode) {
    Fossil(FossilFunction::kReceive);
    return state_.FossilRegisters.al();
  }
  const std::uint8_t byte = state_.ReceiveRing[state_.RingTail];
  state_.RingTail = static_cast<std::uint16_t>((state_.RingTail + 1) % kRingSize);
  return byte;
}

void Driver::RaiseDtr() {
  if (state_.FossilMode) {
    Fossil(FossilFunction::kDtr, 1);
  } else {
    machine_.PortOut(state_.BaseAddress + kMcr, 0x0B);
  }
}

void Driver::LowerDtr() {
  if (state_.FossilMode) {
    Fossil(FossilFunction::kDtr, 0);
  } else {
    machine_.PortOut(state_.BaseAddress + kMcr, 0x0A);
  }
}

void Driver::FlushOutput() {
  if (state_.FossilMode) Fossil(FossilFunction::kFlushOutput);
}

void Driver::PurgeOutput() {
  if (state_.FossilMode) Fossil(FossilFunction::kPurgeOutput);
}

void Driver::PurgeInput() {
  if (state_.FossilMode) {
    Fossil(FossilFunction::kPurgeInput);
    return;
  }
  state_.RingHead = 0;
  state_.RingTail = 0;
}

bool Driver::LineLost() {
  if (!state_.PortOpen) return false;
  if (state_.FossilMode) {
    Fossil(FossilFunction::kStatus);
    state_.FossilStatus = state_.FossilRegisters.ax;
    return (state_.FossilStatus & 0x8000) != 0;
  }
  // A working UART never shows every line status bit at once.
  return machine_.PortIn(state_.BaseAddress + kLsr) == 0xFF;
}

platform::LineOpenError Driver::OpenFailure() {
  return machine_.pc().OpenError(state_.PortIndex + 1);
}

void Driver::ReleaseTimeSlice() {
  platform::Registers regs;
  switch (state_.MultitaskerKind) {
    case 1:
      regs.ax = 0x1000;  // DESQview: pause
      machine_.Intr(0x15, regs);
      break;
    case 2:
      regs.ax = 0x1680;  // release the time slice
      machine_.Intr(0x2F, regs);
      break;
    default:
      break;
  }
}

}  // namespace serial
