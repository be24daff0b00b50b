// One installation used by several people: two diallers editing the phone
// book beside them at the same time, and PO-CFG run by a user who may not
// write the settings.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>

#include "phonebook/phonebook_entry.h"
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

// Entry i of a generated book.
std::string Entry(int i) {
  return phonebook::RecordBytes("Name " + std::to_string(i), std::to_string(1000000 + i), std::to_string(i));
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
  dir.Write("telebuch.dat", phonebook::RecordBytes("Erster", "1000001", "1"));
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
  EXPECT_EQ(dir.Read("telebuch.dat"), phonebook::RecordBytes("Erster", "1000001", "1") +
                                          phonebook::RecordBytes("Anna", "2000002", "1") +
                                          phonebook::RecordBytes("Bert", "3000003", "1"));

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
  EXPECT_EQ(dir.Read("telebuch.dat"), phonebook::RecordBytes("Anna", "2000002", "1") +
                                          phonebook::RecordBytes("Bert", "3000003", "1") +
                                          phonebook::RecordBytes("Cora", "4000004", "1"));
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

// A book of `count` entries "Name i", Scall number 100000i, message i.
std::string Book(int count) {
  std::string bytes;
  for (int i = 1; i <= count; ++i) bytes += Entry(i);
  return bytes;
}

// Two diallers in one folder (or one alone), each to open its phone book
// editor.
struct TwoDiallers {
  explicit TwoDiallers(const std::string& book, bool second = true) {
    exe = dir.InstallProgram(ProgramPath("PiepOmat"), "PiepOmat");
    dir.Write("PiepOmat.CFG", kConfig);
    dir.Write("telebuch.dat", book);
    one.emplace(SpawnOptions{.argv = {exe}, .cwd = dir.path()});
    if (second) two.emplace(SpawnOptions{.argv = {exe}, .cwd = dir.path()});
  }
  TempDir dir;
  std::string exe;
  std::optional<Terminal> one;
  std::optional<Terminal> two;
};

// C, the number and Enter: the dialler stands at the question, with
// "Name `shown`" on the screen.
void PickForDelete(Terminal& t, int number, int shown = 0) {
  t.Type("c");
  ASSERT_TRUE(t.WaitForText(" Datensatz : ")) << t.ScreenText();
  t.Type(std::to_string(number));
  ASSERT_TRUE(t.WaitForText(" Name      : Name " + std::to_string(shown > 0 ? shown : number)))
      << t.ScreenText();
  t.Type("\r");
  ASSERT_TRUE(t.WaitForText(" Wirklich löschen ? ")) << t.ScreenText();
}

// Each leaves the editor and the program.
void EndBoth(TwoDiallers& p) {
  for (std::optional<Terminal>* dialler : {&p.one, &p.two}) {
    if (!dialler->has_value()) continue;
    Terminal* t = &**dialler;
    ASSERT_TRUE(t->WaitForText(" X) Ende")) << t->ScreenText();
    t->Type("x");
    ASSERT_TRUE(t->WaitForText(" A) Eintrag anscallen")) << t->ScreenText();
    t->Type("x");
    EXPECT_EQ(t->WaitExit(), 0) << t->ScreenText();
  }
}

constexpr char kGoneNotice[] = " Datensatz inzwischen geändert oder gelöscht";

// A stands at "Wirklich löschen ?" for the entry it picked while B deletes
// or changes an entry; A's J removes the entry A saw, wherever B's delete
// has moved it, and nothing when B took it away or changed it.
TEST(SharedFolderE2e, ADeleteRemovesTheEntryTheUserConfirmed) {
  struct Case {
    const char* name;
    int picked;                          // by A
    std::function<void(Terminal& b)> b;  // B's part meanwhile, done when the book is `between`
    std::string between;
    std::string expected;
    bool gone;  // A is told that its entry is no more
  };
  auto deletes = [](int n) { return [n](Terminal& b) { PickForDelete(b, n); b.Type("j"); }; };
  const Case cases[] = {
      {"an entry behind the one B deletes", 3, deletes(1), Entry(2) + Entry(3) + Entry(4) + Entry(5),
       Entry(2) + Entry(4) + Entry(5), false},
      {"the last entry", 5, deletes(1), Entry(2) + Entry(3) + Entry(4) + Entry(5),
       Entry(2) + Entry(3) + Entry(4), false},
      {"an entry before the one B deletes", 2, deletes(4), Entry(1) + Entry(2) + Entry(3) + Entry(5),
       Entry(1) + Entry(3) + Entry(5), false},
      {"the entry B deletes", 3, deletes(3), Entry(1) + Entry(2) + Entry(4) + Entry(5),
       Entry(1) + Entry(2) + Entry(4) + Entry(5), true},
      {"the entry B changes",
       3,
       [](Terminal& b) {
         b.Type("b");
         ASSERT_TRUE(b.WaitForText(" Datensatz : ")) << b.ScreenText();
         b.Type("3\r");
         ASSERT_TRUE(b.WaitForText(" Benutzername : Name 3")) << b.ScreenText();
         b.Type("\r\r9\r");
         ASSERT_TRUE(b.WaitForText(" Diesen Datensatz speichern ? (j/n) > ")) << b.ScreenText();
         b.Type("j");
       },
       Entry(1) + Entry(2) + phonebook::RecordBytes("Name 3", "1000003", "39") + Entry(4) + Entry(5),
       Entry(1) + Entry(2) + phonebook::RecordBytes("Name 3", "1000003", "39") + Entry(4) + Entry(5), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TwoDiallers p(Book(5));
    Terminal& a = *p.one;
    Terminal& b = *p.two;
    OpenEditor(a);
    OpenEditor(b);
    PickForDelete(a, c.picked);
    c.b(b);
    ASSERT_TRUE(b.WaitFor([&] { return p.dir.Read("telebuch.dat") == c.between; }))
        << p.dir.Read("telebuch.dat").size();
    a.Type("j");
    if (c.gone) {
      ASSERT_TRUE(a.WaitForText(kGoneNotice)) << a.ScreenText();
      a.Type("\r");
      EXPECT_TRUE(a.WaitFor([&] { return a.ScreenText().find(kGoneNotice) == std::string::npos; }))
          << a.ScreenText();
    } else {
      EXPECT_TRUE(a.WaitFor([&] { return p.dir.Read("telebuch.dat") == c.expected; }));
      EXPECT_FALSE(a.WaitForText(kGoneNotice, 500)) << a.ScreenText();
    }
    EXPECT_EQ(p.dir.Read("telebuch.dat"), c.expected);
    EndBoth(p);
  }
}

// A shows entry 6 of 6 in the picker while B deletes two entries; A's
// next keys work on the 4 that are left.
TEST(SharedFolderE2e, ThePickerStaysWithinABookThatShrank) {
  TwoDiallers p(Book(6));
  Terminal& a = *p.one;
  Terminal& b = *p.two;
  OpenEditor(a);
  OpenEditor(b);
  a.Type("b");
  ASSERT_TRUE(a.WaitForText(" Datensatz : ")) << a.ScreenText();
  a.Type("6");
  ASSERT_TRUE(a.WaitForText(" Name      : Name 6")) << a.ScreenText();
  for (int round = 0; round < 2; ++round) {
    PickForDelete(b, 1, round + 1);
    b.Type("j");
    ASSERT_TRUE(b.WaitFor([&] { return p.dir.Read("telebuch.dat").size() == 45u * (5 - round); }));
  }
  a.Type("0-");
  ASSERT_TRUE(a.WaitForText(" Name      : Name 6")) << a.ScreenText();  // now entry 4
  EXPECT_TRUE(a.WaitForText(" Datensatz : 4")) << a.ScreenText();
  a.Type("-");
  ASSERT_TRUE(a.WaitForText(" Name      : Name 5")) << a.ScreenText();
  a.Type("*");
  ASSERT_TRUE(a.WaitForText(" Name      : Name 6")) << a.ScreenText();
  // The entry shown is the one changed.
  a.Type("\r");
  ASSERT_TRUE(a.WaitForText(" Benutzername : Name 6")) << a.ScreenText();
  a.Type("\r\r7\r");
  ASSERT_TRUE(a.WaitForText(" Diesen Datensatz speichern ? (j/n) > ")) << a.ScreenText();
  a.Type("j");
  ASSERT_TRUE(a.WaitFor([&] {
    return p.dir.Read("telebuch.dat") ==
           Entry(3) + Entry(4) + Entry(5) + phonebook::RecordBytes("Name 6", "1000006", "67");
  })) << a.ScreenText();
  EndBoth(p);
}

// Holds the phone book's lock as a dialler in the middle of a change does
// (one stopped there, by Ctrl-Z, holds it for as long as it stays stopped).
class BookLock {
 public:
  explicit BookLock(const std::string& path) : fd_(open(path.c_str(), O_RDWR)) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    held_ = fd_ >= 0 && fcntl(fd_, F_OFD_SETLK, &fl) == 0;
  }
  ~BookLock() { Release(); }
  bool held() const { return held_; }
  void Release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  bool held_ = false;
};

constexpr char kInUseLine[] = " Telefonbuch belegt - warte ... ESC: Abbruch";

// A change or a delete that finds the lock held says so and waits: it goes
// through once the lock is free, and ESC gives it up.
TEST(SharedFolderE2e, AChangeWaitingForTheLockSaysSoAndEscGivesItUp) {
  struct Case {
    const char* name;
    std::function<void(Terminal& a)> up_to_j;  // A's keys up to the question
    bool esc;                                  // else the lock is released
    std::string expected;
  };
  const Case cases[] = {
      {"an add, released", [](Terminal& a) { FillAddForm(a, "Anna", "2000002"); }, false,
       Book(2) + phonebook::RecordBytes("Anna", "2000002", "1")},
      {"an add, given up", [](Terminal& a) { FillAddForm(a, "Anna", "2000002"); }, true, Book(2)},
      {"a change, given up",
       [](Terminal& a) {
         a.Type("b");
         ASSERT_TRUE(a.WaitForText(" Datensatz : ")) << a.ScreenText();
         a.Type("2\r");
         ASSERT_TRUE(a.WaitForText(" Benutzername : Name 2")) << a.ScreenText();
         a.Type("\r\r9\r");
         ASSERT_TRUE(a.WaitForText(" Diesen Datensatz speichern ? (j/n) > ")) << a.ScreenText();
       },
       true, Book(2)},
      {"a delete, released", [](Terminal& a) { PickForDelete(a, 1); }, false, Entry(2)},
      {"a delete, given up", [](Terminal& a) { PickForDelete(a, 1); }, true, Book(2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TwoDiallers p(Book(2), false);
    Terminal& a = *p.one;
    OpenEditor(a);
    c.up_to_j(a);
    BookLock lock(p.dir.File("telebuch.dat"));
    ASSERT_TRUE(lock.held());
    a.Type("j");
    ASSERT_TRUE(a.WaitForText(kInUseLine)) << a.ScreenText();
    a.Pump(300);
    EXPECT_EQ(p.dir.Read("telebuch.dat"), Book(2));
    if (c.esc) {
      a.Type("\x1b");
    } else {
      lock.Release();
    }
    ASSERT_TRUE(a.WaitFor([&] { return a.ScreenText().find(kInUseLine) == std::string::npos; }))
        << a.ScreenText();
    ASSERT_TRUE(a.WaitForText(" X) Ende")) << a.ScreenText();
    lock.Release();
    a.Pump(300);
    EXPECT_EQ(p.dir.Read("telebuch.dat"), c.expected);
    // The dialler goes on as usual.
    EndBoth(p);
  }
  // An end signal ends the wait as it ends the program anywhere else.
  TwoDiallers p(Book(2), false);
  Terminal& a = *p.one;
  OpenEditor(a);
  PickForDelete(a, 1);
  BookLock lock(p.dir.File("telebuch.dat"));
  ASSERT_TRUE(lock.held());
  a.Type("j");
  ASSERT_TRUE(a.WaitForText(kInUseLine)) << a.ScreenText();
  a.Signal(SIGTERM);
  EXPECT_EQ(a.WaitExit(), 143) << a.ScreenText();
  EXPECT_EQ(p.dir.Read("telebuch.dat"), Book(2));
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
