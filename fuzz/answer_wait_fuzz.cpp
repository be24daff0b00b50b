// What the modem sends back is outside input: any bytes, in any amount,
// with the user's keys in between.  WaitForAnswer must keep its window at
// most 39 characters after every byte, return true exactly when the window
// holds the word, and otherwise only for ESC, a failure word or the time
// limit.  It runs on
// a virtual machine through the serial driver, through the FOSSIL driver or
// the UART, on a line of this file's own that plays the input.
//
// Input: byte 0 holds flags (bit 0 FOSSIL, bit 1 debug echo, bit 2 a word
// of the input's own, bits 3-4 its length less one, bits 6-7 the rate),
// byte 1 is the key marker, then the word's bytes if asked for, then the
// stream: a byte after the marker is a key, every other byte comes from the
// modem.  An ESC key is appended so that every run ends.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/configuration.h"
#include "dialogue/dialogue.h"
#include "pc/pc.h"
#include "testing/test_machine.h"
#include "serial/driver.h"

namespace {

[[noreturn]] void Fail(const char* what, std::string_view window) {
  std::fprintf(stderr, "answer_wait_fuzz: %s (window of %zu:", what, window.size());
  for (unsigned char c : window) std::fprintf(stderr, " %02X", c);
  std::fprintf(stderr, ")\n");
  std::abort();
}

struct Event {
  bool key;
  std::uint8_t byte;
};

// The far end: hands out the received bytes of the script a burst at a
// time, and between two bursts presses the keys that stand there.
class ScriptLine : public platform::SerialLine {
 public:
  ScriptLine(platform::Machine& machine, std::vector<Event> script)
      : machine_(machine), script_(std::move(script)) {}

  bool Open() override {
    open_ = true;
    return true;
  }
  void Close() override { open_ = false; }
  bool IsOpen() const override { return open_; }
  void SetLine(std::int32_t, int, char, int) override {}
  bool Write(std::uint8_t) override { return true; }
  int Read(std::uint8_t* buffer, int max) override {
    int n = 0;
    while (n < max && !pending_.empty()) {
      buffer[n++] = pending_.front();
      delivered.push_back(static_cast<char>(pending_.front()));
      pending_.pop_front();
    }
    return n;
  }
  int BytesWaiting() override { return static_cast<int>(pending_.size()); }
  int OutputPending() override { return 0; }
  void Drain() override {}
  void PurgeInput() override { pending_.clear(); }
  void PurgeOutput() override {}
  void SetDtr(bool) override {}
  void SetRts(bool) override {}
  bool Carrier() override { return false; }
  bool ClearToSend() override { return true; }

  void Tick() override {
    if (watch != nullptr && watch->length > 39) Fail("AnswerWindow holds more than 39 after a byte", watch->view());
    if (!playing || !open_ || !pending_.empty() || next_ >= script_.size()) return;
    if (script_[next_].key) {
      std::string keys;
      while (next_ < script_.size() && script_[next_].key) keys.push_back(static_cast<char>(script_[next_++].byte));
      machine_.PushKeys(keys);
      pressed += keys;
      return;
    }
    while (next_ < script_.size() && !script_[next_].key) pending_.push_back(script_[next_++].byte);
  }

  bool playing = false;
  const strings::CountedString<40>* watch = nullptr;
  std::string delivered;  // every byte the line handed over, in order
  std::string pressed;    // every key it pressed

 private:
  platform::Machine& machine_;
  std::vector<Event> script_;
  std::size_t next_ = 0;
  bool open_ = false;
  std::deque<std::uint8_t> pending_;
};

bool Holds(std::string_view window, std::string_view word) { return window.find(word) != std::string_view::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t flags = data[0];
  const std::uint8_t marker = data[1];
  std::size_t at = 2;
  std::string word = "OK";
  if ((flags & 4) != 0) {
    std::size_t len = 1 + ((flags >> 3) & 3);
    if (size < at + len) return 0;
    word.assign(reinterpret_cast<const char*>(data + at), len);
    at += len;
  }
  std::vector<Event> script;
  for (; at < size; ++at) {
    if (data[at] == marker && at + 1 < size) {
      script.push_back({true, data[++at]});
    } else {
      script.push_back({false, data[at]});
    }
  }
  script.push_back({true, 0x1B});

  static constexpr std::int32_t kRates[4] = {2400, 300, 19200, 115200};

  platform::TestMachine tm;
  platform::Machine& m = tm.machine();
  auto owned = std::make_unique<ScriptLine>(m, std::move(script));
  ScriptLine& line = *owned;
  m.pc().AttachLine(1, std::move(owned));
  m.pc().fossil_installed = (flags & 1) != 0;

  serial::Driver port(m);
  config::Configuration config;
  config::SetDefaults(config);
  config.ComPort = 1;
  config.ComBaud = kRates[flags >> 6];
  dialogue::Dialogue d(m, port, config);
  dialogue::SilentProgress progress;
  d.DebugMode = (flags & 2) != 0;
  line.watch = &d.AnswerWindow;

  dialogue::Answer answer;
  bool returned = false;
  int code = tm.Run([&] {
    port.DetectMultitasker();
    port.InitSerialDriver();
    if (!port.OpenPort(1, config.ComBaud)) Fail("the port did not open", {});
    port.PurgeInput();
    line.playing = true;
    answer = dialogue::WaitForAnswer(d, progress, strings::String(std::string_view(word)));
    returned = true;
    port.ClosePort();
  });
  if (code != 0 || !returned) Fail("the wait ended the program", {});

  const std::string_view window = d.AnswerWindow.view();
  if (d.AnswerWindow.length > 39) Fail("AnswerWindow holds more than 39", window);
  const bool result = answer.heard;
  if (result != Holds(window, word)) Fail("the result does not tell whether the window holds the word", window);
  bool failure_word = false;
  for (std::string_view w : {"BUSY", "ERROR", "NO CARRIER", "NO DIALTONE", "NO ANSWER", "DELAYED",
                             "BLACKLISTED"}) {
    failure_word |= Holds(window, w);
  }
  if (!result && answer.last_key != 0x1B && !failure_word &&
      answer.end != dialogue::AnswerEnd::kTimeLimit)
    Fail("the wait failed without ESC, a failure word or the time limit", window);
  // The window is the latest received bytes, in the order they came.
  if (!Holds(line.delivered, window)) Fail("the window is not a piece of what the modem sent", window);
  if (answer.last_key != '*' &&
      line.pressed.find(static_cast<char>(answer.last_key)) == std::string::npos)
    Fail("the last key is no key that was pressed", window);
  return 0;
}
