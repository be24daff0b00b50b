// The queue in an SQLite database file: the default for one host.  Several
// processes may use one file at once (serve, submit, status), each with a
// connection of its own; a connection is never used across fork().
#pragma once

#include <memory>
#include <string>

#include "gateway/queue/queue.h"

namespace gateway {

// The schema this gateway writes; a file with a newer one is refused.
inline constexpr int kQueueSchemaVersion = 3;

struct SqliteOptions {
  // How long a call waits for another process's write transaction.  They
  // last milliseconds: only a process stuck inside one exhausts this.
  int busy_timeout_ms = 60'000;
};

class SqliteQueue final : public Queue {
 public:
  // Opens the queue at path, creating file and schema at the first open.
  // Throws QueueError with a reason a person can act on (the file cannot
  // be made, is no queue, or has a newer schema than this gateway knows).
  static std::unique_ptr<SqliteQueue> Open(const std::string& path, const SqliteOptions& options = {});
  ~SqliteQueue() override;

  JobId Submit(const PageRequest& request) override;
  std::optional<Claimed> ClaimNext(std::string_view modem, std::string_view owner, Instant now,
                                   Instant lease_end) override;
  bool Renew(Lease& lease, Instant new_end) override;
  RecordOutcome RecordResult(const Lease& lease, Instant now, const DialRecord& record) override;
  CancelOutcome Cancel(JobId job, Instant now) override;
  std::optional<Page> Find(JobId job) override;
  std::vector<Page> List() override;
  int Recover(Instant now, const schedule::Settings& settings) override;
  std::vector<Page> Unannounced(std::size_t limit) override;
  void MarkAnnounced(const std::vector<JobId>& jobs) override;

 private:
  struct Connection;
  explicit SqliteQueue(std::unique_ptr<Connection> c);
  std::unique_ptr<Connection> c_;
};

}  // namespace gateway
