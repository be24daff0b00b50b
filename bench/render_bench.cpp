// What the terminal view costs the terminal, measured on the real dialler in
// a pseudo-terminal (TERM=xterm-256color, 80x25), its screen read through
// libvterm:
//
//  - the bytes written for a menu key without a function ("Q"), after which
//    the main screen is drawn again into the console model, cell for cell
//    as before, as a share of the bytes of a full repaint of the page (the
//    redraw after the terminal is set back to 80x25 from 80x24, which is
//    the view's own "draw everything" path: clear, then every cell);
//  - the time from a key to the changed screen: "G" shows a notice; from
//    writing the key to the pty until the notice's text stands on
//    libvterm's screen.  Enter closes the notice before the next round.
//
// A plain program: it prints the figures and the goals beside them, and
// never fails on a slow machine; it ends non-zero only when the dialler
// does not come up at all.
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "bench/arguments.h"
#include "bench/goal.h"
#include "bench/program_folder.h"
#include "tests/vt_terminal.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kQuietMs = 300;          // output this long silent: the frame is complete
constexpr int kNoChangeKeys = 10;      // "Q" presses, each counted on its own
constexpr int kLatencyRounds = 20;     // "G" + Enter
constexpr double kShareGoalPercent = 2.0;

double MsSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Control bytes made visible, for showing what a frame consisted of.
std::string Escaped(std::string_view bytes, std::size_t limit) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
    auto b = static_cast<unsigned char>(bytes[i]);
    if (b == 0x1B) {
      out += "\\e";
    } else if (b < 0x20 || b == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", b);
      out += buf;
    } else {
      out.push_back(static_cast<char>(b));
    }
  }
  if (bytes.size() > limit) out += "...";
  return out;
}

using bench::ProgramFolder;

using e2e::Terminal;

// Reads until the program has been silent for `quiet_ms`; returns the bytes
// read meanwhile.  Gives up after `max_ms` (an animation that never rests)
// and says so through `rested`.
std::size_t ReadUntilQuiet(Terminal& t, int quiet_ms, int max_ms, bool* rested = nullptr) {
  auto start = Clock::now();
  auto last = Clock::now();
  std::size_t total = 0;
  for (;;) {
    std::size_t n = t.ReadOnce(10);
    if (n > 0) {
      total += n;
      last = Clock::now();
    } else if (MsSince(last) >= quiet_ms) {
      if (rested != nullptr) *rested = true;
      return total;
    }
    if (MsSince(start) >= max_ms) {
      if (rested != nullptr) *rested = false;
      return total;
    }
  }
}

bool ScreenHoldsAny(const Terminal& t, const std::vector<std::string>& texts) {
  std::string s = t.ScreenText();
  for (const auto& text : texts) {
    if (s.find(text) != std::string::npos) return true;
  }
  return false;
}

// Reads until the screen holds one of the texts (or none of them); false on
// timeout.  Finer than Terminal::WaitFor, so that the times measured end
// within a few milliseconds of the screen's change.
bool WaitForScreen(Terminal& t, const std::vector<std::string>& texts, bool held, int timeout_ms) {
  auto start = Clock::now();
  for (;;) {
    if (ScreenHoldsAny(t, texts) == held) return true;
    if (MsSince(start) >= timeout_ms) return false;
    t.ReadOnce(5);
  }
}
bool WaitForAny(Terminal& t, const std::vector<std::string>& texts, int timeout_ms) {
  return WaitForScreen(t, texts, true, timeout_ms);
}
bool WaitForNone(Terminal& t, const std::vector<std::string>& texts, int timeout_ms) {
  return WaitForScreen(t, texts, false, timeout_ms);
}

// A counter of the program's /proc/<pid>/io ("rchar", "wchar"): the bytes it
// has read and written through system calls, -1 when unknown.  A key that
// leads to no output is still seen to be taken this way.
long long IoCounter(pid_t pid, std::string_view name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  long long value = 0;
  while (in >> key >> value) {
    if (key.size() == name.size() + 1 && key.compare(0, name.size(), name) == 0) return value;
  }
  return -1;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  // Nearest rank: the smallest value with at least p of the samples at or
  // below it.
  auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(v.size())));
  if (rank == 0) rank = 1;
  return v[rank - 1];
}

// Names the kinds of escape sequences in a frame, so that a frame larger
// than expected shows where its bytes went.
void PrintProfile(std::string_view bytes) {
  std::size_t cup = 0, sgr = 0, clear = 0, other_esc = 0, esc_bytes = 0, text = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    if (bytes[i] == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
      std::size_t j = i + 2;
      while (j < bytes.size() && (static_cast<unsigned char>(bytes[j]) < 0x40 ||
                                  static_cast<unsigned char>(bytes[j]) > 0x7E)) {
        ++j;
      }
      char final_byte = j < bytes.size() ? bytes[j] : '?';
      std::size_t len = j + 1 - i;
      esc_bytes += len;
      if (final_byte == 'H' || final_byte == 'G' || final_byte == 'd' || final_byte == 'A' ||
          final_byte == 'B' || final_byte == 'C' || final_byte == 'D') {
        ++cup;
      } else if (final_byte == 'm') {
        ++sgr;
      } else if (final_byte == 'J' || final_byte == 'K' || final_byte == 'X') {
        ++clear;
      } else {
        ++other_esc;
      }
      i = j + 1;
    } else if (bytes[i] == '\x1b') {
      esc_bytes += 2;
      ++other_esc;
      i += 2;
    } else {
      ++text;
      ++i;
    }
  }
  std::printf("      %zu cursor moves, %zu SGR, %zu erases, %zu other sequences (%zu bytes of "
              "sequences), %zu bytes of text and controls\n",
              cup, sgr, clear, other_esc, esc_bytes, text);
}

}  // namespace

int main(int argc, char** argv) {
  bench::ReadArguments(argc, argv,
                       "Usage: render_bench\n"
                       "  Bytes the dialler's terminal view writes for a key that changes nothing,\n"
                       "  against a full repaint, and the time from a key to the changed screen.\n");
  ProgramFolder folder(PIEPOMAT_EXE);
  // Every byte the dialler writes is counted and fed to libvterm, and
  // libvterm's answers to terminal queries go back.
  Terminal s({.argv = {folder.program()}, .cwd = folder.path(), .rows = 25, .cols = 80});
  const std::vector<std::string> kMenu = {" Auswahl > "};
  // Which notice "G" brings depends on whether a phone book could be made
  // in the folder; either one is the changed screen.
  const std::vector<std::string> kNotice = {"Diese Funktion ist noch nicht programmiert",
                                            "Leider kann kein Telefonbuch"};

  std::printf("PiepOmat terminal view, %s, TERM=xterm-256color, 80x25\n\n", PIEPOMAT_EXE);

  // The first page: from the start until the menu stands and the program rests.
  if (!WaitForAny(s, kMenu, 15000)) {
    std::printf("the main menu did not appear; screen:\n%s\n", s.ScreenText().c_str());
    return 1;
  }
  bool rested = false;
  ReadUntilQuiet(s, kQuietMs, 5000, &rested);
  std::string first = s.TakeOutput();
  if (!rested) std::printf("note: the menu screen never rested for %d ms\n", kQuietMs);

  // A full repaint of the same page: the terminal is made smaller and set
  // back, and the view draws everything anew at 80x25.
  s.Resize(24, 80);
  ReadUntilQuiet(s, kQuietMs, 5000);
  s.TakeOutput();
  s.Resize(25, 80);
  ReadUntilQuiet(s, kQuietMs, 5000, &rested);
  std::string repaint = s.TakeOutput();
  if (!ScreenHoldsAny(s, kMenu)) std::printf("note: after the resize the menu is not on the screen\n");

  // Keys without a function.
  std::vector<std::size_t> no_change;
  std::string largest_no_change;
  int keys_taken = 0;
  long long written_by_program = 0;
  bool io_known = true;
  for (int i = 0; i < kNoChangeKeys; ++i) {
    long long read_before = IoCounter(s.pid(), "rchar");
    long long written_before = IoCounter(s.pid(), "wchar");
    s.Send("Q");
    ReadUntilQuiet(s, kQuietMs, 5000);
    long long read_after = IoCounter(s.pid(), "rchar");
    long long written_after = IoCounter(s.pid(), "wchar");
    if (read_before < 0 || read_after < 0 || written_before < 0 || written_after < 0) {
      io_known = false;
    } else {
      if (read_after > read_before) ++keys_taken;
      written_by_program += written_after - written_before;
    }
    std::string got = s.TakeOutput();
    no_change.push_back(got.size());
    if (got.size() > largest_no_change.size()) largest_no_change = got;
  }
  std::size_t max_no_change = *std::max_element(no_change.begin(), no_change.end());
  std::size_t sum_no_change = 0;
  for (auto n : no_change) sum_no_change += n;

  std::printf("Full repaint of the page (redraw after 80x24 -> 80x25): %zu bytes\n", repaint.size());
  PrintProfile(repaint);
  std::printf("First page after start (terminal set-up included):      %zu bytes\n", first.size());
  PrintProfile(first);
  std::printf("Key without a function (\"Q\" at the main menu), %d presses:\n", kNoChangeKeys);
  std::printf("  bytes per press:");
  for (auto n : no_change) std::printf(" %zu", n);
  std::printf("\n  largest %zu bytes, mean %.1f bytes\n", max_no_change,
              static_cast<double>(sum_no_change) / kNoChangeKeys);
  if (io_known) {
    std::printf("  the program read input after %d of %d presses; it wrote %lld bytes in all "
                "(its own count, /proc/<pid>/io)\n",
                keys_taken, kNoChangeKeys, written_by_program);
  }
  if (!largest_no_change.empty()) {
    std::printf("  largest frame: %s\n", Escaped(largest_no_change, 600).c_str());
    PrintProfile(largest_no_change);
  }
  double share = repaint.empty() ? 0.0
                                 : 100.0 * static_cast<double>(max_no_change) /
                                       static_cast<double>(repaint.size());
  std::printf("Share of a full repaint (largest press / repaint): %.2f %%  (goal <= %.0f %%: %s)\n\n", share,
              kShareGoalPercent, bench::Verdict(share <= kShareGoalPercent));

  // Key to screen.
  std::vector<double> to_first_byte;
  std::vector<double> to_notice;
  std::vector<double> to_closed;
  int lost = 0;
  for (int i = 0; i < kLatencyRounds; ++i) {
    ReadUntilQuiet(s, 50, 2000);
    s.TakeOutput();
    auto t0 = Clock::now();
    s.Send("G");
    bool first_byte_seen = false;
    bool seen = false;
    while (MsSince(t0) < 5000) {
      if (s.ReadOnce(1) > 0 && !first_byte_seen) {
        first_byte_seen = true;
        to_first_byte.push_back(MsSince(t0));
      }
      if (first_byte_seen && ScreenHoldsAny(s, kNotice)) {
        seen = true;
        break;
      }
    }
    if (seen) {
      to_notice.push_back(MsSince(t0));
    } else {
      ++lost;
    }
    auto t1 = Clock::now();
    s.Send("\r");
    if (WaitForNone(s, kNotice, 5000) && WaitForAny(s, kMenu, 5000)) {
      to_closed.push_back(MsSince(t1));
    } else {
      ++lost;
    }
  }
  std::printf("Key to screen (\"G\" until the notice's text is on the screen), %d rounds:\n",
              kLatencyRounds);
  std::printf("  median %.2f ms, p90 %.2f ms, max %.2f ms\n", Percentile(to_notice, 0.5),
              Percentile(to_notice, 0.9), Percentile(to_notice, 1.0));
  std::printf("  first byte of the answer: median %.2f ms, p90 %.2f ms\n",
              Percentile(to_first_byte, 0.5), Percentile(to_first_byte, 0.9));
  // The notice's animation looks at the keyboard once per cycle of its
  // frames; Enter typed as the notice appears waits for a whole cycle.
  std::printf("  Enter (typed as the notice appears) until the notice is gone: median %.2f ms, "
              "p90 %.2f ms\n",
              Percentile(to_closed, 0.5), Percentile(to_closed, 0.9));
  if (lost > 0) std::printf("  %d rounds did not show or close the notice within 5 s\n", lost);
  return 0;
}
