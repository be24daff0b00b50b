// Calls from the phone book on the simulated modem: one chosen entry, and
// the broadcasts with their stop on ESC.
#include <string>

#include "phonebook/phonebook.h"
#include "phonebook/test_rig.h"

namespace phonebook::testing {
namespace {

using Calls = std::vector<std::pair<std::string, std::string>>;
using Lines = std::vector<std::string>;

class CallsTest : public PhoneBookRig {
 protected:
  void SetUp() override { AttachModem(); }
};

TEST_F(CallsTest, CallEntryProposesTheStoredMessage) {
  OpenWith(NumberedBook(3));
  tm.Type("2\r\r");  // entry 2, its message as it stands
  EXPECT_EQ(RunCalls([&] { CallEntry(d, book); }), 0);
  EXPECT_EQ(Delivered(), (Calls{{"1000002", "2"}}));
  EXPECT_EQ(config.CurrentNumber, "1000002");
  EXPECT_EQ(config.CurrentMessage, "2");
  EXPECT_EQ(d.InputBuffer, "2");
}

TEST_F(CallsTest, CallEntryTakesTheChangedMessage) {
  OpenWith(NumberedBook(3));
  tm.Type("3\r\x1b" "4711\r");
  EXPECT_EQ(RunCalls([&] { CallEntry(d, book); }), 0);
  EXPECT_EQ(Delivered(), (Calls{{"1000003", "4711"}}));
  EXPECT_EQ(config.CurrentMessage, "4711");
  EXPECT_EQ(d.InputBuffer, "4711");
}

TEST_F(CallsTest, CallEntryWithAnEmptiedMessageSendsItEmpty) {
  OpenWith(NumberedBook(3));
  tm.Type("1\r\x1b\r");
  EXPECT_EQ(RunCalls([&] { CallEntry(d, book); }), 0);
  EXPECT_EQ(DialLines(), (Lines{"ATDT016811000001;", "ATDT#,#;"}));
  EXPECT_EQ(Delivered(), (Calls{{"1000001", ""}}));
  EXPECT_EQ(config.CurrentMessage, "");
}

TEST_F(CallsTest, CallEntryWithASixDigitNumberCallsNobodyAndAsksNothing) {
  OpenWith(NumberedBook(1) + RecordBytes("Kurz", "123456", "9"));
  config.CurrentMessage = "alt";
  // No message window: were one asked, the run would end for want of keys.
  tm.Type("2\r");
  EXPECT_EQ(RunCalls([&] { CallEntry(d, book); }), 0);
  EXPECT_TRUE(modem.lines().empty());
  EXPECT_EQ(config.CurrentNumber, "123456");  // taken over before the test
  EXPECT_EQ(config.CurrentMessage, "9");
}

TEST_F(CallsTest, CallEntryWithNothingChosenCallsNobody) {
  OpenWith(NumberedBook(3));
  config.CurrentNumber = "7777777";
  tm.Type("2\x1b\r");
  EXPECT_EQ(RunCalls([&] { CallEntry(d, book); }), 0);
  EXPECT_TRUE(modem.lines().empty());
  EXPECT_EQ(config.CurrentNumber, "7777777");
}

// An entry reached with + or * alone is called even when the entry form
// emptied InputBuffer before: the confirmed choice is what counts.
TEST_F(CallsTest, EntryChosenWithStarAfterTheEntryFormIsCalled) {
  OpenWith(NumberedBook(2));
  tm.Type("AOtto\r7654321\r55\rjX");  // the form empties InputBuffer
  tm.Type("*\r\r");
  EXPECT_EQ(RunCalls([&] {
              PhoneBookEditor(d, book);
              EXPECT_EQ(d.InputBuffer, "");
              CallEntry(d, book);
            }),
            0);
  EXPECT_EQ(Delivered(), (Calls{{"7654321", "55"}}));
}

TEST_F(CallsTest, EntryChosenWithPlusAloneIsCalled) {
  OpenWith(NumberedBook(2));
  d.InputBuffer = "";
  tm.Type("+\r\r");
  EXPECT_EQ(RunCalls([&] { CallEntry(d, book); }), 0);
  EXPECT_EQ(Delivered(), (Calls{{"1000001", "1"}}));
}

// The message window of a single call and of the manual broadcast: the
// label on its second row, the field behind it with the proposed message.
struct MessageWindowCase {
  const char* what;
  void (*function)(Menu&, PhoneBook&);
  std::string keys;      // up to the message window
  std::string proposed;  // the entry's message, or the one used last
  Lines dialled;         // with the message emptied
};

class MessageWindowTest : public CallsTest,
                          public ::testing::WithParamInterface<MessageWindowCase> {};

TEST_P(MessageWindowTest, Layout) {
  const MessageWindowCase& c = GetParam();
  OpenWith(NumberedBook(3));
  config.CurrentMessage = "321";
  std::vector<std::string> seen;
  int cursor_x = 0, cursor_y = 0;
  tm.Type(c.keys);
  tm.clock().After(10, [&] {
    for (int y = 11; y <= 15; ++y) seen.push_back(tm.console().RowText(y).substr(18, 43));
    cursor_x = tm.console().CursorColumn();
    cursor_y = tm.console().CursorRow();
    tm.Type("\x1b\r");
  });
  EXPECT_EQ(RunCalls([&] { c.function(d, book); }), 0);
  auto inside = [](std::string text) {
    text.resize(41, ' ');
    return "\xB3" + text + "\xB3";
  };
  std::vector<std::string> expected = {
      "\xDA" + std::string(41, '\xC4') + "\xBF",
      inside(""),
      inside(" Nachricht : " + c.proposed + std::string(15 - c.proposed.size(), '\xFA')),
      inside(""),
      "\xC0" + std::string(41, '\xC4') + "\xD9",
  };
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(cursor_x, 20 + 13 + static_cast<int>(c.proposed.size()));
  EXPECT_EQ(cursor_y, 13);
  EXPECT_EQ(DialLines(), c.dialled);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, MessageWindowTest,
    ::testing::Values(
        MessageWindowCase{"CallEntry", CallEntry, "2\r", "2", {"ATDT016811000002;", "ATDT#,#;"}},
        MessageWindowCase{"ManualBroadcast", ManualBroadcast, "", "321", {}}),
    [](const ::testing::TestParamInfo<MessageWindowCase>& c) { return std::string(c.param.what); });

TEST_F(CallsTest, AutoBroadcastCallsEveryEntryWithItsOwnMessage) {
  OpenWith(RecordBytes("A", "1000001", "11") + RecordBytes("B ohne Nummer", "", "22") +
           RecordBytes("C", "1000003", "33"));
  EXPECT_EQ(RunCalls([&] { AutoBroadcast(d, book); }), 0);
  // The entry without a number would reach no pager: it is refused, and
  // the broadcast goes on with the next entry.
  EXPECT_EQ(DialLines(), (Lines{"ATDT016811000001;", "ATDT#,11#;", "ATDT016811000003;",
                                "ATDT#,33#;"}));
  EXPECT_EQ(Delivered(), (Calls{{"1000001", "11"}, {"1000003", "33"}}));
  EXPECT_EQ(config.CurrentNumber, "1000003");
  EXPECT_EQ(config.CurrentMessage, "33");
  EXPECT_TRUE(book.PhoneBookUsable);
}

// A record is outside input too: an entry whose number or message holds
// anything but digits would put a second command into the dial string.
TEST_F(CallsTest, ABroadcastRefusesEntriesThatHoldMoreThanDigits) {
  OpenWith(RecordBytes("A", "1000001", "11") + RecordBytes("B", "12;D456", "22") +
           RecordBytes("C", "1000003", "1#;ATDT0190") + RecordBytes("D", "1000004", "44"));
  EXPECT_EQ(RunCalls([&] { AutoBroadcast(d, book); }), 0);
  EXPECT_EQ(DialLines(), (Lines{"ATDT016811000001;", "ATDT#,11#;", "ATDT016811000004;",
                                "ATDT#,44#;"}));
  EXPECT_EQ(Delivered(), (Calls{{"1000001", "11"}, {"1000004", "44"}}));
  EXPECT_TRUE(book.PhoneBookUsable);
}

TEST_F(CallsTest, EscDuringTheSecondCallEndsTheBroadcast) {
  OpenWith(NumberedBook(3));
  // The modem takes its time to dial, and the user presses ESC meanwhile.
  modem.options().answer_delay_ms = 1000;
  modem.on_line = [&](const modemsim::ReceivedLine& line) {
    if (line.text == "ATDT016811000002;") tm.Type("\x1b");
  };
  EXPECT_EQ(RunCalls([&] { AutoBroadcast(d, book); }), 0);
  EXPECT_EQ(DialLines(), (Lines{"ATDT016811000001;", "ATDT#,1#;", "ATDT016811000002;"}));
  EXPECT_EQ(Delivered(), (Calls{{"1000001", "1"}}));
  EXPECT_TRUE(book.PhoneBookUsable);
}

TEST_F(CallsTest, ManualBroadcastSendsTheTypedMessageToEveryEntry) {
  OpenWith(RecordBytes("A", "1000001", "11") + RecordBytes("B", "1000002", ""));
  config.CurrentMessage = "9";
  tm.Type("\b555\r");
  EXPECT_EQ(RunCalls([&] { ManualBroadcast(d, book); }), 0);
  EXPECT_EQ(Delivered(), (Calls{{"1000001", "555"}, {"1000002", "555"}}));
  EXPECT_EQ(config.CurrentMessage, "555");
  EXPECT_EQ(d.InputBuffer, "555");
}

TEST_F(CallsTest, ManualBroadcastProposesTheLastMessage) {
  OpenWith(NumberedBook(1));
  config.CurrentMessage = "321";
  tm.Type("\r");
  EXPECT_EQ(RunCalls([&] { ManualBroadcast(d, book); }), 0);
  EXPECT_EQ(Delivered(), (Calls{{"1000001", "321"}}));
}

TEST_F(CallsTest, ManualBroadcastWithAnEmptyMessageCallsNobody) {
  OpenWith(NumberedBook(3));
  config.CurrentMessage = "321";
  tm.Type("\x1b\r");
  EXPECT_EQ(RunCalls([&] { ManualBroadcast(d, book); }), 0);
  EXPECT_TRUE(modem.lines().empty());
  EXPECT_EQ(config.CurrentMessage, "321");
  EXPECT_EQ(d.InputBuffer, "");
}

TEST_F(CallsTest, ABroadcastStopsAtADamagedTail) {
  OpenWith(NumberedBook(2) + std::string(10, '7'));
  EXPECT_EQ(RunCalls([&] { AutoBroadcast(d, book); }), 0);
  EXPECT_EQ(Delivered(), (Calls{{"1000001", "1"}, {"1000002", "2"}}));
  EXPECT_EQ(DialLines().size(), 4u);
  EXPECT_FALSE(book.PhoneBookUsable);
}

// One run each: the end of a run closes the phone book, and a closed book
// would show the notice for want of a file rather than for being empty.
struct EmptyBookCase {
  const char* what;
  void (*function)(Menu&, PhoneBook&);
};

class EmptyBookTest : public CallsTest, public ::testing::WithParamInterface<EmptyBookCase> {};

TEST_P(EmptyBookTest, ShowsTheNotice) {
  Open();
  std::string seen;
  tm.clock().After(500, [&] {
    seen = Row(11);
    tm.Type("\r");
  });
  EXPECT_EQ(RunCalls([&] {
              GetParam().function(d, book);
              EXPECT_TRUE(book.PhoneBookUsable);  // empty, not broken
            }),
            0);
  EXPECT_NE(seen.find(" Leider kann kein Telefonbuch gefunden oder"), std::string::npos) << seen;
  EXPECT_TRUE(modem.lines().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Calls, EmptyBookTest,
    ::testing::Values(EmptyBookCase{"CallEntry", CallEntry},
                      EmptyBookCase{"AutoBroadcast", AutoBroadcast},
                      EmptyBookCase{"ManualBroadcast", ManualBroadcast}),
    [](const ::testing::TestParamInfo<EmptyBookCase>& c) { return std::string(c.param.what); });

TEST_F(CallsTest, UnusablePhoneBookShowsTheNotice) {
  OpenWith(NumberedBook(2));
  book.PhoneBookUsable = false;
  std::string seen;
  tm.clock().After(500, [&] {
    seen = Row(11);
    tm.Type("\r");
  });
  EXPECT_EQ(RunCalls([&] { AutoBroadcast(d, book); }), 0);
  EXPECT_NE(seen.find(" Leider kann kein Telefonbuch gefunden oder"), std::string::npos) << seen;
  EXPECT_TRUE(modem.lines().empty());
}

}  // namespace
}  // namespace phonebook::testing
