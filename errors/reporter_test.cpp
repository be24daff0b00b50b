/*
 * Checks the run-time error report from the outside: a program body runs inside a virtual test
 * machine, installs the reporter, then ends normally or with an error, and the exit code,
 * error.log and the console are compared with what is expected. The fixture drives most cases
 * through one fixed error address so that whole reports can be compared literally, while cases
 * needing several machines or special options build their own. Installing resets the reporter, so
 * the title and internal code have to be set after it, inside the running body. The last tests
 * call the hex formatter and the message table directly, without a machine.
 */
#include "errors/reporter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "machine/dos_error.h"
#include "testing/test_machine.h"

namespace errors {
namespace {

using platform::TestMachine;

// Pure ASCII, so its byte count equals its screen columns; the window test relies on that when it
// cuts the text at column 41.
const std::string kClosing = "Bitte lassen Sie eine Kopie dieser Meldung dem Programmierer zukommen.";

// Gives the exact bytes of the log: every line, the last one too, ends in CR LF.
std::string Log(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\r\n";
  return out;
}

class ReporterTest : public ::testing::Test {
 protected:
  platform::Machine& machine() { return tm_.machine(); }

  // The program ends by a run-time error at a known location, so the
  // report can be compared whole.
  int EndWithError(int number, platform::ErrorAddress where = {0x0bab, 0x0502}) {
    // Run hands back the exit code the program ended with, after the exit hooks have had their
    // turn, so a hook can still change it.
    return tm_.Run([&] {
      InstallErrorReporter(machine(), reporter_);
      // Runs after the install, which empties the title and zeroes the internal code; anything set
      // earlier would be lost.
      setup_();
      machine().exit_code = number;
      // The address is what marks the end as a run-time error. An exit code alone does not:
      // Halt(3) without an address leaves no report.
      machine().error_addr = where;
      machine().Halt(number);
    });
  }
  // Console rows count from 1, so Screen(3) returns rows 1 to 3 at indexes 0 to 2.
  std::vector<std::string> Screen(int rows) {
    std::vector<std::string> out;
    for (int y = 1; y <= rows; ++y) out.push_back(tm_.console().RowTextUtf8(y));
    return out;
  }
  // Pads to the full 80 columns a console row reads back as. The text must not exceed 80 bytes,
  // because the unsigned subtraction would wrap to a huge count.
  static std::string Row(const std::string& text) { return text + std::string(80 - text.size(), ' '); }

  std::string program() const { return "Programm    : " + tm_.Path("PIEPOMAT.EXE"); }

  TestMachine tm_;
  Reporter reporter_;
  // Does nothing unless a test replaces it before calling EndWithError.
  std::function<void()> setup_ = [] {};
};

TEST_F(ReporterTest, TheReportWithTitleGoesToScreenAndFileLineByLine) {
  setup_ = [&] { reporter_.ProgramTitle = "PiepOmat 1.03"; };
  EXPECT_EQ(EndWithError(201), 201);
  const std::vector<std::string> lines = {
      "",
      "!!! ERROR !!!",
      "",
      "ID          : PiepOmat 1.03",
      program(),
      "Adresse     : 0bab:0502",
      "",
      "Runtime Error 201: Range check error.",
      "",
      kClosing,
  };
  EXPECT_EQ(tm_.ReadFile("error.log"), Log(lines));
  std::vector<std::string> rows;
  for (const auto& l : lines) rows.push_back(Row(l));
  // The line break after the tenth line moves the cursor to an empty row 11, hence one row more
  // than the log has lines.
  rows.push_back(Row(""));
  EXPECT_EQ(Screen(11), rows);
  EXPECT_EQ(tm_.console().WhereY(), 11);
  EXPECT_EQ(tm_.console().WhereX(), 1);
  EXPECT_FALSE(machine().error_addr.has_value());  // cleared by the report
}

TEST_F(ReporterTest, OptionalLinesComeOnlyWhenTheyHaveSomethingToSay) {
  struct Case {
    const char* what;
    int number;
    std::int32_t internal;
    platform::ErrorAddress where;
    std::vector<std::string> middle;  // between the Programm line and the closing
  };
  // Number 153 has no message, so the whole "Runtime Error" line drops out and two empty lines
  // meet before the closing. Its address 0000:0000 is still printed, since a zero address counts
  // as present. An internal code of 0 drops its line, while -7 is printed with its sign.
  const Case cases[] = {
      {"no title, file not found", 2, 0, {0x0012, 0x00ab},
       {"Adresse     : 0012:00ab", "", "Runtime Error 2: File not found."}},
      {"number without a message", 153, 0, {0, 0}, {"Adresse     : 0000:0000", ""}},
      {"internal code", 216, -7, {0xffff, 0xfedc},
       {"Adresse     : ffff:fedc", "Internal    : -7", "", "Runtime Error 216: General Protection fault."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh machine for each case, so that error.log starts out absent and holds one report
    // only.
    TestMachine tm;
    Reporter reporter;
    int code = tm.Run([&] {
      InstallErrorReporter(tm.machine(), reporter);
      reporter.InternalCode = c.internal;
      tm.machine().exit_code = c.number;
      tm.machine().error_addr = c.where;
      tm.machine().Halt(c.number);
    });
    EXPECT_EQ(code, c.number);
    std::vector<std::string> lines = {"", "!!! ERROR !!!", "", "Programm    : " + tm.Path("PIEPOMAT.EXE")};
    lines.insert(lines.end(), c.middle.begin(), c.middle.end());
    lines.push_back("");
    lines.push_back(kClosing);
    EXPECT_EQ(tm.ReadFile("error.log"), Log(lines));
  }
}

// The program's path is a host path that may be longer than 255
// characters: the report names it whole, on the screen and in error.log.
TEST(ReporterLongPathTest, NamesAProgramDeeperThan255CharactersWhole) {
  platform::TestMachineOptions options;
  // 150 + 1 + 150 + 1 + 12 gives 314 characters, past the limit of a counted string, while each
  // folder name alone stays below the 255 bytes common file systems allow.
  options.program_name = std::string(150, 'a') + "/" + std::string(150, 'b') + "/PIEPOMAT.EXE";
  TestMachine tm(options);
  Reporter reporter;
  tm.Run([&] {
    InstallErrorReporter(tm.machine(), reporter);
    tm.machine().RunError(201);
  });
  const std::string line = "Programm    : " + tm.Path(options.program_name);
  EXPECT_NE(tm.ReadFile("error.log").find(line + "\r\n"), std::string::npos) << tm.ReadFile("error.log");
  // The long path wraps over several rows. Joining the rows without a separator puts it together
  // again, as every wrapped row is filled to its last column.
  std::string rows;
  for (int y = 1; y <= 25; ++y) rows += tm.console().RowTextUtf8(y);
  EXPECT_NE(rows.find(line), std::string::npos) << rows;
}

TEST_F(ReporterTest, ARunTimeErrorEndsWithItsNumberThroughTheExitChain) {
  std::vector<std::string> ran;
  int code = tm_.Run([&] {
    // Set before the install, so that the reporter finds it in exit_proc and remembers it as the
    // next hook.
    machine().exit_proc = [&] { ran.push_back("serial driver"); };
    InstallErrorReporter(machine(), reporter_);
    reporter_.ProgramTitle = "TKW-CFG 1.00";
    machine().RunError(201);
  });
  EXPECT_EQ(code, 201);
  EXPECT_EQ(ran, std::vector<std::string>{"serial driver"});  // the earlier hook ran after the report
  std::string log = tm_.ReadFile("error.log");
  // RunError supplies its own address here, so the pattern accepts any four hex digits on either
  // side of the colon. The match covers the whole file, which rules out a second report.
  std::regex report(
      "\r\n!!! ERROR !!!\r\n\r\nID          : TKW-CFG 1\\.00\r\nProgramm    : [^\r]*PIEPOMAT\\.EXE\r\n"
      "Adresse     : [0-9a-f]{4}:[0-9a-f]{4}\r\n\r\nRuntime Error 201: Range check error\\.\r\n\r\n" +
      kClosing + "\r\n");
  EXPECT_TRUE(std::regex_match(log, report)) << log;
}

TEST_F(ReporterTest, ANormalEndReportsNothing) {
  struct Case {
    const char* what;
    int code;
    std::function<void(platform::Machine&)> end;
  };
  // Halt(3) is the telling case: a nonzero exit code without an error address is still a normal
  // end.
  const Case cases[] = {
      {"end of the body", 0, [](platform::Machine&) {}},
      {"halt with a code", 3, [](platform::Machine& m) { m.Halt(3); }},
      {"halt 0", 0, [](platform::Machine& m) { m.Halt(0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestMachine tm;
    Reporter reporter;
    // Shows that the reporter passes control on to the earlier hook even when it has nothing to
    // report.
    bool earlier_ran = false;
    int code = tm.Run([&] {
      tm.machine().exit_proc = [&] { earlier_ran = true; };
      InstallErrorReporter(tm.machine(), reporter);
      c.end(tm.machine());
    });
    EXPECT_EQ(code, c.code);
    EXPECT_TRUE(earlier_ran);
    EXPECT_FALSE(tm.FileExists("error.log"));
    EXPECT_EQ(tm.console().RowText(1), std::string(80, ' '));
  }
}

TEST_F(ReporterTest, TheReportIsAppendedToAnExistingLog) {
  // The old text must survive in front; the report's own leading empty line then separates the
  // two.
  tm_.WriteFile("error.log", "alter Bericht\r\n");
  EXPECT_EQ(EndWithError(5), 5);
  const std::vector<std::string> lines = {
      "",           "!!! ERROR !!!", "", program(), "Adresse     : 0bab:0502", "",
      "Runtime Error 5: File access denied.", "", kClosing};
  EXPECT_EQ(tm_.ReadFile("error.log"), "alter Bericht\r\n" + Log(lines));
}

TEST_F(ReporterTest, AnUnwritableLogStopsTheReportAfterItsFirstLine) {
  // A directory under the log's name makes opening the file fail on the host, which the program
  // sees as error 5, access denied.
  std::filesystem::create_directory(tm_.Path("error.log"));
  std::vector<std::string> ran;
  int code = tm_.Run([&] {
    machine().exit_proc = [&] { ran.push_back("serial driver"); };
    InstallErrorReporter(machine(), reporter_);
    reporter_.ProgramTitle = "PiepOmat 1.03";
    // Written without a line break, so the cursor stays in row 1 and the break of the first report
    // line takes it to row 2.
    machine().console.Write("Auswahl > ");
    machine().RunError(201);
  });
  EXPECT_EQ(code, 5);  // the failure of the log, not the original error
  EXPECT_EQ(ran, std::vector<std::string>{"serial driver"});  // the chain went on, once
  // Only the first (empty) report line reached the screen: its line break.
  EXPECT_EQ(Screen(3), (std::vector<std::string>{Row("Auswahl > "), Row(""), Row("")}));
  EXPECT_EQ(tm_.console().WhereY(), 2);
  EXPECT_TRUE(std::filesystem::is_directory(tm_.Path("error.log")));
}

// error.log on a full or write-protected disk: the program ends with the
// number of that failure after the report's first line, and the log holds
// nothing of the report.
TEST(ReporterOnAFaultyDiskTest, AFullOrWriteProtectedDiskStopsTheReportAfterItsFirstLine) {
  struct Case {
    const char* what;
    void (*fault)(platform::MemoryDisk&);
    int exit_code;
  };
  // Capping the capacity at what is already used leaves no room for a single byte, which ends in
  // 101, disk write error; write protection gives 150 instead.
  const Case cases[] = {
      {"full disk", [](platform::MemoryDisk& d) { d.SetCapacity(d.Used()); }, 101},
      {"write-protected disk", [](platform::MemoryDisk& d) { d.SetReadOnly(true); }, 150},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::TestMachineOptions options;
    options.memory_disk = true;
    TestMachine tm(options);
    Reporter reporter;
    // The fault is in place before the program starts, so the very first write to the log meets
    // it.
    c.fault(tm.memory_disk());
    const int code = tm.Run([&] {
      InstallErrorReporter(tm.machine(), reporter);
      reporter.ProgramTitle = "PiepOmat 1.03";
      tm.machine().console.Write("Auswahl > ");
      tm.machine().RunError(201);
    });
    EXPECT_EQ(code, c.exit_code);
    EXPECT_EQ(tm.console().WhereY(), 2);  // the first, empty line only
    EXPECT_EQ(tm.console().RowTextUtf8(2), std::string(80, ' '));
    EXPECT_EQ(tm.ReadFile("error.log"), "");
  }
}

TEST_F(ReporterTest, InsideASmallWindowTheReportScrollsThere) {
  setup_ = [&] {
    reporter_.ProgramTitle = "PiepOmat 1.03";
    // Fills the screen with dots, so that any character the report puts outside the window shows
    // up as a missing dot.
    for (int y = 1; y <= 25; ++y) {
      machine().console.GotoXY(1, y);
      machine().console.Write(std::string(80, '.'));
    }
    machine().console.SetWindow(20, 10, 60, 14);  // 41 columns, 5 rows
    machine().console.SetTextAttr(0x1F);
  };
  EXPECT_EQ(EndWithError(201), 201);
  // The closing line (70 characters) wraps inside the window; the last line
  // break leaves an empty row at the bottom.
  const std::vector<std::string> inside = {
      "Runtime Error 201: Range check error.    ",
      "                                         ",
      kClosing.substr(0, 41),
      kClosing.substr(41) + std::string(41 - (kClosing.size() - 41), ' '),
      "                                         ",
  };
  for (int i = 0; i < 5; ++i) {
    std::string row = tm_.console().RowText(10 + i);
    // Column 20 is index 19: 19 columns to the left, 41 inside and 20 to the right make up the 80.
    EXPECT_EQ(row.substr(19, 41), inside[static_cast<std::size_t>(i)]) << "row " << 10 + i;
    EXPECT_EQ(row.substr(0, 19), std::string(19, '.'));
    EXPECT_EQ(row.substr(60), std::string(20, '.'));
    // Holds for the empty bottom row too, so rows scrolled in take the current attribute.
    EXPECT_EQ(tm_.console().CellAt(20, 10 + i).attr, 0x1F);
  }
  EXPECT_EQ(tm_.console().RowText(9), std::string(80, '.'));
  EXPECT_EQ(tm_.console().RowText(15), std::string(80, '.'));
  // The file holds the lines, not the screen's wrapping.
  const std::vector<std::string> lines = {
      "", "!!! ERROR !!!", "", "ID          : PiepOmat 1.03", program(), "Adresse     : 0bab:0502", "",
      "Runtime Error 201: Range check error.", "", kClosing};
  EXPECT_EQ(tm_.ReadFile("error.log"), Log(lines));
}

TEST(ReporterInstallTest, InstallingRemembersTheHookAndResetsTheReporter) {
  TestMachine tm;
  Reporter reporter;
  // Leftover values that the install has to clear.
  reporter.ProgramTitle = "alt";
  reporter.InternalCode = 9;
  int earlier = 0;
  tm.machine().exit_proc = [&] { ++earlier; };
  InstallErrorReporter(tm.machine(), reporter);
  EXPECT_TRUE(reporter.ProgramTitle.empty());
  EXPECT_EQ(reporter.InternalCode, 0);
  ASSERT_TRUE(reporter.remembered_hook);
  reporter.remembered_hook();
  EXPECT_EQ(earlier, 1);
  // Running the reporter's hook puts the earlier one back first.
  platform::ExitHook hook = tm.machine().exit_proc;
  // With no error address set, the hook writes nothing and only restores exit_proc. It does not
  // call the earlier hook itself: the count is still 1 here and reaches 2 through the call below.
  hook();
  ASSERT_TRUE(tm.machine().exit_proc);
  tm.machine().exit_proc();
  EXPECT_EQ(earlier, 2);
  EXPECT_FALSE(tm.FileExists("error.log"));
}

TEST(HexTextTest, LowestDigitsInLowerCase) {
  struct Case {
    std::uint32_t value;
    std::uint8_t digits;
    const char* text;
  };
  // Higher digits are cut off (0xABCDEF in 4 digits gives "cdef"), missing ones are filled with
  // zeros even beyond the 8 a 32-bit value has, and 0 digits give an empty text.
  const Case cases[] = {
      {0, 4, "0000"},         {0x0bab, 4, "0bab"},       {0xABCDEF, 4, "cdef"},
      {0xFFFFFFFF, 8, "ffffffff"}, {0x12, 1, "2"},       {0x12, 0, ""},
      {0x1234, 10, "0000001234"},
  };
  for (const Case& c : cases) EXPECT_EQ(HexText(c.value, c.digits).str(), c.text) << c.value;
}

TEST(ErrorMessageTest, TheTableHoldsFortySixMessages) {
  int count = 0;
  for (int n = 0; n < 300; ++n) {
    strings::String m = ErrorMessage(n);
    if (m.empty()) continue;
    ++count;
    // The message is appended directly to the number, as in "Runtime Error 201" + ": Range check
    // error.", so each one must bring its own colon and space.
    EXPECT_EQ(m.view().substr(0, 2), ": ") << n;
    EXPECT_EQ(m.view().back(), '.') << n;
  }
  EXPECT_EQ(count, 46);
  EXPECT_EQ(ErrorMessage(158).str(), ": Sector Not Found.");
  EXPECT_EQ(ErrorMessage(216).str(), ": General Protection fault.");
  EXPECT_EQ(ErrorMessage(151).str(), ": Bad drive request struct length.");
  EXPECT_TRUE(ErrorMessage(153).empty());
  EXPECT_TRUE(ErrorMessage(0).empty());
}

// The names stand for the numbers a script sees as the exit code and the
// reporter prints; a misnumbered name would change both.
TEST(ErrorMessageTest, EachNamedNumberIsTheNumberOfItsMessage) {
  namespace dos = platform::dos;
  struct Case {
    int named;
    int number;
    const char* text;
  };
  const Case cases[] = {
      {dos::kFileNotFound, 2, ": File not found."},
      {dos::kPathNotFound, 3, ": Path not found."},
      {dos::kTooManyOpenFiles, 4, ": Too many open files."},
      {dos::kAccessDenied, 5, ": File access denied."},
      {dos::kInvalidHandle, 6, ": Invalid file handle."},
      {dos::kInvalidAccessCode, 12, ": Invalid file access code."},
      {dos::kDiskReadError, 100, ": Disk read error."},
      {dos::kDiskWriteError, 101, ": Disk write error."},
      {dos::kFileNotAssigned, 102, ": File not assigned."},
      {dos::kFileNotOpen, 103, ": File not open."},
      {dos::kFileNotOpenForInput, 104, ": File not open for input."},
      {dos::kFileNotOpenForOutput, 105, ": File not open for output."},
      {dos::kDiskWriteProtected, 150, ": Disk is write-protected."},
      {dos::kDriveNotReady, 152, ": Drive not ready."},
      {dos::kDiskSeekError, 156, ": Disk seek error."},
      {dos::kDeviceWriteFault, 160, ": Device write fault."},
      {dos::kGeneralProtectionFault, 216, ": General Protection fault."},
  };
  for (const Case& c : cases) {
    // Name and number are compared first, then the text is looked up by the name, so a wrong
    // constant and a wrong table entry fail separately.
    EXPECT_EQ(c.named, c.number) << c.text;
    EXPECT_EQ(ErrorMessage(c.named).str(), c.text) << c.number;
  }
  // Checked apart from the table, because 0 has no message.
  EXPECT_EQ(dos::kNoError, 0);
}

}  // namespace
}  // namespace errors
