// The menu's two dialogs that start a call by hand: the pager number and
// message of a manual call, and the postal code of a booking; the call runs
// in the modem window.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "machine/console.h"
#include "phonebook/phonebook.h"
#include "phonebook/test_rig.h"
#include "pc/pc.h"
#include "strings/counted_string.h"

namespace phonebook::testing {
namespace {

// A UTF-8 literal as a std::string, for comparing with screen rows.
std::string U(const char8_t* utf8) { return reinterpret_cast<const char*>(utf8); }

std::string TrimRight(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// A screen that shows whether a dialog put it back.
void FillScreen(platform::Console& con) {
  for (int y = 1; y <= platform::Console::kRows; ++y) {
    for (int x = 1; x <= platform::Console::kColumns; ++x) {
      con.PutCell(x, y, platform::Cell{static_cast<std::uint8_t>('a' + (x + y) % 26), 0x17});
    }
  }
}

std::vector<std::uint8_t> Page(platform::Console& con) {
  return std::vector<std::uint8_t>(con.VideoMemory(), con.VideoMemory() + platform::Console::kPageBytes);
}

// The settings a call takes, the simulated modem on COM1 through the FOSSIL
// driver or the UART, and a screen that shows whether a dialog put it back.
class DialogTest : public PhoneBookRig, public ::testing::WithParamInterface<bool> {
 protected:
  DialogTest() {
    auto l = std::make_unique<modemsim::ModemLine>(modem, tm.clock());
    line = l.get();
    tm.machine().pc().AttachLine(1, std::move(l));
    tm.machine().pc().fossil_installed = GetParam();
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
    FillScreen(tm.console());
    before = Page(tm.console());
  }
  // n cells of screen row y from column x, as UTF-8.
  std::string Slice(int x, int y, int n) { return platform::CellText(tm.console(), y, x, x + n - 1); }
  void KeysAfter(std::int64_t ms, std::string keys) {
    tm.clock().After(ms, [this, keys] { tm.Type(keys); });
  }
  std::vector<std::string> Lines() const {
    std::vector<std::string> texts;
    for (const auto& l : modem.lines()) texts.push_back(l.text);
    return texts;
  }

  modemsim::ModemLine* line = nullptr;
  std::vector<std::uint8_t> before;
};

TEST_P(DialogTest, SendDialogShowsBothFieldsWithTheirProposals) {
  config.CurrentNumber = "12";
  std::string number_row, message_row;
  KeysAfter(100, "34567\r");
  tm.clock().After(200, [&] { number_row = TrimRight(Slice(20, 11, 41)); });
  tm.clock().After(300, [&] { message_row = TrimRight(Slice(20, 13, 41)); });
  KeysAfter(400, "\x1b\r");  // empty message: nothing is sent
  EXPECT_EQ(RunCalls([&] { ManualSendDialog(d); }), 0);
  EXPECT_EQ(number_row, " Scall-Nummer : 1234567");
  EXPECT_EQ(message_row, U(u8" Nachricht : 4711···········"));
  EXPECT_EQ(Page(tm.console()), before);
}

TEST_P(DialogTest, SixDigitNumberSendsNothingAndKeepsTheNumber) {
  tm.Type("\x1b" "123456\r");
  EXPECT_EQ(RunCalls([&] { ManualSendDialog(d); }), 0);
  EXPECT_EQ(config.CurrentNumber, "1234567");
  EXPECT_EQ(d.InputBuffer, "123456");
  EXPECT_EQ(line->open_count(), 0);
  EXPECT_TRUE(Lines().empty());
  EXPECT_EQ(Page(tm.console()), before);
  EXPECT_EQ(tm.console().WindowTop(), 1);
}

TEST_P(DialogTest, EmptyMessageSendsNothingButKeepsTheNewNumber) {
  tm.Type("\x1b" "7654321\r" "\x1b\r");
  EXPECT_EQ(RunCalls([&] { ManualSendDialog(d); }), 0);
  EXPECT_EQ(config.CurrentNumber, "7654321");
  EXPECT_EQ(config.CurrentMessage, "4711");
  EXPECT_EQ(line->open_count(), 0);
  EXPECT_EQ(Page(tm.console()), before);
}

TEST_P(DialogTest, EnterTwiceSendsTheProposalsOverTheRestoredScreen) {
  tm.Type("\r\r");
  std::string frame_corner_during_call, modem_row_during_call;
  modem.on_line = [&](const modemsim::ReceivedLine& l) {
    if (l.text != "ATDT016811234567;") return;
    frame_corner_during_call = Slice(19, 9, 1);
    modem_row_during_call = Slice(3, 21, 36);
  };
  EXPECT_EQ(RunCalls([&] { ManualSendDialog(d); }), 0);
  ASSERT_EQ(modem.messages().size(), 1u);
  EXPECT_EQ(modem.messages()[0].pager, "1234567");
  EXPECT_EQ(modem.messages()[0].digits, "4711");
  // The dialog was gone before the call: its corner shows the old screen.
  EXPECT_EQ(frame_corner_during_call, std::string(1, static_cast<char>('a' + (19 + 9) % 26)));
  EXPECT_EQ(modem_row_during_call, U(u8"Rufe 1234567 an und übermittle 4711."));
  EXPECT_EQ(Slice(3, 23, 23), "Nachricht verschickt...");
  EXPECT_EQ(tm.console().WindowTop(), 21);  // the call ran in the modem window
}

TEST_P(DialogTest, FourDigitPostCodeBooksNothing) {
  tm.Type("\x1b" "1234\r");
  EXPECT_EQ(RunCalls([&] { PostcodeDialog(d); }), 0);
  EXPECT_EQ(config.PostCode, "80331");
  EXPECT_EQ(d.InputBuffer, "1234");
  EXPECT_EQ(line->open_count(), 0);
  EXPECT_EQ(Page(tm.console()), before);
}

TEST_P(DialogTest, PostCodeDialogStaysUpWhileTheBookingRuns) {
  tm.Type("\x1b" "10115\r");
  std::string corner_during_call, modem_row_during_call;
  modem.on_line = [&](const modemsim::ReceivedLine& l) {
    if (l.text != "ATDT016807654321;") return;
    corner_during_call = Slice(19, 11, 1);
    modem_row_during_call = Slice(3, 21, 31);
  };
  EXPECT_EQ(RunCalls([&] { PostcodeDialog(d); }), 0);
  EXPECT_EQ(config.PostCode, "10115");
  ASSERT_EQ(modem.bookings().size(), 1u);
  EXPECT_EQ(modem.bookings()[0].postcode, "10115");
  EXPECT_EQ(corner_during_call, U(u8"┌"));
  EXPECT_EQ(modem_row_during_call, U(u8"Melde 1234567 für PLZ 10115 an."));
  // Afterwards the screen from before the dialog is back, modem window too.
  EXPECT_EQ(Page(tm.console()), before);
}

INSTANTIATE_TEST_SUITE_P(Modes, DialogTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return std::string(p.param ? "Fossil" : "Uart");
                         });

}  // namespace
}  // namespace phonebook::testing
