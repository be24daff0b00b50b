// The error numbers of the system: what every file operation returns (0 is
// success) and what a run-time error ends the program with.  1-18 are the
// operating system's errors of the file operations, 100-106 the file layer's
// input and output errors, 150-162 critical device errors, 200-216 fatal
// errors of the program itself.
//
// The numbers travel as plain int: through every file result, Halt,
// RunError and the exit code a script sees, so the enumerators convert to
// int on their own and the namespace keeps them apart.
#pragma once

namespace platform::dos {

enum Error : int {
  kNoError = 0,
  kInvalidFunction = 1,
  kFileNotFound = 2,
  kPathNotFound = 3,
  kTooManyOpenFiles = 4,
  kAccessDenied = 5,
  kInvalidHandle = 6,
  kInvalidAccessCode = 12,
  kInvalidDrive = 15,
  kCannotRemoveCurrentDirectory = 16,
  kCannotRenameAcrossDrives = 17,
  kNoMoreFiles = 18,
  kDiskReadError = 100,
  kDiskWriteError = 101,
  kFileNotAssigned = 102,
  kFileNotOpen = 103,
  kFileNotOpenForInput = 104,
  kFileNotOpenForOutput = 105,
  kInvalidNumericFormat = 106,
  kDiskWriteProtected = 150,
  kBadDriveRequestLength = 151,
  kDriveNotReady = 152,
  kCrcError = 154,
  kDiskSeekError = 156,
  kUnknownMediaType = 157,
  kSectorNotFound = 158,
  kPrinterOutOfPaper = 159,
  kDeviceWriteFault = 160,
  kDeviceReadFault = 161,
  kHardwareFailure = 162,
  kDivisionByZero = 200,
  kRangeCheckError = 201,
  kStackOverflow = 202,
  kHeapOverflow = 203,
  kInvalidPointerOperation = 204,
  kFloatingPointOverflow = 205,
  kFloatingPointUnderflow = 206,
  kInvalidFloatingPointOperation = 207,
  kOverlayManagerNotInstalled = 208,
  kOverlayFileReadError = 209,
  kObjectNotInitialized = 210,
  kAbstractMethodCall = 211,
  kStreamRegistrationError = 212,
  kCollectionIndexOutOfRange = 213,
  kCollectionOverflow = 214,
  kArithmeticOverflow = 215,
  kGeneralProtectionFault = 216,
};

}  // namespace platform::dos
