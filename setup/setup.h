// PO-CFG, the setup program: shows every setting of PiepOmat.CFG in a
// full-screen menu, lets the user change them with the line editor and, when
// asked to, writes the whole file anew.
#pragma once

#include <cstdint>

#include "config/configuration.h"
#include "errors/reporter.h"
#include "machine/machine.h"
#include "screen/toolkit.h"
#include "strings/counted_string.h"

namespace setup {

// The setup program's state for one run.
struct Setup {
  explicit Setup(platform::Machine& m) : machine(m), ui(m) {}

  platform::Machine& machine;
  screen::Toolkit ui;
  errors::Reporter reporter;
  config::Configuration config;
  strings::String InputBuffer;  // the line last read from the file
  std::uint8_t StartAttribute = 0x07;
};

// Digits and the letters A to Z and a to z: a printer is named as a DOS
// device or a file in the program's directory, never a path.
extern const screen::CharSet PrinterNameSet;

void SetupMenu(Setup& s);
void SaveConfiguration(Setup& s);

// The whole run of PO-CFG on a machine, through its exit chain.
int RunPoCfg(platform::Machine& machine);

}  // namespace setup
