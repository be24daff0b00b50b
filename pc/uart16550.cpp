#include "pc/uart16550.h"

namespace platform {

namespace {

constexpr std::uint8_t kLcrDlab = 0x80;
constexpr std::size_t kTriggerLevels[4] = {1, 4, 8, 14};

}  // namespace

void Uart16550::set_has_fifo(bool has_fifo) {
  has_fifo_ = has_fifo;
  if (!has_fifo_) {
    fifo_enabled_ = false;
    trigger_level_ = 1;
    while (receive_.size() > ReceiveCapacity()) receive_.pop_back();
  }
}

void Uart16550::Connect(SerialLine* line) {
  if (line_ != nullptr && line != line_) FlushTransmitter();
  if (line != line_) transmit_.clear();
  line_ = line;
  if (line_ != nullptr && divisor_programmed_) ApplyLineSettings();
  SampleModemStatus();
}

std::uint8_t Uart16550::Read(int offset) {
  const bool dlab = (lcr_ & kLcrDlab) != 0;
  switch (offset) {
    case kData: {
      if (dlab) return dll_;
      // RBR: the oldest byte of the FIFO; an empty RBR reads its last value.
      if (!receive_.empty()) {
        last_received_ = receive_.front();
        receive_.pop_front();
      }
      receive_timeout_ = false;
      return last_received_;
    }
    case kIer:
      return dlab ? dlm_ : ier_;
    case kIir: {
      std::uint8_t id = PendingInterrupt();
      // Reading IIR while it reports THR empty clears that interrupt.
      if (id == 0x02) thre_pending_ = false;
      return static_cast<std::uint8_t>(id | (fifo_enabled_ ? 0xC0 : 0x00));
    }
    case kLcr:
      return lcr_;
    case kMcr:
      return mcr_;
    case kLsr: {
      std::uint8_t lsr = LineStatus();
      overrun_ = false;  // reading LSR clears the error bits
      return lsr;
    }
    case kMsr: {
      SampleModemStatus();
      std::uint8_t msr = static_cast<std::uint8_t>(modem_inputs_ | msr_deltas_);
      msr_deltas_ = 0;  // reading MSR clears the delta bits
      return msr;
    }
    default:
      return scratch_;
  }
}

void Uart16550::Write(int offset, std::uint8_t value) {
  const bool dlab = (lcr_ & kLcrDlab) != 0;
  switch (offset) {
    case kData:
      if (dlab) {
        dll_ = value;
      } else {
        Transmit(value);
      }
      return;
    case kIer:
      if (dlab) {
        dlm_ = value;
        return;
      }
      // Enabling the THR-empty interrupt while THR is empty raises it at once.
      if ((value & 0x02) && !(ier_ & 0x02) && transmit_.empty()) thre_pending_ = true;
      ier_ = static_cast<std::uint8_t>(value & 0x0F);
      return;
    case kIir:  // FCR
      if (!has_fifo_) return;
      if ((value & 0x01) != (fifo_enabled_ ? 1 : 0)) {
        // Switching the FIFOs on or off empties them.
        receive_.clear();
        transmit_.clear();
      }
      fifo_enabled_ = (value & 0x01) != 0;
      if (!fifo_enabled_) {
        trigger_level_ = 1;
        return;
      }
      if (value & 0x02) receive_.clear();
      if (value & 0x04) transmit_.clear();
      trigger_level_ = kTriggerLevels[(value >> 6) & 0x03];
      return;
    case kLcr: {
      const bool latch_closes = (lcr_ & kLcrDlab) && !(value & kLcrDlab);
      lcr_ = value;
      // The line is reprogrammed when the divisor latch closes, which is
      // how every rate set-up ends.  A bare LCR write (a presence probe's
      // pattern, say) changes only the register.
      if (latch_closes) {
        divisor_programmed_ = true;
        ApplyLineSettings();
      }
      return;
    }
    case kMcr: {
      const std::uint8_t old = mcr_;
      mcr_ = static_cast<std::uint8_t>(value & 0x1F);
      DriveModemControls(old);
      return;
    }
    case kLsr:  // factory test register on real parts; writes do nothing
    case kMsr:
      return;
    default:
      scratch_ = value;
      return;
  }
}

void Uart16550::Service(bool receive) {
  bool received = false;
  if (line_ != nullptr && receive && !(mcr_ & kMcrLoop)) {
    // Bytes wait in the line (the host's buffer, the far end) while the
    // FIFO is full: the line holds them back rather than overrunning.
    const std::size_t room = ReceiveCapacity() - receive_.size();
    if (room > 0) {
      std::uint8_t buffer[16];
      const int n = line_->Read(buffer, static_cast<int>(room));
      for (int i = 0; i < n; ++i) receive_.push_back(buffer[i]);
      received = n > 0;
    }
  }
  // The character timeout of the FIFO: bytes below the trigger level and
  // nothing new since the last safe point.
  received_at_service_ = received;
  receive_timeout_ = fifo_enabled_ && !receive_.empty() && !received &&
                     receive_.size() < trigger_level_;
  FlushTransmitter();
  SampleModemStatus();
}

bool Uart16550::ServicePending(bool receive) const {
  if (line_ == nullptr) return false;
  if (!transmit_.empty()) return true;
  if (!receive || (mcr_ & kMcrLoop)) return false;
  if (fifo_enabled_ && !receive_.empty() && !receive_timeout_ &&
      receive_.size() < trigger_level_) {
    return true;
  }
  return receive_.size() < ReceiveCapacity() && line_->BytesWaiting() > 0;
}

bool Uart16550::IrqLine() const { return (mcr_ & kMcrOut2) && PendingInterrupt() != 0x01; }

bool Uart16550::ReceivedDataInterrupt() const {
  return !receive_.empty() && receive_.size() >= (fifo_enabled_ ? trigger_level_ : 1);
}

std::uint8_t Uart16550::PendingInterrupt() const {
  // Priorities from the datasheet: line status, received data (and the
  // FIFO's character timeout), THR empty, modem status.
  if ((ier_ & 0x04) && overrun_) return 0x06;
  if ((ier_ & 0x01) && ReceivedDataInterrupt()) return 0x04;
  if ((ier_ & 0x01) && receive_timeout_ && !receive_.empty()) return 0x0C;
  if ((ier_ & 0x02) && thre_pending_) return 0x02;
  if ((ier_ & 0x08) && msr_deltas_ != 0) return 0x00;
  return 0x01;
}

std::uint8_t Uart16550::LineStatus() const {
  std::uint8_t lsr = 0;
  if (!receive_.empty()) lsr |= kLsrDataReady;
  if (overrun_) lsr |= kLsrOverrun;
  if (transmit_.empty()) {
    lsr |= kLsrThre;
    // The shift register is empty too once the line has sent everything.
    if (line_ == nullptr || (mcr_ & kMcrLoop) || line_->OutputPending() == 0) lsr |= kLsrTemt;
  }
  return lsr;
}

std::uint8_t Uart16550::ModemInputs() const {
  if (mcr_ & kMcrLoop) {
    // Loopback: the outputs are wired back to the inputs inside the chip.
    std::uint8_t in = 0;
    if (mcr_ & kMcrRts) in |= kMsrCts;
    if (mcr_ & kMcrDtr) in |= kMsrDsr;
    if (mcr_ & kMcrOut1) in |= kMsrRi;
    if (mcr_ & kMcrOut2) in |= kMsrDcd;
    return in;
  }
  if (line_ == nullptr || !line_->IsOpen()) return 0;
  // A line that is open counts as a modem that is switched on (DSR); it
  // has no ring indicator.
  std::uint8_t in = kMsrDsr;
  if (line_->ClearToSend()) in |= kMsrCts;
  if (line_->Carrier()) in |= kMsrDcd;
  return in;
}

void Uart16550::SampleModemStatus() {
  const std::uint8_t now = ModemInputs();
  const std::uint8_t changed = static_cast<std::uint8_t>(now ^ modem_inputs_);
  if (changed & kMsrCts) msr_deltas_ |= kMsrDeltaCts;
  if (changed & kMsrDsr) msr_deltas_ |= kMsrDeltaDsr;
  if (changed & kMsrDcd) msr_deltas_ |= kMsrDeltaDcd;
  if ((modem_inputs_ & kMsrRi) && !(now & kMsrRi)) msr_deltas_ |= kMsrTeri;
  modem_inputs_ = now;
}

void Uart16550::Transmit(std::uint8_t byte) {
  thre_pending_ = false;  // writing THR clears the THR-empty interrupt
  if (mcr_ & kMcrLoop) {
    if (receive_.size() < ReceiveCapacity()) {
      receive_.push_back(byte);
    } else {
      overrun_ = true;
    }
    thre_pending_ = true;
    return;
  }
  if (line_ == nullptr) {
    // The cable leads nowhere: the byte is shifted out into nothing.
    thre_pending_ = true;
    return;
  }
  if (transmit_.empty() && line_->Write(byte)) {
    thre_pending_ = true;
    return;
  }
  // The line cannot take it now: it waits in THR (or the transmit FIFO).
  // A program that writes THR without waiting for THRE loses the oldest.
  const std::size_t capacity = fifo_enabled_ ? 16 : 1;
  if (transmit_.size() >= capacity) transmit_.pop_front();
  transmit_.push_back(byte);
}

void Uart16550::FlushTransmitter() {
  if (transmit_.empty() || line_ == nullptr) return;
  while (!transmit_.empty() && line_->Write(transmit_.front())) transmit_.pop_front();
  if (transmit_.empty()) thre_pending_ = true;
}

void Uart16550::ApplyLineSettings() {
  if (line_ == nullptr) return;
  const unsigned divisor = (static_cast<unsigned>(dlm_) << 8) | dll_;
  if (divisor == 0) return;  // no clock reaches the baud generator
  const int data_bits = (lcr_ & 0x03) + 5;
  const int stop_bits = (lcr_ & 0x04) ? 2 : 1;
  char parity = 'N';
  if (lcr_ & 0x08) parity = (lcr_ & 0x10) ? 'E' : 'O';
  line_->SetLine(static_cast<std::int32_t>(115200 / divisor), data_bits, parity, stop_bits);
}

void Uart16550::DriveModemControls(std::uint8_t old_mcr) {
  if (line_ == nullptr) return;
  // In loopback the outputs are cut off from the connector and read inactive there.
  auto effective = [](std::uint8_t mcr, std::uint8_t bit) {
    return !(mcr & kMcrLoop) && (mcr & bit);
  };
  const bool dtr_before = effective(old_mcr, kMcrDtr), dtr_now = effective(mcr_, kMcrDtr);
  const bool rts_before = effective(old_mcr, kMcrRts), rts_now = effective(mcr_, kMcrRts);
  if (dtr_before != dtr_now) line_->SetDtr(dtr_now);
  if (rts_before != rts_now) line_->SetRts(rts_now);
}

}  // namespace platform
