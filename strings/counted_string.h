// CountedString<N>: a length byte followed by N bytes of code page 437 text.
//
// The layout is the file layout: records made of CountedStrings are written
// to disk byte for byte, so the type is standard layout, trivially copyable
// and has alignment 1.  Copying a whole CountedString copies all N + 1 bytes,
// as a record copy does.  Assigning a text (string_view, literal or a
// CountedString of another capacity) writes only the length byte and the
// characters that the text has: bytes beyond the new length keep what they
// held, exactly as the stored records expect.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace strings {

// UTF-8 source text to code page 437.  Used for the German literals in the
// code (u8"übermittle"); a character without a CP437 form becomes '?'.
std::string Utf8ToCp437(std::u8string_view utf8);
// CP437 to UTF-8 for display and for tests that compare with literals.
std::string Cp437ToUtf8(std::string_view cp437);

template <std::size_t N>
struct CountedString {
  static_assert(N >= 1 && N <= 255, "a CountedString holds 1 to 255 characters");

  std::uint8_t length = 0;
  std::uint8_t chars[N] = {};

  constexpr CountedString() = default;
  CountedString(std::string_view cp437) { Assign(cp437); }  // NOLINT: implicit on purpose
  CountedString(const char* cp437) { Assign(std::string_view(cp437)); }  // NOLINT
  CountedString(const char8_t* utf8) { Assign(Utf8ToCp437(utf8)); }  // NOLINT
  template <std::size_t M>
    requires(M != N)
  CountedString(const CountedString<M>& other) {  // NOLINT
    Assign(other.view());
  }

  CountedString(const CountedString&) = default;
  CountedString& operator=(const CountedString&) = default;

  CountedString& operator=(std::string_view cp437) { return Assign(cp437); }
  CountedString& operator=(const char* cp437) { return Assign(std::string_view(cp437)); }
  CountedString& operator=(const char8_t* utf8) { return Assign(Utf8ToCp437(utf8)); }
  template <std::size_t M>
    requires(M != N)
  CountedString& operator=(const CountedString<M>& other) {
    return Assign(other.view());
  }

  // Writes the length and the characters; a longer text keeps its first N.
  CountedString& Assign(std::string_view cp437) {
    std::size_t n = cp437.size() < N ? cp437.size() : N;
    if (n > 0) std::memmove(chars, cp437.data(), n);
    length = static_cast<std::uint8_t>(n);
    return *this;
  }

  static constexpr std::size_t Capacity() { return N; }
  // The length byte as stored; a damaged record may hold more than N.
  std::size_t size() const { return length < N ? length : N; }
  bool empty() const { return length == 0; }
  std::string_view view() const {
    return std::string_view(reinterpret_cast<const char*>(chars), size());
  }
  operator std::string_view() const { return view(); }  // NOLINT
  std::string str() const { return std::string(view()); }
  std::string Utf8() const { return Cp437ToUtf8(view()); }

  // 0-based, like every C++ container (the text's first character is [0]).
  std::uint8_t operator[](std::size_t i) const { return chars[i]; }
  std::uint8_t& operator[](std::size_t i) { return chars[i]; }

  // Texts compare by their characters; stale bytes play no part.
  template <std::size_t M>
  bool operator==(const CountedString<M>& other) const {
    return view() == other.view();
  }
  bool operator==(std::string_view other) const { return view() == other; }
  bool operator==(const char* other) const { return view() == std::string_view(other); }
  bool operator==(const char8_t* utf8) const { return view() == Utf8ToCp437(utf8); }
};

using String = CountedString<255>;

// Concatenation keeps at most the first 255 characters.
String operator+(const String& a, const String& b);

// A one-character text.
String Chr(std::uint8_t c);

}  // namespace strings
