// PiepOmat.CFG is a text file the user may edit by hand.  Whatever it
// holds, ReadConfiguration must come to an end with settings that follow
// the file's rules; the settings are checked against an independent
// reading of the file: lines ended by CR LF, LF or a lone CR, a Ctrl-Z ends
// the file, the first 255 characters of a line count, keys matched at the
// start of the upper-cased line, the value behind the first "=", numbers
// limited to their setting, an empty printer name becoming NUL.
//
// Input: the file's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "config/configuration.h"
#include "strings/strings.h"
#include "testing/test_machine.h"

namespace {

using config::Configuration;
using strings::String;

[[noreturn]] void Fail(const char* what, std::string_view got) {
  std::fprintf(stderr, "config_fuzz: %s (got %zu bytes:", what, got.size());
  for (unsigned char c : got) std::fprintf(stderr, " %02X", c);
  std::fprintf(stderr, ")\n");
  std::abort();
}

std::uint8_t Upper(std::uint8_t c) {
  if (c >= 'a' && c <= 'z') return static_cast<std::uint8_t>(c - 'a' + 'A');
  if (c == 0x81) return 0x9A;  // ü
  if (c == 0x84) return 0x8E;  // ä
  if (c == 0x94) return 0x99;  // ö
  return c;
}

std::vector<std::string> Lines(std::string_view file) {
  if (std::size_t z = file.find('\x1A'); z != std::string_view::npos) file = file.substr(0, z);
  std::vector<std::string> lines;
  std::string line;
  std::size_t i = 0;
  while (i < file.size()) {
    char c = file[i++];
    if (c == '\n' || c == '\r') {
      if (c == '\r' && i < file.size() && file[i] == '\n') ++i;
      lines.push_back(line);
      line.clear();
      continue;
    }
    if (line.size() < 255) line.push_back(c);
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

std::int32_t Clamp(std::int32_t v, std::int32_t lo, std::int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

Configuration Expected(std::string_view file) {
  Configuration c;
  config::SetDefaults(c);
  bool first = true;
  for (std::string line : Lines(file)) {
    // A byte order mark before the first line's key is passed over, once.
    if (first && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
    first = false;
    for (char& ch : line) ch = static_cast<char>(Upper(static_cast<std::uint8_t>(ch)));
    std::string_view l = line;
    std::size_t eq = l.find('=');
    std::string_view value = eq == std::string_view::npos ? l : l.substr(eq + 1);
    auto starts = [&](std::string_view key) { return l.substr(0, key.size()) == key; };
    auto number = [&] { return strings::TextToInt(String(value)); };
    if (starts("MODEMINIT")) c.ModemInit = value;
    else if (starts("MODEMWAHL")) c.ModemDial = value;
    else if (starts("SCALLNR")) c.CurrentNumber = value;
    else if (starts("EIG_SCALL")) c.OwnScallNumber = value;
    else if (starts("PIN")) c.Pin = value;
    else if (starts("PLZ")) c.PostCode = value;
    else if (starts("S_WARTE")) c.SendWait = static_cast<std::int16_t>(Clamp(number(), -32768, 32767));
    else if (starts("A_WARTE")) c.BookWait = static_cast<std::int16_t>(Clamp(number(), -32768, 32767));
    else if (starts("COMPORT")) c.ComPort = static_cast<std::int16_t>(Clamp(number(), -32768, 32767));
    else if (starts("COMBAUD")) c.ComBaud = Clamp(number(), 0, 999999);
    else if (starts("DRUCKER")) c.Printer = value;
    else if (starts("NACHRICHT")) c.CurrentMessage = value;
  }
  if (c.Printer.empty()) c.Printer = "NUL";
  return c;
}

void CheckText(const char* name, const String& got, const String& want) {
  if (got.length > String::Capacity()) Fail(name, got.view());
  if (got.view() != want.view()) {
    std::fprintf(stderr, "config_fuzz: %s differs; expected:", name);
    for (unsigned char c : want.view()) std::fprintf(stderr, " %02X", c);
    std::fprintf(stderr, "\n");
    Fail(name, got.view());
  }
  if (strings::UpperCase(got).view() != got.view()) Fail("a value is not in upper case", got.view());
}

void CheckNumber(const char* name, std::int32_t got, std::int32_t want) {
  if (got != want) {
    std::fprintf(stderr, "config_fuzz: %s is %d, expected %d\n", name, got, want);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One machine for the whole process: each one makes a temporary
  // directory, and the file is simply written anew for every input.
  static platform::TestMachine tm;
  static const String path(tm.Path("PiepOmat.CFG"));
  const std::string_view file(reinterpret_cast<const char*>(data), size);
  tm.WriteFile("PiepOmat.CFG", file);

  Configuration config;
  config::SetDefaults(config);
  String line_buffer;
  bool found = false;
  tm.machine().exit_code = 0;
  int code = tm.Run([&] { found = config::ReadConfiguration(tm.machine(), path, config, line_buffer); });
  if (code != 0) {
    std::fprintf(stderr, "config_fuzz: reading the file ended the program with %d\n", code);
    std::abort();
  }
  if (!found) Fail("an existing file was not found", {});
  if (config.Printer.empty()) Fail("Printer is empty after reading", {});

  const Configuration want = Expected(file);
  CheckText("ModemInit", config.ModemInit, want.ModemInit);
  CheckText("ModemDial", config.ModemDial, want.ModemDial);
  CheckText("CurrentNumber", config.CurrentNumber, want.CurrentNumber);
  CheckText("OwnScallNumber", config.OwnScallNumber, want.OwnScallNumber);
  CheckText("Pin", config.Pin, want.Pin);
  CheckText("PostCode", config.PostCode, want.PostCode);
  CheckText("CurrentMessage", config.CurrentMessage, want.CurrentMessage);
  CheckText("Printer", config.Printer, want.Printer);
  CheckNumber("ComBaud", config.ComBaud, want.ComBaud);
  CheckNumber("ComPort", config.ComPort, want.ComPort);
  CheckNumber("SendWait", config.SendWait, want.SendWait);
  CheckNumber("BookWait", config.BookWait, want.BookWait);
  if (line_buffer.length > String::Capacity()) Fail("the line buffer overran", line_buffer.view());
  return 0;
}
