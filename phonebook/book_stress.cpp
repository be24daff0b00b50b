// book_stress: several diallers add, change and delete entries of one phone
// book at once, through the phone book's functions as the editor calls
// them, while a supervisor kills one of them now and then with SIGKILL and
// starts another in its place.  At the end the book is checked against
// what every dialler asked for and what it was answered.
//
//   book_stress [--workers N] [--seconds S] [--kill-min-ms A] [--kill-max-ms B]
//               [--seed X] [--dir FOLDER] [--fsync] [--keep]
//
// Each stored version of an entry is unique: its name (the entry, kept by
// its changes) is "w<dialler>s<serial>" of the add that made it, its
// message the dialler and serial of the store that wrote it (12 digits),
// its Scall number a check sum of both.  Each dialler keeps a journal,
// written before and after each change:
//
//   B <op> A <version> <name>         an add begins
//   B <op> C <old> <version> <name>   a change of the entry shown (old) begins
//   B <op> D <old>                    a delete of the entry shown begins
//   E <op> done|gone|givenup|failed   and what the phone book answered
//   T <bytes in hex>                  an entry shown that was no version
//   X <why>                           the dialler ended: the book not usable
//
// A change with a begin and no end was cut short by a kill: it is in doubt,
// it may or may not have taken effect.  Exit status 0 when the book is as
// the journals allow, 1 on any violation (each listed), 2 on a bad start.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/host_clock.h"
#include "host/posix_disk.h"
#include "machine/machine.h"
#include "phonebook/phonebook.h"

namespace {

using phonebook::ChangeResult;
using phonebook::PhoneBook;
using phonebook::PhoneBookEntry;
using std::chrono::steady_clock;

constexpr const char* kBookName = "telebuch.dat";
constexpr int kFirstEntries = 30;
constexpr int kSupervisor = 0;  // the journal of the first entries and the last change

struct Options {
  int workers = 10;
  double seconds = 60;
  int kill_min_ms = 50;
  int kill_max_ms = 500;
  unsigned seed = 0;
  std::string dir;
  bool fsync = false;
  bool keep = false;
};

// ---- The versions ---------------------------------------------------------------

std::string VersionOf(int dialler, long serial) {
  char text[40];
  std::snprintf(text, sizeof text, "%05d%07ld", dialler % 100000, serial % 10000000);
  return text;
}

std::string ScallOf(const std::string& name, const std::string& version) {
  std::uint32_t h = 2166136261u;
  for (char c : name + "/" + version) h = (h ^ static_cast<std::uint8_t>(c)) * 16777619u;
  char text[8];
  std::snprintf(text, sizeof text, "%07u", h % 10000000u);
  return text;
}

// The record of a version as the editor's form leaves it: the fields of a
// fresh entry, so no stale bytes lie behind them.
std::string RecordOf(const std::string& name, const std::string& version) {
  return phonebook::RecordBytes(name, ScallOf(name, version), version);
}

bool IsVersion(std::string_view text) {
  return text.size() == 12 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string Hex(std::string_view bytes) {
  std::string out;
  char two[3];
  for (unsigned char c : bytes) {
    std::snprintf(two, sizeof two, "%02x", c);
    out += two;
  }
  return out;
}

// ---- A dialler --------------------------------------------------------------------

// No keys: the diallers of the stress run type nothing.
class NoKeys : public platform::KeySource {
 public:
  void Pump(std::deque<std::uint8_t>&) override {}
  bool Ended() const override { return false; }
};

std::unique_ptr<platform::Machine> MakeMachine(const std::string& dir) {
  return std::make_unique<platform::Machine>(std::make_unique<platform::HostClock>(), std::make_unique<NoKeys>(),
                                             nullptr, std::vector<std::string>{dir + "/PIEPOMAT.EXE"}, dir,
                                             platform::PosixDisk());
}

class Journal {
 public:
  Journal(const std::string& path, bool sync)
      : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644)), sync_(sync) {}
  ~Journal() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  // One line in one write, on its way to the disk before the call returns:
  // a kill after it cannot take it back.
  void Line(const std::string& text) {
    const std::string line = text + "\n";
    std::size_t at = 0;
    while (at < line.size()) {
      const ssize_t n = ::write(fd_, line.data() + at, line.size() - at);
      if (n <= 0) _exit(7);
      at += static_cast<std::size_t>(n);
    }
    if (sync_) ::fdatasync(fd_);
  }

 private:
  int fd_;
  bool sync_;
};

const char* ResultWord(ChangeResult r) {
  switch (r) {
    case ChangeResult::kDone: return "done";
    case ChangeResult::kGone: return "gone";
    case ChangeResult::kGivenUp: return "givenup";
    case ChangeResult::kFailed: return "failed";
  }
  return "?";
}

// The picker: the number kept within the book as counted afresh, its entry
// shown; at the Enter key a number the book no longer reaches shows the
// entry now last instead, and the dialler takes that one.  0 for an empty
// book.
std::int32_t Pick(PhoneBook& b, std::int32_t n) {
  for (;;) {
    const std::int32_t count = phonebook::EntryCount(b);
    if (!b.PhoneBookUsable || count == 0) return 0;
    n = std::min(n, count);
    if (!phonebook::ReadEntryStrict(b, n - 1)) continue;
    if (n <= phonebook::EntryCount(b)) return n;
  }
}

// deleting: a dialler that only deletes (the one killed in the middle of a
// delete at the end).
[[noreturn]] void RunDialler(const Options& o, int id, steady_clock::time_point until, bool deleting) {
  std::mt19937 rng(o.seed ^ (2654435761u * static_cast<unsigned>(id)));
  auto chance = [&rng](int percent) { return static_cast<int>(rng() % 100) < percent; };
  Journal journal(o.dir + "/journal." + std::to_string(id), o.fsync);
  if (!journal.ok()) _exit(7);
  auto machine = MakeMachine(o.dir);
  PhoneBook b{*machine};
  long serial = 0;
  long op = 0;
  // The editor's wait while another dialler holds the book: a pause, then
  // the lock tried again; now and then the user gives up with ESC.  A few
  // changes wait without one, in the file system.
  const phonebook::LockWait wait = [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1 + rng() % 50));
    return !chance(2);
  };
  auto pause = [&] {  // the user reading the entry shown
    if (chance(30)) std::this_thread::sleep_for(std::chrono::microseconds(rng() % 5000));
  };
  try {
    phonebook::OpenPhoneBook(b, o.dir + "/" + kBookName);
    if (!b.PhoneBookUsable) {
      journal.Line("X open");
      _exit(5);
    }
    while (steady_clock::now() < until) {
      const phonebook::LockWait& how = chance(80) ? wait : phonebook::LockWait{};
      const std::int32_t count = phonebook::EntryCount(b);
      const int add_percent = count < 20 ? 70 : count > 80 ? 15 : 35;
      ChangeResult result{};
      if (!deleting && (chance(add_percent) || count == 0)) {
        // AddEntry and the form's save.
        const std::string version = VersionOf(id, ++serial);
        const std::string name = "w" + std::to_string(id) + "s" + std::to_string(serial);
        b.EntryPosition = phonebook::EntryCount(b);
        b.CurrentEntry = PhoneBookEntry{};
        pause();
        b.CurrentEntry.Name = name;
        b.CurrentEntry.ScallNumber = ScallOf(name, version);
        b.CurrentEntry.Message = version;
        journal.Line("B " + std::to_string(++op) + " A " + version + " " + name);
        result = phonebook::StoreEntry(b, b.EntryPosition, how);
        if (result == ChangeResult::kDone) phonebook::CommitPhoneBook(b);
      } else {
        const std::int32_t n = Pick(b, 1 + static_cast<std::int32_t>(rng() % static_cast<unsigned>(count)));
        if (n == 0) continue;
        const std::string shown_bytes(reinterpret_cast<const char*>(&b.CurrentEntry), sizeof b.CurrentEntry);
        const std::string old = b.CurrentEntry.Message.str();
        const std::string name = b.CurrentEntry.Name.str();
        if (!IsVersion(old) || shown_bytes != RecordOf(name, old)) {
          journal.Line("T " + Hex(shown_bytes));
          continue;
        }
        pause();
        if (!deleting && chance(50)) {
          // ChangeEntry: the form shows entry n, the user types a new
          // message, and the save stores it.
          const std::string version = VersionOf(id, ++serial);
          b.EntryPosition = n - 1;
          b.CurrentEntry.ScallNumber = ScallOf(name, version);
          b.CurrentEntry.Message = version;
          journal.Line("B " + std::to_string(++op) + " C " + old + " " + version + " " + name);
          result = phonebook::StoreEntry(b, b.EntryPosition, how);
          if (result == ChangeResult::kDone) phonebook::CommitPhoneBook(b);
        } else {
          // RemoveEntry: J at "Wirklich löschen ?".
          journal.Line("B " + std::to_string(++op) + " D " + old);
          result = phonebook::DeleteEntry(b, n, b.EntryCount, how);
        }
      }
      journal.Line("E " + std::to_string(op) + " " + ResultWord(result));
      if (!b.PhoneBookUsable) {
        journal.Line("X unusable");
        _exit(5);
      }
    }
  } catch (const platform::ProgramEnd& end) {
    journal.Line("X runerror " + std::to_string(end.exit_code));
    _exit(6);
  }
  phonebook::ClosePhoneBook(b);
  _exit(0);
}

// ---- The check --------------------------------------------------------------------

struct Op {
  int dialler = 0;
  long number = 0;
  char kind = 0;        // A, C, D
  std::string old;      // the version shown (C, D)
  std::string version;  // the version written (A, C)
  std::string name;
  std::string result;  // done, gone, givenup, failed, or "" when in doubt
  std::string Say() const {
    std::string s = "dialler " + std::to_string(dialler) + " op " + std::to_string(number) + " " + kind;
    if (!old.empty()) s += " of " + old;
    if (!version.empty()) s += " writing " + version;
    return s + " -> " + (result.empty() ? "in doubt" : result);
  }
};

struct Journals {
  std::vector<Op> ops;
  int torn_reads = 0;
  std::vector<std::string> endings;  // X lines
};

void ReadJournal(const std::string& path, int dialler, Journals& j) {
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  std::string text = all.str();
  // A line the kill cut off has no end: it was not written.
  text.erase(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
  std::istringstream lines(text);
  std::string line;
  std::map<long, std::size_t> open;
  while (std::getline(lines, line)) {
    std::istringstream f(line);
    std::string tag;
    f >> tag;
    if (tag == "B") {
      Op op;
      op.dialler = dialler;
      f >> op.number >> op.kind;
      if (op.kind == 'A') f >> op.version >> op.name;
      if (op.kind == 'C') f >> op.old >> op.version >> op.name;
      if (op.kind == 'D') f >> op.old;
      open[op.number] = j.ops.size();
      j.ops.push_back(op);
    } else if (tag == "E") {
      long number = 0;
      std::string result;
      f >> number >> result;
      if (auto it = open.find(number); it != open.end()) j.ops[it->second].result = result;
    } else if (tag == "T") {
      ++j.torn_reads;
    } else if (tag == "X") {
      j.endings.push_back("dialler " + std::to_string(dialler) + ": " + line);
    }
  }
}

struct Figures {
  long workers_started = 0;
  long kills = 0;
  long killed_at_end = 0;
  long dialler_failures = 0;
  bool copy_before_last_change = false;
};

int Check(const Options& o, const Figures& fig, const std::vector<std::string>& copies_left) {
  Journals j;
  for (const auto& entry : std::filesystem::directory_iterator(o.dir)) {
    const std::string file = entry.path().filename().string();
    if (file.rfind("journal.", 0) == 0) ReadJournal(entry.path().string(), std::stoi(file.substr(8)), j);
  }
  std::vector<std::string> violations;
  auto violation = [&violations](const std::string& text) { violations.push_back(text); };

  std::map<std::string, const Op*> made;                 // version -> the store that wrote it
  std::map<std::string, std::vector<const Op*>> aimed;  // version -> changes and deletes of it
  std::map<char, std::map<std::string, long>> counts;   // kind -> result -> number
  for (const Op& op : j.ops) {
    ++counts[op.kind][op.result.empty() ? "in doubt" : op.result];
    if (op.result == "failed") violation("the book failed: " + op.Say());
    if (!op.version.empty()) made[op.version] = &op;
    if (!op.old.empty()) aimed[op.old].push_back(&op);
  }
  for (const std::string& ending : j.endings) violation(ending);
  if (fig.dialler_failures > 0) {
    violation(std::to_string(fig.dialler_failures) + " diallers ended otherwise than by their time or a kill");
  }

  // The book as it is.
  std::ifstream in(o.dir + "/" + kBookName, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  const std::string bytes = all.str();
  if (bytes.size() % sizeof(PhoneBookEntry) != 0) {
    violation("the book is " + std::to_string(bytes.size()) + " bytes, no whole number of records");
  }
  std::map<std::string, int> present;
  std::map<std::string, int> lines_of_entry;  // name -> versions of it in the book
  for (std::size_t at = 0; at + sizeof(PhoneBookEntry) <= bytes.size(); at += sizeof(PhoneBookEntry)) {
    const std::string record = bytes.substr(at, sizeof(PhoneBookEntry));
    PhoneBookEntry e{};
    std::memcpy(&e, record.data(), sizeof e);
    const std::string version = e.Message.str();
    const auto it = made.find(version);
    const std::string where = "entry " + std::to_string(at / sizeof(PhoneBookEntry) + 1);
    if (it == made.end()) {
      violation(where + " nobody wrote: " + Hex(record));
      continue;
    }
    if (record != RecordOf(it->second->name, version)) {
      violation(where + " is not the record " + it->second->Say() + " wrote: " + Hex(record));
    }
    if (++present[version] == 2) violation("version " + version + " twice in the book, " + it->second->Say());
    ++lines_of_entry[it->second->name];
  }

  long expected = 0;
  for (const auto& [version, store] : made) {
    const bool there = present.count(version) > 0;
    const auto a = aimed.find(version);
    const std::vector<const Op*> none;
    const std::vector<const Op*>& at_it = a == aimed.end() ? none : a->second;
    bool surely_ended = false;  // a change or delete of it went through
    bool maybe_ended = false;
    int deletes_done = 0;
    std::string history = store->Say();
    for (const Op* op : at_it) {
      history += "; " + op->Say();
      if (op->result == "done") surely_ended = maybe_ended = true;
      if (op->result.empty()) maybe_ended = true;
      if (op->kind == 'D' && op->result == "done") ++deletes_done;
    }
    const bool stored = store->result == "done";
    const bool maybe_stored = stored || store->result.empty();
    if (deletes_done > 1) violation("version " + version + " deleted more than once: " + history);
    if (there && !maybe_stored) violation("version " + version + " is there though its store was not: " + history);
    if (there && surely_ended) violation("version " + version + " is there though changed or deleted: " + history);
    if (!there && stored && !maybe_ended) violation("version " + version + " lost, nobody chose it: " + history);
    if (stored && !maybe_ended) ++expected;
  }
  for (const std::string& copy : copies_left) violation("a copy of a dead process left after a later change: " + copy);

  long in_doubt = 0;
  long total = 0;
  for (const auto& [kind, results] : counts) {
    for (const auto& [result, n] : results) {
      total += n;
      if (result == "in doubt") in_doubt += n;
    }
  }
  auto count_of = [&counts](char kind, const char* result) {
    const auto k = counts.find(kind);
    if (k == counts.end()) return 0L;
    const auto r = k->second.find(result);
    return r == k->second.end() ? 0L : r->second;
  };
  long kept_twice = 0;  // two changes of one shown entry keep both
  for (const auto& [name, n] : lines_of_entry) kept_twice += n > 1 ? 1 : 0;

  std::printf("book_stress: %d diallers, %.0f s, seed %u, folder %s\n", o.workers, o.seconds, o.seed, o.dir.c_str());
  std::printf("  diallers started %ld, killed %ld (at random %ld, at the end %ld), ended by a failure %ld\n",
              fig.workers_started, fig.kills + fig.killed_at_end, fig.kills, fig.killed_at_end,
              fig.dialler_failures);
  std::printf("  changes asked %ld, in doubt %ld\n", total, in_doubt);
  std::printf("  adds: %ld done, %ld given up, %ld in doubt\n", count_of('A', "done"), count_of('A', "givenup"),
              count_of('A', "in doubt"));
  std::printf("  changes: %ld done, %ld given up, %ld in doubt\n", count_of('C', "done"),
              count_of('C', "givenup"), count_of('C', "in doubt"));
  std::printf("  deletes: %ld done, %ld of an entry gone meanwhile, %ld given up, %ld in doubt\n",
              count_of('D', "done"), count_of('D', "gone"), count_of('D', "givenup"), count_of('D', "in doubt"));
  std::printf("  shown entries that were no whole version: %d\n", j.torn_reads);
  std::printf("  book: %zu entries (%ld surely there), %ld entries held in two versions by changes at once\n",
              bytes.size() / sizeof(PhoneBookEntry), expected, kept_twice);
  std::printf("  copies of a killed delete before the last change: %s, after it: %zu\n",
              fig.copy_before_last_change ? "yes" : "none made", copies_left.size());
  std::printf("  violations: %zu\n", violations.size());
  const std::size_t shown = std::min<std::size_t>(violations.size(), 50);
  for (std::size_t i = 0; i < shown; ++i) std::printf("    %s\n", violations[i].c_str());
  if (shown < violations.size()) std::printf("    ... and %zu more\n", violations.size() - shown);
  if (total == 0 || count_of('D', "done") == 0) {
    std::printf("  the run changed nothing\n");
    return 1;
  }
  return violations.empty() ? 0 : 1;
}

// ---- The supervisor ---------------------------------------------------------------

pid_t StartDialler(const Options& o, int id, steady_clock::time_point until, bool deleting = false) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) RunDialler(o, id, until, deleting);
  return pid;
}

// The copies of the book's replacement in the folder.
std::vector<std::string> Copies(const Options& o) {
  std::vector<std::string> found;
  const std::string start = std::string(".") + kBookName + ".";
  for (const auto& entry : std::filesystem::directory_iterator(o.dir)) {
    const std::string file = entry.path().filename().string();
    if (file.rfind(start, 0) == 0) found.push_back(file);
  }
  return found;
}

// A dialler that deletes, killed as soon as a copy of its delete is seen
// (within the limit): its copy stays for the next change to remove.
// True when it was killed with its copy there.
bool KillInTheMiddleOfADelete(const Options& o, int id) {
  const auto limit = steady_clock::now() + std::chrono::seconds(10);
  const pid_t pid = StartDialler(o, id, limit, true);
  if (pid < 0) return false;
  const std::string start = std::string(".") + kBookName + "." + std::to_string(pid) + ".";
  bool seen = false;
  int status = 0;
  while (!seen && steady_clock::now() < limit && ::waitpid(pid, &status, WNOHANG) == 0) {
    DIR* dir = ::opendir(o.dir.c_str());
    if (dir == nullptr) break;
    while (const dirent* e = ::readdir(dir)) {
      if (std::strncmp(e->d_name, start.c_str(), start.size()) == 0) seen = true;
    }
    ::closedir(dir);
    if (seen) ::kill(pid, SIGKILL);
  }
  if (!seen) ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  if (!seen) return false;
  for (const std::string& copy : Copies(o)) {
    if (copy.rfind(start, 0) == 0) return true;
  }
  return false;  // killed just after its rename
}

// The change a dialler makes after the run, as the editor saves it: it
// must leave no copy of a delete whose process is gone.
std::vector<std::string> LastChangeAndCopiesLeft(const Options& o, long serial) {
  Journal journal(o.dir + "/journal." + std::to_string(kSupervisor), o.fsync);
  auto machine = MakeMachine(o.dir);
  PhoneBook b{*machine};
  const std::string version = VersionOf(kSupervisor, serial);
  const std::string name = "w0s" + std::to_string(serial);
  ChangeResult result = ChangeResult::kFailed;
  try {
    phonebook::OpenPhoneBook(b, o.dir + "/" + kBookName);
    b.EntryPosition = phonebook::EntryCount(b);
    b.CurrentEntry = PhoneBookEntry{};
    b.CurrentEntry.Name = name;
    b.CurrentEntry.ScallNumber = ScallOf(name, version);
    b.CurrentEntry.Message = version;
    journal.Line("B " + std::to_string(serial) + " A " + version + " " + name);
    result = phonebook::StoreEntry(b, b.EntryPosition, [] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      return true;
    });
    if (result == ChangeResult::kDone) phonebook::CommitPhoneBook(b);
    phonebook::ClosePhoneBook(b);
  } catch (const platform::ProgramEnd& end) {
    journal.Line("X runerror " + std::to_string(end.exit_code));
  }
  journal.Line("E " + std::to_string(serial) + " " + ResultWord(result));
  return Copies(o);
}

bool ParseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (a == "--fsync") {
      o.fsync = true;
    } else if (a == "--keep") {
      o.keep = true;
    } else if ((v = value()) == nullptr) {
      return false;
    } else if (a == "--workers") {
      o.workers = std::atoi(v);
    } else if (a == "--seconds") {
      o.seconds = std::atof(v);
    } else if (a == "--kill-min-ms") {
      o.kill_min_ms = std::atoi(v);
    } else if (a == "--kill-max-ms") {
      o.kill_max_ms = std::atoi(v);
    } else if (a == "--seed") {
      o.seed = static_cast<unsigned>(std::strtoul(v, nullptr, 10));
    } else if (a == "--dir") {
      o.dir = v;
    } else {
      return false;
    }
  }
  return o.workers >= 1 && o.seconds > 0 && o.kill_min_ms >= 0 && o.kill_max_ms >= o.kill_min_ms;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  o.seed = static_cast<unsigned>(std::chrono::system_clock::now().time_since_epoch().count());
  if (!ParseOptions(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: book_stress [--workers N] [--seconds S] [--kill-min-ms A] [--kill-max-ms B]\n"
                 "                   [--seed X] [--dir FOLDER] [--fsync] [--keep]\n");
    return 2;
  }
  bool made_dir = false;
  if (o.dir.empty()) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "book-stress-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) {
      std::perror("mkdtemp");
      return 2;
    }
    o.dir = tmpl;
    made_dir = true;
  }
  {
    std::ofstream book(o.dir + "/" + kBookName, std::ios::binary | std::ios::trunc);
    std::ofstream journal(o.dir + "/journal." + std::to_string(kSupervisor), std::ios::trunc);
    for (long s = 1; s <= kFirstEntries; ++s) {
      const std::string version = VersionOf(kSupervisor, s);
      const std::string name = "w0s" + std::to_string(s);
      book << RecordOf(name, version);
      journal << "B " << s << " A " << version << " " << name << "\nE " << s << " done\n";
    }
    if (!book || !journal) {
      std::fprintf(stderr, "book_stress: cannot write in %s\n", o.dir.c_str());
      return 2;
    }
  }

  std::mt19937 rng(o.seed);
  Figures fig;
  const auto until = steady_clock::now() + std::chrono::milliseconds(static_cast<long>(o.seconds * 1000));
  std::vector<pid_t> diallers(static_cast<std::size_t>(o.workers), -1);
  int next_id = kSupervisor + 1;
  auto start = [&](std::size_t slot) {
    diallers[slot] = StartDialler(o, next_id++, until);
    ++fig.workers_started;
  };
  for (std::size_t slot = 0; slot < diallers.size(); ++slot) start(slot);
  auto next_kill = steady_clock::now() + std::chrono::milliseconds(
                                             o.kill_min_ms + rng() % (o.kill_max_ms - o.kill_min_ms + 1));
  while (steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // A dialler that ended before its time ended on a failure (its
    // journal says which); another takes its place.
    for (std::size_t slot = 0; slot < diallers.size(); ++slot) {
      int status = 0;
      if (::waitpid(diallers[slot], &status, WNOHANG) != diallers[slot]) continue;
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        diallers[slot] = -1;  // its time was up
        continue;
      }
      ++fig.dialler_failures;
      if (steady_clock::now() < until) start(slot);
    }
    if (steady_clock::now() >= next_kill && steady_clock::now() < until) {
      const std::size_t slot = rng() % diallers.size();
      ::kill(diallers[slot], SIGKILL);
      int status = 0;
      ::waitpid(diallers[slot], &status, 0);
      if (WIFSIGNALED(status)) {
        ++fig.kills;
      } else {
        ++fig.dialler_failures;
      }
      start(slot);
      next_kill = steady_clock::now() +
                  std::chrono::milliseconds(o.kill_min_ms + rng() % (o.kill_max_ms - o.kill_min_ms + 1));
    }
  }
  // Each dialler ends after the change it is making; one that does not
  // within the limit is killed.
  const auto limit = steady_clock::now() + std::chrono::seconds(30);
  for (pid_t pid : diallers) {
    if (pid < 0) continue;
    int status = 0;
    pid_t ended = 0;
    while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0 && steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (ended == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ++fig.killed_at_end;
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      ++fig.dialler_failures;
    }
  }
  // At least one copy of a killed delete, for the last change to remove.
  for (int tries = 0; tries < 20 && !fig.copy_before_last_change; ++tries) {
    fig.copy_before_last_change = KillInTheMiddleOfADelete(o, next_id++);
    ++fig.workers_started;
    ++fig.killed_at_end;
  }
  const std::vector<std::string> copies = LastChangeAndCopiesLeft(o, kFirstEntries + 1);
  const int verdict = Check(o, fig, copies);
  if (verdict == 0 && made_dir && !o.keep) {
    std::error_code ec;
    std::filesystem::remove_all(o.dir, ec);
  } else {
    std::printf("  the folder is kept: %s\n", o.dir.c_str());
  }
  return verdict;
}
