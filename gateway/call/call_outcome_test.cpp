#include "gateway/call/call_outcome.h"

#include <gtest/gtest.h>

#include <vector>

namespace gateway::call {
namespace {

using schedule::Result;

// The report crosses a pipe: every end comes back as it went, a line end in
// a reason does not shift the fields, and a report cut short or of another
// kind is none (the runner then counts the call a crash).
TEST(CallRecordTest, EveryEndComesBackAndAPartialRecordIsNone) {
  const std::vector<CallOutcome> outcomes = {
      {CallEnd::kSent, "", ""},
      {CallEnd::kModemWord, "NO CARRIER", "Fehler (1) nach der Anwahl: das Modem meldet NO CARRIER"},
      {CallEnd::kAnswerLimit, "", "keine Antwort"},
      {CallEnd::kCancelled, "", "mit ESC abgebrochen"},
      {CallEnd::kLineLost, "", "das Gerät der Schnittstelle ist nicht mehr da"},
      {CallEnd::kPortHeld, "", "Schnittstelle COM1 (/dev/pts/3) belegt"},
      {CallEnd::kPortMissing, "", "x"},
      {CallEnd::kPortNotPermitted, "", "x"},
      {CallEnd::kRefused, "", "x"},
      {CallEnd::kNotRun, "", "x"},
      {CallEnd::kCrashed, "", "x"},
      {CallEnd::kOverrun, "", "x"},
  };
  for (const CallOutcome& o : outcomes) {
    const std::string record = EncodeRecord(o);
    EXPECT_EQ(DecodeRecord(record), o) << record;
    EXPECT_LT(record.size(), 4096u);  // one write into a pipe, never split
    EXPECT_EQ(DecodeRecord(record.substr(0, record.size() - 1)), std::nullopt) << record;
  }
  const auto two_lines = DecodeRecord(EncodeRecord({CallEnd::kNotRun, "", "eins\nzwei\r"}));
  ASSERT_TRUE(two_lines.has_value());
  EXPECT_EQ(two_lines->reason, "eins zwei ");
  EXPECT_EQ(DecodeRecord(""), std::nullopt);
  EXPECT_EQ(DecodeRecord("piepomat-call 1\nexploded\n\n\n"), std::nullopt);
  EXPECT_EQ(DecodeRecord("piepomat-call 2\nsent\n\n\n"), std::nullopt);
}

// What each end means for the page: the modem's words as the schedule
// names them; a call broken off by the gateway may have dialled and is
// tried again as one whose gateway went away; a process that died is a
// failed dial; a call that could not be made on this modem dialled nothing.
TEST(CallRecordTest, EachEndIsAResultOfTheSchedule) {
  struct Case {
    CallOutcome outcome;
    Result result;
  };
  const Case cases[] = {
      {{CallEnd::kSent, "", ""}, Result::kSent},
      {{CallEnd::kModemWord, "BUSY", ""}, Result::kBusy},
      {{CallEnd::kModemWord, "NO CARRIER", ""}, Result::kNoCarrier},
      {{CallEnd::kModemWord, "NO DIALTONE", ""}, Result::kNoDialtone},
      {{CallEnd::kModemWord, "NO ANSWER", ""}, Result::kNoAnswer},
      {{CallEnd::kModemWord, "BLACKLISTED", ""}, Result::kBlacklisted},
      {{CallEnd::kModemWord, "RING", ""}, Result::kError},
      {{CallEnd::kAnswerLimit, "", ""}, Result::kAnswerLimit},
      {{CallEnd::kCancelled, "", ""}, Result::kLeaseExpired},
      {{CallEnd::kLineLost, "", ""}, Result::kPortLost},
      {{CallEnd::kPortHeld, "", ""}, Result::kPortHeld},
      {{CallEnd::kPortMissing, "", ""}, Result::kPortMissing},
      {{CallEnd::kPortNotPermitted, "", ""}, Result::kPortMissing},
      {{CallEnd::kNotRun, "", ""}, Result::kPortMissing},
      {{CallEnd::kRefused, "", ""}, Result::kRefused},
      {{CallEnd::kCrashed, "", ""}, Result::kOverrun},
      {{CallEnd::kOverrun, "", ""}, Result::kOverrun},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ResultOf(c.outcome), c.result) << EndName(c.outcome.end) << " " << c.outcome.word;
  }
}

}  // namespace
}  // namespace gateway::call
