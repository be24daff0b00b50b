// The dialler's start-up as a user meets it in a terminal.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/vt_harness.h"

namespace e2e {
namespace {

// Leaves out the configuration, so each test writes the one it needs, or none, before it starts
// the terminal.
struct Started {
  TempDir dir;
  std::string exe = dir.InstallProgram(ProgramPath("PiepOmat"), "PiepOmat");
};

TEST(StartupE2e, MissingConfigurationShowsTheNoticeWithTheFullPathAndEndsWith2) {
  Started s;
  Terminal t({.argv = {s.exe}, .cwd = s.dir.path()});
  EXPECT_EQ(t.WaitExit(), 2);
  std::string screen = t.ScreenText();
  EXPECT_NE(screen.find("!!! FEHLER !!! FEHLER !!!"), std::string::npos) << screen;
  EXPECT_NE(screen.find("PiepOmat.CFG nicht gefunden !"), std::string::npos) << screen;
  // ScreenText ends each row with a line feed, so the path must fit on one row to be found: 27
  // characters go to the fixed text, which leaves 53 of 80 for the folder.
  EXPECT_NE(screen.find("Dateiname : [" + s.dir.path() + "/PIEPOMAT.CFG]"), std::string::npos)
      << screen;
  EXPECT_NE(screen.find("Programm angehalten ..."), std::string::npos) << screen;
}

TEST(StartupE2e, MissingPortShowsTheTwoLinesAndEndsWith3) {
  Started s;
  // The file exists but has no COMPORT, so the run gets past the missing-file notice and ends with
  // 3 instead of 2.
  s.dir.Write("PiepOmat.CFG", "COMBAUD=2400\r\n");
  Terminal t({.argv = {s.exe, "/S1234567", "/N1"}, .cwd = s.dir.path()});
  EXPECT_EQ(t.WaitExit(), 3);
  std::string screen = t.ScreenText();
  EXPECT_NE(screen.find("Es fehlt die Angabe des COMPRT oder/und der COMBAUD."), std::string::npos)
      << screen;
  EXPECT_NE(screen.find("Ein Betrieb des Programmes ist nicht möglich !"), std::string::npos)
      << screen;
  EXPECT_FALSE(s.dir.Exists("PIEPOMAT.LOG"));
}

// Run without a terminal, as a script does, with standard input from
// `input` (a shell redirection target); gives the exit code and what
// went to standard output and standard error.
int RunScripted(const Started& s, const std::string& command, std::string& out, std::string& err) {
  const std::string cmd = "cd '" + s.dir.path() + "' && " + command +
                          " >out.txt 2>err.txt; echo $? >rc.txt";
  if (std::system(cmd.c_str()) != 0) return -1;
  out = s.dir.Read("out.txt");
  err = s.dir.Read("err.txt");
  return std::atoi(s.dir.Read("rc.txt").c_str());
}

// Every stop before the run says why in one line on standard error, and
// only there; a settings file an editor saved as UTF-8 with a byte order
// mark is read.
TEST(StartupE2e, AStopBeforeTheRunSaysWhyOnStandardError) {
  struct Case {
    const char* name;
    const char* settings;  // nullptr: no file
    const char* args;
    int exit_code;
    std::string err;  // {dir} stands for the program's folder
  };
  const std::vector<Case> cases = {
      {"no settings file", nullptr, "/S1234567 /N1", 2,
       "PiepOmat: PiepOmat.CFG nicht lesbar: {dir}/PIEPOMAT.CFG: Datei nicht vorhanden\n"},
      {"no port", "COMBAUD=2400\r\n", "/S1234567 /N1", 3,
       "PiepOmat: kein Betrieb möglich: COMPORT fehlt in {dir}/PIEPOMAT.CFG oder ist 0, leer oder "
       "keine Zahl\n"},
      {"a byte order mark before the port", "\xEF\xBB\xBF" "COMPORT=1\r\nCOMBAUD=2400\r\n", "/P8100",
       64, ""},
  };
  for (const Case& c : cases) {
    Started s;
    if (c.settings != nullptr) s.dir.Write("PiepOmat.CFG", c.settings);
    std::string out, err;
    EXPECT_EQ(RunScripted(s, std::string("./PiepOmat ") + c.args + " </dev/null", out, err), c.exit_code)
        << c.name;
    std::string want = c.err;
    if (const std::size_t at = want.find("{dir}"); at != std::string::npos) want.replace(at, 5, s.dir.path());
    EXPECT_EQ(err, want) << c.name;
    EXPECT_EQ(out.find("PiepOmat: "), std::string::npos) << c.name << ": not in the transcript\n" << out;
  }
}

TEST(StartupE2e, AnEndBySignalSaysSoOnStandardError) {
  Started s;
  s.dir.Write("PiepOmat.CFG", "COMPORT=1\r\nCOMBAUD=2400\r\n");
  // The menu waits for a key from a pipe that stays open until the
  // signal has come.
  std::string out, err;
  const int code = RunScripted(s,
                               "mkfifo keys && { sleep 60 >keys & holder=$!; "
                               "timeout --preserve-status -s TERM 1 ./PiepOmat <keys; rc=$?; "
                               "kill $holder; (exit $rc); }",
                               out, err);
  EXPECT_EQ(code, 143);
  EXPECT_EQ(err, "PiepOmat: abgebrochen durch SIGTERM\n");
  EXPECT_NE(out.find("Auswahl >"), std::string::npos) << out;
  EXPECT_EQ(out.find("abgebrochen"), std::string::npos) << out;
}

TEST(StartupE2e, ShortPostalCodeLeavesTheUsageBoxOnTheScreen) {
  Started s;
  s.dir.Write("PiepOmat.CFG", "COMPORT=1\r\nCOMBAUD=2400\r\n");
  Terminal t({.argv = {s.exe, "/P8100"}, .cwd = s.dir.path()});
  ASSERT_EQ(t.WaitExit(), 64);
  // Frame in style 1 at columns 2 and 55, rows 12 and 24.
  EXPECT_EQ(t.Cell(2, 12).text, "█");
  EXPECT_EQ(t.Cell(3, 12).text, "▀");
  EXPECT_EQ(t.Cell(3, 24).text, "▄");
  EXPECT_EQ(t.Cell(55, 24).text, "█");
  EXPECT_NE(t.RowText(13).find(" PiepOmat ■ Version  1.03"), std::string::npos) << t.RowText(13);
  EXPECT_NE(t.RowText(15).find(" Nachricht verschicken :"), std::string::npos);
  EXPECT_NE(t.RowText(23).find(" oder : PiepOmat  für das Menü"), std::string::npos);
  struct Expect {
    int col, row, fg, bg;
  };
  for (Expect e : {Expect{4, 13, 0, 7}, Expect{4, 15, 15, 7}, Expect{4, 16, 8, 7},
                   Expect{2, 12, 8, 7}, Expect{10, 14, 8, 7}}) {
    ScreenCell c = t.Cell(e.col, e.row);
    EXPECT_EQ(c.fg, e.fg) << "cell " << e.col << "," << e.row;
    EXPECT_EQ(c.bg, e.bg) << "cell " << e.col << "," << e.row;
  }
}

TEST(StartupE2e, SegmentationFaultWhileWaitingWritesTheReportAndEndsWith216) {
  Started s;
  s.dir.Write("PiepOmat.CFG", "COMPORT=1\r\nCOMBAUD=2400\r\n");
  Terminal t({.argv = {s.exe}, .cwd = s.dir.path()});
  // The signal is sent only when the menu waits for a key, so that the menu window is the one in
  // force.
  ASSERT_TRUE(t.WaitForText("Auswahl >")) << t.ScreenText();
  t.Signal(SIGSEGV);
  // A program killed by the signal itself would give 128 + 11 = 139; 216 shows that it caught the
  // signal and ended by itself.
  EXPECT_EQ(t.WaitExit(), 216);
  // The report goes into the text window in force, the menu window here,
  // which wraps and scrolls it; error.log holds the whole lines.
  std::string screen = t.ScreenText();
  EXPECT_NE(screen.find("│ID          : PiepOmat 1.03 │"), std::string::npos) << screen;
  // The window is 28 columns wide inside its frame, so the 44 characters of the message break
  // after "General P".
  EXPECT_NE(screen.find("│Runtime Error 216: General P│"), std::string::npos) << screen;
  EXPECT_NE(screen.find("│rotection fault.            │"), std::string::npos) << screen;
  std::string log = s.dir.Read("error.log");
  EXPECT_NE(log.find("\r\n!!! ERROR !!!\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("ID          : PiepOmat 1.03\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Runtime Error 216: General Protection fault.\r\n"), std::string::npos);
  EXPECT_NE(log.find("Bitte lassen Sie eine Kopie dieser Meldung dem Programmierer zukommen."),
            std::string::npos);
}

}  // namespace
}  // namespace e2e
