// A modem that never stops talking: the real PiepOmat on a pseudo-terminal
// whose far end this test plays, sending NUL bytes without a result word
// while the dialler waits for the answer to its first command.
//
// What is checked are counts, not times: how many bytes the wait takes for
// each second it runs (at most what a line at the set rate could bring, a
// pty brings as many as it is asked for), and how often the process wakes
// up for each byte of a slow stream (a voluntary context switch is a sleep
// that ended).  A slow machine makes both smaller, never larger.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/vt_harness.h"

namespace {

using e2e::ProgramPath;
using e2e::TempDir;

// The line's rate in the settings: 2400 baud bring 240 bytes a second.
constexpr int kRate = 2400;

struct StreamResult {
  long taken = 0;        // bytes the dialler read from the line
  double seconds = 0;    // how long the stream ran
  long wake_ups = 0;     // voluntary context switches of the dialler
  bool started = false;  // the dialler wrote to the line before the stream
};

class NoisyLine {
 public:
  NoisyLine() {
    dir_.InstallProgram(ProgramPath("PiepOmat"), "PiepOmat");
    dir_.Write("PiepOmat.CFG", "COMPORT=1\r\nCOMBAUD=" + std::to_string(kRate) +
                                   "\r\nMODEMWAHL=ATDT\r\nS_WARTE=5\r\nA_WARTE=5\r\nDRUCKER=NUL\r\n");
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return;
    master_ = master;
    slave_ = slave;  // kept open: the dialler's close is no hang-up for us
    termios t{};
    tcgetattr(slave_, &t);
    cfmakeraw(&t);
    tcsetattr(slave_, TCSANOW, &t);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    symlink(ttyname(slave_), dir_.File("COM1").c_str());
  }
  ~NoisyLine() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (keys_ >= 0) close(keys_);
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
  }

  // Starts the dialler (keys from a pipe that stays open, the transcript
  // to /dev/null), waits for its first bytes on the line, then sends NULs
  // for the given time: as a flood that keeps the line's buffer filled, or
  // one byte every gap_us.  Ends the dialler with SIGTERM and reports.
  StreamResult Run(int stream_ms, bool flood, int gap_us) {
    StreamResult r;
    if (master_ < 0) return r;
    int keys[2];
    if (pipe(keys) != 0) return r;
    const std::string exe = dir_.File("PiepOmat");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(keys[0], 0);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      close(keys[1]);
      close(master_);
      close(slave_);
      if (chdir(dir_.path().c_str()) != 0) _exit(126);
      execl(exe.c_str(), exe.c_str(), "/S1234567", "/N1", nullptr);
      _exit(127);
    }
    close(keys[0]);
    keys_ = keys[1];

    // The first command to the modem: the dialler waits for its answer now.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!r.started && std::chrono::steady_clock::now() < give_up) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 100) == 1 && (p.revents & POLLIN)) r.started = Drain() > 0;
    }
    if (!r.started) return r;

    long written = 0;
    const char zeros[256] = {};
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::milliseconds(stream_ms);
    while (std::chrono::steady_clock::now() < end) {
      Drain();
      if (flood) {
        // Kept a little ahead of the reader, so that what was written and
        // not read yet stays small and can be told apart.
        int queued = 0;
        ioctl(slave_, FIONREAD, &queued);
        if (queued < 64) {
          const ssize_t n = write(master_, zeros, sizeof zeros);
          if (n > 0) written += n;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      } else {
        if (write(master_, zeros, 1) == 1) ++written;
        std::this_thread::sleep_for(std::chrono::microseconds(gap_us));
      }
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    kill(pid_, SIGTERM);
    int status = 0;
    rusage usage{};
    wait4(pid_, &status, 0, &usage);
    pid_ = -1;
    int queued = 0;
    ioctl(slave_, FIONREAD, &queued);
    r.taken = written - queued;
    r.wake_ups = usage.ru_nvcsw;
    return r;
  }

 private:
  long Drain() {
    char buffer[512];
    long total = 0;
    for (;;) {
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) return total;
      total += n;
    }
  }

  TempDir dir_;
  int master_ = -1;
  int slave_ = -1;
  int keys_ = -1;
  pid_t pid_ = -1;
};

// A pty has no rate: it hands over whatever is written, and the wait took
// it all, a whole core for the 60 s of the wait.  It takes no more than a
// line at its rate could bring, with room for a FIFO's worth per hundredth:
// ten times the 240 bytes a second of 2400 baud.
TEST(NoisyLineE2e, AFloodIsTakenNoFasterThanTheLineCouldCarryIt) {
  NoisyLine line;
  const StreamResult r = line.Run(3000, true, 0);
  ASSERT_TRUE(r.started) << "the dialler sent nothing to the modem";
  const double per_second = static_cast<double>(r.taken) / r.seconds;
  RecordProperty("bytes_per_second", static_cast<int>(per_second));
  EXPECT_LE(per_second, 10.0 * kRate / 10) << r.taken << " bytes in " << r.seconds << " s";
  EXPECT_GT(r.taken, 0);
}

// One byte each millisecond or so: the wait woke up for each of them.  It
// gathers what comes while it sleeps, at most about a hundred wake-ups a
// second whatever the stream, so well under one for every three bytes.
TEST(NoisyLineE2e, ASlowStreamDoesNotWakeTheDiallerForEachByte) {
  NoisyLine line;
  const StreamResult r = line.Run(3000, false, 1000);
  ASSERT_TRUE(r.started) << "the dialler sent nothing to the modem";
  ASSERT_GT(r.taken, 300) << "too few bytes to tell";
  const double per_byte = static_cast<double>(r.wake_ups) / static_cast<double>(r.taken);
  RecordProperty("wake_ups", static_cast<int>(r.wake_ups));
  RecordProperty("bytes", static_cast<int>(r.taken));
  EXPECT_LE(per_byte, 0.3) << r.wake_ups << " wake-ups for " << r.taken << " bytes";
}

}  // namespace
