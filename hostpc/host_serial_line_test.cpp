// The host serial line on a real pseudo-terminal: termios set-up, bytes
// both ways, a device without modem lines, and the locks that keep two
// programs off one port.
#include "hostpc/host_serial_line.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hostpc/line_pty.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string LockText(long pid) {
  char text[16];
  std::snprintf(text, sizeof text, "%10ld\n", pid);
  return text;
}

TEST(HostSerialLineTest, OpensRawWithTheRateAndFrameAsked) {
  LinePty pty;
  ASSERT_FALSE(pty.slave.empty());
  HostSerialLine line(pty.slave, pty.Options());
  ASSERT_TRUE(line.Open());
  ASSERT_TRUE(line.IsOpen());
  termios t{};
  ASSERT_EQ(tcgetattr(line.Fd(), &t), 0);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  // Letting the device go drops DTR: a dialler that dies mid-call leaves the
  // modem on hook.
  EXPECT_EQ(t.c_cflag & HUPCL, static_cast<tcflag_t>(HUPCL));
  EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(fcntl(line.Fd(), F_GETFL) & O_NONBLOCK, O_NONBLOCK);

  // Standard rates by their Bxxx code, the others through termios2.
  for (std::int32_t rate : {300, 2400, 19200, 57600, 115200, 14400, 28800}) {
    line.SetLine(rate, 8, 'N', 1);
    EXPECT_EQ(ReadLineRate(line.Fd()), rate);
  }
  line.SetLine(9600, 7, 'E', 2);
  ASSERT_EQ(tcgetattr(line.Fd(), &t), 0);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
  // A pty keeps CS8 without parity whatever it is told; the stop bits show.
  EXPECT_EQ(t.c_cflag & CSTOPB, static_cast<tcflag_t>(CSTOPB));

  // Set while closed: applied at the next open.
  line.Close();
  line.SetLine(4800, 8, 'N', 1);
  ASSERT_TRUE(line.Open());
  EXPECT_EQ(ReadLineRate(line.Fd()), 4800);
}

TEST(HostSerialLineTest, BytesGoBothWays) {
  LinePty pty;
  HostSerialLine line(pty.slave, pty.Options());
  ASSERT_TRUE(line.Open());
  for (char c : std::string("ATZ\r")) EXPECT_TRUE(line.Write(static_cast<std::uint8_t>(c)));
  EXPECT_EQ(pty.ReadMaster(4), "ATZ\r");

  ASSERT_EQ(write(pty.master, "OK\r\n\xE1", 5), 5);
  pollfd p{line.Fd(), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 1000), 1);
  EXPECT_EQ(line.BytesWaiting(), 5);
  std::uint8_t buffer[8] = {};
  EXPECT_EQ(line.Read(buffer, 3), 3);
  EXPECT_EQ(line.Read(buffer + 3, 8), 2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 5), "OK\r\n\xE1");  // raw: no CR/LF mapping
  EXPECT_EQ(line.Read(buffer, 8), 0);  // nothing waiting: no block

  ASSERT_EQ(write(pty.master, "junk", 4), 4);
  ASSERT_EQ(poll(&p, 1, 1000), 1);
  line.PurgeInput();
  EXPECT_EQ(line.BytesWaiting(), 0);
  line.Drain();
  EXPECT_EQ(line.OutputPending(), 0);
}

TEST(HostSerialLineTest, APtyHasNoModemLines) {
  LinePty pty;
  HostSerialLine line(pty.slave, pty.Options());
  ASSERT_TRUE(line.Open());
  EXPECT_FALSE(line.has_modem_lines());
  line.SetDtr(false);
  line.SetRts(false);
  line.SetDtr(true);
  EXPECT_FALSE(line.Carrier());
  EXPECT_TRUE(line.ClearToSend());
  EXPECT_TRUE(line.Write('x'));  // the line still works
}

TEST(HostSerialLineTest, AWriteToALineWhoseFarEndIsGoneFailsAtOnce) {
  LinePty pty;
  HostSerialLine line(pty.slave, pty.Options());
  ASSERT_TRUE(line.Open());
  close(pty.master);
  pty.master = -1;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(line.Write('x'));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  line.Close();
  EXPECT_FALSE(line.IsOpen());
}

TEST(HostSerialLineTest, ASecondOpenIsRefusedWhileTheFirstHoldsTheDevice) {
  LinePty pty;
  HostSerialLine first(pty.slave, pty.Options());
  HostSerialLine second(pty.slave, pty.Options());
  ASSERT_TRUE(first.Open());
  EXPECT_EQ(first.lock_file(), pty.LockPath());
  EXPECT_EQ(ReadFile(pty.LockPath()), LockText(getpid()));
  EXPECT_FALSE(second.Open());
  EXPECT_FALSE(second.IsOpen());
  EXPECT_EQ(ReadFile(pty.LockPath()), LockText(getpid()));  // the holder's lock stays

  first.Close();
  EXPECT_FALSE(fs::exists(pty.LockPath()));
  EXPECT_TRUE(first.lock_file().empty());
  EXPECT_TRUE(second.Open());
  second.Close();
  EXPECT_FALSE(fs::exists(pty.LockPath()));
}

TEST(HostSerialLineTest, WithoutAWritableLockDirectoryTheDeviceIsStillTakenExclusively) {
  LinePty pty;
  HostSerialLineOptions options;
  options.lock_directory = pty.dir + "/missing";
  HostSerialLine first(pty.slave, options);
  HostSerialLine second(pty.slave, options);
  ASSERT_TRUE(first.Open());
  EXPECT_TRUE(first.lock_file().empty());
  EXPECT_FALSE(second.Open());  // the flock on the device keeps it out
}

TEST(HostSerialLineTest, AStaleLockDoesNotBlockButALiveOneDoes) {
  LinePty pty;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(0);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  struct Case {
    const char* name;
    std::string content;
    bool opens;
  };
  const auto binary = [](std::int32_t pid) { return std::string(reinterpret_cast<const char*>(&pid), 4); };
  const Case cases[] = {
      {"dead process", LockText(child), true},
      {"names nobody", "garbage\n", true},
      {"empty", "", true},
      {"live process", LockText(getppid()), false},
      // The older binary form: the PID as a 4-byte integer.
      {"binary, dead process", binary(child), true},
      {"binary, live process", binary(getppid()), false},
  };
  for (const Case& c : cases) {
    {
      std::ofstream out(pty.LockPath(), std::ios::binary | std::ios::trunc);
      out << c.content;
    }
    HostSerialLine line(pty.slave, pty.Options());
    EXPECT_EQ(line.Open(), c.opens) << c.name;
    EXPECT_EQ(ReadFile(pty.LockPath()), c.opens ? LockText(getpid()) : c.content) << c.name;
    line.Close();
    EXPECT_EQ(fs::exists(pty.LockPath()), !c.opens) << c.name;
  }
}

// The lock folder is writable by every user, so another user may have
// planted a link where the dialler writes its lock.  Nothing is ever written
// through such a link, and no temporary file stays behind.
TEST(HostSerialLineTest, ALinkPlantedInTheLockFolderIsNeverWrittenThrough) {
  struct Case {
    const char* name;
    bool target_exists;
  };
  for (const Case& c : {Case{"link to a file", true}, Case{"link to nothing yet", false}}) {
    LinePty pty;
    const std::string target = pty.dir + "/victim";
    if (c.target_exists) std::ofstream(target) << "precious\n";
    // The name a dialler used to write its lock in before linking it into place.
    const std::string planted = pty.dir + "/LTMP." + std::to_string(getpid());
    ASSERT_EQ(symlink(target.c_str(), planted.c_str()), 0);

    HostSerialLine line(pty.slave, pty.Options());
    ASSERT_TRUE(line.Open()) << c.name;
    EXPECT_EQ(ReadFile(pty.LockPath()), LockText(getpid())) << c.name;
    EXPECT_EQ(fs::exists(target), c.target_exists) << c.name;
    if (c.target_exists) {
      EXPECT_EQ(ReadFile(target), "precious\n") << c.name;
    }
    line.Close();

    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(pty.dir)) left.insert(entry.path().filename());
    std::set<std::string> expected{planted.substr(pty.dir.size() + 1)};
    if (c.target_exists) expected.insert("victim");
    EXPECT_EQ(left, expected) << c.name;
  }
}

// Anything in place of the lock that is no regular file names no process:
// any user can plant it in the shared lock folder, so it keeps nobody off
// the port.  What can be removed is, without following a link; what cannot
// (a directory) stays, and the port is used all the same, said once.
TEST(HostSerialLineTest, ALockThatIsNoRegularFileDoesNotKeepThePort) {
  const pid_t live = getppid();
  struct Case {
    const char* name;
    std::function<void(const std::string& lock, const std::string& dir)> plant;
    bool removed;
  };
  const Case cases[] = {
      {"FIFO", [](const std::string& lock, const std::string&) { ASSERT_EQ(mkfifo(lock.c_str(), 0644), 0); }, true},
      {"link to a live lock",
       [live](const std::string& lock, const std::string& dir) {
         std::ofstream(dir + "/elsewhere") << LockText(live);
         ASSERT_EQ(symlink((dir + "/elsewhere").c_str(), lock.c_str()), 0);
       },
       true},
      {"dangling link",
       [](const std::string& lock, const std::string& dir) {
         ASSERT_EQ(symlink((dir + "/nothing").c_str(), lock.c_str()), 0);
       },
       true},
      {"directory", [](const std::string& lock, const std::string&) { fs::create_directory(lock); }, false},
  };
  for (const Case& c : cases) {
    LinePty pty;
    c.plant(pty.LockPath(), pty.dir);
    std::vector<std::string> notices;
    HostSerialLineOptions options = pty.Options();
    options.notice = [&](const std::string& text) { notices.push_back(text); };
    HostSerialLine line(pty.slave, options);
    ASSERT_TRUE(line.Open()) << c.name;
    if (c.removed) {
      EXPECT_EQ(line.lock_file(), pty.LockPath()) << c.name;
      EXPECT_EQ(ReadFile(pty.LockPath()), LockText(getpid())) << c.name;
      EXPECT_TRUE(notices.empty()) << c.name;
    } else {
      EXPECT_TRUE(line.lock_file().empty()) << c.name;
      EXPECT_TRUE(fs::is_directory(pty.LockPath())) << c.name;
      ASSERT_EQ(notices.size(), 1u) << c.name;
      EXPECT_NE(notices[0].find(pty.LockPath()), std::string::npos) << notices[0];
    }
    // Nothing was written through a link.
    if (fs::exists(pty.dir + "/elsewhere")) {
      EXPECT_EQ(ReadFile(pty.dir + "/elsewhere"), LockText(live)) << c.name;
    }
    EXPECT_FALSE(fs::exists(pty.dir + "/nothing")) << c.name;
    // The device is taken all the same: a second line stays out.
    HostSerialLine second(pty.slave, pty.Options());
    EXPECT_FALSE(second.Open()) << c.name;
    EXPECT_EQ(second.OpenError().kind, LineFailure::kInUse) << c.name;
    // Said once for the line, however often it is opened.
    line.Close();
    ASSERT_TRUE(line.Open()) << c.name;
    EXPECT_EQ(notices.size(), c.removed ? 0u : 1u) << c.name;
  }
}

// A lock whose PID is no process here may be that of a live process in
// another PID namespace (a container sharing the lock folder): while
// something holds the device's flock the port is in use and the lock file
// stays as it is.
TEST(HostSerialLineTest, AStaleLockIsLeftAloneWhileTheDeviceIsHeld) {
  const pid_t dead = fork();
  ASSERT_GE(dead, 0);
  if (dead == 0) _exit(0);
  ASSERT_EQ(waitpid(dead, nullptr, 0), dead);
  for (const std::string& content : {LockText(dead), std::string("garbage\n")}) {
    LinePty pty;
    std::ofstream(pty.LockPath(), std::ios::binary) << content;
    const int other = open(pty.slave.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    HostSerialLine line(pty.slave, pty.Options());
    EXPECT_FALSE(line.Open()) << content;
    EXPECT_EQ(line.OpenError().kind, LineFailure::kInUse) << content;
    EXPECT_EQ(ReadFile(pty.LockPath()), content);
    close(other);
    ASSERT_TRUE(line.Open()) << content;
    EXPECT_EQ(ReadFile(pty.LockPath()), LockText(getpid()));
  }
}

// A call waiting for a busy port asks for it once a second.  While what
// refused it holds (another program's flock on the device, or a lock file
// naming a live process), each new attempt is refused as the first was,
// without a lock file made in the shared folder or the device opened; once
// the holder lets go, the next attempt has the port.
TEST(HostSerialLineTest, APortRefusedAsInUseIsAskedAgainWithoutTouchingIt) {
  struct Case {
    const char* name;
    bool by_flock;
  };
  for (const Case c : {Case{"flock on the device", true}, Case{"live lock file", false}}) {
    LinePty pty;
    int other = -1;
    if (c.by_flock) {
      other = open(pty.slave.c_str(), O_RDWR | O_NOCTTY);
      ASSERT_GE(other, 0);
      ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    } else {
      std::ofstream(pty.LockPath(), std::ios::binary) << LockText(getppid());
    }
    HostSerialLine line(pty.slave, pty.Options());
    ASSERT_FALSE(line.Open()) << c.name;
    const LineOpenError first = line.OpenError();
    EXPECT_EQ(first.kind, LineFailure::kInUse) << c.name;

    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, pty.dir.c_str(), IN_CREATE), 0);
    ASSERT_GE(inotify_add_watch(watch, pty.slave.c_str(), IN_OPEN), 0);
    for (int attempt = 0; attempt < 3; ++attempt) {
      EXPECT_FALSE(line.Open()) << c.name;
      EXPECT_EQ(line.OpenError().kind, first.kind) << c.name;
      EXPECT_EQ(line.OpenError().device, first.device) << c.name;
      EXPECT_EQ(line.OpenError().reason, first.reason) << c.name;
    }
    char events[4096];
    EXPECT_LT(read(watch, events, sizeof events), 0) << c.name << ": a lock file was made or the device opened";
    close(watch);

    if (c.by_flock) {
      close(other);
    } else {
      fs::remove(pty.LockPath());
    }
    EXPECT_TRUE(line.Open()) << c.name;
    EXPECT_EQ(ReadFile(pty.LockPath()), LockText(getpid())) << c.name;
    line.Close();
  }
}

// Another program's flock on the device ends when that program closes it
// or unlocks it.  A close is seen at the next ask; the kernel's list of
// locks, whose reading holds up every lock taker of the system, is read at
// the first ask after the refusal and then only after a close or once the
// recheck time has passed, so a holder that unlocks and keeps the device
// open is seen that late.
TEST(HostSerialLineTest, AFlockHolderLettingGoIsSeenByItsCloseOrAtTheRecheck) {
  struct Case {
    const char* name;
    int recheck_ms;
    int asks_before;  // refused asks before the holder lets go
    bool closes;      // lets go by closing, else by unlocking only
    int wait_ms;      // before the ask that must have the port
    bool seen_at_once;
  };
  constexpr int kHour = 3'600'000;
  for (const Case c : {
           Case{"closed while asked", kHour, 2, true, 0, true},
           Case{"closed before the first ask", kHour, 0, true, 0, true},
           Case{"unlocked before the first ask", kHour, 0, false, 0, true},
           Case{"unlocked while asked", 1500, 2, false, 1600, false},
       }) {
    LinePty pty;
    int other = open(pty.slave.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    HostSerialLineOptions options = pty.Options();
    options.flock_recheck_ms = c.recheck_ms;
    HostSerialLine line(pty.slave, options);
    ASSERT_FALSE(line.Open()) << c.name;
    for (int ask = 0; ask < c.asks_before; ++ask) {
      EXPECT_FALSE(line.Open()) << c.name;
      EXPECT_EQ(line.OpenError().kind, LineFailure::kInUse) << c.name;
    }
    if (c.closes) {
      close(other);
      other = -1;
    } else {
      ASSERT_EQ(flock(other, LOCK_UN), 0);
    }
    if (!c.seen_at_once) {
      EXPECT_FALSE(line.Open()) << c.name << ": the lock list was read before the recheck was due";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(c.wait_ms));
    EXPECT_TRUE(line.Open()) << c.name;
    line.Close();
    if (other >= 0) close(other);
  }
}

// The kernel's list of locks is walked anew for each read, its place kept
// by position: while other programs' locks come and go, a reading can miss
// the holder's flock, and a port so taken for free would be tried in full
// (a lock file made, the device opened) at every such ask.  Four programs
// churning record locks meanwhile: the list is read at every ask here.
TEST(HostSerialLineTest, AHeldPortStaysRefusedWhileOtherLocksComeAndGo) {
  LinePty pty;
  std::vector<pid_t> churners;
  for (int k = 0; k < 4; ++k) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const int fd = open((pty.dir + "/records" + std::to_string(k)).c_str(), O_RDWR | O_CREAT, 0600);
      struct flock range {};
      range.l_whence = SEEK_SET;
      range.l_len = 1;
      for (;;) {
        for (short type : {F_WRLCK, F_UNLCK}) {
          range.l_type = type;
          for (int i = 0; i < 60; ++i) {
            range.l_start = 2 * i;
            fcntl(fd, F_SETLK, &range);
          }
        }
      }
    }
    churners.push_back(child);
  }
  const int other = open(pty.slave.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(other, 0);
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  HostSerialLineOptions options = pty.Options();
  options.flock_recheck_ms = 0;
  HostSerialLine line(pty.slave, options);
  ASSERT_FALSE(line.Open());
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, pty.slave.c_str(), IN_OPEN), 0);
  constexpr int kAsks = 300;
  int touched = 0;
  for (int ask = 0; ask < kAsks; ++ask) {
    EXPECT_FALSE(line.Open());
    alignas(inotify_event) char events[4096];
    if (read(watch, events, sizeof events) > 0) ++touched;
  }
  for (pid_t child : churners) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  close(watch);
  close(other);
  // A read of the list that misses the holder now and then is in the
  // kernel's nature; believing one at once opened the device at 15 to 94
  // of the 300 asks here.
  EXPECT_LE(touched, kAsks / 50) << touched << " of " << kAsks << " asks opened the device";
}

// In the sticky lock folder a user cannot remove another user's file: a
// stale lock of root's (or garbage any user wrote there) must not keep the
// port from a dialler run by someone else.  Needs root, to be both users.
TEST(HostSerialLineTest, AnotherUsersStaleLockInTheStickyFolderDoesNotBlock) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to plant a lock of another user";
  const struct passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user nobody";
  const pid_t dead = fork();
  ASSERT_GE(dead, 0);
  if (dead == 0) _exit(0);
  ASSERT_EQ(waitpid(dead, nullptr, 0), dead);
  for (const std::string& content : {LockText(dead), std::string("garbage\n")}) {
    LinePty pty;
    ASSERT_EQ(chmod(pty.dir.c_str(), 01777), 0);
    ASSERT_EQ(chmod(pty.slave.c_str(), 0666), 0);
    std::ofstream(pty.LockPath(), std::ios::binary) << content;
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(pipe_fds[0]);
      if (setgroups(0, nullptr) != 0 || setresgid(nobody->pw_gid, nobody->pw_gid, nobody->pw_gid) != 0 ||
          setresuid(nobody->pw_uid, nobody->pw_uid, nobody->pw_uid) != 0) {
        _exit(2);
      }
      std::string said;
      HostSerialLineOptions options = pty.Options();
      options.notice = [&](const std::string& text) { said += text + "\n"; };
      HostSerialLine line(pty.slave, options);
      const bool opened = line.Open();
      line.Close();
      const bool again = line.Open();
      if (write(pipe_fds[1], said.data(), said.size()) < 0) _exit(3);
      _exit(opened && again ? 0 : 1);
    }
    close(pipe_fds[1]);
    std::string said;
    char buffer[512];
    for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<std::size_t>(n));
    close(pipe_fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << content;
    // One line, naming the lock that stays.
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find(pty.LockPath()), std::string::npos) << said;
    EXPECT_EQ(ReadFile(pty.LockPath()), content);
  }
}

TEST(HostSerialLineTest, TheComNameInTheProgramsDirectoryLeadsToTheDevice) {
  LinePty pty;
  const std::string program = pty.dir + "/PIEPOMAT";
  EXPECT_EQ(HostLinePath(program, 1), "/dev/ttyS0");
  EXPECT_EQ(HostLinePath(program, 4), "/dev/ttyS3");
  fs::create_symlink(pty.slave, pty.dir + "/COM1");
  fs::create_symlink(pty.slave, pty.dir + "/com2");
  EXPECT_EQ(HostLinePath(program, 1), pty.dir + "/COM1");
  EXPECT_EQ(HostLinePath(program, 2), pty.dir + "/com2");
  EXPECT_EQ(HostLinePath(program, 3), "/dev/ttyS2");

  // The lock is named after the device the link leads to.
  HostSerialLine line(HostLinePath(program, 1), pty.Options());
  ASSERT_TRUE(line.Open());
  EXPECT_EQ(line.lock_file(), pty.LockPath());
  HostSerialLine missing(pty.dir + "/COM9", pty.Options());
  EXPECT_FALSE(missing.Open());
}

TEST(HostSerialLineTest, LockFileNamesFollowTheDevicePath) {
  EXPECT_EQ(LockFileName("/dev/ttyUSB0"), "LCK..ttyUSB0");
  EXPECT_EQ(LockFileName("/dev/ttyS1"), "LCK..ttyS1");
  EXPECT_EQ(LockFileName("/dev/pts/3"), "LCK..pts.3");
  EXPECT_EQ(LockFileName("/srv/lines/modem"), "LCK..modem");
}

}  // namespace
}  // namespace platform
