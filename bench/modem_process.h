// The modem simulator piepomat-modem as the benchmarks run it: started on a
// link (COM1 in a program folder), ready once the link is there, ended with
// SIGTERM at the end.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace bench {

class ModemProcess {
 public:
  ModemProcess(const std::string& exe, const std::string& link, std::vector<std::string> options) {
    std::vector<std::string> args = {exe, "--quiet"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(link);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, exe.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
      throw std::runtime_error("piepomat-modem did not start");
    }
    for (int i = 0; i < 500 && !std::filesystem::is_symlink(link); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!std::filesystem::is_symlink(link)) {
      End();
      throw std::runtime_error("piepomat-modem gave no " + link);
    }
  }
  ~ModemProcess() { End(); }
  ModemProcess(const ModemProcess&) = delete;
  ModemProcess& operator=(const ModemProcess&) = delete;

 private:
  void End() {
    if (pid_ < 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  pid_t pid_ = -1;
};

}  // namespace bench
