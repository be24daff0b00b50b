#include "dialogue/dialogue.h"

#include <initializer_list>
#include <string>
#include <string_view>

#include "mainscreen/main_screen.h"
#include "machine/dos_error.h"
#include "machine/pc_keys.h"
#include "strings/strings.h"

namespace dialogue {

namespace {

namespace pc_key = platform::pc_key;
constexpr std::uint8_t kNoKey = '*';

// The modem's verbose failure words, in the order they are looked for.  The
// last three are what a modem says of a call that did not go through: a
// software modem answers NO ANSWER 45 s after a dial nobody takes, and
// DELAYED or BLACKLISTED when its country rules hold back a number.
constexpr std::string_view kFailureWords[] = {"BUSY",      "ERROR",   "NO CARRIER", "NO DIALTONE",
                                              "NO ANSWER", "DELAYED", "BLACKLISTED"};

// While bytes keep coming the window takes them without a test; after this
// many in a row the keys and the time limit are looked at all the same, so
// a modem that floods the line cannot shut out ESC.
constexpr int kBytesBetweenChecks = 16;

// A modem that talks without end (noise, a stream of NUL bytes) is read at
// the pace its line could carry, not as fast as the device hands bytes
// over: after a hundredth's worth of bytes, twice what the set rate brings
// in a hundredth and at least one FIFO's 16, the wait gives the rest of the
// hundredth away.  So is it given away after bytes that held no word yet:
// what follows is gathered while the wait sleeps, rather than one wake-up
// for each byte as it comes.  A real line never brings more than that, and
// a word is seen at most a hundredth after its last byte.
constexpr int kPaceMs = 10;
int BytesPerPace(std::int32_t rate) {
  const std::int32_t per_hundredth = rate > 0 ? rate / 500 : 0;
  return 16 + static_cast<int>(per_hundredth);
}

void Show(Dialogue& d, const String& text) { d.machine.console.Write(text.view()); }
void LineEnd(Dialogue& d) { d.machine.console.WriteLn(); }

std::string Cp437(const char8_t* utf8) { return std::string(String(utf8).view()); }

bool WindowHolds(const Dialogue& d, std::string_view word) {
  return d.AnswerWindow.view().find(word) != std::string_view::npos;
}

// A pager number, a message, an own number, a PIN or a postal code goes
// into a dial string as tones: only the digits the input fields allow.  A
// "#" would end a field early, a ";" or a control character would end the
// dial string or the line and let the rest act as a command of its own.
bool OnlyDigits(const String& text) {
  for (char ch : text.view()) {
    if (ch < '0' || ch > '9') return false;
  }
  return true;
}

bool IsControl(char ch) {
  const auto c = static_cast<std::uint8_t>(ch);
  return c < 0x20 || c == 0x7F;
}

bool HoldsControl(const String& text) {
  for (char ch : text.view()) {
    if (IsControl(ch)) return true;
  }
  return false;
}

// The dial command is the user's own free text (ATDT, ATX3DT0W, ...), but
// a control character would cut the line, and after a ";" the modem is
// back in command mode: whatever follows would be a second command.  The
// ";" that keeps the modem in command mode after the number is the
// dialogue's own, at the end of the line.
bool SafeDialCommand(const String& text) {
  for (char ch : text.view()) {
    if (IsControl(ch) || ch == ';') return false;
  }
  return true;
}

// Why a call is not made, in the words the user reads: the screen line and
// the log line name the cause, the reason for the command line's caller
// also the text it was found in.
enum class RefusalCause { kNone, kControlCharacter, kOtherCharacter, kNoNumber, kTooLong };

struct Refusal {
  RefusalCause cause = RefusalCause::kNone;
  std::string reason;  // CP437
};

// Nothing is dialled and the port is never opened; the texts themselves
// are not logged, so the log keeps one entry per line.  LastKey is left
// as no key, so a broadcast goes on with the next entry.
void RefuseCall(Dialogue& d, const Refusal& refusal) {
  struct Words {
    const char8_t* screen;
    const char8_t* log;
  };
  Words words{};
  switch (refusal.cause) {
    case RefusalCause::kControlCharacter:
      words = {u8"Ungültiges Steuerzeichen in den Angaben - es wird nicht gewählt.",
               u8"! : Steuerzeichen in den Angaben - nicht gewählt"};
      break;
    case RefusalCause::kOtherCharacter:
      words = {u8"Ungültiges Zeichen in den Angaben - es wird nicht gewählt.",
               u8"! : Ungültiges Zeichen in den Angaben - nicht gewählt"};
      break;
    case RefusalCause::kNoNumber:
      words = {u8"Keine Scallnummer angegeben - es wird nicht gewählt.",
               u8"! : Keine Scallnummer angegeben - nicht gewählt"};
      break;
    case RefusalCause::kTooLong:
    case RefusalCause::kNone:
      words = {u8"Zu lange Angaben für eine Befehlszeile - es wird nicht gewählt.",
               u8"! : Zu lange Angaben für eine Befehlszeile - nicht gewählt"};
      break;
  }
  Show(d, words.screen);
  LineEnd(d);
  WriteLogLine(d, words.log);
  d.LastKey = kNoKey;
  d.LastOutcome = CallOutcome::kRefused;
  d.FailureReason = Cp437(u8"nicht gewählt: ") + refusal.reason;
}

struct DialledText {
  const String& text;
  const char8_t* name;
};

std::string NotOnlyDigits(const DialledText& t) {
  return Cp437(t.name) + Cp437(u8" enthält andere Zeichen als die Ziffern 0 bis 9");
}

// What keeps a call from being made with these texts; kNone when it can.
// A control character is named before any other fault, wherever it is.
// Each line is counted before it is built: a line that does not fit with
// its carriage return would reach the modem cut off, and the modem would
// never answer it.
Refusal RefusalOf(const String& dial_command, std::initializer_list<DialledText> digits,
                  std::initializer_list<std::size_t> line_lengths) {
  const std::string dial_reason =
      Cp437(u8"der Wahlbefehl (MODEMWAHL) enthält ein Steuerzeichen oder \";\"");
  if (HoldsControl(dial_command)) return {RefusalCause::kControlCharacter, dial_reason};
  for (const DialledText& t : digits) {
    if (HoldsControl(t.text)) return {RefusalCause::kControlCharacter, NotOnlyDigits(t)};
  }
  if (!SafeDialCommand(dial_command)) return {RefusalCause::kOtherCharacter, dial_reason};
  for (const DialledText& t : digits) {
    if (!OnlyDigits(t.text)) return {RefusalCause::kOtherCharacter, NotOnlyDigits(t)};
  }
  for (std::size_t length : line_lengths) {
    if (length + 1 > kMaxCommandLine) {
      return {RefusalCause::kTooLong,
              Cp437(u8"eine Befehlszeile wäre mit ihrem Wagenrücklauf länger als ") +
                  std::to_string(kMaxCommandLine) + " Zeichen"};
    }
  }
  return {};
}

const char8_t kNumberName[] = u8"die Scall-Nummer (/S oder SCALLNR)";

std::string StepName(int number) {
  switch (number) {
    case 1: return Cp437(u8"nach der Anwahl");
    case 2: return Cp437(u8"nach den Nachrichtentönen");
    case 3: return Cp437(u8"nach der Anwahl zur Einbuchung");
    case 4: return Cp437(u8"nach PIN und Postleitzahl");
    case 5: return Cp437(u8"nach dem abschließenden #");
    default: return {};
  }
}

std::string CauseOf(const Dialogue& d) {
  switch (d.LastAnswerEnd) {
    case AnswerEnd::kFailureWord: return "das Modem meldet " + d.FailureWord;
    case AnswerEnd::kEsc: return "mit ESC abgebrochen";
    case AnswerEnd::kTimeLimit:
      return "keine Antwort des Modems in " + std::to_string(kAnswerLimitSeconds) + " Sekunden";
    case AnswerEnd::kLineLost: return Cp437(u8"das Gerät der Schnittstelle ist nicht mehr da");
    case AnswerEnd::kWord: break;
  }
  return {};
}

void FailCall(Dialogue& d, int number) {
  LineEnd(d);  // closes the countdown line or the line in progress
  Show(d, "Es ist ein Fehler aufgetreten...");
  LineEnd(d);
  WriteLogLine(d, String("! : Fehler (") + strings::IntToText(number) + ") ...");
  // A device that has gone takes no hang-up: the call ends at once.
  if (d.LastAnswerEnd != AnswerEnd::kLineLost) HangUp(d);
  d.port.ClosePort();
  d.LastOutcome = CallOutcome::kFailed;
  d.FailureReason = "Fehler (" + std::to_string(number) + ") " + StepName(number) + ": " + CauseOf(d);
}

String DurationLine(Dialogue& d) {
  return String("* : OK ... (") + strings::IntToText(screen::ElapsedSeconds(d.ui, d.CallStart)) +
         " Sek.)";
}

std::string PortReason(int number, const platform::LineOpenError& why) {
  std::string text = "Schnittstelle COM" + std::to_string(number);
  if (!why.device.empty()) text += " (" + why.device + ")";
  switch (why.kind) {
    case platform::LineFailure::kInUse: text += " belegt"; break;
    case platform::LineFailure::kMissing: text += " nicht vorhanden"; break;
    case platform::LineFailure::kNoPermission: text += " nicht erlaubt"; break;
    default: text += Cp437(u8" nicht zu öffnen"); break;
  }
  if (!why.reason.empty()) text += ": " + why.reason;
  return text;
}

bool OpenCallPort(Dialogue& d) {
  // The driver takes the port number as one byte.  A setting beyond it
  // (COMPORT=257, or a negative one) names no port: cut to a byte it would
  // dial out on COM1 while the main screen shows another port.
  const std::int16_t number = d.config.ComPort;
  d.LastOutcome = CallOutcome::kPortNotOpened;
  if (number < 1 || number > 255) {
    d.FailureReason = "Schnittstelle COM" + std::to_string(number) + " gibt es nicht";
    return false;
  }
  const auto com = static_cast<std::uint8_t>(number);
  if (d.port.OpenPort(com, d.config.ComBaud)) return true;
  platform::LineOpenError why = d.port.OpenFailure();
  if (d.WaitForBusyPort && why.kind == platform::LineFailure::kInUse) {
    // Another dialler's call takes a minute or so; a page from a script
    // goes out after it instead of being lost.
    Show(d, String("Schnittstelle COM") + strings::IntToText(number) +
                " ist belegt - warte bis zu " +
                strings::IntToText(kBusyPortWaitSeconds / 60) + " Minuten ...");
    LineEnd(d);
    screen::ReadClock(d.ui);
    const screen::PreciseTimestamp start = d.ui.NowStamp;
    while (screen::ElapsedHundredths(d.ui, start) < kBusyPortWaitSeconds * 100) {
      screen::WaitSeconds(d.ui, 1);
      // The keys typed meanwhile are the wait's: an ESC left for the call
      // would break it off only after the dial.
      bool esc = false;
      while (d.machine.KeyPressed()) esc = d.machine.ReadKey() == pc_key::kEsc || esc;
      if (esc) {
        d.LastKey = pc_key::kEsc;
        d.LastOutcome = CallOutcome::kFailed;  // given up by the user, like ESC in a call
        d.FailureReason = PortReason(number, why) + " (Warten mit ESC abgebrochen)";
        return false;
      }
      if (d.port.OpenPort(com, d.config.ComBaud)) return true;
      why = d.port.OpenFailure();
      if (why.kind != platform::LineFailure::kInUse) break;
    }
    if (why.kind == platform::LineFailure::kInUse) {
      d.FailureReason = PortReason(number, why) + " (nach " +
                        std::to_string(kBusyPortWaitSeconds / 60) + " Minuten Warten)";
      return false;
    }
  }
  d.FailureReason = PortReason(number, why);
  return false;
}

// The port, its device and the reason on one line (the log keeps calls
// only: nothing was dialled).
void PortNotHad(Dialogue& d) {
  if (!d.ShowPortNotHad) return;
  d.machine.console.Write(d.FailureReason);
  LineEnd(d);
}

}  // namespace

// ---- Modem commands -----------------------------------------------------------

void SendCommand(Dialogue& d, const String& text) {
  // The carriage return goes out after the text whatever its length: a
  // line without it would leave the modem waiting for the rest.
  for (char ch : text.view()) {
    d.port.SendByte(static_cast<std::uint8_t>(ch));
    d.machine.Delay(1);
  }
  d.port.SendByte('\r');
  d.machine.Delay(1);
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
  d.FailureWord.clear();
  screen::ReadClock(d.ui);
  const screen::PreciseTimestamp start = d.ui.NowStamp;
  const auto over_limit = [&] {
    return screen::HundredthsPassed(d.ui, start, kAnswerLimitSeconds * 100);
  };
  const auto take_keys = [&] {
    while (d.machine.KeyPressed()) d.LastKey = d.machine.ReadKey();
  };
  int unchecked = 0;
  const int pace_bytes = BytesPerPace(d.config.ComBaud);
  int since_pause = 0;
  for (;;) {
    // While bytes keep arriving no word is looked for: the whole burst
    // goes into the window first.
    if (since_pause >= pace_bytes) {
      since_pause = 0;
      d.machine.Delay(kPaceMs);
    }
    if (d.port.ByteAvailable()) {
      ++since_pause;
      std::uint8_t b = d.port.ReceiveByte();
      if (d.DebugMode) d.machine.console.Write(b);
      auto& w = d.AnswerWindow;
      w.chars[w.size()] = b;
      w.length = static_cast<std::uint8_t>(w.size() + 1);
      if (w.size() == w.Capacity()) w = w.view().substr(1);
      if (++unchecked < kBytesBetweenChecks) continue;
      unchecked = 0;
      take_keys();
      if (d.LastKey == pc_key::kEsc) {
        d.LastAnswerEnd = AnswerEnd::kEsc;
        break;
      }
      if (over_limit()) {
        d.LastAnswerEnd = AnswerEnd::kTimeLimit;
        break;
      }
      continue;
    }
    unchecked = 0;
    take_keys();
    if (WindowHolds(d, word.view())) {
      d.LastAnswerEnd = AnswerEnd::kWord;
      break;
    }
    if (d.LastKey == pc_key::kEsc) {
      d.LastAnswerEnd = AnswerEnd::kEsc;
      break;
    }
    for (auto failure : kFailureWords) {
      if (WindowHolds(d, failure)) {
        d.FailureWord = failure;
        break;
      }
    }
    if (!d.FailureWord.empty()) {
      d.LastAnswerEnd = AnswerEnd::kFailureWord;
      break;
    }
    if (d.port.LineLost()) {
      d.LastAnswerEnd = AnswerEnd::kLineLost;
      break;
    }
    if (over_limit()) {
      d.LastAnswerEnd = AnswerEnd::kTimeLimit;
      break;
    }
    if (since_pause > 0) since_pause = pace_bytes;  // bytes without a word: pause before the next look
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
    // A device that has gone ends the countdown: the next wait for the
    // modem fails at once.
    if (d.port.LineLost()) break;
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
  // Made when it is not there yet, and never emptied: other diallers in the
  // folder append to the same log, and one that merely refused to open
  // still holds the record of earlier calls.
  d.LogEnabled = d.log.Append(/*create_missing=*/true) == 0;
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

namespace {

// On every way out of a call: the modem window as the call left it, for
// the menu's redraw.
struct KeepOutcome {
  Dialogue& d;
  ~KeepOutcome() { mainscreen::KeepModemWindow(d.ui, d.ModemWindowKept); }
};

// Once the service has confirmed the last tones, the page or the booking
// has gone through, whatever becomes of the hang-up.  Should an end signal
// cut the pause or the hang-up short, the exit chain still writes the
// outcome line, so the log never calls lost what went out.  The run still
// ends with the signal's code: the call was broken off, and whoever sent
// the signal learns so; the log says that the page itself is out.  The hook
// is not taken away while the end unwinds the call (no destructor does
// it), only by Written once the call has written the line itself.
class OutcomeOnEnd {
 public:
  explicit OutcomeOnEnd(Dialogue& d) : d_(d), saved_(d.machine.exit_proc) {
    d.machine.exit_proc = [&d, saved = saved_] {
      d.machine.exit_proc = saved;
      d.LastOutcome = CallOutcome::kSucceeded;
      WriteLogLine(d, DurationLine(d));
    };
  }
  void Written() { d_.machine.exit_proc = saved_; }

 private:
  Dialogue& d_;
  platform::ExitHook saved_;
};

}  // namespace

void SendMessage(Dialogue& d) {
  KeepOutcome keep{d};
  config::Configuration& c = d.config;
  d.FailureReason.clear();
  Refusal refusal =
      RefusalOf(c.ModemDial,
                {{c.CurrentNumber, kNumberName},
                 {c.CurrentMessage, u8"die Nachricht (/N oder NACHRICHT)"}},
                {c.ModemDial.size() + 5 + c.CurrentNumber.size() + 1,
                 6 + c.CurrentMessage.size() + 2});
  // An empty number (an unset variable in a script) would dial the
  // service alone and reach no pager.
  if (refusal.cause == RefusalCause::kNone && c.CurrentNumber.empty()) {
    refusal = {RefusalCause::kNoNumber, Cp437(kNumberName) + " ist leer"};
  }
  if (refusal.cause != RefusalCause::kNone) return RefuseCall(d, refusal);
  if (!OpenCallPort(d)) return PortNotHad(d);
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
  OutcomeOnEnd outcome(d);
  screen::WaitSeconds(d.ui, 1);
  HangUp(d);
  d.port.ClosePort();
  Show(d, "\rNachricht verschickt...");
  LineEnd(d);
  WriteLogLine(d, DurationLine(d));
  outcome.Written();
  d.LastOutcome = CallOutcome::kSucceeded;
}

void BookLocation(Dialogue& d) {
  KeepOutcome keep{d};
  config::Configuration& c = d.config;
  d.FailureReason.clear();
  const Refusal refusal =
      RefusalOf(c.ModemDial,
                {{c.OwnScallNumber, u8"die eigene Scall-Nummer (EIG_SCALL)"},
                 {c.Pin, u8"die PIN (PIN)"},
                 {c.PostCode, u8"die Postleitzahl (/P oder PLZ)"}},
                {c.ModemDial.size() + 5 + c.OwnScallNumber.size() + 1,
                 6 + c.Pin.size() + 2 + c.PostCode.size() + 2});
  if (refusal.cause != RefusalCause::kNone) return RefuseCall(d, refusal);
  if (!OpenCallPort(d)) return PortNotHad(d);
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
  // The service takes eight seconds before the closing "#".  A device that
  // goes meanwhile ends the wait, as it ends the countdown: the wait for
  // the "#"'s answer then fails at once.
  for (int second = 0; second < 8 && !d.port.LineLost(); ++second) screen::WaitSeconds(d.ui, 1);
  SendCommand(d, "ATDT#;");
  if (!WaitForAnswer(d, "OK")) return FailCall(d, 5);
  OutcomeOnEnd outcome(d);
  screen::WaitSeconds(d.ui, 1);
  HangUp(d);
  d.port.ClosePort();
  Show(d, String(u8"\rIhr Scall wurde für den Ort ") + c.PostCode + " eingebucht.");
  LineEnd(d);
  WriteLogLine(d, DurationLine(d));
  outcome.Written();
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
  screen::DrawWindow(d.ui, {.left = 20, .top = 10, .right = 60, .bottom = 15,
                            .inside_attr = 0x1F, .frame_attr = 0x1F, .shadow = true});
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
  mainscreen::StartInModemWindow(d.ui, d.ModemWindowKept);
  SendMessage(d);
}

void PostcodeDialog(Dialogue& d) {
  screen::SaveScreen(d.ui);
  screen::DrawWindow(d.ui, {.left = 20, .top = 12, .right = 60, .bottom = 14,
                            .inside_attr = 0x1F, .frame_attr = 0x1F, .shadow = true});
  LineEnd(d);
  d.InputBuffer = AskDigits(d, " Postleitzahl : ", 5, d.config.PostCode);
  LineEnd(d);
  if (d.InputBuffer.size() == 5) {
    d.config.PostCode = d.InputBuffer;
    // The dialog stays up while the booking writes into the modem window;
    // the restore below puts back the screen from before the dialog.
    mainscreen::StartInModemWindow(d.ui, d.ModemWindowKept);
    BookLocation(d);
  }
  screen::RestoreScreen(d.ui);
}

}  // namespace dialogue
