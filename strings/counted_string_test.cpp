/*
 * Pins down how counted texts sit in memory and how they are cut, compared, converted and joined.
 * Checks on raw bytes look at the whole record, including what lies beyond the current length,
 * while checks through str() see the text alone. The expected bytes are written out by hand, so a
 * change to the layout or to the stale bytes shows up here.
 */
#include "strings/counted_string.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>

namespace strings {
namespace {

// The record layout of the phone book depends on these.
static_assert(sizeof(CountedString<20>) == 21);
// One length byte comes on top of the capacity, and alignment 1 keeps padding out of records built
// from these fields.
static_assert(sizeof(CountedString<7>) == 8);
static_assert(alignof(CountedString<15>) == 1);
static_assert(std::is_trivially_copyable_v<CountedString<20>>);
static_assert(std::is_standard_layout_v<CountedString<20>>);

std::string Bytes(const void* p, std::size_t n) { return std::string(static_cast<const char*>(p), n); }

TEST(CountedStringTest, AssigningATextKeepsTheStaleBytesBeyondItsLength) {
  CountedString<20> name = "Mustermann";
  name = "Maier";
  EXPECT_EQ(name.str(), "Maier");
  // "Mustermann" filled ten bytes; "Maier" overwrites the first five, so "rmann" stays behind it,
  // followed by the ten zeros never written.
  EXPECT_EQ(Bytes(&name, 21), std::string("\x05Maierrmann") + std::string(10, '\0'));
  // A whole copy carries every byte, as a record copy does.
  CountedString<20> copy = name;
  EXPECT_EQ(Bytes(&copy, 21), Bytes(&name, 21));
  // Comparison looks at the text only.
  CountedString<20> fresh = "Maier";
  EXPECT_EQ(fresh, name);
  EXPECT_NE(Bytes(&fresh, 21), Bytes(&name, 21));
}

TEST(CountedStringTest, ALongerTextKeepsItsFirstCharacters) {
  CountedString<7> number = "0123456789";
  EXPECT_EQ(number.str(), "0123456");
  EXPECT_EQ(number.size(), 7u);
  CountedString<20> wide = "abcdefghijklmnopqrstuvwxyz";
  CountedString<5> narrow = wide;  // another capacity: cut as well
  EXPECT_EQ(narrow.str(), "abcde");
  // Two characters replace "ab" only; "cde" from the previous text remains in the field.
  narrow = CountedString<20>("xy");
  EXPECT_EQ(Bytes(&narrow, 6), "\x02xycde");
  String full(std::string(300, 'z'));
  EXPECT_EQ(full.size(), 255u);
}

TEST(CountedStringTest, ADamagedLengthByteNeverReadsBeyondTheField) {
  CountedString<7> number = "1234567";
  number.length = 200;  // as a damaged record may hold
  EXPECT_EQ(number.size(), 7u);
  EXPECT_EQ(number.str(), "1234567");
  // empty() tests the stored length byte, here 200, not the capped size.
  EXPECT_FALSE(number.empty());
}

TEST(CountedStringTest, Utf8LiteralsBecomeCp437) {
  struct Case {
    const char8_t* utf8;
    std::string cp437;
  };
  // The literal after \x81 is split because b is a hex digit and would otherwise join the escape.
  const Case cases[] = {
      {u8"Rufe ", "Rufe "},
      {u8"übermittle", "\x81" "bermittle"},
      {u8"ÄÖÜäöüß", "\x8E\x99\x9A\x84\x94\x81\xE1"},
      {u8"Datensatz ändern", "Datensatz \x84ndern"},
      {u8"·", "\xFA"},
      {u8"╔═╗", "\xC9\xCD\xBB"},
      {u8"€", "?"},  // no CP437 form
      {u8"", ""},
  };
  for (const Case& c : cases) {
    String s = c.utf8;
    EXPECT_EQ(s.str(), c.cp437);
    // The right side passes through the same conversion, so this holds for € too: both sides are
    // '?'.
    EXPECT_EQ(s, c.utf8);
    if (c.cp437 != "?") {
      EXPECT_EQ(Cp437ToUtf8(s.view()), std::string(reinterpret_cast<const char*>(c.utf8)));
    }
  }
  // A const char* is taken as CP437 bytes as they stand.
  String raw = "\x81";
  EXPECT_EQ(raw.size(), 1u);
  EXPECT_EQ(raw, u8"ü");
}

TEST(CountedStringTest, ConcatenationKeepsTheFirst255Characters) {
  String a(std::string(200, 'a'));
  String b(std::string(100, 'b'));
  String ab = a + b;
  EXPECT_EQ(ab.str(), std::string(200, 'a') + std::string(55, 'b'));
  EXPECT_EQ((b + String("c")).str(), std::string(100, 'b') + "c");
  EXPECT_EQ((String() + String()).str(), "");
  String full(std::string(255, 'x'));
  EXPECT_EQ((full + String("y")).str(), std::string(255, 'x'));
  // The length byte does the counting, so a zero byte is an ordinary character and does not end
  // the text.
  EXPECT_EQ(Chr(0).str(), std::string(1, '\0'));
  EXPECT_EQ((String("Seite ") + Chr(0x12)).str(), "Seite \x12");
}

}  // namespace
}  // namespace strings
