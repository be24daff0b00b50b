// The record operations on telebuch.dat.  Two kinds of failure: ordinary
// operations switch the phone book off (PhoneBookUsable) and let the caller
// carry on; strict ones end the run through the run-time error report,
// because their callers have no way to go on sensibly without them.
#include <cstring>

#include "phonebook/phonebook.h"

namespace phonebook {

namespace {

constexpr std::size_t kEntrySize = sizeof(PhoneBookEntry);

// True when the operation succeeded; an error switches the phone book off.
bool Ordinary(PhoneBook& book, int result) {
  if (result != 0) book.PhoneBookUsable = false;
  return result == 0;
}

void Strict(PhoneBook& book, int result) {
  if (result != 0) book.machine.RunError(result);
}

// Reads exactly one record at the current position.  The bytes go into
// CurrentEntry only when the whole record was there, so the stub of a
// damaged file (a trailing partial entry) never becomes an entry.
int ReadRecord(PhoneBook& book) {
  PhoneBookEntry record{};
  int result = book.file.Read(&record);
  if (result == 0) book.CurrentEntry = record;
  return result;
}

}  // namespace

void OpenPhoneBook(PhoneBook& book, std::string_view path) {
  book.file.Assign(book.machine.files, path);
  int result = book.file.Reset(kEntrySize);
  // Only a missing file is created; any other failure leaves an existing
  // phone book alone rather than emptying it.
  if (result == 2) result = book.file.Rewrite(kEntrySize);
  book.PhoneBookUsable = result == 0;
}

void ClosePhoneBook(PhoneBook& book) {
  if (book.file.IsOpen()) Ordinary(book, book.file.Close());
}

std::int32_t EntryCount(PhoneBook& book) {
  std::int32_t records = 0;
  if (!book.file.IsOpen()) {
    book.PhoneBookUsable = false;
  } else if (!Ordinary(book, book.file.FileSize(records))) {
    records = 0;
  }
  book.EntryCount = records;
  return records;
}

void ReadEntry(PhoneBook& book, std::int32_t index) {
  if (!Ordinary(book, book.file.Seek(index))) return;
  Ordinary(book, ReadRecord(book));
}

void ReadEntryStrict(PhoneBook& book, std::int32_t index) {
  Ordinary(book, book.file.Seek(index));
  Strict(book, ReadRecord(book));
}

void StoreEntry(PhoneBook& book, std::int32_t index) {
  if (!Ordinary(book, book.file.Seek(index))) return;
  // All 45 bytes as they stand, stale characters beyond a field's length
  // and an out-of-range length byte of a damaged record included.
  Ordinary(book, book.file.Write(&book.CurrentEntry));
}

void CommitPhoneBook(PhoneBook& book) { Ordinary(book, book.file.Flush()); }

void DeleteEntry(PhoneBook& book, std::int32_t number, std::int32_t count) {
  if (number < 1 || number > count) return;
  if (book.file.IsOpen()) Ordinary(book, book.file.Close());
  Strict(book, book.file.Reset(kEntrySize));
  for (std::int32_t i = number; i < count; ++i) {
    ReadEntry(book, i);
    StoreEntry(book, i - 1);
  }
  Ordinary(book, book.file.Seek(count - 1));
  Strict(book, book.file.Truncate());
}

void RewindPhoneBook(PhoneBook& book) {
  if (book.file.IsOpen()) Ordinary(book, book.file.Close());
  // A failed reopen leaves the file closed; the end test that follows
  // then ends the run.
  if (!Ordinary(book, book.file.Reset(kEntrySize))) return;
  Ordinary(book, book.file.Seek(0));
}

bool EndOfPhoneBook(PhoneBook& book) {
  bool at_end = true;
  Strict(book, book.file.Eof(at_end));
  return at_end;
}

bool NextEntry(PhoneBook& book) { return Ordinary(book, ReadRecord(book)); }

void SeekPastEnd(PhoneBook& book, std::int32_t count) { Ordinary(book, book.file.Seek(count)); }

}  // namespace phonebook
