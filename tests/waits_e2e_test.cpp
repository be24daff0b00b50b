// A waiting program sleeps: at its menu, at PO-CFG's menu, while the modem
// says nothing and during the countdown it wakes only for what it needs.
// Wake-ups are what the kernel counts for the process: every time it went
// to sleep and was woken (voluntary) or was put aside (involuntary).
#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

#include "tests/vt_harness.h"

namespace e2e {
namespace {

constexpr char kConfig[] =
    "COMPORT=1\r\nCOMBAUD=2400\r\nMODEMWAHL=ATDT\r\nS_WARTE=30\r\nA_WARTE=1\r\n"
    "EIG_SCALL=7654321\r\nPIN=1234\r\n";

struct WaitCase {
  const char* name;
  const char* program;
  std::vector<std::string> args;
  std::vector<std::string> modem_options;
  const char* waiting_text;  // on the screen while the program waits
  long most_wake_ups;        // over the two seconds measured
};

void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }

class WaitE2e : public testing::TestWithParam<WaitCase> {};

// Counted over two seconds of the wait; a program that polled on a 10 ms
// timer would wake about 200 times.
TEST_P(WaitE2e, AWaitingProgramWakesOnlyForWhatItNeeds) {
  const WaitCase& c = GetParam();
  TempDir dir;
  dir.Write("PiepOmat.CFG", kConfig);
  ModemSimulator modem(dir.File("COM1"), c.modem_options);
  const std::string exe = dir.InstallProgram(ProgramPath(c.program), c.program);
  std::vector<std::string> argv{exe};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  Terminal t({.argv = argv, .cwd = dir.path()});
  ASSERT_TRUE(t.WaitForText(c.waiting_text, 20000)) << t.ScreenText();
  t.Pump(300);  // the screen settles
  const long before = WakeUpsOf(t.pid());
  t.Pump(2000);
  const long woken = WakeUpsOf(t.pid()) - before;
  EXPECT_LE(woken, c.most_wake_ups) << c.name;
  t.Signal(SIGTERM);
  EXPECT_NE(t.WaitExit(15000), -1);
}

INSTANTIATE_TEST_SUITE_P(
    Waits, WaitE2e,
    testing::Values(
        WaitCase{"DiallerMenu", "PiepOmat", {}, {}, " Auswahl > ", 2},
        WaitCase{"SetupMenu", "PO-CFG", {}, {}, " Auswahl > ", 2},
        WaitCase{"SilentModem", "PiepOmat", {"/S1234567", "/N123"}, {"--answer=silent"},
                 "Rufe 1234567", 2},
        // The countdown line is written anew every second.
        WaitCase{"Countdown", "PiepOmat", {"/S1234567", "/N123"},
                 {"--pause-ms=0", "--answer-delay-ms=100"}, "Warte 28 Sekunden", 8}),
    [](const testing::TestParamInfo<WaitCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace e2e
