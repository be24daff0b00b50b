// The queue in a PostgreSQL database: one queue shared by several gateway
// hosts, each process with a connection of its own (never across fork()).
//
// A page is claimed under a lease in one transaction that skips the rows
// another gateway is claiming at that moment, so no page is ever in two
// calls; a gateway that dies leaves its lease to run out, and Recover (in
// any gateway) counts that call as one dial and makes the page due again.
//
// While the server cannot be reached every call throws QueueUnavailable at
// once; the next call after a pause (growing to reconnect_pause_max) tries
// to connect again.  The caller is told once that the database went away
// and once that it is back, through on_connection, rather than on every
// failed call.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "gateway/queue/queue.h"

namespace gateway {

// The schema this gateway writes; a database with a newer one is refused.
inline constexpr int kPostgresSchemaVersion = 4;

struct PostgresOptions {
  using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

  // The pause after the first failed attempt to reconnect, doubled after
  // each further one up to the longest.
  std::chrono::milliseconds reconnect_pause_first{1000};
  std::chrono::milliseconds reconnect_pause_max{30'000};
  // A line for the log when the database goes away and when it is back.
  std::function<void(std::string_view line)> on_connection;
  // The clock the pauses are measured on (a test's own, or the system's).
  SteadyClock clock;
};

// Whether a --queue value names a PostgreSQL database ("postgresql://...",
// "postgres://...", or "postgresql:" alone for the PG* environment
// variables) rather than an SQLite file.
bool IsPostgresUri(std::string_view queue);

class PostgresQueue;

// Connects, creates or upgrades the schema (one gateway at a time when
// several start at once) and returns the queue.  Throws QueueUnavailable
// when the server cannot be reached, QueueError when the database is
// no queue of ours or has a newer schema than this gateway knows.
std::unique_ptr<PostgresQueue> OpenPostgresQueue(std::string_view uri, const PostgresOptions& options = {});

class PostgresQueue final : public Queue {
 public:
  ~PostgresQueue() override;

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

  // The connection's socket, listening for new and given-back pages from
  // the first call on; -1 while the database is away.
  int WakeDescriptor() override;
  bool ConsumeWakeups() override;

  // The pause before the next attempt to reconnect (zero while connected).
  std::chrono::milliseconds reconnect_pause() const;

 private:
  struct State;
  friend std::unique_ptr<PostgresQueue> OpenPostgresQueue(std::string_view, const PostgresOptions&);
  explicit PostgresQueue(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

}  // namespace gateway
