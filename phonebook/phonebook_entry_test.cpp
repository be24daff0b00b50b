#include "phonebook/phonebook_entry.h"

#include <gtest/gtest.h>

#include <string>

namespace phonebook {
namespace {

// The bytes as other diallers' files hold them, written out here by hand:
// every test that compares a phone book file uses RecordBytes, so this is
// the one place that holds the layout against the file.
struct RecordCase {
  const char* what;
  std::string name, number, message;
  std::string bytes;
};

std::string Field(std::string_view text, std::size_t width) {
  std::string f(1, static_cast<char>(text.size()));
  f += text;
  f.resize(width + 1, '\0');
  return f;
}

TEST(RecordBytes, LaysTheFieldsOutAsTheFileHoldsThem) {
  const RecordCase cases[] = {
      {"every field", "Anna M\x81ller", "1234567", "42",
       std::string("\x0b"
                   "Anna M\x81ller\0\0\0\0\0\0\0\0\0"
                   "\x07"
                   "1234567"
                   "\x02"
                   "42\0\0\0\0\0\0\0\0\0\0\0\0\0",
                   45)},
      {"empty fields", "", "", "", std::string(45, '\0')},
      {"full fields", std::string(20, 'N'), "7654321", std::string(15, 'M'),
       Field(std::string(20, 'N'), 20) + Field("7654321", 7) + Field(std::string(15, 'M'), 15)},
      {"too long: each keeps its first characters", std::string(25, 'N'), "123456789", std::string(18, 'M'),
       Field(std::string(20, 'N'), 20) + Field("1234567", 7) + Field(std::string(15, 'M'), 15)},
  };
  for (const RecordCase& c : cases) {
    const std::string bytes = RecordBytes(c.name, c.number, c.message);
    ASSERT_EQ(bytes.size(), 45u) << c.what;
    EXPECT_EQ(bytes, c.bytes) << c.what;
  }
}

}  // namespace
}  // namespace phonebook
