// The phone book on a disk that refuses: full, or write-protected.  The book
// is switched off, and the file keeps its old entries whole, with no part of
// a new one.
#include <functional>
#include <string>

#include "phonebook/phonebook.h"
#include "phonebook/test_rig.h"

namespace phonebook::testing {
namespace {

class PhoneBookOnAFaultyDisk : public PhoneBookRig {
 protected:
  PhoneBookOnAFaultyDisk() : PhoneBookRig(true) {}
  platform::MemoryDisk& disk() { return tm.memory_disk(); }
};

TEST_F(PhoneBookOnAFaultyDisk, AWriteProtectedDiskKeepsTheBookShut) {
  tm.WriteFile("telebuch.dat", NumberedBook(2));
  disk().SetReadOnly(true);
  Open();
  EXPECT_FALSE(book.PhoneBookUsable);
  EXPECT_EQ(FileBytes(), NumberedBook(2));
}

struct StoreFault {
  const char* name;
  void (*fault)(platform::MemoryDisk&);
};
void PrintTo(const StoreFault& c, std::ostream* os) { *os << c.name; }

class AnEntryThatCannotBeStored : public PhoneBookOnAFaultyDisk,
                                  public ::testing::WithParamInterface<StoreFault> {};

TEST_P(AnEntryThatCannotBeStored, SwitchesTheBookOffAndLeavesTheOldEntriesWhole) {
  OpenWith(NumberedBook(91));
  ASSERT_TRUE(book.PhoneBookUsable);
  GetParam().fault(disk());
  tm.Type("aNeu\r7777777\r77\rj");
  tm.Type("x");
  EXPECT_EQ(Run([&] { PhoneBookEditor(d, book); }), 0);  // "x" leaves the editor
  EXPECT_FALSE(book.PhoneBookUsable);
  ClosePhoneBook(book);
  EXPECT_EQ(FileBytes(), NumberedBook(91));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, AnEntryThatCannotBeStored,
    ::testing::Values(
        StoreFault{"FullDisk", [](platform::MemoryDisk& d) { d.SetCapacity(d.Used()); }},
        StoreFault{"RoomForAPartOfTheEntry", [](platform::MemoryDisk& d) { d.SetCapacity(d.Used() + 20); }},
        StoreFault{"WriteProtectedAfterOpening", [](platform::MemoryDisk& d) { d.SetReadOnly(true); }}),
    [](const ::testing::TestParamInfo<StoreFault>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace phonebook::testing
