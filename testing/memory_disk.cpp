/*
 * Keeps a whole directory tree in memory and answers file operations with 0 or an errno value.
 * nodes_ maps each normalised absolute path to a shared node, and handles_ maps a handle number to
 * a node with its position and access rights. Calls that take a path go through Normal and Find,
 * calls that take a handle go through Lookup, and the calls relative to a folder build a path with
 * PathAt and pass it on. Since handles share ownership of their node, an open file stays usable
 * after its name is removed or replaced. Errors planted with Fail are picked up by Injected inside
 * the matching operations.
 */
#include "testing/memory_disk.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform {

namespace {

// These are the owner's bits of an octal mode. The checks below test no others, so a mode of 0077
// grants nothing here.
constexpr unsigned kMayRead = 0400;
constexpr unsigned kMayWrite = 0200;
constexpr unsigned kMaySearch = 0100;

}  // namespace

MemoryDisk::MemoryDisk() {
  // The root is entered by hand because MakeDirectories returns at "/" without creating it, and
  // its recursion ends there.
  auto root = std::make_shared<Node>();
  root->directory = true;
  root->mode = 0755;
  root->inode = next_inode_++;
  nodes_["/"] = root;
  MakeDirectories("/dev");
  auto null = std::make_shared<Node>();
  null->null_device = true;
  null->mode = 0666;
  null->owner = null->group = 0;
  null->inode = next_inode_++;
  nodes_["/dev/null"] = null;
}

NodeKind MemoryDisk::KindOf(const Node& node) {
  return node.directory ? NodeKind::kDirectory : node.null_device ? NodeKind::kOther : NodeKind::kRegular;
}

// Works on the text alone, without looking at the nodes. Empty parts and "." vanish, ".." drops
// the part before it and stops at the root, and a relative path counts from the root: "a//b/../c/"
// becomes "/a/c", and an empty path becomes "/".
std::string MemoryDisk::Normal(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t i = 0;
  // The bound includes size() so that an empty path or a trailing slash gives one last empty part,
  // which is skipped.
  while (i <= path.size()) {
    std::size_t slash = path.find('/', i);
    if (slash == std::string::npos) slash = path.size();
    std::string part = path.substr(i, slash - i);
    i = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string normal;
  for (const std::string& part : parts) normal += "/" + part;
  return normal.empty() ? "/" : normal;
}

// Expects a result of Normal. "/a/b" gives "/a", "/a" gives "/", and the root is its own parent.
std::string MemoryDisk::Parent(const std::string& normal) {
  const std::size_t slash = normal.find_last_of('/');
  return slash == 0 ? "/" : normal.substr(0, slash);
}

std::shared_ptr<MemoryDisk::Node> MemoryDisk::Find(const std::string& normal) const {
  auto it = nodes_.find(normal);
  return it == nodes_.end() ? nullptr : it->second;
}

// ---- Setting up ----------------------------------------------------------------

void MemoryDisk::MakeDirectories(const std::string& path, unsigned mode) {
  const std::string normal = Normal(path);
  if (normal == "/") return;
  // Ancestors come first, so that each new entry has a parent. A node that already exists keeps
  // its mode.
  MakeDirectories(Parent(normal), mode);
  if (Find(normal) != nullptr) return;
  auto node = std::make_shared<Node>();
  node->directory = true;
  node->mode = mode & 07777;
  node->inode = next_inode_++;
  nodes_[normal] = node;
}

// Sets up a test and therefore passes by permissions, the read-only state, the capacity and
// planted errors. An existing node is reused with its inode and mode, so open handles see the new
// bytes; the mode argument counts for a new file only.
void MemoryDisk::PutFile(const std::string& path, const std::string& bytes, unsigned mode) {
  const std::string normal = Normal(path);
  MakeDirectories(Parent(normal));
  auto node = Find(normal);
  if (node == nullptr) {
    node = std::make_shared<Node>();
    node->inode = next_inode_++;
    node->mode = mode & 07777;
    nodes_[normal] = node;
  }
  node->directory = false;
  node->bytes = bytes;
}

bool MemoryDisk::Exists(const std::string& path) const { return Find(Normal(path)) != nullptr; }

// A missing path and a directory both give an empty string; Exists tells a missing file from an
// empty one.
std::string MemoryDisk::Contents(const std::string& path) const {
  auto node = Find(Normal(path));
  return node == nullptr || node->directory ? std::string() : node->bytes;
}

void MemoryDisk::SetMode(const std::string& path, unsigned mode) {
  if (auto node = Find(Normal(path))) node->mode = mode & 07777;
}

std::vector<std::string> MemoryDisk::Names(const std::string& directory) const {
  std::vector<std::string> names;
  const std::string dir = Normal(directory);
  for (const auto& [path, node] : nodes_) {
    // Only direct children match, since their parent must equal dir. The root is left out because
    // it would otherwise be listed as its own child.
    if (path != "/" && Parent(path) == dir) names.push_back(path.substr(path.find_last_of('/') + 1));
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::int64_t MemoryDisk::Used() const {
  std::int64_t used = 0;
  for (const auto& [path, node] : nodes_) used += static_cast<std::int64_t>(node->bytes.size());
  return used;
}

// Injected does not use a fault up, so later matching calls fail as well. For the same operation
// and path the fault planted first wins.
void MemoryDisk::Fail(Op op, const std::string& path, int errno_value) {
  faults_.push_back({op, Normal(path), errno_value});
}

int MemoryDisk::Injected(Op op, const std::string& path) const {
  const std::string normal = Normal(path);
  for (const Fault& f : faults_) {
    if (f.op == op && f.path == normal) return f.errno_value;
  }
  return 0;
}

// ---- Handles -------------------------------------------------------------------

int MemoryDisk::Lookup(int handle, Handle*& h) {
  auto it = handles_.find(handle);
  if (it == handles_.end()) return EBADF;
  h = &it->second;
  return 0;
}

// Adding or removing a name needs the write and search bits of the parent directory; the mode of
// the entry itself plays no part. A parent with mode 0555 gives EACCES.
int MemoryDisk::MayChangeEntriesOf(const std::string& normal) const {
  auto parent = Find(Parent(normal));
  if (parent == nullptr) return ENOENT;
  if (!parent->directory) return ENOTDIR;
  if (read_only_) return EROFS;
  if ((parent->mode & (kMayWrite | kMaySearch)) != (kMayWrite | kMaySearch)) return EACCES;
  return 0;
}

int MemoryDisk::Open(const std::string& path, unsigned flags, unsigned mode, int& handle) {
  // Set first, so that every failing return leaves -1 in the caller's variable.
  handle = -1;
  if (int e = Injected(Op::kOpen, path); e != 0) return e;
  const std::string normal = Normal(path);
  auto parent = Find(Parent(normal));
  if (parent == nullptr) return ENOENT;
  if (!parent->directory) return ENOTDIR;
  if ((parent->mode & kMaySearch) == 0) return EACCES;
  const bool folder = (flags & kOpenFolder) != 0;
  // A handle opened with kOpenFolder can neither read nor write; it still serves as the starting
  // point for PathAt.
  const bool read = (flags & kOpenRead) != 0 && !folder;
  const bool write = (flags & kOpenWrite) != 0 && !folder;
  auto node = Find(normal);
  if (node == nullptr) {
    if ((flags & kOpenCreate) == 0) return ENOENT;
    if (int e = MayChangeEntriesOf(normal); e != 0) return e;
    node = std::make_shared<Node>();
    // A mode of 0666 with a creation mask of 022 gives 0644. The new mode is not checked against
    // this open, so a file created with 0400 can still be written through the handle that created
    // it.
    node->mode = mode & ~CreationMask() & 07777;
    node->inode = next_inode_++;
    nodes_[normal] = node;
  } else {
    if ((flags & kOpenCreate) != 0 && (flags & kOpenExclusive) != 0) return EEXIST;
    if ((flags & (kOpenDirectory | kOpenFolder)) != 0 && !node->directory) return ENOTDIR;
    if (node->directory && write) return EISDIR;
    if (write && read_only_ && !node->null_device) return EROFS;
    if (read && (node->mode & kMayRead) == 0) return EACCES;
    if (write && (node->mode & kMayWrite) == 0) return EACCES;
    // Emptying comes after all the checks, so a refused open leaves the bytes alone.
    if (write && (flags & kOpenTruncate) != 0 && !node->null_device) node->bytes.clear();
  }
  // Numbers count upward, so the number of a closed handle does not lead to a file opened later.
  // The access rights are fixed here; a later change of mode does not affect this handle.
  handle = next_handle_++;
  handles_[handle] = Handle{node, normal, read, write, (flags & kOpenAppend) != 0, 0};
  return 0;
}

int MemoryDisk::Close(int handle) {
  Handle* h = nullptr;
  if (int e = Lookup(handle, h); e != 0) return e;
  // The fault is looked up before the erase, because h points into the erased entry. The handle is
  // gone even when an error is returned.
  const int e = Injected(Op::kClose, h->path);
  handles_.erase(handle);
  return e;
}

int MemoryDisk::ReadAt(int handle, void* data, std::size_t len, std::int64_t at, std::size_t& done) {
  done = 0;
  Handle* h = nullptr;
  if (int e = Lookup(handle, h); e != 0) return e;
  if (!h->read) return EBADF;
  if (h->node->directory) return EISDIR;
  if (int e = Injected(Op::kRead, h->path); e != 0) return e;
  if (h->node->null_device) return 0;
  const auto size = static_cast<std::int64_t>(h->node->bytes.size());
  // Reading at or past the end is a success with done at 0, as is reading the null device.
  if (at >= size) return 0;
  // With 10 bytes in the file, a read of 5 at offset 8 delivers 2.
  done = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(len), size - at));
  std::memcpy(data, h->node->bytes.data() + at, done);
  return 0;
}

int MemoryDisk::Read(int handle, void* data, std::size_t len, std::size_t& done) {
  Handle* h = nullptr;
  if (int e = Lookup(handle, h); e != 0) return e;
  const int e = ReadAt(handle, data, len, h->position, done);
  // ReadAt sets done to 0 before anything can fail, so an error leaves the position where it was.
  h->position += static_cast<std::int64_t>(done);
  return e;
}

int MemoryDisk::Store(Node& node, std::int64_t at, const char* data, std::size_t len, std::size_t& done) {
  done = 0;
  if (len == 0) return 0;
  // Caps what one call may take, so that callers meet partial writes and must look at done.
  if (short_writes_ > 0) len = std::min(len, short_writes_);
  const auto size = static_cast<std::int64_t>(node.bytes.size());
  auto end = at + static_cast<std::int64_t>(len);
  if (capacity_ >= 0 && end > size) {
    // The offset up to which this file can grow: its size plus the free space. With a capacity of
    // 100, 90 bytes used and 30 of them in this file, last is 40; writing 20 bytes at 25 then
    // stores 15. Overwriting existing bytes needs no space, and a negative capacity means no
    // limit.
    const std::int64_t last = size + std::max<std::int64_t>(0, capacity_ - Used());
    if (at >= last) return ENOSPC;
    end = std::min(end, last);
  }
  // A write that starts past the end leaves a gap, which reads as zero bytes.
  if (end > size) node.bytes.resize(static_cast<std::size_t>(end), '\0');
  done = static_cast<std::size_t>(end - at);
  std::memcpy(node.bytes.data() + at, data, done);
  return 0;
}

int MemoryDisk::WriteAt(int handle, const void* data, std::size_t len, std::int64_t at, std::size_t& done) {
  done = 0;
  Handle* h = nullptr;
  if (int e = Lookup(handle, h); e != 0) return e;
  if (!h->write) return EBADF;
  if (int e = Injected(Op::kWrite, h->path); e != 0) return e;
  // Answered before the read-only check, so the null device takes everything even on a read-only
  // disk.
  if (h->node->null_device) {
    done = len;
    return 0;
  }
  if (read_only_) return EROFS;
  return Store(*h->node, at, static_cast<const char*>(data), len, done);
}

int MemoryDisk::Write(int handle, const void* data, std::size_t len, std::size_t& done) {
  Handle* h = nullptr;
  if (int e = Lookup(handle, h); e != 0) return e;
  // Moves to the current end before each write, so two appending handles on one file do not
  // overwrite each other.
  if (h->append) h->position = static_cast<std::int64_t>(h->node->bytes.size());
  const int e = WriteAt(handle, data, len, h->position, done);
  // Advances by what was stored, so after a partial write the caller can go on with the rest.
  h->position += static_cast<std::int64_t>(done);
  return e;
}

int MemoryDisk::SeekTo(int handle, std::int64_t at) {
  Handle* h = nullptr;
  if (int e = Lookup(handle, h); e != 0) return e;
  // A position past the end is accepted; the file grows only when something is written there.
  if (at < 0) return EINVAL;
  h->position = at;
  return 0;
}

int MemoryDisk::Truncate(int handle, std::int64_t length) {
  Handle* h = nullptr;
  if (int e = Lookup(handle, h); e != 0) return e;
  if (!h->write || h->node->directory || h->node->null_device || length < 0) return EINVAL;
  if (int e = Injected(Op::kTruncate, h->path); e != 0) return e;
  if (read_only_) return EROFS;
  // A greater length fills up with zero bytes. Handle positions stay as they are.
  h->node->bytes.resize(static_cast<std::size_t>(length), '\0');
  return 0;
}

// There is nothing to flush; the call can fail only on a bad handle or a planted error.
int MemoryDisk::Sync(int handle) {
  Handle* h = nullptr;
  if (int e = Lookup(handle, h); e != 0) return e;
  return Injected(Op::kSync, h->path);
}

int MemoryDisk::Info(int handle, NodeInfo& info) {
  Handle* h = nullptr;
  if (int e = Lookup(handle, h); e != 0) return e;
  const Node& n = *h->node;
  info = NodeInfo{KindOf(n),
                  static_cast<std::int64_t>(n.bytes.size()), 1, n.inode, n.mode, n.owner, n.group};
  return 0;
}

// No lock is recorded, so several handles can lock the same file at once. A refusal has to be
// planted with Fail.
int MemoryDisk::Lock(int handle) {
  Handle* h = nullptr;
  if (int e = Lookup(handle, h); e != 0) return e;
  return Injected(Op::kLock, h->path);
}

int MemoryDisk::Unlock(int handle) {
  Handle* h = nullptr;
  return Lookup(handle, h);
}

int MemoryDisk::ChangeModeOf(int handle, unsigned mode) {
  Handle* h = nullptr;
  if (int e = Lookup(handle, h); e != 0) return e;
  if (read_only_) return EROFS;
  h->node->mode = mode & 07777;
  return 0;
}

int MemoryDisk::ChangeOwnerOf(int handle, unsigned owner, unsigned group) {
  Handle* h = nullptr;
  if (int e = Lookup(handle, h); e != 0) return e;
  if (read_only_) return EROFS;
  // Not the superuser: a file cannot be given away.
  if (owner != kKeepId && owner != h->node->owner) return EPERM;
  if (group != kKeepId) h->node->group = group;
  return 0;
}

// ---- Names ---------------------------------------------------------------------

int MemoryDisk::InfoOf(const std::string& path, bool, NodeInfo& info) {
  const std::string normal = Normal(path);
  // A parent that is a plain file gives ENOTDIR, a missing one ENOENT. The root has no parent to
  // check.
  if (normal != "/") {
    auto parent = Find(Parent(normal));
    if (parent == nullptr) return ENOENT;
    if (!parent->directory) return ENOTDIR;
  }
  auto node = Find(normal);
  if (node == nullptr) return ENOENT;
  info = NodeInfo{KindOf(*node),
                  static_cast<std::int64_t>(node->bytes.size()), 1, node->inode, node->mode, node->owner,
                  node->group};
  return 0;
}

int MemoryDisk::ListDirectory(const std::string& path, std::vector<std::string>& names) {
  // Cleared first, so a failed call does not leave old names behind.
  names.clear();
  auto node = Find(Normal(path));
  if (node == nullptr) return ENOENT;
  if (!node->directory) return ENOTDIR;
  if ((node->mode & kMayRead) == 0) return EACCES;
  names = Names(path);
  return 0;
}

int MemoryDisk::MayWrite(const std::string& path) {
  auto node = Find(Normal(path));
  if (node == nullptr) return ENOENT;
  if (read_only_) return EROFS;
  return (node->mode & kMayWrite) != 0 ? 0 : EACCES;
}

int MemoryDisk::Rename(const std::string& from, const std::string& to) {
  // A fault planted on either name stops the rename before anything is looked up.
  if (int e = Injected(Op::kRename, from); e != 0) return e;
  if (int e = Injected(Op::kRename, to); e != 0) return e;
  const std::string a = Normal(from);
  const std::string b = Normal(to);
  auto node = Find(a);
  if (node == nullptr) return ENOENT;
  if (int e = MayChangeEntriesOf(a); e != 0) return e;
  if (int e = MayChangeEntriesOf(b); e != 0) return e;
  // Renaming to the same name succeeds without change, but only after the existence and permission
  // checks.
  if (a == b) return 0;
  // A directory may replace only an empty directory, and a file only another file.
  if (auto old = Find(b)) {
    if (old->directory && !node->directory) return EISDIR;
    if (!old->directory && node->directory) return ENOTDIR;
    if (old->directory && !Names(b).empty()) return ENOTEMPTY;
  }
  // "/a" cannot move to "/a/b". The added slash keeps "/ab" apart, which merely begins with the
  // same letters.
  if (b.compare(0, a.size() + 1, a + "/") == 0) return EINVAL;  // into itself
  // The entries are collected apart, so that the loop does not meet names it has just inserted.
  // Renaming "/a" to "/b" turns "/a/x" into "/b/x"; the nodes themselves move along, so inodes and
  // open handles stay the same.
  std::map<std::string, std::shared_ptr<Node>> moved;
  for (auto it = nodes_.begin(); it != nodes_.end();) {
    if (it->first == a || it->first.compare(0, a.size() + 1, a + "/") == 0) {
      moved[b + it->first.substr(a.size())] = it->second;
      it = nodes_.erase(it);
    } else {
      ++it;
    }
  }
  // The assignment also replaces an existing target; its old node lives on while a handle holds
  // it.
  for (auto& [path, n] : moved) nodes_[path] = n;
  return 0;
}

int MemoryDisk::Remove(const std::string& path) {
  if (int e = Injected(Op::kRemove, path); e != 0) return e;
  const std::string normal = Normal(path);
  auto node = Find(normal);
  if (node == nullptr) {
    auto parent = Find(Parent(normal));
    return parent != nullptr && !parent->directory ? ENOTDIR : ENOENT;
  }
  // Directories are refused, whether empty or not.
  if (node->directory) return EISDIR;
  if (int e = MayChangeEntriesOf(normal); e != 0) return e;
  // Only the name goes; handles that are already open still read and write the node.
  nodes_.erase(normal);
  return 0;
}

int MemoryDisk::ChangeMode(const std::string& path, unsigned mode) {
  auto node = Find(Normal(path));
  if (node == nullptr) return ENOENT;
  if (read_only_) return EROFS;
  // The file's own write bit is not asked for, so a file with mode 0400 can be made writable
  // again.
  node->mode = mode & 07777;
  return 0;
}

int MemoryDisk::RealPath(const std::string& path, std::string& resolved) {
  const std::string normal = Normal(path);
  if (Find(normal) == nullptr) return ENOENT;
  // Without links the normalised path is already the real one. resolved is left alone when the
  // path is missing.
  resolved = normal;
  return 0;
}

int MemoryDisk::PathAt(int folder, const std::string& name, std::string& path) {
  Handle* h = nullptr;
  if (int e = Lookup(folder, h); e != 0) return e;
  if (!h->node->directory) return ENOTDIR;
  // An absolute name ignores the folder's path, though the handle must still be a directory. For
  // the root this gives "//name", and Normal later removes the doubled slash.
  path = !name.empty() && name[0] == '/' ? name : h->path + "/" + name;
  return 0;
}

int MemoryDisk::OpenAt(int folder, const std::string& name, unsigned flags, unsigned mode, int& handle) {
  // PathAt can fail before Open gets to set the handle, so it is set here too.
  handle = -1;
  std::string path;
  if (int e = PathAt(folder, name, path); e != 0) return e;
  return Open(path, flags, mode, handle);
}

int MemoryDisk::InfoAt(int folder, const std::string& name, NodeInfo& info) {
  std::string path;
  if (int e = PathAt(folder, name, path); e != 0) return e;
  return InfoOf(path, false, info);
}

int MemoryDisk::ReadLinkAt(int folder, const std::string& name, NodeInfo&, std::string&) {
  std::string path;
  if (int e = PathAt(folder, name, path); e != 0) return e;
  return Find(Normal(path)) == nullptr ? ENOENT : EINVAL;  // this disk has no links
}

int MemoryDisk::ListAt(int folder, std::vector<std::string>& names) {
  std::string path;
  // The name "." leads back to the folder itself once ListDirectory has normalised the path.
  if (int e = PathAt(folder, ".", path); e != 0) return e;
  return ListDirectory(path, names);
}

int MemoryDisk::RenameAt(int folder, const std::string& from, const std::string& to) {
  std::string from_path;
  std::string to_path;
  // Both names are resolved against the same folder before Rename changes anything.
  if (int e = PathAt(folder, from, from_path); e != 0) return e;
  if (int e = PathAt(folder, to, to_path); e != 0) return e;
  return Rename(from_path, to_path);
}

int MemoryDisk::RemoveAt(int folder, const std::string& name) {
  std::string path;
  if (int e = PathAt(folder, name, path); e != 0) return e;
  return Remove(path);
}

int MemoryDisk::CopyAccessLists(int from, int to) {
  Handle* h = nullptr;
  // Both handles must be open; nothing is copied.
  if (int e = Lookup(from, h); e != 0) return e;
  return Lookup(to, h);  // no access lists on this disk
}

// A process counts as running unless its id is listed in gone_.
bool MemoryDisk::ProcessGone(unsigned long id) {
  return std::find(gone_.begin(), gone_.end(), id) != gone_.end();
}

// Starting always fails and gives no handle, which is why the two calls below answer EBADF for any
// number.
int MemoryDisk::StartPrinter(int& handle) {
  handle = -1;
  return EIO;
}

int MemoryDisk::WriteToPrinter(int, const char*, std::size_t, const PrinterWatch&) { return EBADF; }

int MemoryDisk::EndPrinter(int, const PrinterWatch&) { return EBADF; }

}  // namespace platform
