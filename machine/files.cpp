#include "machine/files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "machine/cp437.h"
#include "machine/file_ops.h"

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

bool Exists(Disk& disk, const std::string& path) {
  NodeInfo info;
  return disk.InfoOf(path, false, info) == 0;
}

// The entry of dir whose name equals component without regard to case; the
// smallest such name when there are several, so the choice is repeatable.
bool FindIgnoringCase(Disk& disk, const std::string& dir, std::string_view component, std::string& found) {
  std::vector<std::string> names;
  if (disk.ListDirectory(dir.empty() ? "." : dir, names) != 0) return false;
  bool any = false;
  for (const std::string& entry : names) {
    if (!SameIgnoringCase(entry, component)) continue;
    if (!any || entry < found) found = entry;
    any = true;
  }
  return any;
}

// 2 when the file is missing in an existing directory, 3 when the directory
// itself is not there.
int OpenError(Disk& disk, int errno_value, const std::string& path, int fallback) {
  if (errno_value == ENOENT) {
    std::size_t slash = path.find_last_of('/');
    std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    NodeInfo info;
    if (disk.InfoOf(parent, true, info) != 0 || info.kind != NodeKind::kDirectory) return dos::kPathNotFound;
    return dos::kFileNotFound;
  }
  return FileSystem::DosError(errno_value, fallback);
}

int OpenHost(Disk& disk, const std::string& path, unsigned flags, unsigned mode, int& fd) {
  // Every file of the programs is opened under the link rule, so that a link
  // another user planted in a shared folder sends no write and no read
  // elsewhere; a refused link fails as a file without access does (5).
  if (int err = OpenUnderLinkRule(disk, path, flags, mode, fd); err != 0) {
    fd = -1;
    return OpenError(disk, err, path, 5);
  }
  NodeInfo info;
  if (disk.Info(fd, info) == 0 && info.kind == NodeKind::kDirectory) {  // reading a directory: DOS denies it
    disk.Close(fd);
    fd = -1;
    return dos::kAccessDenied;
  }
  return 0;
}

// Reads up to len bytes; got tells how many came before the end of the file.
int PreadAll(Disk& disk, int fd, std::uint8_t* data, std::size_t len, std::int64_t at, std::size_t& got) {
  got = 0;
  while (got < len) {
    std::size_t n = 0;
    if (int err = disk.ReadAt(fd, data + got, len - got, at + static_cast<std::int64_t>(got), n); err != 0) {
      return err;
    }
    if (n == 0) break;
    got += n;
  }
  return 0;
}

// The size of the file behind fd when it is a regular file.
bool RegularSize(Disk& disk, int fd, std::int64_t& size) {
  NodeInfo info;
  if (disk.Info(fd, info) != 0 || info.kind != NodeKind::kRegular) return false;
  size = info.size;
  return true;
}

template <typename T>
void Unlist(std::vector<T*>& list, T* item) {
  list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

}  // namespace

// ---- Names -------------------------------------------------------------------

FileSystem::FileSystem(std::string dir, Disk& disk) : current_directory(std::move(dir)), disk_(&disk) {}

FileSystem::FileSystem(const FileSystem& other)
    : current_directory(other.current_directory),
      serial_ports(other.serial_ports),
      printer_watch(other.printer_watch),
      spooler_limit_ms(other.spooler_limit_ms),
      disk_(other.disk_) {}

FileSystem& FileSystem::operator=(const FileSystem& other) {
  current_directory = other.current_directory;
  serial_ports = other.serial_ports;
  printer_watch = other.printer_watch;
  spooler_limit_ms = other.spooler_limit_ms;
  disk_ = other.disk_;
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
  for (const Copy& copy : copies_) disk_->RemoveAt(copy.folder, copy.name);
  copies_.clear();
}

void FileSystem::NoteCopy(int folder, const std::string& name) { copies_.push_back({folder, name}); }

void FileSystem::DropCopy(int folder, const std::string& name) {
  copies_.erase(std::remove_if(copies_.begin(), copies_.end(),
                               [&](const Copy& c) { return c.folder == folder && c.name == name; }),
                copies_.end());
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
    if (matching && component != "." && component != ".." && !Exists(*disk_, exact)) {
      std::string found;
      if (FindIgnoringCase(*disk_, path, component, found)) {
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

int TextFile::Open(unsigned flags, unsigned mode, bool append, bool create_missing) {
  if (fs_ == nullptr) return dos::kFileNotAssigned;
  if (IsOpen()) Close();
  path_ = fs_->Resolve(name_);
  Disk& disk = fs_->disk();
  int fd = -1;
  if (append) {
    // Read access as well, to find a Ctrl-Z that ends the old text; a file
    // that may only be written is appended to as it is.
    const unsigned create = create_missing ? kOpenCreate : 0u;
    int e = OpenHost(disk, path_, kOpenReadWrite | kOpenAppend | create, 0666, fd);
    const bool readable = e == 0;
    if (e == dos::kAccessDenied) e = OpenHost(disk, path_, kOpenWrite | kOpenAppend | create, 0666, fd);
    if (e != 0) return e;
    std::int64_t size = 0;
    if (readable && RegularSize(disk, fd, size) && size > 0) {
      // New text goes where a reader would stop; DOS looks in the last 128 bytes.
      std::uint8_t tail[128];
      std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(size, 128));
      std::int64_t from = size - static_cast<std::int64_t>(want);
      std::size_t got = 0;
      if (PreadAll(disk, fd, tail, want, from, got) == 0) {
        auto* z = static_cast<std::uint8_t*>(std::memchr(tail, kCtrlZ, got));
        if (z != nullptr) {
          if (int err = disk.Truncate(fd, from + (z - tail)); err != 0) {
            disk.Close(fd);
            return FileSystem::DosError(err, dos::kDiskWriteError);
          }
        }
      }
    }
  } else {
    int e = OpenHost(disk, path_, flags, mode, fd);
    if (e != 0) return e;
  }
  fd_ = fd;
  mode_ = (flags & kOpenWrite) == 0 && !append ? Mode::kInput : Mode::kOutput;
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
  int fd = -1;
  if (int err = fs_->disk().StartPrinter(fd); err != 0) return FileSystem::DosError(err, dos::kDeviceWriteFault);
  fd_ = fd;
  printer_ = true;
  mode_ = Mode::kOutput;
  buffer_.resize(kTextBuffer);
  buffer_pos_ = buffer_len_ = 0;
  at_ctrl_z_ = false;
  pending_error_ = 0;
  return 0;
}

PrinterWatch TextFile::SpoolerWatch() const {
  PrinterWatch watch = fs_->printer_watch ? fs_->printer_watch() : PrinterWatch{};
  watch.limit_ms = fs_->spooler_limit_ms;
  return watch;
}

int TextFile::Reset() {
  // The printer ports are output devices.
  if (DeviceOf(name_) == DeviceKind::kPrinter) return fs_ == nullptr ? dos::kFileNotAssigned : dos::kAccessDenied;
  return Open(kOpenRead, 0, false);
}

int TextFile::Rewrite(bool owner_only) {
  if (DeviceOf(name_) == DeviceKind::kPrinter) return OpenPrinter();
  // An existing file keeps its permissions; only a new one gets 0600.
  return Open(kOpenWrite | kOpenCreate | kOpenTruncate, owner_only ? 0600u : 0666u, false);
}

int TextFile::Append(bool create_missing) {
  if (DeviceOf(name_) == DeviceKind::kPrinter) return OpenPrinter();
  return Open(kOpenWrite, 0, true, create_missing);
}

int TextFile::FillBuffer() {
  buffer_pos_ = buffer_len_ = 0;
  std::size_t n = 0;
  if (int err = fs_->disk().Read(fd_, buffer_.data(), buffer_.size(), n); err != 0) {
    // The file ends at a read error, so that a reader that carries on
    // past errors still comes to an end.
    at_ctrl_z_ = true;
    return FileSystem::DosError(err, dos::kDiskReadError);
  }
  buffer_len_ = n;
  return 0;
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
  Disk& disk = fs_->disk();
  int err;
  if (printer_) {
    err = disk.WriteToPrinter(fd_, buffer_.data(), buffer_len_, SpoolerWatch());
  } else {
    std::int64_t size = 0;
    const bool regular = RegularSize(disk, fd_, size);
    err = WriteWhole(disk, fd_, buffer_.data(), buffer_len_);
    // A write cut short (a full disk) would leave half a line that every
    // later line is appended to; the file goes back to its last whole state.
    if (err != 0 && regular && disk.Truncate(fd_, size) == 0) disk.SeekTo(fd_, size);
  }
  // A failed buffer is given up: its error is reported now, and retrying
  // it with every later write would only report it again.
  buffer_len_ = 0;
  if (err == 0) return 0;
  return printer_ ? dos::kDeviceWriteFault : FileSystem::DosError(err, dos::kDiskWriteError);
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
  Disk& disk = fs_->disk();
  int e = 0;
  if (printer_) {
    // A spooler that refused the job (no printer set up), hung or was given
    // up is a device fault.
    if (disk.EndPrinter(fd_, SpoolerWatch()) != 0) e = 160;
    printer_ = false;
  } else if (int err = disk.Close(fd_); err != 0 && err != EINTR && mode_ == Mode::kOutput) {
    e = FileSystem::DosError(err, dos::kDiskWriteError);
  }
  fd_ = -1;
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

int RecordFile::Open(unsigned flags, std::size_t record_size) {
  if (fs_ == nullptr) return dos::kFileNotAssigned;
  if (IsOpen()) Close();
  if (record_size == 0) return dos::kInvalidAccessCode;
  if (DeviceOf(name_) == DeviceKind::kPrinter) return dos::kAccessDenied;
  path_ = fs_->Resolve(name_);
  int fd = -1;
  if (int e = OpenHost(fs_->disk(), path_, flags, 0666, fd); e != 0) return e;
  if (!RegularSize(fs_->disk(), fd, size_)) size_ = 0;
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

int RecordFile::Reset(std::size_t record_size) { return Open(kOpenReadWrite, record_size); }

int RecordFile::Rewrite(std::size_t record_size) {
  return Open(kOpenReadWrite | kOpenCreate | kOpenTruncate, record_size);
}

int RecordFile::Flush() { return fd_ >= 0 ? FlushWrites() : 103; }

int RecordFile::FlushWrites() {
  if (dirty_from_ < 0) return 0;
  Disk& disk = fs_->disk();
  std::int64_t before = 0;
  const bool known = RegularSize(disk, fd_, before);
  int err = WriteWholeAt(disk, fd_, cache_.data() + dirty_from_, static_cast<std::size_t>(dirty_to_ - dirty_from_),
                      cache_start_ + dirty_from_);
  dirty_from_ = -1;
  dirty_to_ = 0;
  if (err == 0) return 0;
  // Records that only partly reached the end of the file (a full disk) are
  // cut off again, so the file keeps whole records only.
  // Should the cut fail too, the size read below still says what is there.
  std::int64_t after = 0;
  if (known && RegularSize(disk, fd_, after) && after > before) {
    if (int cut = disk.Truncate(fd_, before); cut != 0) err = cut;
  }
  // What did not reach the disk is gone; from here on the file is what the
  // disk holds.
  cache_start_ = -1;
  cache_valid_ = 0;
  (void)RegularSize(disk, fd_, size_);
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
  if (int err = PreadAll(fs_->disk(), fd_, cache_.data(), static_cast<std::size_t>(want), start, got);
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
    if (int err = PreadAll(fs_->disk(), fd_, static_cast<std::uint8_t*>(record), static_cast<std::size_t>(want),
                           position_, got);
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
    int err = WriteWholeAt(fs_->disk(), fd_, static_cast<const std::uint8_t*>(record), record_size_, position_);
    if (err != 0) {
      (void)RegularSize(fs_->disk(), fd_, size_);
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
  if (int err = fs_->disk().Truncate(fd_, position_); err != 0) {
    const bool regular = RegularSize(fs_->disk(), fd_, size_);
    // /dev/null cannot be cut, and has nothing to cut.
    if (err == EINVAL && !regular) {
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
  if (int err = fs_->disk().Close(fd_); err != 0 && err != EINTR && e == 0) e = FileSystem::DosError(err, dos::kDiskWriteError);
  fd_ = -1;
  cache_start_ = -1;
  cache_valid_ = 0;
  cache_.clear();
  cache_.shrink_to_fit();
  return e;
}

void RecordFile::Detach() { fs_ = nullptr; }

void RecordFile::NoteIdentity() {
  NodeInfo info;
  if (fs_->disk().Info(fd_, info) != 0) return;
  device_ = info.device;
  inode_ = info.inode;
}

bool RecordFile::HoldsNamedFile() const {
  NodeInfo info;
  // A name that has gone away leaves nothing better than the file held.
  if (fs_->disk().InfoOf(fs_->Resolve(name_), true, info) != 0) return true;
  return info.device == device_ && info.inode == inode_;
}

int RecordFile::Refresh() {
  if (!IsOpen()) return dos::kFileNotOpen;
  if (int e = FlushWrites(); e != 0) return e;
  if (!HoldsNamedFile()) {
    const std::int64_t position = position_;
    if (int e = Open(kOpenReadWrite, record_size_); e != 0) return e;
    position_ = position;
    return 0;
  }
  return Reload();
}

int RecordFile::Reload() {
  // Another program may have changed any record or the length.
  cache_start_ = -1;
  cache_valid_ = 0;
  NodeInfo info;
  if (int err = fs_->disk().Info(fd_, info); err != 0) return FileSystem::DosError(err, dos::kDiskReadError);
  if (info.kind == NodeKind::kRegular) size_ = info.size;
  return 0;
}

int RecordFile::Lock() {
  if (!IsOpen()) return dos::kFileNotOpen;
  for (;;) {
    if (int err = fs_->disk().Lock(fd_); err != 0) {
      if (err == EINTR) return dos::kAccessDenied;  // the program is to end
      // A file system without locks: the change goes ahead unguarded.
      if (err != ENOLCK && err != EINVAL && err != EOPNOTSUPP) return FileSystem::DosError(err, dos::kAccessDenied);
    }
    // The program that held the lock may have put a new file in the place
    // of this one; its lock is the one that counts now.
    if (HoldsNamedFile()) {
      if (int e = FlushWrites(); e != 0) return e;
      // Copies left by a replacement whose program was killed go now.
      RemoveStaleCopies(fs_->disk(), path_);
      return Reload();
    }
    const std::int64_t position = position_;
    if (int e = Open(kOpenReadWrite, record_size_); e != 0) return e;
    position_ = position;
  }
}

int RecordFile::TryLock(bool& held) {
  held = false;
  if (!IsOpen()) return dos::kFileNotOpen;
  for (;;) {
    if (int err = fs_->disk().TryLock(fd_); err != 0) {
      if (err == EAGAIN || err == EWOULDBLOCK) return 0;
      if (err != ENOLCK && err != EINVAL && err != EOPNOTSUPP) return FileSystem::DosError(err, dos::kAccessDenied);
    }
    // As for Lock: the lock that counts is the one on the file under the name,
    // and copies of killed replacements go.
    if (HoldsNamedFile()) {
      if (int e = FlushWrites(); e != 0) return e;
      RemoveStaleCopies(fs_->disk(), path_);
      held = true;
      return Reload();
    }
    const std::int64_t position = position_;
    if (int e = Open(kOpenReadWrite, record_size_); e != 0) return e;
    position_ = position;
  }
}

int RecordFile::Unlock() {
  if (!IsOpen()) return dos::kFileNotOpen;
  const int e = FlushWrites();
  (void)fs_->disk().Unlock(fd_);
  return e;
}

int RecordFile::ReplaceWhole(std::string_view bytes) {
  if (!IsOpen()) return dos::kFileNotOpen;
  if (int e = FlushWrites(); e != 0) return e;
  Disk& disk = fs_->disk();
  NodeInfo info;
  if (disk.Info(fd_, info) == 0 && info.kind == NodeKind::kRegular && info.links > 1) {
    // A file with a second name (a hard link) is written over in place,
    // under the lock the caller holds, so that both names keep one file.
    // Cut off in the middle, this leaves part of the new contents over the
    // old; a write that fails is reported.
    cache_start_ = -1;
    cache_valid_ = 0;
    int err = WriteWholeAt(disk, fd_, bytes.data(), bytes.size(), 0);
    if (err == 0) err = disk.Truncate(fd_, static_cast<std::int64_t>(bytes.size()));
    if (err == 0) {
      if (int sync = disk.Sync(fd_); sync != EINVAL) err = sync;
    }
    (void)RegularSize(disk, fd_, size_);
    position_ = 0;
    return FileSystem::DosError(err, dos::kDiskWriteError);
  }
  // The old file stays open (and locked) until the new one has its name,
  // so a program waiting for the lock finds the new file when it gets it.
  if (int e = ReplaceFile(*fs_, name_, bytes, 0666); e != 0) return e;
  return Open(kOpenReadWrite, record_size_);
}

}  // namespace platform
