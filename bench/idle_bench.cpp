// What waiting costs, as whole processes on a pseudo-terminal beside
// blocking programs that wait the same way, in the same run:
//   the dialler in its main menu   against  dialog --menu
//   PO-CFG in its menu             against  dialog --menu
//   the dialler waiting for a silent modem (the simulator answers nothing;
//   at most 50 s, within the answer limit)
//                                  against  picocom holding the same line
// For each: processor time over the whole run (start-up included, from
// wait4) and wake-ups per second while waiting (voluntary and involuntary
// context switches from /proc/<pid>/status).  A plain program:
//   idle_bench [--seconds=N]   (default 60 s of waiting per program)
// It prints the figures and the ratios against the goals (at most 1
// wake-up per second and 2x the peer's processor time) and never fails on
// a slow machine; it ends non-zero only when a program does not reach its
// wait.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/arguments.h"
#include "bench/goal.h"
#include "bench/modem_process.h"
#include "bench/program_folder.h"
#include "bench/pty_process.h"

extern char** environ;

namespace {

constexpr double kWakeUpGoal = 1.0;  // per second
constexpr double kCpuRatioGoal = 2.0;

struct Figures {
  double cpu_s = 0;       // the whole process
  double wait_cpu_s = 0;  // while it waited
  double wake_ups_per_s = 0;
  bool reached = false;
};

// Starts the program, waits until it shows ready_text (a program that
// shows nothing, when empty: a second), lets the screen settle and counts
// for seconds.
Figures Measure(const std::string& dir, const std::vector<std::string>& argv,
                const std::string& ready_text, int seconds) {
  Figures f;
  bench::PtyProcess p(dir, argv);
  if (ready_text.empty()) {
    p.Pump(1000);
    f.reached = kill(p.pid(), 0) == 0 && waitpid(p.pid(), nullptr, WNOHANG) == 0;
  } else {
    f.reached = p.WaitForOutput(ready_text, 15000);
  }
  p.Pump(1000);
  const long before = p.WakeUps();
  const double cpu_before = p.CpuSoFar();
  const auto t0 = std::chrono::steady_clock::now();
  p.Pump(seconds * 1000);
  const long after = p.WakeUps();
  f.wait_cpu_s = p.CpuSoFar() - cpu_before;
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  f.wake_ups_per_s = static_cast<double>(after - before) / waited;
  f.cpu_s = p.End();
  return f;
}

double Ratio(double a, double b) { return b > 0 ? a / b : (a > 0 ? 1e9 : 1.0); }

bool Report(const char* what, const Figures& ours, const char* peer_name, const Figures& peer) {
  // A program that never reached its wait has no figure to meet a goal.
  const double cpu_ratio = Ratio(ours.cpu_s, peer.cpu_s);
  std::printf("%s: %.2f wake-ups/s (goal <= %.0f: %s), %s: %.2f wake-ups/s\n", what, ours.wake_ups_per_s,
              kWakeUpGoal, bench::Verdict(ours.reached && ours.wake_ups_per_s <= kWakeUpGoal), peer_name,
              peer.wake_ups_per_s);
  std::printf("  processor time, whole run: %.4f s against %.4f s = %.2fx (goal <= %.0fx: %s)\n", ours.cpu_s,
              peer.cpu_s, cpu_ratio, kCpuRatioGoal, bench::Verdict(ours.reached && cpu_ratio <= kCpuRatioGoal));
  std::printf("  processor time while waiting: %.6f s against %.6f s = %.2fx\n", ours.wait_cpu_s,
              peer.wait_cpu_s, Ratio(ours.wait_cpu_s, peer.wait_cpu_s));
  if (!ours.reached) std::printf("  %s never reached its wait\n", what);
  if (!peer.reached) std::printf("  %s never reached its wait\n", peer_name);
  return ours.reached;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 60;
  bench::ReadArguments(argc, argv,
                       "Usage: idle_bench [--seconds=N]\n"
                       "  What waiting costs: the dialler and PO-CFG in their menus and the dialler\n"
                       "  waiting for a silent modem, N seconds each (default 60, at most 50 for the\n"
                       "  silent modem), against dialog --menu and picocom in the same run.  Six\n"
                       "  measures in all: about six minutes with the default.\n",
                       [&](const char* arg) {
                         if (std::strncmp(arg, "--seconds=", 10) != 0) return false;
                         char* end = nullptr;
                         const long n = std::strtol(arg + 10, &end, 10);
                         if (end == arg + 10 || *end != '\0' || n < 1 || n > 3600) return false;
                         seconds = static_cast<int>(n);
                         return true;
                       });
  std::printf("%d s of waiting per program\n", seconds);

  bench::ProgramFolder folder(PIEPOMAT_EXE);
  const std::string setup = folder.path() + "/PO-CFG";
  std::filesystem::copy_file(POCFG_EXE, setup);
  std::filesystem::permissions(setup, std::filesystem::perms::owner_all);
  {
    std::ofstream cfg(folder.path() + "/PiepOmat.CFG", std::ios::binary | std::ios::trunc);
    cfg << "COMPORT=1\r\nCOMBAUD=2400\r\nMODEMWAHL=ATDT\r\nS_WARTE=10\r\n";
  }
  const std::vector<std::string> dialog = {"dialog", "--menu", "Menü", "20", "60", "10",
                                           "A", "Eintrag anscallen", "B", "Telefonbuch",
                                           "X", "Ende"};
  bool ok = true;

  const Figures menu = Measure(folder.path(), {folder.program()}, "Auswahl", seconds);
  const Figures dialog_menu = Measure(folder.path(), dialog, "", seconds);
  ok &= Report("PiepOmat main menu", menu, "dialog --menu", dialog_menu);

  const Figures setup_menu = Measure(folder.path(), {setup}, "Auswahl", seconds);
  const Figures dialog_again = Measure(folder.path(), dialog, "", seconds);
  ok &= Report("PO-CFG menu", setup_menu, "dialog --menu", dialog_again);

  {
    bench::ModemProcess modem(MODEM_EXE, folder.path() + "/COM1", {"--answer=silent"});
    // The wait for the dial's answer gives up after 60 s: the measure ends
    // before that, so it counts the wait and not the failed call's end.
    const int before_limit = seconds < 50 ? seconds : 50;
    const Figures silent = Measure(folder.path(), {folder.program(), "/S1234567", "/N4711"},
                                   "Rufe", before_limit);
    const Figures picocom =
        Measure(folder.path(), {"picocom", "-q", "-b", "2400", folder.path() + "/COM1"}, "",
                before_limit);
    ok &= Report("PiepOmat, modem silent", silent, "picocom", picocom);
  }
  return ok ? 0 : 1;
}
