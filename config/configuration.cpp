// The settings record and the reader of PiepOmat.CFG.
//
// A setting line is a key from the first character on, "=" and the value;
// keys are matched without regard to case and every value is taken in upper
// case.  The reader never fails on the file's contents: a line it cannot
// read or does not know is passed over, and a number that is no number
// gives 0.
//
// Numbers that do not fit their setting are limited, never wrapped: the
// 16-bit settings (COMPORT, S_WARTE, A_WARTE) take the nearer of -32768 and
// 32767, the line rate (COMBAUD, held in 32 bits so that 38400, 57600 and
// 115200 fit) the nearer of 0 and 999999, the most that the setup
// program's six-digit field can show.  A negative rate thus reads as 0,
// which the dialler refuses at start-up like a missing rate.  A number
// beyond 32 bits, decimal or "$" hexadecimal, is read as the nearer 32-bit
// bound first, so it too ends at its setting's bound.
//
// line_buffer holds each line as the reader works on it: the line as read
// (its first 255 characters), replaced by its upper-case form before the
// keys are tested; after the reader it holds the last line so.
#include "config/configuration.h"

#include <cstddef>
#include <string>
#include <string_view>

#include "machine/cp437.h"
#include "machine/files.h"
#include "strings/strings.h"

namespace config {

namespace {

enum class Kind { kText, kSetting16, kRate };

struct Key {
  std::string_view name;
  Kind kind;
  String Configuration::*text = nullptr;
  std::int16_t Configuration::*setting16 = nullptr;
};

// In the order the lines are tested; no key begins with another key, so a
// line matches at most one.
const Key kKeys[] = {
    {"MODEMINIT", Kind::kText, &Configuration::ModemInit},
    {"MODEMWAHL", Kind::kText, &Configuration::ModemDial},
    {"SCALLNR", Kind::kText, &Configuration::CurrentNumber},
    {"EIG_SCALL", Kind::kText, &Configuration::OwnScallNumber},
    {"PIN", Kind::kText, &Configuration::Pin},
    {"PLZ", Kind::kText, &Configuration::PostCode},
    {"S_WARTE", Kind::kSetting16, nullptr, &Configuration::SendWait},
    {"A_WARTE", Kind::kSetting16, nullptr, &Configuration::BookWait},
    {"COMPORT", Kind::kSetting16, nullptr, &Configuration::ComPort},
    {"COMBAUD", Kind::kRate},
    {"DRUCKER", Kind::kText, &Configuration::Printer},
    {"NACHRICHT", Kind::kText, &Configuration::CurrentMessage},
};

constexpr std::int32_t kRateLimit = 999999;
constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

// The path is a host path and is named whole, however deep its folder.
void WriteNotice(platform::Console& c, std::string_view path) {
  c.Write("!!! FEHLER !!! FEHLER !!!");
  c.WriteLn();
  c.WriteLn();
  c.Write("PiepOmat.CFG nicht gefunden !");
  c.WriteLn();
  c.Write("Dateiname : [");
  c.Write(platform::HostTextToCp437(path));  // a host path, in the host's bytes
  c.Write("]");
  c.WriteLn();
  c.Write("Programm angehalten ...");
  c.WriteLn();
}

void TakeLine(const String& line, Configuration& config) {
  const std::string_view text = line.view();
  for (const Key& key : kKeys) {
    if (text.substr(0, key.name.size()) != key.name) continue;
    const std::size_t equals = text.find('=');
    const String value(equals == std::string_view::npos ? text : text.substr(equals + 1));
    switch (key.kind) {
      case Kind::kText:
        config.*key.text = value;
        break;
      case Kind::kSetting16:
        config.*key.setting16 = LimitToSetting16(strings::TextToInt(value));
        break;
      case Kind::kRate:
        config.ComBaud = LimitToRate(strings::TextToInt(value));
        break;
    }
    return;
  }
}

}  // namespace

void SetDefaults(Configuration& config) {
  config = Configuration{};
  config.Printer = "NIL";
}

std::int16_t LimitToSetting16(std::int32_t value) {
  if (value < -32768) return -32768;
  if (value > 32767) return 32767;
  return static_cast<std::int16_t>(value);
}

std::int32_t LimitToRate(std::int32_t value) {
  if (value < 0) return 0;
  if (value > kRateLimit) return kRateLimit;
  return value;
}

bool ReadConfiguration(platform::Machine& machine, std::string_view path, Configuration& config,
                       String& line_buffer, int* open_error) {
  bool found = false;
  platform::TextFile file;
  file.Assign(machine.files, path);
  if (const int e = file.Reset(); e != 0) {
    // An end signal that stopped the wait for a FIFO or a device ends the
    // run here, before the file is reported unreadable.
    machine.EndIfAsked();
    if (open_error != nullptr) *open_error = e;
    WriteNotice(machine.console, path);
  } else {
    found = true;
    std::string line;
    bool first = true;
    while (!file.Eof()) {
      // A line that cannot be read is passed over; the file ends at a read
      // error, so the loop still comes to its end.
      file.ReadLine(line, String::Capacity());
      // An editor that saved the file as UTF-8 may put a byte order mark in
      // front.  Its three bytes begin no key, and the keys and numbers are
      // the same bytes in UTF-8 as in CP437: passed over, the file reads as
      // its writer meant it, where kept it would cost the first setting.
      if (first && line.starts_with(kUtf8ByteOrderMark)) line.erase(0, kUtf8ByteOrderMark.size());
      first = false;
      line_buffer = line;
      line_buffer = strings::UpperCase(line_buffer);
      TakeLine(line_buffer, config);
    }
    file.Close();  // nothing was written, so nothing can be lost here
    // Settings cut short by an end signal (a device that reads without end)
    // are no settings to go on with.
    machine.EndIfAsked();
  }
  if (config.Printer.empty()) config.Printer = "NUL";
  return found;
}

}  // namespace config
