// The host serial line when things go wrong: why a device did not open,
// and a device that goes away while it is open.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "hostpc/host_serial_line.h"
#include "hostpc/line_pty.h"

namespace platform {
namespace {

TEST(HostSerialLineFailureTest, TellsWhyTheDeviceDidNotOpen) {
  LinePty pty;
  ASSERT_FALSE(pty.slave.empty());
  {
    HostSerialLine missing(pty.dir + "/COM1", pty.Options());
    EXPECT_FALSE(missing.Open());
    EXPECT_EQ(missing.OpenError().kind, LineFailure::kMissing);
    EXPECT_EQ(missing.OpenError().device, pty.dir + "/COM1");
    EXPECT_EQ(missing.OpenError().reason, "No such file or directory");
  }
  {
    // A plain file is no serial line; waiting would not make it one.
    const std::string file = pty.dir + "/notatty";
    close(open(file.c_str(), O_CREAT | O_WRONLY, 0600));
    HostSerialLine plain(file, pty.Options());
    EXPECT_FALSE(plain.Open());
    EXPECT_EQ(plain.OpenError().kind, LineFailure::kOther);
  }
  {
    // Another program holds the device: worth waiting for.
    const int other = open(pty.slave.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    HostSerialLine held(pty.slave, pty.Options());
    EXPECT_FALSE(held.Open());
    EXPECT_EQ(held.OpenError().kind, LineFailure::kInUse);
    close(other);
    EXPECT_TRUE(held.Open());
    EXPECT_EQ(held.OpenError().kind, LineFailure::kNone);
  }
}

TEST(HostSerialLineFailureTest, ADeviceWhoseFarEndClosesIsLostUntilClosed) {
  LinePty pty;
  ASSERT_FALSE(pty.slave.empty());
  HostSerialLine line(pty.slave, pty.Options());
  ASSERT_TRUE(line.Open());
  EXPECT_FALSE(line.Lost());
  close(pty.master);  // the simulator killed, the modem unplugged
  pty.master = -1;
  EXPECT_TRUE(line.Lost());
  EXPECT_FALSE(line.Write('A'));
  line.Close();
  EXPECT_FALSE(line.Lost());
}

}  // namespace
}  // namespace platform
