// Terminal input is the user's keyboard as a terminal reports it: raw
// bytes (UTF-8 and escape sequences) when the program reads the terminal
// itself, or what curses made of them.  Whatever comes, the program must
// get whole PC key codes: a 0 is always followed by a scan code, and a
// sequence that names no key is swallowed, never typed as letters.
//
// Input: byte 0 is the pause marker, byte 1 splits the rest into a raw half
// and a curses half, byte 2 sets the lone-ESC delay.
//   raw half:    every byte is fed with FeedByte, except the marker, whose
//                next byte q makes a pause of 2*q ms (InputPaused).
//   curses half: records of a tag byte and its operands (see FeedCurses).
// Afterwards one escape sequence made from the input's last bytes is fed to
// a fresh decoder and its output checked against the keys that exist.
#define NCURSES_WIDECHAR 1
#include <curses.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "host/key_decoder.h"

namespace {

using platform::KeyDecoder;
using platform::KeyModifier;
using platform::PcKey;

[[noreturn]] void Fail(const char* what, std::string_view out) {
  std::fprintf(stderr, "key_decoder_fuzz: %s (output:", what);
  for (unsigned char c : out) std::fprintf(stderr, " %02X", c);
  std::fprintf(stderr, ")\n");
  std::abort();
}

// Every scan code a PC keyboard gives for a key without a character.
const std::set<int>& ScanCodes() {
  static const std::set<int> codes = [] {
    std::set<int> s;
    for (int k = static_cast<int>(PcKey::kUp); k <= static_cast<int>(PcKey::kF12); ++k) {
      for (int m = 0; m < 4; ++m) {
        int code = platform::ScanCode(static_cast<PcKey>(k), static_cast<KeyModifier>(m));
        if (code >= 0) s.insert(code);
      }
    }
    s.insert(0x03);  // Ctrl-@
    s.insert(0x0F);  // Shift-Tab
    return s;
  }();
  return codes;
}

// What one call delivered must be whole keys.
void CheckWholeKeys(std::string_view out) {
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i] != '\0') continue;
    if (i + 1 >= out.size()) Fail("a 0 without its scan code", out);
    int scan = static_cast<unsigned char>(out[i + 1]);
    if (ScanCodes().count(scan) == 0) Fail("a 0 followed by no scan code of the PC keyboard", out);
    ++i;
  }
}

struct Reader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  bool More() const { return at < size; }
  std::uint8_t Byte() { return at < size ? data[at++] : 0; }
};

void FeedRaw(KeyDecoder& decoder, Reader in, std::uint8_t marker) {
  std::string out;
  while (in.More()) {
    std::uint8_t b = in.Byte();
    out.clear();
    if (b == marker) {
      int quiet = 2 * in.Byte();
      decoder.InputPaused(quiet, out);
      CheckWholeKeys(out);
      if (quiet >= KeyDecoder::kBrokenSequenceMs && decoder.Pending()) {
        Fail("a long pause left a sequence waiting", out);
      }
      continue;
    }
    bool was_pending = decoder.Pending();
    decoder.FeedByte(b, out);
    CheckWholeKeys(out);
    if (!was_pending) {
      if (b >= 0x20 && b < 0x7F && out != std::string(1, static_cast<char>(b))) {
        Fail("a printable character was not delivered as itself", out);
      }
      if (b == 0x1B && (!out.empty() || !decoder.Pending())) Fail("ESC did not start a sequence", out);
    }
  }
}

// Curses records: tag & 7 picks
//   0: FeedChar(a byte)            1: FeedChar(a 24-bit code point)
//   2: FeedKeyCode(KEY_MIN + byte)  3: FeedKeyCode(any 16-bit code)
//   4: InputPaused(2 * byte)        5: MapKeyCode(KEY_MAX + byte, key, mod)
//   6: FeedChar(ESC)                7: FeedChar(a byte of a CSI: '[' or 0..9;)
void FeedCurses(KeyDecoder& decoder, Reader in) {
  std::string out;
  while (in.More()) {
    std::uint8_t tag = in.Byte();
    out.clear();
    switch (tag & 7) {
      case 0:
        decoder.FeedChar(in.Byte(), out);
        break;
      case 1: {
        char32_t cp = in.Byte();
        cp = cp << 8 | in.Byte();
        cp = cp << 8 | in.Byte();
        decoder.FeedChar(cp, out);
        break;
      }
      case 2:
        decoder.FeedKeyCode(KEY_MIN + in.Byte(), out);
        break;
      case 3: {
        int code = in.Byte();
        code = code << 8 | in.Byte();
        decoder.FeedKeyCode(code, out);
        break;
      }
      case 4:
        decoder.InputPaused(2 * in.Byte(), out);
        break;
      case 5: {
        int code = KEY_MAX + in.Byte();
        auto key = static_cast<PcKey>(in.Byte() % (static_cast<int>(PcKey::kF12) + 1));
        auto mod = static_cast<KeyModifier>(in.Byte() % 4);
        decoder.MapKeyCode(code, key, mod);
        break;
      }
      case 6:
        decoder.FeedChar(0x1B, out);
        break;
      case 7: {
        static constexpr char kCsiBytes[] = "[0123456789;";
        decoder.FeedChar(static_cast<unsigned char>(kCsiBytes[in.Byte() % 12]), out);
        break;
      }
    }
    CheckWholeKeys(out);
  }
}

// ESC [ params final, or ESC O params final, with params of digits and ";"
// only: either it names a key (one key comes out) or nothing comes out.
void CheckSequence(const std::uint8_t* tail, std::size_t n) {
  if (n < 3) return;
  bool ss3 = (tail[0] & 1) != 0;
  std::size_t count = static_cast<std::size_t>(tail[0] >> 1) % 33;  // more is swallowed whole
  if (count > n - 2) count = n - 2;
  std::string params;
  for (std::size_t i = 0; i < count; ++i) params.push_back("0123456789;"[tail[1 + i] % 11]);
  char final_byte = static_cast<char>(0x40 + tail[1 + count] % 0x3F);

  const std::string_view kCursorFinals = "ABCDHFEGPQRS";
  std::string expect;  // "key" for one extended key, a character, or nothing
  bool one_key = false;
  if (!ss3) {
    if (kCursorFinals.find(final_byte) != std::string_view::npos) one_key = true;
    if (final_byte == 'Z' && params.empty()) one_key = true;
    if (final_byte == '~') {
      std::string first = params.substr(0, params.find(';'));
      while (first.size() > 1 && first[0] == '0') first.erase(0, 1);
      static const std::set<std::string> kTildeKeys = {"1",  "2",  "3",  "4",  "5",  "6",  "7",
                                                       "8",  "11", "12", "13", "14", "15", "17",
                                                       "18", "19", "20", "21", "23", "24"};
      if (kTildeKeys.count(first) != 0) one_key = true;
    }
  } else {
    if (kCursorFinals.find(final_byte) != std::string_view::npos) one_key = true;
    const std::string_view kKeypadFinals = "MjklmnopqrstuvwxyX";
    if (!one_key && params.empty() && kKeypadFinals.find(final_byte) != std::string_view::npos) {
      expect = "char";
    }
  }

  KeyDecoder decoder;
  std::string out;
  decoder.FeedByte(0x1B, out);
  decoder.FeedByte(ss3 ? 'O' : '[', out);
  for (char c : params) decoder.FeedByte(static_cast<std::uint8_t>(c), out);
  // ESC [ [ is the Linux console's function-key prefix: it waits for one
  // more byte, which is no part of this check.
  if (!ss3 && params.empty() && final_byte == '[') return;
  decoder.FeedByte(static_cast<std::uint8_t>(final_byte), out);
  CheckWholeKeys(out);
  if (decoder.Pending()) Fail("a complete sequence left the decoder waiting", out);
  if (one_key) {
    if (out.size() != 2 || out[0] != '\0') Fail("a key's sequence did not give exactly that key", out);
  } else if (expect == "char") {
    if (out.size() != 1 || out[0] == '\0') Fail("a keypad sequence did not give one character", out);
  } else if (!out.empty()) {
    Fail("a sequence that names no key leaked into the input", out);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::uint8_t marker = data[0];
  const std::size_t body = size - 3;
  const std::size_t raw_len = body * data[1] / 255;
  const int esc_delay = (data[2] % 4) * 25;

  KeyDecoder raw(esc_delay);
  FeedRaw(raw, Reader{data + 3, raw_len}, marker);

  KeyDecoder curses(0);
  FeedCurses(curses, Reader{data + 3 + raw_len, body - raw_len});

  std::size_t tail = size < 40 ? size : 40;
  CheckSequence(data + size - tail, tail);
  return 0;
}
