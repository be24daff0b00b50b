// The Scall dialogue: modem command lines and result words, the countdown,
// the transmission log, the message call and the location booking.  It
// shows its progress through a Progress and draws nothing itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "config/configuration.h"
#include "dialogue/progress.h"
#include "machine/files.h"
#include "machine/machine.h"
#include "machine/serial_line.h"
#include "serial/driver.h"
#include "strings/counted_string.h"
#include "timing/clock.h"

namespace dialogue {

using strings::String;

// How a call ended; the command line turns it into the exit code.
enum class CallOutcome {
  kNotRun,
  kPortNotOpened,
  kRefused,    // a text that cannot go into a command line as it stands
  kFailed,     // a failure word, ESC, no answer in time, the line gone
  kSucceeded,
};

// How a wait for the modem's answer ended.
enum class AnswerEnd {
  kWord,         // the awaited word
  kFailureWord,  // one of the modem's failure words
  kEsc,
  kTimeLimit,    // kAnswerLimitSeconds without a decision
  kLineLost,     // the serial device went away
};

// Why a call is not made with its texts.
enum class RefusalCause { kNone, kControlCharacter, kOtherCharacter, kNoNumber, kTooLong };

// A wait for the modem's answer ends by itself after this long: a modem
// that stays mute must not hold a page from a script for ever.
inline constexpr int kAnswerLimitSeconds = 60;

// How long a call from the command line waits for a port that another
// program holds.
inline constexpr int kBusyPortWaitSeconds = 600;

// The longest command line the modem takes, its carriage return included.
inline constexpr std::size_t kMaxCommandLine = 255;

// The key code that stands for "no key read".
inline constexpr std::uint8_t kNoKey = '*';

// How one message call or booking ended.
struct CallResult {
  CallOutcome outcome = CallOutcome::kNotRun;
  RefusalCause refusal = RefusalCause::kNone;  // kRefused: the cause
  // kFailed by a wait for the modem: the step, 1 and 2 of the message
  // call, 3 to 5 of the booking; 0 otherwise.
  int failed_step = 0;
  AnswerEnd answer_end = AnswerEnd::kWord;  // how the failed step's wait ended
  std::string failure_word;                 // kFailureWord: the modem's word
  // The user broke the call off with ESC (in a wait for the modem, or in
  // the wait for a busy port): a broadcast stops.
  bool broken_off = false;
  // kPortNotOpened, or a wait for a busy port given up: why the port could
  // not be had.
  platform::LineOpenError port_failure;
  // Why the call did not go through, one line for the caller of a
  // command-line call (CP437); empty after a call that went through.
  std::string reason;

  bool Sent() const { return outcome == CallOutcome::kSucceeded; }
};

// How one wait for the modem's answer ended.
struct Answer {
  bool heard = false;  // the awaited word is in the answer window
  AnswerEnd end = AnswerEnd::kWord;
  std::string failure_word;      // kFailureWord: the word
  std::uint8_t last_key = kNoKey;  // the last key read during the wait
};

// The dialogue's program-wide state.
struct Dialogue {
  Dialogue(platform::Machine& m, serial::Driver& d, config::Configuration& c)
      : machine(m), port(d), config(c), clock(m) {}

  platform::Machine& machine;
  serial::Driver& port;
  config::Configuration& config;  // the dial command, own number, PIN, waits
  timing::Clock clock;

  bool DebugMode = false;
  bool LogEnabled = false;
  platform::TextFile log;
  strings::CountedString<40> AnswerWindow;
  timing::Timestamp CallStart;
  // A call from the command line: a port held by another program is
  // waited for (the menu gives up at once, as it always did).
  bool WaitForBusyPort = false;
};

enum class WaitKind { kMessage, kBooking };

void SendCommand(Dialogue& d, const String& text);
void HangUp(Dialogue& d);
Answer WaitForAnswer(Dialogue& d, Progress& progress, const String& word);
void AdjustableWait(Dialogue& d, Progress& progress, WaitKind kind);

// Opens PiepOmat.LOG for appending, or creates it; sets LogEnabled.
void OpenLog(Dialogue& d, std::string_view path);  // a host path
void CloseLog(Dialogue& d);
void WriteLogLine(Dialogue& d, const String& text);

// The message call: the message's digits to the pager number.
CallResult SendMessage(Dialogue& d, Progress& progress, const String& number,
                       const String& message);
// The booking of the own number (EIG_SCALL, with its PIN) for the postal
// code.  The step line names the settings' current pager number
// (SCALLNR), as the dialler always showed it.
CallResult BookLocation(Dialogue& d, Progress& progress, const String& post_code);

}  // namespace dialogue
