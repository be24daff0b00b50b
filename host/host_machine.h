// The machine of a real run, made by the host machine's factory: the one
// place that chooses the host's back ends.  A terminal view and keyboard
// when standard output is a terminal, else the transcript view with
// standard input as keys; the host clock; the host's disk; diagnostic lines
// to standard error; signal handlers.
#pragma once

#include <memory>

#include "machine/machine.h"

namespace platform {

// Without a PC: a program that uses no serial port (PO-CFG) links none of
// it.
std::unique_ptr<Machine> MakeHostMachine(int argc, char** argv);

}  // namespace platform
