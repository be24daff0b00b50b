#include "machine/cp437.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace platform {
namespace {

// Each broken sequence costs its first byte only: what follows it is read
// afresh, so one bad byte never swallows a good character after it.
TEST(DecodeUtf8Test, ABrokenSequenceGivesNothingAndMovesOneByte) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<char32_t> cp;
    std::size_t next;
  };
  const std::vector<Case> cases = {
      {"ascii", "a", U'a', 1},
      {"two bytes", "\xC3\xA4x", U'\u00E4', 2},
      {"three bytes", "\xE2\x82\xAC", U'\u20AC', 3},
      {"four bytes", "\xF0\x9F\x98\x80", U'\U0001F600', 4},
      {"stray continuation byte", "\x80" "a", std::nullopt, 1},
      {"lead byte F8h", "\xF8" "a", std::nullopt, 1},
      {"cut short at the end", "\xE2\x82", std::nullopt, 1},
      {"lead byte before a letter", "\xC3x", std::nullopt, 1},
      {"overlong slash", "\xC0\xAF", std::nullopt, 1},
      {"overlong three bytes", "\xE0\x80\xAF", std::nullopt, 1},
      {"surrogate", "\xED\xA0\x80", std::nullopt, 1},
      {"above 10FFFFh", "\xF4\x90\x80\x80", std::nullopt, 1},
  };
  for (const Case& c : cases) {
    std::size_t at = 0;
    EXPECT_EQ(DecodeUtf8(c.text, at), c.cp) << c.name;
    EXPECT_EQ(at, c.next) << c.name;
  }
}

}  // namespace
}  // namespace platform
