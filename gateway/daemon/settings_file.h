// The dialler's settings as the gateway needs them between calls: read
// from PiepOmat.CFG beside the program with the dialler's own reader, at
// start and after SIGHUP.  Each call reads them again for itself.
#pragma once

#include <optional>
#include <string>

namespace gateway::daemon {

struct DiallerSettings {
  std::string modem_dial;  // MODEMWAHL, CP437
  int com_port = 0;        // COMPORT
};

// The folder's files are found beside program_path (PiepOmat.CFG,
// telebuch.dat, COMn).  None when PiepOmat.CFG cannot be read.
std::optional<DiallerSettings> ReadDiallerSettings(const std::string& program_path);

// The dialler's defaults, for `submit` on a host whose settings are not
// written yet: the page is queued, the gateway checks it again at the call.
DiallerSettings DefaultDiallerSettings();

// The running program's own path (the folder its data files lie in).
std::string ProgramPath();
// A data file beside the program: name as given, or the name in another
// case that is there (the dialler's files are found whatever their case).
std::string BesideProgram(const std::string& program_path, const std::string& name);

}  // namespace gateway::daemon
