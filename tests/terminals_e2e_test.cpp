// The dialler on the terminals people use: colours that never fall back to
// the terminal's own defaults, keypads, flow-control keys, small and dumb
// terminals, the shell's prompt after the end, text in the host's encoding.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <vterm.h>

#include <algorithm>
#include <filesystem>

#include "phonebook/phonebook_entry.h"
#include "tests/vt_harness.h"

namespace e2e {
namespace {

constexpr char kConfig[] =
    "COMPORT=1\r\nCOMBAUD=2400\r\nMODEMWAHL=ATDT\r\nMODEMINIT=AT&F\r\nS_WARTE=2\r\n"
    "A_WARTE=1\r\nEIG_SCALL=7654321\r\nPIN=1234\r\nPLZ=81009\r\n";

struct Dialler {
  explicit Dialler(std::string term = "xterm-256color", std::string config = kConfig,
                   int rows = 25, int cols = 80)
      : modem(dir.File("COM1"), {"--pause-ms=0", "--answer-delay-ms=100"}) {
    dir.Write("PiepOmat.CFG", config);
    t = std::make_unique<Terminal>(SpawnOptions{
        .argv = {exe}, .cwd = dir.path(), .term = std::move(term), .rows = rows, .cols = cols});
  }
  bool WaitForMenu() { return t->WaitForRowText(17, "Auswahl >", 15000); }
  TempDir dir;
  std::string exe = dir.InstallProgram(ProgramPath("PiepOmat"), "PiepOmat");
  ModemSimulator modem;
  std::unique_ptr<Terminal> t;
};

// Every cell of the main screen names its colours, so a terminal with a
// light default shows the same screen as a dark one.
class ExplicitColours : public ::testing::TestWithParam<const char*> {};

// The cells whose colours the terminal's own defaults would give, with
// the first of them for the failure message.
int CellsInDefaultColours(const Terminal& t, std::string& first) {
  int defaults = 0;
  for (int row = 1; row <= 25; ++row) {
    for (int col = 1; col <= 80; ++col) {
      ScreenCell c = t.Cell(col, row);
      if (!c.default_fg && !c.default_bg) continue;
      if (defaults++ == 0) first = std::to_string(col) + "," + std::to_string(row) + " '" + c.text + "'";
    }
  }
  return defaults;
}

TEST_P(ExplicitColours, EveryCellOfTheMainScreenHasColoursOfItsOwn) {
  Dialler d(GetParam());
  ASSERT_TRUE(d.WaitForMenu()) << d.t->ScreenText();
  d.t->Pump(300);
  std::string first;
  EXPECT_EQ(CellsInDefaultColours(*d.t, first), 0) << "first cell in the terminal's default colours: " << first;
  // The modem window (07h) and the information panel (31h) keep their colours.
  ScreenCell modem = d.t->Cell(6, 22);
  EXPECT_EQ(modem.fg, 7);
  EXPECT_EQ(modem.bg, 0);
  ScreenCell panel = d.t->Cell(36, 6);
  EXPECT_EQ(panel.fg, 1);
  EXPECT_EQ(panel.bg, 3);
  // A notice with its shadow over the screen, and the screen after it.
  d.t->Type("g");
  ASSERT_TRUE(d.t->WaitForText(" Diese Funktion ist noch nicht programmiert.")) << d.t->ScreenText();
  d.t->Pump(200);
  EXPECT_EQ(CellsInDefaultColours(*d.t, first), 0) << "with the notice: " << first;
  d.t->Type("\r");
  ASSERT_TRUE(d.t->WaitFor([&] { return d.t->ScreenText().find("programmiert") == std::string::npos; }));
  d.t->Pump(200);
  EXPECT_EQ(CellsInDefaultColours(*d.t, first), 0) << "after the notice: " << first;
  d.t->Type("x");
  EXPECT_EQ(d.t->WaitExit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Terms, ExplicitColours,
                         ::testing::Values("xterm", "xterm-16color", "xterm-256color", "linux",
                                           "screen", "tmux-256color"));

// A number from the settings longer than the field: what the row shows
// after editing is what the field holds and what is sent.
TEST(FieldE2e, ShorteningALongStartingNumberClearsTheCellsBeyondTheField) {
  Dialler d("xterm-256color", std::string(kConfig) + "SCALLNR=123456789012\r\n");
  ASSERT_TRUE(d.WaitForMenu()) << d.t->ScreenText();
  d.t->Type("c");
  ASSERT_TRUE(d.t->WaitForText(" Scall-Nummer : 123456789012")) << d.t->ScreenText();
  d.t->Type("\x7f\x7f\x7f\x7f\x7f\x7f" "9");
  ASSERT_TRUE(d.t->WaitForText(" Scall-Nummer : 1234569")) << d.t->ScreenText();
  d.t->Pump(200);
  std::string screen = d.t->ScreenText();
  std::size_t at = screen.find(" Scall-Nummer : 1234569");
  std::string rest = screen.substr(at + 23, 5);
  EXPECT_EQ(rest.find_first_of("0123456789"), std::string::npos) << "row shows: " << screen.substr(at, 40);
  d.t->Type("\r");
  ASSERT_TRUE(d.t->WaitForText(" Nachricht : ")) << d.t->ScreenText();
  d.t->Type("12\r");
  EXPECT_TRUE(d.modem.WaitForOutput("* Nachricht an 1234569: 12")) << d.modem.Output();
}

// The keypad as on the PC with Num Lock on: digits and Enter in the
// dialog, + - * in the countdown.
class Keypad : public ::testing::TestWithParam<const char*> {};

// The Linux console has no application keypad; its keypad Enter sends CR,
// where the emulator's numeric keypad would send LF.
void KeypadEnter(Terminal& t, const std::string& term) {
  if (term == "linux") {
    t.Type("\r");
  } else {
    t.Key(VTERM_KEY_KP_ENTER);
  }
}

TEST_P(Keypad, DigitsEnterAndTheCountdownKeysWork) {
  std::string config = kConfig;
  config.replace(config.find("S_WARTE=2"), 9, "S_WARTE=60");
  Dialler d(GetParam(), config);
  ASSERT_TRUE(d.WaitForMenu()) << d.t->ScreenText();
  d.t->Type("c");
  ASSERT_TRUE(d.t->WaitForText(" Scall-Nummer : ")) << d.t->ScreenText();
  for (int k : {VTERM_KEY_KP_7, VTERM_KEY_KP_6, VTERM_KEY_KP_5, VTERM_KEY_KP_4, VTERM_KEY_KP_3,
                VTERM_KEY_KP_2, VTERM_KEY_KP_1}) {
    d.t->Key(k);
  }
  ASSERT_TRUE(d.t->WaitForText(" Scall-Nummer : 7654321")) << d.t->ScreenText();
  KeypadEnter(*d.t, GetParam());
  ASSERT_TRUE(d.t->WaitForText(" Nachricht : ")) << d.t->ScreenText();
  for (int k : {VTERM_KEY_KP_0, VTERM_KEY_KP_8, VTERM_KEY_KP_9}) d.t->Key(k);
  ASSERT_TRUE(d.t->WaitForText(" Nachricht : 089")) << d.t->ScreenText();
  KeypadEnter(*d.t, GetParam());
  ASSERT_TRUE(d.t->WaitForText("Warte 60 Sekunden", 15000)) << d.t->ScreenText();
  // + moves the countdown back: 61 and more can only come from it.
  for (int i = 0; i < 3; ++i) d.t->Key(VTERM_KEY_KP_PLUS);
  EXPECT_TRUE(d.t->WaitFor([&] {
    std::string s = d.t->ScreenText();
    return s.find("Warte 61 ") != std::string::npos || s.find("Warte 62 ") != std::string::npos ||
           s.find("Warte 63 ") != std::string::npos;
  })) << d.t->ScreenText();
  // - moves it on: 40 presses leave less than 30 seconds long before the
  // clock alone would.
  for (int i = 0; i < 40; ++i) d.t->Key(VTERM_KEY_KP_MINUS);
  EXPECT_TRUE(d.t->WaitFor([&] {
    std::string s = d.t->ScreenText();
    for (int n = 1; n < 30; ++n) {
      if (s.find("Warte " + std::to_string(n) + " Sekunden") != std::string::npos) return true;
    }
    return false;
  })) << d.t->ScreenText();
  // * ends the wait: the message goes out well before the minute is up.
  d.t->Key(VTERM_KEY_KP_MULT);
  EXPECT_TRUE(d.modem.WaitForOutput("* Nachricht an 7654321: 089", 20000)) << d.modem.Output();
}

INSTANTIATE_TEST_SUITE_P(Terms, Keypad,
                         ::testing::Values("xterm", "xterm-256color", "linux", "tmux-256color",
                                           "vt100"));

// Ctrl-S would stop the terminal's output until Ctrl-Q: the program takes
// both as keys and gives the shell its flow control back at the end.
class FlowControlKeys : public ::testing::TestWithParam<const char*> {};

TEST_P(FlowControlKeys, CtrlSDoesNotFreezeTheScreenAndIxonComesBack) {
  Dialler d(GetParam());  // a new pty has flow control on, as a shell's terminal
  ASSERT_TRUE(d.WaitForMenu()) << d.t->ScreenText();
  termios running{};
  ASSERT_EQ(tcgetattr(d.t->master_fd(), &running), 0);
  EXPECT_EQ(running.c_iflag & IXON, 0u);
  d.t->Type("\x13");
  d.t->Type("g");
  EXPECT_TRUE(d.t->WaitForText(" Diese Funktion ist noch nicht programmiert.")) << d.t->ScreenText();
  d.t->Type("\r");
  ASSERT_TRUE(d.t->WaitFor([&] { return d.t->ScreenText().find("programmiert") == std::string::npos; }));
  d.t->Type("\x11x");
  EXPECT_EQ(d.t->WaitExit(), 0);
  termios after{};
  ASSERT_EQ(tcgetattr(d.t->master_fd(), &after), 0);
  EXPECT_NE(after.c_iflag & IXON, 0u);
}

INSTANTIATE_TEST_SUITE_P(Terms, FlowControlKeys,
                         ::testing::Values("xterm", "xterm-256color", "linux", "tmux-256color"));

// A terminal smaller than 80x25 says so on its top line over what fits;
// the program works on, and the full page is back once the terminal is
// large enough.
class SmallTerminal : public ::testing::TestWithParam<const char*> {};

TEST_P(SmallTerminal, ShowsTheNoticeOverWhatFitsAndTheFullPageWhenLargeEnough) {
  Dialler d(GetParam(), kConfig, 20, 70);
  // The notice comes with the first frame; the menu under it a little later.
  ASSERT_TRUE(d.WaitForMenu()) << d.t->ScreenText();
  d.t->Pump(200);
  EXPECT_NE(d.t->RowText(1).find("Fenster zu klein: 80x25 Zeichen nötig"), std::string::npos) << d.t->ScreenText();
  EXPECT_NE(d.t->RowText(2).find(" │ PiepOmat ■ Version  1.03"), std::string::npos) << d.t->ScreenText();
  // The program goes on underneath: G opens its notice, Enter closes it.
  d.t->Type("g");
  ASSERT_TRUE(d.t->WaitForText(" Diese Funktion ist noch nicht programmiert.")) << d.t->ScreenText();
  EXPECT_NE(d.t->RowText(1).find("Fenster zu klein"), std::string::npos) << d.t->ScreenText();
  d.t->Type("\r");
  ASSERT_TRUE(d.t->WaitFor([&] { return d.t->ScreenText().find("programmiert") == std::string::npos; }));
  // Too narrow alone is too small as well.
  d.t->Resize(30, 79);
  ASSERT_TRUE(d.t->WaitFor([&] {
    return d.t->RowText(1).find("Fenster zu klein") != std::string::npos &&
           d.t->RowText(25).find("└───") != std::string::npos;
  })) << d.t->ScreenText();
  d.t->Resize(25, 80);
  ASSERT_TRUE(d.t->WaitForRowText(1, " ┌────")) << d.t->ScreenText();
  EXPECT_EQ(d.t->ScreenText().find("Fenster zu klein"), std::string::npos) << d.t->ScreenText();
  EXPECT_NE(d.t->RowText(6).find(" Schnittstelle : COM1 mit 2400 Baud"), std::string::npos);
  d.t->Type("x");
  EXPECT_EQ(d.t->WaitExit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Terms, SmallTerminal,
                         ::testing::Values("xterm", "xterm-256color", "linux", "tmux-256color",
                                           "vt100"));

// A terminal without cursor addressing gets the plain transcript: the
// menu's texts as lines, not one escape sequence.
TEST(DumbTerminal, GetsThePlainTranscript) {
  Dialler d("dumb");
  d.t->Pump(500);
  d.t->Type("x");
  EXPECT_EQ(d.t->WaitExit(), 0);
  const std::string& out = d.t->Output();
  EXPECT_NE(out.find("PiepOmat ■ Version  1.03"), std::string::npos) << out;
  EXPECT_NE(out.find("A) Eintrag anscallen"), std::string::npos) << out;
  EXPECT_NE(out.find("Auswahl >"), std::string::npos) << out;
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
}

// Under TERM=dumb the C dialog's line inputs read as lines: the prompt with
// the proposed number at once, the typed keys echoed, and the call's first
// line below the message it sends, not on the prompt's line.
TEST(DumbTerminal, LineInputsShowPromptValueAndTypedKeysAsLines) {
  Dialler d("dumb", std::string(kConfig) + "SCALLNR=1234567\r\nNACHRICHT=4711\r\n");
  auto shows = [&](const std::string& text) {
    return d.t->WaitFor([&] { return d.t->Output().find(text) != std::string::npos; }, 15000);
  };
  ASSERT_TRUE(shows(" Auswahl > ")) << d.t->Output();
  d.t->Type("c");
  ASSERT_TRUE(shows(" Scall-Nummer : 1234567")) << d.t->Output();
  d.t->Send("\x1b" "7654321");  // ESC and the new number in one read
  ASSERT_TRUE(shows(" Scall-Nummer : 7654321")) << d.t->Output();
  d.t->Type("\r");
  ASSERT_TRUE(shows(" Nachricht : 4711")) << d.t->Output();
  d.t->Type("42");
  ASSERT_TRUE(shows(" Nachricht : 471142")) << d.t->Output();
  d.t->Type("\r");
  ASSERT_TRUE(shows("Nachricht verschickt...")) << d.t->Output();
  EXPECT_TRUE(d.modem.WaitForOutput("Nachricht an 7654321: 471142")) << d.modem.Output();
  const std::string& out = d.t->Output();
  EXPECT_NE(out.find("\r\n Scall-Nummer : 7654321\r\n\r\n Nachricht : 471142\r\n"
                     "Rufe 7654321 an und übermittle 471142."),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
  d.t->Type("x");
  EXPECT_EQ(d.t->WaitExit(30000), 0);
}

// ESC and the digits after it in one read (bunched over a slow link, or
// typed fast): ESC empties the field and every digit is typed.
class EscThenDigits : public ::testing::TestWithParam<const char*> {};

TEST_P(EscThenDigits, EmptiesTheFieldAndTypesEveryDigit) {
  Dialler d(GetParam(), std::string(kConfig) + "SCALLNR=1234567\r\n");
  ASSERT_TRUE(d.WaitForMenu()) << d.t->ScreenText();
  d.t->Type("c");
  ASSERT_TRUE(d.t->WaitForText(" Scall-Nummer : 1234567")) << d.t->ScreenText();
  d.t->Send("\x1b" "7654321");
  EXPECT_TRUE(d.t->WaitForText(" Scall-Nummer : 7654321")) << d.t->ScreenText();
  d.t->Send("\x1b" "9\x1b");
  EXPECT_TRUE(d.t->WaitForText(" Scall-Nummer : ··")) << d.t->ScreenText();
  d.t->Type("\r");  // an empty number closes the dialog
  ASSERT_TRUE(d.t->WaitFor([&] { return d.t->ScreenText().find("Scall-Nummer :") == std::string::npos; }))
      << d.t->ScreenText();
  d.t->Type("x");
  EXPECT_EQ(d.t->WaitExit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Terms, EscThenDigits, ::testing::Values("xterm-256color", "linux"));

// Broken off, the program's cursor may stand inside a window; the shell's
// prompt must start on a line of its own below the page instead.
struct EndCase {
  const char* term;
  int rows;
  const char* how;  // "ctrl-c", "sigterm" or "fault"
  int exit_code;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.term << " " << c.rows << " " << c.how; }

class BrokenOffEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(BrokenOffEnd, LeavesThePromptAtColumnOneBelowTheLastWrittenRow) {
  const EndCase& k = GetParam();
  Dialler d(k.term, kConfig, k.rows);
  ASSERT_TRUE(d.WaitForMenu()) << d.t->ScreenText();
  d.t->Pump(200);
  if (std::string(k.how) == "ctrl-c") {
    d.t->Type("\x03");
  } else {
    d.t->Signal(std::string(k.how) == "sigterm" ? SIGTERM : SIGSEGV);
  }
  EXPECT_EQ(d.t->WaitExit(), k.exit_code);
  // The page's last row is the modem window's bottom frame, row 25.  An
  // end by a signal says so on standard error, on the line below the page;
  // the prompt's line comes after.  Lines that do not fit scroll the page
  // up.
  const std::string said = std::string(k.how) == "fault" ? ""
                           : std::string(k.how) == "ctrl-c" ? "PiepOmat: abgebrochen durch SIGINT"
                                                            : "PiepOmat: abgebrochen durch SIGTERM";
  const int lines_said = said.empty() ? 0 : 1;
  const int prompt_row = std::min(k.rows, 26 + lines_said);
  const int frame_row = prompt_row - 1 - lines_said;
  EXPECT_EQ(d.t->CursorCol(), 1) << d.t->ScreenText();
  EXPECT_EQ(d.t->CursorRow(), prompt_row) << d.t->ScreenText();
  EXPECT_NE(d.t->RowText(frame_row).find(" └──────"), std::string::npos) << d.t->ScreenText();
  if (!said.empty()) {
    EXPECT_EQ(d.t->Row(frame_row + 1), said) << d.t->ScreenText();
  }
  EXPECT_EQ(d.t->RowText(prompt_row).find_first_not_of(' '), std::string::npos) << d.t->ScreenText();
}

INSTANTIATE_TEST_SUITE_P(
    Terms, BrokenOffEnd,
    ::testing::Values(EndCase{"xterm-256color", 30, "ctrl-c", 130}, EndCase{"xterm-256color", 25, "sigterm", 143},
                      EndCase{"linux", 30, "sigterm", 143}, EndCase{"linux", 25, "ctrl-c", 130},
                      EndCase{"tmux-256color", 30, "fault", 216}, EndCase{"xterm", 25, "fault", 216}));

// A normal end keeps the cursor where the program left it.
TEST(NormalEnd, LeavesThePromptAtTheConsoleCursor) {
  Dialler d("xterm-256color", kConfig, 30);
  ASSERT_TRUE(d.WaitForMenu()) << d.t->ScreenText();
  d.t->Type("x");
  EXPECT_EQ(d.t->WaitExit(), 0);
  EXPECT_LT(d.t->CursorRow(), 25) << d.t->ScreenText();
}

// Ctrl-Z from a shell on a terminal taller than the page: curses keeps the
// scrolling region to the page's rows, which would leave the stopped
// program's shell scrolling in the top 26 rows of 32; the shell has the
// whole terminal, and fg brings the page back.
TEST(Suspend, CtrlZLeavesTheShellTheWholeTerminalAndFgBringsThePageBack) {
  TempDir dir;
  const std::string exe = dir.InstallProgram(ProgramPath("PiepOmat"), "PiepOmat");
  ModemSimulator modem(dir.File("COM1"), {"--pause-ms=0", "--answer-delay-ms=100"});
  dir.Write("PiepOmat.CFG", kConfig);
  Terminal t({.argv = {"bash", "--norc", "--noprofile", "-i"},
              .cwd = dir.path(),
              .rows = 32,
              .extra_env = {"PS1=$ ", "HISTFILE=/dev/null"}});
  ASSERT_TRUE(t.WaitForText("$ ")) << t.ScreenText();
  t.Type("./PiepOmat\r");
  ASSERT_TRUE(t.WaitForRowText(17, "Auswahl >", 15000)) << t.ScreenText();
  t.Pump(200);
  t.Type("\x1a");
  ASSERT_TRUE(t.WaitForText("Stopped")) << t.ScreenText();
  t.Type("seq 60\r");
  ASSERT_TRUE(t.WaitFor([&] { return t.Row(32) == "$" && t.Row(31) == "60"; })) << t.ScreenText();
  EXPECT_EQ(t.CursorRow(), 32) << t.ScreenText();
  t.Type("fg\r");
  ASSERT_TRUE(t.WaitForRowText(17, "Auswahl >")) << t.ScreenText();
  EXPECT_NE(t.RowText(2).find(" PiepOmat ■ Version  1.03"), std::string::npos) << t.ScreenText();
  t.Type("x");
  ASSERT_TRUE(t.WaitFor([&] { return t.Row(t.CursorRow()) == "$" && t.CursorCol() == 3; })) << t.ScreenText();
  t.Type("exit\r");
  EXPECT_EQ(t.WaitExit(), 0);
}

// A terminal without colours: the greyed-out G (18h) must not look like
// the highlights, which show bold.
TEST(MonochromeTerminal, GreyedOutEntryIsNotBoldButBrightTextIs) {
  Dialler d("vt100");
  ASSERT_TRUE(d.WaitForMenu()) << d.t->ScreenText();
  d.t->Pump(300);
  ASSERT_NE(d.t->RowText(13).find(" G) Teilrundruf"), std::string::npos) << d.t->ScreenText();
  for (int col = 5; col <= 17; ++col) {
    EXPECT_FALSE(d.t->Cell(col, 13).bold) << "column " << col << " of G";
  }
  EXPECT_FALSE(d.t->Cell(7, 12).bold);  // a menu line in 17h
  EXPECT_TRUE(d.t->Cell(5, 2).bold);    // the title in yellow, 4Eh
  d.t->Type("x");
  EXPECT_EQ(d.t->WaitExit(), 0);
}

// A program folder named with umlauts: the host path is UTF-8, the
// screen and error.log show it in CP437 as the letters it names.
TEST(HostPaths, AFolderWithUmlautsShowsInTheNoticeAndTheErrorReport) {
  TempDir dir;
  std::filesystem::create_directory(dir.File("Pr\xC3\xBC" "fung"));
  std::string exe = dir.InstallProgram(ProgramPath("PiepOmat"), "Pr\xC3\xBC" "fung/PiepOmat");
  {
    Terminal t({.argv = {exe}, .cwd = dir.path()});
    EXPECT_EQ(t.WaitExit(), 2);
    std::string screen = t.ScreenText();
    EXPECT_NE(screen.find("Dateiname : [" + dir.path() + "/Prüfung/PIEPOMAT.CFG]"), std::string::npos)
        << screen;
  }
  dir.Write("Pr\xC3\xBC" "fung/PiepOmat.CFG", "COMPORT=1\r\nCOMBAUD=2400\r\n");
  Terminal t({.argv = {exe}, .cwd = dir.path()});
  ASSERT_TRUE(t.WaitForText("Auswahl >")) << t.ScreenText();
  t.Signal(SIGSEGV);
  EXPECT_EQ(t.WaitExit(), 216);
  std::string log = dir.Read("error.log");
  EXPECT_NE(log.find("Programm    : " + dir.path() + "/Pr\x81" "fung/PiepOmat\r\n"), std::string::npos)
      << log;
  EXPECT_NE(t.ScreenText().find("Pr\u00fc"), std::string::npos) << t.ScreenText();
}

// The phone book listing leaves in UTF-8; the phone book keeps CP437.
TEST(HostText, ThePrintedListingIsUtf8AndThePhoneBookStaysCp437) {
  const std::string record = phonebook::RecordBytes("M\x81ller", "1234567", "42");
  Dialler d("xterm-256color", std::string(kConfig) + "DRUCKER=LISTE.TXT\r\n");
  d.dir.Write("telebuch.dat", record);
  ASSERT_TRUE(d.WaitForMenu()) << d.t->ScreenText();
  d.t->Type("b");
  ASSERT_TRUE(d.t->WaitForText(" D) Telefonbuch drucken")) << d.t->ScreenText();
  d.t->Type("d");
  ASSERT_TRUE(d.t->WaitFor([&] { return d.dir.Read("LISTE.TXT").find('\f') != std::string::npos; }));
  std::string listing = d.dir.Read("LISTE.TXT");
  EXPECT_NE(listing.find("| M\xC3\xBCller "), std::string::npos) << listing;
  EXPECT_EQ(listing.find('\x81'), std::string::npos) << listing;
  EXPECT_EQ(d.dir.Read("telebuch.dat"), record);
}

}  // namespace
}  // namespace e2e
