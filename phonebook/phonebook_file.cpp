// The record operations on telebuch.dat.  Two kinds of failure: ordinary
// operations switch the phone book off (PhoneBookUsable) and let the caller
// carry on; strict ones end the run through the run-time error report,
// because their callers have no way to go on sensibly without them.
//
// Several diallers may share one phone book (it lies beside the program).
// Each function takes the file as it is when it starts (EntryCount, the
// first thing every function asks, reads it afresh), and each change
// holds the file's lock while it counts again and writes, so that no
// dialler writes over an entry another one has just added.
#include <cstring>
#include <string>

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

void OpenPhoneBook(PhoneBook& book, const String& path) {
  book.file.Assign(book.machine.files, path.view());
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
  } else if (!Ordinary(book, book.file.Refresh()) || !Ordinary(book, book.file.FileSize(records))) {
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
  if (!book.file.IsOpen()) {
    book.PhoneBookUsable = false;
    return;
  }
  if (!Ordinary(book, book.file.Lock())) return;
  // Counted again under the lock: an index at or past the count the
  // function took is an entry being added, and it goes behind whatever
  // other diallers have added meanwhile.  So does a changed entry that
  // another dialler's delete has taken away.
  std::int32_t now = 0;
  if (Ordinary(book, book.file.FileSize(now))) {
    if (index >= book.EntryCount || index > now) index = now;
    book.EntryCount = now;
    book.EntryPosition = index;
    // All 45 bytes as they stand, stale characters beyond a field's length
    // and an out-of-range length byte of a damaged record included.
    if (Ordinary(book, book.file.Seek(index))) Ordinary(book, book.file.Write(&book.CurrentEntry));
  }
  // The entry is in the file before the next dialler may count.
  Ordinary(book, book.file.Unlock());
}

void CommitPhoneBook(PhoneBook& book) { Ordinary(book, book.file.Flush()); }

// The book without entry `number` is written beside the old one and put in
// its place in one step: a delete broken off at any moment (a kill, a power
// cut) leaves the old book or the new one, never an entry twice.
void DeleteEntry(PhoneBook& book, std::int32_t number, std::int32_t count) {
  if (number < 1 || number > count) return;
  if (book.file.IsOpen()) Ordinary(book, book.file.Close());
  Strict(book, book.file.Reset(kEntrySize));
  if (!Ordinary(book, book.file.Lock())) return;
  // Counted again under the lock; an entry another dialler has deleted
  // meanwhile is not there to delete.
  std::int32_t now = 0;
  if (!Ordinary(book, book.file.FileSize(now)) || number > now) {
    Ordinary(book, book.file.Unlock());
    return;
  }
  std::string rest;
  rest.reserve(static_cast<std::size_t>(now - 1) * kEntrySize);
  bool whole = true;
  for (std::int32_t i = 0; i < now && whole; ++i) {
    if (i == number - 1) continue;
    // The entries behind the deleted one move down a place; as each move
    // reads into CurrentEntry, it holds the last of them afterwards.
    PhoneBookEntry record{};
    whole = Ordinary(book, book.file.Seek(i)) && Ordinary(book, book.file.Read(&record));
    if (i > number - 1) book.CurrentEntry = record;
    rest.append(reinterpret_cast<const char*>(&record), kEntrySize);
  }
  // A record that cannot be read keeps the old book as it is.
  if (!whole) {
    Ordinary(book, book.file.Unlock());
    return;
  }
  Strict(book, book.file.ReplaceWhole(rest));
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
