// The line input takes whatever the user types.  EditLine is run on key
// streams with any field length, an initial text up to 255 characters
// (longer than the field, too), the dialler's sets or a set from the input,
// with and without upper-casing and masking, at any place of any window;
// its result is checked against the line input's rules played out on the
// same keys, and against the invariants: at most 255 characters, at most
// MaxLength when the initial text fitted, and no character outside the set
// but those that the initial text brought.
//
// Input: MaxLength, flags, Column, Row, window, initial length n, n bytes of
// the initial text, 32 bytes of a set when the flags ask for one, then the
// keys.  A carriage return is appended so the input ends.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "testing/test_machine.h"
#include "screen/toolkit.h"
#include "strings/strings.h"

namespace {

using screen::CharSet;
using strings::String;

[[noreturn]] void Fail(const char* what, std::string_view got, std::string_view want = {}) {
  std::fprintf(stderr, "editline_fuzz: %s\n  got :", what);
  for (unsigned char c : got) std::fprintf(stderr, " %02X", c);
  std::fprintf(stderr, "\n  want:");
  for (unsigned char c : want) std::fprintf(stderr, " %02X", c);
  std::fprintf(stderr, "\n");
  std::abort();
}

struct Reader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  std::uint8_t Byte() { return at < size ? data[at++] : 0; }
};

// The line input's rules on the same keys; nothing when the keys run out
// before Enter.
std::optional<std::string> Model(std::string_view keys, std::uint8_t max_length, std::string text,
                                 const CharSet& allowed, bool upper) {
  std::size_t p = text.size() + 1;
  std::size_t i = 0;
  auto next = [&]() -> std::optional<std::uint8_t> {
    if (i >= keys.size()) return std::nullopt;
    return static_cast<std::uint8_t>(keys[i++]);
  };
  for (;;) {
    auto key = next();
    if (!key) return std::nullopt;
    std::uint8_t k = upper ? strings::UpCaseChar(*key) : *key;
    if (k == 0) {
      auto s = next();
      if (!s) return std::nullopt;
      if (*s == 0x4B && p > 1) --p;
      else if (*s == 0x4D && p < text.size() + 1) ++p;
      else if (*s == 0x53 && p <= text.size()) text.erase(p - 1, 1);
    } else if (k == 0x08 || k == 0x7F) {
      if (p > 1) text.erase(--p - 1, 1);
    } else if (k == 0x0D) {
      return text;
    } else if (k == 0x1B) {
      text.clear();
      p = 1;
    } else if (allowed.Contains(k) && text.size() < max_length) {
      text.insert(p - 1, 1, static_cast<char>(k));
      ++p;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static platform::TestMachine tm;
  platform::Machine& m = tm.machine();
  platform::Console& c = m.console;

  Reader in{data, size};
  const std::uint8_t max_length = in.Byte();
  const std::uint8_t flags = in.Byte();
  const std::uint8_t column = in.Byte();
  const std::uint8_t row = in.Byte();
  const std::uint8_t window = in.Byte();
  const std::size_t initial_length = in.Byte();
  std::string initial;
  for (std::size_t i = 0; i < initial_length && in.at < in.size; ++i) initial.push_back(static_cast<char>(in.Byte()));

  CharSet allowed;
  switch (flags & 3) {
    case 0: allowed = screen::DigitSet; break;
    case 1: allowed = screen::TextSet; break;
    case 2:
      for (auto& b : allowed.bits) b = in.Byte();
      break;
    case 3: break;  // nothing may be typed
  }
  const bool upper = (flags & 4) != 0;
  // Any value other than 1 means no conversion.
  const std::uint8_t upper_arg = upper ? 1 : static_cast<std::uint8_t>(flags & 0xF0);
  const bool masked = (flags & 8) != 0;
  const std::uint8_t filler = (flags & 0x10) != 0 ? 0x5F : 0xFA;

  std::string keys(reinterpret_cast<const char*>(data + in.at), size - in.at);
  keys.push_back('\r');

  // The whole screen, or a window whose corners come from the input (an
  // invalid one is ignored and leaves the whole screen).
  // A blank page, put straight into video memory: clearing cell by cell
  // would cost more than the line input itself.
  static const std::array<std::uint8_t, platform::Console::kPageBytes> kBlank = [] {
    std::array<std::uint8_t, platform::Console::kPageBytes> page{};
    for (std::size_t i = 0; i < page.size(); i += 2) {
      page[i] = ' ';
      page[i + 1] = 0x07;
    }
    return page;
  }();
  c.SetWindow(1, 1, 80, 25);
  c.SetTextAttr(0x07);
  std::memcpy(c.VideoMemory(), kBlank.data(), kBlank.size());
  if (window != 0) {
    int left = 1 + (window & 0x0F) * 4, top = 1 + ((window >> 4) & 7) * 3;
    int right = left + (window & 0x30) + 2, bottom = top + ((window >> 6) & 3) * 2;
    c.SetWindow(left, top, right, bottom);
  }
  const int win_left = c.WindowLeft(), win_top = c.WindowTop();
  const int win_right = c.WindowRight(), win_bottom = c.WindowBottom();
  if (flags & 0x20) c.SetTextAttr(0x1F);
  const std::uint8_t attr = c.TextAttr();

  m.key_queue().clear();
  m.PushKeys(keys);
  m.exit_code = 0;
  String result;
  bool returned = false;
  screen::Toolkit ui(m);
  int code = tm.Run([&] {
    result = screen::EditLine(ui, column, row, max_length, String(initial), allowed, upper_arg, filler, masked);
    returned = true;
  });

  const auto want = Model(keys, max_length, initial, allowed, upper);
  if (!returned) {
    if (code != platform::kBreakExitCode) Fail("EditLine ended the program with an unexpected code", {});
    if (want) Fail("EditLine did not return on Enter", {}, *want);
    return 0;
  }
  if (!want) Fail("EditLine returned though the keys ran out before Enter", result.view());
  if (result.view() != *want) Fail("EditLine's text differs from the line input's rules", result.view(), *want);

  if (result.length > String::Capacity()) Fail("the text is longer than 255", result.view());
  if (initial.size() <= max_length && result.size() > max_length) Fail("the text grew beyond MaxLength", result.view());
  int from_initial[256] = {};
  for (unsigned char ch : initial) ++from_initial[ch];
  for (unsigned char ch : result.view()) {
    if (!allowed.Contains(ch) && --from_initial[ch] < 0) Fail("a character outside the set got in", result.view());
  }

  // Only the field's row of the window changes, nothing outside the window,
  // and the window and attribute stay as they were.
  if (c.WindowLeft() != win_left || c.WindowTop() != win_top || c.WindowRight() != win_right ||
      c.WindowBottom() != win_bottom)
    Fail("EditLine changed the text window", {});
  if (c.TextAttr() != attr) Fail("EditLine changed the attribute", {});
  const int field_y = win_top + row - 1;
  const std::uint8_t* page = c.VideoMemory();
  for (int y = 1; y <= 25; ++y) {
    const std::size_t at = static_cast<std::size_t>((y - 1) * 160);
    if (y != field_y) {
      if (std::memcmp(page + at, kBlank.data() + at, 160) != 0) Fail("EditLine wrote outside its field's row", {});
      continue;
    }
    const std::size_t from = at + static_cast<std::size_t>((win_left - 1) * 2);
    const std::size_t to = at + static_cast<std::size_t>(win_right * 2);
    if (std::memcmp(page + at, kBlank.data() + at, from - at) != 0 ||
        std::memcmp(page + to, kBlank.data() + to, at + 160 - to) != 0)
      Fail("EditLine wrote outside its window", {});
  }
  // The field shows the text (or one * per character) from Column on, up
  // to the window's right edge.
  if (column >= 1 && row >= 1 && column <= win_right - win_left + 1 && row <= win_bottom - win_top + 1) {
    for (std::size_t i = 0; i < result.size(); ++i) {
      int x = win_left + column - 1 + static_cast<int>(i);
      if (x > win_right) break;
      std::uint8_t shown = c.CellAt(x, field_y).ch;
      std::uint8_t expect = masked ? static_cast<std::uint8_t>('*') : result[i];
      if (shown != expect) Fail("the field does not show the text", result.view());
    }
  }
  return 0;
}
