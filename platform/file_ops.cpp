#include "platform/file_ops.h"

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

int SyncPath(Disk& disk, const std::string& path, unsigned flags) {
  int fd = -1;
  if (int err = disk.Open(path, flags, 0, fd); err != 0) return FileSystem::DosError(err, dos::kAccessDenied);
  int result = 0;
  if (int err = disk.Sync(fd); err != 0 && err != EINVAL) result = FileSystem::DosError(err, dos::kDiskWriteError);
  disk.Close(fd);
  return result;
}

std::string BaseOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file a name puts in place: the name itself, or the end of the chain
// of links it starts, fully resolved.  5 for a link another user planted
// in a folder that is not theirs, and for a link that leads nowhere.
int ReplacedPath(Disk& disk, const std::string& path, std::string& target) {
  NodeInfo link;
  if (disk.InfoOf(path, false, link) != 0 || link.kind != NodeKind::kLink) {
    target = path;
    return 0;
  }
  NodeInfo dir;
  if (int err = disk.InfoOf(DirectoryOf(path), true, dir); err != 0) return FileSystem::DosError(err, dos::kAccessDenied);
  if (link.owner != disk.UserId() && link.owner != dir.owner && link.owner != 0) return dos::kAccessDenied;
  if (disk.RealPath(path, target) != 0) return dos::kAccessDenied;
  return 0;
}

// A name for the private file beside target that is not in use yet.
std::string TemporaryName(Disk& disk, const std::string& target, unsigned attempt) {
  const unsigned long tag = disk.UniqueNumber() + attempt * 7919UL;
  return DirectoryOf(target) + "/." + BaseOf(target) + "." + std::to_string(tag % 1000000000UL) +
         ".NEW";
}

}  // namespace

int ReplaceFile(FileSystem& fs, std::string_view name, std::string_view bytes,
                unsigned new_file_mode) {
  if (IsDevice(name)) return dos::kAccessDenied;
  Disk& disk = fs.disk();
  std::string target;
  if (int e = ReplacedPath(disk, fs.Resolve(name), target); e != 0) return e;

  NodeInfo old;
  const int missing = disk.InfoOf(target, true, old);
  const bool exists = missing == 0;
  if (!exists && missing != ENOENT) return FileSystem::DosError(missing, dos::kAccessDenied);
  if (exists) {
    if (old.kind != NodeKind::kRegular) return dos::kAccessDenied;
    if ((old.mode & 0222) == 0) return dos::kAccessDenied;
    if (int err = disk.MayWrite(target); err != 0) return FileSystem::DosError(err, dos::kAccessDenied);
  }

  std::string temp;
  int fd = -1;
  for (unsigned attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    temp = TemporaryName(disk, target, attempt);
    const int err =
        disk.Open(temp, kOpenWrite | kOpenCreate | kOpenExclusive | kOpenNoFollow, 0600, fd);
    if (err != 0) fd = -1;
    if (err != 0 && err != EEXIST) return FileSystem::DosError(err, dos::kAccessDenied);
  }
  if (fd < 0) return dos::kAccessDenied;

  int err = WriteWhole(disk, fd, bytes.data(), bytes.size());
  if (err == 0) {
    if (exists) {
      // Whoever saves, the file stays its owner's; where this user may not
      // give it away, at least the group stays.
      if (disk.ChangeOwnerOf(fd, old.owner, old.group) != 0) (void)disk.ChangeOwnerOf(fd, kKeepId, old.group);
      err = disk.ChangeModeOf(fd, old.mode & 07777);
    } else {
      err = disk.ChangeModeOf(fd, new_file_mode & ~disk.CreationMask() & 07777);
    }
  }
  if (err == 0) {
    if (int sync = disk.Sync(fd); sync != EINVAL) err = sync;
  }
  if (int closed = disk.Close(fd); closed != 0 && err == 0 && closed != EINTR) err = closed;
  if (err == 0) err = disk.Rename(temp, target);
  if (err != 0) {
    disk.Remove(temp);
    return FileSystem::DosError(err, dos::kDiskWriteError);
  }
  SyncPath(disk, DirectoryOf(target), kOpenRead | kOpenDirectory);
  return 0;
}

bool SameFile(const FileSystem& fs, std::string_view a, std::string_view b) {
  if (IsDevice(a) || IsDevice(b)) return false;
  Disk& disk = fs.disk();
  const std::string pa = fs.Resolve(a);
  const std::string pb = fs.Resolve(b);
  NodeInfo sa;
  NodeInfo sb;
  const bool ea = disk.InfoOf(pa, true, sa) == 0;
  const bool eb = disk.InfoOf(pb, true, sb) == 0;
  if (ea && eb) return sa.device == sb.device && sa.inode == sb.inode;
  if (ea != eb) return false;
  // Neither is there yet: the same name in the same folder.
  auto place = [&disk](const std::string& path) {
    std::string dir;
    if (disk.RealPath(DirectoryOf(path), dir) != 0) return path;
    return dir + "/" + BaseOf(path);
  };
  return place(pa) == place(pb);
}

bool IsSerialPort(const FileSystem& fs, std::string_view name) {
  std::string_view bare = name;
  if (!bare.empty() && bare.back() == ':') bare.remove_suffix(1);
  if (bare.size() == 4 && (bare[0] == 'C' || bare[0] == 'c') && (bare[1] == 'O' || bare[1] == 'o') &&
      (bare[2] == 'M' || bare[2] == 'm') && bare[3] >= '1' && bare[3] <= '4') {
    return true;
  }
  if (IsDevice(name)) return false;
  NodeInfo info;
  const bool exists = fs.disk().InfoOf(fs.Resolve(name), true, info) == 0;
  for (const std::string& port : fs.serial_ports) {
    if (SameFile(fs, name, port)) return true;
    NodeInfo line;
    if (exists && info.device_number != 0 && fs.disk().InfoOf(port, true, line) == 0 &&
        line.device_number == info.device_number) {
      return true;
    }
  }
  return false;
}

int RenameFile(FileSystem& fs, std::string_view from, std::string_view to) {
  if (IsDevice(from) || IsDevice(to)) return dos::kAccessDenied;
  Disk& disk = fs.disk();
  const std::string from_path = fs.Resolve(from);
  const std::string to_path = fs.Resolve(to);
  // Without this a crash shortly after the rename could leave the new
  // name pointing at a file whose data never reached the disk.
  if (int e = SyncPath(disk, from_path, kOpenRead); e != 0) return e;
  if (int err = disk.Rename(from_path, to_path); err != 0) return FileSystem::DosError(err, dos::kAccessDenied);
  // The directory entry itself; a file system that cannot sync a
  // directory has done what it can.
  SyncPath(disk, DirectoryOf(to_path), kOpenRead | kOpenDirectory);
  return 0;
}

int EraseFile(FileSystem& fs, std::string_view name) {
  if (IsDevice(name)) return dos::kAccessDenied;
  if (int err = fs.disk().Remove(fs.Resolve(name)); err != 0) return FileSystem::DosError(err, dos::kFileNotFound);
  return 0;
}

int CopyFileMode(FileSystem& fs, std::string_view from, std::string_view to) {
  if (IsDevice(from) || IsDevice(to)) return dos::kAccessDenied;
  NodeInfo info;
  if (int err = fs.disk().InfoOf(fs.Resolve(from), true, info); err != 0) {
    return err == ENOENT ? dos::kFileNotFound : FileSystem::DosError(err, dos::kAccessDenied);
  }
  if (int err = fs.disk().ChangeMode(fs.Resolve(to), info.mode & 07777); err != 0) {
    return FileSystem::DosError(err, dos::kAccessDenied);
  }
  return 0;
}

}  // namespace platform
