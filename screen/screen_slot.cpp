// The one screen save slot and the cursor shape.
//
// The slot holds one 4000-byte copy of the text page, taken straight from
// video memory, with the cursor and the attribute.  It is the only heap
// block of the programs; when the heap cannot give it, the dialog still
// opens over the unsaved screen and its restore clears only its window.
#include <cstring>
#include <new>

#include "machine/console.h"
#include "screen/toolkit.h"

namespace screen {

namespace {

constexpr std::uint32_t kColourPage = 0xB8000000;      // B800h:0000h
constexpr std::uint32_t kMonochromePage = 0xB0000000;  // B000h:0000h
constexpr std::uint8_t kMonochromeMode = 7;
constexpr std::size_t kImageBytes = platform::Console::kPageBytes;

void ReleaseImage(ScreenSlot& slot) {
  delete[] slot.Image;
  slot.Image = nullptr;
  slot.Saved = 0;
}

}  // namespace

Toolkit::~Toolkit() { ReleaseImage(slot); }

void SaveScreen(Toolkit& ui) {
  platform::Machine& m = ui.machine;
  platform::Console& c = m.console;
  ScreenSlot& slot = ui.slot;

  // No caller saves twice without restoring; should it happen, the newer
  // screen replaces the older one rather than leaking its block.
  if (slot.Saved == 1) ReleaseImage(slot);

  slot.CursorColumn = static_cast<std::uint8_t>(c.WhereX());
  slot.CursorRow = static_cast<std::uint8_t>(c.WhereY());
  slot.Attribute = c.TextAttr();
  slot.VideoMemory = c.video_mode == kMonochromeMode ? kMonochromePage : kColourPage;

  std::uint8_t* block = nullptr;
  if (ui.fail_next_allocation) {
    ui.fail_next_allocation = false;
  } else {
    block = new (std::nothrow) std::uint8_t[kImageBytes];
  }

  if (block != nullptr) {
    // Both adapters' pages are the console's one page here; VideoMemory
    // records which one the BIOS mode names.
    std::memcpy(block, c.VideoMemory(), kImageBytes);
    slot.Image = block;
    slot.Saved = 1;
    return;
  }

  c.Write("Can`t allocate memory for screen image");
  c.WriteLn();
  m.ReadKey();
  slot.Saved = 0;
}

void RestoreScreen(Toolkit& ui) {
  platform::Console& c = ui.machine.console;
  ScreenSlot& slot = ui.slot;
  if (slot.Saved != 1) {
    c.ClrScr();
    return;
  }
  std::memcpy(c.VideoMemory(), slot.Image, kImageBytes);
  ReleaseImage(slot);
  c.SetWindow(1, 1, platform::Console::kColumns, platform::Console::kRows);
  c.SetTextAttr(slot.Attribute);
  c.GotoXY(slot.CursorColumn, slot.CursorRow);
}

// Bit 5 of the start scan line switches the cursor off and leaves its scan
// lines as they are; there is one display page.
void HideCursor(Toolkit& ui) {
  platform::Console& c = ui.machine.console;
  c.cursor_start = static_cast<std::uint8_t>(c.cursor_start | 0x20);
}

void ShowCursor(Toolkit& ui) {
  platform::Console& c = ui.machine.console;
  c.cursor_start = static_cast<std::uint8_t>(c.cursor_start & 0x1F);
}

}  // namespace screen
