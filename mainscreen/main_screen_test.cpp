/*
 * Checks the dialler's screen cell by cell on a simulated machine: characters, attributes, window
 * limits and cursor are read back from the console after the drawing code has run. The fixture
 * draws the whole screen first, and its tests then select windows, scroll the modem window or play
 * a call's reports into it. The notices are tested apart, because showing one blocks until Enter:
 * their key presses and the snapshot of the waiting page are put on the virtual clock before the
 * call. Expected texts are UTF-8, while the console holds one CP437 byte per cell, so the helpers
 * convert between the two or count characters instead of bytes.
 */
#include "mainscreen/main_screen.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "machine/console.h"
#include "testing/test_machine.h"
#include "screen/toolkit.h"
#include "strings/counted_string.h"

namespace mainscreen {
namespace {

using platform::Cell;
using platform::CellText;
using platform::Console;

// Texts as UTF-8 std::strings, the form RowTextUtf8 gives.
std::string operator""_u(const char* s, std::size_t n) { return std::string(s, n); }

// Needed wherever text with umlauts goes to ModemWindow, which hands its bytes to the console
// unconverted, and wherever a text is indexed by column: in CP437 one byte is one column, in UTF-8
// it is not.
std::string Cp437(const std::string& utf8) {
  return strings::Utf8ToCp437(
      std::u8string_view(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

// Takes a string and not a char because a frame character such as ─ is three bytes in UTF-8.
std::string Repeat(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

// The attributes of a row as runs: "attr:from-to" for each run.
std::string AttrRuns(const Console& c, int y) {
  std::string runs;
  int from = 1;
  // Column 81 is a sentinel that closes the last run; it is tested first, so no cell beyond column
  // 80 is read. Every run ends in a space, which the expected strings must carry too. Row 1 of the
  // drawn screen gives "07:1-1 4E:2-79 07:80-80 ".
  for (int x = 2; x <= 81; ++x) {
    if (x == 81 || c.CellAt(x, y).attr != c.CellAt(from, y).attr) {
      char buf[24];
      std::snprintf(buf, sizeof buf, "%02X:%d-%d ", c.CellAt(from, y).attr, from, x - 1);
      runs += buf;
      from = x;
    }
  }
  return runs;
}

// Returns a copy, so a page taken earlier stays as it was while the console is written on. Each
// cell takes two bytes, the character and then its attribute.
std::vector<std::uint8_t> Page(const Console& c) {
  return std::vector<std::uint8_t>(c.VideoMemory(), c.VideoMemory() + Console::kPageBytes);
}

// A UTF-8 text filled up with spaces to width characters.
std::string PadTo(const std::string& utf8, int width) {
  int n = 0;
  // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so "Menü" counts 4 though
  // it has 5 bytes. A text already wider than width comes back unchanged, neither cut nor padded.
  for (unsigned char b : utf8) n += (b & 0xC0) != 0x80;
  return utf8 + std::string(static_cast<std::size_t>(width > n ? width - n : 0), ' ');
}

struct MainScreenTest : ::testing::Test {
  // Must stay the first member: ui and c are initialised from it, in the order of declaration.
  platform::TestMachine tm;
  screen::Toolkit ui{tm.machine()};
  Console& c = tm.console();

  // The program name lands in the title bar only because DrawTitleBar leaves its inside as the
  // text window, so the Write has to come before the next window is drawn. Afterwards the window
  // is the whole screen and the attribute is the modem window's 0x07, which WriteWindowTitles puts
  // back.
  void DrawAll() {
    DrawTitleBar(ui);
    c.Write(" PiepOmat");
    DrawMenuWindow(ui);
    DrawInfoPanel(ui);
    DrawModemWindow(ui);
    c.SetWindow(1, 1, 80, 25);
    WriteWindowTitles(ui);
  }
};

TEST_F(MainScreenTest, FourWindowsWithTheirFramesTitlesAndAttributes) {
  DrawAll();
  const std::string line76 = Repeat("─"_u, 76);
  EXPECT_EQ(c.RowTextUtf8(1), " ┌"_u + line76 + "┐ "_u);
  EXPECT_EQ(c.RowTextUtf8(2), " │ PiepOmat"_u + std::string(67, ' ') + "│ "_u);
  EXPECT_EQ(c.RowTextUtf8(3), " └"_u + line76 + "┘ "_u);
  EXPECT_EQ(c.RowTextUtf8(4), std::string(80, ' '));
  // The menu's inside starts at column 3, so ┤ stands at column 4, the six characters of the title
  // at 5 to 10 and ├ at 11. That leaves 19 line characters, columns 12 to 30, before the corner at
  // 31. The attribute runs of row 5 below follow the same columns.
  EXPECT_EQ(c.RowTextUtf8(5), " ┌─┤ Menü ├"_u + Repeat("─"_u, 19) + "┐  ┌─┤ Informationen ├"_u +
                                  Repeat("─"_u, 26) + "┐ "_u);
  for (int y = 6; y <= 17; ++y) {
    EXPECT_EQ(c.RowTextUtf8(y), " │"_u + std::string(28, ' ') + "│  │"_u + std::string(44, ' ') + "│ "_u)
        << y;
  }
  EXPECT_EQ(c.RowTextUtf8(18), " └"_u + Repeat("─"_u, 28) + "┘  └"_u + Repeat("─"_u, 44) + "┘ "_u);
  EXPECT_EQ(c.RowTextUtf8(19), std::string(80, ' '));
  EXPECT_EQ(c.RowTextUtf8(20), " ┌─┤ Modemfenster ├"_u + Repeat("─"_u, 59) + "┐ "_u);
  for (int y = 21; y <= 24; ++y) {
    EXPECT_EQ(c.RowTextUtf8(y), " │"_u + std::string(76, ' ') + "│ "_u) << y;
  }
  EXPECT_EQ(c.RowTextUtf8(25), " └"_u + line76 + "┘ "_u);

  EXPECT_EQ(AttrRuns(c, 1), "07:1-1 4E:2-79 07:80-80 ");
  EXPECT_EQ(AttrRuns(c, 2), "07:1-1 4E:2-79 07:80-80 ");
  EXPECT_EQ(AttrRuns(c, 5), "07:1-1 17:2-4 71:5-10 17:11-31 07:32-33 31:34-36 13:37-51 31:52-79 07:80-80 ");
  EXPECT_EQ(AttrRuns(c, 10), "07:1-1 17:2-31 07:32-33 31:34-79 07:80-80 ");
  EXPECT_EQ(AttrRuns(c, 18), "07:1-1 17:2-31 07:32-33 31:34-79 07:80-80 ");
  // The modem window's 0x07 is also the attribute of the bare screen round it, so the runs merge
  // and only the title stands out. In row 22 nothing does, and the row is a single run.
  EXPECT_EQ(AttrRuns(c, 20), "07:1-4 70:5-18 07:19-80 ");
  EXPECT_EQ(AttrRuns(c, 22), "07:1-80 ");
}

TEST_F(MainScreenTest, TheTitleBarLeavesItsInsideAsTheWindow) {
  DrawTitleBar(ui);
  EXPECT_EQ(c.WindowLeft(), 3);
  EXPECT_EQ(c.WindowTop(), 2);
  EXPECT_EQ(c.WindowRight(), 78);
  EXPECT_EQ(c.WindowBottom(), 2);
  EXPECT_EQ(c.TextAttr(), 0x4E);
  EXPECT_EQ(c.WhereX(), 1);
}

TEST_F(MainScreenTest, SelectingTheMenuAndModemWindows) {
  DrawAll();
  // Moves the cursor well away from the menu first, so the checks below show that selecting a
  // window also puts the cursor in its top left corner.
  c.GotoXY(40, 12);
  SelectMenuWindow(ui);
  EXPECT_EQ(c.WindowLeft(), 3);
  EXPECT_EQ(c.WindowTop(), 6);
  EXPECT_EQ(c.WindowRight(), 30);
  EXPECT_EQ(c.WindowBottom(), 17);
  EXPECT_EQ(c.TextAttr(), 0x17);
  EXPECT_EQ(c.CursorColumn(), 3);
  EXPECT_EQ(c.CursorRow(), 6);

  SelectModemWindow(ui);
  EXPECT_EQ(c.WindowLeft(), 3);
  EXPECT_EQ(c.WindowTop(), 21);
  EXPECT_EQ(c.WindowRight(), 78);
  EXPECT_EQ(c.WindowBottom(), 24);
  EXPECT_EQ(c.TextAttr(), 0x07);
  EXPECT_EQ(c.CursorColumn(), 3);
  EXPECT_EQ(c.CursorRow(), 21);
}

// What a panel's text goes into is the inside of the frame its drawing
// put up, in the panel's colours: the corners of the frame sit just
// outside the selected window.
TEST_F(MainScreenTest, EachWindowSelectedIsTheInsideOfItsFrame) {
  struct Case {
    const char* name;
    void (*select)(screen::Toolkit&);
    std::uint8_t attr;
  };
  const Case cases[] = {
      {"menu", SelectMenuWindow, 0x17},
      {"information panel", SelectInfoPanel, 0x31},
      {"modem window", SelectModemWindow, 0x07},
  };
  DrawAll();
  for (const Case& k : cases) {
    k.select(ui);
    // The limits are read back from the console instead of being written out, so the frame is
    // checked against the window that was really selected.
    const int left = c.WindowLeft(), top = c.WindowTop(), right = c.WindowRight(), bottom = c.WindowBottom();
    EXPECT_EQ(c.TextAttr(), k.attr) << k.name;
    EXPECT_EQ(c.CellAt(left - 1, top - 1).ch, 0xDA) << k.name;       // ┌
    EXPECT_EQ(c.CellAt(right + 1, top - 1).ch, 0xBF) << k.name;      // ┐
    EXPECT_EQ(c.CellAt(left - 1, bottom + 1).ch, 0xC0) << k.name;    // └
    EXPECT_EQ(c.CellAt(right + 1, bottom + 1).ch, 0xD9) << k.name;   // ┘
    EXPECT_EQ(c.CellAt(left, top), (Cell{' ', k.attr})) << k.name;
    EXPECT_EQ(c.CellAt(right, bottom), (Cell{' ', k.attr})) << k.name;
  }
}

TEST_F(MainScreenTest, TheModemWindowScrollsInsideItself) {
  DrawAll();
  const std::vector<std::uint8_t> before = Page(c);
  SelectModemWindow(ui);
  for (int i = 1; i <= 6; ++i) {
    c.Write("Zeile " + std::to_string(i));
    c.WriteLn();
  }
  for (int y = 1; y <= 25; ++y) {
    if (y >= 21 && y <= 24) continue;
    for (int x = 1; x <= 80; ++x) {
      // Byte offset of a cell in the page: 80 cells to a row, 2 bytes to a cell, with x and y
      // counted from 1. Column 80 of row 25 gives (24 * 80 + 79) * 2 = 3998.
      const std::size_t i = static_cast<std::size_t>(((y - 1) * 80 + x - 1) * 2);
      ASSERT_EQ(c.CellAt(x, y), (Cell{before[i], before[i + 1]})) << x << "," << y;
    }
  }
  EXPECT_EQ(CellText(c, 21, 1, 80), " │Zeile 4"_u + std::string(69, ' ') + "│ "_u);
  EXPECT_EQ(CellText(c, 22, 1, 80), " │Zeile 5"_u + std::string(69, ' ') + "│ "_u);
  EXPECT_EQ(CellText(c, 23, 1, 80), " │Zeile 6"_u + std::string(69, ' ') + "│ "_u);
  EXPECT_EQ(CellText(c, 24, 1, 80), " │"_u + std::string(76, ' ') + "│ "_u);
}

// ---- The modem window as a call's progress -------------------------------------

// The inside of the modem window, rows 21 to 24, trailing blanks cut.
std::vector<std::string> ModemRows(const Console& c) {
  std::vector<std::string> rows;
  for (int y = 21; y <= 24; ++y) {
    std::string row = CellText(c, y, 3, 78);
    while (!row.empty() && row.back() == ' ') row.pop_back();
    rows.push_back(row);
  }
  return rows;
}

TEST_F(MainScreenTest, ACallsReportsAreItsLinesInTheModemWindow) {
  DrawAll();
  ModemWindow window(ui);
  window.Start();
  window.Step(Cp437("Rufe 1234567 an und übermittle 4711."));
  window.Countdown("Warte 10 Sekunden ...");
  // One character shorter than the line before. The carriage return only moves the cursor back and
  // clears nothing, so the last dot of the 10-second line survives and the expected row ends in
  // four dots.
  window.Countdown("Warte 9 Sekunden ...");
  window.CountdownOver();
  for (char b : std::string("OK")) window.ModemByte(static_cast<std::uint8_t>(b));
  window.Succeeded("Nachricht verschickt...");
  // The countdown rewrites its line in place; the outcome starts at the
  // line's beginning, over the modem's bytes.
  EXPECT_EQ(ModemRows(c), (std::vector<std::string>{"Rufe 1234567 an und übermittle 4711."_u,
                                                     "Warte 9 Sekunden ....",
                                                     "Nachricht verschickt...", ""}));
}

TEST_F(MainScreenTest, AFailureComesAfterAnEmptyLineAndARefusalAtOnce) {
  DrawAll();
  ModemWindow window(ui);
  window.Start();
  window.Refused(Cp437("Keine Scallnummer angegeben - es wird nicht gewählt."));
  // The refusal ended its own line, so the cursor is at the start of the second row. Failed writes
  // a line end first, which leaves that row empty, and its text goes into the third.
  window.Failed("Es ist ein Fehler aufgetreten...");
  EXPECT_EQ(ModemRows(c), (std::vector<std::string>{
                              "Keine Scallnummer angegeben - es wird nicht gewählt."_u, "",
                              "Es ist ein Fehler aufgetreten...", ""}));
}

TEST_F(MainScreenTest, ThePortsReasonShowsOnlyWhereTheMenuAsksForIt) {
  // Each pass redraws the screen and makes a new ModemWindow, so the second pass can't see
  // anything left by the first.
  for (bool shown : {false, true}) {
    SCOPED_TRACE(shown ? "menu" : "command line");
    DrawAll();
    ModemWindow window(ui);
    window.ShowPortNotHad = shown;
    window.Start();
    window.PortNotHad("Schnittstelle COM2 nicht vorhanden");
    EXPECT_EQ(ModemRows(c)[0], shown ? "Schnittstelle COM2 nicht vorhanden" : "");
  }
}

// What a call left in the modem window is kept at its end for the menu's
// redraw; a call on the whole screen (the command line's) keeps nothing,
// and the next call from the menu gives the kept lines up.
TEST_F(MainScreenTest, TheEndOfACallKeepsTheModemWindowForTheRedraw) {
  DrawAll();
  ModemWindow window(ui);
  // KeepModemWindow compares the current text window with the modem window's limits. With the
  // whole screen selected they differ, so CallEnded returns without marking an image as kept.
  c.SetWindow(1, 1, 80, 25);
  window.Step("Zeile der Befehlszeile");
  window.CallEnded();
  EXPECT_FALSE(window.kept().kept);

  window.Start();
  window.Succeeded("Nachricht verschickt...");
  window.CallEnded();
  ASSERT_TRUE(window.kept().kept);
  DrawModemWindow(ui);  // the redraw clears it
  c.SetWindow(1, 1, 80, 25);
  EXPECT_EQ(ModemRows(c)[0], "");
  window.PutBack();
  EXPECT_EQ(ModemRows(c)[0], "Nachricht verschickt...");

  // Start clears the window and the kept flag but not the stored cells; the flag alone stops a
  // later PutBack from drawing the old lines.
  window.Start();
  EXPECT_FALSE(window.kept().kept);
  EXPECT_EQ(ModemRows(c)[0], "");
}

// top and bottom are the first and last inside rows of the notice. The prompt takes the bottom
// row, so rows holds the message lines for top to bottom - 1: five for 10 to 15.
struct NoticeCase {
  const char* name;
  void (*show)(screen::Toolkit&);
  int top;
  int bottom;
  std::vector<std::string> rows;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name; without it, it
// would dump the struct's bytes.
void PrintTo(const NoticeCase& k, std::ostream* os) { *os << k.name; }

class Notices : public ::testing::TestWithParam<NoticeCase> {};

TEST_P(Notices, ShowTheirWindowWaitForEnterAndLeaveTheScreenAsItWas) {
  const NoticeCase& k = GetParam();
  platform::TestMachine tm;
  screen::Toolkit ui(tm.machine());
  Console& c = tm.console();
  // The main screen as the menu leaves it while it waits for a choice.
  DrawTitleBar(ui);
  DrawMenuWindow(ui);
  DrawInfoPanel(ui);
  DrawModemWindow(ui);
  c.SetWindow(1, 1, 80, 25);
  WriteWindowTitles(ui);
  SelectMenuWindow(ui);
  c.Write(" A) Teilnehmer anrufen");
  c.WriteLn();
  c.Write(" Auswahl > ");
  const std::vector<std::uint8_t> before = Page(c);
  // The slot keeps the cursor as the menu window counts it; the restore
  // puts it at those numbers on the whole screen.
  const int cursor_x = c.WhereX();
  // The menu prompt is 11 characters long on the window's second line, so these are 12 and 2,
  // although on the screen the cursor stands at column 14, row 7. The checks at the end expect 12
  // and 2 as screen coordinates.
  const int cursor_y = c.WhereY();
  auto before_cell = [&](int x, int y) {
    const std::size_t i = static_cast<std::size_t>(((y - 1) * 80 + x - 1) * 2);
    return Cell{before[i], before[i + 1]};
  };

  // The page while the notice waits, 600 ms in: the second animation cycle.
  std::vector<std::uint8_t> waiting;
  bool hidden = false;
  // Everything timed from here on must be scheduled before k.show, which does not return until it
  // has had its Enter.
  const std::int64_t start = tm.clock().NowMs();
  tm.clock().At(start + 100, [&] { tm.Type("x"); });  // any other key is ignored
  tm.clock().At(start + 600, [&] {
    waiting = Page(c);
    hidden = !c.CursorVisible();
  });
  tm.clock().At(start + 700, [&] { tm.Type("\r"); });

  k.show(ui);

  // The notice: frame columns 17 and 63, rows top-1 and bottom+1; the
  // prompt in the last inside row with the animation at column 48.
  std::vector<std::string> rows;
  rows.push_back("┌"_u + Repeat("─"_u, 45) + "┐"_u);
  for (int y = k.top; y < k.bottom; ++y) {
    const std::size_t i = static_cast<std::size_t>(y - k.top);
    rows.push_back("│"_u + PadTo(i < k.rows.size() ? k.rows[i] : "", 45) + "│"_u);
  }
  // The prompt's 30 characters fill columns 18 to 47 and the animation stands at 48; 14 blanks
  // complete the 45 inside columns.
  rows.push_back("│ Mit ENTER geht es weiter ... ∙"_u + std::string(14, ' ') + "│"_u);
  rows.push_back("└"_u + Repeat("─"_u, 45) + "┘"_u);

  // Stops the test if the snapshot was never taken, since the loop below would index an empty
  // vector.
  ASSERT_EQ(waiting.size(), before.size());
  for (int y = 1; y <= 25; ++y) {
    for (int x = 1; x <= 80; ++x) {
      // Outside the notice the old cell is expected. The shadow, one row below the frame and one
      // column to its right, keeps the old character and changes only the attribute to 0x08.
      Cell want = before_cell(x, y);
      if (x >= 17 && x <= 63 && y >= k.top - 1 && y <= k.bottom + 1) {
        const std::string row = Cp437(rows[static_cast<std::size_t>(y - k.top + 1)]);
        // Only the prompt and the animation character have the prompt's attribute; the rest of
        // that row, columns 49 to 62 and the frame, keeps the notice's 0x1F.
        want = Cell{static_cast<std::uint8_t>(row[static_cast<std::size_t>(x - 17)]),
                    static_cast<std::uint8_t>(y == k.bottom && x >= 18 && x <= 48 ? 0x17 : 0x1F)};
      } else if ((y == k.bottom + 2 && x >= 18 && x <= 64) || (x == 64 && y >= k.top && y <= k.bottom + 2)) {
        want.attr = 0x08;
      }
      const std::size_t i = static_cast<std::size_t>(((y - 1) * 80 + x - 1) * 2);
      EXPECT_EQ((Cell{waiting[i], waiting[i + 1]}), want) << x << "," << y;
    }
  }
  EXPECT_TRUE(hidden);

  // Afterwards the screen is exactly as before, Enter is used up and the
  // cursor is visible again.
  EXPECT_EQ(Page(c), before);
  EXPECT_FALSE(tm.machine().KeyPressed());
  EXPECT_TRUE(c.CursorVisible());
  EXPECT_EQ(c.CursorColumn(), cursor_x);
  EXPECT_EQ(c.CursorRow(), cursor_y);
  EXPECT_EQ(c.TextAttr(), 0x17);
  // The restore leaves the whole screen as the text window, not the menu, so a caller has to
  // select its window again before it writes there.
  EXPECT_EQ(c.WindowLeft(), 1);
  EXPECT_EQ(c.WindowBottom(), 25);
  // The second cycle ended on the Enter.
  EXPECT_GE(tm.clock().NowMs() - start, 2 * 480);
  EXPECT_LT(tm.clock().NowMs() - start, 3 * 480);
}

// The texts are written out again here, so a change to a notice's wording or rows has to be made
// in both places. PadTo does not cut, so a row of more than 45 characters would push the expected
// right frame line out of its column.
const NoticeCase kNotices[] = {
    {"NotProgrammed", ShowNotProgrammedNotice, 10, 15,
     {" Diese Funktion ist noch nicht programmiert."_u, " Bitte haben Sie Verständnis, daß alles neu"_u,
      " programmiert werden muß und sich dadurch"_u, " einzelne Funktionen in dieser Version noch"_u,
      " nicht benutzen lassen ! Vielen Dank. "_u}},
    {"NoPhoneBook", ShowNoPhoneBookNotice, 11, 14,
     {" Leider kann kein Telefonbuch gefunden oder"_u, " erstellt werden. Daher ist dieser Menü-"_u,
      " punkt nicht verfügbar."_u}},
};

// The case names become part of the test names, where GoogleTest does not accept spaces, and they
// must differ from one another.
INSTANTIATE_TEST_SUITE_P(MainScreen, Notices, ::testing::ValuesIn(kNotices),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

}  // namespace
}  // namespace mainscreen
