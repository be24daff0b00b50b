// The record operations on telebuch.dat.  Two kinds of failure: ordinary
// operations switch the phone book off (PhoneBookUsable) and let the caller
// carry on; strict ones end the run through the run-time error report,
// because their callers have no way to go on sensibly without them.
//
// Several diallers may share one phone book (it lies beside the program).
// Each function takes the file as it is when it starts (EntryCount, the
// first thing every function asks, reads it afresh), and each change
// holds the file's lock while it counts again and writes, so that no
// dialler writes over an entry another one has just added.  A change or a
// delete of an entry the user was shown finds that entry under the lock
// by its bytes, wherever other diallers' deletes have moved it.
#include <algorithm>
#include <cstring>
#include <string>

#include "phonebook/phonebook.h"
#include "machine/dos_error.h"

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

// ReadEntry's record, remembered with its index.
int ReadAndNote(PhoneBook& book, std::int32_t index) {
  int result = ReadRecord(book);
  if (result == 0) {
    book.ReadIndex = index;
    book.ReadBytes = book.CurrentEntry;
  }
  return result;
}

bool SameBytes(const PhoneBookEntry& a, const PhoneBookEntry& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Under the lock: where the entry read at `index` stands now, -1 when no
// entry of the book holds its bytes any more (another dialler deleted or
// changed it) or the book could not be read (PhoneBookUsable is then off).
// Its own place is tried first, then the places below, where deletes move
// it, then the rest.
std::int32_t WhereIsNow(PhoneBook& book, std::int32_t index, std::int32_t count) {
  bool readable = true;
  auto holds_it = [&](std::int32_t i) {
    PhoneBookEntry record{};
    readable = Ordinary(book, book.file.Seek(i)) && Ordinary(book, book.file.Read(&record));
    return readable && SameBytes(record, book.ReadBytes);
  };
  for (std::int32_t i = std::min(index, count - 1); i >= 0 && readable; --i) {
    if (holds_it(i)) return i;
  }
  for (std::int32_t i = index + 1; i < count && readable; ++i) {
    if (holds_it(i)) return i;
  }
  return -1;
}

// The lock for one change: at once when it is free; else, with a wait,
// tried again after each call of it, and without one waited for in the
// file system.
ChangeResult TakeLock(PhoneBook& book, const LockWait& wait) {
  if (!wait) return Ordinary(book, book.file.Lock()) ? ChangeResult::kDone : ChangeResult::kFailed;
  for (;;) {
    bool held = false;
    if (!Ordinary(book, book.file.TryLock(held))) return ChangeResult::kFailed;
    if (held) return ChangeResult::kDone;
    if (!wait()) return ChangeResult::kGivenUp;
  }
}

ChangeResult Outcome(const PhoneBook& book) {
  return book.PhoneBookUsable ? ChangeResult::kDone : ChangeResult::kFailed;
}

}  // namespace

void OpenPhoneBook(PhoneBook& book, std::string_view path) {
  book.file.Assign(book.machine.files, path);
  int result = book.file.Reset(kEntrySize);
  // Only a missing file is created; any other failure leaves an existing
  // phone book alone rather than emptying it.
  if (result == platform::dos::kFileNotFound) result = book.file.Rewrite(kEntrySize);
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
  Ordinary(book, ReadAndNote(book, index));
}

bool ReadEntryStrict(PhoneBook& book, std::int32_t index) {
  Ordinary(book, book.file.Seek(index));
  const int result = ReadAndNote(book, index);
  if (result == 0) return true;
  // Counted afresh: another dialler's delete may have taken the entry from
  // the end of the book since the picker counted.
  if (result == platform::dos::kDiskReadError && EntryCount(book) <= index && book.PhoneBookUsable) {
    return false;
  }
  Strict(book, result);
  return false;
}

ChangeResult StoreEntry(PhoneBook& book, std::int32_t index, const LockWait& wait) {
  if (!book.file.IsOpen()) {
    book.PhoneBookUsable = false;
    return ChangeResult::kFailed;
  }
  if (const ChangeResult took = TakeLock(book, wait); took != ChangeResult::kDone) return took;
  // Counted again under the lock: an index at or past the count the
  // function took is an entry being added, and it goes behind whatever
  // other diallers have added meanwhile.  A changed entry goes where the
  // entry read stands now, however far other diallers' deletes have moved
  // it; one that no entry of the book matches any more (another dialler
  // deleted or changed it meanwhile) is added, so that neither dialler's
  // entry is written over.
  std::int32_t now = 0;
  if (Ordinary(book, book.file.FileSize(now))) {
    if (index >= book.EntryCount) {
      index = now;
    } else if (index == book.ReadIndex) {
      const std::int32_t found = WhereIsNow(book, index, now);
      index = found >= 0 ? found : now;
    } else if (index > now) {
      index = now;
    }
    book.EntryCount = now;
    book.EntryPosition = index;
    // All 45 bytes as they stand, stale characters beyond a field's length
    // and an out-of-range length byte of a damaged record included.
    if (book.PhoneBookUsable && Ordinary(book, book.file.Seek(index)) &&
        Ordinary(book, book.file.Write(&book.CurrentEntry))) {
      book.ReadIndex = index;
      book.ReadBytes = book.CurrentEntry;
    }
  }
  // The entry is in the file before the next dialler may count.
  Ordinary(book, book.file.Unlock());
  return Outcome(book);
}

void CommitPhoneBook(PhoneBook& book) { Ordinary(book, book.file.Flush()); }

// The book without the entry is written beside the old one and put in its
// place in one step: a delete broken off at any moment (a kill, a power
// cut) leaves the old book or the new one, never an entry twice.
ChangeResult DeleteEntry(PhoneBook& book, std::int32_t number, std::int32_t count,
                         const LockWait& wait) {
  // Only the entry the user was shown and said J to may go.
  if (number < 1 || number > count || book.ReadIndex != number - 1) return ChangeResult::kGone;
  if (book.file.IsOpen()) Ordinary(book, book.file.Close());
  if (!Ordinary(book, book.file.Reset(kEntrySize))) return ChangeResult::kFailed;
  if (const ChangeResult took = TakeLock(book, wait); took != ChangeResult::kDone) return took;
  // Under the lock: the entry as it was shown, where other diallers'
  // deletes have moved it; none, when another dialler has deleted or
  // changed it meanwhile.
  std::int32_t now = 0;
  const std::int32_t found =
      Ordinary(book, book.file.FileSize(now)) ? WhereIsNow(book, number - 1, now) : -1;
  if (found < 0) {
    Ordinary(book, book.file.Unlock());
    return book.PhoneBookUsable ? ChangeResult::kGone : ChangeResult::kFailed;
  }
  std::string rest;
  rest.reserve(static_cast<std::size_t>(now - 1) * kEntrySize);
  bool whole = true;
  for (std::int32_t i = 0; i < now && whole; ++i) {
    if (i == found) continue;
    // The entries behind the deleted one move down a place; as each move
    // reads into CurrentEntry, it holds the last of them afterwards.
    PhoneBookEntry record{};
    whole = Ordinary(book, book.file.Seek(i)) && Ordinary(book, book.file.Read(&record));
    if (i > found) book.CurrentEntry = record;
    rest.append(reinterpret_cast<const char*>(&record), kEntrySize);
  }
  // A record that cannot be read keeps the old book as it is.
  if (!whole) {
    Ordinary(book, book.file.Unlock());
    return ChangeResult::kFailed;
  }
  // A book that cannot be replaced (a folder the user may not change, a
  // sticky folder and a book of another user) stays as it is, held and
  // usable: the delete is refused.
  if (book.file.ReplaceWhole(rest) != 0) {
    Ordinary(book, book.file.Unlock());
    return ChangeResult::kFailed;
  }
  book.ReadIndex = -1;  // the entry read is no more
  return Outcome(book);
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
