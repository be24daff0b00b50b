#include "errors/reporter.h"

#include <string_view>

#include "machine/cp437.h"
#include "machine/dos_error.h"
#include "machine/files.h"
#include "strings/strings.h"

namespace errors {

namespace {

namespace dos = platform::dos;

struct ErrorText {
  dos::Error number;
  std::string_view text;
};

constexpr ErrorText kErrorMessages[] = {
    {dos::kInvalidFunction, ": Invalid function number."},
    {dos::kFileNotFound, ": File not found."},
    {dos::kPathNotFound, ": Path not found."},
    {dos::kTooManyOpenFiles, ": Too many open files."},
    {dos::kAccessDenied, ": File access denied."},
    {dos::kInvalidHandle, ": Invalid file handle."},
    {dos::kInvalidAccessCode, ": Invalid file access code."},
    {dos::kInvalidDrive, ": Invalid drive number."},
    {dos::kCannotRemoveCurrentDirectory, ": Cannot remove current directory."},
    {dos::kCannotRenameAcrossDrives, ": Cannot rename across drives."},
    {dos::kNoMoreFiles, ": No more files."},
    {dos::kDiskReadError, ": Disk read error."},
    {dos::kDiskWriteError, ": Disk write error."},
    {dos::kFileNotAssigned, ": File not assigned."},
    {dos::kFileNotOpen, ": File not open."},
    {dos::kFileNotOpenForInput, ": File not open for input."},
    {dos::kFileNotOpenForOutput, ": File not open for output."},
    {dos::kInvalidNumericFormat, ": Invalid numeric format."},
    {dos::kDiskWriteProtected, ": Disk is write-protected."},
    {dos::kBadDriveRequestLength, ": Bad drive request struct length."},
    {dos::kDriveNotReady, ": Drive not ready."},
    {dos::kCrcError, ": CRC error in data."},
    {dos::kDiskSeekError, ": Disk seek error."},
    {dos::kUnknownMediaType, ": Unknown media type."},
    {dos::kSectorNotFound, ": Sector Not Found."},
    {dos::kPrinterOutOfPaper, ": Printer out of paper."},
    {dos::kDeviceWriteFault, ": Device write fault."},
    {dos::kDeviceReadFault, ": Device read fault."},
    {dos::kHardwareFailure, ": Hardware failure."},
    {dos::kDivisionByZero, ": Division by zero."},
    {dos::kRangeCheckError, ": Range check error."},
    {dos::kStackOverflow, ": Stack overflow error."},
    {dos::kHeapOverflow, ": Heap overflow error."},
    {dos::kInvalidPointerOperation, ": Invalid pointer operation."},
    {dos::kFloatingPointOverflow, ": Floating point overflow."},
    {dos::kFloatingPointUnderflow, ": Floating point underflow."},
    {dos::kInvalidFloatingPointOperation, ": Invalid floating point operation."},
    {dos::kOverlayManagerNotInstalled, ": Overlay manager not installed."},
    {dos::kOverlayFileReadError, ": Overlay file read error."},
    {dos::kObjectNotInitialized, ": Object not initialized."},
    {dos::kAbstractMethodCall, ": Call to abstract method."},
    {dos::kStreamRegistrationError, ": Stream registration error."},
    {dos::kCollectionIndexOutOfRange, ": Collection index out of range."},
    {dos::kCollectionOverflow, ": Collection overflow error."},
    {dos::kArithmeticOverflow, ": Arithmetic overflow error."},
    {dos::kGeneralProtectionFault, ": General Protection fault."},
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

void ReportLine(platform::Machine& machine, std::string_view text) {
  machine.console.Write(text);
  machine.console.WriteLn();

  // Opened and closed for every line, so that what has been reported is on
  // the disk even if the program stops in between.
  platform::TextFile log;
  log.Assign(machine.files, kLogName);
  // Appended to as the dialler's log is: reports of other programs stay.
  int error = log.Append(/*create_missing=*/true);
  if (error == 0) error = log.WriteLine(text);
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
  ReportLine(machine, "Programm    : " + platform::HostTextToCp437(machine.ParamStr(0)));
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
