// A serial line for tests on the virtual machine: the test feeds what the
// far end sends and reads what the program sent, the modem inputs are plain
// fields.  Keep a raw pointer before handing it to Pc::AttachLine.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "machine/serial_line.h"

namespace platform {

struct LineSetting {
  std::int32_t rate;
  int data_bits;
  char parity;
  int stop_bits;
  bool operator==(const LineSetting&) const = default;
};

class FakeSerialLine : public SerialLine {
 public:
  bool can_open = true;
  bool carrier = false;
  bool clear_to_send = true;
  bool takes_bytes = true;
  int output_pending = 0;
  bool lost = false;
  LineOpenError open_error{LineFailure::kInUse, "/dev/fake", "busy"};

  std::deque<std::uint8_t> incoming;  // sent by the far end, not yet read
  std::string sent;                   // what the program sent
  std::vector<LineSetting> settings;
  bool dtr = false, rts = false;
  int opens = 0, closes = 0, drains = 0, input_purges = 0, output_purges = 0;
  int open_attempts = 0;  // successful or not

  void FarEndSends(std::string_view bytes) {
    for (char c : bytes) incoming.push_back(static_cast<std::uint8_t>(c));
  }

  bool Open() override {
    ++open_attempts;
    if (!can_open) return false;
    open_ = true;
    ++opens;
    return true;
  }
  void Close() override {
    open_ = false;
    ++closes;
  }
  bool IsOpen() const override { return open_; }
  void SetLine(std::int32_t rate, int data_bits, char parity, int stop_bits) override {
    settings.push_back({rate, data_bits, parity, stop_bits});
  }
  bool Write(std::uint8_t byte) override {
    if (!open_ || !takes_bytes) return false;
    sent.push_back(static_cast<char>(byte));
    return true;
  }
  int Read(std::uint8_t* buffer, int max) override {
    int n = 0;
    while (open_ && n < max && !incoming.empty()) {
      buffer[n++] = incoming.front();
      incoming.pop_front();
    }
    return n;
  }
  int BytesWaiting() override { return open_ ? static_cast<int>(incoming.size()) : 0; }
  int OutputPending() override { return output_pending; }
  void Drain() override { ++drains; }
  void PurgeInput() override {
    incoming.clear();
    ++input_purges;
  }
  void PurgeOutput() override { ++output_purges; }
  void SetDtr(bool on) override { dtr = on; }
  void SetRts(bool on) override { rts = on; }
  bool Carrier() override { return carrier; }
  bool ClearToSend() override { return clear_to_send; }
  LineOpenError OpenError() const override { return open_error; }
  bool Lost() override { return open_ && lost; }

 private:
  bool open_ = false;
};

}  // namespace platform
