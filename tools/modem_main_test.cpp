// piepomat-modem on its pseudo-terminal, driven the way the dialler drives a
// serial device: the link opened O_RDWR|O_NOCTTY in raw mode, command lines
// ended by a carriage return, the answers read back.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs the modem program as a child process in a test's directory and collects what it prints
// through two pipes, one for each output stream. The child lives at most as long as this object: a
// test ends it through Signal and Wait, and the destructor kills whatever is still running.
class Simulator {
 public:
  Simulator(const std::string& dir, std::vector<std::string> args) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) std::abort();
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      dup2(err[1], 2);
      close(out[0]);
      close(out[1]);
      close(err[0]);
      close(err[1]);
      // Only the child changes directory, so names such as COM1 and modem.log resolve inside the
      // test's own directory. Exit codes 126 and 127 tell a failed chdir from a failed execv, and
      // _exit leaves without flushing stdio buffers copied from the test process.
      if (chdir(dir.c_str()) != 0) _exit(126);
      std::vector<char*> argv;
      // MODEM_EXE has to be an absolute path: execv does not search PATH, and the directory has
      // already changed. The string gets a name because execv wants mutable char pointers that
      // stay valid until the call; args is taken by value for the same reason.
      std::string exe = MODEM_EXE;
      argv.push_back(exe.data());
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
    // Without O_NONBLOCK, Drain would wait in read as soon as the pipe is empty, and the time
    // limits in WaitForOutput and Wait would not hold.
    fcntl(out_, F_SETFL, O_NONBLOCK);
    fcntl(err_, F_SETFL, O_NONBLOCK);
  }

  ~Simulator() {
    if (pid_ > 0) {
      // SIGKILL gives the program no chance to remove its link, so that is left to the fixture's
      // TearDown. The waitpid that follows reaps the child so no zombie remains.
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
    close(err_);
  }

  // Returns everything printed since the start, not just what is new. The reference is to the
  // growing buffer, so a later call changes the text behind it.
  const std::string& Output() {
    Drain(out_, output_);
    return output_;
  }
  const std::string& Errors() {
    Drain(err_, errors_);
    return errors_;
  }

  // The search covers the whole output so far, so a text that was printed earlier satisfies it at
  // once. Each poll lasts at most 20 ms, which keeps the deadline checked while the program is
  // silent.
  bool WaitForOutput(const std::string& text, int timeout_ms = 10000) {
    const auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (Output().find(text) == std::string::npos) {
      if (Clock::now() > until) return false;
      pollfd p{out_, POLLIN, 0};
      poll(&p, 1, 20);
    }
    return true;
  }

  // The exit status, or -1 when it did not end within the time.
  int Wait(int timeout_ms = 10000) {
    const auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
    int status = 0;
    while (Clock::now() < until) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        // The child is reaped and its number may be reused, so the destructor must not signal it
        // any more.
        pid_ = -1;
        // Reading after the exit catches the last lines, which stay in the pipes when the writer
        // is gone.
        Output();
        Errors();
        // A death by signal is reported the way a shell does it, for example 128 + 9 = 137 for
        // SIGKILL, so it cannot be taken for exit code 0, 1 or 2.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      usleep(10000);
    }
    return -1;
  }

  // Call this before Wait has returned a status: afterwards pid_ is -1, which kill takes to mean
  // every process it may signal.
  void Signal(int sig) { kill(pid_, sig); }

 private:
  static void Drain(int fd, std::string& into) {
    char buffer[4096];
    // The loop ends both on an empty pipe, where read gives -1, and at end of file, where it gives
    // 0.
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) into.append(buffer, static_cast<std::size_t>(n));
  }

  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  std::string output_, errors_;
};

// The printed lines with their time stamps checked and cut off; the first
// line ("Modem bereit: ...") has none.
std::vector<std::string> Untimed(const std::string& output) {
  static const std::regex stamp("^[0-2][0-9]:[0-5][0-9]:[0-5][0-9]\\.[0-9]{3} ");
  std::vector<std::string> lines;
  std::istringstream in(output);
  std::string line;
  bool first = true;
  while (std::getline(in, line)) {
    if (first) {
      lines.push_back(line);
      first = false;
      continue;
    }
    // Lines the program prints without a time, such as "Flut beginnt" or "Leitung freigegeben",
    // would fail here, so this helper suits only runs that do not produce them.
    EXPECT_TRUE(std::regex_search(line, stamp)) << line;
    // "HH:MM:SS.mmm " is 8 + 1 + 3 + 1 = 13 characters. A line no longer than that is kept whole,
    // so it still shows up in the comparison.
    lines.push_back(line.size() > 13 ? line.substr(13) : line);
  }
  return lines;
}

// Gives each test a fresh directory in which the simulator creates COM1, and keeps track of the
// line descriptors the test opens. A Simulator declared in a test body is destroyed before
// TearDown runs, so the program is dead by the time its directory is removed.
class ModemProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/piepomat-modem-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    for (int fd : open_) close(fd);
    std::filesystem::remove_all(dir_);
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  bool WaitForLink(int timeout_ms = 10000) {
    const auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
    struct stat st {};
    // lstat looks at the link itself. The program sets its inotify watch before it makes the link,
    // so an OpenLine after this wait is sure to be noticed.
    while (lstat(Path("COM1").c_str(), &st) != 0) {
      if (Clock::now() > until) return false;
      usleep(10000);
    }
    return true;
  }

  // Opens COM1 the way the dialler does.
  int OpenLine() {
    // O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal, and
    // O_NONBLOCK keeps reads from hanging beyond the time limits.
    const int fd = open(Path("COM1").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    EXPECT_GE(fd, 0) << std::strerror(errno);
    if (fd < 0) return fd;
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    cfsetspeed(&t, B2400);
    tcsetattr(fd, TCSANOW, &t);
    open_.push_back(fd);
    return fd;
  }

  void CloseLine(int fd) {
    close(fd);
    // Forgetting the descriptor keeps TearDown from closing the same number again after it may
    // have been given to another file.
    std::erase(open_, fd);
  }

  static void Send(int fd, const std::string& bytes) {
    // A short write counts as a failure. The assertion leaves only this function, so the calling
    // test goes on and then fails on the missing reply as well.
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // Reads until the text ends with ending or the time is up.
  static std::string ReadUntil(int fd, const std::string& ending, int timeout_ms = 10000) {
    std::string got;
    const auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
    // The ending must be the very last thing received; bytes that arrive behind it in the same
    // read make the loop run on to its time limit. What was received is returned in either case,
    // so a failed comparison shows it.
    while (!got.ends_with(ending) && Clock::now() < until) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 20) > 0) {
        char buffer[256];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
      }
    }
    return got;
  }

  // One command line and the modem's whole reply to it.
  static std::string Command(int fd, const std::string& line, const std::string& word = "OK") {
    Send(fd, line + "\r");
    return ReadUntil(fd, "\r\n" + word + "\r\n");
  }

  static std::string Reply(const std::string& line, const std::string& word) {
    // The modem echoes the line with its carriage return and then frames the result word in CR LF,
    // so "AT" and "OK" give "AT\r\r\nOK\r\n". The terminal is raw, so the echo comes from the
    // modem.
    return line + "\r\r\n" + word + "\r\n";
  }

  std::string dir_;
  std::vector<int> open_;
};

TEST_F(ModemProgram, MessageAndBookingAcrossTwoOpensOfTheLine) {
  Simulator sim(dir_, {"--answer-delay-ms=0", "--pause-ms=0", "COM1"});
  ASSERT_TRUE(sim.WaitForOutput("Modem bereit"));
  ASSERT_TRUE(WaitForLink());

  int fd = OpenLine();
  // 01681 selects the message service and 1234567 is the pager's number; the next line sends 123
  // between two # signs.
  EXPECT_EQ(Command(fd, "ATDT016811234567;"), Reply("ATDT016811234567;", "OK"));
  EXPECT_EQ(Command(fd, "ATDT#,123#;"), Reply("ATDT#,123#;", "OK"));
  EXPECT_EQ(Command(fd, "+++ATH0"), Reply("+++ATH0", "OK"));
  CloseLine(fd);

  fd = OpenLine();
  // The leading 0 is the outside line and 01680 selects booking, which leaves 7654321 as the own
  // number. The PIN and the postcode follow in one line, and the lone # confirms them.
  EXPECT_EQ(Command(fd, "ATDT0,016807654321;"), Reply("ATDT0,016807654321;", "OK"));
  EXPECT_EQ(Command(fd, "ATDT#,1234#,81009#;"), Reply("ATDT#,1234#,81009#;", "OK"));
  EXPECT_EQ(Command(fd, "ATDT#;"), Reply("ATDT#;", "OK"));
  EXPECT_EQ(Command(fd, "+++ATH0"), Reply("+++ATH0", "OK"));
  CloseLine(fd);

  ASSERT_TRUE(sim.WaitForOutput("< +++ATH0\n"));
  sim.Signal(SIGTERM);
  EXPECT_EQ(sim.Wait(), 0);
  const std::vector<std::string> lines = Untimed(sim.Output());
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(std::regex_match(lines[0], std::regex("Modem bereit: COM1 -> /dev/pts/[0-9]+")))
      << lines[0];
  // The order matters: the message and the booking are each reported between the line that
  // completes them and its OK. The four PIN digits appear as four stars both in the dial line and
  // in the booking.
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), (std::vector<std::string>{
                                       "< ATDT016811234567;",
                                       "> OK",
                                       "< ATDT#,123#;",
                                       "* Nachricht an 1234567: 123",
                                       "> OK",
                                       "< +++ATH0",
                                       "> OK",
                                       "< ATDT0,016807654321;",
                                       "> OK",
                                       "< ATDT#,****#,81009#;",
                                       "> OK",
                                       "< ATDT#;",
                                       "* Einbuchung 7654321 PIN **** PLZ 81009",
                                       "> OK",
                                       "< +++ATH0",
                                       "> OK",
                                   }));
  EXPECT_EQ(sim.Errors(), "");
  struct stat st {};
  EXPECT_NE(lstat(Path("COM1").c_str(), &st), 0);  // the link is gone
}

TEST_F(ModemProgram, ShowPinAndLogAppends) {
  std::ofstream(Path("modem.log")) << "frueher\n";
  Simulator sim(dir_, {"--answer-delay-ms=0", "--pause-ms=0", "--quiet", "--show-pin",
                       "--log=modem.log", "COM1"});
  ASSERT_TRUE(WaitForLink());
  const int fd = OpenLine();
  Command(fd, "ATDT016807654321;");
  Command(fd, "ATDT#,1234#,81009#;");
  Command(fd, "ATDT#;");
  sim.Signal(SIGINT);
  EXPECT_EQ(sim.Wait(), 0);
  EXPECT_EQ(sim.Output(), "");  // --quiet
  const std::string log = ReadFile(Path("modem.log"));
  ASSERT_TRUE(log.starts_with("frueher\nModem bereit: COM1 -> /dev/pts/")) << log;
  // The line that was in the log beforehand is cut off, because Untimed expects "Modem bereit",
  // which has no time, to come first.
  const std::vector<std::string> lines = Untimed(log.substr(log.find('\n') + 1));
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()),
            (std::vector<std::string>{"< ATDT016807654321;", "> OK", "< ATDT#,1234#,81009#;", "> OK",
                                      "< ATDT#;", "* Einbuchung 7654321 PIN 1234 PLZ 81009",
                                      "> OK"}));
}

// The log shows what the screen shows, the PIN masked, and is made for its
// owner only; a link in its place (another user's trap) is not followed.
TEST_F(ModemProgram, TheLogIsPrivateAndHoldsNoPin) {
  // A fixed umask makes the mode check meaningful: a log created with 0666 would come out as 0644
  // here, whereas a strict umask from the environment could hide that.
  const mode_t old_mask = umask(022);
  {
    Simulator sim(dir_, {"--answer-delay-ms=0", "--pause-ms=0", "--log=modem.log", "COM1"});
    ASSERT_TRUE(WaitForLink());
    const int fd = OpenLine();
    Command(fd, "ATDT016807654321;");
    Command(fd, "ATDT#,1234#,81009#;");
    Command(fd, "ATDT#;");
    ASSERT_TRUE(sim.WaitForOutput("* Einbuchung"));
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(), 0);
    const std::string log = ReadFile(Path("modem.log"));
    EXPECT_NE(log.find("< ATDT#,****#,81009#;\n"), std::string::npos) << log;
    // This works only because neither the number 7654321 nor the postcode 81009 contains the PIN's
    // digits; keep that in mind when changing the test data.
    EXPECT_EQ(log.find("1234"), std::string::npos) << log;
    EXPECT_EQ(sim.Output().find("1234"), std::string::npos) << sim.Output();
    struct stat st {};
    ASSERT_EQ(stat(Path("modem.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  std::ofstream(Path("victim")) << "precious\n";
  ASSERT_EQ(symlink(Path("victim").c_str(), Path("planted.log").c_str()), 0);
  Simulator sim(dir_, {"--log=planted.log", "COM1"});
  EXPECT_EQ(sim.Wait(), 1);
  // The log is opened with O_NOFOLLOW, which fails with ELOOP on a symbolic link. That happens
  // before the pseudo-terminal is set up, hence exit code 1 and an untouched target.
  EXPECT_EQ(sim.Errors(), std::string("piepomat-modem: planted.log: ") + std::strerror(ELOOP) + "\n");
  EXPECT_EQ(ReadFile(Path("victim")), "precious\n");
  umask(old_mask);
}

TEST_F(ModemProgram, WhatNobodyReadBeforeTheCloseIsGone) {
  Simulator sim(dir_, {"--answer-delay-ms=0", "--pause-ms=0", "COM1"});
  ASSERT_TRUE(WaitForLink());
  int fd = OpenLine();
  Command(fd, "ATDT016811234567;");
  Send(fd, "+++ATH0\r");  // the dialler does not read the hang-up's answer
  ASSERT_TRUE(sim.WaitForOutput("< +++ATH0\n"));
  CloseLine(fd);
  // Gives the simulator time to learn of the close through inotify and drop the unread answer
  // before the line is opened again; HangUpOnClose itself prints nothing to wait for.
  usleep(200000);
  fd = OpenLine();
  // The comparison is exact, so a leftover OK from the hang-up would stand in front of the echo
  // and fail it.
  EXPECT_EQ(Command(fd, "AT"), Reply("AT", "OK"));
}

TEST_F(ModemProgram, ClosingTheLineHangsUp) {
  // A dialler that ends in the middle of a call leaves no call behind: the
  // next dial line reaches the service again instead of sending tones.
  Simulator sim(dir_, {"--answer-delay-ms=0", "--pause-ms=0", "COM1"});
  ASSERT_TRUE(WaitForLink());
  int fd = OpenLine();
  Command(fd, "ATDT016811111111;");
  CloseLine(fd);
  usleep(200000);
  fd = OpenLine();
  // If the first call were still up, these digits would go out as tones and the message would not
  // be reported for 2222222.
  Command(fd, "ATDT016812222222;");
  Command(fd, "ATDT#,5#;");
  ASSERT_TRUE(sim.WaitForOutput("* Nachricht an 2222222: 5\n")) << sim.Output();
}

TEST_F(ModemProgram, BusyAnswerAndOnce) {
  Simulator sim(dir_, {"--answer=busy", "--answer-delay-ms=0", "--once", "COM1"});
  ASSERT_TRUE(WaitForLink());
  const int fd = OpenLine();
  EXPECT_EQ(Command(fd, "ATDT016811234567;", "BUSY"), Reply("ATDT016811234567;", "BUSY"));
  // With --once the program ends only when its output queue is empty, so the OK to the hang-up is
  // still written to the line before it exits.
  EXPECT_EQ(Command(fd, "+++ATH0"), Reply("+++ATH0", "OK"));
  EXPECT_EQ(sim.Wait(), 0);  // ended by itself after the call
  struct stat st {};
  EXPECT_NE(lstat(Path("COM1").c_str(), &st), 0);
}

// --help answers at once, wherever it stands, and sets nothing up.
TEST_F(ModemProgram, HelpIsPrintedAndEndsWithZero) {
  // The last case names two links, which is otherwise a usage error: --help exits from inside the
  // option loop, before the links are counted.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"--quiet", "--help", "COM1"}, {"--help", "COM1", "COM2"}}) {
    Simulator sim(dir_, args);
    EXPECT_EQ(sim.Wait(), 0);
    EXPECT_TRUE(sim.Output().starts_with("Aufruf: piepomat-modem [OPTIONEN] LINK\n")) << sim.Output();
    EXPECT_NE(sim.Output().find("  --hold-port-ms=N "), std::string::npos);
    EXPECT_EQ(sim.Errors(), "");
  }
  struct stat st {};
  EXPECT_NE(lstat(Path("COM1").c_str(), &st), 0);
}

TEST_F(ModemProgram, BusyForTheFirstCallsThenFree) {
  Simulator sim(dir_, {"--answer=busy", "--answer-calls=2", "--answer-delay-ms=0", "COM1"});
  ASSERT_TRUE(WaitForLink());
  const int fd = OpenLine();
  // The line stays open throughout, so it is +++ATH0 that separates the calls: the first two use
  // up --answer-calls=2 and the third is answered normally.
  for (const char* word : {"BUSY", "BUSY", "OK"}) {
    EXPECT_EQ(Command(fd, "ATDT016811234567;", word), Reply("ATDT016811234567;", word));
    EXPECT_EQ(Command(fd, "+++ATH0"), Reply("+++ATH0", "OK"));
  }
}

TEST_F(ModemProgram, AnswerDelayAndSilence) {
  {
    Simulator sim(dir_, {"--answer-delay-ms=300", "--pause-ms=200", "COM1"});
    ASSERT_TRUE(WaitForLink());
    const int fd = OpenLine();
    const auto sent = Clock::now();
    Send(fd, "ATDT0,016811234567;\r");
    EXPECT_EQ(ReadUntil(fd, "\r\nOK\r\n"), Reply("ATDT0,016811234567;", "OK"));
    // Never early; the modem counts whole milliseconds, so up to one less.
    EXPECT_GE(Clock::now() - sent, std::chrono::milliseconds(499));
    CloseLine(fd);
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(), 0);
  }
  {
    Simulator sim(dir_, {"--answer=silent", "--answer-delay-ms=0", "COM1"});
    ASSERT_TRUE(WaitForLink());
    const int fd = OpenLine();
    Send(fd, "ATDT016811234567;\r");
    // "never" does not arrive, so this reads for the full 500 ms and proves that nothing but the
    // echo came.
    EXPECT_EQ(ReadUntil(fd, "never", 500), "ATDT016811234567;\r");
    EXPECT_EQ(Command(fd, "+++ATH0"), Reply("+++ATH0", "OK"));
  }
}

TEST_F(ModemProgram, ReceivedControlBytesArePrintedEscaped) {
  Simulator sim(dir_, {"--answer-delay-ms=0", "COM1"});
  ASSERT_TRUE(WaitForLink());
  const int fd = OpenLine();
  // The echo returns the escape byte unchanged; only the printed line is escaped, with ESC shown
  // as \x1B and the backslash doubled.
  EXPECT_EQ(Command(fd, "AT\x1b[2J\\", "ERROR"), Reply("AT\x1b[2J\\", "ERROR"));
  ASSERT_TRUE(sim.WaitForOutput("> ERROR\n"));
  EXPECT_EQ(Untimed(sim.Output())[1], "< AT\\x1B[2J\\\\");
}

TEST_F(ModemProgram, ReplacesAnOldLinkButNoOtherFile) {
  // The old link points nowhere, so a check that followed it would report that nothing is there.
  ASSERT_EQ(symlink("/nonexistent/pts", Path("COM1").c_str()), 0);
  {
    Simulator sim(dir_, {"COM1"});
    ASSERT_TRUE(sim.WaitForOutput("Modem bereit"));
    // readlink does not terminate its result; the zeroed array and the size reduced by one do.
    char target[256] = {};
    ASSERT_GT(readlink(Path("COM1").c_str(), target, sizeof target - 1), 0);
    EXPECT_TRUE(std::string(target).starts_with("/dev/pts/")) << target;
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(), 0);
  }
  // The first run removed its link, so this creates a regular file, which the second run must
  // refuse and leave as it is.
  std::ofstream(Path("COM1")) << "data";
  Simulator sim(dir_, {"COM1"});
  EXPECT_EQ(sim.Wait(), 1);
  EXPECT_EQ(sim.Errors(), "piepomat-modem: COM1 existiert und ist kein symbolischer Link; nicht ersetzt\n");
  EXPECT_EQ(ReadFile(Path("COM1")), "data");
}

TEST_F(ModemProgram, RejectsBadArguments) {
  const std::string usage = "Aufruf: piepomat-modem [OPTIONEN] LINK (--help zeigt mehr)\n";
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // Several cases sit just outside a limit: 0 and 100 for a range of 1 to 99, and 3600001. A bare
  // "--log" is refused by getopt_long, while "--log=" gets through to SetLog with an empty value
  // and receives that function's own message.
  const std::vector<Case> cases = {
      {{"--answer=maybe", "COM1"},
       "piepomat-modem: --answer: ok, busy, error, no-carrier, no-dialtone, no-answer, delayed, blacklisted oder silent, nicht 'maybe'\n"},
      {{"--answer-delay-ms=-1", "COM1"},
       "piepomat-modem: --answer-delay-ms: keine Zahl von 0 bis 3600000: '-1'\n"},
      {{"--pause-ms=2s", "COM1"}, "piepomat-modem: --pause-ms: keine Zahl von 0 bis 3600000: '2s'\n"},
      {{"--answer-calls=x", "COM1"}, "piepomat-modem: --answer-calls: keine Zahl von 0 bis 3600000: 'x'\n"},
      {{"--answer-dial=0", "COM1"},
       "piepomat-modem: --answer-dial: all, first oder eine Zahl von 1 bis 99, nicht '0'\n"},
      {{"--colour", "COM1"}, "piepomat-modem: unbekannte oder unvollstaendige Option '--colour'\n"},
      {{"--log"}, "piepomat-modem: unbekannte oder unvollstaendige Option '--log'\n"},
      {{"--log=", "COM1"}, "piepomat-modem: --log: Dateiname fehlt\n"},
      {{"--service-delay-ms=3600001", "COM1"},
       "piepomat-modem: --service-delay-ms: keine Zahl von 0 bis 3600000: '3600001'\n"},
      {{"--hold-port-ms=", "COM1"}, "piepomat-modem: --hold-port-ms: keine Zahl von 0 bis 3600000: ''\n"},
      {{"--answer-dial=100", "COM1"},
       "piepomat-modem: --answer-dial: all, first oder eine Zahl von 1 bis 99, nicht '100'\n"},
      {{"--once=1", "COM1"}, "piepomat-modem: unbekannte oder unvollstaendige Option '--once=1'\n"},
      {{""}, "piepomat-modem: LINK ist leer\n"},
      {{}, "piepomat-modem: LINK fehlt\n"},
      {{"COM1", "COM2"}, "piepomat-modem: mehr als ein LINK\n"},
  };
  for (const Case& c : cases) {
    Simulator sim(dir_, c.args);
    EXPECT_EQ(sim.Wait(), 2);
    EXPECT_EQ(sim.Errors(), c.error + usage);
    EXPECT_EQ(sim.Output(), "");
  }
  struct stat st {};
  // Arguments are checked before anything is set up, so none of the refused calls may leave a link
  // behind.
  EXPECT_NE(lstat(Path("COM1").c_str(), &st), 0);
}


}  // namespace
