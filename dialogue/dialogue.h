// The Scall dialogue: modem command lines and result words, the countdown,
// the transmission log, the message call, the location booking and the two
// menu dialogs that start a call by hand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "config/configuration.h"
#include "mainscreen/main_screen.h"
#include "machine/files.h"
#include "machine/machine.h"
#include "screen/toolkit.h"
#include "serial/driver.h"
#include "strings/counted_string.h"
#include "timing/clock.h"

namespace dialogue {

using strings::String;

// How the last call ended; the command line turns it into the exit code.
enum class CallOutcome {
  kNotRun,
  kPortNotOpened,
  kRefused,    // a text that cannot go into a command line as it stands
  kFailed,     // a failure word, ESC, no answer in time, the line gone
  kSucceeded,
};

// How the last WaitForAnswer ended.
enum class AnswerEnd {
  kWord,         // the awaited word
  kFailureWord,  // one of the modem's failure words, in FailureWord
  kEsc,
  kTimeLimit,    // kAnswerLimitSeconds without a decision
  kLineLost,     // the serial device went away
};

// A wait for the modem's answer ends by itself after this long: a modem
// that stays mute must not hold a page from a script for ever.
inline constexpr int kAnswerLimitSeconds = 60;

// How long a call from the command line waits for a port that another
// program holds.
inline constexpr int kBusyPortWaitSeconds = 600;

// The longest command line the modem takes, its carriage return included.
inline constexpr std::size_t kMaxCommandLine = 255;

// The dialogue's program-wide state.
struct Dialogue {
  Dialogue(platform::Machine& m, screen::Toolkit& t, serial::Driver& d, config::Configuration& c)
      : machine(m), ui(t), port(d), config(c), clock(m) {}

  platform::Machine& machine;
  screen::Toolkit& ui;
  serial::Driver& port;
  config::Configuration& config;
  timing::Clock clock;

  bool DebugMode = false;
  bool LogEnabled = false;
  platform::TextFile log;
  std::uint8_t LastKey = '*';
  strings::CountedString<40> AnswerWindow;
  String InputBuffer;  // the text last typed in a line input of the dialler
  timing::Timestamp CallStart;
  CallOutcome LastOutcome = CallOutcome::kNotRun;
  AnswerEnd LastAnswerEnd = AnswerEnd::kWord;
  std::string FailureWord;  // the failure word that ended the last wait
  // Why the last call did not go through, one line for the caller of a
  // command-line call (CP437); empty after a call that went through.
  std::string FailureReason;
  // A call from the command line: a port held by another program is
  // waited for (the menu gives up at once, as it always did).
  bool WaitForBusyPort = false;
  // A call from the menu names a port it cannot have in the modem window,
  // where the user looks for the call; the command line says it on
  // standard error instead.
  bool ShowPortNotHad = false;
  // What the last call from the menu left in the modem window.
  mainscreen::ModemWindowImage ModemWindowKept;
};

enum class WaitKind { kMessage, kBooking };

void SendCommand(Dialogue& d, const String& text);
void HangUp(Dialogue& d);
bool WaitForAnswer(Dialogue& d, const String& word);
void AdjustableWait(Dialogue& d, WaitKind kind);

// Opens PiepOmat.LOG for appending, or creates it; sets LogEnabled.
void OpenLog(Dialogue& d, std::string_view path);  // a host path
void CloseLog(Dialogue& d);
void WriteLogLine(Dialogue& d, const String& text);

void SendMessage(Dialogue& d);
void BookLocation(Dialogue& d);

void ManualSendDialog(Dialogue& d);
void PostcodeDialog(Dialogue& d);

}  // namespace dialogue
