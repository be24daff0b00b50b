// The back ends the queue's one suite runs against.  A back end for the
// suite is a type with Make(): a fresh, empty queue for one test.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "gateway/queue/memory_queue.h"
#include "gateway/queue/sqlite_queue.h"

namespace gateway::testing {

// A folder of its own for one test, removed with everything in it.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "gateway-queue-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

struct MemoryBackEnd {
  std::unique_ptr<Queue> Make() { return std::make_unique<MemoryQueue>(); }
};

struct SqliteBackEnd {
  TempFolder folder;
  std::unique_ptr<Queue> Make() { return SqliteQueue::Open(folder.File("queue.db")); }
};

}  // namespace gateway::testing
