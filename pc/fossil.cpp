#include "pc/fossil.h"

namespace platform {

namespace {

// Bits 7-5 of the line-control byte of function 00h.
constexpr std::int32_t kRateCodes[8] = {19200, 38400, 300, 600, 1200, 2400, 4800, 9600};

}  // namespace

bool FossilDriver::Call(Registers& regs) {
  if (regs.ah() > kHighestFunction) return false;
  const auto function = static_cast<FossilFunction>(regs.ah());
  if (function == FossilFunction::kTimerTick) {
    // The timer tick the driver would chain into: INT 1Ch, 18.2 per second.
    regs.ax = static_cast<std::uint16_t>((18 << 8) | 0x1C);
    regs.dx = 55;
    return true;
  }
  const bool port_function =
      regs.ah() <= static_cast<std::uint8_t>(FossilFunction::kPeek) || function == FossilFunction::kSetAnyRate;
  if (!port_function) return true;  // not provided: registers untouched
  if (regs.dx == 0x00FF) return true;
  const int port = regs.dx;

  if (function == FossilFunction::kInitialise) {
    SerialLine* line = ports_.ClaimForFossil(port);
    if (line == nullptr) return true;  // no 1954h: the caller finds no driver for the port
    data_[port] = PortData{};
    line->SetDtr(true);
    line->SetRts(true);
    regs.ax = kSignature;
    regs.set_bl(kHighestFunction);
    regs.set_bh(kRevision);
    return true;
  }

  SerialLine* line = ports_.FossilLine(port);
  if (line == nullptr) return false;
  PortData& data = data_[port];

  switch (function) {
    case FossilFunction::kSetRate: {
      const std::uint8_t code = regs.al();
      SetLine(*line, code, kRateCodes[code >> 5]);
      regs.ax = Status(port, *line);
      return true;
    }
    case FossilFunction::kSetAnyRate:
      if (regs.cx != 0) SetLine(*line, regs.al(), static_cast<std::int32_t>(regs.cx) * 10);
      regs.ax = Status(port, *line);
      return true;
    case FossilFunction::kSend:
      SendWithWait(port, *line, regs.al());
      regs.ax = Status(port, *line);
      return true;
    case FossilFunction::kReceive: {
      std::optional<std::uint8_t> byte = TakeByte(port, *line);
      // After the bounded wait, AH = 80h tells that nothing came (the BIOS's
      // time-out bit); a FOSSIL user asks 03h first and never sees it.
      regs.ax = byte ? *byte : static_cast<std::uint16_t>(0x8000);
      return true;
    }
    case FossilFunction::kStatus:
      regs.ax = Status(port, *line);
      return true;
    case FossilFunction::kDeinitialise:
      // The port is let go; the driver leaves DTR alone.  What the line
      // does when it is let go is the line's own (a host device drops DTR).
      data_.erase(port);
      ports_.ReleaseFromFossil(port);
      return true;
    case FossilFunction::kDtr:
      line->SetDtr(regs.al() != 0);
      return true;
    case FossilFunction::kFlushOutput:
      line->Drain();
      return true;
    case FossilFunction::kPurgeOutput:
      line->PurgeOutput();
      return true;
    case FossilFunction::kPurgeInput:
      data.peeked.reset();
      line->PurgeInput();
      return true;
    case FossilFunction::kSendNoWait:
      regs.ax = line->Write(regs.al()) ? 1 : 0;
      return true;
    case FossilFunction::kPeek:
      if (!data.peeked) {
        std::uint8_t byte = 0;
        if (line->Read(&byte, 1) == 1) data.peeked = byte;
      }
      regs.ax = data.peeked ? *data.peeked : static_cast<std::uint16_t>(0xFFFF);
      return true;
    default:
      return true;
  }
}

std::uint16_t FossilDriver::Status(int port_index, SerialLine& line) {
  // Built as a UART-based FOSSIL builds it: LSR data ready, overrun, THR
  // empty and transmitter empty in AH, MSR DCD in AL, bit 3 always set.
  auto found = data_.find(port_index);
  const bool peeked = found != data_.end() && found->second.peeked.has_value();
  const int pending = line.OutputPending();
  std::uint16_t status = 0x0008;
  if (peeked || line.BytesWaiting() > 0) status |= 0x0100;
  if (pending < kTransmitBufferBytes) status |= 0x2000;
  if (pending == 0) status |= 0x4000;
  if (line.Carrier()) status |= 0x0080;
  // The time-out bit: the port no longer answers (its device has gone).
  if (line.Lost()) status |= 0x8000;
  return status;
}

void FossilDriver::SetLine(SerialLine& line, std::uint8_t frame, std::int32_t rate) {
  const int data_bits = (frame & 0x03) + 5;
  const int stop_bits = (frame & 0x04) ? 2 : 1;
  char parity = 'N';
  switch ((frame >> 3) & 0x03) {
    case 1: parity = 'O'; break;
    case 3: parity = 'E'; break;
    default: break;
  }
  line.SetLine(rate, data_bits, parity, stop_bits);
}

bool FossilDriver::SendWithWait(int port_index, SerialLine& line, std::uint8_t byte) {
  PortData& data = data_[port_index];
  if (line.Write(byte)) {
    data.stalled = false;
    return true;
  }
  // A line that already failed to take a byte within the limit gets no
  // second long wait for each further byte: they are dropped until it
  // takes one again.
  if (data.stalled || line.Lost()) return false;
  const std::int64_t give_up = ports_.NowMs() + kWaitLimitMs;
  while (ports_.NowMs() < give_up) {
    ports_.GiveProcessorAway();
    line.Tick();
    if (line.Write(byte)) return true;
  }
  data.stalled = true;
  return false;
}

std::optional<std::uint8_t> FossilDriver::TakeByte(int port_index, SerialLine& line) {
  PortData& data = data_[port_index];
  if (data.peeked) {
    std::uint8_t byte = *data.peeked;
    data.peeked.reset();
    return byte;
  }
  const std::int64_t give_up = ports_.NowMs() + kWaitLimitMs;
  for (;;) {
    std::uint8_t byte = 0;
    if (line.Read(&byte, 1) == 1) return byte;
    if (ports_.NowMs() >= give_up || line.Lost()) return std::nullopt;
    ports_.GiveProcessorAway();
    line.Tick();
  }
}

}  // namespace platform
