/*
 * Checks the retry policy and the result words by calling their pure functions with fixed moments.
 * A table covers the plain rule of each result with the limits far away; the tests after it bring
 * one limit at a time close, such as the last dial or the kill time, and look at both sides of it.
 * The last test takes the words there and back.
 */
#include "gateway/schedule/retry.h"

#include <gtest/gtest.h>

#include <string>

namespace gateway::schedule {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

const Instant kT0 = FromStored(1'700'000'000'000);

// One row of the table: a result and what Decide must make of it under the default settings.
struct RetryCase {
  Result result;
  Verdict verdict;
  bool counts;
  seconds wait;  // after now, for kRetry
};

// Far from every limit: each result's own rule.
TEST(RetryPolicy, EachResultHasItsWait) {
  // A new Result has to be added by hand, as nothing here checks that the table is complete.
  const RetryCase cases[] = {
      {Result::kSent, Verdict::kSent, true, seconds{0}},
      {Result::kBusy, Verdict::kRetry, true, minutes{3}},
      {Result::kNoAnswer, Verdict::kRetry, true, minutes{5}},
      {Result::kAnswerLimit, Verdict::kRetry, true, minutes{5}},
      {Result::kNoCarrier, Verdict::kRetry, true, minutes{5}},
      {Result::kError, Verdict::kRetry, true, minutes{5}},
      {Result::kNoDialtone, Verdict::kRetry, true, minutes{5}},
      {Result::kDelayed, Verdict::kRetry, true, minutes{5}},
      {Result::kOverrun, Verdict::kRetry, true, minutes{5}},
      {Result::kBlacklisted, Verdict::kRetry, true, minutes{30}},
      {Result::kPortHeld, Verdict::kRetry, false, minutes{1}},
      {Result::kPortMissing, Verdict::kRetry, false, minutes{1}},
      {Result::kPortLost, Verdict::kRetry, false, minutes{1}},
      {Result::kLeaseExpired, Verdict::kRetry, true, seconds{0}},
      {Result::kRefused, Verdict::kFailed, true, seconds{0}},
  };
  const Settings s;
  for (const RetryCase& c : cases) {
    // Names the result in any failure below, since the rows share the same expectations.
    SCOPED_TRACE(std::string(ResultWord(c.result)));
    // No dials before and ten hours to live: even the longest wait, 30 minutes, stays clear of
    // both limits. No other modem is free, so the port failures show their own wait.
    const Decision d = Decide(s, c.result, 0, kT0 + std::chrono::hours{10}, kT0, false);
    EXPECT_EQ(d.verdict, c.verdict);
    EXPECT_EQ(d.counts_as_dial, c.counts);
    // next_try has no meaning for a page that was sent or has failed, so it is compared for
    // retries alone.
    if (c.verdict == Verdict::kRetry) {
      EXPECT_EQ(d.next_try, kT0 + c.wait);
    }
  }
}

TEST(RetryPolicy, PortFailureGoesToAnotherFreeModemAtOnce) {
  const Settings s;
  // Without a free modem the same call would give kT0 plus 60 s.
  const Decision d = Decide(s, Result::kPortHeld, 4, kT0 + minutes{30}, kT0, true);
  EXPECT_EQ(d.verdict, Verdict::kRetry);
  EXPECT_EQ(d.next_try, kT0);
}

TEST(RetryPolicy, TheFiguresComeFromTheSettings) {
  // Four different waits, so a result that took its wait from the wrong setting would show. All of
  // them lie within the one-minute kill time below.
  const Settings s{.retry_busy = seconds{2}, .retry_other = seconds{3}, .retry_blacklisted = seconds{4},
                   .retry_port = seconds{5}};
  const Instant kill = kT0 + minutes{1};
  EXPECT_EQ(Decide(s, Result::kBusy, 0, kill, kT0, false).next_try, kT0 + seconds{2});
  EXPECT_EQ(Decide(s, Result::kNoCarrier, 0, kill, kT0, false).next_try, kT0 + seconds{3});
  EXPECT_EQ(Decide(s, Result::kBlacklisted, 0, kill, kT0, false).next_try, kT0 + seconds{4});
  EXPECT_EQ(Decide(s, Result::kPortMissing, 0, kill, kT0, false).next_try, kT0 + seconds{5});
}

TEST(RetryPolicy, TheLastDialFailsThePageButAPortFailureUsesNone) {
  const Settings s{.max_dials = 12};
  const Instant kill = kT0 + std::chrono::hours{10};
  EXPECT_EQ(Decide(s, Result::kBusy, 10, kill, kT0, false).verdict, Verdict::kRetry);   // 11th dial
  EXPECT_EQ(Decide(s, Result::kBusy, 11, kill, kT0, false).verdict, Verdict::kFailed);  // 12th dial
  // The same 11 dials before as in the failing case above, but a held port adds none, so the page
  // stays below 12.
  EXPECT_EQ(Decide(s, Result::kPortHeld, 11, kill, kT0, false).verdict, Verdict::kRetry);
  // A send on the last dial is still a send.
  EXPECT_EQ(Decide(s, Result::kSent, 11, kill, kT0, false).verdict, Verdict::kSent);
}

TEST(RetryPolicy, KillTimeEndsThePage) {
  // The default busy wait is 3 minutes: from minute 7 the next try falls exactly on the kill time
  // at minute 10 and is allowed, from minute 8 it would fall on minute 11.
  const Settings s;
  const Instant kill = kT0 + minutes{10};
  // The next try would still come in time.
  EXPECT_EQ(Decide(s, Result::kBusy, 0, kill, kT0 + minutes{7}, false).verdict, Verdict::kRetry);
  // It would come after the kill time: the page could never be dialled again.
  EXPECT_EQ(Decide(s, Result::kBusy, 0, kill, kT0 + minutes{8}, false).verdict, Verdict::kFailed);
  // Another modem is free, so the wait is zero and the next try would not be after the kill time;
  // the page fails because the kill time has already come.
  EXPECT_EQ(Decide(s, Result::kPortHeld, 0, kill, kill, true).verdict, Verdict::kFailed);
}

TEST(RetryPolicy, KillTimeCountsFromTheStartOfAHeldPage) {
  const Settings s{.kill_after = seconds{3600}};
  EXPECT_EQ(KillTime(s, kT0, kT0), kT0 + minutes{60});
  EXPECT_EQ(KillTime(s, kT0, kT0 + std::chrono::hours{5}), kT0 + std::chrono::hours{6});
}

TEST(ResultWords, TheModemsWordsAreTheDialoguesAndReadBack) {
  // The failure words the dialogue ends a wait on.
  const char* modem_words[] = {"BUSY", "ERROR", "NO CARRIER", "NO DIALTONE", "NO ANSWER", "DELAYED", "BLACKLISTED"};
  for (const char* w : modem_words) {
    const std::optional<Result> r = ResultFromModemWord(w);
    ASSERT_TRUE(r.has_value()) << w;
    EXPECT_EQ(ResultWord(*r), w);
  }
  // A success word, a name of our own and a modem word in the wrong case: none is a failure word,
  // as the match is exact.
  EXPECT_FALSE(ResultFromModemWord("OK"));
  EXPECT_FALSE(ResultFromModemWord("port-held"));
  EXPECT_FALSE(ResultFromModemWord("busy"));
  // Walks the enum by number, which relies on its values running from 0 without gaps and on
  // kRefused staying last.
  for (int i = 0; i <= static_cast<int>(Result::kRefused); ++i) {
    const auto r = static_cast<Result>(i);
    EXPECT_EQ(ResultFromWord(ResultWord(r)), r) << ResultWord(r);
  }
}

}  // namespace
}  // namespace gateway::schedule
