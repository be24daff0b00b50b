// telebuch.dat may be damaged: cut off in the middle of an entry, or with
// length bytes larger than their fields.  Whatever it holds, the record
// operations must read whole entries exactly as they lie in the file, never
// take a partial entry for one, and a sequential pass must end; the printed
// listing and the delete are checked against the file's bytes too.
//
// Input: the file's bytes.  Its first byte (the first entry's name length)
// also picks the extra work: bit 0 prints the phone book, bit 1 runs the
// record picker's display, bit 2 deletes an entry (the one the second byte
// names).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "config/configuration.h"
#include "dialogue/dialogue.h"
#include "phonebook/phonebook.h"
#include "machine/cp437.h"
#include "testing/test_machine.h"
#include "screen/toolkit.h"
#include "serial/driver.h"
#include "strings/strings.h"

namespace {

using phonebook::PhoneBook;
using phonebook::PhoneBookEntry;
using strings::String;

constexpr std::size_t kEntrySize = sizeof(PhoneBookEntry);
constexpr std::int32_t kMostEntries = 200;  // keeps one execution short

[[noreturn]] void Fail(const char* what, std::int64_t detail = 0) {
  std::fprintf(stderr, "phonebook_fuzz: %s (%lld)\n", what, static_cast<long long>(detail));
  std::abort();
}

template <std::size_t N>
void CheckField(const strings::CountedString<N>& f) {
  if (f.view().size() > N || f.size() > N) Fail("a field's text is longer than its field", f.length);
}

void CheckEntry(const PhoneBookEntry& e, std::string_view file, std::int32_t index, const char* what) {
  CheckField(e.Name);
  CheckField(e.ScallNumber);
  CheckField(e.Message);
  if (std::memcmp(&e, file.data() + static_cast<std::size_t>(index) * kEntrySize, kEntrySize) != 0)
    Fail(what, index);
}

// A field as the listing prints it: NUL as a blank, any other control
// character as "?".
String Printed(const String& field) {
  std::string text(field.view());
  for (char& c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b == 0) {
      c = ' ';
    } else if (b < 0x20 || b == 0x7F) {
      c = '?';
    }
  }
  return String(text);
}

// The listing as the printer gets it: pages of 60 entries, each with its
// title, heading and rule, closed by a rule and a form feed.
std::string ExpectedListing(std::string_view file, std::int32_t count) {
  const String margin = strings::Spaces(5);
  auto line = [](const String& s) { return s.str() + "\r\n"; };
  std::string out;
  std::int32_t page = 1, on_page = 0;
  for (std::int32_t i = 0; i < count; ++i) {
    if (on_page == 0) {
      out += line(margin + strings::Replicate("=", 47) + " Seite " +
                  strings::ZeroPad(strings::IntToText(page), 2) + " =");
      out += line(margin + "| " + strings::PadRight("Nr.", 4) + strings::PadRight("| Name", 21) + "| " +
                  strings::PadRight("Nummer", 8) + "| " + strings::PadRight("Nachricht", 16) + "|");
      out += line(margin + strings::Replicate("=", 58));
    }
    PhoneBookEntry e;
    std::memcpy(&e, file.data() + static_cast<std::size_t>(i) * kEntrySize, kEntrySize);
    out += line(margin + "| " + strings::PadRight(strings::IntToText(i + 1), 4) + "| " +
                strings::PadRight(Printed(String(e.Name)), 21) + "| " +
                strings::PadRight(Printed(String(e.ScallNumber)), 8) + "| " +
                strings::PadRight(Printed(String(e.Message)), 16) + "|");
    if (++on_page == 60 || i + 1 == count) {
      out += line(margin + strings::Replicate("=", 58));
      out += line("\x0C");
      on_page = 0;
      ++page;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static platform::TestMachine tm;
  static const String path(tm.Path("telebuch.dat"));
  const std::string_view file(reinterpret_cast<const char*>(data), size);
  const auto whole = static_cast<std::int32_t>(size / kEntrySize);
  if (whole > kMostEntries) return 0;
  tm.WriteFile("telebuch.dat", file);
  const std::uint8_t extra = size > 0 ? data[0] : 0;

  platform::Machine& m = tm.machine();
  screen::Toolkit ui(m);
  serial::Driver port(m);
  config::Configuration config;
  config::SetDefaults(config);
  config.Printer = "LISTE.PRN";
  dialogue::Dialogue dialogue(m, port, config);
  mainscreen::ModemWindow modem_window(ui);
  phonebook::Menu d(dialogue, ui, modem_window);
  PhoneBook book(m);
  m.exit_code = 0;
  m.key_queue().clear();

  // The record operations.
  int code = tm.Run([&] {
    phonebook::OpenPhoneBook(book, path);
    if (!book.PhoneBookUsable) Fail("an existing phone book did not open");
    const std::int32_t count = phonebook::EntryCount(book);
    if (count != whole) Fail("EntryCount is not the number of whole entries", count);
    for (std::int32_t i = 0; i < count; ++i) {
      phonebook::ReadEntry(book, i);
      if (!book.PhoneBookUsable) Fail("reading a whole entry failed", i);
      CheckEntry(book.CurrentEntry, file, i, "ReadEntry gave other bytes than the file holds");
    }
    // Past the last whole entry: a partial entry or nothing.
    phonebook::ReadEntry(book, count);
    CheckField(book.CurrentEntry.Name);
    CheckField(book.CurrentEntry.ScallNumber);
    CheckField(book.CurrentEntry.Message);

    // A sequential pass as the broadcasts make it, which also goes on when
    // a read fails: it must stop after the whole entries and a partial one.
    phonebook::RewindPhoneBook(book);
    std::int32_t passes = 0, read = 0;
    while (!phonebook::EndOfPhoneBook(book)) {
      if (++passes > count + 1) Fail("the sequential pass does not end", passes);
      PhoneBookEntry before = book.CurrentEntry;
      if (phonebook::NextEntry(book)) {
        CheckEntry(book.CurrentEntry, file, read, "NextEntry gave other bytes than the file holds");
        ++read;
      } else if (std::memcmp(&before, &book.CurrentEntry, kEntrySize) != 0) {
        Fail("a failed NextEntry changed CurrentEntry", read);
      }
    }
    if (read != count) Fail("the pass did not read every whole entry", read);
    if (size % kEntrySize == 0 && passes != count) Fail("the pass read past the end", passes);
  });
  if (code != 0) Fail("the record operations ended the program", code);

  if ((extra & 1) != 0) {
    code = tm.Run([&] {
      phonebook::OpenPhoneBook(book, path);
      phonebook::PrintPhoneBook(d, book);
      phonebook::ClosePhoneBook(book);
    });
    if (code != 0) Fail("printing ended the program", code);
    // The listing leaves the program in the host's encoding, UTF-8.
    if (tm.ReadFile("LISTE.PRN") != platform::Cp437TextToUtf8(ExpectedListing(file, whole))) {
      Fail("the listing differs from the entries");
    }
  }

  if ((extra & 2) != 0 && whole > 0) {
    // "*" shows the last entry, each "-" the one before, Enter ends.
    std::string keys = "*";
    keys.append(static_cast<std::size_t>((extra >> 4) & 3), '-');
    keys += "\r";
    m.PushKeys(keys);
    std::int32_t chosen = -1;
    code = tm.Run([&] {
      phonebook::OpenPhoneBook(book, path);
      screen::SaveScreen(ui);
      phonebook::OpenSelectionScreen(d, " Datensatz anscallen ");
      chosen = phonebook::SelectEntry(d, book, 14, 2, 5, "", 0xFA);
      screen::RestoreScreen(ui);
      phonebook::ClosePhoneBook(book);
    });
    if (code != 0) Fail("the record picker ended the program", code);
    std::int32_t want = whole - static_cast<std::int32_t>((extra >> 4) & 3);
    if (want < 1) want = 1;  // "-" stops at entry 1
    if (chosen != want) Fail("the record picker chose another entry", chosen);
    CheckEntry(book.CurrentEntry, file, chosen - 1, "the picker's display shows other bytes than the file holds");
  }

  if ((extra & 4) != 0 && whole > 0) {
    const std::int32_t n = 1 + (size > 1 ? data[1] : 0) % whole;
    code = tm.Run([&] {
      phonebook::OpenPhoneBook(book, path);
      phonebook::ReadEntry(book, n - 1);  // the entry the picker shows is the one deleted
      phonebook::DeleteEntry(book, n, whole);
      phonebook::ClosePhoneBook(book);
    });
    if (code != 0) Fail("deleting ended the program", code);
    std::string want(file.substr(0, static_cast<std::size_t>(n - 1) * kEntrySize));
    want += file.substr(static_cast<std::size_t>(n) * kEntrySize,
                        static_cast<std::size_t>(whole - n) * kEntrySize);
    if (tm.ReadFile("telebuch.dat") != want) Fail("the delete did not close the gap exactly", n);
  }
  return 0;
}
