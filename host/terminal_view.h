// The console on a terminal, drawn with ncursesw: CP437 glyphs as Unicode,
// PC attributes as 16 colours (bold for the bright ones where the terminal
// has 8), blink, the cursor shown or hidden by its shape.  Only cells that
// changed since the last frame are written.  At the end the final page
// stays on the terminal's normal screen with the shell's cursor where the
// console's cursor stood, and the terminal's modes are as they were.
#pragma once

#include <termios.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "machine/machine.h"

struct screen;

namespace platform {

// How PC attributes become terminal colours.
enum class ColourMode { kNone, k8, k16 };

// The colour pair of an attribute's colours (blink aside).  Pair 0 is 07h,
// the terminal's default colours, so the common case needs no pair at all;
// the XOR puts 07h there and keeps every pair within 64 (8 colours) or 128.
int ColourPair(std::uint8_t attr, ColourMode mode);
// The SGR sequence for an attribute on a plain ANSI terminal ("\x1b[0m"
// for 07h), used to leave the final page on the normal screen.
std::string AttributeSgr(std::uint8_t attr, ColourMode mode);

class TerminalView : public View {
 public:
  // Starts curses on the terminal of standard output; nullptr when there
  // is no usable terminal description (unknown TERM).
  static std::unique_ptr<TerminalView> Open();
  ~TerminalView() override;

  void Refresh(const Console& console) override;
  void Show(const Console& console) override;
  void Finish(const Console& console) override;
  void BrokenOff() override { broken_off_ = true; }
  std::int64_t HeldFrameDueMs() const override;

  bool Active() const { return !finished_; }
  ColourMode colour_mode() const { return colour_mode_; }

  // Frames closer together than this are held back (a loop that writes
  // fast would otherwise flood the terminal); Show draws at once.
  static constexpr int kMinFrameMs = 15;

 private:
  TerminalView() = default;
  void Update(const Console& console, bool forced);
  void Draw(const Console& console, bool everything);
  void LeaveFinalPage(const Console& console);
  void GiveBackScrollRegion();
  static std::string ScrollRegionGiveBack();
  static int TerminalRows();
  void DrawTooSmallNotice();
  void AppendPageRow(std::string& out, const Console& console, int y, int cols) const;

  screen* screen_ = nullptr;
  termios saved_modes_{};
  bool have_saved_modes_ = false;
  ColourMode colour_mode_ = ColourMode::kNone;
  bool alternate_screen_ = false;
  bool finished_ = false;
  bool broken_off_ = false;

  // The frame on the terminal now.
  std::array<std::uint8_t, Console::kPageBytes> shown_{};
  bool shown_valid_ = false;
  int shown_cursor_x_ = -1, shown_cursor_y_ = -1;
  int shown_cursor_visible_ = -1;
  int bells_rung_ = 0;
  std::int64_t last_frame_ms_ = 0;
  bool held_back_ = false;  // the console changed since the frame shown
};

}  // namespace platform
