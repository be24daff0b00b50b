// One suite for every queue back end: the same pages in, the same answers out.
#include <gtest/gtest.h>

#include <string>

#include "gateway/queue/test_backends.h"

namespace gateway {
namespace {

using schedule::Result;
using std::chrono::minutes;
using std::chrono::seconds;

// A fixed start for the tests' clock, so that no answer depends on when the suite is run.
const Instant kT0 = FromStored(1'700'000'000'000);

// googletest builds a new fixture object for each test, so a test starts with its own back end and
// queue, default settings and the clock at kT0. The tests see the queue through the Queue
// interface alone, which lets one body serve each back end.
template <typename BackEnd>
class QueueTest : public ::testing::Test {
 protected:
  // Must stay declared before q: q's initializer calls Make() on it, and members are destroyed in
  // reverse order, so the queue goes before the back end that made it.
  BackEnd back_end;
  std::unique_ptr<Queue> q = back_end.Make();
  // A test that needs other limits changes these before it submits, because Submit works out a
  // page's kill time from them once and stores it with the page.
  schedule::Settings settings;
  // The time handed to the queue with each call. It moves only where a test moves it, so a wait of
  // minutes costs nothing and a due time can be checked to the millisecond.
  Instant now = kT0;
  const seconds lease{120};

  void SetUp() override {
    // The requires test lets a back end without a skip_reason member compile too. Where there is
    // one and Make() returned null, the skip in SetUp keeps the test body from running, so the
    // null q is not used.
    if constexpr (requires { back_end.skip_reason; }) {
      if (q == nullptr) GTEST_SKIP() << back_end.skip_reason;
    }
  }

  // A start left at Instant{} stands for "now". The kill time comes from the same
  // schedule::KillTime rule for held and immediate pages, using the settings as they are at this
  // call.
  JobId Submit(const std::string& pager = "1234567", int level = 1, Instant start = {}) {
    const Instant begin = start == Instant{} ? now : start;
    return q->Submit(PageRequest{.pager = pager,
                                 .message = "4711",
                                 .level = level,
                                 .submitted = now,
                                 .start = begin,
                                 .kill_at = schedule::KillTime(settings, now, begin),
                                 .origin = "tester"});
  }

  // A missing job is reported and answered with a default Page, so the test goes on to its other
  // checks without reading an empty optional. ASSERT_TRUE would not compile here, as it returns
  // from a void function only.
  Page Get(JobId job) {
    std::optional<Page> p = q->Find(job);
    EXPECT_TRUE(p.has_value()) << "job " << job;
    return p.value_or(Page{});
  }

  // One attempt as the daemon makes it: claim the next due page, let the
  // policy decide on the result, record it.
  Claimed Attempt(Result r, const std::string& modem = "COM1") {
    std::optional<Claimed> c = q->ClaimNext(modem, "gw-a", now, now + lease);
    EXPECT_TRUE(c.has_value()) << "nothing due at +" << (now - kT0).count() << " ms";
    if (!c) return {};
    // The queue itself does not decide on a retry: the policy gets the dials and the kill time as
    // the claim returned them, and its decision goes back in the record below.
    const schedule::Decision d = schedule::Decide(settings, r, c->page.dials, c->page.kill_at, now, false);
    // Claim and record share one now, so the call takes no time and its lease cannot run out in
    // between. A page that ends here is finished at exactly the instant it was dialled.
    EXPECT_EQ(q->RecordResult(c->lease, now,
                              DialRecord{.result = std::string(schedule::ResultWord(r)),
                                         .counts_as_dial = d.counts_as_dial,
                                         .verdict = d.verdict,
                                         .next_try = d.next_try}),
              RecordOutcome::kRecorded);
    return *c;
  }
};

using BackEnds = ::testing::Types<testing::MemoryBackEnd, testing::SqliteBackEnd, testing::PostgresBackEnd>;
// Runs each TYPED_TEST below once for each type in BackEnds. The fixture is a dependent base class
// there, which is why its members need this->.
TYPED_TEST_SUITE(QueueTest, BackEnds);

TYPED_TEST(QueueTest, ASubmittedPageIsListedAsItWasGiven) {
  const JobId first = this->Submit("1234567", 0);
  this->now += seconds{1};
  // The start lies half an hour after the submission, so start, submitted and next_try cannot be
  // mixed up unnoticed: the first try must be due at the start.
  const Instant later = this->now + minutes{30};
  const JobId second = this->q->Submit(PageRequest{.pager = "7654321",
                                                   .message = "0815",
                                                   .level = 1,
                                                   .submitted = this->now,
                                                   .start = later,
                                                   .kill_at = later + minutes{60},
                                                   .origin = "snpp:alarm",
                                                   .options = "COVE 2"});
  // Job numbers grow with each submission, and List gives the pages in that order.
  EXPECT_GT(second, first);
  const std::vector<Page> all = this->q->List();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].job, first);
  const Page& p = all[1];
  EXPECT_EQ(p.job, second);
  EXPECT_EQ(p.pager, "7654321");
  EXPECT_EQ(p.message, "0815");
  EXPECT_EQ(p.level, 1);
  EXPECT_EQ(p.submitted, kT0 + seconds{1});
  EXPECT_EQ(p.start, later);
  EXPECT_EQ(p.kill_at, later + minutes{60});
  EXPECT_EQ(p.origin, "snpp:alarm");
  EXPECT_EQ(p.options, "COVE 2");
  EXPECT_EQ(p.state, PageState::kQueued);
  EXPECT_EQ(p.dials, 0);
  EXPECT_EQ(p.result, "");
  EXPECT_EQ(p.next_try, later);
  EXPECT_EQ(p.modem, "");
  EXPECT_FALSE(this->q->Find(second + 100).has_value());
}

// What one attempt on a new page must leave behind. wait runs from the dial to the next try and is
// not looked at for a page that was sent.
struct RetryRow {
  Result result;
  PageState state;
  int dials;
  seconds wait;
};

// Each result through the queue: the page's state, dials, word and next
// try, not due a moment before it, due at it.
TYPED_TEST(QueueTest, TheRetryTableThroughTheQueue) {
  // The three port results leave dials at 0, because no call was made; the others count one dial,
  // sent or not.
  const RetryRow rows[] = {
      {Result::kBusy, PageState::kWaiting, 1, minutes{3}},
      {Result::kNoAnswer, PageState::kWaiting, 1, minutes{5}},
      {Result::kAnswerLimit, PageState::kWaiting, 1, minutes{5}},
      {Result::kNoCarrier, PageState::kWaiting, 1, minutes{5}},
      {Result::kError, PageState::kWaiting, 1, minutes{5}},
      {Result::kNoDialtone, PageState::kWaiting, 1, minutes{5}},
      {Result::kDelayed, PageState::kWaiting, 1, minutes{5}},
      {Result::kBlacklisted, PageState::kWaiting, 1, minutes{30}},
      {Result::kPortHeld, PageState::kWaiting, 0, minutes{1}},
      {Result::kPortMissing, PageState::kWaiting, 0, minutes{1}},
      {Result::kPortLost, PageState::kWaiting, 0, minutes{1}},
      {Result::kSent, PageState::kSent, 1, seconds{0}},
  };
  // The rows share one queue and one clock. Each row ends with its page sent, so the next row's
  // claim can find only the page that row submitted.
  for (const RetryRow& row : rows) {
    const std::string word(schedule::ResultWord(row.result));
    SCOPED_TRACE(word);
    const JobId job = this->Submit();
    const Instant dialled = this->now;
    const Claimed c = this->Attempt(row.result, "COM2");
    EXPECT_EQ(c.page.job, job);
    EXPECT_EQ(c.page.state, PageState::kDialling);
    const Page p = this->Get(job);
    EXPECT_EQ(p.state, row.state);
    EXPECT_EQ(p.dials, row.dials);
    EXPECT_EQ(p.result, word);
    EXPECT_EQ(p.modem, "COM2");
    if (row.state == PageState::kWaiting) {
      EXPECT_EQ(p.next_try, dialled + row.wait);
      // For BUSY the next try is at +3 min after the dial: a claim at 2 min 59.999 s must get
      // nothing, and one at 3 min exactly must get the page.
      this->now = dialled + row.wait - Milliseconds{1};
      EXPECT_FALSE(this->q->ClaimNext("COM1", "gw-a", this->now, this->now + this->lease).has_value());
      this->now += Milliseconds{1};
      this->Attempt(Result::kSent);
      EXPECT_EQ(this->Get(job).state, PageState::kSent);
      // The second call adds one dial to the first call's count: 2 after BUSY, but 1 after a held
      // port.
      EXPECT_EQ(this->Get(job).dials, row.dials + 1);
    } else {
      EXPECT_EQ(p.finished, dialled);
    }
    EXPECT_FALSE(this->q->ClaimNext("COM1", "gw-a", this->now, this->now + this->lease).has_value());
  }
}

TYPED_TEST(QueueTest, APageFailsForGoodAtItsLastDialAndAPortFailureUsesNone) {
  // Twelve rounds of 1 + 3 minutes take 48 minutes, so with a day to live only the dial count can
  // end this page.
  this->settings.kill_after = seconds{24 * 3600};
  const JobId job = this->Submit();
  for (int dial = 1; dial <= 12; ++dial) {
    this->Attempt(Result::kPortHeld);
    this->now += minutes{1};
    // In round 3, for example, two BUSY calls have been counted, and the held port just recorded
    // must leave the count at 2.
    EXPECT_EQ(this->Get(job).dials, dial - 1);
    this->Attempt(Result::kBusy);
    this->now += minutes{3};
    // The twelfth BUSY is the last dial allowed, so that round leaves no waiting page; its end is
    // checked after the loop.
    if (dial < 12) {
      EXPECT_EQ(this->Get(job).state, PageState::kWaiting);
    }
  }
  const Page p = this->Get(job);
  EXPECT_EQ(p.state, PageState::kFailed);
  EXPECT_EQ(p.dials, 12);
  EXPECT_EQ(p.result, "BUSY");
  // The clock stands three minutes after the last dial, when a page still waiting after BUSY would
  // be due again.
  EXPECT_FALSE(this->q->ClaimNext("COM1", "gw-a", this->now, this->now + this->lease).has_value());
}

TYPED_TEST(QueueTest, APagePastItsKillTimeIsFailedAndNeverHandedOut) {
  // Set before the first Submit, so the two pages are killed at +10 and +12 minutes.
  this->settings.kill_after = minutes{10};
  const JobId waiting = this->Submit();
  this->Attempt(Result::kBusy);  // due again at +3 min
  this->now = kT0 + minutes{2};
  const JobId queued = this->Submit();  // killed at +12 min
  // Exactly the first page's kill time, which already counts as past. That page has been due since
  // +3 min and is the older one, so without the kill check it would be handed out first.
  this->now = kT0 + minutes{10};
  const std::optional<Claimed> c = this->q->ClaimNext("COM1", "gw-a", this->now, this->now + this->lease);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->page.job, queued);
  // No Recover has run yet: the claim itself failed the page. It keeps the word of its last call
  // and is finished at the time of the claim.
  EXPECT_EQ(this->Get(waiting).state, PageState::kFailed);
  EXPECT_EQ(this->Get(waiting).result, "BUSY");
  EXPECT_EQ(this->Get(waiting).finished, kT0 + minutes{10});
  // A page not claimed at all fails at recovery too.
  this->q->RecordResult(c->lease, this->now, DialRecord{.result = "BUSY", .next_try = this->now + minutes{1}});
  // The record above put the page back to wait with a try due at +11 min, so it holds no lease
  // now; recovery fails it on its kill time alone.
  this->now = kT0 + minutes{12};
  this->q->Recover(this->now, this->settings);
  EXPECT_EQ(this->Get(queued).state, PageState::kFailed);
}

// The priority pages (level 0) are submitted last and must still come out first. All four carry
// the same submission time, so within a level the lower job number counts as the older.
TYPED_TEST(QueueTest, PriorityFirstThenTheOldest) {
  const JobId old_normal = this->Submit("1111111", 1);
  const JobId new_normal = this->Submit("2222222", 1);
  const JobId old_priority = this->Submit("3333333", 0);
  const JobId new_priority = this->Submit("4444444", 0);
  std::vector<JobId> order;
  // The claims are never recorded, so the pages stay in their calls and each claim has to move on
  // to the next; the loop ends when none is left.
  while (auto c = this->q->ClaimNext("COM1", "gw-a", this->now, this->now + this->lease)) {
    order.push_back(c->page.job);
  }
  EXPECT_EQ(order, (std::vector<JobId>{old_priority, new_priority, old_normal, new_normal}));
}

TYPED_TEST(QueueTest, AHeldPageWaitsForItsStartTime) {
  // The held page has the better level and the lower job number, so only its start time can keep
  // it behind the normal page.
  const JobId held = this->Submit("1111111", 0, kT0 + minutes{20});
  const JobId now_page = this->Submit("2222222", 1);
  auto c = this->q->ClaimNext("COM1", "gw-a", this->now, this->now + this->lease);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->page.job, now_page);
  this->now = kT0 + minutes{20} - Milliseconds{1};
  EXPECT_FALSE(this->q->ClaimNext("COM1", "gw-a", this->now, this->now + this->lease).has_value());
  this->now += Milliseconds{1};
  c = this->q->ClaimNext("COM1", "gw-a", this->now, this->now + this->lease);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->page.job, held);
  // Its kill time counts from its start, not from its submission.
  EXPECT_EQ(c->page.kill_at, kT0 + minutes{80});
}

TYPED_TEST(QueueTest, CancelInEachState) {
  Queue& queue = *this->q;
  EXPECT_EQ(queue.Cancel(999, this->now), CancelOutcome::kNoSuchJob);

  const JobId queued = this->Submit();
  // With no call under way the cancel is final at once, and a second cancel finds the page already
  // ended.
  EXPECT_EQ(queue.Cancel(queued, this->now), CancelOutcome::kCancelled);
  EXPECT_EQ(this->Get(queued).state, PageState::kCancelled);
  EXPECT_EQ(queue.Cancel(queued, this->now), CancelOutcome::kAlreadyFinal);
  EXPECT_FALSE(queue.ClaimNext("COM1", "gw-a", this->now, this->now + this->lease).has_value());

  const JobId waiting = this->Submit();
  this->Attempt(Result::kBusy);
  EXPECT_EQ(queue.Cancel(waiting, this->now), CancelOutcome::kCancelled);
  // The time the cancelled page would have been dialled again after BUSY.
  this->now += minutes{3};
  EXPECT_FALSE(queue.ClaimNext("COM1", "gw-a", this->now, this->now + this->lease).has_value());
  EXPECT_EQ(this->Get(waiting).state, PageState::kCancelled);
  EXPECT_EQ(this->Get(waiting).dials, 1);

  // In a call: cancelled when the call ends, unless it went through.
  const JobId failed_call = this->Submit();
  auto c = queue.ClaimNext("COM1", "gw-a", this->now, this->now + this->lease);
  ASSERT_TRUE(c.has_value());
  // A page in a call cannot be ended under its caller: the cancel is only noted, and the state
  // stays kDialling until the call's result is recorded or its lease is recovered.
  EXPECT_EQ(queue.Cancel(failed_call, this->now), CancelOutcome::kAfterCall);
  EXPECT_EQ(this->Get(failed_call).state, PageState::kDialling);
  // The record asks for another try in three minutes, but the noted cancel wins over it. The
  // call's own word is kept as the result.
  EXPECT_EQ(queue.RecordResult(c->lease, this->now,
                           DialRecord{.result = "BUSY", .next_try = this->now + minutes{3}}),
            RecordOutcome::kRecorded);
  EXPECT_EQ(this->Get(failed_call).state, PageState::kCancelled);
  EXPECT_EQ(this->Get(failed_call).result, "BUSY");

  const JobId sent_call = this->Submit();
  c = queue.ClaimNext("COM1", "gw-a", this->now, this->now + this->lease);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(queue.Cancel(sent_call, this->now), CancelOutcome::kAfterCall);
  // A page that went through is sent, whatever was asked during the call.
  queue.RecordResult(c->lease, this->now, DialRecord{.result = "OK", .verdict = schedule::Verdict::kSent});
  EXPECT_EQ(this->Get(sent_call).state, PageState::kSent);
  EXPECT_EQ(queue.Cancel(sent_call, this->now), CancelOutcome::kAlreadyFinal);

  // A call that died after the cancel: cancelled at recovery.
  const JobId dead_call = this->Submit();
  c = queue.ClaimNext("COM1", "gw-a", this->now, this->now + this->lease);
  ASSERT_TRUE(c.has_value());
  queue.Cancel(dead_call, this->now);
  // One second past the end of the lease, so recovery may take the call back.
  this->now += this->lease + seconds{1};
  EXPECT_EQ(queue.Recover(this->now, this->settings), 1);
  EXPECT_EQ(this->Get(dead_call).state, PageState::kCancelled);
}

TYPED_TEST(QueueTest, ALeaseThatRanOutCountsOneDialAndTheOldOwnerCannotRecord) {
  Queue& queue = *this->q;
  const JobId job = this->Submit();
  auto old_call = queue.ClaimNext("COM1", "gw-a", this->now, this->now + minutes{2});
  ASSERT_TRUE(old_call.has_value());
  EXPECT_EQ(old_call->lease.owner, "gw-a");
  EXPECT_EQ(old_call->lease.end, kT0 + minutes{2});
  // Nothing else is due meanwhile: a page is never in two calls at once.
  EXPECT_FALSE(queue.ClaimNext("COM2", "gw-b", this->now, this->now + minutes{2}).has_value());
  // Halfway through the lease: recovery must leave a running call alone and report that it took
  // back none.
  this->now = kT0 + minutes{1};
  EXPECT_EQ(queue.Recover(this->now, this->settings), 0);
  EXPECT_EQ(this->Get(job).state, PageState::kDialling);
  this->now = kT0 + minutes{2} + seconds{1};
  EXPECT_EQ(queue.Recover(this->now, this->settings), 1);
  Page p = this->Get(job);
  EXPECT_EQ(p.state, PageState::kWaiting);
  EXPECT_EQ(p.dials, 1);
  EXPECT_EQ(p.result, "lease-expired");
  // The page is due again at once, without the wait a failed call would bring, so the claim below
  // succeeds with the clock unmoved.
  EXPECT_EQ(p.next_try, this->now);

  auto new_call = queue.ClaimNext("COM2", "gw-b", this->now, this->now + minutes{2});
  ASSERT_TRUE(new_call.has_value());
  EXPECT_EQ(new_call->page.job, job);
  // The old call's gateway comes back: its lease is gone, its result is not
  // written over the newer call.
  Lease stale = old_call->lease;
  EXPECT_FALSE(queue.Renew(stale, this->now + minutes{5}));
  EXPECT_EQ(queue.RecordResult(old_call->lease, this->now, DialRecord{.result = "OK", .verdict = schedule::Verdict::kSent}),
            RecordOutcome::kLeaseLost);
  p = this->Get(job);
  EXPECT_EQ(p.state, PageState::kDialling);
  EXPECT_EQ(p.modem, "COM2");
  EXPECT_EQ(p.lease_owner, "gw-b");
  EXPECT_EQ(queue.RecordResult(new_call->lease, this->now, DialRecord{.result = "OK", .verdict = schedule::Verdict::kSent}),
            RecordOutcome::kRecorded);
  EXPECT_EQ(this->Get(job).state, PageState::kSent);
  // One dial for the call whose lease ran out and one for the call that sent the page; the refused
  // record added none.
  EXPECT_EQ(this->Get(job).dials, 2);
}

// Owner and modem are the same in both claims, so a queue that compared the owner's name alone
// would take the first call's late result for the second's.
TYPED_TEST(QueueTest, TheSameOwnerClaimingAgainHoldsANewLease) {
  Queue& queue = *this->q;
  const JobId job = this->Submit();
  auto first = queue.ClaimNext("COM1", "gw-a", this->now, this->now + minutes{1});
  ASSERT_TRUE(first.has_value());
  this->now += minutes{2};
  // Puts the page back to wait, its lease having ended a minute ago; the same gateway can then
  // claim it anew.
  queue.Recover(this->now, this->settings);
  auto second = queue.ClaimNext("COM1", "gw-a", this->now, this->now + minutes{1});
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->page.job, job);
  EXPECT_EQ(queue.RecordResult(first->lease, this->now, DialRecord{.result = "BUSY", .next_try = this->now}),
            RecordOutcome::kLeaseLost);
  EXPECT_EQ(queue.RecordResult(second->lease, this->now, DialRecord{.result = "BUSY", .next_try = this->now}),
            RecordOutcome::kRecorded);
}

TYPED_TEST(QueueTest, ARenewedLeaseIsNotTakenBack) {
  Queue& queue = *this->q;
  const JobId job = this->Submit();
  auto c = queue.ClaimNext("COM1", "gw-a", this->now, this->now + minutes{1});
  ASSERT_TRUE(c.has_value());
  this->now += seconds{50};
  // Renewed at +50 s for one minute, so the end moves from +60 s to +110 s, in the caller's lease
  // as well as in the stored page.
  EXPECT_TRUE(queue.Renew(c->lease, this->now + minutes{1}));
  EXPECT_EQ(c->lease.end, this->now + minutes{1});
  this->now += seconds{50};  // past the first end, before the renewed one
  EXPECT_EQ(queue.Recover(this->now, this->settings), 0);
  EXPECT_EQ(this->Get(job).state, PageState::kDialling);
  EXPECT_EQ(this->Get(job).lease_end, kT0 + seconds{110});
}

TYPED_TEST(QueueTest, ALeaseRunningOutOnTheLastDialFailsThePage) {
  // The first dial is used up by NO CARRIER below, so the second is the last and nobody records
  // its result.
  this->settings.max_dials = 2;
  Queue& queue = *this->q;
  const JobId job = this->Submit();
  this->Attempt(Result::kNoCarrier);
  this->now += minutes{5};
  ASSERT_TRUE(queue.ClaimNext("COM1", "gw-a", this->now, this->now + minutes{1}).has_value());
  this->now += minutes{2};
  // Recovery counts the lost call as dial 2 of 2 and fails the page; it is still reported as one
  // call taken back.
  EXPECT_EQ(queue.Recover(this->now, this->settings), 1);
  const Page p = this->Get(job);
  EXPECT_EQ(p.state, PageState::kFailed);
  EXPECT_EQ(p.dials, 2);
  EXPECT_EQ(p.result, "lease-expired");
}

// Each end once, whoever made it: a record, a cancel while queued, a call
// that died on its last dial, the kill time in a claim, a cancel during a
// call; the earliest end first, and a page still open is not marked early.
TYPED_TEST(QueueTest, EveryEndIsAnnouncedOnceWhicheverWayThePageEnded) {
  // With one dial allowed, a call that dies ends its page, while a held port, which counts no
  // dial, leaves its page waiting.
  this->settings.max_dials = 1;
  Queue& queue = *this->q;
  // The job numbers in the order Unannounced gives them, so that one comparison checks both which
  // pages are listed and their order.
  auto jobs = [&](std::size_t limit) {
    std::vector<JobId> out;
    for (const Page& p : queue.Unannounced(limit)) out.push_back(p.job);
    return out;
  };
  EXPECT_TRUE(queue.Unannounced(10).empty());

  const JobId sent = this->Submit();
  this->Attempt(Result::kSent);
  // The steps between the ends give each page its own finishing time; with equal times the order
  // checked below would not show which came first.
  this->now += seconds{1};
  const JobId cancelled = this->Submit();
  ASSERT_EQ(queue.Cancel(cancelled, this->now), CancelOutcome::kCancelled);
  this->now += seconds{1};
  const JobId died = this->Submit();
  const JobId waiting = this->Submit();
  // Both open pages are due, and the claim takes the older one, died. Its lease ends a minute
  // before the recovery below.
  ASSERT_TRUE(queue.ClaimNext("COM1", "gw-a", this->now, this->now + minutes{1}).has_value());
  this->now += minutes{2};
  ASSERT_EQ(queue.Recover(this->now, this->settings), 1);  // its one dial: failed
  this->Attempt(Result::kPortHeld);                         // no dial: waits
  ASSERT_EQ(this->Get(waiting).state, PageState::kWaiting);

  EXPECT_EQ(jobs(10), (std::vector<JobId>{sent, cancelled, died}));
  // The limit cuts off the latest ends, so the pages that have waited longest to be announced are
  // kept.
  EXPECT_EQ(jobs(2), (std::vector<JobId>{sent, cancelled}));
  const std::vector<Page> ended = queue.Unannounced(10);
  ASSERT_EQ(ended.size(), 3u);
  EXPECT_EQ(ended[2].state, PageState::kFailed);
  EXPECT_EQ(ended[2].result, "lease-expired");
  EXPECT_EQ(ended[2].dials, 1);

  // An open page and an unknown job are passed over, not marked.
  queue.MarkAnnounced({sent, waiting, 999});
  EXPECT_EQ(jobs(10), (std::vector<JobId>{cancelled, died}));
  queue.MarkAnnounced({cancelled, died});
  // Marking a page a second time, or marking none, changes nothing and raises no error.
  queue.MarkAnnounced({cancelled});
  queue.MarkAnnounced({});
  EXPECT_TRUE(queue.Unannounced(10).empty());

  // Past its kill time the waiting page fails in the next claim.
  this->now += this->settings.kill_after;
  EXPECT_FALSE(queue.ClaimNext("COM1", "gw-a", this->now, this->now + this->lease).has_value());
  // The page was in a MarkAnnounced list while it was still open. It must turn up now all the
  // same, or its real end would never be announced.
  EXPECT_EQ(jobs(10), (std::vector<JobId>{waiting}));
  EXPECT_EQ(queue.Unannounced(10)[0].state, PageState::kFailed);

  // Cancelled during a call: announced when the call ends, not at the cancel.
  const JobId in_call = this->Submit();
  auto c = queue.ClaimNext("COM1", "gw-a", this->now, this->now + this->lease);
  ASSERT_TRUE(c.has_value());
  ASSERT_EQ(queue.Cancel(in_call, this->now), CancelOutcome::kAfterCall);
  EXPECT_EQ(jobs(10), (std::vector<JobId>{waiting}));
  // Makes this page end after the one that failed in the claim above, which fixes the order of the
  // two.
  this->now += seconds{1};
  ASSERT_EQ(queue.RecordResult(c->lease, this->now, DialRecord{.result = "BUSY", .next_try = this->now}),
            RecordOutcome::kRecorded);
  EXPECT_EQ(jobs(10), (std::vector<JobId>{waiting, in_call}));
  EXPECT_EQ(queue.Unannounced(10)[1].state, PageState::kCancelled);
}

}  // namespace
}  // namespace gateway
