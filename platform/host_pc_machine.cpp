// The machine of a real run with the PC: the dialler's.
#include <memory>
#include <string>

#include "platform/host_machine.h"
#include "platform/host_serial_line.h"
#include "platform/pc.h"

namespace platform {

// Makes no line itself: it stores the four port paths and a factory, and both go through
// HostLinePath, so a listed path and the one its line gets agree.
Pc& AttachHostPc(Machine& machine) {
  Pc& pc = AttachPc(machine);
  pc.fossil_installed = true;
  const std::string program_path = machine.ParamStr(0);
  for (int com = 1; com <= 4; ++com) machine.files.serial_ports.push_back(HostLinePath(program_path, com));
  // Captures the path by value, since the factory outlives this call's local string.
  pc.line_factory = [program_path](int com) -> std::unique_ptr<SerialLine> {
    return std::make_unique<HostSerialLine>(HostLinePath(program_path, com));
  };
  return pc;
}

std::unique_ptr<Machine> MakeHostPcMachine(int argc, char** argv) {
  std::unique_ptr<Machine> machine = MakeHostMachine(argc, argv);
  AttachHostPc(*machine);
  return machine;
}

}  // namespace platform
