// What a queue shared by several gateways costs, measured in one run and
// reported as met or missed, for SQLite and for PostgreSQL:
//   - the gateway's own gap between one call's end and the next call's
//     start on the freed modem: the result recorded, the next page claimed
//     under its lease, the call started (goal: at most 50 ms);
//   - pages queued through the intake (submit's path, process start aside)
//     on a PostgreSQL server syncing its commits, against the same number
//     of bare INSERT commits on that server in the same run (within 2x).
#include <libpq-fe.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gateway/daemon/intake.h"
#include "gateway/daemon/scheduler.h"
#include "gateway/queue/postgres_queue.h"
#include "gateway/queue/postgres_server.h"
#include "gateway/queue/sqlite_queue.h"

namespace {

using Clock = std::chrono::steady_clock;
using gateway::Instant;
using namespace gateway::daemon;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

Instant Now() {
  return std::chrono::time_point_cast<gateway::Milliseconds>(std::chrono::system_clock::now());
}

void Report(const std::string& what, double value, const char* unit, double goal) {
  std::printf("%-62s %9.3f %-3s (goal: at most %.3g): %s\n", what.c_str(), value, unit, goal,
              value <= goal ? "met" : "missed");
}

// Calls that end when the benchmark says so, with no modem behind them:
// what is measured is the gateway's own work between two calls.
class InstantCalls final : public CallStarter {
 public:
  int started = 0;
  bool end_current = false;
  std::unique_ptr<Call> Start(const CallRequest&) override {
    ++started;
    end_current = false;
    return std::make_unique<Ending>(*this);
  }

 private:
  class Ending final : public Call {
   public:
    explicit Ending(InstantCalls& owner) : owner_(owner) {}
    int fd() const override { return -1; }
    std::optional<gateway::schedule::Result> Collect() override {
      if (!owner_.end_current) return std::nullopt;
      return gateway::schedule::Result::kSent;
    }
    void HangUp() override { owner_.end_current = true; }

   private:
    InstantCalls& owner_;
  };
};

// The gap of each of n calls ended back to back on one modem; the 99th
// percentile in milliseconds, or -1 when a call did not follow.
double CallGap(gateway::Queue& queue, int n, double* median) {
  gateway::schedule::Settings retry;
  for (int i = 0; i < n + 1; ++i) {
    const Instant now = Now();
    queue.Submit(gateway::PageRequest{.pager = "1234567", .message = "4711", .submitted = now, .start = now,
                                      .kill_at = now + std::chrono::hours(1), .origin = "bench"});
  }
  InstantCalls calls;
  Scheduler scheduler(queue, calls, {"COM1"}, SchedulerSettings{.retry = retry},
                      "bench:" + std::to_string(getpid()), [](const std::string&) {}, nullptr);
  scheduler.Service(Now());
  if (calls.started != 1) return -1;
  std::vector<double> gaps;
  for (int i = 0; i < n; ++i) {
    calls.end_current = true;
    const auto t0 = Clock::now();
    scheduler.Service(Now());
    const auto t1 = Clock::now();
    if (calls.started != i + 2) return -1;
    gaps.push_back(Ms(t1 - t0));
  }
  std::sort(gaps.begin(), gaps.end());
  *median = gaps[gaps.size() / 2];
  return gaps[gaps.size() * 99 / 100];
}

double IntakeMsPerPage(gateway::Queue& queue, int n) {
  PageIntake intake(queue, IntakeSettings{.phone_book = "/nonexistent", .modem_dial = "ATDT"}, Now);
  const auto t0 = Clock::now();
  for (int i = 0; i < n; ++i) {
    if (intake.SubmitOne("1234567", "4711", std::nullopt, 1, "bench").kind != gateway::snpp::Intake::Outcome::kQueued) {
      return -1;
    }
  }
  return Ms(Clock::now() - t0) / n;
}

// Bare commits: one INSERT of a page's texts a transaction, nothing else.
double BareInsertMsPerPage(const std::string& uri, int n) {
  PGconn* c = PQconnectdb(uri.c_str());
  if (PQstatus(c) != CONNECTION_OK) return -1;
  PQclear(PQexec(c, "CREATE TABLE bare (id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY, pager text, message text)"));
  PQclear(PQprepare(c, "insert", "INSERT INTO bare (pager, message) VALUES ($1, $2)", 2, nullptr));
  const char* values[] = {"1234567", "4711"};
  const auto t0 = Clock::now();
  for (int i = 0; i < n; ++i) PQclear(PQexecPrepared(c, "insert", 2, values, nullptr, nullptr, 0));
  const double ms = Ms(Clock::now() - t0) / n;
  PQfinish(c);
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    std::printf("usage: %s\nRuns the site benchmarks (a PostgreSQL server of its own) and prints met or missed.\n",
                argv[0]);
    return std::string(argv[1]) == "--help" ? 0 : 64;
  }
  constexpr int kCalls = 300, kPages = 500;
  char tmpl[] = "/tmp/gateway_site_bench.XXXXXX";
  const std::string folder = mkdtemp(tmpl);
  double median = 0;
  {
    auto q = gateway::SqliteQueue::Open(folder + "/queue.db");
    const double p99 = CallGap(*q, kCalls, &median);
    std::printf("SQLite: call end to next call started: median %.3f ms, 99th percentile %.3f ms\n", median, p99);
    Report("SQLite: gap between a call's end and the next (99th pct.)", p99 < 0 ? 1e9 : p99, "ms", 50);
  }
  std::filesystem::remove_all(folder);

  const std::string missing = gateway::testing::PostgresServer::Missing();
  if (!missing.empty()) {
    std::printf("PostgreSQL: not measured: %s\n", missing.c_str());
    return 0;
  }
  // Commits synced to disk, as a site's server does.
  auto server = gateway::testing::PostgresServer::Start(/*durable=*/true);
  {
    auto q = gateway::OpenPostgresQueue(server->CreateDatabase());
    const double p99 = CallGap(*q, kCalls, &median);
    std::printf("PostgreSQL: call end to next call started: median %.3f ms, 99th percentile %.3f ms\n", median, p99);
    Report("PostgreSQL: gap between a call's end and the next (99th pct.)", p99 < 0 ? 1e9 : p99, "ms", 50);
  }
  {
    const std::string bare_uri = server->CreateDatabase();
    auto q = gateway::OpenPostgresQueue(server->CreateDatabase());
    const double bare = BareInsertMsPerPage(bare_uri, kPages);
    const double intake = IntakeMsPerPage(*q, kPages);
    const double bare_again = BareInsertMsPerPage(server->CreateDatabase(), kPages);
    const double base = std::min(bare, bare_again);
    std::printf("PostgreSQL: bare INSERT commit %.3f / %.3f ms (%.0f pages/s), intake submit %.3f ms (%.0f pages/s)\n",
                bare, bare_again, 1e3 / base, intake, 1e3 / intake);
    Report("PostgreSQL: submit per page / bare INSERT commit", intake < 0 || base <= 0 ? 1e9 : intake / base, "x", 2);
  }
  return 0;
}
