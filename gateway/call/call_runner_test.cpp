// The call runner end to end: a real call's process on the modem simulator's
// pseudo-terminal, as the gateway will run it, and what the simulator, the
// log and the port's lock show afterwards.
#include "gateway/call/call_runner.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "hostpc/host_serial_line.h"
#include "tests/vt_harness.h"

namespace gateway::call {
namespace {

using Clock = std::chrono::steady_clock;
using e2e::ModemSimulator;
using e2e::TempDir;
using schedule::Result;

constexpr char kConfig[] = "COMPORT=1\r\nCOMBAUD=2400\r\nMODEMWAHL=ATDT\r\nS_WARTE=1\r\nA_WARTE=1\r\n";
const std::vector<std::string> kQuickModem = {"--pause-ms=0", "--answer-delay-ms=100"};

// A folder as the gateway is installed in: the dialler's settings beside
// the program, a simulated modem as COM1.
struct Site {
  explicit Site(std::vector<std::string> modem_options = kQuickModem)
      : modem((dir.Write("PiepOmat.CFG", kConfig), dir.File("COM1")), std::move(modem_options)) {}
  std::string program() const { return dir.File("piepomat-gateway"); }
  // The calls' lock folder is this test's own (PIEPOMAT_LOCKDIR), as for the
  // dialler the tests start.
  const std::string& locks = e2e::LockDirectory();
  CallRunner::Options Options() const { return {.program_path = program()}; }
  // The lock file a serial line takes on the simulator's device.
  std::string LockFile() const {
    char target[256] = {};
    if (readlink(dir.File("COM1").c_str(), target, sizeof target - 1) <= 0) return {};
    return e2e::LockDirectory() + "/" + platform::LockFileName(target);
  }
  TempDir dir;
  ModemSimulator modem;
};

bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// Runs a started call as the daemon's loop does: waits on its pipe, kills
// it when overdue.  during(pid) runs once, when the simulator has seen the
// call's first dial line, if asked.
std::optional<CallReport> RunToEnd(CallRunner& runner, const CallRequest& request, int timeout_ms,
                                   ModemSimulator* modem = nullptr,
                                   const std::function<void(pid_t)>& during = {}) {
  std::string error;
  const auto started = runner.Start(request, error);
  if (!started) {
    ADD_FAILURE() << error;
    return std::nullopt;
  }
  bool during_done = !during;
  const auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (Clock::now() < until) {
    if (!during_done && modem->Output().find("< ATDT01681") != std::string::npos) {
      during(started->pid);
      during_done = true;
    }
    for (CallReport& overdue : runner.KillOverdue()) return overdue;
    pollfd p{runner.WatchFd(started->pid), POLLIN, 0};
    if (poll(&p, 1, 20) > 0) {
      if (auto report = runner.Collect(started->pid)) return report;
    }
  }
  ADD_FAILURE() << "the call did not end within " << timeout_ms << " ms";
  return std::nullopt;
}

// The simulator's received lines and the log's lines, with the moments
// (and the call's length in seconds) left out.
std::vector<std::string> Untimed(const std::string& text, const std::string& prefix) {
  std::vector<std::string> lines;
  const std::regex stamp(R"(\d\d\.\d\d\.\d{4} \d\d\.\d\d:\d\d|\(\d+ Sek\.\))");
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t p = line.find(prefix);
    if (p != std::string::npos) lines.push_back(std::regex_replace(line.substr(p), stamp, "#"));
    at = end + 1;
  }
  return lines;
}

// The gateway's call is the dialler's command-line call: the same command
// lines reach the modem, the same lines go into PiepOmat.LOG, the message
// reaches the service, and the port's lock is gone when the report comes.
TEST(CallRunnerTest, APageSentIsTheDiallersOwnCall) {
  Site gateway;
  Site dialler;
  const std::string exe = dialler.dir.InstallProgram(e2e::ProgramPath("PiepOmat"), "PiepOmat");
  const std::string cmd = "cd '" + dialler.dir.path() +
                          "' && timeout 60 ./PiepOmat /S1234567 /N4711 </dev/null >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);

  CallRunner runner(gateway.Options());
  const auto report = RunToEnd(runner, {"COM1", "1234567", "4711"}, 60000);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->outcome, (CallOutcome{CallEnd::kSent, "", ""}));
  EXPECT_EQ(report->result, Result::kSent);
  EXPECT_EQ(report->request.pager, "1234567");
  EXPECT_FALSE(Exists(gateway.LockFile())) << gateway.LockFile();
  EXPECT_EQ(runner.Running(), 0u);

  ASSERT_TRUE(gateway.modem.WaitForOutput("* Nachricht an 1234567: 4711")) << gateway.modem.Output();
  ASSERT_TRUE(dialler.modem.WaitForOutput("< +++ATH0")) << dialler.modem.Output();
  const auto received = Untimed(gateway.modem.Output(), "< ");
  EXPECT_EQ(received, Untimed(dialler.modem.Output(), "< "));
  EXPECT_EQ(received, (std::vector<std::string>{"< ATDT016811234567;", "< ATDT#,4711#;", "< +++ATH0"}));
  const auto log = Untimed(gateway.dir.Read("PIEPOMAT.LOG"), " > ");
  EXPECT_EQ(log, Untimed(dialler.dir.Read("PIEPOMAT.LOG"), " > "));
  EXPECT_EQ(log, (std::vector<std::string>{" > # $ : Scallnr (1234567) - Nachricht (4711)",
                                           " > # * : OK ... #"}));
}

// Each failure word of the modem is the dial's result, with the dialler's
// reason; the call hangs up (the simulator sees the hang-up line).
TEST(CallRunnerTest, TheModemsFailureWordsAreTheResults) {
  struct Case {
    const char* answer;
    const char* word;
    Result result;
  };
  const Case cases[] = {
      {"busy", "BUSY", Result::kBusy},
      {"no-carrier", "NO CARRIER", Result::kNoCarrier},
      {"no-dialtone", "NO DIALTONE", Result::kNoDialtone},
      {"no-answer", "NO ANSWER", Result::kNoAnswer},
  };
  for (const Case& c : cases) {
    Site s({"--pause-ms=0", "--answer-delay-ms=100", std::string("--answer=") + c.answer});
    CallRunner runner(s.Options());
    const auto report = RunToEnd(runner, {"COM1", "1234567", "4711"}, 30000);
    ASSERT_TRUE(report.has_value()) << c.word;
    EXPECT_EQ(report->outcome,
              (CallOutcome{CallEnd::kModemWord, c.word,
                           std::string("Fehler (1) nach der Anwahl: das Modem meldet ") + c.word}));
    EXPECT_EQ(report->result, c.result) << c.word;
    EXPECT_TRUE(s.modem.WaitForOutput("< +++ATH0")) << s.modem.Output();
    EXPECT_NE(s.dir.Read("PIEPOMAT.LOG").find("! : Fehler (1) ..."), std::string::npos);
  }
}

// A number busy twice and then free: the third call on the same modem
// gets through.
TEST(CallRunnerTest, BusyTwiceThenSent) {
  Site s({"--pause-ms=0", "--answer-delay-ms=100", "--answer=busy", "--answer-calls=2"});
  CallRunner runner(s.Options());
  std::vector<Result> results;
  for (int call = 0; call < 3; ++call) {
    const auto report = RunToEnd(runner, {"COM1", "1234567", "4711"}, 30000);
    ASSERT_TRUE(report.has_value());
    results.push_back(report->result);
  }
  EXPECT_EQ(results, (std::vector<Result>{Result::kBusy, Result::kBusy, Result::kSent}));
  EXPECT_TRUE(s.modem.WaitForOutput("* Nachricht an 1234567: 4711")) << s.modem.Output();
}

// A modem that never answers holds the call for the dialogue's answer
// limit, not longer.
TEST(CallRunnerTest, AMuteModemEndsAtTheAnswerLimit) {
  Site s({"--pause-ms=0", "--answer=silent"});
  CallRunner runner(s.Options());
  const auto start = Clock::now();
  const auto report = RunToEnd(runner, {"COM1", "1234567", "4711"}, 120000);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->outcome,
            (CallOutcome{CallEnd::kAnswerLimit, "",
                         "Fehler (1) nach der Anwahl: keine Antwort des Modems in 60 Sekunden"}));
  EXPECT_EQ(report->result, Result::kAnswerLimit);
  EXPECT_GE(Clock::now() - start, std::chrono::seconds(59));
  EXPECT_TRUE(s.modem.WaitForOutput("< +++ATH0")) << s.modem.Output();
}

// A modem that cannot be had dials nothing and says why; so does a call
// without the dialler's settings.
TEST(CallRunnerTest, AMissingDeviceOrMissingSettingsDialNothing) {
  Site s;
  ASSERT_EQ(symlink("/dev/piepomat-gone", s.dir.File("COM2").c_str()), 0);
  TempDir bare;  // no PiepOmat.CFG
  struct Case {
    std::string program;
    std::string modem;
    CallEnd end;
    std::string reason;
  };
  const Case cases[] = {
      {s.program(), "/dev/piepomat-no-such-modem", CallEnd::kPortMissing,
       "Schnittstelle COM1 (/dev/piepomat-no-such-modem) nicht vorhanden"},
      {s.program(), "COM2", CallEnd::kPortMissing, "Schnittstelle COM2 (" + s.dir.File("COM2") +
                                                       ") nicht vorhanden"},
      {s.program(), "ttyS0", CallEnd::kNotRun,
       "kein Modem: \"ttyS0\" ist weder COMn noch ein Gerätepfad"},
      {bare.File("piepomat-gateway"), "COM1", CallEnd::kNotRun,
       "die Einstellungen " + bare.File("PIEPOMAT.CFG") + " sind nicht zu lesen"},
  };
  for (const Case& c : cases) {
    CallRunner runner({.program_path = c.program});
    const auto report = RunToEnd(runner, {c.modem, "1234567", "4711"}, 20000);
    ASSERT_TRUE(report.has_value()) << c.modem;
    EXPECT_EQ(report->outcome.end, c.end) << c.modem;
    EXPECT_TRUE(report->outcome.reason.starts_with(c.reason)) << report->outcome.reason;
    EXPECT_EQ(report->result, Result::kPortMissing) << c.modem;
  }
  EXPECT_EQ(s.modem.Output().find("< "), std::string::npos) << s.modem.Output();
}

// The dialler holds the port for its own call: the gateway's call does not
// wait for it (the dialler's command line would) and dials nothing.
TEST(CallRunnerTest, APortTheDiallerHoldsIsNoDial) {
  Site s({"--pause-ms=0", "--answer=silent"});
  const std::string exe = s.dir.InstallProgram(e2e::ProgramPath("PiepOmat"), "PiepOmat");
  e2e::Terminal dialler({.argv = {exe, "/S7777777", "/N1"}, .cwd = s.dir.path()});
  ASSERT_TRUE(s.modem.WaitForOutput("< ATDT016817777777;")) << s.modem.Output();
  CallRunner runner(s.Options());
  const auto start = Clock::now();
  const auto report = RunToEnd(runner, {"COM1", "1234567", "4711"}, 20000);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->outcome.end, CallEnd::kPortHeld) << report->outcome.reason;
  EXPECT_NE(report->outcome.reason.find(" belegt"), std::string::npos) << report->outcome.reason;
  EXPECT_EQ(report->result, Result::kPortHeld);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(s.modem.Output().find("1234567"), std::string::npos) << s.modem.Output();
  dialler.Signal(SIGTERM);
  EXPECT_EQ(dialler.WaitExit(10000), 143);
}

// A call past its limit is killed and reaped, and counted a failed dial;
// the lock it left names a dead process, so the next call on the modem
// takes the port.
TEST(CallRunnerTest, ACallPastItsLimitIsKilledAndTheModemStaysUsable) {
  Site s({"--pause-ms=0", "--answer-delay-ms=100", "--answer=silent", "--answer-calls=1"});
  CallRunner::Options options = s.Options();
  options.overrun_limit = std::chrono::milliseconds(1500);
  CallRunner runner(options);
  const auto start = Clock::now();
  pid_t pid = -1;
  const auto report =
      RunToEnd(runner, {"COM1", "1234567", "4711"}, 20000, &s.modem, [&](pid_t p) { pid = p; });
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->outcome.end, CallEnd::kOverrun) << report->outcome.reason;
  EXPECT_EQ(report->result, Result::kOverrun);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(kill(pid, 0), -1);  // reaped: no such process any more
  EXPECT_EQ(runner.Running(), 0u);

  CallRunner next(s.Options());
  const auto second = RunToEnd(next, {"COM1", "1234567", "4711"}, 30000);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->result, Result::kSent) << second->outcome.reason;
}

// Whatever kills the call's process, the runner reports a failed dial and
// goes on.
TEST(CallRunnerTest, ACallsProcessThatDiesIsAFailedDial) {
  for (int sig : {SIGSEGV, SIGABRT, SIGKILL}) {
    Site s({"--pause-ms=0", "--answer=silent"});
    CallRunner runner(s.Options());
    const auto report = RunToEnd(runner, {"COM1", "1234567", "4711"}, 20000, &s.modem,
                                 [sig](pid_t pid) { kill(pid, sig); });
    ASSERT_TRUE(report.has_value()) << sig;
    EXPECT_EQ(report->outcome,
              (CallOutcome{CallEnd::kCrashed, "",
                           "der Anruf endete durch Signal " + std::to_string(sig) + " ohne Ergebnis"}));
    EXPECT_EQ(report->result, Result::kOverrun);
  }
}

// The gateway's stop during a call: the call breaks off as with ESC, hangs
// up (the simulator sees the hang-up line), releases the port and reports
// within the hang-up time.
TEST(CallRunnerTest, ACancelledCallHangsUpAndReleasesThePort) {
  Site s({"--pause-ms=0", "--answer=silent"});
  CallRunner runner(s.Options());
  Clock::time_point cancelled;
  bool locked_during_call = false;
  const auto report = RunToEnd(runner, {"COM1", "1234567", "4711"}, 20000, &s.modem, [&](pid_t pid) {
    locked_during_call = Exists(s.LockFile());
    cancelled = Clock::now();
    runner.Cancel(pid);
  });
  ASSERT_TRUE(report.has_value());
  EXPECT_TRUE(locked_during_call) << "no lock to see released: " << s.LockFile();
  EXPECT_LT(Clock::now() - cancelled, std::chrono::seconds(8));
  EXPECT_EQ(report->outcome,
            (CallOutcome{CallEnd::kCancelled, "", "Fehler (1) nach der Anwahl: mit ESC abgebrochen"}));
  EXPECT_EQ(report->result, Result::kLeaseExpired);
  EXPECT_FALSE(Exists(s.LockFile())) << s.LockFile();
  EXPECT_TRUE(s.modem.WaitForOutput("< +++ATH0")) << s.modem.Output();
  EXPECT_NE(s.dir.Read("PIEPOMAT.LOG").find("! : Fehler (1) ..."), std::string::npos);
}

// A gateway killed during a call (kill -9) leaves no call running on its
// own: the call hangs up and lets the port go, so the next gateway finds it
// free.
TEST(CallRunnerTest, ACallWhoseGatewayDiesHangsUp) {
  Site s({"--pause-ms=0", "--answer=silent"});
  const pid_t gateway = fork();
  ASSERT_GE(gateway, 0);
  if (gateway == 0) {
    CallRunner runner(s.Options());
    std::string error;
    runner.Start({"COM1", "1234567", "4711"}, error);
    pause();
    _exit(0);
  }
  const bool dialled = s.modem.WaitForOutput("< ATDT016811234567;");
  const bool locked = Exists(s.LockFile());
  kill(gateway, SIGKILL);
  int status = 0;
  waitpid(gateway, &status, 0);
  ASSERT_TRUE(dialled) << s.modem.Output();
  ASSERT_TRUE(locked) << s.LockFile();
  EXPECT_TRUE(s.modem.WaitForOutput("< +++ATH0", 8000)) << s.modem.Output();
  const auto until = Clock::now() + std::chrono::seconds(8);
  while (Exists(s.LockFile()) && Clock::now() < until) usleep(20000);
  EXPECT_FALSE(Exists(s.LockFile())) << s.LockFile();
}

// The settings a call's length depends on, read as the dialler reads them,
// and a limit that covers both answer waits, the countdown and a slow line.
TEST(CallTimingsTest, ReadFromTheDiallersSettingsAndTheLimitCoversEveryWait) {
  TempDir dir;
  dir.Write("PiepOmat.CFG", "COMPORT=1\r\nCOMBAUD=300\r\nS_WARTE=30\r\n");
  std::string reason;
  const auto timings = ReadCallTimings(dir.File("piepomat-gateway"), reason);
  ASSERT_TRUE(timings.has_value()) << reason;
  EXPECT_EQ(timings->send_wait_seconds, 30);
  EXPECT_EQ(timings->rate, 300);
  // 2 x 60 s, 30 s, and more than 500 bytes at 300 bit/s.
  EXPECT_GE(LongestCallDuration(*timings), std::chrono::seconds(120 + 30 + 17));
  EXPECT_GT(LongestCallDuration(*timings), LongestCallDuration({30, 9600}));
  EXPECT_GT(LongestCallDuration({40, 9600}), LongestCallDuration({30, 9600}));

  TempDir bare;
  EXPECT_EQ(ReadCallTimings(bare.File("piepomat-gateway"), reason), std::nullopt);
  EXPECT_EQ(reason, "die Einstellungen " + bare.File("PIEPOMAT.CFG") + " sind nicht zu lesen");
}

}  // namespace
}  // namespace gateway::call
