// The harness itself, on a program whose bytes are known: every end-to-end
// and terminal view test judges the screen through these readings.
#include "tests/vt_terminal.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using e2e::ScreenCell;
using e2e::Terminal;

struct CellCase {
  int col;
  const char* text;
  int fg, bg;            // PC colours
  int ansi_fg, ansi_bg;  // the terminal's numbers
  bool blink, bold, default_fg, default_bg;
};

// One cell a column, each after its own SGR; then a bell.
constexpr char kCells[] =
    "\x1b[33;44mB"         // ANSI yellow on blue: PC brown on blue
    "\x1b[0;1;33;44mY"     // bold yellow: bright on an 8-colour terminal
    "\x1b[0;7;31;42mR"     // reverse red on green
    "\x1b[0mD"             // the terminal's defaults
    "\x1b[0;1mW"           // bold on the default foreground
    "\x1b[0;5;38;5;12mE"   // blinking index 12: bright blue, PC 9
    "\x1b[0m\xC3\xA4  \a";  // a glyph in UTF-8, two blanks at the end

constexpr CellCase kCellCases[] = {
    {1, "B", 6, 1, 3, 4, false, false, false, false},
    {2, "Y", 14, 1, 11, 4, false, true, false, false},
    {3, "R", 2, 4, 2, 1, false, false, false, false},
    {4, "D", 7, 0, 7, 0, false, false, true, true},
    {5, "W", 7, 0, 15, 0, false, true, true, true},
    {6, "E", 9, 0, 12, 0, true, false, false, true},
    {7, "\u00E4", 7, 0, 7, 0, false, false, true, true},
    {8, " ", 7, 0, 7, 0, false, false, true, true},
};

TEST(VtTerminal, ReadsCellsInPcAndTerminalColoursAndCountsTheBell) {
  Terminal t({.argv = {"/usr/bin/printf", kCells}});
  ASSERT_TRUE(t.Started());
  EXPECT_EQ(t.WaitExit(), 0);
  for (const CellCase& c : kCellCases) {
    ScreenCell got = t.Cell(c.col, 1);
    EXPECT_EQ(got.text, c.text) << "column " << c.col;
    EXPECT_EQ(got.fg, c.fg) << "column " << c.col;
    EXPECT_EQ(got.bg, c.bg) << "column " << c.col;
    EXPECT_EQ(got.ansi_fg, c.ansi_fg) << "column " << c.col;
    EXPECT_EQ(got.ansi_bg, c.ansi_bg) << "column " << c.col;
    EXPECT_EQ(got.blink, c.blink) << "column " << c.col;
    EXPECT_EQ(got.bold, c.bold) << "column " << c.col;
    EXPECT_EQ(got.default_fg, c.default_fg) << "column " << c.col;
    EXPECT_EQ(got.default_bg, c.default_bg) << "column " << c.col;
  }
  EXPECT_EQ(t.Bells(), 1);
  EXPECT_EQ(t.Row(1), "BYRDWE\u00E4");
  EXPECT_EQ(t.RowText(1).size(), std::string("BYRDWE\u00E4").size() + 73) << "80 cells, blanks kept";
  EXPECT_EQ(t.Output(), kCells);
}

TEST(VtTerminal, TakeOutputHandsOutEachByteOnce) {
  Terminal t({.argv = {"/bin/sh", "-c", "printf one; read x; printf two"}});
  ASSERT_TRUE(t.WaitForText("one"));
  EXPECT_EQ(t.TakeOutput(), "one");
  t.Send("\r");
  ASSERT_TRUE(t.WaitForText("two"));
  EXPECT_EQ(t.TakeOutput().find("one"), std::string::npos);
  EXPECT_EQ(t.WaitExit(), 0);
  EXPECT_EQ(t.TakeOutput(), "");
}

// Type sends each character as UTF-8, one at a time; a broken sequence in
// the test's text costs its first byte only and types U+FFFD, so the
// character after it still arrives.
TEST(VtTerminal, TypeSendsCharactersAsUtf8AndABrokenByteAsTheReplacement) {
  Terminal t(
      {.argv = {"/bin/sh", "-c", "stty raw -echo; printf ready; dd bs=1 count=9 2>/dev/null | od -An -tx1"}});
  ASSERT_TRUE(t.WaitForText("ready"));
  t.Type("\u00E4\u20AC\xC3x");
  ASSERT_TRUE(t.WaitForText("c3 a4 e2 82 ac ef bf bd 78")) << t.ScreenText();
  EXPECT_EQ(t.WaitExit(), 0);
}

struct ExitCase {
  const char* name;
  const char* script;
  int exit_code;
};

class VtTerminalExit : public testing::TestWithParam<ExitCase> {};

TEST_P(VtTerminalExit, GivesTheExitCodeOr128PlusTheSignal) {
  Terminal t({.argv = {"/bin/sh", "-c", GetParam().script}});
  EXPECT_EQ(t.WaitExit(), GetParam().exit_code);
}

INSTANTIATE_TEST_SUITE_P(Ends, VtTerminalExit,
                         testing::Values(ExitCase{"Zero", "exit 0", 0}, ExitCase{"Seven", "exit 7", 7},
                                         ExitCase{"Killed", "kill -KILL $$", 128 + 9},
                                         ExitCase{"NoProgram", "exec /nonexistent/x", 127}),
                         [](const auto& p) { return std::string(p.param.name); });

// The benchmarks reap the program themselves to get its processor time.
TEST(VtTerminal, ExitedTellsNothingWhileTheProgramRunsThenItsCodeAndTime) {
  // A bare name is found in PATH; the loop spends processor time the
  // kernel counts.
  Terminal t({.argv = {"sh", "-c", "read x; i=0; while [ $i -lt 100000 ]; do i=$((i+1)); done; exit 3"}});
  rusage usage{};
  t.Pump(200);
  EXPECT_FALSE(t.Exited(&usage).has_value());
  t.Send("\r");
  ASSERT_TRUE(t.WaitFor([&] { return t.Exited(&usage).has_value(); }, 15000));
  EXPECT_EQ(t.Exited(), 3);
  EXPECT_GT(usage.ru_utime.tv_sec * 1000000L + usage.ru_utime.tv_usec + usage.ru_stime.tv_sec * 1000000L +
                usage.ru_stime.tv_usec,
            0L);
  rusage again{};
  EXPECT_EQ(t.WaitExit(1000, &again), 3);
  EXPECT_EQ(again.ru_utime.tv_usec, usage.ru_utime.tv_usec);
}

// A program that leaves the terminal's modes changed is caught, whichever
// part of them it changed; one that puts them back is not.
struct ModesCase {
  const char* name;
  const char* script;
  const char* change;  // a line of ModeChanges(), "" for none
};

class VtTerminalModes : public testing::TestWithParam<ModesCase> {};

TEST_P(VtTerminalModes, TellsWhatTheProgramLeftChanged) {
  Terminal t({.argv = {"/bin/sh", "-c", GetParam().script}});
  ASSERT_EQ(t.WaitExit(), 0);
  const std::string changes = t.ModeChanges();
  if (*GetParam().change == '\0') {
    EXPECT_EQ(changes, "");
    EXPECT_TRUE(t.ModesRestored());
  } else {
    EXPECT_NE(changes.find(GetParam().change), std::string::npos) << changes;
    EXPECT_FALSE(t.ModesRestored());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ends, VtTerminalModes,
    testing::Values(ModesCase{"Untouched", "exit 0", ""},
                    ModesCase{"PutBack", "stty -echo -icanon -ixon; stty echo icanon ixon", ""},
                    ModesCase{"EchoLeftOff", "stty -echo", "c_lflag "},
                    ModesCase{"FlowControlLeftOff", "stty -ixon", "c_iflag "},
                    ModesCase{"OutputModesLeftChanged", "stty -onlcr", "c_oflag "},
                    ModesCase{"TwoStopBitsLeftOn", "stty cstopb", "c_cflag "},
                    ModesCase{"MinLeftChanged", "stty min 5", "c_cc[VMIN] "}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
