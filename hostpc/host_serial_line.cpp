#include "hostpc/host_serial_line.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <thread>

#include "host/signals.h"

namespace platform {

namespace {

struct StandardRate {
  std::int32_t rate;
  speed_t code;
};

constexpr StandardRate kStandardRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

// How often a drain looks whether the line has sent what it holds.
constexpr int kDrainLookMs = 5;

bool NoModemLines(int error) { return error == ENOTTY || error == EINVAL; }

// Lock files this process holds, removed at exit should a line never be
// closed (a program ended by a signal's default action is beyond help).
std::set<std::string>& HeldLocks() {
  static std::set<std::string>* held = [] {
    auto* set = new std::set<std::string>;
    std::atexit([] {
      for (const std::string& path : HeldLocks()) unlink(path.c_str());
    });
    return set;
  }();
  return *held;
}

enum class LockState { kGone, kStale, kHeld };

// kill(pid, 0): EPERM is a process of another user, alive.  ESRCH is none
// in our PID namespace; a process in another one (a container sharing the
// lock folder) cannot be told from a dead one, so such a lock is only
// taken for stale once the device's flock is ours.
bool ProcessLives(pid_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

// The PID a lock file names, 0 when it names none.  HDB UUCP writes ten
// characters of ASCII decimal and a line feed; the older binary form is
// the PID as a 4-byte integer.
long PidInLock(const char* text, ssize_t length) {
  const auto ascii = [&] {
    for (ssize_t i = 0; i < length; ++i) {
      const char c = text[i];
      if (!(c >= '0' && c <= '9') && c != ' ' && c != '\n') return false;
    }
    return true;
  };
  if (length == 4 && !ascii()) {
    std::int32_t pid = 0;
    std::memcpy(&pid, text, sizeof pid);
    return pid > 0 ? pid : 0;
  }
  char* end = nullptr;
  const long pid = std::strtol(text, &end, 10);
  if (end == text || pid <= 0 || pid > INT_MAX) return 0;
  return pid;
}

// Whether the lock file at path names a live process.  The lock folder is
// writable by everyone, so what lies there may be a trap or a prank: it is
// opened without following a link and without waiting for a writer.  A
// link, a FIFO, a directory, a file nobody can read or one that names no
// live process holds no lock: it is stale, and the device's own flock
// (which nobody can fake) decides whether the port is free.
LockState LockStateOf(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat st {};
  if (fd < 0) {
    return lstat(path.c_str(), &st) != 0 && errno == ENOENT ? LockState::kGone : LockState::kStale;
  }
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return LockState::kStale;
  }
  char text[32] = {};
  ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return LockState::kStale;
  const long pid = PidInLock(text, n);
  if (pid == 0) return LockState::kStale;
  return ProcessLives(static_cast<pid_t>(pid)) ? LockState::kHeld : LockState::kStale;
}

// Whether /proc/locks, read once, lists a flock on the device (its stat).
// False when the list cannot be read.
bool FlockListedOn(const struct stat& st) {
  const int fd = open("/proc/locks", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // Whole, then parsed: every read() of the list is a walk of its own, so
  // fewer and larger reads give others' locks fewer moments to come and go
  // between them.
  std::string list;
  char chunk[16384];
  for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    list.append(chunk, static_cast<std::size_t>(n));
  }
  close(fd);
  for (std::size_t at = 0; at < list.size();) {
    std::size_t end = list.find('\n', at);
    if (end == std::string::npos) end = list.size();
    const std::string line = list.substr(at, end - at);
    at = end + 1;
    // "12: FLOCK  ADVISORY  WRITE 4711 00:19:5 0 EOF"; a waiter's line has
    // "->" before its kind and holds nothing.
    char kind[16] = {};
    unsigned major_number = 0, minor_number = 0;
    unsigned long inode = 0;
    if (std::sscanf(line.c_str(), "%*[^:]: %15s %*s %*s %*d %x:%x:%lu", kind, &major_number, &minor_number,
                    &inode) == 4 &&
        std::strcmp(kind, "FLOCK") == 0 && major_number == major(st.st_dev) &&
        minor_number == minor(st.st_dev) && inode == st.st_ino) {
      return true;
    }
  }
  return false;
}

// Whether some process holds a flock on the device (its stat), read from
// /proc/locks without taking one (a flock taken even for a moment could
// refuse the holder's own next attempt).  The kernel walks the list anew
// for each read and counts its place by position, so a lock that others'
// locks ending meanwhile moved up can be missed: a list without the lock
// is read again before it is believed.  False when the list cannot be
// read: the caller then asks the device itself.
bool FlockHeldOn(const struct stat& st) {
  constexpr int kReadings = 3;
  for (int reading = 0; reading < kReadings; ++reading) {
    if (FlockListedOn(st)) return true;
  }
  return false;
}

// Creates the private file a lock is written in before it is linked into
// place: exclusively, never through a link, under a name nobody can guess
// (another user could otherwise plant a link there that makes a dialler run
// by root overwrite the link's target).  -1 when the folder takes no file.
int CreatePrivateFile(const std::string& directory, std::string& path) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::uint64_t secret = 0;
    if (getrandom(&secret, sizeof secret, 0) != static_cast<ssize_t>(sizeof secret)) {
      // Without the kernel's random numbers the name can be guessed, but
      // O_EXCL|O_NOFOLLOW still never write through a planted link.
      secret = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) +
               static_cast<std::uint64_t>(attempt);
    }
    char name[48];
    std::snprintf(name, sizeof name, "/LTMP.%d.%016llx", static_cast<int>(getpid()),
                  static_cast<unsigned long long>(secret));
    path = directory + name;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

std::string LockFileName(const std::string& device_path) {
  std::string name;
  const std::string dev = "/dev/";
  if (device_path.compare(0, dev.size(), dev) == 0) {
    name = device_path.substr(dev.size());
  } else {
    std::size_t slash = device_path.rfind('/');
    name = slash == std::string::npos ? device_path : device_path.substr(slash + 1);
  }
  for (char& c : name) {
    if (c == '/') c = '.';
  }
  return "LCK.." + name;
}

std::string HostLinePath(const std::string& program_path, int com) {
  std::string directory = ".";
  std::size_t slash = program_path.rfind('/');
  if (slash != std::string::npos) directory = slash == 0 ? "/" : program_path.substr(0, slash);
  const std::string wanted = "COM" + std::to_string(com);
  if (DIR* dir = opendir(directory.c_str())) {
    std::string found;
    while (dirent* entry = readdir(dir)) {
      if (strcasecmp(entry->d_name, wanted.c_str()) == 0) {
        found = entry->d_name;
        // The exact upper-case name wins over other spellings.
        if (found == wanted) break;
      }
    }
    closedir(dir);
    if (!found.empty()) return (directory == "/" ? "" : directory) + "/" + found;
  }
  return "/dev/ttyS" + std::to_string(com - 1);
}

HostSerialLine::HostSerialLine(std::string path, HostSerialLineOptions options)
    : path_(std::move(path)), options_(std::move(options)) {}

HostSerialLine::~HostSerialLine() {
  Close();
  EndRefusal();
}

namespace {

LineFailure FailureOf(int error) {
  switch (error) {
    case EBUSY:
    case EWOULDBLOCK:
      return LineFailure::kInUse;
    case ENOENT:
    case ENXIO:
    case ENODEV:
    case ENOTDIR:
    case ELOOP:
      return LineFailure::kMissing;
    case EACCES:
    case EPERM:
    case EROFS:
      return LineFailure::kNoPermission;
    default:
      return LineFailure::kOther;
  }
}

// Errors after which nothing will pass the descriptor again.
bool DeviceGone(int error) { return error == EIO || error == ENXIO || error == ENODEV; }

}  // namespace

// Whether what refused the device still holds.  A lock file is simply read
// again.  Another program's flock ends at its last close of the device,
// which the watch reports; the kernel's list of locks is read after such a
// close (at two asks: the close is reported a moment before its lock is
// gone), at the first ask after the refusal (a close before the watch was
// set), and every flock_recheck_ms besides.
bool HostSerialLine::StillRefused(const struct stat& st) {
  if (refusal_ == Refusal::kLockFile) {
    return LockStateOf(options_.lock_directory + "/" + LockFileName(refused_error_.device)) == LockState::kHeld;
  }
  if (close_watch_ < 0) return FlockHeldOn(st);
  alignas(inotify_event) char events[4096];
  ssize_t n;
  while ((n = read(close_watch_, events, sizeof events)) > 0) lock_list_readings_owed_ = 2;
  if (n == 0 || errno != EAGAIN) {
    // A watch that cannot be read says nothing more: the list is read at
    // every ask from now on.
    close(close_watch_);
    close_watch_ = -1;
    return FlockHeldOn(st);
  }
  const auto now = std::chrono::steady_clock::now();
  if (lock_list_readings_owed_ == 0 && now < next_lock_list_reading_) return true;
  if (lock_list_readings_owed_ > 0) --lock_list_readings_owed_;
  next_lock_list_reading_ = now + std::chrono::milliseconds(options_.flock_recheck_ms);
  return FlockHeldOn(st);
}

void HostSerialLine::WatchForClose(const std::string& device) {
  if (close_watch_ < 0) close_watch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (close_watch_ >= 0 &&
      inotify_add_watch(close_watch_, device.c_str(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE | IN_DONT_FOLLOW) < 0) {
    close(close_watch_);
    close_watch_ = -1;
  }
  lock_list_readings_owed_ = 1;
  next_lock_list_reading_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.flock_recheck_ms);
}

void HostSerialLine::EndRefusal() {
  refusal_ = Refusal::kNone;
  if (close_watch_ >= 0) close(close_watch_);
  close_watch_ = -1;
  lock_list_readings_owed_ = 0;
}

bool HostSerialLine::Fail(LineFailure kind, int error, const std::string& device) {
  open_error_ = LineOpenError{kind, device, std::strerror(error)};
  return false;
}

void HostSerialLine::NoteError(int error) {
  if (DeviceGone(error)) lost_ = true;
}

bool HostSerialLine::Open() {
  if (fd_ >= 0) return true;
  open_error_ = {};
  // A port found in use is asked again and again while a call waits for it
  // (once a second): as long as the path leads to the same device and what
  // refused it still holds, it is refused as before, without a lock file
  // made and the device opened each time.
  if (refusal_ != Refusal::kNone) {
    struct stat st {};
    if (stat(path_.c_str(), &st) == 0 && st.st_dev == refused_dev_ && st.st_ino == refused_ino_ &&
        StillRefused(st)) {
      open_error_ = refused_error_;
      return false;
    }
    EndRefusal();
  }
  char resolved[PATH_MAX];
  if (realpath(path_.c_str(), resolved) == nullptr) {
    const int error = errno;
    return Fail(FailureOf(error), error, path_);
  }
  const std::string device = resolved;

  const auto refused_by = [&](Refusal refusal) {
    struct stat st {};
    if (stat(device.c_str(), &st) == 0) {
      refusal_ = refusal;
      refused_dev_ = st.st_dev;
      refused_ino_ = st.st_ino;
      refused_error_ = open_error_;
      if (refusal == Refusal::kFlock) WatchForClose(device);
    }
    return false;
  };

  LockResult lock = AcquireLock(device, false);
  const auto locked_by_another = [&] {
    open_error_ = LineOpenError{LineFailure::kInUse, device,
                                "locked by another program (" + options_.lock_directory + "/" +
                                    LockFileName(device) + ")"};
    return refused_by(Refusal::kLockFile);
  };
  if (lock == LockResult::kInUse) return locked_by_another();
  int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    ReleaseLock();
    return Fail(FailureOf(error), error, device);
  }
  termios t{};
  // Only a terminal device is a serial line; another program holding the
  // device keeps its flock and we stay out.
  if (tcgetattr(fd, &t) != 0) {
    const int error = errno;
    close(fd);
    ReleaseLock();
    return Fail(LineFailure::kOther, error, device);
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    close(fd);
    ReleaseLock();
    if (error != EWOULDBLOCK) return Fail(LineFailure::kOther, error, device);
    Fail(LineFailure::kInUse, error, device);
    return refused_by(Refusal::kFlock);
  }
  if (lock == LockResult::kStale) {
    // The device is ours now: nobody who keeps it by its flock is left, so
    // the stale lock can go and ours take its place.
    lock = AcquireLock(device, true);
    if (lock == LockResult::kInUse) {
      close(fd);
      return locked_by_another();
    }
  }
  ioctl(fd, TIOCEXCL);
  cfmakeraw(&t);
  // CLOCAL: a carrier drop neither hangs up the descriptor nor raises
  // SIGHUP.  HUPCL: when the device is let go, DTR drops, so a dialler that
  // ends in the middle of a call (a signal, a crash, even a kill) leaves the
  // modem on hook; after a normal call the dialogue has hung up already and
  // the drop changes nothing.  No CRTSCTS: the program honours CTS itself,
  // and a kernel stalled on CTS would block.
  t.c_cflag |= CLOCAL | CREAD | HUPCL;
  t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  tcsetattr(fd, TCSANOW, &t);
  fd_ = fd;
  lost_ = false;
  int bits = 0;
  modem_lines_ = !(ioctl(fd_, TIOCMGET, &bits) != 0 && NoModemLines(errno));
  if (line_set_) ApplyLineSettings();
  return true;
}

void HostSerialLine::Close() {
  if (fd_ < 0) return;
  // Unsent output is given a moment to go out; close() itself would wait
  // up to the driver's closing_wait (30 s) for a line stalled by flow control.
  const auto give_up = std::chrono::steady_clock::now() +
                       std::chrono::milliseconds(options_.close_drain_ms);
  while (OutputPending() > 0 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (OutputPending() > 0) tcflush(fd_, TCOFLUSH);
  ioctl(fd_, TIOCNXCL);
  close(fd_);
  fd_ = -1;
  lost_ = false;
  ReleaseLock();
}

void HostSerialLine::Tick() {
  if (fd_ < 0 || lost_) return;
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
    // Bytes that came before the hang-up are still read first.
    if (!(p.revents & POLLIN) || BytesWaiting() == 0) lost_ = true;
  }
}

bool HostSerialLine::Lost() {
  Tick();
  return lost_;
}

HostSerialLine::LockResult HostSerialLine::AcquireLock(const std::string& device, bool device_held) {
  const std::string lock = options_.lock_directory + "/" + LockFileName(device);
  char content[16];
  std::snprintf(content, sizeof content, "%10d\n", static_cast<int>(getpid()));
  // Written under a private name and linked into place, so nobody ever
  // reads a half-written lock.
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::string temporary;
    const int fd = CreatePrivateFile(options_.lock_directory, temporary);
    if (fd < 0) return LockResult::kSkipped;  // no lock directory we may write
    const ssize_t length = 11;
    const bool written = write(fd, content, length) == length;
    close(fd);
    if (!written) {
      unlink(temporary.c_str());
      return LockResult::kSkipped;
    }
    const int linked = link(temporary.c_str(), lock.c_str());
    const int link_error = errno;
    unlink(temporary.c_str());
    if (linked == 0) {
      lock_file_ = lock;
      HeldLocks().insert(lock);
      return LockResult::kHeld;
    }
    if (link_error != EEXIST) return LockResult::kSkipped;
    switch (LockStateOf(lock)) {
      case LockState::kHeld: return LockResult::kInUse;
      case LockState::kGone: break;  // let go meanwhile: try again
      case LockState::kStale:
        if (!device_held) return LockResult::kStale;
        // unlink removes a link itself, never what it points to.
        if (unlink(lock.c_str()) != 0 && errno != ENOENT) {
          // Another user's file in the sticky lock folder, or a directory:
          // the flock and TIOCEXCL on the device keep the port ours all
          // the same.
          NoteStaleLock(lock, errno, device);
          return LockResult::kSkipped;
        }
        break;
    }
  }
  return LockResult::kInUse;
}

void HostSerialLine::NoteStaleLock(const std::string& lock, int error, const std::string& device) {
  if (stale_lock_noted_ || !options_.notice) return;
  stale_lock_noted_ = true;
  options_.notice("Sperrdatei " + lock + " nennt keinen laufenden Prozess, ist aber nicht zu entfernen (" +
                  std::strerror(error) + "); " + device + " wird ohne sie benutzt");
}

void HostSerialLine::ReleaseLock() {
  if (lock_file_.empty()) return;
  unlink(lock_file_.c_str());
  HeldLocks().erase(lock_file_);
  lock_file_.clear();
}

void HostSerialLine::SetLine(std::int32_t rate, int data_bits, char parity, int stop_bits) {
  if (rate > 0) rate_ = rate;
  data_bits_ = data_bits;
  parity_ = parity;
  stop_bits_ = stop_bits;
  line_set_ = true;
  if (fd_ >= 0) ApplyLineSettings();
}

void HostSerialLine::ApplyLineSettings() {
  termios t{};
  if (tcgetattr(fd_, &t) != 0) return;
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB);
  switch (data_bits_) {
    case 5: t.c_cflag |= CS5; break;
    case 6: t.c_cflag |= CS6; break;
    case 7: t.c_cflag |= CS7; break;
    default: t.c_cflag |= CS8; break;
  }
  if (parity_ == 'E' || parity_ == 'O') t.c_cflag |= PARENB;
  if (parity_ == 'O') t.c_cflag |= PARODD;
  if (stop_bits_ == 2) t.c_cflag |= CSTOPB;
  bool other_rate = false;
  if (rate_ > 0) {
    other_rate = true;
    for (const StandardRate& standard : kStandardRates) {
      if (standard.rate == rate_) {
        cfsetspeed(&t, standard.code);
        other_rate = false;
        break;
      }
    }
  }
  tcsetattr(fd_, TCSANOW, &t);
  if (other_rate) SetOtherRate(fd_, rate_);
}

bool HostSerialLine::Write(std::uint8_t byte) {
  if (fd_ < 0) return false;
  for (int tries = 0; tries < 2; ++tries) {
    const ssize_t n = write(fd_, &byte, 1);
    if (n == 1) return true;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      NoteError(errno);  // EIO: the far end is gone
      return false;
    }
    // An end signal stops the wait for room: the byte is not sent.
    if (AwaitFd(fd_, POLLOUT, options_.write_wait_ms) != 0) return false;
  }
  return false;
}

int HostSerialLine::Read(std::uint8_t* buffer, int max) {
  if (fd_ < 0 || max <= 0) return 0;
  const ssize_t n = read(fd_, buffer, static_cast<std::size_t>(max));
  if (n < 0) NoteError(errno);
  return n > 0 ? static_cast<int>(n) : 0;
}

int HostSerialLine::BytesWaiting() {
  int n = 0;
  if (fd_ < 0 || ioctl(fd_, FIONREAD, &n) != 0) return 0;
  return n;
}

int HostSerialLine::OutputPending() {
  int n = 0;
  if (fd_ < 0 || ioctl(fd_, TIOCOUTQ, &n) != 0) return 0;
  return n;
}

void HostSerialLine::Drain() {
  if (fd_ < 0) return;
  // tcdrain waits in the kernel, where an end signal that came just before
  // does not stop it, for a line that flow control may stall for good:
  // the queue is watched instead, and only the UART's last few bytes are
  // left to tcdrain.
  while (OutputPending() > 0) {
    Tick();  // a line that hung up sends nothing more
    if (lost_ || PauseUnlessEnd(kDrainLookMs)) return;
  }
  tcdrain(fd_);
}

void HostSerialLine::PurgeInput() {
  if (fd_ >= 0) tcflush(fd_, TCIFLUSH);
}

void HostSerialLine::PurgeOutput() {
  if (fd_ >= 0) tcflush(fd_, TCOFLUSH);
}

void HostSerialLine::SetModemLine(int bit, bool on) {
  if (fd_ < 0 || !modem_lines_) return;
  if (ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit) != 0 && NoModemLines(errno)) {
    modem_lines_ = false;
  }
}

void HostSerialLine::SetDtr(bool on) { SetModemLine(TIOCM_DTR, on); }
void HostSerialLine::SetRts(bool on) { SetModemLine(TIOCM_RTS, on); }

bool HostSerialLine::Carrier() {
  if (fd_ < 0 || !modem_lines_) return false;
  int bits = 0;
  if (ioctl(fd_, TIOCMGET, &bits) != 0) return false;
  return (bits & TIOCM_CAR) != 0;
}

bool HostSerialLine::ClearToSend() {
  if (fd_ < 0) return false;
  if (!modem_lines_) return true;
  int bits = 0;
  if (ioctl(fd_, TIOCMGET, &bits) != 0) return true;
  return (bits & TIOCM_CTS) != 0;
}

}  // namespace platform
