#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/cp437.h"
#include "platform/file_ops.h"
#include "platform/signals.h"

extern char** environ;

namespace platform {

namespace {

// DOS keeps 128 bytes for a text file; a larger buffer costs nothing here
// and keeps a long listing from turning into one system call per line.
constexpr std::size_t kTextBuffer = 4096;

// The record window.  Records up to a quarter of it go through the window;
// larger ones (none of the system's files has them) go straight to the file.
constexpr std::int64_t kWindow = 64 * 1024;
constexpr std::int64_t kLargeRecord = kWindow / 4;
// A new window starts a little before the record it is loaded for, so that
// writing the previous record (as moving entries down one place does) stays
// inside it.
constexpr std::int64_t kWindowLead = 4096;

constexpr char kCtrlZ = 0x1A;

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

std::string Join(const std::string& dir, std::string_view component) {
  if (dir.empty()) return std::string(component);
  if (dir.back() == '/') return dir + std::string(component);
  return dir + "/" + std::string(component);
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The entry of dir whose name equals component without regard to case; the
// smallest such name when there are several, so the choice is repeatable.
bool FindIgnoringCase(const std::string& dir, std::string_view component, std::string& found) {
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return false;
  bool any = false;
  while (dirent* e = ::readdir(d)) {
    std::string_view entry(e->d_name);
    if (!SameIgnoringCase(entry, component)) continue;
    if (!any || entry < found) found = std::string(entry);
    any = true;
  }
  ::closedir(d);
  return any;
}

// 2 when the file is missing in an existing directory, 3 when the directory
// itself is not there.
int OpenError(int errno_value, const std::string& path, int fallback) {
  if (errno_value == ENOENT) {
    std::size_t slash = path.find_last_of('/');
    std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat st {};
    if (::stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return dos::kPathNotFound;
    return dos::kFileNotFound;
  }
  return FileSystem::DosError(errno_value, fallback);
}

int OpenHost(const std::string& path, int flags, mode_t mode, int& fd) {
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return OpenError(errno, path, dos::kAccessDenied);
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {  // reading a directory: DOS denies it
    ::close(fd);
    fd = -1;
    return dos::kAccessDenied;
  }
  return 0;
}

// Writes all of data; the errno of the failure, or 0.
int WriteAll(int fd, const char* data, std::size_t len) {
  while (len > 0) {
    ssize_t n = ::write(fd, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    data += n;
    len -= static_cast<std::size_t>(n);
  }
  return 0;
}

int PwriteAll(int fd, const std::uint8_t* data, std::size_t len, off_t at) {
  while (len > 0) {
    ssize_t n = ::pwrite(fd, data, len, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    data += n;
    at += n;
    len -= static_cast<std::size_t>(n);
  }
  return 0;
}

// Reads up to len bytes; got tells how many came before the end of the file.
int PreadAll(int fd, std::uint8_t* data, std::size_t len, off_t at, std::size_t& got) {
  got = 0;
  while (got < len) {
    ssize_t n = ::pread(fd, data + got, len - got, at + static_cast<off_t>(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return 0;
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
    std::string candidate = Join(std::string(dir), "lp");
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return {};
}

template <typename T>
void Unlist(std::vector<T*>& list, T* item) {
  list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

}  // namespace

// ---- Names -------------------------------------------------------------------

FileSystem::FileSystem(std::string dir) : current_directory(std::move(dir)) {}

FileSystem::FileSystem(const FileSystem& other) : current_directory(other.current_directory) {}

FileSystem& FileSystem::operator=(const FileSystem& other) {
  current_directory = other.current_directory;
  return *this;
}

FileSystem::~FileSystem() {
  CloseAll();
  for (TextFile* f : open_text_) f->Detach();
  for (RecordFile* f : open_records_) f->Detach();
}

void FileSystem::CloseAll() {
  // Errors no longer have anyone to report to at this point.
  for (TextFile* f : std::vector<TextFile*>(open_text_)) {
    if (f->IsOpen()) f->Close();
  }
  for (RecordFile* f : std::vector<RecordFile*>(open_records_)) {
    if (f->IsOpen()) f->Close();
  }
}

DeviceKind DeviceOf(std::string_view name) {
  if (!name.empty() && name.back() == ':') name.remove_suffix(1);
  if (SameIgnoringCase(name, "NUL")) return DeviceKind::kNull;
  for (std::string_view printer : {"PRN", "LPT1", "LPT2", "LPT3"}) {
    if (SameIgnoringCase(name, printer)) return DeviceKind::kPrinter;
  }
  return DeviceKind::kFile;
}

std::string FileSystem::Resolve(std::string_view name) const {
  switch (DeviceOf(name)) {
    case DeviceKind::kNull:
      return "/dev/null";
    case DeviceKind::kPrinter:
      return std::string(name);
    case DeviceKind::kFile:
      break;
  }
  bool absolute = !name.empty() && name[0] == '/';
  std::string path = absolute ? std::string("/") : current_directory;
  bool matching = true;  // once a component is missing, the rest is taken as given
  while (!name.empty()) {
    std::size_t slash = name.find('/');
    std::string_view component = name.substr(0, slash);
    name = slash == std::string_view::npos ? std::string_view() : name.substr(slash + 1);
    if (component.empty()) continue;
    std::string exact = Join(path, component);
    if (matching && component != "." && component != ".." && !Exists(exact)) {
      std::string found;
      if (FindIgnoringCase(path, component, found)) {
        path = Join(path, found);
        continue;
      }
      matching = false;
    }
    path = std::move(exact);
  }
  if (path.empty()) path = ".";
  return path;
}

int FileSystem::DosError(int errno_value, int fallback) {
  switch (errno_value) {
    case 0:
      return 0;
    case ENOENT:
      return dos::kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return dos::kPathNotFound;
    case EMFILE:
    case ENFILE:
      return dos::kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EEXIST:
    case ETXTBSY:
    case EBUSY:
      return dos::kAccessDenied;
    case EBADF:
      return dos::kInvalidHandle;
    case EROFS:
      return dos::kDiskWriteProtected;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return dos::kDiskWriteError;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
      return dos::kDriveNotReady;
    case EPIPE:
      return dos::kDeviceWriteFault;
    default:
      return fallback;
  }
}

// ---- Text files ----------------------------------------------------------------

TextFile::~TextFile() {
  if (IsOpen()) Close();
  if (fs_ != nullptr) Unlist(fs_->open_text_, this);
}

void TextFile::Assign(FileSystem& fs, std::string_view name) {
  if (IsOpen()) Close();
  if (fs_ != &fs) {
    if (fs_ != nullptr) Unlist(fs_->open_text_, this);
    fs_ = &fs;
    fs_->open_text_.push_back(this);
  }
  name_ = std::string(name);
  path_ = fs_->Resolve(name_);
}

int TextFile::Open(int flags, unsigned mode, bool append) {
  if (fs_ == nullptr) return dos::kFileNotAssigned;
  if (IsOpen()) Close();
  path_ = fs_->Resolve(name_);
  int fd = -1;
  if (append) {
    // Read access as well, to find a Ctrl-Z that ends the old text; a file
    // that may only be written is appended to as it is.
    int e = OpenHost(path_, O_RDWR | O_APPEND, 0, fd);
    if (e == dos::kAccessDenied) e = OpenHost(path_, O_WRONLY | O_APPEND, 0, fd);
    if (e != 0) return e;
    struct stat st {};
    if ((::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDWR && ::fstat(fd, &st) == 0 &&
        S_ISREG(st.st_mode) && st.st_size > 0) {
      // New text goes where a reader would stop; DOS looks in the last 128 bytes.
      std::uint8_t tail[128];
      std::size_t want = static_cast<std::size_t>(std::min<off_t>(st.st_size, 128));
      off_t from = st.st_size - static_cast<off_t>(want);
      std::size_t got = 0;
      if (PreadAll(fd, tail, want, from, got) == 0) {
        auto* z = static_cast<std::uint8_t*>(std::memchr(tail, kCtrlZ, got));
        if (z != nullptr && ::ftruncate(fd, from + (z - tail)) != 0) {
          int err = errno;
          ::close(fd);
          return FileSystem::DosError(err, dos::kDiskWriteError);
        }
      }
    }
  } else {
    int e = OpenHost(path_, flags, static_cast<mode_t>(mode), fd);
    if (e != 0) return e;
  }
  fd_ = fd;
  mode_ = (flags & O_ACCMODE) == O_RDONLY && !append ? Mode::kInput : Mode::kOutput;
  buffer_.resize(kTextBuffer);
  buffer_pos_ = buffer_len_ = 0;
  at_ctrl_z_ = false;
  pending_error_ = 0;
  return 0;
}

int TextFile::OpenPrinter() {
  if (fs_ == nullptr) return dos::kFileNotAssigned;
  if (IsOpen()) Close();
  path_ = name_;
  std::string spooler = FindSpooler();
  if (spooler.empty()) return dos::kDeviceWriteFault;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return FileSystem::DosError(errno, dos::kDeviceWriteFault);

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
    return dos::kDeviceWriteFault;
  }
  fd_ = fds[1];
  printer_pid_ = pid;
  mode_ = Mode::kOutput;
  buffer_.resize(kTextBuffer);
  buffer_pos_ = buffer_len_ = 0;
  at_ctrl_z_ = false;
  pending_error_ = 0;
  return 0;
}

int TextFile::Reset() {
  // The printer ports are output devices.
  if (DeviceOf(name_) == DeviceKind::kPrinter) return fs_ == nullptr ? dos::kFileNotAssigned : dos::kAccessDenied;
  return Open(O_RDONLY, 0, false);
}

int TextFile::Rewrite(bool owner_only) {
  if (DeviceOf(name_) == DeviceKind::kPrinter) return OpenPrinter();
  // An existing file keeps its permissions; only a new one gets 0600.
  return Open(O_WRONLY | O_CREAT | O_TRUNC, owner_only ? 0600u : 0666u, false);
}

int TextFile::Append() {
  if (DeviceOf(name_) == DeviceKind::kPrinter) return OpenPrinter();
  return Open(O_WRONLY, 0, true);
}

int TextFile::FillBuffer() {
  buffer_pos_ = buffer_len_ = 0;
  for (;;) {
    ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // The file ends at a read error, so that a reader that carries on
      // past errors still comes to an end.
      at_ctrl_z_ = true;
      return FileSystem::DosError(errno, dos::kDiskReadError);
    }
    buffer_len_ = static_cast<std::size_t>(n);
    return 0;
  }
}

int TextFile::ReadLine(std::string& line, std::size_t max) {
  line.clear();
  if (mode_ != Mode::kInput) return mode_ == Mode::kClosed ? dos::kFileNotOpen : dos::kFileNotOpenForInput;
  if (pending_error_ != 0) {
    int e = pending_error_;
    pending_error_ = 0;
    return e;
  }
  for (;;) {
    if (at_ctrl_z_) return 0;
    if (buffer_pos_ == buffer_len_) {
      if (int e = FillBuffer(); e != 0) return e;
      if (buffer_len_ == 0) return 0;
    }
    char c = buffer_[buffer_pos_];
    if (c == kCtrlZ) {
      at_ctrl_z_ = true;
      return 0;
    }
    ++buffer_pos_;
    if (c == '\n') return 0;
    if (c == '\r') {
      if (buffer_pos_ == buffer_len_) pending_error_ = FillBuffer();
      if (buffer_pos_ < buffer_len_ && buffer_[buffer_pos_] == '\n') ++buffer_pos_;
      return 0;
    }
    if (line.size() < max) line.push_back(c);
  }
}

bool TextFile::Eof() {
  if (mode_ != Mode::kInput) return true;
  if (pending_error_ != 0) return false;  // the next ReadLine reports it
  if (at_ctrl_z_) return true;
  if (buffer_pos_ == buffer_len_) {
    pending_error_ = FillBuffer();
    if (pending_error_ != 0) return false;
  }
  return buffer_pos_ == buffer_len_ || buffer_[buffer_pos_] == kCtrlZ;
}

int TextFile::WriteOut() {
  if (buffer_len_ == 0) return 0;
  int err;
  if (printer_pid_ >= 0) {
    SigpipeHeld held;
    err = WriteAll(fd_, buffer_.data(), buffer_len_);
  } else {
    struct stat st {};
    const bool regular = ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
    err = WriteAll(fd_, buffer_.data(), buffer_len_);
    // A write cut short (a full disk) would leave half a line that every
    // later line is appended to; the file goes back to its last whole state.
    if (err != 0 && regular && ::ftruncate(fd_, st.st_size) == 0) {
      ::lseek(fd_, st.st_size, SEEK_SET);
    }
  }
  // A failed buffer is given up: its error is reported now, and retrying
  // it with every later write would only report it again.
  buffer_len_ = 0;
  if (err == 0) return 0;
  return printer_pid_ >= 0 ? dos::kDeviceWriteFault : FileSystem::DosError(err, dos::kDiskWriteError);
}

int TextFile::Write(std::string_view cp437) {
  if (mode_ != Mode::kOutput) return mode_ == Mode::kClosed ? dos::kFileNotOpen : dos::kFileNotOpenForOutput;
  std::string utf8;
  if (host_encoding_) {
    utf8 = Cp437TextToUtf8(cp437);
    cp437 = utf8;
  }
  while (!cp437.empty()) {
    std::size_t n = std::min(cp437.size(), buffer_.size() - buffer_len_);
    std::memcpy(buffer_.data() + buffer_len_, cp437.data(), n);
    buffer_len_ += n;
    cp437.remove_prefix(n);
    if (buffer_len_ == buffer_.size()) {
      if (int e = WriteOut(); e != 0) return e;
    }
  }
  return 0;
}

int TextFile::WriteLine(std::string_view cp437) {
  if (int e = Write(cp437); e != 0) return e;
  return Write("\r\n");
}

int TextFile::Flush() {
  if (mode_ == Mode::kClosed) return dos::kFileNotOpen;
  if (mode_ == Mode::kInput) return 0;
  return WriteOut();
}

int TextFile::Release() {
  int e = 0;
  if (::close(fd_) != 0 && errno != EINTR && mode_ == Mode::kOutput) e = FileSystem::DosError(errno, dos::kDiskWriteError);
  fd_ = -1;
  if (printer_pid_ >= 0) {
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(printer_pid_, &status, 0);
    } while (r < 0 && errno == EINTR);
    // A spooler that refused the job (no printer set up) is a device fault.
    if (r < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) e = dos::kDeviceWriteFault;
    else if (e != 0) e = dos::kDeviceWriteFault;
    printer_pid_ = -1;
  }
  mode_ = Mode::kClosed;
  buffer_pos_ = buffer_len_ = 0;
  at_ctrl_z_ = false;
  pending_error_ = 0;
  return e;
}

int TextFile::Close() {
  if (mode_ == Mode::kClosed) return dos::kFileNotOpen;
  int e = mode_ == Mode::kOutput ? WriteOut() : 0;
  int r = Release();
  return e != 0 ? e : r;
}

void TextFile::Detach() { fs_ = nullptr; }

// ---- Record files ----------------------------------------------------------------

RecordFile::~RecordFile() {
  if (IsOpen()) Close();
  if (fs_ != nullptr) Unlist(fs_->open_records_, this);
}

void RecordFile::Assign(FileSystem& fs, std::string_view name) {
  if (IsOpen()) Close();
  if (fs_ != &fs) {
    if (fs_ != nullptr) Unlist(fs_->open_records_, this);
    fs_ = &fs;
    fs_->open_records_.push_back(this);
  }
  name_ = std::string(name);
  path_ = fs_->Resolve(name_);
}

int RecordFile::Open(int flags, std::size_t record_size) {
  if (fs_ == nullptr) return dos::kFileNotAssigned;
  if (IsOpen()) Close();
  if (record_size == 0) return dos::kInvalidAccessCode;
  if (DeviceOf(name_) == DeviceKind::kPrinter) return dos::kAccessDenied;
  path_ = fs_->Resolve(name_);
  int fd = -1;
  if (int e = OpenHost(path_, flags, 0666, fd); e != 0) return e;
  struct stat st {};
  size_ = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<std::int64_t>(st.st_size) : 0;
  fd_ = fd;
  NoteIdentity();
  record_size_ = record_size;
  position_ = 0;
  cache_.resize(static_cast<std::size_t>(kWindow));
  cache_start_ = -1;
  cache_valid_ = 0;
  dirty_from_ = -1;
  dirty_to_ = 0;
  return 0;
}

int RecordFile::Reset(std::size_t record_size) { return Open(O_RDWR, record_size); }

int RecordFile::Rewrite(std::size_t record_size) {
  return Open(O_RDWR | O_CREAT | O_TRUNC, record_size);
}

int RecordFile::Flush() { return fd_ >= 0 ? FlushWrites() : dos::kFileNotOpen; }

int RecordFile::FlushWrites() {
  if (dirty_from_ < 0) return 0;
  struct stat before {};
  const bool known = ::fstat(fd_, &before) == 0 && S_ISREG(before.st_mode);
  int err = PwriteAll(fd_, cache_.data() + dirty_from_, static_cast<std::size_t>(dirty_to_ - dirty_from_),
                      static_cast<off_t>(cache_start_ + dirty_from_));
  dirty_from_ = -1;
  dirty_to_ = 0;
  if (err == 0) return 0;
  // Records that only partly reached the end of the file (a full disk) are
  // cut off again, so the file keeps whole records only.
  // Should the cut fail too, the size read below still says what is there.
  struct stat after {};
  if (known && ::fstat(fd_, &after) == 0 && after.st_size > before.st_size &&
      ::ftruncate(fd_, before.st_size) != 0) {
    err = errno;
  }
  // What did not reach the disk is gone; from here on the file is what the
  // disk holds.
  cache_start_ = -1;
  cache_valid_ = 0;
  struct stat st {};
  if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) size_ = static_cast<std::int64_t>(st.st_size);
  return FileSystem::DosError(err, dos::kDiskWriteError);
}

// Makes the window cover [at, at + len).  Invariant while a window is held:
// cache_valid_ is the part of the file that lies in it, min(window, size_ -
// cache_start_), so bytes between cache_valid_ and the window's end lie
// beyond the end of the file.
int RecordFile::LoadWindow(std::int64_t at, std::int64_t len) {
  if (cache_start_ >= 0 && at >= cache_start_ && at + len <= cache_start_ + kWindow) return 0;
  if (int e = FlushWrites(); e != 0) return e;
  std::int64_t start = std::max<std::int64_t>(0, (at & ~(kWindowLead - 1)) - kWindowLead);
  std::int64_t want = std::clamp<std::int64_t>(size_ - start, 0, kWindow);
  std::size_t got = 0;
  if (int err = PreadAll(fd_, cache_.data(), static_cast<std::size_t>(want), static_cast<off_t>(start), got);
      err != 0) {
    cache_start_ = -1;
    cache_valid_ = 0;
    return FileSystem::DosError(err, dos::kDiskReadError);
  }
  // A file cut short from outside: it ends where the reading ended.
  if (static_cast<std::int64_t>(got) < want) size_ = start + static_cast<std::int64_t>(got);
  cache_start_ = start;
  cache_valid_ = static_cast<std::int64_t>(got);
  return 0;
}

int RecordFile::Seek(std::int32_t record) {
  if (!IsOpen()) return dos::kFileNotOpen;
  if (record < 0) return dos::kDiskSeekError;
  position_ = static_cast<std::int64_t>(record) * static_cast<std::int64_t>(record_size_);
  return 0;
}

int RecordFile::Read(void* record) {
  if (!IsOpen()) return dos::kFileNotOpen;
  auto rs = static_cast<std::int64_t>(record_size_);
  if (position_ >= size_) return dos::kDiskReadError;
  if (rs > kLargeRecord) {
    if (int e = FlushWrites(); e != 0) return e;
    std::int64_t want = std::min(rs, size_ - position_);
    std::size_t got = 0;
    if (int err = PreadAll(fd_, static_cast<std::uint8_t*>(record), static_cast<std::size_t>(want),
                           static_cast<off_t>(position_), got);
        err != 0) {
      position_ = std::min(position_ + rs, size_);
      return FileSystem::DosError(err, dos::kDiskReadError);
    }
    position_ += static_cast<std::int64_t>(got);
    return static_cast<std::int64_t>(got) < rs ? dos::kDiskReadError : dos::kNoError;
  }
  if (int e = LoadWindow(position_, rs); e != 0) {
    // A record that cannot be read is passed over, so that a pass that
    // carries on after errors still reaches the end.
    position_ = std::min(position_ + rs, size_);
    return e;
  }
  // A partial record at the end gives what the file has and ends the file:
  // the position moves past those bytes, so a pass over the file stops.
  if (position_ >= size_) return dos::kDiskReadError;  // the window may have found the file shorter
  std::size_t avail = size_ - position_ < rs ? static_cast<std::size_t>(size_ - position_) : record_size_;
  std::memcpy(record, cache_.data() + (position_ - cache_start_), avail);
  position_ += static_cast<std::int64_t>(avail);
  return avail < record_size_ ? dos::kDiskReadError : dos::kNoError;
}

int RecordFile::Write(const void* record) {
  if (!IsOpen()) return dos::kFileNotOpen;
  auto rs = static_cast<std::int64_t>(record_size_);
  if (rs > kLargeRecord) {
    if (int e = FlushWrites(); e != 0) return e;
    cache_start_ = -1;
    cache_valid_ = 0;
    int err = PwriteAll(fd_, static_cast<const std::uint8_t*>(record), record_size_,
                        static_cast<off_t>(position_));
    if (err != 0) {
      struct stat st {};
      if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) size_ = static_cast<std::int64_t>(st.st_size);
      return FileSystem::DosError(err, dos::kDiskWriteError);
    }
    position_ += rs;
    size_ = std::max(size_, position_);
    return 0;
  }
  if (int e = LoadWindow(position_, rs); e != 0) return e;
  std::int64_t off = position_ - cache_start_;
  std::int64_t from = off;
  if (off > cache_valid_) {
    // Writing past the end: the gap reads as zero bytes, as on the disk.
    std::memset(cache_.data() + cache_valid_, 0, static_cast<std::size_t>(off - cache_valid_));
    from = cache_valid_;
  }
  std::memcpy(cache_.data() + off, record, record_size_);
  dirty_from_ = dirty_from_ < 0 ? from : std::min(dirty_from_, from);
  dirty_to_ = std::max(dirty_to_, off + rs);
  cache_valid_ = std::max(cache_valid_, off + rs);
  position_ += rs;
  size_ = std::max(size_, position_);
  return 0;
}

int RecordFile::Truncate() {
  if (!IsOpen()) return dos::kFileNotOpen;
  if (int e = FlushWrites(); e != 0) return e;
  cache_start_ = -1;
  cache_valid_ = 0;
  if (::ftruncate(fd_, static_cast<off_t>(position_)) != 0) {
    int err = errno;
    struct stat st {};
    if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) size_ = static_cast<std::int64_t>(st.st_size);
    // /dev/null cannot be cut, and has nothing to cut.
    if (err == EINVAL && !S_ISREG(st.st_mode)) {
      size_ = position_;
      return 0;
    }
    return FileSystem::DosError(err, dos::kDiskWriteError);
  }
  size_ = position_;
  return 0;
}

int RecordFile::FileSize(std::int32_t& records) {
  records = 0;
  if (!IsOpen()) return dos::kFileNotOpen;
  std::int64_t n = size_ / static_cast<std::int64_t>(record_size_);
  records = static_cast<std::int32_t>(std::min<std::int64_t>(n, INT32_MAX));
  return 0;
}

int RecordFile::FilePos(std::int32_t& record) const {
  record = 0;
  if (!IsOpen()) return dos::kFileNotOpen;
  std::int64_t n = position_ / static_cast<std::int64_t>(record_size_);
  record = static_cast<std::int32_t>(std::min<std::int64_t>(n, INT32_MAX));
  return 0;
}

int RecordFile::Eof(bool& at_end) {
  at_end = true;
  if (!IsOpen()) return dos::kFileNotOpen;
  at_end = position_ >= size_;
  return 0;
}

int RecordFile::Close() {
  if (!IsOpen()) return dos::kFileNotOpen;
  int e = FlushWrites();
  if (::close(fd_) != 0 && errno != EINTR && e == 0) e = FileSystem::DosError(errno, dos::kDiskWriteError);
  fd_ = -1;
  cache_start_ = -1;
  cache_valid_ = 0;
  cache_.clear();
  cache_.shrink_to_fit();
  return e;
}

void RecordFile::Detach() { fs_ = nullptr; }

void RecordFile::NoteIdentity() {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return;
  device_ = static_cast<std::uint64_t>(st.st_dev);
  inode_ = static_cast<std::uint64_t>(st.st_ino);
}

bool RecordFile::HoldsNamedFile() const {
  struct stat st {};
  // A name that has gone away leaves nothing better than the file held.
  if (::stat(fs_->Resolve(name_).c_str(), &st) != 0) return true;
  return static_cast<std::uint64_t>(st.st_dev) == device_ &&
         static_cast<std::uint64_t>(st.st_ino) == inode_;
}

int RecordFile::Refresh() {
  if (!IsOpen()) return dos::kFileNotOpen;
  if (int e = FlushWrites(); e != 0) return e;
  if (!HoldsNamedFile()) {
    const std::int64_t position = position_;
    if (int e = Open(O_RDWR, record_size_); e != 0) return e;
    position_ = position;
    return 0;
  }
  return Reload();
}

int RecordFile::Reload() {
  // Another program may have changed any record or the length.
  cache_start_ = -1;
  cache_valid_ = 0;
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return FileSystem::DosError(errno, dos::kDiskReadError);
  if (S_ISREG(st.st_mode)) size_ = static_cast<std::int64_t>(st.st_size);
  return 0;
}

int RecordFile::Lock() {
  if (!IsOpen()) return dos::kFileNotOpen;
  for (;;) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    // Held by the open file, not the process: closing another descriptor
    // of the same file must not drop it.
    if (::fcntl(fd_, F_OFD_SETLKW, &fl) != 0) {
      if (errno == EINTR) {
        if (EndSignalPending()) return dos::kAccessDenied;
        continue;
      }
      // A file system without locks: the change goes ahead unguarded.
      if (errno != ENOLCK && errno != EINVAL && errno != EOPNOTSUPP) {
        return FileSystem::DosError(errno, dos::kAccessDenied);
      }
    }
    // The program that held the lock may have put a new file in the place
    // of this one; its lock is the one that counts now.
    if (HoldsNamedFile()) {
      if (int e = FlushWrites(); e != 0) return e;
      return Reload();
    }
    const std::int64_t position = position_;
    if (int e = Open(O_RDWR, record_size_); e != 0) return e;
    position_ = position;
  }
}

int RecordFile::Unlock() {
  if (!IsOpen()) return dos::kFileNotOpen;
  const int e = FlushWrites();
  struct flock fl {};
  fl.l_type = F_UNLCK;
  fl.l_whence = SEEK_SET;
  (void)::fcntl(fd_, F_OFD_SETLK, &fl);
  return e;
}

int RecordFile::ReplaceWhole(std::string_view bytes) {
  if (!IsOpen()) return dos::kFileNotOpen;
  if (int e = FlushWrites(); e != 0) return e;
  // The old file stays open (and locked) until the new one has its name,
  // so a program waiting for the lock finds the new file when it gets it.
  if (int e = ReplaceFile(*fs_, name_, bytes, 0666); e != 0) return e;
  return Open(O_RDWR, record_size_);
}

}  // namespace platform
