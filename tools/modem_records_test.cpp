// What the simulated modem keeps and reports of its calls: the PIN masked in
// the lines it received, and records that stay bounded however many calls
// it serves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/modem_sim.h"

namespace modemsim {
namespace {

constexpr std::int64_t kT0 = 1'000'000;

// The text only fills the modem's line buffer; the separate carriage return makes it act, so
// on_line has run by the time this returns. With the default delay of 0 a dial has answered by
// then too.
void SendLine(Modem& modem, std::string_view text, std::int64_t now_ms) {
  modem.Receive(text, now_ms);
  modem.Receive(std::uint8_t{'\r'}, now_ms);
}

// Each line goes to the modem in turn; the result is each as MaskPin shows it
// at the moment it is received.
std::vector<std::string> MaskedLines(const std::vector<std::string>& lines) {
  Modem modem;
  std::vector<std::string> masked;
  // on_line fires before the line takes effect, so MaskPin works from the "#" count the earlier
  // lines left. Asked after SendLine, it would start from a count that already includes this
  // line's own signs.
  modem.on_line = [&](const ReceivedLine& line) { masked.push_back(modem.MaskPin(line.text)); };
  for (const std::string& line : lines) SendLine(modem, line, kT0);
  return masked;
}

TEST(ModemPinMask, TheBookingsPinIsMaskedWhereverTheDiallerPutsIt) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::vector<std::string> shown;
  };
  // In the third case the first line leaves one "#" counted, so the second starts inside the PIN:
  // 3 and 4 are starred, the comma stays because it is no tone, and the next "#" ends the masking.
  const std::vector<Case> cases = {
      {"the dialler's booking",
       {"ATDT0,016807654321;", "ATDT#,1234#,81009#;", "ATDT#;", "+++ATH0"},
       {"ATDT0,016807654321;", "ATDT#,****#,81009#;", "ATDT#;", "+++ATH0"}},
      {"all in the first line, lower case, after &D2",
       {"at&d2dt016807654321#1234#81009#;"},
       {"at&d2dt016807654321#****#81009#;"}},
      {"the PIN spread over two lines",
       {"ATDT016807654321#12;", "ATDT3,4#81009#;"},
       {"ATDT016807654321#**;", "ATDT*,*#81009#;"}},
      {"a message call shows its digits",
       {"ATDT016811234567;", "ATDT#,1234#;"},
       {"ATDT016811234567;", "ATDT#,1234#;"}},
      {"no PIN after the hang-up",
       {"ATDT016807654321;", "+++ATH0", "ATDT#,1234#;"},
       {"ATDT016807654321;", "+++ATH0", "ATDT#,1234#;"}},
      {"not past the booking's end",
       {"ATDT016807654321#1234#81009#;", "ATDT#;", "ATDT#55#;"},
       {"ATDT016807654321#****#81009#;", "ATDT#;", "ATDT#55#;"}},
  };
  for (const Case& c : cases) EXPECT_EQ(MaskedLines(c.lines), c.shown) << c.name;
}

// One booking as the dialler makes it.
void Book(Modem& modem, std::int64_t& now) {
  // The second line brings three "#" signs, the third the confirming one that takes the booking,
  // and the fourth hangs up. The booking is thus stamped one less than the final now.
  for (const char* line : {"ATDT016807654321;", "ATDT#,1234#,81009#;", "ATDT#;", "+++ATH0"}) {
    SendLine(modem, line, ++now);
  }
}

TEST(ModemRecords, StayBoundedOverManyCalls) {
  Modem modem;
  const std::size_t limit = modem.options().history_limit;
  std::int64_t now = kT0;
  // A call yields one booking but four lines and four results, so the excess is counted in calls
  // for the bookings to pass the limit too. With the default 1000 that is 1500 calls.
  const int calls = static_cast<int>(limit) + 500;
  for (int call = 0; call < calls; ++call) Book(modem, now);
  EXPECT_EQ(modem.completed_calls(), calls);
  EXPECT_EQ(modem.lines().size(), limit);
  EXPECT_EQ(modem.results().size(), limit);
  EXPECT_EQ(modem.bookings().size(), limit);
  // The latest are kept, in their order.
  EXPECT_EQ(modem.lines().back(), (ReceivedLine{now, "+++ATH0"}));
  EXPECT_EQ(modem.lines()[limit - 2], (ReceivedLine{now - 1, "ATDT#;"}));
  EXPECT_EQ(modem.bookings().back().time_ms, now - 1);
  // Bookings lie 4 ms apart. With a limit of 1000 the oldest one kept is 999 calls before the
  // latest, at now - 1 - 3996.
  EXPECT_EQ(modem.bookings().front().time_ms, now - 1 - 4 * static_cast<std::int64_t>(limit - 1));
}

TEST(ModemRecords, WithoutHistoryEveryRecordStillReachesTheCallbacks) {
  ModemOptions options;
  options.history_limit = 0;
  Modem modem(options);
  std::vector<std::string> events;
  modem.on_line = [&](const ReceivedLine& l) { events.push_back("< " + l.text); };
  modem.on_result = [&](const Result& r) { events.push_back("> " + r.word); };
  modem.on_message = [&](const Message& m) { events.push_back("* " + m.pager + " " + m.digits); };
  modem.on_booking = [&](const Booking& b) { events.push_back("* " + b.own_number + " " + b.pin + " " + b.postcode); };
  std::int64_t now = kT0;
  SendLine(modem, "ATDT016811234567;", ++now);
  SendLine(modem, "ATDT#,42#;", ++now);
  // Hanging up by DTR sends no result word, so the expected events show none between the two
  // calls.
  modem.SetDtr(false, ++now);
  Book(modem, now);
  EXPECT_EQ(events, (std::vector<std::string>{
                        "< ATDT016811234567;", "> OK", "< ATDT#,42#;", "* 1234567 42", "> OK",
                        "< ATDT016807654321;", "> OK", "< ATDT#,1234#,81009#;", "> OK", "< ATDT#;",
                        "* 7654321 1234 81009", "> OK", "< +++ATH0", "> OK"}));
  EXPECT_TRUE(modem.lines().empty());
  EXPECT_TRUE(modem.results().empty());
  EXPECT_TRUE(modem.messages().empty());
  EXPECT_TRUE(modem.bookings().empty());
  EXPECT_TRUE(modem.dtr_changes().empty());
  EXPECT_EQ(modem.completed_calls(), 2);
}

}  // namespace
}  // namespace modemsim
