// Every data file of both programs lies in the directory of the running
// program: the name, upper-cased, joined to parameter 0's directory.
#pragma once

#include <string>

#include "machine/machine.h"
#include "strings/counted_string.h"

namespace config {

// The result is a host path, never cut: a folder may lie deeper than 255
// characters.
std::string DataFilePath(platform::Machine& machine, const strings::String& name);

}  // namespace config
