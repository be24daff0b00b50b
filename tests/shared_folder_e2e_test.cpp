// One installation used by several people: two diallers editing the phone
// book beside them at the same time, and PO-CFG run by a user who may not
// write the settings.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/vt_harness.h"

namespace e2e {
namespace {

constexpr char kConfig[] = "COMPORT=1\r\nCOMBAUD=2400\r\nMODEMWAHL=ATDT\r\nDRUCKER=NUL\r\n";

// In the editor: A, the three fields, up to the save question.
void FillAddForm(Terminal& t, const std::string& name, const std::string& number) {
  t.Type("a");
  ASSERT_TRUE(t.WaitForText(" Benutzername : ")) << t.ScreenText();
  t.Type(name + "\r");
  ASSERT_TRUE(t.WaitForText(" Scall-Nummer : ")) << t.ScreenText();
  t.Type(number + "\r");
  ASSERT_TRUE(t.WaitForText(" Nachricht    : ")) << t.ScreenText();
  t.Type("1\r");
  ASSERT_TRUE(t.WaitForText(" Diesen Datensatz speichern ? (j/n) > ")) << t.ScreenText();
}

void OpenEditor(Terminal& t) {
  ASSERT_TRUE(t.WaitForRowText(17, "Auswahl >")) << t.ScreenText();
  t.Type("b");
  ASSERT_TRUE(t.WaitForText(" D) Telefonbuch drucken")) << t.ScreenText();
}

TEST(SharedFolderE2e, TwoDiallersInOneFolderKeepEveryEntry) {
  TempDir dir;
  const std::string exe = dir.InstallProgram(ProgramPath("PiepOmat"), "PiepOmat");
  dir.Write("PiepOmat.CFG", kConfig);
  dir.Write("telebuch.dat", PhoneBookRecord("Erster", "1000001", "1"));
  Terminal one({.argv = {exe}, .cwd = dir.path()});
  Terminal two({.argv = {exe}, .cwd = dir.path()});
  OpenEditor(one);
  OpenEditor(two);

  // Both begin an entry while the book holds one; both are kept.
  FillAddForm(one, "Anna", "2000002");
  FillAddForm(two, "Bert", "3000003");
  one.Type("j");
  ASSERT_TRUE(one.WaitFor([&] { return dir.Read("telebuch.dat").size() == 90; }));
  two.Type("j");
  ASSERT_TRUE(two.WaitFor([&] { return dir.Read("telebuch.dat").size() == 135; }))
      << dir.Read("telebuch.dat").size();
  EXPECT_EQ(dir.Read("telebuch.dat"), PhoneBookRecord("Erster", "1000001", "1") + PhoneBookRecord("Anna", "2000002", "1") +
                                          PhoneBookRecord("Bert", "3000003", "1"));

  // One deletes the first entry; the other, still in its editor, adds
  // behind what is left and shows the book as it is now.
  one.Type("c");
  ASSERT_TRUE(one.WaitForText(" Datensatz : ")) << one.ScreenText();
  one.Type("1\r");
  ASSERT_TRUE(one.WaitForText(" Wirklich ")) << one.ScreenText();
  one.Type("j");
  ASSERT_TRUE(one.WaitFor([&] { return dir.Read("telebuch.dat").size() == 90; }));
  FillAddForm(two, "Cora", "4000004");
  two.Type("j");
  ASSERT_TRUE(two.WaitFor([&] { return dir.Read("telebuch.dat").size() == 135; }))
      << dir.Read("telebuch.dat").size();
  EXPECT_EQ(dir.Read("telebuch.dat"), PhoneBookRecord("Anna", "2000002", "1") + PhoneBookRecord("Bert", "3000003", "1") +
                                          PhoneBookRecord("Cora", "4000004", "1"));
  two.Type("b");
  ASSERT_TRUE(two.WaitForText(" Datensatz : ")) << two.ScreenText();
  two.Type("3");
  EXPECT_TRUE(two.WaitForText(" Cora")) << two.ScreenText();
  // Into the form for entry 3 and out again without saving.
  two.Type("\r");
  ASSERT_TRUE(two.WaitForText(" Benutzername : Cora")) << two.ScreenText();
  two.Type("\r\r\r");
  ASSERT_TRUE(two.WaitForText(" Diesen Datensatz speichern ? (j/n) > ")) << two.ScreenText();
  two.Type("n");

  for (Terminal* t : {&one, &two}) {
    t->Type("x");
    ASSERT_TRUE(t->WaitForText(" A) Eintrag anscallen")) << t->ScreenText();
    t->Type("x");
    EXPECT_EQ(t->WaitExit(), 0);
  }
}

// Checked as an ordinary user, where the system's own access rule (not
// only the permission bits) decides: a settings file owned by another user
// and not writable by this one, in a folder this user may write.
TEST(SharedFolderE2e, PoCfgRunByAUserWhoMayNotWriteTheSettingsLeavesThemAlone) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run PO-CFG as another user";
  if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv";
  TempDir dir;
  const std::string exe = dir.InstallProgram(ProgramPath("PO-CFG"), "PO-CFG");
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  const std::string old = "COMPORT=1\r\nCOMBAUD=2400\r\n";
  dir.Write("PiepOmat.CFG", old);
  ASSERT_EQ(chmod(dir.File("PiepOmat.CFG").c_str(), 0644), 0);
  Terminal t({.argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", exe},
              .cwd = dir.path()});
  ASSERT_TRUE(t.WaitForText(" Auswahl > ")) << t.ScreenText();
  t.Type("x");
  ASSERT_TRUE(t.WaitForText(" Diese Konfiguration abspeichern ? (j/n) : ")) << t.ScreenText();
  t.Type("j");
  ASSERT_TRUE(t.WaitForText("Kann PiepOmat.CFG")) << t.ScreenText();
  t.Type(" ");
  EXPECT_EQ(t.WaitExit(), 0) << t.ScreenText();
  EXPECT_EQ(dir.Read("PiepOmat.CFG"), old);
  struct stat st {};
  ASSERT_EQ(stat(dir.File("PiepOmat.CFG").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
}

}  // namespace
}  // namespace e2e
