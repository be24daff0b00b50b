// The machine of a real run with the PC: the dialler's.
#include <cstdlib>
#include <memory>
#include <string>

#include "host/host_machine.h"
#include "hostpc/host_serial_line.h"
#include "pc/pc.h"
#include "hostpc/host_pc_machine.h"

namespace platform {

Pc& AttachHostPc(Machine& machine) {
  Pc& pc = AttachPc(machine);
  pc.fossil_installed = true;
  const std::string program_path = machine.ParamStr(0);
  HostSerialLineOptions options;
  // The UUCP lock folder every program on the system shares; a test suite
  // (or a site whose other programs lock elsewhere) names its own.
  if (const char* folder = std::getenv("PIEPOMAT_LOCKDIR"); folder != nullptr && *folder != '\0') {
    options.lock_directory = folder;
  }
  const std::size_t slash = program_path.rfind('/');
  const std::string program = slash == std::string::npos ? program_path : program_path.substr(slash + 1);
  // Said on standard error after the screen is put back, as the reason of
  // a failed call is.
  options.notice = [&machine, program](const std::string& text) {
    machine.QueueDiagnostic(program + ": " + text);
  };
  pc.line_factory = [program_path, options](int com) -> std::unique_ptr<SerialLine> {
    return std::make_unique<HostSerialLine>(HostLinePath(program_path, com), options);
  };
  return pc;
}

std::unique_ptr<Machine> MakeHostPcMachine(int argc, char** argv) {
  std::unique_ptr<Machine> machine = MakeHostMachine(argc, argv);
  AttachHostPc(*machine);
  return machine;
}

}  // namespace platform
