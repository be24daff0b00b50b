// Heap the simulated modem holds after 20,000 calls, against the same calls
// with every record kept, in the same run.
//
// The calls are those the dialler makes, messages and bookings in turn,
// each line answered and its output taken, the port closed after each call
// (DTR drops and comes back).  Three ways of keeping records:
//   all kept        no limit: every line, result, message and booking stays;
//   bounded view    the default, the latest 1000 of each for tests;
//   piepomat-modem  no records, every one reported through the callbacks
//                   and formatted as the program prints it.
// The heap in use is read with mallinfo2 after a warm-up of 100 calls and
// again at the end.  A plain program: it prints the figures and ends
// non-zero only when piepomat-modem's way grows by more than kGrowthGoal.
#include <malloc.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>

#include "bench/arguments.h"
#include "bench/goal.h"
#include "tools/modem_sim.h"

namespace {

constexpr int kCalls = 20'000;
constexpr int kWarmUps = 100;
constexpr std::size_t kGrowthGoal = 16 * 1024;

std::size_t HeapInUse() { return mallinfo2().uordblks; }

void Line(modemsim::Modem& modem, const char* text, std::int64_t& now) {
  now += 10;
  modem.Receive(text, now);
  modem.Receive(std::uint8_t{'\r'}, now);
  modem.TakeOutput();
}

void Call(modemsim::Modem& modem, int n, std::int64_t& now) {
  if (n % 2 == 0) {
    for (const char* text : {"ATDT016811234567;", "ATDT#,123#;", "+++ATH0"}) Line(modem, text, now);
  } else {
    for (const char* text : {"ATDT0,016807654321;", "ATDT#,1234#,81009#;", "ATDT#;", "+++ATH0"}) {
      Line(modem, text, now);
    }
  }
  modem.SetDtr(false, ++now);
  modem.SetDtr(true, ++now);
  modem.TakeOutput();
}

struct Figures {
  std::size_t growth;
  std::size_t printed;  // bytes the callbacks formatted, to show they ran
};

Figures Run(std::size_t history_limit, bool report) {
  modemsim::ModemOptions options;
  options.history_limit = history_limit;
  auto modem = std::make_unique<modemsim::Modem>(options);
  std::size_t printed = 0;
  if (report) {
    modem->on_line = [&](const modemsim::ReceivedLine& l) {
      printed += ("< " + modem->MaskPin(l.text)).size();
    };
    modem->on_result = [&](const modemsim::Result& r) { printed += ("> " + r.word).size(); };
    modem->on_message = [&](const modemsim::Message& m) {
      printed += ("* Nachricht an " + m.pager + ": " + m.digits).size();
    };
    modem->on_booking = [&](const modemsim::Booking& b) {
      printed += ("* Einbuchung " + b.own_number + " PIN " + std::string(b.pin.size(), '*') +
                  " PLZ " + b.postcode)
                     .size();
    };
  }
  std::int64_t now = 1'000'000;
  for (int n = 0; n < kWarmUps; ++n) Call(*modem, n, now);
  const std::size_t before = HeapInUse();
  for (int n = 0; n < kCalls; ++n) Call(*modem, n, now);
  const std::size_t after = HeapInUse();
  if (modem->completed_calls() != kWarmUps + kCalls) {
    std::fprintf(stderr, "modem_memory_bench: %d calls completed, %d made\n", modem->completed_calls(),
                 kWarmUps + kCalls);
    std::exit(1);
  }
  return {after > before ? after - before : 0, printed};
}

void Print(const char* name, const Figures& f) {
  std::printf("%-16s %10.1f kB  %8.3f kB per call\n", name, static_cast<double>(f.growth) / 1024.0,
              static_cast<double>(f.growth) / 1024.0 / kCalls);
}

}  // namespace

int main(int argc, char** argv) {
  bench::ReadArguments(argc, argv,
                       "Usage: modem_memory_bench\n"
                       "  Heap the modem simulator grows by over 20,000 calls, against keeping\n"
                       "  every record.\n");
  const Figures all = Run(std::numeric_limits<std::size_t>::max(), false);
  const Figures bounded = Run(modemsim::ModemOptions{}.history_limit, false);
  const Figures program = Run(0, true);
  std::printf("heap grown over %d calls:\n", kCalls);
  Print("all kept", all);
  Print("bounded view", bounded);
  Print("piepomat-modem", program);
  std::printf("piepomat-modem against all kept: %.4f (goal: at most %.0f kB grown: %s)\n",
              static_cast<double>(program.growth) / static_cast<double>(all.growth ? all.growth : 1),
              static_cast<double>(kGrowthGoal) / 1024.0, bench::Verdict(program.growth <= kGrowthGoal));
  if (program.printed == 0) {
    std::fprintf(stderr, "modem_memory_bench: the callbacks reported nothing\n");
    return 1;
  }
  return program.growth <= kGrowthGoal ? 0 : 1;
}
