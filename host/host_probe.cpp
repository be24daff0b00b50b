// A tiny program on the host machine for the terminal tests: it writes a
// few cells in known attributes, shows the keys it reads as hex codes and
// ends in the way its first argument names.
#include <cstdio>
#include <stdexcept>
#include <string>

#include "host/host_machine.h"

namespace {

void WriteAt(platform::Machine& m, int x, int y, std::uint8_t attr, std::string_view text) {
  m.console.GotoXY(x, y);
  m.console.SetTextAttr(attr);
  m.console.Write(text);
}

std::string Hex(std::uint8_t b) {
  char buf[4];
  std::snprintf(buf, sizeof buf, "%02X ", b);
  return buf;
}

// The faults are real ones, made where the sanitizers do not catch them
// first, so that the program's own report path is what the tests see.
[[gnu::noinline]] __attribute__((no_sanitize("address", "undefined"))) void Crash(int k) {
  // Through a pointer the compiler cannot see, so it stays a real access
  // (a known null store may be turned into a trap instruction instead).
  volatile int* volatile nowhere = nullptr;
  *nowhere = k;
}

[[gnu::noinline]] __attribute__((no_sanitize("undefined"))) void DivideByZero(int k) {
  volatile int zero = 0;
  volatile int r = k / zero;
  (void)r;
}

}  // namespace

int main(int argc, char** argv) {
  auto machine = platform::MakeHostMachine(argc, argv);
  platform::Machine& m = *machine;
  std::string mode = m.ParamCount() >= 1 ? m.ParamStr(1) : "keys";
  return platform::Execute(m, [&] {
    platform::ExitHook previous = m.exit_proc;
    m.exit_proc = [&m, previous] {
      m.exit_proc = previous;
      int x = m.console.WhereX();
      int y = m.console.WhereY();
      WriteAt(m, 1, 3, 0x07, "Hook " + std::to_string(m.exit_code));
      m.console.GotoXY(x, y);
    };
    if (mode == "transcript") {
      m.console.Write("Warte 9 Sekunden ...\rWarte 8 Sekunden ...");
      m.console.WriteLn();
      m.console.Write("ab\bX\x07 \x84" "ber  ");
      m.console.WriteLn();
      for (;;) {
        std::uint8_t k = m.ReadKey();
        m.console.Write(Hex(k));
        if (k == 'q') break;
      }
      m.console.Write("Ende");
      return;
    }
    WriteAt(m, 1, 1, 0x07, "A");
    WriteAt(m, 2, 1, 0x1E, "B");
    WriteAt(m, 3, 1, 0x4E, "C");
    WriteAt(m, 4, 1, 0x7F, "D");
    WriteAt(m, 5, 1, 0x8C, "E");
    WriteAt(m, 7, 1, 0x07, "\x84\xC9\x01\x7F");
    WriteAt(m, 1, 2, 0x07, "ready " + mode);
    m.console.cursor_start = 0x26;  // hidden
    m.console.GotoXY(1, 4);
    for (;;) {
      std::uint8_t k = m.ReadKey();
      if (mode == "crash") Crash(k);
      if (mode == "throw") throw std::runtime_error("nobody catches this");
      if (mode == "fpe") DivideByZero(k);
      if (k == 'b') m.console.Write(0x07);
      m.console.Write(Hex(k));
      if (k == 'q') break;
    }
    m.console.cursor_start = 0x06;
    m.console.GotoXY(12, 7);
  });
}
