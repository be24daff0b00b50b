// The setup program in a real terminal: started in an empty folder, the
// port changed and saved; the dialler started next reads those settings.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "tests/vt_harness.h"

namespace e2e {
namespace {

TEST(SetupE2e, ChangeThePortAndSaveThenTheDiallerReadsIt) {
  TempDir dir;
  std::string cfg_exe = dir.InstallProgram(ProgramPath("PO-CFG"), "PO-CFG");
  Terminal t({.argv = {cfg_exe}, .cwd = dir.path()});
  ASSERT_TRUE(t.WaitForText(" Auswahl > ")) << t.ScreenText();
  // With no file in the folder the program starts from built-in values; 2400 and NIL come back
  // untouched in the saved file.
  EXPECT_NE(t.RowText(17).find(" L) COMport····> 0"), std::string::npos) << t.ScreenText();
  EXPECT_NE(t.RowText(18).find(" M) COMbaud····> 2400"), std::string::npos);
  EXPECT_NE(t.RowText(19).find(" N) Drucker····> NIL"), std::string::npos);
  EXPECT_NE(t.RowText(2).find(" PO-CFG ■ Version 1.00"), std::string::npos) << t.RowText(2);

  t.Type("l");
  t.Pump(200);
  // Type waits 120 ms after an Escape, so the 2 is not taken as part of an escape sequence. The
  // row then shows the 2 with nothing left of the 0.
  t.Type("\x1b");
  t.Type("2\r");
  ASSERT_TRUE(t.WaitForRowText(17, " L) COMport····> 2")) << t.ScreenText();
  t.Type("h");
  t.Pump(200);
  t.Type("4711\r");
  ASSERT_TRUE(t.WaitForRowText(13, " H) Pin········> ****")) << t.ScreenText();
  t.Type("x");
  ASSERT_TRUE(t.WaitForText(" Diese Konfiguration abspeichern ? (j/n) : ")) << t.ScreenText();
  // q is neither j nor n: the question must stay open, and no file may exist yet.
  t.Type("q");
  t.Pump(300);
  EXPECT_FALSE(dir.Exists("PIEPOMAT.CFG"));
  t.Type("j");
  EXPECT_EQ(t.WaitExit(), 0);
  // The screen is put back: the notice and the title line remain.
  std::string screen = t.ScreenText();
  EXPECT_NE(screen.find("PiepOmat.CFG nicht gefunden !"), std::string::npos) << screen;
  EXPECT_NE(screen.find("TKW-CFG 1.00 - Setup für PiepOmat"), std::string::npos) << screen;

  std::string file = dir.Read("PIEPOMAT.CFG");
  std::regex first(R"(; Konfigurationsdatei erstellt am \d\d\.\d\d\.\d{4} um \d\d\.\d\d:\d\d\.\r\n)");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(file, m, first)) << file;
  // regex_search would also match further down, so the position shows that the comment is the
  // first line; the rest of the file is then compared from its end onwards.
  EXPECT_EQ(m.position(0), 0);
  EXPECT_EQ(file.substr(static_cast<std::size_t>(m.length(0))),
            "MODEMINIT=\r\nMODEMWAHL=\r\nSCALLNR=\r\nNACHRICHT=\r\nEIG_SCALL=\r\nPIN=4711\r\n"
            "PLZ=\r\nS_WARTE=0\r\nA_WARTE=0\r\nCOMPORT=2\r\nCOMBAUD=2400\r\nDRUCKER=NIL\r\n");
  struct stat st {};
  ASSERT_EQ(stat(dir.File("PIEPOMAT.CFG").c_str(), &st), 0);
  // The mask drops the file type bits. Only the owner may read and write the file, which holds the
  // PIN in plain text.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The dialler started next shows exactly these settings.
  std::string exe = dir.InstallProgram(ProgramPath("PiepOmat"), "PiepOmat");
  // No simulator runs here; the menu comes up without one.
  Terminal d({.argv = {exe}, .cwd = dir.path()});
  ASSERT_TRUE(d.WaitForRowText(6, " Schnittstelle : COM2 mit 2400 Baud")) << d.ScreenText();
  EXPECT_NE(d.RowText(11).find(" Pers. PIN     : ****"), std::string::npos);
  d.Type("x");
  EXPECT_EQ(d.WaitExit(), 0);
}

}  // namespace
}  // namespace e2e
