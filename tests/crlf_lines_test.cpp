/*
 * Runs SplitCrLf over a table of texts and compares both parts of each result, the ended lines and
 * the unended remainder, with the row's expectations.
 */
#include "tests/crlf_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct SplitCase {
  const char* name;
  // Holds NUL bytes too, if built with a length: without the 5, "a\0b\r\n" would stop after the a.
  std::string text;
  std::vector<std::string> lines;
  std::string rest;
};

class CrLfSplit : public testing::TestWithParam<SplitCase> {};

TEST_P(CrLfSplit, LinesEndOnlyAtCrLfAndAnUnendedLineIsKeptApart) {
  const SplitCase& c = GetParam();
  tests::CrLfLines got = tests::SplitCrLf(c.text);
  EXPECT_EQ(got.lines, c.lines);
  EXPECT_EQ(got.rest, c.rest);
}

// Each row's name becomes the end of its test's name, so it must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Texts, CrLfSplit,
    testing::Values(SplitCase{"Empty", "", {}, ""},
                    SplitCase{"AllEnded", "ATZ\r\nOK\r\n", {"ATZ", "OK"}, ""},
                    SplitCase{"EmptyLinesCount", "\r\n\r\nx\r\n", {"", "", "x"}, ""},
                    SplitCase{"LastLineUnended", "a\r\nb", {"a"}, "b"},
                    SplitCase{"LoneCrAndLfStayInTheLine", "a\rb\nc\r\nd\n", {"a\rb\nc"}, "d\n"},
                    SplitCase{"CrAtTheVeryEnd", "a\r\nb\r", {"a"}, "b\r"},
                    SplitCase{"NulBytesAreText", std::string("a\0b\r\n", 5), {std::string("a\0b", 3)}, ""}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
