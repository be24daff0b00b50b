// The single-line input field.
//
// The field is redrawn whole before every key: the fill cells first, the
// text over them, then the cursor at the insertion place.  A starting text
// longer than the field runs past the fill cells; once it is shorter, the
// cells it left beyond the field are blanked, so the row never shows
// characters the text no longer holds.  Its cells are put
// into the row directly and end at the text window's right edge, so a field
// that does not fit is cut there instead of wrapping into the next row or
// scrolling the window (the programs' fields all fit).  The cursor goes to
// the insertion place, or to the window's last column when that place lies
// beyond it.  The machine is told the field's text at each draw and at
// Enter: a transcript, which shows no cells, writes it behind the prompt.
#include <algorithm>
#include <string>

#include "machine/console.h"
#include "machine/pc_keys.h"
#include "screen/toolkit.h"
#include "strings/strings.h"

namespace screen {

constinit const CharSet DigitSet = CharSet::Range(0x30, 0x39);
constinit const CharSet TextSet = CharSet::Range(32, 255);

namespace {

namespace pc_key = platform::pc_key;
constexpr char kMask = '*';

// `drawn` is how many cells from the field's start the last draw wrote.
void DrawField(platform::Console& c, int column, int row, int max_length,
               const std::string& text, bool masked, std::uint8_t filler, int p, int& drawn) {
  const int width = c.WindowRight() - c.WindowLeft() + 1;
  const int height = c.WindowBottom() - c.WindowTop() + 1;
  if (column < 1 || row < 1 || column > width || row > height) return;
  const int y = c.WindowTop() + row - 1;
  const int first = c.WindowLeft() + column - 1;
  const std::uint8_t attr = c.TextAttr();
  auto put = [&](int i, std::uint8_t ch) {
    if (first + i <= c.WindowRight()) c.PutCell(first + i, y, platform::Cell{ch, attr});
  };
  for (int i = 0; i < max_length; ++i) put(i, filler);
  for (int i = 0; i < static_cast<int>(text.size()); ++i) {
    put(i, masked ? static_cast<std::uint8_t>(kMask) : static_cast<std::uint8_t>(text[i]));
  }
  const int now = std::max(max_length, static_cast<int>(text.size()));
  for (int i = now; i < drawn; ++i) put(i, ' ');
  drawn = now;
  c.GotoXY(std::min(column + p - 1, width), row);
}

}  // namespace

String EditLine(Toolkit& ui, std::uint8_t Column, std::uint8_t Row, std::uint8_t MaxLength,
                const String& Initial, const CharSet& Allowed, std::uint8_t UpperCaseInput,
                std::uint8_t Filler, bool Masked) {
  platform::Machine& m = ui.machine;
  platform::Console& c = m.console;

  std::string text(Initial.view());
  // 1-based; a 255-character text puts it at 256, so it is held wider than
  // the 8 bits of a byte.
  int p = static_cast<int>(text.size()) + 1;
  int drawn = 0;

  // What the field shows, for a view that writes lines instead of cells.
  auto shown = [&] { return Masked ? std::string(text.size(), kMask) : text; };

  for (;;) {
    DrawField(c, Column, Row, MaxLength, text, Masked, Filler, p, drawn);
    m.ShowLineInput(shown(), false);

    std::uint8_t k = m.ReadKey();
    if (UpperCaseInput == 1) k = strings::UpCaseChar(k);

    const int length = static_cast<int>(text.size());
    switch (k) {
      case pc_key::kExtended: {
        // The scan code is a key, never a character.
        const std::uint8_t s = m.ReadKey();
        if (s == pc_key::kLeft) {
          if (p > 1) --p;
        } else if (s == pc_key::kRight) {
          if (p < length + 1) ++p;
        } else if (s == pc_key::kDel) {
          if (p <= length) text.erase(static_cast<std::size_t>(p - 1), 1);
        }
        break;
      }
      case pc_key::kBackspace:
      case pc_key::kCtrlBackspace:
        if (p > 1) {
          --p;
          text.erase(static_cast<std::size_t>(p - 1), 1);
        }
        break;
      case pc_key::kEnter:
        m.ShowLineInput(shown(), true);
        return String(text);
      case pc_key::kEsc:
        text.clear();
        p = 1;
        break;
      default:
        if (Allowed.Contains(k) && length < MaxLength) {
          text.insert(static_cast<std::size_t>(p - 1), 1, static_cast<char>(k));
          ++p;
        }
        break;
    }
  }
}

}  // namespace screen
