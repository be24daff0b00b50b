/*
 * Feeds EditLine scripted keys and compares the returned text, the cells it drew and the cursor it
 * left. Most cases are rows of a table: each row runs on its own machine and toolkit, queues its
 * keys, calls EditLine and reads the console back. Keys are queued or scheduled before the call,
 * because EditLine keeps reading until Enter. The fixture tests cover what a row cannot express,
 * such as untouched surroundings, redraws between keys, masking and clipping. The last test
 * records the field texts reported to a view.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "machine/console.h"
#include "machine/machine.h"
#include "testing/test_machine.h"
#include "screen/toolkit.h"
#include "host/posix_disk.h"

namespace screen {
namespace {

using platform::Cell;
using platform::Console;

// An extended key arrives as two codes, a 0 and then its scan code. The explicit length is needed
// because the constructor without it would stop at the leading zero and give an empty string.
const std::string kLeft("\0K", 2);
const std::string kRight("\0M", 2);
const std::string kDel("\0S", 2);
const std::string kHome("\0G", 2);
const std::string kUp("\0H", 2);
const std::string kF1("\0;", 2);

// The field of these cases: column 5, row 2 of the window (10, 5)-(60, 8),
// so its first cell is screen cell (14, 6); filler FAh.
constexpr int kWindowLeft = 10;
constexpr int kWindowTop = 5;
constexpr int kFieldX = 14;
constexpr int kFieldY = 6;

struct Script {
  const char* name;
  std::uint8_t max_length;
  std::string initial;
  const CharSet* allowed;
  // Only 1 turns typed letters into capitals; the table also passes 0 and 2, and both leave them
  // as they are.
  std::uint8_t upper;
  std::string keys;
  std::string text;   // returned
  std::string shown;  // screen cells (14..33, 6), CP437
  int cursor_x;       // window column after the last draw
};

// Unused cells of the field hold the filler, cells past its end stay blank. A row expects 20
// cells, so "123" in a field of 7 is 3 characters, 4 dots and 13 blanks.
std::string Dots(int n) { return std::string(static_cast<std::size_t>(n), '\xFA'); }
std::string Blank(int n) { return std::string(static_cast<std::size_t>(n), ' '); }

// Holds 9Ah, the capital of 81h, but not 81h itself, so typing 81h succeeds only if it is
// converted before the set is asked.
const CharSet kLettersAndUmlautCapital = [] {
  CharSet s = CharSet::Range('A', 'Z');
  s.Add(0x9A);
  return s;
}();
// The reverse case: 81h is allowed as typed, but its capital is not, so the key must be dropped
// when capitals are forced.
const CharSet kLettersAndSmallUmlaut = [] {
  CharSet s = CharSet::Range('A', 'Z');
  s.Add(0x81);  // ü, but not Ü
  return s;
}();

// GoogleTest finds this overload by argument-dependent lookup and prints the case name on a
// failure instead of the raw bytes of the struct.
void PrintTo(const Script& k, std::ostream* os) { *os << k.name; }

class EditLineScripts : public ::testing::TestWithParam<Script> {};

TEST_P(EditLineScripts, GiveTheirTextAndField) {
  const Script& s = GetParam();
  platform::TestMachine tm;
  Toolkit ui(tm.machine());
  Console& c = tm.console();
  c.SetWindow(kWindowLeft, kWindowTop, 60, 8);
  c.SetTextAttr(0x1F);
  tm.Type(s.keys);

  const String got = EditLine(ui, 5, 2, s.max_length, String(s.initial), *s.allowed, s.upper, 0xFA);

  EXPECT_EQ(got.str(), s.text);
  std::string shown;
  // Twenty cells reach beyond the widest field of the table, 15, so characters left behind by a
  // shortened text would show up.
  for (int x = kFieldX; x < kFieldX + 20; ++x) shown.push_back(static_cast<char>(c.CellAt(x, kFieldY).ch));
  EXPECT_EQ(shown, s.shown);
  EXPECT_EQ(c.WhereX(), s.cursor_x);
  EXPECT_EQ(c.WhereY(), 2);
  // Every key was read and nothing beyond the Enter.
  EXPECT_FALSE(tm.machine().KeyPressed());
}

// Literals such as "\x08" "9" are split because a hex escape swallows every hex digit after it. In
// FullTextIgnoresTypingButNotEditing only 123 of 12345 fits, Left puts the cursor before the 3,
// backspace removes the 2, and the 9 goes in between: 193, with the cursor at 5 + 2 = 7.
const Script kScripts[] = {
    {"TypedDigits", 7, "", &DigitSet, 0, "123\r", "123", "123" + Dots(4) + Blank(13), 8},
    {"CharactersOutsideTheSetAreIgnored", 7, "", &DigitSet, 0, "1a2 -3\r", "123",
     "123" + Dots(4) + Blank(13), 8},
    {"InitialTextIsEditedAtItsEnd", 7, "555", &DigitSet, 0, "12\r", "55512", "55512" + Dots(2) + Blank(13), 10},
    {"EscapeThenEnterGivesEmptyText", 7, "555", &DigitSet, 0, "\x1B\r", "", Dots(7) + Blank(13), 5},
    {"EscapeDoesNotEndTheInput", 7, "555", &DigitSet, 0, "\x1B" "42\r", "42", "42" + Dots(5) + Blank(13), 7},
    {"InsertAtTheCursor", 7, "14", &DigitSet, 0, kLeft + "23\r", "1234", "1234" + Dots(3) + Blank(13), 8},
    {"LeftStopsAtTheFirstCell", 7, "12", &DigitSet, 0, kLeft + kLeft + kLeft + "0\r", "012",
     "012" + Dots(4) + Blank(13), 6},
    {"RightStopsAfterTheText", 7, "12", &DigitSet, 0, kLeft + kRight + kRight + "3\r", "123",
     "123" + Dots(4) + Blank(13), 8},
    {"BackspaceAtTheFirstCellChangesNothing", 7, "12", &DigitSet, 0, kLeft + kLeft + "\x08\r", "12",
     "12" + Dots(5) + Blank(13), 5},
    {"BackspaceDeletesLeftOfTheCursor", 7, "1234", &DigitSet, 0, kLeft + "\x08\r", "124",
     "124" + Dots(4) + Blank(13), 7},
    {"CtrlBackspaceAsBackspace", 7, "1234", &DigitSet, 0, "\x7F\x7F\r", "12", "12" + Dots(5) + Blank(13), 7},
    {"DeleteAfterTheTextChangesNothing", 7, "12", &DigitSet, 0, kDel + "\r", "12", "12" + Dots(5) + Blank(13), 7},
    {"DeleteTakesTheCharacterAtTheCursor", 7, "1234", &DigitSet, 0, kLeft + kLeft + kDel + "\r", "124",
     "124" + Dots(4) + Blank(13), 7},
    {"DeleteOnEmptyText", 7, "", &DigitSet, 0, kDel + "\r", "", Dots(7) + Blank(13), 5},
    {"FullTextIgnoresTypingButNotEditing", 3, "", &DigitSet, 0, "12345" + kLeft + "\x08" "9\r", "193",
     "193" + Blank(17), 7},
    {"FullTextStillTakesEscape", 3, "123", &DigitSet, 0, "4\x1B" "7\r", "7", "7" + Dots(2) + Blank(17), 6},
    // A text longer than the field shows in full; shortening it blanks the
    // cells beyond the field that the longer text had used.
    {"LongInitialIsShownInFull", 3, "123456", &DigitSet, 0, "7\r", "123456", "123456" + Blank(14), 11},
    {"LongInitialCanBeShortenedAndThenTakesText", 3, "123456", &DigitSet, 0, "\x08\x08\x08\x08" "9" "8\r",
     "129", "129" + Blank(17), 8},
    {"LongInitialTakesNothingUntilShorterThanTheField", 3, "12345", &DigitSet, 0,
     "\x08" "6\x08" "7\x08" "8\r", "128", "128" + Blank(17), 8},
    {"OtherExtendedKeysDoNothing", 7, "12", &DigitSet, 0, kHome + kUp + kF1 + "3\r", "123",
     "123" + Dots(4) + Blank(13), 8},
    // The scan code of Left is 4Bh, the letter K; it is never typed.
    {"ScanCodesAreNeverCharacters", 7, "AB", &TextSet, 0, kLeft + kHome + "x\r", "AxB", "AxB" + Dots(4) + Blank(13),
     7},
    {"TextSetTakesUmlautsAndSpaces", 15, "", &TextSet, 0, "a \x84\xE1\r", "a \x84\xE1",
     "a \x84\xE1" + Dots(11) + Blank(5), 9},
    {"TextSetRefusesControlCodes", 15, "", &TextSet, 0, "a\x01\x1F" "b\r", "ab", "ab" + Dots(13) + Blank(5), 7},
    {"UpperCaseInputConvertsBeforeTheSetTest", 7, "", &kLettersAndUmlautCapital, 1, "ab\x81\r", "AB\x9A",
     "AB\x9A" + Dots(4) + Blank(13), 8},
    {"UpperCaseInputRefusesWhatOnlyTheSmallFormAllows", 7, "", &kLettersAndSmallUmlaut, 1, "a\x81" "b\r", "AB",
     "AB" + Dots(5) + Blank(13), 7},
    // 6Bh is k; upper-cased it would be 4Bh, Left.
    {"UpperCaseInputLeavesScanCodesAlone", 7, "AB", &kLettersAndUmlautCapital, 1, std::string("\0k", 2) + "c\r",
     "ABC", "ABC" + Dots(4) + Blank(13), 8},
    {"NoConversionOtherwise", 7, "", &TextSet, 2, "ab\r", "ab", "ab" + Dots(5) + Blank(13), 7},
};

// The case name becomes part of the test name, so it must be unique in the table and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(EditLine, EditLineScripts, ::testing::ValuesIn(kScripts),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

struct EditLineTest : ::testing::Test {
  // Members are initialised in this order; the toolkit and the console reference both come from
  // tm, so it has to stay first.
  platform::TestMachine tm;
  Toolkit ui{tm.machine()};
  Console& c = tm.console();
};

TEST_F(EditLineTest, WritesOnlyTheFieldRowInTheCurrentAttributeAndKeepsWindowAndAttribute) {
  for (int y = 1; y <= 25; ++y) {
    for (int x = 1; x <= 80; ++x) c.PutCell(x, y, Cell{'#', 0x4E});
  }
  c.SetWindow(10, 5, 60, 8);
  c.SetTextAttr(0x1F);
  tm.Type("12\r");
  EditLine(ui, 5, 2, 7, "", DigitSet, 0, 0xFA);
  for (int y = 1; y <= 25; ++y) {
    for (int x = 1; x <= 80; ++x) {
      // Window column 5 and row 2 are screen column 10 + 5 - 1 = 14 and row 5 + 2 - 1 = 6; seven
      // cells end at column 20.
      const bool field = y == 6 && x >= 14 && x <= 20;
      if (field) {
        EXPECT_EQ(c.CellAt(x, y).attr, 0x1F) << x;
      } else {
        EXPECT_EQ(c.CellAt(x, y), (Cell{'#', 0x4E})) << x << "," << y;
      }
    }
  }
  EXPECT_EQ(c.TextAttr(), 0x1F);
  EXPECT_EQ(c.WindowLeft(), 10);
  EXPECT_EQ(c.WindowTop(), 5);
  EXPECT_EQ(c.WindowRight(), 60);
  EXPECT_EQ(c.WindowBottom(), 8);
}

TEST_F(EditLineTest, FieldIsRedrawnBeforeEveryKey) {
  c.SetWindow(10, 5, 60, 8);
  std::vector<std::string> seen;
  auto snapshot = [&] {
    std::string row;
    for (int x = 14; x <= 20; ++x) row.push_back(static_cast<char>(c.CellAt(x, 6).ch));
    seen.push_back(row + "@" + std::to_string(c.WhereX()));
  };
  // Each key arrives a moment after the one before, so the field is seen
  // as drawn for it.
  const std::string keys[] = {"1", "2", "3", kLeft, "\x08", "\r"};
  std::int64_t at = tm.clock().NowMs();
  for (const std::string& k : keys) {
    at += 10;
    // The callback records the row before it types its key, so an entry shows the result of the
    // keys before it. k is copied because the callback outlives its loop pass.
    tm.clock().At(at, [&, k] {
      snapshot();
      tm.Type(k);
    });
  }
  EXPECT_EQ(EditLine(ui, 5, 2, 7, "", DigitSet, 0, 0xFA).str(), "13");
  // Left moves only the cursor, from 8 to 7; the backspace then takes the 2, so Enter finds 13
  // with the cursor at 6.
  const std::vector<std::string> want = {
      Dots(7) + "@5", "1" + Dots(6) + "@6", "12" + Dots(5) + "@7",
      "123" + Dots(4) + "@8", "123" + Dots(4) + "@7", "13" + Dots(5) + "@6",
  };
  EXPECT_EQ(seen, want);
}

TEST_F(EditLineTest, MaskedFieldShowsOneStarPerCharacterAndEditsTheSame) {
  c.SetWindow(10, 5, 60, 8);
  // 12 fills the field to 471112, Left and Delete take the last 2 off again, and the 9 makes
  // 471119.
  tm.Type("12" + kLeft + kDel + "9\r");
  const String got = EditLine(ui, 5, 2, 6, "4711", DigitSet, 0, '_', true);
  EXPECT_EQ(got.str(), "471119");
  std::string row;
  for (int x = 14; x <= 21; ++x) row.push_back(static_cast<char>(c.CellAt(x, 6).ch));
  EXPECT_EQ(row, "******  ");
  EXPECT_EQ(c.WhereX(), 11);
}

TEST_F(EditLineTest, MaskedFieldShowsItsFillerAfterTheStars) {
  c.SetWindow(10, 5, 60, 8);
  tm.Type("\x08\r");
  EXPECT_EQ(EditLine(ui, 5, 2, 6, "4711", DigitSet, 0, '_', true).str(), "471");
  std::string row;
  for (int x = 14; x <= 21; ++x) row.push_back(static_cast<char>(c.CellAt(x, 6).ch));
  EXPECT_EQ(row, "***___  ");
  EXPECT_EQ(c.WhereX(), 8);
}

TEST_F(EditLineTest, FieldPastTheWindowEdgeIsCutThereWithoutWrappingOrScrolling) {
  for (int y = 1; y <= 25; ++y) {
    for (int x = 1; x <= 80; ++x) c.PutCell(x, y, Cell{'#', 0x4E});
  }
  // This window is 11 columns wide, so a field starting at column 8 has four visible cells, screen
  // columns 17 to 20.
  c.SetWindow(10, 5, 20, 8);
  c.SetTextAttr(0x1F);
  tm.Type("123456\r");
  // Row 4 is the window's bottom row; columns 8..15 would run past 11.
  EXPECT_EQ(EditLine(ui, 8, 4, 8, "", DigitSet, 0, 0xFA).str(), "123456");
  // Index 16 is screen column 17: four digits show, and columns 21 and 22 keep their #. Only the
  // display is cut; the returned text is whole.
  EXPECT_EQ(c.RowText(8).substr(16, 6), "1234##");
  EXPECT_EQ(c.RowText(7).substr(9, 11), std::string(11, '#'));  // nothing scrolled
  EXPECT_EQ(c.RowText(9).substr(9, 11), std::string(11, '#'));
  // Six characters from column 8 would put the cursor at 14; it is held at the window's last
  // column.
  EXPECT_EQ(c.WhereX(), 11);
  EXPECT_EQ(c.WhereY(), 4);
}

TEST_F(EditLineTest, DigitAndTextSetsHoldExactlyTheirCodes) {
  // The counter is an int, since an 8-bit one would wrap from 255 to 0 and never end the loop.
  for (int k = 0; k < 256; ++k) {
    const auto b = static_cast<std::uint8_t>(k);
    EXPECT_EQ(DigitSet.Contains(b), k >= 0x30 && k <= 0x39) << k;
    EXPECT_EQ(TextSet.Contains(b), k >= 32) << k;
  }
}

TEST_F(EditLineTest, AFullLengthInitialTextIsEditedAtItsEnd) {
  const std::string initial(255, '5');
  // 255 is the largest length the 8-bit parameter can hold. The text is already full, so the
  // backspace has to make room before the 7 is taken.
  tm.Type("\x08" "7\r");
  const String got = EditLine(ui, 1, 1, 255, String(initial), DigitSet, 0, 0xFA);
  EXPECT_EQ(got.str(), std::string(254, '5') + "7");
}

// A view that shows no cells (the transcript) learns the field's text as
// the screen shows it before every key, and once more when Enter takes it.
class FieldReports : public platform::View {
 public:
  void Refresh(const Console&) override {}
  void Finish(const Console&) override {}
  void LineInput(std::string_view shown, bool entered) override {
    seen.push_back(std::string(shown) + (entered ? " <Enter>" : ""));
  }
  std::vector<std::string> seen;
};

TEST(EditLineReports, TheShownTextBeforeEveryKeyAndAtEnter) {
  struct Case {
    const char* name;
    bool masked;
    std::vector<std::string> seen;
  };
  for (const Case& k : {Case{"plain", false, {"99", "", "1", "12", "1", "1 <Enter>"}},
                        Case{"masked", true, {"**", "", "*", "**", "*", "* <Enter>"}}}) {
    auto clock = std::make_unique<platform::VirtualClock>(0);
    auto keys = std::make_unique<platform::ScriptedKeys>(*clock);
    auto view = std::make_unique<FieldReports>();
    // Bound before the view is moved into the machine: the move changes the owner, not the
    // address, so the reference stays valid while m lives.
    FieldReports& reports = *view;
    platform::Machine m(std::move(clock), std::move(keys), std::move(view), {"PIEPOMAT.EXE"}, ".",
                        platform::PosixDisk());
    Toolkit ui(m);
    // Escape empties 99, 1 and 2 are typed, backspace drops the 2 and Enter ends the input: five
    // reports before the keys and one at Enter. Masked, the reports carry stars while the returned
    // text is still 1.
    m.PushKeys("\x1b" "12\x08\r");
    const String got = EditLine(ui, 1, 1, 7, String("99"), DigitSet, 0, 0xFA, k.masked);
    EXPECT_EQ(got.str(), "1") << k.name;
    EXPECT_EQ(reports.seen, k.seen) << k.name;
  }
}

}  // namespace
}  // namespace screen
