/*
 * Runs the whole setup program on a virtual machine with typed keys and checks the screens it
 * draws and the settings file it leaves behind. A test builds a CfgRun, puts files in the
 * program's directory, queues steps with Then and calls Run, which returns once the program has
 * ended. Pictures of the screen are taken just before each step's keys, so they show what the
 * earlier keys did. The first tests cover the menu, the line editor and the save question; the
 * PoCfgSave tests cover permissions, links and disks that refuse the write. The last test reads a
 * saved file back with the configuration reader.
 */
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "config/configuration.h"
#include "config/data_file_path.h"
#include "testing/test_machine.h"
#include "setup/setup.h"
#include "strings/counted_string.h"

namespace setup {
namespace {

using platform::CellText;
using platform::ScreenRow;

// 7 March 1995, 09:05:03 on the virtual clock.
constexpr char kComment[] = "; Konfigurationsdatei erstellt am 07.03.1995 um 09.05:03.\r\n";

// L, Escape, 2, Enter, X and J: COMPORT=2 saved.
constexpr char kComPortTwo[] = "L\x1b" "2\rXJ";

// Row n of the menu box (inside columns 3 to 78) without trailing blanks.
std::string BoxRow(const platform::Console& c, int n) {
  // The frame's top edge is screen row 5, so box row 1 is screen row 6 and box row 18, the prompt,
  // is screen row 23.
  std::string s = CellText(c, 5 + n, 3, 78);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  // Since trailing blanks are gone, a row that should end in one, such as the prompt, compares
  // without it; the cursor's column has to show that the blank was written.
  return s;
}

// Gives the nine permission bits, or -1 when the path cannot be examined, which equals no real
// mode and so fails the comparison. It follows links, so for a link it tells the mode of the file
// behind it.
int ModeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 0777);
}

// PO-CFG on the virtual machine.  Each step waits until the program
// waits for keys, takes a picture of the screen and types its keys.
struct CfgRun {
  // The tests that call chmod, symlink or mkdir themselves leave memory_disk false, because those
  // calls reach only a real directory; the tests of full or protected disks pass true.
  explicit CfgRun(bool memory_disk = false) : tm(Options(memory_disk)) {}

  // Static because the constructor calls it while tm is still being built and no member may be
  // used yet.
  static platform::TestMachineOptions Options(bool memory_disk) {
    platform::TestMachineOptions o;
    o.program_name = "PO-CFG.EXE";
    o.memory_disk = memory_disk;
    return o;
  }

  // Steps have to be queued before Run, which returns only when the program has ended. An empty
  // string is still a step: it takes a picture and types nothing.
  void Then(std::string keys) { steps.push_back(std::move(keys)); }

  // The first keys lie in the keyboard buffer before the program starts, so they are used up
  // before the first picture, which comes one second later. The result is the program's exit code.
  int Run(std::string first) {
    tm.Type(first);
    Schedule(0);
    return RunPoCfg(tm.machine());
  }

  // Each callback sets up the next one, so the steps fall 1000 ms of virtual time apart: step 0 at
  // one second, step 1 at two. If the program ends early, the remaining steps do not run; that is
  // why tests compare the size of shots with the number of steps before they index it. The
  // callback holds the address of this CfgRun, which must therefore stay in place during the run.
  void Schedule(std::size_t i) {
    if (i >= steps.size()) return;
    tm.clock().After(1000, [this, i] {
      shots.push_back(tm.console());
      tm.Type(steps[i]);
      Schedule(i + 1);
    });
  }

  // Reads the name in capitals, the one a new file gets; tests with a file under another name read
  // it through tm.
  std::string File() const { return tm.ReadFile("PIEPOMAT.CFG"); }

  platform::TestMachine tm;
  std::vector<std::string> steps;
  std::vector<platform::Console> shots;
};

// The complete file a save writes when there was none before, with the keys in their fixed order.
// The time in its first line is that of a run without steps; a run with steps saves later and
// needs another first line.
const std::string kDefaultsFile = std::string(kComment) +
                                  "MODEMINIT=\r\n"
                                  "MODEMWAHL=\r\n"
                                  "SCALLNR=\r\n"
                                  "NACHRICHT=\r\n"
                                  "EIG_SCALL=\r\n"
                                  "PIN=\r\n"
                                  "PLZ=\r\n"
                                  "S_WARTE=0\r\n"
                                  "A_WARTE=0\r\n"
                                  "COMPORT=0\r\n"
                                  "COMBAUD=2400\r\n"
                                  "DRUCKER=NIL\r\n";

TEST(PoCfg, WithoutAFileShowsTheNoticeAndTheDefaultsAndSavesThemOnJ) {
  // No keys are typed at first, so the first picture is the untouched menu at one second. X brings
  // up the question, pictured at two seconds just before J, so the save is stamped 09.05:05.
  CfgRun r;
  r.Then("X");
  r.Then("J");
  ASSERT_EQ(r.Run(""), 0);
  ASSERT_EQ(r.shots.size(), 2u);
  const platform::Console& menu = r.shots[0];

  EXPECT_EQ(CellText(menu, 2, 3, 24), " PO-CFG ■ Version 1.00");
  // CellAt takes the column first and then the row, while CellText takes the row first and then
  // its first and last column: this is column 3 of row 2, inside the text compared above.
  EXPECT_EQ(menu.CellAt(3, 2).attr, 0x1F);
  EXPECT_EQ(CellText(menu, 1, 2, 3), "┌─");
  const std::vector<std::string> rows = {
      "",
      "",
      " C) Modeminit··> ",
      " D) Modemwahl··> ",
      " E) Scallnr····> ",
      " F) Nachricht··> ",
      " G) Eig_Scall··> ",
      " H) Pin········> ",
      " I) PLZ········> ",
      " J) S_warte····> 0",
      " K) A_warte····> 0",
      " L) COMport····> 0",
      " M) COMbaud····> 2400",
      " N) Drucker····> NIL",
      "",
      " X) Ende",
      "",
      " Auswahl >",
  };
  for (int n = 1; n <= 18; ++n) {
    // The expected text loses its trailing blanks too, because BoxRow has cut them: " C)
    // Modeminit··> " is compared without its last blank.
    std::string expected = rows[static_cast<std::size_t>(n - 1)];
    while (!expected.empty() && expected.back() == ' ') expected.pop_back();
    EXPECT_EQ(BoxRow(menu, n), expected) << "row " << n;
  }
  // The dots are FAh.
  EXPECT_EQ(menu.CellAt(16, 8).ch, 0xFA);
  // The leading blank is in column 3, so "Modeminit" fills columns 7 to 15, the dots 16 and 17,
  // and the ">" follows in 18. Screen row 8 is box row 3.
  EXPECT_EQ(menu.CellAt(17, 8).ch, 0xFA);
  EXPECT_EQ(menu.CellAt(18, 8).ch, '>');
  EXPECT_EQ(menu.CellAt(3, 8).attr, 0x1F);
  EXPECT_EQ(menu.CellAt(78, 23).attr, 0x1F);
  EXPECT_EQ(CellText(menu, 5, 2, 3), "┌─");
  EXPECT_EQ(ScreenRow(menu, 4), "");
  // The prompt " Auswahl > " has 11 characters from column 3 on, which leaves the cursor in column
  // 14, behind the final blank.
  EXPECT_EQ(menu.CursorColumn(), 3 + 11);
  EXPECT_EQ(menu.CursorRow(), 23);

  // The save question over the prompt.
  EXPECT_EQ(BoxRow(r.shots[1], 18), " Diese Konfiguration abspeichern ? (j/n) :");

  // Saved after the two steps of a second each.
  EXPECT_EQ(r.File(), "; Konfigurationsdatei erstellt am 07.03.1995 um 09.05:05." +
                          kDefaultsFile.substr(kDefaultsFile.find("\r\n")));

  // The screen from before the menu comes back: the notice and the title.
  const platform::Console& c = r.tm.console();
  EXPECT_EQ(ScreenRow(c, 1), "!!! FEHLER !!! FEHLER !!!");
  EXPECT_EQ(ScreenRow(c, 3), "PiepOmat.CFG nicht gefunden !");
  EXPECT_EQ(ScreenRow(c, 4), "Dateiname : [" + r.tm.dir() + "/PIEPOMAT.CFG]");
  EXPECT_EQ(ScreenRow(c, 5), "Programm angehalten ...");
  EXPECT_EQ(ScreenRow(c, 6), "");
  EXPECT_EQ(ScreenRow(c, 7), "TKW-CFG 1.00 - Setup für PiepOmat");
  EXPECT_EQ(ScreenRow(c, 8), "");
  EXPECT_EQ(c.CursorRow(), 8);
  EXPECT_EQ(c.CursorColumn(), 1);
}

TEST(PoCfg, ShowsTheValuesOfTheFileWithThePinMasked) {
  CfgRun r;
  // Two values are in small letters here and in capitals in the menu: at&f shows as AT&F and lpt1
  // as LPT1.
  r.tm.WriteFile("PIEPOMAT.CFG",
                 "MODEMINIT=at&f\r\nMODEMWAHL=ATDT0\r\nSCALLNR=1234567\r\nNACHRICHT=4711\r\n"
                 "EIG_SCALL=7654321\r\nPIN=9876\r\nPLZ=81009\r\nS_WARTE=15\r\nA_WARTE=20\r\n"
                 "COMPORT=2\r\nCOMBAUD=9600\r\nDRUCKER=lpt1\r\n");
  r.Then("X");
  // N ends the program without a save, so the run is only about what is shown.
  r.Then("N");
  ASSERT_EQ(r.Run(""), 0);
  const platform::Console& menu = r.shots[0];
  const std::vector<std::string> rows = {
      " C) Modeminit··> AT&F",    " D) Modemwahl··> ATDT0",  " E) Scallnr····> 1234567",
      " F) Nachricht··> 4711",    " G) Eig_Scall··> 7654321", " H) Pin········> ****",
      " I) PLZ········> 81009",   " J) S_warte····> 15",     " K) A_warte····> 20",
      " L) COMport····> 2",       " M) COMbaud····> 9600",   " N) Drucker····> LPT1",
  };
  for (int n = 3; n <= 14; ++n) {
    EXPECT_EQ(BoxRow(menu, n), rows[static_cast<std::size_t>(n - 3)]) << "row " << n;
  }
  // No notice: the title line is the first thing written.
  EXPECT_EQ(ScreenRow(r.tm.console(), 2), "TKW-CFG 1.00 - Setup für PiepOmat");
}

TEST(PoCfg, ALongModemInitGoesOnInTheNextRowAndPushesTheRestDown) {
  // A row of the box is 76 columns wide, 3 to 78. The label takes 17 and leaves 59 for the value,
  // so 62 characters put 59 in the first row and 3 in the next.
  CfgRun r;
  // 17 + 62 characters: three more than the row holds.
  const std::string init = "AT&F" + std::string(58, '7');
  r.tm.WriteFile("PIEPOMAT.CFG", "MODEMINIT=" + init + "\r\nCOMPORT=2\r\n");
  r.Then("X");
  r.Then("N");
  ASSERT_EQ(r.Run(""), 0);
  const platform::Console& menu = r.shots[0];
  // One row more than the box holds: its first row has scrolled out.
  EXPECT_EQ(BoxRow(menu, 1), "");
  EXPECT_EQ(BoxRow(menu, 2), " C) Modeminit··> " + init.substr(0, 59));
  EXPECT_EQ(BoxRow(menu, 3), init.substr(59));
  // The extra row and the scroll by one cancel out below the long value: D is in row 4 and L in
  // row 12, as in a menu without the wrap. Only the rows above the wrap have moved up.
  EXPECT_EQ(BoxRow(menu, 4), " D) Modemwahl··>");
  EXPECT_EQ(BoxRow(menu, 12), " L) COMport····> 2");
  EXPECT_EQ(BoxRow(menu, 18), " Auswahl >");
}

TEST(PoCfg, EditsEachKindOfFieldAndWritesTheValuesInOrder) {
  CfgRun r;
  const std::string esc = "\x1b";
  // All keys are typed ahead and no step is queued, so the file carries the starting time of
  // kComment. Escape empties a field before the new text; fields that are empty without a file,
  // such as G, H and I, do not need it.
  r.Run("C" + esc + "at&f e1\r" +     // text as typed, lower case kept
        "D" + esc + "ATDT\r" +        //
        "E" + esc + "12a34567\r" +    // digits only
        "F" + esc + "1234567890123456789\r" +  // at most 15
        "G7\r" +                      // appended to the empty value
        "h1234\r" +                   // lower-case key chooses too
        "I81009\r" +                  //
        "J" + esc + "120\r" +         //
        "K" + esc + "\r" +            // Escape and Enter: 0
        "L" + esc + "2\r" +           //
        "M" + esc + "115200\r" +      // rates above 32767 fit
        "N" + esc + "lpt1:\\.\r" +    // capitals, no colon, backslash or point
        "Q" +                         // nothing
        "XJ");
  EXPECT_EQ(r.File(), std::string(kComment) +
                          "MODEMINIT=at&f e1\r\n"
                          "MODEMWAHL=ATDT\r\n"
                          "SCALLNR=1234567\r\n"
                          "NACHRICHT=123456789012345\r\n"
                          "EIG_SCALL=7\r\n"
                          "PIN=1234\r\n"
                          "PLZ=81009\r\n"
                          "S_WARTE=120\r\n"
                          "A_WARTE=0\r\n"
                          "COMPORT=2\r\n"
                          "COMBAUD=115200\r\n"
                          "DRUCKER=LPT1\r\n");
}

TEST(PoCfg, EnterAtOnceKeepsANumberAndEscapeEmptiesItToZero) {
  CfgRun r;
  r.tm.WriteFile("PIEPOMAT.CFG", "COMBAUD=9600\r\nS_WARTE=15\r\n");
  // M and Enter leave the 9600 alone, while J, Escape and Enter accept an empty field, which
  // counts as 0.
  r.Run(std::string("M\rJ\x1b\rXJ"));
  const std::string f = r.File();
  // The line breaks on both sides make the search match a whole line, so neither a longer key nor
  // a longer number can pass for it.
  EXPECT_NE(f.find("\r\nCOMBAUD=9600\r\n"), std::string::npos) << f;
  EXPECT_NE(f.find("\r\nS_WARTE=0\r\n"), std::string::npos) << f;
}

TEST(PoCfg, ThePinIsMaskedWhileTypedAndInTheMenuButPlainInTheFile) {
  CfgRun r;
  // Run types H12 first, so the first picture shows the field half filled, with two stars and two
  // free places.
  r.Then("34");       // the field now holds 1234
  r.Then("\r");       // back in the menu
  r.Then("XJ");
  ASSERT_EQ(r.Run("H12"), 0);
  ASSERT_EQ(r.shots.size(), 3u);
  // The field starts at column 18 of row 8 of the box.
  EXPECT_EQ(CellText(r.shots[0], 13, 20, 23), "**__");
  EXPECT_EQ(CellText(r.shots[1], 13, 20, 23), "****");
  EXPECT_EQ(BoxRow(r.shots[2], 8), " H) Pin········> ****");
  for (const auto& shot : r.shots) {
    // The digits 12 must not appear anywhere on the 25 rows. This works only while no other text
    // on these screens contains "12"; a new default or version number that did would fail here.
    for (int y = 1; y <= 25; ++y) EXPECT_EQ(shot.RowText(y).find("12"), std::string::npos);
  }
  EXPECT_NE(r.File().find("\r\nPIN=1234\r\n"), std::string::npos);
}

TEST(PoCfg, ANumberThatDoesNotFitTakesTheNearerBound) {
  // A value from the file, edited: removing the sign of -32768 gives 32768.
  CfgRun r;
  r.tm.WriteFile("PIEPOMAT.CFG", "S_WARTE=-32768\r\nA_WARTE=-32768\r\nCOMBAUD=999999\r\n");
  // An extended key arrives as a 0 followed by its scan code. The length 2 has to be given, since
  // a string built from the bare literal would end at the 0 and be empty.
  const std::string left = std::string("\0K", 2);
  const std::string del = std::string("\0S", 2);
  // The cursor starts behind the six characters of -32768, so six steps left bring it to the sign
  // and Delete removes it. The remaining 32768 is one above the 16-bit maximum and becomes 32767.
  // Enter alone keeps -32768 in K, and M keeps 999999 because the baud rate is not held to 16
  // bits.
  r.Run("J" + left + left + left + left + left + left + del + "\r" + "K\r" + "M\r" + "XJ");
  const std::string f = r.File();
  EXPECT_NE(f.find("\r\nS_WARTE=32767\r\n"), std::string::npos) << f;
  EXPECT_NE(f.find("\r\nA_WARTE=-32768\r\n"), std::string::npos) << f;
  EXPECT_NE(f.find("\r\nCOMBAUD=999999\r\n"), std::string::npos) << f;
}

TEST(PoCfg, NWritesNothingAndOtherKeysDoNotAnswerTheQuestion) {
  CfgRun r;
  const std::string old = "COMPORT=1\r\nCOMBAUD=2400\r\nFOO=bar\r\n";
  r.tm.WriteFile("PIEPOMAT.CFG", old);
  // Typed while the question is open: letters, a digit, a blank, Enter and an extended key, none
  // of which is j or n. The next picture shows that the question still waits.
  r.Then("q1 \r" + std::string("\0K", 2));
  r.Then("n");
  // The literal is split because a hex escape takes in all hex digits that follow: written
  // together, the 3 would become part of the escape. COMPORT is changed to 3 first, so an unwanted
  // save would show in the file.
  ASSERT_EQ(r.Run("L\x1b" "3\rX"), 0);
  ASSERT_EQ(r.shots.size(), 2u);
  // The question is still there after the other keys.
  EXPECT_EQ(BoxRow(r.shots[1], 18), " Diese Konfiguration abspeichern ? (j/n) :");
  EXPECT_EQ(r.File(), old);
  EXPECT_FALSE(r.tm.FileExists("PIEPOMAT.CFG.NEW"));
}

TEST(PoCfg, SavingDropsLinesOfOtherKeys) {
  CfgRun r;
  r.tm.WriteFile("PIEPOMAT.CFG", "COMPORT=1\r\nFOO=bar\r\n; old comment\r\n");
  // A small j answers as well as J. The file is built from the twelve known settings and not by
  // editing the old text, so lines outside them have no place in it.
  ASSERT_EQ(r.Run("Xj"), 0);
  const std::string f = r.File();
  EXPECT_EQ(f.find("FOO"), std::string::npos);
  EXPECT_EQ(f.find("old comment"), std::string::npos);
  EXPECT_NE(f.find("\r\nCOMPORT=1\r\n"), std::string::npos);
}

TEST(PoCfg, ReplacesTheFileFoundUnderAnotherLetterCase) {
  CfgRun r;
  r.tm.WriteFile("PiepOmat.CFG", "COMPORT=1\r\n");
  ASSERT_EQ(r.Run(kComPortTwo), 0);
  // The new contents must go to the name that was found; a second file in capitals beside it would
  // leave two sets of settings.
  EXPECT_NE(r.tm.ReadFile("PiepOmat.CFG").find("\r\nCOMPORT=2\r\n"), std::string::npos);
  EXPECT_FALSE(r.tm.FileExists("PIEPOMAT.CFG"));
  EXPECT_FALSE(r.tm.FileExists("PiepOmat.CFG.NEW"));
}

// ---- Permissions and failed saves ----------------------------------------------------

TEST(PoCfgSave, ANewFileIsReadableByItsOwnerOnly) {
  CfgRun r;
  ASSERT_EQ(r.Run("XJ"), 0);
  // The saved file holds the PIN in plain digits, and mode 0600 keeps it from the group and all
  // others.
  EXPECT_EQ(ModeOf(r.tm.Path("PIEPOMAT.CFG")), 0600);
}

TEST(PoCfgSave, AnExistingFileKeepsItsPermissions) {
  // A save puts a new file in the old one's place, so the old mode has to be carried over. All
  // three modes let the owner write; modes without a write bit are refused, as a later test shows.
  for (int mode : {0644, 0640, 0600}) {
    CfgRun r;
    r.tm.WriteFile("PIEPOMAT.CFG", "COMPORT=1\r\n");
    ASSERT_EQ(::chmod(r.tm.Path("PIEPOMAT.CFG").c_str(), static_cast<mode_t>(mode)), 0);
    ASSERT_EQ(r.Run(kComPortTwo), 0);
    EXPECT_NE(r.File().find("\r\nCOMPORT=2\r\n"), std::string::npos);
    EXPECT_EQ(ModeOf(r.tm.Path("PIEPOMAT.CFG")), mode);
  }
}

// The program waits for a key after this message, so each test that expects it queues a blank with
// Then; the picture taken just before that key shows the message. A failed save still ends with
// exit code 0.
constexpr char kFailureMessage[] = " Kann PiepOmat.CFG Datei nicht schreiben ... [Taste]";

// The message is written at the cursor behind the question and wraps in
// the menu box; the box's last rows show it.
bool ShowsFailure(const platform::Console& c) {
  // The rows are joined at their full width of 76, not trimmed as in BoxRow, so text that wraps
  // stays in one piece. The question's 43 characters and the message's 52 make 95, so the last 19
  // are in the next row.
  std::string box;
  for (int n = 1; n <= 18; ++n) box += CellText(c, 5 + n, 3, 78);
  return box.find(std::string(" Diese Konfiguration abspeichern ? (j/n) : ") + kFailureMessage) !=
         std::string::npos;
}

TEST(PoCfgSave, WhenTheNewFileCannotBeCreatedTheOldStaysAndTheMessageWaitsForAKey) {
  CfgRun r;
  const std::string old = "COMPORT=1\r\n";
  // The settings are a link to a file whose name leaves no room for the
  // name of a new file beside it, so that file cannot be created.
  const std::string target(250, 'k');
  r.tm.WriteFile(target, old);
  // The link's target is relative, so it is looked up in the directory of the link and not in the
  // one the test runs in.
  ASSERT_EQ(::symlink(target.c_str(), r.tm.Path("PIEPOMAT.CFG").c_str()), 0);
  r.Then(" ");  // the key the message waits for
  ASSERT_EQ(r.Run(kComPortTwo), 0);
  ASSERT_EQ(r.shots.size(), 1u);
  EXPECT_TRUE(ShowsFailure(r.shots[0])) << BoxRow(r.shots[0], 17) << "|" << BoxRow(r.shots[0], 18);
  EXPECT_EQ(r.tm.ReadFile(target), old);
}

TEST(PoCfgSave, WhenTheNewFileCannotTakeTheOldOnesPlaceNothingIsLeftBehind) {
  CfgRun r;
  // A directory with something in it where the file should be: it cannot
  // be read, and a file cannot be renamed over it.
  ASSERT_EQ(::mkdir(r.tm.Path("PIEPOMAT.CFG").c_str(), 0700), 0);
  r.tm.WriteFile("PIEPOMAT.CFG/keep", "x");
  r.Then(" ");
  ASSERT_EQ(r.Run("XJ"), 0);
  ASSERT_EQ(r.shots.size(), 1u);
  EXPECT_TRUE(ShowsFailure(r.shots[0]));
  EXPECT_EQ(r.tm.ReadFile("PIEPOMAT.CFG/keep"), "x");
  // The failure comes only at the last step, the rename, when the new file already exists, so it
  // has to be removed again.
  EXPECT_FALSE(r.tm.FileExists("PIEPOMAT.CFG.NEW"));
}

// On the memory disk, whose user is never the superuser.
TEST(PoCfgSave, AReadOnlyDirectoryLeavesTheOldFileIntact) {
  CfgRun r(true);
  const std::string old = "COMPORT=1\r\n";
  r.tm.WriteFile("PIEPOMAT.CFG", old);
  // Done after the file is written: mode 0500 lets the directory be read but no name be added, so
  // no new file can be made beside the old one.
  r.tm.memory_disk().SetMode(r.tm.dir(), 0500);
  r.Then(" ");
  const int code = r.Run(kComPortTwo);
  ASSERT_EQ(code, 0);
  ASSERT_EQ(r.shots.size(), 1u);
  EXPECT_TRUE(ShowsFailure(r.shots[0]));
  EXPECT_EQ(r.File(), old);
}

// A disk that is full or write-protected when the settings are saved: the
// save fails with its message, the old file stays byte for byte and no new
// file is left beside it.
TEST(PoCfgSave, AFullOrWriteProtectedDiskLeavesTheOldFileIntact) {
  struct Case {
    const char* what;
    std::function<void(platform::MemoryDisk&)> fault;
  };
  // The second case leaves 40 bytes free, less than the 59 of the comment line alone, so the write
  // breaks off before the first line is complete.
  const Case cases[] = {
      {"full disk", [](platform::MemoryDisk& d) { d.SetCapacity(d.Used()); }},
      {"almost full disk", [](platform::MemoryDisk& d) { d.SetCapacity(d.Used() + 40); }},
      {"write-protected disk", [](platform::MemoryDisk& d) { d.SetReadOnly(true); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CfgRun r(true);
    const std::string old = "; von Hand\r\nCOMPORT=1\r\n";
    r.tm.WriteFile("PIEPOMAT.CFG", old);
    // The fault is set only after the old file has been written, since the test's own write would
    // otherwise meet it too.
    c.fault(r.tm.memory_disk());
    r.Then(" ");
    ASSERT_EQ(r.Run(kComPortTwo), 0);
    ASSERT_EQ(r.shots.size(), 1u);
    EXPECT_TRUE(ShowsFailure(r.shots[0]));
    EXPECT_EQ(r.File(), old);
    // Comparing the whole list of names finds a leftover file whatever it is called.
    EXPECT_EQ(r.tm.memory_disk().Names(r.tm.dir()), std::vector<std::string>{"PIEPOMAT.CFG"});
  }
}

// The names in a folder, sorted.
std::vector<std::string> NamesIn(const std::string& dir) {
  // A folder that cannot be opened gives an empty list, which fails the comparisons here because
  // each expects at least one name.
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
  }
  // readdir promises no order. Sorting goes by byte value, which puts capitals before small
  // letters: PIEPOMAT.CFG comes before etc.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(PoCfgSave, SettingsThatAreALinkStayALinkAndTheFileItLeadsToIsReplaced) {
  CfgRun r;
  ASSERT_EQ(::mkdir(r.tm.Path("etc").c_str(), 0700), 0);
  r.tm.WriteFile("etc/piepomat.cfg", "COMPORT=1\r\n");
  ASSERT_EQ(::chmod(r.tm.Path("etc/piepomat.cfg").c_str(), 0640), 0);
  ASSERT_EQ(::symlink("etc/piepomat.cfg", r.tm.Path("PIEPOMAT.CFG").c_str()), 0);
  ASSERT_EQ(r.Run(kComPortTwo), 0);
  struct stat st {};
  // lstat looks at the link itself; stat would follow it and report a regular file, even if the
  // link were still there.
  ASSERT_EQ(::lstat(r.tm.Path("PIEPOMAT.CFG").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_NE(r.tm.ReadFile("etc/piepomat.cfg").find("\r\nCOMPORT=2\r\n"), std::string::npos);
  EXPECT_EQ(ModeOf(r.tm.Path("etc/piepomat.cfg")), 0640);
  // Nothing is left behind in either folder.
  EXPECT_EQ(NamesIn(r.tm.Path("etc")), std::vector<std::string>{"piepomat.cfg"});
  EXPECT_EQ(NamesIn(r.tm.dir()), std::vector<std::string>({"PIEPOMAT.CFG", "etc"}));
}

TEST(PoCfgSave, TheFileKeepsItsOwnerAndGroupWhoeverSaves) {
  // The skip also leaves the test, so the chown below is not tried without the rights for it.
  if (::geteuid() != 0) GTEST_SKIP() << "only the superuser can give a file to another user";
  CfgRun r;
  r.tm.WriteFile("PIEPOMAT.CFG", "COMPORT=1\r\n");
  ASSERT_EQ(::chmod(r.tm.Path("PIEPOMAT.CFG").c_str(), 0600), 0);
  ASSERT_EQ(::chown(r.tm.Path("PIEPOMAT.CFG").c_str(), 4321, 4322), 0);
  ASSERT_EQ(r.Run(kComPortTwo), 0);
  EXPECT_NE(r.File().find("\r\nCOMPORT=2\r\n"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(r.tm.Path("PIEPOMAT.CFG").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 4322u);
  // The mask 07777 takes in the set-user, set-group and sticky bits too, so none of them may
  // appear along with the new owner.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// A file without any write permission bit is read-only for every user,
// the superuser included, so this holds whoever runs the test.
TEST(PoCfgSave, AReadOnlyFileIsNotReplaced) {
  // Renaming a file over another needs write permission on the directory only, so the system would
  // allow it here. The refusal has to come from looking at the file's own mode bits.
  for (int mode : {0400, 0444, 0500}) {
    SCOPED_TRACE(mode);
    CfgRun r;
    const std::string old = "COMPORT=1\r\n";
    r.tm.WriteFile("PIEPOMAT.CFG", old);
    ASSERT_EQ(::chmod(r.tm.Path("PIEPOMAT.CFG").c_str(), static_cast<mode_t>(mode)), 0);
    r.Then(" ");
    ASSERT_EQ(r.Run(kComPortTwo), 0);
    ASSERT_EQ(r.shots.size(), 1u);
    EXPECT_TRUE(ShowsFailure(r.shots[0])) << BoxRow(r.shots[0], 17) << "|" << BoxRow(r.shots[0], 18);
    EXPECT_EQ(r.File(), old);
    EXPECT_EQ(ModeOf(r.tm.Path("PIEPOMAT.CFG")), mode);
    EXPECT_EQ(NamesIn(r.tm.dir()), std::vector<std::string>{"PIEPOMAT.CFG"});
  }
}

TEST(PoCfgSave, ALinkAnotherUserPutInPlaceOfTheSettingsIsNotFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "only the superuser can give a link to another user";
  CfgRun r;
  r.tm.WriteFile("theirs", "x\r\n");
  ASSERT_EQ(::symlink("theirs", r.tm.Path("PIEPOMAT.CFG").c_str()), 0);
  // lchown gives away the link itself, while the file it leads to keeps its owner. Afterwards both
  // must be as they were: the file unchanged and the link still a link.
  ASSERT_EQ(::lchown(r.tm.Path("PIEPOMAT.CFG").c_str(), 4321, 4321), 0);
  r.Then(" ");
  ASSERT_EQ(r.Run(kComPortTwo), 0);
  ASSERT_EQ(r.shots.size(), 1u);
  EXPECT_TRUE(ShowsFailure(r.shots[0]));
  EXPECT_EQ(r.tm.ReadFile("theirs"), "x\r\n");
  struct stat st {};
  ASSERT_EQ(::lstat(r.tm.Path("PIEPOMAT.CFG").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// ---- Round trip -------------------------------------------------------------------------

TEST(PoCfg, TheDiallersReaderReadsBackWhatWasSaved) {
  CfgRun r;
  const std::string esc = "\x1b";
  // The values are picked to be easy to spoil: an equals sign inside a value, a comma at the end,
  // a PIN whose leading zero is lost if it is treated as a number, and a baud rate above 32767.
  ASSERT_EQ(r.Run("C" + esc + "AT&F=1\r" + "D" + esc + "ATDT0,\r" + "E1234567\r" + "F4711\r" +
                  "G7654321\r" + "H0815\r" + "I81009\r" + "J" + esc + "12\r" + "K" + esc + "999\r" + "L" + esc + "4\r" + "M" +
                  esc + "57600\r" + "N" + esc + "prn\r" + "XJ"),
            0);
  config::Configuration read;
  // The defaults are 0, 2400 and NIL for ports, rates and printer, so the values compared below
  // can only come from the file.
  config::SetDefaults(read);
  strings::String line;
  ASSERT_TRUE(config::ReadConfiguration(
      r.tm.machine(), config::DataFilePath(r.tm.machine(), "PiepOmat.CFG"), read, line));
  EXPECT_EQ(read.ModemInit.str(), "AT&F=1");
  EXPECT_EQ(read.ModemDial.str(), "ATDT0,");
  EXPECT_EQ(read.CurrentNumber.str(), "1234567");
  EXPECT_EQ(read.CurrentMessage.str(), "4711");
  EXPECT_EQ(read.OwnScallNumber.str(), "7654321");
  EXPECT_EQ(read.Pin.str(), "0815");
  EXPECT_EQ(read.PostCode.str(), "81009");
  EXPECT_EQ(read.SendWait, 12);
  EXPECT_EQ(read.BookWait, 999);
  EXPECT_EQ(read.ComPort, 4);
  EXPECT_EQ(read.ComBaud, 57600);
  EXPECT_EQ(read.Printer.str(), "PRN");
}

}  // namespace
}  // namespace setup
