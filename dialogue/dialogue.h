// The Scall dialogue: modem command lines and result words, the countdown,
// the transmission log, the message call, the location booking and the two
// menu dialogs that start a call by hand.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/files.h"
#include "platform/machine.h"
#include "screen/toolkit.h"
#include "serial/driver.h"
#include "shell/configuration.h"
#include "strings/counted_string.h"

namespace dialogue {

using strings::String;

// How the last call ended; the command line turns it into the exit code.
enum class CallOutcome {
  kNotRun,
  kPortNotOpened,
  kRefused,    // a control character in a text of the command lines
  kFailed,     // a failure word or ESC
  kSucceeded,
};

// The dialogue's program-wide state.
struct Dialogue {
  Dialogue(platform::Machine& m, screen::Toolkit& t, serial::Driver& d, shell::Configuration& c)
      : machine(m), ui(t), port(d), config(c) {}

  platform::Machine& machine;
  screen::Toolkit& ui;
  serial::Driver& port;
  shell::Configuration& config;

  bool DebugMode = false;
  bool LogEnabled = false;
  platform::TextFile log;
  std::uint8_t LastKey = '*';
  strings::CountedString<40> AnswerWindow;
  String InputBuffer;  // the text last typed in a line input of the dialler
  screen::Timestamp CallStart;
  CallOutcome LastOutcome = CallOutcome::kNotRun;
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
