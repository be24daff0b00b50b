// The usage screen of the dialler: a box in the lower half of the screen
// that shows the two command-line forms and stays when the program ends.
#include <iterator>

#include "shell/dialler.h"
#include "strings/strings.h"

namespace shell {

namespace {

using strings::String;

struct UsageRow {
  std::uint8_t attr;  // 0: the box's own attribute
  const char8_t* text;
};

// Row 1 is the version line; it is made at run time.
constexpr UsageRow kUsageRows[] = {
    {0x00, u8""},
    {0x7F, u8" Nachricht verschicken :"},
    {0x00, u8" PiepOmat /Sscallnummer /Nnachricht"},
    {0x00, u8" z.B. : PiepOmat /S1234567 /N123456789012345"},
    {0x00, u8""},
    {0x7F, u8" Scall aktivieren :"},
    {0x00, u8" PiepOmat /Ppostleitzahl"},
    {0x00, u8" z.B. : PiepOmat /P81009"},
    {0x00, u8""},
    {0x00, u8" oder : PiepOmat  für das Menü"},
};

// A row in an attribute of its own; the box's attribute comes back after it.
void WriteRowIn(platform::Console& c, std::uint8_t attr, const String& text) {
  const std::uint8_t remembered = c.TextAttr();
  c.SetTextAttr(attr);
  c.Write(text.view());
  c.SetTextAttr(remembered);
}

}  // namespace

void ShowUsage(Dialler& p) {
  platform::Console& c = p.machine.console;
  // Whatever the shell showed moves up out of the way; the box takes the
  // lower half of the screen.
  c.WriteLn();
  c.SetWindow(1, 1, 80, 25);
  c.GotoXY(1, 1);
  for (int i = 0; i < 14; ++i) c.DelLine();

  screen::DrawWindow(p.ui, {.left = 3, .top = 13, .right = 54, .bottom = 23,
                            .style = 1, .inside_attr = 0x78, .frame_attr = 0x78, .opening = 1});

  WriteRowIn(c, 0x70, VersionTitle());
  for (const UsageRow& row : kUsageRows) {
    c.WriteLn();
    if (row.attr != 0) {
      WriteRowIn(c, row.attr, String(row.text));
    } else {
      c.Write(String(row.text).view());
    }
  }

  c.SetWindow(1, 1, 80, 25);
  c.GotoXY(1, 25);
}

}  // namespace shell
