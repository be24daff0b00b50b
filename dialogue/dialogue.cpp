#include "dialogue/dialogue.h"

#include <string_view>

#include "shell/main_screen.h"
#include "strings/strings.h"

namespace dialogue {

namespace {

constexpr std::uint8_t kEsc = 27;
constexpr std::uint8_t kNoKey = '*';

// The modem's verbose failure words, in the order they are looked for.
constexpr std::string_view kFailureWords[] = {"BUSY", "ERROR", "NO CARRIER", "NO DIALTONE"};

void Show(Dialogue& d, const String& text) { d.machine.console.Write(text.view()); }
void LineEnd(Dialogue& d) { d.machine.console.WriteLn(); }

bool WindowHolds(const Dialogue& d, std::string_view word) {
  return d.AnswerWindow.view().find(word) != std::string_view::npos;
}

// A control character in a text that becomes part of a command line would
// end that line early (CR) or slip another command into the modem; the
// same character in a log line would break the log's lines.
bool HoldsControlCharacter(const String& text) {
  for (char ch : text.view()) {
    auto c = static_cast<std::uint8_t>(ch);
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// Nothing is dialled and the port is never opened; the texts themselves
// are not logged, so the log keeps one entry per line.  LastKey is left
// as no key, so a broadcast goes on with the next entry.
void RefuseCall(Dialogue& d) {
  Show(d, u8"Ungültiges Steuerzeichen in den Angaben - es wird nicht gewählt.");
  LineEnd(d);
  WriteLogLine(d, u8"! : Steuerzeichen in den Angaben - nicht gewählt");
  d.LastKey = kNoKey;
  d.LastOutcome = CallOutcome::kRefused;
}

void FailCall(Dialogue& d, int number) {
  LineEnd(d);  // closes the countdown line or the line in progress
  Show(d, "Es ist ein Fehler aufgetreten...");
  LineEnd(d);
  WriteLogLine(d, String("! : Fehler (") + strings::IntToText(number) + ") ...");
  HangUp(d);
  d.port.ClosePort();
  d.LastOutcome = CallOutcome::kFailed;
}

String DurationLine(Dialogue& d) {
  return String("* : OK ... (") + strings::IntToText(screen::ElapsedSeconds(d.ui, d.CallStart)) +
         " Sek.)";
}

bool OpenCallPort(Dialogue& d) {
  // The driver takes the port number as one byte.  A setting beyond it
  // (COMPORT=257, or a negative one) names no port: cut to a byte it would
  // dial out on COM1 while the main screen shows another port.
  const std::int16_t number = d.config.ComPort;
  if (number >= 1 && number <= 255 &&
      d.port.OpenPort(static_cast<std::uint8_t>(number), d.config.ComBaud)) {
    return true;
  }
  d.LastOutcome = CallOutcome::kPortNotOpened;
  return false;
}

}  // namespace

// ---- Modem commands -----------------------------------------------------------

void SendCommand(Dialogue& d, const String& text) {
  String line = text + "\r";
  for (char ch : line.view()) {
    d.port.SendByte(static_cast<std::uint8_t>(ch));
    d.machine.Delay(1);
  }
}

void HangUp(Dialogue& d) {
  // The escape sequence and the hang-up go as one line without a guard
  // time; dropping DTR afterwards hangs up a modem that stayed on line.
  SendCommand(d, "+++ATH0");
  screen::WaitSeconds(d.ui, 1);
  d.port.LowerDtr();
  screen::WaitSeconds(d.ui, 1);
  d.port.RaiseDtr();
}

bool WaitForAnswer(Dialogue& d, const String& word) {
  d.LastKey = kNoKey;
  d.AnswerWindow = "";
  for (;;) {
    // While bytes keep arriving nothing is decided: the whole burst goes
    // into the window first.
    if (d.port.ByteAvailable()) {
      std::uint8_t b = d.port.ReceiveByte();
      if (d.DebugMode) d.machine.console.Write(b);
      auto& w = d.AnswerWindow;
      w.chars[w.size()] = b;
      w.length = static_cast<std::uint8_t>(w.size() + 1);
      if (w.size() == w.Capacity()) w = w.view().substr(1);
      continue;
    }
    while (d.machine.KeyPressed()) d.LastKey = d.machine.ReadKey();
    if (WindowHolds(d, word.view())) break;
    if (d.LastKey == kEsc) break;
    bool failed = false;
    for (auto failure : kFailureWords) {
      if (WindowHolds(d, failure)) {
        failed = true;
        break;
      }
    }
    if (failed) break;
  }
  return WindowHolds(d, word.view());
}

void AdjustableWait(Dialogue& d, WaitKind kind) {
  // The booking's "+" raises BookWait itself, so the loop reads the setting
  // afresh on every pass; the message's "+" only moves the counter back.
  std::int16_t& setting = kind == WaitKind::kBooking ? d.config.BookWait : d.config.SendWait;
  std::int16_t counter = 0;
  while (counter < setting) {
    Show(d, String("\rWarte ") + strings::IntToText(setting - counter) +
                u8" Sekunden ... (+=Erhöhen/-=Vermindern/*=Null setzen)");
    screen::WaitSeconds(d.ui, 1);
    ++counter;
    while (d.machine.KeyPressed()) {
      std::uint8_t key = d.machine.ReadKey();
      switch (key) {
        case '+':
          if (kind == WaitKind::kBooking) {
            ++d.config.BookWait;
          } else {
            --counter;
          }
          break;
        case '-':
          ++counter;
          break;
        case '*':
          counter = setting;
          break;
        default:
          break;
      }
    }
  }
  LineEnd(d);
}

// ---- Transmission log -----------------------------------------------------------

void OpenLog(Dialogue& d, std::string_view path) {
  d.log.Assign(d.machine.files, path);
  int result = d.log.Append();
  // Only a log that is not there yet is created: emptying an existing log
  // that merely refused to open would lose the record of earlier calls.
  if (result == 2) result = d.log.Rewrite();
  d.LogEnabled = result == 0;
}

void CloseLog(Dialogue& d) {
  if (d.log.IsOpen()) d.log.Close();
  d.LogEnabled = false;
}

void WriteLogLine(Dialogue& d, const String& text) {
  if (!d.LogEnabled) return;
  screen::StampNow(d.ui);
  const screen::Timestamp& t = d.ui.CurrentStamp;
  using strings::IntToText;
  using strings::ZeroPad;
  String line = String(" > ") + ZeroPad(IntToText(t.Day), 2) + "." + ZeroPad(IntToText(t.Month), 2) +
                "." + ZeroPad(IntToText(t.Year), 4) + " " + ZeroPad(IntToText(t.Hour), 2) + "." +
                ZeroPad(IntToText(t.Minute), 2) + ":" + ZeroPad(IntToText(t.Second), 2) + " " +
                text;
  // Each line is pushed out at once, so a full disk is noticed at the line
  // that did not fit and no call's line waits in the buffer for the end of
  // the run.
  int result = d.log.WriteLine(line.view());
  if (result == 0) result = d.log.Flush();
  if (result != 0) d.LogEnabled = false;
}

// ---- Message transmission and location booking ------------------------------------

void SendMessage(Dialogue& d) {
  shell::Configuration& c = d.config;
  if (HoldsControlCharacter(c.ModemDial) || HoldsControlCharacter(c.CurrentNumber) ||
      HoldsControlCharacter(c.CurrentMessage)) {
    RefuseCall(d);
    return;
  }
  if (!OpenCallPort(d)) return;
  d.port.FlushOutput();
  d.port.PurgeInput();
  d.port.PurgeOutput();
  Show(d, String(u8"Rufe ") + c.CurrentNumber + u8" an und übermittle " + c.CurrentMessage + ".");
  LineEnd(d);
  WriteLogLine(d, String("$ : Scallnr (") + c.CurrentNumber + ") - Nachricht (" + c.CurrentMessage +
                      ")");
  SendCommand(d, c.ModemDial + "01681" + c.CurrentNumber + ";");
  if (!WaitForAnswer(d, "OK")) return FailCall(d, 1);
  AdjustableWait(d, WaitKind::kMessage);
  screen::StampNow(d.ui);
  d.CallStart = d.ui.CurrentStamp;
  SendCommand(d, String("ATDT#,") + c.CurrentMessage + "#;");
  if (!WaitForAnswer(d, "OK")) return FailCall(d, 2);
  screen::WaitSeconds(d.ui, 1);
  HangUp(d);
  d.port.ClosePort();
  Show(d, "\rNachricht verschickt...");
  LineEnd(d);
  WriteLogLine(d, DurationLine(d));
  d.LastOutcome = CallOutcome::kSucceeded;
}

void BookLocation(Dialogue& d) {
  shell::Configuration& c = d.config;
  if (HoldsControlCharacter(c.ModemDial) || HoldsControlCharacter(c.OwnScallNumber) ||
      HoldsControlCharacter(c.Pin) || HoldsControlCharacter(c.PostCode)) {
    RefuseCall(d);
    return;
  }
  if (!OpenCallPort(d)) return;
  Show(d, String(u8"Melde ") + c.CurrentNumber + u8" für PLZ " + c.PostCode + " an.");
  LineEnd(d);
  WriteLogLine(d, String("@ : Anmelden : ") + c.PostCode);
  SendCommand(d, c.ModemDial + "01680" + c.OwnScallNumber + ";");
  if (!WaitForAnswer(d, "OK")) return FailCall(d, 3);
  AdjustableWait(d, WaitKind::kBooking);
  screen::StampNow(d.ui);
  d.CallStart = d.ui.CurrentStamp;
  SendCommand(d, String("ATDT#,") + c.Pin + "#," + c.PostCode + "#;");
  if (!WaitForAnswer(d, "OK")) return FailCall(d, 4);
  screen::WaitSeconds(d.ui, 8);
  SendCommand(d, "ATDT#;");
  if (!WaitForAnswer(d, "OK")) return FailCall(d, 5);
  screen::WaitSeconds(d.ui, 1);
  HangUp(d);
  d.port.ClosePort();
  Show(d, String(u8"\rIhr Scall wurde für den Ort ") + c.PostCode + " eingebucht.");
  LineEnd(d);
  WriteLogLine(d, DurationLine(d));
  d.LastOutcome = CallOutcome::kSucceeded;
}

// ---- Manual send and booking dialogs ---------------------------------------------

namespace {

constexpr std::uint8_t kFiller = 0xFA;  // the middle dot of the empty cells

String AskDigits(Dialogue& d, const String& prompt, std::uint8_t max_length, const String& initial) {
  Show(d, prompt);
  platform::Console& con = d.machine.console;
  return screen::EditLine(d.ui, static_cast<std::uint8_t>(con.WhereX()),
                          static_cast<std::uint8_t>(con.WhereY()), max_length, initial,
                          screen::DigitSet, 0, kFiller);
}

}  // namespace

void ManualSendDialog(Dialogue& d) {
  screen::SaveScreen(d.ui);
  screen::DrawWindow(d.ui, 20, 10, 60, 15, 6, 0x1F, 0x1F, 0, 1, 1);
  LineEnd(d);
  d.InputBuffer = AskDigits(d, " Scall-Nummer : ", 7, d.config.CurrentNumber);
  LineEnd(d);
  if (d.InputBuffer.size() != 7) {
    screen::RestoreScreen(d.ui);
    return;
  }
  d.config.CurrentNumber = d.InputBuffer;
  LineEnd(d);
  d.InputBuffer = AskDigits(d, " Nachricht : ", 15, d.config.CurrentMessage);
  if (d.InputBuffer.empty()) {
    screen::RestoreScreen(d.ui);
    return;
  }
  d.config.CurrentMessage = d.InputBuffer;
  // The call runs over the main screen, in its modem window.
  screen::RestoreScreen(d.ui);
  shell::SelectModemWindow(d.ui);
  SendMessage(d);
}

void PostcodeDialog(Dialogue& d) {
  screen::SaveScreen(d.ui);
  screen::DrawWindow(d.ui, 20, 12, 60, 14, 6, 0x1F, 0x1F, 0, 1, 1);
  LineEnd(d);
  d.InputBuffer = AskDigits(d, " Postleitzahl : ", 5, d.config.PostCode);
  LineEnd(d);
  if (d.InputBuffer.size() == 5) {
    d.config.PostCode = d.InputBuffer;
    // The dialog stays up while the booking writes into the modem window;
    // the restore below puts back the screen from before the dialog.
    shell::SelectModemWindow(d.ui);
    BookLocation(d);
  }
  screen::RestoreScreen(d.ui);
}

}  // namespace dialogue
