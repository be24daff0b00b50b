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

// Text for a file or a log keeps its layout codes; text drawn for a person
// shows every byte as the screen does, so no control code reaches the
// terminal.
TEST(Cp437ToUtf8Test, TextKeepsCodesBelow80hAndGlyphsDrawEveryByte) {
  struct Case {
    const char* name;
    std::string cp437;
    std::string text;
    std::string glyphs;
  };
  const std::vector<Case> cases = {
      {"letters", "M\x81ller", "M\u00fcller", "M\u00fcller"},
      {"line end and form feed", "a\r\n\f", "a\r\n\f", "a\u266a\u25d9\u2640"},
      {"escape and bell", "\x1b[\x07", "\x1b[\x07", "\u2190[\u2022"},
      {"00h, 7Fh and FFh", std::string("\0\x7f\xff", 3), std::string("\0\x7f\u00a0", 4), " \u2302\u00a0"},
      {"frame", "\xc9\xcd\xbb", "\u2554\u2550\u2557", "\u2554\u2550\u2557"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Cp437TextToUtf8(c.cp437), c.text) << c.name;
    EXPECT_EQ(Cp437GlyphsToUtf8(c.cp437), c.glyphs) << c.name;
  }
}

}  // namespace
}  // namespace platform
