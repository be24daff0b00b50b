#include "host/key_decoder.h"

#define NCURSES_WIDECHAR 1
#include <curses.h>

#include "machine/cp437.h"
#include "machine/pc_keys.h"

namespace platform {

namespace {

namespace pc_key = platform::pc_key;

// PC scan codes by modifier: plain, Shift, Ctrl, Alt (enhanced keyboard).
// Shifted cursor keys give the plain code, as with Num Lock off.
struct ScanRow {
  PcKey key;
  std::int16_t code[4];
};

constexpr ScanRow kScanCodes[] = {
    {PcKey::kUp, {pc_key::kUp, pc_key::kUp, 0x8D, 0x98}},
    {PcKey::kDown, {pc_key::kDown, pc_key::kDown, 0x91, 0xA0}},
    {PcKey::kRight, {pc_key::kRight, pc_key::kRight, 0x74, 0x9D}},
    {PcKey::kLeft, {pc_key::kLeft, pc_key::kLeft, 0x73, 0x9B}},
    {PcKey::kHome, {pc_key::kHome, pc_key::kHome, 0x77, 0x97}},
    {PcKey::kEnd, {pc_key::kEnd, pc_key::kEnd, 0x75, 0x9F}},
    {PcKey::kPgUp, {pc_key::kPgUp, pc_key::kPgUp, 0x84, 0x99}},
    {PcKey::kPgDn, {pc_key::kPgDn, pc_key::kPgDn, 0x76, 0xA1}},
    {PcKey::kIns, {pc_key::kIns, pc_key::kIns, 0x92, 0xA2}},
    {PcKey::kDel, {pc_key::kDel, pc_key::kDel, 0x93, 0xA3}},
    {PcKey::kCenter, {pc_key::kCenter, pc_key::kCenter, 0x8F, -1}},
    {PcKey::kF1, {0x3B, 0x54, 0x5E, 0x68}},     {PcKey::kF2, {0x3C, 0x55, 0x5F, 0x69}},
    {PcKey::kF3, {0x3D, 0x56, 0x60, 0x6A}},     {PcKey::kF4, {0x3E, 0x57, 0x61, 0x6B}},
    {PcKey::kF5, {0x3F, 0x58, 0x62, 0x6C}},     {PcKey::kF6, {0x40, 0x59, 0x63, 0x6D}},
    {PcKey::kF7, {0x41, 0x5A, 0x64, 0x6E}},     {PcKey::kF8, {0x42, 0x5B, 0x65, 0x6F}},
    {PcKey::kF9, {0x43, 0x5C, 0x66, 0x70}},     {PcKey::kF10, {0x44, 0x5D, 0x67, 0x71}},
    {PcKey::kF11, {0x85, 0x87, 0x89, 0x8B}},    {PcKey::kF12, {0x86, 0x88, 0x8A, 0x8C}},
};

// curses key codes with a fixed number.
struct CursesRow {
  int code;
  PcKey key;
  KeyModifier modifier;
};

constexpr CursesRow kCursesKeys[] = {
    {KEY_UP, PcKey::kUp, KeyModifier::kNone},         {KEY_DOWN, PcKey::kDown, KeyModifier::kNone},
    {KEY_RIGHT, PcKey::kRight, KeyModifier::kNone},   {KEY_LEFT, PcKey::kLeft, KeyModifier::kNone},
    {KEY_HOME, PcKey::kHome, KeyModifier::kNone},     {KEY_END, PcKey::kEnd, KeyModifier::kNone},
    {KEY_PPAGE, PcKey::kPgUp, KeyModifier::kNone},    {KEY_NPAGE, PcKey::kPgDn, KeyModifier::kNone},
    {KEY_IC, PcKey::kIns, KeyModifier::kNone},        {KEY_DC, PcKey::kDel, KeyModifier::kNone},
    {KEY_B2, PcKey::kCenter, KeyModifier::kNone},     {KEY_A1, PcKey::kHome, KeyModifier::kNone},
    {KEY_A3, PcKey::kPgUp, KeyModifier::kNone},       {KEY_C1, PcKey::kEnd, KeyModifier::kNone},
    {KEY_C3, PcKey::kPgDn, KeyModifier::kNone},       {KEY_SR, PcKey::kUp, KeyModifier::kShift},
    {KEY_SF, PcKey::kDown, KeyModifier::kShift},      {KEY_SRIGHT, PcKey::kRight, KeyModifier::kShift},
    {KEY_SLEFT, PcKey::kLeft, KeyModifier::kShift},   {KEY_SHOME, PcKey::kHome, KeyModifier::kShift},
    {KEY_SEND, PcKey::kEnd, KeyModifier::kShift},     {KEY_SPREVIOUS, PcKey::kPgUp, KeyModifier::kShift},
    {KEY_SNEXT, PcKey::kPgDn, KeyModifier::kShift},   {KEY_SIC, PcKey::kIns, KeyModifier::kShift},
    {KEY_SDC, PcKey::kDel, KeyModifier::kShift},
};

// The final byte of a CSI sequence without a number, or with the modifier
// as its second parameter (ESC [ 1 ; 5 D).
struct FinalRow {
  char final_byte;
  PcKey key;
};

constexpr FinalRow kCsiFinals[] = {
    {'A', PcKey::kUp},  {'B', PcKey::kDown}, {'C', PcKey::kRight}, {'D', PcKey::kLeft},
    {'H', PcKey::kHome}, {'F', PcKey::kEnd}, {'E', PcKey::kCenter}, {'G', PcKey::kCenter},
    {'P', PcKey::kF1},  {'Q', PcKey::kF2},   {'R', PcKey::kF3},    {'S', PcKey::kF4},
};

// ESC [ n ~ (VT220 and xterm editing and function keys; 7/8 are rxvt's
// Home/End).
struct TildeRow {
  int number;
  PcKey key;
};

constexpr TildeRow kCsiTilde[] = {
    {1, PcKey::kHome},  {2, PcKey::kIns},   {3, PcKey::kDel},   {4, PcKey::kEnd},
    {5, PcKey::kPgUp},  {6, PcKey::kPgDn},  {7, PcKey::kHome},  {8, PcKey::kEnd},
    {11, PcKey::kF1},   {12, PcKey::kF2},   {13, PcKey::kF3},   {14, PcKey::kF4},
    {15, PcKey::kF5},   {17, PcKey::kF6},   {18, PcKey::kF7},   {19, PcKey::kF8},
    {20, PcKey::kF9},   {21, PcKey::kF10},  {23, PcKey::kF11},  {24, PcKey::kF12},
};

// The Linux console's F1-F5: ESC [ [ A .. ESC [ [ E.
constexpr PcKey kLinuxConsoleF[] = {PcKey::kF1, PcKey::kF2, PcKey::kF3, PcKey::kF4, PcKey::kF5};

// Keypad keys in application mode (ESC O p .. ESC O y and friends) send
// their character.
struct Ss3CharRow {
  char final_byte;
  char ch;
};

constexpr Ss3CharRow kSs3Chars[] = {
    {'M', '\r'}, {'j', '*'}, {'k', '+'}, {'l', ','}, {'m', '-'}, {'n', '.'}, {'o', '/'},
    {'p', '0'},  {'q', '1'}, {'r', '2'}, {'s', '3'}, {'t', '4'}, {'u', '5'}, {'v', '6'},
    {'w', '7'},  {'x', '8'}, {'y', '9'}, {'X', '='},
};

void EmitScan(int scan, std::string& out) {
  out.push_back(static_cast<char>(pc_key::kExtended));
  out.push_back(static_cast<char>(scan));
}

}  // namespace

int ScanCode(PcKey key, KeyModifier modifier) {
  for (const ScanRow& row : kScanCodes) {
    if (row.key == key) return row.code[static_cast<int>(modifier)];
  }
  return -1;
}

void KeyDecoder::MapKeyCode(int code, PcKey key, KeyModifier modifier) {
  extra_codes_[code] = {key, modifier};
}

bool KeyDecoder::MapKeypadSequence(int code, std::string_view sequence) {
  if (sequence.size() != 3 || sequence[0] != '\x1b' || sequence[1] != 'O') return false;
  for (const Ss3CharRow& row : kSs3Chars) {
    if (row.final_byte == sequence[2]) {
      keypad_codes_[code] = row.ch;
      return true;
    }
  }
  return false;
}

void KeyDecoder::Emit(PcKey key, KeyModifier modifier, std::string& out) {
  int scan = ScanCode(key, modifier);
  if (scan < 0) scan = ScanCode(key, KeyModifier::kNone);
  EmitScan(scan, out);
}

void KeyDecoder::Ground(char32_t c, std::string& out) {
  switch (c) {
    case 0x1B:
      state_ = State::kEsc;
      return;
    case 0x7F:  // the Backspace key of most terminals
      out.push_back('\x08');
      return;
    case 0x00:  // Ctrl-@ (Ctrl-Space): a lone 0 would swallow the next key
      EmitScan(0x03, out);
      return;
    default:
      break;
  }
  int b = UnicodeToCp437(c);
  if (b < 0) return;  // no CP437 byte for it: the PC keyboard could not type it
  out.push_back(static_cast<char>(b));
}

void KeyDecoder::FeedChar(char32_t c, std::string& out) {
  switch (state_) {
    case State::kGround:
      Ground(c, out);
      return;
    case State::kEsc:
      if (c == '[') {
        state_ = State::kCsi;
        params_.clear();
        return;
      }
      if (c == 'O') {
        state_ = State::kSs3;
        params_.clear();
        return;
      }
      if (c == 0x1B) {  // Esc pressed twice
        out.push_back('\x1B');
        return;
      }
      // ESC and a key that starts no sequence, come in one read (keys
      // bunched over a slow link, or typed fast): the Esc key, then that
      // key.  The programs have no use for Alt, and an ESC that clears a
      // field must not swallow the digit typed after it.
      state_ = State::kGround;
      out.push_back('\x1B');
      Ground(c, out);
      return;
    case State::kCsi:
      if (params_.empty() && c == '[') {
        state_ = State::kCsiLinux;
        return;
      }
      [[fallthrough]];
    case State::kSs3:
    case State::kSwallow:
      if (c >= 0x20 && c <= 0x3F) {  // parameter and intermediate bytes
        if (state_ != State::kSwallow) {
          params_.push_back(static_cast<char>(c));
          if (params_.size() > 32) state_ = State::kSwallow;
        }
        return;
      }
      if (c >= 0x40 && c <= 0x7E) {
        State was = state_;
        state_ = State::kGround;
        if (was == State::kCsi) FinishCsi(c, out);
        if (was == State::kSs3) FinishSs3(c, out);
        return;
      }
      // Anything else cannot be part of a sequence: the sequence was cut
      // off, drop it and take the character on its own.
      state_ = State::kGround;
      Ground(c, out);
      return;
    case State::kCsiLinux:
      state_ = State::kGround;
      if (c >= 'A' && c <= 'E') Emit(kLinuxConsoleF[c - 'A'], KeyModifier::kNone, out);
      return;
  }
}

KeyModifier KeyDecoder::ModifierParam(std::size_t index) const {
  // xterm's modifier parameter: 1 + (1 Shift, 2 Alt, 4 Ctrl).  Ctrl wins
  // over Alt wins over Shift, as the PC keyboard has one code per key.
  std::size_t start = 0;
  for (std::size_t i = 0; i < index; ++i) {
    start = params_.find(';', start);
    if (start == std::string::npos) return KeyModifier::kNone;
    ++start;
  }
  int value = 0;
  for (std::size_t i = start; i < params_.size() && params_[i] >= '0' && params_[i] <= '9'; ++i) {
    value = value * 10 + (params_[i] - '0');
    if (value > 255) break;
  }
  int bits = value - 1;
  if (bits <= 0) return KeyModifier::kNone;
  if (bits & 4) return KeyModifier::kCtrl;
  if (bits & 2) return KeyModifier::kAlt;
  return KeyModifier::kShift;
}

void KeyDecoder::FinishCsi(char32_t final_byte, std::string& out) {
  bool plain_params = params_.find_first_not_of("0123456789;") == std::string::npos;
  if (!plain_params) return;  // private or intermediate forms: not a key
  if (final_byte == '~') {
    int number = 0;
    for (char c : params_) {
      if (c == ';') break;
      number = number * 10 + (c - '0');
      if (number > 1000) return;
    }
    for (const TildeRow& row : kCsiTilde) {
      if (row.number == number) {
        Emit(row.key, ModifierParam(1), out);
        return;
      }
    }
    return;
  }
  if (final_byte == 'Z' && params_.empty()) {  // Shift-Tab
    EmitScan(0x0F, out);
    return;
  }
  for (const FinalRow& row : kCsiFinals) {
    if (static_cast<char32_t>(row.final_byte) == final_byte) {
      Emit(row.key, ModifierParam(1), out);
      return;
    }
  }
}

void KeyDecoder::FinishSs3(char32_t final_byte, std::string& out) {
  if (params_.find_first_not_of("0123456789;") != std::string::npos) return;
  for (const FinalRow& row : kCsiFinals) {
    if (static_cast<char32_t>(row.final_byte) == final_byte) {
      // Some terminals send the modifier as the only parameter (ESC O 5 D).
      bool only_modifier = !params_.empty() && params_.find(';') == std::string::npos;
      Emit(row.key, ModifierParam(only_modifier ? 0 : 1), out);
      return;
    }
  }
  if (!params_.empty()) return;
  for (const Ss3CharRow& row : kSs3Chars) {
    if (static_cast<char32_t>(row.final_byte) == final_byte) {
      out.push_back(row.ch);
      return;
    }
  }
}

void KeyDecoder::FeedKeyCode(int code, std::string& out) {
  // A key code right after ESC is the Esc key, then that key, as a raw read
  // gives ESC ESC [ D: curses decodes the second sequence on its own.
  if (state_ == State::kEsc) {
    out.push_back('\x1B');
  }
  state_ = State::kGround;  // a sequence cut off by a decoded key: dropped
  // Checked first: curses names some keypad keys after the cursor keys
  // they are with Num Lock off (KEY_A1 for 7 on xterm, for 1 on a VT100).
  if (auto it = keypad_codes_.find(code); it != keypad_codes_.end()) {
    out.push_back(it->second);
    return;
  }
  switch (code) {
    case KEY_BACKSPACE:
      out.push_back('\x08');
      return;
    case KEY_ENTER:
      out.push_back('\r');
      return;
    case KEY_BTAB:
      EmitScan(0x0F, out);
      return;
    default:
      break;
  }
  if (code >= KEY_F(1) && code <= KEY_F(60)) {
    // curses numbers F13-F24 as Shift-F1..F12, F25-F36 Ctrl, F37-F48
    // Ctrl-Shift, F49-F60 Alt.
    int n = code - KEY_F(1);
    static constexpr KeyModifier kByDozen[] = {KeyModifier::kNone, KeyModifier::kShift,
                                               KeyModifier::kCtrl, KeyModifier::kCtrl,
                                               KeyModifier::kAlt};
    auto key = static_cast<PcKey>(static_cast<int>(PcKey::kF1) + n % 12);
    Emit(key, kByDozen[n / 12], out);
    return;
  }
  for (const CursesRow& row : kCursesKeys) {
    if (row.code == code) {
      Emit(row.key, row.modifier, out);
      return;
    }
  }
  if (auto it = extra_codes_.find(code); it != extra_codes_.end()) {
    Emit(it->second.first, it->second.second, out);
    return;
  }
  // KEY_RESIZE, mouse and keys the PC keyboard does not have: nothing.
}

void KeyDecoder::FeedByte(std::uint8_t b, std::string& out) {
  if (utf8_need_ > 0) {
    if ((b & 0xC0) == 0x80) {
      utf8_cp_ = (utf8_cp_ << 6) | (b & 0x3F);
      if (--utf8_need_ == 0) FeedChar(utf8_cp_, out);
      return;
    }
    utf8_need_ = 0;  // broken UTF-8: drop what was gathered
  }
  if (b < 0x80) {
    FeedChar(b, out);
  } else if ((b & 0xE0) == 0xC0) {
    utf8_cp_ = b & 0x1F;
    utf8_need_ = 1;
  } else if ((b & 0xF0) == 0xE0) {
    utf8_cp_ = b & 0x0F;
    utf8_need_ = 2;
  } else if ((b & 0xF8) == 0xF0) {
    utf8_cp_ = b & 0x07;
    utf8_need_ = 3;
  }
  // other bytes cannot start a character: dropped
}

void KeyDecoder::InputPaused(int quiet_ms, std::string& out) {
  // A pause this long cuts off a character whose bytes did not all come,
  // also when an ESC before it becomes the Esc key now.
  if (quiet_ms >= kBrokenSequenceMs) utf8_need_ = 0;
  if (state_ == State::kEsc && quiet_ms >= lone_esc_quiet_ms_) {
    state_ = State::kGround;
    out.push_back('\x1B');
    return;
  }
  if (quiet_ms < kBrokenSequenceMs) return;
  // ESC O or ESC [ with nothing after it was no sequence but the Esc key
  // and a character typed after it.
  if ((state_ == State::kSs3 || state_ == State::kCsi) && params_.empty()) {
    out.push_back('\x1B');
    out.push_back(state_ == State::kSs3 ? 'O' : '[');
  }
  state_ = State::kGround;
}

}  // namespace platform
