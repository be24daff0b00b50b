/*
 * Finds the CP437 byte for a Unicode code point and encodes code points as UTF-8. The lookup tries
 * the direct ASCII range and the table's upper half before the listed substitutes, and the glyphs
 * of the control range last; -1 means there is no match.
 */
#include "platform/cp437.h"

namespace platform {
int UnicodeToCp437(char32_t cp) {
  if (cp >= 0x20 && cp < 0x7F) return static_cast<int>(cp);
  if (cp < 0x20) return static_cast<int>(cp);  // control codes stay codes
  if (cp == 0x7F) return 0x7F;
  for (int b = 0x80; b < 256; ++b) {
    if (kCp437ToUnicode[b] == cp) return b;
  }
  // Reached only when the upper half has no exact match; 03BCh, for example, then shares byte E6h.
  switch (cp) {
    case 0x2302: return 0x7F;
    case 0x25B6: return 0x10;
    case 0x25C0: return 0x11;
    case 0x03B2: return 0xE1;
    case 0x03BC: return 0xE6;
    case 0x2126: return 0xEA;
    case 0x25C6: return 0x04;
    default: break;
  }
  // A result below 20h can therefore mean a control code or the glyph at that position.
  for (int b = 1; b < 0x20; ++b) {
    if (kCp437ToUnicode[b] == cp) return b;
  }
  return -1;
}

// Appends to what out already holds; 2588h becomes E2h 96h 88h.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace platform
