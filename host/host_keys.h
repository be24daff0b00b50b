// Where the keys of a real run come from: the terminal through curses, or
// standard input when it is not the terminal curses draws on.
#pragma once

#include <termios.h>

#include <cstdint>

#include "host/key_decoder.h"
#include "host/terminal_view.h"
#include "machine/machine.h"

namespace platform {

// Keys typed on the terminal that the view draws on, read through curses.
class TerminalKeys : public KeySource {
 public:
  explicit TerminalKeys(const TerminalView& view);
  void Pump(std::deque<std::uint8_t>& queue) override;
  bool Ended() const override { return false; }
  int Fd() const override { return 0; }
  std::int64_t NextDueMs() const override;

 private:
  const TerminalView& view_;
  KeyDecoder decoder_;
  std::int64_t last_input_ms_ = 0;
  bool more_ = false;  // curses may still hold input read ahead
};

// Standard input as keys.  From a pipe or a file its bytes are the key
// codes as they come (CP437, no decoding), and its end means no key will
// ever come again.  From a terminal without curses (the output goes to a
// transcript) the terminal is put in character mode and what it sends is
// decoded as on the curses keyboard.
class StreamKeys : public KeySource {
 public:
  explicit StreamKeys(int fd);
  ~StreamKeys() override;
  StreamKeys(const StreamKeys&) = delete;
  StreamKeys& operator=(const StreamKeys&) = delete;

  void Pump(std::deque<std::uint8_t>& queue) override;
  bool Ended() const override { return ended_; }
  int Fd() const override { return ended_ ? -1 : fd_; }
  std::int64_t NextDueMs() const override;

 private:
  int fd_;
  bool terminal_ = false;
  termios saved_modes_{};
  KeyDecoder decoder_{25};
  std::int64_t last_input_ms_ = 0;
  bool ended_ = false;
};

}  // namespace platform
