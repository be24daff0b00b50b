// The scheduler on virtual time with fake calls: the pool kept busy, the
// retry intervals, a held port, a resting modem, a stop, the queue away.
#include "gateway/daemon/scheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>

#include "gateway/daemon/intake.h"
#include "gateway/queue/memory_queue.h"

namespace gateway::daemon {
namespace {

using schedule::Result;
using std::chrono::minutes;
using std::chrono::seconds;

const Instant kT0 = FromStored(1'800'000'000'000);

// Calls that end at a virtual moment with a result the test chooses per
// modem and dial.
class FakeCalls final : public CallStarter {
 public:
  struct Started {
    CallRequest request;
    Instant at;
  };
  explicit FakeCalls(Instant& now) : now_(now) {}

  // What the next call on a modem comes to, and after how long; then OK
  // after call_length.
  std::map<std::string, std::deque<Result>> results;            // by modem
  std::map<std::string, std::deque<Result>> results_for_pager;  // by number, before those by modem
  Milliseconds call_length = seconds(60);
  std::vector<Started> started;
  int hung_up = 0;

  std::unique_ptr<Call> Start(const CallRequest& r) override {
    started.push_back({r, now_});
    Result result = Result::kSent;
    if (auto& p = results_for_pager[r.number]; !p.empty()) {
      result = p.front();
      p.pop_front();
    } else if (auto& q = results[r.modem]; !q.empty()) {
      result = q.front();
      q.pop_front();
    }
    return std::make_unique<FakeCall>(*this, now_ + call_length, result);
  }

 private:
  class FakeCall final : public Call {
   public:
    FakeCall(FakeCalls& owner, Instant ends, Result result) : owner_(owner), ends_(ends), result_(result) {}
    int fd() const override { return -1; }
    std::optional<Result> Collect() override {
      if (owner_.now_ < ends_) return std::nullopt;
      return result_;
    }
    void HangUp() override {
      ++owner_.hung_up;
      ends_ = owner_.now_;
      result_ = Result::kLeaseExpired;
    }

   private:
    FakeCalls& owner_;
    Instant ends_;
    Result result_;
  };
  Instant& now_;
};

// A queue whose store can be taken away, as a database server is stopped:
// every call throws QueueUnavailable meanwhile and changes nothing.
class AwayQueue final : public Queue {
 public:
  bool away = false;
  int refused = 0;  // calls that met the store away

  template <typename F>
  auto Through(F&& f) {
    if (away) {
      ++refused;
      throw QueueUnavailable("the queue's database is away");
    }
    return f();
  }

  JobId Submit(const PageRequest& r) override { return Through([&] { return q_.Submit(r); }); }
  std::optional<Claimed> ClaimNext(std::string_view modem, std::string_view owner, Instant now,
                                   Instant lease_end) override {
    return Through([&] { return q_.ClaimNext(modem, owner, now, lease_end); });
  }
  bool Renew(Lease& lease, Instant new_end) override { return Through([&] { return q_.Renew(lease, new_end); }); }
  RecordOutcome RecordResult(const Lease& lease, Instant now, const DialRecord& record) override {
    return Through([&] { return q_.RecordResult(lease, now, record); });
  }
  CancelOutcome Cancel(JobId job, Instant now) override { return Through([&] { return q_.Cancel(job, now); }); }
  std::optional<Page> Find(JobId job) override { return Through([&] { return q_.Find(job); }); }
  std::vector<Page> List() override { return Through([&] { return q_.List(); }); }
  int Recover(Instant now, const schedule::Settings& settings) override {
    return Through([&] { return q_.Recover(now, settings); });
  }
  std::vector<Page> Unannounced(std::size_t limit) override { return Through([&] { return q_.Unannounced(limit); }); }
  void MarkAnnounced(const std::vector<JobId>& jobs) override {
    Through([&] { q_.MarkAnnounced(jobs); });
  }

 private:
  MemoryQueue q_;
};

class SchedulerTest : public ::testing::Test {
 protected:
  Instant now = kT0;
  AwayQueue queue;
  FakeCalls calls{now};
  std::vector<std::string> log;
  std::vector<Page> finals;
  schedule::Settings retry;
  std::unique_ptr<Scheduler> scheduler;

  void Make(std::vector<std::string> modems) {
    scheduler = std::make_unique<Scheduler>(
        queue, calls, std::move(modems), SchedulerSettings{.retry = retry, .lease = seconds(30)}, "gw:1",
        [this](const std::string& l) { log.push_back(l); }, [this](const Page& p) { finals.push_back(p); });
  }
  JobId Submit(const std::string& pager, int level = 1) {
    return queue.Submit(PageRequest{.pager = pager, .message = "4711", .level = level, .submitted = now,
                                    .start = now, .kill_at = schedule::KillTime(retry, now, now)});
  }
  // Runs the loop as serve does: Service, then sleep to the next wake (or
  // the next fake call's end), until the moment given.  Counts wake-ups.
  int RunUntil(Instant end) {
    int wakes = 0;
    while (now < end) {
      scheduler->Service(now);
      ++wakes;
      std::optional<Instant> next = scheduler->NextWake(now);
      // A fake call's end has no descriptor: look at every second as well.
      Instant step = now + seconds(1);
      if (next && *next < step) step = std::max(*next, now + Milliseconds(1));
      now = std::min(step, end);
    }
    scheduler->Service(now);
    return wakes;
  }
  int Sent() {
    int n = 0;
    for (const Page& p : queue.List()) n += p.state == PageState::kSent;
    return n;
  }
};

TEST_F(SchedulerTest, TenPagesOverTwoModemsTakeHalfTheTime) {
  Make({"COM1", "COM2"});
  for (int i = 0; i < 10; ++i) Submit(std::to_string(1000000 + i));
  RunUntil(kT0 + minutes(10));
  EXPECT_EQ(Sent(), 10);
  ASSERT_EQ(calls.started.size(), 10u);
  // Both modems busy all the time: five rounds of a minute, each next call
  // started at the moment the last one ended.
  std::map<std::string, int> per_modem;
  for (const auto& s : calls.started) {
    ++per_modem[s.request.modem];
    EXPECT_EQ((s.at - kT0) % seconds(60), Milliseconds(0)) << "a call started late";
  }
  EXPECT_EQ(per_modem["COM1"], 5);
  EXPECT_EQ(per_modem["COM2"], 5);
  EXPECT_EQ(calls.started.back().at, kT0 + minutes(4));
  // Oldest first.
  EXPECT_EQ(calls.started[0].request.number, "1000000");
  EXPECT_EQ(calls.started[1].request.number, "1000001");
  EXPECT_EQ(finals.size(), 10u);
  EXPECT_EQ(finals[0].state, PageState::kSent);
}

TEST_F(SchedulerTest, PriorityFirstAndRetryIntervalsByResult) {
  Make({"COM1"});
  calls.call_length = seconds(10);
  calls.results_for_pager["2222222"] = {Result::kBusy, Result::kNoCarrier, Result::kBlacklisted};
  const JobId a = Submit("1111111");
  const JobId b = Submit("2222222", 0);
  RunUntil(kT0 + minutes(60));
  ASSERT_GE(calls.started.size(), 5u);
  // The priority page goes first, and is the one that meets the modem's
  // failures: BUSY again after 3 min, NO CARRIER after 5, BLACKLISTED after 30.
  EXPECT_EQ(calls.started[0].request.job, b);
  EXPECT_EQ(calls.started[1].request.job, a);
  EXPECT_EQ(calls.started[1].at, kT0 + seconds(10));
  EXPECT_EQ(calls.started[2].request.job, b);
  EXPECT_EQ(calls.started[2].at, kT0 + seconds(10) + minutes(3));
  EXPECT_EQ(calls.started[3].request.job, b);
  EXPECT_EQ(calls.started[3].at, kT0 + seconds(20) + minutes(3) + minutes(5));
  EXPECT_EQ(calls.started[4].request.job, b);
  EXPECT_EQ(calls.started[4].at, kT0 + seconds(30) + minutes(8) + minutes(30));
  EXPECT_EQ(queue.Find(b)->state, PageState::kSent);
  EXPECT_EQ(queue.Find(b)->dials, 4);
  EXPECT_EQ(queue.Find(a)->state, PageState::kSent);
  // While the page waits, the queue shows why.
  bool logged = false;
  for (const auto& l : log) logged |= l.find("job " + std::to_string(b) + " COM1: BUSY, dial 1, again at") == 0;
  EXPECT_TRUE(logged);
}

TEST_F(SchedulerTest, AHeldPortIsNoDialAndThePageGoesToAnotherModem) {
  Make({"COM1", "COM2"});
  calls.results["COM1"] = {Result::kPortHeld};
  const JobId a = Submit("1111111");
  RunUntil(kT0 + minutes(3));
  ASSERT_EQ(calls.started.size(), 2u);
  EXPECT_EQ(calls.started[0].request.modem, "COM1");
  EXPECT_EQ(calls.started[1].request.modem, "COM2");
  EXPECT_EQ(calls.started[1].at, kT0 + seconds(60));  // at once, not after retry_port
  const Page p = *queue.Find(a);
  EXPECT_EQ(p.state, PageState::kSent);
  EXPECT_EQ(p.dials, 1);  // the held port dialled nothing
}

TEST_F(SchedulerTest, AModemFailingAtTheLineRestsWhileTheOtherGoesOn) {
  Make({"COM1", "COM2"});
  calls.call_length = seconds(10);
  calls.results["COM1"] = {Result::kNoDialtone, Result::kNoDialtone, Result::kNoDialtone};
  for (int i = 0; i < 8; ++i) Submit(std::to_string(3000000 + i));
  RunUntil(kT0 + minutes(9));
  EXPECT_EQ(Sent(), 8);
  int on_com1 = 0;
  for (const auto& s : calls.started) {
    if (s.request.modem != "COM1") continue;
    ++on_com1;
    EXPECT_LT(s.at, kT0 + seconds(30)) << "COM1 dialled while resting";
  }
  EXPECT_EQ(on_com1, 3);
  EXPECT_EQ(scheduler->pool().StateAt(0, now), schedule::ModemState::kResting);
}

TEST_F(SchedulerTest, AnIdleSchedulerWakesOnceASecondAndSeesANewPage) {
  Make({"COM1"});
  const int wakes = RunUntil(kT0 + seconds(60));
  EXPECT_LE(wakes, 61);
  ASSERT_TRUE(scheduler->NextWake(now));
  EXPECT_EQ(*scheduler->NextWake(now), now + seconds(1));
  // A page queued by another process is dialled at the next check.
  Submit("1234567");
  now += seconds(1);
  scheduler->Service(now);
  ASSERT_EQ(calls.started.size(), 1u);
  // A page queued in this process goes out at once.
  Make({"COM1", "COM2"});
  Submit("7654321");
  scheduler->Kick();
  scheduler->Service(now);
  EXPECT_EQ(calls.started.size(), 2u);
}

TEST_F(SchedulerTest, StopHangsUpAndTakesNoNewCall) {
  Make({"COM1"});
  const JobId a = Submit("1111111");
  Submit("2222222");
  RunUntil(kT0 + seconds(5));
  ASSERT_EQ(calls.started.size(), 1u);
  scheduler->Stop();
  EXPECT_EQ(calls.hung_up, 1);
  RunUntil(kT0 + minutes(10));
  EXPECT_EQ(calls.started.size(), 1u);
  EXPECT_EQ(scheduler->calls_in_progress(), 0u);
  // The hung-up call may have gone out: one dial, due again.
  const Page p = *queue.Find(a);
  EXPECT_EQ(p.state, PageState::kWaiting);
  EXPECT_EQ(p.result, "lease-expired");
  EXPECT_EQ(p.next_try, kT0 + seconds(5));
  EXPECT_EQ(p.dials, 1);
}

TEST_F(SchedulerTest, ALongCallKeepsItsLeaseAndADeadGatewaysPageIsTakenBack) {
  // A page left dialling by a gateway that died: taken back once its lease ends.
  const JobId orphan = Submit("9999999");
  ASSERT_TRUE(queue.ClaimNext("COM1", "dead:1", now, now + seconds(30)));
  Make({"COM1"});
  calls.call_length = minutes(5);  // far longer than the lease
  RunUntil(kT0 + seconds(29));
  EXPECT_TRUE(calls.started.empty());
  RunUntil(kT0 + seconds(70));
  ASSERT_EQ(calls.started.size(), 1u);
  EXPECT_EQ(calls.started[0].request.job, orphan);
  // Our own call outlives its lease many times over: renewed, never taken back.
  RunUntil(kT0 + minutes(8));
  const Page p = *queue.Find(orphan);
  EXPECT_EQ(p.state, PageState::kSent);
  EXPECT_EQ(p.dials, 2);  // the dead gateway's call counts as one
  EXPECT_EQ(calls.started.size(), 1u);
}

// Every end is announced once, whoever made it: a cancel by another
// process while the only modem is busy, the kill time of a held page, this
// gateway's own call, and an end made while no gateway ran.
TEST_F(SchedulerTest, EveryEndIsAnnouncedOnceAlsoThoseMadeElsewhereAndAcrossARestart) {
  Make({"COM1"});
  const JobId sent = Submit("1111111");
  const JobId cancelled = queue.Submit(PageRequest{.pager = "2222222", .message = "1", .submitted = now,
                                                   .start = now + minutes(30), .kill_at = now + minutes(90)});
  const JobId expired = queue.Submit(PageRequest{.pager = "3333333", .message = "1", .submitted = now,
                                                 .start = now + minutes(30), .kill_at = now + seconds(20)});
  RunUntil(kT0 + seconds(5));
  ASSERT_EQ(calls.started.size(), 1u);
  ASSERT_EQ(queue.Cancel(cancelled, now), CancelOutcome::kCancelled);  // as `cancel` does, in its own process
  RunUntil(kT0 + seconds(7));
  ASSERT_EQ(finals.size(), 1u) << "a cancel made elsewhere was not announced within a round";
  EXPECT_EQ(finals[0].job, cancelled);
  EXPECT_EQ(finals[0].state, PageState::kCancelled);
  EXPECT_NE(std::find(log.begin(), log.end(), "job " + std::to_string(cancelled) + ": cancelled"), log.end());
  // Past its kill time it fails at the next claim or recover (the
  // recover at 30 s: the modem is busy), and is announced in that round.
  RunUntil(kT0 + seconds(31));
  ASSERT_EQ(finals.size(), 2u);
  EXPECT_EQ(finals[1].job, expired);
  EXPECT_EQ(finals[1].state, PageState::kFailed);
  RunUntil(kT0 + minutes(10));
  ASSERT_EQ(finals.size(), 3u);
  EXPECT_EQ(finals[2].job, sent);
  EXPECT_EQ(finals[2].state, PageState::kSent);
  EXPECT_EQ(finals[2].result, "OK");
  EXPECT_EQ(finals[2].dials, 1);

  // A restart announces nothing twice, and what ended while no gateway
  // ran is announced by the next one.
  scheduler.reset();
  const JobId while_down = queue.Submit(PageRequest{.pager = "4444444", .message = "1", .submitted = now,
                                                    .start = now + minutes(30), .kill_at = now + minutes(90)});
  ASSERT_EQ(queue.Cancel(while_down, now), CancelOutcome::kCancelled);
  finals.clear();
  Make({"COM1"});
  RunUntil(now + minutes(5));
  ASSERT_EQ(finals.size(), 1u);
  EXPECT_EQ(finals[0].job, while_down);
  EXPECT_TRUE(queue.Unannounced(10).empty());
}

TEST_F(SchedulerTest, TheQueueAwayKeepsResultsRefusesPagesAndSaysNothingEachRound) {
  Make({"COM1", "COM2"});
  calls.call_length = seconds(20);
  const JobId a = Submit("1111111");
  const JobId b = Submit("2222222");
  RunUntil(kT0 + seconds(5));
  ASSERT_EQ(calls.started.size(), 2u);
  const std::size_t logged_before = log.size();

  // The store goes away in the middle of both calls, for five minutes:
  // far longer than the lease.
  queue.away = true;
  PageIntake intake(queue, IntakeSettings{.phone_book = "", .modem_dial = "ATDT", .retry = retry},
                    [this] { return now; });
  const snpp::Intake::Outcome refused = intake.SubmitOne("3333333", "1", std::nullopt, 1, "tester");
  EXPECT_EQ(refused.kind, snpp::Intake::Outcome::kUnavailable);
  const int wakes = RunUntil(kT0 + minutes(5));
  EXPECT_LE(wakes, 300) << "the loop spins while the queue is away";
  EXPECT_GT(queue.refused, 100) << "the scheduler stopped asking the queue";
  // Both calls ended normally: hung up by nobody, nothing new dialled.
  EXPECT_EQ(calls.hung_up, 0);
  EXPECT_EQ(calls.started.size(), 2u);
  EXPECT_EQ(scheduler->calls_in_progress(), 2u) << "a result was dropped";
  // One line a call that its result is kept, nothing each round.
  const std::vector<std::string> during(log.begin() + static_cast<long>(logged_before), log.end());
  ASSERT_EQ(during.size(), 2u) << ::testing::PrintToString(during);
  for (const std::string& line : during) EXPECT_NE(line.find(": OK, kept until the queue takes it"), std::string::npos) << line;

  // Back: each result written once, with the call's own lease, although
  // the lease ran out meanwhile; nothing dialled again.
  queue.away = false;
  RunUntil(kT0 + minutes(6));
  EXPECT_EQ(scheduler->calls_in_progress(), 0u);
  for (JobId job : {a, b}) {
    const Page p = *queue.Find(job);
    EXPECT_EQ(p.state, PageState::kSent) << job;
    EXPECT_EQ(p.dials, 1) << job;
  }
  EXPECT_EQ(calls.started.size(), 2u);
  EXPECT_EQ(finals.size(), 2u);
  // And new pages go out again.
  EXPECT_EQ(intake.SubmitOne("3333333", "1", std::nullopt, 1, "tester").kind, snpp::Intake::Outcome::kQueued);
  scheduler->Kick();
  RunUntil(now + seconds(30));
  EXPECT_EQ(calls.started.size(), 3u);
}

}  // namespace
}  // namespace gateway::daemon
