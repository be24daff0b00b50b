// What the end-to-end tests need beside the real program in a terminal
// (tests/vt_terminal.h): a folder of its own, the standalone modem
// simulator, the built programs.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "tests/vt_terminal.h"

namespace e2e {

// A temporary directory removed at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string File(std::string_view name) const { return path_ + "/" + std::string(name); }
  void Write(std::string_view name, std::string_view bytes) const;
  std::string Read(std::string_view name) const;  // empty when missing
  bool Exists(std::string_view name) const;
  // Copies a program into the directory (data files lie beside the program).
  std::string InstallProgram(const std::string& from, std::string_view as_name) const;

 private:
  std::string path_;
};

// The standalone modem simulator serving a link in a directory.
class ModemSimulator {
 public:
  ModemSimulator(const std::string& link_path, std::vector<std::string> options = {});
  ~ModemSimulator();
  // Everything the simulator printed so far.
  std::string Output();
  bool WaitForOutput(std::string_view text, int timeout_ms = 20000);
  void Stop();

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::string output_;
  std::string link_;
};

std::string ProgramPath(std::string_view name);  // the built PiepOmat, PO-CFG, piepomat-modem

// The port lock folder of this test process, given to every program it
// starts as PIEPOMAT_LOCKDIR: the system's /var/lock is shared with other
// runs of the suite and other users, whose stale locks this run could
// neither test nor remove.
const std::string& LockDirectory();

}  // namespace e2e
