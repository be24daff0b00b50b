// Turns what a terminal sends into the PC keyboard's codes: characters
// become their CP437 byte, keys without a character become 0 followed by the
// PC scan code.  Input comes either as curses results (a character or a
// KEY_* code from get_wch) or as raw terminal bytes (UTF-8 and escape
// sequences), so one decoder serves the curses keyboard and a terminal read
// without curses.  Escape sequences that curses did not decode are parsed
// here; an unknown one is swallowed whole, never delivered as letters.
// ESC followed by anything that starts no sequence is the Esc key and then
// that key: the programs have no Alt key, and a fast "ESC 7" in a field
// must empty it and type the 7.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The keys a terminal can report that have no character of their own.
enum class PcKey : std::uint8_t {
  kUp, kDown, kRight, kLeft, kHome, kEnd, kPgUp, kPgDn, kIns, kDel, kCenter,
  kF1, kF2, kF3, kF4, kF5, kF6, kF7, kF8, kF9, kF10, kF11, kF12,
};

enum class KeyModifier : std::uint8_t { kNone, kShift, kCtrl, kAlt };

// The PC scan code of a key with a modifier, or -1 when the PC keyboard
// has no code for that combination.
int ScanCode(PcKey key, KeyModifier modifier);

class KeyDecoder {
 public:
  // lone_esc_quiet_ms: how long input must be quiet before an ESC counts as
  // the Esc key rather than the start of a sequence.  Curses has waited its
  // ESCDELAY already (0 here); a raw terminal read needs the delay itself.
  explicit KeyDecoder(int lone_esc_quiet_ms = 0) : lone_esc_quiet_ms_(lone_esc_quiet_ms) {}

  // Registers a curses key code handed out at run time (the extended codes
  // for Ctrl-Left and the like).
  void MapKeyCode(int code, PcKey key, KeyModifier modifier);
  // Registers a curses key code whose terminal sequence is a keypad key in
  // application mode (ESC O p .. ESC O y for the digits, ESC O k for +, ...):
  // the code then gives that key's character, as the PC keypad does with
  // Num Lock on.  False when the sequence is no such key.
  bool MapKeypadSequence(int code, std::string_view sequence);

  // One character as curses delivered it (get_wch returned OK).
  void FeedChar(char32_t c, std::string& out);
  // One KEY_* code (get_wch returned KEY_CODE_YES).
  void FeedKeyCode(int code, std::string& out);
  // One raw byte from the terminal: UTF-8 is assembled here.
  void FeedByte(std::uint8_t b, std::string& out);
  // No input has come for quiet_ms: a lone ESC becomes the Esc key, a
  // sequence cut off in the middle is dropped after a longer pause.
  void InputPaused(int quiet_ms, std::string& out);

  // True while an ESC or a sequence waits for its rest.
  bool Pending() const { return state_ != State::kGround || utf8_need_ > 0; }
  // While Pending: the pauses after the last input at which InputPaused
  // decides, the lone ESC first, then the cut-off sequence.
  int lone_esc_quiet_ms() const { return lone_esc_quiet_ms_; }
  // An ESC waits to be told whether it stands alone.
  bool EscPending() const { return state_ == State::kEsc; }

  static constexpr int kBrokenSequenceMs = 100;

 private:
  enum class State { kGround, kEsc, kCsi, kCsiLinux, kSs3, kSwallow };

  void Emit(PcKey key, KeyModifier modifier, std::string& out);
  void Ground(char32_t c, std::string& out);
  void FinishCsi(char32_t final_byte, std::string& out);
  void FinishSs3(char32_t final_byte, std::string& out);
  KeyModifier ModifierParam(std::size_t index) const;

  int lone_esc_quiet_ms_;
  State state_ = State::kGround;
  std::string params_;  // parameter and intermediate bytes of a CSI/SS3
  std::map<int, std::pair<PcKey, KeyModifier>> extra_codes_;
  std::map<int, char> keypad_codes_;
  char32_t utf8_cp_ = 0;
  int utf8_need_ = 0;
};

}  // namespace platform
