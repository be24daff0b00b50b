// The dialler PiepOmat: its program-wide record, start-up and command line,
// and the main menu.
#pragma once

#include <cstdint>

#include "config/configuration.h"
#include "dialogue/dialogue.h"
#include "errors/reporter.h"
#include "phonebook/phonebook.h"
#include "machine/machine.h"
#include "mainscreen/main_screen.h"
#include "screen/toolkit.h"
#include "serial/driver.h"

namespace shell {

// The program's version: its title bar, its usage screen and its run-time
// error report show it.  It is the project's version (PIEPOMAT_VERSION,
// given by the build of po_shell).
inline constexpr char kVersion[] = PIEPOMAT_VERSION;

// " PiepOmat ■ Version  1.03", the first row of the title bar and of the
// usage screen.
strings::String VersionTitle();

struct Dialler {
  explicit Dialler(platform::Machine& m)
      : machine(m),
        ui(m),
        port(m),
        dialogue(m, port, config),
        modem_window(ui),
        menu(dialogue, ui, modem_window),
        book(m) {}

  platform::Machine& machine;
  screen::Toolkit ui;
  errors::Reporter reporter;
  serial::Driver port;
  config::Configuration config;
  dialogue::Dialogue dialogue;
  // Where every call of the dialler shows its progress: the modem window
  // for the menu's calls, the whole screen for the command line's.
  mainscreen::ModemWindow modem_window;
  phonebook::Menu menu;
  phonebook::PhoneBook book;
  std::uint8_t StartAttribute = 0x07;
  bool KeepScreen = false;
};

// The command line's switches.
std::int16_t FindSwitch(platform::Machine& machine, std::uint8_t letter);
bool HasSwitch(platform::Machine& machine, std::uint8_t letter);
strings::String SwitchValue(platform::Machine& machine, std::uint8_t letter);

void ShowUsage(Dialler& p);
void MainMenu(Dialler& p);
void ShowInfoPanel(Dialler& p);

// The whole run of the dialler on a machine, through its exit chain.
int RunPiepOmat(platform::Machine& machine);

}  // namespace shell
