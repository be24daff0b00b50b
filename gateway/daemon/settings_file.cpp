/*
 * Reduces the dialler's configuration to two values, the modem dial string and the port.
 * ReadDiallerSettings builds a short-lived machine over the real disk, with stub keys and view,
 * just to run the shared configuration reader. Both settings functions begin with the same
 * defaults, and nothing is kept between calls.
 */
#include "gateway/daemon/settings_file.h"

#include <strings.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <memory>
#include <vector>

#include "config/configuration.h"
#include "config/data_file_path.h"
#include "machine/disk.h"
#include "host/host_clock.h"
#include "host/posix_disk.h"
#include "machine/machine.h"

namespace gateway::daemon {

namespace {

// A machine that only reads files: no keys, nothing drawn.
class NoKeys final : public platform::KeySource {
 public:
  void Pump(std::deque<std::uint8_t>&) override {}
  bool Ended() const override { return true; }
};

class NoView final : public platform::View {
 public:
  void Refresh(const platform::Console&) override {}
  void Finish(const platform::Console&) override {}
};

}  // namespace

std::string ProgramPath() {
  std::error_code ec;
  const auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  // The bare name has no folder part, so BesideProgram given it yields a name relative to the
  // working directory.
  return ec ? std::string("piepomat-gateway") : p.string();
}

// Case is ignored: PIEPOMAT.CFG on disk answers to PiepOmat.CFG, and the first match listed wins.
// Without a match the name is joined as given, so the returned path need not exist.
std::string BesideProgram(const std::string& program_path, const std::string& name) {
  const std::filesystem::path folder = std::filesystem::path(program_path).parent_path();
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
    if (strcasecmp(e.path().filename().c_str(), name.c_str()) == 0) return e.path().string();
  }
  return (folder / name).string();
}

DiallerSettings DefaultDiallerSettings() {
  config::Configuration c;
  config::SetDefaults(c);
  return DiallerSettings{c.ModemDial.str(), c.ComPort};
}

std::optional<DiallerSettings> ReadDiallerSettings(const std::string& program_path) {
  std::error_code ec;
  const std::string cwd = std::filesystem::current_path(ec).string();
  platform::Machine machine(std::make_unique<platform::HostClock>(), std::make_unique<NoKeys>(),
                            std::make_unique<NoView>(), {program_path}, cwd, platform::PosixDisk());
  config::Configuration c;
  config::SetDefaults(c);
  strings::String line;
  // A failed read gives nullopt, not the defaults already in c, so the caller can tell them apart.
  if (!config::ReadConfiguration(machine, config::DataFilePath(machine, "PiepOmat.CFG"), c, line)) {
    return std::nullopt;
  }
  return DiallerSettings{c.ModemDial.str(), c.ComPort};
}

}  // namespace gateway::daemon
