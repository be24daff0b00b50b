// The record picker: which keys change the number, what the live display
// shows and what is left in InputBuffer.
#include <string>

#include "phonebook/phonebook.h"
#include "phonebook/test_rig.h"

namespace phonebook::testing {
namespace {

// Runs the picker from its opening screen to the taken number: keys are queued on the test
// machine, SelectEntry reads them until Enter is accepted, and then the result, the screen rows,
// CurrentEntry or InputBuffer are checked. A book is opened before that, because the picker
// measures numbers against its entry count. A table covers the keys; the later tests cover the
// buffer, the layout, damaged records and a book shortened or closed meanwhile. An extended key is
// a zero byte and a scan code, so its length 2 is given: without it the string would end at the
// leading zero.
const std::string kLeft("\0K", 2);
const std::string kRight("\0M", 2);
const std::string kDel("\0S", 2);
const std::string kHome("\0G", 2);

// Blanks on the right go, so a row of blanks compares as "" and a label with an empty value loses
// its last blank too.
std::string Trimmed(std::string row) {
  while (!row.empty() && row.back() == ' ') row.pop_back();
  return row;
}

class PickerTest : public PhoneBookRig {
 protected:
  // The keys must lead to an accepted Enter, here or from a clock callback, as SelectEntry has no
  // other way out. Column 14 of the window starting at column 20 is screen column 33, right behind
  // the 13 characters of " Datensatz : ".
  std::int32_t Pick(std::string_view keys, std::uint8_t max_digits = 5) {
    tm.Type(keys);
    // The input holds digits only, so the picker cannot return -1 itself.
    std::int32_t n = -1;
    EXPECT_EQ(Run([&] {
                OpenSelectionScreen(d, " Datensatz anscallen ");
                n = SelectEntry(d, book, 14, 2, max_digits, strings::String(), 0xFA);
              }),
              0);
    return n;
  }
  // The inside of the input row and the three display rows, as CP437.
  std::string InputRow() { return Inside(13); }
  std::string Inside(int y) {
    // Offset 19 with length 41 is columns 20 to 60, the inside of both windows without their
    // frames.
    std::string row = tm.console().RowText(y).substr(19, 41);
    return Trimmed(row);
  }
};

struct KeyCase {
  const char* what;
  int entries;
  std::string keys;
  std::int32_t result;
  std::string text;  // what the input shows at the end
  bool shown = true;  // some key changed the text, so the display was drawn
};

class PickerKeyTest : public PickerTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(PickerKeyTest, Keys) {
  const KeyCase& c = GetParam();
  OpenWith(NumberedBook(c.entries));
  EXPECT_EQ(Pick(c.keys), c.result);
  // DrawInput lays down max_digits fill characters and writes the text over them: with the default
  // 5, "12" leaves three.
  std::string fill(5 - c.text.size(), '\xFA');
  EXPECT_EQ(InputRow(), " Datensatz : " + c.text + fill);
  // The display shows the entry the number names.
  std::int32_t n = c.result;
  // No reaction was kShowEntry, so ShowEntry never ran and the window is still blank from
  // OpenSelectionScreen.
  if (!c.shown) {
    for (int y = 19; y <= 21; ++y) EXPECT_EQ(Inside(y), "");
    return;
  }
  // Number 0 shows an empty entry, of which only the labels remain.
  EXPECT_EQ(Inside(19), n ? " Name      : Teilnehmer " + std::to_string(n) : " Name      :");
  EXPECT_EQ(Inside(20), n ? " Nummer    : " + std::to_string(1000000 + n) : " Nummer    :");
  EXPECT_EQ(Inside(21), n ? " Nachricht : " + std::to_string(n) : " Nachricht :");
  if (n > 0) {
    EXPECT_EQ(book.CurrentEntry.Name, "Teilnehmer " + std::to_string(n));
  }
}

// The cursor cases choose digits that tell the positions apart. In "1", Left, "-", "5" the minus
// is refused, as 1 has no entry before it, but the cursor still goes behind the 1, so the result
// is 15 and not 51. In "105", three Lefts and Del, the text becomes "05": a leading zero cannot be
// typed but can be left over, and it counts as 5.
INSTANTIATE_TEST_SUITE_P(
    Table, PickerKeyTest,
    ::testing::Values(
        KeyCase{"ThirteenRefusedWithTwelve", 12, "13\r", 1, "1"},
        KeyCase{"TwelveWithTwelve", 12, "12\r", 12, "12"},
        KeyCase{"SecondDigitRefusedWithNine", 9, "91\r", 9, "9"},
        KeyCase{"LeadingZeroIgnored", 12, "01\r", 1, "1"},
        KeyCase{"TenAsOneThenZero", 12, "10\r", 10, "10"},
        KeyCase{"PlusOnEmpty", 12, "+\r", 1, "1"},
        KeyCase{"PlusAtTheCount", 12, "12+\r", 12, "12"},
        KeyCase{"PlusCounts", 12, "9++\r", 11, "11"},
        KeyCase{"MinusOnOne", 12, "1-\r", 1, "1"},
        KeyCase{"MinusOnEmpty", 12, "-\r", 0, "", false},
        KeyCase{"MinusCounts", 12, "12--\r", 10, "10"},
        KeyCase{"StarGivesTheCount", 12, "3*\r", 12, "12"},
        // +, - and * leave the cursor behind the text, also when refused.
        KeyCase{"RefusedMinusMovesTheCursorBehind", 105, "1" + kLeft + "-5\r", 15, "15"},
        KeyCase{"RefusedPlusMovesTheCursorBehind", 12, "12" + kLeft + "+\b\r", 1, "1"},
        KeyCase{"PlusMovesTheCursorBehind", 105, "10" + kLeft + kLeft + "+\b\r", 1, "1"},
        KeyCase{"EscThenEnter", 12, "12\x1b\r", 0, ""},
        KeyCase{"EscThenNewNumber", 12, "12\x1b" "7\r", 7, "7"},
        KeyCase{"BackspaceDeletesLeft", 12, "12\b\r", 1, "1"},
        KeyCase{"RubOutLikeBackspace", 12, "12\x7f\r", 1, "1"},
        KeyCase{"BackspaceAtTheStart", 12, "12" + kLeft + kLeft + "\b\r", 12, "12"},
        KeyCase{"DelAtTheCursor", 12, "12" + kLeft + kDel + "\r", 1, "1"},
        KeyCase{"DelBehindTheText", 12, "12" + kDel + "\r", 12, "12"},
        KeyCase{"InsertAtTheCursor", 105, "12" + kLeft + "0\r", 102, "102"},
        KeyCase{"LeftStopsAtOne", 105, "5" + kLeft + kLeft + "1\r", 15, "15"},
        KeyCase{"RightStopsBehindTheText", 105, "1" + kLeft + kRight + kRight + "0\r", 10, "10"},
        KeyCase{"ZeroAtCursorOneEvenInsideText", 105, "5" + kLeft + "0\r", 5, "5"},
        KeyCase{"DeletedFirstDigitLeavesLeadingZero", 105,
                "105" + kLeft + kLeft + kLeft + kDel + "\r", 5, "05"},
        KeyCase{"OtherExtendedKeysIgnored", 12, "1" + kHome + "2\r", 12, "12"},
        KeyCase{"EmptyBookRefusesDigitsAndPlus", 0, "1+\r", 0, "", false},
        KeyCase{"EmptyBookStarGivesZero", 0, "*\r", 0, "0"}),
    [](const ::testing::TestParamInfo<KeyCase>& c) { return std::string(c.param.what); });

TEST_F(PickerTest, ARefusedDigitLeavesItsCandidateInInputBuffer) {
  OpenWith(NumberedBook(12));
  EXPECT_EQ(Pick("13\r"), 1);
  // TypeDigit stores the candidate before comparing it with the 12 entries.
  EXPECT_EQ(d.InputBuffer, "13");
}

TEST_F(PickerTest, ADigitBeyondTheLimitLeavesTheTextInInputBuffer) {
  OpenWith(NumberedBook(105));
  EXPECT_EQ(Pick("123\r", 2), 12);
  // With no room for a third digit no candidate is built. Had it been refused for exceeding 105
  // instead, "123" would stand here.
  EXPECT_EQ(d.InputBuffer, "12");
  EXPECT_EQ(InputRow(), " Datensatz : 12");
}

TEST_F(PickerTest, PlusAndStarLeaveInputBufferAlone) {
  OpenWith(NumberedBook(12));
  // A marker text: only TypeDigit writes InputBuffer, and no digit is typed here.
  d.InputBuffer = "vorher";
  EXPECT_EQ(Pick("+*\r"), 12);
  EXPECT_EQ(d.InputBuffer, "vorher");
}

TEST_F(PickerTest, NoChangeLeavesCurrentEntryAsItWas) {
  OpenWith(NumberedBook(3));
  book.CurrentEntry.Name = u8"unberührt";
  // Enter on the empty input takes 0 at once, without passing through ShowEntry, which would have
  // blanked CurrentEntry.
  EXPECT_EQ(Pick("\r"), 0);
  EXPECT_EQ(book.CurrentEntry.Name, u8"unberührt");
}

TEST_F(PickerTest, SelectionScreenLayout) {
  OpenWith(NumberedBook(3));
  EXPECT_EQ(Pick("2\r"), 2);
  auto& con = tm.console();
  // The frame lies one column outside the window, at 19 and 61. The title's 21 characters fill
  // columns 22 to 42 between the two joints at 21 and 43, which leaves 17 line characters up to
  // column 60.
  EXPECT_EQ(Trimmed(con.RowText(18)), std::string(18, ' ') + "\xDA\xC4\xB4 Datensatz anscallen \xC3" +
                                          std::string(17, '\xC4') + "\xBF");
  EXPECT_EQ(con.CellAt(21, 18).attr, 0x17);
  EXPECT_EQ(con.CellAt(22, 18).attr, 0x71);
  EXPECT_EQ(con.CellAt(42, 18).attr, 0x71);
  EXPECT_EQ(con.CellAt(43, 18).attr, 0x17);
  EXPECT_EQ(con.CellAt(20, 19).attr, 0x17);
  EXPECT_EQ(con.CellAt(20, 13).attr, 0x1F);
  EXPECT_EQ(InputRow(), " Datensatz : 2\xFA\xFA\xFA\xFA");
  // The input stands in the middle row, because DrawInput starts with an empty line.
  EXPECT_EQ(Inside(12), "");
  EXPECT_EQ(Inside(19), " Name      : Teilnehmer 2");
  // The cursor waits behind the typed digit.
  EXPECT_EQ(con.CursorColumn(), 20 + 13 + 1);
}

TEST_F(PickerTest, DamagedLengthBytesAreShownWithinTheirFields) {
  std::string damaged = RecordBytes("ABCDEFGHIJKLMNOPQRST", "1234567", "1");
  // Byte 0 is the name's length, followed by 20 characters; byte 21 is the number's length,
  // followed by 7. Both lengths now claim more than their fields hold.
  damaged[0] = static_cast<char>(255);
  damaged[21] = static_cast<char>(8);
  OpenWith(damaged);
  EXPECT_EQ(Pick("1\r"), 1);
  EXPECT_EQ(Inside(19), " Name      : ABCDEFGHIJKLMNOPQRST");
  EXPECT_EQ(Inside(20), " Nummer    : 1234567");
}

// Entry 6 of 6 is shown when another dialler deletes entries 1 and 2; the
// keys typed after it work on the 4 entries left, and none reads past them.
TEST_F(PickerTest, AShrunkBookKeepsTheNumberWithinIt) {
  struct Case {
    const char* keys;  // after the delete
    std::int32_t result;
    std::string shown;  // the entry taken, from the book as it was
  };
  // After the delete, entry k is the former entry k + 2. For "--" the first minus gives 5, which
  // is cut to 4, and the second gives 3, the former entry 5. Plus is refused at 6 without a new
  // count of the text, so the first Enter brings it to 4 and the second takes it.
  const Case cases[] = {
      {"0-\r", 4, Numbered(6)},   // 60 refused; 5 is beyond the 4 entries
      {"-\r", 4, Numbered(6)},
      {"--\r", 3, Numbered(5)},
      {"\b\r", 0, std::string(45, '\0')},
      {"\r\r", 4, Numbered(6)},  // the first Enter brings 6 down to 4 and shows it
      {"+\r\r", 4, Numbered(6)},
      {"*\r", 4, Numbered(6)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    OpenWith(NumberedBook(6));
    PhoneBook other{tm.machine()};
    OpenPhoneBook(other, strings::String(tm.Path("telebuch.dat")));
    tm.Type("6");
    // The delete comes later on the test clock, so that the 6 is already typed and shown by then.
    tm.clock().After(1000, [&] {
      for (int i = 0; i < 2; ++i) {
        const std::int32_t count = EntryCount(other);
        // Read anew in each pass, since DeleteEntry removes the entry last shown, and the first
        // delete has moved another to the front.
        ReadEntry(other, 0);
        EXPECT_EQ(DeleteEntry(other, 1, count), ChangeResult::kDone);
      }
      tm.Type(c.keys);
    });
    EXPECT_EQ(Pick(""), c.result);
    // All 45 bytes of the record are compared, not just the visible text.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&book.CurrentEntry), 45), c.shown);
    EXPECT_EQ(book.EntryCount, 4);
    ClosePhoneBook(other);
    ClosePhoneBook(book);
  }
}

TEST_F(PickerTest, TheDisplayReadIsStrict) {
  OpenWith(NumberedBook(3));
  book.file.Close();  // the file went away under the display
  int code = Run([&] {
    ReadEntryStrict(book, 0);
    // Reached only if the strict read returns instead of ending the run.
    ADD_FAILURE() << "the read went on";
  });
  EXPECT_EQ(code, 103);
  EXPECT_FALSE(book.PhoneBookUsable);  // the positioning failed first, ordinarily
}

}  // namespace
}  // namespace phonebook::testing
