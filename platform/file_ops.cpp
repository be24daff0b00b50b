#include "platform/file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
  if (fd < 0) return FileSystem::DosError(errno, 5);
  int result = 0;
  if (::fsync(fd) != 0 && errno != EINVAL) result = FileSystem::DosError(errno, 101);
  ::close(fd);
  return result;
}

}  // namespace

int RenameFile(FileSystem& fs, std::string_view from, std::string_view to) {
  if (IsDevice(from) || IsDevice(to)) return 5;
  const std::string from_path = fs.Resolve(from);
  const std::string to_path = fs.Resolve(to);
  // Without this a crash shortly after the rename could leave the new
  // name pointing at a file whose data never reached the disk.
  if (int e = SyncPath(from_path, O_RDONLY); e != 0) return e;
  if (::rename(from_path.c_str(), to_path.c_str()) != 0) return FileSystem::DosError(errno, 5);
  // The directory entry itself; a file system that cannot sync a
  // directory has done what it can.
  SyncPath(DirectoryOf(to_path), O_RDONLY | O_DIRECTORY);
  return 0;
}

int EraseFile(FileSystem& fs, std::string_view name) {
  if (IsDevice(name)) return 5;
  const std::string path = fs.Resolve(name);
  if (::unlink(path.c_str()) != 0) return FileSystem::DosError(errno, 2);
  return 0;
}

int CopyFileMode(FileSystem& fs, std::string_view from, std::string_view to) {
  if (IsDevice(from) || IsDevice(to)) return 5;
  struct stat st {};
  if (::stat(fs.Resolve(from).c_str(), &st) != 0) {
    return errno == ENOENT ? 2 : FileSystem::DosError(errno, 5);
  }
  if (::chmod(fs.Resolve(to).c_str(), st.st_mode & 07777) != 0) {
    return FileSystem::DosError(errno, 5);
  }
  return 0;
}

}  // namespace platform
