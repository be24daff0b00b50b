/*
 * Feeds a simulated modem command bytes with explicit times and checks the text it sends back and
 * the records it keeps of lines, result words, messages, bookings and DTR changes. Most tests pass
 * the time in with each call, so nothing really waits, and a delayed answer appears only once a
 * later call carries the time past its due moment. TakeOutput empties what it returns, so an
 * expectation covers only the output since the previous call to it. The last tests reach the modem
 * through ModemLine, which takes its time from a hand-driven clock.
 */
#include "tools/modem_sim.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tools/modem_line.h"

namespace modemsim {

// Readable failures for the records.
void PrintTo(const ReceivedLine& r, std::ostream* os) { *os << r.time_ms << " <" << r.text << ">"; }
// GoogleTest finds PrintTo by argument-dependent lookup, so these overloads stay out of the
// unnamed namespace that holds the tests.
void PrintTo(const Result& r, std::ostream* os) { *os << r.time_ms << " " << r.word; }
void PrintTo(const Message& m, std::ostream* os) {
  *os << m.time_ms << " to " << m.pager << ": " << m.digits;
}
void PrintTo(const Booking& b, std::ostream* os) {
  *os << b.time_ms << " " << b.own_number << " PIN " << b.pin << " PLZ " << b.postcode;
}
void PrintTo(const DtrChange& d, std::ostream* os) { *os << d.time_ms << (d.on ? " on" : " off"); }

namespace {

// Start time for the tests, and expected times are offsets from it. Because it is not zero, a time
// left at 0 or counted from the dial would fail the comparison.
constexpr std::int64_t kT0 = 1'000'000;

// A command line as the dialler sends it: the text and a carriage return.
void SendLine(Modem& modem, std::string_view text, std::int64_t now_ms) {
  // Text and carriage return share one time here. Tests that need them apart call Receive
  // directly.
  modem.Receive(text, now_ms);
  modem.Receive(std::uint8_t{'\r'}, now_ms);
}

// The output for a line answered at once with echo on. Answered("AT", "OK") gives
// "AT\r\r\nOK\r\n": the first \r is the echoed end of the line, the rest is the framed word. With
// echo off or an answer still pending, the expected text has to be spelled out instead.
std::string Answered(std::string_view echo, std::string_view word) {
  return std::string(echo) + "\r\r\n" + std::string(word) + "\r\n";
}

TEST(ModemCommands, EchoesEveryByteAndAnswersOk) {
  Modem modem;
  modem.Receive("AT", kT0);
  EXPECT_EQ(modem.TakeOutput(), "AT");  // echoed as it comes, before the line ends
  // The line is put together across Receive calls: this "Z" completes the "AT" above. The expected
  // text starts at "Z" because the "AT" echo has already been taken.
  modem.Receive("Z\r", kT0);
  EXPECT_EQ(modem.TakeOutput(), "Z\r\r\nOK\r\n");
  // ATE0 stops the echo from the next byte on; its own answer still comes.
  SendLine(modem, "ATE0", kT0);
  EXPECT_EQ(modem.TakeOutput(), "ATE0\r\r\nOK\r\n");
  SendLine(modem, "ATX4", kT0);
  EXPECT_EQ(modem.TakeOutput(), "\r\nOK\r\n");
}

TEST(ModemCommands, LinesAndTheirAnswers) {
  struct Case {
    std::string line;
    std::string output;  // after the echo of line and its carriage return
  };
  // Covers lower case, blanks and several commands on one line, then unknown or incomplete
  // commands. ERROR is expected only where an "AT" was found or the line is too long.
  const std::vector<Case> cases = {
      {"AT", "\r\nOK\r\n"},
      {"at&f&c1&d2 s0=0 x3", "\r\nOK\r\n"},
      {"ATS7?", "\r\nOK\r\n"},
      {"ATH0", "\r\nOK\r\n"},
      {"AT%", "\r\nERROR\r\n"},
      {"AT&", "\r\nERROR\r\n"},
      {"ATDT0168x1234567;", "\r\nERROR\r\n"},  // cannot be dialled: nothing is
      {"hello", ""},                           // no "AT": no answer at all
      {"", ""},
      {"xyzAT", "\r\nOK\r\n"},  // the modem hunts for "AT"
      {std::string(256, 'A'), "\r\nERROR\r\n"},
  };
  for (const Case& c : cases) {
    Modem modem;
    SendLine(modem, c.line, kT0);
    EXPECT_EQ(modem.TakeOutput(), c.line + "\r" + c.output) << c.line;
    EXPECT_FALSE(modem.off_hook()) << c.line;
    // Even an empty line or one without "AT" leaves a record. The assertion stops the test before
    // the index below could run past the end.
    ASSERT_EQ(modem.lines().size(), 1u);
    // The record holds at most 255 characters, though the echo is complete: 256 times "A" comes
    // back in full but is stored as 255. For shorter lines substr returns the whole text.
    EXPECT_EQ(modem.lines()[0].text, c.line.substr(0, 255)) << c.line;
  }
}

TEST(ModemCommands, BackspaceAndLineFeedAreNotPartOfTheLine) {
  Modem modem;
  // The hex escape ends at "H" because that is no hex digit; a letter from A to F there would
  // become part of it. The backspace removes the "X", leaving "ATH0", while the echo returns the
  // raw bytes.
  modem.Receive("\nATX\x08H0\r", kT0);
  EXPECT_EQ(modem.TakeOutput(), "\nATX\x08H0\r\r\nOK\r\n");
  EXPECT_EQ(modem.lines(), (std::vector<ReceivedLine>{{kT0, "ATH0"}}));
}

TEST(ModemCommands, RecordsEveryLineWithItsTime) {
  Modem modem;
  modem.Receive("ATDT01", kT0);
  modem.Receive("6811234567;", kT0 + 5);
  // A line carries the time of its carriage return, so the record says kT0 + 12 and not the time
  // of the first byte.
  modem.Receive(std::uint8_t{'\r'}, kT0 + 12);
  modem.Advance(kT0 + 100);
  SendLine(modem, "ATDT#,42#;", kT0 + 3000);
  // The "+++" stays in the recorded text, although the modem only acts on what follows "AT".
  SendLine(modem, "+++ATH0", kT0 + 5000);
  EXPECT_EQ(modem.lines(), (std::vector<ReceivedLine>{
                               {kT0 + 12, "ATDT016811234567;"},
                               {kT0 + 3000, "ATDT#,42#;"},
                               {kT0 + 5000, "+++ATH0"},
                           }));
  EXPECT_EQ(modem.results(), (std::vector<Result>{
                                 {kT0 + 12, "OK"}, {kT0 + 3000, "OK"}, {kT0 + 5000, "OK"}}));
}

TEST(ModemDial, SemicolonKeepsTheCallInCommandMode) {
  Modem modem;
  SendLine(modem, "ATDT016811234567;", kT0);
  EXPECT_EQ(modem.TakeOutput(), Answered("ATDT016811234567;", "OK"));
  EXPECT_TRUE(modem.off_hook());
  // With no answer delay set, the dial is already over when the carriage return has been handled.
  EXPECT_FALSE(modem.dialling());
}

TEST(ModemDial, WithoutSemicolonNoCarrierAnswers) {
  Modem modem;
  SendLine(modem, "ATDT016811234567", kT0);
  EXPECT_EQ(modem.TakeOutput(), Answered("ATDT016811234567", "NO CARRIER"));
  EXPECT_FALSE(modem.off_hook());
}

TEST(ModemDial, AnswerComesAfterTheDelayAndThePauses) {
  ModemOptions options;
  options.answer_delay_ms = 500;
  options.pause_ms = 2000;
  Modem modem(options);
  SendLine(modem, "ATDT0,01681,1234567;", kT0);
  // The delay of 500 plus two commas of 2000 each gives 4500. The checks at 4499 and 4500 pin the
  // exact millisecond.
  EXPECT_EQ(modem.NextDueMs(), kT0 + 4500);
  modem.Advance(kT0 + 4499);
  EXPECT_EQ(modem.TakeOutput(), "ATDT0,01681,1234567;\r");
  EXPECT_TRUE(modem.dialling());
  modem.Advance(kT0 + 4500);
  EXPECT_EQ(modem.TakeOutput(), "\r\nOK\r\n");
  EXPECT_EQ(modem.results(), (std::vector<Result>{{kT0 + 4500, "OK"}}));
  // With the answer given, nothing is pending, and the empty optional says so.
  EXPECT_EQ(modem.NextDueMs(), std::nullopt);

  // Commands other than dials answer at once, whatever the delay.
  SendLine(modem, "ATH0", kT0 + 5000);
  EXPECT_EQ(modem.TakeOutput(), Answered("ATH0", "OK"));
}

TEST(ModemDial, AByteWhileDiallingAbortsTheDial) {
  ModemOptions options;
  options.answer_delay_ms = 3000;
  Modem modem(options);
  SendLine(modem, "ATDT016811234567;", kT0);
  SendLine(modem, "+++ATH0", kT0 + 1000);  // ESC pressed while the modem dials
  // Goes well past kT0 + 3000, when the dropped dial would have answered, to show that its OK does
  // not turn up late.
  modem.Advance(kT0 + 10000);
  // The first "+" ends the dial without a word of its own, yet it still counts as the start of the
  // next line, which is echoed and answered in full.
  EXPECT_EQ(modem.TakeOutput(), "ATDT016811234567;\r" + Answered("+++ATH0", "OK"));
  EXPECT_FALSE(modem.off_hook());
  EXPECT_EQ(modem.results(), (std::vector<Result>{{kT0 + 1000, "OK"}}));
  // The aborted dial counts as a completed call, even though it never got an answer.
  EXPECT_EQ(modem.completed_calls(), 1);
}

// The dialler's three lines of a message call, with several dial prefixes.
TEST(ScallService, TakesTheMessage) {
  struct Case {
    std::string dial_line;
  };
  // The service must find 01681 and the seven pager digits behind it whatever stands around them:
  // a leading 0 for the outside line, pauses, blanks, hyphens, or a W.
  const std::vector<Case> cases = {
      {"ATDT016811234567;"},
      {"atdt016811234567;"},
      {"ATDT0,016811234567;"},        // outside line first
      {"ATX3DP 0-01681 123-4567;"},  // other commands, pulse, fillers
      {"ATDTW0W01681-123-4567;"},
  };
  for (const Case& c : cases) {
    Modem modem;
    SendLine(modem, c.dial_line, kT0);
    // The second dial line goes into the call that the first left open. The hashes frame the
    // digits and are not part of the message, so "#,123#" is stored as "123".
    SendLine(modem, "ATDT#,123#;", kT0 + 10000);
    EXPECT_EQ(modem.TakeOutput(), Answered(c.dial_line, "OK") + Answered("ATDT#,123#;", "OK"))
        << c.dial_line;
    EXPECT_EQ(modem.messages(), (std::vector<Message>{{kT0 + 10000, "1234567", "123"}}))
        << c.dial_line;
    SendLine(modem, "+++ATH0", kT0 + 11000);
    EXPECT_EQ(modem.TakeOutput(), Answered("+++ATH0", "OK"));
    EXPECT_FALSE(modem.off_hook());
    EXPECT_EQ(modem.completed_calls(), 1);
    EXPECT_TRUE(modem.bookings().empty());
  }
}

TEST(ScallService, TonesOnTheDialLineReachTheService) {
  Modem modem;
  // The seven digits after 01681 are the pager, 7654321. What follows the pauses is treated as
  // tones, so one line both places the call and leaves the message "9".
  SendLine(modem, "ATDT016817654321,,#9#;", kT0);
  EXPECT_EQ(modem.messages(), (std::vector<Message>{{kT0, "7654321", "9"}}));
}

TEST(ScallService, TakesOneMessagePerCall) {
  Modem modem;
  SendLine(modem, "ATDT016811234567;", kT0);
  SendLine(modem, "ATDT#,1#;", kT0 + 1000);
  SendLine(modem, "ATDT#,2#;", kT0 + 2000);
  SendLine(modem, "ATH0", kT0 + 3000);
  SendLine(modem, "ATDT017612345678;", kT0 + 4000);  // no access number: no service
  SendLine(modem, "ATDT#,3#;", kT0 + 5000);
  SendLine(modem, "ATH0", kT0 + 6000);
  // Only the "1" arrives: "2" comes after the call has taken its message, and "3" goes to a number
  // that is not the service.
  EXPECT_EQ(modem.messages(), (std::vector<Message>{{kT0 + 1000, "1234567", "1"}}));
  EXPECT_EQ(modem.completed_calls(), 2);
}

TEST(ScallService, NothingWithoutTheClosingHash) {
  Modem modem;
  SendLine(modem, "ATDT016811234567;", kT0);
  // The digits are left open here. If they outlived the hang-up, the single "#" in the later call
  // would wrongly complete them as a message.
  SendLine(modem, "ATDT#,123;", kT0 + 1000);
  SendLine(modem, "+++ATH0", kT0 + 2000);
  SendLine(modem, "ATDT#;", kT0 + 3000);  // a new call to nobody, not the old one
  EXPECT_TRUE(modem.messages().empty());
}

TEST(ScallService, TonesDuringTheAnnouncementAreLost) {
  ModemOptions options;
  options.service_answer_ms = 5000;
  Modem modem(options);
  SendLine(modem, "ATDT016811234567;", kT0);
  // One millisecond before the service listens, the tones are dropped. They do not use up the
  // call's one message either, so "2" is still taken at exactly 5000.
  SendLine(modem, "ATDT#,1#;", kT0 + 4999);
  EXPECT_TRUE(modem.messages().empty());
  SendLine(modem, "ATDT#,2#;", kT0 + 5000);
  EXPECT_EQ(modem.messages(), (std::vector<Message>{{kT0 + 5000, "1234567", "2"}}));
}

TEST(ScallService, TakesTheBooking) {
  Modem modem;
  // The access number 01680 leads to booking, not to messages. The digits after it, 7654321,
  // become the booking's own number.
  SendLine(modem, "ATDT0,016807654321;", kT0);
  SendLine(modem, "ATDT#,1234#,81009#;", kT0 + 20000);
  EXPECT_TRUE(modem.bookings().empty());  // not before the confirming "#"
  SendLine(modem, "ATDT#;", kT0 + 28000);
  SendLine(modem, "+++ATH0", kT0 + 29000);
  EXPECT_EQ(modem.TakeOutput(), Answered("ATDT0,016807654321;", "OK") +
                                    Answered("ATDT#,1234#,81009#;", "OK") +
                                    Answered("ATDT#;", "OK") + Answered("+++ATH0", "OK"));
  // The booking is stamped with the time of the confirming hash, kT0 + 28000, not with that of the
  // PIN and postcode line.
  EXPECT_EQ(modem.bookings(), (std::vector<Booking>{{kT0 + 28000, "7654321", "1234", "81009"}}));
  EXPECT_TRUE(modem.messages().empty());
}

TEST(ScallService, BookingNeedsTheConfirmingHashInTheSameCall) {
  Modem modem;
  SendLine(modem, "ATDT016807654321;", kT0);
  SendLine(modem, "ATDT#,1234#,81009#;", kT0 + 1000);
  // Dropping DTR hangs up and discards the half-finished booking, so the hash below belongs to a
  // new call.
  modem.SetDtr(false, kT0 + 2000);
  modem.SetDtr(true, kT0 + 3000);
  SendLine(modem, "ATDT#;", kT0 + 4000);
  EXPECT_TRUE(modem.bookings().empty());
}

TEST(ModemHangUp, DtrDropEndsTheCall) {
  Modem modem;
  modem.SetDtr(true, kT0);  // no change: not recorded
  SendLine(modem, "ATDT016811234567;", kT0);
  modem.SetDtr(false, kT0 + 100);
  EXPECT_FALSE(modem.off_hook());
  EXPECT_EQ(modem.completed_calls(), 1);
  // DTR is already off, so this adds no second record.
  modem.SetDtr(false, kT0 + 150);
  modem.SetDtr(true, kT0 + 1100);
  // Raising DTR does not bring the call back. The dial is answered OK, but its tones reach no
  // service.
  SendLine(modem, "ATDT#,5#;", kT0 + 2000);
  EXPECT_TRUE(modem.messages().empty());
  EXPECT_EQ(modem.dtr_changes(), (std::vector<DtrChange>{{kT0 + 100, false}, {kT0 + 1100, true}}));
  // No word comes from a DTR hang-up.
  EXPECT_EQ(modem.TakeOutput(), Answered("ATDT016811234567;", "OK") + Answered("ATDT#,5#;", "OK"));
}

TEST(ModemHangUp, DtrDropAbortsARunningDial) {
  ModemOptions options;
  options.answer_delay_ms = 1000;
  Modem modem(options);
  SendLine(modem, "ATDT016811234567,#1#;", kT0);
  modem.SetDtr(false, kT0 + 500);
  // Past the due time of the dial, pause included. Neither its OK nor the tones on the same line
  // may appear, because tones are delivered only when the dial completes.
  modem.Advance(kT0 + 5000);
  EXPECT_EQ(modem.TakeOutput(), "ATDT016811234567,#1#;\r");
  EXPECT_TRUE(modem.messages().empty());
}

TEST(ModemHangUp, HangUpWithoutADialIsNoCompletedCall) {
  Modem modem;
  SendLine(modem, "ATH0", kT0);
  modem.SetDtr(false, kT0 + 1);
  // Neither hang-up had a call to end, so the count stays at zero.
  EXPECT_EQ(modem.completed_calls(), 0);
  SendLine(modem, "ATDT016811234567;", kT0 + 2);
  SendLine(modem, "+++ATH0", kT0 + 3);
  modem.SetDtr(false, kT0 + 4);  // the dialler's DTR step after its ATH0
  EXPECT_EQ(modem.completed_calls(), 1);
}

// One configured answer and its effect on the call. In the table below, the tone line reaches the
// service exactly where the dial left the modem off hook.
struct AnswerCase {
  Answer answer;
  std::string output;  // after the echo
  bool off_hook;       // after the dial line
  bool message;        // the tone line that follows reaches the service
};

TEST(ModemAnswers, EachAnswerToTheDialLine) {
  const std::vector<AnswerCase> cases = {
      {Answer::kOk, "\r\nOK\r\n", true, true},
      {Answer::kBusy, "\r\nBUSY\r\n", false, false},
      {Answer::kError, "\r\nERROR\r\n", false, false},
      {Answer::kNoCarrier, "\r\nNO CARRIER\r\n", false, false},
      {Answer::kNoDialtone, "\r\nNO DIALTONE\r\n", false, false},
      {Answer::kSilent, "", true, true},
  };
  for (const AnswerCase& c : cases) {
    ModemOptions options;
    options.answer = c.answer;
    // Limits the configured answer to the number line, so the tone line further down is answered
    // OK in each row.
    options.answer_scope = AnswerScope::kFirstDial;
    options.answer_delay_ms = 700;
    Modem modem(options);
    SendLine(modem, "ATDT016811234567;", kT0);
    modem.Advance(kT0 + 699);
    EXPECT_EQ(modem.TakeOutput(), "ATDT016811234567;\r") << c.output;
    modem.Advance(kT0 + 700);
    EXPECT_EQ(modem.TakeOutput(), c.output);
    EXPECT_EQ(modem.off_hook(), c.off_hook) << c.output;
    EXPECT_FALSE(modem.dialling());
    // Silence stays silence, however long the dialler waits.
    modem.Advance(kT0 + 3'600'000);
    EXPECT_EQ(modem.TakeOutput(), "");

    SendLine(modem, "ATDT#,77#;", kT0 + 3'600'000);
    modem.Advance(kT0 + 3'600'700);
    // After a failed dial this line opens a new call to nobody. It still gets OK, so only the
    // message count shows whether the service heard it.
    EXPECT_EQ(modem.TakeOutput(), Answered("ATDT#,77#;", "OK")) << c.output;
    EXPECT_EQ(modem.messages().size(), c.message ? 1u : 0u) << c.output;
  }
}

TEST(ModemAnswers, EveryDialGetsTheAnswer) {
  ModemOptions options;
  options.answer = Answer::kBusy;
  // The scope is left at its default, under which the second dial is busy as well.
  Modem modem(options);
  SendLine(modem, "ATDT016811234567;", kT0);
  SendLine(modem, "ATDT016811234567;", kT0 + 1000);
  EXPECT_EQ(modem.TakeOutput(),
            Answered("ATDT016811234567;", "BUSY") + Answered("ATDT016811234567;", "BUSY"));
}

TEST(ModemAnswers, FirstDialOnlyThenNormal) {
  ModemOptions options;
  options.answer = Answer::kBusy;
  options.answer_scope = AnswerScope::kFirstDial;
  Modem modem(options);
  SendLine(modem, "ATDT016811234567;", kT0);
  // Hanging up does not make the next dial a first one again: the scope counts over the modem's
  // life, not per call.
  SendLine(modem, "+++ATH0", kT0 + 100);
  SendLine(modem, "ATDT016811234567;", kT0 + 1000);
  EXPECT_EQ(modem.TakeOutput(), Answered("ATDT016811234567;", "BUSY") +
                                    Answered("+++ATH0", "OK") +
                                    Answered("ATDT016811234567;", "OK"));
}

TEST(ModemAnswers, ChosenDialOfEveryCall) {
  ModemOptions options;
  options.answer = Answer::kError;
  options.answer_scope = AnswerScope::kDialOfCall;
  // Dials are counted from 1 and the count restarts with each call, so 2 means the tone line both
  // times round.
  options.answer_dial_of_call = 2;
  Modem modem(options);
  for (std::int64_t call = 0; call < 2; ++call) {
    const std::int64_t t = kT0 + call * 10000;
    SendLine(modem, "ATDT016811234567;", t);
    SendLine(modem, "ATDT#,1#;", t + 1000);
    EXPECT_EQ(modem.TakeOutput(),
              Answered("ATDT016811234567;", "OK") + Answered("ATDT#,1#;", "ERROR"));
    EXPECT_TRUE(modem.off_hook());  // ERROR leaves the call up
    SendLine(modem, "+++ATH0", t + 2000);
    // Discards the answer to ATH0, so that the next round compares only its own output.
    modem.TakeOutput();
  }
  // Tones on a dial line answered with ERROR are not delivered, even though the call stays up.
  EXPECT_TRUE(modem.messages().empty());
}

// The answer for the first n calls, then the modem works normally: a
// number busy twice and then free.  Each failure word ends its call, so the
// next dial line begins the next call; a call that got through counts too.
TEST(ModemAnswers, TheAnswerForTheFirstCallsOnlyThenNormal) {
  struct Case {
    Answer answer;
    const char* word;
    int calls;
  };
  const Case cases[] = {
      {Answer::kBusy, "BUSY", 2},         {Answer::kNoCarrier, "NO CARRIER", 1},
      {Answer::kNoAnswer, "NO ANSWER", 3}, {Answer::kNoDialtone, "NO DIALTONE", 1},
      {Answer::kBusy, "BUSY", 0},
  };
  for (const Case& c : cases) {
    ModemOptions options;
    options.answer = c.answer;
    options.answer_calls = c.calls;
    Modem modem(options);
    std::string expected;
    // Two calls beyond the failing ones always get through, which is why each row ends with two
    // messages. With 2 busy calls, calls 0 and 1 fail and 2 and 3 succeed; a count of 0 fails
    // none.
    for (int call = 0; call < c.calls + 2; ++call) {
      const std::int64_t t = kT0 + call * 10000;
      SendLine(modem, "ATDT016811234567;", t);
      const bool fails = call < c.calls;
      expected += Answered("ATDT016811234567;", fails ? c.word : "OK");
      if (!fails) {
        SendLine(modem, "ATDT#,42#;", t + 1000);
        expected += Answered("ATDT#,42#;", "OK");
      }
      SendLine(modem, "+++ATH0", t + 2000);
      expected += Answered("+++ATH0", "OK");
    }
    EXPECT_EQ(modem.TakeOutput(), expected) << c.word << " " << c.calls;
    EXPECT_EQ(modem.messages().size(), 2u) << c.word << " " << c.calls;
  }
}

TEST(ModemAnswers, OnLineSeesTheLineBeforeTheModemActs) {
  Modem modem;
  std::vector<std::string> seen;
  modem.on_line = [&](const ReceivedLine& line) {
    seen.push_back(line.text);
    // The change applies to the very line being reported, so a callback can choose the answer
    // after seeing the text.
    if (line.text.starts_with("ATDT#")) modem.options().answer = Answer::kNoCarrier;
  };
  SendLine(modem, "ATDT016811234567;", kT0);
  SendLine(modem, "ATDT#,1#;", kT0 + 1);
  EXPECT_EQ(seen, (std::vector<std::string>{"ATDT016811234567;", "ATDT#,1#;"}));
  EXPECT_EQ(modem.TakeOutput(),
            Answered("ATDT016811234567;", "OK") + Answered("ATDT#,1#;", "NO CARRIER"));
  EXPECT_TRUE(modem.messages().empty());
}

// Time moves only when a test sets it or the code under test sleeps or idles. Idle adds a
// millisecond so that a loop waiting for a deadline gets there.
class ManualClock : public platform::Clock {
 public:
  std::int64_t NowMs() override { return now_ms; }
  std::int64_t MonotonicMs() override { return now_ms; }
  void Sleep(int ms) override { now_ms += ms; }
  void Idle(const std::vector<int>&) override { now_ms += 1; }
  std::int64_t now_ms = kT0;
};

std::string ReadAll(ModemLine& line) {
  std::string out;
  // Smaller than the output the tests expect, so reading 18 bytes takes three full or partial
  // reads and checks that the rest is kept between them.
  std::uint8_t buffer[7];
  for (int n; (n = line.Read(buffer, 7)) > 0;) out.append(reinterpret_cast<char*>(buffer), n);
  return out;
}

TEST(ModemLineTest, CarriesBytesBothWaysOnTheClock) {
  ModemOptions options;
  options.answer_delay_ms = 2000;
  Modem modem(options);
  ManualClock clock;
  ModemLine line(modem, clock);
  EXPECT_FALSE(line.Write('A'));  // not open yet
  ASSERT_TRUE(line.Open());
  line.SetLine(2400, 8, 'N', 1);
  EXPECT_EQ(line.rate(), 2400);
  for (char c : std::string("ATDT016811234567;\r")) {
    EXPECT_TRUE(line.Write(static_cast<std::uint8_t>(c)));
    clock.now_ms += 1;
  }
  // The command has 17 characters, written at offsets 0 to 16, so the carriage return falls at 17.
  // That puts the answer at 17 + 2000 = 2017, the limit tested below.
  EXPECT_EQ(modem.lines(), (std::vector<ReceivedLine>{{kT0 + 17, "ATDT016811234567;"}}));
  EXPECT_EQ(line.BytesWaiting(), 18);
  EXPECT_EQ(ReadAll(line), "ATDT016811234567;\r");
  clock.now_ms = kT0 + 2016;
  // Moving the clock alone does nothing; Tick brings the modem up to the new time.
  line.Tick();
  EXPECT_EQ(line.BytesWaiting(), 0);
  clock.now_ms = kT0 + 2017;
  line.Tick();
  EXPECT_EQ(ReadAll(line), "\r\nOK\r\n");
  EXPECT_FALSE(line.Carrier());
  EXPECT_TRUE(line.ClearToSend());

  line.SetDtr(false);
  EXPECT_EQ(modem.dtr_changes(), (std::vector<DtrChange>{{kT0 + 2017, false}}));
  EXPECT_FALSE(modem.off_hook());
}

TEST(ModemLineTest, WhatTheModemSaysWhileClosedIsLost) {
  ModemOptions options;
  options.answer_delay_ms = 100;
  Modem modem(options);
  ManualClock clock;
  ModemLine line(modem, clock);
  ASSERT_TRUE(line.Open());
  for (char c : std::string("ATDT016811234567;\r")) line.Write(static_cast<std::uint8_t>(c));
  line.Close();
  clock.now_ms += 200;  // the OK comes while nobody listens
  ASSERT_TRUE(line.Open());
  EXPECT_EQ(line.BytesWaiting(), 0);
  // The word is recorded at its due time, kT0 + 100, although the clock jumped straight to 200.
  EXPECT_EQ(modem.results(), (std::vector<Result>{{kT0 + 100, "OK"}}));
  EXPECT_EQ(line.open_count(), 2);
}

TEST(ModemLineTest, PurgeInputDropsReceivedBytes) {
  Modem modem;
  ManualClock clock;
  ModemLine line(modem, clock);
  ASSERT_TRUE(line.Open());
  for (char c : std::string("AT\r")) line.Write(static_cast<std::uint8_t>(c));
  // Without the purge nine bytes would be waiting: three of echo and six of the framed OK.
  line.PurgeInput();
  EXPECT_EQ(line.BytesWaiting(), 0);
}

TEST(ModemLineTest, ConfiguredLineStates) {
  Modem modem;
  ManualClock clock;
  ModemLine line(modem, clock, ModemLineOptions{.can_open = false, .carrier = true, .clear_to_send = false});
  EXPECT_FALSE(line.Open());
  EXPECT_FALSE(line.IsOpen());
  // The configured carrier shows even though the port did not open.
  EXPECT_TRUE(line.Carrier());
  EXPECT_FALSE(line.ClearToSend());
  // Options are read again at the next Open, so a test can make a missing port appear later.
  line.options().can_open = true;
  EXPECT_TRUE(line.Open());
}

}  // namespace
}  // namespace modemsim
