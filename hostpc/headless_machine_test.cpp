#include "hostpc/headless_machine.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/host_machine.h"
#include "machine/pc_keys.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// Waits for a child at most timeout_ms; kills it when it overstays.
int WaitChild(pid_t pid, int timeout_ms = 10000) {
  const auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > until) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    usleep(5000);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string ReadAvailable(int fd) {
  std::string out;
  char buffer[4096];
  while (true) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0 || (p.revents & POLLIN) == 0) break;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

TEST(ResolveModemTest, ComNamesAsTheDiallerFindsThemAndDevicePaths) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("headless-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "COM2").put('x');
  const std::string program = (folder / "piepomat-gateway").string();
  struct Case {
    const char* modem;
    bool names_one;
    int com;
    std::string device;
  };
  const Case cases[] = {
      {"COM2", true, 2, (folder / "COM2").string()},  // the entry beside the program
      {"com2", true, 2, (folder / "COM2").string()},
      {"COM3", true, 3, "/dev/ttyS2"},                // else the system's device
      {"COM255", true, 255, "/dev/ttyS254"},
      {"/dev/ttyUSB0", true, 1, "/dev/ttyUSB0"},
      {"COM0", false, 0, ""},
      {"COM256", false, 0, ""},
      {"COM02", false, 0, ""},
      {"COM", false, 0, ""},
      {"COM1x", false, 0, ""},
      {"ttyUSB0", false, 0, ""},  // a relative path would depend on the current folder
      {"", false, 0, ""},
  };
  for (const Case& c : cases) {
    const auto line = ResolveModem(program, c.modem);
    ASSERT_EQ(line.has_value(), c.names_one) << c.modem;
    if (!line) continue;
    EXPECT_EQ(line->com, c.com) << c.modem;
    EXPECT_EQ(line->device, c.device) << c.modem;
  }
  std::filesystem::remove_all(folder);
}

// The same small program (text on the console, a look for keys typed on
// the terminal, a pause, the end) on the terminal a run of the dialler
// would draw on: the dialler's machine writes to it, the headless machine
// writes nothing and takes none of the typed bytes as keys.
TEST(HeadlessMachineTest, WritesNothingToTheTerminalAndReadsNoKeysFromIt) {
  for (bool headless : {true, false}) {
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios raw{};
    ASSERT_EQ(tcgetattr(slave, &raw), 0);
    cfmakeraw(&raw);  // the terminal itself echoes nothing back
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &raw), 0);
    ASSERT_EQ(write(master, "abc\r", 4), 4);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      setsid();
      for (int fd = 0; fd <= 2; ++fd) dup2(slave, fd);
      close(master);
      close(slave);
      setenv("TERM", "xterm", 1);
      CancelRequest cancel;
      char arg0[] = "probe";
      char* argv[] = {arg0, nullptr};
      std::unique_ptr<Machine> m =
          headless ? MakeHeadlessMachine("/tmp/probe", std::nullopt, cancel) : MakeHostMachine(1, argv);
      bool key = false;
      Execute(*m, [&] {
        m->console.Write("Hallo Welt");
        m->console.WriteLn();
        m->QueueDiagnostic("PiepOmat: eine Zeile");
        m->Delay(50);
        key = m->KeyPressed();
        m->RefreshView();
      });
      _exit(key ? 1 : 0);
    }
    close(slave);
    const int code = WaitChild(pid);
    const std::string written = ReadAvailable(master);
    close(master);
    if (headless) {
      EXPECT_EQ(code, 0) << "a typed byte was taken as a key";
      EXPECT_EQ(written, "");
    } else {
      EXPECT_NE(written, "") << "the probe sees no output at all: the check above proves nothing";
    }
  }
}

// The owner's cancel request is ESC for the program, as from a key held
// down: one at a time (a loop that reads while keys are there comes to its
// end), again after the repeat.
TEST(HeadlessMachineTest, ACancelRequestIsEscHeldDown) {
  CancelRequest cancel;
  auto m = MakeHeadlessMachine("/tmp/probe", std::nullopt, cancel);
  EXPECT_FALSE(m->KeyPressed());
  cancel.Request();
  ASSERT_TRUE(m->KeyPressed());
  EXPECT_EQ(m->ReadKey(), pc_key::kEsc);
  int read_in_a_loop = 0;
  while (m->KeyPressed() && read_in_a_loop < 100) {
    m->ReadKey();
    ++read_in_a_loop;
  }
  EXPECT_EQ(read_in_a_loop, 0);
  const auto start = Clock::now();
  EXPECT_EQ(m->ReadKey(), pc_key::kEsc);
  const auto waited = Clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(kCancelRepeatMs / 2));
  EXPECT_LT(waited, std::chrono::seconds(2));
}

CancelRequest* g_cancel = nullptr;
void OnAlarm(int) { g_cancel->Request(); }

// With standard input at its end a program on the dialler's machine ends
// at its first wait for a key (as Ctrl-Break); the headless machine waits
// until the owner's cancel request, sent here from a signal handler, wakes
// it with ESC.  Making the machine sets up no signal handler of its own.
TEST(HeadlessMachineTest, TheEndOfInputEndsNothingAndACancelFromASignalWakesAWait) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    CancelRequest cancel;
    g_cancel = &cancel;
    auto m = MakeHeadlessMachine("/tmp/probe", std::nullopt, cancel);
    struct sigaction now {};
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
      sigaction(sig, nullptr, &now);
      if (now.sa_handler != SIG_DFL) _exit(10);
    }
    signal(SIGALRM, OnAlarm);
    itimerval timer{};
    timer.it_value.tv_usec = 200000;
    setitimer(ITIMER_REAL, &timer, nullptr);
    std::uint8_t key = 0;
    const auto start = Clock::now();
    const int code = Execute(*m, [&] { key = m->ReadKey(); });
    const auto waited = Clock::now() - start;
    if (code != 0) _exit(11);
    if (key != pc_key::kEsc) _exit(12);
    if (waited < std::chrono::milliseconds(150)) _exit(13);
    _exit(0);
  }
  EXPECT_EQ(WaitChild(pid), 0) << "10: a signal handler was set up, 11: the run ended, "
                                  "12: no ESC, 13: the wait ended before the request";
}

}  // namespace
}  // namespace platform
