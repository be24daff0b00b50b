// Text utilities on CountedString: padding and cutting to fixed widths,
// trimming, upper-casing with the German umlauts, numbers to and from text.
// Every result holds at most 255 characters; only the space counts as blank.
#pragma once

#include <cstdint>

#include "strings/counted_string.h"

namespace strings {

String Replicate(const String& s, std::uint8_t n);
String Spaces(std::uint8_t n);
String LeftPart(const String& s, std::uint8_t n);
String RightPart(const String& s, std::uint8_t n);
String PadLeft(const String& s, std::uint8_t w);
String PadRight(const String& s, std::uint8_t w);
String ZeroPad(const String& s, std::uint8_t w);
String TrimRight(const String& s);
String TrimLeft(const String& s);
String Trim(const String& s);
std::int32_t TextToInt(const String& s);
String IntToText(std::int32_t n);
std::uint8_t UpCaseChar(std::uint8_t c);
String UpperCase(const String& s);

}  // namespace strings
