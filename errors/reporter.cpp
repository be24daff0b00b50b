#include "errors/reporter.h"

#include <string_view>

#include "platform/cp437.h"
#include "platform/files.h"
#include "strings/strings.h"

namespace errors {

namespace {

struct ErrorText {
  int number;
  std::string_view text;
};

// 1-18 operating-system errors of the file operations, 100-106 the file
// layer's input and output errors, 150-162 critical device errors, 200-216
// fatal errors of the program itself.
constexpr ErrorText kErrorMessages[] = {
    {1, ": Invalid function number."},
    {2, ": File not found."},
    {3, ": Path not found."},
    {4, ": Too many open files."},
    {5, ": File access denied."},
    {6, ": Invalid file handle."},
    {12, ": Invalid file access code."},
    {15, ": Invalid drive number."},
    {16, ": Cannot remove current directory."},
    {17, ": Cannot rename across drives."},
    {18, ": No more files."},
    {100, ": Disk read error."},
    {101, ": Disk write error."},
    {102, ": File not assigned."},
    {103, ": File not open."},
    {104, ": File not open for input."},
    {105, ": File not open for output."},
    {106, ": Invalid numeric format."},
    {150, ": Disk is write-protected."},
    {151, ": Bad drive request struct length."},
    {152, ": Drive not ready."},
    {154, ": CRC error in data."},
    {156, ": Disk seek error."},
    {157, ": Unknown media type."},
    {158, ": Sector Not Found."},
    {159, ": Printer out of paper."},
    {160, ": Device write fault."},
    {161, ": Device read fault."},
    {162, ": Hardware failure."},
    {200, ": Division by zero."},
    {201, ": Range check error."},
    {202, ": Stack overflow error."},
    {203, ": Heap overflow error."},
    {204, ": Invalid pointer operation."},
    {205, ": Floating point overflow."},
    {206, ": Floating point underflow."},
    {207, ": Invalid floating point operation."},
    {208, ": Overlay manager not installed."},
    {209, ": Overlay file read error."},
    {210, ": Object not initialized."},
    {211, ": Call to abstract method."},
    {212, ": Stream registration error."},
    {213, ": Collection index out of range."},
    {214, ": Collection overflow error."},
    {215, ": Arithmetic overflow error."},
    {216, ": General Protection fault."},
};
static_assert(std::size(kErrorMessages) == 46);

constexpr std::string_view kLogName = "error.log";

}  // namespace

strings::String ErrorMessage(int number) {
  for (const ErrorText& e : kErrorMessages) {
    if (e.number == number) return strings::String(e.text);
  }
  return {};
}

strings::String HexText(std::uint32_t value, std::uint8_t digits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  strings::String r;
  r.length = digits;
  for (int i = digits - 1; i >= 0; --i) {
    r[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(kDigits[value & 0xF]);
    value >>= 4;
  }
  return r;
}

void ReportLine(platform::Machine& machine, const strings::String& text) {
  machine.console.Write(text.view());
  machine.console.WriteLn();

  // Opened and closed for every line, so that what has been reported is on
  // the disk even if the program stops in between.
  platform::TextFile log;
  log.Assign(machine.files, kLogName);
  int error = log.Append();
  if (error != 0) error = log.Rewrite();
  if (error == 0) error = log.WriteLine(text.view());
  if (log.IsOpen()) {
    int closed = log.Close();
    if (error == 0) error = closed;
  }
  // The report cannot go on; the program ends with this failure instead.
  // The reporter's own hook has already put back its predecessor, so the
  // rest of the exit chain still runs and the report is not started again.
  if (error != 0) machine.RunError(error);
}

void ReportRuntimeError(platform::Machine& machine, Reporter& reporter) {
  machine.exit_proc = reporter.remembered_hook;
  if (!machine.error_addr) return;

  using strings::String;
  ReportLine(machine, "");
  ReportLine(machine, "!!! ERROR !!!");
  ReportLine(machine, "");
  if (!reporter.ProgramTitle.empty()) {
    ReportLine(machine, String("ID          : ") + String(reporter.ProgramTitle));
  }
  // The path's bytes are the host's; the screen and error.log speak CP437.
  ReportLine(machine, String("Programm    : ") + String(platform::HostTextToCp437(machine.ParamStr(0))));
  ReportLine(machine, String("Adresse     : ") + HexText(machine.error_addr->segment, 4) + String(":") +
                          HexText(machine.error_addr->offset, 4));
  if (reporter.InternalCode != 0) {
    ReportLine(machine, String("Internal    : ") + strings::IntToText(reporter.InternalCode));
  }
  ReportLine(machine, "");
  String message = ErrorMessage(machine.exit_code);
  if (!message.empty()) {
    ReportLine(machine, String("Runtime Error ") + strings::IntToText(machine.exit_code) + message);
  }
  // No further run-time error message after the report.
  machine.error_addr.reset();
  ReportLine(machine, "");
  ReportLine(machine, "Bitte lassen Sie eine Kopie dieser Meldung dem Programmierer zukommen.");
}

void InstallErrorReporter(platform::Machine& machine, Reporter& reporter) {
  reporter.remembered_hook = machine.exit_proc;
  machine.exit_proc = [&machine, &reporter] { ReportRuntimeError(machine, reporter); };
  reporter.InternalCode = 0;
  reporter.ProgramTitle = "";
}

}  // namespace errors
