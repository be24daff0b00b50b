// A disk that keeps its files in memory, for tests: folders and regular
// files (no links), permission bits checked for its one user, who is not
// the superuser, so a file without read access cannot be read whoever runs
// the test.  Faults can be set up that a real disk gives only with special
// rights or hardware: a full disk, writes cut short, a read-only disk, and
// an error for chosen operations on one path.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "machine/disk.h"

namespace platform {

class MemoryDisk final : public Disk {
 public:
  MemoryDisk();

  // ---- Setting up (no permission checks, no faults) ----
  void MakeDirectories(const std::string& path, unsigned mode = 0755);
  void PutFile(const std::string& path, const std::string& bytes, unsigned mode = 0644);
  bool Exists(const std::string& path) const;
  std::string Contents(const std::string& path) const;  // empty when missing
  void SetMode(const std::string& path, unsigned mode);
  // The process of that number has ended (ProcessGone).
  void EndProcess(unsigned long id) { gone_.push_back(id); }
  std::vector<std::string> Names(const std::string& directory) const;  // sorted

  // ---- Faults ----
  // The bytes all files together may hold; a write beyond it writes what
  // fits, and the next one fails with ENOSPC.  Negative: no limit.
  void SetCapacity(std::int64_t bytes) { capacity_ = bytes; }
  std::int64_t Used() const;
  // Each single write moves at most this many bytes (0: no limit).
  void SetShortWrites(std::size_t bytes) { short_writes_ = bytes; }
  // Every change fails with EROFS.
  void SetReadOnly(bool read_only) { read_only_ = read_only; }
  enum class Op { kOpen, kRead, kWrite, kTruncate, kSync, kClose, kRename, kRemove, kLock };
  // Operation op on the file at path (its current name, or the name it was
  // opened by) fails with errno_value from now on.
  void Fail(Op op, const std::string& path, int errno_value);

  // ---- Disk ----
  int Open(const std::string& path, unsigned flags, unsigned mode, int& handle) override;
  int Close(int handle) override;
  int Read(int handle, void* data, std::size_t len, std::size_t& done) override;
  int Write(int handle, const void* data, std::size_t len, std::size_t& done) override;
  int ReadAt(int handle, void* data, std::size_t len, std::int64_t at, std::size_t& done) override;
  int WriteAt(int handle, const void* data, std::size_t len, std::int64_t at, std::size_t& done) override;
  int SeekTo(int handle, std::int64_t at) override;
  int Truncate(int handle, std::int64_t length) override;
  int Sync(int handle) override;
  int Info(int handle, NodeInfo& info) override;
  int Lock(int handle) override;
  int TryLock(int handle) override { return Lock(handle); }  // one program: never held by another
  int Unlock(int handle) override;
  bool EndAsked() override { return false; }
  int ChangeModeOf(int handle, unsigned mode) override;
  int ChangeOwnerOf(int handle, unsigned owner, unsigned group) override;
  int OpenAt(int folder, const std::string& name, unsigned flags, unsigned mode, int& handle) override;
  int InfoAt(int folder, const std::string& name, NodeInfo& info) override;
  int ReadLinkAt(int folder, const std::string& name, NodeInfo& link, std::string& target) override;
  int ListAt(int folder, std::vector<std::string>& names) override;
  int RenameAt(int folder, const std::string& from, const std::string& to) override;
  int RemoveAt(int folder, const std::string& name) override;
  int CopyAccessLists(int from, int to) override;
  int InfoOf(const std::string& path, bool follow_links, NodeInfo& info) override;
  int ListDirectory(const std::string& path, std::vector<std::string>& names) override;
  int MayWrite(const std::string& path) override;
  int Rename(const std::string& from, const std::string& to) override;
  int Remove(const std::string& path) override;
  int ChangeMode(const std::string& path, unsigned mode) override;
  int RealPath(const std::string& path, std::string& resolved) override;
  unsigned UserId() override { return kUser; }
  unsigned CreationMask() override { return 022; }
  unsigned long UniqueNumber() override { return ++unique_; }
  unsigned long ProcessId() override { return kProcessId; }
  bool ProcessGone(unsigned long id) override;
  int StartPrinter(int& handle) override;  // no spooler here: EIO
  int WriteToPrinter(int handle, const char* data, std::size_t len, const PrinterWatch& watch) override;
  int EndPrinter(int handle, const PrinterWatch& watch) override;

  static constexpr unsigned kUser = 1000;
  static constexpr unsigned long kProcessId = 4242;

 private:
  struct Node {
    bool directory = false;
    bool null_device = false;  // /dev/null: takes every write, reads nothing
    std::string bytes;
    unsigned mode = 0644;
    unsigned owner = kUser;
    unsigned group = kUser;
    std::uint64_t inode = 0;
  };
  struct Handle {
    std::shared_ptr<Node> node;
    std::string path;
    bool read = false;
    bool write = false;
    bool append = false;
    std::int64_t position = 0;
  };

  static NodeKind KindOf(const Node& node);
  static std::string Normal(const std::string& path);
  static std::string Parent(const std::string& normal);
  std::shared_ptr<Node> Find(const std::string& normal) const;
  int Injected(Op op, const std::string& path) const;
  int Lookup(int handle, Handle*& h);
  // The path of name inside the folder held by handle folder.
  int PathAt(int folder, const std::string& name, std::string& path);
  // The parent folder of a name, for a change of its entries: ENOENT,
  // ENOTDIR or EACCES when the entry cannot be made or taken away.
  int MayChangeEntriesOf(const std::string& normal) const;
  int Store(Node& node, std::int64_t at, const char* data, std::size_t len, std::size_t& done);

  std::map<std::string, std::shared_ptr<Node>> nodes_;
  std::map<int, Handle> handles_;
  int next_handle_ = 3;
  std::uint64_t next_inode_ = 1;
  unsigned long unique_ = 0;
  std::int64_t capacity_ = -1;
  std::size_t short_writes_ = 0;
  bool read_only_ = false;
  struct Fault {
    Op op;
    std::string path;
    int errno_value;
  };
  std::vector<Fault> faults_;
  std::vector<unsigned long> gone_;
};

}  // namespace platform
