// The run of the dialler: start-up of the subsystems, the settings and the
// command line, the refusal to run without a port, the log and the phone
// book, one of the three modes, and the end of the run.
#include <string>

#include "config/data_file_path.h"
#include "machine/cp437.h"
#include "machine/dos_error.h"
#include "shell/dialler.h"
#include "strings/strings.h"

namespace shell {

namespace {

using strings::String;

// Exit codes a script or monitor can act on.
constexpr int kExitCallFailed = 1;     // the modem or the service: the page is lost
constexpr int kExitPortNotHad = 4;     // the port could not be had: a retry later may work
constexpr int kExitNoCall = 64;        // a command line that makes no call

// A call from the command line ends the run with a code that tells a lost
// message from a delivered one, and says why on standard error; a call
// that was never made counts as not gone through.
int ExitCodeOfCall(Dialler& p, const dialogue::CallResult& call) {
  if (call.Sent()) return 0;
  // The reasons are CP437, as every line of the diagnostics is until its
  // output converts it; every call that did not go through gives one.
  p.machine.QueueDiagnostic("PiepOmat: " + (call.reason.empty()
                                                ? strings::Utf8ToCp437(u8"nicht gewählt")
                                                : call.reason));
  return call.outcome == dialogue::CallOutcome::kPortNotOpened ? kExitPortNotHad
                                                               : kExitCallFailed;
}

// The screen's notice names no cause, and a script's caller sees no
// screen: each stop before the run says why in one line on standard error.
void TellUnreadableSettings(Dialler& p, const std::string& path, int dos_error) {
  std::string why;
  switch (dos_error) {
    case platform::dos::kFileNotFound:
      why = "Datei nicht vorhanden";
      break;
    case platform::dos::kPathNotFound:
      why = "Ordner nicht vorhanden";
      break;
    case platform::dos::kTooManyOpenFiles:
      why = "zu viele offene Dateien";
      break;
    case platform::dos::kAccessDenied:
      why = "Zugriff verweigert";
      break;
    default:
      why = "DOS-Fehler " + std::to_string(dos_error);
      break;
  }
  p.machine.QueueDiagnostic("PiepOmat: PiepOmat.CFG nicht lesbar: " +
                            platform::HostTextToCp437(path) + ": " + why);
}

void TellPortless(Dialler& p, const std::string& path) {
  const bool no_port = p.config.ComPort == 0;
  const bool no_rate = p.config.ComBaud == 0;
  const std::string what = no_port && no_rate ? "COMPORT und COMBAUD fehlen in "
                           : no_port          ? "COMPORT fehlt in "
                                              : "COMBAUD fehlt in ";
  p.machine.QueueDiagnostic(strings::Utf8ToCp437(u8"PiepOmat: kein Betrieb möglich: ") + what +
                            platform::HostTextToCp437(path) +
                            (no_port && no_rate ? " oder sind" : " oder ist") +
                            " 0, leer oder keine Zahl");
}

void RefusePortless(Dialler& p) {
  platform::Console& c = p.machine.console;
  c.SetTextAttr(p.StartAttribute);
  c.SetWindow(1, 1, 80, 25);
  c.GotoXY(1, 1);
  c.DelLine();
  c.GotoXY(1, 25);
  c.Write(String(u8"Es fehlt die Angabe des COMPRT oder/und der COMBAUD.").view());
  c.WriteLn();
  c.Write(String(u8"Ein Betrieb des Programmes ist nicht möglich !").view());
  c.WriteLn();
  p.machine.Halt(3);
}

void ApplySwitches(Dialler& p) {
  platform::Machine& m = p.machine;
  p.dialogue.DebugMode = HasSwitch(m, 'D') && strings::UpperCase(SwitchValue(m, 'D')) == "EBUG";
  if (HasSwitch(m, 'S')) p.config.CurrentNumber = SwitchValue(m, 'S');
  if (HasSwitch(m, 'N')) p.config.CurrentMessage = SwitchValue(m, 'N');
  if (HasSwitch(m, 'P')) p.config.PostCode = SwitchValue(m, 'P');
}

// One of the three modes; the result is the run's exit code.
int RunMode(Dialler& p) {
  platform::Machine& m = p.machine;
  if (m.ParamCount() == 0 || HasSwitch(m, 'M')) {
    MainMenu(p);
    return 0;
  }
  // Only a call from the command line waits for a port another program
  // holds; the menu's user sees at once that the call did not go.
  p.dialogue.WaitForBusyPort = true;
  if (HasSwitch(m, 'S') && HasSwitch(m, 'N')) {
    return ExitCodeOfCall(p, dialogue::SendMessage(p.dialogue, p.modem_window,
                                                   p.config.CurrentNumber,
                                                   p.config.CurrentMessage));
  }
  if (HasSwitch(m, 'P') && p.config.PostCode.size() == 5) {
    return ExitCodeOfCall(p, dialogue::BookLocation(p.dialogue, p.modem_window,
                                                    p.config.PostCode));
  }
  // Arguments were given, but they make no call: a script must not take
  // this for a page sent.  The usage box says why; a line below it would
  // move the box that stays on the screen.
  ShowUsage(p);
  p.KeepScreen = true;
  return kExitNoCall;
}

void EndOfRun(Dialler& p) {
  platform::Console& c = p.machine.console;
  if (p.book.PhoneBookUsable) phonebook::ClosePhoneBook(p.book);
  if (p.dialogue.LogEnabled) dialogue::CloseLog(p.dialogue);
  c.SetTextAttr(p.StartAttribute);
  if (!p.KeepScreen) {
    // Rows 1 to 3 stay: after the menu they show its title bar.
    c.SetWindow(1, 1, 80, 25);
    c.GotoXY(1, 4);
    for (int i = 0; i < 22; ++i) c.DelLine();
  }
}

void Run(Dialler& p) {
  platform::Machine& m = p.machine;
  platform::Console& c = m.console;

  // The serial driver's exit step is linked before the reporter's, so the
  // reporter runs first at the end and the port is closed after it.
  p.port.DetectMultitasker();
  p.port.InitSerialDriver();
  errors::InstallErrorReporter(m, p.reporter);
  p.reporter.ProgramTitle = String("PiepOmat ") + String(kVersion);
  p.reporter.InternalCode = 0;

  p.StartAttribute = c.TextAttr();
  p.KeepScreen = false;

  config::SetDefaults(p.config);
  c.SetWindow(1, 1, 80, 25);

  const std::string settings = config::DataFilePath(m, "PiepOmat.CFG");
  int open_error = 0;
  if (!config::ReadConfiguration(m, settings, p.config, p.menu.InputBuffer, &open_error)) {
    TellUnreadableSettings(p, settings, open_error);
    m.Halt(2);
  }

  ApplySwitches(p);

  if (p.config.ComPort == 0 || p.config.ComBaud == 0) {
    TellPortless(p, settings);
    RefusePortless(p);
  }

  dialogue::OpenLog(p.dialogue, config::DataFilePath(m, "PiepOmat.LOG"));
  phonebook::OpenPhoneBook(p.book, config::DataFilePath(m, "telebuch.dat"));

  p.port.state().TryFossil = 1;
  const int exit_code = RunMode(p);

  EndOfRun(p);
  if (exit_code != 0) m.Halt(exit_code);
}

}  // namespace

int RunPiepOmat(platform::Machine& machine) {
  // The record outlives the body: the exit steps linked into the chain
  // work on its port and its reporter after the body has ended.
  Dialler p(machine);
  return platform::Execute(machine, [&p] { Run(p); });
}

}  // namespace shell
