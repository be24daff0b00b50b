// The settings of one run and the reader of PiepOmat.CFG, shared by the
// dialler and the setup program.
#pragma once

#include <cstdint>
#include <string_view>

#include "machine/machine.h"
#include "strings/counted_string.h"

namespace config {

using strings::String;

struct Configuration {
  String CurrentNumber;   // SCALLNR
  String OwnScallNumber;  // EIG_SCALL
  String Pin;             // PIN
  String PostCode;        // PLZ
  String ModemInit;       // MODEMINIT
  String ModemDial;       // MODEMWAHL
  String CurrentMessage;  // NACHRICHT
  String Printer;         // DRUCKER
  // Line rates above 32767 (38400, 57600, 115200) are what modems use, so
  // the rate is held in 32 bits; the other numbers are 16-bit settings.
  std::int32_t ComBaud = 2400;  // COMBAUD
  std::int16_t ComPort = 0;     // COMPORT
  std::int16_t SendWait = 0;    // S_WARTE
  std::int16_t BookWait = 0;    // A_WARTE
};

// The defaults each program sets before reading.
void SetDefaults(Configuration& config);

// Limits a number read or typed for a setting to what the setting holds.
// A 16-bit setting outside -32768..32767 takes the nearer bound; a rate
// outside 0..999999 (what the setup program's six-digit field can hold)
// takes the nearer bound as well.  Nothing ever wraps.
std::int16_t LimitToSetting16(std::int32_t value);
std::int32_t LimitToRate(std::int32_t value);

// Reads the file at path into config (which holds the defaults).  Writes
// the five-line notice and returns false when the file cannot be opened;
// open_error, when given, then receives the DOS error number of the open.
// line_buffer receives each line read (the dialler's InputBuffer).  A UTF-8
// byte order mark before the first key is passed over.
bool ReadConfiguration(platform::Machine& machine, std::string_view path, Configuration& config,
                       String& line_buffer, int* open_error = nullptr);

}  // namespace config
