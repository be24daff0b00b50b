// The text-screen toolkit shared by both programs: framed windows with
// shadows and the explode animation, the animated key wait, the one screen
// save slot and the cursor shape, and the line input.
#pragma once

#include <cstdint>

#include "machine/machine.h"
#include "strings/counted_string.h"

namespace screen {

using strings::String;

// ---- Screen save slot ---------------------------------------------------------

struct ScreenSlot {
  std::uint32_t VideoMemory = 0;   // B800:0000 or B000:0000, as segment:offset
  std::uint8_t* Image = nullptr;   // 4000 bytes on the heap while Saved
  std::uint8_t CursorColumn = 0;
  std::uint8_t CursorRow = 0;
  std::uint8_t Attribute = 0;
  std::uint8_t Saved = 0;
};

// The toolkit's state for one run of a program.
struct Toolkit {
  explicit Toolkit(platform::Machine& m) : machine(m) {}
  ~Toolkit();
  Toolkit(const Toolkit&) = delete;
  Toolkit& operator=(const Toolkit&) = delete;

  platform::Machine& machine;
  ScreenSlot slot;
  // Lets tests make SaveScreen meet an exhausted heap.
  bool fail_next_allocation = false;
};

// ---- Framed windows -----------------------------------------------------------

// Frame descriptions, clockwise from the top-left corner, CP437 codes.
extern const std::uint8_t FrameStyles[15][8];

// The single line, the style of nearly every window of both programs; a
// style number outside the table draws it too.
inline constexpr std::uint8_t kSingleLineStyle = 6;

// A window for DrawWindow: its inside in screen columns and rows (the frame
// goes round it), its look and how it comes up.
struct WindowFrame {
  std::int16_t left = 1, top = 1, right = 80, bottom = 25;
  std::uint8_t style = kSingleLineStyle;  // a row of FrameStyles
  std::uint8_t inside_attr = 0;           // 0: the current text attribute
  std::uint8_t frame_attr = 0;
  std::uint8_t opening = 0;       // 0 at once, 1 growing from the centre; any other: nothing is drawn
  std::uint8_t clear_inside = 1;  // only 1 clears the inside
  bool shadow = false;            // shaded cells below and to the right
};

// Draws the window and leaves its inside as the text window, in its
// inside attribute, the cursor at the top left.
void DrawWindow(Toolkit& ui, const WindowFrame& frame);
void AwaitKey(Toolkit& ui, std::uint8_t Key, std::int16_t Colour, std::int16_t Kind);

// ---- Screen save and restore --------------------------------------------------

void SaveScreen(Toolkit& ui);
void RestoreScreen(Toolkit& ui);
void HideCursor(Toolkit& ui);
void ShowCursor(Toolkit& ui);

// ---- Line input ---------------------------------------------------------------

struct CharSet {
  std::uint8_t bits[32] = {};
  constexpr bool Contains(std::uint8_t c) const { return (bits[c / 8] >> (c % 8)) & 1; }
  constexpr void Add(std::uint8_t c) { bits[c / 8] = static_cast<std::uint8_t>(bits[c / 8] | (1 << (c % 8))); }
  static constexpr CharSet Range(std::uint8_t from, std::uint8_t to) {
    CharSet s;
    for (int c = from; c <= to; ++c) s.Add(static_cast<std::uint8_t>(c));
    return s;
  }
};

extern const CharSet DigitSet;  // 30h..39h
extern const CharSet TextSet;   // 32..255

// The single-line input field.  Masked shows one "*" for each character of
// the text instead of the character (the setup program's PIN field).
String EditLine(Toolkit& ui, std::uint8_t Column, std::uint8_t Row, std::uint8_t MaxLength,
                const String& Initial, const CharSet& Allowed, std::uint8_t UpperCaseInput,
                std::uint8_t Filler, bool Masked = false);

}  // namespace screen
