// One entry of the phone book telebuch.dat as the file holds it: 45 bytes,
// three counted texts, no header, no separator.  The layout alone, apart
// from phonebook.h and below the phone book's screens, so that whatever
// reads or writes the file without the dialler (the paging gateway, the
// tests, the benchmarks) spells it from this one place.
#pragma once

#include <string>
#include <string_view>

#include "strings/counted_string.h"

namespace phonebook {

struct PhoneBookEntry {
  strings::CountedString<20> Name;
  strings::CountedString<7> ScallNumber;
  strings::CountedString<15> Message;
};
static_assert(sizeof(PhoneBookEntry) == 45, "a phone book record is 45 bytes on disk");

// The file bytes of an entry with these CP437 texts: each field's length
// byte, its characters and zeros behind them; a text longer than its field
// keeps its first 20, 7 or 15 characters, as the editor stores it.
std::string RecordBytes(std::string_view name, std::string_view number, std::string_view message);

}  // namespace phonebook
