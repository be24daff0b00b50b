// The machines of a real run with the PC: the dialler's, and the headless
// one on a single line (hostpc/headless_machine.h).
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>

#include "host/host_clock.h"
#include "host/host_machine.h"
#include "host/posix_disk.h"
#include "hostpc/headless_machine.h"
#include "hostpc/host_pc_machine.h"
#include "hostpc/host_serial_line.h"
#include "machine/pc_keys.h"
#include "pc/pc.h"

namespace platform {

namespace {

// The lock folder as every program of the system names it: /var/lock, or
// PIEPOMAT_LOCKDIR for a test suite or a site whose other programs lock
// elsewhere.
void ApplyLockFolder(HostSerialLineOptions& options) {
  if (const char* folder = std::getenv("PIEPOMAT_LOCKDIR"); folder != nullptr && *folder != '\0') {
    options.lock_directory = folder;
  }
}

}  // namespace

Pc& AttachHostPc(Machine& machine) {
  Pc& pc = AttachPc(machine);
  pc.fossil_installed = true;
  const std::string program_path = machine.ParamStr(0);
  for (int com = 1; com <= 4; ++com) machine.files.serial_ports.push_back(HostLinePath(program_path, com));
  HostSerialLineOptions options;
  ApplyLockFolder(options);
  const std::size_t slash = program_path.rfind('/');
  const std::string program = slash == std::string::npos ? program_path : program_path.substr(slash + 1);
  // Said on standard error after the screen is put back, as the reason of
  // a failed call is.
  options.notice = [&machine, program](const std::string& text) {
    machine.QueueDiagnostic(program + ": " + text);
  };
  pc.line_factory = [program_path, options](int com) -> std::unique_ptr<SerialLine> {
    return std::make_unique<HostSerialLine>(HostLinePath(program_path, com), options);
  };
  return pc;
}

std::unique_ptr<Machine> MakeHostPcMachine(int argc, char** argv) {
  std::unique_ptr<Machine> machine = MakeHostMachine(argc, argv);
  AttachHostPc(*machine);
  return machine;
}

// ---- The headless machine ---------------------------------------------------

CancelRequest::CancelRequest() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CancelRequest::~CancelRequest() {
  if (fd_ >= 0) close(fd_);
}

void CancelRequest::Request() {
  requested_ = 1;
  if (fd_ >= 0) {
    const std::uint64_t one = 1;
    const int saved = errno;  // a signal handler must leave errno as it found it
    (void)!write(fd_, &one, sizeof one);
    errno = saved;
  }
}

namespace {

std::int64_t MonotonicNowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The only keys of a headless machine: ESC while the owner's cancel request
// stands, as from a key held down.  Standard input is never read, so its
// end ends nothing and no key can ever be used up.
class CancelKeys : public KeySource {
 public:
  explicit CancelKeys(CancelRequest& cancel) : cancel_(cancel) {}

  void Pump(std::deque<std::uint8_t>& queue) override {
    if (!cancel_.Requested()) return;
    const std::int64_t now = MonotonicNowMs();
    if (next_esc_ms_ >= 0 && now < next_esc_ms_) return;
    // One ESC at a time: a loop that reads keys while there are any must
    // come to its end.
    if (queue.empty()) queue.push_back(pc_key::kEsc);
    next_esc_ms_ = now + kCancelRepeatMs;
  }
  bool Ended() const override { return false; }
  // Until the request comes its descriptor wakes the machine's waits; after
  // that the repeat is due by time, and a descriptor that stays readable
  // would make every wait a spin.
  int Fd() const override { return cancel_.Requested() ? -1 : cancel_.Fd(); }
  std::int64_t NextDueMs() const override {
    return cancel_.Requested() ? (next_esc_ms_ >= 0 ? next_esc_ms_ : MonotonicNowMs()) : -1;
  }

 private:
  CancelRequest& cancel_;
  std::int64_t next_esc_ms_ = -1;
};

bool ComNumber(std::string_view modem, int& com) {
  if (modem.size() < 4 || modem.size() > 6) return false;
  for (int i = 0; i < 3; ++i) {
    const char c = modem[static_cast<std::size_t>(i)];
    if ((c & ~0x20) != "COM"[i]) return false;
  }
  int n = 0;
  for (char c : modem.substr(3)) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  if (modem[3] == '0' || n < 1 || n > 255) return false;
  com = n;
  return true;
}

}  // namespace

std::optional<HeadlessLine> ResolveModem(const std::string& program_path, std::string_view modem) {
  int com = 0;
  if (ComNumber(modem, com)) return HeadlessLine{com, HostLinePath(program_path, com)};
  if (!modem.empty() && modem.front() == '/') return HeadlessLine{1, std::string(modem)};
  return std::nullopt;
}

std::unique_ptr<Machine> MakeHeadlessMachine(const std::string& program_path,
                                             const std::optional<HeadlessLine>& line,
                                             CancelRequest& cancel) {
  char buffer[4096];
  std::string current = getcwd(buffer, sizeof buffer) != nullptr ? buffer : ".";
  auto machine = std::make_unique<Machine>(std::make_unique<HostClock>(),
                                           std::make_unique<CancelKeys>(cancel), nullptr,
                                           std::vector<std::string>{program_path},
                                           std::move(current), PosixDisk());
  if (line) {
    Pc& pc = AttachPc(*machine);
    pc.fossil_installed = true;
    HostSerialLineOptions options;
    ApplyLockFolder(options);
    // Nobody reads a headless machine's screen: the notice is kept with its
    // diagnostic lines for the owner.
    Machine* owner = machine.get();
    options.notice = [owner](const std::string& text) { owner->QueueDiagnostic(text); };
    pc.AttachLine(line->com, std::make_unique<HostSerialLine>(line->device, options));
  }
  return machine;
}

}  // namespace platform
