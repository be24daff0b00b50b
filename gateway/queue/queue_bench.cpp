// What accepting a page costs: SqliteQueue::Submit against the physical
// limit of a durable queue, bare INSERT commits on a file of the same kind
// (write-ahead log, synchronous=FULL: one synced append per commit), each
// on a fresh file in the temporary folder.  Goal: within 2x per page.
//
// What claiming a page costs as the queue grows: SqliteQueue::ClaimNext
// with 100,000 pages queued against the same with 100 queued, in the same
// run.  A claim that looks at every queued page falls behind as a backlog
// builds, just when the modems are needed most.  Goal: within 2x.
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

// n pages queued at t0, written in one transaction as rows the queue's
// Submit writes (n synced commits would take minutes).
void Fill(const std::string& path, std::int64_t n, Instant t0) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO pages (pager, message, level, submitted, start_at, kill_at, origin, options,"
                     " state, dials, result, next_try, modem, cancel_requested, finished, lease_owner,"
                     " lease_claim, lease_end) VALUES (?1, '4711', 1, ?2, ?2, ?3, 'bench', '', 'queued', 0, '',"
                     " ?2, '', 0, 0, '', 0, 0)",
                     -1, &insert, nullptr);
  for (std::int64_t i = 0; i < n; ++i) {
    const std::string pager = std::to_string(1000000 + i % 9000000);
    sqlite3_bind_text(insert, 1, pager.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert, 2, gateway::ToStored(t0));
    sqlite3_bind_int64(insert, 3, gateway::ToStored(t0 + std::chrono::hours{24}));
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

// Each claim takes the oldest page; a new page, submitted outside the
// timing, keeps the number queued where it was.
void Claim(benchmark::State& state) {
  gateway::testing::TempFolder folder;
  const std::string path = folder.File("queue.db");
  const Instant t0 = gateway::FromStored(1'700'000'000'000);
  gateway::SqliteQueue::Open(path);
  Fill(path, state.range(0), t0);
  auto q = gateway::SqliteQueue::Open(path);
  const Instant now = t0 + std::chrono::minutes{1};
  for (auto _ : state) {
    auto claimed = q->ClaimNext("COM1", "bench", now, now + std::chrono::minutes{2});
    if (!claimed) {
      state.SkipWithError("no page to claim");
      break;
    }
    state.PauseTiming();
    q->Submit(gateway::PageRequest{.pager = "1234567",
                                   .message = "4711",
                                   .submitted = now,
                                   .start = now,
                                   .kill_at = now + std::chrono::hours{24},
                                   .origin = "bench"});
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(Claim)->Arg(100)->Arg(100'000)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2.0);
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
      std::string name = run.run_name.function_name;
      if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
      seconds_[name] = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto bare = seconds_.find("BareInsert");
    const auto submit = seconds_.find("Submit");
    if (bare != seconds_.end() && submit != seconds_.end() && bare->second > 0) {
      const double ratio = submit->second / bare->second;
      std::printf("Submit per page: %.2f x a bare INSERT commit (goal: at most %.1f x): %s\n", ratio, kGoal,
                  ratio <= kGoal ? "met" : "missed");
    }
    const auto few = seconds_.find("Claim/100");
    const auto many = seconds_.find("Claim/100000");
    if (few != seconds_.end() && many != seconds_.end() && few->second > 0 && many->second > 0) {
      const double ratio = many->second / few->second;
      std::printf("Claims per second: %.0f with 100,000 pages queued, %.0f with 100: %.2f x slower (goal: at "
                  "most %.1f x): %s\n",
                  1 / many->second, 1 / few->second, ratio, kGoal, ratio <= kGoal ? "met" : "missed");
    }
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
