// The dialler's main screen: four single-line windows drawn at once,
// cleared and without shadow, the titles on their top frame lines, the
// selection of the menu and modem windows, and the two notices.
#include "shell/main_screen.h"

#include <cstdint>
#include <initializer_list>

#include "platform/console.h"
#include "platform/pc_keys.h"
#include "strings/counted_string.h"

namespace shell {

namespace {

using strings::String;

constexpr std::uint8_t kSingleLine = 6;
constexpr std::uint8_t kTitleBarAttr = 0x4E;
constexpr std::uint8_t kMenuAttr = 0x17;
constexpr std::uint8_t kInfoAttr = 0x31;
constexpr std::uint8_t kModemAttr = 0x07;
constexpr std::uint8_t kNoticeAttr = 0x1F;
constexpr std::uint8_t kPromptAttr = 0x17;
constexpr std::int16_t kDotsAnimation = 1;

// Both are code page 437 bytes, the form a screen cell holds, so they are written as they are,
// without a String.
constexpr std::uint8_t kTitleLeft = 0xB4;   // ┤
constexpr std::uint8_t kTitleRight = 0xC3;  // ├

// The coordinates are those of the inside, and the frame lies one cell further out: the menu's 3,
// 6, 30, 17 puts its frame on columns 2 to 31 and rows 5 to 18. Afterwards the inside is the
// console window and attr the text attribute.
void Panel(screen::Toolkit& ui, int left, int top, int right, int bottom, std::uint8_t attr) {
  screen::DrawWindow(ui, static_cast<std::int16_t>(left), static_cast<std::int16_t>(top),
                     static_cast<std::int16_t>(right), static_cast<std::int16_t>(bottom),
                     kSingleLine, attr, attr, 0, 1, 0);
}

// The title text starts at column x of the frame line y, between ┤ and ├ in
// the window's attribute.
void WriteTitle(platform::Console& c, int x, int y, const String& title,
                std::uint8_t window_attr, std::uint8_t title_attr) {
  // The cell before x is for ┤: with x = 5, " Menü " has ┤ on column 4, its six characters on 5 to
  // 10 and ├ on 11.
  c.GotoXY(x - 1, y);
  c.SetTextAttr(window_attr);
  c.Write(kTitleLeft);
  c.SetTextAttr(title_attr);
  c.Write(title.view());
  c.SetTextAttr(window_attr);
  c.Write(kTitleRight);
}

// A message window over the screen, which waits for Enter and puts the
// screen back as it was.
void ShowNotice(screen::Toolkit& ui, int top, int bottom, std::initializer_list<String> rows) {
  platform::Console& c = ui.machine.console;
  screen::SaveScreen(ui);
  screen::DrawWindow(ui, 18, static_cast<std::int16_t>(top), 62,
                     static_cast<std::int16_t>(bottom), kSingleLine, kNoticeAttr, kNoticeAttr, 0,
                     1, 1);
  for (const String& row : rows) {
    c.Write(row.view());
    c.WriteLn();
  }
  c.SetTextAttr(kPromptAttr);
  c.Write(" Mit ENTER geht es weiter ... ");
  screen::HideCursor(ui);
  screen::AwaitKey(ui, platform::pc_key::kEnter, c.TextAttr(), kDotsAnimation);
  screen::ShowCursor(ui);
  screen::RestoreScreen(ui);
}

}  // namespace

void DrawTitleBar(screen::Toolkit& ui) { Panel(ui, 3, 2, 78, 2, kTitleBarAttr); }
void DrawMenuWindow(screen::Toolkit& ui) { Panel(ui, 3, 6, 30, 17, kMenuAttr); }
void DrawInfoPanel(screen::Toolkit& ui) { Panel(ui, 35, 6, 78, 17, kInfoAttr); }
void DrawModemWindow(screen::Toolkit& ui) { Panel(ui, 3, 21, 78, 24, kModemAttr); }

void WriteWindowTitles(screen::Toolkit& ui) {
  platform::Console& c = ui.machine.console;
  const std::uint8_t attr = c.TextAttr();
  // The titles sit on frame lines, outside the window insides, and GotoXY counts from the window's
  // corner. The whole screen stays selected; the attribute is put back at the end.
  c.SetWindow(1, 1, platform::Console::kColumns, platform::Console::kRows);
  WriteTitle(c, 5, 5, u8" Menü ", kMenuAttr, 0x71);
  WriteTitle(c, 37, 5, u8" Informationen ", kInfoAttr, 0x13);
  WriteTitle(c, 5, 20, u8" Modemfenster ", kModemAttr, 0x70);
  c.SetTextAttr(attr);
}

// Draws nothing and homes the cursor. The numbers have to match those in DrawMenuWindow, or text
// would run over the frame.
void SelectMenuWindow(screen::Toolkit& ui) {
  platform::Console& c = ui.machine.console;
  c.SetWindow(3, 6, 30, 17);
  c.SetTextAttr(kMenuAttr);
}

void SelectModemWindow(screen::Toolkit& ui) {
  platform::Console& c = ui.machine.console;
  c.SetWindow(3, 21, 78, 24);
  c.SetTextAttr(kModemAttr);
}

void KeepModemWindow(screen::Toolkit& ui, ModemWindowImage& image) {
  const platform::Console& c = ui.machine.console;
  if (c.WindowLeft() != 3 || c.WindowTop() != 21 || c.WindowRight() != 78 || c.WindowBottom() != 24) {
    return;
  }
  for (int y = 0; y < ModemWindowImage::kRows; ++y) {
    for (int x = 0; x < ModemWindowImage::kColumns; ++x) image.cells[y][x] = c.CellAt(3 + x, 21 + y);
  }
  image.kept = true;
}

void PutBackModemWindow(screen::Toolkit& ui, const ModemWindowImage& image) {
  if (!image.kept) return;
  platform::Console& c = ui.machine.console;
  for (int y = 0; y < ModemWindowImage::kRows; ++y) {
    for (int x = 0; x < ModemWindowImage::kColumns; ++x) c.PutCell(3 + x, 21 + y, image.cells[y][x]);
  }
}

void ShowNotProgrammedNotice(screen::Toolkit& ui) {
  ShowNotice(ui, 10, 15,
             {u8" Diese Funktion ist noch nicht programmiert.",
              u8" Bitte haben Sie Verständnis, daß alles neu",
              u8" programmiert werden muß und sich dadurch",
              u8" einzelne Funktionen in dieser Version noch",
              u8" nicht benutzen lassen ! Vielen Dank. "});
}

void ShowNoPhoneBookNotice(screen::Toolkit& ui) {
  ShowNotice(ui, 11, 14,
             {u8" Leider kann kein Telefonbuch gefunden oder",
              u8" erstellt werden. Daher ist dieser Menü-",
              u8" punkt nicht verfügbar."});
}

}  // namespace shell
