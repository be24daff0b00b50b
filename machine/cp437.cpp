/*
 * Converts text between CP437 and UTF-8. Towards UTF-8 a byte is looked up in kCp437ToUnicode and
 * encoded by AppendUtf8. The other way, DecodeUtf8 takes one character at a time and
 * UnicodeToCp437 searches the same table backwards. HostTextToCp437 first decides whether its
 * input is UTF-8 at all.
 */
#include "machine/cp437.h"

namespace platform {
int UnicodeToCp437(char32_t cp) {
  if (cp >= 0x20 && cp < 0x7F) return static_cast<int>(cp);
  if (cp < 0x20) return static_cast<int>(cp);  // control codes stay codes
  if (cp == 0x7F) return 0x7F;
  for (int b = 0x80; b < 256; ++b) {
    if (kCp437ToUnicode[b] == cp) return b;
  }
  // Look-alikes and second code points for a glyph, such as U+03BC for E6h. U+2302 needs a case
  // because the search above starts at 80h.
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
  // Glyphs of the control codes come last, so U+266A gives 0Dh. Code 0 is left out and is returned
  // only for U+0000.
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

std::string Cp437GlyphsToUtf8(std::string_view cp437) {
  std::string out;
  out.reserve(cp437.size());
  for (char c : cp437) AppendUtf8(out, kCp437ToUnicode[static_cast<unsigned char>(c)]);
  return out;
}

std::optional<char32_t> DecodeUtf8(std::string_view text, std::size_t& at) {
  auto broken = [&at]() -> std::optional<char32_t> {
    ++at;
    return std::nullopt;
  };
  // The caller must keep at below text.size(), as the loops in this file do.
  const auto b = static_cast<unsigned char>(text[at]);
  std::size_t need;
  char32_t cp;
  char32_t min;
  if (b < 0x80) {
    ++at;
    return b;
  } else if ((b & 0xE0) == 0xC0) {
    need = 1, cp = b & 0x1F, min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    need = 2, cp = b & 0x0F, min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    need = 3, cp = b & 0x07, min = 0x10000;
  } else {
    return broken();
  }
  // The last byte needed is at + need, so that index must exist: E2 82 alone has size 2 and need
  // 2, and is broken.
  if (at + need >= text.size()) return broken();  // cut short
  for (std::size_t k = 1; k <= need; ++k) {
    const auto c = static_cast<unsigned char>(text[at + k]);
    if ((c & 0xC0) != 0x80) return broken();
    cp = (cp << 6) | (c & 0x3F);
  }
  // The minimum refuses overlong forms: C0 AF would decode to 2Fh, which fits in one byte.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return broken();
  at += need + 1;
  return cp;
}

std::string Utf8TextToCp437(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  std::size_t at = 0;
  while (at < utf8.size()) {
    // A broken sequence costs one byte a turn, so the loop always advances; a cut-off E2 82
    // becomes two question marks.
    const std::optional<char32_t> cp = DecodeUtf8(utf8, at);
    const int b = cp ? UnicodeToCp437(*cp) : -1;
    out.push_back(b < 0 ? '?' : static_cast<char>(b));
  }
  return out;
}

std::string HostTextToCp437(std::string_view host) {
  for (std::size_t at = 0; at < host.size();) {
    // One broken sequence is enough to take the whole string as bytes already in CP437 and return
    // it unchanged, as with M, 81h, ller.
    if (!DecodeUtf8(host, at)) return std::string(host);
  }
  return Utf8TextToCp437(host);
}

// Encodes cp by size without checking it. U+20AC takes the three-byte branch and gives E2 82 AC.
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
