// The processor time a message call costs the dialler, and how exactly its
// waits keep their time.  Every call runs in real time against
// piepomat-modem on a pseudo-terminal (COM1 in a temporary program folder).
//
//   BM_WholeProcessCall   the real PiepOmat on a pty with its terminal view
//                         and key source, /S /N with a countdown of ten
//                         seconds: processor share of the whole process and
//                         its wake-ups per second (voluntary + involuntary
//                         context switches).  Goal: <= 0.2 %.  In turn with
//                         it, the same call without a countdown but waiting
//                         10 s for a port the simulator holds: goal, the
//                         processor time per second inside that wait at
//                         most the countdown's (an 8-s window in each, to
//                         the nanosecond; the whole calls' shares, with
//                         start, dial and hang-up, are figures).  Medians
//                         of five calls of each.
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
//                         program instead of the countdown.  Goal for each:
//                         < 1 %.
//
// Every goal is printed with "met" or "missed"; a figure without a goal
// says so.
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
#include <cmath>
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
  // Processor time per second inside the wait itself (the countdown, or
  // the wait for the port), over a window of whole seconds.
  double wait_cpu_per_s = -1;
  bool succeeded = false;
  double Share() const { return wall_s > 0 ? cpu_s / wall_s : 0; }
};

constexpr int kWaitWindowS = 8;  // inside both ten-second waits

// One message call of the real PiepOmat on a pty from the command line:
// a countdown of ten seconds, or (busy_port) none but the port held for ten
// seconds by the simulator, which the call waits for.
WholeCall WholeProcessCall(bool busy_port) {
  WholeCall f;
  bench::ProgramFolder folder(PIEPOMAT_EXE);
  WriteSettings(folder, busy_port ? 0 : 10);
  std::vector<std::string> options = {"--quiet", "--answer-delay-ms=1500"};
  if (busy_port) options.push_back("--hold-port-ms=10000");
  LoggingModem modem(folder.path() + "/COM1", options);
  const auto t0 = std::chrono::steady_clock::now();
  bench::PtyProcess p(folder.path(), {folder.program(), "/S1234567", "/N4711"});
  // The wait's own cost, without the start, the dial and the hang-up: from
  // half a second into it, a window of whole seconds (as many countdown
  // seconds or port probes in it whatever their phase), read to the
  // nanosecond from the scheduler.
  if (p.WaitForOutput(busy_port ? "ist belegt" : "Warte ", 15000)) {
    p.Pump(500);
    const double cpu_from = p.CpuSoFar();
    const auto from = std::chrono::steady_clock::now();
    p.Pump(kWaitWindowS * 1000);
    const double cpu_to = p.CpuSoFar();
    const double window = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
    if (window > 0) f.wait_cpu_per_s = (cpu_to - cpu_from) / window;
  }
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
                p.output().find("Nachricht verschickt") != std::string::npos &&
                (!busy_port || p.output().find("ist belegt") != std::string::npos) &&
                f.wait_cpu_per_s >= 0;
  return f;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// A call costs a few milliseconds of processor time, which one run
// measures only to a millisecond or so on a loaded machine: the figures
// are the medians of kWholeRounds calls of each kind, taken in turn so
// that a change of load meets both kinds alike.
constexpr int kWholeRounds = 5;

struct WholeFigures {
  WholeCall countdown;  // the median call's wall, processor time and wake-ups
  double countdown_share = 0, busy_share = 0;
  double countdown_wait = 0, busy_wait = 0;  // processor seconds per second of waiting
  std::vector<double> countdown_shares, busy_shares, countdown_waits, busy_waits;
  bool succeeded = false;
} last_whole;

WholeCall MedianCall(const std::vector<WholeCall>& calls) {
  std::vector<WholeCall> sorted = calls;
  std::sort(sorted.begin(), sorted.end(),
            [](const WholeCall& a, const WholeCall& b) { return a.Share() < b.Share(); });
  return sorted.empty() ? WholeCall{} : sorted[sorted.size() / 2];
}

void BM_WholeProcessCall(benchmark::State& state) {
  WholeFigures f;
  for (auto _ : state) {
    std::vector<WholeCall> countdowns;
    f.succeeded = true;
    f.countdown_shares.clear();
    f.busy_shares.clear();
    f.countdown_waits.clear();
    f.busy_waits.clear();
    for (int round = 0; round < kWholeRounds && f.succeeded; ++round) {
      const WholeCall countdown = WholeProcessCall(false);
      const WholeCall busy = WholeProcessCall(true);
      f.succeeded = countdown.succeeded && busy.succeeded;
      countdowns.push_back(countdown);
      f.countdown_shares.push_back(countdown.Share());
      f.busy_shares.push_back(busy.Share());
      f.countdown_waits.push_back(countdown.wait_cpu_per_s);
      f.busy_waits.push_back(busy.wait_cpu_per_s);
    }
    f.countdown = MedianCall(countdowns);
    f.countdown_share = Median(f.countdown_shares);
    f.busy_share = Median(f.busy_shares);
    f.countdown_wait = Median(f.countdown_waits);
    f.busy_wait = Median(f.busy_waits);
    state.SetIterationTime(f.countdown.wall_s);
  }
  if (!f.succeeded) state.SkipWithError("the call did not go through");
  state.counters["cpu_share_pct"] = 100.0 * f.countdown_share;
  state.counters["busy_cpu_share_pct"] = 100.0 * f.busy_share;
  state.counters["countdown_us_per_s"] = 1e6 * f.countdown_wait;
  state.counters["busy_wait_us_per_s"] = 1e6 * f.busy_wait;
  state.counters["wake_ups_per_s"] = f.countdown.wake_ups_per_s;
  state.counters["call_s"] = f.countdown.wall_s;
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

void PrintShare(const char* mode, const CallFigures& f) {
  if (f.wall_s <= 0) return;
  const double share = 100.0 * f.cpu_s / f.wall_s;
  std::printf("%s: message call %.2f s, dialler CPU %.3f s = %.3f %% (goal < 1 %%: %s)%s\n", mode,
              f.wall_s, f.cpu_s, share, bench::Verdict(f.succeeded && share < 1.0),
              f.succeeded ? "" : ", call FAILED");
}

std::string Micros(const std::vector<double>& seconds) {
  std::string text;
  char buffer[32];
  for (double v : seconds) {
    std::snprintf(buffer, sizeof buffer, "%s%.1f", text.empty() ? "" : " ", 1e6 * v);
    text += buffer;
  }
  return text;
}

std::string Shares(const std::vector<double>& shares) {
  std::string text;
  char buffer[32];
  for (double v : shares) {
    std::snprintf(buffer, sizeof buffer, "%s%.3f", text.empty() ? "" : " ", 100.0 * v);
    text += buffer;
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (last_whole.countdown.wall_s > 0) {
    const WholeFigures& w = last_whole;
    const double share = 100.0 * w.countdown_share;
    std::printf("whole PiepOmat on a pty, message call with a 10 s countdown, median of %d: %.2f s, "
                "CPU %.4f s = %.3f %% (goal <= 0.2 %%: %s), %.2f wake-ups/s (no goal set)%s\n",
                kWholeRounds, w.countdown.wall_s, w.countdown.cpu_s, share,
                bench::Verdict(w.succeeded && share <= 0.2), w.countdown.wake_ups_per_s,
                w.succeeded ? "" : ", call FAILED");
    std::printf("  whole calls' CPU shares in %%, countdown: %s; 10 s busy port instead: %s "
                "(figures: start, dial and hang-up included)\n",
                Shares(w.countdown_shares).c_str(), Shares(w.busy_shares).c_str());
    std::printf("  processor time per second of waiting, %d s inside each wait, in microseconds: "
                "countdown %s; busy port %s\n",
                kWaitWindowS, Micros(w.countdown_waits).c_str(), Micros(w.busy_waits).c_str());
    if (w.countdown_wait > 0) {
      const double ratio = w.busy_wait / w.countdown_wait;
      std::printf("busy-port wait against countdown, whole process (processor time per second of "
                  "waiting, medians %.1f us against %.1f us): %.2f (goal <= 1: %s)\n",
                  1e6 * w.busy_wait, 1e6 * w.countdown_wait, ratio, bench::Verdict(w.succeeded && ratio <= 1.0));
    }
  }
  if (last_broadcast.complete) {
    const double overhead = 100.0 * (last_broadcast.dial_to_dial_ms - last_broadcast.protocol_ms) /
                            last_broadcast.protocol_ms;
    std::printf("broadcast: dial to dial %.1f ms against the protocol's %.1f ms = %+.2f %% "
                "(goal within 1 %%: %s)\n",
                last_broadcast.dial_to_dial_ms, last_broadcast.protocol_ms, overhead,
                bench::Verdict(std::abs(overhead) <= 1.0));
  }
  if (last_waits.wait_measured) {
    std::printf("WaitSeconds(1) ends %.2f ms (mean), %.2f ms (worst) from its hundredth "
                "(goal <= 2 ms: %s)\n",
                last_waits.mean_late_ms, last_waits.max_late_ms, bench::Verdict(last_waits.max_late_ms <= 2.0));
  }
  if (last_waits.pause_measured) {
    // The modem needs the whole millisecond; what the host's sleep adds to
    // it every broadcast pays once per command byte: 1 ms as the protocol
    // has it, not the 1.5 ms of a coarser wait, within a tenth.
    std::printf("pause after a command byte: %.3f ms (goal 1 ms, at most 1.1 ms: %s)\n",
                last_waits.byte_pause_ms,
                bench::Verdict(last_waits.byte_pause_ms >= 1.0 && last_waits.byte_pause_ms <= 1.1));
  }
  PrintShare("in process, FOSSIL", last_fossil);
  PrintShare("in process, UART  ", last_uart);
  PrintShare("in process, FOSSIL, 10 s busy port instead of the countdown", last_busy);
  if (last_busy.wall_s > 0 && last_fossil.wall_s > 0 && last_fossil.cpu_s > 0) {
    // Without a terminal the countdown draws its seconds nowhere, and one
    // call of each is a few milliseconds measured once: the goal is judged
    // on the whole process above.
    std::printf("busy-port wait against countdown, in process without a terminal (CPU share): %.2f "
                "(a figure, no goal of its own)\n",
                (last_busy.cpu_s / last_busy.wall_s) / (last_fossil.cpu_s / last_fossil.wall_s));
  }
  return 0;
}
