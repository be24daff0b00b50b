#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "testing/test_machine.h"
#include "tools/modem_line.h"
#include "tools/modem_sim.h"
#include "shell/dialler.h"
#include "strings/counted_string.h"

namespace shell {
namespace {

using platform::CellText;
using platform::ScreenRow;

// A port and a baud rate that are not 0 are what the run needs to get past RefusePortless. Nothing
// is attached to COM4, so a call made with these settings fails.
constexpr char kPortSettings[] =
    "COMPORT=4\r\n"
    "COMBAUD=2400\r\n";

std::string Repeat(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

// A UTF-8 text filled up with spaces to width characters.
std::string PadTo(std::string utf8, int width) {
  int n = 0;
  // Counts the bytes that begin a character: "für" has four bytes and counts as three. Without
  // this, rows with umlauts would be padded too short.
  for (unsigned char b : utf8) n += (b & 0xC0) != 0x80;
  return utf8 + std::string(static_cast<std::size_t>(width > n ? width - n : 0), ' ');
}

// A blank in another attribute counts as not empty, so this also shows which colour a row was
// cleared in.
bool RowsEmpty(platform::Console& c, int from, int to, std::uint8_t attr) {
  for (int y = from; y <= to; ++y) {
    for (int x = 1; x <= 80; ++x) {
      if (c.CellAt(x, y) != platform::Cell{' ', attr}) return false;
    }
  }
  return true;
}

struct DiallerRun {
  explicit DiallerRun(std::vector<std::string> args, const char* settings = kPortSettings)
      : tm(platform::TestMachineOptions{.args = std::move(args)}) {
    // nullptr leaves the file out, which ends the run with 2. An empty text still writes a file,
    // and that run gets as far as the port check and ends with 3.
    if (settings != nullptr) tm.WriteFile("PIEPOMAT.CFG", settings);
  }
  int Run() { return RunPiepOmat(tm.machine()); }
  platform::Console& screen() { return tm.console(); }

  platform::TestMachine tm;
};

// ---- The switches -------------------------------------------------------------

struct SwitchCase {
  std::vector<std::string> args;
  std::uint8_t letter;
  // The position of the parameter on the command line, counted from 1, or 0 when the switch is not
  // there.
  std::int16_t found;
  std::string value;
};

class SwitchTable : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(SwitchTable, FindsTheLastParameterThatIsTheSwitch) {
  const SwitchCase& c = GetParam();
  platform::TestMachine tm({.args = c.args});
  EXPECT_EQ(FindSwitch(tm.machine(), c.letter), c.found);
  // A switch without a value is still present: "/S" is found at 1 with an empty value, so the
  // value alone cannot tell whether it was given.
  EXPECT_EQ(HasSwitch(tm.machine(), c.letter), c.found != 0);
  EXPECT_EQ(SwitchValue(tm.machine(), c.letter).str(), c.value);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, SwitchTable,
    ::testing::Values(
        // Letter case and the "-" prefix do not matter; the value keeps its case.
        SwitchCase{{"/s1234567", "-n12"}, 'S', 1, "1234567"},
        SwitchCase{{"/s1234567", "-n12"}, 'N', 2, "12"},
        SwitchCase{{"/s1234567", "-n12"}, 'n', 2, "12"},
        SwitchCase{{"/S111", "/S222", "/N1"}, 'S', 2, "222"},
        SwitchCase{{"/DEBUG"}, 'D', 1, "EBUG"},
        SwitchCase{{"-dEbUg"}, 'D', 1, "EbUg"},
        SwitchCase{{"/P81009", "/S1234567"}, 'P', 1, "81009"},
        SwitchCase{{"/P81009", "/S1234567"}, 'N', 0, ""},
        SwitchCase{{"/S"}, 'S', 1, ""},
        // "/" or "-" alone is no switch at all.
        SwitchCase{{"/"}, '/', 0, ""}, SwitchCase{{"-"}, 'S', 0, ""},
        SwitchCase{{"foo"}, 'O', 0, ""}, SwitchCase{{"xS1"}, 'S', 0, ""},
        SwitchCase{{}, 'M', 0, ""}));

// ---- Exit codes 2 and 3 ---------------------------------------------------------

TEST(StartUp, MissingConfigurationShowsTheNoticeAndEndsWithTwo) {
  DiallerRun d({"/S1234567", "/N12"}, nullptr);
  EXPECT_EQ(d.Run(), 2);
  EXPECT_EQ(ScreenRow(d.screen(), 1), "!!! FEHLER !!! FEHLER !!!");
  EXPECT_EQ(ScreenRow(d.screen(), 2), "");
  EXPECT_EQ(ScreenRow(d.screen(), 3), "PiepOmat.CFG nicht gefunden !");
  EXPECT_EQ(ScreenRow(d.screen(), 4), "Dateiname : [" + d.tm.dir() + "/PIEPOMAT.CFG]");
  EXPECT_EQ(ScreenRow(d.screen(), 5), "Programm angehalten ...");
  EXPECT_TRUE(RowsEmpty(d.screen(), 6, 25, 0x07));
  // Nothing else was opened.
  EXPECT_FALSE(d.tm.FileExists("PIEPOMAT.LOG"));
  EXPECT_FALSE(d.tm.FileExists("TELEBUCH.DAT"));
}

// The notice names no cause and a script's caller sees no screen: one line
// for standard error says which file and why.
TEST(StartUp, UnreadableConfigurationSaysWhyOnStandardError) {
  for (bool directory : {false, true}) {
    DiallerRun d({"/S1234567", "/N12"}, nullptr);
    if (directory) std::filesystem::create_directory(d.tm.Path("PIEPOMAT.CFG"));
    EXPECT_EQ(d.Run(), 2);
    EXPECT_EQ(d.tm.machine().diagnostics(),
              std::vector<std::string>{"PiepOmat: PiepOmat.CFG nicht lesbar: " + d.tm.dir() +
                                       "/PIEPOMAT.CFG: " +
                                       (directory ? "Zugriff verweigert" : "Datei nicht vorhanden")});
  }
}

struct PortlessCase {
  const char* settings;
  const char* missing;  // as the line on standard error names it
};

void PrintTo(const PortlessCase& k, std::ostream* os) { *os << k.settings; }

class MissingPort : public ::testing::TestWithParam<PortlessCase> {};

TEST_P(MissingPort, ShowsTheTwoLinesAndEndsWithThree) {
  // Whatever the command line asks for.
  DiallerRun d({"/S1234567", "/N12"}, GetParam().settings);
  EXPECT_EQ(d.Run(), 3);
  EXPECT_TRUE(RowsEmpty(d.screen(), 1, 22, 0x07));
  EXPECT_EQ(ScreenRow(d.screen(), 23), "Es fehlt die Angabe des COMPRT oder/und der COMBAUD.");
  EXPECT_EQ(ScreenRow(d.screen(), 24), "Ein Betrieb des Programmes ist nicht möglich !");
  EXPECT_EQ(ScreenRow(d.screen(), 25), "");
  EXPECT_FALSE(d.tm.FileExists("PIEPOMAT.LOG"));
  EXPECT_FALSE(d.tm.FileExists("TELEBUCH.DAT"));
  const std::string missing = GetParam().missing;
  const bool both = missing.find(' ') != std::string::npos;
  EXPECT_EQ(d.tm.machine().diagnostics(),
            std::vector<std::string>{strings::Utf8ToCp437(u8"PiepOmat: kein Betrieb möglich: ") +
                                     missing + (both ? " fehlen in " : " fehlt in ") + d.tm.dir() +
                                     "/PIEPOMAT.CFG oder " + (both ? "sind" : "ist") +
                                     " 0, leer oder keine Zahl"});
}

INSTANTIATE_TEST_SUITE_P(
    Settings, MissingPort,
    ::testing::Values(PortlessCase{"COMBAUD=2400\r\n", "COMPORT"},
                      PortlessCase{"COMPORT=0\r\nCOMBAUD=2400\r\n", "COMPORT"},
                      PortlessCase{"COMPORT=abc\r\n", "COMPORT"},
                      PortlessCase{"COMPORT=1\r\nCOMBAUD=\r\n", "COMBAUD"},
                      PortlessCase{"COMPORT=0\r\nCOMBAUD=0\r\n", "COMPORT und COMBAUD"},
                      PortlessCase{"", "COMPORT"}));

// A settings file an editor saved as UTF-8 with a byte order mark: its
// first line, the port, is read and the run goes on.
TEST(StartUp, AByteOrderMarkBeforeThePortDoesNotStopTheRun) {
  DiallerRun d({"/P8100"}, "\xEF\xBB\xBF" "COMPORT=4\r\nCOMBAUD=2400\r\n");
  EXPECT_EQ(d.Run(), 64);  // the usage screen, not the refusal
  EXPECT_TRUE(d.tm.machine().diagnostics().empty());
}

TEST(StartUp, MissingPortMessageKeepsTheScreenAboveAndUsesTheStartAttribute) {
  DiallerRun d({"/S1234567", "/N12"}, "COMBAUD=2400\r\n");
  d.screen().SetTextAttr(0x1E);
  d.screen().Write("shell line");
  EXPECT_EQ(d.Run(), 3);
  // The deleted first line and the two written ones moved it off the top.
  EXPECT_EQ(ScreenRow(d.screen(), 1), "");
  EXPECT_EQ(d.screen().CellAt(1, 23), (platform::Cell{'E', 0x1E}));
}

// ---- The usage screen -----------------------------------------------------------

class Usage : public ::testing::TestWithParam<std::vector<std::string>> {};

// Arguments that make no call end with 64, so a script does not take the
// usage screen for a page sent.
TEST_P(Usage, ShowsTheBoxAndLeavesItOnTheScreenWithExitCode64) {
  DiallerRun d(GetParam());
  EXPECT_EQ(d.Run(), 64);
  platform::Console& c = d.screen();
  EXPECT_TRUE(RowsEmpty(c, 1, 11, 0x07));
  EXPECT_EQ(CellText(c, 12, 2, 55), "█" + Repeat("▀", 52) + "█");
  EXPECT_EQ(CellText(c, 24, 2, 55), "█" + Repeat("▄", 52) + "█");
  const char* inside[] = {
      " PiepOmat ■ Version  1.03",
      "",
      " Nachricht verschicken :",
      " PiepOmat /Sscallnummer /Nnachricht",
      " z.B. : PiepOmat /S1234567 /N123456789012345",
      "",
      " Scall aktivieren :",
      " PiepOmat /Ppostleitzahl",
      " z.B. : PiepOmat /P81009",
      "",
      " oder : PiepOmat  für das Menü",
  };
  for (int i = 0; i < 11; ++i) {
    const int y = 13 + i;
    EXPECT_EQ(CellText(c, y, 2, 55), "█" + PadTo(inside[i], 52) + "█") << "row " << y;
  }
  EXPECT_TRUE(RowsEmpty(c, 25, 25, 0x07));

  // Attributes: the version row 70h, the two headings 7Fh, the rest 78h;
  // no shadow.
  auto attr = [&](int x, int y) { return c.CellAt(x, y).attr; };
  EXPECT_EQ(attr(2, 12), 0x78);
  EXPECT_EQ(attr(55, 24), 0x78);
  EXPECT_EQ(attr(3, 13), 0x70);
  EXPECT_EQ(attr(27, 13), 0x70);  // the last character of the version row
  EXPECT_EQ(attr(28, 13), 0x78);
  EXPECT_EQ(attr(4, 15), 0x7F);
  EXPECT_EQ(attr(4, 19), 0x7F);
  EXPECT_EQ(attr(4, 16), 0x78);
  EXPECT_EQ(attr(54, 23), 0x78);
  EXPECT_EQ(attr(56, 13), 0x07);
  EXPECT_EQ(attr(3, 25), 0x07);

  EXPECT_EQ(c.CursorColumn(), 1);
  EXPECT_EQ(c.CursorRow(), 25);
  EXPECT_EQ(c.WindowLeft(), 1);
  EXPECT_EQ(c.WindowBottom(), 25);
}

// Parameters that select no mode: a postal code of four or six characters instead of five, /S or
// /N without the other, /DEBUG alone, and words that are no switch. An empty command line is not
// among them, because it opens the menu.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, Usage,
    ::testing::Values(std::vector<std::string>{"/P8100"}, std::vector<std::string>{"foo"},
                      std::vector<std::string>{"/"}, std::vector<std::string>{"-"},
                      std::vector<std::string>{"/DEBUG"}, std::vector<std::string>{"/S1234567"},
                      std::vector<std::string>{"/N12"}, std::vector<std::string>{"/P123456"}));

TEST(StartUp, UsageScreenMovesWhatTheShellShowedUpFourteenRows) {
  DiallerRun d({"/P8100"});
  d.screen().GotoXY(1, 20);
  d.screen().Write("C:\\>PIEPOMAT /P8100");
  EXPECT_EQ(d.Run(), 64);
  // A line break below the prompt, then 14 rows up: row 20 lands on row 6.
  EXPECT_EQ(ScreenRow(d.screen(), 6), "C:\\>PIEPOMAT /P8100");
}


// ---- The end of the run and its exit code ------------------------------------------

// Something on every row, so that the end of the run shows what it empties.
void FillScreen(platform::Console& c) {
  // The character and the attribute both differ from a cleared cell, so any cell the run leaves
  // alone can be told from one it emptied.
  for (int y = 1; y <= 25; ++y) {
    for (int x = 1; x <= 80; ++x) c.PutCell(x, y, {'#', 0x4F});
  }
}

TEST(EndOfRun, EmptiesRowsFourToTwentyFiveInTheStartAttribute) {
  // COM4 has no line: the call cannot open its port.
  DiallerRun d({"/S1234567", "/N12"});
  FillScreen(d.screen());
  d.screen().SetTextAttr(0x1E);
  d.Run();
  EXPECT_EQ(CellText(d.screen(), 3, 1, 80), Repeat("#", 80));
  EXPECT_TRUE(RowsEmpty(d.screen(), 4, 25, 0x1E));
  EXPECT_EQ(d.screen().TextAttr(), 0x1E);
  EXPECT_EQ(d.screen().CursorColumn(), 1);
  EXPECT_EQ(d.screen().CursorRow(), 4);
}

struct CallCase {
  const char* name;
  std::vector<std::string> args;
  int exit_code;
  const char8_t* reason;  // the line on standard error
};

class CallExitCode : public ::testing::TestWithParam<CallCase> {};

// A call from the command line that did not go through ends with 1, or 4
// when the port could not be had, so that the caller (a script, cron)
// learns of the lost message and whether a retry may help; one line on
// standard error says why.
TEST_P(CallExitCode, TellsWhetherTheCallWentThrough) {
  DiallerRun d(GetParam().args);
  EXPECT_EQ(d.Run(), GetParam().exit_code);
  const auto& lines = d.tm.machine().diagnostics();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(strings::Cp437ToUtf8(lines[0]), reinterpret_cast<const char*>(GetParam().reason));
}

INSTANTIATE_TEST_SUITE_P(
    WithoutModem, CallExitCode,
    ::testing::Values(
        CallCase{"MessagePortNotOpened", {"/S1234567", "/N12"}, 4,
                 u8"PiepOmat: Schnittstelle COM4 nicht vorhanden: no serial line on this port"},
        CallCase{"BookingPortNotOpened", {"/P81009"}, 4,
                 u8"PiepOmat: Schnittstelle COM4 nicht vorhanden: no serial line on this port"},
        // A control character never reaches the command line.
        CallCase{"MessageRefused", {"/S123\r4567", "/N12"}, 1,
                 u8"PiepOmat: nicht gewählt: die Scall-Nummer (/S oder SCALLNR) enthält andere "
                 u8"Zeichen als die Ziffern 0 bis 9"},
        // An unset variable in a script: the service alone reaches no pager.
        CallCase{"EmptyNumberRefused", {"/S", "/N42"}, 1,
                 u8"PiepOmat: nicht gewählt: die Scall-Nummer (/S oder SCALLNR) ist leer"},
        // A second dial command after a ";" never reaches the modem.
        CallCase{"SecondCommandInTheNumberRefused", {"/S1234567;D0900666", "/N1"}, 1,
                 u8"PiepOmat: nicht gewählt: die Scall-Nummer (/S oder SCALLNR) enthält andere "
                 u8"Zeichen als die Ziffern 0 bis 9"},
        CallCase{"ToneInTheMessageRefused", {"/S1234567", "/N1#;ATDT0190123"}, 1,
                 u8"PiepOmat: nicht gewählt: die Nachricht (/N oder NACHRICHT) enthält andere "
                 u8"Zeichen als die Ziffern 0 bis 9"},
        CallCase{"LetterInThePostalCodeRefused", {"/PABCDE"}, 1,
                 u8"PiepOmat: nicht gewählt: die Postleitzahl (/P oder PLZ) enthält andere "
                 u8"Zeichen als die Ziffern 0 bis 9"},
        // The tone line would not fit with its carriage return.
        CallCase{"MessageTooLongForOneLine", {"/S1234567", "/N" + std::string(250, '1')}, 1,
                 u8"PiepOmat: nicht gewählt: eine Befehlszeile wäre mit ihrem Wagenrücklauf "
                 u8"länger als 255 Zeichen"}),
    [](const auto& p) { return std::string(p.param.name); });

// On the command line the reason goes to standard error alone: the screen
// and the transcript stay as they were.
TEST(CommandLine, APortNotHadIsSaidOnStandardErrorOnly) {
  DiallerRun d({"/S1234567", "/N12"});
  EXPECT_EQ(d.Run(), 4);
  EXPECT_EQ(d.tm.machine().diagnostics().size(), 1u);
  for (int y = 1; y <= 25; ++y) EXPECT_EQ(ScreenRow(d.screen(), y), "") << "row " << y;
}

// ---- Calls through the simulated modem ------------------------------------------------

constexpr char kModemSettings[] =
    "COMPORT=1\r\n"
    "COMBAUD=2400\r\n"
    "MODEMWAHL=ATDT\r\n"
    "EIG_SCALL=7654321\r\n"
    "PIN=1234\r\n"
    "S_WARTE=0\r\n"
    "A_WARTE=0\r\n";

struct ModemRun {
  explicit ModemRun(std::vector<std::string> args, modemsim::ModemOptions options = {})
      : modem(options), run(std::move(args), kModemSettings) {
    // The line goes on port 1 to match COMPORT=1 in the settings, and it has to be there before
    // Run opens the port. It shares the machine's clock, so the modem and the dialler wait on the
    // same simulated time.
    run.tm.machine().pc().AttachLine(
        1, std::make_unique<modemsim::ModemLine>(modem, run.tm.clock()));
  }
  int Run() { return run.Run(); }

  modemsim::Modem modem;  // outlives the machine's line
  DiallerRun run;
};

TEST(CommandLine, SendsWithLowerCaseAndDashSwitches) {
  ModemRun r({"/s1234567", "-n12"});
  EXPECT_EQ(r.Run(), 0);
  // One entry also shows that the message was not sent twice. The ASSERT keeps the next lines from
  // indexing an empty list.
  ASSERT_EQ(r.modem.messages().size(), 1u);
  EXPECT_EQ(r.modem.messages()[0].pager, "1234567");
  EXPECT_EQ(r.modem.messages()[0].digits, "12");
}

TEST(CommandLine, TheLastSIsTheNumberDialled) {
  ModemRun r({"/S111", "/S222", "/N1"});
  EXPECT_EQ(r.Run(), 0);
  ASSERT_FALSE(r.modem.lines().empty());
  // The line is made of ATDT from the MODEMWAHL setting, 01681, the number 222 and a semicolon.
  // Nothing of the first /S is left in it.
  EXPECT_EQ(r.modem.lines()[0].text, "ATDT01681222;");
  ASSERT_EQ(r.modem.messages().size(), 1u);
  EXPECT_EQ(r.modem.messages()[0].pager, "222");
}

// /S without /N does not meet the first condition in RunMode, so /P decides. The number booked for
// is EIG_SCALL from the settings, not the value of /S.
TEST(CommandLine, SWithoutNBooksThePostalCodeOfP) {
  ModemRun r({"/P81009", "/S1234567"});
  EXPECT_EQ(r.Run(), 0);
  EXPECT_TRUE(r.modem.messages().empty());
  ASSERT_EQ(r.modem.bookings().size(), 1u);
  EXPECT_EQ(r.modem.bookings()[0].own_number, "7654321");
  EXPECT_EQ(r.modem.bookings()[0].pin, "1234");
  EXPECT_EQ(r.modem.bookings()[0].postcode, "81009");
}

TEST(CommandLine, FiveCharactersThatAreNoDigitsAreRefusedBeforeDialling) {
  // Five characters choose the booking; letters never reach the modem.
  ModemRun r({"/PABCDE"});
  EXPECT_EQ(r.Run(), 1);
  EXPECT_TRUE(r.modem.lines().empty());
  EXPECT_EQ(ScreenRow(r.run.screen(), 1), "Ungültiges Zeichen in den Angaben - es wird nicht gewählt.");
}

TEST(CommandLine, EmptySValueDialsNothing) {
  ModemRun r({"/S", "/N"});
  EXPECT_EQ(r.Run(), 1);
  EXPECT_TRUE(r.modem.lines().empty());
}

struct DebugCase {
  std::vector<std::string> args;
  // What rows 2 and 3 show after the run: the modem's echo and answer with DEBUG, otherwise an
  // empty row and the closing line.
  std::string row2, row3;
};

class DebugSwitch : public ::testing::TestWithParam<DebugCase> {};

// With DEBUG the modem's echo and answers show at the cursor and push the
// closing line below row 3; rows 1 to 3 stay on the screen after the run.
TEST_P(DebugSwitch, EchoesTheModemOnlyForDebug) {
  ModemRun r(GetParam().args);
  EXPECT_EQ(r.Run(), 0);
  platform::Console& c = r.run.screen();
  EXPECT_EQ(ScreenRow(c, 1), "Rufe 1234567 an und übermittle 12.");
  EXPECT_EQ(ScreenRow(c, 2), GetParam().row2);
  EXPECT_EQ(ScreenRow(c, 3), GetParam().row3);
  EXPECT_TRUE(RowsEmpty(c, 4, 25, 0x07));
}

// The value after the D has to be EBUG in any letter case. "/D" gives an empty value and "/DEBUGX"
// gives "EBUGX", so both run without the echo. The cases carry no name and are numbered by their
// index.
INSTANTIATE_TEST_SUITE_P(
    Switches, DebugSwitch,
    ::testing::Values(DebugCase{{"/DEBUG", "/S1234567", "/N12"}, "ATDT016811234567;", "OK"},
                      DebugCase{{"-debug", "/S1234567", "/N12"}, "ATDT016811234567;", "OK"},
                      DebugCase{{"/D", "/S1234567", "/N12"}, "", "Nachricht verschickt..."},
                      DebugCase{{"/DEBUGX", "/S1234567", "/N12"}, "", "Nachricht verschickt..."},
                      DebugCase{{"/S1234567", "/N12"}, "", "Nachricht verschickt..."}),
    [](const auto& p) { return "Case" + std::to_string(p.index); });

struct ModemCallCase {
  const char* name;
  std::vector<std::string> args;
  modemsim::Answer answer;
  int exit_code;
  std::string reason;  // the line on standard error
};

class ModemCallExitCode : public ::testing::TestWithParam<ModemCallCase> {};

TEST_P(ModemCallExitCode, IsZeroOnlyWhenTheCallWentThrough) {
  modemsim::ModemOptions options;
  options.answer = GetParam().answer;
  ModemRun r(GetParam().args, options);
  EXPECT_EQ(r.Run(), GetParam().exit_code);
  const auto& lines = r.run.tm.machine().diagnostics();
  if (GetParam().exit_code == 0) {
    EXPECT_TRUE(lines.empty());
  } else {
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(strings::Cp437ToUtf8(lines[0]), GetParam().reason);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ModemCallExitCode,
    ::testing::Values(
        ModemCallCase{"MessageOk", {"/S1234567", "/N12"}, modemsim::Answer::kOk, 0, ""},
        ModemCallCase{"MessageBusy", {"/S1234567", "/N12"}, modemsim::Answer::kBusy, 1,
                      "PiepOmat: Fehler (1) nach der Anwahl: das Modem meldet BUSY"},
        ModemCallCase{"MessageNoDialtone", {"/S1234567", "/N12"}, modemsim::Answer::kNoDialtone, 1,
                      "PiepOmat: Fehler (1) nach der Anwahl: das Modem meldet NO DIALTONE"},
        ModemCallCase{"MessageNoAnswer", {"/S1234567", "/N12"}, modemsim::Answer::kNoAnswer, 1,
                      "PiepOmat: Fehler (1) nach der Anwahl: das Modem meldet NO ANSWER"},
        ModemCallCase{"MessageDelayed", {"/S1234567", "/N12"}, modemsim::Answer::kDelayed, 1,
                      "PiepOmat: Fehler (1) nach der Anwahl: das Modem meldet DELAYED"},
        ModemCallCase{"MessageBlacklisted", {"/S1234567", "/N12"}, modemsim::Answer::kBlacklisted, 1,
                      "PiepOmat: Fehler (1) nach der Anwahl: das Modem meldet BLACKLISTED"},
        ModemCallCase{"MessageSilent", {"/S1234567", "/N12"}, modemsim::Answer::kSilent, 1,
                      "PiepOmat: Fehler (1) nach der Anwahl: keine Antwort des Modems in 60 Sekunden"},
        ModemCallCase{"BookingOk", {"/P81009"}, modemsim::Answer::kOk, 0, ""},
        ModemCallCase{"BookingNoCarrier", {"/P81009"}, modemsim::Answer::kNoCarrier, 1,
                      "PiepOmat: Fehler (3) nach der Anwahl zur Einbuchung: das Modem meldet NO CARRIER"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(CommandLine, EscDuringTheCallEndsWithOne) {
  modemsim::ModemOptions options;
  options.answer = modemsim::Answer::kSilent;
  ModemRun r({"/S1234567", "/N12"}, options);
  r.modem.on_line = [&r](const modemsim::ReceivedLine&) { r.run.tm.Type("\x1b"); };
  EXPECT_EQ(r.Run(), 1);
  EXPECT_TRUE(r.modem.messages().empty());
  ASSERT_EQ(r.run.tm.machine().diagnostics().size(), 1u);
  EXPECT_EQ(r.run.tm.machine().diagnostics()[0],
            "PiepOmat: Fehler (1) nach der Anwahl: mit ESC abgebrochen");
}

}  // namespace
}  // namespace shell
