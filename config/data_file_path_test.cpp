#include "config/data_file_path.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "config/configuration.h"
#include "testing/test_machine.h"
#include "host/posix_disk.h"

namespace config {
namespace {

TEST(DataFilePathTest, NamesGoIntoTheProgramsDirectoryInUpperCase) {
  platform::TestMachine tm;
  // The directory is the host's, in its own letter case.
  ASSERT_NE(tm.dir().find("piepomat-test-"), std::string::npos);
  const struct {
    const char* name;
    std::string path;
  } cases[] = {
      {"PiepOmat.CFG", tm.dir() + "/PIEPOMAT.CFG"},
      {"PiepOmat.LOG", tm.dir() + "/PIEPOMAT.LOG"},
      {"telebuch.dat", tm.dir() + "/TELEBUCH.DAT"},
      {"ohne-punkt", tm.dir() + "/OHNE-PUNKT"},
      // Only a to z change; an umlaut stays as it is.
      {"\x84rger.txt", tm.dir() + "/\x84RGER.TXT"},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(DataFilePath(tm.machine(), k.name), k.path) << k.name;
  }
}

TEST(DataFilePathTest, ANameWithADirectoryKeepsItsOwn) {
  platform::TestMachine tm;
  const struct {
    const char* name;
    const char* path;
  } cases[] = {
      {"/var/daten/telebuch.dat", "/VAR/DATEN/TELEBUCH.DAT"},
      {"sub/telebuch.dat", "SUB/TELEBUCH.DAT"},
      {"c:\\daten\\telebuch.dat", "C:/DATEN/TELEBUCH.DAT"},
      {"daten\\x/y.dat", "DATEN/X/Y.DAT"},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(DataFilePath(tm.machine(), k.name), k.path) << k.name;
  }
}

TEST(DataFilePathTest, BackslashesInTheProgramPathSeparateToo) {
  platform::TestMachine tm(platform::TestMachineOptions{.program_name = "Bin\\PO-CFG.EXE"});
  EXPECT_EQ(DataFilePath(tm.machine(), "PiepOmat.CFG"), tm.dir() + "/Bin/PIEPOMAT.CFG");
}

TEST(DataFilePathTest, WithoutAProgramPathTheNameStaysRelative) {
  platform::TestMachine tm;
  auto clock = std::make_unique<platform::VirtualClock>(0);
  auto keys = std::make_unique<platform::ScriptedKeys>(*clock);
  platform::Machine m(std::move(clock), std::move(keys), nullptr, std::vector<std::string>{""},
                      tm.dir(), platform::PosixDisk());
  EXPECT_EQ(DataFilePath(m, "PiepOmat.CFG"), "PIEPOMAT.CFG");
}

// A folder deeper than 255 characters is still the folder: nothing of the
// program's path is cut, and the settings there are the ones read.
TEST(DataFilePathTest, ALongProgramPathIsNeverCut) {
  platform::TestMachine tm;
  const std::string folder = tm.dir() + "/" + std::string(200, 'd') + "/" + std::string(100, 'e');
  auto clock = std::make_unique<platform::VirtualClock>(0);
  auto keys = std::make_unique<platform::ScriptedKeys>(*clock);
  platform::Machine m(std::move(clock), std::move(keys), nullptr,
                      std::vector<std::string>{folder + "/PiepOmat"}, tm.dir(), platform::PosixDisk());
  EXPECT_EQ(m.ParamStr(0), folder + "/PiepOmat");
  EXPECT_EQ(DataFilePath(m, "PiepOmat.CFG"), folder + "/PIEPOMAT.CFG");
}

// The upper-cased name still reaches the file as it was written.
TEST(DataFilePathTest, TheReaderFindsAFileWrittenInMixedCase) {
  platform::TestMachine tm;
  tm.WriteFile("PiepOmat.CFG", "COMPORT=2\r\n");
  Configuration c;
  SetDefaults(c);
  String line;
  EXPECT_TRUE(ReadConfiguration(tm.machine(), DataFilePath(tm.machine(), "PiepOmat.CFG"), c, line));
  EXPECT_EQ(c.ComPort, 2);
}

}  // namespace
}  // namespace config
