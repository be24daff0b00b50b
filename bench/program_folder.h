// The program folder the benchmarks start the dialler in: the dialler
// copied beside a settings file, as a user installs it (its files lie
// beside the program).  Removed again at the end.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace bench {

class ProgramFolder {
 public:
  explicit ProgramFolder(const std::string& program_path) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "piepomat-bench-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
    program_ = path_ + "/PiepOmat";
    std::filesystem::copy_file(program_path, program_);
    chmod(program_.c_str(), 0755);
    std::ofstream cfg(path_ + "/PiepOmat.CFG", std::ios::binary);
    cfg << "COMPORT=1\r\nCOMBAUD=2400\r\n";
  }
  ~ProgramFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ProgramFolder(const ProgramFolder&) = delete;
  ProgramFolder& operator=(const ProgramFolder&) = delete;

  const std::string& path() const { return path_; }
  const std::string& program() const { return program_; }

 private:
  std::string path_;
  std::string program_;
};

}  // namespace bench
