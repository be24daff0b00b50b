#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <map>
#include <set>
#include <string_view>
#include <vector>

#include "machine/disk.h"
#include "host/signals.h"
#include "host/posix_disk.h"

extern char** environ;

namespace platform {

namespace {

NodeInfo InfoFrom(const struct stat& st) {
  NodeInfo info;
  info.kind = S_ISREG(st.st_mode)   ? NodeKind::kRegular
              : S_ISDIR(st.st_mode) ? NodeKind::kDirectory
              : S_ISLNK(st.st_mode) ? NodeKind::kLink
                                    : NodeKind::kOther;
  info.size = static_cast<std::int64_t>(st.st_size);
  info.device = static_cast<std::uint64_t>(st.st_dev);
  info.inode = static_cast<std::uint64_t>(st.st_ino);
  info.mode = st.st_mode & 07777;
  info.owner = st.st_uid;
  info.group = st.st_gid;
  info.links = static_cast<unsigned>(st.st_nlink);
  if (S_ISCHR(st.st_mode)) info.device_number = static_cast<std::uint64_t>(st.st_rdev);
  return info;
}

int HostFlags(unsigned flags) {
  int f = (flags & kOpenReadWrite) == kOpenReadWrite ? O_RDWR
          : (flags & kOpenWrite) != 0                ? O_WRONLY
                                                     : O_RDONLY;
  if ((flags & kOpenCreate) != 0) f |= O_CREAT;
  if ((flags & kOpenTruncate) != 0) f |= O_TRUNC;
  if ((flags & kOpenAppend) != 0) f |= O_APPEND;
  if ((flags & kOpenExclusive) != 0) f |= O_EXCL;
  if ((flags & kOpenNoFollow) != 0) f |= O_NOFOLLOW;
  if ((flags & kOpenDirectory) != 0) f |= O_DIRECTORY;
  if ((flags & kOpenNonBlock) != 0) f |= O_NONBLOCK;
  if ((flags & kOpenFolder) != 0) f = O_PATH | O_DIRECTORY;
  return f | O_CLOEXEC | O_NOCTTY;
}

// A spooler that has gone away must not kill the program with SIGPIPE: the
// signal is held back while the pipe is written, and one that this write
// raised is taken away again before the mask is put back.
class SigpipeHeld {
 public:
  SigpipeHeld() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &set_, &old_);
  }
  ~SigpipeHeld() {
    if (!was_pending_) {
      sigset_t pending;
      sigemptyset(&pending);
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE) == 1) {
        timespec none{0, 0};
        sigtimedwait(&set_, nullptr, &none);
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeHeld(const SigpipeHeld&) = delete;
  SigpipeHeld& operator=(const SigpipeHeld&) = delete;

 private:
  sigset_t set_;
  sigset_t old_;
  bool was_pending_ = false;
};

// The spooler program: `lp` in a directory of PATH (only absolute ones, so
// the current directory never supplies it).
std::string FindSpooler() {
  const char* env = std::getenv("PATH");
  std::string_view path = env != nullptr ? env : "/usr/bin:/bin";
  while (!path.empty()) {
    std::size_t colon = path.find(':');
    std::string_view dir = path.substr(0, colon);
    path = colon == std::string_view::npos ? std::string_view() : path.substr(colon + 1);
    if (dir.empty() || dir[0] != '/') continue;
    std::string candidate = std::string(dir) + (dir.back() == '/' ? "lp" : "/lp");
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return {};
}

// ---- The print spooler's process ----------------------------------------------

std::int64_t MonotonicMs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

struct Spooler {
  pid_t pid = -1;
  int pidfd = -1;  // readable once the spooler has ended; -1 where the kernel has none
  bool given_up = false;
};

// The spooler has ended (it is not reaped by looking).
bool SpoolerEnded(const Spooler& s) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(s.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
         info.si_pid != 0;
}

// Waits until fd has `events`, the watch gives up (ECANCELED; an end
// signal too) or deadline_ms passes (ETIMEDOUT).  Without a descriptor it
// comes back after a short look, for the caller to test the spooler again.
int WaitForSpooler(int fd, short events, const PrinterWatch& watch, std::int64_t deadline_ms) {
  for (;;) {
    int look_again_ms = -1;
    if (EndSignalPending() || (watch.give_up && watch.give_up(look_again_ms))) return ECANCELED;
    const std::int64_t now = MonotonicMs();
    if (now >= deadline_ms) return ETIMEDOUT;
    std::int64_t wait_ms = deadline_ms - now;
    if (look_again_ms >= 0) wait_ms = std::min<std::int64_t>(wait_ms, look_again_ms);
    if (fd < 0) wait_ms = std::min<std::int64_t>(wait_ms, 20);
    pollfd fds[18];
    nfds_t n = 0;
    if (fd >= 0) fds[n++] = pollfd{fd, events, 0};
    for (int input : watch.input_fds) {
      if (input >= 0 && n < 17) fds[n++] = pollfd{input, POLLIN, 0};
    }
    const int wake = SignalWakeFd();
    if (wake >= 0) fds[n++] = pollfd{wake, POLLIN, 0};
    const timespec limit{static_cast<time_t>(wait_ms / 1000), static_cast<long>(wait_ms % 1000) * 1000000};
    const int ready = ::ppoll(fds, n, &limit, nullptr);
    if (ready > 0 && wake >= 0 && (fds[n - 1].revents & POLLIN) != 0) DrainSignalWake();
    if (fd >= 0 && ready > 0 && fds[0].revents != 0) return 0;
    if (fd < 0 && ready == 0) return 0;
  }
}

// Ends a spooler that is given up, and its group (an `lp` script's own
// children), then reaps it.  SIGTERM first lets a real spooler drop the
// job cleanly; what does not end in a second is killed.
void EndSpooler(Spooler& s) {
  ::kill(-s.pid, SIGTERM);
  const std::int64_t deadline = MonotonicMs() + 1000;
  while (!SpoolerEnded(s) && MonotonicMs() < deadline) {
    pollfd p{s.pidfd, POLLIN, 0};
    if (s.pidfd >= 0) {
      ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(1, deadline - MonotonicMs())));
    } else {
      ::usleep(10000);
    }
  }
  // Before the reaping, while its process number still names the group.
  ::kill(-s.pid, SIGKILL);
  int status = 0;
  while (::waitpid(s.pid, &status, 0) < 0 && errno == EINTR) {
  }
  s.given_up = true;
}

class HostDisk final : public Disk {
 public:
  int Open(const std::string& path, unsigned flags, unsigned mode, int& handle) override {
    return OpenWatchingEnd(flags, handle, [&](int host_flags) {
      return ::open(path.c_str(), host_flags, static_cast<mode_t>(mode));
    }, [&](struct stat& st) { return ::stat(path.c_str(), &st); });
  }
  int OpenAt(int folder, const std::string& name, unsigned flags, unsigned mode, int& handle) override {
    return OpenWatchingEnd(flags, handle, [&](int host_flags) {
      return ::openat(folder, name.c_str(), host_flags, static_cast<mode_t>(mode));
    }, [&](struct stat& st) { return ::fstatat(folder, name.c_str(), &st, 0); });
  }
  int InfoAt(int folder, const std::string& name, NodeInfo& info) override {
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    info = InfoFrom(st);
    return 0;
  }
  int ReadLinkAt(int folder, const std::string& name, NodeInfo& link, std::string& target) override {
    // A handle on the link itself: its owner and its text come from the
    // same link even while another program puts a new one under the name.
    const int fd = ::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat st {};
    int err = ::fstat(fd, &st) != 0 ? errno : 0;
    if (err == 0 && !S_ISLNK(st.st_mode)) err = EINVAL;
    if (err == 0) {
      link = InfoFrom(st);
      char buffer[PATH_MAX];
      const ssize_t n = ::readlinkat(fd, "", buffer, sizeof buffer);
      if (n < 0) err = errno;
      else if (static_cast<std::size_t>(n) >= sizeof buffer) err = ENAMETOOLONG;
      else target.assign(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return err;
  }
  int ListAt(int folder, std::vector<std::string>& names) override {
    names.clear();
    const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    DIR* d = ::fdopendir(fd);
    if (d == nullptr) {
      const int err = errno;
      ::close(fd);
      return err;
    }
    while (dirent* e = ::readdir(d)) names.emplace_back(e->d_name);
    ::closedir(d);
    return 0;
  }
  int RenameAt(int folder, const std::string& from, const std::string& to) override {
    return ::renameat(folder, from.c_str(), folder, to.c_str()) != 0 ? errno : 0;
  }
  int RemoveAt(int folder, const std::string& name) override {
    return ::unlinkat(folder, name.c_str(), 0) != 0 ? errno : 0;
  }
  int CopyAccessLists(int from, int to) override {
    for (const char* list : {"system.posix_acl_access", "system.posix_acl_default"}) {
      std::vector<char> value(256);
      ssize_t n;
      for (;;) {
        n = ::fgetxattr(from, list, value.data(), value.size());
        if (n >= 0 || errno != ERANGE || value.size() > 65536) break;
        value.resize(value.size() * 4);
      }
      if (n < 0) {
        // None kept for this file, or none on this file system.
        if (errno == ENODATA || errno == ENOTSUP) continue;
        return errno;
      }
      if (::fsetxattr(to, list, value.data(), static_cast<std::size_t>(n), 0) != 0) return errno;
    }
    return 0;
  }
  int Close(int handle) override {
    waiting_.erase(handle);
    return ::close(handle) != 0 ? errno : 0;
  }

  int Read(int handle, void* data, std::size_t len, std::size_t& done) override {
    done = 0;
    for (;;) {
      if (int e = EndOfStream(handle); e != 0) return e;
      ssize_t n = ::read(handle, data, len);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN && waiting_.contains(handle)) {
        if (int e = AwaitFd(handle, POLLIN, -1); e != 0) return e;
        continue;
      }
      if (n < 0) return errno;
      done = static_cast<std::size_t>(n);
      return 0;
    }
  }
  int Write(int handle, const void* data, std::size_t len, std::size_t& done) override {
    done = 0;
    for (;;) {
      ssize_t n = ::write(handle, data, len);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN && waiting_.contains(handle)) {
        if (int e = AwaitFd(handle, POLLOUT, -1); e != 0) return e;
        continue;
      }
      if (n < 0) return errno;
      done = static_cast<std::size_t>(n);
      return 0;
    }
  }
  int ReadAt(int handle, void* data, std::size_t len, std::int64_t at, std::size_t& done) override {
    done = 0;
    for (;;) {
      ssize_t n = ::pread(handle, data, len, static_cast<off_t>(at));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      done = static_cast<std::size_t>(n);
      return 0;
    }
  }
  int WriteAt(int handle, const void* data, std::size_t len, std::int64_t at,
              std::size_t& done) override {
    done = 0;
    for (;;) {
      ssize_t n = ::pwrite(handle, data, len, static_cast<off_t>(at));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      done = static_cast<std::size_t>(n);
      return 0;
    }
  }
  int SeekTo(int handle, std::int64_t at) override {
    return ::lseek(handle, static_cast<off_t>(at), SEEK_SET) < 0 ? errno : 0;
  }
  int Truncate(int handle, std::int64_t length) override {
    return ::ftruncate(handle, static_cast<off_t>(length)) != 0 ? errno : 0;
  }
  int Sync(int handle) override { return ::fsync(handle) != 0 ? errno : 0; }
  int Info(int handle, NodeInfo& info) override {
    struct stat st {};
    if (::fstat(handle, &st) != 0) return errno;
    info = InfoFrom(st);
    return 0;
  }
  int Lock(int handle) override {
    // Held by the open file, not the process: closing another descriptor
    // of the same file must not drop it.  Tried again after each short
    // pause rather than waited for in the kernel, where an end signal that
    // came just before the wait would not end it.
    for (;;) {
      const int e = TryLock(handle);
      if (e != EAGAIN) return e;
      if (PauseUnlessEnd(kLockRetryMs)) return EINTR;
    }
  }
  int TryLock(int handle) override {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    if (::fcntl(handle, F_OFD_SETLK, &fl) == 0) return 0;
    return errno == EACCES ? EAGAIN : errno;
  }
  bool EndAsked() override { return EndSignalPending(); }
  int Unlock(int handle) override {
    struct flock fl {};
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    return ::fcntl(handle, F_OFD_SETLK, &fl) != 0 ? errno : 0;
  }
  int ChangeModeOf(int handle, unsigned mode) override {
    return ::fchmod(handle, static_cast<mode_t>(mode)) != 0 ? errno : 0;
  }
  int ChangeOwnerOf(int handle, unsigned owner, unsigned group) override {
    return ::fchown(handle, owner == kKeepId ? static_cast<uid_t>(-1) : owner,
                    group == kKeepId ? static_cast<gid_t>(-1) : group) != 0
               ? errno
               : 0;
  }

  int InfoOf(const std::string& path, bool follow_links, NodeInfo& info) override {
    struct stat st {};
    if ((follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return errno;
    info = InfoFrom(st);
    return 0;
  }
  int ListDirectory(const std::string& path, std::vector<std::string>& names) override {
    names.clear();
    DIR* d = ::opendir(path.empty() ? "." : path.c_str());
    if (d == nullptr) return errno;
    while (dirent* e = ::readdir(d)) names.emplace_back(e->d_name);
    ::closedir(d);
    return 0;
  }
  int MayWrite(const std::string& path) override {
    return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 ? errno : 0;
  }
  int Rename(const std::string& from, const std::string& to) override {
    return ::rename(from.c_str(), to.c_str()) != 0 ? errno : 0;
  }
  int Remove(const std::string& path) override { return ::unlink(path.c_str()) != 0 ? errno : 0; }
  int ChangeMode(const std::string& path, unsigned mode) override {
    return ::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0 ? errno : 0;
  }
  int RealPath(const std::string& path, std::string& resolved) override {
    char buffer[PATH_MAX];
    if (::realpath(path.c_str(), buffer) == nullptr) return errno;
    resolved = buffer;
    return 0;
  }

  unsigned UserId() override { return ::geteuid(); }
  unsigned CreationMask() override {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
  }
  unsigned long UniqueNumber() override {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<unsigned long>(now.tv_nsec) ^ (static_cast<unsigned long>(::getpid()) << 20);
  }

  unsigned long ProcessId() override { return static_cast<unsigned long>(::getpid()); }
  bool ProcessGone(unsigned long id) override {
    if (id == 0 || id > static_cast<unsigned long>(INT_MAX)) return false;
    return ::kill(static_cast<pid_t>(id), 0) != 0 && errno == ESRCH;
  }

  int StartPrinter(int& handle) override {
    handle = -1;
    std::string spooler = FindSpooler();
    if (spooler.empty()) return EIO;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
    // The program's end is written without waiting, so a spooler that
    // stops reading cannot hold the program in a write.
    ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);

    // The spooler reads the listing from its standard input; its messages
    // ("request id is ...") must not land on the program's screen.  Fixed
    // arguments, no shell.  LPT2 and LPT3 go to the default printer as well:
    // the spooler's destination names are not the DOS port names.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // Its own process group: Ctrl-C at the terminal is the program's
    // Ctrl-Break, which closes the printer properly; it must not kill the job.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                                       POSIX_SPAWN_SETPGROUP));
    char arg0[] = "lp";
    char* argv[] = {arg0, nullptr};
    pid_t pid = -1;
    int rc = posix_spawn(&pid, spooler.c_str(), &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(fds[0]);
    if (rc != 0) {
      ::close(fds[1]);
      return EIO;
    }
    handle = fds[1];
    Spooler& started = spoolers_[handle];
    started.pid = pid;
    started.pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));  // close-on-exec by itself
    return 0;
  }
  int WriteToPrinter(int handle, const char* data, std::size_t len, const PrinterWatch& watch) override {
    auto it = spoolers_.find(handle);
    if (it == spoolers_.end()) return EBADF;
    Spooler& spooler = it->second;
    if (spooler.given_up) return EPIPE;
    SigpipeHeld held;
    // The limit counts from the last byte the spooler took: a slow one
    // that keeps reading is no hanging one.
    std::int64_t deadline = MonotonicMs() + watch.limit_ms;
    while (len > 0) {
      ssize_t n = ::write(handle, data, len);
      if (n > 0) {
        data += n;
        len -= static_cast<std::size_t>(n);
        deadline = MonotonicMs() + watch.limit_ms;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN) return errno;  // EPIPE: the spooler has gone
      if (int e = WaitForSpooler(handle, POLLOUT, watch, deadline); e != 0) {
        EndSpooler(spooler);
        return e;
      }
    }
    return 0;
  }
  int EndPrinter(int handle, const PrinterWatch& watch) override {
    int e = ::close(handle) != 0 && errno != EINTR ? errno : 0;
    auto it = spoolers_.find(handle);
    if (it == spoolers_.end()) return EBADF;
    Spooler spooler = it->second;
    spoolers_.erase(it);
    bool took_job = false;
    if (!spooler.given_up) {
      const std::int64_t deadline = MonotonicMs() + watch.limit_ms;
      int waited = 0;
      while (waited == 0 && !SpoolerEnded(spooler)) waited = WaitForSpooler(spooler.pidfd, POLLIN, watch, deadline);
      if (waited != 0) {
        EndSpooler(spooler);
        e = waited;
      } else {
        int status = 0;
        pid_t r;
        do {
          r = ::waitpid(spooler.pid, &status, 0);
        } while (r < 0 && errno == EINTR);
        took_job = r == spooler.pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
      }
    }
    if (spooler.pidfd >= 0) ::close(spooler.pidfd);
    // A spooler that refused the job (no printer set up) is a device fault.
    if (!took_job) return e != 0 ? e : EIO;
    return e;
  }

 private:
  static constexpr int kLockRetryMs = 5;
  static constexpr int kPartnerRetryMs = 20;

  // Opens as open(2) would, but a FIFO or a device never makes the open
  // wait where an end signal cannot reach it: it is opened without waiting
  // and then waited for beside the signals' wake-up (a FIFO read: until a
  // writer has written or gone; a FIFO written: until a reader opens).
  // Its reads and writes wait the same way (waiting_).  A regular file is
  // left as open(2) leaves it.
  template <typename OpenFn, typename StatFn>
  int OpenWatchingEnd(unsigned flags, int& handle, OpenFn open_with, StatFn stat_name) {
    const bool watch = (flags & (kOpenNonBlock | kOpenFolder | kOpenDirectory)) == 0;
    const int host_flags = HostFlags(flags) | (watch ? O_NONBLOCK : 0);
    for (;;) {
      handle = open_with(host_flags);
      if (handle >= 0) break;
      const int error = errno;
      if (error == EINTR) {
        if (EndStopsWaits()) return EINTR;
        continue;
      }
      struct stat st {};
      if (error == ENXIO && watch && (flags & kOpenWrite) != 0 && stat_name(st) == 0 && S_ISFIFO(st.st_mode)) {
        // A FIFO nobody reads yet: there is nothing to poll for a reader.
        if (PauseUnlessEnd(kPartnerRetryMs)) return EINTR;
        continue;
      }
      return error;
    }
    if (!watch) return 0;
    struct stat st {};
    if (::fstat(handle, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISSOCK(st.st_mode))) {
      waiting_.insert(handle);
      if (S_ISFIFO(st.st_mode) && (flags & kOpenReadWrite) == kOpenRead) {
        if (int e = AwaitFd(handle, POLLIN, -1); e != 0) {
          Close(handle);
          handle = -1;
          return e;
        }
      }
      return 0;
    }
    // A regular file (or a folder) reads and writes as it always did.
    if (const int fl = ::fcntl(handle, F_GETFL); fl >= 0) ::fcntl(handle, F_SETFL, fl & ~O_NONBLOCK);
    return 0;
  }

  // A stream (FIFO, device) read without end, /dev/zero as the settings:
  // the end signal stops it between two reads.
  int EndOfStream(int handle) const { return waiting_.contains(handle) && EndStopsWaits() ? EINTR : 0; }

  std::map<int, Spooler> spoolers_;
  std::set<int> waiting_;
};

}  // namespace

Disk& PosixDisk() {
  static HostDisk disk;
  return disk;
}

}  // namespace platform
