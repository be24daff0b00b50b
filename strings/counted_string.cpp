/*
 * Passes UTF-8 and code page 437 conversions to the platform layer, and builds joined and
 * one-character strings by setting bytes and length directly.
 */
#include "strings/counted_string.h"

#include "machine/cp437.h"

namespace strings {

std::string Utf8ToCp437(std::u8string_view utf8) {
  return platform::Utf8TextToCp437(std::string_view(reinterpret_cast<const char*>(utf8.data()), utf8.size()));
}

std::string Cp437ToUtf8(std::string_view cp437) { return platform::Cp437TextToUtf8(cp437); }

String operator+(const String& a, const String& b) {
  String r = a;
  // size() is capped at 255, so this cannot wrap; after 250 characters in a, only 5 of b fit.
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
