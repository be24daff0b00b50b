// Files in a program folder that several users share: a link another user
// planted sends no open elsewhere, a replacement keeps what the old file
// had (owner, group, mode, access lists) and takes nothing from a name that
// another user swaps meanwhile.  The second user is `nobody`, run through
// setpriv; these tests need the superuser to set up files of other users.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "machine/disk.h"
#include "machine/file_ops.h"
#include "machine/files.h"
#include "host/posix_disk.h"

extern char** environ;

namespace platform {
namespace {

namespace stdfs = std::filesystem;
using std::chrono::steady_clock;

constexpr unsigned kNobody = 65534;
constexpr unsigned kOther = 4321;  // a user with no name on the machine

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void Put(const std::string& path, const std::string& bytes, unsigned owner, unsigned mode) {
  std::ofstream(path, std::ios::binary) << bytes;
  ASSERT_EQ(::chown(path.c_str(), owner, owner), 0) << path;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

// A folder every user can reach (the test machine's own folder is its
// owner's only), removed at the end.
class SharedFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser to make files of other users";
    char name[] = "/tmp/po-shared-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    base_ = name;
    ASSERT_EQ(::chmod(base_.c_str(), 0755), 0);
  }
  void TearDown() override {
    if (!base_.empty()) stdfs::remove_all(base_);
  }
  std::string Path(const std::string& name) const { return base_ + "/" + name; }
  void Folder(const std::string& name, unsigned owner, unsigned mode) const {
    ASSERT_EQ(::mkdir(Path(name).c_str(), mode), 0);
    ASSERT_EQ(::chown(Path(name).c_str(), owner, owner), 0);
    ASSERT_EQ(::chmod(Path(name).c_str(), mode), 0);
  }
  std::vector<std::string> Names(const std::string& folder) const {
    std::vector<std::string> names;
    for (const auto& e : stdfs::directory_iterator(Path(folder))) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  // The probe as nobody in folder; its process number.
  pid_t StartAsNobody(const std::string& folder, std::vector<std::string> args) const {
    std::vector<std::string> argv = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                     PO_FILE_PROBE};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (std::string& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, Path(folder).c_str());
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "setpriv", &actions, nullptr, raw.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(rc, 0);
    return rc == 0 ? pid : -1;
  }
  // Its exit code, -1 when it did not end within the limit (it is killed).
  static int WaitFor(pid_t pid, int seconds = 60) {
    const auto limit = steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (steady_clock::now() > limit) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  std::string base_;
};

// ---- The link rule ----------------------------------------------------------------

// Each way the programs open a file, on a name in the shared folder.
struct Opener {
  const char* what;
  bool creates;
  std::function<int(FileSystem&, std::string& read)> open;
};

const Opener kOpeners[] = {
    {"the printer file, written anew", true,
     [](FileSystem& fs, std::string&) {
       TextFile f;
       f.Assign(fs, "LISTE.TXT");
       int e = f.Rewrite();
       if (e == 0) e = f.WriteLine("Liste");
       if (f.IsOpen()) f.Close();
       return e;
     }},
    {"the log, appended to", false,
     [](FileSystem& fs, std::string&) {
       TextFile f;
       f.Assign(fs, "LISTE.TXT");
       int e = f.Append();
       if (e == 0) e = f.WriteLine("Zeile");
       if (f.IsOpen()) f.Close();
       return e;
     }},
    {"the settings, read", false,
     [](FileSystem& fs, std::string& read) {
       TextFile f;
       f.Assign(fs, "LISTE.TXT");
       int e = f.Reset();
       if (e == 0) e = f.ReadLine(read);
       if (f.IsOpen()) f.Close();
       return e;
     }},
    {"the phone book, opened for its records", false,
     [](FileSystem& fs, std::string& read) {
       RecordFile f;
       f.Assign(fs, "LISTE.TXT");
       int e = f.Reset(6);
       char record[7] = {};
       if (e == 0) e = f.Read(record);
       read = record;
       if (f.IsOpen()) f.Close();
       return e;
     }},
};

TEST_F(SharedFolder, ALinkIsFollowedOnlyWhenItsOwnerMayChooseWhereItLeads) {
  struct Case {
    const char* what;
    unsigned folder_owner;
    unsigned link_owner;
    unsigned target_owner;  // the target is missing when kNoTarget
    bool followed;
  };
  constexpr unsigned kNoTarget = ~0u;
  const Case cases[] = {
      {"another user's link to a file of the superuser", 0, kNobody, 0, false},
      {"another user's link to their own file", 0, kNobody, kNobody, false},
      {"the folder owner's link to their own file", kOther, kOther, kOther, true},
      {"the folder owner's link to a file of the superuser", kOther, kOther, 0, false},
      {"the folder owner's link to a file yet to be made", kOther, kOther, kNoTarget, false},
      {"the superuser's link to a file of another user", kOther, 0, kNobody, true},
      {"this user's own link to a file yet to be made", kOther, 0, kNoTarget, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    for (const Opener& o : kOpeners) {
      SCOPED_TRACE(std::string(c.what) + ", " + o.what);
      const std::string folder = "f" + std::to_string(n);
      const std::string secret = "s" + std::to_string(n++);
      Folder(folder, c.folder_owner, 0777);
      Folder(secret, 0, 0755);
      const std::string target = Path(secret + "/privat");
      if (c.target_owner != kNoTarget) Put(target, "geheim\r\n", c.target_owner, 0666);
      const std::string link = Path(folder + "/LISTE.TXT");
      ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
      ASSERT_EQ(::lchown(link.c_str(), c.link_owner, c.link_owner), 0);

      FileSystem fs(Path(folder), PosixDisk());
      std::string read;
      const int e = o.open(fs, read);
      const bool reached = c.target_owner != kNoTarget || o.creates;
      if (c.followed && reached) {
        EXPECT_EQ(e, 0);
        if (!read.empty()) {
          EXPECT_EQ(read.substr(0, 6), "geheim");
        }
      } else if (!c.followed) {
        // Refused as a file without access; a link to nothing, where
        // nothing is to be made, finds no file.
        EXPECT_EQ(e, reached ? 5 : 2);
        EXPECT_EQ(read, "");
        if (c.target_owner != kNoTarget) {
          EXPECT_EQ(Slurp(target), "geheim\r\n");
        } else {
          EXPECT_FALSE(stdfs::exists(target)) << "made through the link";
        }
      }
      EXPECT_TRUE(stdfs::is_symlink(link));
    }
  }
}

// ---- Replacing a file -------------------------------------------------------------

// An access list giving nobody read and write access: the header (version
// 2), then the entries sorted by tag (tag, permissions, id).
std::string AccessList() {
  std::string v;
  auto put32 = [&](std::uint32_t x) { v.append(reinterpret_cast<const char*>(&x), 4); };
  auto entry = [&](std::uint16_t tag, std::uint16_t perm, std::uint32_t id) {
    v.append(reinterpret_cast<const char*>(&tag), 2);
    v.append(reinterpret_cast<const char*>(&perm), 2);
    put32(id);
  };
  put32(2);
  entry(0x01, 6, ~0u);     // the owner: rw
  entry(0x02, 6, kNobody); // nobody: rw
  entry(0x04, 4, ~0u);     // the group: r
  entry(0x10, 6, ~0u);     // the mask: rw
  entry(0x20, 0, ~0u);     // others: nothing
  return v;
}

std::string AccessListOf(const std::string& path) {
  char buffer[512];
  const ssize_t n = ::getxattr(path.c_str(), "system.posix_acl_access", buffer, sizeof buffer);
  return n < 0 ? std::string() : std::string(buffer, static_cast<std::size_t>(n));
}

TEST_F(SharedFolder, AReplacementKeepsOwnerGroupModeAndAccessList) {
  Folder("d", 0, 0777);
  const std::string file = Path("d/buch.dat");
  Put(file, "alt", kOther, 0640);
  ASSERT_EQ(::chown(file.c_str(), kOther, kOther + 1), 0);
  const std::string acl = AccessList();
  if (::setxattr(file.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
    GTEST_SKIP() << "no access lists on this file system: " << std::strerror(errno);
  }
  const struct stat before = StatOf(file);
  const std::string list = AccessListOf(file);
  ASSERT_FALSE(list.empty());
  FileSystem fs(Path("d"), PosixDisk());
  ASSERT_EQ(ReplaceFile(fs, "buch.dat", "neu", 0600), 0);
  EXPECT_EQ(Slurp(file), "neu");
  const struct stat after = StatOf(file);
  EXPECT_EQ(after.st_uid, kOther);
  EXPECT_EQ(after.st_gid, kOther + 1);
  EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
  EXPECT_EQ(AccessListOf(file), list);
  // The user the list names still reaches the file.
  const pid_t pid = StartAsNobody("d", {"replace", "buch.dat", "von nobody"});
  EXPECT_EQ(WaitFor(pid), 0);
  EXPECT_EQ(Slurp(file), "von nobody");
  EXPECT_EQ(AccessListOf(file), list);
}

TEST_F(SharedFolder, WhatAnotherUserCannotReplaceStaysAsItWas) {
  struct Case {
    const char* what;
    unsigned folder_mode;
    int code;
  };
  const Case cases[] = {
      // Only the owner of a file (or of the folder) may take its name in a
      // sticky folder.
      {"a sticky folder", 01777, 5},
      {"a folder nobody may not change", 0755, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    Folder("d", 0, c.folder_mode);
    Put(Path("d/buch.dat"), "alt", 0, 0666);
    const pid_t pid = StartAsNobody("d", {"replace", "buch.dat", "neu"});
    EXPECT_EQ(WaitFor(pid), c.code);
    EXPECT_EQ(Slurp(Path("d/buch.dat")), "alt");
    EXPECT_EQ(Names("d"), std::vector<std::string>{"buch.dat"});
    EXPECT_EQ(StatOf(Path("d/buch.dat")).st_uid, 0u);
  }
}

TEST_F(SharedFolder, AFileWithASecondNameIsNotSplitOff) {
  Folder("d", 0, 0755);
  Put(Path("d/PiepOmat.CFG"), "alt", 0, 0600);
  ASSERT_EQ(::link(Path("d/PiepOmat.CFG").c_str(), Path("d/zweit.cfg").c_str()), 0);
  FileSystem fs(Path("d"), PosixDisk());
  EXPECT_EQ(ReplaceFile(fs, "PiepOmat.CFG", "neu", 0600), 5);
  EXPECT_EQ(StatOf(Path("d/PiepOmat.CFG")).st_ino, StatOf(Path("d/zweit.cfg")).st_ino);
  EXPECT_EQ(Slurp(Path("d/zweit.cfg")), "alt");
  EXPECT_EQ(Names("d"), std::vector<std::string>({"PiepOmat.CFG", "zweit.cfg"}));
}

// Another user who may write the folder swaps the settings' name with a
// link to a file of their own, over and over, while the superuser saves.
TEST_F(SharedFolder, SavesAgainstASwappingUserNeverHandThemThePin) {
  Folder("d", 0, 0777);
  const std::string settings = "PIN=0815\r\nCOMPORT=1\r\n";
  Put(Path("d/PiepOmat.CFG"), settings, 0, 0600);
  Put(Path("d/theirs"), "x", kNobody, 0644);
  ASSERT_EQ(::symlink("theirs", Path("d/bait").c_str()), 0);
  ASSERT_EQ(::lchown(Path("d/bait").c_str(), kNobody, kNobody), 0);
  const pid_t swapper = StartAsNobody("d", {"swap", "PiepOmat.CFG", "bait"});
  ASSERT_GT(swapper, 0);
  FileSystem fs(Path("d"), PosixDisk());
  int saved = 0;
  for (int i = 0; i < 1000; ++i) {
    if (ReplaceFile(fs, "PiepOmat.CFG", settings, 0600) == 0) ++saved;
  }
  ::kill(swapper, SIGKILL);
  WaitFor(swapper);
  EXPECT_GT(saved, 0);
  EXPECT_EQ(Slurp(Path("d/theirs")), "x");
  for (const std::string& name : Names("d")) {
    const struct stat st = StatOf(Path("d/" + name));
    if (!S_ISREG(st.st_mode) || Slurp(Path("d/" + name)).find("0815") == std::string::npos) continue;
    EXPECT_EQ(st.st_uid, 0u) << name;
    EXPECT_EQ(st.st_mode & 077, 0u) << name;
  }
}

// An end signal in the middle of a large replacement: the program's end
// removes the copy it was writing, and the old file stays.
TEST_F(SharedFolder, AnEndSignalDuringAReplacementLeavesNoCopy) {
  Folder("d", 0, 0755);
  Put(Path("d/buch.dat"), "alt", 0, 0644);
  std::string probe = PO_FILE_PROBE;
  char arg1[] = "replace-big";
  char arg2[] = "buch.dat";
  char arg3[] = "400";
  char* argv[] = {probe.data(), arg1, arg2, arg3, nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, Path("d").c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, probe.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  const auto limit = steady_clock::now() + std::chrono::seconds(30);
  bool copy_seen = false;
  while (!copy_seen && steady_clock::now() < limit) {
    for (const std::string& name : Names("d")) {
      if (name.rfind(".buch.dat.", 0) == 0) copy_seen = true;
    }
  }
  ASSERT_TRUE(copy_seen);
  ::kill(pid, SIGTERM);
  const int code = WaitFor(pid);
  EXPECT_TRUE(code == 128 + SIGTERM || code == 0) << code;
  EXPECT_EQ(Names("d"), std::vector<std::string>{"buch.dat"});
  EXPECT_EQ(StatOf(Path("d/buch.dat")).st_size, 3);  // "alt"
}

}  // namespace
}  // namespace platform
