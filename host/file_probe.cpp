// A small program on the host for the tests of a folder shared by several
// users: run as another user (setpriv), it replaces a file, or swaps two
// names over and over as a user planting links would.
//   po_file_probe replace NAME TEXT     exit code: the DOS error number
//   po_file_probe replace-big NAME MB   the same with MB MiB of 'x', as a
//                                       program run (end signals, exit chain)
//   po_file_probe swap A B              renameat2 RENAME_EXCHANGE of A and B
//                                       until ended by a signal
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>

#include "host/host_machine.h"
#include "host/posix_disk.h"
#include "machine/disk.h"
#include "machine/file_ops.h"
#include "machine/files.h"

namespace {

std::string CurrentDirectory() {
  char buffer[PATH_MAX];
  return ::getcwd(buffer, sizeof buffer) != nullptr ? buffer : ".";
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "replace" && argc == 4) {
    platform::FileSystem fs(CurrentDirectory(), platform::PosixDisk());
    return platform::ReplaceFile(fs, argv[2], argv[3], 0600);
  }
  if (mode == "replace-big" && argc == 4) {
    const std::string name = argv[2];
    const std::string bytes(static_cast<std::size_t>(std::stoul(argv[3])) << 20, 'x');
    char* args[] = {argv[0], nullptr};
    auto machine = platform::MakeHostMachine(1, args);
    machine->files.current_directory = CurrentDirectory();
    int result = -1;
    const int code =
        platform::Execute(*machine, [&] { result = platform::ReplaceFile(machine->files, name, bytes, 0600); });
    std::printf("%d\n", result);
    return code;
  }
  if (mode == "swap" && argc == 4) {
    for (;;) ::syscall(SYS_renameat2, AT_FDCWD, argv[2], AT_FDCWD, argv[3], RENAME_EXCHANGE);
  }
  std::fprintf(stderr, "usage: po_file_probe replace NAME TEXT | replace-big NAME MB | swap A B\n");
  return 64;
}
