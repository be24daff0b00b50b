// The main menu in a real terminal: the main screen's frames and colours,
// a message sent from entry C to the simulator, G's notice, X.
#include <gtest/gtest.h>
#include <unistd.h>
#include <vterm.h>

#include "tests/vt_harness.h"

namespace e2e {
namespace {

// The tests start the real program in a temporary folder, type keys into its emulated terminal and
// judge it by screen cells, the log file and what the modem simulator prints. Menu sets up that
// environment for most of them, ExpectMainScreen holds the checks of the idle page, and Snapshot
// compares whole pages. The settings below come back on the information panel: COMPORT=1 with
// COMBAUD=2400 as "COM1 mit 2400 Baud", the PIN as asterisks.
constexpr char kConfig[] =
    "COMPORT=1\r\nCOMBAUD=2400\r\nMODEMWAHL=ATDT\r\nMODEMINIT=AT&F\r\nS_WARTE=2\r\n"
    "A_WARTE=1\r\nEIG_SCALL=7654321\r\nPIN=1234\r\nPLZ=81009\r\n";

struct Menu {
  explicit Menu(std::string term = "xterm-256color")
      : modem(dir.File("COM1"), {"--pause-ms=0", "--answer-delay-ms=100"}) {
    // The settings must be on disk before the program starts, which is why the terminal is a
    // pointer filled in here and not in the initialiser list.
    dir.Write("PiepOmat.CFG", kConfig);
    t = std::make_unique<Terminal>(
        SpawnOptions{.argv = {exe}, .cwd = dir.path(), .term = std::move(term)});
  }
  // The order of the members matters: exe and modem are built from dir. Destruction runs
  // backwards, so the terminal goes first, then the simulator, and the folder they use last.
  TempDir dir;
  std::string exe = dir.InstallProgram(ProgramPath("PiepOmat"), "PiepOmat");
  ModemSimulator modem;
  std::unique_ptr<Terminal> t;
};

struct Snapshot {
  std::vector<ScreenCell> cells;
  // Sizes are compared first, so the index is valid in both vectors. The cursor is not part of a
  // snapshot and needs checks of its own.
  bool operator==(const Snapshot& o) const {
    if (cells.size() != o.cells.size()) return false;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      const auto& a = cells[i];
      const auto& b = o.cells[i];
      if (a.text != b.text || a.fg != b.fg || a.bg != b.bg || a.blink != b.blink) return false;
    }
    return true;
  }
};

// Columns and rows count from 1. The page is stored row by row, so cell (col, row) lands at index
// (row - 1) * 80 + col - 1, and a full page has 2000 cells.
Snapshot Take(const Terminal& t) {
  Snapshot s;
  for (int row = 1; row <= 25; ++row) {
    for (int col = 1; col <= 80; ++col) s.cells.push_back(t.Cell(col, row));
  }
  return s;
}

// Colours are the two digits of a DOS text attribute: 4Eh is background 4 and foreground 14. A
// mismatch doesn't stop the test, so one run reports every wrong cell.
void ExpectColours(const Terminal& t, int col, int row, int fg, int bg) {
  ScreenCell c = t.Cell(col, row);
  EXPECT_EQ(c.fg, fg) << "fg of cell " << col << "," << row << " '" << c.text << "'";
  EXPECT_EQ(c.bg, bg) << "bg of cell " << col << "," << row << " '" << c.text << "'";
}

// Nothing in here waits; it reads the screen as it stands. Callers must first wait for text of the
// page and let pending output arrive.
void ExpectMainScreen(const Terminal& t) {
  // Title bar, attribute 4Eh.
  EXPECT_EQ(t.Cell(2, 1).text, "┌");
  EXPECT_EQ(t.Cell(79, 3).text, "┘");
  // Position 0 ties the text to the left edge: one blank column, then the frame in column 2.
  EXPECT_EQ(t.RowText(2).find(" │ PiepOmat ■ Version  1.03"), 0u) << t.RowText(2);
  ExpectColours(t, 5, 2, 14, 4);
  ExpectColours(t, 2, 1, 14, 4);
  // Menu window, 17h, with its title tab.
  EXPECT_EQ(t.Cell(4, 5).text, "┤");
  EXPECT_EQ(t.Cell(11, 5).text, "├");
  ExpectColours(t, 4, 5, 7, 1);
  // The tab's six characters fill columns 5 to 10 between the two frame pieces, so column 6 is the
  // M.
  ExpectColours(t, 6, 5, 1, 7);  // " Menü " in 71h
  EXPECT_NE(t.RowText(7).find("│ A) Eintrag anscallen"), std::string::npos) << t.RowText(7);
  EXPECT_NE(t.RowText(13).find(" G) Teilrundruf"), std::string::npos);
  // G is drawn darker than its neighbours; the cell one row up, in the normal colour 7, shows that
  // only this entry differs.
  ExpectColours(t, 5, 13, 8, 1);  // G in 18h
  ExpectColours(t, 5, 12, 7, 1);
  EXPECT_NE(t.RowText(17).find(" Auswahl > "), std::string::npos);
  // Information panel, 31h, title in 13h.
  EXPECT_NE(t.RowText(6).find(" Schnittstelle : COM1 mit 2400 Baud"), std::string::npos)
      << t.RowText(6);
  EXPECT_NE(t.RowText(7).find(" Init-Modem    : AT&F"), std::string::npos);
  // The PIN is set to 1234 in the settings, but the panel must show only asterisks.
  EXPECT_NE(t.RowText(11).find(" Pers. PIN     : ****"), std::string::npos) << t.RowText(11);
  ExpectColours(t, 36, 6, 1, 3);
  ExpectColours(t, 38, 5, 3, 1);
  // Modem window, 07h, title in 70h.
  EXPECT_EQ(t.Cell(2, 20).text, "┌");
  EXPECT_EQ(t.Cell(2, 25).text, "└");
  ExpectColours(t, 6, 20, 0, 7);
  // The cursor waits behind " Auswahl > ".
  EXPECT_EQ(t.CursorCol(), 14);
  EXPECT_EQ(t.CursorRow(), 17);
}

TEST(MenuE2e, MainScreenShowsFramesColoursAndSettings) {
  Menu m;
  ASSERT_TRUE(m.t->WaitForRowText(17, "Auswahl >")) << m.t->ScreenText();
  m.t->Pump(200);
  ExpectMainScreen(*m.t);
}

TEST(MenuE2e, EntryCSendsAMessageShowsProgressAndUpdatesThePanel) {
  Menu m;
  ASSERT_TRUE(m.t->WaitForRowText(17, "Auswahl >")) << m.t->ScreenText();
  m.t->Type("c");
  ASSERT_TRUE(m.t->WaitForText(" Scall-Nummer : ")) << m.t->ScreenText();
  ExpectColours(*m.t, 25, 11, 15, 1);  // dialog in 1Fh
  ExpectColours(*m.t, 62, 13, 8, 0);   // its shadow
  m.t->Type("1234567\r");
  ASSERT_TRUE(m.t->WaitForText(" Nachricht : ")) << m.t->ScreenText();
  m.t->Type("123\r");
  ASSERT_TRUE(m.t->WaitForRowText(21, "Rufe 1234567 an und übermittle 123.", 15000))
      << m.t->ScreenText();
  EXPECT_TRUE(m.t->WaitForRowText(22, "Warte ", 5000)) << m.t->ScreenText();
  // The simulator's own report proves that number and message crossed the line, which the progress
  // text on the screen can't.
  ASSERT_TRUE(m.modem.WaitForOutput("* Nachricht an 1234567: 123")) << m.modem.Output();
  // Back in the menu, the panel shows the number and message just used.
  ASSERT_TRUE(m.t->WaitForRowText(16, " Scallnummer   : 1234567", 20000)) << m.t->ScreenText();
  EXPECT_TRUE(m.t->WaitForRowText(17, " Nachricht     : 123")) << m.t->ScreenText();
  std::string log = m.dir.Read("PIEPOMAT.LOG");
  EXPECT_NE(log.find("* : OK ... ("), std::string::npos) << log;
}

// One digit short of the seven used elsewhere: the dialog closes, and neither a dial command nor a
// log line may follow.
TEST(MenuE2e, SixDigitNumberSendsNothing) {
  Menu m;
  ASSERT_TRUE(m.t->WaitForRowText(17, "Auswahl >"));
  m.t->Type("C");
  ASSERT_TRUE(m.t->WaitForText(" Scall-Nummer : "));
  m.t->Type("123456\r");
  ASSERT_TRUE(m.t->WaitFor([&] { return m.t->ScreenText().find("Scall-Nummer") == std::string::npos; }));
  // An absence can't be waited for, so a wrongly started call gets half a second to show itself.
  m.t->Pump(500);
  EXPECT_EQ(m.modem.Output().find("ATD"), std::string::npos) << m.modem.Output();
  // A missing log and an empty one both pass.
  EXPECT_FALSE(m.dir.Exists("PIEPOMAT.LOG") && !m.dir.Read("PIEPOMAT.LOG").empty());
}

TEST(MenuE2e, NoticeOfGHasAShadowAndEnterLeavesTheScreenAsBefore) {
  Menu m;
  ASSERT_TRUE(m.t->WaitForRowText(17, "Auswahl >"));
  m.t->Pump(300);
  // Taken after the pump, so that output still on its way doesn't make the later comparison fail.
  Snapshot before = Take(*m.t);
  m.t->Type("g");
  ASSERT_TRUE(m.t->WaitForText(" Diese Funktion ist noch nicht programmiert.")) << m.t->ScreenText();
  EXPECT_NE(m.t->RowText(15).find(" Mit ENTER geht es weiter ... "), std::string::npos)
      << m.t->RowText(15);
  ExpectColours(*m.t, 20, 10, 15, 1);
  ExpectColours(*m.t, 64, 12, 8, 0);  // shadow column
  ExpectColours(*m.t, 30, 17, 8, 0);  // shadow row over the menu
  EXPECT_FALSE(m.t->CursorVisible());
  m.t->Type("x");  // ignored while the notice waits
  m.t->Pump(700);
  EXPECT_NE(m.t->ScreenText().find("noch nicht programmiert"), std::string::npos);
  m.t->Type("\r");
  // Compares every cell, so a bit of shadow left over the menu would be noticed as well as
  // leftover text.
  ASSERT_TRUE(m.t->WaitFor([&] { return Take(*m.t) == before; }, 5000)) << m.t->ScreenText();
  EXPECT_TRUE(m.t->CursorVisible());
}

TEST(MenuE2e, XEndsWithTheTitleBarLeftAndExitCode0) {
  Menu m;
  ASSERT_TRUE(m.t->WaitForRowText(17, "Auswahl >"));
  m.t->Type("x");
  EXPECT_EQ(m.t->WaitExit(), 0);
  EXPECT_NE(m.t->RowText(2).find(" PiepOmat ■ Version  1.03"), std::string::npos)
      << m.t->ScreenText();
  for (int row = 5; row <= 24; ++row) {
    EXPECT_EQ(m.t->RowText(row).find_first_not_of(' '), std::string::npos) << "row " << row;
  }
}

// The inside of the modem window, rows from..to joined, as the user reads
// a line that goes on in the next row.
std::string ModemWindowText(const Terminal& t, int from, int to) {
  // Columns 3 to 78 leave out the frame, 76 cells a row. Rows are joined without a separator, so a
  // wrapped line reads as one; trailing blanks are then cut, and an empty window gives "".
  std::string text;
  for (int row = from; row <= to; ++row) {
    for (int col = 3; col <= 78; ++col) text += t.Cell(col, row).text;
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  return text;
}

TEST(MenuE2e, TheNextCallStartsOnAnEmptyModemWindow) {
  Menu m;
  ASSERT_TRUE(m.t->WaitForRowText(17, "Auswahl >")) << m.t->ScreenText();
  m.t->Type("c");
  ASSERT_TRUE(m.t->WaitForText(" Scall-Nummer : ")) << m.t->ScreenText();
  m.t->Type("1234567\r");
  ASSERT_TRUE(m.t->WaitForText(" Nachricht : ")) << m.t->ScreenText();
  m.t->Type("4711\r");
  // Back in the menu after the call: a key typed while a call still waits
  // for the modem's answer is taken by that wait.
  const auto back_in_the_menu_after_sending = [&] {
    // Both conditions are needed: the cursor is also in row 17 before a call starts. The second
    // use can't be satisfied by the first call's outcome, because the checks in between find that
    // text gone.
    return m.t->WaitFor(
        [&] {
          return m.t->CursorRow() == 17 &&
                 m.t->ScreenText().find("Nachricht verschickt...") != std::string::npos;
        },
        20000);
  };
  ASSERT_TRUE(back_in_the_menu_after_sending()) << m.t->ScreenText();
  m.t->Type("c");
  ASSERT_TRUE(m.t->WaitForText(" Scall-Nummer : 1234567")) << m.t->ScreenText();
  m.t->Type("\r");
  ASSERT_TRUE(m.t->WaitForText(" Nachricht : 4711")) << m.t->ScreenText();
  // The field opens with 4711 in it; ESC empties it, so the message becomes 42 and not an addition
  // to the old one. The literal is split because "\x1b42" would be read as a single, longer hex
  // escape.
  m.t->Type("\x1b" "42\r");
  ASSERT_TRUE(m.t->WaitForRowText(21, "Rufe 1234567 an und übermittle 42.", 15000))
      << m.t->ScreenText();
  // The new call is dialling or counting down: nothing of the last one's
  // outcome (the countdown may have come in the same read).
  EXPECT_EQ(ModemWindowText(*m.t, 21, 21), "Rufe 1234567 an und übermittle 42.") << m.t->ScreenText();
  const std::string countdown = ModemWindowText(*m.t, 22, 22);
  // Row 22 may still be blank or already count down, depending on how much output has been read.
  EXPECT_TRUE(countdown.empty() || countdown.rfind("Warte ", 0) == 0) << m.t->ScreenText();
  EXPECT_EQ(ModemWindowText(*m.t, 23, 24), "") << m.t->ScreenText();
  ASSERT_TRUE(m.modem.WaitForOutput("* Nachricht an 1234567: 42", 20000)) << m.modem.Output();
  ASSERT_TRUE(back_in_the_menu_after_sending()) << m.t->ScreenText();
  m.t->Type("x");
  EXPECT_EQ(m.t->WaitExit(20000), 0);
}

TEST(MenuE2e, APortThatCannotBeHadIsNamedInTheModemWindow) {
  TempDir dir;
  std::string exe = dir.InstallProgram(ProgramPath("PiepOmat"), "PiepOmat");
  dir.Write("PiepOmat.CFG", kConfig);
  // A dangling link: COM1 exists as a name, but opening it fails with "No such file or directory".
  // Menu isn't used here because its simulator takes that very name.
  ASSERT_EQ(symlink("/nonexistent/ttyUSB7", dir.File("COM1").c_str()), 0);
  Terminal t({.argv = {exe}, .cwd = dir.path()});
  ASSERT_TRUE(t.WaitForRowText(17, "Auswahl >")) << t.ScreenText();
  t.Type("c");
  ASSERT_TRUE(t.WaitForText(" Scall-Nummer : ")) << t.ScreenText();
  t.Type("1234567\r");
  ASSERT_TRUE(t.WaitForText(" Nachricht : ")) << t.ScreenText();
  t.Type("4711\r");
  // The message contains the temporary folder's path and may exceed 76 columns, hence the
  // comparison with rows 21 to 24 joined.
  const std::string line =
      "Schnittstelle COM1 (" + dir.File("COM1") + ") nicht vorhanden: No such file or directory";
  EXPECT_TRUE(t.WaitFor([&] { return t.CursorRow() == 17 && ModemWindowText(t, 21, 24) == line; },
                        10000))
      << t.ScreenText();
  // A call that never got its port must leave no line in the log.
  EXPECT_EQ(dir.Read("PIEPOMAT.LOG"), "");
  t.Type("x");
  EXPECT_EQ(t.WaitExit(), 0);
}

// The same screen under the terminals people use; 8-colour terminals show
// bright foregrounds as bold, which the emulator folds into 8-15.
class MenuTerms : public ::testing::TestWithParam<const char*> {};

TEST_P(MenuTerms, MainScreenAndNoticeLookRight) {
  // The parameter is the terminal type the program is started under; the expected cells and
  // colours are the same for each.
  Menu m(GetParam());
  ASSERT_TRUE(m.t->WaitForRowText(17, "Auswahl >")) << m.t->ScreenText();
  m.t->Pump(200);
  ExpectMainScreen(*m.t);
  m.t->Type("g");
  ASSERT_TRUE(m.t->WaitForText(" Diese Funktion ist noch nicht programmiert."));
  ExpectColours(*m.t, 64, 12, 8, 0);
  ExpectColours(*m.t, 20, 10, 15, 1);
  m.t->Type("\r");
  ASSERT_TRUE(m.t->WaitFor([&] { return m.t->ScreenText().find("programmiert") == std::string::npos; }));
  m.t->Type("x");
  EXPECT_EQ(m.t->WaitExit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Terms, MenuTerms,
                         ::testing::Values("xterm", "xterm-256color", "linux", "screen",
                                           "tmux-256color"));

TEST(MenuE2e, SmallTerminalAndResizeDoNotCorruptThePage) {
  TempDir dir;
  std::string exe = dir.InstallProgram(ProgramPath("PiepOmat"), "PiepOmat");
  ModemSimulator modem(dir.File("COM1"), {"--pause-ms=0", "--answer-delay-ms=100"});
  dir.Write("PiepOmat.CFG", kConfig);
  // Five rows and twenty columns short of the full page, so the first wait looks for the prompt
  // anywhere instead of in row 17. After the resize the complete page has to appear without a key
  // being pressed.
  Terminal t({.argv = {exe}, .cwd = dir.path(), .rows = 20, .cols = 60});
  ASSERT_TRUE(t.WaitForText("Auswahl >")) << t.ScreenText();
  t.Resize(25, 80);
  t.Pump(500);
  ASSERT_TRUE(t.WaitForRowText(6, " Schnittstelle : COM1 mit 2400 Baud")) << t.ScreenText();
  ExpectMainScreen(t);
  t.Type("x");
  EXPECT_EQ(t.WaitExit(), 0);
}

}  // namespace
}  // namespace e2e
