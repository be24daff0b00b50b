// The run-time error report: an exit hook that writes the report to the
// screen and appends it, line by line, to error.log in the current
// directory.  A normal end writes nothing.
#pragma once

#include <cstdint>
#include <string_view>

#include "machine/machine.h"
#include "strings/counted_string.h"

namespace errors {

struct Reporter {
  strings::CountedString<80> ProgramTitle;
  std::int32_t InternalCode = 0;
  platform::ExitHook remembered_hook;
};

void InstallErrorReporter(platform::Machine& machine, Reporter& reporter);
void ReportRuntimeError(platform::Machine& machine, Reporter& reporter);
// A line of any length: the program's path is a host path and is named
// whole, however deep its folder.
void ReportLine(platform::Machine& machine, std::string_view text);
strings::String HexText(std::uint32_t value, std::uint8_t digits);

// The message text of a run-time error number (": File not found."), or
// empty when the table has none.
strings::String ErrorMessage(int number);

}  // namespace errors
