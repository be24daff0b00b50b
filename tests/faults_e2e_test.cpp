// Faults from outside, end to end: a signal in every phase of a call, a log
// on a full or write-protected disk, a phone book, error.log or settings
// file that cannot be written or read.  After each, the files are whole:
// the old ones or complete new ones, never a half-written line or record.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <strings.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "phonebook/phonebook_entry.h"
#include "tests/crlf_lines.h"
#include "tests/vt_harness.h"

namespace e2e {
namespace {

constexpr char kConfig[] =
    "COMPORT=1\r\nCOMBAUD=2400\r\nMODEMWAHL=ATDT\r\nS_WARTE=0\r\nA_WARTE=0\r\n"
    "EIG_SCALL=7654321\r\nPIN=1234\r\n";

const std::vector<std::string> kQuickModem = {"--pause-ms=0", "--answer-delay-ms=100"};

// ---- helpers -----------------------------------------------------------------

std::string RegexEscape(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}

// One line of PiepOmat.LOG: the date and time, then the entry text.
std::regex LogLine(const std::string& entry_pattern) {
  return std::regex(R"( > \d\d\.\d\d\.\d{4} \d\d\.\d\d:\d\d )" + entry_pattern);
}
std::regex LogLineOf(const std::string& entry_text) { return LogLine(RegexEscape(entry_text)); }

// Splits a log into its lines; every line must end with CR LF.
std::vector<std::string> WholeLines(const std::string& log) {
  tests::CrLfLines split = tests::SplitCrLf(log);
  if (!split.rest.empty()) {
    ADD_FAILURE() << "a line without CR LF at the end of the log: '" << split.rest << "'";
  }
  return split.lines;
}

void ExpectLogLines(const std::string& log, const std::vector<std::regex>& patterns) {
  std::vector<std::string> lines = WholeLines(log);
  ASSERT_EQ(lines.size(), patterns.size()) << log;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_TRUE(std::regex_match(lines[i], patterns[i])) << "line " << i + 1 << ": " << lines[i];
  }
}

const std::regex kAnyLogLine = LogLine(R"([$@*!] : .*)");
const std::regex kOkLine = LogLine(R"(\* : OK \.\.\. \(\d+ Sek\.\))");

// The pseudo-terminal behind the simulator's link ("Modem bereit: L -> /dev/pts/N").
std::string SimulatorDevice(ModemSimulator& modem) {
  std::smatch m;
  std::string out = modem.Output();
  if (!std::regex_search(out, m, std::regex(R"(-> (/dev/\S+))"))) return {};
  return m[1];
}

// Processes other than simulators that hold the device open.
std::vector<std::string> OtherHolders(const std::string& device) {
  std::vector<std::string> holders;
  std::error_code ec;
  const std::string simulator = std::filesystem::canonical(ProgramPath("piepomat-modem"), ec).string();
  for (const auto& proc : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string pid = proc.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code e2;
    // A simulator whose program file was built again while it runs shows
    // its old file as deleted; it is still the simulator.
    std::string exe = std::filesystem::read_symlink(proc.path() / "exe", e2).string();
    if (exe.ends_with(" (deleted)")) exe.resize(exe.size() - std::string_view(" (deleted)").size());
    if (exe == simulator) continue;
    for (const auto& fd : std::filesystem::directory_iterator(proc.path() / "fd", e2)) {
      std::error_code e3;
      if (std::filesystem::read_symlink(fd.path(), e3).string() == device) {
        holders.push_back(pid);
        break;
      }
    }
  }
  return holders;
}

// The line is free again: no program holds it, and its lock file is gone.
void ExpectLineReleased(ModemSimulator& modem) {
  const std::string device = SimulatorDevice(modem);
  ASSERT_FALSE(device.empty()) << modem.Output();
  EXPECT_TRUE(OtherHolders(device).empty()) << device << " still held";
  std::string lock = device.substr(5);  // without "/dev/"
  for (char& c : lock) {
    if (c == '/') c = '.';
  }
  EXPECT_FALSE(std::filesystem::exists(LockDirectory() + "/LCK.." + lock)) << lock;
}

// `first` is in the text, and `then` (when given) somewhere after it.
bool SeenInOrder(const std::string& text, const char* first, const char* then) {
  std::size_t at = text.find(first);
  if (at == std::string::npos) return false;
  return then == nullptr || text.find(then, at) != std::string::npos;
}

// A small file system of its own, so that a disk can be full or
// write-protected without touching anyone else's.  Needs the right to mount.
class SmallDisk {
 public:
  SmallDisk(const TempDir& dir, std::uintmax_t bytes) : path_(dir.File("disk")) {
    std::filesystem::create_directory(path_);
    const std::string size = "size=" + std::to_string((bytes + 4095) / 4096 * 4096);
    mounted_ = mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, size.c_str()) == 0;
    if (!mounted_) error_ = std::strerror(errno);
  }
  ~SmallDisk() {
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }
  const std::string& path() const { return path_; }
  std::string File(std::string_view name) const { return path_ + "/" + std::string(name); }

  // Takes every free byte: a file grows until the disk refuses.
  void Fill() const {
    std::ofstream filler(File("FILLER.BIN"), std::ios::binary);
    const std::string block(4096, 'x');
    for (int i = 0; i < 1 << 20 && filler.write(block.data(), block.size()); ++i) filler.flush();
    filler.close();
    std::ofstream last(File("FILLER.BIN"), std::ios::binary | std::ios::app);
    for (int i = 0; i < 4096 && last.put('x'); ++i) last.flush();
  }
  bool WriteProtect() const {
    return mount(nullptr, path_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV,
                 nullptr) == 0;
  }

 private:
  std::string path_;
  bool mounted_ = false;
  std::string error_;
};

void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::uintmax_t SizeOf(const std::string& path) {
  std::error_code ec;
  auto n = std::filesystem::file_size(path, ec);
  return ec ? 0 : n;
}

// The screen a message call from the command line leaves: its three lines
// on rows 1 to 3, the rest emptied.
void ExpectScreenOfGoodMessageCall(const Terminal& t, const std::string& number, const std::string& message) {
  std::string expected = "Rufe " + number + " an und übermittle " + message + ".";
  EXPECT_EQ(t.RowText(1), expected + std::string(80 - (expected.size() - 1), ' ')) << t.ScreenText();
  EXPECT_EQ(t.RowText(2), std::string(80, ' ')) << t.ScreenText();
  EXPECT_EQ(t.RowText(3), "Nachricht verschickt..." + std::string(80 - 23, ' ')) << t.ScreenText();
  for (int row = 4; row <= 25; ++row) EXPECT_EQ(t.RowText(row), std::string(80, ' ')) << "row " << row;
}

// Nothing half-written: the settings file is the one the test wrote, and
// the phone book holds whole entries only.
void ExpectDataFilesWhole(const std::string& home, const std::string& config) {
  EXPECT_EQ(ReadFile(home + "/PiepOmat.CFG"), config);
  for (const auto& e : std::filesystem::directory_iterator(home)) {
    if (strcasecmp(e.path().filename().c_str(), "TELEBUCH.DAT") == 0 && e.is_regular_file()) {
      EXPECT_EQ(e.file_size() % 45, 0u) << e.path();
    }
  }
}

// ---- 1. Signals by call phase ------------------------------------------------------

struct Phase {
  const char* name;
  bool booking;
  std::vector<std::string> modem_options;
  const char* config_extra;
  // The phase has begun when the simulator printed `modem_line` (and
  // `then_modem` after it) and the screen shows `screen`.
  const char* modem_line;
  const char* then_modem;
  const char* screen;
  // The service had confirmed the last tones: the page or booking is out.
  bool sent = false;
};

void PrintTo(const Phase& p, std::ostream* os) { *os << p.name; }

std::vector<std::string> With(std::vector<std::string> extra) {
  std::vector<std::string> o = kQuickModem;
  o.insert(o.end(), extra.begin(), extra.end());
  return o;
}

// The dial line that never gets its answer is the first one the modem ever
// receives, so the second call afterwards is answered normally.  The tone
// lines hold a "," pause each (the dial lines none): a long pause keeps the
// program waiting after the tones, and the second call still completes.
const Phase kPhases[] = {
    {"MessageWaitingForTheDialAnswer", false, With({"--answer=silent", "--answer-dial=first"}), "",
     "< ATDT016811234567;", nullptr, nullptr},
    {"MessageCountdown", false, kQuickModem, "S_WARTE=30\r\n", "> OK", nullptr, "Warte 30 Sekunden"},
    {"MessageWaitingAfterTheTones", false, {"--pause-ms=4000", "--answer-delay-ms=100"}, "",
     "< ATDT#,123#;", nullptr, nullptr},
    {"MessageHangUp", false, kQuickModem, "", "< +++ATH0", nullptr, nullptr, true},
    {"BookingWaitingForTheDialAnswer", true, With({"--answer=silent", "--answer-dial=first"}), "",
     "< ATDT016807654321;", nullptr, nullptr},
    {"BookingCountdown", true, kQuickModem, "A_WARTE=30\r\n", "> OK", nullptr, "Warte 30 Sekunden"},
    {"BookingWaitingAfterTheTones", true, {"--pause-ms=3000", "--answer-delay-ms=100"}, "",
     "< ATDT#,****#,81009#;", nullptr, nullptr},
    {"BookingEightSecondWait", true, kQuickModem, "", "< ATDT#,****#,81009#;", "> OK", nullptr},
    {"BookingHangUp", true, kQuickModem, "", "< +++ATH0", nullptr, nullptr, true},
};

struct EndSignal {
  const char* name;
  int signo;
};
void PrintTo(const EndSignal& s, std::ostream* os) { *os << s.name; }

const EndSignal kEndSignals[] = {{"Sigint", SIGINT}, {"Sigterm", SIGTERM}, {"Sighup", SIGHUP}};

class SignalByPhase : public ::testing::TestWithParam<std::tuple<Phase, EndSignal>> {};

// The hang-ups and the eight-second wait last as long as the program's own
// clock says (two and eight seconds), the tone phases as long as the
// simulator pauses: a test that is held up longer than that (a loaded
// machine stalls it for seconds) sees the phase only after the program has
// left it, and its signal finds the call already done (exit code 0).  Such
// an attempt tested nothing, so it is made again with a fresh folder and
// modem; a signal that lands in the phase must then do what it must.
constexpr int kAttempts = 5;

TEST_P(SignalByPhase, EndWithTheSignalsCodeLineFreeLogWholeTerminalRestored) {
  const Phase& phase = std::get<0>(GetParam());
  const EndSignal& sig = std::get<1>(GetParam());
  for (int attempt = 1;; ++attempt) {
    TempDir dir;
    const std::string exe = dir.InstallProgram(ProgramPath("PiepOmat"), "PiepOmat");
    dir.Write("PiepOmat.CFG", std::string(kConfig) + phase.config_extra);
    ModemSimulator modem(dir.File("COM1"), phase.modem_options);

    std::vector<std::string> argv = {exe};
    if (phase.booking) {
      argv.push_back("/P81009");
    } else {
      argv.insert(argv.end(), {"/S1234567", "/N123"});
    }
    {
      Terminal t({.argv = argv, .cwd = dir.path()});
      ASSERT_TRUE(t.WaitFor(
          [&] {
            return SeenInOrder(modem.Output(), phase.modem_line, phase.then_modem) &&
                   (phase.screen == nullptr || t.ScreenText().find(phase.screen) != std::string::npos);
          },
          30000))
          << t.ScreenText() << modem.Output();
      t.Signal(sig.signo);
      const int code = t.WaitExit(15000);
      if (code == 0 && attempt < kAttempts) continue;  // the phase was over before the signal came
      ASSERT_EQ(code, 128 + sig.signo) << "attempt " << attempt << "\n" << t.ScreenText() << modem.Output();
      EXPECT_EQ(t.ModeChanges(), "") << "the terminal's modes at the end";
    }
    ExpectLineReleased(modem);
    const std::regex start = phase.booking ? LogLineOf("@ : Anmelden : 81009")
                                           : LogLineOf("$ : Scallnr (1234567) - Nachricht (123)");
    // A page the service confirmed is logged as sent, though the signal
    // cut its hang-up short; before that the start line stays alone.
    std::vector<std::regex> first_call = {start};
    if (phase.sent) first_call.push_back(kOkLine);
    ExpectLogLines(dir.Read("PIEPOMAT.LOG"), first_call);
    ExpectDataFilesWhole(dir.path(), std::string(kConfig) + phase.config_extra);

    // The port was closed: the next call opens it and goes through.
    dir.Write("PiepOmat.CFG", kConfig);
    Terminal again({.argv = {exe, "/S1234567", "/N9"}, .cwd = dir.path()});
    EXPECT_EQ(again.WaitExit(40000), 0) << again.ScreenText() << modem.Output();
    EXPECT_TRUE(modem.WaitForOutput("* Nachricht an 1234567: 9", 20000)) << modem.Output();
    first_call.insert(first_call.end(), {LogLineOf("$ : Scallnr (1234567) - Nachricht (9)"), kOkLine});
    ExpectLogLines(dir.Read("PIEPOMAT.LOG"), first_call);
    return;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SignalByPhase, ::testing::Combine(::testing::ValuesIn(kPhases), ::testing::ValuesIn(kEndSignals)),
    [](const ::testing::TestParamInfo<SignalByPhase::ParamType>& p) {
      return std::string(std::get<0>(p.param).name) + "_" + std::get<1>(p.param).name;
    });

// ---- 2. The log on a full or write-protected disk ----------------------------------

// Old log lines that end 20 bytes before the end of a 4096-byte page, so
// that the next line finds room for its first bytes only.
std::string OldLogUpTo(std::size_t size) {
  const std::string head = " > 01.01.1995 09.00:00 $ : Scallnr (1111111) - Nachricht (";
  std::string log;
  while (size - log.size() > 2 * (head.size() + 3 + 15)) log += head + "1)\r\n";
  log += head + std::string(size - log.size() - head.size() - 3, '2') + ")\r\n";
  return log;
}

enum class LogFault { kDevFull, kFullDisk, kWriteProtectedDisk };

struct LogCase {
  const char* name;
  LogFault fault;
};

void PrintTo(const LogCase& c, std::ostream* os) { *os << c.name; }

class LogOnABadDisk : public ::testing::TestWithParam<LogCase> {};

TEST_P(LogOnABadDisk, LogTurnsOffSilentlyAndTheCallCompletes) {
  const LogCase& c = GetParam();
  TempDir dir;
  const std::uintmax_t program_size = SizeOf(ProgramPath("PiepOmat"));
  SmallDisk disk(dir, program_size + 256 * 1024);
  std::string home = dir.path();
  std::string old_log;
  if (c.fault != LogFault::kDevFull) {
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small disk: " << disk.error();
    home = disk.path();
  }
  const std::string exe = home + "/PiepOmat";
  std::filesystem::copy_file(ProgramPath("PiepOmat"), exe);
  WriteFile(home + "/PiepOmat.CFG", kConfig);
  ModemSimulator modem(home + "/COM1", kQuickModem);
  ASSERT_TRUE(modem.WaitForOutput("Modem bereit")) << modem.Output();
  switch (c.fault) {
    case LogFault::kDevFull:
      // Found under its DOS name whatever its letter case; writes fail with ENOSPC.
      std::filesystem::create_symlink("/dev/full", home + "/PiepOmat.LOG");
      break;
    case LogFault::kFullDisk:
      old_log = OldLogUpTo(4096 - 20);
      WriteFile(home + "/PIEPOMAT.LOG", old_log);
      disk.Fill();
      break;
    case LogFault::kWriteProtectedDisk:
      old_log = OldLogUpTo(300);
      WriteFile(home + "/PIEPOMAT.LOG", old_log);
      ASSERT_TRUE(disk.WriteProtect()) << std::strerror(errno);
      break;
  }

  Terminal t({.argv = {exe, "/S1234567", "/N123"}, .cwd = dir.path()});
  ASSERT_EQ(t.WaitExit(30000), 0) << t.ScreenText();
  EXPECT_TRUE(modem.WaitForOutput("* Nachricht an 1234567: 123", 5000)) << modem.Output();
  ExpectScreenOfGoodMessageCall(t, "1234567", "123");
  ExpectDataFilesWhole(home, kConfig);
  if (c.fault != LogFault::kDevFull) {
    // The old lines are kept whole; no new line, and no part of one.
    std::string log = ReadFile(home + "/PIEPOMAT.LOG");
    EXPECT_TRUE(log == old_log) << "the log grew by '" << (log.size() >= old_log.size() ? log.substr(old_log.size()) : "")
                                << "' and holds " << log.size() << " bytes instead of " << old_log.size();
    for (const std::string& line : WholeLines(log)) {
      EXPECT_TRUE(std::regex_match(line, kAnyLogLine)) << line;
    }
  }
}

std::string CaseName(const ::testing::TestParamInfo<LogCase>& p) { return p.param.name; }

INSTANTIATE_TEST_SUITE_P(Faults, LogOnABadDisk,
                         ::testing::Values(LogCase{"LogIsDevFull", LogFault::kDevFull},
                                           LogCase{"WriteProtectedDisk", LogFault::kWriteProtectedDisk},
                                           LogCase{"FullDisk", LogFault::kFullDisk}),
                         CaseName);

// ---- 3. A phone book that cannot be written -------------------------------------------

enum class BookFault { kDirectory, kDevFull, kFullDisk, kWriteProtectedDisk };

struct BookCase {
  const char* name;
  BookFault fault;
  bool opens;  // the file opens at start-up; the failure comes with the store
};

void PrintTo(const BookCase& c, std::ostream* os) { *os << c.name; }

class PhoneBookCannotBeWritten : public ::testing::TestWithParam<BookCase> {};

// 91 entries fill 4095 bytes: the next one begins in the page's last byte.
std::string OldPhoneBook(int entries) {
  std::string book;
  for (int i = 0; i < entries; ++i) {
    book +=
        phonebook::RecordBytes("Eintrag " + std::to_string(i + 1), std::to_string(1000000 + i), std::to_string(i));
  }
  return book;
}

void ExpectNoPhoneBookNotice(Terminal& t) {
  ASSERT_TRUE(t.WaitForText(" Leider kann kein Telefonbuch gefunden oder")) << t.ScreenText();
  EXPECT_NE(t.ScreenText().find(" erstellt werden. Daher ist dieser Menü-"), std::string::npos) << t.ScreenText();
  EXPECT_NE(t.ScreenText().find(" punkt nicht verfügbar."), std::string::npos) << t.ScreenText();
}

TEST_P(PhoneBookCannotBeWritten, TheMenuShowsTheNoticeAndTheFileStaysWhole) {
  const BookCase& c = GetParam();
  TempDir dir;
  SmallDisk disk(dir, SizeOf(ProgramPath("PiepOmat")) + 256 * 1024);
  std::string home = dir.path();
  if (c.fault == BookFault::kFullDisk || c.fault == BookFault::kWriteProtectedDisk) {
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small disk: " << disk.error();
    home = disk.path();
  }
  const std::string exe = home + "/PiepOmat";
  std::filesystem::copy_file(ProgramPath("PiepOmat"), exe);
  WriteFile(home + "/PiepOmat.CFG", kConfig);
  const std::string book = home + "/telebuch.dat";  // found under its DOS name TELEBUCH.DAT
  std::string old_book;
  switch (c.fault) {
    case BookFault::kDirectory:
      std::filesystem::create_directory(book);
      break;
    case BookFault::kDevFull:
      std::filesystem::create_symlink("/dev/full", book);
      break;
    case BookFault::kFullDisk:
      old_book = OldPhoneBook(91);
      WriteFile(book, old_book);
      disk.Fill();
      break;
    case BookFault::kWriteProtectedDisk:
      old_book = OldPhoneBook(2);
      WriteFile(book, old_book);
      ASSERT_TRUE(disk.WriteProtect()) << std::strerror(errno);
      break;
  }

  Terminal t({.argv = {exe}, .cwd = dir.path()});
  ASSERT_TRUE(t.WaitForRowText(17, "Auswahl >")) << t.ScreenText();
  t.Type("b");
  if (c.opens) {
    // The book opened; adding an entry is where the disk refuses.
    ASSERT_TRUE(t.WaitForText(" A) Eintrag aufnehmen")) << t.ScreenText();
    t.Type("a");
    ASSERT_TRUE(t.WaitForText(" Benutzername : ")) << t.ScreenText();
    t.Type("Neu\r");
    ASSERT_TRUE(t.WaitForText(" Scall-Nummer : ")) << t.ScreenText();
    t.Type("7777777\r");
    ASSERT_TRUE(t.WaitForText(" Nachricht    : ")) << t.ScreenText();
    t.Type("77\r");
    ASSERT_TRUE(t.WaitForText(" Diesen Datensatz speichern ? (j/n) > ")) << t.ScreenText();
    t.Type("j");
    ASSERT_TRUE(t.WaitFor([&] { return t.ScreenText().find("speichern ?") == std::string::npos; }))
        << t.ScreenText();
    t.Type("x");
    ASSERT_TRUE(t.WaitForText(" A) Eintrag anscallen")) << t.ScreenText();
    t.Type("b");
  }
  ExpectNoPhoneBookNotice(t);
  t.Type("\r");
  ASSERT_TRUE(t.WaitFor([&] { return t.ScreenText().find("Leider kann kein") == std::string::npos; }))
      << t.ScreenText();
  t.Type("x");
  EXPECT_EQ(t.WaitExit(), 0) << t.ScreenText();

  switch (c.fault) {
    case BookFault::kDirectory:
      EXPECT_TRUE(std::filesystem::is_directory(book));
      EXPECT_TRUE(std::filesystem::is_empty(book));
      break;
    case BookFault::kDevFull:
      EXPECT_TRUE(std::filesystem::is_symlink(book));
      break;
    case BookFault::kFullDisk:
    case BookFault::kWriteProtectedDisk: {
      // The old entries whole, and no part of a new one.
      const std::string now = ReadFile(book);
      EXPECT_EQ(now.size() % 45, 0u) << now.size() << " bytes";
      EXPECT_TRUE(now.compare(0, old_book.size(), old_book) == 0) << "the old entries changed";
      EXPECT_TRUE(now == old_book || now == old_book + phonebook::RecordBytes("Neu", "7777777", "77"))
          << now.size();
      break;
    }
  }
}

std::string BookCaseName(const ::testing::TestParamInfo<BookCase>& p) { return p.param.name; }

INSTANTIATE_TEST_SUITE_P(Faults, PhoneBookCannotBeWritten,
                         ::testing::Values(BookCase{"IsADirectory", BookFault::kDirectory, false},
                                           BookCase{"IsDevFull", BookFault::kDevFull, true},
                                           BookCase{"WriteProtectedDisk", BookFault::kWriteProtectedDisk, false},
                                           BookCase{"FullDisk", BookFault::kFullDisk, true}),
                         BookCaseName);

// ---- 4. error.log that cannot be written ------------------------------------------------

enum class ReportFault { kDirectory, kFullDisk, kWriteProtectedDisk };

struct ReportCase {
  const char* name;
  ReportFault fault;
  int exit_code;  // the number of the file failure
};

void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

class ErrorLogCannotBeWritten : public ::testing::TestWithParam<ReportCase> {};

TEST_P(ErrorLogCannotBeWritten, ReportStopsAfterItsFirstLineWithTheFilesErrorNumber) {
  const ReportCase& c = GetParam();
  TempDir dir;
  const std::string exe = dir.InstallProgram(ProgramPath("PiepOmat"), "PiepOmat");
  dir.Write("PiepOmat.CFG", "COMPORT=1\r\nCOMBAUD=2400\r\n");
  SmallDisk disk(dir, 64 * 1024);
  std::string cwd = dir.path();
  switch (c.fault) {
    case ReportFault::kDirectory:
      std::filesystem::create_directory(dir.File("error.log"));
      break;
    case ReportFault::kFullDisk:
      if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small disk: " << disk.error();
      cwd = disk.path();
      disk.Fill();
      break;
    case ReportFault::kWriteProtectedDisk:
      if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small disk: " << disk.error();
      cwd = disk.path();
      ASSERT_TRUE(disk.WriteProtect()) << std::strerror(errno);
      break;
  }
  Terminal t({.argv = {exe}, .cwd = cwd});
  ASSERT_TRUE(t.WaitForRowText(17, "Auswahl >")) << t.ScreenText();
  t.Signal(SIGSEGV);
  EXPECT_EQ(t.WaitExit(), c.exit_code) << t.ScreenText();
  // The first line of the report is the empty one; nothing after it.
  EXPECT_EQ(t.ScreenText().find("!!! ERROR !!!"), std::string::npos) << t.ScreenText();
  EXPECT_EQ(t.ScreenText().find("Runtime Error"), std::string::npos) << t.ScreenText();
  EXPECT_EQ(t.ModeChanges(), "") << "the terminal's modes at the end";
  ExpectDataFilesWhole(dir.path(), "COMPORT=1\r\nCOMBAUD=2400\r\n");
  const std::string log = cwd + "/error.log";
  if (c.fault == ReportFault::kDirectory) {
    EXPECT_TRUE(std::filesystem::is_directory(log));
    EXPECT_TRUE(std::filesystem::is_empty(log));
  } else {
    EXPECT_EQ(SizeOf(log), 0u);
  }
}

std::string ReportCaseName(const ::testing::TestParamInfo<ReportCase>& p) { return p.param.name; }

INSTANTIATE_TEST_SUITE_P(Faults, ErrorLogCannotBeWritten,
                         ::testing::Values(ReportCase{"IsADirectory", ReportFault::kDirectory, 5},
                                           ReportCase{"FullDisk", ReportFault::kFullDisk, 101},
                                           ReportCase{"WriteProtectedDisk", ReportFault::kWriteProtectedDisk, 150}),
                         ReportCaseName);

// ---- 5. Settings that cannot be read or written --------------------------------------

TEST(FaultConfig, DiallerWithTheSettingsFileADirectoryShowsTheNoticeAndEndsWith2) {
  TempDir dir;
  const std::string exe = dir.InstallProgram(ProgramPath("PiepOmat"), "PiepOmat");
  std::filesystem::create_directory(dir.File("PiepOmat.CFG"));
  ModemSimulator modem(dir.File("COM1"), kQuickModem);
  Terminal t({.argv = {exe, "/S1234567", "/N123"}, .cwd = dir.path()});
  EXPECT_EQ(t.WaitExit(), 2) << t.ScreenText();
  const std::string screen = t.ScreenText();
  EXPECT_NE(screen.find("!!! FEHLER !!! FEHLER !!!"), std::string::npos) << screen;
  EXPECT_NE(screen.find("PiepOmat.CFG nicht gefunden !"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Dateiname : [" + dir.path() + "/PIEPOMAT.CFG]"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Programm angehalten ..."), std::string::npos) << screen;
  EXPECT_EQ(modem.Output().find("ATD"), std::string::npos) << modem.Output();
  EXPECT_FALSE(dir.Exists("PIEPOMAT.LOG"));
  EXPECT_TRUE(std::filesystem::is_empty(dir.File("PiepOmat.CFG")));
}

// The inside of the setup program's menu box (columns 3 to 78, rows 7 to
// 24) as one text: what is written there wraps inside the frame.
std::string MenuBoxText(const Terminal& t) {
  std::string flow;
  for (int row = 7; row <= 24; ++row) {
    for (int col = 3; col <= 78; ++col) flow += t.Cell(col, row).text;
  }
  return flow;
}

// The message stands behind the save question, where the cursor was.
const char kCannotWrite[] =
    " Diese Konfiguration abspeichern ? (j/n) :  Kann PiepOmat.CFG Datei nicht schreiben ... [Taste]";

bool WaitForCannotWrite(Terminal& t) {
  return t.WaitFor([&] { return MenuBoxText(t).find(kCannotWrite) != std::string::npos; });
}

TEST(FaultConfig, SetupWithTheSettingsFileADirectoryGoesOnWithDefaultsAndCannotSave) {
  TempDir dir;
  const std::string exe = dir.InstallProgram(ProgramPath("PO-CFG"), "PO-CFG");
  std::filesystem::create_directory(dir.File("PiepOmat.CFG"));
  Terminal t({.argv = {exe}, .cwd = dir.path()});
  ASSERT_TRUE(t.WaitForText(" Auswahl > ")) << t.ScreenText();
  EXPECT_NE(t.RowText(17).find(" L) COMport····> 0"), std::string::npos) << t.ScreenText();
  EXPECT_NE(t.RowText(18).find(" M) COMbaud····> 2400"), std::string::npos) << t.ScreenText();
  EXPECT_NE(t.RowText(19).find(" N) Drucker····> NIL"), std::string::npos) << t.ScreenText();
  t.Type("x");
  ASSERT_TRUE(t.WaitForText(" Diese Konfiguration abspeichern ? (j/n) : ")) << t.ScreenText();
  t.Type("j");
  ASSERT_TRUE(WaitForCannotWrite(t)) << t.ScreenText();
  t.Type(" ");
  EXPECT_EQ(t.WaitExit(), 0) << t.ScreenText();
  // The notice of the start is what stays on the screen.
  const std::string screen = t.ScreenText();
  EXPECT_NE(screen.find("PiepOmat.CFG nicht gefunden !"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Dateiname : [" + dir.path() + "/PIEPOMAT.CFG]"), std::string::npos) << screen;
  EXPECT_TRUE(std::filesystem::is_directory(dir.File("PiepOmat.CFG")));
  EXPECT_TRUE(std::filesystem::is_empty(dir.File("PiepOmat.CFG")));
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"PO-CFG", "PiepOmat.CFG"})) << "a new file was left behind";
}

enum class SaveFault { kNoRoomForANewName, kFullDisk, kWriteProtectedDisk };

struct SaveCase {
  const char* name;
  SaveFault fault;
};

void PrintTo(const SaveCase& c, std::ostream* os) { *os << c.name; }

class SetupCannotSave : public ::testing::TestWithParam<SaveCase> {};

TEST_P(SetupCannotSave, ShowsTheMessageAndKeepsTheOldFileByteForByte) {
  const SaveCase& c = GetParam();
  TempDir dir;
  SmallDisk disk(dir, SizeOf(ProgramPath("PO-CFG")) + 256 * 1024);
  std::string home = dir.path();
  if (c.fault != SaveFault::kNoRoomForANewName) {
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small disk: " << disk.error();
    home = disk.path();
  }
  const std::string exe = home + "/PO-CFG";
  std::filesystem::copy_file(ProgramPath("PO-CFG"), exe);
  const std::string old_config = "; von Hand\r\n" + std::string(kConfig) + "MODEMINIT=AT&F\r\n";
  const std::string config = home + "/PIEPOMAT.CFG";
  // A link to settings whose name leaves no room for a new file's name
  // beside them.
  const std::string long_name = home + "/" + std::string(250, 'k');
  WriteFile(c.fault == SaveFault::kNoRoomForANewName ? long_name : config, old_config);
  if (c.fault == SaveFault::kNoRoomForANewName) {
    ASSERT_EQ(symlink(long_name.c_str(), config.c_str()), 0);
  }
  chmod(config.c_str(), 0640);
  switch (c.fault) {
    case SaveFault::kNoRoomForANewName:
      break;
    case SaveFault::kFullDisk:
      disk.Fill();
      break;
    case SaveFault::kWriteProtectedDisk:
      ASSERT_TRUE(disk.WriteProtect()) << std::strerror(errno);
      break;
  }

  Terminal t({.argv = {exe}, .cwd = dir.path()});
  ASSERT_TRUE(t.WaitForText(" Auswahl > ")) << t.ScreenText();
  EXPECT_NE(t.RowText(17).find(" L) COMport····> 1"), std::string::npos) << t.ScreenText();
  // A changed port, so that a new file would differ from the old one.
  t.Type("l");
  t.Pump(200);
  t.Type("\x1b");
  t.Type("2\r");
  ASSERT_TRUE(t.WaitForRowText(17, " L) COMport····> 2")) << t.ScreenText();
  t.Type("x");
  ASSERT_TRUE(t.WaitForText(" Diese Konfiguration abspeichern ? (j/n) : ")) << t.ScreenText();
  t.Type("j");
  ASSERT_TRUE(WaitForCannotWrite(t)) << t.ScreenText();
  // The message waits for a key.
  t.Pump(300);
  EXPECT_TRUE(WaitForCannotWrite(t)) << t.ScreenText();
  t.Type(" ");
  EXPECT_EQ(t.WaitExit(), 0) << t.ScreenText();

  EXPECT_EQ(ReadFile(config), old_config);
  struct stat st {};
  ASSERT_EQ(stat(config.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  for (const auto& e : std::filesystem::directory_iterator(home)) {
    const std::string name = e.path().filename();
    EXPECT_FALSE(name.size() >= 4 && name.compare(name.size() - 4, 4, ".NEW") == 0)
        << "a half-written new file was left behind: " << name;
  }
}

std::string SaveCaseName(const ::testing::TestParamInfo<SaveCase>& p) { return p.param.name; }

INSTANTIATE_TEST_SUITE_P(Faults, SetupCannotSave,
                         ::testing::Values(SaveCase{"NoRoomForANewName", SaveFault::kNoRoomForANewName},
                                           SaveCase{"FullDisk", SaveFault::kFullDisk},
                                           SaveCase{"WriteProtectedDisk", SaveFault::kWriteProtectedDisk}),
                         SaveCaseName);

}  // namespace
}  // namespace e2e
