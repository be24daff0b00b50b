#include "gateway/snpp/session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace gateway::snpp {
namespace {

// The phone book holds "Müller" (UTF-8 and CP437 as clients send it) and
// two entries called "Meier"; a dial line takes 20 digits of pager and
// message together.
class FakeIntake : public Intake {
 public:
  Resolved ResolvePager(std::string_view given) override {
    if (given == "M\xC3\xBCller" || given == "m\xC3\xBCLLER" || given == "M\x81ller") return {true, "7654321", ""};
    if (given == "Hans Meier") return {true, "1112223", ""};
    if (given == "Meier") return {false, "", "\"Meier\" names 2 entries of the phone book"};
    for (char c : given) {
      if (c < '0' || c > '9') return {false, "", "no entry of the phone book is called that"};
    }
    return {true, std::string(given), ""};
  }
  std::string CheckPage(std::string_view number, std::string_view message) override {
    return number.size() + message.size() > 20 ? "too long for the dial line" : "";
  }
  Outcome Submit(const Transaction& t) override {
    submitted.push_back(t);
    if (unavailable) return {Outcome::kUnavailable, {}, "the queue cannot be reached"};
    Outcome o;
    for (std::size_t i = 0; i < t.pages.size(); ++i) o.jobs.push_back(next_job++);
    return o;
  }
  std::vector<Transaction> submitted;
  bool unavailable = false;
  std::int64_t next_job = 17;
};

// The reply codes of everything a session answers to these lines.
std::vector<std::string> Codes(const std::string& replies) {
  std::vector<std::string> codes;
  std::size_t at = 0;
  while (at < replies.size()) {
    std::size_t end = replies.find("\r\n", at);
    if (end == std::string::npos) {
      codes.push_back("unterminated:" + replies.substr(at));
      break;
    }
    codes.push_back(replies.substr(at, 3));
    at = end + 2;
  }
  return codes;
}

struct Conversation {
  FakeIntake intake;
  Limits limits;
  std::string replies;
  std::vector<std::string> codes;
  bool closed = false;
};

void Feed(Conversation& run, const std::string& bytes) {
  Session session(run.intake, run.limits);
  run.replies = session.Receive(bytes);
  run.codes = Codes(run.replies);
  run.closed = session.closed();
}

struct Case {
  const char* name;
  std::string input;
  std::vector<std::string> codes;
  bool closed;
};

class ProtocolTable : public ::testing::TestWithParam<Case> {};

TEST_P(ProtocolTable, RepliesWithTheRfcCodes) {
  Conversation run;
  Feed(run, GetParam().input);
  EXPECT_EQ(run.codes, GetParam().codes) << run.replies;
  EXPECT_EQ(run.closed, GetParam().closed);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, ProtocolTable,
    ::testing::Values(
        Case{"LevelOnePage", "PAGE 1234567\r\nMESS 4711\r\nSEND\r\nQUIT\r\n", {"250", "250", "250", "221"}, true},
        Case{"FirstFourLettersInAnyCase", "pager 1234567\r\nmessage 4711\r\nsEnD\r\n", {"250", "250", "250"}, false},
        Case{"BareLineFeeds", "PAGE 1234567\nMESS 4711\nSEND\n", {"250", "250", "250"}, false},
        Case{"SendWithoutPager", "MESS 4711\r\nSEND\r\n", {"250", "503"}, false},
        Case{"SendWithoutMessage", "PAGE 1234567\r\nSEND\r\n", {"250", "503"}, false},
        Case{"SecondMessage", "MESS 1\r\nMESS 2\r\nDATA\r\n", {"250", "503", "503"}, false},
        Case{"ResetForgetsTheTransaction", "PAGE 1234567\r\nMESS 4711\r\nRESE\r\nSEND\r\n",
             {"250", "250", "250", "503"}, false},
        Case{"UnknownCommand", "SITE HELP NOTIFY\r\n2WAY\r\n\r\n", {"500", "500", "500"}, false},
        Case{"Help", "HELP\r\n", {"214", "214", "214", "214", "250"}, false},
        Case{"LoginWithAndWithoutPassword", "LOGI alice\r\nLOGI bob secret\r\nLOGI\r\n", {"250", "250", "550"}, false},
        Case{"Levels", "LEVE 0\r\nLEVE 11\r\nLEVE 12\r\nLEVE x\r\nLEVE\r\n", {"250", "250", "550", "550", "550"},
             false},
        Case{"Alert", "ALER 1\r\nALER 0\r\nALER 2\r\n", {"250", "250", "550"}, false},
        Case{"RecordedOptions", "COVE 2\r\nCALL 089123\r\nSUBJ Alarm\r\n", {"250", "250", "250"}, false},
        Case{"Hold", "HOLD 2701041530\r\nHOLD 270104153000 +0100\r\nHOLD 2713011530\r\nHOLD soon\r\n",
             {"250", "250", "550", "550"}, false},
        Case{"LettersInTheMessage", "PAGE 1234567\r\nMESS 47a1\r\nMESS 4711\r\n", {"250", "550", "250"}, false},
        Case{"LettersInThePager", "PAGE 12x4567\r\n", {"550"}, false},
        Case{"AmbiguousName", "PAGE Meier\r\n", {"550"}, false},
        Case{"PagerByNameInUtf8AndCp437", "PAGE M\xC3\xBCller\r\nPAGE M\x81ller\r\nPAGE m\xC3\xBCLLER\r\n",
             {"250", "250", "250"}, false},
        Case{"NameWithASpaceAndPagerWithPassword", "PAGE Hans Meier\r\nPAGE 1234567 secret\r\n", {"250", "250"},
             false},
        Case{"TooLongForTheDialLine", "PAGE 1234567\r\nMESS 12345678901234\r\nMESS 1234\r\n", {"250", "550", "250"},
             false},
        Case{"PagerTooLongForAMessageGivenBefore", "MESS 12345678901234\r\nPAGE 1234567\r\nPAGE 12\r\n",
             {"250", "550", "250"}, false},
        Case{"Data", "PAGE 1234567\r\nDATA\r\n4711\r\n.\r\nSEND\r\n", {"250", "354", "250", "250"}, false},
        Case{"DataWithLettersIsRefusedAfterItsEnd", "DATA\r\nHallo\r\n.\r\nMESS 1\r\n", {"354", "550", "250"}, false},
        Case{"QuitEndsAndTheRestIsIgnored", "QUIT\r\nPAGE 1234567\r\n", {"221"}, true}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(SnppSession, GreetsWith220) {
  FakeIntake intake;
  Session session(intake, Limits{});
  EXPECT_EQ(Codes(session.Greeting()), std::vector<std::string>{"220"});
}

TEST(SnppSession, SendQueuesEveryPagerAndNamesTheJobs) {
  Conversation run;
  Feed(run, "LOGI alice secret\r\nPAGE 1234567\r\nPAGE M\xC3\xBCller\r\nMESS 4711\r\nSEND\r\n");
  ASSERT_EQ(run.intake.submitted.size(), 1u);
  const Transaction& t = run.intake.submitted[0];
  ASSERT_EQ(t.pages.size(), 2u);
  EXPECT_EQ(t.pages[0].number, "1234567");
  EXPECT_EQ(t.pages[1].number, "7654321");
  EXPECT_EQ(t.message, "4711");
  EXPECT_EQ(t.login, "alice");
  EXPECT_NE(run.replies.find("250 Message Sent Successfully, queued as jobs 17 18\r\n"), std::string::npos)
      << run.replies;
  EXPECT_EQ(run.replies.find("secret"), std::string::npos);
}

TEST(SnppSession, AfterSendANewTransactionStartsEmpty) {
  Conversation run;
  Feed(run, "PAGE 1234567\r\nMESS 1\r\nSEND\r\nSEND\r\nPAGE 2\r\nMESS 2\r\nSEND\r\n");
  EXPECT_EQ(run.codes, (std::vector<std::string>{"250", "250", "250", "503", "250", "250", "250"}));
  ASSERT_EQ(run.intake.submitted.size(), 2u);
  EXPECT_EQ(run.intake.submitted[1].pages.size(), 1u);
  EXPECT_EQ(run.intake.submitted[1].pages[0].number, "2");
}

// sendpage gives LEVE before each PAGE; Net::SNPP gives its options after
// the PAGEs.  Before a PAGE an option is that pager's; after the last PAGE
// it is for every pager that had none.
TEST(SnppSession, OptionsBeforeAPageAreItsOwnAndAfterTheLastPageForTheRest) {
  Conversation run;
  Feed(run,
       "LEVE 0\r\nHOLD 2701041530\r\nPAGE 1\r\nPAGE 2\r\nMESS 4711\r\nLEVE 5\r\nHOLD 270104163000 +0000\r\n"
       "ALER 1\r\nSEND\r\n");
  ASSERT_EQ(run.intake.submitted.size(), 1u);
  const auto& pages = run.intake.submitted[0].pages;
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].options.level, 0);
  EXPECT_EQ(pages[0].options.hold, ParseHoldTime("2701041530"));
  EXPECT_EQ(pages[0].options.alert, true);
  EXPECT_EQ(pages[1].options.level, 5);
  EXPECT_EQ(pages[1].options.hold, ParseHoldTime("2701041630"));
}

TEST(SnppSession, DataUndoesADoubledDotAndJoinsItsLines) {
  Conversation run;
  Feed(run, "PAGE 1\r\nDATA\r\n12\n..\r\n34\r\n.\r\nSEND\r\n");
  // "..": a stuffed line of one dot, which stays in the message (and makes
  // it one a numeric pager cannot take), not the end of DATA.
  EXPECT_EQ(run.codes, (std::vector<std::string>{"250", "354", "550", "503"}));
  EXPECT_NE(run.replies.find("\"12.34\""), std::string::npos) << run.replies;
  Conversation plain;
  Feed(plain, "PAGE 1\r\nDATA\r\n12\n34\r\n.\r\nSEND\r\n");
  ASSERT_EQ(plain.intake.submitted.size(), 1u);
  EXPECT_EQ(plain.intake.submitted[0].message, "1234");
}

TEST(SnppSession, ARefusedPagerQueuesNothing) {
  Conversation run;
  Feed(run, "PAGE Meier\r\nMESS 4711\r\nSEND\r\n");
  EXPECT_EQ(run.codes, (std::vector<std::string>{"550", "250", "503"}));
  EXPECT_TRUE(run.intake.submitted.empty());
  EXPECT_NE(run.replies.find("names 2 entries"), std::string::npos) << run.replies;
}

TEST(SnppSession, AQueueThatCannotBeReachedGets554AndTheTransactionStays) {
  FakeIntake intake;
  Session session(intake, Limits{});
  intake.unavailable = true;
  EXPECT_EQ(Codes(session.Receive("PAGE 1\r\nMESS 2\r\nSEND\r\n")), (std::vector<std::string>{"250", "250", "554"}));
  intake.unavailable = false;
  EXPECT_EQ(Codes(session.Receive("SEND\r\n")), std::vector<std::string>{"250"});
  EXPECT_EQ(intake.submitted.size(), 2u);
}

TEST(SnppSession, LinesSplitAnywhereAreJoined) {
  FakeIntake intake;
  Session session(intake, Limits{});
  std::string replies;
  for (char c : std::string("PAGE 1234567\r\nMESS 4711\r\nSEND\r\n")) replies += session.Receive(std::string(1, c));
  EXPECT_EQ(Codes(replies), (std::vector<std::string>{"250", "250", "250"}));
}

struct LimitCase {
  const char* name;
  Limits limits;
  std::string input;
  std::vector<std::string> codes;
  bool closed;
};

class LimitTable : public ::testing::TestWithParam<LimitCase> {};

TEST_P(LimitTable, KeepsTheSessionInStep) {
  Conversation run;
  run.limits = GetParam().limits;
  Feed(run, GetParam().input);
  EXPECT_EQ(run.codes, GetParam().codes) << run.replies;
  EXPECT_EQ(run.closed, GetParam().closed);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, LimitTable,
    ::testing::Values(
        LimitCase{"LongLineRefusedThenInStep", {.max_line = 16},
                  "PAGE " + std::string(100, '1') + "\r\nPAGE 1234567\r\n", {"500", "250"}, false},
        LimitCase{"LongDataLineSpoilsTheMessageOnly", {.max_line = 16},
                  "DATA\r\n" + std::string(100, '1') + "\r\n.\r\nMESS 1\r\n", {"354", "550", "250"}, false},
        LimitCase{"DataLongerThanAMessage", {.max_message = 5}, "DATA\r\n123\r\n456\r\n.\r\n", {"354", "550"}, false},
        LimitCase{"MessageLongerThanAllowed", {.max_message = 5}, "MESS 123456\r\nMESS 12345\r\n", {"550", "250"},
                  false},
        LimitCase{"PagersPerTransaction", {.max_pagers = 2}, "PAGE 1\r\nPAGE 2\r\nPAGE 3\r\n", {"250", "250", "552"},
                  false},
        LimitCase{"BadCommandsInARow", {.max_bad_commands = 3}, "X\r\nY\r\nZ\r\nPAGE 1\r\n", {"500", "500", "500", "421"},
                  true},
        LimitCase{"AGoodCommandStartsTheCountAgain", {.max_bad_commands = 3}, "X\r\nY\r\nPAGE 1\r\nX\r\nY\r\n",
                  {"500", "500", "250", "500", "500"}, false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(SnppSession, TimeOutSays421AndCloses) {
  FakeIntake intake;
  Session session(intake, Limits{});
  session.Receive("DATA\r\n12");
  EXPECT_TRUE(session.in_data());
  EXPECT_EQ(Codes(session.TimeOut()), std::vector<std::string>{"421"});
  EXPECT_TRUE(session.closed());
  EXPECT_EQ(session.Receive("\r\n.\r\n"), "");
}

TEST(SnppSession, BinaryBytesAreUnknownCommandsAndNotEchoed) {
  Conversation run;
  Feed(run, std::string("\x00\xFF\x1B[2J\r\n", 8) + "PAGE 1\r\n");
  EXPECT_EQ(run.codes, (std::vector<std::string>{"500", "250"}));
  EXPECT_EQ(run.replies.find('\x1B'), std::string::npos);
}

struct HoldCase {
  const char* text;
  std::optional<std::int64_t> seconds;
};

class HoldTable : public ::testing::TestWithParam<HoldCase> {};

TEST_P(HoldTable, ReadsTheTimeAsUtc) { EXPECT_EQ(ParseHoldTime(GetParam().text), GetParam().seconds); }

// 2027-01-04 15:30:00 UTC is 1799076600.
INSTANTIATE_TEST_SUITE_P(Times, HoldTable,
                         ::testing::Values(HoldCase{"2701041530", 1799076600}, HoldCase{"270104153000", 1799076600},
                                           HoldCase{"270104153000 +0000", 1799076600},
                                           HoldCase{"2701041630 +0100", 1799076600},
                                           HoldCase{"2701041000 -0530", 1799076600},
                                           HoldCase{"000229000000", 951782400}, HoldCase{"991231235959", 946684799},
                                           HoldCase{"270230000000", std::nullopt}, HoldCase{"2701042400", std::nullopt},
                                           HoldCase{"27010415", std::nullopt}, HoldCase{"2701041530 0100", std::nullopt},
                                           HoldCase{"2701041530 +01", std::nullopt}, HoldCase{"", std::nullopt}));
}  // namespace
}  // namespace gateway::snpp
