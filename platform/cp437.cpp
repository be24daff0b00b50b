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

std::string Cp437TextToUtf8(std::string_view cp437) {
  std::string out;
  out.reserve(cp437.size());
  for (char c : cp437) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out.push_back(c);
    } else {
      AppendUtf8(out, kCp437ToUnicode[b]);
    }
  }
  return out;
}

namespace {

// The code points of valid UTF-8 (no overlong forms, no surrogates), or
// false.
bool DecodeUtf8(std::string_view s, std::u32string& out) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    int need;
    char32_t cp;
    char32_t min;
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    } else if ((b & 0xE0) == 0xC0) {
      need = 1, cp = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      need = 2, cp = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      need = 3, cp = b & 0x07, min = 0x10000;
    } else {
      return false;
    }
    if (i + static_cast<std::size_t>(need) >= s.size()) return false;  // cut short
    for (int k = 1; k <= need; ++k) {
      auto c = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    out.push_back(cp);
    i += static_cast<std::size_t>(need) + 1;
  }
  return true;
}

}  // namespace

std::string HostTextToCp437(std::string_view host) {
  std::u32string cps;
  if (!DecodeUtf8(host, cps)) return std::string(host);
  std::string out;
  out.reserve(cps.size());
  for (char32_t cp : cps) {
    int b = UnicodeToCp437(cp);
    out.push_back(b < 0 ? '?' : static_cast<char>(b));
  }
  return out;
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
