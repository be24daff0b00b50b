// A PostgreSQL server of the tests' own: a fresh cluster (initdb) in a new
// folder under the temporary directory, run as an unprivileged user when
// the tests run as root, listening only on a Unix socket in that folder.
// One server serves a whole test run: ctest starts it as a fixture
// (pg_test_server), and a test binary run by hand starts its own.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

namespace gateway::testing {

class PostgresServer {
 public:
  // Why no server can be started on this machine (PostgreSQL or setpriv
  // not installed), or empty when one can.
  static std::string Missing();

  // A new cluster, started.  durable: commits are synced to disk (for the
  // benchmark); the tests' server skips that.  Throws std::runtime_error
  // with initdb's or pg_ctl's complaint.
  static std::unique_ptr<PostgresServer> Start(bool durable = false);
  // A server another process started in folder; it is left running.
  static std::unique_ptr<PostgresServer> Attach(const std::string& folder);

  // Stops the server (if it is this object's) and removes its folder.
  ~PostgresServer();
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  // Stops as an administrator does: sessions are ended, a checkpoint
  // written.  Crash-like (immediate) for a server about to be removed.
  void Stop(bool immediate = false);
  void StartAgain();
  // Leaves the server running and its folder in place for another
  // process (the fixture that stops it later).
  void Release() { owned_ = false; }

  const std::string& folder() const { return folder_; }
  // The URI of database db as the server's superuser.
  std::string Uri(const std::string& db) const;
  // A new, empty database of a name never used before on this server;
  // returns its URI.
  std::string CreateDatabase();

 private:
  PostgresServer(std::string folder, bool owned);
  void PgCtl(const std::string& action, const std::string& mode = "fast");

  std::string folder_;
  bool owned_;
  bool running_ = true;
  pid_t pid_;  // a child after fork() leaves the server alone
};

// The server of this test run: the fixture's (named in the file that
// PIEPOMAT_TEST_PG_STATE points to), else one started for this process on
// first use.  Null when none can be had; why names what is missing.
PostgresServer* SharedServer(std::string* why);

}  // namespace gateway::testing
