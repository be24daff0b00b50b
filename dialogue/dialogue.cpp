#include "dialogue/dialogue.h"

#include <initializer_list>
#include <string>
#include <string_view>

#include "machine/dos_error.h"
#include "machine/pc_keys.h"
#include "strings/strings.h"

namespace dialogue {

namespace {

namespace pc_key = platform::pc_key;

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
struct Refusal {
  RefusalCause cause = RefusalCause::kNone;
  std::string reason;  // CP437
};

// Nothing is dialled and the port is never opened; the texts themselves
// are not logged, so the log keeps one entry per line.  It is not broken
// off, so a broadcast goes on with the next entry.
CallResult RefuseCall(Dialogue& d, Progress& progress, const Refusal& refusal) {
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
  progress.Refused(String(words.screen).view());
  WriteLogLine(d, words.log);
  CallResult result;
  result.outcome = CallOutcome::kRefused;
  result.refusal = refusal.cause;
  result.reason = Cp437(u8"nicht gewählt: ") + refusal.reason;
  return result;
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

std::string CauseOf(const Answer& answer) {
  switch (answer.end) {
    case AnswerEnd::kFailureWord: return "das Modem meldet " + answer.failure_word;
    case AnswerEnd::kEsc: return "mit ESC abgebrochen";
    case AnswerEnd::kTimeLimit:
      return "keine Antwort des Modems in " + std::to_string(kAnswerLimitSeconds) + " Sekunden";
    case AnswerEnd::kLineLost: return Cp437(u8"das Gerät der Schnittstelle ist nicht mehr da");
    case AnswerEnd::kWord: break;
  }
  return {};
}

CallResult FailCall(Dialogue& d, Progress& progress, int number, const Answer& answer) {
  progress.Failed("Es ist ein Fehler aufgetreten...");
  WriteLogLine(d, String("! : Fehler (") + strings::IntToText(number) + ") ...");
  // A device that has gone takes no hang-up: the call ends at once.
  if (answer.end != AnswerEnd::kLineLost) HangUp(d);
  d.port.ClosePort();
  CallResult result;
  result.outcome = CallOutcome::kFailed;
  result.failed_step = number;
  result.answer_end = answer.end;
  result.failure_word = answer.failure_word;
  result.broken_off = answer.last_key == pc_key::kEsc;
  result.reason =
      "Fehler (" + std::to_string(number) + ") " + StepName(number) + ": " + CauseOf(answer);
  return result;
}

String DurationLine(Dialogue& d) {
  return String("* : OK ... (") + strings::IntToText(timing::ElapsedSeconds(d.clock, d.CallStart)) +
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

// Opens the port for a call; false, with the result filled in, when it
// cannot be had.
bool OpenCallPort(Dialogue& d, Progress& progress, CallResult& result) {
  // The driver takes the port number as one byte.  A setting beyond it
  // (COMPORT=257, or a negative one) names no port: cut to a byte it would
  // dial out on COM1 while the main screen shows another port.
  const std::int16_t number = d.config.ComPort;
  result.outcome = CallOutcome::kPortNotOpened;
  if (number < 1 || number > 255) {
    result.reason = "Schnittstelle COM" + std::to_string(number) + " gibt es nicht";
    return false;
  }
  const auto com = static_cast<std::uint8_t>(number);
  if (d.port.OpenPort(com, d.config.ComBaud)) return true;
  platform::LineOpenError why = d.port.OpenFailure();
  if (d.WaitForBusyPort && why.kind == platform::LineFailure::kInUse) {
    // Another dialler's call takes a minute or so; a page from a script
    // goes out after it instead of being lost.
    progress.Step((String("Schnittstelle COM") + strings::IntToText(number) +
                   " ist belegt - warte bis zu " +
                   strings::IntToText(kBusyPortWaitSeconds / 60) + " Minuten ...")
                      .view());
    timing::ReadClock(d.clock);
    const timing::PreciseTimestamp start = d.clock.NowStamp;
    while (timing::ElapsedHundredths(d.clock, start) < kBusyPortWaitSeconds * 100) {
      timing::WaitSeconds(d.clock, 1);
      // The keys typed meanwhile are the wait's: an ESC left for the call
      // would break it off only after the dial.
      bool esc = false;
      while (d.machine.KeyPressed()) esc = d.machine.ReadKey() == pc_key::kEsc || esc;
      if (esc) {
        result.outcome = CallOutcome::kFailed;  // given up by the user, like ESC in a call
        result.answer_end = AnswerEnd::kEsc;
        result.broken_off = true;
        result.port_failure = why;
        result.reason = PortReason(number, why) + " (Warten mit ESC abgebrochen)";
        return false;
      }
      if (d.port.OpenPort(com, d.config.ComBaud)) return true;
      why = d.port.OpenFailure();
      if (why.kind != platform::LineFailure::kInUse) break;
    }
    if (why.kind == platform::LineFailure::kInUse) {
      result.port_failure = why;
      result.reason = PortReason(number, why) + " (nach " +
                      std::to_string(kBusyPortWaitSeconds / 60) + " Minuten Warten)";
      return false;
    }
  }
  result.port_failure = why;
  result.reason = PortReason(number, why);
  return false;
}

// The port, its device and the reason on one line (the log keeps calls
// only: nothing was dialled).
CallResult PortNotHad(Progress& progress, CallResult result) {
  progress.PortNotHad(result.reason);
  return result;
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
  timing::WaitSeconds(d.clock, 1);
  d.port.LowerDtr();
  timing::WaitSeconds(d.clock, 1);
  d.port.RaiseDtr();
}

Answer WaitForAnswer(Dialogue& d, Progress& progress, const String& word) {
  Answer answer;
  d.AnswerWindow = "";
  timing::ReadClock(d.clock);
  const timing::PreciseTimestamp start = d.clock.NowStamp;
  const auto over_limit = [&] {
    return timing::HundredthsPassed(d.clock, start, kAnswerLimitSeconds * 100);
  };
  const auto take_keys = [&] {
    while (d.machine.KeyPressed()) answer.last_key = d.machine.ReadKey();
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
      if (d.DebugMode) progress.ModemByte(b);
      auto& w = d.AnswerWindow;
      w.chars[w.size()] = b;
      w.length = static_cast<std::uint8_t>(w.size() + 1);
      if (w.size() == w.Capacity()) w = w.view().substr(1);
      if (++unchecked < kBytesBetweenChecks) continue;
      unchecked = 0;
      take_keys();
      if (answer.last_key == pc_key::kEsc) {
        answer.end = AnswerEnd::kEsc;
        break;
      }
      if (over_limit()) {
        answer.end = AnswerEnd::kTimeLimit;
        break;
      }
      continue;
    }
    unchecked = 0;
    take_keys();
    if (WindowHolds(d, word.view())) {
      answer.end = AnswerEnd::kWord;
      break;
    }
    if (answer.last_key == pc_key::kEsc) {
      answer.end = AnswerEnd::kEsc;
      break;
    }
    for (auto failure : kFailureWords) {
      if (WindowHolds(d, failure)) {
        answer.failure_word = failure;
        break;
      }
    }
    if (!answer.failure_word.empty()) {
      answer.end = AnswerEnd::kFailureWord;
      break;
    }
    if (d.port.LineLost()) {
      answer.end = AnswerEnd::kLineLost;
      break;
    }
    if (over_limit()) {
      answer.end = AnswerEnd::kTimeLimit;
      break;
    }
    if (since_pause > 0) since_pause = pace_bytes;  // bytes without a word: pause before the next look
  }
  // The time limit set the clock's next moment of interest; whatever
  // follows (the second before the hang-up, the countdown) starts from a
  // reading of its own, not from a sleep until the limit of this wait.
  timing::LimitNoLongerWaitedFor(d.clock);
  answer.heard = WindowHolds(d, word.view());
  return answer;
}

void AdjustableWait(Dialogue& d, Progress& progress, WaitKind kind) {
  // The booking's "+" raises BookWait itself, so the loop reads the setting
  // afresh on every pass; the message's "+" only moves the counter back.
  std::int16_t& setting = kind == WaitKind::kBooking ? d.config.BookWait : d.config.SendWait;
  std::int16_t counter = 0;
  while (counter < setting) {
    progress.Countdown((String("Warte ") + strings::IntToText(setting - counter) +
                        u8" Sekunden ... (+=Erhöhen/-=Vermindern/*=Null setzen)")
                           .view());
    timing::WaitSeconds(d.clock, 1);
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
  progress.CountdownOver();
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
  timing::StampNow(d.clock);
  const timing::Timestamp& t = d.clock.CurrentStamp;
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
      WriteLogLine(d, DurationLine(d));
    };
  }
  void Written() { d_.machine.exit_proc = saved_; }

 private:
  Dialogue& d_;
  platform::ExitHook saved_;
};

// The last wait heard its word; an ESC read in that same wait comes too
// late for the call, but still ends a broadcast.
CallResult Sent(const Answer& last) {
  CallResult result;
  result.outcome = CallOutcome::kSucceeded;
  result.broken_off = last.last_key == pc_key::kEsc;
  return result;
}

CallResult MessageCall(Dialogue& d, Progress& progress, const String& number,
                       const String& message) {
  const config::Configuration& c = d.config;
  Refusal refusal = RefusalOf(
      c.ModemDial,
      {{number, kNumberName}, {message, u8"die Nachricht (/N oder NACHRICHT)"}},
      {c.ModemDial.size() + 5 + number.size() + 1, 6 + message.size() + 2});
  // An empty number (an unset variable in a script) would dial the
  // service alone and reach no pager.
  if (refusal.cause == RefusalCause::kNone && number.empty()) {
    refusal = {RefusalCause::kNoNumber, Cp437(kNumberName) + " ist leer"};
  }
  if (refusal.cause != RefusalCause::kNone) return RefuseCall(d, progress, refusal);
  CallResult result;
  if (!OpenCallPort(d, progress, result)) return PortNotHad(progress, result);
  d.port.FlushOutput();
  d.port.PurgeInput();
  d.port.PurgeOutput();
  progress.Step((String(u8"Rufe ") + number + u8" an und übermittle " + message + ".").view());
  WriteLogLine(d, String("$ : Scallnr (") + number + ") - Nachricht (" + message + ")");
  SendCommand(d, c.ModemDial + "01681" + number + ";");
  Answer answer = WaitForAnswer(d, progress, "OK");
  if (!answer.heard) return FailCall(d, progress, 1, answer);
  AdjustableWait(d, progress, WaitKind::kMessage);
  timing::StampNow(d.clock);
  d.CallStart = d.clock.CurrentStamp;
  SendCommand(d, String("ATDT#,") + message + "#;");
  answer = WaitForAnswer(d, progress, "OK");
  if (!answer.heard) return FailCall(d, progress, 2, answer);
  OutcomeOnEnd outcome(d);
  timing::WaitSeconds(d.clock, 1);
  HangUp(d);
  d.port.ClosePort();
  progress.Succeeded("Nachricht verschickt...");
  WriteLogLine(d, DurationLine(d));
  outcome.Written();
  return Sent(answer);
}

CallResult Booking(Dialogue& d, Progress& progress, const String& post_code) {
  const config::Configuration& c = d.config;
  const Refusal refusal =
      RefusalOf(c.ModemDial,
                {{c.OwnScallNumber, u8"die eigene Scall-Nummer (EIG_SCALL)"},
                 {c.Pin, u8"die PIN (PIN)"},
                 {post_code, u8"die Postleitzahl (/P oder PLZ)"}},
                {c.ModemDial.size() + 5 + c.OwnScallNumber.size() + 1,
                 6 + c.Pin.size() + 2 + post_code.size() + 2});
  if (refusal.cause != RefusalCause::kNone) return RefuseCall(d, progress, refusal);
  CallResult result;
  if (!OpenCallPort(d, progress, result)) return PortNotHad(progress, result);
  progress.Step((String(u8"Melde ") + c.CurrentNumber + u8" für PLZ " + post_code + " an.").view());
  WriteLogLine(d, String("@ : Anmelden : ") + post_code);
  SendCommand(d, c.ModemDial + "01680" + c.OwnScallNumber + ";");
  Answer answer = WaitForAnswer(d, progress, "OK");
  if (!answer.heard) return FailCall(d, progress, 3, answer);
  AdjustableWait(d, progress, WaitKind::kBooking);
  timing::StampNow(d.clock);
  d.CallStart = d.clock.CurrentStamp;
  SendCommand(d, String("ATDT#,") + c.Pin + "#," + post_code + "#;");
  answer = WaitForAnswer(d, progress, "OK");
  if (!answer.heard) return FailCall(d, progress, 4, answer);
  // The service takes eight seconds before the closing "#".  A device that
  // goes meanwhile ends the wait, as it ends the countdown: the wait for
  // the "#"'s answer then fails at once.
  for (int second = 0; second < 8 && !d.port.LineLost(); ++second) timing::WaitSeconds(d.clock, 1);
  SendCommand(d, "ATDT#;");
  answer = WaitForAnswer(d, progress, "OK");
  if (!answer.heard) return FailCall(d, progress, 5, answer);
  OutcomeOnEnd outcome(d);
  timing::WaitSeconds(d.clock, 1);
  HangUp(d);
  d.port.ClosePort();
  progress.Succeeded((String(u8"Ihr Scall wurde für den Ort ") + post_code + " eingebucht.").view());
  WriteLogLine(d, DurationLine(d));
  outcome.Written();
  return Sent(answer);
}

}  // namespace

CallResult SendMessage(Dialogue& d, Progress& progress, const String& number,
                       const String& message) {
  CallResult result = MessageCall(d, progress, number, message);
  progress.CallEnded();
  return result;
}

CallResult BookLocation(Dialogue& d, Progress& progress, const String& post_code) {
  CallResult result = Booking(d, progress, post_code);
  progress.CallEnded();
  return result;
}

}  // namespace dialogue
