// A 16550A UART (or an 8250/16450 without FIFO) as a program sees it at its
// eight I/O ports, one register at a time like the datasheet.  Behind it
// sits a SerialLine: received bytes move from the line into the receive
// FIFO at the machine's safe points, transmitted bytes go to the line as
// they are written, MCR DTR/RTS drive the line's modem controls and MSR
// reads the line's CTS and DCD.
//
// Registers (offset from the base, DLAB = LCR bit 7):
//   +0 RBR (read) / THR (write); DLL while DLAB
//   +1 IER: 01h received data, 02h THR empty, 04h line status, 08h modem
//      status; DLM while DLAB
//   +2 IIR (read) / FCR (write)
//   +3 LCR   +4 MCR   +5 LSR   +6 MSR   +7 scratch
#pragma once

#include <cstdint>
#include <deque>

#include "pc/pc.h"

namespace platform {

class Uart16550 {
 public:
  enum Offset : int {
    kData = 0, kIer = 1, kIir = 2, kLcr = 3, kMcr = 4, kLsr = 5, kMsr = 6, kScratch = 7
  };
  static constexpr std::uint8_t kMcrDtr = 0x01, kMcrRts = 0x02, kMcrOut1 = 0x04,
                                kMcrOut2 = 0x08, kMcrLoop = 0x10;
  static constexpr std::uint8_t kLsrDataReady = 0x01, kLsrOverrun = 0x02, kLsrThre = 0x20,
                                kLsrTemt = 0x40;
  static constexpr std::uint8_t kMsrDeltaCts = 0x01, kMsrDeltaDsr = 0x02, kMsrTeri = 0x04,
                                kMsrDeltaDcd = 0x08, kMsrCts = 0x10, kMsrDsr = 0x20,
                                kMsrRi = 0x40, kMsrDcd = 0x80;

  explicit Uart16550(bool has_fifo = true) : has_fifo_(has_fifo) {}

  std::uint8_t Read(int offset);
  void Write(int offset, std::uint8_t value);

  // The line behind the UART, or null while the cable leads nowhere.  A
  // newly connected line is given the rate and frame already programmed.
  void Connect(SerialLine* line);
  SerialLine* line() const { return line_; }

  // A safe point: bytes from the line into the receive FIFO (when receive
  // is true: the port is not in the FOSSIL driver's hands), queued bytes
  // out to the line, modem status sampled.
  void Service(bool receive);
  // The next Service would change something without new input: bytes to
  // send that the line refused, a FIFO time-out still to be raised, bytes
  // waiting in the line while the FIFO has room.
  bool ServicePending(bool receive) const;
  // The last Service took bytes from the line.
  bool ReceivedAtService() const { return received_at_service_; }

  // The INTR pin as it reaches the interrupt controller: an interrupt is
  // pending and OUT2 is on (the PC gates every UART IRQ with OUT2).
  bool IrqLine() const;

  // An 8250/16450 ignores FCR and shows no FIFO bits in IIR.
  void set_has_fifo(bool has_fifo);
  std::uint8_t mcr() const { return mcr_; }

 private:
  std::size_t ReceiveCapacity() const { return fifo_enabled_ ? 16 : 1; }
  bool ReceivedDataInterrupt() const;
  // The interrupt identification (low nibble of IIR): 01h when none.
  std::uint8_t PendingInterrupt() const;
  std::uint8_t LineStatus() const;
  // The modem inputs now: CTS, DSR, RI, DCD in the MSR's upper nibble.
  std::uint8_t ModemInputs() const;
  void SampleModemStatus();
  void Transmit(std::uint8_t byte);
  void FlushTransmitter();
  void ApplyLineSettings();
  void DriveModemControls(std::uint8_t old_mcr);

  bool has_fifo_;
  SerialLine* line_ = nullptr;

  std::deque<std::uint8_t> receive_;   // RBR, or the 16-byte receive FIFO
  std::deque<std::uint8_t> transmit_;  // bytes the line could not take yet
  std::uint8_t last_received_ = 0;     // what RBR reads when empty
  bool receive_timeout_ = false;       // FIFO below trigger with nothing new
  bool received_at_service_ = false;
  bool overrun_ = false;
  bool thre_pending_ = false;          // THR empty interrupt not yet cleared

  std::uint8_t ier_ = 0;
  std::uint8_t lcr_ = 0;
  std::uint8_t mcr_ = 0;
  std::uint8_t scratch_ = 0;
  std::uint8_t dll_ = 0, dlm_ = 0;
  bool divisor_programmed_ = false;  // the latch was closed after a rate set-up
  bool fifo_enabled_ = false;
  std::size_t trigger_level_ = 1;
  std::uint8_t modem_inputs_ = 0;  // the inputs as last sampled
  std::uint8_t msr_deltas_ = 0;
};

}  // namespace platform
