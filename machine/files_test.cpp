#include "machine/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "machine/cp437.h"
#include "machine/file_ops.h"
#include "testing/test_machine.h"

namespace platform {
namespace {

class FilesTest : public ::testing::Test {
 protected:
  FileSystem& fs() { return tm_.machine().files; }
  std::string Read(const std::string& name) const { return tm_.ReadFile(name); }
  void Write(const std::string& name, const std::string& bytes) const { tm_.WriteFile(name, bytes); }
  mode_t ModeOf(const std::string& name) const {
    struct stat st {};
    EXPECT_EQ(::stat(tm_.Path(name).c_str(), &st), 0) << name;
    return st.st_mode & 07777;
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(tm_.dir())) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  TestMachine tm_;
};

// ---- Error numbers -----------------------------------------------------------

TEST(DosErrorTest, ErrnoValuesMapToTheRunTimeErrorTable) {
  struct Case {
    int errno_value;
    int fallback;
    int dos;
  };
  const Case cases[] = {
      {0, 101, 0},       {ENOENT, 5, 2},    {ENOTDIR, 5, 3},  {EMFILE, 5, 4},
      {ENFILE, 5, 4},    {EACCES, 101, 5},  {EPERM, 101, 5},  {EISDIR, 101, 5},
      {EBADF, 101, 6},   {EROFS, 101, 150}, {ENOSPC, 100, 101}, {EIO, 100, 100},
      {EIO, 101, 101},   {EPIPE, 101, 160},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileSystem::DosError(c.errno_value, c.fallback), c.dos)
        << std::strerror(c.errno_value) << " with fallback " << c.fallback;
  }
}

TEST_F(FilesTest, OpeningReportsDosErrorNumbers) {
  std::filesystem::create_directory(tm_.Path("Daten"));
  Write("plain.txt", "x");
  struct Case {
    const char* name;
    const char* what;
    int reset, rewrite, append, record_reset;
  };
  const Case cases[] = {
      {"fehlt.txt", "missing file", 2, 0, 2, 2},
      {"fehlt/x.txt", "missing directory", 3, 3, 3, 3},
      {"plain.txt/x.txt", "file used as directory", 3, 3, 3, 3},
      {"Daten", "directory", 5, 5, 5, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TextFile t;
    t.Assign(fs(), c.name);
    EXPECT_EQ(t.Reset(), c.reset);
    EXPECT_EQ(t.IsOpen(), c.reset == 0);
    t.Close();
    TextFile a;
    a.Assign(fs(), c.name);
    EXPECT_EQ(a.Append(), c.append);
    a.Close();
    RecordFile r;
    r.Assign(fs(), c.name);
    EXPECT_EQ(r.Reset(45), c.record_reset);
    r.Close();
    if (c.rewrite != 0) {
      TextFile w;
      w.Assign(fs(), c.name);
      EXPECT_EQ(w.Rewrite(), c.rewrite);
      RecordFile rw;
      rw.Assign(fs(), c.name);
      EXPECT_EQ(rw.Rewrite(45), c.rewrite);
    }
  }
  EXPECT_FALSE(tm_.FileExists("fehlt.txt"));  // Reset and Append create nothing
}

TEST_F(FilesTest, OperationsOnAFileInTheWrongStateReportTheirNumbers) {
  TextFile t;
  t.Assign(fs(), "a.txt");
  std::string line;
  EXPECT_EQ(t.ReadLine(line), 103);
  EXPECT_EQ(t.Write("x"), 103);
  EXPECT_EQ(t.Flush(), 103);
  EXPECT_EQ(t.Close(), 103);
  ASSERT_EQ(t.Rewrite(), 0);
  EXPECT_EQ(t.ReadLine(line), 104);
  ASSERT_EQ(t.Close(), 0);
  ASSERT_EQ(t.Reset(), 0);
  EXPECT_EQ(t.Write("x"), 105);
  EXPECT_EQ(t.Close(), 0);

  TextFile unassigned;
  EXPECT_EQ(unassigned.Reset(), 102);

  RecordFile r;
  r.Assign(fs(), "r.dat");
  std::int32_t n = 7;
  bool end = false;
  char rec[4];
  EXPECT_EQ(r.Seek(0), 103);
  EXPECT_EQ(r.Read(rec), 103);
  EXPECT_EQ(r.Write(rec), 103);
  EXPECT_EQ(r.Truncate(), 103);
  EXPECT_EQ(r.FileSize(n), 103);
  EXPECT_EQ(r.FilePos(n), 103);
  EXPECT_EQ(r.Eof(end), 103);
  EXPECT_EQ(r.Close(), 103);
}

// On the memory disk, whose user is never the superuser, so the check is
// made whoever runs the test.
TEST(FilesOnMemoryDiskTest, NoReadOrWriteAccessIsAccessDenied) {
  TestMachineOptions options;
  options.memory_disk = true;
  TestMachine tm(options);
  FileSystem& fs = tm.machine().files;
  tm.WriteFile("geheim.txt", "x\r\n");
  tm.memory_disk().SetMode(tm.Path("geheim.txt"), 0);
  TextFile t;
  t.Assign(fs, "geheim.txt");
  EXPECT_EQ(t.Reset(), 5);
  EXPECT_EQ(t.Rewrite(), 5);
  EXPECT_EQ(t.Append(), 5);
  RecordFile r;
  r.Assign(fs, "geheim.txt");
  EXPECT_EQ(r.Reset(45), 5);
  EXPECT_EQ(tm.ReadFile("geheim.txt"), "x\r\n");
}

// ---- Reading text ------------------------------------------------------------

std::vector<std::string> ReadAll(FileSystem& fs, const std::string& name, std::size_t max) {
  TextFile t;
  t.Assign(fs, name);
  EXPECT_EQ(t.Reset(), 0);
  std::vector<std::string> lines;
  std::string line;
  int guard = 0;
  while (!t.Eof() && guard++ < 100) {
    EXPECT_EQ(t.ReadLine(line, max), 0);
    lines.push_back(line);
  }
  EXPECT_EQ(t.Close(), 0);
  return lines;
}

TEST_F(FilesTest, ReadLineTakesEveryLineEndAndStopsAtCtrlZ) {
  using Lines = std::vector<std::string>;
  struct Case {
    const char* what;
    std::string bytes;
    std::size_t max;
    Lines lines;
  };
  const std::string nul_line("a\0b", 3);
  const Case cases[] = {
      {"CR LF", "eins\r\nzwei\r\n", 255, {"eins", "zwei"}},
      {"LF", "eins\nzwei\n", 255, {"eins", "zwei"}},
      {"lone CR", "eins\rzwei\r", 255, {"eins", "zwei"}},
      {"LF CR is two line ends", "eins\n\rzwei", 255, {"eins", "", "zwei"}},
      {"blank lines", "\r\n\r\nx\r\n", 255, {"", "", "x"}},
      {"last line without end", "eins\r\nzwei", 255, {"eins", "zwei"}},
      {"Ctrl-Z ends the file", "eins\r\nzw\x1A" "ei\r\ndrei\r\n", 255, {"eins", "zw"}},
      {"Ctrl-Z after the last line", "eins\r\n\x1A", 255, {"eins"}},
      {"empty file", "", 255, {}},
      {"long line keeps its first characters", "abcdefgh\r\nij\r\n", 3, {"abc", "ij"}},
      {"NUL is an ordinary character", nul_line + "\r\n", 255, {nul_line}},
      {"other control codes too", "\t\x07\x0C\r\n", 255, {"\t\x07\x0C"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Write("t.txt", c.bytes);
    EXPECT_EQ(ReadAll(fs(), "t.txt", c.max), c.lines);
  }
}

TEST_F(FilesTest, LineEndsAndLongLinesAcrossTheBuffer) {
  // Lines of every length around the buffer size, so that a CR LF pair is
  // split between two reads and a long line spans several.
  std::string bytes;
  std::vector<std::string> expected;
  for (std::size_t len : {4094u, 4095u, 4096u, 9000u}) {
    std::string line(len, 'x');
    line[0] = 'A';
    bytes += line + "\r\n";
    expected.push_back(line.substr(0, 255));
  }
  bytes += "ende\r";
  expected.push_back("ende");
  Write("lang.txt", bytes);
  EXPECT_EQ(ReadAll(fs(), "lang.txt", 255), expected);
}

TEST_F(FilesTest, ReadLineAtTheEndGivesAnEmptyLine) {
  Write("t.txt", "x\r\n\x1Ay");
  TextFile t;
  t.Assign(fs(), "t.txt");
  ASSERT_EQ(t.Reset(), 0);
  std::string line;
  EXPECT_EQ(t.ReadLine(line), 0);
  EXPECT_EQ(line, "x");
  EXPECT_TRUE(t.Eof());
  line = "stale";
  EXPECT_EQ(t.ReadLine(line), 0);
  EXPECT_EQ(line, "");
  EXPECT_TRUE(t.Eof());
}

// ---- Writing text ------------------------------------------------------------

TEST_F(FilesTest, WriteLineEndsWithCrLfAndRewriteEmptiesTheFile) {
  Write("out.txt", "alter Inhalt, viel länger als der neue\r\n");
  TextFile t;
  t.Assign(fs(), "out.txt");
  ASSERT_EQ(t.Rewrite(), 0);
  EXPECT_EQ(t.WriteLine("eins"), 0);
  EXPECT_EQ(t.Write("zw"), 0);
  EXPECT_EQ(t.WriteLine("ei"), 0);
  EXPECT_EQ(t.WriteLine(""), 0);
  EXPECT_EQ(t.Write(std::string("\x84\0\x0C", 3)), 0);
  EXPECT_EQ(t.Flush(), 0);
  EXPECT_EQ(Read("out.txt"), std::string("eins\r\nzwei\r\n\r\n\x84\0\x0C", 17));
  EXPECT_EQ(t.WriteLine("drei"), 0);
  EXPECT_EQ(t.Close(), 0);
  EXPECT_EQ(Read("out.txt"), std::string("eins\r\nzwei\r\n\r\n\x84\0\x0C" "drei\r\n", 23));
}

TEST_F(FilesTest, LongTextsArriveWhole) {
  std::string expected;
  TextFile t;
  t.Assign(fs(), "viel.txt");
  ASSERT_EQ(t.Rewrite(), 0);
  for (int i = 0; i < 2000; ++i) {
    std::string line = "Zeile " + std::to_string(i);
    ASSERT_EQ(t.WriteLine(line), 0);
    expected += line + "\r\n";
  }
  std::string big(10000, 'b');
  ASSERT_EQ(t.Write(big), 0);
  expected += big;
  ASSERT_EQ(t.Close(), 0);
  EXPECT_EQ(Read("viel.txt"), expected);
}

TEST_F(FilesTest, AppendWritesBehindTheTextAndOverAnEndingCtrlZ) {
  Write("log.txt", "eins\r\n");
  Write("z.txt", "eins\r\n\x1A");
  for (const char* name : {"log.txt", "z.txt"}) {
    SCOPED_TRACE(name);
    TextFile t;
    t.Assign(fs(), name);
    ASSERT_EQ(t.Append(), 0);
    EXPECT_EQ(t.WriteLine("zwei"), 0);
    EXPECT_EQ(t.Close(), 0);
    EXPECT_EQ(Read(name), "eins\r\nzwei\r\n");
  }
}

// Two programs on one log: the one that creates it appends like the other,
// so neither writes over the other's lines, and after the log is emptied
// from outside (copytruncate) the next line starts it, with no gap of zero
// bytes where the old end was.
TEST_F(FilesTest, TheCreatorOfAFileAppendsLikeEveryOtherWriter) {
  TextFile creator;
  creator.Assign(fs(), "PIEPOMAT.LOG");
  EXPECT_EQ(creator.Append(), 2);  // without create_missing nothing is made
  ASSERT_EQ(creator.Append(/*create_missing=*/true), 0);
  ASSERT_TRUE(tm_.FileExists("PIEPOMAT.LOG"));
  TextFile other;
  other.Assign(fs(), "piepomat.log");
  ASSERT_EQ(other.Append(true), 0);  // there now: found, not emptied
  ASSERT_EQ(creator.WriteLine("A1"), 0);
  ASSERT_EQ(creator.Flush(), 0);
  ASSERT_EQ(other.WriteLine("B1"), 0);
  ASSERT_EQ(other.Flush(), 0);
  ASSERT_EQ(creator.WriteLine("A2"), 0);
  ASSERT_EQ(creator.Flush(), 0);
  EXPECT_EQ(Read("PIEPOMAT.LOG"), "A1\r\nB1\r\nA2\r\n");

  ASSERT_EQ(::truncate(tm_.Path("PIEPOMAT.LOG").c_str(), 0), 0);
  ASSERT_EQ(creator.WriteLine("A3"), 0);
  ASSERT_EQ(creator.Flush(), 0);
  EXPECT_EQ(Read("PIEPOMAT.LOG"), "A3\r\n");
  EXPECT_EQ(creator.Close(), 0);
  EXPECT_EQ(other.Close(), 0);
}

TEST_F(FilesTest, AFullDiskIsReportedByTheOperationThatMeetsIt) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  {
    TextFile t;
    t.Assign(fs(), "/dev/full");
    ASSERT_EQ(t.Rewrite(), 0);
    EXPECT_EQ(t.WriteLine("kurz"), 0);  // still in the buffer
    EXPECT_EQ(t.Flush(), 101);
    EXPECT_EQ(t.WriteLine("kurz"), 0);
    EXPECT_EQ(t.Close(), 101);
  }
  {
    TextFile t;
    t.Assign(fs(), "/dev/full");
    ASSERT_EQ(t.Append(), 0);
    EXPECT_EQ(t.Write(std::string(20000, 'x')), 101);  // the buffer filled and failed
    EXPECT_EQ(t.Close(), 0);                            // nothing is held back any more
  }
  {
    RecordFile r;
    r.Assign(fs(), "/dev/full");
    ASSERT_EQ(r.Reset(45), 0);
    char rec[45] = {};
    EXPECT_EQ(r.Write(rec), 0);
    EXPECT_EQ(r.Close(), 101);
    ASSERT_EQ(r.Reset(45), 0);
    EXPECT_EQ(r.Write(rec), 0);
    EXPECT_EQ(r.Seek(0), 0);
    EXPECT_EQ(r.Truncate(), 101);  // the write-back before the cut fails
    EXPECT_EQ(r.Close(), 0);
  }
}

// ---- Names -------------------------------------------------------------------

TEST_F(FilesTest, NamesMatchExistingFilesWithoutRegardToCase) {
  std::filesystem::create_directory(tm_.Path("Daten"));
  Write("PiepOmat.CFG", "COMPORT=2\r\n");
  Write("Daten/TeleBuch.dat", "");
  struct Case {
    const char* name;
    std::string host;
  };
  const Case cases[] = {
      {"PIEPOMAT.cfg", tm_.Path("PiepOmat.CFG")},
      {"piepomat.cfg", tm_.Path("PiepOmat.CFG")},
      {"daten/TELEBUCH.DAT", tm_.Path("Daten/TeleBuch.dat")},
      {"DATEN/neu.dat", tm_.Path("Daten/neu.dat")},         // new file, name as given
      {"fehlt/Neu.DAT", tm_.Path("fehlt/Neu.DAT")},         // nothing matched, as given
      {"", tm_.dir()},
  };
  for (const Case& c : cases) EXPECT_EQ(fs().Resolve(c.name), c.host) << c.name;
  // An absolute name is matched component by component too.
  std::string upper = tm_.Path("DATEN/telebuch.DAT");
  EXPECT_EQ(fs().Resolve(upper), tm_.Path("Daten/TeleBuch.dat"));

  TextFile t;
  t.Assign(fs(), "PIEPOMAT.CFG");
  ASSERT_EQ(t.Reset(), 0);
  std::string line;
  EXPECT_EQ(t.ReadLine(line), 0);
  EXPECT_EQ(line, "COMPORT=2");
}

TEST_F(FilesTest, AnExactMatchWinsAndNewFilesKeepTheGivenName) {
  Write("a.txt", "klein");
  Write("A.TXT", "gross");
  EXPECT_EQ(fs().Resolve("A.TXT"), tm_.Path("A.TXT"));
  EXPECT_EQ(fs().Resolve("a.txt"), tm_.Path("a.txt"));

  Write("Alt.Log", "x\r\n");
  TextFile t;
  t.Assign(fs(), "ALT.LOG");
  ASSERT_EQ(t.Rewrite(), 0);  // overwrites the existing file, makes no second one
  ASSERT_EQ(t.WriteLine("neu"), 0);
  ASSERT_EQ(t.Close(), 0);
  TextFile n;
  n.Assign(fs(), "Neu.Txt");
  ASSERT_EQ(n.Rewrite(), 0);
  ASSERT_EQ(n.Close(), 0);
  EXPECT_EQ(Read("Alt.Log"), "neu\r\n");
  const std::vector<std::string> expected = {"A.TXT", "Alt.Log", "Neu.Txt", "a.txt"};
  EXPECT_EQ(Names(), expected);
}

// ---- Permissions -------------------------------------------------------------

TEST_F(FilesTest, OwnerOnlyMakesANewFileReadableByItsOwnerAlone) {
  mode_t old = ::umask(022);
  Write("da.cfg", "x");
  ::chmod(tm_.Path("da.cfg").c_str(), 0644);
  struct Case {
    const char* name;
    bool owner_only;
    mode_t mode;
  };
  const Case cases[] = {
      {"neu.cfg", true, 0600},
      {"offen.txt", false, 0644},
      {"da.cfg", true, 0644},  // an existing file keeps its permissions
  };
  for (const Case& c : cases) {
    TextFile t;
    t.Assign(fs(), c.name);
    ASSERT_EQ(t.Rewrite(c.owner_only), 0) << c.name;
    ASSERT_EQ(t.WriteLine("PIN=1234"), 0);
    ASSERT_EQ(t.Close(), 0);
    EXPECT_EQ(ModeOf(c.name), c.mode) << c.name;
  }
  ::umask(old);
}

// ---- Devices -------------------------------------------------------------------

TEST(DeviceTest, DeviceNamesAreKnownInAnyCaseWithOrWithoutColon) {
  struct Case {
    const char* name;
    DeviceKind kind;
  };
  const Case cases[] = {
      {"NUL", DeviceKind::kNull},      {"nul", DeviceKind::kNull},
      {"Nul:", DeviceKind::kNull},     {"PRN", DeviceKind::kPrinter},
      {"prn:", DeviceKind::kPrinter},  {"LPT1", DeviceKind::kPrinter},
      {"lpt2:", DeviceKind::kPrinter}, {"Lpt3", DeviceKind::kPrinter},
      {"LPT4", DeviceKind::kFile},     {"NIL", DeviceKind::kFile},
      {"NUL.TXT", DeviceKind::kFile},  {"NULL", DeviceKind::kFile},
      {"dir/NUL", DeviceKind::kFile},  {"", DeviceKind::kFile},
  };
  for (const Case& c : cases) EXPECT_EQ(DeviceOf(c.name), c.kind) << c.name;
}

TEST_F(FilesTest, NulSwallowsWritesAndReadsAsEmpty) {
  TextFile t;
  t.Assign(fs(), "nul:");
  EXPECT_EQ(fs().Resolve("nul:"), "/dev/null");
  ASSERT_EQ(t.Rewrite(), 0);
  EXPECT_EQ(t.WriteLine("Telefonbuch"), 0);
  EXPECT_EQ(t.Write(std::string(10000, '=')), 0);
  EXPECT_EQ(t.Close(), 0);
  ASSERT_EQ(t.Reset(), 0);
  EXPECT_TRUE(t.Eof());
  EXPECT_EQ(t.Close(), 0);
  EXPECT_TRUE(Names().empty());  // no file called NUL appeared
}

// A printer named like a modem port would write past the port's lock.  The
// ports here: COM1, a link in the folder to one pseudo-terminal, and the
// device of COM2 named by its path as the PC has it without a link.
TEST_F(FilesTest, ASerialPortIsKnownByItsNameAndByItsDevice) {
  const int port = ::posix_openpt(O_RDWR | O_NOCTTY);
  const int other = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(port, 0);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::grantpt(port) | ::unlockpt(port) | ::grantpt(other) | ::unlockpt(other), 0);
  const std::string line = ::ptsname(port);
  const std::string other_line = ::ptsname(other);
  std::filesystem::create_symlink(line, tm_.Path("COM1"));
  std::filesystem::create_symlink(line, tm_.Path("MODEM"));
  std::filesystem::create_symlink(other_line, tm_.Path("ANDERES"));
  Write("LISTE.TXT", "alt");
  fs().serial_ports = {tm_.Path("COM1"), other_line};
  // Another node of the first line's device, where this user may make one.
  std::string node;
  struct stat st {};
  if (::stat(line.c_str(), &st) == 0 && ::mknod(tm_.Path("KNOTEN").c_str(), S_IFCHR | 0600, st.st_rdev) == 0) {
    node = "KNOTEN";
  }

  struct Case {
    std::string name;
    bool port;
  };
  std::vector<Case> cases = {
      {"COM1", true},         {"com3:", true},      {"Com4", true},    {"COM2", true},
      {"modem", true},        {line, true},         {"ANDERES", true}, {other_line, true},
      {"COM5", false},        {"COM", false},       {"COM1X", false},  {"LISTE.TXT", false},
      {"NEU.TXT", false},     {"PRN", false},       {"NUL", false},    {"/dev/null", false},
  };
  if (!node.empty()) cases.push_back({node, true});
  for (const Case& c : cases) EXPECT_EQ(IsSerialPort(fs(), c.name), c.port) << c.name;
  fs().serial_ports.clear();
  EXPECT_FALSE(IsSerialPort(fs(), "MODEM"));  // a terminal that is no port of the program
  EXPECT_TRUE(IsSerialPort(fs(), "COM1"));
  ::close(port);
  ::close(other);
}

std::string ReadHostFile(const std::string& path) {
  std::string bytes;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
    std::fclose(f);
  }
  return bytes;
}

// Points PATH at a directory of the test's own for the spooler lookup.
class PrinterTest : public FilesTest {
 protected:
  void SetUp() override {
    const char* path = std::getenv("PATH");
    saved_path_ = path != nullptr ? path : "";
    bin_ = tm_.Path("bin");
    std::filesystem::create_directory(bin_);
    ::setenv("PATH", bin_.c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", saved_path_.c_str(), 1); }
  void FakeSpooler(const std::string& script) {
    std::string lp = bin_ + "/lp";
    tm_.WriteFile("bin/lp", "#!/bin/sh\nPATH=/usr/bin:/bin\n" + script + "\n");
    ::chmod(lp.c_str(), 0755);
  }

  std::string saved_path_;
  std::string bin_;
};

TEST_F(PrinterTest, WithoutASpoolerThePrinterIsADeviceFault) {
  for (const char* name : {"PRN", "lpt1", "LPT2:"}) {
    TextFile t;
    t.Assign(fs(), name);
    EXPECT_EQ(t.Rewrite(), 160) << name;
    EXPECT_FALSE(t.IsOpen());
    EXPECT_EQ(t.Write("x"), 103);
  }
  EXPECT_EQ(Names(), std::vector<std::string>{"bin"});  // no file named PRN
}

TEST_F(PrinterTest, TheListingGoesToTheSpoolerUnchanged) {
  FakeSpooler("cat > '" + tm_.Path("job") + "'\necho 'request id is x-1' ; echo fehler >&2");
  std::string expected;
  TextFile t;
  t.Assign(fs(), "LPT1:");
  ASSERT_EQ(t.Rewrite(), 0);
  for (int i = 0; i < 500; ++i) {
    std::string line = "     | " + std::to_string(i) + " \x84\x94\x81";
    ASSERT_EQ(t.WriteLine(line), 0);
    expected += line + "\r\n";
  }
  ASSERT_EQ(t.WriteLine("\x0C"), 0);
  expected += "\x0C\r\n";
  EXPECT_EQ(t.Close(), 0);  // waits for the spooler
  EXPECT_EQ(Read("job"), expected);
}

// A listing for people is written in the host's encoding; the codes below
// 80h (CR LF, the form feed) are layout and stay.
TEST_F(PrinterTest, AListingInTheHostEncodingReachesFileAndSpoolerAsUtf8) {
  FakeSpooler("cat > '" + tm_.Path("job") + "'");
  const std::string expected = "| Anna M\xC3\xBCller \xE2\x95\x90 \xC3\x9F\r\n\x0C\r\n";
  for (const char* name : {"liste.txt", "PRN"}) {
    TextFile t;
    t.Assign(fs(), name);
    t.WriteInHostEncoding();
    ASSERT_EQ(t.Rewrite(), 0) << name;
    ASSERT_EQ(t.WriteLine("| Anna M\x81ller \xCD \xE1"), 0);
    ASSERT_EQ(t.WriteLine("\x0C"), 0);
    EXPECT_EQ(t.Close(), 0);
  }
  EXPECT_EQ(Read("liste.txt"), expected);
  EXPECT_EQ(Read("job"), expected);
  // Without it a file keeps the program's CP437 bytes.
  TextFile plain;
  plain.Assign(fs(), "plain.txt");
  ASSERT_EQ(plain.Rewrite(), 0);
  ASSERT_EQ(plain.WriteLine("M\x81ller"), 0);
  EXPECT_EQ(plain.Close(), 0);
  EXPECT_EQ(Read("plain.txt"), "M\x81ller\r\n");
}

// Host paths shown on the console: UTF-8 where the whole path is valid
// UTF-8, else its bytes taken as CP437.
TEST(HostTextTest, PathsBecomeCp437) {
  struct Case {
    const char* name;
    std::string host;
    std::string cp437;
  };
  const std::vector<Case> cases = {
      {"ascii", "/home/anna/piepomat/PiepOmat", "/home/anna/piepomat/PiepOmat"},
      {"umlauts", "/home/j\xC3\xBCrgen/Pr\xC3\xBC" "fung", "/home/j\x81rgen/Pr\x81" "fung"},
      {"no cp437 character", "/tmp/\xE2\x82\xAC/x", "/tmp/?/x"},
      {"latin-1 bytes are no utf-8", "/home/j\xFCrgen", "/home/j\xFCrgen"},
      {"cp437 bytes stay", "/home/j\x81rgen", "/home/j\x81rgen"},
      {"cut-off sequence", "/a\xC3", "/a\xC3"},
      {"overlong form", "/a\xC0\xAF", "/a\xC0\xAF"},
      {"four-byte character", "/a\xF0\x9F\x98\x80", "/a?"},
  };
  for (const Case& c : cases) EXPECT_EQ(HostTextToCp437(c.host), c.cp437) << c.name;
}

TEST_F(PrinterTest, ASpoolerThatRefusesTheJobIsADeviceFault) {
  // Exits at once without reading: the writes meet a closed pipe, which
  // must not end the program by SIGPIPE.
  FakeSpooler("exit 1");
  TextFile t;
  t.Assign(fs(), "PRN");
  ASSERT_EQ(t.Rewrite(), 0);
  ::usleep(50000);
  int first_error = 0;
  for (int i = 0; i < 100 && first_error == 0; ++i) first_error = t.Write(std::string(1000, 'x'));
  EXPECT_EQ(first_error, 160);
  EXPECT_EQ(t.Close(), 160);
}

// A spooler that hangs holds the program up until the time limit or an ESC,
// then it is ended with its own children and reaped, and the listing
// counts as a failed printer.  One never reads (the pipe fills after 64
// KiB); the other reads the whole listing and then never ends.
TEST_F(PrinterTest, AHangingSpoolerIsGivenUpAtTheLimitOrByEscAndReaped) {
  std::string listing;
  for (int i = 0; listing.size() < 100000; ++i) listing += "     | " + std::to_string(i) + " | Eintrag\r\n";
  listing += "danach\r\n";
  const std::string reader = "head -c " + std::to_string(listing.size()) + " <&3 > job; touch gelesen; sleep 600";
  struct Case {
    const char* what;
    std::string script;
    bool reads;
    bool by_esc;
  };
  const Case cases[] = {
      {"never reads, limit", "sleep 600", false, false},
      {"never reads, ESC", "sleep 600", false, true},
      {"never ends, limit", reader, true, false},
      {"never ends, ESC", reader, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(tm_.Path("job"));
    std::filesystem::remove(tm_.Path("gelesen"));
    // The script waits for its own child, which must go with it.  (A child
    // in the background reads /dev/null unless given the listing itself.)
    FakeSpooler("cd '" + tm_.dir() + "'; exec 3<&0; echo $$ > lp.pid; (" + c.script +
                ") & echo $! > kind.pid; wait");
    fs().spooler_limit_ms = c.by_esc ? 120000 : 300;
    TextFile t;
    t.Assign(fs(), "PRN");
    ASSERT_EQ(t.Rewrite(), 0);
    // The ESC comes while the program waits for the spooler.
    if (c.by_esc && !c.reads) tm_.Type("x\x1B");
    EXPECT_EQ(t.Write(listing), c.reads ? 0 : 160);
    if (!c.reads) {
      ASSERT_EQ(t.WriteLine("noch"), 0);
      EXPECT_EQ(t.Flush(), 160);  // a given-up spooler fails at once
    } else {
      EXPECT_EQ(t.Flush(), 0);
      for (int i = 0; i < 1000 && !tm_.FileExists("gelesen"); ++i) ::usleep(10000);
      EXPECT_TRUE(Read("job") == listing) << Read("job").size();
      if (c.by_esc) tm_.Type("x\x1B");
    }
    EXPECT_EQ(t.Close(), 160);
    // The spooler is reaped by the time Close returns; its child, killed
    // with it, is left to init, which may take its time to reap it.
    const pid_t spooler = std::atoi(Read("lp.pid").c_str());
    const pid_t child = std::atoi(Read("kind.pid").c_str());
    ASSERT_GT(spooler, 0);
    ASSERT_GT(child, 0);
    const bool reaped = ::kill(spooler, 0) != 0 && errno == ESRCH;
    EXPECT_TRUE(reaped);
    if (!reaped) ::kill(-spooler, SIGKILL);  // nothing of it outlives the test
    bool child_ended = false;
    for (int i = 0; i < 500 && !child_ended; ++i) {
      const std::string stat = ReadHostFile("/proc/" + std::to_string(child) + "/stat");
      const std::size_t paren = stat.rfind(')');
      child_ended = stat.empty() || (paren != std::string::npos && stat.compare(paren, 3, ") Z") == 0);
      if (!child_ended) ::usleep(10000);
    }
    EXPECT_TRUE(child_ended);
    // The ESC was the wait's; the key before it stays for the program.
    if (c.by_esc) {
      EXPECT_TRUE(tm_.machine().KeyPressed());
      EXPECT_EQ(tm_.machine().ReadKey(), 'x');
      EXPECT_FALSE(tm_.machine().KeyPressed());
    }
  }
}

// ---- Record files ----------------------------------------------------------------

std::string Record(int i) {
  std::string r(45, '\0');
  std::string text = "Eintrag " + std::to_string(i);
  r.replace(0, text.size(), text);
  r[44] = static_cast<char>(i & 0xFF);
  return r;
}

TEST_F(FilesTest, RecordsAreCountedWholeAndAPartialRecordFailsToRead) {
  Write("telebuch.dat", Record(0) + Record(1) + std::string(10, 'z'));
  RecordFile r;
  r.Assign(fs(), "TELEBUCH.DAT");
  ASSERT_EQ(r.Reset(45), 0);
  std::int32_t n = -1;
  ASSERT_EQ(r.FileSize(n), 0);
  EXPECT_EQ(n, 2);
  char rec[45];
  bool end = true;
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(r.Eof(end), 0);
    EXPECT_FALSE(end);
    ASSERT_EQ(r.Read(rec), 0);
    EXPECT_EQ(std::string(rec, 45), Record(i));
  }
  ASSERT_EQ(r.Eof(end), 0);
  EXPECT_FALSE(end);  // the trailing 10 bytes are still ahead
  std::memset(rec, '.', sizeof rec);
  EXPECT_EQ(r.Read(rec), 100);
  // Only what the file holds is read; the rest of the record is untouched.
  EXPECT_EQ(std::string(rec, 45), std::string(10, 'z') + std::string(35, '.'));
  ASSERT_EQ(r.Eof(end), 0);
  EXPECT_TRUE(end);  // so a sequential pass stops here
  EXPECT_EQ(r.Read(rec), 100);
  EXPECT_EQ(r.Seek(5), 0);
  EXPECT_EQ(r.Read(rec), 100);
  EXPECT_EQ(r.Close(), 0);
}

TEST_F(FilesTest, SeekPositionsAtRecordsAndWritingAppendsOrOverwrites) {
  RecordFile r;
  r.Assign(fs(), "r.dat");
  ASSERT_EQ(r.Rewrite(45), 0);
  std::int32_t n = -1;
  bool end = false;
  ASSERT_EQ(r.FileSize(n), 0);
  EXPECT_EQ(n, 0);
  ASSERT_EQ(r.Eof(end), 0);
  EXPECT_TRUE(end);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(r.Write(Record(i).data()), 0);
  ASSERT_EQ(r.FilePos(n), 0);
  EXPECT_EQ(n, 3);
  ASSERT_EQ(r.Seek(1), 0);
  ASSERT_EQ(r.FilePos(n), 0);
  EXPECT_EQ(n, 1);
  ASSERT_EQ(r.Write(Record(7).data()), 0);
  char rec[45];
  ASSERT_EQ(r.Read(rec), 0);
  EXPECT_EQ(std::string(rec, 45), Record(2));
  EXPECT_EQ(r.Seek(-1), 156);
  ASSERT_EQ(r.Seek(1), 0);
  ASSERT_EQ(r.Read(rec), 0);
  EXPECT_EQ(std::string(rec, 45), Record(7));
  ASSERT_EQ(r.Close(), 0);
  EXPECT_EQ(Read("r.dat"), Record(0) + Record(7) + Record(2));

  // Reset keeps the contents; writing beyond the end leaves zero bytes between.
  ASSERT_EQ(r.Reset(45), 0);
  ASSERT_EQ(r.Seek(4), 0);
  ASSERT_EQ(r.Write(Record(4).data()), 0);
  ASSERT_EQ(r.FileSize(n), 0);
  EXPECT_EQ(n, 5);
  ASSERT_EQ(r.Close(), 0);
  EXPECT_EQ(Read("r.dat"), Record(0) + Record(7) + Record(2) + std::string(45, '\0') + Record(4));
}

TEST_F(FilesTest, TruncateCutsAtThePositionAndWritesPendingRecordsFirst) {
  RecordFile r;
  r.Assign(fs(), "r.dat");
  ASSERT_EQ(r.Rewrite(45), 0);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(r.Write(Record(i).data()), 0);
  ASSERT_EQ(r.Seek(0), 0);
  ASSERT_EQ(r.Write(Record(9).data()), 0);
  ASSERT_EQ(r.Seek(2), 0);
  ASSERT_EQ(r.Truncate(), 0);
  EXPECT_EQ(Read("r.dat"), Record(9) + Record(1));  // on disk at once
  std::int32_t n = -1;
  ASSERT_EQ(r.FileSize(n), 0);
  EXPECT_EQ(n, 2);
  bool end = false;
  ASSERT_EQ(r.Eof(end), 0);
  EXPECT_TRUE(end);
  char rec[45];
  EXPECT_EQ(r.Read(rec), 100);
  ASSERT_EQ(r.Seek(0), 0);
  ASSERT_EQ(r.Truncate(), 0);
  EXPECT_EQ(Read("r.dat"), "");
  ASSERT_EQ(r.Write(Record(5).data()), 0);
  ASSERT_EQ(r.Close(), 0);
  EXPECT_EQ(Read("r.dat"), Record(5));
}

TEST_F(FilesTest, MovingEveryRecordDownOnePlaceGivesExactBytes) {
  // The delete of entry 1 in a large phone book: read i, store at i - 1,
  // then cut off the last record.  Crosses many windows in both directions.
  const int kCount = 30000;
  std::string bytes;
  for (int i = 0; i < kCount; ++i) bytes += Record(i);
  Write("telebuch.dat", bytes);
  RecordFile r;
  r.Assign(fs(), "telebuch.dat");
  ASSERT_EQ(r.Reset(45), 0);
  char rec[45];
  for (int i = 1; i < kCount; ++i) {
    ASSERT_EQ(r.Seek(i), 0);
    ASSERT_EQ(r.Read(rec), 0);
    ASSERT_EQ(r.Seek(i - 1), 0);
    ASSERT_EQ(r.Write(rec), 0);
  }
  ASSERT_EQ(r.Seek(kCount - 1), 0);
  ASSERT_EQ(r.Truncate(), 0);
  ASSERT_EQ(r.Close(), 0);
  EXPECT_EQ(Read("telebuch.dat"), bytes.substr(45));

  // A sequential pass reads them all back in order.
  ASSERT_EQ(r.Reset(45), 0);
  bool end = false;
  int i = 1;
  for (;;) {
    ASSERT_EQ(r.Eof(end), 0);
    if (end) break;
    ASSERT_EQ(r.Read(rec), 0);
    ASSERT_EQ(std::string(rec, 45), Record(i)) << i;
    ++i;
  }
  EXPECT_EQ(i, kCount);
}

TEST_F(FilesTest, LargeRecordsBypassTheWindowAndStayConsistent) {
  const std::size_t kSize = 40000;
  std::string a(kSize, 'a'), b(kSize, 'b');
  RecordFile r;
  r.Assign(fs(), "gross.dat");
  ASSERT_EQ(r.Rewrite(kSize), 0);
  ASSERT_EQ(r.Write(a.data()), 0);
  ASSERT_EQ(r.Write(b.data()), 0);
  ASSERT_EQ(r.Seek(0), 0);
  std::string got(kSize, '?');
  ASSERT_EQ(r.Read(got.data()), 0);
  EXPECT_EQ(got, a);
  ASSERT_EQ(r.Read(got.data()), 0);
  EXPECT_EQ(got, b);
  EXPECT_EQ(r.Read(got.data()), 100);
  ASSERT_EQ(r.Close(), 0);
  EXPECT_EQ(Read("gross.dat"), a + b);
}

// ---- The program's end ---------------------------------------------------------

TEST_F(FilesTest, OpenFilesReachTheDiskAtTheProgramsEnd) {
  struct Case {
    const char* what;
    int exit_code;
    std::function<void(Machine&)> end;
  };
  const Case cases[] = {
      {"halt", 0, [](Machine& m) { m.Halt(0); }},
      {"run-time error", 201, [](Machine& m) { m.RunError(201); }},
      {"SIGTERM at the next safe point", 143,
       [](Machine& m) {
         m.RequestEnd(143);
         m.Delay(1);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestMachine tm;
    TextFile log;
    RecordFile book;
    int code = tm.Run([&] {
      log.Assign(tm.machine().files, "PiepOmat.LOG");
      ASSERT_EQ(log.Rewrite(), 0);
      ASSERT_EQ(log.WriteLine(" > 07.03.1995 09.05:03 $ : Scallnr (1234567)"), 0);
      book.Assign(tm.machine().files, "telebuch.dat");
      ASSERT_EQ(book.Rewrite(45), 0);
      ASSERT_EQ(book.Write(Record(1).data()), 0);
      c.end(tm.machine());
    });
    EXPECT_EQ(code, c.exit_code);
    EXPECT_FALSE(log.IsOpen());
    EXPECT_EQ(tm.ReadFile("PiepOmat.LOG"), " > 07.03.1995 09.05:03 $ : Scallnr (1234567)\r\n");
    EXPECT_EQ(tm.ReadFile("telebuch.dat"), Record(1));
  }
}

TEST(FileLifetimeTest, AFileMayOutliveItsFileSystem) {
  TextFile t;
  RecordFile r;
  {
    TestMachine tm;
    {
      FileSystem fs(tm.dir(), tm.machine().files.disk());
      t.Assign(fs, "a.txt");
      ASSERT_EQ(t.Rewrite(), 0);
      ASSERT_EQ(t.WriteLine("x"), 0);
      r.Assign(fs, "b.dat");
      ASSERT_EQ(r.Rewrite(1), 0);
      ASSERT_EQ(r.Write("y"), 0);
    }  // the file system closes both
    EXPECT_FALSE(t.IsOpen());
    EXPECT_FALSE(r.IsOpen());
    EXPECT_EQ(tm.ReadFile("a.txt"), "x\r\n");
    EXPECT_EQ(tm.ReadFile("b.dat"), "y");
  }
  EXPECT_EQ(t.Reset(), 102);  // no longer assigned to a file system
}

}  // namespace
}  // namespace platform
