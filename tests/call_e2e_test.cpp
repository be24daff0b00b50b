// A message and a booking from the command line, against the standalone
// simulator linked as COM1 beside the dialler.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include <regex>

#include "tests/crlf_lines.h"
#include "tests/vt_harness.h"

namespace e2e {
namespace {

// The tests look for these values again: EIG_SCALL is the number dialled for a booking, and the
// PIN must not show up in the simulator's output.
constexpr char kConfig[] =
    "COMPORT=1\r\nCOMBAUD=2400\r\nMODEMWAHL=ATDT\r\nS_WARTE=2\r\nA_WARTE=1\r\n"
    "EIG_SCALL=7654321\r\nPIN=1234\r\n";

// The order of the members matters: they are built from top to bottom, and both exe and modem need
// dir. They are destroyed the other way round, so the simulator is gone before its directory is.
struct Dialler {
  explicit Dialler(std::vector<std::string> modem_options = {"--pause-ms=0", "--answer-delay-ms=100"})
      : modem(dir.File("COM1"), std::move(modem_options)) {
    dir.Write("PiepOmat.CFG", kConfig);
  }
  TempDir dir;
  std::string exe = dir.InstallProgram(ProgramPath("PiepOmat"), "PiepOmat");
  ModemSimulator modem;
};

// Text after the last CR LF counts as a line too, so a log line cut off in the middle changes the
// number of lines the tests check.
std::vector<std::string> LogLines(const std::string& log) {
  tests::CrLfLines split = tests::SplitCrLf(log);
  if (!split.rest.empty()) split.lines.push_back(split.rest);
  return split.lines;
}

TEST(CallE2e, MessageFromTheCommandLineReachesTheServiceAndIsLogged) {
  Dialler s;
  Terminal t({.argv = {s.exe, "/S1234567", "/N123"}, .cwd = s.dir.path()});
  EXPECT_TRUE(t.WaitForText("Rufe 1234567 an und übermittle 123.", 15000)) << t.ScreenText();
  ASSERT_EQ(t.WaitExit(30000), 0);
  // Rows 1 to 3 keep the call's lines; the rest of the screen is emptied.
  EXPECT_NE(t.RowText(1).find("Rufe 1234567 an und übermittle 123."), std::string::npos);
  EXPECT_NE(t.RowText(3).find("Nachricht verschickt..."), std::string::npos) << t.ScreenText();
  // The simulator runs beside the dialler and its line may come after the dialler's exit, so this
  // waits for it.
  EXPECT_TRUE(s.modem.WaitForOutput("* Nachricht an 1234567: 123")) << s.modem.Output();
  // The number given with /S follows 01681 here; a booking dials 01680 and the configured number.
  // The message goes out in a second dial command, closed by "#".
  EXPECT_NE(s.modem.Output().find("ATDT016811234567;"), std::string::npos) << s.modem.Output();
  EXPECT_NE(s.modem.Output().find("ATDT#,123#;"), std::string::npos) << s.modem.Output();

  auto lines = LogLines(s.dir.Read("PIEPOMAT.LOG"));
  ASSERT_EQ(lines.size(), 2u) << s.dir.Read("PIEPOMAT.LOG");
  // regex_match covers the whole line, so anything before or after the expected text fails as
  // well.
  EXPECT_TRUE(std::regex_match(
      lines[0], std::regex(R"( > \d\d\.\d\d\.\d{4} \d\d\.\d\d:\d\d \$ : Scallnr \(1234567\) - Nachricht \(123\))")))
      << lines[0];
  std::smatch m;
  ASSERT_TRUE(std::regex_match(
      lines[1], m, std::regex(R"( > \d\d\.\d\d\.\d{4} \d\d\.\d\d:\d\d \* : OK \.\.\. \((\d+) Sek\.\))")))
      << lines[1];
  EXPECT_GE(std::stoi(m[1]), 3);  // one second pause and the hang-up's two
}

TEST(CallE2e, BookingSendsPinAndPostalCodeAndLogsAtLeastElevenSeconds) {
  Dialler s;
  Terminal t({.argv = {s.exe, "/P81009"}, .cwd = s.dir.path()});
  ASSERT_EQ(t.WaitExit(40000), 0);
  EXPECT_NE(t.ScreenText().find("Ihr Scall wurde für den Ort 81009 eingebucht."), std::string::npos)
      << t.ScreenText();
  EXPECT_NE(s.modem.Output().find("ATDT016807654321;"), std::string::npos) << s.modem.Output();
  // The simulator shows the PIN's digits as "*": they reach it, but not its output.
  EXPECT_NE(s.modem.Output().find("ATDT#,****#,81009#;"), std::string::npos) << s.modem.Output();
  EXPECT_TRUE(s.modem.WaitForOutput("* Einbuchung 7654321 PIN **** PLZ 81009")) << s.modem.Output();
  // Neither the dialled number 016807654321 nor the postal code 81009 contains 1234, so a hit
  // could only be the PIN.
  EXPECT_EQ(s.modem.Output().find("1234"), std::string::npos) << s.modem.Output();
  auto lines = LogLines(s.dir.Read("PIEPOMAT.LOG"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find(" @ : Anmelden : 81009"), std::string::npos) << lines[0];
  std::smatch m;
  ASSERT_TRUE(std::regex_search(lines[1], m, std::regex(R"(\* : OK \.\.\. \((\d+) Sek\.\))")))
      << lines[1];
  EXPECT_GE(std::stoi(m[1]), 11);
}

TEST(CallE2e, BusyLineIsAFailureWithExitCode1) {
  // The options given replace the default ones, so the answer delay has to be repeated.
  Dialler s({"--answer=busy", "--answer-delay-ms=100"});
  Terminal t({.argv = {s.exe, "/S1234567", "/N123"}, .cwd = s.dir.path()});
  // The exit code is the same 1 that the log shows in "Fehler (1)".
  EXPECT_EQ(t.WaitExit(20000), 1);
  EXPECT_NE(t.ScreenText().find("Es ist ein Fehler aufgetreten..."), std::string::npos)
      << t.ScreenText();
  auto lines = LogLines(s.dir.Read("PIEPOMAT.LOG"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find("! : Fehler (1) ..."), std::string::npos) << lines[1];
}

TEST(CallE2e, SigtermDuringTheCountdownHangsUpKeepsTheLogAndRestoresTheTerminal) {
  Dialler s;
  // This adds a second S_WARTE after the 2 in kConfig. The test relies on the later entry to make
  // the countdown long enough for the signal to fall into it.
  s.dir.Write("PiepOmat.CFG", std::string(kConfig) + "S_WARTE=30\r\n");
  Terminal t({.argv = {s.exe, "/S1234567", "/N123"}, .cwd = s.dir.path()});
  ASSERT_TRUE(t.WaitForText("Warte ", 15000)) << t.ScreenText();
  // The terminal is in the program's modes now; SIGTERM must put them back.
  t.Signal(SIGTERM);
  // 128 and the signal's number, 15 for SIGTERM, as a shell reports it.
  EXPECT_EQ(t.WaitExit(20000), 143);
  EXPECT_EQ(t.ModeChanges(), "") << "the terminal's modes at the end";
  std::string log = s.dir.Read("PIEPOMAT.LOG");
  // The line for the call must be in the log with its line end, although the call never came to
  // its result.
  EXPECT_NE(log.find("$ : Scallnr (1234567) - Nachricht (123)\r\n"), std::string::npos) << log;
  // The port was closed: a second dialler can open it at once.
  s.dir.Write("PiepOmat.CFG", kConfig);
  // Uses the same directory, and so the same COM1 and simulator, with the short waiting time put
  // back.
  Terminal again({.argv = {s.exe, "/S1234567", "/N9"}, .cwd = s.dir.path()});
  EXPECT_EQ(again.WaitExit(30000), 0) << again.ScreenText();
}

TEST(CallE2e, TranscriptWhenStandardOutputIsNoTerminal) {
  Dialler s;
  // The exit code goes through rc.txt because system() returns the status of the last command, the
  // echo. That result only shows that the shell ran.
  std::string cmd = "cd '" + s.dir.path() + "' && ./PiepOmat /S1234567 /N55 </dev/null >out.txt 2>&1; echo $? >rc.txt";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(s.dir.Read("rc.txt"), "0\n");
  std::string out = s.dir.Read("out.txt");
  EXPECT_NE(out.find("Rufe 1234567 an und übermittle 55."), std::string::npos) << out;
  EXPECT_NE(out.find("Nachricht verschickt..."), std::string::npos) << out;
  // ESC and "[" begin the terminal's control sequences, which have no place in a file.
  EXPECT_EQ(out.find("\x1b["), std::string::npos) << "no escape sequences in a transcript";
}

}  // namespace
}  // namespace e2e
