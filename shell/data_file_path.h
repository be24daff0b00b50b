// Every data file of both programs lies in the directory of the running
// program: the name, upper-cased, joined to parameter 0's directory.
#pragma once

#include "platform/machine.h"
#include "strings/counted_string.h"

namespace shell {

strings::String DataFilePath(platform::Machine& machine, const strings::String& name);

}  // namespace shell
