// The dialler's main screen: four single-line windows drawn at once,
// cleared and without shadow, the titles on their top frame lines, the
// selection of the menu and modem windows, and the two notices.
#include "mainscreen/main_screen.h"

#include <cstdint>
#include <initializer_list>
#include <string>

#include "machine/console.h"
#include "machine/pc_keys.h"
#include "strings/counted_string.h"

namespace mainscreen {

namespace {

using strings::String;

constexpr std::uint8_t kTitleBarAttr = 0x4E;
constexpr std::uint8_t kMenuAttr = 0x17;
constexpr std::uint8_t kInfoAttr = 0x31;
constexpr std::uint8_t kModemAttr = 0x07;
constexpr std::uint8_t kNoticeAttr = 0x1F;
constexpr std::uint8_t kPromptAttr = 0x17;
constexpr std::int16_t kDotsAnimation = 1;

constexpr std::uint8_t kTitleLeft = 0xB4;   // ┤
constexpr std::uint8_t kTitleRight = 0xC3;  // ├

// The inside of each window of the main screen, in screen columns and rows;
// the frame goes round it.
struct Area {
  std::int16_t left, top, right, bottom;
};
constexpr Area kTitleBarArea{3, 2, 78, 2};
constexpr Area kMenuArea{3, 6, 30, 17};
constexpr Area kInfoArea{35, 6, 78, 17};
constexpr Area kModemArea{3, 21, 78, 24};
static_assert(kModemArea.right - kModemArea.left + 1 == ModemWindowImage::kColumns &&
              kModemArea.bottom - kModemArea.top + 1 == ModemWindowImage::kRows);

void Panel(screen::Toolkit& ui, const Area& a, std::uint8_t attr) {
  screen::DrawWindow(ui, {.left = a.left, .top = a.top, .right = a.right, .bottom = a.bottom,
                          .inside_attr = attr, .frame_attr = attr});
}

void Select(platform::Console& c, const Area& a, std::uint8_t attr) {
  c.SetWindow(a.left, a.top, a.right, a.bottom);
  c.SetTextAttr(attr);
}

// The title sits in the upper frame line, its text two columns in from the
// window's left edge, between ┤ and ├ in the window's attribute.
void WriteTitle(platform::Console& c, const Area& a, const String& title,
                std::uint8_t window_attr, std::uint8_t title_attr) {
  c.GotoXY(a.left + 1, a.top - 1);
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
  screen::DrawWindow(ui, {.left = 18,
                          .top = static_cast<std::int16_t>(top),
                          .right = 62,
                          .bottom = static_cast<std::int16_t>(bottom),
                          .inside_attr = kNoticeAttr,
                          .frame_attr = kNoticeAttr,
                          .shadow = true});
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

void DrawTitleBar(screen::Toolkit& ui) { Panel(ui, kTitleBarArea, kTitleBarAttr); }
void DrawMenuWindow(screen::Toolkit& ui) { Panel(ui, kMenuArea, kMenuAttr); }
void DrawInfoPanel(screen::Toolkit& ui) { Panel(ui, kInfoArea, kInfoAttr); }
void DrawModemWindow(screen::Toolkit& ui) { Panel(ui, kModemArea, kModemAttr); }

void WriteWindowTitles(screen::Toolkit& ui) {
  platform::Console& c = ui.machine.console;
  const std::uint8_t attr = c.TextAttr();
  c.SetWindow(1, 1, platform::Console::kColumns, platform::Console::kRows);
  WriteTitle(c, kMenuArea, u8" Menü ", kMenuAttr, 0x71);
  WriteTitle(c, kInfoArea, u8" Informationen ", kInfoAttr, 0x13);
  WriteTitle(c, kModemArea, u8" Modemfenster ", kModemAttr, 0x70);
  c.SetTextAttr(attr);
}

void SelectMenuWindow(screen::Toolkit& ui) { Select(ui.machine.console, kMenuArea, kMenuAttr); }
void SelectInfoPanel(screen::Toolkit& ui) { Select(ui.machine.console, kInfoArea, kInfoAttr); }
void SelectModemWindow(screen::Toolkit& ui) { Select(ui.machine.console, kModemArea, kModemAttr); }

void KeepModemWindow(screen::Toolkit& ui, ModemWindowImage& image) {
  const platform::Console& c = ui.machine.console;
  const Area& a = kModemArea;
  if (c.WindowLeft() != a.left || c.WindowTop() != a.top || c.WindowRight() != a.right ||
      c.WindowBottom() != a.bottom) {
    return;
  }
  for (int y = 0; y < ModemWindowImage::kRows; ++y) {
    for (int x = 0; x < ModemWindowImage::kColumns; ++x) image.cells[y][x] = c.CellAt(a.left + x, a.top + y);
  }
  image.kept = true;
}

void PutBackModemWindow(screen::Toolkit& ui, const ModemWindowImage& image) {
  if (!image.kept) return;
  platform::Console& c = ui.machine.console;
  for (int y = 0; y < ModemWindowImage::kRows; ++y) {
    for (int x = 0; x < ModemWindowImage::kColumns; ++x) {
      c.PutCell(kModemArea.left + x, kModemArea.top + y, image.cells[y][x]);
    }
  }
}

void StartInModemWindow(screen::Toolkit& ui, ModemWindowImage& kept) {
  SelectModemWindow(ui);
  ui.machine.console.ClrScr();
  kept.kept = false;
}

// Each line ends where it is written.  The countdown goes back to the
// start of its line every second, and the line of a call that went
// through starts there too, over the modem's bytes in debug mode; the line
// of a failure comes after an empty line (or the end of the bytes).
void ModemWindow::Step(std::string_view line) {
  ui_.machine.console.Write(line);
  ui_.machine.console.WriteLn();
}

void ModemWindow::Countdown(std::string_view line) {
  ui_.machine.console.Write("\r" + std::string(line));
}

void ModemWindow::CountdownOver() { ui_.machine.console.WriteLn(); }

void ModemWindow::ModemByte(std::uint8_t byte) { ui_.machine.console.Write(byte); }

void ModemWindow::Succeeded(std::string_view line) { Step("\r" + std::string(line)); }

void ModemWindow::Failed(std::string_view line) {
  ui_.machine.console.WriteLn();
  Step(line);
}

void ModemWindow::Refused(std::string_view line) { Step(line); }

void ModemWindow::PortNotHad(std::string_view reason) {
  if (ShowPortNotHad) Step(reason);
}

void ModemWindow::CallEnded() { KeepModemWindow(ui_, kept_); }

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

void ShowEntryGoneNotice(screen::Toolkit& ui) {
  ShowNotice(ui, 12, 13, {u8" Datensatz inzwischen geändert oder gelöscht"});
}

}  // namespace mainscreen
