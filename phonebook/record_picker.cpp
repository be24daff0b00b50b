// The choice of an entry by its number, with the entry shown live below the
// input while the number is typed.
#include <string>

#include "phonebook/phonebook.h"
#include "machine/pc_keys.h"
#include "screen/toolkit.h"
#include "strings/strings.h"

namespace phonebook {

namespace {

namespace pc_key = platform::pc_key;

void Put(platform::Console& con, const String& text) { con.Write(text.view()); }

// Fills CurrentEntry from the number in the input and shows it in the
// display window.  The callers change or call the very entry shown last.
// False when another dialler's delete has taken the entry from the end of
// the book since it was counted: nothing is shown then.
bool ShowEntry(Menu& d, PhoneBook& book, const String& input) {
  auto& con = d.machine.console;
  std::uint8_t saved_attr = con.TextAttr();
  con.SetTextAttr(0x17);
  con.SetWindow(20, 19, 60, 21);
  con.ClrScr();
  std::int32_t n = strings::TextToInt(input);
  if (n == 0) {
    book.CurrentEntry = PhoneBookEntry{};
  } else if (!ReadEntryStrict(book, n - 1)) {
    con.SetTextAttr(saved_attr);
    return false;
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
  return true;
}

// The cursor counts from 1, so 0 put into 12 at cursor 2 gives 102.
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

void OpenSelectionScreen(Menu& d, const String& title) {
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

namespace {

// What a key leaves to the picker's loop.
enum class Reaction {
  kNone,       // the input is drawn anew, the entry below stays as it is
  kShowEntry,  // the number changed: the entry below is shown anew
  kTake,       // the number is chosen
};

// The number being typed: its digits and the cursor in them, from 1 up to
// one behind the last digit.
struct Picking {
  Menu& d;
  PhoneBook& book;
  std::uint8_t max_digits;
  String text;
  std::size_t cursor;

  std::int32_t Number() const { return strings::TextToInt(text); }
  void CursorToEnd() { cursor = text.size() + 1; }
};

// A digit goes in at the cursor if there is room and the number stays
// within the phone book; a 0 in front of the number is no key at all.
Reaction TypeDigit(Picking& p, std::uint8_t digit) {
  if (digit == '0' && p.cursor == 1) return Reaction::kNone;
  const bool room = p.text.size() < p.max_digits;
  // The candidate stays in InputBuffer whether it is taken or not.
  p.d.InputBuffer = room ? Inserted(p.text, p.cursor, digit) : p.text;
  if (!room || strings::TextToInt(p.d.InputBuffer) > EntryCount(p.book)) return Reaction::kNone;
  p.text = p.d.InputBuffer;
  ++p.cursor;
  return Reaction::kShowEntry;
}

// +, - and * put the cursor behind the number even when it stays as it is.
Reaction NextEntry(Picking& p) {
  const std::int32_t number = p.Number();
  const bool moves = number < EntryCount(p.book);
  if (moves) p.text = strings::IntToText(number + 1);
  p.CursorToEnd();
  return moves ? Reaction::kShowEntry : Reaction::kNone;
}

Reaction PreviousEntry(Picking& p) {
  const std::int32_t number = p.Number();
  const bool moves = number > 1;
  if (moves) p.text = strings::IntToText(number - 1);
  p.CursorToEnd();
  return moves ? Reaction::kShowEntry : Reaction::kNone;
}

Reaction LastEntry(Picking& p) {
  p.text = strings::IntToText(EntryCount(p.book));
  p.CursorToEnd();
  return Reaction::kShowEntry;
}

// Backspace: the digit before the cursor.
Reaction EraseBeforeCursor(Picking& p) {
  if (p.cursor == 1) return Reaction::kNone;
  --p.cursor;
  p.text = Erased(p.text, p.cursor);
  return Reaction::kShowEntry;
}

// Del: the digit under the cursor.
Reaction EraseAtCursor(Picking& p) {
  if (p.text.empty() || p.cursor > p.text.size()) return Reaction::kNone;
  p.text = Erased(p.text, p.cursor);
  return Reaction::kShowEntry;
}

Reaction Take(Picking&) { return Reaction::kTake; }

// ESC does not leave the picker: it empties the input, and the empty
// entry is shown.
Reaction ClearInput(Picking& p) {
  p.text = String();
  p.cursor = 1;
  return Reaction::kShowEntry;
}

Reaction CursorLeft(Picking& p) {
  if (p.cursor > 1) --p.cursor;
  return Reaction::kNone;
}

Reaction CursorRight(Picking& p) {
  if (p.cursor < p.text.size() + 1) ++p.cursor;
  return Reaction::kNone;
}

struct KeyRule {
  std::uint8_t key;
  Reaction (*react)(Picking&);
};

// Keys other than the digits; any key in neither table is read and dropped.
constexpr KeyRule kCharacterKeys[] = {
    {'+', NextEntry},
    {'-', PreviousEntry},
    {'*', LastEntry},
    {pc_key::kBackspace, EraseBeforeCursor},
    {pc_key::kCtrlBackspace, EraseBeforeCursor},
    {pc_key::kEnter, Take},
    {pc_key::kEsc, ClearInput},
};

// Scan codes of extended keys.
constexpr KeyRule kExtendedKeys[] = {
    {pc_key::kDel, EraseAtCursor},
    {pc_key::kLeft, CursorLeft},
    {pc_key::kRight, CursorRight},
};

Reaction ReactBy(const auto& rules, Picking& p, std::uint8_t key) {
  for (const KeyRule& rule : rules) {
    if (rule.key == key) return rule.react(p);
  }
  return Reaction::kNone;
}

// Reads one key, the scan code too for an extended key, and applies its rule.
Reaction ReadAndReact(Picking& p) {
  const std::uint8_t key = p.d.machine.ReadKey();
  if (key >= '0' && key <= '9') return TypeDigit(p, key);
  if (key == pc_key::kExtended) return ReactBy(kExtendedKeys, p, p.d.machine.ReadKey());
  return ReactBy(kCharacterKeys, p, key);
}

// The number is kept within the book as it is now, counted afresh: other
// diallers' deletes may have shortened it since the last key.  Then its
// entry is shown.
void ShowChosenEntry(Picking& p) {
  for (;;) {
    const std::int32_t count = EntryCount(p.book);
    if (p.Number() > count) {
      p.text = count > 0 ? strings::IntToText(count) : String();
      p.CursorToEnd();
    }
    if (ShowEntry(p.d, p.book, p.text)) return;
  }
}

void DrawInput(platform::Console& con, const Picking& p, std::uint8_t x, std::uint8_t y,
               std::uint8_t fill) {
  con.SetWindow(20, 12, 60, 14);
  con.ClrScr();
  con.WriteLn();
  Put(con, " Datensatz : ");
  con.GotoXY(x, y);
  for (int i = 0; i < p.max_digits; ++i) con.Write(fill);
  con.GotoXY(x, y);
  Put(con, p.text);
  con.GotoXY(static_cast<int>(x + p.cursor - 1), y);
}

}  // namespace

std::int32_t SelectEntry(Menu& d, PhoneBook& book, std::uint8_t x, std::uint8_t y,
                         std::uint8_t max_digits, const String& initial, std::uint8_t fill) {
  Picking p{d, book, max_digits, initial, initial.size() + 1};
  for (;;) {
    DrawInput(d.machine.console, p, x, y, fill);
    switch (ReadAndReact(p)) {
      case Reaction::kNone:
        break;
      case Reaction::kShowEntry:
        ShowChosenEntry(p);
        break;
      case Reaction::kTake:
        // A number that another dialler's deletes have put beyond the book
        // is not taken: the entry now last is shown for the user to choose.
        if (p.Number() <= EntryCount(book)) return p.Number();
        ShowChosenEntry(p);
        break;
    }
  }
}

}  // namespace phonebook
