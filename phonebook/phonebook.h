// The phone book telebuch.dat: 45-byte records without header, the choice
// of an entry by its number, the editor with printing, the calls and
// broadcasts from the phone book, and the menu's two dialogs for a call by
// hand.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "config/configuration.h"
#include "dialogue/dialogue.h"
#include "machine/files.h"
#include "machine/machine.h"
#include "mainscreen/main_screen.h"
#include "phonebook/phonebook_entry.h"
#include "screen/toolkit.h"
#include "strings/counted_string.h"

namespace phonebook {

using strings::String;

// The phone book's shared state, one per run.
struct PhoneBook {
  explicit PhoneBook(platform::Machine& m) : machine(m) {}
  platform::Machine& machine;
  platform::RecordFile file;
  bool PhoneBookUsable = false;
  PhoneBookEntry CurrentEntry{};
  std::int32_t EntryCount = 0;
  std::int32_t EntryPosition = 0;
  // The entry last read and where it stood, as the file held it: a change
  // of it is stored where that entry stands when the change is saved,
  // wherever another dialler's delete has moved it.
  std::int32_t ReadIndex = -1;
  PhoneBookEntry ReadBytes{};
};

// Start-up and end of the run.
void OpenPhoneBook(PhoneBook& book, std::string_view path);  // open, else create; sets the flag
void ClosePhoneBook(PhoneBook& book);

// How a change of the book went.
enum class ChangeResult {
  kDone,
  kGone,     // the entry shown is no more as it was shown: nothing was deleted
  kGivenUp,  // the user gave up the wait for another dialler's change
  kFailed,   // an I/O error: PhoneBookUsable is off
};

// Called again and again while another dialler holds the phone book for a
// change of its own, between tries for the lock; it waits a little and
// returns false when the user gives the change up.  Without one, a change
// waits for the lock as long as it takes.
using LockWait = std::function<bool()>;

// Record operations.  Ordinary ones clear PhoneBookUsable on an I/O error;
// strict ones end the program through the run-time error report.
std::int32_t EntryCount(PhoneBook& book);
void ReadEntry(PhoneBook& book, std::int32_t index);
// The picker's display: strict, except that an entry another dialler's
// delete has taken from the end of the book meanwhile gives false.
bool ReadEntryStrict(PhoneBook& book, std::int32_t index);
ChangeResult StoreEntry(PhoneBook& book, std::int32_t index, const LockWait& wait = {});
// Puts what was stored on the disk now (ordinary), so that an entry the
// user saved survives whatever ends the program afterwards.
void CommitPhoneBook(PhoneBook& book);
// Deletes the entry last read as entry `number` (the one the picker
// showed), wherever it stands now; kGone when no entry holds it any more
// or none was read as that number; kFailed when the book could not be
// changed (it stays as it was).
ChangeResult DeleteEntry(PhoneBook& book, std::int32_t number, std::int32_t count, const LockWait& wait = {});
void RewindPhoneBook(PhoneBook& book);
bool EndOfPhoneBook(PhoneBook& book);  // strict
// Reads the entry at the position and advances; false when no whole entry
// was there (CurrentEntry then keeps what it held).  A pass stops there.
bool NextEntry(PhoneBook& book);
void SeekPastEnd(PhoneBook& book, std::int32_t count);

// What the menu's functions work with: the machine and its screen, the
// settings, the dialogue and the modem window its calls show in, and the
// text last typed in a line input.
struct Menu {
  Menu(dialogue::Dialogue& dl, screen::Toolkit& t, mainscreen::ModemWindow& w)
      : machine(dl.machine), ui(t), config(dl.config), dialogue(dl), modem_window(w) {}
  Menu(const Menu&) = delete;
  Menu& operator=(const Menu&) = delete;

  platform::Machine& machine;
  screen::Toolkit& ui;
  config::Configuration& config;
  dialogue::Dialogue& dialogue;
  mainscreen::ModemWindow& modem_window;
  String InputBuffer;  // the text last typed in a line input of the dialler
};

// Record selection and display.
void OpenSelectionScreen(Menu& d, const String& title);
std::int32_t SelectEntry(Menu& d, PhoneBook& book, std::uint8_t x, std::uint8_t y,
                         std::uint8_t max_digits, const String& initial, std::uint8_t fill);

// Editor and printing.
void PhoneBookEditor(Menu& d, PhoneBook& book);
void EntryForm(Menu& d, PhoneBook& book);
void PrintPhoneBook(Menu& d, PhoneBook& book);

// Calls and broadcasts.
void CallEntry(Menu& d, PhoneBook& book);
void AutoBroadcast(Menu& d, PhoneBook& book);
void ManualBroadcast(Menu& d, PhoneBook& book);

// The two dialogs that start a call by hand: pager number and message, and
// the postal code of a booking.
void ManualSendDialog(Menu& d);
void PostcodeDialog(Menu& d);

}  // namespace phonebook
