// The run around the phone book that the tests of this folder share: a test
// machine with the toolkit, the serial driver, the settings, the dialogue
// state, the modem window, the menu and the phone book, and helpers that
// make phone books.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/configuration.h"
#include "dialogue/dialogue.h"
#include "mainscreen/main_screen.h"
#include "phonebook/phonebook.h"
#include "phonebook/phonebook_entry.h"
#include "screen/toolkit.h"
#include "serial/driver.h"
#include "testing/test_machine.h"
#include "tools/modem_line.h"
#include "tools/modem_sim.h"

namespace phonebook::testing {

// Entry i (from 1) of a generated phone book.
inline std::string Numbered(int i) {
  return RecordBytes("Teilnehmer " + std::to_string(i), std::to_string(1000000 + i), std::to_string(i));
}

inline std::string NumberedBook(int count) {
  std::string bytes;
  for (int i = 1; i <= count; ++i) bytes += Numbered(i);
  return bytes;
}

class PhoneBookRig : public ::testing::Test {
 protected:
  // memory_disk: the files lie on a MemoryDisk, where faults can be set up.
  explicit PhoneBookRig(bool memory_disk = false) : tm(MachineOptions(memory_disk)) {}
  static platform::TestMachineOptions MachineOptions(bool memory_disk) {
    platform::TestMachineOptions options;
    options.memory_disk = memory_disk;
    return options;
  }

  modemsim::Modem modem;  // outlives the machine, whose line refers to it
  platform::TestMachine tm;
  screen::Toolkit ui{tm.machine()};
  serial::Driver port{tm.machine()};
  config::Configuration config;
  dialogue::Dialogue dialogue{tm.machine(), port, config};
  mainscreen::ModemWindow modem_window{ui};
  Menu d{dialogue, ui, modem_window};
  PhoneBook book{tm.machine()};

  // The simulated modem on COM1 through the FOSSIL driver, answering at
  // once, and the settings a call takes.
  void AttachModem() {
    tm.machine().pc().fossil_installed = true;
    tm.machine().pc().AttachLine(1, std::make_unique<modemsim::ModemLine>(modem, tm.clock()));
    config.ComPort = 1;
    config.ComBaud = 2400;
    config.ModemDial = "ATDT";
    config.SendWait = 0;
  }
  // The driver's start-up as the dialler runs it, then body.
  int RunCalls(const std::function<void()>& body) {
    return tm.Run([&] {
      port.DetectMultitasker();
      port.InitSerialDriver();
      body();
    });
  }
  // The pagers called and what they got.
  std::vector<std::pair<std::string, std::string>> Delivered() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& m : modem.messages()) out.emplace_back(m.pager, m.digits);
    return out;
  }
  // The dial lines the modem received.
  std::vector<std::string> DialLines() const {
    std::vector<std::string> out;
    for (const auto& l : modem.lines()) {
      if (l.text.rfind("ATDT", 0) == 0) out.push_back(l.text);
    }
    return out;
  }

  void Open() { OpenPhoneBook(book, strings::String(tm.Path("telebuch.dat"))); }
  void OpenWith(std::string_view bytes) {
    tm.WriteFile("telebuch.dat", bytes);
    Open();
  }
  std::string FileBytes() const { return tm.ReadFile("telebuch.dat"); }
  std::string Row(int y) { return tm.console().RowTextUtf8(y); }
  // Runs body as a program; the keys typed before must carry it to its end.
  int Run(const std::function<void()>& body) { return tm.Run(body); }
};

}  // namespace phonebook::testing
