// The message call of the dialler's command line, step for step as its
// start-up runs it (shell/startup.cpp), on a headless machine.
#include "gateway/call/dialogue_adapter.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "config/configuration.h"
#include "config/data_file_path.h"
#include "dialogue/dialogue.h"
#include "dialogue/progress.h"
#include "errors/reporter.h"
#include "machine/cp437.h"
#include "hostpc/headless_machine.h"
#include "machine/serial_line.h"
#include "serial/driver.h"

namespace gateway::call {

namespace {

// The dialogue's own pauses around a hang-up (one second before it, one with
// DTR down, one after) and the longest the host line waits at its close for
// output still unsent.
constexpr int kHangUpSeconds = 3;
constexpr int kCloseDrainSeconds = 2;

std::string Utf8(std::string_view cp437) {
  std::string out;
  for (char c : cp437) platform::AppendUtf8(out, platform::kCp437ToUnicode[static_cast<unsigned char>(c)]);
  return out;
}

// A command-line argument as the dialler's machine takes it: CP437, at most
// 255 characters.
strings::String Argument(const std::string& utf8) {
  return strings::String(std::string_view(platform::Utf8TextToCp437(utf8)));
}

CallOutcome OutcomeOf(const dialogue::CallResult& r) {
  const std::string reason = Utf8(r.reason);
  switch (r.outcome) {
    case dialogue::CallOutcome::kSucceeded: return {CallEnd::kSent, "", ""};
    case dialogue::CallOutcome::kRefused: return {CallEnd::kRefused, "", reason};
    case dialogue::CallOutcome::kPortNotOpened:
      switch (r.port_failure.kind) {
        case platform::LineFailure::kInUse: return {CallEnd::kPortHeld, "", reason};
        case platform::LineFailure::kNoPermission: return {CallEnd::kPortNotPermitted, "", reason};
        default: return {CallEnd::kPortMissing, "", reason};
      }
    case dialogue::CallOutcome::kFailed:
      switch (r.answer_end) {
        case dialogue::AnswerEnd::kFailureWord: return {CallEnd::kModemWord, r.failure_word, reason};
        case dialogue::AnswerEnd::kEsc: return {CallEnd::kCancelled, "", reason};
        case dialogue::AnswerEnd::kTimeLimit: return {CallEnd::kAnswerLimit, "", reason};
        case dialogue::AnswerEnd::kLineLost: return {CallEnd::kLineLost, "", reason};
        case dialogue::AnswerEnd::kWord: break;
      }
      break;
    case dialogue::CallOutcome::kNotRun: break;
  }
  return {CallEnd::kNotRun, "", reason.empty() ? "nicht gewählt" : reason};
}

// What the dialler's record holds for a message call; the members in the
// dialler's order, so the exit steps run as in the dialler.  The call's
// progress is shown nowhere: the outcome says how it ended.
struct CallRecord {
  explicit CallRecord(platform::Machine& m) : port(m), dialogue(m, port, config) {}
  errors::Reporter reporter;
  serial::Driver port;
  config::Configuration config;
  dialogue::Dialogue dialogue;
  dialogue::SilentProgress progress;
  strings::String line_buffer;  // the settings' lines as they are read
};

}  // namespace

CallOutcome RunMessageCall(const MessageCall& call, platform::CancelRequest& cancel) {
  const auto line = platform::ResolveModem(call.program_path, call.modem);
  if (!line) {
    return {CallEnd::kNotRun, "", "kein Modem: \"" + call.modem + "\" ist weder COMn noch ein Gerätepfad"};
  }
  const auto machine = platform::MakeHeadlessMachine(call.program_path, line, cancel);
  platform::Machine& m = *machine;
  CallOutcome outcome{CallEnd::kCrashed, "", "der Anruf endete ohne Ergebnis"};
  CallRecord p(m);
  const int exit_code = platform::Execute(m, [&] {
    // The serial driver's exit step before the reporter's, as in the
    // dialler: the report runs first at the end, the port closes after it.
    p.port.DetectMultitasker();
    p.port.InitSerialDriver();
    errors::InstallErrorReporter(m, p.reporter);
    p.reporter.ProgramTitle = strings::String("PiepOmat ") + strings::String(PIEPOMAT_VERSION);
    p.reporter.InternalCode = 0;
    config::SetDefaults(p.config);
    m.console.SetWindow(1, 1, 80, 25);
    const std::string settings = config::DataFilePath(m, "PiepOmat.CFG");
    if (!config::ReadConfiguration(m, settings, p.config, p.line_buffer)) {
      outcome = {CallEnd::kNotRun, "", "die Einstellungen " + settings + " sind nicht zu lesen"};
      m.Halt(2);
    }
    p.config.CurrentNumber = Argument(call.pager);
    p.config.CurrentMessage = Argument(call.message);
    // The modem named to the gateway is the port; the settings' COMPORT
    // names the dialler's.
    p.config.ComPort = static_cast<std::int16_t>(line->com);
    if (p.config.ComBaud == 0) {
      outcome = {CallEnd::kNotRun, "", "die Einstellungen " + settings + " nennen keine COMBAUD"};
      m.Halt(3);
    }
    dialogue::OpenLog(p.dialogue, config::DataFilePath(m, "PiepOmat.LOG"));
    p.port.state().TryFossil = 1;
    p.dialogue.WaitForBusyPort = false;
    if (cancel.Requested()) {
      outcome = {CallEnd::kCancelled, "", "abgebrochen vor der Anwahl"};
    } else {
      outcome = OutcomeOf(dialogue::SendMessage(p.dialogue, p.progress, p.config.CurrentNumber,
                                                p.config.CurrentMessage));
    }
    if (p.dialogue.LogEnabled) dialogue::CloseLog(p.dialogue);
  });
  // A run-time error or an end the call did not come back from: what the
  // dialogue got to is not known for sure.
  if (exit_code != 0 && outcome.end != CallEnd::kNotRun) {
    outcome = {CallEnd::kCrashed, "", "der Anruf endete mit " + std::to_string(exit_code)};
  }
  return outcome;
}

std::optional<CallTimings> ReadCallTimings(const std::string& program_path, std::string& reason) {
  platform::CancelRequest cancel;
  const auto machine = platform::MakeHeadlessMachine(program_path, std::nullopt, cancel);
  config::Configuration config;
  config::SetDefaults(config);
  strings::String buffer;
  const std::string settings = config::DataFilePath(*machine, "PiepOmat.CFG");
  if (!config::ReadConfiguration(*machine, settings, config, buffer)) {
    reason = "die Einstellungen " + settings + " sind nicht zu lesen";
    return std::nullopt;
  }
  if (config.ComBaud == 0) {
    reason = "die Einstellungen " + settings + " nennen keine COMBAUD";
    return std::nullopt;
  }
  return CallTimings{config.SendWait, config.ComBaud};
}

std::chrono::milliseconds LongestCallDuration(const CallTimings& t) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  // Each byte: its time on the line (ten bits) and the dialogue's pause of
  // a millisecond after it; the dial lines at their longest, and the hang-up.
  const std::int64_t rate = std::max<std::int64_t>(t.rate, 1);
  const std::int64_t byte_ms = 1 + (10'000 + rate - 1) / rate;
  const std::int64_t bytes = 2 * static_cast<std::int64_t>(dialogue::kMaxCommandLine) + 8;
  // A wait of n seconds may end up to a second late on a clock read in
  // whole hundredths; counted once per wait.
  const std::int64_t waits_s = 2 * dialogue::kAnswerLimitSeconds + std::max(0, t.send_wait_seconds) +
                               1 + kHangUpSeconds + kCloseDrainSeconds + 6;
  return seconds(waits_s) + milliseconds(bytes * byte_ms);
}

}  // namespace gateway::call
