/*
 * Checks the console's cursor, window, scrolling and line operations by writing to it and reading
 * cells back. Most cases use a small window away from the screen's edges and put marker cells just
 * outside it, so that an operation reaching too far is caught. Others use the full screen to check
 * its limits, the starting state, the memory layout and the write hook.
 */
#include "machine/console.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace platform {
namespace {

// Row y from column `from` for `n` cells, as CP437 text.
std::string Cells(const Console& c, int y, int from, int n) {
  // Columns count from 1 and string offsets from 0, so column 5 is offset 4.
  return c.RowText(y).substr(static_cast<std::size_t>(from - 1), static_cast<std::size_t>(n));
}

// One row of the cursor table: the text is written to a new console and the cursor is then
// compared with x and y. Ten characters fill a row of the window, so "0123456789" already ends at
// (1, 2).
struct CursorCase {
  const char* name;
  std::string written;
  int x, y;  // cursor afterwards, relative to the window 5..14 x 3..6
};

// A 10x4 window at (5,3)-(14,6), to show that every rule keeps to it.
class WindowedConsole : public testing::Test {
 protected:
  // Runs before each test of the fixture, so the cursor starts at window (1, 1), which is screen
  // cell (5, 3).
  void SetUp() override { c.SetWindow(5, 3, 14, 6); }
  Console c;
};

TEST_F(WindowedConsole, CursorRules) {
  const std::vector<CursorCase> cases = {
      {"a character advances", "ab", 3, 1},
      {"wrap past the right edge", "0123456789", 1, 2},
      {"wrap continues on the next row", "0123456789x", 2, 2},
      {"08h moves left without erasing", "abc\b", 3, 1},
      {"08h stops at the left edge", "a\b\b\b", 1, 1},
      {"08h does not go back to the row above", "0123456789\b", 1, 2},
      {"0Dh returns to the left edge", "abc\r", 1, 1},
      {"0Ah goes down and keeps the column", "abc\n", 4, 2},
      {"07h does not move", "ab\x07", 3, 1},
      {"0Ah at the bottom stays on the bottom row", "\n\n\n\n\n", 1, 4},
  };
  for (const auto& k : cases) {
    // A console of its own for each case keeps the cursor and text of one from reaching the next.
    Console fresh;
    fresh.SetWindow(5, 3, 14, 6);
    fresh.Write(k.written);
    EXPECT_EQ(fresh.WhereX(), k.x) << k.name;
    EXPECT_EQ(fresh.WhereY(), k.y) << k.name;
    // The window starts at column 5 and row 3, so the absolute cursor is the relative one plus 4
    // and plus 2.
    EXPECT_EQ(fresh.CursorColumn(), 4 + k.x) << k.name;
    EXPECT_EQ(fresh.CursorRow(), 2 + k.y) << k.name;
  }
}

TEST_F(WindowedConsole, BackspaceDoesNotErase) {
  // After abc the cursor is at column 4; two steps back put it on the b, which X replaces while
  // the c survives.
  c.Write("abc\b\bX");
  EXPECT_EQ(Cells(c, 3, 5, 3), "aXc");
}

TEST_F(WindowedConsole, BellCountsAndLeavesNoGlyph) {
  // The literal is split because a hex escape takes all the hex digits that follow, and b is one.
  c.Write("a\x07" "b");
  EXPECT_EQ(c.bell_count, 1);
  EXPECT_EQ(Cells(c, 3, 5, 2), "ab");
}

TEST_F(WindowedConsole, ControlCodesOtherThanTheFourAreGlyphs) {
  // 09h is stored as one cell here and does not move to a tab stop.
  c.Write("\x01\x09\x1B");
  EXPECT_EQ(Cells(c, 3, 5, 3), "\x01\x09\x1B");
}

TEST_F(WindowedConsole, ScrollAtTheBottomKeepsToTheWindowAndBlanksInTheCurrentAttribute) {
  // Markers in the columns left and right of the window, on a row that the scroll moves; they must
  // not move with it.
  c.PutCell(4, 4, Cell{'L', 0x07});
  c.PutCell(15, 4, Cell{'R', 0x07});
  c.Write("row1\r\nrow2\r\nrow3\r\nrow4");
  // Changed only after the text is written, so 1Eh can come only from the row the scroll blanks.
  c.SetTextAttr(0x1E);
  c.Write("\r\n");
  EXPECT_EQ(Cells(c, 3, 5, 10), "row2      ");
  EXPECT_EQ(Cells(c, 4, 5, 10), "row3      ");
  EXPECT_EQ(Cells(c, 5, 5, 10), "row4      ");
  EXPECT_EQ(Cells(c, 6, 5, 10), "          ");
  for (int x = 5; x <= 14; ++x) EXPECT_EQ(c.CellAt(x, 6).attr, 0x1E) << x;
  EXPECT_EQ(c.CellAt(4, 4).ch, 'L');
  EXPECT_EQ(c.CellAt(15, 4).ch, 'R');
  // Column 4 below the marker is still blank, so the marker was neither moved nor copied.
  EXPECT_EQ(c.CellAt(4, 5).ch, ' ');
  EXPECT_EQ(c.WhereY(), 4);
}

TEST_F(WindowedConsole, WritingTheBottomRightCellScrolls) {
  c.Write("top");
  // Window (10, 4) is screen cell (14, 6). Writing there wraps and scrolls in the same call, so Z
  // is found on row 5.
  c.GotoXY(10, 4);
  c.Write("Z");
  EXPECT_EQ(c.CellAt(14, 5).ch, 'Z') << "the last cell moved up with the window";
  EXPECT_EQ(Cells(c, 6, 5, 10), "          ");
  EXPECT_EQ(Cells(c, 3, 5, 3), "   ") << "the top row scrolled away";
  EXPECT_EQ(c.WhereX(), 1);
  EXPECT_EQ(c.WhereY(), 4);
}

TEST(Console, WritingTheScreensBottomRightCellScrollsTheScreen) {
  Console c;
  c.Write("first");
  c.GotoXY(80, 25);
  // The same rule with the default window, where the row that scrolls away is the screen's first.
  c.Write("Z");
  EXPECT_EQ(c.CellAt(80, 24).ch, 'Z');
  EXPECT_EQ(c.RowText(1), std::string(80, ' '));
  EXPECT_EQ(c.CursorRow(), 25);
  EXPECT_EQ(c.CursorColumn(), 1);
}

TEST_F(WindowedConsole, ClearFillsTheWindowInTheCurrentAttributeOnly) {
  c.PutCell(4, 3, Cell{'L', 0x07});
  c.Write("abc");
  c.SetTextAttr(0x4E);
  c.ClrScr();
  EXPECT_EQ(c.WhereX(), 1);
  EXPECT_EQ(c.WhereY(), 1);
  for (int y = 3; y <= 6; ++y) {
    for (int x = 5; x <= 14; ++x) EXPECT_EQ(c.CellAt(x, y), (Cell{' ', 0x4E})) << x << "," << y;
  }
  EXPECT_EQ(c.CellAt(4, 3), (Cell{'L', 0x07}));
  // A cell just right of the window keeps 07h, so the fill stopped at column 14.
  EXPECT_EQ(c.CellAt(15, 3), (Cell{' ', 0x07}));
}

TEST_F(WindowedConsole, ClearToEndOfLineStopsAtTheWindowEdge) {
  c.Write("abcdef");
  c.PutCell(15, 3, Cell{'R', 0x07});
  c.GotoXY(3, 1);
  c.ClrEol();
  // Eleven cells reach one past the window: ab, eight cleared cells and the marker in column 15.
  EXPECT_EQ(Cells(c, 3, 5, 11), "ab        R");
  EXPECT_EQ(c.WhereX(), 3);
}

TEST_F(WindowedConsole, DeleteLineMovesTheLowerLinesUp) {
  // No line end follows r4, since it would scroll r1 away before the test begins.
  c.Write("r1\r\nr2\r\nr3\r\nr4");
  // The cursor is put in mid-row to show that DelLine takes the whole row, whatever the column.
  c.GotoXY(5, 2);
  c.SetTextAttr(0x17);
  c.DelLine();
  EXPECT_EQ(Cells(c, 3, 5, 2), "r1");
  EXPECT_EQ(Cells(c, 4, 5, 2), "r3");
  EXPECT_EQ(Cells(c, 5, 5, 2), "r4");
  EXPECT_EQ(Cells(c, 6, 5, 10), "          ");
  EXPECT_EQ(c.CellAt(5, 6).attr, 0x17);
  EXPECT_EQ(c.WhereY(), 2) << "the cursor stays";
}

TEST_F(WindowedConsole, InsertLineMovesTheLinesFromTheCursorDown) {
  c.Write("r1\r\nr2\r\nr3\r\nr4");
  c.GotoXY(5, 2);
  c.SetTextAttr(0x17);
  c.InsLine();
  EXPECT_EQ(Cells(c, 3, 5, 2), "r1");
  EXPECT_EQ(Cells(c, 4, 5, 10), "          ");
  EXPECT_EQ(c.CellAt(5, 4).attr, 0x17);
  EXPECT_EQ(Cells(c, 5, 5, 2), "r2");
  EXPECT_EQ(Cells(c, 6, 5, 2), "r3");
  // Row 7 lies just below the window and would hold r4 if the move ran one row too far.
  EXPECT_EQ(c.CellAt(5, 7).ch, ' ') << "r4 fell out of the window, not below it";
}

struct WindowCase {
  const char* name;
  int left, top, right, bottom;
  bool valid;
};

TEST(Console, SetWindowIgnoresInvalidCorners) {
  const std::vector<WindowCase> cases = {
      {"whole screen", 1, 1, 80, 25, true},
      {"one cell", 40, 12, 40, 12, true},
      {"left 0", 0, 1, 10, 10, false},
      {"top 0", 1, 0, 10, 10, false},
      {"right past 80", 1, 1, 81, 10, false},
      {"bottom past 25", 1, 1, 10, 26, false},
      {"left after right", 11, 1, 10, 10, false},
      {"top below bottom", 1, 11, 10, 10, false},
  };
  for (const auto& k : cases) {
    Console c;
    // A window and cursor unlike the defaults, so a refused call can be told from one that resets
    // either of them.
    c.SetWindow(5, 3, 14, 6);
    c.GotoXY(2, 2);
    c.SetWindow(k.left, k.top, k.right, k.bottom);
    if (k.valid) {
      EXPECT_EQ(c.WindowLeft(), k.left) << k.name;
      EXPECT_EQ(c.WindowBottom(), k.bottom) << k.name;
      EXPECT_EQ(c.CursorColumn(), k.left) << k.name << ": cursor to (1, 1)";
      EXPECT_EQ(c.CursorRow(), k.top) << k.name;
    } else {
      EXPECT_EQ(c.WindowLeft(), 5) << k.name;
      EXPECT_EQ(c.WindowTop(), 3) << k.name;
      EXPECT_EQ(c.WindowRight(), 14) << k.name;
      EXPECT_EQ(c.WindowBottom(), 6) << k.name;
      EXPECT_EQ(c.WhereX(), 2) << k.name << ": cursor unchanged";
      EXPECT_EQ(c.WhereY(), 2) << k.name;
    }
  }
}

TEST_F(WindowedConsole, GotoOutsideTheWindowIsIgnored) {
  c.GotoXY(3, 2);
  // In a window of 10 by 4, (11, 1) and (1, 5) are each one step too far; the others fall short of
  // 1.
  for (auto [x, y] : {std::pair{0, 1}, {1, 0}, {11, 1}, {1, 5}, {-1, -1}}) {
    c.GotoXY(x, y);
    EXPECT_EQ(c.WhereX(), 3) << x << "," << y;
    EXPECT_EQ(c.WhereY(), 2) << x << "," << y;
  }
  // The far corner itself is still accepted.
  c.GotoXY(10, 4);
  EXPECT_EQ(c.CursorColumn(), 14);
  EXPECT_EQ(c.CursorRow(), 6);
}

TEST(Console, StartsBlankIn07hWithTheCursorTopLeftAndVideoMemoryMatches) {
  Console c;
  EXPECT_EQ(c.CellAt(1, 1), (Cell{' ', 0x07}));
  EXPECT_EQ(c.CellAt(80, 25), (Cell{' ', 0x07}));
  EXPECT_EQ(c.CursorColumn(), 1);
  EXPECT_EQ(c.CursorRow(), 1);
  c.GotoXY(3, 2);
  c.SetTextAttr(0x4E);
  c.Write("Q");
  const std::uint8_t* vm = c.VideoMemory();
  // Two bytes a cell: row 2, column 3 is cell 82, so its character is byte 164 and its attribute
  // byte 165.
  std::size_t i = ((2 - 1) * 80 + (3 - 1)) * 2;
  EXPECT_EQ(vm[i], 'Q');
  EXPECT_EQ(vm[i + 1], 0x4E);
  EXPECT_EQ(c.CellAt(0, 1), Cell{}) << "outside reads blank";
}

TEST(Console, OnWriteSeesEveryCodeInOrder) {
  Console c;
  std::string seen;
  c.on_write = [&](std::uint8_t b) { seen.push_back(static_cast<char>(b)); };
  // Bell and backspace leave no glyph, yet the hook must report them in their place.
  c.Write("a\r\n\x07\b");
  c.WriteLn();
  c.PutCell(1, 1, Cell{'z', 0x07});  // not writing at the cursor
  EXPECT_EQ(seen, "a\r\n\x07\b\r\n");
}

}  // namespace
}  // namespace platform
