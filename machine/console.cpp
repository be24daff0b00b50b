/*
 * Keeps the screen page, the window and the cursor in step. Text enters through Write, which
 * either acts on a control code or stores a cell and advances the cursor, scrolling when it leaves
 * the bottom row. Clearing, scrolling and line moves use the window's absolute edges, so cells
 * outside it stay as they are. The cursor is absolute too; only GotoXY and the WhereX and WhereY
 * getters deal in window positions.
 */
#include "machine/console.h"

#include <cstring>

#include "machine/cp437.h"

namespace platform {

Console::Console() {
  for (int i = 0; i < kColumns * kRows; ++i) {
    page_[i * 2] = ' ';
    page_[i * 2 + 1] = 0x07;
  }
}

void Console::SetWindow(int left, int top, int right, int bottom) {
  // The corners are tested together before anything is stored, so a refused window leaves the old
  // one and its cursor intact.
  if (left < 1 || top < 1 || right > kColumns || bottom > kRows || left > right ||
      top > bottom) {
    return;
  }
  left_ = left;
  top_ = top;
  right_ = right;
  bottom_ = bottom;
  cursor_x_ = left_;
  cursor_y_ = top_;
}

void Console::GotoXY(int x, int y) {
  int ax = left_ + x - 1;
  int ay = top_ + y - 1;
  if (x < 1 || y < 1 || ax > right_ || ay > bottom_) return;
  cursor_x_ = ax;
  cursor_y_ = ay;
}

// Rows from y to the window's bottom move up one row inside the window,
// and the bottom row is blanked in the current attribute: a scroll is this
// from the window's top row, DelLine from the cursor's.
void Console::DeleteRow(int from_y) {
  int width = right_ - left_ + 1;
  // Rows are copied from the top down, so a row is read before it is overwritten. With from_y at
  // the bottom nothing moves and only the blanking below happens.
  for (int y = from_y; y < bottom_; ++y) {
    std::memmove(&page_[((y - 1) * kColumns + left_ - 1) * 2],
                 &page_[(y * kColumns + left_ - 1) * 2], static_cast<std::size_t>(width) * 2);
  }
  for (int x = left_; x <= right_; ++x) PutCell(x, bottom_, Cell{' ', attr_});
}

void Console::NewLine() {
  if (cursor_y_ >= bottom_) {
    DeleteRow(top_);
  } else {
    ++cursor_y_;
  }
}

void Console::Write(std::uint8_t ch) {
  // The string overload and WriteLn pass through here as well, so the hook gets their codes one at
  // a time.
  if (on_write) on_write(ch);
  switch (ch) {
    case 0x07:
      ++bell_count;
      return;
    case 0x08:
      if (cursor_x_ > left_) --cursor_x_;
      return;
    case 0x0D:
      cursor_x_ = left_;
      return;
    case 0x0A:
      NewLine();
      return;
    default:
      break;
  }
  PutCell(cursor_x_, cursor_y_, Cell{ch, attr_});
  // The wrap happens as soon as the last column is filled, not at the next character. A CR LF
  // after an exactly full row therefore leaves an empty row, and filling the bottom right cell
  // scrolls at once.
  if (cursor_x_ >= right_) {
    cursor_x_ = left_;
    NewLine();
  } else {
    ++cursor_x_;
  }
}

void Console::Write(std::string_view cp437) {
  for (char c : cp437) Write(static_cast<std::uint8_t>(c));
}

void Console::WriteLn() {
  Write(0x0D);
  Write(0x0A);
}

void Console::ClrScr() {
  for (int y = top_; y <= bottom_; ++y) {
    for (int x = left_; x <= right_; ++x) PutCell(x, y, Cell{' ', attr_});
  }
  cursor_x_ = left_;
  cursor_y_ = top_;
}

void Console::ClrEol() {
  for (int x = cursor_x_; x <= right_; ++x) PutCell(x, cursor_y_, Cell{' ', attr_});
}

void Console::DelLine() { DeleteRow(cursor_y_); }

void Console::InsLine() {
  int width = right_ - left_ + 1;
  // The copy runs from the bottom up, the reverse of DeleteRow, or the cursor's row would be
  // repeated all the way down.
  for (int y = bottom_; y > cursor_y_; --y) {
    std::memmove(&page_[((y - 1) * kColumns + left_ - 1) * 2],
                 &page_[((y - 2) * kColumns + left_ - 1) * 2], static_cast<std::size_t>(width) * 2);
  }
  for (int x = left_; x <= right_; ++x) PutCell(x, cursor_y_, Cell{' ', attr_});
}

Cell Console::CellAt(int x, int y) const {
  if (x < 1 || y < 1 || x > kColumns || y > kRows) return Cell{};
  std::size_t i = static_cast<std::size_t>((y - 1) * kColumns + (x - 1)) * 2;
  return Cell{page_[i], page_[i + 1]};
}

void Console::PutCell(int x, int y, Cell cell) {
  // The limit is the screen, not the window, so a caller may draw outside the window.
  if (x < 1 || y < 1 || x > kColumns || y > kRows) return;
  std::size_t i = static_cast<std::size_t>((y - 1) * kColumns + (x - 1)) * 2;
  page_[i] = cell.ch;
  page_[i + 1] = cell.attr;
}

std::string Console::RowText(int y) const {
  std::string s;
  for (int x = 1; x <= kColumns; ++x) s.push_back(static_cast<char>(CellAt(x, y).ch));
  return s;
}

std::string Console::RowTextUtf8(int y) const {
  std::string s;
  for (int x = 1; x <= kColumns; ++x) {
    std::uint8_t b = CellAt(x, y).ch;
    // Codes below 20h can lie in a cell as glyphs, so they go through the table instead of out as
    // control characters.
    AppendUtf8(s, b < 0x80 && b >= 0x20 ? b : kCp437ToUnicode[b]);
  }
  return s;
}

}  // namespace platform
