// What accepting a page costs: SqliteQueue::Submit against the physical
// limit of a durable queue, bare INSERT commits on a file of the same kind
// (write-ahead log, synchronous=FULL: one synced append per commit), each
// on a fresh file in the temporary folder.  Goal: within 2x per page.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <map>
#include <string>

#include "gateway/queue/sqlite_queue.h"
#include "gateway/queue/test_backends.h"

namespace {

using gateway::Instant;

constexpr double kGoal = 2.0;

void Submit(benchmark::State& state) {
  gateway::testing::TempFolder folder;
  auto q = gateway::SqliteQueue::Open(folder.File("queue.db"));
  const Instant t0 = gateway::FromStored(1'700'000'000'000);
  std::int64_t n = 0;
  for (auto _ : state) {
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
  gateway::testing::TempFolder folder;
  sqlite3* db = nullptr;
  if (sqlite3_open(folder.File("bare.db").c_str(), &db) != SQLITE_OK) {
    state.SkipWithError("cannot open the database");
    return;
  }
  sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "PRAGMA synchronous = FULL", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "CREATE TABLE pages (job INTEGER PRIMARY KEY, pager TEXT, message TEXT)", nullptr, nullptr,
               nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO pages (pager, message) VALUES (?1, ?2)", -1, &insert, nullptr);
  std::int64_t n = 0;
  for (auto _ : state) {
    const std::string pager = std::to_string(1000000 + n++ % 9000000);
    sqlite3_bind_text(insert, 1, pager.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, "4711", -1, SQLITE_STATIC);
    if (sqlite3_step(insert) != SQLITE_DONE) state.SkipWithError("insert failed");
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations());
}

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
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      seconds_[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto bare = seconds_.find("BareInsert");
    const auto submit = seconds_.find("Submit");
    if (bare == seconds_.end() || submit == seconds_.end() || bare->second <= 0) return;
    const double ratio = submit->second / bare->second;
    std::printf("Submit per page: %.2f x a bare INSERT commit (goal: at most %.1f x): %s\n", ratio, kGoal,
                ratio <= kGoal ? "met" : "missed");
  }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
