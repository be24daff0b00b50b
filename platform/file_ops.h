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

}  // namespace platform
