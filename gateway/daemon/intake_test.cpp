// The intake: pagers by number or phone-book name, the dialler's checks of
// the texts, and an answer only after the queue's commit.
#include "gateway/daemon/intake.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "gateway/queue/memory_queue.h"

namespace gateway::daemon {
namespace {

// In milliseconds since the epoch, whereas an SNPP hold counts seconds: 1'800'003'600 there is one
// hour after this moment.
const Instant kT0 = FromStored(1'800'000'000'000);

// A phone-book record: counted texts of 20, 7 and 15 characters (CP437).
std::string Record(std::string_view name, std::string_view number, std::string_view message = "") {
  // Each field is a count byte, the text and filler up to the field's width, so a record has 21 +
  // 8 + 16 = 45 bytes. No text may be longer than its field, or n - s.size() wraps round to a huge
  // count.
  std::string r;
  auto field = [&](std::string_view s, std::size_t n) {
    r += static_cast<char>(s.size());
    r += std::string(s);
    r += std::string(n - s.size(), '\xEE');  // stale bytes past the length count for nothing
  };
  field(name, 20);
  field(number, 7);
  field(message, 15);
  return r;
}

// Gives each test a folder and a memory queue of its own. The clock stands still at kT0, so start
// and kill times can be compared exactly.
class IntakeTest : public ::testing::Test {
 protected:
  // mkdtemp writes the folder's final name into the array, which is why it is a local char array
  // and not a constant.
  void SetUp() override {
    char tmpl[] = "/tmp/intake_test.XXXXXX";
    dir_ = mkdtemp(tmpl);
    book_ = dir_ + "/TELEBUCH.DAT";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Replaces the whole book. The temporary stream closes at the end of the statement, so the bytes
  // are in the file before an intake opens it.
  void WriteBook(const std::string& bytes) { std::ofstream(book_, std::ios::binary) << bytes; }

  std::string dir_, book_;
  // Declared before intake_, which binds a reference to it; the intakes from Make share it, so a
  // test can look up here what they queued.
  MemoryQueue queue_;
  PageIntake intake_{queue_, IntakeSettings{.phone_book = "", .modem_dial = "ATDT"}, [] { return kT0; }};
  // Copies book_ into the settings, so it has to be called after SetUp has set the path.
  PageIntake Make(std::string dial = "ATDT") {
    return PageIntake(queue_, IntakeSettings{.phone_book = book_, .modem_dial = std::move(dial)},
                      [] { return kT0; });
  }
};

// Reasons are compared word for word, so rewording one in CheckTexts means changing it here too.
// The long texts sit right at the limit: 245 digits after ATDT make 4 + 5 + 245 + 1 + 1 = 256, one
// more than the 255 allowed.
TEST(CheckTexts, TheDiallersRefusals) {
  const std::string long_number(255 - 4 - 5 - 1 - 1 + 1, '1');  // one past what fits after ATDT
  const std::string fitting_number(long_number.size() - 1, '1');
  const std::string long_message(247, '1'), fitting_message(246, '1');
  const struct {
    std::string dial, number, message, reason;
  } cases[] = {
      {"ATDT", "1234567", "4711", ""},
      {"ATDT", "1234567", "", ""},  // a tone-only page, as the dialler sends it
      {"ATDT", "", "4711", "no pager number given"},
      {"ATDT", "12a4567", "4711", "the pager number holds other than the digits 0-9"},
      {"ATDT", "1234567", "47 11", "the message holds other than the digits 0-9"},
      {"ATDT", "1234567", "47\r11", "the message holds other than the digits 0-9"},
      {"ATDT", "1234567", "#4711", "the message holds other than the digits 0-9"},
      {"ATDT;ATH", "1234567", "4711", "the gateway's dial command (MODEMWAHL) holds a control character or \";\""},
      {"ATD\nT", "1234567", "4711", "the gateway's dial command (MODEMWAHL) holds a control character or \";\""},
      {"ATDT", fitting_number, "4711", ""},
      {"ATDT", long_number, "4711", "the pager number is too long for the modem's dial line (255 characters)"},
      {"ATDT", "1234567", fitting_message, ""},
      {"ATDT", "1234567", long_message, "the message is too long for the modem's command line (at most 246 digits)"},
  };
  for (const auto& t : cases) {
    // Only the first 12 characters are printed, so a failure with a text of some 245 digits stays
    // readable.
    EXPECT_EQ(CheckTexts(t.dial, t.number, t.message), t.reason) << t.dial << " / " << t.number.substr(0, 12)
                                                                 << " / " << t.message.substr(0, 12);
  }
}

// The book holds "Müller" with the CP437 byte 81, and both UTF-8 spellings and the raw byte must
// arrive at the same key. "Dienst" and "dienst" share a key but not a number, so neither may win;
// the two spellings of "Doppelt" agree and resolve.
TEST_F(IntakeTest, PagersByNumberOrByNameInAnyCaseAndEncoding) {
  WriteBook(Record("M\x81ller", "7654321") +
            Record("Schmidt", "1112223") + Record("Dienst", "1000001") + Record("dienst", "1000002") +
            Record("Doppelt", "5550000") + Record("DOPPELT", "5550000") + Record("Leer", "") +
            Record("Kaputt", "12x") + "\x05Halb");  // a record cut short at the end is no entry
  PageIntake intake = Make();
  const struct {
    std::string given;
    bool ok;
    std::string number_or_reason;
  } cases[] = {
      {"1234567", true, "1234567"},
      {"Schmidt", true, "1112223"},
      {"SCHMIDT", true, "1112223"},
      {"schmidt ", true, "1112223"},
      {"M\xc3\xbcller", true, "7654321"},     // UTF-8
      {"M\xc3\x9cLLER", true, "7654321"},     // UTF-8, upper case umlaut
      {"m\x81ller", true, "7654321"},         // CP437 as the dialler's files hold it
      {"Doppelt", true, "5550000"},           // twice, but with one number
      {"Dienst", false, "the phone book has several entries named \"Dienst\" with other numbers"},
      {"Meier", false, "\"Meier\" is no pager number (digits 0-9) and no entry of the phone book"},
      {"M\xc3\xb6ller", false, "\"M??ller\" is no pager number (digits 0-9) and no entry of the phone book"},
      {"Halb", false, "\"Halb\" is no pager number (digits 0-9) and no entry of the phone book"},
      {"Leer", false, "the phone book's entry \"Leer\" holds no pager number of digits 0-9"},
      {"Kaputt", false, "the phone book's entry \"Kaputt\" holds no pager number of digits 0-9"},
      {"", false, "no pager given"},
  };
  for (const auto& t : cases) {
    const auto r = intake.ResolvePager(t.given);
    EXPECT_EQ(r.ok, t.ok) << t.given;
    // One column serves both results: the number where the pager resolves, the reason where it
    // does not.
    EXPECT_EQ(r.ok ? r.number : r.reason, t.number_or_reason) << t.given;
  }
  // The book is read afresh: an entry a dialler adds meanwhile is found.
  WriteBook(Record("Neu", "3333333"));
  // The same intake object is asked again, so this fails if the book is ever kept between calls.
  EXPECT_EQ(intake.ResolvePager("neu").number, "3333333");
  std::filesystem::remove(book_);
  // With the file gone the book counts as empty, so the name is refused and no exception gets out.
  EXPECT_FALSE(intake.ResolvePager("neu").ok);
}

// Follows a page from the name given to the stored job, then checks that refused pages leave the
// queue as it was.
TEST_F(IntakeTest, SubmitOneQueuesOnlyWhatTheDiallerWouldDial) {
  WriteBook(Record("Schmidt", "1112223"));
  PageIntake intake = Make();
  auto o = intake.SubmitOne("schmidt", "4711", std::nullopt, 0, "anna");
  ASSERT_EQ(o.kind, snpp::Intake::Outcome::kQueued) << o.reason;
  ASSERT_EQ(o.jobs.size(), 1u);
  // Find returns an optional; the assertions above stop the test before an empty job list could be
  // read.
  const Page p = *queue_.Find(o.jobs[0]);
  EXPECT_EQ(p.pager, "1112223");
  EXPECT_EQ(p.message, "4711");
  EXPECT_EQ(p.level, 0);
  EXPECT_EQ(p.origin, "anna");
  // The spelling the caller used is kept, not the "Schmidt" of the book.
  EXPECT_EQ(p.options, "pager=schmidt");
  EXPECT_EQ(p.start, kT0);
  EXPECT_EQ(p.kill_at, kT0 + std::chrono::hours(1));

  // Held until later: killed an hour after that, not after its submission.
  o = intake.SubmitOne("1234567", "1", kT0 + std::chrono::hours(5), 1, "anna");
  ASSERT_EQ(o.kind, snpp::Intake::Outcome::kQueued);
  EXPECT_EQ(queue_.Find(o.jobs[0])->start, kT0 + std::chrono::hours(5));
  EXPECT_EQ(queue_.Find(o.jobs[0])->kill_at, kT0 + std::chrono::hours(6));

  // Two refusals follow from different steps: "47a1" fails the text check, "Nobody" already fails
  // the phone-book lookup. The count must be the same after both.
  const auto before = queue_.List().size();
  o = intake.SubmitOne("1234567", "47a1", std::nullopt, 1, "anna");
  EXPECT_EQ(o.kind, snpp::Intake::Outcome::kRefused);
  EXPECT_EQ(o.reason, "the message holds other than the digits 0-9");
  o = intake.SubmitOne("Nobody", "4711", std::nullopt, 1, "anna");
  EXPECT_EQ(o.kind, snpp::Intake::Outcome::kRefused);
  EXPECT_EQ(queue_.List().size(), before);
}

// A queue whose store is away: every write fails.
class AwayQueue final : public Queue {
 public:
  // The one method PageIntake calls on its queue; the others return empty or negative results
  // merely to complete the interface.
  JobId Submit(const PageRequest&) override { throw QueueError("disk I/O error"); }
  std::optional<Claimed> ClaimNext(std::string_view, std::string_view, Instant, Instant) override { return {}; }
  bool Renew(Lease&, Instant) override { return false; }
  RecordOutcome RecordResult(const Lease&, Instant, const DialRecord&) override { return RecordOutcome::kLeaseLost; }
  CancelOutcome Cancel(JobId, Instant) override { return CancelOutcome::kNoSuchJob; }
  std::optional<Page> Find(JobId) override { return {}; }
  std::vector<Page> List() override { return {}; }
  int Recover(Instant, const schedule::Settings&) override { return 0; }
  std::vector<Page> Unannounced(std::size_t) override { return {}; }
  void MarkAnnounced(const std::vector<JobId>&) override {}
};

// Covers a transaction's way through Submit: the order of the job ids, the default level, the hold
// and the recorded options, then a refusal and a queue that throws.
TEST_F(IntakeTest, SnppTransactionsBecomeOnePageAPager) {
  PageIntake intake = Make();
  snpp::Transaction t;
  t.pages.push_back({"1111111", "1111111", {.level = 0, .coverage = "north"}});
  t.pages.push_back({"2222222", "2222222", {.hold = 1'800'003'600}});
  t.message = "999";
  t.login = "nagios";
  t.subject = "disk";
  const auto o = intake.Submit(t);
  ASSERT_EQ(o.kind, snpp::Intake::Outcome::kQueued);
  ASSERT_EQ(o.jobs.size(), 2u);
  const Page a = *queue_.Find(o.jobs[0]), b = *queue_.Find(o.jobs[1]);
  EXPECT_EQ(a.level, 0);
  EXPECT_EQ(a.origin, "snpp:nagios");
  // No pager= appears because given and number are equal; the level has its own field and is not
  // repeated among the options.
  EXPECT_EQ(a.options, "coverage=north subject=disk");
  // No level was given for the second page, so it gets the default of 1.
  EXPECT_EQ(b.level, 1);
  EXPECT_EQ(b.start, kT0 + std::chrono::hours(1));

  // The message belongs to the whole transaction, so one blank in it refuses both pages.
  t.message = "12 3";
  EXPECT_EQ(intake.Submit(t).kind, snpp::Intake::Outcome::kRefused);

  AwayQueue away;
  // Default settings are enough here: an empty dial command passes the checks and a number in
  // digits needs no book, so both calls below get as far as the throwing queue.
  PageIntake broken(away, IntakeSettings{}, [] { return kT0; });
  t.message = "123";
  EXPECT_EQ(broken.Submit(t).kind, snpp::Intake::Outcome::kUnavailable);
  EXPECT_EQ(broken.SubmitOne("1234567", "1", std::nullopt, 1, "x").kind, snpp::Intake::Outcome::kUnavailable);
}

}  // namespace
}  // namespace gateway::daemon
