/*
 * Joins the program's serial port to the simulated modem without a thread: received bytes move
 * only when a call pumps them. Pump brings the modem up to the clock's monotonic time and queues
 * its output, which Read then hands out.
 */
#include "tools/modem_line.h"

#include <algorithm>

namespace modemsim {

ModemLine::ModemLine(Modem& modem, platform::Clock& clock, ModemLineOptions options)
    : modem_(modem), clock_(clock), options_(options) {}

bool ModemLine::Open() {
  if (!options_.can_open) return false;
  // Whatever the modem said while the port was closed went unheard.
  Pump();
  // Set only after the pump, which drops the old output because the port still counts as closed.
  open_ = true;
  ++open_count_;
  return true;
}

void ModemLine::Close() {
  Pump();
  open_ = false;
  received_.clear();
}

void ModemLine::SetLine(std::int32_t rate, int data_bits, char parity, int stop_bits) {
  rate_ = rate;
  data_bits_ = data_bits;
  parity_ = parity;
  stop_bits_ = stop_bits;
}

bool ModemLine::Write(std::uint8_t byte) {
  if (!open_ || options_.lost) return false;
  modem_.Receive(byte, clock_.MonotonicMs());
  return true;
}

int ModemLine::Read(std::uint8_t* buffer, int max) {
  Pump();
  int count = 0;
  // With five bytes queued and a max of 3, returns 3 and leaves two for the next call.
  while (count < max && !received_.empty()) {
    buffer[count++] = received_.front();
    received_.pop_front();
  }
  return count;
}

int ModemLine::BytesWaiting() {
  Pump();
  return static_cast<int>(received_.size());
}

void ModemLine::PurgeInput() {
  // Without this pump, bytes already due would escape the purge and turn up in the next Read.
  Pump();
  received_.clear();
}

void ModemLine::SetDtr(bool on) { modem_.SetDtr(on, clock_.MonotonicMs()); }

void ModemLine::Tick() { Pump(); }

void ModemLine::Pump() {
  modem_.Advance(clock_.MonotonicMs());
  if (!modem_.HasOutput()) return;
  const std::string bytes = modem_.TakeOutput();
  if (!open_ || options_.lost) return;
  for (char c : bytes) received_.push_back(static_cast<std::uint8_t>(c));
}

}  // namespace modemsim
