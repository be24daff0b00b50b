// One phone book shared by several diallers: each function takes the file
// as it is when it starts, a change holds the file's lock and counts again
// under it, a delete leaves the old book or the new one whole, and the
// listing never goes to one of the program's own files.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "phonebook/phonebook.h"
#include "phonebook/test_rig.h"
#include "host/signals.h"

namespace phonebook::testing {
namespace {

using std::chrono::steady_clock;

// A dialler A (the rig's) and a second dialler B on its own machine, both
// on the same telebuch.dat.
class SharedBookTest : public PhoneBookRig {
 protected:
  platform::TestMachine other_tm;
  PhoneBook other{other_tm.machine()};

  void OpenBoth(std::string_view bytes) {
    OpenWith(bytes);
    OpenPhoneBook(other, strings::String(tm.Path("telebuch.dat")));
    ASSERT_TRUE(book.PhoneBookUsable);
    ASSERT_TRUE(other.PhoneBookUsable);
  }
};

// The editor's add, in its two halves: the count when the function starts,
// and the store when the user answers J.
void BeginAdd(PhoneBook& b, const std::string& record) {
  b.EntryPosition = EntryCount(b);
  std::memcpy(&b.CurrentEntry, record.data(), sizeof b.CurrentEntry);
}
void Save(PhoneBook& b) {
  StoreEntry(b, b.EntryPosition);
  CommitPhoneBook(b);
}
// The editor's delete: the count, the entry shown as `number`, the delete
// of that entry.
ChangeResult Delete(PhoneBook& b, std::int32_t number);

// The picker's part of a change or a delete: the count, then entry
// `number` shown.  Returns the count.
std::int32_t Show(PhoneBook& b, std::int32_t number) {
  const std::int32_t count = EntryCount(b);
  ReadEntry(b, number - 1);
  return count;
}

ChangeResult Delete(PhoneBook& b, std::int32_t number) {
  const std::int32_t count = Show(b, number);
  return DeleteEntry(b, number, count);
}

struct Interleaving {
  const char* name;
  std::function<void(PhoneBook& a, PhoneBook& b)> steps;
  std::string expected;
};

TEST_F(SharedBookTest, TwoDiallersKeepEachOthersChanges) {
  const std::string x = RecordBytes("Xaver", "1111111", "1");
  const std::string y = RecordBytes("Yvonne", "2222222", "2");
  const Interleaving cases[] = {
      {"both add at once",
       [&](PhoneBook& a, PhoneBook& b) {
         BeginAdd(a, x);
         BeginAdd(b, y);
         Save(a);
         Save(b);
       },
       Numbered(1) + Numbered(2) + x + y},
      {"an add after the other's add",
       [&](PhoneBook& a, PhoneBook& b) {
         BeginAdd(b, y);
         Save(b);
         BeginAdd(a, x);
         Save(a);
       },
       Numbered(1) + Numbered(2) + y + x},
      {"an add begun before the other's delete",
       [&](PhoneBook& a, PhoneBook& b) {
         BeginAdd(a, x);
         Delete(b, 1);
         Save(a);
       },
       Numbered(2) + x},
      {"an add after the other's delete",
       [&](PhoneBook& a, PhoneBook& b) {
         Delete(b, 1);
         BeginAdd(a, x);
         Save(a);
       },
       Numbered(2) + x},
      {"deletes by both",
       [&](PhoneBook& a, PhoneBook& b) {
         Delete(b, 2);
         Delete(a, 1);
       },
       ""},
      {"a change of an entry the other added",
       [&](PhoneBook& a, PhoneBook& b) {
         BeginAdd(b, y);
         Save(b);
         ASSERT_EQ(EntryCount(a), 3);
         ReadEntry(a, 2);
         a.CurrentEntry.Message = "77";
         StoreEntry(a, 2);
       },
       Numbered(1) + Numbered(2) + RecordBytes("Yvonne", "2222222", "77")},
      {"a change of an entry the other's delete has moved",
       [&](PhoneBook& a, PhoneBook& b) {
         ASSERT_EQ(EntryCount(a), 2);
         ReadEntry(a, 1);
         a.CurrentEntry.Message = "77";
         Delete(b, 1);
         StoreEntry(a, 1);
       },
       RecordBytes("Teilnehmer 2", "1000002", "77")},
      {"a change of an entry the other's delete has taken away",
       [&](PhoneBook& a, PhoneBook& b) {
         ASSERT_EQ(EntryCount(a), 2);
         ReadEntry(a, 0);
         a.CurrentEntry.Message = "77";
         Delete(b, 1);
         StoreEntry(a, 0);
       },
       Numbered(2) + RecordBytes("Teilnehmer 1", "1000001", "77")},
      {"changes of one entry by both",
       [&](PhoneBook& a, PhoneBook& b) {
         ASSERT_EQ(EntryCount(a), 2);
         ReadEntry(a, 0);
         a.CurrentEntry.Message = "77";
         ASSERT_EQ(EntryCount(b), 2);
         ReadEntry(b, 0);
         b.CurrentEntry.Message = "88";
         StoreEntry(b, 0);
         StoreEntry(a, 0);
       },
       RecordBytes("Teilnehmer 1", "1000001", "88") + Numbered(2) + RecordBytes("Teilnehmer 1", "1000001", "77")},
      {"a change of an entry the other's deletes have moved down two places",
       [&](PhoneBook& a, PhoneBook& b) {
         BeginAdd(b, y);
         Save(b);
         ASSERT_EQ(EntryCount(a), 3);
         ReadEntry(a, 2);
         a.CurrentEntry.Message = "77";
         Delete(b, 1);
         Delete(b, 1);
         EXPECT_EQ(StoreEntry(a, 2), ChangeResult::kDone);
       },
       RecordBytes("Yvonne", "2222222", "77")},
      {"a delete of an entry the other's delete has moved",
       [&](PhoneBook& a, PhoneBook& b) {
         const std::int32_t count = Show(a, 2);
         Delete(b, 1);
         EXPECT_EQ(DeleteEntry(a, 2, count), ChangeResult::kDone);
       },
       ""},
      {"a delete of an entry before the one the other deletes",
       [&](PhoneBook& a, PhoneBook& b) {
         const std::int32_t count = Show(a, 1);
         Delete(b, 2);
         EXPECT_EQ(DeleteEntry(a, 1, count), ChangeResult::kDone);
       },
       ""},
      {"a delete of the entry the other deleted",
       [&](PhoneBook& a, PhoneBook& b) {
         const std::int32_t count = Show(a, 1);
         Delete(b, 1);
         EXPECT_EQ(DeleteEntry(a, 1, count), ChangeResult::kGone);
       },
       Numbered(2)},
      {"a delete of the entry the other changed",
       [&](PhoneBook& a, PhoneBook& b) {
         const std::int32_t count = Show(a, 2);
         Show(b, 2);
         b.CurrentEntry.Message = "88";
         StoreEntry(b, 1);
         EXPECT_EQ(DeleteEntry(a, 2, count), ChangeResult::kGone);
       },
       Numbered(1) + RecordBytes("Teilnehmer 2", "1000002", "88")},
      {"a delete of an entry the other added behind it",
       [&](PhoneBook& a, PhoneBook& b) {
         const std::int32_t count = Show(a, 2);
         BeginAdd(b, y);
         Save(b);
         EXPECT_EQ(DeleteEntry(a, 2, count), ChangeResult::kDone);
       },
       Numbered(1) + y},
      {"a delete with no entry shown as its number",
       [&](PhoneBook& a, PhoneBook&) {
         const std::int32_t count = Show(a, 1);
         EXPECT_EQ(DeleteEntry(a, 2, count), ChangeResult::kGone);
       },
       Numbered(1) + Numbered(2)},
  };
  for (const Interleaving& c : cases) {
    SCOPED_TRACE(c.name);
    OpenBoth(Numbered(1) + Numbered(2));
    c.steps(book, other);
    EXPECT_TRUE(book.PhoneBookUsable);
    EXPECT_TRUE(other.PhoneBookUsable);
    ClosePhoneBook(book);
    ClosePhoneBook(other);
    EXPECT_EQ(FileBytes(), c.expected);
  }
}

TEST_F(SharedBookTest, APassAfterTheOthersDeleteReadsTheNewBook) {
  OpenBoth(NumberedBook(3));
  ASSERT_EQ(EntryCount(book), 3);
  Delete(other, 2);
  EXPECT_EQ(EntryCount(book), 2);
  ReadEntry(book, 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&book.CurrentEntry), 45), Numbered(3));
  config.Printer = "LISTE.TXT";
  EXPECT_EQ(Run([&] { PrintPhoneBook(d, book); }), 0);
  const std::string listing = tm.ReadFile("LISTE.TXT");
  EXPECT_EQ(listing.find("Teilnehmer 2 "), std::string::npos) << listing;
  EXPECT_NE(listing.find("Teilnehmer 3 "), std::string::npos) << listing;
}

// The system call a process is blocked in, from /proc (-1 when running).
long BlockedIn(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  in >> number;
  return number;
}

// The lock is tried again after each short pause, and the pause waits in
// poll beside the signals' wake-up: a process seen there waits for it.
bool WaitsForTheLock(pid_t pid) {
  const long call = BlockedIn(pid);
#ifdef SYS_poll
  if (call == SYS_poll) return true;
#endif
  return call == SYS_ppoll;
}

// Dialler B in a process of its own: `prepare` runs there first, then A
// (this process) takes the lock, and B's save is seen waiting for it in
// fcntl.  Returns B's process, or -1 after a failure; A holds the lock.
pid_t StartAStoreThatWaitsForTheLock(PhoneBook& a, PhoneBook& b, const std::function<void()>& prepare) {
  int counted[2];
  int go[2];
  if (pipe(counted) != 0 || pipe(go) != 0) {
    ADD_FAILURE() << "no pipe";
    return -1;
  }
  const pid_t child = fork();
  if (child == 0) {
    prepare();
    char c = 0;
    if (write(counted[1], "c", 1) != 1 || read(go[0], &c, 1) != 1) _exit(3);
    Save(b);
    _exit(b.PhoneBookUsable ? 0 : 4);
  }
  char c = 0;
  const bool started = child > 0 && read(counted[0], &c, 1) == 1;
  const bool locked = started && a.file.Lock() == 0;
  if (locked && write(go[1], "g", 1) == 1) {
    const auto limit = steady_clock::now() + std::chrono::seconds(20);
    while (!WaitsForTheLock(child) && steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(WaitsForTheLock(child)) << "the other dialler did not wait for the lock";
  } else {
    ADD_FAILURE() << "the other dialler did not start, or the lock was not had";
  }
  for (int fd : {counted[0], counted[1], go[0], go[1]}) close(fd);
  return locked ? child : -1;
}

// B's save went through after the wait.
void ExpectTheStoreEndedWell(pid_t child) {
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(SharedBookTest, AStoreInAnotherProcessWaitsForTheLockAndCountsAgainUnderIt) {
  const std::string x = RecordBytes("Xaver", "1111111", "1");
  const std::string y = RecordBytes("Yvonne", "2222222", "2");
  OpenBoth(Numbered(1) + Numbered(2));
  // Dialler B counts 2 entries, then saves while A holds the lock; A adds
  // behind the 2 entries meanwhile.
  const pid_t child = StartAStoreThatWaitsForTheLock(book, other, [&] { BeginAdd(other, y); });
  ASSERT_GT(child, 0);
  platform::RecordFile& file = book.file;
  ASSERT_EQ(file.Seek(2), 0);
  ASSERT_EQ(file.Write(x.data()), 0);
  ASSERT_EQ(file.Unlock(), 0);
  ExpectTheStoreEndedWell(child);
  EXPECT_EQ(FileBytes(), Numbered(1) + Numbered(2) + x + y);
}

// A holds the lock through a delete of entry 2 of 3 (the steps DeleteEntry
// takes under it) while B, in another process, waits for it to store; B's
// lock is on the old book, so it must lock the new one under the name and
// store there, against A's result.
TEST_F(SharedBookTest, AStoreWaitingThroughTheOthersDeleteLandsInTheNewBook) {
  struct Case {
    const char* name;
    std::function<void(PhoneBook& b)> begin;  // B's part before the wait
    std::string expected;
  };
  const std::string y = RecordBytes("Yvonne", "2222222", "2");
  const Case cases[] = {
      {"an add", [&](PhoneBook& b) { BeginAdd(b, y); }, Numbered(1) + Numbered(3) + y},
      {"a change of an entry the delete moves",
       [](PhoneBook& b) {
         b.EntryPosition = 2;
         ReadEntry(b, 2);
         b.CurrentEntry.Message = "77";
       },
       Numbered(1) + RecordBytes("Teilnehmer 3", "1000003", "77")},
      {"a change of the entry the delete takes away",
       [](PhoneBook& b) {
         b.EntryPosition = 1;
         ReadEntry(b, 1);
         b.CurrentEntry.Message = "77";
       },
       Numbered(1) + Numbered(3) + RecordBytes("Teilnehmer 2", "1000002", "77")},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    OpenBoth(NumberedBook(3));
    const pid_t child = StartAStoreThatWaitsForTheLock(book, other, [&] {
      // A's descriptor came along with the fork; A's lock is to end when A
      // closes the old book, not when this process does.
      ClosePhoneBook(book);
      if (EntryCount(other) != 3) _exit(5);
      k.begin(other);
    });
    ASSERT_GT(child, 0);
    platform::RecordFile& file = book.file;
    std::int32_t now = 0;
    ASSERT_EQ(file.FileSize(now), 0);
    ASSERT_EQ(now, 3);
    std::string rest(45 * 2, '\0');
    ASSERT_EQ(file.Seek(0), 0);
    ASSERT_EQ(file.Read(rest.data()), 0);
    ASSERT_EQ(file.Seek(2), 0);
    ASSERT_EQ(file.Read(rest.data() + 45), 0);
    ASSERT_EQ(rest, Numbered(1) + Numbered(3));
    // The new book takes the name; A's lock ends as the old one is closed.
    ASSERT_EQ(file.ReplaceWhole(rest), 0);
    ExpectTheStoreEndedWell(child);
    EXPECT_EQ(FileBytes(), k.expected);
    ClosePhoneBook(book);
    ClosePhoneBook(other);
  }
}

TEST_F(SharedBookTest, AnEndSignalEndsTheWaitForTheLock) {
  OpenBoth(Numbered(1));
  ASSERT_EQ(book.file.Lock(), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    platform::InstallSignalHandlers(other_tm.machine());
    // The handlers make the process non-dumpable, which would hide its
    // /proc/<pid>/syscall from a test run by any user but root.
    prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
    BeginAdd(other, Numbered(2));
    Save(other);  // waits for A's lock until the signal comes
    _exit(other.PhoneBookUsable ? 1 : 0);
  }
  const auto limit = steady_clock::now() + std::chrono::seconds(20);
  while (!WaitsForTheLock(child) && steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!WaitsForTheLock(child)) {
    // Not left waiting for ever on the lock this process holds.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    FAIL() << "the other dialler did not wait for the lock";
  }
  kill(child, SIGTERM);
  int status = 0;
  pid_t ended = 0;
  while ((ended = waitpid(child, &status, WNOHANG)) == 0 && steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (ended == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  ASSERT_EQ(ended, child) << "the signal did not end the wait";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_EQ(book.file.Unlock(), 0);
  EXPECT_EQ(FileBytes(), Numbered(1));
}

// ---- A change that waits for another dialler ----------------------------------------

// B holds the book's lock (in the middle of a change of its own); A's store
// or delete tries it, calls its wait between the tries, and goes through
// once B lets go, or gives up when the wait says so.
TEST_F(SharedBookTest, AChangeWithAWaitTriesTheLockUntilItIsFreeOrGivenUp) {
  const std::string x = RecordBytes("Xaver", "1111111", "1");
  struct Case {
    const char* name;
    std::function<ChangeResult(PhoneBook& a, const LockWait& wait)> change;
    bool given_up;  // else B lets go on the third call of the wait
    std::string expected;
  };
  const Case cases[] = {
      {"an add let through",
       [&](PhoneBook& a, const LockWait& wait) {
         BeginAdd(a, x);
         return StoreEntry(a, a.EntryPosition, wait);
       },
       false, Numbered(1) + Numbered(2) + x},
      {"an add given up",
       [&](PhoneBook& a, const LockWait& wait) {
         BeginAdd(a, x);
         return StoreEntry(a, a.EntryPosition, wait);
       },
       true, Numbered(1) + Numbered(2)},
      {"a delete let through",
       [](PhoneBook& a, const LockWait& wait) {
         const std::int32_t count = Show(a, 1);
         return DeleteEntry(a, 1, count, wait);
       },
       false, Numbered(2)},
      {"a delete given up",
       [](PhoneBook& a, const LockWait& wait) {
         const std::int32_t count = Show(a, 1);
         return DeleteEntry(a, 1, count, wait);
       },
       true, Numbered(1) + Numbered(2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenBoth(Numbered(1) + Numbered(2));
    ASSERT_EQ(other.file.Lock(), 0);
    int calls = 0;
    const LockWait wait = [&] {
      ++calls;
      EXPECT_EQ(FileBytes(), Numbered(1) + Numbered(2)) << "changed while B held the lock";
      if (calls == 3 && !c.given_up) {
        EXPECT_EQ(other.file.Unlock(), 0);
      }
      return !(calls == 3 && c.given_up);
    };
    EXPECT_EQ(c.change(book, wait), c.given_up ? ChangeResult::kGivenUp : ChangeResult::kDone);
    EXPECT_EQ(calls, 3);
    EXPECT_TRUE(book.PhoneBookUsable);
    ClosePhoneBook(book);
    ClosePhoneBook(other);
    EXPECT_EQ(FileBytes(), c.expected);
  }
}

// In the editor: one line over the windows says the phone book is in use
// while the save waits; ESC gives the change up, and the editor goes on.
TEST_F(SharedBookTest, TheEditorSaysTheBookIsInUseAndEscGivesUpTheChange) {
  for (const bool esc : {true, false}) {
    SCOPED_TRACE(esc ? "ESC" : "the other lets go");
    OpenBoth(Numbered(1));
    ASSERT_EQ(other.file.Lock(), 0);
    std::string line;
    std::string file_meanwhile;
    tm.Type("aNeu\r7777777\r77\rj");
    tm.clock().After(3000, [&] {
      line = tm.console().RowText(8);
      file_meanwhile = FileBytes();
      if (esc) {
        tm.Type("\x1b");
      } else {
        EXPECT_EQ(other.file.Unlock(), 0);
      }
      tm.clock().After(500, [&] { tm.Type("x"); });
    });
    EXPECT_EQ(Run([&] { PhoneBookEditor(d, book); }), 0);
    // Framed, columns 18 to 62 inside.
    EXPECT_EQ(line.substr(16, 47), "\xB3 Telefonbuch belegt - warte ... ESC: Abbruch \xB3");
    EXPECT_EQ(file_meanwhile, Numbered(1));
    EXPECT_TRUE(book.PhoneBookUsable);
    // The editor's screen is back without the line.
    EXPECT_EQ(Row(8).find("Telefonbuch belegt"), std::string::npos) << Row(8);
    ClosePhoneBook(book);
    ClosePhoneBook(other);
    EXPECT_EQ(FileBytes(), esc ? Numbered(1) : Numbered(1) + RecordBytes("Neu", "7777777", "77"));
  }
}

// ---- Many diallers at once ----------------------------------------------------------

// What one dialler of the stress run did, line by line: "A name" (added),
// "C old new" (changed the entry it was shown), "D name done|gone" (asked to
// delete the entry it was shown).  Every entry's name is made once, so a
// name stands for one entry's bytes.
void RunStressDialler(PhoneBook& b, int dialler, steady_clock::time_point until,
                      const std::string& log_path) {
  std::ofstream log(log_path);
  unsigned seed = 7919u * static_cast<unsigned>(dialler + 1);
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  int made = 0;
  auto new_name = [&] { return "d" + std::to_string(dialler) + "n" + std::to_string(++made); };
  while (steady_clock::now() < until) {
    const unsigned what = next() % 10;
    if (what < 3) {
      const std::string name = new_name();
      BeginAdd(b, RecordBytes(name, "1234567", "1"));
      Save(b);
      log << "A " << name << '\n';
      continue;
    }
    const std::int32_t count = EntryCount(b);
    if (count == 0) continue;
    const std::int32_t n = 1 + static_cast<std::int32_t>(next() % static_cast<unsigned>(count));
    ReadEntry(b, n - 1);
    const std::string shown = b.CurrentEntry.Name.str();
    if (what < 6) {
      const std::string name = new_name();
      b.CurrentEntry.Name = strings::String(std::string_view(name));
      StoreEntry(b, n - 1);
      CommitPhoneBook(b);
      log << "C " << shown << ' ' << name << '\n';
    } else {
      const ChangeResult result = DeleteEntry(b, n, count);
      if (result != ChangeResult::kDone && result != ChangeResult::kGone) _exit(6);
      log << "D " << shown << (result == ChangeResult::kDone ? " done" : " gone") << '\n';
    }
    if (!b.PhoneBookUsable) _exit(5);
  }
  log.flush();
  _exit(log ? 0 : 7);
}

TEST_F(SharedBookTest, DiallersAddingChangingAndDeletingAtOnceDeleteOnlyTheEntriesChosen) {
  constexpr int kDiallers = 6;
  constexpr int kFirstEntries = 30;
  std::string first;
  std::set<std::string> made;  // every entry's name that was ever in the book
  for (int i = 1; i <= kFirstEntries; ++i) {
    first += RecordBytes("e" + std::to_string(i), "1234567", "1");
    made.insert("e" + std::to_string(i));
  }
  OpenWith(first);
  ClosePhoneBook(book);
  int start[2];
  ASSERT_EQ(pipe(start), 0);
  std::vector<pid_t> diallers;
  for (int k = 0; k < kDiallers; ++k) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(start[1]);
      char c = 0;
      if (read(start[0], &c, 1) != 0) _exit(3);  // all begin when the pipe closes
      const auto until = steady_clock::now() + std::chrono::milliseconds(2500);
      PhoneBook b{other_tm.machine()};
      OpenPhoneBook(b, strings::String(tm.Path("telebuch.dat")));
      if (!b.PhoneBookUsable) _exit(4);
      RunStressDialler(b, k, until, tm.Path("log" + std::to_string(k)));
    }
    diallers.push_back(child);
  }
  close(start[0]);
  close(start[1]);
  const auto limit = steady_clock::now() + std::chrono::seconds(60);
  for (pid_t child : diallers) {
    int status = 0;
    pid_t ended = 0;
    while ((ended = waitpid(child, &status, WNOHANG)) == 0 && steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (ended == 0) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
    }
    EXPECT_TRUE(ended == child && WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }

  std::set<std::string> changed_from;  // shown to a change, which stores over it when it is there
  std::set<std::string> deleted;       // deleted by the dialler that chose it
  std::vector<std::string> found_gone;
  int adds = 0;
  int changes = 0;
  for (int k = 0; k < kDiallers; ++k) {
    std::istringstream lines(tm.ReadFile("log" + std::to_string(k)));
    std::string op, name, more;
    while (lines >> op >> name) {
      if (op == "A") {
        ++adds;
        made.insert(name);
      } else if (op == "C" && lines >> more) {
        ++changes;
        changed_from.insert(name);
        made.insert(more);
      } else if (op == "D" && lines >> more) {
        if (more == "gone") {
          found_gone.push_back(name);
        } else {
          EXPECT_TRUE(deleted.insert(name).second) << name << " deleted twice";
        }
      }
    }
  }
  std::multiset<std::string> left;
  const std::string bytes = FileBytes();
  ASSERT_EQ(bytes.size() % 45, 0u);
  for (std::size_t at = 0; at < bytes.size(); at += 45) {
    left.insert(std::string(bytes.data() + at + 1, static_cast<std::size_t>(bytes[at])));
  }
  for (const std::string& name : left) {
    EXPECT_EQ(left.count(name), 1u) << name << " twice";
    EXPECT_TRUE(made.count(name)) << name << " was never made";
    EXPECT_FALSE(deleted.count(name)) << name << " was deleted and is still there";
  }
  int removed_unchosen = 0;
  for (const std::string& name : made) {
    if (!left.count(name) && !deleted.count(name) && !changed_from.count(name)) ++removed_unchosen;
  }
  EXPECT_EQ(removed_unchosen, 0) << "entries removed that nobody chose, of " << made.size();
  // A delete that found its entry no more: another dialler deleted or
  // changed it.
  for (const std::string& name : found_gone) {
    EXPECT_FALSE(left.count(name)) << name;
    EXPECT_TRUE(deleted.count(name) || changed_from.count(name)) << name;
  }
  // The run did what it is for.
  EXPECT_GT(adds, 20);
  EXPECT_GT(changes, 20);
  EXPECT_GT(deleted.size(), 20u);
  std::cout << adds << " adds, " << changes << " changes, " << deleted.size() << " deletes, "
            << found_gone.size() << " deletes of an entry gone meanwhile, " << left.size()
            << " entries left\n";
}

// ---- A delete broken off ------------------------------------------------------------

// The book must be the entries from `first` to the last, each once, in order.
::testing::AssertionResult IsTailOf(const std::string& bytes, int count) {
  if (bytes.size() % 45 != 0) return ::testing::AssertionFailure() << bytes.size() << " bytes";
  const int left = static_cast<int>(bytes.size() / 45);
  if (bytes != NumberedBook(count).substr(static_cast<std::size_t>(count - left) * 45)) {
    std::set<std::string> seen;
    int twice = 0;
    for (int i = 0; i < left; ++i) twice += seen.insert(bytes.substr(i * 45, 45)).second ? 0 : 1;
    return ::testing::AssertionFailure() << left << " entries, " << twice << " of them twice";
  }
  return ::testing::AssertionSuccess();
}

TEST_F(SharedBookTest, ADeleteKilledAtAnyMomentLeavesTheOldBookOrTheNew) {
  constexpr int kCount = 20000;
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    OpenWith(NumberedBook(kCount));
    ClosePhoneBook(book);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Deletes the first entry again and again, until killed.
      Open();
      for (;;) Delete(book, 1);
    }
    // Killed as soon as one delete has gone through, in the middle of the
    // next one (or the one after).
    struct stat st {};
    const auto limit = steady_clock::now() + std::chrono::seconds(20);
    std::uintmax_t shrunk_to = kCount * 45u;
    while (steady_clock::now() < limit) {
      if (stat(tm.Path("telebuch.dat").c_str(), &st) == 0 &&
          static_cast<std::uintmax_t>(st.st_size) < kCount * 45u) {
        shrunk_to = static_cast<std::uintmax_t>(st.st_size);
        break;
      }
    }
    for (int i = 0; i < round; ++i) {  // later rounds kill a little later
      while (stat(tm.Path("telebuch.dat").c_str(), &st) == 0 &&
             static_cast<std::uintmax_t>(st.st_size) == shrunk_to && steady_clock::now() < limit) {
      }
      shrunk_to = static_cast<std::uintmax_t>(st.st_size);
    }
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_LT(shrunk_to, kCount * 45u) << "no delete went through";
    EXPECT_TRUE(IsTailOf(FileBytes(), kCount));
  }
}

TEST_F(SharedBookTest, ADeleteKeepsTheBooksOwnerAndMode) {
  OpenWith(NumberedBook(3));
  const std::string path = tm.Path("telebuch.dat");
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(path.c_str(), 4321, 4322), 0);
  }
  Delete(book, 2);
  EXPECT_TRUE(book.PhoneBookUsable);
  ClosePhoneBook(book);
  EXPECT_EQ(FileBytes(), Numbered(1) + Numbered(3));
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4322u);
  }
}

TEST_F(SharedBookTest, ADeleteThroughALinkReplacesTheLinkedBook) {
  ASSERT_EQ(mkdir(tm.Path("shared").c_str(), 0755), 0);
  tm.WriteFile("shared/telebuch.dat", NumberedBook(3));
  ASSERT_EQ(symlink("shared/telebuch.dat", tm.Path("telebuch.dat").c_str()), 0);
  Open();
  Delete(book, 1);
  ClosePhoneBook(book);
  struct stat st {};
  ASSERT_EQ(lstat(tm.Path("telebuch.dat").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(tm.ReadFile("shared/telebuch.dat"), Numbered(2) + Numbered(3));
}

TEST_F(SharedBookTest, ADeleteKeepsAHardLinkedBookOneFile) {
  OpenWith(NumberedBook(3));
  ASSERT_EQ(link(tm.Path("telebuch.dat").c_str(), tm.Path("zweitbuch.dat").c_str()), 0);
  Delete(book, 2);
  EXPECT_TRUE(book.PhoneBookUsable);
  EXPECT_EQ(EntryCount(book), 2);
  ClosePhoneBook(book);
  struct stat a {};
  struct stat b {};
  ASSERT_EQ(stat(tm.Path("telebuch.dat").c_str(), &a), 0);
  ASSERT_EQ(stat(tm.Path("zweitbuch.dat").c_str(), &b), 0);
  EXPECT_EQ(a.st_ino, b.st_ino);
  EXPECT_EQ(FileBytes(), Numbered(1) + Numbered(3));
  EXPECT_EQ(tm.ReadFile("zweitbuch.dat"), Numbered(1) + Numbered(3));
}

// Copies named after a delete's process: the next change removes those
// whose process has gone, and only those; the editor's save, which tries
// the lock between its waits, as well as a change that waits for it.
TEST_F(SharedBookTest, AChangeRemovesTheCopiesOfDeletesWhoseProgramHasGone) {
  const pid_t gone = fork();
  ASSERT_GE(gone, 0);
  if (gone == 0) _exit(0);
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  const std::string dead = ".telebuch.dat." + std::to_string(gone) + ".17.NEW";
  const std::string own = ".telebuch.dat." + std::to_string(getpid()) + ".17.NEW";
  const std::string running = ".telebuch.dat.1.17.NEW";  // init runs as long as the machine
  const std::string unnamed = ".telebuch.dat.17.NEW";    // no process in its name
  const std::string other_book = ".anders.dat." + std::to_string(gone) + ".17.NEW";
  const LockWait editors_wait = [] { return true; };
  for (const LockWait& wait : {LockWait{}, editors_wait}) {
    SCOPED_TRACE(wait ? "with a wait" : "waiting for the lock");
    for (const std::string& name : {dead, own, running, unnamed, other_book}) tm.WriteFile(name, "copy");
    OpenWith(NumberedBook(2));
    BeginAdd(book, Numbered(3));
    EXPECT_EQ(StoreEntry(book, book.EntryPosition, wait), ChangeResult::kDone);
    EXPECT_FALSE(tm.FileExists(dead));
    for (const std::string& name : {own, running, unnamed, other_book}) EXPECT_TRUE(tm.FileExists(name)) << name;
    ClosePhoneBook(book);
    EXPECT_EQ(FileBytes(), NumberedBook(3));
  }
}

// On the memory disk, where the rename can be made to fail as it does for
// a user other than the book's owner in a sticky folder.
class RefusedDeleteTest : public PhoneBookRig {
 protected:
  RefusedDeleteTest() : PhoneBookRig(true) {}
};

TEST_F(RefusedDeleteTest, ADeleteThatCannotReplaceTheBookLeavesItAsItWasAndUsable) {
  OpenWith(NumberedBook(3));
  tm.memory_disk().Fail(platform::MemoryDisk::Op::kRename, tm.Path("telebuch.dat"), EPERM);
  ChangeResult deleted = ChangeResult::kDone;
  EXPECT_EQ(Run([&] {
              deleted = Delete(book, 2);
              BeginAdd(book, Numbered(4));
              Save(book);
            }),
            0);
  EXPECT_EQ(deleted, ChangeResult::kFailed);
  EXPECT_TRUE(book.PhoneBookUsable);
  ClosePhoneBook(book);
  EXPECT_EQ(FileBytes(), NumberedBook(4));
  EXPECT_EQ(tm.memory_disk().Names(tm.dir()), std::vector<std::string>{"telebuch.dat"});
}

// ---- The listing and the program's own files --------------------------------------

TEST_F(SharedBookTest, TheListingNeverGoesToOneOfTheProgramsOwnFiles) {
  tm.WriteFile("PIEPOMAT.CFG", "COMPORT=1\r\n");
  tm.WriteFile("PIEPOMAT.LOG", "log\r\n");
  tm.WriteFile("error.log", "report\r\n");
  ASSERT_EQ(symlink("PIEPOMAT.LOG", tm.Path("zweitlog").c_str()), 0);
  ASSERT_EQ(link(tm.Path("error.log").c_str(), tm.Path("fehler.txt").c_str()), 0);
  const std::string book_bytes = NumberedBook(2);
  // Names as DRUCKER may give them: relative to the current directory,
  // in another letter case, through a link.
  for (const char* printer : {"telebuch.dat", "TELEBUCH.DAT", "PIEPOMAT.CFG", "piepomat.cfg",
                              "PIEPOMAT.LOG", "ERROR.LOG", "ZWEITLOG", "FEHLER.TXT"}) {
    SCOPED_TRACE(printer);
    OpenWith(book_bytes);
    config.Printer = printer;
    EXPECT_EQ(Run([&] { PrintPhoneBook(d, book); }), 0);
    EXPECT_TRUE(book.PhoneBookUsable);
    ClosePhoneBook(book);
    EXPECT_EQ(FileBytes(), book_bytes);
    EXPECT_EQ(tm.ReadFile("PIEPOMAT.CFG"), "COMPORT=1\r\n");
    EXPECT_EQ(tm.ReadFile("PIEPOMAT.LOG"), "log\r\n");
    EXPECT_EQ(tm.ReadFile("error.log"), "report\r\n");
  }
  // Any other file is the printer as before.
  OpenWith(book_bytes);
  config.Printer = "LISTE.TXT";
  EXPECT_EQ(Run([&] { PrintPhoneBook(d, book); }), 0);
  EXPECT_NE(tm.ReadFile("LISTE.TXT").find("Teilnehmer 2"), std::string::npos);
}

}  // namespace
}  // namespace phonebook::testing
