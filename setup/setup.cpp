#include "setup/setup.h"

#include <iterator>
#include <string>

#include "config/data_file_path.h"
#include "machine/file_ops.h"
#include "strings/strings.h"
#include "timing/clock.h"

namespace setup {

namespace {

using config::Configuration;
using strings::String;

constexpr char kProgramTitle[] = "TKW-CFG 1.00";
constexpr std::uint8_t kFiller = '_';

constexpr screen::CharSet MakePrinterNameSet() {
  screen::CharSet s = screen::CharSet::Range('0', '9');
  for (int c = 'A'; c <= 'Z'; ++c) s.Add(static_cast<std::uint8_t>(c));
  for (int c = 'a'; c <= 'z'; ++c) s.Add(static_cast<std::uint8_t>(c));
  return s;
}

enum class Kind { kText, kSecret, kNumber, kRate };

// One entry of the menu.  Letter L stands on row n of the menu box, n
// being L's place in the alphabet; its field starts right behind the
// 17-character label.
struct Entry {
  std::uint8_t key;
  const char* label;  // CP437; the dots are FAh
  Kind kind;
  String Configuration::*text;
  std::int16_t Configuration::*number;
  std::uint8_t max_length;
  const screen::CharSet* allowed;
  std::uint8_t upper_case;
};

const Entry kEntries[] = {
    {'C', " C) Modeminit\xFA\xFA> ", Kind::kText, &Configuration::ModemInit, nullptr, 58,
     &screen::TextSet, 0},
    {'D', " D) Modemwahl\xFA\xFA> ", Kind::kText, &Configuration::ModemDial, nullptr, 58,
     &screen::TextSet, 0},
    {'E', " E) Scallnr\xFA\xFA\xFA\xFA> ", Kind::kText, &Configuration::CurrentNumber, nullptr, 7,
     &screen::DigitSet, 0},
    {'F', " F) Nachricht\xFA\xFA> ", Kind::kText, &Configuration::CurrentMessage, nullptr, 15,
     &screen::DigitSet, 0},
    {'G', " G) Eig_Scall\xFA\xFA> ", Kind::kText, &Configuration::OwnScallNumber, nullptr, 7,
     &screen::DigitSet, 0},
    {'H', " H) Pin\xFA\xFA\xFA\xFA\xFA\xFA\xFA\xFA> ", Kind::kSecret, &Configuration::Pin, nullptr, 4,
     &screen::DigitSet, 0},
    {'I', " I) PLZ\xFA\xFA\xFA\xFA\xFA\xFA\xFA\xFA> ", Kind::kText, &Configuration::PostCode, nullptr, 5,
     &screen::DigitSet, 0},
    {'J', " J) S_warte\xFA\xFA\xFA\xFA> ", Kind::kNumber, nullptr, &Configuration::SendWait, 3,
     &screen::DigitSet, 0},
    {'K', " K) A_warte\xFA\xFA\xFA\xFA> ", Kind::kNumber, nullptr, &Configuration::BookWait, 3,
     &screen::DigitSet, 0},
    {'L', " L) COMport\xFA\xFA\xFA\xFA> ", Kind::kNumber, nullptr, &Configuration::ComPort, 1,
     &screen::DigitSet, 0},
    {'M', " M) COMbaud\xFA\xFA\xFA\xFA> ", Kind::kRate, nullptr, nullptr, 6, &screen::DigitSet, 0},
    {'N', " N) Drucker\xFA\xFA\xFA\xFA> ", Kind::kText, &Configuration::Printer, nullptr, 58,
     &PrinterNameSet, 1},
};

std::uint8_t RowOf(const Entry& e) { return static_cast<std::uint8_t>(e.key - 'A' + 1); }

// Only a to z: the menu's keys and the answer to the save question.
std::uint8_t UpCaseAsciiLetter(std::uint8_t c) {
  return (c >= 'a' && c <= 'z') ? static_cast<std::uint8_t>(c - ('a' - 'A')) : c;
}

// The value as the field edits it.
String FieldText(const Configuration& c, const Entry& e) {
  switch (e.kind) {
    case Kind::kText:
    case Kind::kSecret:
      return c.*e.text;
    case Kind::kNumber:
      return strings::IntToText(c.*e.number);
    case Kind::kRate:
      return strings::IntToText(c.ComBaud);
  }
  return {};
}

// The value as the menu shows it: the PIN only as its length.
String ShownText(const Configuration& c, const Entry& e) {
  if (e.kind == Kind::kSecret) {
    return strings::Replicate("*", static_cast<std::uint8_t>((c.*e.text).size()));
  }
  return FieldText(c, e);
}

// A number that does not fit its setting takes the nearer bound, as the
// dialler's reader does with the file.
void TakeFieldText(Configuration& c, const Entry& e, const String& typed) {
  switch (e.kind) {
    case Kind::kText:
    case Kind::kSecret:
      c.*e.text = typed;
      break;
    case Kind::kNumber:
      c.*e.number = config::LimitToSetting16(strings::TextToInt(typed));
      break;
    case Kind::kRate:
      c.ComBaud = config::LimitToRate(strings::TextToInt(typed));
      break;
  }
}

const Entry* EntryOf(std::uint8_t key) {
  for (const Entry& e : kEntries) {
    if (e.key == key) return &e;
  }
  return nullptr;
}

void DrawSetupScreen(Setup& s) {
  platform::Console& c = s.machine.console;
  c.SetTextAttr(0x07);
  c.ClrScr();
  screen::DrawWindow(s.ui, {.left = 3, .top = 2, .right = 78, .bottom = 2,
                            .inside_attr = 0x1F, .frame_attr = 0x1F});
  c.Write(String(u8" PO-CFG \u25A0 Version 1.00").view());
  screen::DrawWindow(s.ui, {.left = 3, .top = 6, .right = 78, .bottom = 23,
                            .inside_attr = 0x1F, .frame_attr = 0x1F});

  c.WriteLn();
  c.WriteLn();
  for (const Entry& e : kEntries) {
    c.Write(e.label);
    c.Write(ShownText(s.config, e).view());
    c.WriteLn();
  }
  c.WriteLn();
  c.Write(" X) Ende");
  c.WriteLn();
  c.WriteLn();
  c.Write(" Auswahl > ");
}

// The comment line that dates the file: "05.01.1995 um 14.07:09.".
String CommentLine(const timing::Timestamp& t) {
  auto two = [](std::uint16_t v) { return strings::ZeroPad(strings::IntToText(v), 2); };
  return String(u8"; Konfigurationsdatei erstellt am ") + two(t.Day) + String(".") +
         two(t.Month) + String(".") + strings::ZeroPad(strings::IntToText(t.Year), 4) +
         String(" um ") + two(t.Hour) + String(".") + two(t.Minute) + String(":") +
         two(t.Second) + String(".");
}

// The file's text: the comment line and the twelve settings, each line
// ended by CR LF.
std::string SettingsText(Setup& s) {
  const Configuration& c = s.config;
  timing::Clock clock(s.machine);
  timing::StampNow(clock);
  const String lines[] = {
      CommentLine(clock.CurrentStamp),
      String("MODEMINIT=") + c.ModemInit,
      String("MODEMWAHL=") + c.ModemDial,
      String("SCALLNR=") + c.CurrentNumber,
      String("NACHRICHT=") + c.CurrentMessage,
      String("EIG_SCALL=") + c.OwnScallNumber,
      String("PIN=") + c.Pin,
      String("PLZ=") + c.PostCode,
      String("S_WARTE=") + strings::IntToText(c.SendWait),
      String("A_WARTE=") + strings::IntToText(c.BookWait),
      String("COMPORT=") + strings::IntToText(c.ComPort),
      String("COMBAUD=") + strings::IntToText(c.ComBaud),
      String("DRUCKER=") + c.Printer,
  };
  std::string text;
  for (const String& line : lines) {
    text.append(line.view());
    text.append("\r\n");
  }
  return text;
}

}  // namespace

const screen::CharSet PrinterNameSet = MakePrinterNameSet();

void SetupMenu(Setup& s) {
  for (;;) {
    DrawSetupScreen(s);
    const std::uint8_t key = UpCaseAsciiLetter(s.machine.ReadKey());
    if (key == 'X') return;
    const Entry* e = EntryOf(key);
    if (e == nullptr) continue;
    // Enter always takes the field; Escape only empties it.
    const String typed = screen::EditLine(s.ui, 18, RowOf(*e), e->max_length,
                                          FieldText(s.config, *e), *e->allowed, e->upper_case,
                                          kFiller, /*Masked=*/e->kind == Kind::kSecret);
    TakeFieldText(s.config, *e, typed);
  }
}

void SaveConfiguration(Setup& s) {
  platform::Machine& m = s.machine;
  // The new file is written privately beside the old one (it holds the
  // PIN) and takes its place only when it is complete, so a failed save
  // leaves the old settings whole.  It keeps the old file's owner and
  // access; a new one is for its owner only.  A file the user may not
  // write is not replaced.
  const int e = platform::ReplaceFile(m.files, config::DataFilePath(m, "PiepOmat.CFG"),
                                      SettingsText(s), 0600);
  if (e == 0) return;

  platform::Console& c = m.console;
  c.Write(String(u8" Kann PiepOmat.CFG Datei nicht schreiben ... [Taste]").view());
  c.WriteLn();
  m.ReadKey();
}

namespace {

void Run(Setup& s) {
  platform::Machine& m = s.machine;
  platform::Console& c = m.console;

  errors::InstallErrorReporter(m, s.reporter);
  s.reporter.ProgramTitle = kProgramTitle;
  s.reporter.InternalCode = 0;
  s.StartAttribute = c.TextAttr();

  config::SetDefaults(s.config);
  // Without a file the notice stays on the screen and the defaults are
  // edited; saving creates the file.
  config::ReadConfiguration(m, config::DataFilePath(m, "PiepOmat.CFG"), s.config, s.InputBuffer);

  c.WriteLn();
  c.Write((String(kProgramTitle) + String(u8" - Setup für PiepOmat")).view());
  c.WriteLn();
  // What the user sees again when the program has ended.
  screen::SaveScreen(s.ui);

  c.SetWindow(1, 1, 80, 25);
  SetupMenu(s);

  c.Write('\r');  // the start of the menu box's last row
  c.Write(" Diese Konfiguration abspeichern ? (j/n) : ");
  std::uint8_t answer = 0;
  do {
    answer = UpCaseAsciiLetter(m.ReadKey());
  } while (answer != 'J' && answer != 'N');
  if (answer == 'J') SaveConfiguration(s);

  c.SetTextAttr(s.StartAttribute);
  c.SetWindow(1, 1, 80, 25);
  screen::RestoreScreen(s.ui);
}

}  // namespace

int RunPoCfg(platform::Machine& machine) {
  // The record outlives the body: the reporter's exit step uses it.
  Setup s(machine);
  return platform::Execute(machine, [&s] { Run(s); });
}

}  // namespace setup
