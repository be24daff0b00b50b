// Printing the phone book where the printer is no printer: a modem port
// named as the printer, and a print spooler that hangs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "phonebook/phonebook_entry.h"
#include "tests/vt_harness.h"

namespace e2e {
namespace {

std::string Book(int entries) {
  std::string book;
  for (int i = 0; i < entries; ++i) {
    book += phonebook::RecordBytes("Eintrag " + std::to_string(i), std::to_string(1000000 + i), "1");
  }
  return book;
}

void PrintFromTheEditor(Terminal& t) {
  ASSERT_TRUE(t.WaitForRowText(17, "Auswahl >")) << t.ScreenText();
  t.Type("b");
  ASSERT_TRUE(t.WaitForText(" D) Telefonbuch drucken")) << t.ScreenText();
  t.Type("d");
}

// Back from the editor to the main menu: the program answers keys again.
void LeaveTheEditor(Terminal& t) {
  t.Type("x");
  ASSERT_TRUE(t.WaitForText(" A) Eintrag anscallen", 10000)) << t.ScreenText();
  ASSERT_TRUE(t.WaitForRowText(17, "Auswahl >")) << t.ScreenText();
  t.Type("x");
  EXPECT_EQ(t.WaitExit(), 0);
}

// The listing would reach the modem past the lock of the dialler using the
// port; the simulator shows every line it receives.
TEST(PrinterE2e, AModemPortNamedAsThePrinterGetsNoListing) {
  for (const char* printer : {"COM1", "com1", "MODEM"}) {
    SCOPED_TRACE(printer);
    TempDir dir;
    const std::string exe = dir.InstallProgram(ProgramPath("PiepOmat"), "PiepOmat");
    ModemSimulator modem(dir.File("COM1"), {"--pause-ms=0", "--answer-delay-ms=100"});
    char target[PATH_MAX] = {};
    ASSERT_GT(::readlink(dir.File("COM1").c_str(), target, sizeof target - 1), 0);
    ASSERT_EQ(::symlink(target, dir.File("MODEM").c_str()), 0);  // the same device under another name
    dir.Write("PiepOmat.CFG",
              std::string("COMPORT=1\r\nCOMBAUD=2400\r\nMODEMWAHL=ATDT\r\nDRUCKER=") + printer + "\r\n");
    dir.Write("telebuch.dat", Book(3));
    Terminal t({.argv = {exe}, .cwd = dir.path()});
    PrintFromTheEditor(t);
    LeaveTheEditor(t);
    t.Pump(300);
    EXPECT_EQ(modem.Output().find(" < "), std::string::npos) << modem.Output();
    struct stat st {};
    EXPECT_EQ(::lstat(dir.File("COM1").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));  // still the port's link
  }
}

// A spooler that never reads (the listing is larger than a pipe holds) or
// reads it all and never ends: ESC gives it up, the menu answers again,
// and the spooler is ended and reaped, its own child with it.
TEST(PrinterE2e, EscGivesUpAHangingSpooler) {
  struct Case {
    const char* what;
    const char* script;
  };
  const Case cases[] = {
      {"never reads", "sleep 600"},
      {"never ends", "cat > job; sleep 600"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string exe = dir.InstallProgram(ProgramPath("PiepOmat"), "PiepOmat");
    dir.Write("PiepOmat.CFG", "COMPORT=1\r\nCOMBAUD=2400\r\nMODEMWAHL=ATDT\r\nDRUCKER=PRN\r\n");
    dir.Write("telebuch.dat", Book(1500));  // a listing of about 100 KB
    ASSERT_EQ(::mkdir(dir.File("bin").c_str(), 0755), 0);
    dir.Write("bin/lp", "#!/bin/sh\ncd '" + dir.path() + "'\necho $$ > lp.pid\n" + c.script + "\n");
    ASSERT_EQ(::chmod(dir.File("bin/lp").c_str(), 0755), 0);
    Terminal t({.argv = {exe}, .cwd = dir.path(), .extra_env = {"PATH=" + dir.File("bin") + ":/usr/bin:/bin"}});
    PrintFromTheEditor(t);
    ASSERT_TRUE(t.WaitFor([&] { return dir.Exists("lp.pid"); })) << t.ScreenText();
    const pid_t spooler = std::atoi(dir.Read("lp.pid").c_str());
    ASSERT_GT(spooler, 0);
    t.Pump(500);
    t.Send("\x1b");
    // Reaped (not even a zombie left) once the ESC is taken; the next key
    // comes after that, as a lone ESC must stand alone.
    const bool reaped = t.WaitFor([&] { return ::kill(spooler, 0) != 0 && errno == ESRCH; }, 10000);
    EXPECT_TRUE(reaped) << "spooler " << spooler << " left behind";
    if (!reaped) ::kill(-spooler, SIGKILL);  // its own process group: nothing of it outlives the test
    LeaveTheEditor(t);
  }
}

}  // namespace
}  // namespace e2e
