// The queue, the retry policy and the modem pool together on virtual time,
// as the daemon drives them: which modem gets which page.
#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "gateway/queue/memory_queue.h"
#include "gateway/schedule/pool.h"

namespace gateway {
namespace {

using schedule::ModemPool;
using schedule::ModemState;
using schedule::Result;
using std::chrono::minutes;
using std::chrono::seconds;

const Instant kT0 = FromStored(1'700'000'000'000);

// Three modems, every call a minute long; COM1's line is dead.
TEST(Dispatch, ADeadLineRestsItsModemAndItsPagesGoOutOverTheOthers) {
  const schedule::Settings settings;
  MemoryQueue q;
  ModemPool pool({"COM1", "COM2", "COM3"}, settings);
  for (int i = 0; i < 12; ++i) {
    q.Submit(PageRequest{.pager = std::to_string(1000000 + i), .message = "4711", .submitted = kT0,
                         .start = kT0, .kill_at = schedule::KillTime(settings, kT0, kT0)});
  }
  struct Call {
    Lease lease;
    int dials_before;
    Instant kill_at;
    Instant ends;
  };
  std::map<std::size_t, Call> calls;
  std::map<std::string, int> calls_on, sent_on;
  Instant now = kT0;
  Instant last_sent{};
  for (; now < kT0 + minutes{30}; now += seconds{1}) {
    for (auto it = calls.begin(); it != calls.end();) {
      const auto& [m, call] = *it;
      if (call.ends > now) {
        ++it;
        continue;
      }
      const Result r = m == 0 ? Result::kNoDialtone : Result::kSent;
      const schedule::Decision d =
          schedule::Decide(settings, r, call.dials_before, call.kill_at, now, pool.AnotherFree(m, now));
      ASSERT_EQ(q.RecordResult(call.lease, now,
                               DialRecord{.result = std::string(schedule::ResultWord(r)),
                                          .counts_as_dial = d.counts_as_dial,
                                          .verdict = d.verdict,
                                          .next_try = d.next_try}),
                RecordOutcome::kRecorded);
      pool.CallEnded(m, r, now);
      if (r == Result::kSent) {
        ++sent_on[pool.modem(m).name];
        last_sent = now;
      }
      it = calls.erase(it);
    }
    while (std::optional<std::size_t> m = pool.PickFree(now)) {
      std::optional<Claimed> c = q.ClaimNext(pool.modem(*m).name, "gw", now, now + minutes{5});
      if (!c) break;
      pool.CallStarted(*m, c->page.job, now);
      ++calls_on[pool.modem(*m).name];
      calls[*m] = Call{c->lease, c->page.dials, c->page.kill_at, now + minutes{1}};
    }
  }
  for (const Page& p : q.List()) {
    EXPECT_EQ(p.state, PageState::kSent) << "job " << p.job;
    EXPECT_NE(p.modem, "COM1");
  }
  // COM1 failed three calls in a row and rested; the pages stayed with the others.
  EXPECT_EQ(calls_on["COM1"], 3);
  EXPECT_EQ(sent_on["COM2"] + sent_on["COM3"], 12);
  EXPECT_EQ(sent_on["COM2"], 6);
  EXPECT_EQ(sent_on["COM3"], 6);
  // Nine pages over two modems, then the three COM1 failed, each due five
  // minutes after its failure (the last at 8 min) and a minute long: done
  // long before COM1's rest is over.
  EXPECT_EQ(last_sent, kT0 + minutes{9});
  EXPECT_EQ(pool.StateAt(0, kT0 + minutes{3} + seconds{599}), ModemState::kResting);
}

}  // namespace
}  // namespace gateway
