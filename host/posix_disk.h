// The host's file system under the DOS-style file services.
#pragma once

#include "machine/disk.h"

namespace platform {

// One for the whole program.
Disk& PosixDisk();

}  // namespace platform
