// The processor time a message call costs the dialler, and how exactly its
// waits keep their time.  Every call runs in real time against
// piepomat-modem on a pseudo-terminal (COM1 in a temporary program folder).
//
//   BM_WholeProcessCall   the real PiepOmat on a pty with its terminal view
//                         and key source, /S /N with a countdown of ten
//                         seconds: processor share of the whole process and
//                         its wake-ups per second (voluntary + involuntary
//                         context switches).  Goal: <= 0.2 %.
//   BM_BroadcastOverhead  the real PiepOmat's automatic broadcast over four
//                         entries with no countdown and a modem that answers
//                         at once: the dial-to-dial time against the
//                         protocol's own waits (one second after the tones,
//                         two for the hang-up, 1 ms after each command byte).
//                         Goal: <= 1 % beyond them.
//   BM_WaitSecondsEnd     WaitSeconds(1) on the host clock: how far past the
//                         hundredth its second ends in the wait ends.  Goal:
//                         within 2 ms.
//   BM_CommandBytePause   the 1 ms pause after each command byte.
//   BM_MessageCallCpuShare the call in process (no view, no key source), for
//                         the FOSSIL driver and for the UART; and
//   BM_BusyPortWaitCpuShare a call that waits 10 s for a port held by another
//                         program instead of the countdown.
//
// Run it as a plain program: it prints the figures and the same figures as
// benchmark counters.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/goal.h"
#include "bench/modem_process.h"
#include "bench/program_folder.h"
#include "bench/pty_process.h"
#include "config/configuration.h"
#include "dialogue/dialogue.h"
#include "host/host_clock.h"
#include "host/host_machine.h"
#include "host/posix_disk.h"
#include "hostpc/host_pc_machine.h"
#include "machine/machine.h"
#include "mainscreen/main_screen.h"
#include "pc/pc.h"
#include "phonebook/phonebook_entry.h"
#include "screen/toolkit.h"
#include "serial/driver.h"
#include "timing/clock.h"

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
    std::vector<std::string> options = {"--answer-delay-ms=1500"};
    options.insert(options.end(), extra.begin(), extra.end());
    process_.emplace(MODEM_EXE, dir_ + "/COM1", options);
  }
  ~SimulatedModem() {
    process_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  std::optional<bench::ModemProcess> process_;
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
                            {modem.dir() + "/PIEPOMAT.EXE"}, modem.dir(), platform::PosixDisk());
  // COM1 is the link in the program's folder, as in a real run.
  platform::AttachHostPc(machine).fossil_installed = fossil;
  screen::Toolkit ui(machine);
  serial::Driver port(machine);
  config::Configuration config;
  dialogue::Dialogue d(machine, port, config);
  mainscreen::ModemWindow progress(ui);  // the lines on the whole screen, as from the command line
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
    const dialogue::CallResult call =
        dialogue::SendMessage(d, progress, config.CurrentNumber, config.CurrentMessage);
    f.cpu_s = CpuSeconds() - cpu_start;
    f.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    f.succeeded = call.Sent();
    if (!f.succeeded) std::fprintf(stderr, "call failed: %s\n", call.reason.c_str());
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

// ---- Whole processes ----------------------------------------------------------

// piepomat-modem on COM1 of a folder, its printed lines read from a pipe.
class LoggingModem {
 public:
  LoggingModem(const std::string& link, std::vector<std::string> options) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> args = {MODEM_EXE};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(link);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const int r = posix_spawn(&pid_, MODEM_EXE, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    out_ = fds[0];
    fcntl(out_, F_SETFL, fcntl(out_, F_GETFL) | O_NONBLOCK);
    if (r != 0) throw std::runtime_error("piepomat-modem did not start");
    for (int i = 0; i < 500 && !std::filesystem::is_symlink(link); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~LoggingModem() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    close(out_);
  }
  const std::string& Output() {
    char buffer[4096];
    ssize_t n;
    while ((n = read(out_, buffer, sizeof buffer)) > 0) text_.append(buffer, static_cast<std::size_t>(n));
    return text_;
  }
  // The modem's times (ms of the day) of the lines it received that start with prefix.
  std::vector<double> LineTimes(const std::string& prefix) {
    std::vector<double> times;
    const std::string& all = Output();
    std::size_t pos = 0;
    while (pos < all.size()) {
      std::size_t end = all.find('\n', pos);
      if (end == std::string::npos) break;
      const std::string line = all.substr(pos, end - pos);
      pos = end + 1;
      int h = 0, m = 0, sec = 0, ms = 0;
      char rest[256] = {};
      if (std::sscanf(line.c_str(), "%d:%d:%d.%d < %255[^\n]", &h, &m, &sec, &ms, rest) == 5 &&
          std::strncmp(rest, prefix.c_str(), prefix.size()) == 0) {
        times.push_back(((h * 60.0 + m) * 60.0 + sec) * 1000.0 + ms);
      }
    }
    return times;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string text_;
};

void WriteSettings(const bench::ProgramFolder& folder, int send_wait) {
  std::ofstream cfg(folder.path() + "/PiepOmat.CFG", std::ios::binary | std::ios::trunc);
  cfg << "COMPORT=1\r\nCOMBAUD=9600\r\nMODEMWAHL=ATDT\r\nS_WARTE=" << send_wait << "\r\n";
}

struct WholeCall {
  double wall_s = 0, cpu_s = 0, wake_ups_per_s = 0;
  bool succeeded = false;
} last_whole;

void BM_WholeProcessCall(benchmark::State& state) {
  WholeCall f;
  for (auto _ : state) {
    bench::ProgramFolder folder(PIEPOMAT_EXE);
    WriteSettings(folder, 10);
    LoggingModem modem(folder.path() + "/COM1", {"--quiet", "--answer-delay-ms=1500"});
    const auto t0 = std::chrono::steady_clock::now();
    bench::PtyProcess p(folder.path(), {folder.program(), "/S1234567", "/N4711"});
    long wake_ups = 0;
    int exit_code = -1;
    double cpu = -1;
    while (cpu < 0 && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(60)) {
      const long w = p.WakeUps();
      if (w > 0) wake_ups = w;
      cpu = p.WaitEnd(20, &exit_code);
    }
    f.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    f.cpu_s = cpu;
    f.wake_ups_per_s = static_cast<double>(wake_ups) / f.wall_s;
    f.succeeded = cpu >= 0 && exit_code == 0 &&
                  p.output().find("Nachricht verschickt") != std::string::npos;
    state.SetIterationTime(f.wall_s);
  }
  if (!f.succeeded) state.SkipWithError("the call did not go through");
  state.counters["cpu_share_pct"] = f.wall_s > 0 ? 100.0 * f.cpu_s / f.wall_s : 0;
  state.counters["wake_ups_per_s"] = f.wake_ups_per_s;
  state.counters["call_s"] = f.wall_s;
  last_whole = f;
}

BENCHMARK(BM_WholeProcessCall)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// A phone book of n entries, each with its own number and message.
void WritePhoneBook(const bench::ProgramFolder& folder, int n) {
  std::ofstream book(folder.path() + "/telebuch.dat", std::ios::binary | std::ios::trunc);
  for (int i = 0; i < n; ++i) {
    book << phonebook::RecordBytes("Eintrag " + std::to_string(i + 1), "123456" + std::to_string(i % 10), "4711");
  }
}

struct BroadcastFigures {
  double dial_to_dial_ms = 0, protocol_ms = 0;
  bool complete = false;
} last_broadcast;

void BM_BroadcastOverhead(benchmark::State& state) {
  constexpr int kEntries = 4;
  BroadcastFigures f;
  for (auto _ : state) {
    bench::ProgramFolder folder(PIEPOMAT_EXE);
    WriteSettings(folder, 0);
    WritePhoneBook(folder, kEntries);
    LoggingModem modem(folder.path() + "/COM1", {"--answer-delay-ms=0", "--pause-ms=0"});
    bench::PtyProcess p(folder.path(), {folder.program()});
    if (!p.WaitForOutput("Auswahl", 15000)) break;
    p.Pump(300);
    p.Type("e");
    const auto t0 = std::chrono::steady_clock::now();
    while (modem.LineTimes("+++ATH0").size() < kEntries &&
           std::chrono::steady_clock::now() - t0 < std::chrono::seconds(60)) {
      p.Pump(50);
    }
    p.Pump(2500);  // the last hang-up's two seconds
    p.Type("x");
    p.WaitEnd(5000);
    const std::vector<double> dials = modem.LineTimes("ATDT01681");
    f.complete = dials.size() == kEntries;
    if (!f.complete) break;
    f.dial_to_dial_ms = (dials.back() - dials.front()) / (kEntries - 1);
    // One call's own waits: a second after the tones' OK, the hang-up's two
    // seconds, 1 ms after each byte of the three command lines with their CR.
    const double bytes = std::strlen("ATDT016811234567;\r") + std::strlen("ATDT#,4711#;\r") +
                         std::strlen("+++ATH0\r");
    f.protocol_ms = 3000.0 + bytes;
    state.SetIterationTime(f.dial_to_dial_ms / 1000.0);
  }
  if (!f.complete) state.SkipWithError("the broadcast did not call every entry");
  state.counters["dial_to_dial_ms"] = f.dial_to_dial_ms;
  state.counters["overhead_pct"] =
      f.protocol_ms > 0 ? 100.0 * (f.dial_to_dial_ms - f.protocol_ms) / f.protocol_ms : 0;
  last_broadcast = f;
}

BENCHMARK(BM_BroadcastOverhead)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- The waits of the host clock, in process ------------------------------------

// Each figure is printed only when its benchmark ran (a filtered run
// prints only what it measured).
struct WaitFigures {
  double mean_late_ms = 0, max_late_ms = 0, byte_pause_ms = 0;
  bool wait_measured = false, pause_measured = false;
} last_waits;

void BM_WaitSecondsEnd(benchmark::State& state) {
  platform::Machine machine(std::make_unique<platform::HostClock>(), nullptr, nullptr,
                            {"/tmp/PIEPOMAT.EXE"}, "/tmp", platform::PosixDisk());
  timing::Clock clock(machine);
  double sum = 0, worst = 0;
  int n = 0;
  for (auto _ : state) {
    timing::WaitSeconds(clock, 1);
    // The wait ends at the first reading in the hundredth its second
    // reaches: how far from that hundredth's start the ending reading lies
    // (the local and the monotonic clock are read apart, so a wait counted
    // on the monotonic clock may end up to a millisecond before it).
    const std::int64_t local = clock.NowStamp.Moment.LocalMs;
    std::int64_t into = ((local % 10) + 10) % 10;
    if (into > 5) into -= 10;
    const double late = static_cast<double>(into < 0 ? -into : into);
    sum += late;
    worst = std::max(worst, late);
    ++n;
  }
  last_waits.mean_late_ms = n > 0 ? sum / n : 0;
  last_waits.max_late_ms = worst;
  last_waits.wait_measured = n > 0;
  state.counters["mean_late_ms"] = last_waits.mean_late_ms;
  state.counters["max_late_ms"] = worst;
}

BENCHMARK(BM_WaitSecondsEnd)->Iterations(10)->Unit(benchmark::kMillisecond);

void BM_CommandBytePause(benchmark::State& state) {
  platform::Machine machine(std::make_unique<platform::HostClock>(), nullptr, nullptr,
                            {"/tmp/PIEPOMAT.EXE"}, "/tmp", platform::PosixDisk());
  const auto t0 = std::chrono::steady_clock::now();
  int n = 0;
  for (auto _ : state) {
    machine.Delay(1);
    ++n;
  }
  last_waits.byte_pause_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / n;
  last_waits.pause_measured = n > 0;
  state.counters["pause_ms"] = last_waits.byte_pause_ms;
}

BENCHMARK(BM_CommandBytePause)->Iterations(2000)->Unit(benchmark::kMillisecond);

// A call that failed meets no goal: its figures are not a call's.
void PrintShare(const char* mode, const CallFigures& f) {
  if (f.wall_s <= 0) return;
  const double share_pct = 100.0 * f.cpu_s / f.wall_s;
  std::printf("%s: message call %.2f s, dialler CPU %.3f s = %.2f %% (goal < 1 %%: %s)%s\n", mode, f.wall_s,
              f.cpu_s, share_pct, bench::Verdict(f.succeeded && share_pct < 1.0),
              f.succeeded ? "" : ", call FAILED");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (last_whole.wall_s > 0) {
    const double share_pct = 100.0 * last_whole.cpu_s / last_whole.wall_s;
    std::printf(
        "whole PiepOmat on a pty: message call %.2f s, CPU %.4f s = %.3f %% (goal <= 0.2 %%: %s), "
        "%.2f wake-ups/s%s\n",
        last_whole.wall_s, last_whole.cpu_s, share_pct, bench::Verdict(last_whole.succeeded && share_pct <= 0.2),
        last_whole.wake_ups_per_s, last_whole.succeeded ? "" : ", call FAILED");
  }
  if (last_broadcast.complete) {
    const double overhead_pct =
        100.0 * (last_broadcast.dial_to_dial_ms - last_broadcast.protocol_ms) / last_broadcast.protocol_ms;
    std::printf(
        "broadcast: dial to dial %.1f ms against the protocol's %.1f ms = %+.2f %% "
        "(goal <= 1 %%: %s)\n",
        last_broadcast.dial_to_dial_ms, last_broadcast.protocol_ms, overhead_pct,
        bench::Verdict(overhead_pct <= 1.0));
  }
  if (last_waits.wait_measured) {
    std::printf("WaitSeconds(1) ends %.2f ms (mean), %.2f ms (worst) from its hundredth (goal <= 2 ms: %s)\n",
                last_waits.mean_late_ms, last_waits.max_late_ms, bench::Verdict(last_waits.max_late_ms <= 2.0));
  }
  // The modem needs the whole millisecond; what the host's sleep adds to it
  // every broadcast pays once per command byte.
  if (last_waits.pause_measured) {
    std::printf("pause after a command byte: %.3f ms (goal 1 ms, at most 1.2 ms: %s)\n", last_waits.byte_pause_ms,
                bench::Verdict(last_waits.byte_pause_ms >= 1.0 && last_waits.byte_pause_ms <= 1.2));
  }
  PrintShare("in process, FOSSIL", last_fossil);
  PrintShare("in process, UART  ", last_uart);
  PrintShare("in process, FOSSIL, 10 s busy port instead of the countdown", last_busy);
  if (last_busy.wall_s > 0 && last_fossil.wall_s > 0 && last_fossil.cpu_s > 0) {
    const double ratio = (last_busy.cpu_s / last_busy.wall_s) / (last_fossil.cpu_s / last_fossil.wall_s);
    std::printf("busy-port wait against countdown (CPU share): %.2f (goal <= 1: %s)\n", ratio,
                bench::Verdict(ratio <= 1.0));
  }
  return 0;
}
