// The dialler's main menu: the whole main screen drawn anew before every
// key, one key read at " Auswahl > ", the chosen function run, until "X".
#include <iterator>

#include "mainscreen/main_screen.h"
#include "shell/dialler.h"
#include "strings/strings.h"

namespace shell {

namespace {

using strings::String;

// The menu's choices compare as capitals; only a to z change, so umlauts
// and the scan code of an extended key are taken as they come.
std::uint8_t UpCaseAsciiLetter(std::uint8_t c) {
  return (c >= 'a' && c <= 'z') ? static_cast<std::uint8_t>(c - ('a' - 'A')) : c;
}

// A modem command longer than 42 characters is cut to 41 and marked.
String Shortened(const String& s) {
  if (s.size() > 42) return strings::LeftPart(s, 41) + String(">");
  return s;
}

void WriteMenuRows(platform::Console& c) {
  constexpr const char8_t* kRows[] = {
      u8"",
      u8" A) Eintrag anscallen",
      u8" B) Telefonbuch bearbeiten",
      u8" C) Manueller Scall",
      u8" D) Scall einbuchen",
      u8" E) auto. Rundruf",
      u8" F) manu. Rundruf",
      u8" G) Teilrundruf",
      u8"",
      u8" X) Ende",
      u8"",
  };
  constexpr int kNotProgrammedRow = 7;  // G, shown greyed out
  for (int i = 0; i < static_cast<int>(std::size(kRows)); ++i) {
    if (i == kNotProgrammedRow) {
      c.SetTextAttr(0x18);
      c.Write(String(kRows[i]).view());
      c.SetTextAttr(0x17);
    } else {
      c.Write(String(kRows[i]).view());
    }
    c.WriteLn();
  }
  c.Write(" Auswahl > ");
}

void DrawMainScreen(Dialler& p) {
  platform::Console& c = p.machine.console;
  // On later passes this clears what the last function left as the text
  // window; the panels clear their own areas in any case.
  c.SetTextAttr(0x07);
  c.ClrScr();

  mainscreen::DrawTitleBar(p.ui);
  c.Write(VersionTitle().view());
  mainscreen::DrawMenuWindow(p.ui);
  mainscreen::DrawInfoPanel(p.ui);
  mainscreen::DrawModemWindow(p.ui);
  // The outcome of the last call stays readable until the next call.
  p.modem_window.PutBack();
  c.SetWindow(1, 1, 80, 25);
  mainscreen::WriteWindowTitles(p.ui);
  ShowInfoPanel(p);
  mainscreen::SelectMenuWindow(p.ui);
  WriteMenuRows(c);
}

void RunChoice(Dialler& p, std::uint8_t choice) {
  switch (choice) {
    case 'A':
      phonebook::CallEntry(p.menu, p.book);
      break;
    case 'B':
      if (p.book.PhoneBookUsable) {
        p.machine.console.ClrScr();  // the menu window is still the text window
        phonebook::PhoneBookEditor(p.menu, p.book);
      } else {
        mainscreen::ShowNoPhoneBookNotice(p.ui);
      }
      break;
    case 'C':
      phonebook::ManualSendDialog(p.menu);
      break;
    case 'D':
      phonebook::PostcodeDialog(p.menu);
      break;
    case 'E':
      phonebook::AutoBroadcast(p.menu, p.book);
      break;
    case 'F':
      phonebook::ManualBroadcast(p.menu, p.book);
      break;
    case 'G':
      if (p.book.PhoneBookUsable) {
        mainscreen::ShowNotProgrammedNotice(p.ui);
      } else {
        mainscreen::ShowNoPhoneBookNotice(p.ui);
      }
      break;
    default:
      break;  // no function: the screen is drawn again
  }
}

}  // namespace

String VersionTitle() { return String(u8" PiepOmat \u25A0 Version ") + strings::PadLeft(kVersion, 5); }

void ShowInfoPanel(Dialler& p) {
  platform::Console& c = p.machine.console;
  const config::Configuration& cfg = p.config;
  mainscreen::SelectInfoPanel(p.ui);

  // Values longer than the row go on in the next rows; the panel scrolls.
  const String rows[] = {
      String(" Schnittstelle : COM") + strings::IntToText(cfg.ComPort) + String(" mit ") +
          strings::IntToText(cfg.ComBaud) + String(" Baud"),
      String(" Init-Modem    : ") + Shortened(cfg.ModemInit),
      String(" Anwahl-Modem  : ") + Shortened(cfg.ModemDial),
      String(""),
      String(" Eigene Nummer : ") + cfg.OwnScallNumber,
      // The PIN never appears on the screen, only its length.
      String(" Pers. PIN     : ") + strings::Replicate("*", static_cast<std::uint8_t>(cfg.Pin.size())),
      String(" Postleitzahl  : ") + cfg.PostCode,
      String(" Anwahldauer   : ") + strings::IntToText(cfg.SendWait),
      String(" Anmeldedauer  : ") + strings::IntToText(cfg.BookWait),
      String(""),
      String(" Scallnummer   : ") + cfg.CurrentNumber,
      String(" Nachricht     : ") + cfg.CurrentMessage,
  };
  const int count = static_cast<int>(std::size(rows));
  for (int i = 0; i < count; ++i) {
    c.Write(rows[i].view());
    if (i + 1 < count) c.WriteLn();
  }
}

void MainMenu(Dialler& p) {
  platform::Console& c = p.machine.console;
  p.modem_window.ShowPortNotHad = true;
  c.SetWindow(1, 1, 80, 25);
  c.ClrScr();
  for (;;) {
    DrawMainScreen(p);
    // A key with two codes is two choices, one per pass: 0 does nothing,
    // the scan code is taken as a character code.
    const std::uint8_t choice = UpCaseAsciiLetter(p.machine.ReadKey());
    if (choice == 'X') return;
    RunChoice(p, choice);
  }
}

}  // namespace shell
