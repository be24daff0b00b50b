// The dialler's machine: the host machine with the PC, its ports on host
// serial lines.
#pragma once

#include <memory>

#include "machine/machine.h"

namespace platform {

// COM1..COM4 on host serial lines made on first use (COMn in the
// program's folder, else /dev/ttyS(n-1)), the FOSSIL driver installed.
std::unique_ptr<Machine> MakeHostPcMachine(int argc, char** argv);

class Pc;
// That PC, attached to a machine made otherwise (a benchmark's on the host
// clock).
Pc& AttachHostPc(Machine& machine);

}  // namespace platform
