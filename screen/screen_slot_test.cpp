/*
 * Checks the save slot and the cursor shape against the console's own state. The slot tests mostly
 * fill the screen with a pattern, enter a dialog's window, then save, draw over and restore,
 * comparing page bytes, window, cursor and attribute. Others restore with nothing saved, make the
 * allocation fail, save twice, or destroy a toolkit that still holds an image. A restore copies
 * the page back or merely clears the window depending on the slot's Saved flag, so the order of
 * calls matters.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "machine/console.h"
#include "testing/test_machine.h"
#include "screen/toolkit.h"

namespace screen {
namespace {

using platform::Cell;
using platform::Console;

// Returns a copy, because the later comparison needs the bytes as they were while the console's
// memory goes on changing.
std::vector<std::uint8_t> Page(const Console& c) {
  return std::vector<std::uint8_t>(c.VideoMemory(), c.VideoMemory() + Console::kPageBytes);
}

void FillPattern(Console& c) {
  for (int y = 1; y <= Console::kRows; ++y) {
    for (int x = 1; x <= Console::kColumns; ++x) {
      // The attribute differs in each row and the letter steps by 3 per column, so scrolling or a
      // shift by one column changes the page. Cell (1, 1) gets 'a' + 4 = 'e' in attribute 11h.
      c.PutCell(x, y, Cell{static_cast<std::uint8_t>('a' + (x * 3 + y) % 26),
                           static_cast<std::uint8_t>(0x10 + y)});
    }
  }
}

struct SlotTest : ::testing::Test {
  platform::TestMachine tm;
  Toolkit ui{tm.machine()};
  Console& c = tm.console();

  // A dialog's state: its window, its cursor, its attribute.
  void EnterDialogWindow() {
    // The window comes first because GotoXY counts from its corner: (3, 2) is screen cell (22,
    // 13).
    c.SetWindow(20, 12, 60, 14);
    c.GotoXY(3, 2);
    c.SetTextAttr(0x1F);
  }
  // What a dialog does between save and restore.
  void Scribble() {
    DrawWindow(ui, {.left = 10, .top = 5, .right = 70, .bottom = 20,
                    .style = 9, .inside_attr = 0x4E, .frame_attr = 0x4E, .shadow = true});
    c.Write("Eingabe > 12345");
    c.SetWindow(30, 8, 40, 9);
    c.SetTextAttr(0x70);
  }
};

TEST_F(SlotTest, RestoreGivesBackPageCursorAndAttributeWithTheWholeScreenAsWindow) {
  FillPattern(c);
  EnterDialogWindow();
  const std::vector<std::uint8_t> before = Page(c);

  SaveScreen(ui);
  EXPECT_EQ(ui.slot.Saved, 1);
  EXPECT_EQ(ui.slot.VideoMemory, 0xB8000000u);
  EXPECT_EQ(ui.slot.CursorColumn, 3);
  EXPECT_EQ(ui.slot.CursorRow, 2);
  EXPECT_EQ(ui.slot.Attribute, 0x1F);
  EXPECT_EQ(Page(c), before);  // saving changes nothing

  Scribble();
  RestoreScreen(ui);

  EXPECT_EQ(Page(c), before);
  EXPECT_EQ(c.WindowLeft(), 1);
  EXPECT_EQ(c.WindowTop(), 1);
  EXPECT_EQ(c.WindowRight(), 80);
  EXPECT_EQ(c.WindowBottom(), 25);
  // The cursor was saved relative to the dialog's window and comes back
  // at those numbers on the whole screen.
  EXPECT_EQ(c.CursorColumn(), 3);
  EXPECT_EQ(c.CursorRow(), 2);
  EXPECT_EQ(c.TextAttr(), 0x1F);
  EXPECT_EQ(ui.slot.Saved, 0);
  EXPECT_EQ(ui.slot.Image, nullptr);
}

TEST_F(SlotTest, MonochromeModeSavesThePageAtB000) {
  // Mode 7 changes only the address the slot records; the bytes come from the console's single
  // page in either mode.
  c.video_mode = 7;
  FillPattern(c);
  const std::vector<std::uint8_t> before = Page(c);
  SaveScreen(ui);
  EXPECT_EQ(ui.slot.VideoMemory, 0xB0000000u);
  Scribble();
  RestoreScreen(ui);
  EXPECT_EQ(Page(c), before);
}

TEST_F(SlotTest, SecondRestoreClearsTheWholeScreenWhichIsThenTheWindow) {
  FillPattern(c);
  EnterDialogWindow();
  SaveScreen(ui);
  Scribble();
  RestoreScreen(ui);
  // The first restore emptied the slot and made the whole screen the window, so this one takes the
  // clearing branch and blanks all 80x25 cells in the restored attribute.
  RestoreScreen(ui);
  for (int y = 1; y <= 25; ++y) {
    for (int x = 1; x <= 80; ++x) ASSERT_EQ(c.CellAt(x, y), (Cell{' ', 0x1F})) << x << "," << y;
  }
  EXPECT_EQ(c.WhereX(), 1);
  EXPECT_EQ(c.WhereY(), 1);
}

TEST_F(SlotTest, RestoreWithoutSaveClearsOnlyTheCurrentWindow) {
  FillPattern(c);
  const std::vector<std::uint8_t> before = Page(c);
  EnterDialogWindow();
  RestoreScreen(ui);
  for (int y = 1; y <= 25; ++y) {
    for (int x = 1; x <= 80; ++x) {
      // A cell is two bytes, character then attribute, in rows of 80: cell (20, 12) starts at (11
      // * 80 + 19) * 2 = 1798.
      const std::size_t i = static_cast<std::size_t>(((y - 1) * 80 + x - 1) * 2);
      if (x >= 20 && x <= 60 && y >= 12 && y <= 14) {
        EXPECT_EQ(c.CellAt(x, y), (Cell{' ', 0x1F}));
      } else {
        EXPECT_EQ(c.CellAt(x, y), (Cell{before[i], before[i + 1]})) << x << "," << y;
      }
    }
  }
  EXPECT_EQ(c.WindowLeft(), 20);
  EXPECT_EQ(c.WindowBottom(), 14);
  EXPECT_EQ(c.TextAttr(), 0x1F);
}

TEST_F(SlotTest, ExhaustedHeapShowsTheMessageTakesOneKeyAndLeavesTheSlotEmpty) {
  FillPattern(c);
  EnterDialogWindow();
  tm.Type(std::string("\0K", 2));  // an extended key: two codes
  ui.fail_next_allocation = true;
  SaveScreen(ui);

  EXPECT_EQ(ui.slot.Saved, 0);
  EXPECT_EQ(ui.slot.Image, nullptr);
  // At the cursor, in the window and attribute in force, with a line break.
  std::string shown;
  // The message has 38 characters and starts at window column 3, screen column 22, so it ends at
  // 59 and does not wrap in a window that reaches 60.
  for (int x = 22; x <= 59; ++x) shown.push_back(static_cast<char>(c.CellAt(x, 13).ch));
  EXPECT_EQ(shown, "Can`t allocate memory for screen image");
  EXPECT_EQ(c.CellAt(22, 13).attr, 0x1F);
  EXPECT_EQ(c.WhereX(), 1);
  EXPECT_EQ(c.WhereY(), 3);
  // The 0 is consumed, the scan code stays for the next reader.
  ASSERT_TRUE(tm.machine().KeyPressed());
  EXPECT_EQ(tm.machine().ReadKey(), 'K');
  EXPECT_FALSE(tm.machine().KeyPressed());

  // The dialog's restore then only clears its window.
  const std::vector<std::uint8_t> before = Page(c);
  RestoreScreen(ui);
  EXPECT_EQ(c.CellAt(22, 13), (Cell{' ', 0x1F}));
  EXPECT_EQ(c.CellAt(19, 13), (Cell{before[(12 * 80 + 18) * 2], before[(12 * 80 + 18) * 2 + 1]}));
  EXPECT_EQ(c.WindowLeft(), 20);

  // The hook fails one allocation only.
  SaveScreen(ui);
  EXPECT_EQ(ui.slot.Saved, 1);
  RestoreScreen(ui);
}

TEST_F(SlotTest, ASecondSaveReplacesTheFirst) {
  FillPattern(c);
  SaveScreen(ui);
  Scribble();
  const std::vector<std::uint8_t> scribbled = Page(c);
  // Scribble leaves a window of two rows; widening it lets the cursor reach (7, 9) and makes the
  // saved numbers name the same cell after the restore.
  c.SetWindow(1, 1, 80, 25);
  c.GotoXY(7, 9);
  SaveScreen(ui);
  c.ClrScr();
  RestoreScreen(ui);
  EXPECT_EQ(Page(c), scribbled);
  EXPECT_EQ(c.WhereX(), 7);
  EXPECT_EQ(c.WhereY(), 9);
}

// Under the sanitizer preset the leak check fails this test if the toolkit
// let go of an image without releasing it.
TEST(SlotLifetimeTest, AnImageStillHeldAtTheEndIsReleasedWithTheToolkit) {
  platform::TestMachine tm;
  {
    // The inner scope ends the toolkit while the machine lives on, so the toolkit's destructor has
    // to free the image.
    Toolkit ui(tm.machine());
    SaveScreen(ui);
    ASSERT_EQ(ui.slot.Saved, 1);
    ASSERT_NE(ui.slot.Image, nullptr);
  }
  Toolkit again(tm.machine());
  EXPECT_EQ(again.slot.Saved, 0);
  EXPECT_EQ(again.slot.Image, nullptr);
}

TEST_F(SlotTest, CursorShapeHidesWithBitFiveAndShowsWithTheLowFiveBits) {
  struct Case {
    std::uint8_t start;
    std::uint8_t hidden;
    std::uint8_t shown;
  };
  const Case cases[] = {
      {0x06, 0x26, 0x06},
      {0x00, 0x20, 0x00},
      {0x26, 0x26, 0x06},
      {0xC6, 0xE6, 0x06},  // bits 6 and 7 go as well
      {0x1F, 0x3F, 0x1F},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(static_cast<int>(k.start));
    c.cursor_start = k.start;
    c.cursor_end = 0x07;
    HideCursor(ui);
    EXPECT_EQ(c.cursor_start, k.hidden);
    EXPECT_FALSE(c.CursorVisible());
    // Starts again from the original value, so ShowCursor is tested by itself and not on what
    // HideCursor left.
    c.cursor_start = k.start;
    ShowCursor(ui);
    EXPECT_EQ(c.cursor_start, k.shown);
    EXPECT_TRUE(c.CursorVisible());
    EXPECT_EQ(c.cursor_end, 0x07);
  }
}

TEST_F(SlotTest, HidingTwiceAndShowingOnceLeavesTheCursorVisible) {
  // Hiding sets a bit and keeps no count, so one show undoes both: 06h, 26h, 26h, 06h.
  HideCursor(ui);
  HideCursor(ui);
  ShowCursor(ui);
  EXPECT_TRUE(c.CursorVisible());
  EXPECT_EQ(c.cursor_start, 0x06);
}

}  // namespace
}  // namespace screen
