// The UTF-8 entrances above the platform: the source literals and the keys
// typed in tests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/cp437.h"
#include "testing/test_machine.h"
#include "strings/counted_string.h"

namespace strings {
namespace {

using platform::TestMachine;
using platform::Utf8TextToCp437;

// The source literals, the keys typed in tests and the program's arguments
// all go through one decoder, so broken input comes out the same in each.
TEST(Utf8TextToCp437Test, EveryTextEntranceTreatsBrokenInputAlike) {
  struct Case {
    const char* name;
    std::string utf8;
    std::string cp437;
  };
  const std::vector<Case> cases = {
      {"umlauts", "\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F", "\x84\x94\x81\xE1"},
      {"no cp437 character", "a\xE2\x82\xAC" "b", "a?b"},
      {"lead byte before a letter", "\xC3x", "?x"},
      {"stray continuation bytes", "\x80\x80" "a", "??a"},
      {"cut short at the end", "ab\xE2\x82", "ab??"},
      {"overlong form", "\xC0\xAF", "??"},
      {"latin-1 byte", "j\xFCrgen", "j?rgen"},
      {"control codes stay", "\r\x1B", "\r\x1B"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8TextToCp437(c.utf8), c.cp437) << c.name;
    const std::u8string u8(c.utf8.begin(), c.utf8.end());
    EXPECT_EQ(strings::Utf8ToCp437(u8), c.cp437) << c.name;
    TestMachine tm;
    tm.TypeUtf8(u8);
    std::string typed;
    while (tm.machine().KeyPressed()) typed.push_back(static_cast<char>(tm.machine().ReadKey()));
    EXPECT_EQ(typed, c.cp437) << c.name;
  }
}

}  // namespace
}  // namespace strings
