// The choice of an entry by its number, with the entry shown live below the
// input while the number is typed.
#include <string>

#include "phonebook/phonebook.h"
#include "platform/pc_keys.h"
#include "screen/toolkit.h"
#include "strings/strings.h"

namespace phonebook {

namespace {

namespace pc_key = platform::pc_key;

void Put(platform::Console& con, const String& text) { con.Write(text.view()); }

// Fills CurrentEntry from the number in the input and shows it in the
// display window.  The callers change or call the very entry shown last.
void ShowEntry(dialogue::Dialogue& d, PhoneBook& book, const String& input) {
  auto& con = d.machine.console;
  std::uint8_t saved_attr = con.TextAttr();
  con.SetTextAttr(0x17);
  con.SetWindow(20, 19, 60, 21);
  con.ClrScr();
  std::int32_t n = strings::TextToInt(input);
  if (n == 0) {
    book.CurrentEntry = PhoneBookEntry{};
  } else {
    ReadEntryStrict(book, n - 1);
  }
  Put(con, " Name      : ");
  Put(con, book.CurrentEntry.Name);
  con.WriteLn();
  Put(con, " Nummer    : ");
  Put(con, book.CurrentEntry.ScallNumber);
  con.WriteLn();
  Put(con, " Nachricht : ");
  Put(con, book.CurrentEntry.Message);
  con.SetTextAttr(saved_attr);
}

String Inserted(const String& text, std::size_t cursor, std::uint8_t c) {
  std::string s(text.view());
  s.insert(cursor - 1, 1, static_cast<char>(c));
  return String(std::string_view(s));
}

String Erased(const String& text, std::size_t cursor) {
  std::string s(text.view());
  s.erase(cursor - 1, 1);
  return String(std::string_view(s));
}

}  // namespace

void OpenSelectionScreen(dialogue::Dialogue& d, const String& title) {
  auto& con = d.machine.console;
  screen::DrawWindow(d.ui, {.left = 20, .top = 19, .right = 60, .bottom = 21,
                            .inside_attr = 0x17, .frame_attr = 0x17, .shadow = true});
  con.SetWindow(1, 1, platform::Console::kColumns, platform::Console::kRows);
  con.GotoXY(21, 18);
  con.SetTextAttr(0x17);
  con.Write(0xB4);
  con.SetTextAttr(0x71);
  Put(con, title);
  con.SetTextAttr(0x17);
  con.Write(0xC3);
  screen::DrawWindow(d.ui, {.left = 20, .top = 12, .right = 60, .bottom = 14,
                            .inside_attr = 0x1F, .frame_attr = 0x1F, .shadow = true});
  con.WriteLn();
  Put(con, " Datensatz : ");
}

std::int32_t SelectEntry(dialogue::Dialogue& d, PhoneBook& book, std::uint8_t x, std::uint8_t y,
                         std::uint8_t max_digits, const String& initial, std::uint8_t fill) {
  auto& con = d.machine.console;
  String text = initial;
  std::size_t cursor = text.size() + 1;
  bool done = false;
  while (!done) {
    con.SetWindow(20, 12, 60, 14);
    con.ClrScr();
    con.WriteLn();
    Put(con, " Datensatz : ");
    con.GotoXY(x, y);
    for (int i = 0; i < max_digits; ++i) con.Write(fill);
    con.GotoXY(x, y);
    Put(con, text);
    con.GotoXY(static_cast<int>(x + cursor - 1), y);

    std::uint8_t key = d.machine.ReadKey();
    bool changed = false;
    bool to_end = false;
    std::int32_t number = strings::TextToInt(text);
    if (key >= '0' && key <= '9') {
      if (key == '0' && cursor == 1) continue;  // no leading zero
      bool room = text.size() < max_digits;
      // The candidate stays in InputBuffer whether it is taken or not.
      d.InputBuffer = room ? Inserted(text, cursor, key) : text;
      if (room && strings::TextToInt(d.InputBuffer) <= EntryCount(book)) {
        text = d.InputBuffer;
        ++cursor;
        changed = true;
      }
    } else if (key == '+') {
      // +, - and * put the cursor behind the text even when the number
      // stays as it is.
      to_end = true;
      if (number < EntryCount(book)) {
        text = strings::IntToText(number + 1);
        changed = true;
      }
    } else if (key == '-') {
      to_end = true;
      if (number > 1) {
        text = strings::IntToText(number - 1);
        changed = true;
      }
    } else if (key == '*') {
      text = strings::IntToText(EntryCount(book));
      changed = to_end = true;
    } else if (key == pc_key::kBackspace || key == pc_key::kCtrlBackspace) {
      if (cursor > 1) {
        --cursor;
        text = Erased(text, cursor);
        changed = true;
      }
    } else if (key == pc_key::kEnter) {
      done = true;
    } else if (key == pc_key::kEsc) {
      text = String();
      cursor = 1;
      changed = true;
    } else if (key == pc_key::kExtended) {
      std::uint8_t scan = d.machine.ReadKey();
      if (scan == pc_key::kDel) {
        if (!text.empty() && cursor <= text.size()) {
          text = Erased(text, cursor);
          changed = true;
        }
      } else if (scan == pc_key::kLeft) {
        if (cursor > 1) --cursor;
      } else if (scan == pc_key::kRight) {
        if (cursor < text.size() + 1) ++cursor;
      }
    }
    if (to_end) cursor = text.size() + 1;
    if (changed) ShowEntry(d, book, text);
  }
  return strings::TextToInt(text);
}

}  // namespace phonebook
