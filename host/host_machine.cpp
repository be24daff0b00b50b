// The machine of a real run (host/host_machine.h).
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "machine/cp437.h"
#include "host/host_clock.h"
#include "host/host_keys.h"
#include "host/host_machine.h"
#include "machine/machine.h"
#include "host/signals.h"
#include "host/terminal_view.h"
#include "host/transcript_view.h"
#include "host/posix_disk.h"

namespace platform {

namespace {

// A command-line argument from the UTF-8 of the shell to CP437.  Bytes
// that are no valid UTF-8, and characters CP437 does not have, become '?'
// so the argument keeps its length and position of every character; a
// parameter holds 255 characters at most.
std::string ArgumentToCp437(const char* arg) {
  std::string out = Utf8TextToCp437(arg);
  if (out.size() > 255) out.resize(255);
  return out;
}

// Diagnostic lines in the terminal's UTF-8, each with its line end, in one
// write so lines of two diallers sharing a log do not mix.
class StandardErrorSink : public DiagnosticSink {
 public:
  void WriteLine(std::string_view cp437) override {
    std::string out = Cp437GlyphsToUtf8(cp437);
    out.push_back('\n');
    (void)WriteAllWatchingEnd(STDERR_FILENO, out.data(), out.size());
  }
};

std::string ProgramPath(const char* argv0) {
  char buffer[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n > 0) return std::string(buffer, static_cast<std::size_t>(n));
  return argv0 != nullptr ? argv0 : "";
}

std::string CurrentDirectory() {
  char buffer[PATH_MAX];
  if (getcwd(buffer, sizeof buffer) != nullptr) return buffer;
  return ".";
}

// A program started with standard input, output or error closed (by cron,
// a daemon, `<&-`) would get its own files on descriptors 0 to 2: the log
// read as keys, the screen written over the phone book.  Each closed one
// is /dev/null before anything else is opened.
void OpenClosedStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    int null = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != fd) {
      dup2(null, fd);
      close(null);
    }
  }
}

}  // namespace

std::unique_ptr<Machine> MakeHostMachine(int argc, char** argv) {
  OpenClosedStandardDescriptors();
  std::vector<std::string> params;
  // Parameter 0 is a host path the program finds its files by: its bytes
  // stay as the file system has them.
  params.push_back(ProgramPath(argc > 0 ? argv[0] : nullptr));
  for (int i = 1; i < argc; ++i) params.push_back(ArgumentToCp437(argv[i]));

  std::unique_ptr<View> view;
  std::unique_ptr<KeySource> keys;
  TranscriptView* transcript = nullptr;
  std::unique_ptr<TerminalView> terminal = TerminalView::Open();
  if (terminal != nullptr) {
    if (isatty(STDIN_FILENO) != 0) {
      keys = std::make_unique<TerminalKeys>(*terminal);
    } else {
      keys = std::make_unique<StreamKeys>(STDIN_FILENO);
    }
    view = std::move(terminal);
  } else {
    auto t = std::make_unique<TranscriptView>(STDOUT_FILENO);
    transcript = t.get();
    view = std::move(t);
    keys = std::make_unique<StreamKeys>(STDIN_FILENO);
  }

  auto machine = std::make_unique<Machine>(std::make_unique<HostClock>(), std::move(keys),
                                           std::move(view), std::move(params), CurrentDirectory(),
                                           PosixDisk());
  if (transcript != nullptr) transcript->Attach(machine->console);
  machine->set_diagnostic_sink(std::make_unique<StandardErrorSink>());
  InstallSignalHandlers(*machine);
  return machine;
}

}  // namespace platform
