// A pty pair for the host serial line's tests: the test plays the far end
// (the modem) on the master; the line opens the slave.  A scratch directory
// beside it is also the lock directory.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <string>

#include "hostpc/host_serial_line.h"

namespace platform {

struct LinePty {
  int master = -1;
  std::string slave;  // empty when no pty could be had
  std::string dir;

  LinePty() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    slave = ptsname(master);
    char pattern[] = "/tmp/hostline-XXXXXX";
    dir = mkdtemp(pattern);
  }
  ~LinePty() {
    if (master >= 0) close(master);
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
  LinePty(const LinePty&) = delete;
  LinePty& operator=(const LinePty&) = delete;

  HostSerialLineOptions Options() const {
    HostSerialLineOptions o;
    o.lock_directory = dir;
    return o;
  }
  std::string LockPath() const { return dir + "/" + LockFileName(slave); }
  // What the line sent, up to `want` bytes; less when nothing comes for a second.
  std::string ReadMaster(std::size_t want) const {
    std::string got;
    char buffer[64];
    while (got.size() < want) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 1000) <= 0) break;
      ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }
};

}  // namespace platform
