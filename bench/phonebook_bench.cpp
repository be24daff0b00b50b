// The phone book's two long passes over a big file, each set against
// copying the same 1,350,000-byte file in the same run: deleting entry 1 of
// 30,000 (every other entry moves down one place) and printing all 30,000
// entries to a file.  Two copies are the baselines: a spawned cp, and the
// same bytes copied in this process (read and written in 128 KiB blocks, as
// cp does), since starting cp costs more than its copy of so small a file.
// Both passes should cost a small multiple of the copy; the ratios are
// figures with no goal set.  The goal is that neither pass is dominated by
// system calls: the kernel time beyond moving its bytes (at the in-process
// copy's kernel time per byte) is at most half of the pass's processor time.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>

#include "bench/goal.h"
#include "config/configuration.h"
#include "dialogue/dialogue.h"
#include "phonebook/phonebook.h"
#include "phonebook/phonebook_entry.h"
#include "testing/test_machine.h"
#include "screen/toolkit.h"
#include "serial/driver.h"
#include "strings/strings.h"

extern char** environ;

namespace {

constexpr int kEntries = 30000;

// What a pass costs in the kernel.  A pass dominated by system calls spends
// most of its processor time in them; moving the file's bytes costs kernel
// time whatever the buffering, so the in-process copy, which moves its
// bytes in 128 KiB blocks, gives the kernel's time per byte moved, and only
// the kernel time beyond that counts against the pass.
struct Cost {
  double user_s = 0, system_s = 0;
  double calls = 0;  // reads and writes of every kind (/proc/self/io)
  double bytes = 0;  // bytes they moved
};

Cost CostNow() {
  Cost c;
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  c.user_s = static_cast<double>(u.ru_utime.tv_sec) + static_cast<double>(u.ru_utime.tv_usec) / 1e6;
  c.system_s = static_cast<double>(u.ru_stime.tv_sec) + static_cast<double>(u.ru_stime.tv_usec) / 1e6;
  std::ifstream io("/proc/self/io");
  std::string key;
  double value = 0;
  while (io >> key >> value) {
    if (key == "syscr:" || key == "syscw:") c.calls += value;
    if (key == "rchar:" || key == "wchar:") c.bytes += value;
  }
  return c;
}

// Processor time, calls and bytes per pass, over the timed passes only
// (the processor times are the kernel's ticks shared out, so they need the
// many passes a benchmark run makes).
class PassCost {
 public:
  void Start() { start_ = CostNow(); }
  void Stop() {
    const Cost now = CostNow();
    sum_.user_s += now.user_s - start_.user_s;
    sum_.system_s += now.system_s - start_.system_s;
    sum_.calls += now.calls - start_.calls;
    sum_.bytes += now.bytes - start_.bytes;
    ++passes_;
  }
  void Report(benchmark::State& state) const {
    if (passes_ == 0) return;
    state.counters["calls"] = sum_.calls / passes_;
    state.counters["bytes"] = sum_.bytes / passes_;
    state.counters["user_ms"] = 1000.0 * sum_.user_s / passes_;
    state.counters["sys_ms"] = 1000.0 * sum_.system_s / passes_;
  }

 private:
  Cost start_, sum_;
  double passes_ = 0;
};

std::string BigPhoneBook() {
  std::string bytes;
  bytes.reserve(kEntries * sizeof(phonebook::PhoneBookEntry));
  for (int i = 0; i < kEntries; ++i) {
    phonebook::PhoneBookEntry e{};
    e.Name = "Teilnehmer " + std::to_string(i + 1);
    std::string number = std::to_string(1000000 + i);
    e.ScallNumber = number;
    e.Message = std::to_string(i);
    bytes.append(reinterpret_cast<const char*>(&e), sizeof e);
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
  PassCost cost;
  for (auto _ : state) {
    cost.Start();
    const bool copied = CopyBytes(from, to);
    cost.Stop();
    if (!copied) {
      state.SkipWithError("the copy failed");
      break;
    }
  }
  cost.Report(state);
  if (rig.tm.ReadFile("kopie.dat") != Bytes()) state.SkipWithError("the copy is not the same file");
}

void DeleteFirst(benchmark::State& state) {
  Rig rig;
  PassCost cost;
  for (auto _ : state) {
    state.PauseTiming();
    rig.tm.WriteFile("telebuch.dat", Bytes());
    state.ResumeTiming();
    cost.Start();
    phonebook::OpenPhoneBook(rig.book, rig.PathOf("telebuch.dat"));
    phonebook::ReadEntry(rig.book, 0);  // the entry the picker shows is the one deleted
    phonebook::DeleteEntry(rig.book, 1, kEntries);
    phonebook::ClosePhoneBook(rig.book);
    cost.Stop();
    if (!rig.book.PhoneBookUsable) {
      state.SkipWithError("the phone book failed");
      break;
    }
  }
  cost.Report(state);
  if (rig.tm.ReadFile("telebuch.dat") != Bytes().substr(sizeof(phonebook::PhoneBookEntry))) {
    state.SkipWithError("the delete did not leave entries 2 to 30000");
  }
}

void PrintAll(benchmark::State& state) {
  Rig rig;
  rig.config.Printer = "LISTE.TXT";
  phonebook::OpenPhoneBook(rig.book, rig.PathOf("telebuch.dat"));
  PassCost cost;
  for (auto _ : state) {
    cost.Start();
    phonebook::PrintPhoneBook(rig.d, rig.book);
    cost.Stop();
  }
  cost.Report(state);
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
      const auto counter = [&run](const char* name) {
        const auto it = run.counters.find(name);
        return it == run.counters.end() ? -1.0 : static_cast<double>(it->second);
      };
      if (counter("sys_ms") >= 0) {
        costs_[run.run_name.str()] = {counter("user_ms"), counter("sys_ms"), counter("calls"), counter("bytes")};
      }
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const std::pair<const char*, const char*> baselines[] = {
        {"Copy/real_time", "cp of the same file"},
        {"CopyInProcess/real_time", "an in-process copy of the same bytes"},
    };
    for (const auto& [baseline, what] : baselines) {
      auto copy = seconds_.find(baseline);
      if (copy == seconds_.end() || copy->second <= 0) continue;
      for (const char* name : {"DeleteFirst/real_time", "PrintAll/real_time"}) {
        auto it = seconds_.find(name);
        if (it == seconds_.end()) continue;
        std::printf("%-24s %6.2f x %s (no goal set)\n", name, it->second / copy->second, what);
      }
    }
    // Neither pass may be dominated by system calls: the kernel time beyond
    // moving its bytes at most half of its processor time.
    const auto copy = costs_.find("CopyInProcess/real_time");
    if (copy == costs_.end() || copy->second.bytes <= 0) return;
    const double kernel_ms_per_byte = copy->second.sys_ms / copy->second.bytes;
    for (const char* name : {"DeleteFirst/real_time", "PrintAll/real_time"}) {
      const auto it = costs_.find(name);
      if (it == costs_.end()) continue;
      const PassFigures& f = it->second;
      const double cpu_ms = f.user_ms + f.sys_ms;
      const double beyond_ms = std::max(0.0, f.sys_ms - f.bytes * kernel_ms_per_byte);
      const double share = cpu_ms > 0 ? 100.0 * beyond_ms / cpu_ms : 0;
      std::printf("%-24s %4.0f read and write calls (the copy %.0f); kernel time beyond moving its "
                  "%.2f MB: %.1f %% of its processor time (goal <= 50 %%: %s)\n",
                  name, f.calls, copy->second.calls, f.bytes / 1e6, share, bench::Verdict(share <= 50.0));
    }
  }

 private:
  struct PassFigures {
    double user_ms, sys_ms, calls, bytes;
  };
  std::map<std::string, double> seconds_;
  std::map<std::string, PassFigures> costs_;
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
