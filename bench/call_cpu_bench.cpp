// The processor time a message call costs the dialler, as a share of the
// call's wall time.  The call runs in real time against piepomat-modem on a
// pseudo-terminal (COM1 in a temporary program folder), with a countdown of
// ten seconds; the dialler's waits read the clock and poll the keyboard and
// the line all the time, so a wait that spins instead of giving the
// processor away shows here as a share near 100 %.
//
// Run it as a plain program: it prints the share for the FOSSIL driver and
// for the UART, and the same figures as benchmark counters.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "config/configuration.h"
#include "dialogue/dialogue.h"
#include "platform/host_clock.h"
#include "platform/machine.h"
#include "platform/pc.h"
#include "screen/toolkit.h"
#include "serial/driver.h"

extern char** environ;

namespace {

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// piepomat-modem serving COM1 in a fresh folder, for one benchmark run.
class SimulatedModem {
 public:
  explicit SimulatedModem(std::vector<std::string> extra = {}) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "piepomat-bench-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    std::string link = dir_ + "/COM1";
    std::vector<std::string> args = {MODEM_EXE, "--quiet", "--answer-delay-ms=1500"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(link);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, MODEM_EXE, nullptr, nullptr, argv.data(), environ) != 0) {
      throw std::runtime_error("piepomat-modem did not start");
    }
    for (int i = 0; i < 500 && !std::filesystem::is_symlink(link); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!std::filesystem::is_symlink(link)) throw std::runtime_error("piepomat-modem gave no COM1");
  }
  ~SimulatedModem() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  pid_t pid_ = -1;
};

struct CallFigures {
  double wall_s = 0;
  double cpu_s = 0;
  bool succeeded = false;
};

// A countdown of ten seconds, or (busy_port) no countdown but a port held
// for ten seconds by another program, which the call waits for.
CallFigures MessageCall(bool fossil, bool busy_port = false) {
  SimulatedModem modem(busy_port ? std::vector<std::string>{"--hold-port-ms=10000"}
                                 : std::vector<std::string>{});
  platform::Machine machine(std::make_unique<platform::HostClock>(), nullptr, nullptr,
                            {modem.dir() + "/PIEPOMAT.EXE"}, modem.dir());
  // COM1 is the link in the program's folder, as in a real run.
  machine.pc().fossil_installed = fossil;
  screen::Toolkit ui(machine);
  serial::Driver port(machine);
  config::Configuration config;
  dialogue::Dialogue d(machine, ui, port, config);
  config.ComPort = 1;
  config.ComBaud = 9600;
  config.ModemDial = "ATDT";
  config.CurrentNumber = "1234567";
  config.CurrentMessage = "4711";
  config.SendWait = busy_port ? 0 : 10;
  d.WaitForBusyPort = busy_port;

  CallFigures f;
  platform::Execute(machine, [&] {
    port.DetectMultitasker();
    port.InitSerialDriver();
    auto wall_start = std::chrono::steady_clock::now();
    double cpu_start = CpuSeconds();
    dialogue::SendMessage(d);
    f.cpu_s = CpuSeconds() - cpu_start;
    f.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    f.succeeded = d.LastOutcome == dialogue::CallOutcome::kSucceeded;
    if (!f.succeeded) std::fprintf(stderr, "call failed: %s\n", d.FailureReason.c_str());
  });
  return f;
}

CallFigures last_fossil, last_uart, last_busy;

void BM_MessageCallCpuShare(benchmark::State& state) {
  bool fossil = state.range(0) == 1;
  CallFigures f;
  for (auto _ : state) {
    f = MessageCall(fossil);
    state.SetIterationTime(f.wall_s);
  }
  if (!f.succeeded) state.SkipWithError("the call did not go through");
  state.counters["cpu_share_pct"] = f.wall_s > 0 ? 100.0 * f.cpu_s / f.wall_s : 0;
  state.counters["call_s"] = f.wall_s;
  (fossil ? last_fossil : last_uart) = f;
}

BENCHMARK(BM_MessageCallCpuShare)
    ->ArgName("fossil")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

void BM_BusyPortWaitCpuShare(benchmark::State& state) {
  CallFigures f;
  for (auto _ : state) {
    f = MessageCall(true, true);
    state.SetIterationTime(f.wall_s);
  }
  if (!f.succeeded) state.SkipWithError("the call did not go through");
  state.counters["cpu_share_pct"] = f.wall_s > 0 ? 100.0 * f.cpu_s / f.wall_s : 0;
  state.counters["call_s"] = f.wall_s;
  last_busy = f;
}
BENCHMARK(BM_BusyPortWaitCpuShare)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void PrintShare(const char* mode, const CallFigures& f) {
  if (f.wall_s <= 0) return;
  std::printf("%s: message call %.2f s, dialler CPU %.3f s = %.2f %% (goal < 1 %%)%s\n", mode,
              f.wall_s, f.cpu_s, 100.0 * f.cpu_s / f.wall_s, f.succeeded ? "" : ", call FAILED");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintShare("FOSSIL", last_fossil);
  PrintShare("UART  ", last_uart);
  PrintShare("FOSSIL, 10 s busy port instead of the countdown", last_busy);
  if (last_busy.wall_s > 0 && last_fossil.wall_s > 0 && last_fossil.cpu_s > 0) {
    std::printf("busy-port wait against countdown (CPU share): %.2f (goal <= 1)\n",
                (last_busy.cpu_s / last_busy.wall_s) / (last_fossil.cpu_s / last_fossil.wall_s));
  }
  return 0;
}
