// The phone book file through the editor: the bytes after add, change and
// delete, damaged files, and the printed listing.
#include <cstdio>
#include <string>

#include "phonebook/phonebook.h"
#include "phonebook/test_rig.h"
#include "strings/strings.h"

namespace phonebook::testing {
namespace {


// Checks the phone book from the outside: keys go in, and the bytes of telebuch.dat, the text of
// the listing and the cells of the screen come out. A test puts the file in place with Open or
// OpenWith, lets the code work inside Run, and compares the exit code Run returns as well as the
// results. Expected files are joined from the same Record, Numbered and NumberedBook builders that
// made the input, so a comparison covers the 45 bytes of a record in full. Screens that vanish
// with the next key are captured by clock callbacks, which then type the answer the waiting code
// needs.
const std::string kLeft("\0K", 2);
const std::string kDel("\0S", 2);

class PhoneBookFileTest : public PhoneBookRig {};

TEST_F(PhoneBookFileTest, MissingFileIsCreatedEmptyAndUsable) {
  Open();
  EXPECT_TRUE(book.PhoneBookUsable);
  EXPECT_TRUE(tm.FileExists("telebuch.dat"));
  EXPECT_EQ(FileBytes(), "");
  EXPECT_EQ(EntryCount(book), 0);
}

// Two whole records are 90 bytes. The bytes are compared after the close, so a Rewrite on opening
// or a change on closing would both show.
TEST_F(PhoneBookFileTest, ExistingFileIsOpenedNotEmptied) {
  OpenWith(Numbered(1) + Numbered(2));
  EXPECT_TRUE(book.PhoneBookUsable);
  EXPECT_EQ(EntryCount(book), 2);
  ClosePhoneBook(book);
  EXPECT_EQ(FileBytes(), Numbered(1) + Numbered(2));
}

TEST_F(PhoneBookFileTest, AddThroughTheEditorAppendsFortyFiveBytes) {
  OpenWith(Numbered(1));
  tm.Type("a");
  tm.TypeUtf8(u8"Jürgen\r");
  tm.Type("1234567\r0815\rj");
  tm.Type("x");
  EXPECT_EQ(Run([&] { PhoneBookEditor(d, book); ClosePhoneBook(book); }), 0);
  EXPECT_EQ(FileBytes(), Numbered(1) + RecordBytes("J\x81rgen", "1234567", "0815"));
  EXPECT_TRUE(book.PhoneBookUsable);
}

TEST_F(PhoneBookFileTest, SavedEntryIsOnTheDiskBeforeTheEditorEnds) {
  // Whatever ends the program after the user answered J (a kill, a power
  // cut), the entry is in the file already, not in a buffer.
  Open();
  tm.Type("AOtto\r7654321\r\rJ");
  std::string on_disk_at_the_menu;
  tm.clock().After(60000, [&] { on_disk_at_the_menu = FileBytes(); });
  tm.Type("");
  EXPECT_EQ(Run([&] { PhoneBookEditor(d, book); }), platform::kBreakExitCode);
  EXPECT_EQ(on_disk_at_the_menu, RecordBytes("Otto", "7654321", ""));
}

TEST_F(PhoneBookFileTest, AddingToAnEmptyBookWritesEntryZero) {
  Open();
  tm.Type("AOtto\r7654321\r\rJX");
  EXPECT_EQ(Run([&] { PhoneBookEditor(d, book); ClosePhoneBook(book); }), 0);
  EXPECT_EQ(FileBytes(), RecordBytes("Otto", "7654321", ""));
}

TEST_F(PhoneBookFileTest, ChangeKeepsTheOldCharactersBeyondTheShorterName) {
  OpenWith(RecordBytes("Hubert Maier", "1111111", "42") + Numbered(2));
  // Entry 1, six Backspaces make "Hubert"; number and message as they are.
  tm.Type("B1\r\b\b\b\b\b\b\r\r\rJX");
  EXPECT_EQ(Run([&] { PhoneBookEditor(d, book); ClosePhoneBook(book); }), 0);
  std::string changed = RecordBytes("Hubert Maier", "1111111", "42");
  changed[0] = 6;  // the stale " Maier" stays in the record
  EXPECT_EQ(FileBytes(), changed + Numbered(2));
}

TEST_F(PhoneBookFileTest, ChangeAnsweredNoLeavesTheFileAlone) {
  std::string before = NumberedBook(3);
  OpenWith(before);
  // Esc empties the old name in the form before the new one is typed. Three Enters pass the
  // fields, and n refuses the save.
  tm.Type("B3\r\x1b" "Neu\r\r\rnX");
  EXPECT_EQ(Run([&] { PhoneBookEditor(d, book); ClosePhoneBook(book); }), 0);
  EXPECT_EQ(FileBytes(), before);
  EXPECT_EQ(book.CurrentEntry.Name, "Neu");  // the edited texts stay in memory
}

struct DeleteCase {
  const char* what;
  int count;
  int number;
  std::vector<int> left;
};

class DeleteTest : public PhoneBookRig, public ::testing::WithParamInterface<DeleteCase> {};

// Deleting copies the later entries down by one record and then truncates. For entry 3 of 5, index
// 3 goes to index 2 and index 4 to index 3, then the file is cut at four records, 180 bytes. For
// the last entry nothing is copied and the cut alone removes it; for the only entry the cut leaves
// an empty file.
TEST_P(DeleteTest, ClosesTheGapAndCutsTheFile) {
  const DeleteCase& c = GetParam();
  OpenWith(NumberedBook(c.count));
  tm.Type("C" + std::to_string(c.number) + "\rjX");
  // The close is part of the run, so the file is compared in its final state.
  EXPECT_EQ(Run([&] { PhoneBookEditor(d, book); ClosePhoneBook(book); }), 0);
  std::string expected;
  for (int i : c.left) expected += Numbered(i);
  EXPECT_EQ(FileBytes(), expected);
  EXPECT_TRUE(book.PhoneBookUsable);
}

// The what text becomes part of the test name, so it has to be unique in the table and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Positions, DeleteTest,
    ::testing::Values(DeleteCase{"first", 3, 1, {2, 3}}, DeleteCase{"middle", 5, 3, {1, 2, 4, 5}},
                      DeleteCase{"last", 3, 3, {1, 2}}, DeleteCase{"only", 1, 1, {}}),
    [](const ::testing::TestParamInfo<DeleteCase>& c) { return std::string(c.param.what); });

// The emptied input makes the picker return 0. If the question came up all the same, it would
// swallow the X, as the next test shows, and the editor would not be left.
TEST_F(PhoneBookFileTest, DeleteWithNothingChosenAsksNothing) {
  std::string before = NumberedBook(2);
  OpenWith(before);
  // ESC and Enter choose nothing: no question, so X goes to the menu.
  tm.Type("C1\x1b\rX");
  EXPECT_EQ(Run([&] { PhoneBookEditor(d, book); ClosePhoneBook(book); }), 0);
  EXPECT_EQ(FileBytes(), before);
}

TEST_F(PhoneBookFileTest, DeleteAnsweredNoKeepsTheEntry) {
  std::string before = NumberedBook(2);
  OpenWith(before);
  tm.Type("C2\rxnX");  // x is no answer; n is
  EXPECT_EQ(Run([&] { PhoneBookEditor(d, book); ClosePhoneBook(book); }), 0);
  EXPECT_EQ(FileBytes(), before);
}

TEST_F(PhoneBookFileTest, DeleteMovesADamagedRecordByteForByte) {
  std::string damaged = RecordBytes("Kaputt", "9999999", "1");
  damaged[0] = static_cast<char>(200);  // more than the name's 20 characters
  damaged[29] = static_cast<char>(99);
  OpenWith(Numbered(1) + damaged);
  EXPECT_EQ(Run([&] {
              const std::int32_t count = EntryCount(book);
              ReadEntry(book, 0);
              DeleteEntry(book, 1, count);
              ClosePhoneBook(book);
            }),
            0);
  EXPECT_EQ(FileBytes(), damaged);
}

TEST_F(PhoneBookFileTest, TrailingPartialEntryIsNotCountedAndStopsAPass) {
  // The file is 100 bytes long: two records and a stub of ten.
  OpenWith(Numbered(1) + Numbered(2) + std::string(10, 'Z'));
  EXPECT_EQ(EntryCount(book), 2);
  std::vector<std::string> names;
  EXPECT_EQ(Run([&] {
              RewindPhoneBook(book);
              while (!EndOfPhoneBook(book)) {
                // After two entries ten bytes are left, so the end test still answers false. The
                // failed read has to end the pass; it also switches the book off, which is checked
                // below.
                if (!NextEntry(book)) break;
                names.push_back(book.CurrentEntry.Name.str());
              }
            }),
            0);
  EXPECT_EQ(names, (std::vector<std::string>{"Teilnehmer 1", "Teilnehmer 2"}));
  EXPECT_FALSE(book.PhoneBookUsable);
  EXPECT_EQ(book.CurrentEntry.Name, "Teilnehmer 2");  // the ten bytes never became an entry
}

TEST_F(PhoneBookFileTest, EndTestAfterAFailedReopenIsARunTimeError) {
  OpenWith(Numbered(1));
  // The file is removed while the book has it open. Rewinding closes and reopens it, and unlike
  // OpenPhoneBook it does not create a missing file, so the reopen fails.
  ASSERT_EQ(std::remove(tm.Path("telebuch.dat").c_str()), 0);
  int code = Run([&] {
    RewindPhoneBook(book);
    EXPECT_FALSE(book.PhoneBookUsable);
    // This strict test must not return: the run ends here with the error code, and the next
    // statement is reached only if it does.
    EndOfPhoneBook(book);
    ADD_FAILURE() << "the end test went on";
  });
  EXPECT_EQ(code, 103);  // file not open
}

TEST_F(PhoneBookFileTest, ReadsOnAClosedFileSwitchTheBookOff) {
  OpenWith(Numbered(1));
  ClosePhoneBook(book);
  // A closed file counts as 0 entries, and the count itself clears the flag without a run-time
  // error.
  EXPECT_EQ(EntryCount(book), 0);
  EXPECT_FALSE(book.PhoneBookUsable);
}

// ---- Notices on an empty phone book ---------------------------------------------------

// One run per key: the end of a run closes the phone book, and a closed book
// would show the notice for want of a file rather than for being empty.
class EmptyBookEditorTest : public PhoneBookRig, public ::testing::WithParamInterface<char> {};

TEST_P(EmptyBookEditorTest, ShowsTheNotice) {
  Open();
  std::string seen;
  tm.Type(std::string(1, GetParam()));
  // The notice waits for Enter: look at it while it waits, then leave.
  tm.clock().After(500, [&] {
    seen = Row(11);
    tm.Type("\r");
  });
  // The X comes well after the Enter typed at 500, so the menu reads it and not the notice.
  tm.clock().After(2000, [&] { tm.Type("X"); });
  EXPECT_EQ(Run([&] {
              PhoneBookEditor(d, book);
              EXPECT_TRUE(book.PhoneBookUsable);  // empty, not broken
            }),
            0);
  EXPECT_NE(seen.find(" Leider kann kein Telefonbuch gefunden oder"), std::string::npos) << seen;
  EXPECT_EQ(FileBytes(), "");
}

// These three choices need an entry to work on. A is left out because it is the way to make the
// first one.
INSTANTIATE_TEST_SUITE_P(ChangeDeletePrint, EmptyBookEditorTest, ::testing::Values('B', 'C', 'D'),
                         [](const ::testing::TestParamInfo<char>& c) {
                           return std::string(1, c.param);
                         });

// ---- The listing --------------------------------------------------------------------

std::string Title(int page) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%02d", page % 100);
  // The line is 58 characters wide behind the indent, 47 equals signs and 11 for the page part, as
  // wide as kRule. The page number has two digits and starts again at 00 with page 100.
  return "     " + std::string(47, '=') + " Seite " + digits + " =\r\n";
}
// Heading and entry lines differ in width: "| Name" fills 21 columns, a
// name 21 columns after its own "| ".
const std::string kHeading =
    "     | Nr. | Name" + std::string(15, ' ') + "| Nummer  | Nachricht       |\r\n";
// Behind the indent the columns take 6, 23, 10 and 18 characters and the closing bar one more, 58
// together, so an entry line is as wide as the rule.
const std::string kAnna =
    "     | 1   | Anna" + std::string(17, ' ') + "| 1234567 | 99" + std::string(14, ' ') + "|\r\n";
const std::string kRule = "     " + std::string(58, '=') + "\r\n";
const std::string kFormFeed = "\x0C\r\n";

std::string EntryRow(int i) {
  char line[80];
  // The values follow what Numbered(i) stores: entry 7 has the name Teilnehmer 7, the number
  // 1000007 and the message 7. A line of 65 characters with its end fits the 80 bytes.
  std::snprintf(line, sizeof line, "     | %-4d| %-21s| %-8d| %-16d|\r\n", i,
                ("Teilnehmer " + std::to_string(i)).c_str(), 1000000 + i, i);
  return line;
}

class PrintTest : public PhoneBookRig {
 protected:
  std::string PrintOf(std::string_view bytes) {
    // The printer is a plain file name here, so the listing can be read back once the run is over.
    config.Printer = "LISTE.TXT";
    OpenWith(bytes);
    EXPECT_EQ(Run([&] { PrintPhoneBook(d, book); }), 0);
    return tm.ReadFile("LISTE.TXT");
  }
};

TEST_F(PrintTest, EntryLineLayout) {
  std::string text = PrintOf(RecordBytes("Anna", "1234567", "99"));
  EXPECT_EQ(text, Title(1) + kHeading + kRule +
                      kAnna + kRule +
                      kFormFeed);
  EXPECT_EQ(Title(1), "     =============================================== Seite 01 =\r\n");
}

// A page that is exactly full is closed once, and no second page with a heading but no entries may
// follow.
TEST_F(PrintTest, SixtyEntriesMakeOnePage) {
  std::string expected = Title(1) + kHeading + kRule;
  for (int i = 1; i <= 60; ++i) expected += EntryRow(i);
  expected += kRule + kFormFeed;
  EXPECT_EQ(PrintOf(NumberedBook(60)), expected);
}

TEST_F(PrintTest, SixtyOneEntriesMakeTwoPages) {
  std::string expected = Title(1) + kHeading + kRule;
  for (int i = 1; i <= 60; ++i) expected += EntryRow(i);
  expected += kRule + kFormFeed;
  // The second page repeats title and heading, while the entry numbers run on with 61.
  expected += Title(2) + kHeading + kRule + EntryRow(61) + kRule + kFormFeed;
  EXPECT_EQ(PrintOf(NumberedBook(61)), expected);
}

TEST_F(PrintTest, TwentyCharacterNameAndStoredBytesAsTheyAre) {
  std::string damaged = RecordBytes("ABCDEFGHIJKLMNOPQRST", "", "");
  damaged[0] = static_cast<char>(250);  // never read beyond the 20 characters
  std::string text = PrintOf(damaged);
  EXPECT_EQ(text, Title(1) + kHeading + kRule +
                      "     | 1   | ABCDEFGHIJKLMNOPQRST |" + std::string(9, ' ') + "|" +
                      std::string(17, ' ') + "|\r\n" + kRule +
                      kFormFeed);
}

// A length byte that claims more than was written shows the zeros behind
// a field's characters, and a damaged record may hold any byte: the
// listing is for people, so a NUL prints as the blank the screen shows and
// any other control character (a form feed or line break that would break
// the page) as "?".  Other characters print as they are stored.
TEST_F(PrintTest, ControlCharactersOfADamagedFieldPrintReadably) {
  struct Case {
    const char* what;
    std::string record;
    std::string line;
  };
  auto with_length = [](std::string record, int at, int length) {
    record[static_cast<std::size_t>(at)] = static_cast<char>(length);
    return record;
  };
  const Case cases[] = {
      {"zeros behind a number", with_length(RecordBytes("Anna", "123", "99"), 21, 7),
       "     | 1   | Anna                 | 123     | 99              |\r\n"},
      {"zeros behind a name and a message", with_length(with_length(RecordBytes("Bo", "1", "7"), 0, 20), 29, 15),
       "     | 1   | Bo                   | 1       | 7               |\r\n"},
      {"line breaks, a form feed and DEL", RecordBytes("A\rB", "12\x0C\n4", "x\x7Fy\x1B"),
       "     | 1   | A?B                  | 12??4   | x?y?            |\r\n"},
      {"code page 437 letters stay", RecordBytes("M\x81ller", "1", "Gr\x81\xE1" "e"),
       "     | 1   | M\xC3\xBCller               | 1       | Gr\xC3\xBC\xC3\x9F" "e           |\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(PrintOf(c.record), Title(1) + kHeading + kRule + c.line + kRule + kFormFeed);
  }
}

// The three stray bytes make the third read fail. The page still gets its rule and form feed, so
// the text equals that of an intact book of two entries.
TEST_F(PrintTest, ADamagedTailEndsTheListingWithItsPageClosed) {
  std::string text = PrintOf(NumberedBook(2) + "xyz");
  EXPECT_EQ(text, Title(1) + kHeading + kRule + EntryRow(1) + EntryRow(2) + kRule + kFormFeed);
  EXPECT_FALSE(book.PhoneBookUsable);
}

TEST_F(PrintTest, APrinterThatCannotBeOpenedIsIgnored) {
  config.Printer = "KEIN/VERZEICHNIS/LISTE.TXT";
  OpenWith(NumberedBook(3));
  EXPECT_EQ(Run([&] { PrintPhoneBook(d, book); }), 0);
  // A failure of the printer is not one of the phone book, so the flag has to stay set.
  EXPECT_TRUE(book.PhoneBookUsable);
  EXPECT_FALSE(tm.FileExists("KEIN"));
}

TEST_F(PrintTest, TheNullDeviceSwallowsTheListing) {
  config.Printer = "NUL";
  OpenWith(NumberedBook(3));
  EXPECT_EQ(Run([&] { PrintPhoneBook(d, book); }), 0);
  EXPECT_TRUE(book.PhoneBookUsable);
  // NUL names the null device and not a file, so none of that name may appear.
  EXPECT_FALSE(tm.FileExists("NUL"));
}

TEST_F(PrintTest, EditorChoiceDPrintsToTheSetPrinter) {
  config.Printer = "liste.txt";
  OpenWith(RecordBytes("Anna", "1234567", "99"));
  tm.Type("dX");
  EXPECT_EQ(Run([&] { PhoneBookEditor(d, book); }), 0);
  EXPECT_EQ(tm.ReadFile("liste.txt"),
            Title(1) + kHeading + kRule +
                kAnna + kRule +
                kFormFeed);
}

// ---- Screens --------------------------------------------------------------------------

std::string Trimmed(std::string row) {
  while (!row.empty() && row.back() == ' ') row.pop_back();
  return row;
}

TEST_F(PhoneBookFileTest, EditorMenuStandsInTheMenuPanel) {
  Open();
  tm.Type("X");
  EXPECT_EQ(Run([&] { PhoneBookEditor(d, book); }), 0);
  const char* rows[] = {"", " A) Eintrag aufnehmen", " B) Eintrag ändern", " C) Eintrag löschen",
                        " D) Telefonbuch drucken", "", " X) Ende", "", " Auswahl >"};
  for (int i = 0; i < 9; ++i) {
    // Both sides are trimmed, because a screen row is padded with blanks and the expected empty
    // rows are too.
    EXPECT_EQ(Trimmed(Row(6 + i)), Trimmed("  " + std::string(rows[i]))) << "row " << 6 + i;
  }
  EXPECT_EQ(tm.console().CellAt(3, 7).attr, 0x17);
  // The prompt ends in column 12 and the cursor stands in column 14. Trimming hides the blank
  // between them, so the cursor is checked by itself.
  EXPECT_EQ(tm.console().CursorColumn(), 14);
  EXPECT_EQ(tm.console().CursorRow(), 14);
}

// A row of a framed window of columns 20 to 60, its shadow blank.
std::string Framed(std::string_view inside_cp437) {
  // The border stands outside the window: 18 blanks, the bar in column 19, 41 characters for
  // columns 20 to 60, and the bar in column 61.
  std::string inside(inside_cp437);
  inside.resize(41, ' ');
  return std::string(18, ' ') + "\xB3" + inside + "\xB3";
}

std::string TrimmedCp437(const platform::Console& con, int y) { return Trimmed(con.RowText(y)); }

TEST_F(PhoneBookFileTest, EntryFormQuestionStandsBelowTheThreeFields) {
  Open();
  std::vector<std::string> seen;
  tm.Type("Anna\r1234567\r99\r");
  EXPECT_EQ(Run([&] {
              // look at the form while it waits for its answer
              tm.clock().After(10, [&] {
                // The rows are taken while the question waits, before n is typed; afterwards the
                // form may be gone.
                for (int y = 11; y <= 15; ++y) seen.push_back(TrimmedCp437(tm.console(), y));
                tm.Type("n");
              });
              book.EntryPosition = 0;
              EntryForm(d, book);
            }),
            0);
  // The fill characters show the room left in a field: 4 + 16 make 20 for the name, 7 digits fill
  // the number, and 2 + 13 make 15 for the message.
  std::vector<std::string> expected = {
      Framed(" Benutzername : Anna" + std::string(16, '\xFA')),
      Framed(" Scall-Nummer : 1234567"),
      Framed(" Nachricht    : 99" + std::string(13, '\xFA')),
      Framed(""),
      Framed(" Diesen Datensatz speichern ? (j/n) > "),
  };
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(FileBytes(), "");
  EXPECT_EQ(d.InputBuffer, "");
}

// The question of a delete stands in its own window over the input window;
// the entry display below keeps showing the chosen entry.
TEST_F(PhoneBookFileTest, DeleteQuestionWindowOverTheInputWindow) {
  std::string before = NumberedBook(2);
  OpenWith(before);
  std::vector<std::string> seen;
  std::string display;
  int cursor_x = 0, cursor_y = 0, attr = 0;
  tm.Type("C2\r");
  tm.clock().After(10, [&] {
    // Offset 18 is column 19, so the 43 characters run from the left border to the right one and
    // leave the shadow out.
    for (int y = 10; y <= 15; ++y) seen.push_back(tm.console().RowText(y).substr(18, 43));
    display = TrimmedCp437(tm.console(), 19);
    cursor_x = tm.console().CursorColumn();
    cursor_y = tm.console().CursorRow();
    attr = tm.console().CellAt(25, 12).attr;
    tm.Type("nX");
  });
  EXPECT_EQ(Run([&] { PhoneBookEditor(d, book); ClosePhoneBook(book); }), 0);
  auto inside = [](std::string text) {
    text.resize(41, ' ');
    return "\xB3" + text + "\xB3";
  };
  std::vector<std::string> expected = {
      "\xDA" + std::string(41, '\xC4') + "\xBF",
      inside(""),
      inside(" Wirklich l\x94schen ? "),
      inside(""),
      inside(""),
      "\xC0" + std::string(41, '\xC4') + "\xD9",
  };
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(display, Framed(" Name      : Teilnehmer 2"));
  // The question has 20 characters counting the blanks at both ends and starts in column 20, so
  // the cursor waits in column 40.
  EXPECT_EQ(cursor_x, 40);
  EXPECT_EQ(cursor_y, 12);
  EXPECT_EQ(attr, 0x1F);
  EXPECT_EQ(FileBytes(), before);
}

}  // namespace
}  // namespace phonebook::testing
