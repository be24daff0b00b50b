/*
 * Gives tests their surroundings: scratch directories, a modem simulator run as a child process,
 * and one lock folder for the whole test process. The simulator's printed text travels through a
 * non-blocking pipe into a growing string, which the waiting and stopping code both read through
 * Output(). The lock folder is a static object, so its path is in the environment before a test
 * forks, and every child inherits it.
 */
#include "tests/vt_harness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace e2e {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

TempDir::TempDir() {
  // mkdtemp writes the chosen name over the X's in place, so it needs a string of its own that it
  // may change.
  std::string tmpl = (std::filesystem::temp_directory_path() / "piepomat-e2e-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // With an error_code, remove_all reports failure instead of throwing out of a destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void TempDir::Write(std::string_view name, std::string_view bytes) const {
  std::ofstream out(File(name), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string TempDir::Read(std::string_view name) const {
  std::ifstream in(File(name), std::ios::binary);
  // A missing file and an empty one look the same here; Exists() tells them apart.
  if (!in) return {};
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool TempDir::Exists(std::string_view name) const { return std::filesystem::exists(File(name)); }

std::string TempDir::InstallProgram(const std::string& from, std::string_view as_name) const {
  std::string to = File(as_name);
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
  chmod(to.c_str(), 0755);
  return to;
}

// Returns once the link is there or after 500 tries of 10 ms, about 5 seconds, without an error in
// the second case.
ModemSimulator::ModemSimulator(const std::string& link_path, std::vector<std::string> options) : link_(link_path) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // Both output streams share one pipe, so Output() holds them in the order they were written.
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    close(fds[0]);
    close(fds[1]);
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    std::string exe = ProgramPath("piepomat-modem");
    std::vector<std::string> args{exe};
    for (auto& o : options) args.push_back(o);
    args.push_back(link_path);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // _exit skips the static destructors and exit handlers copied from the test process.
    _exit(127);
  }
  close(fds[1]);
  out_fd_ = fds[0];
  // Output() reads until nothing is left, which would block on an ordinary pipe while the
  // simulator is quiet.
  fcntl(out_fd_, F_SETFL, fcntl(out_fd_, F_GETFL) | O_NONBLOCK);
  // Wait until the link is there.
  for (int i = 0; i < 500 && !std::filesystem::is_symlink(link_); ++i) usleep(10000);
}

ModemSimulator::~ModemSimulator() { Stop(); }

std::string ModemSimulator::Output() {
  char buf[4096];
  for (;;) {
    ssize_t n = read(out_fd_, buf, sizeof buf);
    // Ends on an empty pipe, at end of file, and after Stop(), when the descriptor is -1 and the
    // kept text is returned.
    if (n <= 0) break;
    output_.append(buf, static_cast<size_t>(n));
  }
  return output_;
}

bool ModemSimulator::WaitForOutput(std::string_view text, int timeout_ms) {
  auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (Clock::now() < until) {
    if (Output().find(text) != std::string::npos) return true;
    usleep(20000);
  }
  // One last look catches text that came during the final sleep.
  return Output().find(text) != std::string::npos;
}

void ModemSimulator::Stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    // The simulator gets 200 times 10 ms, about 2 seconds, to end by itself before SIGKILL.
    for (int i = 0; i < 200; ++i) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      usleep(10000);
    }
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }
  if (out_fd_ >= 0) {
    // Takes what is still in the pipe, so the last words remain readable after the close.
    Output();
    close(out_fd_);
    out_fd_ = -1;
  }
}

namespace {

struct OwnLockFolder {
  OwnLockFolder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "piepomat-locks-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = tmpl;
    setenv("PIEPOMAT_LOCKDIR", path.c_str(), 1);
  }
  ~OwnLockFolder() {
    // Only the process that made it takes it away, not a forked child.
    if (getpid() != owner) return;
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string path;
  pid_t owner = getpid();
};

// Made before any test starts a program, so even the first one gets it.
const OwnLockFolder own_lock_folder;

}  // namespace

const std::string& LockDirectory() { return own_lock_folder.path; }

std::string ProgramPath(std::string_view name) {
  if (name == "PiepOmat") return PIEPOMAT_EXE;
  if (name == "PO-CFG") return PO_CFG_EXE;
  if (name == "piepomat-modem") return MODEM_EXE;
  throw std::runtime_error("unknown program");
}

}  // namespace e2e
