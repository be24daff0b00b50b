// Calls from the phone book: one chosen entry, and the two broadcasts over
// every entry in file order.
#include "dialogue/dialogue.h"
#include "mainscreen/main_screen.h"
#include "phonebook/phonebook.h"
#include "machine/pc_keys.h"
#include "screen/toolkit.h"

namespace phonebook {

namespace {

constexpr std::uint8_t kFiller = 0xFA;  // ·

bool NoPhoneBook(dialogue::Dialogue& d, PhoneBook& book, std::int32_t& count) {
  count = EntryCount(book);
  if (!book.PhoneBookUsable || count == 0) {
    mainscreen::ShowNoPhoneBookNotice(d.ui);
    return true;
  }
  return false;
}

// The message window over the menu, with its one line input.
String AskMessage(dialogue::Dialogue& d, const String& initial) {
  auto& con = d.machine.console;
  screen::SaveScreen(d.ui);
  screen::DrawWindow(d.ui, {.left = 20, .top = 12, .right = 60, .bottom = 14,
                            .inside_attr = 0x1F, .frame_attr = 0x1F, .shadow = true});
  con.WriteLn();
  con.Write(" Nachricht : ");
  return screen::EditLine(d.ui, static_cast<std::uint8_t>(con.WhereX()),
                          static_cast<std::uint8_t>(con.WhereY()), 15, initial, screen::DigitSet, 0,
                          kFiller);
}

// Calls every entry from the first on.  With a fixed message every entry
// gets that one; otherwise each gets its own.  ESC in a call ends the pass:
// the file is put behind the last entry so the end test stops it.
void Broadcast(dialogue::Dialogue& d, PhoneBook& book, std::int32_t count, bool own_message) {
  RewindPhoneBook(book);
  mainscreen::StartInModemWindow(d.ui, d.ModemWindowKept);
  while (!EndOfPhoneBook(book)) {
    if (!NextEntry(book)) break;  // a damaged tail is not called
    d.config.CurrentNumber = book.CurrentEntry.ScallNumber;
    if (own_message) d.config.CurrentMessage = book.CurrentEntry.Message;
    dialogue::SendMessage(d);
    if (d.LastKey == platform::pc_key::kEsc) SeekPastEnd(book, count);
  }
}

}  // namespace

void CallEntry(dialogue::Dialogue& d, PhoneBook& book) {
  std::int32_t count = 0;
  if (NoPhoneBook(d, book, count)) return;
  screen::SaveScreen(d.ui);
  OpenSelectionScreen(d, " Datensatz anscallen ");
  std::int32_t n = SelectEntry(d, book, 14, 2, 5, String(), kFiller);
  screen::RestoreScreen(d.ui);
  if (n == 0) return;
  // CurrentEntry is entry n, the one the picker showed last.  An entry
  // reached with + or * alone is called like a typed one: the number the
  // user confirmed is the choice, whatever InputBuffer holds.
  d.config.CurrentNumber = book.CurrentEntry.ScallNumber;
  d.config.CurrentMessage = book.CurrentEntry.Message;
  if (d.config.CurrentNumber.size() != 7) return;
  String message = AskMessage(d, d.config.CurrentMessage);
  d.InputBuffer = message;
  d.config.CurrentMessage = message;
  screen::RestoreScreen(d.ui);
  mainscreen::StartInModemWindow(d.ui, d.ModemWindowKept);
  dialogue::SendMessage(d);
}

void AutoBroadcast(dialogue::Dialogue& d, PhoneBook& book) {
  std::int32_t count = 0;
  if (NoPhoneBook(d, book, count)) return;
  Broadcast(d, book, count, true);
}

void ManualBroadcast(dialogue::Dialogue& d, PhoneBook& book) {
  std::int32_t count = 0;
  if (NoPhoneBook(d, book, count)) return;
  String message = AskMessage(d, d.config.CurrentMessage);
  d.InputBuffer = message;
  d.machine.console.WriteLn();
  if (!message.empty()) d.config.CurrentMessage = message;
  screen::RestoreScreen(d.ui);
  if (message.empty()) return;
  Broadcast(d, book, count, false);
}

}  // namespace phonebook
