// The run of the dialler: start-up of the subsystems, the settings and the
// command line, the refusal to run without a port, the log and the phone
// book, one of the three modes, and the end of the run.
#include "shell/data_file_path.h"
#include "shell/dialler.h"
#include "strings/strings.h"

namespace shell {

namespace {

using strings::String;

constexpr char kVersion[] = "1.03";

// A call from the command line ends the run with 1 when it did not go
// through, so that a script or cron job can tell a lost message from a
// delivered one; a call that was never made counts as not gone through.
int ExitCodeOfCall(const dialogue::Dialogue& d) {
  return d.LastOutcome == dialogue::CallOutcome::kSucceeded ? 0 : 1;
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
  if (HasSwitch(m, 'S') && HasSwitch(m, 'N')) {
    dialogue::SendMessage(p.dialogue);
    return ExitCodeOfCall(p.dialogue);
  }
  if (HasSwitch(m, 'P') && p.config.PostCode.size() == 5) {
    dialogue::BookLocation(p.dialogue);
    return ExitCodeOfCall(p.dialogue);
  }
  ShowUsage(p);
  p.KeepScreen = true;
  return 0;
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

  SetDefaults(p.config);
  c.SetWindow(1, 1, 80, 25);

  if (!ReadConfiguration(m, DataFilePath(m, "PiepOmat.CFG"), p.config, p.dialogue.InputBuffer)) {
    m.Halt(2);
  }

  ApplySwitches(p);

  if (p.config.ComPort == 0 || p.config.ComBaud == 0) RefusePortless(p);

  dialogue::OpenLog(p.dialogue, DataFilePath(m, "PiepOmat.LOG"));
  phonebook::OpenPhoneBook(p.book, DataFilePath(m, "telebuch.dat"));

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
