// Pages from scripts and monitors: two at once, a modem that refuses or
// vanishes or floods, a port held by another program, a command line that
// makes no call, and the outcome of a menu call left on the screen.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "tests/vt_harness.h"

namespace e2e {
namespace {

constexpr char kConfig[] =
    "COMPORT=1\r\nCOMBAUD=2400\r\nMODEMWAHL=ATDT\r\nS_WARTE=1\r\nA_WARTE=1\r\n"
    "EIG_SCALL=7654321\r\nPIN=1234\r\nSCALLNR=1234567\r\nNACHRICHT=4711\r\n";

struct Site {
  explicit Site(std::vector<std::string> modem_options = {"--pause-ms=0", "--answer-delay-ms=100"})
      : modem(dir.File("COM1"), std::move(modem_options)) {
    dir.Write("PiepOmat.CFG", kConfig);
  }
  TempDir dir;
  std::string exe = dir.InstallProgram(ProgramPath("PiepOmat"), "PiepOmat");
  ModemSimulator modem;
};

// Runs the dialler without a terminal, as cron does; returns the exit code
// and fills what it wrote to standard output and to standard error.
int RunScripted(const Site& s, const std::string& args, std::string& out, std::string& err) {
  const std::string cmd = "cd '" + s.dir.path() + "' && timeout 120 ./PiepOmat " + args +
                          " </dev/null >out.txt 2>err.txt; echo $? >rc.txt";
  if (std::system(cmd.c_str()) != 0) return -1;
  out = s.dir.Read("out.txt");
  err = s.dir.Read("err.txt");
  return std::atoi(s.dir.Read("rc.txt").c_str());
}

TEST(UnattendedE2e, TwoPagesStartedTogetherBothGoOut) {
  Site s;
  Terminal first({.argv = {s.exe, "/S1111111", "/N11"}, .cwd = s.dir.path()});
  Terminal second({.argv = {s.exe, "/S2222222", "/N22"}, .cwd = s.dir.path()});
  const int first_code = first.WaitExit(60000);
  const int second_code = second.WaitExit(60000);
  EXPECT_EQ(first_code, 0) << first.ScreenText();
  EXPECT_EQ(second_code, 0) << second.ScreenText();
  EXPECT_TRUE(s.modem.WaitForOutput("* Nachricht an 1111111: 11")) << s.modem.Output();
  EXPECT_TRUE(s.modem.WaitForOutput("* Nachricht an 2222222: 22")) << s.modem.Output();
  // One of them waited for the other, and said so.
  const std::string waited = "Schnittstelle COM1 ist belegt - warte bis zu 10 Minuten ...";
  EXPECT_TRUE(first.ScreenText().find(waited) != std::string::npos ||
              second.ScreenText().find(waited) != std::string::npos)
      << first.ScreenText() << "\n----\n" << second.ScreenText();
}

TEST(UnattendedE2e, NoAnswerEndsWithOneAndOneLineOnStandardError) {
  Site s({"--pause-ms=0", "--answer-delay-ms=500", "--answer=no-answer"});
  std::string out, err;
  EXPECT_EQ(RunScripted(s, "/S1234567 /N123", out, err), 1);
  EXPECT_EQ(err, "PiepOmat: Fehler (1) nach der Anwahl: das Modem meldet NO ANSWER\n");
  // The transcript keeps the screen lines only.
  EXPECT_NE(out.find("Es ist ein Fehler aufgetreten..."), std::string::npos) << out;
  EXPECT_EQ(out.find("PiepOmat: Fehler"), std::string::npos) << out;
  EXPECT_NE(s.dir.Read("PIEPOMAT.LOG").find("! : Fehler (1) ..."), std::string::npos);
}

TEST(UnattendedE2e, TheReasonStaysVisibleInTheTerminalAfterTheScreenIsPutBack) {
  Site s({"--pause-ms=0", "--answer-delay-ms=100", "--answer=busy"});
  Terminal t({.argv = {s.exe, "/S1234567", "/N123"}, .cwd = s.dir.path()});
  ASSERT_EQ(t.WaitExit(30000), 1);
  EXPECT_NE(t.ScreenText().find("PiepOmat: Fehler (1) nach der Anwahl: das Modem meldet BUSY"),
            std::string::npos)
      << t.ScreenText();
}

TEST(UnattendedE2e, ACommandLineThatMakesNoCallEndsWith64AndDialsNothing) {
  Site s;
  std::string out, err;
  EXPECT_EQ(RunScripted(s, "/S1234567", out, err), 64);
  EXPECT_NE(out.find("Nachricht verschicken :"), std::string::npos) << out;
  EXPECT_EQ(s.modem.Output().find(" < "), std::string::npos) << s.modem.Output();
}

TEST(UnattendedE2e, AnUnsetVariableForTheNumberIsRefused) {
  Site s;
  std::string out, err;
  EXPECT_EQ(RunScripted(s, "/S /N42", out, err), 1);
  EXPECT_EQ(err, "PiepOmat: nicht gewählt: die Scall-Nummer (/S oder SCALLNR) ist leer\n");
  EXPECT_EQ(s.modem.Output().find(" < "), std::string::npos) << s.modem.Output();
}

TEST(UnattendedE2e, AModemThatVanishesMidCallEndsTheCallAtOnce) {
  Site s({"--pause-ms=0", "--answer=silent", "--vanish-after-dial"});
  const auto start = std::chrono::steady_clock::now();
  std::string out, err;
  EXPECT_EQ(RunScripted(s, "/S1234567 /N123", out, err), 1);
  // Not the 60 s of a mute modem.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(err,
            "PiepOmat: Fehler (1) nach der Anwahl: das Gerät der Schnittstelle ist nicht mehr da\n");
  EXPECT_NE(s.dir.Read("PIEPOMAT.LOG").find("! : Fehler (1) ..."), std::string::npos);
}

// ESC and a signal both get through while the modem sends without a pause.
TEST(UnattendedE2e, EscAndSignalsBreakOffAModemThatFloodsTheLine) {
  for (bool by_signal : {false, true}) {
    Site s({"--pause-ms=0", "--answer=silent", "--flood"});
    Terminal t({.argv = {s.exe, "/S1234567", "/N123"}, .cwd = s.dir.path()});
    ASSERT_TRUE(s.modem.WaitForOutput("< ATDT016811234567;")) << s.modem.Output();
    ASSERT_TRUE(s.modem.WaitForOutput("Flut beginnt")) << s.modem.Output();
    const auto sent = std::chrono::steady_clock::now();
    if (by_signal) {
      t.Signal(SIGTERM);
    } else {
      t.Type("\x1b");
    }
    EXPECT_EQ(t.WaitExit(15000), by_signal ? 143 : 1) << t.ScreenText();
    // The hang-up after ESC takes its two seconds; a signal ends at once.
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(by_signal ? 2 : 5));
    if (!by_signal) {
      EXPECT_NE(t.ScreenText().find("PiepOmat: Fehler (1) nach der Anwahl: mit ESC abgebrochen"),
                std::string::npos)
          << t.ScreenText();
    }
  }
}

TEST(UnattendedE2e, APortHeldByAnotherProgramIsWaitedFor) {
  Site s({"--pause-ms=0", "--answer-delay-ms=100", "--hold-port-ms=3000"});
  std::string out, err;
  EXPECT_EQ(RunScripted(s, "/S1234567 /N123", out, err), 0) << out << err;
  EXPECT_NE(out.find("Schnittstelle COM1 ist belegt - warte bis zu 10 Minuten ..."),
            std::string::npos)
      << out;
  EXPECT_TRUE(s.modem.WaitForOutput("* Nachricht an 1234567: 123")) << s.modem.Output();
  EXPECT_EQ(err, "");
}

TEST(UnattendedE2e, ASignalEndsTheWaitForABusyPortAtOnce) {
  Site s({"--pause-ms=0", "--answer-delay-ms=100", "--hold-port-ms=120000"});
  Terminal t({.argv = {s.exe, "/S1234567", "/N123"}, .cwd = s.dir.path()});
  ASSERT_TRUE(t.WaitForText("Schnittstelle COM1 ist belegt - warte bis zu 10 Minuten ...", 15000))
      << t.ScreenText();
  const auto sent = std::chrono::steady_clock::now();
  t.Signal(SIGTERM);
  EXPECT_EQ(t.WaitExit(15000), 143);
  EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(5));
  EXPECT_EQ(s.modem.Output().find(" < "), std::string::npos) << s.modem.Output();
}

// Any user may leave a file in the shared, sticky lock folder; one that
// names no live process keeps nobody off the port.  Another user's such
// file cannot be removed: the page goes out all the same, and standard
// error says so once.  A link in its place (which used to block even root)
// is removed without being followed.  The dialler finds the lock folder in
// PIEPOMAT_LOCKDIR.
TEST(UnattendedE2e, ALockFileThatNamesNoLiveProcessDoesNotKeepThePort) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to plant a lock of one user and dial as another";
  if (std::system("command -v setpriv >/dev/null") != 0) GTEST_SKIP() << "no setpriv";
  struct Case {
    const char* name;
    bool as_nobody;
    bool link;
  };
  for (const Case& c : {Case{"garbage of root, dialler run by nobody", true, false},
                        Case{"link, dialler run by root", false, true}}) {
    Site s;
    ASSERT_EQ(chmod(s.dir.path().c_str(), 0777), 0);
    const std::string locks = s.dir.File("locks");
    ASSERT_EQ(mkdir(locks.c_str(), 0755), 0);
    ASSERT_EQ(chmod(locks.c_str(), 01777), 0);
    ASSERT_TRUE(s.modem.WaitForOutput("Modem bereit")) << s.modem.Output();
    std::smatch m;
    const std::string said = s.modem.Output();
    ASSERT_TRUE(std::regex_search(said, m, std::regex(R"(-> (/dev/\S+))"))) << said;
    const std::string device = m[1];
    ASSERT_EQ(chmod(device.c_str(), 0666), 0);
    std::string name = device.substr(5);
    for (char& ch : name) {
      if (ch == '/') ch = '.';
    }
    const std::string lock = locks + "/LCK.." + name;
    const std::string target = s.dir.File("target");
    s.dir.Write("target", "      1\n");  // pid 1 lives: followed, the link would block
    if (c.link) {
      ASSERT_EQ(symlink(target.c_str(), lock.c_str()), 0);
    } else {
      s.dir.Write("locks/LCK.." + name, "garbage\n");
    }
    const std::string cmd = "cd '" + s.dir.path() + "' && PIEPOMAT_LOCKDIR='" + locks + "' " +
                            (c.as_nobody ? "setpriv --reuid=nobody --regid=nogroup --clear-groups " : "") +
                            "timeout 60 ./PiepOmat /S1234567 /N123 </dev/null >out.txt 2>err.txt; echo $? >rc.txt";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(s.dir.Read("rc.txt"), "0\n") << c.name << s.dir.Read("out.txt") << s.dir.Read("err.txt");
    EXPECT_TRUE(s.modem.WaitForOutput("* Nachricht an 1234567: 123")) << s.modem.Output();
    EXPECT_EQ(s.dir.Read("target"), "      1\n") << c.name;
    if (c.as_nobody) {
      EXPECT_EQ(s.dir.Read("err.txt"), "PiepOmat: Sperrdatei " + lock +
                                           " nennt keinen laufenden Prozess, ist aber nicht zu entfernen "
                                           "(Operation not permitted); " +
                                           device + " wird ohne sie benutzt\n");
      EXPECT_EQ(s.dir.Read("locks/LCK.." + name), "garbage\n");
    } else {
      // Removed and replaced by the dialler's own lock, which went at its end.
      EXPECT_EQ(s.dir.Read("err.txt"), "") << c.name;
      struct stat st {};
      EXPECT_NE(lstat(lock.c_str(), &st), 0) << c.name;
    }
  }
}

TEST(UnattendedE2e, AMissingDeviceFailsAtOnceWithFour) {
  TempDir dir;
  dir.InstallProgram(ProgramPath("PiepOmat"), "PiepOmat");
  dir.Write("PiepOmat.CFG", kConfig);
  ASSERT_EQ(symlink("/nonexistent/ttyUSB7", dir.File("COM1").c_str()), 0);
  const std::string cmd = "cd '" + dir.path() +
                          "' && timeout 60 ./PiepOmat /S1234567 /N1 </dev/null >out.txt "
                          "2>err.txt; echo $? >rc.txt";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(dir.Read("rc.txt"), "4\n");
  EXPECT_EQ(dir.Read("err.txt"),
            "PiepOmat: Schnittstelle COM1 (" + dir.File("COM1") +
                ") nicht vorhanden: No such file or directory\n");
  EXPECT_EQ(dir.Read("out.txt").find("warte"), std::string::npos);
}

TEST(UnattendedE2e, TheOutcomeOfCStaysInTheModemWindow) {
  Site s;
  Terminal t({.argv = {s.exe}, .cwd = s.dir.path()});
  ASSERT_TRUE(t.WaitForText(" Auswahl > ")) << t.ScreenText();
  t.Type("C");
  ASSERT_TRUE(t.WaitForText(" Scall-Nummer : 1234567")) << t.ScreenText();
  t.Type("\r");  // the proposals of the settings
  ASSERT_TRUE(t.WaitForText(" Nachricht : 4711")) << t.ScreenText();
  t.Type("\r");
  ASSERT_TRUE(s.modem.WaitForOutput("* Nachricht an 1234567: 4711")) << s.modem.Output();
  // Back at the prompt, the menu drawn again, the outcome still there.
  const bool shown = t.WaitFor(
      [&] {
        return t.CursorRow() == 17 && t.RowText(17).find(" Auswahl > ") != std::string::npos &&
               t.ScreenText().find("Nachricht verschickt...") != std::string::npos &&
               t.ScreenText().find("Rufe 1234567 an und übermittle 4711.") != std::string::npos;
      },
      20000);
  EXPECT_TRUE(shown) << t.ScreenText();
  t.Type("X");
  EXPECT_EQ(t.WaitExit(), 0);
}

}  // namespace
}  // namespace e2e
