// Framed windows with shadow and explode animation, and the animated wait
// for one key.
//
// Frame and shadow cells are put into their screen cells directly (WriteAt),
// not written at the cursor: a cell that falls outside the 80x25 screen is
// skipped, and a frame that reaches the last cell (80, 25) never wraps or
// scrolls the screen as ordinary output at that cell would.  For every cell
// on the screen the result is the same as writing it at the cursor.
#include <cstdint>
#include <string>
#include <string_view>

#include "machine/console.h"
#include "screen/toolkit.h"

namespace screen {

const std::uint8_t FrameStyles[15][8] = {
    {0xDB, 0xDB, 0xDB, 0xDB, 0xDB, 0xDB, 0xDB, 0xDB},  // 0 solid blocks
    {0xDB, 0xDF, 0xDB, 0xDB, 0xDB, 0xDC, 0xDB, 0xDB},  // 1 half blocks top and bottom
    {0xDB, 0xDB, 0xDB, 0xDE, 0xDB, 0xDB, 0xDB, 0xDD},  // 2 half blocks on the sides
    {0xDC, 0xDC, 0xDC, 0xDB, 0xDF, 0xDF, 0xDF, 0xDB},  // 3
    {0xDE, 0xDB, 0xDD, 0xDD, 0xDD, 0xDB, 0xDE, 0xDE},  // 4
    {0xDE, 0xDF, 0xDD, 0xDD, 0xDD, 0xDC, 0xDE, 0xDE},  // 5
    {0xDA, 0xC4, 0xBF, 0xB3, 0xD9, 0xC4, 0xC0, 0xB3},  // 6 single line
    {0xD6, 0xC4, 0xB7, 0xBA, 0xBD, 0xC4, 0xD3, 0xBA},  // 7 double vertical
    {0xD5, 0xCD, 0xB8, 0xB3, 0xBE, 0xCD, 0xD4, 0xB3},  // 8 double horizontal
    {0xC9, 0xCD, 0xBB, 0xBA, 0xBC, 0xCD, 0xC8, 0xBA},  // 9 double line
    {0x2B, 0x2D, 0x2B, 0x7C, 0x2B, 0x2D, 0x2B, 0x7C},  // 10 +-+|
    {0x2B, 0x3D, 0x2B, 0x7C, 0x2B, 0x3D, 0x2B, 0x7C},  // 11 +=+|
    {0x2A, 0x2A, 0x2A, 0x2A, 0x2A, 0x2A, 0x2A, 0x2A},  // 12 *
    {0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE},  // 13 small squares
    {0xFA, 0xFA, 0xFA, 0xFA, 0xFA, 0xFA, 0xFA, 0xFA},  // 14 middle dots
};

namespace {

constexpr std::uint8_t kShadowAttr = 0x08;

// Frame description positions, clockwise from the top-left corner.
enum FramePart { kTopLeft, kTop, kTopRight, kRight, kBottomRight, kBottom, kBottomLeft, kLeft };

std::uint8_t ReadCharAt(const platform::Console& c, int x, int y) { return c.CellAt(x, y).ch; }

// Puts the text into the cells from (x, y) on in the current attribute; the
// cursor does not move.  Cells off the screen are skipped.
void WriteAt(platform::Console& c, int x, int y, std::string_view cp437) {
  for (char ch : cp437) {
    c.PutCell(x, y, platform::Cell{static_cast<std::uint8_t>(ch), c.TextAttr()});
    ++x;
  }
}

void WriteAt(platform::Console& c, int x, int y, std::uint8_t ch) {
  WriteAt(c, x, y, std::string_view(reinterpret_cast<const char*>(&ch), 1));
}

void ShadeCells(platform::Console& c, int x1, int y1, int x2, int y2) {
  c.SetTextAttr(kShadowAttr);
  for (int y = y1; y <= y2; ++y) {
    for (int x = x1; x <= x2; ++x) WriteAt(c, x, y, ReadCharAt(c, x, y));
  }
}

// What one DrawWindow call hands to each of its steps.
struct WindowCall {
  const std::uint8_t* frame;
  std::uint8_t inside_attr;  // already resolved: never 0
  std::uint8_t frame_attr;
  bool clear_inside;
  bool shadow;
};

void FramedStep(platform::Console& c, const WindowCall& w, int l, int t, int r, int b) {
  c.SetWindow(1, 1, platform::Console::kColumns, platform::Console::kRows);
  if (w.shadow) {
    ShadeCells(c, l, b + 2, r + 2, b + 2);
    ShadeCells(c, r + 2, t, r + 2, b + 2);
  }
  c.SetTextAttr(w.frame_attr);

  std::string edge;
  edge.push_back(static_cast<char>(w.frame[kTopLeft]));
  for (int x = l; x <= r; ++x) edge.push_back(static_cast<char>(w.frame[kTop]));
  edge.push_back(static_cast<char>(w.frame[kTopRight]));
  WriteAt(c, l - 1, t - 1, edge);

  for (int y = t; y <= b; ++y) {
    WriteAt(c, l - 1, y, w.frame[kLeft]);
    WriteAt(c, r + 1, y, w.frame[kRight]);
  }

  edge.clear();
  edge.push_back(static_cast<char>(w.frame[kBottomLeft]));
  for (int x = l; x <= r; ++x) edge.push_back(static_cast<char>(w.frame[kBottom]));
  edge.push_back(static_cast<char>(w.frame[kBottomRight]));
  WriteAt(c, l - 1, b + 1, edge);

  c.SetWindow(l, t, r, b);
  c.SetTextAttr(w.inside_attr);
  c.GotoXY(1, 1);
  if (w.clear_inside) c.ClrScr();
}

void PlainStep(platform::Console& c, const WindowCall& w, int l, int t, int r, int b) {
  c.SetWindow(1, 1, platform::Console::kColumns, platform::Console::kRows);
  if (w.shadow) {
    ShadeCells(c, l + 1, b + 1, r + 1, b + 1);
    ShadeCells(c, r + 1, t + 1, r + 1, b + 1);
  }
  c.SetWindow(l, t, r, b);
  c.SetTextAttr(w.inside_attr);
  if (w.clear_inside) c.ClrScr();
  c.GotoXY(1, 1);
}

}  // namespace

void DrawWindow(Toolkit& ui, const WindowFrame& frame) {
  platform::Console& c = ui.machine.console;
  const WindowCall w{
      FrameStyles[frame.style < 15 ? frame.style : kSingleLineStyle],
      frame.inside_attr != 0 ? frame.inside_attr : c.TextAttr(),
      frame.frame_attr,
      frame.clear_inside == 1,
      frame.shadow,
  };

  if (frame.opening == 0) {
    FramedStep(c, w, frame.left, frame.top, frame.right, frame.bottom);
    return;
  }
  if (frame.opening != 1) return;

  // Explode: the rectangle grows from its centre by one cell on each side
  // per step; a side that would pass its target stays where it is.
  const int L = frame.left, T = frame.top, R = frame.right, B = frame.bottom;
  const bool frameless = L < 2 || R > 79 || T < 2 || B > 24;
  int l = L, t = T, r = R, b = B;
  int dx = 0, dy = 0;
  for (;;) {
    const int cx = l + (r - l) / 2;  // C++ division truncates toward zero
    const int cy = t + (b - t) / 2;
    if (cx - dx >= L) l = cx - dx;
    if (cx + dx <= R) r = cx + dx;
    if (cy - dy >= T) t = cy - dy;
    if (cy + dy <= B) b = cy + dy;
    if (frameless) {
      PlainStep(c, w, l, t, r, b);
    } else {
      FramedStep(c, w, l, t, r, b);
    }
    ++dx;
    ++dy;
    if (r == R && b == B && l == L && t == T) break;
  }
}

namespace {

struct Animation {
  std::string_view frames;
  int wait_ms;
};

constexpr Animation kAnimations[3] = {
    {"/-\\|", 50},
    {"\xFA\xF9\xFE\xDB\xFE\xF9", 80},
    {" \xB0\xB1\xB2\xDB\xB2\xB1\xB0", 80},
};

// A frame's character at the cursor.  In the last column of the text window
// it is put into the cursor's cell without moving the cursor, since writing
// it there would wrap the cursor to the next row (or scroll the window in
// its bottom row) and the backspace could not bring it back.  Returns
// whether the cursor moved, that is whether a backspace is due.
bool PutFrame(platform::Console& c, std::uint8_t ch) {
  if (c.CursorColumn() >= c.WindowRight()) {
    c.PutCell(c.CursorColumn(), c.CursorRow(), platform::Cell{ch, c.TextAttr()});
    return false;
  }
  c.Write(ch);
  return true;
}

}  // namespace

void AwaitKey(Toolkit& ui, std::uint8_t Key, std::int16_t Colour, std::int16_t Kind) {
  platform::Machine& m = ui.machine;
  platform::Console& c = m.console;
  const std::uint8_t colour = Colour == 0 ? c.TextAttr() : static_cast<std::uint8_t>(Colour);
  const std::uint8_t remembered = c.TextAttr();
  c.SetTextAttr(colour);

  if (Kind >= 0 && Kind <= 2) {
    const Animation& a = kAnimations[Kind];
    std::uint8_t last;
    do {
      for (char frame : a.frames) {
        const bool moved = PutFrame(c, static_cast<std::uint8_t>(frame));
        m.Delay(a.wait_ms);
        if (moved) c.Write(0x08);
      }
      // Only the last code of a cycle counts; an empty keyboard reads as a
      // space, and an extended key leaves its scan code as the last code.
      last = ' ';
      while (m.KeyPressed()) last = m.ReadKey();
      // A key that can never come ends the program as every other wait
      // for a key does (piped input at its end), instead of spinning on.
      if (last != Key && m.KeysEnded()) m.ReadKey();
    } while (last != Key);
  }

  c.SetTextAttr(remembered);
  if (PutFrame(c, ' ')) c.Write(0x08);
}

}  // namespace screen
