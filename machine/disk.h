// The disk under the DOS-style file services: small operations on host
// paths and open handles, each returning 0 or an errno value (from
// <cerrno>), so that the services above turn it into a DOS error number the
// same way whichever disk they stand on.  PosixDisk (host/posix_disk.h) is the host's;
// the tests may use MemoryDisk, which keeps its files in memory and can be made to fail.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// How a file is opened; combine with |.
enum OpenFlag : unsigned {
  kOpenRead = 1,
  kOpenWrite = 2,
  kOpenReadWrite = kOpenRead | kOpenWrite,
  kOpenCreate = 4,
  kOpenTruncate = 8,
  kOpenAppend = 16,
  kOpenExclusive = 32,   // with kOpenCreate: fails (EEXIST) when the name is taken
  kOpenNoFollow = 64,    // a symbolic link under the name is not followed
  kOpenDirectory = 128,  // the name must be a directory
  kOpenNonBlock = 256,   // a FIFO or a device under the name does not make the open wait
  kOpenFolder = 512,     // a folder held for the names in it only (OpenAt, InfoAt, ...):
                         // it needs no read access and cannot be read
};

enum class NodeKind { kRegular, kDirectory, kLink, kOther };

struct NodeInfo {
  NodeKind kind = NodeKind::kOther;
  std::int64_t size = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  unsigned mode = 0;  // permission bits, 07777
  unsigned owner = 0;
  unsigned group = 0;
  unsigned links = 1;  // names (hard links) the file has
  // The device a character device node stands for (0 for every other
  // file): two nodes of one serial line are one line.
  std::uint64_t device_number = 0;
};

inline constexpr unsigned kKeepId = ~0u;  // ChangeOwnerOf: leave this id as it is

// How long the print spooler may take no byte of the listing, or take to
// end once it has the whole listing, before it is given up: ended, reaped
// and counted as a printer that failed.  A spooler that hangs (no printer
// service, a queue that never answers) thus holds the program up for this
// long at most.
inline constexpr int kSpoolerLimitSeconds = 30;

// What a wait for the print spooler watches besides the spooler itself:
// the program's input, so that the user can give the listing up.
struct PrinterWatch {
  std::vector<int> input_fds;  // a wake when input comes here
  // Asked before the wait and after every wake: true gives the spooler up
  // (ESC, the program is to end).  look_again_ms (-1 when only input
  // matters) asks for another look that soon without any input.
  std::function<bool(int& look_again_ms)> give_up;
  int limit_ms = kSpoolerLimitSeconds * 1000;
};

class Disk {
 public:
  virtual ~Disk() = default;

  virtual int Open(const std::string& path, unsigned flags, unsigned mode, int& handle) = 0;
  virtual int Close(int handle) = 0;
  // One transfer each; `done` may be short of len (0 at the end of a file).
  virtual int Read(int handle, void* data, std::size_t len, std::size_t& done) = 0;
  virtual int Write(int handle, const void* data, std::size_t len, std::size_t& done) = 0;
  virtual int ReadAt(int handle, void* data, std::size_t len, std::int64_t at, std::size_t& done) = 0;
  virtual int WriteAt(int handle, const void* data, std::size_t len, std::int64_t at, std::size_t& done) = 0;
  virtual int SeekTo(int handle, std::int64_t at) = 0;
  virtual int Truncate(int handle, std::int64_t length) = 0;
  virtual int Sync(int handle) = 0;
  virtual int Info(int handle, NodeInfo& info) = 0;
  // An exclusive advisory lock held by the open handle; waits while another
  // holds it, and gives EINTR when the program is to end meanwhile (an end
  // signal came; other signals do not stop the wait).
  virtual int Lock(int handle) = 0;
  // The same lock without waiting: EAGAIN while another holds it.
  virtual int TryLock(int handle) = 0;
  // The program is to end (an end signal came): long work on files stops.
  virtual bool EndAsked() = 0;
  virtual int Unlock(int handle) = 0;
  virtual int ChangeModeOf(int handle, unsigned mode) = 0;
  virtual int ChangeOwnerOf(int handle, unsigned owner, unsigned group) = 0;

  // Names inside a folder held open (a handle opened with kOpenDirectory),
  // whatever becomes of the path it was opened by; an absolute name does not
  // depend on the folder.
  virtual int OpenAt(int folder, const std::string& name, unsigned flags, unsigned mode, int& handle) = 0;
  virtual int InfoAt(int folder, const std::string& name, NodeInfo& info) = 0;  // a link is described itself
  // The symbolic link under name, described and read in one step, so that
  // the link whose owner is checked is the link that is followed: EINVAL
  // when the name is no link.
  virtual int ReadLinkAt(int folder, const std::string& name, NodeInfo& link, std::string& target) = 0;
  virtual int ListAt(int folder, std::vector<std::string>& names) = 0;
  virtual int RenameAt(int folder, const std::string& from, const std::string& to) = 0;
  virtual int RemoveAt(int folder, const std::string& name) = 0;  // a file, not a directory
  // The access control lists (the access list and a folder's default list)
  // of one open file given to another; 0 where the file system keeps none.
  virtual int CopyAccessLists(int from, int to) = 0;

  // follow_links false: a symbolic link is described itself (kLink).
  virtual int InfoOf(const std::string& path, bool follow_links, NodeInfo& info) = 0;
  virtual int ListDirectory(const std::string& path, std::vector<std::string>& names) = 0;
  virtual int MayWrite(const std::string& path) = 0;  // as this user, 0 when allowed
  virtual int Rename(const std::string& from, const std::string& to) = 0;
  virtual int Remove(const std::string& path) = 0;  // a file, not a directory
  virtual int ChangeMode(const std::string& path, unsigned mode) = 0;
  virtual int RealPath(const std::string& path, std::string& resolved) = 0;

  virtual unsigned UserId() = 0;
  virtual unsigned CreationMask() = 0;  // the bits a new file's mode loses
  // A number that differs from call to call and from program to program,
  // for naming a private file.
  virtual unsigned long UniqueNumber() = 0;
  // This program's process number, and whether a process of that number is
  // gone, for files named after the program that writes them.
  virtual unsigned long ProcessId() = 0;
  virtual bool ProcessGone(unsigned long id) = 0;

  // The print spooler (`lp`), fed through handle until EndPrinter; EIO when
  // there is none or it cannot be started.  Writing to it never ends the
  // program when the spooler has gone away (EPIPE).  A spooler that takes
  // nothing for watch.limit_ms (ETIMEDOUT) or is given up by the watch
  // (ECANCELED) is ended and reaped; later writes fail at once.
  virtual int StartPrinter(int& handle) = 0;
  virtual int WriteToPrinter(int handle, const char* data, std::size_t len, const PrinterWatch& watch) = 0;
  // Closes the handle and waits for the spooler, as long as the watch
  // lets it: 0 when it took the job.  The spooler is reaped in any case.
  virtual int EndPrinter(int handle, const PrinterWatch& watch) = 0;
};

// Write all of data, asking the disk again for the rest of a write it cut
// short: the errno of the failure (EIO when it took nothing), or 0.
inline int WriteWhole(Disk& disk, int handle, const void* data, std::size_t len) {
  const auto* p = static_cast<const char*>(data);
  while (len > 0) {
    std::size_t n = 0;
    if (int err = disk.Write(handle, p, len, n); err != 0) return err;
    if (n == 0) return EIO;
    p += n;
    len -= n;
  }
  return 0;
}

// The same at a position, leaving the handle's own position alone.
inline int WriteWholeAt(Disk& disk, int handle, const void* data, std::size_t len, std::int64_t at) {
  const auto* p = static_cast<const char*>(data);
  while (len > 0) {
    std::size_t n = 0;
    if (int err = disk.WriteAt(handle, p, len, at, n); err != 0) return err;
    if (n == 0) return EIO;
    p += n;
    at += static_cast<std::int64_t>(n);
    len -= n;
  }
  return 0;
}

}  // namespace platform
