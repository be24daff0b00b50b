/*
 * Turns three texts into one record by copying a filled struct's memory.
 */
#include "phonebook/phonebook_entry.h"

namespace phonebook {

std::string RecordBytes(std::string_view name, std::string_view number, std::string_view message) {
  PhoneBookEntry entry{};
  entry.Name = name;
  entry.ScallNumber = number;
  entry.Message = message;
  // The explicit length keeps zero bytes from ending the string.
  return std::string(reinterpret_cast<const char*>(&entry), sizeof entry);
}

}  // namespace phonebook
