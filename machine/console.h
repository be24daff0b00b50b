// The 80x25 text console: cells of character and attribute, a text window,
// a cursor counted from the window's top-left cell and a current attribute.
// It does no I/O; views draw it (terminal, transcript) or tests read it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

struct Cell {
  std::uint8_t ch = ' ';
  std::uint8_t attr = 0x07;
  bool operator==(const Cell&) const = default;
};

class Console {
 public:
  static constexpr int kColumns = 80;
  static constexpr int kRows = 25;
  static constexpr int kPageBytes = kColumns * kRows * 2;  // 4000

  Console();

  // The text window in absolute screen coordinates (1-based, inclusive).
  // Invalid corners are ignored; a valid window puts the cursor at (1, 1).
  void SetWindow(int left, int top, int right, int bottom);
  int WindowLeft() const { return left_; }
  int WindowTop() const { return top_; }
  int WindowRight() const { return right_; }
  int WindowBottom() const { return bottom_; }

  // Cursor relative to the window; a position outside it is ignored.
  void GotoXY(int x, int y);
  int WhereX() const { return cursor_x_ - left_ + 1; }
  int WhereY() const { return cursor_y_ - top_ + 1; }
  // Absolute cursor cell (1-based), for views.
  int CursorColumn() const { return cursor_x_; }
  int CursorRow() const { return cursor_y_; }

  std::uint8_t TextAttr() const { return attr_; }
  void SetTextAttr(std::uint8_t attr) { attr_ = attr; }

  // Writes at the cursor in the current attribute and advances: wrap past
  // the window's right edge, scroll past its bottom row; 08h left (not past
  // the left edge, no erase), 0Dh to the left edge, 0Ah down a row
  // (scrolling at the bottom), 07h counts a bell.  Every other code,
  // control codes included, is a glyph.
  void Write(std::uint8_t ch);
  void Write(std::string_view cp437);
  void WriteLn();  // CR LF

  void ClrScr();   // window to spaces in the current attribute, cursor (1, 1)
  void ClrEol();   // from the cursor to the window's right edge
  void DelLine();  // lines below the cursor move up, blank line at the bottom
  void InsLine();  // lines from the cursor move down, blank line at the cursor

  // Cell (x, y) of the whole screen, 1-based; outside cells read as blank.
  Cell CellAt(int x, int y) const;
  void PutCell(int x, int y, Cell cell);  // no cursor movement; outside ignored

  // Row y (1-based) as CP437 bytes, for tests.
  std::string RowText(int y) const;
  std::string RowTextUtf8(int y) const;

  // The page as it lies in video memory: per cell the character byte, then
  // the attribute byte, row after row.  Mode 7 (monochrome) would put it at
  // B000h, colour modes at B800h; it is the same page here.
  std::uint8_t* VideoMemory() { return page_.data(); }
  const std::uint8_t* VideoMemory() const { return page_.data(); }

  // BIOS cursor shape: start and end scan line; bit 5 of the start hides it.
  std::uint8_t cursor_start = 0x06;
  std::uint8_t cursor_end = 0x07;
  bool CursorVisible() const { return (cursor_start & 0x20) == 0; }
  std::uint8_t video_mode = 3;   // BIOS data area 0040h:0049h
  std::uint8_t active_page = 0;  // BIOS data area 0040h:0062h
  int bell_count = 0;

  // Sees every code written at the cursor, control codes included, before
  // it takes effect; the transcript view lives on it.  Empty by default.
  std::function<void(std::uint8_t)> on_write;

 private:
  void DeleteRow(int from_y);  // absolute row
  void NewLine();

  std::array<std::uint8_t, kPageBytes> page_{};
  int left_ = 1, top_ = 1, right_ = kColumns, bottom_ = kRows;
  int cursor_x_ = 1, cursor_y_ = 1;  // absolute
  std::uint8_t attr_ = 0x07;
};

}  // namespace platform
