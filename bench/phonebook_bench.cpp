// The phone book's two long passes over a big file, each set against
// copying the same 1,350,000-byte file in the same run: deleting entry 1 of
// 30,000 (every other entry moves down one place) and printing all 30,000
// entries to a file.  Two copies are the baselines: a spawned cp, and the
// same bytes copied in this process (read and written in 128 KiB blocks, as
// cp does), since starting cp costs more than its copy of so small a file.
// Both passes should cost a small multiple of the in-process copy (at most
// 3x for the delete, 25x for the printing, which formats every line); a
// ratio far above that means the record operations are dominated by system
// calls.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>

#include "bench/goal.h"
#include "config/configuration.h"
#include "dialogue/dialogue.h"
#include "phonebook/phonebook.h"
#include "phonebook/phonebook_entry.h"
#include "screen/toolkit.h"
#include "serial/driver.h"
#include "strings/strings.h"
#include "testing/test_machine.h"

extern char** environ;

namespace {

constexpr int kEntries = 30000;

// The goals, as multiples of the in-process copy (a spawned cp is mostly
// its own start).  A pass that made a system call or two per entry would
// make 30,000 or more, some 30 ms on their own: far above either goal.
struct Goal {
  const char* name;
  double at_most;
};
constexpr Goal kGoals[] = {{"DeleteFirst/real_time", 3.0}, {"PrintAll/real_time", 25.0}};

std::string BigPhoneBook() {
  std::string bytes;
  bytes.reserve(kEntries * sizeof(phonebook::PhoneBookEntry));
  for (int i = 0; i < kEntries; ++i) {
    bytes += phonebook::RecordBytes("Teilnehmer " + std::to_string(i + 1), std::to_string(1000000 + i),
                                    std::to_string(i));
  }
  return bytes;
}

const std::string& Bytes() {
  static const std::string bytes = BigPhoneBook();
  return bytes;
}

// One run of the dialler's state around the phone book.
struct Rig {
  platform::TestMachine tm;
  screen::Toolkit ui{tm.machine()};
  serial::Driver port{tm.machine()};
  config::Configuration config;
  dialogue::Dialogue dialogue{tm.machine(), port, config};
  mainscreen::ModemWindow modem_window{ui};
  phonebook::Menu d{dialogue, ui, modem_window};
  phonebook::PhoneBook book{tm.machine()};

  Rig() { tm.WriteFile("telebuch.dat", Bytes()); }
  strings::String PathOf(const char* name) const { return strings::String(tm.Path(name)); }
};

void Copy(benchmark::State& state) {
  Rig rig;
  std::string from = rig.tm.Path("telebuch.dat");
  std::string to = rig.tm.Path("kopie.dat");
  for (auto _ : state) {
    char* argv[] = {const_cast<char*>("cp"), from.data(), to.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, "/bin/cp", nullptr, nullptr, argv, environ) != 0) {
      state.SkipWithError("cannot start /bin/cp");
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("cp failed");
      break;
    }
  }
}

// The copy cp makes, without starting a process: open, read and write in
// 128 KiB blocks, close.  Like cp it does not sync.
bool CopyBytes(const std::string& from, const std::string& to) {
  static char block[128 * 1024];
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool ok = out >= 0;
  while (ok) {
    ssize_t n = ::read(in, block, sizeof block);
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    ok = ::write(out, block, static_cast<std::size_t>(n)) == n;
  }
  ::close(in);
  if (out >= 0 && ::close(out) != 0) ok = false;
  return ok;
}

void CopyInProcess(benchmark::State& state) {
  Rig rig;
  std::string from = rig.tm.Path("telebuch.dat");
  std::string to = rig.tm.Path("kopie.dat");
  for (auto _ : state) {
    if (!CopyBytes(from, to)) {
      state.SkipWithError("the copy failed");
      break;
    }
  }
  if (rig.tm.ReadFile("kopie.dat") != Bytes()) state.SkipWithError("the copy is not the same file");
}

void DeleteFirst(benchmark::State& state) {
  Rig rig;
  for (auto _ : state) {
    state.PauseTiming();
    rig.tm.WriteFile("telebuch.dat", Bytes());
    state.ResumeTiming();
    phonebook::OpenPhoneBook(rig.book, rig.PathOf("telebuch.dat"));
    phonebook::ReadEntry(rig.book, 0);  // the entry the picker shows is the one deleted
    phonebook::DeleteEntry(rig.book, 1, kEntries);
    phonebook::ClosePhoneBook(rig.book);
    if (!rig.book.PhoneBookUsable) {
      state.SkipWithError("the phone book failed");
      break;
    }
  }
  if (rig.tm.ReadFile("telebuch.dat") != Bytes().substr(sizeof(phonebook::PhoneBookEntry))) {
    state.SkipWithError("the delete did not leave entries 2 to 30000");
  }
}

void PrintAll(benchmark::State& state) {
  Rig rig;
  rig.config.Printer = "LISTE.TXT";
  phonebook::OpenPhoneBook(rig.book, rig.PathOf("telebuch.dat"));
  for (auto _ : state) {
    phonebook::PrintPhoneBook(rig.d, rig.book);
  }
  phonebook::ClosePhoneBook(rig.book);
  // 500 pages: title, heading (two columns shorter), rule, 60 entries,
  // rule and the form-feed line, each ended by CR LF.
  std::size_t expected = 500u * (65 + 63 + 65 + 60 * 65 + 65 + 3);
  if (rig.tm.ReadFile("LISTE.TXT").size() != expected || !rig.book.PhoneBookUsable) {
    state.SkipWithError("the listing is not complete");
  }
}

BENCHMARK(Copy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CopyInProcess)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(DeleteFirst)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PrintAll)->Unit(benchmark::kMillisecond)->UseRealTime();

// Prints the usual table, then each pass as a multiple of each copy (all
// in the same time unit).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // With --benchmark_repetitions the median of the repetitions counts.
    for (const auto& run : runs) {
      if (run.error_occurred || run.iterations == 0) continue;
      const bool aggregate = run.run_type == Run::RT_Aggregate;
      if (aggregate && run.aggregate_name != "median") continue;
      seconds_[run.run_name.str()] = run.GetAdjustedRealTime();
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    struct Baseline {
      const char* name;
      const char* what;
      bool has_goals;
    };
    const Baseline baselines[] = {
        {"Copy/real_time", "cp of the same file", false},
        {"CopyInProcess/real_time", "an in-process copy of the same bytes", true},
    };
    for (const Baseline& baseline : baselines) {
      auto copy = seconds_.find(baseline.name);
      if (copy == seconds_.end() || copy->second <= 0) continue;
      for (const Goal& goal : kGoals) {
        auto it = seconds_.find(goal.name);
        if (it == seconds_.end()) continue;
        const double ratio = it->second / copy->second;
        std::printf("%-24s %6.2f x %s", goal.name, ratio, baseline.what);
        if (baseline.has_goals) {
          std::printf(" (goal <= %.0f x: %s)", goal.at_most, bench::Verdict(ratio <= goal.at_most));
        }
        std::printf("\n");
      }
    }
  }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
