// Whole-file operations beside TextFile and RecordFile: putting a file in
// the place of another, erasing a file, and carrying a file's permissions
// over to another.  Like the other file services they return a DOS error
// number (0 = success) and resolve names the same way: an existing file is
// found without regard to letter case, a relative name is taken from the
// current directory.  Devices (NUL, PRN, LPTn) are refused with 5.
#pragma once

#include <string_view>

#include "machine/files.h"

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
// leaves the old file or the new one, never a mix.  The private file is
// named `.<name>.<process number>.<n>.NEW`; one whose program has gone (a
// kill, a power cut) is removed by the next replacement or locked change
// of the file (RemoveStaleCopies), and the program's end removes its own.
//
// The new file keeps the permission bits, the group, the access control
// lists and, where this user may give a file away (the superuser), the
// owner of the old one, all taken from the old file held open, never from
// its name again; a file that did not exist gets new_file_mode (less the
// umask).  The name is checked after the rename to hold the file written
// (5 when another program put something else there at that moment).
//
// A name that is a symbolic link stays one: the file it leads to is
// replaced, in that file's folder, under the link rule (OpenUnderLinkRule).
// A file that may not be written is not replaced (5): one this user lacks
// write access to, one without any write permission bit, which counts as
// read-only for every user, the superuser included, and one with a second
// hard link, which the new file would split off from the old.
int ReplaceFile(FileSystem& fs, std::string_view name, std::string_view bytes, unsigned new_file_mode);

// Removes the private copies of ReplaceFile beside the file `path` whose
// programs have gone; a copy of a running program stays.
void RemoveStaleCopies(Disk& disk, const std::string& path);

// Opens a host path as Disk::Open does, but follows a symbolic link (the
// name itself, and each link it leads to) only under the link rule: a link
// of this user or of the superuser is followed; one of the owner of the
// folder it lies in leads only to a file of that user that exists already
// (it creates nothing and empties nothing of anyone else); any other
// link is refused (EACCES), so another user who may write the folder can
// send no program's writes or reads elsewhere.
int OpenUnderLinkRule(Disk& disk, const std::string& path, unsigned flags, unsigned mode, int& handle);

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
