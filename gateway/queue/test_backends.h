// The back ends the queue's one suite runs against.  A back end for the
// suite is a type with Make(): a fresh, empty queue for one test.
#pragma once

#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "gateway/queue/memory_queue.h"
#include "gateway/queue/postgres_queue.h"
#include "gateway/queue/postgres_server.h"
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

// A fresh database on the run's PostgreSQL server.  Make() gives null
// where no server can be had: skip_reason says why (a missing PostgreSQL
// is a skip; a server that is installed but does not start is a failure).
struct PostgresBackEnd {
  std::string skip_reason;
  std::string uri;
  std::unique_ptr<Queue> Make() {
    std::string why;
    PostgresServer* server = SharedServer(&why);
    if (server == nullptr) {
      skip_reason = why;
      if (PostgresServer::Missing().empty()) ADD_FAILURE() << "the tests' PostgreSQL did not start: " << why;
      return nullptr;
    }
    uri = server->CreateDatabase();
    return OpenPostgresQueue(uri);
  }
};

}  // namespace gateway::testing
