// What only the PostgreSQL queue has: gateways in several processes on one
// database, leases taken over between connections, the schema and its
// upgrade, wake-ups, and the server going away and coming back.
#include <libpq-fe.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "gateway/queue/test_backends.h"
#include "gateway/queue/test_processes.h"

namespace gateway {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;
using testing::PostgresServer;

// Stored times are milliseconds, so the SQL rows written by hand further down can use the same
// number: 1700000120000 there is kT0 + minutes{2} here.
const Instant kT0 = FromStored(1'700'000'000'000);
// Measured on the steady clock from the moment the children have been started; reading their pipe
// and reaping them share the one deadline.
constexpr auto kChildLimit = std::chrono::seconds{60};

// Due at kT0 and given up an hour later. The tests pass their own times to the queue as now, so
// leases and retries move on without any sleeping.
PageRequest Request(const std::string& pager) {
  return PageRequest{.pager = pager, .message = "4711", .submitted = kT0, .start = kT0,
                     .kill_at = kT0 + minutes{60}, .origin = "tester"};
}

// "queue_1" of "postgresql:///queue_1?host=...".
std::string DbName(const std::string& uri) {
  // The prefix is 14 characters long; with the '?' at 21, "queue_1" is the 21 - 14 = 7 characters
  // from there. A URI without a '?' would give everything after the prefix, as substr cuts an
  // overlong count.
  const std::size_t begin = std::string_view("postgresql:///").size();
  return uri.substr(begin, uri.find('?') - begin);
}

// The fields not named keep their defaults, under which the record counts as a dial: the tests
// below see dials go up by one for it.
const DialRecord kSent{.result = "OK", .verdict = schedule::Verdict::kSent};

// A plain libpq session for what a test does behind the queue's back.
class Session {
 public:
  // A failed connect is reported but does not end the test, since a constructor cannot use the
  // fatal FAIL(). libpq hands back an object to be finished in that case too.
  explicit Session(const std::string& uri) : c_(PQconnectdb(uri.c_str())) {
    if (PQstatus(c_) != CONNECTION_OK) ADD_FAILURE() << PQerrorMessage(c_);
  }
  ~Session() { PQfinish(c_); }
  // Runs fixed statements; the first column of the first row, if any.
  std::string Run(const char* sql) {
    PGresult* r = PQexec(c_, sql);
    const ExecStatusType status = PQresultStatus(r);
    // A check that lets the function go on, so that the result is still cleared after a failed
    // statement.
    EXPECT_TRUE(status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) << sql << ": " << PQresultErrorMessage(r);
    // The value is copied into the string before PQclear, because PQgetvalue points into the
    // result's own memory. An SQL NULL comes out as an empty string, like no row at all.
    std::string value = status == PGRES_TUPLES_OK && PQntuples(r) > 0 ? PQgetvalue(r, 0, 0) : "";
    PQclear(r);
    return value;
  }

 private:
  PGconn* c_;
};

// The server is shared between the tests, but SetUp makes a new database for each, so a test may
// count all pages and expect the first open to create the schema.
class PostgresQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    server = testing::SharedServer(&why);
    if (server == nullptr) {
      // A machine without PostgreSQL skips these tests; one that has everything needed but whose
      // server did not start fails them, so a broken setup does not pass for a missing one. Either
      // way the test body does not run.
      if (PostgresServer::Missing().empty()) FAIL() << "the tests' PostgreSQL did not start: " << why;
      GTEST_SKIP() << why;
    }
    uri = server->CreateDatabase();
  }

  // Borrowed from SharedServer; the fixture neither stops nor deletes it.
  PostgresServer* server = nullptr;
  std::string uri;
};

// Claimers race each other and two submitters, and report every claimed job through a pipe. The
// parent then claims what is left and looks for a job that turns up twice.
TEST_F(PostgresQueueTest, SeveralProcessesClaimingAtOnceNeverClaimAPageTwice) {
  constexpr int kPages = 600, kClaimers = 8, kSubmitters = 2, kSubmittedEach = 50;
  {
    // The block ends this connection before the children are forked, so that none of them inherits
    // it.
    auto q = OpenPostgresQueue(uri);
    for (int i = 0; i < kPages; ++i) q->Submit(Request(std::to_string(1000000 + i)));
  }
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::vector<pid_t> children;
  for (int k = 0; k < kClaimers; ++k) {
    // k is captured by value so that each child keeps its own number; the rest is reached by
    // reference.
    children.push_back(testing::Spawn([&, k] {
      close(fds[0]);
      auto q = OpenPostgresQueue(uri);  // a connection of the child's own
      const std::string modem = "COM" + std::to_string(k + 1), owner = "gw-" + std::to_string(k);
      // Now stays at kT0, so no lease can run out during the race and a second claim of a page
      // could not be explained by a takeover. The loop ends as soon as nothing is due, which may
      // be before the submitters have finished.
      while (auto c = q->ClaimNext(modem, owner, kT0, kT0 + minutes{2})) {
        testing::WriteJob(fds[1], c->page.job);
        // Exit code 5 tells a lost or refused record apart from other failures when the parent
        // checks the codes.
        if (q->RecordResult(c->lease, kT0, kSent) != RecordOutcome::kRecorded) return 5;
      }
      return 0;
    }));
  }
  for (int k = 0; k < kSubmitters; ++k) {
    children.push_back(testing::Spawn([&] {
      close(fds[0]);
      auto q = OpenPostgresQueue(uri);
      for (int i = 0; i < kSubmittedEach; ++i) q->Submit(Request("7654321"));
      return 0;
    }));
  }
  // The parent's own write end has to go, or the pipe would never come to its end. The submitters
  // hold a copy as well, so the end comes only after they too have exited.
  close(fds[1]);
  const auto deadline = std::chrono::steady_clock::now() + kChildLimit;
  std::vector<JobId> claimed = testing::ReadJobs(fds[0], deadline);
  close(fds[0]);
  for (const auto& [pid, code] : testing::Reap(children, deadline)) EXPECT_EQ(code, 0) << "child " << pid;

  // Pages submitted after the last claimer gave up are still queued. They are claimed here, so
  // that the total can be checked exactly.
  auto q = OpenPostgresQueue(uri);
  while (auto c = q->ClaimNext("COM9", "gw-test", kT0, kT0 + minutes{2})) claimed.push_back(c->page.job);
  // The set drops repeated jobs, so it is smaller than the list if any page was handed out twice.
  const std::set<JobId> distinct(claimed.begin(), claimed.end());
  EXPECT_EQ(distinct.size(), claimed.size()) << "a page was claimed twice";
  // 600 pages made beforehand and 2 * 50 submitted during the race: 700 claims in all.
  EXPECT_EQ(claimed.size(), std::size_t{kPages + kSubmitters * kSubmittedEach});
  int sent = 0;
  for (const Page& p : q->List()) sent += p.state == PageState::kSent ? 1 : 0;
  // A lower bound, because the pages claimed by the parent get no result and stay in a call. If 30
  // came too late for the claimers, 670 are sent; the 600 made beforehand are always the claimers'
  // work.
  EXPECT_GE(sent, kPages);
}

// Two connections in one process stand for two gateways. The lease is checked before its end,
// after it, and once a second gateway holds the page.
TEST_F(PostgresQueueTest, ALeaseThatRanOutIsTakenByAnotherGatewayAndTheFirstRecordsNothing) {
  auto a = OpenPostgresQueue(uri);
  auto b = OpenPostgresQueue(uri);
  const JobId job = a->Submit(Request("1234567"));
  auto old_call = a->ClaimNext("COM1", "gw-a", kT0, kT0 + minutes{2});
  ASSERT_TRUE(old_call.has_value());
  schedule::Settings settings;
  // One minute into a two-minute lease the page is neither free to claim nor ready to be
  // recovered, even for a gateway that uses the same modem name.
  EXPECT_FALSE(b->ClaimNext("COM1", "gw-b", kT0 + minutes{1}, kT0 + minutes{3}).has_value());
  EXPECT_EQ(b->Recover(kT0 + minutes{1}, settings), 0);

  const Instant later = kT0 + minutes{2} + seconds{1};
  // One second past the lease's end. The call that was cut off is counted as a dial, which is why
  // the next claim already shows dials at 1.
  EXPECT_EQ(b->Recover(later, settings), 1);
  auto new_call = b->ClaimNext("COM1", "gw-b", later, later + minutes{2});
  ASSERT_TRUE(new_call.has_value());
  EXPECT_EQ(new_call->page.job, job);
  EXPECT_EQ(new_call->page.dials, 1);

  // Renew takes the lease by reference and may change it, so it gets a copy; old_call->lease is
  // needed unchanged for the records below.
  Lease stale = old_call->lease;
  EXPECT_FALSE(a->Renew(stale, later + minutes{5}));
  EXPECT_EQ(a->RecordResult(old_call->lease, later, kSent), RecordOutcome::kLeaseLost);
  Page p = a->Find(job).value();
  // Neither refused call may have touched the page: state, owner and lease end are still those of
  // the second gateway's claim.
  EXPECT_EQ(p.state, PageState::kDialling);
  EXPECT_EQ(p.lease_owner, "gw-b");
  EXPECT_EQ(p.lease_end, later + minutes{2});

  EXPECT_EQ(b->RecordResult(new_call->lease, later, kSent), RecordOutcome::kRecorded);
  p = a->Find(job).value();
  EXPECT_EQ(p.state, PageState::kSent);
  // One dial counted by Recover and one by the second gateway's record; the first gateway's
  // refused record adds none.
  EXPECT_EQ(p.dials, 2);
  // The old gateway's record stays refused after the newer one is written.
  EXPECT_EQ(a->RecordResult(old_call->lease, later, kSent), RecordOutcome::kLeaseLost);
}

// A caller that got no answer to a record cannot know whether it was written, so it must be able
// to give it again without a second dial being counted.
TEST_F(PostgresQueueTest, ARecordGivenAgainWithTheSameLeaseIsRecordedOnce) {
  auto q = OpenPostgresQueue(uri);
  const JobId job = q->Submit(Request("1234567"));
  auto c = q->ClaimNext("COM1", "gw-a", kT0, kT0 + minutes{2});
  ASSERT_TRUE(c.has_value());
  const DialRecord busy{.result = "BUSY", .next_try = kT0 + minutes{3}};
  EXPECT_EQ(q->RecordResult(c->lease, kT0, busy), RecordOutcome::kRecorded);
  // The repeat comes five seconds later and still reports success, while dials stays at 1 and
  // next_try stays as first written.
  EXPECT_EQ(q->RecordResult(c->lease, kT0 + seconds{5}, busy), RecordOutcome::kRecorded);
  Page p = q->Find(job).value();
  EXPECT_EQ(p.dials, 1);
  EXPECT_EQ(p.state, PageState::kWaiting);
  EXPECT_EQ(p.next_try, kT0 + minutes{3});

  // Another claim meanwhile does not make the first record a lost lease,
  // and the first record given again does not end the newer call.
  auto next = q->ClaimNext("COM2", "gw-b", kT0 + minutes{3}, kT0 + minutes{5});
  ASSERT_TRUE(next.has_value());
  // The page now belongs to a newer claim, yet the older lease's record is answered as recorded
  // because it was written before. The checks after it show that the newer call goes on
  // undisturbed.
  EXPECT_EQ(q->RecordResult(c->lease, kT0 + minutes{3}, busy), RecordOutcome::kRecorded);
  p = q->Find(job).value();
  EXPECT_EQ(p.state, PageState::kDialling);
  EXPECT_EQ(p.lease_owner, "gw-b");
  EXPECT_EQ(p.dials, 1);
  // Another owner's lease with the same claim number is not the same lease.
  Lease other = c->lease;
  // Only the owner differs from the lease already recorded, so a queue that compared job and claim
  // number alone would wrongly answer kRecorded.
  other.owner = "gw-c";
  EXPECT_EQ(q->RecordResult(other, kT0 + minutes{3}, kSent), RecordOutcome::kLeaseLost);
  EXPECT_EQ(q->RecordResult(next->lease, kT0 + minutes{3}, kSent), RecordOutcome::kRecorded);
  EXPECT_EQ(q->Find(job)->dials, 2);
}

TEST_F(PostgresQueueTest, TextsThatAreNoValidUtf8AreKeptByteForByte) {
  auto q = OpenPostgresQueue(uri);
  PageRequest r = Request("1234567");
  // Byte 0x81 cannot begin a UTF-8 character, so a text column in a UTF-8 database would refuse
  // this value.
  r.origin = "snpp:\x81\x94ller";
  // The length is given because the text holds a zero byte, at which a string made from the bare
  // literal would stop.
  r.options = std::string("COVE 2\nALER \xff\x00 end", 17);
  const JobId job = q->Submit(r);
  const Page p = q->Find(job).value();
  EXPECT_EQ(p.origin, r.origin);
  EXPECT_EQ(p.options, r.options);
}

// ---- The schema -------------------------------------------------------------

TEST_F(PostgresQueueTest, ADatabaseAtVersion1MadeByHandIsUpgradedInPlaceWithItsPages) {
  {
    // Version 1 as a gateway of that version left it: a queued page and
    // one in a call.
    Session s(uri);
    // The old schema is spelled out here rather than taken from the queue's code, so that later
    // schema changes leave the starting point of the upgrade as it was.
    s.Run("CREATE TABLE gateway_schema (version integer NOT NULL)");
    s.Run("INSERT INTO gateway_schema (version) VALUES (1)");
    s.Run("CREATE TABLE gateway_pages ("
          " job bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
          " pager text NOT NULL, message text NOT NULL, level integer NOT NULL,"
          " submitted bigint NOT NULL, start_at bigint NOT NULL, kill_at bigint NOT NULL,"
          " origin bytea NOT NULL, options bytea NOT NULL,"
          " state text NOT NULL CHECK (state IN ('queued', 'dialling', 'waiting', 'sent', 'failed', 'cancelled')),"
          " dials integer NOT NULL, result text NOT NULL,"
          " next_try bigint NOT NULL, modem text NOT NULL, cancel_requested boolean NOT NULL,"
          " finished bigint NOT NULL,"
          " lease_owner text NOT NULL, lease_claim bigint NOT NULL, lease_end bigint NOT NULL)");
    s.Run("CREATE INDEX gateway_pages_due ON gateway_pages (level, job) WHERE state IN ('queued', 'waiting')");
    s.Run("CREATE INDEX gateway_pages_dialling ON gateway_pages (lease_end) WHERE state = 'dialling'");
    // One page each that is queued, in a call and already sent. The one in a call has two dials,
    // claim number 3 and a lease to kT0 + minutes{2}, which the lease built further down has to
    // match.
    s.Run("INSERT INTO gateway_pages (pager, message, level, submitted, start_at, kill_at, origin, options, state,"
          " dials, result, next_try, modem, cancel_requested, finished, lease_owner, lease_claim, lease_end) VALUES"
          " ('1111111', '4711', 0, 1700000000000, 1700000000000, 1700003600000, 'alarm', '', 'queued',"
          "  0, '', 1700000000000, '', false, 0, '', 0, 0),"
          " ('2222222', '0815', 1, 1700000000000, 1700000000000, 1700003600000, 'tester', 'COVE 2', 'dialling',"
          "  2, 'BUSY', 1700000000000, 'COM2', false, 0, 'gw-old', 3, 1700000120000),"
          " ('3333333', '4711', 1, 1700000000000, 1700000000000, 1700003600000, 'tester', '', 'sent',"
          "  1, 'OK', 1700000000000, 'COM1', false, 1700000060000, '', 1, 0)");
  }
  // Opening is what upgrades; the version must then be the current one in a single row, not a
  // second row beside the old.
  auto q = OpenPostgresQueue(uri);
  EXPECT_EQ(Session(uri).Run("SELECT version FROM gateway_schema"), std::to_string(kPostgresSchemaVersion));
  EXPECT_EQ(Session(uri).Run("SELECT count(*) FROM gateway_schema"), "1");
  const std::vector<Page> pages = q->List();
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[2].state, PageState::kSent);
  EXPECT_EQ(pages[0].pager, "1111111");
  EXPECT_EQ(pages[0].origin, "alarm");
  EXPECT_EQ(pages[0].state, PageState::kQueued);
  EXPECT_EQ(pages[1].pager, "2222222");
  EXPECT_EQ(pages[1].options, "COVE 2");
  EXPECT_EQ(pages[1].dials, 2);
  EXPECT_EQ(pages[1].lease_end, kT0 + minutes{2});

  // The call in progress across the upgrade records its result, once.
  const Lease lease{.job = pages[1].job, .owner = "gw-old", .claim = 3, .end = kT0 + minutes{2}};
  // The row's owner and claim number are enough to end a call begun under the old schema. The two
  // dials it had become three, and the same record given again leaves them at three.
  EXPECT_EQ(q->RecordResult(lease, kT0 + minutes{1}, kSent), RecordOutcome::kRecorded);
  EXPECT_EQ(q->RecordResult(lease, kT0 + minutes{1}, kSent), RecordOutcome::kRecorded);
  EXPECT_EQ(q->Find(pages[1].job)->dials, 3);
  EXPECT_EQ(q->Find(pages[1].job)->state, PageState::kSent);
  // Its end came after the upgrade: it is announced; the page that ended
  // before is not.
  const std::vector<Page> ended = q->Unannounced(10);
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].job, pages[1].job);
  auto c = q->ClaimNext("COM1", "gw-new", kT0, kT0 + minutes{2});
  ASSERT_TRUE(c.has_value());
  // The other two pages are sent by now, so the queued one is the only page that can be claimed.
  EXPECT_EQ(c->page.job, pages[0].job);
  // Job numbers go on after those of the old rows; a numbering begun afresh would clash with them.
  EXPECT_GT(q->Submit(Request("4444444")), pages[2].job);
}

// The refusal must be a lasting error, not QueueUnavailable, which callers take as a reason to try
// again later. It must also leave both the version and the pages alone.
TEST_F(PostgresQueueTest, ANewerSchemaIsRefusedWithTheReasonAndLeftAsItIs) {
  JobId job = 0;
  {
    auto q = OpenPostgresQueue(uri);
    job = q->Submit(Request("1234567"));
  }
  // The temporary Session closes its connection at the end of the statement, so it is gone before
  // the queue is opened.
  Session(uri).Run("UPDATE gateway_schema SET version = 7");
  const std::string db = DbName(uri);
  try {
    OpenPostgresQueue(uri);
    ADD_FAILURE() << "a queue of schema version 7 was opened";
  } catch (const QueueUnavailable& e) {
    ADD_FAILURE() << "a newer schema was taken for a database away for a while: " << e.what();
  } catch (const QueueError& e) {
    // The whole message is compared, so a change to its wording has to be made here as well.
    EXPECT_EQ(std::string(e.what()),
              "the queue in database \"" + db + "\" on " + server->folder() +
                  " has schema version 7, newer than this gateway knows (" + std::to_string(kPostgresSchemaVersion) +
                  "): it was written by a newer "
                  "piepomat-gateway; run that one, or give this one a database of its own");
  }
  EXPECT_EQ(Session(uri).Run("SELECT version FROM gateway_schema"), "7");
  // With the version put back the queue opens and finds the page, which shows that the refused
  // open changed nothing.
  Session(uri).Run(("UPDATE gateway_schema SET version = " + std::to_string(kPostgresSchemaVersion)).c_str());
  EXPECT_TRUE(OpenPostgresQueue(uri)->Find(job).has_value());
}

TEST_F(PostgresQueueTest, ATableOfOursWithoutAVersionIsRefused) {
  // A table of the same name with no version beside it could be anyone's, so opening must neither
  // use it nor build a schema around it.
  Session(uri).Run("CREATE TABLE gateway_pages (job bigint)");
  try {
    OpenPostgresQueue(uri);
    ADD_FAILURE() << "a table without a schema version was taken as a queue";
  } catch (const QueueError& e) {
    EXPECT_NE(std::string(e.what()).find("has a table gateway_pages but no gateway_schema"), std::string::npos)
        << e.what();
  }
}

// The pipe is a starting gate: no byte is ever written, and the children wait in read until its
// last write end is closed.
TEST_F(PostgresQueueTest, GatewaysStartingAtOnceOnAnEmptyDatabaseMakeOneSchema) {
  constexpr int kGateways = 8;
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  std::vector<pid_t> children;
  for (int k = 0; k < kGateways; ++k) {
    children.push_back(testing::Spawn([&] {
      // Without this the child would hold a write end itself, and its read would never come to the
      // end of the pipe.
      close(go[1]);
      char byte;
      if (read(go[0], &byte, 1) != 0) return 6;  // all start when the test closes its end
      auto q = OpenPostgresQueue(uri);
      q->Submit(Request("1234567"));
      return 0;
    }));
  }
  close(go[0]);
  close(go[1]);
  for (const auto& [pid, code] : testing::Reap(children, std::chrono::steady_clock::now() + kChildLimit)) {
    EXPECT_EQ(code, 0) << "gateway " << pid << " could not open the new queue";
  }
  // Each gateway submitted one page, so eight pages in one table show that they all ended up with
  // the same schema.
  EXPECT_EQ(OpenPostgresQueue(uri)->List().size(), std::size_t{kGateways});
  EXPECT_EQ(Session(uri).Run("SELECT count(*) FROM gateway_schema"), "1");
}

// ---- Selecting it, and a connection per process ------------------------------

TEST_F(PostgresQueueTest, AQueueValueNamesADatabaseOnlyAsAConnectionUri) {
  // The scheme has to stand at the very start and include its colon: "postgresql" by itself, or a
  // URI behind "./" or "file:", is a file name.
  const std::pair<const char*, bool> rows[] = {
      {"postgresql://gw@db.example/paging", true}, {"postgres://db.example/paging", true},
      {"postgresql:", true},                      {"queue.db", false},
      {"/var/spool/piepomat/queue.db", false},    {"postgresql", false},
      {"./postgresql:x", false},                  {"file:postgresql://x", false},
  };
  for (const auto& [value, is_uri] : rows) EXPECT_EQ(IsPostgresUri(value), is_uri) << value;

  // "postgresql:" alone: everything from the PG* variables.
  const JobId job = OpenPostgresQueue(uri)->Submit(Request("1234567"));
  const std::string db = DbName(uri);
  setenv("PGHOST", server->folder().c_str(), 1);
  setenv("PGUSER", "gateway", 1);
  setenv("PGDATABASE", db.c_str(), 1);
  std::optional<Page> p;
  // The environment belongs to the whole process. The error is caught here, and the fatal check
  // waits until after unsetenv, so that no failure leaves the variables set for later tests.
  try {
    p = OpenPostgresQueue("postgresql:")->Find(job);
  } catch (const QueueError& e) {
    ADD_FAILURE() << e.what();
  }
  unsetenv("PGHOST");
  unsetenv("PGUSER");
  unsetenv("PGDATABASE");
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->pager, "1234567");
}

TEST_F(PostgresQueueTest, AConnectionIsNotUsedAcrossFork) {
  auto q = OpenPostgresQueue(uri);
  const JobId job = q->Submit(Request("1234567"));
  // The child uses the parent's queue on purpose. It exits with 0 for the expected refusal, 2 for
  // an error with another text and 1 if the call went through.
  const pid_t child = testing::Spawn([&] {
    try {
      q->List();
    } catch (const QueueError& e) {
      return std::string(e.what()).find("must not cross fork()") != std::string::npos ? 0 : 2;
    }
    return 1;
  });
  const auto codes = testing::Reap({child}, std::chrono::steady_clock::now() + kChildLimit);
  EXPECT_EQ(codes.at(child), 0);
  // The parent's session is untouched.
  EXPECT_TRUE(q->Find(job).has_value());
  // A further write on the parent's connection shows that the child's attempt did not disturb the
  // exchange with the server.
  EXPECT_GT(q->Submit(Request("1234567")), job);
}

// ---- Wake-ups ---------------------------------------------------------------

bool Readable(int fd, int wait_ms) {
  pollfd p{.fd = fd, .events = POLLIN};
  // poll also counts a hang-up or error as an event, so a socket closed by the server reads as
  // ready, which the test with the stopped server relies on. A timeout gives 0 and a failure -1,
  // both false.
  return poll(&p, 1, wait_ms) == 1;
}

TEST_F(PostgresQueueTest, ANewOrGivenBackPageWakesAListeningGatewayAndNothingElseDoes) {
  auto listener = OpenPostgresQueue(uri);
  auto other = OpenPostgresQueue(uri);
  // The first call starts the listening, so it has to come before the submit whose wake-up is
  // expected.
  const int fd = listener->WakeDescriptor();
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(listener->ConsumeWakeups());

  other->Submit(Request("1234567"));
  ASSERT_TRUE(Readable(fd, 5000)) << "no wake-up for a new page";
  // The first call takes up the wake-up and the second finds none; if it were left standing, a
  // waiting gateway would wake without end.
  EXPECT_TRUE(listener->ConsumeWakeups());
  EXPECT_FALSE(listener->ConsumeWakeups());

  // A claim and a result with a later retry wake no one.
  auto c = other->ClaimNext("COM1", "gw-b", kT0, kT0 + minutes{1});
  ASSERT_TRUE(c.has_value());
  other->RecordResult(c->lease, kT0, DialRecord{.result = "BUSY", .next_try = kT0 + minutes{3}});
  // Showing that nothing arrives takes a full wait, so this one is kept short; the waits for an
  // expected wake-up end as soon as it comes.
  EXPECT_FALSE(Readable(fd, 200));
  EXPECT_FALSE(listener->ConsumeWakeups());

  // A page given back by a port that was held, due at once, does.
  c = other->ClaimNext("COM1", "gw-b", kT0 + minutes{3}, kT0 + minutes{4});
  ASSERT_TRUE(c.has_value());
  // next_try equals now, so the page is due at once and other gateways have to hear of it, unlike
  // the BUSY record above with its retry three minutes on.
  other->RecordResult(c->lease, kT0 + minutes{3},
                      DialRecord{.result = "port-held", .counts_as_dial = false, .next_try = kT0 + minutes{3}});
  ASSERT_TRUE(Readable(fd, 5000)) << "no wake-up for a page due again at once";
  EXPECT_TRUE(listener->ConsumeWakeups());

  // And so does a page taken back from a dead gateway.
  c = other->ClaimNext("COM1", "gw-b", kT0 + minutes{3}, kT0 + minutes{4});
  ASSERT_TRUE(c.has_value());
  // The lease ended at minute 4 and Recover runs at minute 5, so it takes back exactly this one
  // page.
  EXPECT_EQ(other->Recover(kT0 + minutes{5}, schedule::Settings{}), 1);
  ASSERT_TRUE(Readable(fd, 5000)) << "no wake-up for a page taken back";
  EXPECT_TRUE(listener->ConsumeWakeups());
  EXPECT_EQ(listener->WakeDescriptor(), fd);
}

// ---- The server away --------------------------------------------------------

// A server of this test's own, stopped and started while the queue is used.
TEST(PostgresQueueAwayTest, TheServerStoppedAndStartedLosesNothingAndTheQueueWorksAgain) {
  if (const std::string missing = PostgresServer::Missing(); !missing.empty()) GTEST_SKIP() << missing;
  // The shared server cannot be used, since stopping it would take the database away from the
  // other tests.
  auto server = PostgresServer::Start();
  const std::string uri = server->CreateDatabase();

  std::vector<std::string> said;
  // The queue reads this variable through the lambda, so its pauses pass only when the test moves
  // it. Both clock and said are declared before the queue, which therefore goes first.
  auto clock = std::chrono::steady_clock::now();
  PostgresOptions options{.reconnect_pause_first = seconds{1},
                          .reconnect_pause_max = seconds{4},
                          .on_connection = [&](std::string_view line) { said.emplace_back(line); },
                          .clock = [&] { return clock; }};
  auto q = OpenPostgresQueue(uri, options);
  auto wake = OpenPostgresQueue(uri);
  const int fd = wake->WakeDescriptor();
  ASSERT_GE(fd, 0);
  std::vector<JobId> accepted;
  for (int i = 0; i < 3; ++i) accepted.push_back(q->Submit(Request("1234567")));
  auto call = q->ClaimNext("COM1", "gw-a", kT0, kT0 + minutes{5});
  ASSERT_TRUE(call.has_value());
  ASSERT_TRUE(Readable(fd, 5000));
  // Wake-ups already waiting are taken up first, so that the socket turning readable after the
  // stop can be put down to the loss.
  ASSERT_TRUE(wake->ConsumeWakeups());  // the submits'

  server->Stop();
  // The listener's socket tells of the loss; it wakes, and then has none.
  ASSERT_TRUE(Readable(fd, 5000));
  // The loss counts as a wake-up, so a gateway that waits on the socket gets to run; after that
  // the closed descriptor must not be polled again.
  EXPECT_TRUE(wake->ConsumeWakeups());
  EXPECT_EQ(wake->WakeDescriptor(), -1);

  // Every call says the database is away, as a temporary failure; the
  // result of the call in progress is kept by the caller.
  EXPECT_THROW(q->Submit(Request("7654321")), QueueUnavailable);
  EXPECT_THROW(q->RecordResult(call->lease, kT0, kSent), QueueUnavailable);
  EXPECT_THROW(q->List(), QueueUnavailable);
  // Three calls have failed, yet the pause is still the first one: the clock stood still, so the
  // later calls made no attempt that could double it.
  EXPECT_EQ(q->reconnect_pause(), seconds{1});
  try {
    q->Find(accepted[0]);
    ADD_FAILURE() << "a call succeeded with the server stopped";
  } catch (const QueueUnavailable& e) {
    EXPECT_NE(std::string(e.what()).find("next attempt in 1 s"), std::string::npos) << e.what();
  }
  // A queue cannot be opened either while the server is away, and the error is the temporary kind
  // here too.
  EXPECT_THROW(OpenPostgresQueue(uri), QueueUnavailable);

  // The pause grows with each failed attempt, up to its longest.
  for (const seconds expected : {seconds{2}, seconds{4}, seconds{4}}) {
    // Moving the clock by exactly the current pause allows one more attempt. Its failure doubles
    // the pause from 1 s to 2 s and then 4 s, where the longest pause holds it.
    clock += q->reconnect_pause();
    EXPECT_THROW(q->List(), QueueUnavailable);
    EXPECT_EQ(q->reconnect_pause(), expected);
  }
  ASSERT_EQ(said.size(), 1u) << "the loss was told more than once";
  EXPECT_NE(said[0].find("the queue's database closed the connection: FATAL:  terminating connection due to "
                        "administrator command; connecting again in pauses growing to 4 s"),
            std::string::npos)
      << said[0];

  server->StartAgain();
  // Not before the pause is over: no attempt, however many calls.
  EXPECT_THROW(q->List(), QueueUnavailable);
  // The pause had reached 4 s, so this is the earliest moment at which a call may connect again.
  clock += seconds{4};
  std::vector<Page> pages;
  ASSERT_NO_THROW(pages = q->List());
  ASSERT_EQ(said.size(), 2u);
  EXPECT_NE(said[1].find("is reachable again"), std::string::npos) << said[1];
  EXPECT_EQ(q->reconnect_pause(), seconds{0});

  // Nothing accepted was lost; the kept result goes in with its lease.
  ASSERT_EQ(pages.size(), accepted.size());
  for (std::size_t i = 0; i < pages.size(); ++i) EXPECT_EQ(pages[i].job, accepted[i]);
  // The lease was stored in the database and outlives the restart, so a result the caller kept is
  // accepted with the same lease over the new connection.
  EXPECT_EQ(q->RecordResult(call->lease, kT0, kSent), RecordOutcome::kRecorded);
  EXPECT_EQ(q->Find(call->page.job)->state, PageState::kSent);
  EXPECT_GT(q->Submit(Request("7654321")), accepted.back());
  // The listener listens again on its new connection.
  EXPECT_EQ(wake->WakeDescriptor(), -1);  // until a call connects it
  // This call makes the new connection. It sees the three pages accepted before the stop and the
  // one just submitted.
  EXPECT_EQ(wake->List().size(), 4u);
  const int new_fd = wake->WakeDescriptor();
  // The new socket may or may not get the old number, so it is only checked to be valid; callers
  // have to ask for the descriptor again after a loss.
  ASSERT_GE(new_fd, 0);
  q->Submit(Request("1111111"));
  ASSERT_TRUE(Readable(new_fd, 5000));
  EXPECT_TRUE(wake->ConsumeWakeups());
}

}  // namespace
}  // namespace gateway
