// One record of the phone book telebuch.dat as it lies on the disk: 45
// bytes, three counted texts, no header.  Apart from phonebook.h so that a
// program that only reads the book (the paging gateway) includes the
// layout without the dialler's screens.
#pragma once

#include "strings/counted_string.h"

namespace phonebook {

struct PhoneBookEntry {
  strings::CountedString<20> Name;
  strings::CountedString<7> ScallNumber;
  strings::CountedString<15> Message;
};
static_assert(sizeof(PhoneBookEntry) == 45, "a phone book record is 45 bytes on disk");

}  // namespace phonebook
