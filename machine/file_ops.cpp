#include "machine/file_ops.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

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

// Links followed from one name before it counts as a loop, as the host does.
constexpr int kMostLinks = 40;

// A folder held open for the names in it; closed when it goes.
class Folder {
 public:
  explicit Folder(Disk& disk) : disk_(disk) {}
  ~Folder() { Hold(-1); }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  int handle() const { return handle_; }
  void Hold(int handle) {
    if (handle_ >= 0) disk_.Close(handle_);
    handle_ = handle;
  }

 private:
  Disk& disk_;
  int handle_ = -1;
};

// Where a host path leads under the link rule: the folder the file lies
// in (or is to be made in), held open, and its name there.
struct Place {
  explicit Place(Disk& disk) : folder(disk) {}
  Folder folder;
  std::string name;
  // A link of a folder's owner (neither this user's nor the superuser's)
  // was followed: it may lead to that user's own existing file only.
  bool bound = false;
  unsigned owner = 0;
};

// The link rule, link by link.  Each link is read through a handle on the
// link itself, so the owner checked is that of the link followed; a link a
// user plants in a folder that is not theirs is never followed, as the
// host does in sticky folders, and here in every folder, since the
// program folder of a shared installation is one its group may write.
int FindPlace(Disk& disk, const std::string& path, Place& place) {
  int handle = -1;
  if (int err = disk.Open(DirectoryOf(path), kOpenFolder, 0, handle); err != 0) return err;
  place.folder.Hold(handle);
  place.name = BaseOf(path);
  for (int links = 0;; ++links) {
    NodeInfo link;
    std::string target;
    const int err = disk.ReadLinkAt(place.folder.handle(), place.name, link, target);
    if (err == EINVAL || err == ENOENT) return 0;  // no link (any more): the place is found
    if (err != 0) return err;
    if (links == kMostLinks) return ELOOP;
    if (link.owner != disk.UserId() && link.owner != 0) {
      NodeInfo folder;
      if (int e = disk.Info(place.folder.handle(), folder); e != 0) return e;
      if (link.owner != folder.owner) return EACCES;
      if (place.bound && place.owner != link.owner) return EACCES;
      place.bound = true;
      place.owner = link.owner;
    }
    if (target.empty()) return ENOENT;
    if (int e = disk.OpenAt(place.folder.handle(), DirectoryOf(target), kOpenFolder, 0, handle); e != 0) {
      return e;
    }
    place.folder.Hold(handle);
    place.name = BaseOf(target);
  }
}

constexpr std::string_view kCopyEnd = ".NEW";
constexpr std::size_t kCopyPiece = std::size_t{1} << 20;

bool AllDigits(std::string_view text) {
  if (text.empty() || text.size() > 10) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The process number in the name of a private copy of `name`, 0 when the
// entry is none.
unsigned long CopyWriter(const std::string& entry, const std::string& name) {
  const std::string start = "." + name + ".";
  if (entry.size() <= start.size() + kCopyEnd.size() || entry.compare(0, start.size(), start) != 0 ||
      entry.compare(entry.size() - kCopyEnd.size(), kCopyEnd.size(), kCopyEnd) != 0) {
    return 0;
  }
  const std::string_view middle =
      std::string_view(entry).substr(start.size(), entry.size() - start.size() - kCopyEnd.size());
  const auto dot = middle.find('.');
  if (dot == std::string_view::npos || !AllDigits(middle.substr(0, dot)) || !AllDigits(middle.substr(dot + 1))) {
    return 0;
  }
  return std::stoul(std::string(middle.substr(0, dot)));
}

void RemoveStaleCopiesIn(Disk& disk, int folder, const std::string& name) {
  std::vector<std::string> entries;
  if (disk.ListAt(folder, entries) != 0) return;
  for (const std::string& entry : entries) {
    const unsigned long writer = CopyWriter(entry, name);
    if (writer == 0 || writer == disk.ProcessId()) continue;
    NodeInfo info;
    if (disk.InfoAt(folder, entry, info) != 0 || info.kind != NodeKind::kRegular) continue;
    if (disk.ProcessGone(writer)) disk.RemoveAt(folder, entry);
  }
}

// A name for the private file beside `name` that is not in use yet.
std::string CopyName(Disk& disk, const std::string& name, unsigned attempt) {
  const unsigned long tag = disk.UniqueNumber() + attempt * 7919UL;
  return "." + name + "." + std::to_string(disk.ProcessId()) + "." + std::to_string(tag % 1000000000UL) +
         std::string(kCopyEnd);
}

// The open file of the old contents, closed when it goes.
class Held {
 public:
  explicit Held(Disk& disk) : disk_(disk) {}
  ~Held() {
    if (handle >= 0) disk_.Close(handle);
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  int handle = -1;

 private:
  Disk& disk_;
};

}  // namespace

int OpenUnderLinkRule(Disk& disk, const std::string& path, unsigned flags, unsigned mode, int& handle) {
  handle = -1;
  // A few rounds: another program may put a link under a name between the
  // look at it and the open, which then fails and looks again.
  for (int round = 0; round < 8; ++round) {
    Place place(disk);
    if (int err = FindPlace(disk, path, place); err != 0) return err;
    unsigned how = flags | kOpenNoFollow;
    if (place.bound) how &= ~(kOpenCreate | kOpenExclusive | kOpenTruncate);
    const int err = disk.OpenAt(place.folder.handle(), place.name, how, mode, handle);
    if (err == ELOOP) continue;
    if (err != 0) {
      handle = -1;
      return place.bound && err == ENOENT && (flags & kOpenCreate) != 0 ? EACCES : err;
    }
    if (!place.bound) return 0;
    NodeInfo info;
    int refused = disk.Info(handle, info) != 0 || info.owner != place.owner ? EACCES : 0;
    if (refused == 0 && (flags & kOpenTruncate) != 0 && info.kind == NodeKind::kRegular) {
      refused = disk.Truncate(handle, 0);
    }
    if (refused != 0) {
      disk.Close(handle);
      handle = -1;
    }
    return refused;
  }
  return ELOOP;
}

void RemoveStaleCopies(Disk& disk, const std::string& path) {
  Place place(disk);
  if (FindPlace(disk, path, place) == 0) RemoveStaleCopiesIn(disk, place.folder.handle(), place.name);
}

int ReplaceFile(FileSystem& fs, std::string_view name, std::string_view bytes,
                unsigned new_file_mode) {
  if (IsDevice(name)) return dos::kAccessDenied;
  Disk& disk = fs.disk();
  Place place(disk);
  if (int err = FindPlace(disk, fs.Resolve(name), place); err != 0) {
    return FileSystem::DosError(err, dos::kAccessDenied);
  }
  const int folder = place.folder.handle();

  // Everything the new file takes from the old one comes from this handle,
  // which holds the file under the name itself, never a link put there.
  // Opening it for writing asks the host whether this user may write it.
  Held old(disk);
  NodeInfo info;
  const int missing =
      disk.OpenAt(folder, place.name, kOpenWrite | kOpenNoFollow | kOpenNonBlock, 0, old.handle);
  const bool exists = missing == 0;
  if (!exists) old.handle = -1;
  if (!exists && (missing != ENOENT || place.bound)) {
    return missing == ELOOP || missing == ENOENT ? dos::kAccessDenied
                                                 : FileSystem::DosError(missing, dos::kAccessDenied);
  }
  if (exists) {
    if (int err = disk.Info(old.handle, info); err != 0) return FileSystem::DosError(err, dos::kAccessDenied);
    if (info.kind != NodeKind::kRegular || (info.mode & 0222) == 0 || info.links > 1) return dos::kAccessDenied;
    if (place.bound && info.owner != place.owner) return dos::kAccessDenied;
  }
  RemoveStaleCopiesIn(disk, folder, place.name);

  std::string temp;
  int fd = -1;
  for (unsigned attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    temp = CopyName(disk, place.name, attempt);
    const int err =
        disk.OpenAt(folder, temp, kOpenWrite | kOpenCreate | kOpenExclusive | kOpenNoFollow, 0600, fd);
    if (err != 0) fd = -1;
    if (err != 0 && err != EEXIST) return FileSystem::DosError(err, dos::kAccessDenied);
  }
  if (fd < 0) return dos::kAccessDenied;
  fs.NoteCopy(folder, temp);

  // In pieces, so that an end signal stops a large copy soon; the copy is
  // then removed and the old file stays.
  int err = 0;
  for (std::size_t at = 0; err == 0 && at < bytes.size(); at += kCopyPiece) {
    if (disk.EndAsked()) err = EINTR;
    else err = WriteWhole(disk, fd, bytes.data() + at, std::min(kCopyPiece, bytes.size() - at));
  }
  if (err == 0) {
    if (exists) {
      // The owner stays where this user may give the file away (the
      // superuser); otherwise the file becomes this user's, and at least the
      // group stays where this user belongs to it.  Mode after owner (a
      // change of owner clears the set-id bits), the lists last (they set
      // the group bits to their mask, which the mode already holds).
      if (disk.ChangeOwnerOf(fd, info.owner, info.group) != 0) (void)disk.ChangeOwnerOf(fd, kKeepId, info.group);
      err = disk.ChangeModeOf(fd, info.mode & 07777);
      if (err == 0) err = disk.CopyAccessLists(old.handle, fd);
    } else {
      err = disk.ChangeModeOf(fd, new_file_mode & ~disk.CreationMask() & 07777);
    }
  }
  NodeInfo written;
  if (err == 0) err = disk.Info(fd, written);
  if (err == 0) {
    if (int sync = disk.Sync(fd); sync != EINVAL) err = sync;
  }
  if (int closed = disk.Close(fd); closed != 0 && err == 0 && closed != EINTR) err = closed;
  if (err == 0) err = disk.RenameAt(folder, temp, place.name);
  if (err != 0) {
    disk.RemoveAt(folder, temp);
    fs.DropCopy(folder, temp);
    return FileSystem::DosError(err, dos::kDiskWriteError);
  }
  fs.DropCopy(folder, temp);
  // Another program may have put something else under the name at the
  // moment it was given; the file written is then not in place.
  NodeInfo now;
  if (disk.InfoAt(folder, place.name, now) != 0 || now.device != written.device || now.inode != written.inode) {
    return dos::kAccessDenied;
  }
  int here = -1;
  if (disk.OpenAt(folder, ".", kOpenRead | kOpenDirectory, 0, here) == 0) {
    (void)disk.Sync(here);
    disk.Close(here);
  }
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
