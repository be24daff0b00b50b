// A serial line with the simulated modem at its far end, for tests on the
// virtual machine:
//
//   modemsim::Modem modem;             // declared before the TestMachine
//   platform::TestMachine tm;
//   tm.machine().pc().AttachLine(1, std::make_unique<modemsim::ModemLine>(modem, tm.clock()));
//
// The line only refers to the modem and the clock; the test owns the modem
// (and reads its records afterwards), the machine owns the line.  Both the
// modem and the clock must outlive the line; the line's destructor touches
// neither.
#pragma once

#include <cstdint>
#include <deque>

#include "machine/machine.h"
#include "machine/serial_line.h"
#include "tools/modem_sim.h"

namespace modemsim {

struct ModemLineOptions {
  // False: the port cannot be opened (missing, or taken by another program).
  bool can_open = true;
  // A pty shows no carrier; a modem in a voice call does not raise DCD either.
  bool carrier = false;
  bool clear_to_send = true;
  // Why the port does not open while can_open is false.
  platform::LineFailure open_failure = platform::LineFailure::kInUse;
  // The device has gone (the modem unplugged): nothing passes any more.
  bool lost = false;
};

class ModemLine : public platform::SerialLine {
 public:
  ModemLine(Modem& modem, platform::Clock& clock, ModemLineOptions options = {});

  bool Open() override;
  void Close() override;
  bool IsOpen() const override { return open_; }
  void SetLine(std::int32_t rate, int data_bits, char parity, int stop_bits) override;
  bool Write(std::uint8_t byte) override;
  int Read(std::uint8_t* buffer, int max) override;
  int BytesWaiting() override;
  int OutputPending() override { return 0; }
  void Drain() override {}
  void PurgeInput() override;
  void PurgeOutput() override {}
  void SetDtr(bool on) override;
  void SetRts(bool on) override { rts_ = on; }
  bool Carrier() override { return options_.carrier; }
  bool ClearToSend() override { return options_.clear_to_send; }
  void Tick() override;
  platform::LineOpenError OpenError() const override { return {options_.open_failure, "COM1", "simulated"}; }
  bool Lost() override { return open_ && options_.lost; }

  // Changeable while the line is attached (keep a raw pointer before handing
  // the line to the machine).
  ModemLineOptions& options() { return options_; }

  // What the terminal side last set, for tests.
  std::int32_t rate() const { return rate_; }
  int data_bits() const { return data_bits_; }
  char parity() const { return parity_; }
  int stop_bits() const { return stop_bits_; }
  bool rts() const { return rts_; }
  int open_count() const { return open_count_; }

 private:
  // Moves what the modem has sent by now into the receive buffer; while the
  // port is closed nobody listens and the bytes are lost, as on a real line.
  void Pump();

  Modem& modem_;
  platform::Clock& clock_;
  ModemLineOptions options_;
  bool open_ = false;
  int open_count_ = 0;
  std::deque<std::uint8_t> received_;
  std::int32_t rate_ = 0;
  int data_bits_ = 8;
  char parity_ = 'N';
  int stop_bits_ = 1;
  bool rts_ = false;
};

}  // namespace modemsim
