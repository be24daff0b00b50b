#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <tuple>
#include <memory>
#include <string>
#include <vector>

#include "phonebook/phonebook_entry.h"
#include "shell/dialler.h"
#include "strings/counted_string.h"
#include "testing/fake_serial_line.h"
#include "testing/test_machine.h"
#include "tools/modem_line.h"
#include "tools/modem_sim.h"

namespace shell {
namespace {

using platform::CellText;

constexpr char kSettings[] =
    "COMPORT=2\r\n"
    "COMBAUD=2400\r\n"
    "MODEMINIT=AT&F\r\n"
    "MODEMWAHL=ATDT\r\n"
    "EIG_SCALL=7654321\r\n"
    "PIN=1234\r\n"
    "PLZ=81009\r\n"
    "S_WARTE=15\r\n"
    "A_WARTE=-3\r\n"
    "SCALLNR=1234567\r\n"
    "NACHRICHT=4711\r\n";

std::string PadTo(std::string utf8, int width) {
  int n = 0;
  for (unsigned char b : utf8) n += (b & 0xC0) != 0x80;
  return utf8 + std::string(static_cast<std::size_t>(width > n ? width - n : 0), ' ');
}

// Every cell of the rectangle in attr.
bool AllIn(const platform::Console& c, int x1, int y1, int x2, int y2, std::uint8_t attr) {
  for (int y = y1; y <= y2; ++y) {
    for (int x = x1; x <= x2; ++x) {
      if (c.CellAt(x, y).attr != attr) return false;
    }
  }
  return true;
}

// The dialler in menu mode.  Steps run one after the other while the
// program waits for keys: each takes a picture of the screen and types
// the next keys.
struct MenuRun {
  explicit MenuRun(std::vector<std::string> args = {}, const char* settings = kSettings)
      : tm(platform::TestMachineOptions{.args = std::move(args)}) {
    tm.WriteFile("PIEPOMAT.CFG", settings);
  }

  // After `keys` have been read and the program waits again, a picture of
  // the screen is taken; then `next` are typed.
  void Then(std::string next) { steps.push_back(std::move(next)); }

  int Run(std::string first) {
    tm.Type(first);
    Schedule(0);
    return RunPiepOmat(tm.machine());
  }

  void Schedule(std::size_t i) {
    if (i >= steps.size()) return;
    // Two seconds of virtual time let any animated wait see its key.
    tm.clock().After(2000, [this, i] {
      shots.push_back(tm.console());
      tm.Type(steps[i]);
      Schedule(i + 1);
    });
  }

  platform::TestMachine tm;
  std::vector<std::string> steps;
  std::vector<platform::Console> shots;
};

TEST(MainMenu, DrawsTheFourWindowsTheMenuAndTheInformationPanel) {
  MenuRun r;
  r.Then("X");
  ASSERT_EQ(r.Run(""), 0);
  ASSERT_EQ(r.shots.size(), 1u);
  const platform::Console& c = r.shots[0];

  EXPECT_EQ(CellText(c, 2, 3, 78), PadTo(" PiepOmat ■ Version  1.03", 76));
  EXPECT_TRUE(AllIn(c, 2, 1, 79, 3, 0x4E));

  const std::vector<std::string> menu = {
      "",
      " A) Eintrag anscallen",
      " B) Telefonbuch bearbeiten",
      " C) Manueller Scall",
      " D) Scall einbuchen",
      " E) auto. Rundruf",
      " F) manu. Rundruf",
      " G) Teilrundruf",
      "",
      " X) Ende",
      "",
      " Auswahl > ",
  };
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(CellText(c, 6 + i, 3, 30), PadTo(menu[static_cast<std::size_t>(i)], 28)) << "row " << 6 + i;
  }
  // G is greyed out, and only its text.
  EXPECT_EQ(c.CellAt(4, 13).attr, 0x18);
  EXPECT_EQ(c.CellAt(17, 13).attr, 0x18);
  EXPECT_EQ(c.CellAt(18, 13).attr, 0x17);
  EXPECT_TRUE(AllIn(c, 3, 6, 30, 12, 0x17));
  EXPECT_TRUE(AllIn(c, 3, 14, 30, 17, 0x17));
  // The cursor waits behind the prompt.
  EXPECT_EQ(c.CursorColumn(), 14);
  EXPECT_EQ(c.CursorRow(), 17);

  const std::vector<std::string> panel = {
      " Schnittstelle : COM2 mit 2400 Baud",
      " Init-Modem    : AT&F",
      " Anwahl-Modem  : ATDT",
      "",
      " Eigene Nummer : 7654321",
      " Pers. PIN     : ****",
      " Postleitzahl  : 81009",
      " Anwahldauer   : 15",
      " Anmeldedauer  : -3",
      "",
      " Scallnummer   : 1234567",
      " Nachricht     : 4711",
  };
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(CellText(c, 6 + i, 35, 78), PadTo(panel[static_cast<std::size_t>(i)], 44)) << "row " << 6 + i;
  }
  EXPECT_TRUE(AllIn(c, 35, 6, 78, 17, 0x31));
  EXPECT_TRUE(AllIn(c, 34, 6, 34, 18, 0x31));

  // The titles on the frames.
  EXPECT_EQ(CellText(c, 5, 4, 11), "┤ Menü ├");
  EXPECT_EQ(CellText(c, 5, 36, 52), "┤ Informationen ├");
  EXPECT_EQ(CellText(c, 20, 4, 19), "┤ Modemfenster ├");

  // Outside the windows the screen is empty in 07h.
  for (int y : {4, 19}) {
    EXPECT_EQ(CellText(c, y, 1, 80), std::string(80, ' '));
    EXPECT_TRUE(AllIn(c, 1, y, 80, y, 0x07));
  }
  EXPECT_EQ(CellText(c, 10, 32, 33), "  ");
  EXPECT_TRUE(AllIn(c, 32, 5, 33, 18, 0x07));
  EXPECT_TRUE(AllIn(c, 3, 21, 78, 24, 0x07));
}

TEST(MainMenu, XEndsTheMenuAndLeavesTheTitleBarAbove) {
  MenuRun r;
  ASSERT_EQ(r.Run("x"), 0);
  platform::Console& c = r.tm.console();
  EXPECT_EQ(CellText(c, 1, 2, 79), "┌" + [] {
    std::string s;
    for (int i = 0; i < 76; ++i) s += "─";
    return s;
  }() + "┐");
  EXPECT_EQ(CellText(c, 2, 2, 79), "│" + PadTo(" PiepOmat ■ Version  1.03", 76) + "│");
  EXPECT_TRUE(AllIn(c, 2, 1, 79, 3, 0x4E));
  for (int y = 4; y <= 25; ++y) {
    EXPECT_EQ(CellText(c, y, 1, 80), std::string(80, ' ')) << "row " << y;
  }
  EXPECT_TRUE(AllIn(c, 1, 4, 80, 25, 0x07));
}

TEST(MainMenu, CommandLineValuesShowOnThePanelWithSlashM) {
  MenuRun r({"/M", "/S7777777", "/N99"});
  r.Then("X");
  ASSERT_EQ(r.Run(""), 0);
  EXPECT_EQ(CellText(r.shots[0], 16, 35, 78), PadTo(" Scallnummer   : 7777777", 44));
  EXPECT_EQ(CellText(r.shots[0], 17, 35, 78), PadTo(" Nachricht     : 99", 44));
}

TEST(MainMenu, EveryKeyDrawsTheWholeScreenAgain) {
  MenuRun r;
  // Between the keys something writes over every window; the next pass,
  // after a key without a function, must draw them all again.
  r.tm.clock().After(1000, [&r] {
    for (int y : {2, 8, 10, 22}) {
      for (int x = 3; x <= 78; ++x) r.tm.console().PutCell(x, y, {'Z', 0x4F});
    }
  });
  r.Then(" ");
  r.Then("X");
  ASSERT_EQ(r.Run(""), 0);
  ASSERT_EQ(r.shots.size(), 2u);
  EXPECT_EQ(r.shots[0].CellAt(10, 8).ch, 'Z');
  const platform::Console& c = r.shots[1];
  EXPECT_EQ(CellText(c, 2, 3, 78), PadTo(" PiepOmat ■ Version  1.03", 76));
  EXPECT_EQ(CellText(c, 8, 3, 30), PadTo(" B) Telefonbuch bearbeiten", 28));
  EXPECT_EQ(CellText(c, 10, 35, 78), PadTo(" Eigene Nummer : 7654321", 44));
  EXPECT_EQ(CellText(c, 22, 3, 78), std::string(76, ' '));
  EXPECT_TRUE(AllIn(c, 3, 22, 78, 22, 0x07));
  // The frames come back; the gap between the windows is no window and
  // is cleared only on the first pass.
  EXPECT_EQ(CellText(c, 10, 31, 34), "│ZZ│");
}

TEST(MainMenu, GShowsTheNotProgrammedNoticeInEitherCaseAndAsAScanCode) {
  // "g", "G", and Home (0, 47h): the 0 does nothing, 47h is "G".
  for (std::string key : {std::string("g"), std::string("G"), std::string("\0G", 2)}) {
    MenuRun r;
    r.Then("\r");  // closes the notice
    r.Then("X");
    ASSERT_EQ(r.Run(key), 0);
    ASSERT_EQ(r.shots.size(), 2u);
    const platform::Console& notice = r.shots[0];
    EXPECT_EQ(CellText(notice, 10, 18, 62), PadTo(" Diese Funktion ist noch nicht programmiert.", 45))
        << "key " << key.size();
    EXPECT_EQ(notice.CellAt(18, 10).attr, 0x1F);
    // Back in the menu the whole screen is there again.
    EXPECT_EQ(CellText(r.shots[1], 13, 3, 30), PadTo(" G) Teilrundruf", 28));
    EXPECT_EQ(CellText(r.shots[1], 10, 35, 78), PadTo(" Eigene Nummer : 7654321", 44));
    EXPECT_EQ(CellText(r.shots[1], 10, 31, 34), "│  │");
  }
}

TEST(MainMenu, KeysWithoutAFunctionChooseNothing) {
  // "ä" is no "A"; a function key's scan code 3Bh (F1) is no letter.
  MenuRun r;
  r.Then("X");
  ASSERT_EQ(r.Run(std::string("\x84\0;1", 4)), 0);
  ASSERT_EQ(r.shots.size(), 1u);
  EXPECT_EQ(CellText(r.shots[0], 17, 3, 30), PadTo(" Auswahl > ", 28));
  EXPECT_EQ(r.shots[0].CursorColumn(), 14);
}

TEST(MainMenu, WithoutPhoneBookBAndGShowTheNoPhoneBookNotice) {
  for (const char* key : {"b", "G"}) {
    MenuRun r;
    // A directory in the phone book's place: it can neither be opened nor created.
    ASSERT_EQ(::mkdir(r.tm.Path("TELEBUCH.DAT").c_str(), 0700), 0);
    r.Then("\r");
    r.Then("X");
    ASSERT_EQ(r.Run(key), 0);
    ASSERT_EQ(r.shots.size(), 2u);
    EXPECT_EQ(CellText(r.shots[0], 11, 18, 62), PadTo(" Leider kann kein Telefonbuch gefunden oder", 45))
        << key;
    EXPECT_EQ(CellText(r.shots[0], 13, 18, 62), PadTo(" punkt nicht verfügbar.", 45)) << key;
  }
}

TEST(MainMenu, ManualSendFromTheMenuShowsTheNewValuesOnThePanel) {
  MenuRun r;
  // C: pager number and message typed by hand; the call itself cannot
  // open COM2 here, the panel shows the values all the same.
  r.Then(std::string("\x1b") + "2345678\r" + "\x1b" + "55\r");
  r.Then("X");
  ASSERT_EQ(r.Run("c"), 0);
  ASSERT_EQ(r.shots.size(), 2u);
  EXPECT_EQ(r.shots[0].CellAt(19, 9).ch, 0xDA);  // the dialog's frame
  EXPECT_EQ(CellText(r.shots[1], 16, 35, 78), PadTo(" Scallnummer   : 2345678", 44));
  EXPECT_EQ(CellText(r.shots[1], 17, 35, 78), PadTo(" Nachricht     : 55", 44));
}

TEST(MainMenu, XDuringACallFromTheMenuDoesNotEndTheMenu) {
  MenuRun r;
  modemsim::ModemOptions options;
  options.answer = modemsim::Answer::kSilent;  // the call waits for its "OK"
  modemsim::Modem modem(options);
  r.tm.machine().pc().AttachLine(2, std::make_unique<modemsim::ModemLine>(modem, r.tm.clock()));
  // X while the call waits, then ESC to break it off.
  modem.on_line = [&r](const modemsim::ReceivedLine& line) {
    if (line.text == "ATDT016812345678;") r.tm.Type("X\x1b");
  };
  r.Then(std::string("\x1b") + "2345678\r" + "\x1b" + "55\r");
  r.Then("");  // time for the hang-up
  r.Then("X");
  ASSERT_EQ(r.Run("C"), 0);
  ASSERT_EQ(r.shots.size(), 3u);
  EXPECT_TRUE(modem.messages().empty());
  // Back at the prompt, with the whole screen drawn again.
  const platform::Console& menu = r.shots[2];
  EXPECT_EQ(CellText(menu, 17, 3, 30), PadTo(" Auswahl > ", 28));
  EXPECT_EQ(CellText(menu, 16, 35, 78), PadTo(" Scallnummer   : 2345678", 44));
  EXPECT_EQ(menu.CursorColumn(), 14);
  EXPECT_EQ(menu.CursorRow(), 17);
}

// The menu draws the whole screen after a call; the modem window keeps the
// call's last lines, so its outcome stays readable.
struct OutcomeCase {
  const char* name;
  const char* choice;
  const char* keys;
  modemsim::Answer answer;
  std::vector<std::string> expected_rows;  // rows 21 to 24, in part
};

void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

class CallOutcomeStays : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(CallOutcomeStays, InTheModemWindowAfterTheRedraw) {
  const OutcomeCase& c = GetParam();
  MenuRun r({}, "COMPORT=2\r\nCOMBAUD=2400\r\nMODEMWAHL=ATDT\r\nEIG_SCALL=7654321\r\n"
               "PIN=1234\r\nPLZ=81009\r\nS_WARTE=0\r\nA_WARTE=0\r\nSCALLNR=1234567\r\n"
               "NACHRICHT=4711\r\n");
  modemsim::ModemOptions options;
  options.answer = c.answer;
  modemsim::Modem modem(options);
  r.tm.machine().pc().AttachLine(2, std::make_unique<modemsim::ModemLine>(modem, r.tm.clock()));
  // One entry for the calls from the phone book: Anna, 1000001, message 11.
  r.tm.WriteFile("TELEBUCH.DAT", phonebook::RecordBytes("Anna", "1000001", "11"));
  r.Then(c.keys);
  for (int i = 0; i < 10; ++i) r.Then("");  // twenty seconds for the call
  r.Then("X");
  ASSERT_EQ(r.Run(c.choice), 0);
  const platform::Console& menu = r.shots.back();
  // The screen was drawn again: the prompt waits in the menu window.
  EXPECT_EQ(CellText(menu, 17, 3, 30), PadTo(" Auswahl > ", 28));
  EXPECT_EQ(CellText(menu, 20, 4, 19), "┤ Modemfenster ├");
  for (std::size_t i = 0; i < c.expected_rows.size(); ++i) {
    EXPECT_EQ(CellText(menu, 21 + static_cast<int>(i), 3, 78), PadTo(c.expected_rows[i], 76)) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Calls, CallOutcomeStays,
    ::testing::Values(
        OutcomeCase{"ManualSendSent", "C", "\r\r", modemsim::Answer::kOk,
                    {"Rufe 1234567 an und übermittle 4711.", "", "Nachricht verschickt..."}},
        OutcomeCase{"ManualSendBusy", "C", "\r\r", modemsim::Answer::kBusy,
                    {"Rufe 1234567 an und übermittle 4711.", "", "Es ist ein Fehler aufgetreten..."}},
        OutcomeCase{"BookingBooked", "D", "\r", modemsim::Answer::kOk,
                    {"Melde 1234567 für PLZ 81009 an.", "",
                     "Ihr Scall wurde für den Ort 81009 eingebucht."}},
        OutcomeCase{"EntryCalled", "A", "1\r\r", modemsim::Answer::kOk,
                    {"Rufe 1000001 an und übermittle 11.", "", "Nachricht verschickt..."}},
        OutcomeCase{"AutoBroadcastBusy", "E", "", modemsim::Answer::kBusy,
                    {"Rufe 1000001 an und übermittle 11.", "", "Es ist ein Fehler aufgetreten..."}},
        OutcomeCase{"ManualBroadcastSent", "F", "\r", modemsim::Answer::kOk,
                    {"Rufe 1000001 an und übermittle 4711.", "", "Nachricht verschickt..."}}),
    [](const auto& p) { return std::string(p.param.name); });

// Two calls from the menu one after the other: the second starts on an
// empty modem window, so nothing of the first's outcome is read as its own.
struct MenuFunction {
  const char* name;
  const char* choice;
  const char* keys;        // what the function's dialogs are given
  const char* first_row;   // the call's first line in the modem window
  const char* outcome_row;
};
void PrintTo(const MenuFunction& f, std::ostream* os) { *os << f.name; }

// Every call goes to 1000001 (the one phone-book entry, and the number
// typed in C), so each function's lines are the same whatever ran before.
const MenuFunction kCallingFunctions[] = {
    {"A", "A", "1\r\r", "Rufe 1000001 an und übermittle 11.", "Nachricht verschickt..."},
    {"C", "C", "\x1b" "1000001\r" "\x1b" "55\r", "Rufe 1000001 an und übermittle 55.",
     "Nachricht verschickt..."},
    {"D", "D", "\r", "Melde 1000001 für PLZ 81009 an.",
     "Ihr Scall wurde für den Ort 81009 eingebucht."},
    {"E", "E", "", "Rufe 1000001 an und übermittle 11.", "Nachricht verschickt..."},
    {"F", "F", "\x1b" "66\r", "Rufe 1000001 an und übermittle 66.", "Nachricht verschickt..."},
};

constexpr char kCallSettings[] =
    "COMPORT=2\r\nCOMBAUD=2400\r\nMODEMWAHL=ATDT\r\nEIG_SCALL=7654321\r\n"
    "PIN=1234\r\nPLZ=81009\r\nS_WARTE=0\r\nA_WARTE=0\r\nSCALLNR=1000001\r\n"
    "NACHRICHT=4711\r\n";

// The one entry of the phone book: Anna, 1000001, message 11.
std::string AnnaEntry() { return phonebook::RecordBytes("Anna", "1000001", "11"); }

// Time for one call from the menu, booking included, in steps of two
// seconds.
constexpr int kCallSteps = 20;

std::vector<std::string> ModemRows(const platform::Console& c) {
  std::vector<std::string> rows;
  for (int y = 21; y <= 24; ++y) rows.push_back(CellText(c, y, 3, 78));
  return rows;
}

std::vector<std::string> Padded(std::vector<std::string> rows) {
  for (auto& r : rows) r = PadTo(r, 76);
  return rows;
}

class TwoCallsFromTheMenu
    : public ::testing::TestWithParam<std::tuple<MenuFunction, MenuFunction>> {};

TEST_P(TwoCallsFromTheMenu, TheSecondStartsOnAnEmptyModemWindow) {
  const MenuFunction& first = std::get<0>(GetParam());
  const MenuFunction& second = std::get<1>(GetParam());
  MenuRun r({}, kCallSettings);
  modemsim::Modem modem;
  r.tm.machine().pc().AttachLine(2, std::make_unique<modemsim::ModemLine>(modem, r.tm.clock()));
  r.tm.WriteFile("TELEBUCH.DAT", AnnaEntry());
  // The screen as the second call dials the service.
  int dials = 0;
  std::vector<platform::Console> at_dial;
  modem.on_line = [&](const modemsim::ReceivedLine& line) {
    if (line.text.rfind("ATDT0168", 0) == 0 && ++dials == 2) at_dial.push_back(r.tm.console());
  };
  r.Then(first.keys);
  for (int i = 0; i < kCallSteps; ++i) r.Then("");
  const std::size_t before_second = r.steps.size();  // the shot of the menu after the first
  r.Then(second.choice);
  r.Then(second.keys);
  for (int i = 0; i < kCallSteps; ++i) r.Then("");
  r.Then("X");
  ASSERT_EQ(r.Run(first.choice), 0);

  ASSERT_EQ(r.shots.size(), r.steps.size());
  EXPECT_EQ(ModemRows(r.shots[before_second]),
            Padded({first.first_row, "", first.outcome_row, ""}))
      << "the first call's outcome is kept until the second starts";
  ASSERT_EQ(at_dial.size(), 1u) << "the second call never dialled";
  EXPECT_EQ(ModemRows(at_dial[0]), Padded({second.first_row, "", "", ""}));
  EXPECT_EQ(ModemRows(r.shots.back()), Padded({second.first_row, "", second.outcome_row, ""}));
  EXPECT_EQ(CellText(r.shots.back(), 17, 3, 30), PadTo(" Auswahl > ", 28));
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, TwoCallsFromTheMenu,
    ::testing::Combine(::testing::ValuesIn(kCallingFunctions), ::testing::ValuesIn(kCallingFunctions)),
    [](const auto& p) {
      return std::string(std::get<0>(p.param).name) + "Then" + std::get<1>(p.param).name;
    });

// A function that gives up before it calls writes nothing into the modem
// window: the last call's outcome stays.
TEST(MainMenu, AFunctionBrokenOffBeforeItsCallLeavesTheLastOutcome) {
  const std::string sent[] = {"Rufe 1000001 an und übermittle 55.", "", "Nachricht verschickt...", ""};
  // Enter on A's empty picker, on C's number, D's postal code and F's
  // message emptied with ESC, and B's editor left at once.
  for (const char* keys : {"A\r", "C\x1b\r", "D\x1b\r", "F\x1b\r", "BX"}) {
    MenuRun r({}, kCallSettings);
    modemsim::Modem modem;
    r.tm.machine().pc().AttachLine(2, std::make_unique<modemsim::ModemLine>(modem, r.tm.clock()));
    r.tm.WriteFile("TELEBUCH.DAT", AnnaEntry());
    r.Then(kCallingFunctions[1].keys);
    for (int i = 0; i < kCallSteps; ++i) r.Then("");
    r.Then(keys);
    for (int i = 0; i < 3; ++i) r.Then("");
    r.Then("X");
    ASSERT_EQ(r.Run("C"), 0) << keys;
    EXPECT_EQ(modem.messages().size(), 1u) << keys;
    EXPECT_EQ(ModemRows(r.shots.back()), Padded({sent[0], sent[1], sent[2], sent[3]})) << keys;
    EXPECT_EQ(CellText(r.shots.back(), 17, 3, 30), PadTo(" Auswahl > ", 28)) << keys;
  }
}

// A call that is not made says why, in the same words from the command
// line and from the menu (here a broadcast over one entry that holds the
// input), on the screen and in the log.
struct RefusedInput {
  const char* name;
  std::vector<std::string> args;       // the command line
  std::string number, message;         // the phone-book entry
  const char8_t* screen;
  const char8_t* log;                  // behind the time stamp
};
void PrintTo(const RefusedInput& c, std::ostream* os) { *os << c.name; }

const RefusedInput kRefusedInputs[] = {
    {"ControlCharacter", {"/S123\r4567", "/N12"}, "123\r567", "12",
     u8"Ungültiges Steuerzeichen in den Angaben - es wird nicht gewählt.",
     u8"! : Steuerzeichen in den Angaben - nicht gewählt"},
    {"Semicolon", {"/S1234567;D0900666", "/N1"}, "123;567", "1",
     u8"Ungültiges Zeichen in den Angaben - es wird nicht gewählt.",
     u8"! : Ungültiges Zeichen in den Angaben - nicht gewählt"},
    {"Letter", {"/S1234567", "/N12A"}, "1234567", "12A",
     u8"Ungültiges Zeichen in den Angaben - es wird nicht gewählt.",
     u8"! : Ungültiges Zeichen in den Angaben - nicht gewählt"},
    {"EmptyNumber", {"/S", "/N42"}, "", "42",
     u8"Keine Scallnummer angegeben - es wird nicht gewählt.",
     u8"! : Keine Scallnummer angegeben - nicht gewählt"},
};

std::string AsUtf8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

// The log holds this one line, behind its time stamp.
void ExpectOneLogLine(const std::string& log, const char8_t* line) {
  const std::string text = strings::Cp437ToUtf8(log);
  const std::string tail = " " + AsUtf8(line) + "\r\n";
  EXPECT_EQ(text.find("\r\n"), text.size() - 2) << text;
  EXPECT_EQ(text.rfind(" > ", 0), 0u) << text;
  ASSERT_GE(text.size(), tail.size()) << text;
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

class RefusalNamesItsCause : public ::testing::TestWithParam<RefusedInput> {};

TEST_P(RefusalNamesItsCause, OnTheCommandLine) {
  const RefusedInput& c = GetParam();
  MenuRun r(c.args, kCallSettings);
  modemsim::Modem modem;
  r.tm.machine().pc().AttachLine(2, std::make_unique<modemsim::ModemLine>(modem, r.tm.clock()));
  EXPECT_EQ(r.Run(""), 1);
  EXPECT_TRUE(modem.lines().empty());
  EXPECT_EQ(CellText(r.tm.console(), 1, 1, 80), PadTo(AsUtf8(c.screen), 80));
  ExpectOneLogLine(r.tm.ReadFile("PIEPOMAT.LOG"), c.log);
}

TEST_P(RefusalNamesItsCause, FromTheMenu) {
  const RefusedInput& c = GetParam();
  MenuRun r({}, kCallSettings);
  modemsim::Modem modem;
  r.tm.machine().pc().AttachLine(2, std::make_unique<modemsim::ModemLine>(modem, r.tm.clock()));
  r.tm.WriteFile("TELEBUCH.DAT", phonebook::RecordBytes("Bert", c.number, c.message));
  r.Then("X");
  ASSERT_EQ(r.Run("E"), 0);
  EXPECT_TRUE(modem.lines().empty());
  EXPECT_EQ(ModemRows(r.shots.back()), Padded({AsUtf8(c.screen), "", "", ""}));
  ExpectOneLogLine(r.tm.ReadFile("PIEPOMAT.LOG"), c.log);
}

INSTANTIATE_TEST_SUITE_P(Inputs, RefusalNamesItsCause, ::testing::ValuesIn(kRefusedInputs),
                         [](const auto& p) { return std::string(p.param.name); });

// A port that cannot be had: the menu names it, its device and the reason
// in the modem window, where the call would have written; the log, which
// keeps the calls, stays as it was.
struct PortCase {
  const char* name;
  platform::LineFailure kind;  // kNone: no line on the port at all
  const char* device;
  const char* reason;
  const char* shown;
  const char* comport = "2";
};
void PrintTo(const PortCase& c, std::ostream* os) { *os << c.name; }

const PortCase kPortCases[] = {
    {"Held", platform::LineFailure::kInUse, "/dev/ttyS1",
     "locked by another program (/var/lock/LCK..ttyS1)",
     "Schnittstelle COM2 (/dev/ttyS1) belegt: locked by another program (/var/lock/LCK..ttyS1)"},
    {"Missing", platform::LineFailure::kMissing, "/dev/ttyUSB7", "No such file or directory",
     "Schnittstelle COM2 (/dev/ttyUSB7) nicht vorhanden: No such file or directory"},
    {"NotPermitted", platform::LineFailure::kNoPermission, "/dev/ttyS1", "Permission denied",
     "Schnittstelle COM2 (/dev/ttyS1) nicht erlaubt: Permission denied"},
    {"NoLineOnThePort", platform::LineFailure::kNone, "", "",
     "Schnittstelle COM2 nicht vorhanden: no serial line on this port"},
    {"NoSuchPortNumber", platform::LineFailure::kNone, "", "", "Schnittstelle COM300 gibt es nicht",
     "300"},
};

class PortNotHadFromTheMenu
    : public ::testing::TestWithParam<std::tuple<PortCase, MenuFunction>> {};

TEST_P(PortNotHadFromTheMenu, NamesThePortItsDeviceAndTheReason) {
  const PortCase& port = std::get<0>(GetParam());
  const MenuFunction& f = std::get<1>(GetParam());
  std::string settings = kCallSettings;
  settings.replace(settings.find("COMPORT=2"), 9, std::string("COMPORT=") + port.comport);
  MenuRun r({}, settings.c_str());
  platform::FakeSerialLine* line = nullptr;
  if (port.kind != platform::LineFailure::kNone) {
    auto l = std::make_unique<platform::FakeSerialLine>();
    line = l.get();
    l->can_open = false;
    l->open_error = {port.kind, port.device, port.reason};
    r.tm.machine().pc().AttachLine(2, std::move(l));
  }
  r.tm.WriteFile("TELEBUCH.DAT", AnnaEntry());
  r.Then(f.keys);
  for (int i = 0; i < 3; ++i) r.Then("");
  r.Then("X");
  ASSERT_EQ(r.Run(f.choice), 0);
  if (line != nullptr) {
    EXPECT_GE(line->open_attempts, 1);
  }
  // Row 21 and, for a reason longer than the window, row 22.
  const std::string shown = port.shown;
  const std::string rows = ModemRows(r.shots.back())[0] + ModemRows(r.shots.back())[1];
  EXPECT_EQ(rows, PadTo(shown, 2 * 76));
  EXPECT_EQ(ModemRows(r.shots.back())[3], std::string(76, ' '));
  EXPECT_EQ(r.tm.ReadFile("PIEPOMAT.LOG"), "");
}

INSTANTIATE_TEST_SUITE_P(
    Ports, PortNotHadFromTheMenu,
    ::testing::Combine(::testing::ValuesIn(kPortCases), ::testing::ValuesIn(kCallingFunctions)),
    [](const auto& p) {
      return std::string(std::get<0>(p.param).name) + "In" + std::get<1>(p.param).name;
    });

// ---- The information panel ---------------------------------------------------------

struct PanelFixture : ::testing::Test {
  platform::TestMachine tm;
  Dialler d{tm.machine()};
  platform::Console& c = tm.console();
};

TEST_F(PanelFixture, LeavesItsInsideAsTheTextWindowIn31h) {
  d.config.ComPort = 2;
  d.config.ComBaud = 2400;
  ShowInfoPanel(d);
  EXPECT_EQ(c.WindowLeft(), 35);
  EXPECT_EQ(c.WindowTop(), 6);
  EXPECT_EQ(c.WindowRight(), 78);
  EXPECT_EQ(c.WindowBottom(), 17);
  EXPECT_EQ(c.TextAttr(), 0x31);
  EXPECT_EQ(CellText(c, 6, 35, 78), PadTo(" Schnittstelle : COM2 mit 2400 Baud", 44));
  EXPECT_EQ(c.CellAt(35, 6).attr, 0x31);
  // Row 12 has no line break: the cursor stays behind the message label.
  EXPECT_EQ(c.CursorRow(), 17);
  EXPECT_EQ(c.CursorColumn(), 35 + 17);
}

struct ModemInitCase {
  std::size_t length;
  std::string shown_tail;  // what the row's continuation shows
};

class ModemInitRule : public PanelFixture, public ::testing::WithParamInterface<ModemInitCase> {};

TEST_P(ModemInitRule, LongModemCommandsAreCutAt42) {
  std::string init;
  for (std::size_t i = 0; i < GetParam().length; ++i) init.push_back(static_cast<char>('A' + i % 26));
  d.config.ModemInit = init;
  ShowInfoPanel(d);
  // 17 label characters and 27 of the value fill a row, the rest goes on
  // in the next one; the thirteenth row scrolls the first out of the panel.
  EXPECT_EQ(CellText(c, 6, 35, 78), " Init-Modem    : " + init.substr(0, 27));
  EXPECT_EQ(CellText(c, 7, 35, 78), PadTo(GetParam().shown_tail, 44));
  EXPECT_EQ(CellText(c, 8, 35, 78), PadTo(" Anwahl-Modem  : ", 44));
}

INSTANTIATE_TEST_SUITE_P(Lengths, ModemInitRule,
                         ::testing::Values(ModemInitCase{42, "BCDEFGHIJKLMNOP"},
                                           ModemInitCase{43, "BCDEFGHIJKLMNO>"}));

TEST_F(PanelFixture, ThePinIsShownOnlyAsItsLength) {
  d.config.Pin = "9876";
  ShowInfoPanel(d);
  EXPECT_EQ(CellText(c, 11, 35, 78), PadTo(" Pers. PIN     : ****", 44));
  for (int y = 6; y <= 17; ++y) {
    EXPECT_EQ(CellText(c, y, 35, 78).find("9876"), std::string::npos);
  }
}

}  // namespace
}  // namespace shell
