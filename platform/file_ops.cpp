#include "platform/file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <cerrno>
#include <string>

namespace platform {

namespace {

bool IsDevice(std::string_view name) { return DeviceOf(name) != DeviceKind::kFile; }

// The directory part of a host path, "." when it has none.
std::string DirectoryOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

int SyncPath(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return FileSystem::DosError(errno, dos::kAccessDenied);
  int result = 0;
  if (::fsync(fd) != 0 && errno != EINVAL) result = FileSystem::DosError(errno, dos::kDiskWriteError);
  ::close(fd);
  return result;
}

std::string BaseOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

int WriteAllTo(int fd, const char* data, std::size_t len) {
  while (len > 0) {
    const ssize_t n = ::write(fd, data, len);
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

// The file a name puts in place: the name itself, or the end of the chain
// of links it starts, fully resolved.  5 for a link another user planted
// in a folder that is not theirs, and for a link that leads nowhere.
int ReplacedPath(const std::string& path, std::string& target) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
    target = path;
    return 0;
  }
  struct stat dir {};
  if (::stat(DirectoryOf(path).c_str(), &dir) != 0) return FileSystem::DosError(errno, dos::kAccessDenied);
  if (st.st_uid != ::geteuid() && st.st_uid != dir.st_uid && st.st_uid != 0) return dos::kAccessDenied;
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return dos::kAccessDenied;
  target = resolved;
  return 0;
}

// A name for the private file beside target that is not in use yet.
std::string TemporaryName(const std::string& target, unsigned attempt) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const unsigned long tag =
      (static_cast<unsigned long>(now.tv_nsec) ^ (static_cast<unsigned long>(::getpid()) << 20)) +
      attempt * 7919UL;
  return DirectoryOf(target) + "/." + BaseOf(target) + "." + std::to_string(tag % 1000000000UL) +
         ".NEW";
}

}  // namespace

int ReplaceFile(FileSystem& fs, std::string_view name, std::string_view bytes,
                unsigned new_file_mode) {
  if (IsDevice(name)) return dos::kAccessDenied;
  std::string target;
  if (int e = ReplacedPath(fs.Resolve(name), target); e != 0) return e;

  struct stat old {};
  const bool exists = ::stat(target.c_str(), &old) == 0;
  if (!exists && errno != ENOENT) return FileSystem::DosError(errno, dos::kAccessDenied);
  if (exists) {
    if (!S_ISREG(old.st_mode)) return dos::kAccessDenied;
    if ((old.st_mode & 0222) == 0) return dos::kAccessDenied;
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return FileSystem::DosError(errno, dos::kAccessDenied);
  }

  std::string temp;
  int fd = -1;
  for (unsigned attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    temp = TemporaryName(target, attempt);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return FileSystem::DosError(errno, dos::kAccessDenied);
  }
  if (fd < 0) return dos::kAccessDenied;

  int err = WriteAllTo(fd, bytes.data(), bytes.size());
  if (err == 0) {
    if (exists) {
      // Whoever saves, the file stays its owner's; where this user may not
      // give it away, at least the group stays.
      if (::fchown(fd, old.st_uid, old.st_gid) != 0) (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
      if (::fchmod(fd, old.st_mode & 07777) != 0) err = errno;
    } else {
      const mode_t mask = ::umask(0);
      ::umask(mask);
      if (::fchmod(fd, static_cast<mode_t>(new_file_mode) & ~mask & 07777) != 0) err = errno;
    }
  }
  if (err == 0 && ::fsync(fd) != 0 && errno != EINVAL) err = errno;
  if (::close(fd) != 0 && err == 0 && errno != EINTR) err = errno;
  if (err == 0 && ::rename(temp.c_str(), target.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(temp.c_str());
    return FileSystem::DosError(err, dos::kDiskWriteError);
  }
  SyncPath(DirectoryOf(target), O_RDONLY | O_DIRECTORY);
  return 0;
}

bool SameFile(const FileSystem& fs, std::string_view a, std::string_view b) {
  if (IsDevice(a) || IsDevice(b)) return false;
  const std::string pa = fs.Resolve(a);
  const std::string pb = fs.Resolve(b);
  struct stat sa {};
  struct stat sb {};
  const bool ea = ::stat(pa.c_str(), &sa) == 0;
  const bool eb = ::stat(pb.c_str(), &sb) == 0;
  if (ea && eb) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  if (ea != eb) return false;
  // Neither is there yet: the same name in the same folder.
  auto place = [](const std::string& path) {
    char dir[PATH_MAX];
    if (::realpath(DirectoryOf(path).c_str(), dir) == nullptr) return path;
    return std::string(dir) + "/" + BaseOf(path);
  };
  return place(pa) == place(pb);
}

int RenameFile(FileSystem& fs, std::string_view from, std::string_view to) {
  if (IsDevice(from) || IsDevice(to)) return dos::kAccessDenied;
  const std::string from_path = fs.Resolve(from);
  const std::string to_path = fs.Resolve(to);
  // Without this a crash shortly after the rename could leave the new
  // name pointing at a file whose data never reached the disk.
  if (int e = SyncPath(from_path, O_RDONLY); e != 0) return e;
  if (::rename(from_path.c_str(), to_path.c_str()) != 0) return FileSystem::DosError(errno, dos::kAccessDenied);
  // The directory entry itself; a file system that cannot sync a
  // directory has done what it can.
  SyncPath(DirectoryOf(to_path), O_RDONLY | O_DIRECTORY);
  return 0;
}

int EraseFile(FileSystem& fs, std::string_view name) {
  if (IsDevice(name)) return dos::kAccessDenied;
  const std::string path = fs.Resolve(name);
  if (::unlink(path.c_str()) != 0) return FileSystem::DosError(errno, dos::kFileNotFound);
  return 0;
}

int CopyFileMode(FileSystem& fs, std::string_view from, std::string_view to) {
  if (IsDevice(from) || IsDevice(to)) return dos::kAccessDenied;
  struct stat st {};
  if (::stat(fs.Resolve(from).c_str(), &st) != 0) {
    return errno == ENOENT ? dos::kFileNotFound : FileSystem::DosError(errno, dos::kAccessDenied);
  }
  if (::chmod(fs.Resolve(to).c_str(), st.st_mode & 07777) != 0) {
    return FileSystem::DosError(errno, dos::kAccessDenied);
  }
  return 0;
}

}  // namespace platform
