/*
 * Checks the text functions through tables of inputs and expected results, and through loops where
 * a table would be too small. S() turns each result into a std::string before it is compared. The
 * alignment test builds its expected values from Replicate, LeftPart and RightPart, so it relies
 * on the earlier tests that pin those three down. The limit of 255 characters, the width 0 and the
 * empty text come up again and again, because the functions differ there.
 */
#include "strings/strings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace strings {
namespace {

// Gives expectations the whole content as a std::string, which compares by value and prints as
// text on failure.
std::string S(const String& s) { return s.str(); }

TEST(StringsTest, ReplicateStopsAt255Characters) {
  EXPECT_EQ(S(Replicate("ab", 3)), "ababab");
  String long_text = Replicate("ab", 200);
  EXPECT_EQ(long_text.size(), 255u);
  std::string expected;
  // 128 copies make 256 characters, one over the limit; the cut to 255 drops the last b.
  for (int i = 0; i < 128; ++i) expected += "ab";
  expected.resize(255);  // ends in the first character of the text
  EXPECT_EQ(S(long_text), expected);
  EXPECT_EQ(S(Replicate("ab", 0)), "");
  EXPECT_EQ(S(Replicate("", 200)), "");
  EXPECT_EQ(S(Replicate("x", 255)), std::string(255, 'x'));
  EXPECT_EQ(S(Spaces(4)), "    ");
  EXPECT_EQ(S(Spaces(0)), "");
}

TEST(StringsTest, LeftAndRightParts) {
  struct Case {
    const char* s;
    std::uint8_t n;
    const char* left;
    const char* right;
  };
  // A width equal to or beyond the length gives the whole text, without padding.
  const Case cases[] = {
      {"Telefon", 3, "Tel", "fon"}, {"Telefon", 7, "Telefon", "Telefon"},
      {"Telefon", 200, "Telefon", "Telefon"}, {"Telefon", 0, "", ""},
      {"", 5, "", ""},
  };
  for (const Case& c : cases) {
    // The width is widened to int because a std::uint8_t would be printed as a character.
    EXPECT_EQ(S(LeftPart(c.s, c.n)), c.left) << c.s << " " << int{c.n};
    EXPECT_EQ(S(RightPart(c.s, c.n)), c.right) << c.s << " " << int{c.n};
  }
}

TEST(StringsTest, PaddingToFixedWidths) {
  struct Case {
    const char* what;
    String result;
    std::string expected;
  };
  const std::string name25 = "Abcdefghijklmnopqrstuvwxy";
  // Width 0 separates the functions: PadLeft and PadRight return the text unchanged, ZeroPad
  // returns an empty one. When the text is too long, PadLeft and ZeroPad keep its end and PadRight
  // keeps its beginning.
  const Case cases[] = {
      {"PadLeft fills in front", PadLeft("1.03", 5), " 1.03"},
      {"PadLeft cuts the front", PadLeft("123456", 4), "3456"},
      {"PadLeft width 0", PadLeft("abc", 0), "abc"},
      {"PadLeft of empty", PadLeft("", 3), "   "},
      {"PadRight fills behind", PadRight("Nachricht", 16), "Nachricht       "},
      {"PadRight cuts", PadRight(String(name25), 21), name25.substr(0, 21)},
      {"PadRight width 0", PadRight("abc", 0), "abc"},
      {"PadRight to 255", PadRight("a", 255), "a" + std::string(254, ' ')},
      {"ZeroPad fills", ZeroPad("7", 2), "07"},
      {"ZeroPad keeps the last digits", ZeroPad("100", 2), "00"},
      {"ZeroPad width 0", ZeroPad("7", 0), ""},
      {"ZeroPad of any text", ZeroPad("ab", 4), "00ab"},
      {"ZeroPad of empty", ZeroPad("", 3), "000"},
  };
  for (const Case& c : cases) EXPECT_EQ(S(c.result), c.expected) << c.what;
}

TEST(StringsTest, PaddingLosesWhatLiesBeyond255Characters) {
  // w spaces + s is cut to 255 characters before the alignment.
  String s = Replicate("x", 200) + String("END");  // 203 characters
  String padded = PadLeft(s, 100);
  EXPECT_EQ(S(padded), std::string(100, 'x'));  // 100 + 203 > 255: "END" was lost
  String zeros = ZeroPad(s, 100);
  EXPECT_EQ(S(zeros), std::string(100, 'x'));
  EXPECT_EQ(S(PadLeft(s, 52)), std::string(49, 'x') + "END");  // 52 + 203 = 255 fits
}

// The alignments are built in place; they must give exactly what filling
// and cutting gives, for every width and for texts up to the limit.
TEST(StringsTest, AlignmentsMatchFillingThenCuttingForEveryWidth) {
  std::string digits;
  // The digits cycle, so a result shifted by one position differs; a run of one character would
  // hide that.
  for (int i = 0; i < 255; ++i) digits.push_back(static_cast<char>('0' + i % 10));
  const std::string texts[] = {"", "7", "Nachricht", " a b ", digits.substr(0, 100), digits.substr(0, 203),
                               digits.substr(0, 254), digits};
  for (const std::string& text : texts) {
    const String s(text);
    // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would not
    // end.
    for (int width = 0; width <= 255; ++width) {
      const auto w = static_cast<std::uint8_t>(width);
      SCOPED_TRACE(std::to_string(text.size()) + " in " + std::to_string(width));
      // Width 0 is split off here because RightPart and LeftPart would return an empty text, while
      // the padding functions return s. ZeroPad needs no such case.
      const String left = w == 0 ? s : RightPart(Replicate(" ", w) + s, w);
      const String right = w == 0 ? s : LeftPart(s + Replicate(" ", w), w);
      const String zeros = RightPart(Replicate("0", w) + s, w);
      // ASSERT stops at the first mismatch; 8 texts with 256 widths each could otherwise report
      // thousands of failures.
      ASSERT_EQ(S(PadLeft(s, w)), S(left));
      ASSERT_EQ(S(PadRight(s, w)), S(right));
      ASSERT_EQ(S(ZeroPad(s, w)), S(zeros));
    }
  }
}

TEST(StringsTest, Trimming) {
  struct Case {
    const char* s;
    const char* left;
    const char* right;
    const char* both;
  };
  // TrimLeft keeps the length and moves the leading spaces to the end, so "  ab" becomes "ab  ".
  // TrimRight and Trim shorten the text. Spaces between other characters stay.
  const Case cases[] = {
      {"  ab", "ab  ", "  ab", "ab"},
      {"ab  ", "ab  ", "ab", "ab"},
      {" a b ", "a b  ", " a b", "a b"},
      {"   ", "   ", "", ""},
      {"", "", "", ""},
      {"\tab ", "\tab ", "\tab", "\tab"},  // only the space is blank
  };
  for (const Case& c : cases) {
    EXPECT_EQ(S(TrimLeft(c.s)), c.left) << '"' << c.s << '"';
    EXPECT_EQ(S(TrimRight(c.s)), c.right) << '"' << c.s << '"';
    EXPECT_EQ(S(Trim(c.s)), c.both) << '"' << c.s << '"';
  }
}

TEST(StringsTest, TextToIntReadsDecimalAndDollarHex) {
  struct Case {
    const char* s;
    std::int32_t value;
  };
  // Decimal values out of range stop at the nearer limit, but one bad character makes the whole
  // result 0, even after an overflow. Hex digits fill a 32-bit pattern, so $FFFFFFFF is -1; a
  // ninth significant digit goes to the limit chosen by the sign, and leading zeros do not count.
  const Case cases[] = {
      {"15", 15},
      {"  15  ", 15},
      {"+7", 7},
      {"-5", -5},
      {"007", 7},
      {"2147483647", 2147483647},
      {"-2147483648", std::numeric_limits<std::int32_t>::min()},
      {"2147483648", 2147483647},
      {"99999999999", 2147483647},
      {"-2147483649", std::numeric_limits<std::int32_t>::min()},
      {"-99999999999", std::numeric_limits<std::int32_t>::min()},
      {"99999999999999999999", 2147483647},
      {"  +99999999999  ", 2147483647},
      {"99999999999x", 0},
      {"000000000002147483647", 2147483647},
      {"$1F", 31},
      {"$1f", 31},
      {"-$10", -16},
      {"+$10", 16},
      {"$FFFFFFFF", -1},
      {"$80000000", std::numeric_limits<std::int32_t>::min()},
      {"-$80000000", std::numeric_limits<std::int32_t>::min()},
      {"$000000000FFFFFFFF", -1},
      {"$100000000", 2147483647},
      {"$1FFFFFFFF", 2147483647},
      {"$FFFFFFFFFFFFFFFFFFFFFFFF", 2147483647},
      {"-$100000000", std::numeric_limits<std::int32_t>::min()},
      {"  +$1FFFFFFFF  ", 2147483647},
      {"$1FFFFFFFFG", 0},
      {"", 0},
      {"   ", 0},
      {"-", 0},
      {"+", 0},
      {"$", 0},
      {"-$", 0},
      {"12a", 0},
      {"1 2", 0},
      {"- 5", 0},
      {"$1G", 0},
      {"0x1F", 0},
      {"\t5", 0},
      {"1.5", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(TextToInt(c.s), c.value) << '"' << c.s << '"';
}

TEST(StringsTest, IntToTextRoundTrips) {
  EXPECT_EQ(S(IntToText(0)), "0");
  EXPECT_EQ(S(IntToText(-5)), "-5");
  EXPECT_EQ(S(IntToText(2400)), "2400");
  EXPECT_EQ(S(IntToText(std::numeric_limits<std::int32_t>::min())), "-2147483648");
  // The counter has 64 bits because its last step passes the 32-bit maximum. The steps of 2031647
  // end 65537 short of that maximum, which is therefore checked on its own below.
  for (std::int64_t v = std::numeric_limits<std::int32_t>::min(); v <= std::numeric_limits<std::int32_t>::max();
       v += 65537 * 31) {
    auto n = static_cast<std::int32_t>(v);
    ASSERT_EQ(TextToInt(IntToText(n)), n);
  }
  EXPECT_EQ(TextToInt(IntToText(std::numeric_limits<std::int32_t>::max())),
            std::numeric_limits<std::int32_t>::max());
}

TEST(StringsTest, UpperCaseFoldsLettersAndTheUmlauts) {
  // Every byte value is tried, so characters without a rule here must come back unchanged.
  for (int c = 0; c < 256; ++c) {
    auto ch = static_cast<std::uint8_t>(c);
    std::uint8_t expected = ch;
    if (c >= 'a' && c <= 'z') expected = static_cast<std::uint8_t>(c - 32);
    if (c == 0x81) expected = 0x9A;  // ü
    if (c == 0x84) expected = 0x8E;  // ä
    if (c == 0x94) expected = 0x99;  // ö
    EXPECT_EQ(UpCaseChar(ch), expected) << c;
  }
  EXPECT_EQ(UpperCase(u8"modem ätzt über öl, é ß 1"), u8"MODEM ÄTZT ÜBER ÖL, é ß 1");
  String s = "abc";
  String u = UpperCase(s);
  EXPECT_EQ(S(s), "abc");  // the argument stays as it was
  EXPECT_EQ(S(u), "ABC");
}

}  // namespace
}  // namespace strings
