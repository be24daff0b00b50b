// Number texts come from the configuration file, the command line and the
// line inputs.  TextToInt is checked against an independent reading of the
// number rules, and IntToText against the standard library, with the round
// trip TextToInt(IntToText(n)) == n.
//
// Input: the first four bytes are n (little endian) for the round trip;
// the whole input, cut to 255 characters, is the text for TextToInt.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "strings/counted_string.h"
#include "strings/strings.h"

namespace {

using strings::String;

[[noreturn]] void Fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "text_to_int_fuzz: %s (text of %zu bytes:", what, text.size());
  for (unsigned char c : text) std::fprintf(stderr, " %02X", c);
  std::fprintf(stderr, ")\n");
  std::abort();
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The number a text stands for: blanks (spaces only) around it, an
// optional sign, then decimal digits or "$" and hexadecimal digits (within
// 32 bits read as two's complement, then negated for "-"); either beyond
// 32 bits is the nearer bound.  Anything else is 0.
std::int32_t ExpectedNumber(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return 0;
  if (s.front() == '$') {
    s.remove_prefix(1);
    if (s.empty()) return 0;
    // Beyond 32 bits the nearer bound, as for decimals.
    std::uint64_t v = 0;
    bool beyond = false;
    for (char c : s) {
      int d = HexDigit(c);
      if (d < 0) return 0;
      v = v * 16 + static_cast<std::uint64_t>(d);
      if (v > 0xFFFFFFFFull) {
        beyond = true;
        v = 0;
      }
    }
    if (beyond) return negative ? INT32_MIN : INT32_MAX;
    auto bits = static_cast<std::uint32_t>(v);
    if (negative) bits = 0u - bits;
    return static_cast<std::int32_t>(bits);
  }
  // Beyond 32 bits the nearer bound.
  std::int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + (c - '0');
    if (v > 2147483648LL) v = 2147483649LL;
  }
  if (negative) v = v > 2147483648LL ? -2147483648LL : -v;
  if (v > 2147483647LL) v = 2147483647LL;
  return static_cast<std::int32_t>(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view all(reinterpret_cast<const char*>(data), size);
  std::string_view text = all.substr(0, String::Capacity());

  const String s(text);
  if (strings::TextToInt(s) != ExpectedNumber(text)) Fail("TextToInt differs from the number rules", text);

  if (size >= 4) {
    std::uint32_t bits = static_cast<std::uint32_t>(data[0]) | static_cast<std::uint32_t>(data[1]) << 8 |
                         static_cast<std::uint32_t>(data[2]) << 16 | static_cast<std::uint32_t>(data[3]) << 24;
    auto n = static_cast<std::int32_t>(bits);
    const String written = strings::IntToText(n);
    if (written.view() != std::to_string(n)) Fail("IntToText is not the shortest decimal form", written.view());
    if (strings::TextToInt(written) != n) Fail("TextToInt(IntToText(n)) != n", written.view());

    // The same number with what a user or the setup program may put around
    // it: blanks, a plus sign, leading zeros.  The fifth byte chooses.
    std::uint8_t form = size >= 5 ? data[4] : 0;
    std::string decorated(written.view());
    if ((form & 1) != 0 && n >= 0) decorated.insert(0, "+");
    if ((form & 2) != 0) {
      std::size_t digits_at = decorated[0] == '-' || decorated[0] == '+' ? 1 : 0;
      decorated.insert(digits_at, static_cast<std::size_t>(form >> 4), '0');
    }
    if ((form & 4) != 0) decorated.insert(0, static_cast<std::size_t>((form >> 3) & 7), ' ');
    if ((form & 8) != 0) decorated.append(static_cast<std::size_t>((form >> 5) & 7), ' ');
    if (strings::TextToInt(String(decorated)) != n) Fail("a decorated number reads differently", decorated);
  }
  return 0;
}
