// Whole-file operations beside TextFile and RecordFile: putting a file in
// the place of another, erasing a file, and carrying a file's permissions
// over to another.  Like the other file services they return a DOS error
// number (0 = success) and resolve names the same way: an existing file is
// found without regard to letter case, a relative name is taken from the
// current directory.  Devices (NUL, PRN, LPTn) are refused with 5.
#pragma once

#include <string_view>

#include "platform/files.h"

namespace platform {

// Puts the file `from` in the place of `to`, replacing an existing `to` in
// one step, so that a reader finds either the old file whole or the new one
// whole.  The data of `from` reach the disk before the names change.
int RenameFile(FileSystem& fs, std::string_view from, std::string_view to);

// Removes a file (not a directory).  2 when there is none.
int EraseFile(FileSystem& fs, std::string_view name);

// Gives `to` the permission bits of `from`, so that a file written anew
// keeps the access its predecessor had.  2 when `from` does not exist.
int CopyFileMode(FileSystem& fs, std::string_view from, std::string_view to);

// Puts a file holding exactly `bytes` in the place of `name` as a whole:
// they are written into a private file beside it (created exclusively,
// never through a link, readable by its owner only), which reaches the
// disk and then takes the name in one step, so a crash at any moment
// leaves the old file or the new one, never a mix.  The new file keeps the
// owner, group and permission bits of the old one; a file that did not
// exist gets new_file_mode (less the umask).
//
// A name that is a symbolic link stays one: the file it points to is
// replaced, in that file's folder.  A link is followed only when it belongs
// to this user, to the owner of the folder it lies in or to the superuser,
// so another user who may write the folder cannot send the data elsewhere
// (5).  A file that
// may not be written is not replaced (5): one this user lacks write access
// to, and one without any write permission bit, which counts as read-only
// for every user, the superuser included.
int ReplaceFile(FileSystem& fs, std::string_view name, std::string_view bytes,
                unsigned new_file_mode);

// True when the two names stand for the same file: one file reached under
// both (through a link, another letter case or a second hard link), or,
// where the file does not exist yet, the same place in the same folder.
bool SameFile(const FileSystem& fs, std::string_view a, std::string_view b);

// True when the name stands for one of the program's serial ports: COM1 to
// COM4 by name (any case, a trailing colon or not), or a file that is the
// device of one of fs.serial_ports (reached through a link, a second link
// or another node of the same device).  A modem port is never written as
// a file: that would bypass the lock of the dialler using it.
bool IsSerialPort(const FileSystem& fs, std::string_view name);

}  // namespace platform
