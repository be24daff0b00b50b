// The dialler's command-line switches: "/" or "-", then the letter in
// either case, then the value.  The last parameter that is the switch
// counts, so a later /S overrides an earlier one.
#include <string>

#include "shell/dialler.h"
#include "strings/strings.h"

namespace shell {

namespace {

// Only a to z: the second character of a switch is compared as DOS
// programs compare it, umlauts are no switch letters.
std::uint8_t UpCaseAsciiLetter(std::uint8_t c) {
  return (c >= 'a' && c <= 'z') ? static_cast<std::uint8_t>(c - ('a' - 'A')) : c;
}

}  // namespace

std::int16_t FindSwitch(platform::Machine& machine, std::uint8_t letter) {
  const std::uint8_t wanted = strings::UpCaseChar(letter);
  for (int i = machine.ParamCount(); i >= 1; --i) {
    const std::string param = machine.ParamStr(i);
    if (param.size() < 2) continue;
    if (param[0] != '/' && param[0] != '-') continue;
    if (UpCaseAsciiLetter(static_cast<std::uint8_t>(param[1])) == wanted) {
      return static_cast<std::int16_t>(i);
    }
  }
  return 0;
}

bool HasSwitch(platform::Machine& machine, std::uint8_t letter) {
  return FindSwitch(machine, letter) != 0;
}

strings::String SwitchValue(platform::Machine& machine, std::uint8_t letter) {
  const std::int16_t i = FindSwitch(machine, letter);
  if (i == 0) return {};
  return strings::String(std::string_view(machine.ParamStr(i)).substr(2));
}

}  // namespace shell
