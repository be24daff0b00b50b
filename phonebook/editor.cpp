// The phone book editor: add, change, delete and print entries, from a
// sub-menu in the main screen's menu panel.
#include "config/data_file_path.h"
#include "dialogue/dialogue.h"
#include "mainscreen/main_screen.h"
#include "phonebook/phonebook.h"
#include "machine/file_ops.h"
#include "machine/pc_keys.h"
#include "screen/toolkit.h"
#include "strings/strings.h"

namespace phonebook {

namespace {

using strings::PadRight;

constexpr std::uint8_t kFiller = 0xFA;  // ·
constexpr std::int32_t kEntriesPerPage = 60;

void Put(platform::Console& con, const String& text) { con.Write(text.view()); }

void PutLine(platform::Console& con, const String& text) {
  con.Write(text.view());
  con.WriteLn();
}

// Only a to z are turned into capitals at these prompts.
std::uint8_t UpperLetter(std::uint8_t key) {
  return key >= 'a' && key <= 'z' ? static_cast<std::uint8_t>(key - 'a' + 'A') : key;
}

std::uint8_t ReadYesNo(Menu& d) {
  for (;;) {
    std::uint8_t key = UpperLetter(d.machine.ReadKey());
    if (key == 'J' || key == 'N') return key;
  }
}

// While another dialler holds the phone book for a change of its own, one
// line says so above the windows, and the change waits for it; ESC gives
// the change up.  The caller's RestoreScreen takes the line away.
class BookInUseWait {
 public:
  explicit BookInUseWait(Menu& d) : d_(d) {}
  bool operator()() {
    if (!shown_) {
      screen::DrawWindow(d_.ui, {.left = 18, .top = 8, .right = 62, .bottom = 8,
                                 .inside_attr = 0x1F, .frame_attr = 0x1F, .shadow = true});
      Put(d_.machine.console, " Telefonbuch belegt - warte ... ESC: Abbruch");
      shown_ = true;
    }
    d_.machine.Delay(kTryAgainMs);
    bool esc = false;
    while (d_.machine.KeyPressed()) esc = d_.machine.ReadKey() == platform::pc_key::kEsc || esc;
    return !esc;
  }

 private:
  static constexpr int kTryAgainMs = 50;
  Menu& d_;
  bool shown_ = false;
};

// The picker as the editor and the call of one entry use it: the cursor
// left behind " Datensatz : " is column 14 of row 2.
std::int32_t PickEntry(Menu& d, PhoneBook& book) {
  return SelectEntry(d, book, 14, 2, 5, String(), kFiller);
}

void AddEntry(Menu& d, PhoneBook& book) {
  screen::SaveScreen(d.ui);
  book.EntryPosition = EntryCount(book);
  book.CurrentEntry = PhoneBookEntry{};
  EntryForm(d, book);
  screen::RestoreScreen(d.ui);
}

void ChangeEntry(Menu& d, PhoneBook& book) {
  std::int32_t count = EntryCount(book);
  if (count == 0 || !book.PhoneBookUsable) {
    mainscreen::ShowNoPhoneBookNotice(d.ui);
    return;
  }
  screen::SaveScreen(d.ui);
  OpenSelectionScreen(d, u8" Datensatz ändern ");
  std::int32_t n = PickEntry(d, book);
  screen::RestoreScreen(d.ui);
  // The picker counted last, and the number stays within that count.
  count = book.EntryCount;
  if (n >= 1 && n <= count) {
    book.EntryPosition = n - 1;
    screen::SaveScreen(d.ui);
    EntryForm(d, book);  // CurrentEntry is entry n, shown last by the picker
    screen::RestoreScreen(d.ui);
  }
}

void RemoveEntry(Menu& d, PhoneBook& book) {
  std::int32_t count = EntryCount(book);
  if (count == 0 || !book.PhoneBookUsable) {
    mainscreen::ShowNoPhoneBookNotice(d.ui);
    return;
  }
  screen::SaveScreen(d.ui);
  OpenSelectionScreen(d, u8" Datensatz löschen");
  std::int32_t n = PickEntry(d, book);
  std::uint8_t answer = 'N';
  if (n > 0) {
    screen::DrawWindow(d.ui, {.left = 20, .top = 11, .right = 60, .bottom = 14,
                              .inside_attr = 0x1F, .frame_attr = 0x1F, .shadow = true});
    d.machine.console.WriteLn();
    Put(d.machine.console, u8" Wirklich löschen ? ");
    answer = ReadYesNo(d);
  }
  screen::RestoreScreen(d.ui);
  // The picker counted last, and the number stays within that count.
  count = book.EntryCount;
  if (n >= 1 && n <= count && answer == 'J') {
    screen::SaveScreen(d.ui);
    const ChangeResult result = DeleteEntry(book, n, count, BookInUseWait(d));
    screen::RestoreScreen(d.ui);
    if (result == ChangeResult::kGone) mainscreen::ShowEntryGoneNotice(d.ui);
    if (result == ChangeResult::kFailed) mainscreen::ShowNoPhoneBookNotice(d.ui);
  }
}

void Print(Menu& d, PhoneBook& book) {
  if (EntryCount(book) == 0 || !book.PhoneBookUsable) {
    mainscreen::ShowNoPhoneBookNotice(d.ui);
    return;
  }
  PrintPhoneBook(d, book);
}

// ---- The listing ----------------------------------------------------------------

// Every line of the listing starts with five spaces.
String Margin() { return "     "; }

String RuleLine() { return Margin() + strings::Replicate("=", 58); }

String TitleLine(std::int32_t page) {
  return Margin() + strings::Replicate("=", 47) + " Seite " +
         strings::ZeroPad(strings::IntToText(page), 2) + " =";
}

String HeadingLine() {
  return Margin() + "| " + PadRight("Nr.", 4) + PadRight("| Name", 21) + "| " +
         PadRight("Nummer", 8) + "| " + PadRight("Nachricht", 16) + "|";
}

// A field as a person reads it on paper.  A damaged length byte shows the
// zeros behind a field's characters, and a damaged record may hold any
// byte: a NUL prints as the blank the screen shows for it, every other
// control character (a form feed or line break would break the page) as
// "?".  The stored bytes stay as they are.
String Readable(const String& field) {
  String r = field;
  for (std::size_t i = 0; i < r.size(); ++i) {
    if (r[i] == 0x00) {
      r[i] = ' ';
    } else if (r[i] < 0x20 || r[i] == 0x7F) {
      r[i] = '?';
    }
  }
  return r;
}

String EntryLine(std::int32_t number, const PhoneBookEntry& e) {
  return Margin() + "| " + PadRight(strings::IntToText(number), 4) + "| " + PadRight(Readable(e.Name), 21) +
         "| " + PadRight(Readable(e.ScallNumber), 8) + "| " + PadRight(Readable(e.Message), 16) + "|";
}

// A printer named like one of the program's own files (the settings, the
// phone book, the log, error.log) would be emptied by the listing; it
// counts as a printer that cannot be written.
bool IsOwnFile(Menu& d, PhoneBook& book, std::string_view printer) {
  platform::Machine& m = d.machine;
  const std::string own[] = {
      config::DataFilePath(m, "PiepOmat.CFG"),
      config::DataFilePath(m, "PiepOmat.LOG"),
      config::DataFilePath(m, "telebuch.dat"),
      book.file.host_path(),
      d.dialogue.log.host_path(),
      "error.log",
  };
  for (const std::string& name : own) {
    if (!name.empty() && platform::SameFile(m.files, printer, name)) return true;
  }
  return false;
}

}  // namespace

void PhoneBookEditor(Menu& d, PhoneBook& book) {
  auto& con = d.machine.console;
  for (;;) {
    mainscreen::SelectMenuWindow(d.ui);
    con.WriteLn();
    PutLine(con, " A) Eintrag aufnehmen");
    PutLine(con, u8" B) Eintrag ändern");
    PutLine(con, u8" C) Eintrag löschen");
    PutLine(con, " D) Telefonbuch drucken");
    con.WriteLn();
    PutLine(con, " X) Ende");
    con.WriteLn();
    Put(con, " Auswahl > ");
    switch (UpperLetter(d.machine.ReadKey())) {
      case 'A': AddEntry(d, book); break;
      case 'B': ChangeEntry(d, book); break;
      case 'C': RemoveEntry(d, book); break;
      case 'D': Print(d, book); break;
      case 'X': return;
      default: break;
    }
  }
}

void EntryForm(Menu& d, PhoneBook& book) {
  auto& con = d.machine.console;
  auto& entry = book.CurrentEntry;
  auto at_x = [&con] { return static_cast<std::uint8_t>(con.WhereX()); };
  auto at_y = [&con] { return static_cast<std::uint8_t>(con.WhereY()); };

  screen::DrawWindow(d.ui, {.left = 20, .top = 11, .right = 60, .bottom = 15,
                            .inside_attr = 0x1F, .frame_attr = 0x1F, .shadow = true});
  con.WriteLn();
  d.InputBuffer = String();
  Put(con, " Benutzername : ");
  entry.Name = screen::EditLine(d.ui, at_x(), at_y(), 20, entry.Name, screen::TextSet, 0, kFiller);
  con.WriteLn();
  Put(con, " Scall-Nummer : ");
  entry.ScallNumber =
      screen::EditLine(d.ui, at_x(), at_y(), 7, entry.ScallNumber, screen::DigitSet, 0, kFiller);
  con.WriteLn();
  Put(con, " Nachricht    : ");
  entry.Message =
      screen::EditLine(d.ui, at_x(), at_y(), 15, entry.Message, screen::DigitSet, 0, kFiller);
  con.WriteLn();
  con.WriteLn();  // scrolls the five-row form up by one row
  Put(con, " Diesen Datensatz speichern ? (j/n) > ");
  if (ReadYesNo(d) == 'J' && StoreEntry(book, book.EntryPosition, BookInUseWait(d)) == ChangeResult::kDone) {
    CommitPhoneBook(book);
  }
}

void PrintPhoneBook(Menu& d, PhoneBook& book) {
  std::int32_t page = 1;
  std::int32_t on_page = 0;
  // The printer is optional: a device or file that fails loses the listing
  // without a word, and the pass over the phone book goes on regardless.
  platform::TextFile printer;
  printer.Assign(d.machine.files, d.config.Printer.view());
  printer.WriteInHostEncoding();  // read by people and the spooler, not by the program
  // A modem port is no printer either: the listing would reach the modem
  // past the lock of the dialler using it.
  const std::string_view name = d.config.Printer.view();
  if (!IsOwnFile(d, book, name) && !platform::IsSerialPort(d.machine.files, name)) (void)printer.Rewrite();
  auto print = [&printer](const String& line) { (void)printer.WriteLine(line.view()); };
  auto close_page = [&] {
    print(RuleLine());
    print("\x0C");
    on_page = 0;
    ++page;
  };

  RewindPhoneBook(book);
  while (!EndOfPhoneBook(book)) {
    if (!NextEntry(book)) break;  // a damaged tail is not listed
    if (on_page == 0) {
      print(TitleLine(page));
      print(HeadingLine());
      print(RuleLine());
    }
    print(EntryLine((page - 1) * kEntriesPerPage + on_page + 1, book.CurrentEntry));
    ++on_page;
    if (on_page >= kEntriesPerPage || EndOfPhoneBook(book)) close_page();
  }
  // A pass stopped by a damaged tail still closes the page it began.
  if (on_page > 0) close_page();
  (void)printer.Close();
}

}  // namespace phonebook
