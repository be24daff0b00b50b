// The programs where they are started and stopped roughly: standard
// descriptors closed, a program folder with a long path, settings that
// block or never end, signals the programs must answer with their exit
// chain, and no core file with the PIN in it.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "phonebook/phonebook_entry.h"
#include "tests/vt_harness.h"

namespace e2e {
namespace {

constexpr char kConfig[] = "COMPORT=1\r\nCOMBAUD=2400\r\nS_WARTE=0\r\nA_WARTE=0\r\nPIN=1234\r\n"
    "MODEMWAHL=ATDT\r\nEIG_SCALL=7654321\r\n";

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The file's bytes: the file does not exist gives "<none>".
std::string Contents(const std::string& path) {
  return std::filesystem::exists(path) ? ReadAll(path) : std::string("<none>");
}

// Runs a program without a terminal: each standard descriptor is closed,
// or /dev/null, or (standard output) the file `out`.  Returns the exit
// code, 128 + signal, or -1 when it did not end within the limit.
int RunDetached(const std::vector<std::string>& argv, const std::string& cwd,
                std::array<bool, 3> closed, const std::string& out = {}, int timeout_ms = 20000) {
  pid_t pid = fork();
  if (pid < 0) return -2;
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(126);
    for (int fd = 0; fd <= 2; ++fd) {
      if (closed[static_cast<std::size_t>(fd)]) {
        close(fd);
        continue;
      }
      const std::string target = fd == 1 && !out.empty() ? out : "/dev/null";
      int n = open(target.c_str(), fd == 0 ? O_RDONLY : (O_WRONLY | O_CREAT | O_TRUNC), 0644);
      if (n < 0) _exit(125);
      if (n != fd) {
        dup2(n, fd);
        close(n);
      }
    }
    setenv("LANG", "C.UTF-8", 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -3;
    }
    if (std::chrono::steady_clock::now() > until) break;
    usleep(10000);
  }
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  return -1;
}

// ---- Closed standard descriptors ---------------------------------------------------

struct ClosedCase {
  const char* name;
  const char* program;
  std::array<bool, 3> closed;
  int exit_code;
};
void PrintTo(const ClosedCase& c, std::ostream* os) { *os << c.name; }

// The log holds "X" and a line end, the keys that would end the menu
// normally; the phone book one entry.  Neither may be read as keys or
// written as screen: the only key source left is the end of input (255).
const ClosedCase kClosedCases[] = {
    {"DiallerWithoutInput", "PiepOmat", {true, false, false}, 255},
    {"DiallerWithoutOutput", "PiepOmat", {false, true, false}, 255},
    {"DiallerWithoutInputOutputAndErrors", "PiepOmat", {true, true, true}, 255},
    {"SetupWithoutInput", "PO-CFG", {true, false, false}, 255},
    {"SetupWithoutOutputAndErrors", "PO-CFG", {false, true, true}, 255},
};

class ClosedStandardDescriptors : public ::testing::TestWithParam<ClosedCase> {};

TEST_P(ClosedStandardDescriptors, NoDataFileIsTakenForKeysOrScreen) {
  const ClosedCase& c = GetParam();
  TempDir dir;
  const std::string exe = dir.InstallProgram(ProgramPath(c.program), c.program);
  dir.Write("PiepOmat.CFG", kConfig);
  const std::string log = std::string("X\r\n") + " > 01.01.2026 10.00:00 $ : Scallnr (1234567) - Nachricht (1)\r\n";
  dir.Write("PiepOmat.LOG", log);
  const std::string entry = phonebook::RecordBytes("Anna", "1234567", "12");
  dir.Write("telebuch.dat", entry);

  EXPECT_EQ(RunDetached({exe}, dir.path(), c.closed), c.exit_code);
  EXPECT_EQ(Contents(dir.File("PiepOmat.LOG")), log);
  EXPECT_EQ(Contents(dir.File("telebuch.dat")), entry);
  EXPECT_EQ(Contents(dir.File("PiepOmat.CFG")), kConfig);
}

INSTANTIATE_TEST_SUITE_P(Robust, ClosedStandardDescriptors, ::testing::ValuesIn(kClosedCases),
                         [](const ::testing::TestParamInfo<ClosedCase>& p) { return std::string(p.param.name); });

// ---- A program folder with a long path ----------------------------------------------

// The folder's own settings are the ones used, not those of a folder that
// a cut path would name; the files the dialler makes are made there.
TEST(LongProgramFolder, BothProgramsUseTheFolderOfTheProgramFile) {
  TempDir dir;
  const std::string folder = dir.File(std::string(240, 'f'));
  ASSERT_GT(folder.size() + std::string("/PiepOmat").size(), 255u);
  std::filesystem::create_directory(folder);
  dir.Write("PiepOmat.CFG", "COMPORT=1\r\nCOMBAUD=1200\r\n");
  std::ofstream(folder + "/PiepOmat.CFG", std::ios::binary) << "COMPORT=1\r\nCOMBAUD=4800\r\n";

  for (const char* program : {"PiepOmat", "PO-CFG"}) {
    const std::string exe = folder + "/" + program;
    std::filesystem::copy_file(ProgramPath(program), exe);
    chmod(exe.c_str(), 0755);
    const std::string transcript = dir.File(std::string(program) + ".out");
    EXPECT_EQ(RunDetached({exe}, dir.path(), {false, false, false}, transcript), 255) << program;
    const std::string shown = ReadAll(transcript);
    EXPECT_NE(shown.find("4800"), std::string::npos) << program << ":\n" << shown;
    EXPECT_EQ(shown.find("1200"), std::string::npos) << program << ":\n" << shown;
  }
  EXPECT_TRUE(std::filesystem::exists(folder + "/PIEPOMAT.LOG"));
  EXPECT_TRUE(std::filesystem::exists(folder + "/TELEBUCH.DAT"));
  EXPECT_FALSE(std::filesystem::exists(dir.File("PIEPOMAT.LOG")));
  EXPECT_FALSE(std::filesystem::exists(dir.File("TELEBUCH.DAT")));
}

// ---- Signals wherever the program is -------------------------------------------------

// The exit chain ran to its end: the terminal is back on its normal
// screen and in the modes it was started with.
void ExpectTerminalPutBack(const Terminal& t) {
  EXPECT_FALSE(t.AltScreen());
  EXPECT_EQ(t.ModeChanges(), "") << "the terminal's modes at the end";
}

std::string ProcFile(pid_t pid, const char* name) { return ReadAll("/proc/" + std::to_string(pid) + "/" + name); }

// The process has a descriptor open on `target`.
bool HoldsOpen(pid_t pid, const std::string& target) {
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code e2;
    if (std::filesystem::read_symlink(fd.path(), e2).string() == target) return true;
  }
  return false;
}

// Where the program waits when the signal comes.
enum class Blocker {
  kSettingsFifo,    // the settings are a FIFO nobody writes
  kSettingsDevZero, // the settings are a link to /dev/zero: one endless line
  kPrinterFifo,     // the printer (DRUCKER) is a FIFO nobody reads: its open never ends
};

struct BlockedCase {
  const char* name;
  const char* program;
  Blocker blocker;
};
void PrintTo(const BlockedCase& c, std::ostream* os) { *os << c.name; }

const BlockedCase kBlockedCases[] = {
    {"DiallerOnAFifo", "PiepOmat", Blocker::kSettingsFifo},
    {"DiallerOnDevZero", "PiepOmat", Blocker::kSettingsDevZero},
    {"SetupOnAFifo", "PO-CFG", Blocker::kSettingsFifo},
    {"SetupOnDevZero", "PO-CFG", Blocker::kSettingsDevZero},
    {"DiallerPrintingToAFifo", "PiepOmat", Blocker::kPrinterFifo},
};

class SignalWhileBlocked : public ::testing::TestWithParam<BlockedCase> {};

// Within a second of the signal, with the line that tells the caller why
// the run ended: the exit chain ran to its end on the main line.
TEST_P(SignalWhileBlocked, OneSigtermEndsTheRunThroughTheExitChain) {
  const BlockedCase& c = GetParam();
  // The programs make themselves non-dumpable (no core file with the PIN),
  // which hides their /proc/<pid>/wchan and fd from every user but root.
  if (geteuid() != 0) GTEST_SKIP() << "only root can see in /proc where a non-dumpable program blocks";
  TempDir dir;
  const std::string exe = dir.InstallProgram(ProgramPath(c.program), c.program);
  switch (c.blocker) {
    case Blocker::kSettingsFifo:
      ASSERT_EQ(mkfifo(dir.File("PiepOmat.CFG").c_str(), 0600), 0);
      break;
    case Blocker::kSettingsDevZero:
      std::filesystem::create_symlink("/dev/zero", dir.File("PiepOmat.CFG"));
      break;
    case Blocker::kPrinterFifo:
      dir.Write("PiepOmat.CFG", std::string(kConfig) + "DRUCKER=LISTE.FIFO\r\n");
      ASSERT_EQ(mkfifo(dir.File("LISTE.FIFO").c_str(), 0600), 0);
      dir.Write("telebuch.dat", phonebook::RecordBytes("Anna", "1234567", "12"));  // one entry to print
      break;
  }
  Terminal t({.argv = {exe}, .cwd = dir.path()});
  const auto waits_in_poll = [&] { return ProcFile(t.pid(), "wchan").find("poll") != std::string::npos; };
  if (c.blocker == Blocker::kPrinterFifo) {
    // The phone book's menu prints the book; the printer's open waits for a reader.
    ASSERT_TRUE(t.WaitForRowText(17, "Auswahl >", 15000)) << t.ScreenText();
    t.Type("b");
    ASSERT_TRUE(t.WaitForText(" D) Telefonbuch drucken")) << t.ScreenText();
    t.Type("d");
    t.Pump(300);
    ASSERT_TRUE(waits_in_poll()) << ProcFile(t.pid(), "wchan") << t.ScreenText();
    EXPECT_FALSE(HoldsOpen(t.pid(), std::filesystem::canonical(dir.File("LISTE.FIFO")).string()));
  } else {
    // The program is where it blocks: waiting for a writer on the FIFO it
    // has open, or reading the endless line of zeros.
    const std::string settings = std::filesystem::canonical(dir.File("PiepOmat.CFG")).string();
    ASSERT_TRUE(t.WaitFor(
        [&] { return HoldsOpen(t.pid(), settings) && (c.blocker != Blocker::kSettingsFifo || waits_in_poll()); },
        20000))
        << ProcFile(t.pid(), "wchan");
  }
  const auto sent = std::chrono::steady_clock::now();
  t.Signal(SIGTERM);
  EXPECT_EQ(t.WaitExit(20000), 128 + SIGTERM) << t.ScreenText();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
  EXPECT_LT(seconds, 1.0) << "from the signal to the end";
  ExpectTerminalPutBack(t);
  EXPECT_NE(t.ScreenText().find(std::string(c.program) + ": abgebrochen durch SIGTERM"), std::string::npos)
      << t.ScreenText();
}

INSTANTIATE_TEST_SUITE_P(Robust, SignalWhileBlocked, ::testing::ValuesIn(kBlockedCases),
                         [](const ::testing::TestParamInfo<BlockedCase>& p) { return std::string(p.param.name); });

// The menu's screen goes to a pipe that nobody reads: the program blocks in
// its write once the pipe is full.  One SIGTERM still ends it, with the
// exit code of the signal (an exit, not a death by the signal).
TEST(SignalWhileBlockedWriting, OneSigtermEndsADiallerWhoseOutputNobodyReads) {
  TempDir dir;
  const std::string exe = dir.InstallProgram(ProgramPath("PiepOmat"), "PiepOmat");
  dir.Write("PiepOmat.CFG", kConfig);
  dir.Write("keys", std::string(5000, 'Q'));  // no menu letter: each one draws the screen again
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (chdir(dir.path().c_str()) != 0) _exit(126);
    int keys = open("keys", O_RDONLY);
    dup2(keys, 0);
    dup2(out[1], 1);
    int errors = open("errors", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(errors, 2);
    close(out[0]);
    close(out[1]);
    execl(exe.c_str(), exe.c_str(), "/DEBUG", "/M", static_cast<char*>(nullptr));
    _exit(127);
  }
  // The write end stays open here only to ask whether the pipe has room.
  struct Reap {
    pid_t pid;
    int fd;
    ~Reap() {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      close(fd);
    }
  };
  // A pipe that takes no more blocks the next write: the program waits for
  // room.  (Only root sees the wait itself in /proc/<pid>/wchan: the
  // programs make themselves non-dumpable.)
  auto blocked = [&] {
    pollfd room{out[1], POLLOUT, 0};
    const bool full = poll(&room, 1, 0) == 0;
    if (geteuid() != 0) return full;
    return full && ProcFile(pid, "wchan").find("poll") != std::string::npos;
  };
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!blocked() && std::chrono::steady_clock::now() < until) usleep(10000);
  const bool filled = blocked();
  close(out[1]);
  if (!filled) {
    Reap reap{pid, out[0]};
    FAIL() << "the pipe never filled: " << ProcFile(pid, "wchan");
  }
  const auto sent = std::chrono::steady_clock::now();
  kill(pid, SIGTERM);
  int status = 0;
  until = sent + std::chrono::seconds(20);
  pid_t r = 0;
  while ((r = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < until) usleep(2000);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
  if (r != pid) {
    Reap reap{pid, out[0]};
    FAIL() << "still running after one SIGTERM";
  }
  close(out[0]);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
  EXPECT_LT(seconds, 1.0) << "from the signal to the end";
  // The exit chain ran to its end: the line that tells the caller why.
  EXPECT_EQ(ReadAll(dir.File("errors")), "PiepOmat: abgebrochen durch SIGTERM\n");
}

// Ctrl-\ is an end signal like the others: its exit code, the terminal put
// back, the line released for the next call.
TEST(Sigquit, EndsTheDiallerThroughItsExitChainWith131) {
  TempDir dir;
  const std::string exe = dir.InstallProgram(ProgramPath("PiepOmat"), "PiepOmat");
  dir.Write("PiepOmat.CFG", std::string(kConfig) + "S_WARTE=30\r\n");
  ModemSimulator modem(dir.File("COM1"), {"--pause-ms=0", "--answer-delay-ms=100"});
  {
    Terminal t({.argv = {exe, "/S1234567", "/N123"}, .cwd = dir.path()});
    ASSERT_TRUE(t.WaitForText("Warte 30 Sekunden", 30000)) << t.ScreenText() << modem.Output();
    t.Signal(SIGQUIT);
    EXPECT_EQ(t.WaitExit(20000), 131) << t.ScreenText();
    ExpectTerminalPutBack(t);
  }
  // The port was closed and its lock removed: the next call goes through.
  dir.Write("PiepOmat.CFG", kConfig);
  Terminal again({.argv = {exe, "/S1234567", "/N9"}, .cwd = dir.path()});
  EXPECT_EQ(again.WaitExit(40000), 0) << again.ScreenText() << modem.Output();
  EXPECT_TRUE(modem.WaitForOutput("* Nachricht an 1234567: 9", 20000)) << modem.Output();
}

// ---- No core file -------------------------------------------------------------------

bool HasCoreFile(const std::string& folder) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
    if (e.path().filename().string().rfind("core", 0) == 0) return true;
  }
  return false;
}

// Where core files are written, a signal that dumps core leaves none of
// the dialler's (its memory holds the PIN); a plain program beside it shows
// that this machine writes them at all.
TEST(CoreDump, TheDiallerLeavesNoCoreFile) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_CORE, &saved), 0);
  rlimit unlimited = saved;
  unlimited.rlim_cur = unlimited.rlim_max;
  if (setrlimit(RLIMIT_CORE, &unlimited) != 0 || unlimited.rlim_cur == 0) GTEST_SKIP() << "no core files allowed";
  struct Restore {
    rlimit r;
    ~Restore() { setrlimit(RLIMIT_CORE, &r); }
  } restore{saved};

  TempDir control;
  {
    Terminal sleeper({.argv = {"/bin/sleep", "60"}, .cwd = control.path()});
    ASSERT_TRUE(sleeper.WaitFor([&] { return ProcFile(sleeper.pid(), "comm").rfind("sleep", 0) == 0; }));
    sleeper.Signal(SIGABRT);
    sleeper.WaitExit(20000);
  }
  if (!HasCoreFile(control.path())) GTEST_SKIP() << "this machine writes no core file into the folder";

  TempDir dir;
  const std::string exe = dir.InstallProgram(ProgramPath("PiepOmat"), "PiepOmat");
  dir.Write("PiepOmat.CFG", kConfig);
  Terminal t({.argv = {exe}, .cwd = dir.path()});
  ASSERT_TRUE(t.WaitForText("Auswahl >", 20000)) << t.ScreenText();
  t.Signal(SIGABRT);
  EXPECT_EQ(t.WaitExit(20000), 128 + SIGABRT);
  EXPECT_FALSE(HasCoreFile(dir.path()));
}

}  // namespace
}  // namespace e2e
