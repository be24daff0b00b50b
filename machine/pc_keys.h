// The key codes ReadKey gives, as on a PC: a character key is its CP437
// code; an extended key (cursor block, function keys) is kExtended followed,
// on the next ReadKey, by its scan code.  The scan codes here are those of
// the unshifted keys; the key decoder's table holds the Shift, Ctrl and Alt
// variants beside them.
#pragma once

#include <cstdint>

namespace platform::pc_key {

inline constexpr std::uint8_t kExtended = 0x00;
inline constexpr std::uint8_t kBackspace = 0x08;
inline constexpr std::uint8_t kEnter = 0x0D;
inline constexpr std::uint8_t kEsc = 0x1B;
inline constexpr std::uint8_t kCtrlBackspace = 0x7F;  // what many terminals send for Backspace

// Scan codes, read after kExtended.
inline constexpr std::uint8_t kUp = 0x48;
inline constexpr std::uint8_t kDown = 0x50;
inline constexpr std::uint8_t kLeft = 0x4B;
inline constexpr std::uint8_t kRight = 0x4D;
inline constexpr std::uint8_t kHome = 0x47;
inline constexpr std::uint8_t kEnd = 0x4F;
inline constexpr std::uint8_t kPgUp = 0x49;
inline constexpr std::uint8_t kPgDn = 0x51;
inline constexpr std::uint8_t kIns = 0x52;
inline constexpr std::uint8_t kDel = 0x53;
inline constexpr std::uint8_t kCenter = 0x4C;  // keypad 5

}  // namespace platform::pc_key
