// What accepting a page costs in PostgreSQL: PostgresQueue::Submit against
// the physical limit of a durable queue on that server, bare INSERT
// commits (one synced commit each), on one server of the benchmark's own
// with commits synced to disk, in the same run.  Goal: within 2x per page.
#include <libpq-fe.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <string>

#include "gateway/queue/postgres_queue.h"
#include "gateway/queue/postgres_server.h"

namespace {

using gateway::Instant;
using gateway::testing::PostgresServer;

// Only reported: a missed goal does not change the exit code.
constexpr double kGoal = 2.0;

// Set by main before the benchmarks run; main's unique_ptr owns the server.
PostgresServer* server = nullptr;

void Submit(benchmark::State& state) {
  // The library may call this function several times to settle the iteration count. Each call
  // opens its own database, outside the timed loop.
  auto q = gateway::OpenPostgresQueue(server->CreateDatabase());
  const Instant t0 = gateway::FromStored(1'700'000'000'000);
  std::int64_t n = 0;
  for (auto _ : state) {
    // Pagers run from 1000000 to 9999999 and then start over, so they keep seven digits however
    // long the run.
    benchmark::DoNotOptimize(q->Submit(gateway::PageRequest{.pager = std::to_string(1000000 + n++ % 9000000),
                                                            .message = "4711",
                                                            .submitted = t0,
                                                            .start = t0,
                                                            .kill_at = t0 + std::chrono::hours{1},
                                                            .origin = "bench"}));
  }
  state.SetItemsProcessed(state.iterations());
}

void BareInsert(benchmark::State& state) {
  PGconn* c = PQconnectdb(server->CreateDatabase().c_str());
  if (PQstatus(c) != CONNECTION_OK) {
    state.SkipWithError("cannot connect");
    PQfinish(c);
    return;
  }
  // A failure in these two steps shows up in the loop as "insert failed", because the prepared
  // statement is then missing.
  PQclear(PQexec(c, "CREATE TABLE pages (job bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY, pager text, message text)"));
  PQclear(PQprepare(c, "insert", "INSERT INTO pages (pager, message) VALUES ($1, $2)", 2, nullptr));
  std::int64_t n = 0;
  for (auto _ : state) {
    // values holds only pointers, so pager must live until PQexecPrepared returns.
    const std::string pager = std::to_string(1000000 + n++ % 9000000);
    const char* values[] = {pager.c_str(), "4711"};
    // With no BEGIN around it, each execution is a transaction of its own, so one iteration pays
    // for one commit.
    PGresult* r = PQexecPrepared(c, "insert", 2, values, nullptr, nullptr, 0);
    if (PQresultStatus(r) != PGRES_COMMAND_OK) state.SkipWithError("insert failed");
    PQclear(r);
  }
  PQfinish(c);
  state.SetItemsProcessed(state.iterations());
}

// Real time, because the work is done in the server's process and on its disk: this process's CPU
// time would leave most of the wait out.
BENCHMARK(BareInsert)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(Submit)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2.0);

// The usual table, then Submit as a multiple of the bare commit.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.error_occurred || run.iterations == 0) continue;
      // With repetitions the aggregates are reported after the single runs, so the median replaces
      // their times in the map; without repetitions the one run's time stays.
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      // The time is per iteration in the benchmark's unit, here microseconds. Both benchmarks must
      // keep the same unit for the ratio to hold: 800 against 500 gives 1.60, which meets the
      // goal. The function name is the key because the full name also carries the settings, such
      // as the minimum time.
      seconds_[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto bare = seconds_.find("BareInsert");
    const auto submit = seconds_.find("Submit");
    // A filter on the command line or a failed run can leave one side out; then no ratio is
    // printed.
    if (bare == seconds_.end() || submit == seconds_.end() || bare->second <= 0) return;
    const double ratio = submit->second / bare->second;
    std::printf("PostgreSQL Submit per page: %.2f x a bare INSERT commit (goal: at most %.1f x): %s\n", ratio,
                kGoal, ratio <= kGoal ? "met" : "missed");
  }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (const std::string missing = PostgresServer::Missing(); !missing.empty()) {
    std::cerr << "no PostgreSQL for the benchmark: " << missing << "\n";
    return 0;
  }
  // Declared outside the try block so that the server outlives the benchmarks and goes away when
  // main returns.
  std::unique_ptr<PostgresServer> own;
  try {
    own = PostgresServer::Start(/*durable=*/true);
  } catch (const std::exception& e) {
    std::cerr << "the benchmark's PostgreSQL did not start: " << e.what() << "\n";
    return 1;
  }
  server = own.get();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
