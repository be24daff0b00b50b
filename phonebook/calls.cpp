// Calls from the menu: one chosen entry, the two broadcasts over every
// entry in file order, and the two dialogs that start a call by hand.
#include "dialogue/dialogue.h"
#include "mainscreen/main_screen.h"
#include "phonebook/phonebook.h"
#include "screen/toolkit.h"

namespace phonebook {

namespace {

constexpr std::uint8_t kFiller = 0xFA;  // ·

bool NoPhoneBook(Menu& d, PhoneBook& book, std::int32_t& count) {
  count = EntryCount(book);
  if (!book.PhoneBookUsable || count == 0) {
    mainscreen::ShowNoPhoneBookNotice(d.ui);
    return true;
  }
  return false;
}

// The message window over the menu, with its one line input.
String AskMessage(Menu& d, const String& initial) {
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

// The settings' current pager number and message (what the information
// panel shows), in the modem window.
dialogue::CallResult SendCurrentMessage(Menu& d) {
  return dialogue::SendMessage(d.dialogue, d.modem_window, d.config.CurrentNumber,
                               d.config.CurrentMessage);
}

// Calls every entry from the first on.  With a fixed message every entry
// gets that one; otherwise each gets its own.  ESC in a call ends the pass:
// the file is put behind the last entry so the end test stops it.
void Broadcast(Menu& d, PhoneBook& book, std::int32_t count, bool own_message) {
  RewindPhoneBook(book);
  d.modem_window.Start();
  while (!EndOfPhoneBook(book)) {
    if (!NextEntry(book)) break;  // a damaged tail is not called
    d.config.CurrentNumber = book.CurrentEntry.ScallNumber;
    if (own_message) d.config.CurrentMessage = book.CurrentEntry.Message;
    if (SendCurrentMessage(d).broken_off) SeekPastEnd(book, count);
  }
}

}  // namespace

void CallEntry(Menu& d, PhoneBook& book) {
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
  d.modem_window.Start();
  SendCurrentMessage(d);
}

void AutoBroadcast(Menu& d, PhoneBook& book) {
  std::int32_t count = 0;
  if (NoPhoneBook(d, book, count)) return;
  Broadcast(d, book, count, true);
}

void ManualBroadcast(Menu& d, PhoneBook& book) {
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

// ---- Manual send and booking dialogs ---------------------------------------------

namespace {

String AskDigits(Menu& d, const String& prompt, std::uint8_t max_length, const String& initial) {
  platform::Console& con = d.machine.console;
  con.Write(prompt.view());
  return screen::EditLine(d.ui, static_cast<std::uint8_t>(con.WhereX()),
                          static_cast<std::uint8_t>(con.WhereY()), max_length, initial,
                          screen::DigitSet, 0, kFiller);
}

}  // namespace

void ManualSendDialog(Menu& d) {
  platform::Console& con = d.machine.console;
  screen::SaveScreen(d.ui);
  screen::DrawWindow(d.ui, {.left = 20, .top = 10, .right = 60, .bottom = 15,
                            .inside_attr = 0x1F, .frame_attr = 0x1F, .shadow = true});
  con.WriteLn();
  d.InputBuffer = AskDigits(d, " Scall-Nummer : ", 7, d.config.CurrentNumber);
  con.WriteLn();
  if (d.InputBuffer.size() != 7) {
    screen::RestoreScreen(d.ui);
    return;
  }
  d.config.CurrentNumber = d.InputBuffer;
  con.WriteLn();
  d.InputBuffer = AskDigits(d, " Nachricht : ", 15, d.config.CurrentMessage);
  if (d.InputBuffer.empty()) {
    screen::RestoreScreen(d.ui);
    return;
  }
  d.config.CurrentMessage = d.InputBuffer;
  // The call runs over the main screen, in its modem window.
  screen::RestoreScreen(d.ui);
  d.modem_window.Start();
  SendCurrentMessage(d);
}

void PostcodeDialog(Menu& d) {
  platform::Console& con = d.machine.console;
  screen::SaveScreen(d.ui);
  screen::DrawWindow(d.ui, {.left = 20, .top = 12, .right = 60, .bottom = 14,
                            .inside_attr = 0x1F, .frame_attr = 0x1F, .shadow = true});
  con.WriteLn();
  d.InputBuffer = AskDigits(d, " Postleitzahl : ", 5, d.config.PostCode);
  con.WriteLn();
  if (d.InputBuffer.size() == 5) {
    d.config.PostCode = d.InputBuffer;
    // The dialog stays up while the booking writes into the modem window;
    // the restore below puts back the screen from before the dialog.
    d.modem_window.Start();
    dialogue::BookLocation(d.dialogue, d.modem_window, d.config.PostCode);
  }
  screen::RestoreScreen(d.ui);
}

}  // namespace phonebook
