#include "strings/strings.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

namespace strings {

namespace {

constexpr std::size_t kMaxLength = 255;

bool IsDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }

int HexValue(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

String Replicate(const String& s, std::uint8_t n) {
  // The copies go straight into the result; once it holds 255 characters
  // further copies change nothing.  Printing pads every column with this, so
  // it must not rebuild the text once per copy.
  String r;
  std::size_t len = 0;
  const std::size_t piece = s.size();
  for (std::uint8_t i = 0; i < n && piece > 0 && len < kMaxLength; ++i) {
    std::size_t take = piece < kMaxLength - len ? piece : kMaxLength - len;
    std::memcpy(r.chars + len, s.chars, take);
    len += take;
  }
  r.length = static_cast<std::uint8_t>(len);
  return r;
}

String Spaces(std::uint8_t n) { return Replicate(" ", n); }

String LeftPart(const String& s, std::uint8_t n) { return String(s.view().substr(0, n)); }

String RightPart(const String& s, std::uint8_t n) {
  std::string_view v = s.view();
  if (n >= v.size()) return s;
  return String(v.substr(v.size() - n));
}

namespace {

// w fill characters followed by s, cut to its first 255 characters, of
// which the last w remain.  Built in place: printing runs every column of
// every entry through these, and the fill-then-cut would build three texts
// for each.
String AlignRight(const String& s, std::uint8_t w, std::uint8_t fill) {
  const std::size_t width = w;
  const std::size_t kept = std::min(s.size(), kMaxLength - width);  // of s, after the fill
  const std::size_t lead = width > kept ? width - kept : 0;
  const std::size_t from = kept > width ? kept - width : 0;
  String r;
  std::memset(r.chars, fill, lead);
  std::memcpy(r.chars + lead, s.chars + from, kept - from);
  r.length = w;
  return r;
}

// The first w characters of s followed by w spaces, cut to w.
String AlignLeft(const String& s, std::uint8_t w) {
  const std::size_t kept = std::min<std::size_t>(s.size(), w);
  String r;
  std::memcpy(r.chars, s.chars, kept);
  std::memset(r.chars + kept, ' ', w - kept);
  r.length = w;
  return r;
}

}  // namespace

String PadLeft(const String& s, std::uint8_t w) {
  if (w == 0) return s;
  return AlignRight(s, w, ' ');
}

String PadRight(const String& s, std::uint8_t w) {
  if (w == 0) return s;
  return AlignLeft(s, w);
}

String ZeroPad(const String& s, std::uint8_t w) { return AlignRight(s, w, '0'); }

String TrimRight(const String& s) {
  std::string_view v = s.view();
  while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
  return String(v);
}

String TrimLeft(const String& s) {
  // The text keeps its length: the leading spaces go to its end.  A text
  // of spaces only has nothing to move in front.
  std::string_view v = s.view();
  std::size_t lead = v.find_first_not_of(' ');
  if (lead == std::string_view::npos || lead == 0) return s;
  std::string r(v.substr(lead));
  r.append(lead, ' ');
  return String(r);
}

String Trim(const String& s) { return TrimRight(TrimLeft(s)); }

std::int32_t TextToInt(const String& s) {
  String t = Trim(s);
  std::string_view v = t.view();
  std::size_t i = 0;
  bool negative = false;
  if (i < v.size() && (v[i] == '+' || v[i] == '-')) {
    negative = v[i] == '-';
    ++i;
  }
  if (i < v.size() && v[i] == '$') {
    ++i;
    if (i == v.size()) return 0;
    // Beyond 32 bits a hexadecimal number takes the nearer bound, as a
    // decimal one does: $1FFFFFFFF is a very large number, not 0.  The
    // digits are still all checked.
    std::uint64_t value = 0;
    bool beyond = false;
    for (; i < v.size(); ++i) {
      int d = HexValue(static_cast<std::uint8_t>(v[i]));
      if (d < 0) return 0;
      value = value * 16 + static_cast<std::uint64_t>(d);
      if (value > 0xFFFFFFFFu) {
        beyond = true;
        value = 0x100000000u;  // stays above 32 bits, cannot overflow
      }
    }
    if (beyond) {
      return negative ? std::numeric_limits<std::int32_t>::min() : std::numeric_limits<std::int32_t>::max();
    }
    // The 32 bits are a two's-complement value; a minus sign negates it.
    auto bits = static_cast<std::uint32_t>(value);
    if (negative) bits = 0u - bits;
    return static_cast<std::int32_t>(bits);
  }
  if (i == v.size()) return 0;
  // A decimal number beyond 32 bits takes the nearer bound, as every
  // setting out of its range does: 99999999999 is a very large number, not
  // a text that is no number.  The digits are still all checked.
  const std::uint64_t limit = negative ? 2147483648u : 2147483647u;
  std::uint64_t magnitude = 0;
  for (; i < v.size(); ++i) {
    auto c = static_cast<std::uint8_t>(v[i]);
    if (!IsDigit(c)) return 0;
    magnitude = magnitude * 10 + (c - '0');
    if (magnitude > limit) magnitude = limit + 1;  // stays above the limit, cannot overflow
  }
  if (magnitude > limit) magnitude = limit;
  if (negative) return static_cast<std::int32_t>(0 - static_cast<std::int64_t>(magnitude));
  return static_cast<std::int32_t>(magnitude);
}

String IntToText(std::int32_t n) { return String(std::to_string(n)); }

std::uint8_t UpCaseChar(std::uint8_t c) {
  if (c >= 'a' && c <= 'z') return static_cast<std::uint8_t>(c - 'a' + 'A');
  switch (c) {
    case 0x81:  // ü
      return 0x9A;
    case 0x84:  // ä
      return 0x8E;
    case 0x94:  // ö
      return 0x99;
    default:
      return c;
  }
}

String UpperCase(const String& s) {
  String r = s;
  for (std::size_t i = 0; i < r.size(); ++i) r[i] = UpCaseChar(r[i]);
  return r;
}

}  // namespace strings
