// The phone book in a real terminal: an entry added in the editor, called
// from entry A against the simulator, and the book printed to a file.
#include <gtest/gtest.h>

#include "phonebook/phonebook_entry.h"
#include "tests/vt_harness.h"

namespace e2e {
namespace {

// DRUCKER names a file, so the printed list lands in the test's folder.
constexpr char kConfig[] =
    "COMPORT=1\r\nCOMBAUD=2400\r\nMODEMWAHL=ATDT\r\nS_WARTE=1\r\nDRUCKER=LISTE.TXT\r\n";

// Fills up or cuts to w bytes. That equals columns only for one-byte characters, which is why the
// expected list uses the CP437 name.
std::string Pad(std::string s, std::size_t w) {
  s.resize(w, ' ');
  return s;
}

TEST(PhoneBookE2e, AddInTheEditorCallFromAAndPrintToAFile) {
  TempDir dir;
  std::string exe = dir.InstallProgram(ProgramPath("PiepOmat"), "PiepOmat");
  ModemSimulator modem(dir.File("COM1"), {"--pause-ms=0", "--answer-delay-ms=100"});
  dir.Write("PiepOmat.CFG", kConfig);
  Terminal t({.argv = {exe}, .cwd = dir.path()});
  ASSERT_TRUE(t.WaitForRowText(17, "Auswahl >")) << t.ScreenText();

  // Add an entry.
  t.Type("b");
  ASSERT_TRUE(t.WaitForText(" A) Eintrag aufnehmen")) << t.ScreenText();
  EXPECT_TRUE(t.WaitForText(" D) Telefonbuch drucken"));
  t.Type("a");
  ASSERT_TRUE(t.WaitForText(" Benutzername : ")) << t.ScreenText();
  t.Type("Anna Müller\r");
  ASSERT_TRUE(t.WaitForText(" Scall-Nummer : "));
  t.Type("1234567\r");
  ASSERT_TRUE(t.WaitForText(" Nachricht    : "));
  t.Type("42\r");
  ASSERT_TRUE(t.WaitForText(" Diesen Datensatz speichern ? (j/n) > ")) << t.ScreenText();
  t.Type("j");
  ASSERT_TRUE(t.WaitFor([&] { return dir.Read("TELEBUCH.DAT").size() == 45; }))
      << dir.Read("TELEBUCH.DAT").size();
  const std::string name = "Anna M\x81ller";  // CP437 ü
  EXPECT_EQ(dir.Read("TELEBUCH.DAT"), phonebook::RecordBytes(name, "1234567", "42"));

  // Print the book to the file named by DRUCKER.
  t.Type("d");
  ASSERT_TRUE(t.WaitFor([&] { return dir.Exists("LISTE.TXT") && !dir.Read("LISTE.TXT").empty(); }));
  t.Pump(300);
  std::string sp(5, ' ');
  std::string rule = sp + std::string(58, '=') + "\r\n";
  std::string expected = sp + std::string(47, '=') + " Seite 01 =\r\n" + sp + "| " +
                         Pad("Nr.", 4) + Pad("| Name", 21) + "| " + Pad("Nummer", 8) + "| " +
                         Pad("Nachricht", 16) + "|\r\n" + rule + sp + "| " + Pad("1", 4) + "| " +
                         Pad(name, 21) + "| " + Pad("1234567", 8) + "| " + Pad("42", 16) +
                         "|\r\n" + rule + "\f\r\n";
  // The listing is for people: UTF-8, where the phone book holds CP437.
  std::string utf8 = expected;
  utf8.replace(utf8.find("\x81"), 1, "\xC3\xBC");
  EXPECT_EQ(dir.Read("LISTE.TXT"), utf8);

  // Leave the editor and call the entry from A.
  t.Type("x");
  ASSERT_TRUE(t.WaitForText(" A) Eintrag anscallen")) << t.ScreenText();
  t.Type("a");
  ASSERT_TRUE(t.WaitForText(" Datensatz : ")) << t.ScreenText();
  t.Type("1");
  ASSERT_TRUE(t.WaitForText(" Name      : Anna Müller")) << t.ScreenText();
  EXPECT_TRUE(t.WaitForText(" Nummer    : 1234567"));
  t.Type("\r");
  ASSERT_TRUE(t.WaitForText(" Nachricht : 42")) << t.ScreenText();
  t.Type("\r");
  ASSERT_TRUE(modem.WaitForOutput("* Nachricht an 1234567: 42")) << modem.Output();
  EXPECT_NE(modem.Output().find("ATDT016811234567;"), std::string::npos);
  ASSERT_TRUE(t.WaitForRowText(16, " Scallnummer   : 1234567", 20000)) << t.ScreenText();
  std::string log = dir.Read("PIEPOMAT.LOG");
  EXPECT_NE(log.find("$ : Scallnr (1234567) - Nachricht (42)\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("* : OK ... ("), std::string::npos) << log;
  t.Type("x");
  EXPECT_EQ(t.WaitExit(), 0);
}

}  // namespace
}  // namespace e2e
