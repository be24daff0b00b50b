/*
 * Converts text between UTF-8 and single code page 437 bytes, in both directions by way of the
 * Unicode code point, and builds counted texts that stay within 255 characters.
 */
#include "strings/counted_string.h"

#include "platform/cp437.h"

namespace strings {

std::string Utf8ToCp437(std::u8string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    auto b = static_cast<unsigned char>(utf8[i]);
    char32_t cp = 0;
    int extra = 0;
    if (b < 0x80) {
      cp = b;
    } else if ((b & 0xE0) == 0xC0) {
      cp = b & 0x1F;
      extra = 1;
    } else if ((b & 0xF0) == 0xE0) {
      cp = b & 0x0F;
      extra = 2;
    } else if ((b & 0xF8) == 0xF0) {
      cp = b & 0x07;
      extra = 3;
    } else {
      out.push_back('?');
      ++i;
      continue;
    }
    ++i;
    for (int k = 0; k < extra && i < utf8.size(); ++k, ++i) {
      // Each further byte adds six bits: ü is 0xC3 0xBC, so cp starts as 3 and becomes (3 << 6) |
      // 0x3C = 0xFC.
      cp = (cp << 6) | (static_cast<unsigned char>(utf8[i]) & 0x3F);
    }
    // A negative code stands for the whole sequence, so the three bytes of € give one '?'.
    int code = cp < 0x80 ? static_cast<int>(cp) : platform::UnicodeToCp437(cp);
    out.push_back(code < 0 ? '?' : static_cast<char>(code));
  }
  return out;
}

std::string Cp437ToUtf8(std::string_view cp437) {
  std::string out;
  out.reserve(cp437.size());
  for (char c : cp437) {
    auto b = static_cast<unsigned char>(c);
    char32_t cp = b < 0x80 ? b : platform::kCp437ToUnicode[b];
    platform::AppendUtf8(out, cp);
  }
  return out;
}

String operator+(const String& a, const String& b) {
  String r = a;
  // size() is at most 255, so room cannot wrap; 200 characters in a leave room for 55 of b.
  std::size_t room = 255 - r.size();
  std::size_t n = b.size() < room ? b.size() : room;
  std::memcpy(r.chars + r.size(), b.chars, n);
  r.length = static_cast<std::uint8_t>(r.size() + n);
  return r;
}

String Chr(std::uint8_t c) {
  String r;
  r.chars[0] = c;
  r.length = 1;
  return r;
}

}  // namespace strings
