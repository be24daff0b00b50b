// The Scall dialogue on the virtual machine, against the simulated modem,
// through the FOSSIL driver and through the UART.
#include "dialogue/dialogue.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <functional>
#include <ostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "machine/calendar.h"
#include "host/posix_disk.h"
#include "testing/fake_serial_line.h"
#include "pc/pc.h"
#include "testing/test_machine.h"
#include "strings/counted_string.h"
#include "tests/crlf_lines.h"
#include "tools/modem_line.h"
#include "tools/modem_sim.h"

namespace dialogue {
namespace {

using modemsim::Answer;

// A string rather than the single byte that the dialogue compares with, because the tests hand
// keys to the machine as strings and join this one with others in tables of key presses.
constexpr char kEsc[] = "\x1b";

// A UTF-8 literal as a std::string, for comparing with screen rows.
std::string U(const char8_t* utf8) { return reinterpret_cast<const char*>(utf8); }

// Gives the text AdjustableWait draws, without its leading carriage return: that byte moves the
// cursor and leaves no cell behind, so a row read back from the screen starts with "Warte". A
// change to the wording there has to be made here too.
std::string Countdown(int remaining) {
  return "Warte " + std::to_string(remaining) +
         U(u8" Sekunden ... (+=Erhöhen/-=Vermindern/*=Null setzen)");
}

// "DD.MM.YYYY HH.MM:SS" of a virtual moment, as the log writes it.
std::string Stamp(std::int64_t ms) {
  platform::CivilTime t = platform::CivilFromMs(ms);
  char buf[64];
  // The field widths repeat the zero padding of WriteLogLine, giving 19 characters such as
  // "07.03.1995 09.05:03". Tests that cut a log line apart rely on that length. The braces around
  // the values make the compiler reject a narrowing conversion, so %u gets a true unsigned.
  std::snprintf(buf, sizeof buf, "%02u.%02u.%04u %02u.%02u:%02u", unsigned{t.day},
                unsigned{t.month}, unsigned{t.year}, unsigned{t.hour}, unsigned{t.minute},
                unsigned{t.second});
  return buf;
}

// A screen row is padded with blanks to its full width, so without the cut no row would equal a
// short literal. A blank row becomes the empty string, which is how the tests write "nothing
// here".
std::string TrimRight(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// A line without its CR LF shows up marked in a comparison.
std::vector<std::string> SplitCrLf(const std::string& text) {
  tests::CrLfLines split = tests::SplitCrLf(text);
  if (!split.rest.empty()) split.lines.push_back(split.rest + "<no line end>");
  return split.lines;
}

// ---- What a call reports ---------------------------------------------------------

// Records what the dialogue reports, in order, and lays the lines out as a
// window of 80 columns shows them: a countdown and an outcome start again
// at the beginning of their line, a failure comes after an ended line.
class RecordingProgress final : public Progress {
 public:
  void Step(std::string_view line) override {
    Event("step", line);
    Line(line);
  }
  void Countdown(std::string_view line) override {
    Event("countdown", line);
    Put("\r");
    Put(line);
  }
  void CountdownOver() override {
    Event("countdown over", "");
    Put("\r\n");
  }
  void ModemByte(std::uint8_t byte) override { Put(std::string(1, static_cast<char>(byte))); }
  void Succeeded(std::string_view line) override {
    Event("succeeded", line);
    Put("\r");
    Line(line);
  }
  void Failed(std::string_view line) override {
    Event("failed", line);
    Put("\r\n");
    Line(line);
  }
  void Refused(std::string_view line) override {
    Event("refused", line);
    Line(line);
  }
  void PortNotHad(std::string_view reason) override { Event("port not had", reason); }
  void CallEnded() override { Event("call ended", ""); }

  // "kind: text" in UTF-8, one per report.
  std::vector<std::string> events;

  std::vector<std::string> Rows(int n) const {
    std::vector<std::string> rows;
    for (int y = 0; y < n; ++y) {
      rows.push_back(y < static_cast<int>(rows_.size()) ? TrimRight(strings::Cp437ToUtf8(rows_[y]))
                                                        : "");
    }
    return rows;
  }
  int Column() const { return column_ + 1; }
  int Row() const { return row_ + 1; }

 private:
  void Event(const char* kind, std::string_view text) {
    events.push_back(std::string(kind) + (text.empty() ? "" : ": " + strings::Cp437ToUtf8(text)));
  }
  void Line(std::string_view line) {
    Put(line);
    Put("\r\n");
  }
  // As the console takes bytes: CR to the line's start, LF one line down,
  // BEL and BS as the console takes them, the rest in the next column.
  void Put(std::string_view bytes) {
    for (char c : bytes) {
      if (c == '\r') {
        column_ = 0;
      } else if (c == '\n') {
        ++row_;
      } else if (c == '\a') {
      } else if (c == '\b') {
        if (column_ > 0) --column_;
      } else {
        while (static_cast<int>(rows_.size()) <= row_) rows_.emplace_back(80, ' ');
        rows_[row_][column_] = c;
        if (++column_ == 80) {
          column_ = 0;
          ++row_;
        }
      }
    }
  }
  std::vector<std::string> rows_;
  int row_ = 0, column_ = 0;
};

// ---- A dialler's pieces on one virtual machine --------------------------------

enum class Mode { kFossil, kUart };

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in the namespace of its
// type. Failure messages then name the driver in place of a number.
void PrintTo(Mode mode, std::ostream* os) { *os << (mode == Mode::kFossil ? "FOSSIL" : "UART"); }

// Becomes the suffix of the test name. GoogleTest accepts just letters, digits and underscores
// there and wants the names of one suite to be distinct.
std::string ModeName(const testing::TestParamInfo<Mode>& p) {
  return p.param == Mode::kFossil ? "Fossil" : "Uart";
}

struct Rig {
  explicit Rig(Mode mode, platform::TestMachineOptions options = {})
      : tm(std::move(options)) {
    auto l = std::make_unique<modemsim::ModemLine>(modem, tm.clock());
    // The raw pointer is taken before the move, because the unique_ptr is empty afterwards. The
    // machine owns the line from then on; the pointer is for looking and for setting options, and
    // must not be deleted.
    line = l.get();
    tm.machine().pc().AttachLine(1, std::move(l));
    // Chosen before the driver is set up in the next two calls, so that its setup already meets
    // the machine in the mode under test.
    tm.machine().pc().fossil_installed = mode == Mode::kFossil;
    port.DetectMultitasker();
    port.InitSerialDriver();
    // Many expected texts are built from these values: "ATDT" + "01681" + "1234567" + ";" gives
    // the dial line "ATDT016811234567;". The two waits differ, 3 and 2 seconds, so a call that
    // used the wrong one would show up as a wrong gap. Changing a value here means changing those
    // literals.
    config.ComPort = 1;
    config.ComBaud = 2400;
    config.ModemDial = "ATDT";
    config.CurrentNumber = "1234567";
    config.CurrentMessage = "4711";
    config.OwnScallNumber = "7654321";
    config.Pin = "1234";
    config.PostCode = "80331";
    config.SendWait = 3;
    config.BookWait = 2;
  }

  void OpenTheLog() { OpenLog(d, "PIEPOMAT.LOG"); }
  // Can be read while the log is still open, because WriteLogLine flushes after each line. Several
  // tests depend on that and never call CloseLog.
  std::vector<std::string> LogLines() const { return SplitCrLf(tm.ReadFile("PIEPOMAT.LOG")); }

  // Rows 1..n as a window of 80 columns would show what the calls
  // reported, as UTF-8, trailing blanks cut.
  std::vector<std::string> Rows(int n) const { return progress.Rows(n); }

  // The calls with the settings' texts, as the command line makes them.
  CallResult Send() {
    last = SendMessage(d, progress, config.CurrentNumber, config.CurrentMessage);
    return last;
  }
  CallResult Book() {
    last = BookLocation(d, progress, config.PostCode);
    return last;
  }
  bool Wait(const String& word) {
    answer = WaitForAnswer(d, progress, word);
    return answer.heard;
  }

  std::vector<std::string> Lines() const {
    std::vector<std::string> texts;
    for (const auto& l : modem.lines()) texts.push_back(l.text);
    return texts;
  }
  const modemsim::ReceivedLine& LineNamed(const std::string& text) const {
    for (const auto& l : modem.lines()) {
      if (l.text == text) return l;
    }
    ADD_FAILURE() << "the modem never received " << text;
    static modemsim::ReceivedLine none{};
    return none;
  }
  // The n-th result word (0-based) the modem sent.
  std::int64_t ResultTime(std::size_t n) const {
    // A missing result is recorded as a failure and answered with 0, so the test goes on to its
    // other checks instead of reading past the end of the vector.
    if (n >= modem.results().size()) {
      ADD_FAILURE() << "no result word " << n;
      return 0;
    }
    return modem.results()[n].time_ms;
  }

  // Presses keys at a virtual moment from now.
  void KeysAfter(std::int64_t ms, std::string keys) {
    // The keys are captured by value, because the caller's string is gone by the time the clock
    // fires. The rig is captured by pointer and has to live until the run is over. The whole
    // string is typed at one moment.
    tm.clock().After(ms, [this, keys] { tm.Type(keys); });
  }
  // Presses keys a while after the modem received the given line.
  void KeysAfterLine(std::string text, std::int64_t ms, std::string keys) {
    // The hook already in place is kept and called first, so several calls add up: two for the
    // same line can press "+" at 500 ms and again at 1500 ms. The keys are scheduled each time the
    // line is received, so a test that makes the same call twice has to clear modem.on_line in
    // between if the second call should run without keys.
    auto previous = modem.on_line;
    modem.on_line = [this, text, ms, keys, previous](const modemsim::ReceivedLine& l) {
      if (previous) previous(l);
      if (l.text == text) KeysAfter(ms, keys);
    };
  }

  int Run(const std::function<void()>& body) { return tm.Run(body); }

  modemsim::Modem modem;  // outlives the line the machine owns
  platform::TestMachine tm;
  modemsim::ModemLine* line = nullptr;
  serial::Driver port{tm.machine()};
  config::Configuration config;
  Dialogue d{tm.machine(), port, config};
  RecordingProgress progress;
  CallResult last;  // of the last Send or Book
  dialogue::Answer answer;  // of the last Wait
};

// A gap of whole seconds between two modem events, allowing for the
// milliseconds that the bytes of a command line take.
void ExpectGap(std::int64_t from_ms, std::int64_t to_ms, int seconds) {
  // For 3 seconds this accepts 2980 to 3060 ms. SendCommand pauses 1 ms after each byte, so
  // "ATDT#,4711#;" with its CR adds about 13 ms to a gap, and the longer booking line
  // "ATDT#,1234#,80331#;" about 20 ms. A wait that is one whole second off falls far outside the
  // limits.
  EXPECT_GE(to_ms - from_ms, seconds * 1000 - 20) << "expected about " << seconds << " s";
  EXPECT_LE(to_ms - from_ms, seconds * 1000 + 60) << "expected about " << seconds << " s";
}

// The seconds that ElapsedSeconds counts from the call's start to a moment
// on the same day.
std::int64_t SecondsSince(const timing::Timestamp& start, std::int64_t now_ms) {
  platform::CivilTime t = platform::CivilFromMs(now_ms);
  return (t.hour * 3600 + t.minute * 60 + t.second) -
         (start.Hour * 3600 + start.Minute * 60 + start.Second);
}

// ---- Transmission log ------------------------------------------------------------

struct LogCase {
  // The name serves as the test's suffix as well as in messages. The expected line is stored
  // without its CR LF, which the test adds.
  const char* name;
  int year, month, day, hour, minute, second;
  const char* expected;
};
void PrintTo(const LogCase& c, std::ostream* os) { *os << c.name; }


class LogLayoutTest : public testing::TestWithParam<LogCase> {};

TEST_P(LogLayoutTest, LineCarriesDateAndTimeBeforeTheText) {
  const LogCase& c = GetParam();
  platform::TestMachineOptions options;
  // The last argument moves the start a little past the full second. It must leave no trace in the
  // log, whose stamp ends with the seconds.
  options.start_ms = platform::MsFromCivil(c.year, c.month, c.day, c.hour, c.minute, c.second, 40);
  Rig rig(Mode::kFossil, options);
  rig.OpenTheLog();
  // Has to hold before anything else is looked at: with the log off, WriteLogLine returns at once
  // and the comparison below would fail for a misleading reason.
  ASSERT_TRUE(rig.d.LogEnabled);
  WriteLogLine(rig.d, u8"$ : Scallnr (1234567) - Nachricht (4711)");
  CloseLog(rig.d);
  EXPECT_FALSE(rig.d.LogEnabled);
  // Compares the raw bytes of the file, so the CR LF and the absence of anything before or after
  // the line are checked as well.
  EXPECT_EQ(rig.tm.ReadFile("PIEPOMAT.LOG"), std::string(c.expected) + "\r\n");
}

// March has a single digit in day, month, hour, minute and second, so each needs its zero. The
// fifth of January tells day from month: swapped they would read 01.05. The end of 1999 has the
// highest value in every part but the year, and the midnight after it has zeros throughout the
// time, which must appear as "00.00:00" and not as blanks.
INSTANTIATE_TEST_SUITE_P(
    Dates, LogLayoutTest,
    testing::Values(
        LogCase{"March", 1995, 3, 7, 9, 5, 3,
                " > 07.03.1995 09.05:03 $ : Scallnr (1234567) - Nachricht (4711)"},
        LogCase{"FifthOfJanuary", 1995, 1, 5, 14, 30, 0,
                " > 05.01.1995 14.30:00 $ : Scallnr (1234567) - Nachricht (4711)"},
        LogCase{"LastSecondOfTheYear", 1999, 12, 31, 23, 59, 59,
                " > 31.12.1999 23.59:59 $ : Scallnr (1234567) - Nachricht (4711)"},
        LogCase{"NewYearMidnight", 2000, 1, 1, 0, 0, 0,
                " > 01.01.2000 00.00:00 $ : Scallnr (1234567) - Nachricht (4711)"}),
    [](const testing::TestParamInfo<LogCase>& p) { return std::string(p.param.name); });

// The old line must still stand first and unchanged. OpenLog tries Append and creates a file only
// on result 2, so an existing log is continued. The new stamp is the moment at which the virtual
// machine starts by default; other tests expect the same 07.03.1995 09.05:03.
TEST(LogTest, OpenLogAppendsToTheLogOfEarlierRuns) {
  Rig rig(Mode::kFossil);
  rig.tm.WriteFile("PIEPOMAT.LOG", " > 06.03.1995 10.00:00 * : OK ... (3 Sek.)\r\n");
  rig.OpenTheLog();
  EXPECT_TRUE(rig.d.LogEnabled);
  WriteLogLine(rig.d, "@ : Anmelden : 80331");
  CloseLog(rig.d);
  EXPECT_EQ(rig.tm.ReadFile("PIEPOMAT.LOG"),
            " > 06.03.1995 10.00:00 * : OK ... (3 Sek.)\r\n"
            " > 07.03.1995 09.05:03 @ : Anmelden : 80331\r\n");
}

// Append reports 2 for the missing file, and Rewrite then creates it. Opening writes no heading or
// marker, so a log closed without an entry is an empty file.
TEST(LogTest, OpenLogCreatesAMissingLog) {
  Rig rig(Mode::kFossil);
  ASSERT_FALSE(rig.tm.FileExists("PIEPOMAT.LOG"));
  rig.OpenTheLog();
  EXPECT_TRUE(rig.d.LogEnabled);
  EXPECT_TRUE(rig.tm.FileExists("PIEPOMAT.LOG"));
  CloseLog(rig.d);
  EXPECT_EQ(rig.tm.ReadFile("PIEPOMAT.LOG"), "");
}

// With the directory missing the log cannot be opened or created, so LogEnabled stays false and
// the write returns before it touches a file. The two blank rows check that the user is not told
// either.
TEST(LogTest, ALogThatCannotBeOpenedIsOffAndWritesNothing) {
  Rig rig(Mode::kFossil);
  OpenLog(rig.d, "NOSUCHDIR/PIEPOMAT.LOG");
  EXPECT_FALSE(rig.d.LogEnabled);
  WriteLogLine(rig.d, "@ : Anmelden : 80331");
  EXPECT_FALSE(rig.tm.FileExists("NOSUCHDIR"));
  EXPECT_EQ(rig.Rows(2), (std::vector<std::string>{"", ""}));
}

TEST(LogTest, AFailedWriteSwitchesTheLogOffSilently) {
  Rig rig(Mode::kFossil);
  OpenLog(rig.d, "/dev/full");  // opens, but no byte fits
  ASSERT_TRUE(rig.d.LogEnabled);
  WriteLogLine(rig.d, "@ : Anmelden : 80331");
  EXPECT_FALSE(rig.d.LogEnabled);
  EXPECT_EQ(rig.Rows(2), (std::vector<std::string>{"", ""}));
  EXPECT_EQ(rig.progress.Column(), 1);
  EXPECT_EQ(rig.progress.Row(), 1);
}

// On a full or write-protected disk the log goes off without a word, and
// the lines of earlier runs stay whole: no part of a new line is left.
TEST(LogTest, OnAFullOrWriteProtectedDiskTheOldLinesStayWhole) {
  struct Case {
    const char* what;
    std::function<void(platform::MemoryDisk&)> fault;  // once the log is open
    bool opens;
  };
  const Case cases[] = {
      {"full disk", [](platform::MemoryDisk& d) { d.SetCapacity(d.Used()); }, true},
      {"room for a part of a line", [](platform::MemoryDisk& d) { d.SetCapacity(d.Used() + 12); }, true},
      {"write-protected disk", [](platform::MemoryDisk& d) { d.SetReadOnly(true); }, false},
  };
  const std::string old = " > 06.03.1995 10.00:00 * : OK ... (3 Sek.)\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::TestMachineOptions options;
    options.memory_disk = true;
    Rig rig(Mode::kFossil, options);
    rig.tm.WriteFile("PIEPOMAT.LOG", old);
    if (!c.opens) c.fault(rig.tm.memory_disk());
    rig.OpenTheLog();
    EXPECT_EQ(rig.d.LogEnabled, c.opens);
    if (c.opens) c.fault(rig.tm.memory_disk());
    WriteLogLine(rig.d, "@ : Anmelden : 80331");
    EXPECT_FALSE(rig.d.LogEnabled);
    WriteLogLine(rig.d, "* : OK ... (3 Sek.)");
    CloseLog(rig.d);
    EXPECT_EQ(rig.tm.ReadFile("PIEPOMAT.LOG"), old);
    EXPECT_EQ(rig.Rows(2), (std::vector<std::string>{"", ""}));
  }
}

// ---- The countdown ---------------------------------------------------------------

struct CountdownCase {
  // Describes one countdown: which setting it runs on, the keys pressed on the way, how long it
  // should take and what both settings should hold afterwards.
  const char* name;
  WaitKind kind;
  std::int16_t setting;
  std::vector<std::pair<std::int64_t, std::string>> keys;  // at ms from the start
  int expected_seconds;
  std::int16_t send_wait_after, book_wait_after;
};
void PrintTo(const CountdownCase& c, std::ostream* os) { *os << c.name; }


class CountdownTest : public testing::TestWithParam<CountdownCase> {};

TEST_P(CountdownTest, KeysAdjustTheCountdown) {
  const CountdownCase& c = GetParam();
  Rig rig(Mode::kFossil);
  rig.config.SendWait = c.kind == WaitKind::kMessage ? c.setting : 7;
  rig.config.BookWait = c.kind == WaitKind::kBooking ? c.setting : 7;
  for (const auto& [at, keys] : c.keys) rig.KeysAfter(at, keys);
  std::int64_t start = rig.tm.clock().NowMs();
  std::int64_t end = 0;
  EXPECT_EQ(rig.Run([&] {
              AdjustableWait(rig.d, rig.progress, c.kind);
              end = rig.tm.clock().NowMs();
            }),
            0);
  EXPECT_NEAR(static_cast<double>(end - start), c.expected_seconds * 1000.0, 60.0);
  EXPECT_EQ(rig.config.SendWait, c.send_wait_after);
  EXPECT_EQ(rig.config.BookWait, c.book_wait_after);
  // The line is ended whether or not a countdown ran.
  EXPECT_EQ(rig.progress.Column(), 1);
  EXPECT_EQ(rig.progress.Row(), 2);
}

// Keys are read after each full second. Booking, 10 with two "+": BookWait rises to 11 and 12, and
// the counter runs up to it in 12 s. Message, 10 with two "+": the counter falls from 1 back to 0
// twice, also 12 s, and SendWait stays 10. "-" moves the counter from 1 to 2, leaving 9 s; "*"
// sets it to the setting, ending after 1 s. The "\0K" string needs its explicit length, or it
// would stop at the zero byte. With 0 or -4 the loop is never entered.
INSTANTIATE_TEST_SUITE_P(
    Keys, CountdownTest,
    testing::Values(
        CountdownCase{"BookingPlusTwiceRaisesBookWait", WaitKind::kBooking, 10,
                      {{500, "+"}, {1500, "+"}}, 12, 7, 12},
        CountdownCase{"MessagePlusTwiceLeavesSendWait", WaitKind::kMessage, 10,
                      {{500, "+"}, {1500, "+"}}, 12, 10, 7},
        CountdownCase{"MinusTakesASecondOff", WaitKind::kMessage, 10, {{500, "-"}}, 9, 10, 7},
        CountdownCase{"StarInTheFirstSecondEndsAfterIt", WaitKind::kBooking, 10, {{300, "*"}}, 1,
                      7, 10},
        CountdownCase{"OtherKeysAndEscAreIgnored", WaitKind::kMessage, 3,
                      {{500, "x"}, {1200, kEsc}, {1700, std::string("\0K", 2)}}, 3, 3, 7},
        CountdownCase{"ZeroSkipsTheCountdown", WaitKind::kMessage, 0, {}, 0, 0, 7},
        CountdownCase{"NegativeSkipsTheCountdown", WaitKind::kBooking, -4, {}, 0, 7, -4}),
    [](const testing::TestParamInfo<CountdownCase>& p) { return std::string(p.param.name); });

TEST(CountdownScreenTest, LineIsRewrittenInPlaceEverySecond) {
  Rig rig(Mode::kFossil);
  rig.config.SendWait = 3;
  std::vector<std::vector<std::string>> seen;
  for (std::int64_t at : {500, 1500, 2500}) {
    rig.tm.clock().After(at, [&] { seen.push_back(rig.Rows(2)); });
  }
  EXPECT_EQ(rig.Run([&] { AdjustableWait(rig.d, rig.progress, WaitKind::kMessage); }), 0);
  EXPECT_EQ(seen, (std::vector<std::vector<std::string>>{
                      {Countdown(3), ""}, {Countdown(2), ""}, {Countdown(1), ""}}));
  EXPECT_EQ(rig.Rows(2), (std::vector<std::string>{Countdown(1), ""}));
}

TEST(CountdownScreenTest, BookingPlusShowsTheRaisedRemainder) {
  Rig rig(Mode::kFossil);
  rig.config.BookWait = 3;
  std::vector<std::string> seen;
  rig.KeysAfter(500, "+");
  rig.tm.clock().After(1500, [&] { seen.push_back(rig.Rows(1)[0]); });
  EXPECT_EQ(rig.Run([&] { AdjustableWait(rig.d, rig.progress, WaitKind::kBooking); }), 0);
  EXPECT_EQ(seen, std::vector<std::string>{Countdown(3)});
}

// ---- Modem commands --------------------------------------------------------------

class ModemCommandTest : public testing::TestWithParam<Mode> {};

// Checks the order in time of HangUp: the command line, one second, DTR low, one second, DTR high.
// The first half reads what the modem saw, the second half how the driver brought it about, which
// differs between the two modes.
TEST_P(ModemCommandTest, HangUpSendsTheLineThenHoldsDtrLowForOneSecond) {
  Rig rig(GetParam());
  platform::Pc& pc = rig.tm.machine().pc();
  std::int64_t start = 0;
  EXPECT_EQ(rig.Run([&] {
              ASSERT_TRUE(rig.port.OpenPort(1, 2400));
              // Recording starts after OpenPort, so that the register writes and driver calls made
              // for opening are not counted among those of the hang-up.
              pc.record_port_accesses = true;
              pc.record_interrupts = true;
              start = rig.tm.clock().NowMs();
              HangUp(rig.d);
              rig.port.ClosePort();
            }),
            0);
  // Has to stop the test on a mismatch, because the lines below read element 0.
  ASSERT_EQ(rig.Lines(), std::vector<std::string>{"+++ATH0"});
  // Eight bytes, each followed by a pause of a millisecond.
  EXPECT_GE(rig.modem.lines()[0].time_ms - start, 7);
  // The CR that completes the line is the eighth byte and has seven pauses of 1 ms before it,
  // hence the lower limit of 7. The rest is room for the transfer itself.
  EXPECT_LE(rig.modem.lines()[0].time_ms - start, 12);
  const auto& dtr = rig.modem.dtr_changes();
  ASSERT_GE(dtr.size(), 2u);
  EXPECT_FALSE(dtr[0].on);
  EXPECT_TRUE(dtr[1].on);
  ExpectGap(rig.modem.lines()[0].time_ms, dtr[0].time_ms, 1);
  ExpectGap(dtr[0].time_ms, dtr[1].time_ms, 1);

  // 0x3FC is the modem control register of COM1, four above its base address 0x3F8. Bit 0 is DTR:
  // 0x0A keeps RTS and OUT2 set with DTR off, and 0x0B turns DTR on again. The other bits must not
  // change, since OUT2 lets the UART's interrupts through on a PC.
  if (GetParam() == Mode::kUart) {
    std::vector<int> mcr;
    for (const auto& a : pc.port_log) {
      if (a.write && a.port == 0x3FC) mcr.push_back(a.value);
    }
    ASSERT_GE(mcr.size(), 2u);
    EXPECT_EQ(mcr[0], 0x0A);
    EXPECT_EQ(mcr[1], 0x0B);
  } else {
    // Under FOSSIL the same step is interrupt 14h with function 06h, where AL 0 lowers DTR and 1
    // raises it. Exactly these two calls may occur between the start of the recording and the
    // closing of the port.
    std::vector<int> dtr_calls;
    for (const auto& [n, regs] : pc.interrupt_log) {
      if (n == 0x14 && regs.ah() == 0x06) dtr_calls.push_back(regs.al());
    }
    EXPECT_EQ(dtr_calls, (std::vector<int>{0, 1}));
  }
}

struct WindowCase {
  const char* name;
  std::string command;  // a line without "AT": the modem only echoes it
  bool found;
};
void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }


class AnswerWindowTest : public testing::TestWithParam<std::tuple<Mode, WindowCase>> {};

// The echo of a line that the modem ignores is all that comes back, so the
// window sees exactly the line's bytes and its carriage return.
TEST_P(AnswerWindowTest, WindowKeepsTheLast39Characters) {
  const Mode mode = std::get<0>(GetParam());
  const auto& c = std::get<1>(GetParam());
  Rig rig(mode);
  bool result = true;
  rig.KeysAfter(3000, kEsc);  // ends a wait that sees nothing
  std::int64_t start = rig.tm.clock().NowMs();
  std::int64_t end = 0;
  EXPECT_EQ(rig.Run([&] {
              ASSERT_TRUE(rig.port.OpenPort(1, 2400));
              SendCommand(rig.d, String(c.command));
              result = rig.Wait("OK");
              end = rig.tm.clock().NowMs();
              rig.port.ClosePort();
            }),
            0);
  EXPECT_EQ(result, c.found);
  if (c.found) {
    EXPECT_LT(end - start, 1000) << "decided at once";
    EXPECT_EQ(rig.answer.last_key, '*');
    EXPECT_EQ(rig.answer.end, AnswerEnd::kWord);
  } else {
    EXPECT_GE(end - start, 3000) << "only the ESC ended it";
    EXPECT_EQ(rig.answer.last_key, 27);
    EXPECT_EQ(rig.answer.end, AnswerEnd::kEsc);
  }
  ASSERT_EQ(rig.Lines(), std::vector<std::string>{c.command});
}

// The window has room for 40 characters and drops its first as soon as it is full, so 39 remain.
// "OK", 36 x and the CR make 39, and the word survives. With 37 x the CR is the 40th character,
// the "O" is dropped and only "K" is left. The last case shows that the search is case-sensitive.
INSTANTIATE_TEST_SUITE_P(
    Echo, AnswerWindowTest,
    testing::Combine(testing::Values(Mode::kFossil, Mode::kUart),
                     testing::Values(WindowCase{"OkWithin39", "OK" + std::string(36, 'x'), true},
                                     WindowCase{"OkPushedOutAt40", "OK" + std::string(37, 'x'),
                                                false},
                                     WindowCase{"OkLongBefore", "OK" + std::string(98, 'x'), false},
                                     WindowCase{"LowerCaseOk", "ok", false})),
    [](const testing::TestParamInfo<std::tuple<Mode, WindowCase>>& p) {
      // The mode is part of the name because each case appears once per mode and the names have to
      // be distinct.
      return std::string(std::get<0>(p.param) == Mode::kFossil ? "Fossil" : "Uart") +
             std::get<1>(p.param).name;
    });

TEST_P(ModemCommandTest, OtherKeysDuringTheWaitAreConsumedAndTheLastOneIsTold) {
  Rig rig(GetParam());
  rig.modem.options().answer_delay_ms = 2000;
  rig.KeysAfter(500, "x7");
  bool result = false;
  EXPECT_EQ(rig.Run([&] {
              ASSERT_TRUE(rig.port.OpenPort(1, 2400));
              SendCommand(rig.d, "ATDT1;");
              result = rig.Wait("OK");
              rig.port.ClosePort();
            }),
            0);
  EXPECT_TRUE(result);
  EXPECT_EQ(rig.answer.last_key, '7');
  EXPECT_TRUE(rig.tm.machine().key_queue().empty());
}

TEST_P(ModemCommandTest, DebugModeEchoesEveryReceivedByte) {
  Rig rig(GetParam());
  rig.d.DebugMode = true;
  EXPECT_EQ(rig.Run([&] { rig.Send(); }), 0);
  EXPECT_EQ(rig.Rows(8), (std::vector<std::string>{
                             U(u8"Rufe 1234567 an und übermittle 4711."),
                             "ATDT016811234567;",
                             "OK",
                             Countdown(1),
                             "ATDT#,4711#;",
                             "OK",
                             "Nachricht verschickt...",
                             "",
                         }));
}

// Runs every test of this suite once through FOSSIL and once through the UART; both drivers must
// give the dialogue the same behaviour.
INSTANTIATE_TEST_SUITE_P(Modes, ModemCommandTest, testing::Values(Mode::kFossil, Mode::kUart),
                         ModeName);

// ---- Message call -----------------------------------------------------------------

class MessageTest : public testing::TestWithParam<Mode> {};

TEST_P(MessageTest, SuccessfulCallSendsThreeLinesAndLogsTwo) {
  Rig rig(GetParam());
  rig.OpenTheLog();
  std::int64_t end = 0;
  EXPECT_EQ(rig.Run([&] {
              rig.Send();
              end = rig.tm.clock().NowMs();
            }),
            0);
  ASSERT_EQ(rig.Lines(),
            (std::vector<std::string>{"ATDT016811234567;", "ATDT#,4711#;", "+++ATH0"}));
  const auto& lines = rig.modem.lines();
  ExpectGap(rig.ResultTime(0), lines[1].time_ms, 3);  // SendWait after the dial's OK
  ExpectGap(rig.ResultTime(1), lines[2].time_ms, 1);  // one second after the tones' OK
  const auto& dtr = rig.modem.dtr_changes();
  ASSERT_GE(dtr.size(), 2u);
  EXPECT_FALSE(dtr[0].on);
  ExpectGap(lines[2].time_ms, dtr[0].time_ms, 1);
  ExpectGap(dtr[0].time_ms, dtr[1].time_ms, 1);
  ASSERT_EQ(rig.modem.messages().size(), 1u);
  EXPECT_EQ(rig.modem.messages()[0].pager, "1234567");
  EXPECT_EQ(rig.modem.messages()[0].digits, "4711");

  EXPECT_EQ(rig.Rows(4), (std::vector<std::string>{U(u8"Rufe 1234567 an und übermittle 4711."),
                                                   Countdown(1), "Nachricht verschickt...", ""}));
  // The duration is counted from just before the tone line.
  EXPECT_GE(SecondsSince(rig.d.CallStart, lines[1].time_ms), 0);
  EXPECT_LE(SecondsSince(rig.d.CallStart, lines[1].time_ms), 1);
  std::int64_t seconds = SecondsSince(rig.d.CallStart, end);
  EXPECT_GE(seconds, 3);
  EXPECT_LE(seconds, 4);
  EXPECT_EQ(rig.LogLines(),
            (std::vector<std::string>{
                " > 07.03.1995 09.05:03 $ : Scallnr (1234567) - Nachricht (4711)",
                " > " + Stamp(end) + " * : OK ... (" + std::to_string(seconds) + " Sek.)"}));
  EXPECT_EQ(rig.last.outcome, CallOutcome::kSucceeded);
  EXPECT_FALSE(rig.last.broken_off);
  EXPECT_EQ(rig.port.state().PortOpen, 0);
  EXPECT_EQ(rig.line->open_count(), 1);
  EXPECT_FALSE(rig.line->IsOpen());
}

TEST_P(MessageTest, WithSendWaitZeroTheTonesFollowTheOkAtOnce) {
  Rig rig(GetParam());
  rig.config.SendWait = 0;
  EXPECT_EQ(rig.Run([&] { rig.Send(); }), 0);
  ASSERT_EQ(rig.Lines().size(), 3u);
  EXPECT_LT(rig.modem.lines()[1].time_ms - rig.ResultTime(0), 50);
  EXPECT_EQ(rig.Rows(4), (std::vector<std::string>{U(u8"Rufe 1234567 an und übermittle 4711."), "",
                                                   "Nachricht verschickt...", ""}));
  EXPECT_EQ(rig.last.outcome, CallOutcome::kSucceeded);
}

TEST_P(MessageTest, PlusInTheCountdownLengthensOnlyThisCall) {
  Rig rig(GetParam());
  rig.config.SendWait = 10;
  rig.KeysAfterLine("ATDT016811234567;", 500, "+");
  rig.KeysAfterLine("ATDT016811234567;", 1500, "+");
  EXPECT_EQ(rig.Run([&] {
              rig.Send();
              rig.modem.on_line = nullptr;
              rig.Send();
            }),
            0);
  ASSERT_EQ(rig.Lines().size(), 6u);
  ExpectGap(rig.ResultTime(0), rig.modem.lines()[1].time_ms, 12);
  // Each call has three result words; the fourth is the next call's dial.
  ExpectGap(rig.ResultTime(3), rig.modem.lines()[4].time_ms, 10);
  EXPECT_EQ(rig.config.SendWait, 10);
}

TEST_P(MessageTest, APortThatCannotBeOpenedShowsAndLogsNothing) {
  Rig rig(GetParam());
  rig.config.ComPort = 2;  // nothing on COM2
  rig.OpenTheLog();
  EXPECT_EQ(rig.Run([&] { rig.Send(); }), 0);
  EXPECT_EQ(rig.last.outcome, CallOutcome::kPortNotOpened);
  EXPECT_FALSE(rig.last.broken_off);
  // The reason goes to the progress, which decides whether to show it.
  ASSERT_EQ(rig.progress.events.size(), 2u);
  EXPECT_EQ(rig.progress.events[0].rfind("port not had: Schnittstelle COM2", 0), 0u)
      << rig.progress.events[0];
  EXPECT_EQ(rig.progress.events[1], "call ended");
  EXPECT_EQ(rig.Rows(3), (std::vector<std::string>{"", "", ""}));
  EXPECT_EQ(rig.progress.Row(), 1);
  EXPECT_EQ(rig.tm.ReadFile("PIEPOMAT.LOG"), "");
  EXPECT_TRUE(rig.Lines().empty());
}

// A port number that does not fit the driver's byte would wrap round to
// COM1 (257) or to another port (-255 is 1 as a byte too).
TEST_P(MessageTest, APortNumberBeyondAByteOpensNoPort) {
  for (std::int16_t number : {std::int16_t{257}, std::int16_t{-255}, std::int16_t{511}}) {
    Rig rig(GetParam());
    rig.config.ComPort = number;
    rig.OpenTheLog();
    platform::Pc& pc = rig.tm.machine().pc();
    pc.record_interrupts = true;
    pc.record_port_accesses = true;
    EXPECT_EQ(rig.Run([&] {
                rig.Send();
                rig.Book();
              }),
              0);
    EXPECT_EQ(rig.last.outcome, CallOutcome::kPortNotOpened) << number;
    EXPECT_EQ(rig.Rows(2), (std::vector<std::string>{"", ""})) << number;
    EXPECT_EQ(rig.tm.ReadFile("PIEPOMAT.LOG"), "") << number;
    EXPECT_TRUE(pc.interrupt_log.empty()) << number;
    EXPECT_TRUE(pc.port_log.empty()) << number;
    EXPECT_EQ(rig.line->open_count(), 0) << number;
    EXPECT_TRUE(rig.Lines().empty()) << number;
  }
}

TEST_P(MessageTest, APortTakenByAnotherProgramShowsAndLogsNothing) {
  Rig rig(GetParam());
  rig.line->options().can_open = false;
  rig.OpenTheLog();
  EXPECT_EQ(rig.Run([&] { rig.Send(); }), 0);
  EXPECT_EQ(rig.last.outcome, CallOutcome::kPortNotOpened);
  EXPECT_EQ(rig.Rows(2), (std::vector<std::string>{"", ""}));
  EXPECT_EQ(rig.tm.ReadFile("PIEPOMAT.LOG"), "");
  EXPECT_TRUE(rig.Lines().empty());
}

TEST_P(MessageTest, ACallGoesOnWhenTheLogFails) {
  Rig rig(GetParam());
  OpenLog(rig.d, "/dev/full");
  EXPECT_EQ(rig.Run([&] { rig.Send(); }), 0);
  EXPECT_FALSE(rig.d.LogEnabled);
  EXPECT_EQ(rig.last.outcome, CallOutcome::kSucceeded);
  EXPECT_EQ(rig.Rows(4), (std::vector<std::string>{U(u8"Rufe 1234567 an und übermittle 4711."),
                                                   Countdown(1), "Nachricht verschickt...", ""}));
  EXPECT_EQ(rig.modem.messages().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Modes, MessageTest, testing::Values(Mode::kFossil, Mode::kUart),
                         ModeName);

// ---- Location booking --------------------------------------------------------------

class BookingTest : public testing::TestWithParam<Mode> {};

TEST_P(BookingTest, SuccessfulBookingSendsFourLinesAndLogsAtLeastElevenSeconds) {
  Rig rig(GetParam());
  rig.OpenTheLog();
  rig.config.CurrentNumber = "5555555";  // shown, but the own number is dialled
  std::int64_t end = 0;
  EXPECT_EQ(rig.Run([&] {
              rig.Book();
              end = rig.tm.clock().NowMs();
            }),
            0);
  ASSERT_EQ(rig.Lines(), (std::vector<std::string>{"ATDT016807654321;", "ATDT#,1234#,80331#;",
                                                   "ATDT#;", "+++ATH0"}));
  const auto& lines = rig.modem.lines();
  ExpectGap(rig.ResultTime(0), lines[1].time_ms, 2);  // BookWait
  ExpectGap(rig.ResultTime(1), lines[2].time_ms, 8);
  ExpectGap(rig.ResultTime(2), lines[3].time_ms, 1);
  const auto& dtr = rig.modem.dtr_changes();
  ASSERT_GE(dtr.size(), 2u);
  ExpectGap(lines[3].time_ms, dtr[0].time_ms, 1);
  ExpectGap(dtr[0].time_ms, dtr[1].time_ms, 1);
  ASSERT_EQ(rig.modem.bookings().size(), 1u);
  EXPECT_EQ(rig.modem.bookings()[0].own_number, "7654321");
  EXPECT_EQ(rig.modem.bookings()[0].pin, "1234");
  EXPECT_EQ(rig.modem.bookings()[0].postcode, "80331");

  EXPECT_EQ(rig.Rows(4),
            (std::vector<std::string>{U(u8"Melde 5555555 für PLZ 80331 an."), Countdown(1),
                                      U(u8"Ihr Scall wurde für den Ort 80331 eingebucht."), ""}));
  std::int64_t seconds = SecondsSince(rig.d.CallStart, end);
  EXPECT_GE(seconds, 11);
  EXPECT_LE(seconds, 12);
  EXPECT_EQ(rig.LogLines(),
            (std::vector<std::string>{
                " > 07.03.1995 09.05:03 @ : Anmelden : 80331",
                " > " + Stamp(end) + " * : OK ... (" + std::to_string(seconds) + " Sek.)"}));
  EXPECT_EQ(rig.last.outcome, CallOutcome::kSucceeded);
  EXPECT_EQ(rig.port.state().PortOpen, 0);
  EXPECT_FALSE(rig.line->IsOpen());
}

TEST_P(BookingTest, PlusRaisesBookWaitForTheNextBooking) {
  Rig rig(GetParam());
  rig.config.BookWait = 10;
  rig.KeysAfterLine("ATDT016807654321;", 500, "+");
  rig.KeysAfterLine("ATDT016807654321;", 1500, "+");
  EXPECT_EQ(rig.Run([&] {
              rig.Book();
              rig.modem.on_line = nullptr;
              rig.Book();
            }),
            0);
  ASSERT_EQ(rig.Lines().size(), 8u);
  EXPECT_EQ(rig.config.BookWait, 12);
  ExpectGap(rig.ResultTime(0), rig.modem.lines()[1].time_ms, 12);
  // Each booking has four result words; the fifth is the next booking's dial.
  ExpectGap(rig.ResultTime(4), rig.modem.lines()[5].time_ms, 12);
}

TEST_P(BookingTest, EscDuringTheEightSecondsIsReadByTheNextWait) {
  // The modem answers the closing "#" only after a while, so the ESC that
  // waited in the keyboard buffer decides first.
  Rig rig(GetParam());
  rig.OpenTheLog();
  rig.modem.on_line = [&](const modemsim::ReceivedLine& l) {
    if (l.text == "ATDT#,1234#,80331#;") {
      rig.modem.options().answer_delay_ms = 500;
      rig.KeysAfter(3000, kEsc);
    }
  };
  EXPECT_EQ(rig.Run([&] { rig.Book(); }), 0);
  ASSERT_EQ(rig.Lines(), (std::vector<std::string>{"ATDT016807654321;", "ATDT#,1234#,80331#;",
                                                   "ATDT#;", "+++ATH0"}));
  ExpectGap(rig.ResultTime(1), rig.modem.lines()[2].time_ms, 8);  // the ESC did not cut it short
  EXPECT_LT(rig.modem.lines()[3].time_ms - rig.modem.lines()[2].time_ms, 100);
  EXPECT_TRUE(rig.modem.bookings().empty());
  EXPECT_TRUE(rig.last.broken_off);
  EXPECT_EQ(rig.last.outcome, CallOutcome::kFailed);
  EXPECT_EQ(rig.last.failed_step, 5);
  EXPECT_EQ(rig.last.answer_end, AnswerEnd::kEsc);
  ASSERT_EQ(rig.LogLines().size(), 2u);
  EXPECT_EQ(rig.LogLines()[1].substr(23), "! : Fehler (5) ...");
}

TEST_P(BookingTest, EscDuringTheEightSecondsComesTooLateWhenOkIsThere) {
  // The modem answers the closing "#" at once: the "OK" is in the window
  // before the key buffer is looked at.
  Rig rig(GetParam());
  rig.KeysAfterLine("ATDT#,1234#,80331#;", 3000, kEsc);
  EXPECT_EQ(rig.Run([&] { rig.Book(); }), 0);
  EXPECT_EQ(rig.Lines().size(), 4u);
  EXPECT_EQ(rig.modem.bookings().size(), 1u);
  // Too late for the booking, but a broadcast would stop here.
  EXPECT_TRUE(rig.last.broken_off);
  EXPECT_EQ(rig.last.outcome, CallOutcome::kSucceeded);
}

TEST_P(BookingTest, APortThatCannotBeOpenedShowsAndLogsNothing) {
  Rig rig(GetParam());
  rig.config.ComPort = 3;
  rig.OpenTheLog();
  EXPECT_EQ(rig.Run([&] { rig.Book(); }), 0);
  EXPECT_EQ(rig.last.outcome, CallOutcome::kPortNotOpened);
  EXPECT_EQ(rig.Rows(2), (std::vector<std::string>{"", ""}));
  EXPECT_EQ(rig.tm.ReadFile("PIEPOMAT.LOG"), "");
  EXPECT_TRUE(rig.Lines().empty());
}

INSTANTIATE_TEST_SUITE_P(Modes, BookingTest, testing::Values(Mode::kFossil, Mode::kUart),
                         ModeName);

// ---- Failures: every failure word, and silence ended with ESC, at every step ----------

struct FailureCase {
  // Names the command line at which a call goes wrong and how. The position counts from 1 over the
  // call's ATD lines: a message has two, a booking three.
  const char* name;
  WaitKind call;
  int dial_of_call;  // which ATD line of the call gets the answer
  Answer answer;
  int number;  // "! : Fehler (n) ..."
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }


class FailureTest : public testing::TestWithParam<std::tuple<Mode, FailureCase>> {};

TEST_P(FailureTest, FailureShowsLogsHangsUpAndCloses) {
  const Mode mode = std::get<0>(GetParam());
  const auto& c = std::get<1>(GetParam());
  Rig rig(mode);
  rig.OpenTheLog();
  rig.modem.options().answer = c.answer;
  rig.modem.options().answer_scope = modemsim::AnswerScope::kDialOfCall;
  rig.modem.options().answer_dial_of_call = c.dial_of_call;
  bool silent = c.answer == Answer::kSilent;
  int dials = 0;
  if (silent) {
    rig.modem.on_line = [&, n = c.dial_of_call](const modemsim::ReceivedLine& l) {
      if (l.text.rfind("ATD", 0) == 0 && ++dials == n) rig.KeysAfter(5000, kEsc);
    };
  }
  EXPECT_EQ(rig.Run([&] {
              if (c.call == WaitKind::kMessage) {
                rig.Send();
              } else {
                rig.Book();
              }
            }),
            0);

  std::vector<std::string> all = c.call == WaitKind::kMessage
                                     ? std::vector<std::string>{"ATDT016811234567;", "ATDT#,4711#;"}
                                     : std::vector<std::string>{"ATDT016807654321;",
                                                                "ATDT#,1234#,80331#;", "ATDT#;"};
  std::vector<std::string> expected(all.begin(), all.begin() + c.dial_of_call);
  expected.push_back("+++ATH0");
  EXPECT_EQ(rig.Lines(), expected);
  const auto& dtr = rig.modem.dtr_changes();
  ASSERT_GE(dtr.size(), 2u);
  EXPECT_FALSE(dtr[0].on);
  ExpectGap(rig.modem.lines().back().time_ms, dtr[0].time_ms, 1);
  ExpectGap(dtr[0].time_ms, dtr[1].time_ms, 1);

  std::string first = c.call == WaitKind::kMessage ? U(u8"Rufe 1234567 an und übermittle 4711.")
                                                   : U(u8"Melde 1234567 für PLZ 80331 an.");
  std::vector<std::string> rows = c.dial_of_call == 1
                                      ? std::vector<std::string>{first, "",
                                                                 "Es ist ein Fehler aufgetreten...",
                                                                 ""}
                                      : std::vector<std::string>{first, Countdown(1), "",
                                                                 "Es ist ein Fehler aufgetreten..."};
  EXPECT_EQ(rig.Rows(4), rows);

  std::vector<std::string> log = rig.LogLines();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], c.call == WaitKind::kMessage
                        ? " > 07.03.1995 09.05:03 $ : Scallnr (1234567) - Nachricht (4711)"
                        : " > 07.03.1995 09.05:03 @ : Anmelden : 80331");
  // Logged just before the hang-up line went out.
  std::int64_t hang_up = rig.modem.lines().back().time_ms;
  std::string logged = log[1].substr(3, 19);
  EXPECT_TRUE(logged == Stamp(hang_up) || logged == Stamp(hang_up - 12)) << log[1];
  EXPECT_EQ(log[1].substr(23), "! : Fehler (" + std::to_string(c.number) + ") ...");

  EXPECT_EQ(rig.last.outcome, CallOutcome::kFailed);
  EXPECT_EQ(rig.last.failed_step, c.number);
  EXPECT_EQ(rig.last.answer_end, silent ? AnswerEnd::kEsc : AnswerEnd::kFailureWord);
  EXPECT_EQ(rig.last.failure_word.empty(), silent) << rig.last.failure_word;
  EXPECT_EQ(rig.last.broken_off, silent);
  EXPECT_NE(rig.last.reason.find("Fehler (" + std::to_string(c.number) + ")"), std::string::npos)
      << rig.last.reason;
  EXPECT_EQ(rig.port.state().PortOpen, 0);
  EXPECT_FALSE(rig.line->IsOpen());
}

std::vector<FailureCase> FailureCases() {
  struct Step {
    const char* name;
    WaitKind call;
    int dial;
    int number;
  };
  struct Word {
    const char* name;
    Answer answer;
  };
  const Step steps[] = {{"MessageDial", WaitKind::kMessage, 1, 1},
                        {"MessageTones", WaitKind::kMessage, 2, 2},
                        {"BookingDial", WaitKind::kBooking, 1, 3},
                        {"BookingTones", WaitKind::kBooking, 2, 4},
                        {"BookingHash", WaitKind::kBooking, 3, 5}};
  const Word words[] = {{"Busy", Answer::kBusy},
                        {"Error", Answer::kError},
                        {"NoCarrier", Answer::kNoCarrier},
                        {"NoDialtone", Answer::kNoDialtone},
                        {"NoAnswer", Answer::kNoAnswer},
                        {"Delayed", Answer::kDelayed},
                        {"Blacklisted", Answer::kBlacklisted},
                        {"SilenceAndEsc", Answer::kSilent}};
  static std::vector<std::string> names;
  std::vector<FailureCase> cases;
  names.reserve(std::size(steps) * std::size(words));
  for (const Step& s : steps) {
    for (const Word& w : words) {
      names.push_back(std::string(s.name) + w.name);
      cases.push_back({names.back().c_str(), s.call, s.dial, w.answer, s.number});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(
    Steps, FailureTest,
    testing::Combine(testing::Values(Mode::kFossil, Mode::kUart),
                     testing::ValuesIn(FailureCases())),
    [](const testing::TestParamInfo<std::tuple<Mode, FailureCase>>& p) {
      return std::string(std::get<0>(p.param) == Mode::kFossil ? "Fossil" : "Uart") +
             std::get<1>(p.param).name;
    });

// ---- Control characters in the texts of a command line ----------------------------

struct ControlCase {
  const char* name;
  WaitKind call;
  String config::Configuration::*field;
  char control;
};
void PrintTo(const ControlCase& c, std::ostream* os) { *os << c.name; }


class ControlCharacterTest : public testing::TestWithParam<std::tuple<Mode, ControlCase>> {};

TEST_P(ControlCharacterTest, NothingIsDialledAndOneLineIsLogged) {
  const Mode mode = std::get<0>(GetParam());
  const auto& c = std::get<1>(GetParam());
  Rig rig(mode);
  rig.OpenTheLog();
  String& text = rig.config.*c.field;
  text = String(text.view().substr(0, 2)) + strings::Chr(static_cast<std::uint8_t>(c.control)) +
         "ATH;" + String(text.view().substr(2));
  platform::Pc& pc = rig.tm.machine().pc();
  pc.record_interrupts = true;
  pc.record_port_accesses = true;
  EXPECT_EQ(rig.Run([&] {
              if (c.call == WaitKind::kMessage) {
                rig.Send();
              } else {
                rig.Book();
              }
            }),
            0);
  EXPECT_EQ(rig.Rows(3),
            (std::vector<std::string>{
                U(u8"Ungültiges Steuerzeichen in den Angaben - es wird nicht gewählt."), "", ""}));
  EXPECT_EQ(rig.progress.Row(), 2);
  EXPECT_EQ(strings::Cp437ToUtf8(rig.tm.ReadFile("PIEPOMAT.LOG")),
            U(u8" > 07.03.1995 09.05:03 ! : Steuerzeichen in den Angaben - nicht gewählt\r\n"));
  EXPECT_FALSE(rig.last.broken_off);  // a broadcast goes on with the next entry
  EXPECT_EQ(rig.last.outcome, CallOutcome::kRefused);
  EXPECT_EQ(rig.last.refusal, RefusalCause::kControlCharacter);
  // The port was not even opened: no FOSSIL call, no UART access, no line.
  EXPECT_TRUE(pc.interrupt_log.empty());
  EXPECT_TRUE(pc.port_log.empty());
  EXPECT_EQ(rig.line->open_count(), 0);
  EXPECT_TRUE(rig.Lines().empty());
}

using C = config::Configuration;
// Every field that SendMessage or BookLocation checks appears at least once, and ModemDial appears
// for both. The characters cover the edges of the test in HoldsControlCharacter: 0 at the bottom,
// 1Fh as the last below the blank, and 7Fh, which lies outside that range and has its own
// condition. A new text in a command line needs a row here.
const ControlCase kControlCases[] = {
    {"MessageDialPrefixCr", WaitKind::kMessage, &C::ModemDial, '\r'},
    {"MessageNumberCr", WaitKind::kMessage, &C::CurrentNumber, '\r'},
    {"MessageTextLf", WaitKind::kMessage, &C::CurrentMessage, '\n'},
    {"MessageTextNul", WaitKind::kMessage, &C::CurrentMessage, '\0'},
    {"MessageNumberUnitSeparator", WaitKind::kMessage, &C::CurrentNumber, '\x1f'},
    {"MessageTextDel", WaitKind::kMessage, &C::CurrentMessage, '\x7f'},
    {"BookingDialPrefixCr", WaitKind::kBooking, &C::ModemDial, '\r'},
    {"BookingOwnNumberCr", WaitKind::kBooking, &C::OwnScallNumber, '\r'},
    {"BookingPinCr", WaitKind::kBooking, &C::Pin, '\r'},
    {"BookingPinEsc", WaitKind::kBooking, &C::Pin, '\x1b'},
    {"BookingPostCodeCr", WaitKind::kBooking, &C::PostCode, '\r'},
    {"BookingPostCodeDel", WaitKind::kBooking, &C::PostCode, '\x7f'},
};

INSTANTIATE_TEST_SUITE_P(
    Fields, ControlCharacterTest,
    testing::Combine(testing::Values(Mode::kFossil, Mode::kUart), testing::ValuesIn(kControlCases)),
    [](const testing::TestParamInfo<std::tuple<Mode, ControlCase>>& p) {
      return std::string(std::get<0>(p.param) == Mode::kFossil ? "Fossil" : "Uart") +
             std::get<1>(p.param).name;
    });

TEST(ControlCharacterScopeTest, SpacesUmlautsAndTextsNotDialledAreNoReason) {
  // A space in the dial prefix is common; bytes from 80h are CP437 letters;
  // the booking shows CurrentNumber but never sends it.
  Rig rig(Mode::kFossil);
  rig.config.ModemDial = "AT DT";
  rig.config.CurrentNumber = String("123\r") + "\x84";
  EXPECT_EQ(rig.Run([&] { rig.Book(); }), 0);
  EXPECT_EQ(rig.last.outcome, CallOutcome::kSucceeded);
  EXPECT_EQ(rig.modem.bookings().size(), 1u);
}

// ---- What reaches the modem: digits only, every line with its CR -------------------

// What a refused call shows in its window and writes to the log.
struct RefusalText {
  const char8_t* screen;
  const char8_t* log;  // behind the time stamp
};
const RefusalText kControlCharacter{
    u8"Ungültiges Steuerzeichen in den Angaben - es wird nicht gewählt.",
    u8"! : Steuerzeichen in den Angaben - nicht gewählt"};
const RefusalText kOtherCharacter{u8"Ungültiges Zeichen in den Angaben - es wird nicht gewählt.",
                                  u8"! : Ungültiges Zeichen in den Angaben - nicht gewählt"};
const RefusalText kNoNumber{u8"Keine Scallnummer angegeben - es wird nicht gewählt.",
                            u8"! : Keine Scallnummer angegeben - nicht gewählt"};
const RefusalText kTooLong{u8"Zu lange Angaben für eine Befehlszeile - es wird nicht gewählt.",
                           u8"! : Zu lange Angaben für eine Befehlszeile - nicht gewählt"};

struct InputCase {
  const char* name;
  WaitKind call;
  String config::Configuration::*field;
  const char* value;
  const RefusalText* refused;  // null: the call is dialled
};
void PrintTo(const InputCase& c, std::ostream* os) { *os << c.name; }

class DialledInputTest : public testing::TestWithParam<InputCase> {};

// A "#" ends a tone field early, a ";" ends the dial string and lets the
// rest of the line act as a command of its own; letters are no tones of
// the service.  The dial command stays free text without a ";".
TEST_P(DialledInputTest, OnlyDigitsReachTheDialString) {
  const InputCase& c = GetParam();
  Rig rig(Mode::kFossil);
  rig.OpenTheLog();
  rig.config.*c.field = c.value;
  EXPECT_EQ(rig.Run([&] {
              if (c.call == WaitKind::kMessage) {
                rig.Send();
              } else {
                rig.Book();
              }
            }),
            0);
  if (c.refused == nullptr) {
    EXPECT_EQ(rig.last.outcome, CallOutcome::kSucceeded) << rig.last.reason;
    EXPECT_TRUE(rig.last.reason.empty());
    return;
  }
  EXPECT_EQ(rig.last.outcome, CallOutcome::kRefused);
  EXPECT_EQ(rig.line->open_count(), 0);
  EXPECT_TRUE(rig.Lines().empty());
  EXPECT_EQ(rig.Rows(2), (std::vector<std::string>{U(c.refused->screen), ""}));
  EXPECT_EQ(strings::Cp437ToUtf8(rig.tm.ReadFile("PIEPOMAT.LOG")),
            " > 07.03.1995 09.05:03 " + U(c.refused->log) + "\r\n");
  EXPECT_EQ(rig.last.reason.rfind(String(u8"nicht gewählt: ").str(), 0), 0u)
      << rig.last.reason;
}

const InputCase kInputCases[] = {
    {"NumberWithSecondDial", WaitKind::kMessage, &C::CurrentNumber, "1234567;D0900666", &kOtherCharacter},
    {"NumberWithHash", WaitKind::kMessage, &C::CurrentNumber, "123#567", &kOtherCharacter},
    {"NumberWithSpace", WaitKind::kMessage, &C::CurrentNumber, "123 4567", &kOtherCharacter},
    {"NumberWithLetter", WaitKind::kMessage, &C::CurrentNumber, "123456A", &kOtherCharacter},
    {"NumberWithUmlaut", WaitKind::kMessage, &C::CurrentNumber, "12345\x84" "7", &kOtherCharacter},
    // The control character is named, whatever else the text holds.
    {"NumberWithSemicolonAndCr", WaitKind::kMessage, &C::CurrentNumber, "12;4\r67", &kControlCharacter},
    {"EmptyNumber", WaitKind::kMessage, &C::CurrentNumber, "", &kNoNumber},
    {"MessageWithSecondCommand", WaitKind::kMessage, &C::CurrentMessage, "1#;ATDT0190123", &kOtherCharacter},
    {"MessageWithStar", WaitKind::kMessage, &C::CurrentMessage, "12*3", &kOtherCharacter},
    {"MessageWithLetter", WaitKind::kMessage, &C::CurrentMessage, "12A", &kOtherCharacter},
    {"MessageWithTab", WaitKind::kMessage, &C::CurrentMessage, "12\t3", &kControlCharacter},
    {"MessageTooLongForItsLine", WaitKind::kMessage, &C::CurrentMessage,
     "1111111111111111111111111111111111111111111111111111111111111111111111111111111111111111"
     "1111111111111111111111111111111111111111111111111111111111111111111111111111111111111111"
     "111111111111111111111111111111111111111111111111111111111111111111111111",
     &kTooLong},
    {"DialCommandWithSemicolon", WaitKind::kMessage, &C::ModemDial, "ATDT0;ATDT", &kOtherCharacter},
    {"DialCommandWithCr", WaitKind::kMessage, &C::ModemDial, "ATDT0\rATDT", &kControlCharacter},
    {"BookingDialCommandWithSemicolon", WaitKind::kBooking, &C::ModemDial, "ATDT;", &kOtherCharacter},
    {"OwnNumberWithLetter", WaitKind::kBooking, &C::OwnScallNumber, "765432B", &kOtherCharacter},
    {"PinWithHash", WaitKind::kBooking, &C::Pin, "12#4", &kOtherCharacter},
    {"PinWithEsc", WaitKind::kBooking, &C::Pin, "12\x1b" "4", &kControlCharacter},
    {"PostCodeWithLetters", WaitKind::kBooking, &C::PostCode, "ABCDE", &kOtherCharacter},
    {"PostCodeWithSemicolon", WaitKind::kBooking, &C::PostCode, "8033;", &kOtherCharacter},
    // What a user writes into the dial command goes through.
    {"DialCommandWithModifiersAndPause", WaitKind::kMessage, &C::ModemDial, "ATX3 DT0W,", nullptr},
    {"EmptyMessage", WaitKind::kMessage, &C::CurrentMessage, "", nullptr},
};

INSTANTIATE_TEST_SUITE_P(Fields, DialledInputTest, testing::ValuesIn(kInputCases),
                         [](const testing::TestParamInfo<InputCase>& p) { return std::string(p.param.name); });

// The longest line the modem takes is 254 characters and its CR.
TEST(CommandLineLengthTest, ALineThatFitsWithItsCrGoesOutWholeOneCharacterMoreIsRefused) {
  struct Case {
    WaitKind call;
    String config::Configuration::*field;
    std::size_t fits;  // the longest value whose line fits with its CR
  };
  const Case cases[] = {
      {WaitKind::kMessage, &C::CurrentMessage, 254 - 8},         // ATDT#, ... #;
      {WaitKind::kMessage, &C::ModemDial, 254 - 5 - 7 - 1},      // ... 01681 number ;
      {WaitKind::kBooking, &C::Pin, 254 - 6 - 2 - 5 - 2},        // ATDT#, pin #, 80331 #;
      {WaitKind::kBooking, &C::ModemDial, 254 - 5 - 7 - 1},
  };
  for (const Case& c : cases) {
    for (std::size_t length : {c.fits, c.fits + 1}) {
      Rig rig(Mode::kFossil);
      std::string value(length, '1');
      if (c.field == &C::ModemDial) value = "ATDT" + std::string(length - 4, ',');
      rig.config.*c.field = value;
      rig.modem.options().answer = Answer::kBusy;  // the first line shows it arrived whole
      rig.Run([&] {
        if (c.call == WaitKind::kMessage) {
          rig.Send();
        } else {
          rig.Book();
        }
      });
      if (length == c.fits) {
        ASSERT_FALSE(rig.Lines().empty()) << length;
        EXPECT_NE(rig.last.outcome, CallOutcome::kRefused) << length;
      } else {
        EXPECT_EQ(rig.last.outcome, CallOutcome::kRefused) << length;
        EXPECT_TRUE(rig.Lines().empty()) << length;
      }
    }
  }
}

TEST(CommandLineLengthTest, SendCommandEndsEvenTheLongestTextWithItsCr) {
  Rig rig(Mode::kFossil);
  const String text(std::string(255, '1'));
  rig.Run([&] {
    ASSERT_TRUE(rig.port.OpenPort(1, 2400));
    SendCommand(rig.d, text);
    rig.port.ClosePort();
  });
  // The modem records a line only at its CR (and answers ERROR to one this long).
  ASSERT_EQ(rig.Lines().size(), 1u);
  EXPECT_EQ(rig.Lines()[0], std::string(255, '1'));
}

// ---- No wait for ever -----------------------------------------------------------------

class AnswerLimitTest : public testing::TestWithParam<Mode> {};

// A mute modem: the call fails at the step it was in after the limit, as if
// ESC had been pressed there: failure line, log line, hang-up, port closed.
TEST_P(AnswerLimitTest, AMuteModemEndsTheCallAfterSixtySeconds) {
  for (int step : {1, 2}) {
    Rig rig(GetParam());
    rig.OpenTheLog();
    rig.modem.options().answer = Answer::kSilent;
    rig.modem.options().answer_scope = modemsim::AnswerScope::kDialOfCall;
    rig.modem.options().answer_dial_of_call = step;
    rig.Run([&] { rig.Send(); });
    EXPECT_EQ(rig.last.outcome, CallOutcome::kFailed) << step;
    EXPECT_EQ(rig.last.answer_end, AnswerEnd::kTimeLimit) << step;
    const auto& lines = rig.modem.lines();
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(step + 1)) << step;
    EXPECT_EQ(lines.back().text, "+++ATH0");
    ExpectGap(lines[static_cast<std::size_t>(step - 1)].time_ms, lines.back().time_ms,
              kAnswerLimitSeconds);
    ASSERT_EQ(rig.LogLines().size(), 2u);
    EXPECT_EQ(rig.LogLines()[1].substr(23), "! : Fehler (" + std::to_string(step) + ") ...");
    EXPECT_EQ(rig.last.reason.find("keine Antwort des Modems in 60 Sekunden") != std::string::npos,
              true)
        << rig.last.reason;
    EXPECT_FALSE(rig.last.broken_off) << "nobody pressed ESC";
    EXPECT_EQ(rig.last.failed_step, step);
    EXPECT_FALSE(rig.line->IsOpen());
  }
}

// An answer that comes late but within the limit is still taken.
TEST_P(AnswerLimitTest, AnAnswerJustWithinTheLimitIsTaken) {
  Rig rig(GetParam());
  rig.modem.options().answer_delay_ms = (kAnswerLimitSeconds - 1) * 1000;
  rig.Run([&] { rig.Send(); });
  EXPECT_EQ(rig.last.outcome, CallOutcome::kSucceeded);
}

INSTANTIATE_TEST_SUITE_P(Modes, AnswerLimitTest, testing::Values(Mode::kFossil, Mode::kUart), ModeName);

// ---- A modem that floods the line -------------------------------------------------------

// The far end sends without a pause, and never a result word.
class FloodingLine : public platform::FakeSerialLine {
 public:
  void Tick() override {
    while (IsOpen() && incoming.size() < 64) FarEndSends("0123456789abcdef");
  }
};

struct FloodRig {
  explicit FloodRig(Mode mode) {
    auto l = std::make_unique<FloodingLine>();
    line = l.get();
    tm.machine().pc().AttachLine(1, std::move(l));
    tm.machine().pc().fossil_installed = mode == Mode::kFossil;
    port.DetectMultitasker();
    port.InitSerialDriver();
    config.ComPort = 1;
    config.ComBaud = 2400;
    config.ModemDial = "ATDT";
    config.CurrentNumber = "1234567";
    config.CurrentMessage = "4711";
  }
  platform::TestMachine tm;
  FloodingLine* line = nullptr;
  serial::Driver port{tm.machine()};
  config::Configuration config;
  Dialogue d{tm.machine(), port, config};
  RecordingProgress progress;
  CallResult last;
  dialogue::Answer answer;

  CallResult Send() {
    last = SendMessage(d, progress, config.CurrentNumber, config.CurrentMessage);
    return last;
  }
  bool Wait(const String& word) {
    answer = WaitForAnswer(d, progress, word);
    return answer.heard;
  }
};

class FloodTest : public testing::TestWithParam<Mode> {};

TEST_P(FloodTest, EscEndsTheWaitWithinAHundredMilliseconds) {
  FloodRig rig(GetParam());
  const std::int64_t esc_at = rig.tm.clock().NowMs() + 2000;
  rig.tm.clock().At(esc_at, [&] { rig.tm.Type(kEsc); });
  std::int64_t ended = 0;
  rig.tm.Run([&] {
    ASSERT_TRUE(rig.port.OpenPort(1, 2400));
    EXPECT_FALSE(rig.Wait("OK"));
    ended = rig.tm.clock().NowMs();
    rig.port.ClosePort();
  });
  EXPECT_EQ(rig.answer.end, AnswerEnd::kEsc);
  EXPECT_EQ(rig.answer.last_key, 27);
  EXPECT_GE(ended, esc_at);
  EXPECT_LE(ended - esc_at, 100);
}

TEST_P(FloodTest, TheAnswerLimitEndsAFloodWithoutResultWord) {
  FloodRig rig(GetParam());
  const std::int64_t start = rig.tm.clock().NowMs();
  rig.tm.Run([&] { rig.Send(); });
  EXPECT_EQ(rig.last.outcome, CallOutcome::kFailed);
  EXPECT_EQ(rig.last.answer_end, AnswerEnd::kTimeLimit);
  // The limit, the hang-up's two seconds, and little more.
  EXPECT_LE(rig.tm.clock().NowMs() - start, (kAnswerLimitSeconds + 3) * 1000);
}

INSTANTIATE_TEST_SUITE_P(Modes, FloodTest, testing::Values(Mode::kFossil, Mode::kUart), ModeName);

// ---- On a clock that sleeps as the host's does ---------------------------------------------

// Virtual time that, unlike the test machine's, passes as a host's would:
// a wait for input sleeps until the moment it was given or until the far
// end's next bytes arrive, whichever is first, and a look costs nothing.
// So a wait that sleeps longer than it should shows in the time it took.
class SleepingClock : public platform::Clock {
 public:
  std::int64_t NowMs() override { return now; }
  std::int64_t MonotonicMs() override { return now; }
  void Sleep(int ms) override { MoveTo(now + ms); }
  void Idle(const std::vector<int>&) override { Deliver(); }
  bool WaitForInput(const std::vector<int>&, std::int64_t until_ms) override {
    std::int64_t to = until_ms;
    if (!arrivals.empty() && (to < 0 || arrivals.front().first < to)) to = arrivals.front().first;
    if (to < 0) to = now + 3600 * 1000;  // nothing would ever come
    return MoveTo(to);
  }
  // The far end sends bytes at a moment from now.
  void ArriveAfter(std::int64_t ms, std::string bytes) {
    arrivals.emplace_back(now + ms, std::move(bytes));
  }

  std::int64_t now = 794567103000;
  platform::FakeSerialLine* line = nullptr;
  std::deque<std::pair<std::int64_t, std::string>> arrivals;  // in order

 private:
  bool MoveTo(std::int64_t to) {
    if (to > now) now = to;
    return Deliver();
  }
  bool Deliver() {
    bool came = false;
    while (!arrivals.empty() && arrivals.front().first <= now) {
      if (line != nullptr) line->FarEndSends(arrivals.front().second);
      arrivals.pop_front();
      came = true;
    }
    return came;
  }
};

struct SleepingRig {
  explicit SleepingRig(Mode mode) {
    auto c = std::make_unique<SleepingClock>();
    clock = c.get();
    machine = std::make_unique<platform::Machine>(std::move(c), nullptr, nullptr,
                                                  std::vector<std::string>{"PIEPOMAT.EXE"}, ".",
                                                  platform::PosixDisk());
    platform::Pc& pc = platform::AttachPc(*machine);
    auto l = std::make_unique<platform::FakeSerialLine>();
    clock->line = l.get();
    pc.AttachLine(1, std::move(l));
    pc.fossil_installed = mode == Mode::kFossil;
    port = std::make_unique<serial::Driver>(*machine);
    port->DetectMultitasker();
    port->InitSerialDriver();
    d = std::make_unique<Dialogue>(*machine, *port, config);
  }
  SleepingClock* clock = nullptr;
  std::unique_ptr<platform::Machine> machine;
  std::unique_ptr<serial::Driver> port;
  config::Configuration config;
  std::unique_ptr<Dialogue> d;
  RecordingProgress progress;
};

class SleepingClockTest : public testing::TestWithParam<Mode> {};

// The modem echoes the tone line at once and confirms it in one piece
// later, as piepomat-modem does on a pty.  Once the word is there the wait
// for it is over: the second the call waits next (before the hang-up) is a
// second, not the rest of the answer's time limit.
TEST_P(SleepingClockTest, TheWaitAfterTheWordTakesItsOwnTimeNotTheAnswerLimitsRest) {
  SleepingRig rig(GetParam());
  dialogue::Answer answer;
  std::int64_t ok_at = 0, heard_at = 0, waited = 0;
  platform::Execute(*rig.machine, [&] {
    ASSERT_TRUE(rig.port->OpenPort(1, 9600));
    rig.clock->ArriveAfter(0, "ATDT#,4711#;\r");
    SendCommand(*rig.d, "ATDT#,4711#;");
    ok_at = rig.clock->now + 3500;
    rig.clock->ArriveAfter(3500, "\r\nOK\r\n");
    answer = WaitForAnswer(*rig.d, rig.progress, "OK");
    heard_at = rig.clock->now;
    timing::WaitSeconds(rig.d->clock, 1);
    waited = rig.clock->now - heard_at;
    rig.port->ClosePort();
  });
  EXPECT_TRUE(answer.heard);
  EXPECT_EQ(answer.end, AnswerEnd::kWord);
  // The word is seen within the hundredth its bytes arrived in.
  EXPECT_GE(heard_at, ok_at);
  EXPECT_LE(heard_at - ok_at, 10);
  EXPECT_GE(waited, 990);
  EXPECT_LE(waited, 1010);
}

INSTANTIATE_TEST_SUITE_P(Modes, SleepingClockTest, testing::Values(Mode::kFossil, Mode::kUart),
                         ModeName);

// ---- The device that goes away ------------------------------------------------------------

struct LostCase {
  const char* name;
  Mode mode;
  WaitKind call;
  std::string lost_after;  // the line after which the device goes
  std::int64_t lost_delay_ms;
  int number;
};
void PrintTo(const LostCase& c, std::ostream* os) { *os << c.name; }

class LineLostTest : public testing::TestWithParam<LostCase> {};

// Unplugged mid-call: the call ends at once with the failure of its step,
// no hang-up goes to a device that is not there, the port is let go.
TEST_P(LineLostTest, TheCallEndsAtOnceAsFailedAndLetsThePortGo) {
  const LostCase& c = GetParam();
  Rig rig(c.mode);
  rig.OpenTheLog();
  rig.config.SendWait = 30;
  rig.config.BookWait = 30;
  rig.modem.options().answer_delay_ms = 5000;
  std::int64_t lost_at = -1;
  rig.modem.on_line = [&](const modemsim::ReceivedLine& l) {
    if (l.text == c.lost_after) {
      rig.tm.clock().After(c.lost_delay_ms, [&] {
        rig.line->options().lost = true;
        lost_at = rig.tm.clock().NowMs();
      });
    }
  };
  std::int64_t ended = 0;
  rig.Run([&] {
    if (c.call == WaitKind::kMessage) {
      rig.Send();
    } else {
      rig.Book();
    }
    ended = rig.tm.clock().NowMs();
  });
  ASSERT_GE(lost_at, 0);
  EXPECT_EQ(rig.last.outcome, CallOutcome::kFailed);
  EXPECT_EQ(rig.last.answer_end, AnswerEnd::kLineLost);
  // Within the second the countdown may still be in.
  EXPECT_LE(ended - lost_at, 1100);
  ASSERT_EQ(rig.LogLines().size(), 2u);
  EXPECT_EQ(rig.LogLines()[1].substr(23), "! : Fehler (" + std::to_string(c.number) + ") ...");
  for (const auto& l : rig.Lines()) EXPECT_NE(l, "+++ATH0");
  EXPECT_EQ(rig.port.state().PortOpen, 0);
  EXPECT_FALSE(rig.line->IsOpen());
  EXPECT_NE(rig.last.reason.find(String(u8"nicht mehr da").str()), std::string::npos)
      << rig.last.reason;
}

const LostCase kLostCases[] = {
    // The modem answers the dial after 5 s; the countdown lasts 30 s.
    {"FossilWhileDialling", Mode::kFossil, WaitKind::kMessage, "ATDT016811234567;", 1000, 1},
    {"UartWhileDialling", Mode::kUart, WaitKind::kMessage, "ATDT016811234567;", 1000, 1},
    {"FossilInTheCountdown", Mode::kFossil, WaitKind::kMessage, "ATDT016811234567;", 8000, 2},
    {"UartInTheCountdown", Mode::kUart, WaitKind::kMessage, "ATDT016811234567;", 8000, 2},
    {"FossilBookingTones", Mode::kFossil, WaitKind::kBooking, "ATDT#,1234#,80331#;", 1000, 4},
    {"UartBookingTones", Mode::kUart, WaitKind::kBooking, "ATDT#,1234#,80331#;", 1000, 4},
    // The tones' OK comes after 5 s; the device goes 1 s into the eight-second wait.
    {"FossilBookingEightSeconds", Mode::kFossil, WaitKind::kBooking, "ATDT#,1234#,80331#;", 6000, 5},
    {"UartBookingEightSeconds", Mode::kUart, WaitKind::kBooking, "ATDT#,1234#,80331#;", 6000, 5},
};

INSTANTIATE_TEST_SUITE_P(Steps, LineLostTest, testing::ValuesIn(kLostCases),
                         [](const testing::TestParamInfo<LostCase>& p) { return std::string(p.param.name); });

// ---- An end signal after the service confirmed ------------------------------------------

struct EndCase {
  const char* name;
  WaitKind call;
  // The end comes this long after the modem received this line.
  std::string after_line;
  std::int64_t delay_ms;
  bool sent;  // the service had confirmed the last tones by then
};
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class EndAfterConfirmationTest : public testing::TestWithParam<EndCase> {};

// Once the service has confirmed the tones the page or booking has gone
// through: a signal that ends the run in the pause or the hang-up after it
// still leaves the outcome line, so the log never calls a page lost that
// went out.  Before the confirmation the start line stays alone.
TEST_P(EndAfterConfirmationTest, TheOutcomeLineIsWrittenOnceTheTonesAreConfirmed) {
  const EndCase& c = GetParam();
  Rig rig(Mode::kFossil);
  rig.OpenTheLog();
  rig.modem.options().answer_delay_ms = 300;
  rig.modem.on_line = [&](const modemsim::ReceivedLine& l) {
    if (l.text == c.after_line) {
      rig.tm.clock().After(c.delay_ms, [&] { rig.tm.machine().RequestEnd(143); });
    }
  };
  const int code = rig.Run([&] {
    if (c.call == WaitKind::kMessage) {
      rig.Send();
    } else {
      rig.Book();
    }
    // The run goes on after the call (the menu): a later end adds nothing.
    rig.tm.machine().Delay(10000);
  });
  EXPECT_EQ(code, 143);
  const std::vector<std::string> log = rig.LogLines();
  ASSERT_EQ(log.size(), c.sent ? 2u : 1u) << rig.tm.ReadFile("PIEPOMAT.LOG");
  if (c.sent) {
    EXPECT_TRUE(log[1].substr(23).starts_with("* : OK ... (")) << log[1];
  }
  EXPECT_EQ(rig.port.state().PortOpen, 0);
}

const EndCase kEndCases[] = {
    {"MessageWaitingForTheTonesAnswer", WaitKind::kMessage, "ATDT#,4711#;", 100, false},
    {"MessagePauseBeforeTheHangUp", WaitKind::kMessage, "ATDT#,4711#;", 700, true},
    {"MessageHangUpLine", WaitKind::kMessage, "+++ATH0", 0, true},
    {"MessageDtrLow", WaitKind::kMessage, "+++ATH0", 1500, true},
    {"MessageAfterTheCall", WaitKind::kMessage, "+++ATH0", 5000, true},
    {"BookingEightSecondWait", WaitKind::kBooking, "ATDT#,1234#,80331#;", 3000, false},
    {"BookingPauseBeforeTheHangUp", WaitKind::kBooking, "ATDT#;", 700, true},
    {"BookingDtrLow", WaitKind::kBooking, "+++ATH0", 1500, true},
    {"BookingAfterTheCall", WaitKind::kBooking, "+++ATH0", 5000, true},
};

INSTANTIATE_TEST_SUITE_P(Moments, EndAfterConfirmationTest, testing::ValuesIn(kEndCases),
                         [](const testing::TestParamInfo<EndCase>& p) { return std::string(p.param.name); });

// ---- A port held by another program ----------------------------------------------------------

class BusyPortTest : public testing::TestWithParam<Mode> {};

TEST_P(BusyPortTest, ACommandLineCallWaitsForThePortThenCalls) {
  Rig rig(GetParam());
  rig.d.WaitForBusyPort = true;
  rig.line->options().can_open = false;
  const std::int64_t start = rig.tm.clock().NowMs();
  rig.tm.clock().After(95000, [&] { rig.line->options().can_open = true; });
  rig.Run([&] { rig.Send(); });
  EXPECT_EQ(rig.last.outcome, CallOutcome::kSucceeded);
  ASSERT_FALSE(rig.modem.lines().empty());
  // Checked at least every second: the dial follows the release soon.
  EXPECT_GE(rig.modem.lines()[0].time_ms - start, 95000);
  EXPECT_LE(rig.modem.lines()[0].time_ms - start, 96100);
  const auto rows = rig.Rows(2);
  EXPECT_EQ(rows[0], "Schnittstelle COM1 ist belegt - warte bis zu 10 Minuten ...");
  EXPECT_EQ(rows[1], U(u8"Rufe 1234567 an und übermittle 4711."));
}

TEST_P(BusyPortTest, APortStillHeldAfterTenMinutesIsGivenUp) {
  Rig rig(GetParam());
  rig.d.WaitForBusyPort = true;
  rig.OpenTheLog();
  rig.line->options().can_open = false;
  const std::int64_t start = rig.tm.clock().NowMs();
  rig.Run([&] { rig.Book(); });
  const std::int64_t waited = rig.tm.clock().NowMs() - start;
  EXPECT_EQ(rig.last.outcome, CallOutcome::kPortNotOpened);
  EXPECT_GE(waited, kBusyPortWaitSeconds * 1000);
  EXPECT_LE(waited, kBusyPortWaitSeconds * 1000 + 1500);
  EXPECT_NE(rig.last.reason.find("belegt"), std::string::npos) << rig.last.reason;
  EXPECT_NE(rig.last.reason.find("nach 10 Minuten Warten"), std::string::npos);
  EXPECT_EQ(rig.tm.ReadFile("PIEPOMAT.LOG"), "");
}

// ESC ends the wait without a dial; other keys typed meanwhile are dropped
// and the call goes out when the port is free.
TEST_P(BusyPortTest, EscEndsTheWaitOtherKeysDoNot) {
  for (bool esc : {true, false}) {
    Rig rig(GetParam());
    rig.d.WaitForBusyPort = true;
    rig.line->options().can_open = false;
    rig.tm.clock().After(5000, [&] { rig.line->options().can_open = true; });
    rig.KeysAfter(2500, esc ? std::string("a") + kEsc + "b" : std::string("ab*"));
    const std::int64_t start = rig.tm.clock().NowMs();
    rig.Run([&] { rig.Send(); });
    if (esc) {
      EXPECT_EQ(rig.last.outcome, CallOutcome::kFailed);
      EXPECT_LT(rig.tm.clock().NowMs() - start, 3600);
      EXPECT_TRUE(rig.modem.lines().empty());
      EXPECT_NE(rig.last.reason.find("Warten mit ESC abgebrochen"), std::string::npos) << rig.last.reason;
    } else {
      EXPECT_EQ(rig.last.outcome, CallOutcome::kSucceeded);
      ASSERT_FALSE(rig.modem.lines().empty());
    }
  }
}

// A missing device or one the user may not open does not become free by
// waiting; the menu never waits.
TEST_P(BusyPortTest, NoWaitForAMissingPortNorInTheMenu) {
  struct Case {
    platform::LineFailure failure;
    bool wait;
  };
  for (Case c : {Case{platform::LineFailure::kMissing, true},
                 Case{platform::LineFailure::kNoPermission, true},
                 Case{platform::LineFailure::kInUse, false}}) {
    Rig rig(GetParam());
    rig.d.WaitForBusyPort = c.wait;
    rig.line->options().can_open = false;
    rig.line->options().open_failure = c.failure;
    const std::int64_t start = rig.tm.clock().NowMs();
    rig.Run([&] { rig.Send(); });
    EXPECT_EQ(rig.last.outcome, CallOutcome::kPortNotOpened);
    EXPECT_LT(rig.tm.clock().NowMs() - start, 100);
    EXPECT_EQ(rig.Rows(1)[0], "");
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, BusyPortTest, testing::Values(Mode::kFossil, Mode::kUart), ModeName);
// ---- A clock change during a call ---------------------------------------------------

// The night the clocks go back (or forward) a page still waits its
// countdown and logs the seconds the call really took; the log's date and
// time are the local time after the change.
class ClockChangeTest : public testing::TestWithParam<std::tuple<Mode, std::int64_t>> {};

TEST_P(ClockChangeTest, CountdownAndDurationIgnoreTheChange) {
  const auto [mode, jump_ms] = GetParam();
  Rig rig(mode);
  rig.config.SendWait = 5;
  rig.OpenTheLog();
  rig.modem.on_line = [&](const modemsim::ReceivedLine& l) {
    // Once in the countdown, once while the call's duration is counted.
    if (l.text == "ATDT016811234567;" || l.text == "ATDT#,4711#;") {
      rig.tm.clock().After(1500, [&, jump_ms = jump_ms] { rig.tm.clock().JumpLocalTime(jump_ms); });
    }
  };
  std::int64_t end_local = 0;
  EXPECT_EQ(rig.Run([&] {
              rig.Send();
              end_local = rig.tm.clock().NowMs();
            }),
            0);
  ASSERT_EQ(rig.Lines().size(), 3u);
  ExpectGap(rig.ResultTime(0), rig.modem.lines()[1].time_ms, 5);
  // Tones' OK, one second, the hang-up's two seconds: about 3 s from the start.
  const auto log = rig.LogLines();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], " > 07.03.1995 09.05:03 $ : Scallnr (1234567) - Nachricht (4711)");
  EXPECT_EQ(log[1], " > " + Stamp(end_local) + " * : OK ... (3 Sek.)");
}

INSTANTIATE_TEST_SUITE_P(Jumps, ClockChangeTest,
                         testing::Combine(testing::Values(Mode::kFossil, Mode::kUart),
                                          testing::Values(-3600 * 1000, 3600 * 1000)));

}  // namespace
}  // namespace dialogue
