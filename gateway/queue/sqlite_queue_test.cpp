// What only the SQLite queue has: several processes on one file, a
// process killed in the middle of a write, the schema on disk.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "gateway/queue/sqlite.h"
#include "gateway/queue/test_backends.h"
#include "gateway/queue/test_processes.h"

namespace gateway {
namespace {

using testing::Reap;
using testing::ReadJobs;
using testing::Spawn;
using testing::WriteJob;

using std::chrono::minutes;

// The tests pass this fixed instant as the current time, so whether a page is due or past its kill
// time never depends on the clock. The rows written as raw SQL further down use the same number,
// 1700000000000, in milliseconds.
const Instant kT0 = FromStored(1'700'000'000'000);
// Added once to the steady clock to make a deadline that reading the pipe and reaping then share,
// so a hung child ends the test instead of blocking it.
constexpr auto kChildLimit = std::chrono::seconds{120};

// The insert stores start as next_try too, so a page made here is due at once for a claim at kT0
// (next_try <= now). Its kill time lies an hour later, so the expiry that runs before a claim
// leaves it alone.
PageRequest Request(const std::string& pager) {
  return PageRequest{.pager = pager, .message = "4711", .submitted = kT0, .start = kT0,
                     .kill_at = kT0 + minutes{60}, .origin = "tester"};
}

// GoogleTest builds a new fixture for each test, so no two share a file. The folder must be
// declared before path, whose initializer uses it.
class SqliteQueueTest : public ::testing::Test {
 protected:
  testing::TempFolder folder;
  std::string path = folder.File("queue.db");
};

// Claimers and submitters write to one file at the same time. Each claimer reports its job numbers
// through a pipe, and the parent checks that they are complete and without duplicates. A busy
// error would surface as a child that does not exit with 0.
TEST_F(SqliteQueueTest, SeveralProcessesAtOnceClaimEachPageOnceAndNeverFindTheQueueLocked) {
  constexpr int kPages = 2000, kClaimers = 8, kSubmitters = 2, kSubmittedEach = 100;
  {
    // The block closes this connection before the children are spawned, so none of them inherits
    // it.
    auto q = SqliteQueue::Open(path);
    for (int i = 0; i < kPages; ++i) q->Submit(Request(std::to_string(1000000 + i)));
  }
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::vector<pid_t> children;
  for (int k = 0; k < kClaimers; ++k) {
    children.push_back(Spawn([&, k] {
      close(fds[0]);
      auto q = SqliteQueue::Open(path);  // a connection of the child's own
      const std::string modem = "COM" + std::to_string(k + 1), owner = "gw-" + std::to_string(k);
      // The loop ends at the first claim that finds nothing due. A claimer can therefore stop
      // while a submitter is still adding pages, which is why the parent claims the remainder
      // afterwards.
      while (auto c = q->ClaimNext(modem, owner, kT0, kT0 + minutes{2})) {
        // The number goes out before the result is recorded, so a second claim of the same page
        // would appear in the pipe whatever became of its result.
        WriteJob(fds[1], c->page.job);
        // A lease lost to another claimer would give another outcome here, and the exit code 5
        // then tells this failure apart in the parent.
        if (q->RecordResult(c->lease, kT0, DialRecord{.result = "OK", .verdict = schedule::Verdict::kSent}) !=
            RecordOutcome::kRecorded) {
          return 5;
        }
      }
      return 0;
    }));
  }
  for (int k = 0; k < kSubmitters; ++k) {
    children.push_back(Spawn([&] {
      close(fds[0]);
      auto q = SqliteQueue::Open(path);
      for (int i = 0; i < kSubmittedEach; ++i) q->Submit(Request("7654321"));
      return 0;
    }));
  }
  // A pipe reports its end only when the last copy of the write end is closed. With the parent's
  // own copy open, the read below would not see the end even after the children had exited.
  close(fds[1]);
  const auto deadline = std::chrono::steady_clock::now() + kChildLimit;
  // The pipe is drained before the children are reaped, because a child that blocks on a full pipe
  // would never exit.
  std::vector<JobId> claimed = ReadJobs(fds[0], deadline);
  close(fds[0]);
  for (const auto& [pid, code] : Reap(children, deadline)) EXPECT_EQ(code, 0) << "child " << pid;

  // What the claimers missed of the late submissions, the test claims.
  auto q = SqliteQueue::Open(path);
  while (auto c = q->ClaimNext("COM9", "gw-test", kT0, kT0 + minutes{2})) claimed.push_back(c->page.job);
  // Both checks are needed: one page claimed twice and another lost would still give the right
  // total. The total is 2000 + 2 * 100 = 2200.
  const std::set<JobId> distinct(claimed.begin(), claimed.end());
  EXPECT_EQ(distinct.size(), claimed.size()) << "a page was claimed twice";
  EXPECT_EQ(claimed.size(), std::size_t{kPages + kSubmitters * kSubmittedEach});
  EXPECT_EQ(q->List().size(), std::size_t{kPages + kSubmitters * kSubmittedEach});
}

// The child submits without end until SIGKILL stops it at whatever point it has reached. A job
// number enters the pipe only after Submit has returned, hence after its commit, so each number
// the parent reads must be found in the file.
TEST_F(SqliteQueueTest, AWriterKilledAtAnyMomentLeavesEveryAcceptedPage) {
  SqliteQueue::Open(path);  // the schema first, so the child only submits
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = Spawn([&]() -> int {
    close(fds[0]);
    auto q = SqliteQueue::Open(path);
    // The pager numbers repeat after 1000 pages, from 2000000 to 2000999. A kill between the
    // commit and the write leaves a stored page whose number was never reported, so the test does
    // not compare totals.
    for (int i = 0;; ++i) WriteJob(fds[1], q->Submit(Request(std::to_string(2000000 + i % 1000))));
  });
  close(fds[1]);
  const auto deadline = std::chrono::steady_clock::now() + kChildLimit;
  std::vector<JobId> accepted = ReadJobs(fds[0], deadline, 150);
  kill(child, SIGKILL);
  // What the child wrote before it died stays readable in the pipe. Appending it keeps the numbers
  // in order, so accepted.back() is the last one reported.
  const std::vector<JobId> rest = ReadJobs(fds[0], deadline);
  accepted.insert(accepted.end(), rest.begin(), rest.end());
  close(fds[0]);
  Reap({child}, deadline);
  ASSERT_GE(accepted.size(), 150u);

  {
    // The check uses a connection of its own, closed again before the queue is opened. SQLite
    // answers with the single row "ok" when it finds no damage.
    sqlite::Database db(path, 5000);
    sqlite::Statement check(db, "PRAGMA integrity_check");
    ASSERT_TRUE(check.Step());
    EXPECT_EQ(check.Text(0), "ok");
  }
  auto q = SqliteQueue::Open(path, {.busy_timeout_ms = 5000});
  for (JobId job : accepted) {
    const std::optional<Page> p = q->Find(job);
    ASSERT_TRUE(p.has_value()) << "accepted page " << job << " is lost";
    EXPECT_EQ(p->state, PageState::kQueued);
  }
  // Only greater, not greater by one: the last committed page may not have been reported.
  // AUTOINCREMENT keeps the new number above both.
  EXPECT_GT(q->Submit(Request("1234567")), accepted.back());
}

// The child changes all its pages in a transaction that it never commits, then is killed while
// holding the write lock. The next process must find the five pages unchanged and be able to write
// at once.
TEST_F(SqliteQueueTest, AProcessKilledInsideAWriteTransactionLeavesTheCommittedPagesAndNoLock) {
  SqliteQueue::Open(path);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = Spawn([&] {
    close(fds[0]);
    auto q = SqliteQueue::Open(path);
    for (int i = 0; i < 5; ++i) WriteJob(fds[1], q->Submit(Request("1234567")));
    // The queue's own methods end their transaction before they return, so a raw connection is
    // needed to hold one open.
    sqlite::Database db(path, 5000);
    sqlite::WriteTransaction t(db);
    // If these changes survived, the list would show it: of jobs 1 to 5 only 1 and 2 would be
    // left, both in state sent.
    db.Execute("UPDATE pages SET state = 'sent'");
    db.Execute("DELETE FROM pages WHERE job > 2");
    // Job numbers start at 1, so 0 cannot be mistaken for a page. It is the sixth number, after
    // the five submitted, and tells the parent that the kill will now hit an open transaction.
    WriteJob(fds[1], 0);  // inside the transaction now
    pause();
    return 0;
  });
  close(fds[1]);
  const auto deadline = std::chrono::steady_clock::now() + kChildLimit;
  const std::vector<JobId> seen = ReadJobs(fds[0], deadline, 6);
  kill(child, SIGKILL);
  close(fds[0]);
  // The system drops a process's file locks when it ends, so the child must be gone before the
  // queue is opened again.
  Reap({child}, deadline);
  ASSERT_EQ(seen.size(), 6u);
  ASSERT_EQ(seen.back(), 0);

  // A lock left behind would make this wait its whole timeout and throw.
  auto q = SqliteQueue::Open(path, {.busy_timeout_ms = 2000});
  const std::vector<Page> pages = q->List();
  ASSERT_EQ(pages.size(), 5u);
  for (const Page& p : pages) EXPECT_EQ(p.state, PageState::kQueued);
  q->Submit(Request("1234567"));
  // Reading alone would not prove the lock gone, since WAL readers do not wait for a writer; the
  // submit and this claim each need the write lock.
  EXPECT_TRUE(q->ClaimNext("COM1", "gw", kT0, kT0 + minutes{1}).has_value());
}

TEST_F(SqliteQueueTest, PagesOutliveTheConnectionAndTheFileKeepsWriteAheadLogging) {
  JobId job = 0;
  {
    auto q = SqliteQueue::Open(path);
    job = q->Submit(Request("1234567"));
  }
  auto q = SqliteQueue::Open(path);
  ASSERT_TRUE(q->Find(job).has_value());
  EXPECT_EQ(q->Find(job)->pager, "1234567");
  // WAL mode is stored in the file and not in the connection, so this one reports it although the
  // test only asks for the mode and does not set it.
  sqlite::Database db(path, 1000);
  sqlite::Statement mode(db, "PRAGMA journal_mode");
  ASSERT_TRUE(mode.Step());
  EXPECT_EQ(mode.Text(0), "wal");
}

TEST_F(SqliteQueueTest, ANewerSchemaIsRefusedAndLeftAsItIs) {
  JobId job = 0;
  {
    auto q = SqliteQueue::Open(path);
    job = q->Submit(Request("1234567"));
  }
  {
    sqlite::Database db(path, 1000);
    // The number must stay above kQueueSchemaVersion, now 3, or Open would no longer refuse the
    // file.
    db.Execute("UPDATE schema_version SET version = 9");
  }
  try {
    SqliteQueue::Open(path);
    ADD_FAILURE() << "a queue of schema version 9 was opened";
  } catch (const QueueError& e) {
    EXPECT_EQ(std::string(e.what()),
              "the queue " + path +
                  " has schema version 9, newer than this gateway knows (" + std::to_string(kQueueSchemaVersion) +
                  "): it was written by a newer piepomat-gateway; run that one, or give this one a queue of its "
                  "own");
  }
  {
    // With the version put back, the queue opens and still has its page, so the refused open
    // changed nothing else it needs.
    sqlite::Database db(path, 1000);
    sqlite::Statement set(db, "UPDATE schema_version SET version = ?1");
    set.Bind(1, std::int64_t{kQueueSchemaVersion}).Run();
  }
  EXPECT_TRUE(SqliteQueue::Open(path)->Find(job).has_value());
}

// Open must run steps 2 and 3 in turn on a file made by hand with the first schema, which has
// neither the announced column nor the pages_expiry index.
TEST_F(SqliteQueueTest, AFileAtVersion1IsUpgradedInPlaceAndItsOldEndsAreNotAnnounced) {
  {
    // Version 1 as a gateway of that version left it: a page sent, one
    // cancelled, one queued.
    sqlite::Database db(path, 1000);
    // The old schema is spelled out here instead of taken from the queue's code, so it stays a
    // fixed starting point for the upgrade.
    db.Execute("CREATE TABLE schema_version (version INTEGER NOT NULL)");
    db.Execute("INSERT INTO schema_version (version) VALUES (1)");
    db.Execute("CREATE TABLE pages ("
               " job INTEGER PRIMARY KEY AUTOINCREMENT,"
               " pager TEXT NOT NULL, message TEXT NOT NULL, level INTEGER NOT NULL,"
               " submitted INTEGER NOT NULL, start_at INTEGER NOT NULL, kill_at INTEGER NOT NULL,"
               " origin TEXT NOT NULL, options TEXT NOT NULL,"
               " state TEXT NOT NULL, dials INTEGER NOT NULL, result TEXT NOT NULL,"
               " next_try INTEGER NOT NULL, modem TEXT NOT NULL, cancel_requested INTEGER NOT NULL,"
               " finished INTEGER NOT NULL,"
               " lease_owner TEXT NOT NULL, lease_claim INTEGER NOT NULL, lease_end INTEGER NOT NULL)");
    db.Execute("CREATE INDEX pages_due ON pages (level, job) WHERE state IN ('queued', 'waiting')");
    db.Execute("CREATE INDEX pages_dialling ON pages (lease_end) WHERE state = 'dialling'");
    // The rows become jobs 1, 2 and 3. Step 2 marks 1 and 2 as announced because they have ended;
    // job 3 is queued and keeps the column's default of 0.
    db.Execute("INSERT INTO pages (pager, message, level, submitted, start_at, kill_at, origin, options, state,"
               " dials, result, next_try, modem, cancel_requested, finished, lease_owner, lease_claim, lease_end)"
               " VALUES"
               " ('1111111', '4711', 1, 1700000000000, 1700000000000, 1700003600000, 'a', '', 'sent',"
               "  1, 'OK', 1700000000000, 'COM1', 0, 1700000060000, '', 1, 0),"
               " ('2222222', '4711', 1, 1700000000000, 1700000000000, 1700003600000, 'a', '', 'cancelled',"
               "  0, '', 1700000000000, '', 0, 1700000060000, '', 0, 0),"
               " ('3333333', '0815', 0, 1700000000000, 1700000000000, 1700003600000, 'b', 'COVE 2', 'queued',"
               "  0, '', 1700000000000, '', 0, 0, '', 0, 0)");
  }
  auto q = SqliteQueue::Open(path);
  {
    sqlite::Database db(path, 1000);
    sqlite::Statement v(db, "SELECT version FROM schema_version");
    ASSERT_TRUE(v.Step());
    EXPECT_EQ(v.Int(0), kQueueSchemaVersion);
    // Each step updates the one version row; a step that inserted its own would leave a second row
    // here.
    EXPECT_FALSE(v.Step());
  }
  const std::vector<Page> pages = q->List();
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0].state, PageState::kSent);
  EXPECT_EQ(pages[2].pager, "3333333");
  EXPECT_EQ(pages[2].options, "COVE 2");
  EXPECT_TRUE(q->Unannounced(10).empty());
  // A page that ends after the upgrade is announced.
  ASSERT_EQ(q->Cancel(pages[2].job, kT0), CancelOutcome::kCancelled);
  const std::vector<Page> ended = q->Unannounced(10);
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].job, pages[2].job);
  // The upgrade changes the table in place, so the AUTOINCREMENT counter goes on from the old
  // rows.
  EXPECT_GT(q->Submit(Request("4444444")), pages[2].job);
}

// The query plan SQLite chooses for sql, one line a step.
std::string Plan(sqlite::Database& db, sqlite::Sql sql) {
  sqlite::Statement s(db, sql);
  // Both statements passed in use ?1 alone, as a time. EXPLAIN QUERY PLAN only describes a
  // statement, so even the UPDATE changes no row.
  s.Bind(1, ToStored(kT0));
  // The plan's rows hold id, parent, an unused column and the description, so the text is column
  // 3.
  std::string plan;
  while (s.Step()) plan += s.Text(3) + "\n";
  return plan;
}

// Only step 3 may run here. Step 2 again would fail, since its announced column already exists.
TEST_F(SqliteQueueTest, AFileAtVersion2KeepsItsPagesAndItsClaimsFindThePagesByIndex) {
  {
    // Version 2 as a gateway of that version left it: a page queued, one
    // past its kill time.
    sqlite::Database db(path, 1000);
    db.Execute("CREATE TABLE schema_version (version INTEGER NOT NULL)");
    db.Execute("INSERT INTO schema_version (version) VALUES (2)");
    db.Execute("CREATE TABLE pages ("
               " job INTEGER PRIMARY KEY AUTOINCREMENT,"
               " pager TEXT NOT NULL, message TEXT NOT NULL, level INTEGER NOT NULL,"
               " submitted INTEGER NOT NULL, start_at INTEGER NOT NULL, kill_at INTEGER NOT NULL,"
               " origin TEXT NOT NULL, options TEXT NOT NULL,"
               " state TEXT NOT NULL, dials INTEGER NOT NULL, result TEXT NOT NULL,"
               " next_try INTEGER NOT NULL, modem TEXT NOT NULL, cancel_requested INTEGER NOT NULL,"
               " finished INTEGER NOT NULL,"
               " lease_owner TEXT NOT NULL, lease_claim INTEGER NOT NULL, lease_end INTEGER NOT NULL,"
               " announced INTEGER NOT NULL DEFAULT 0)");
    db.Execute("CREATE INDEX pages_due ON pages (level, job) WHERE state IN ('queued', 'waiting')");
    db.Execute("CREATE INDEX pages_dialling ON pages (lease_end) WHERE state = 'dialling'");
    db.Execute("CREATE INDEX pages_unannounced ON pages (finished, job)"
               " WHERE announced = 0 AND state IN ('sent', 'failed', 'cancelled')");
    // Job 1 has a kill time of 1699993600000, before kT0, and its next_try has passed as well.
    // With the same level and the lower number it would be claimed before job 2 if it were not
    // expired first.
    db.Execute("INSERT INTO pages (pager, message, level, submitted, start_at, kill_at, origin, options, state,"
               " dials, result, next_try, modem, cancel_requested, finished, lease_owner, lease_claim, lease_end)"
               " VALUES"
               " ('1111111', '4711', 1, 1699990000000, 1699990000000, 1699993600000, 'a', '', 'waiting',"
               "  1, 'BUSY', 1699990180000, 'COM1', 0, 0, '', 1, 0),"
               " ('2222222', '0815', 1, 1700000000000, 1700000000000, 1700003600000, 'b', '', 'queued',"
               "  0, '', 1700000000000, '', 0, 0, '', 0, 0)");
  }
  auto q = SqliteQueue::Open(path);
  {
    sqlite::Database db(path, 1000);
    sqlite::Statement v(db, "SELECT version FROM schema_version");
    ASSERT_TRUE(v.Step());
    EXPECT_EQ(v.Int(0), kQueueSchemaVersion);
    // The statements of a claim, as the queue runs them: each finds its
    // pages through an index, none reads every queued page.
    const std::string expire = Plan(db,
        "EXPLAIN QUERY PLAN UPDATE pages SET state = 'failed', finished = ?1, lease_owner = '', lease_end = 0"
        " WHERE state IN ('queued', 'waiting') AND kill_at <= ?1");
    // SQLite prints the bound as < even though the statement says <=. The texts explained here
    // repeat those in Prepare, so a change there must be made here too.
    EXPECT_EQ(expire, "SEARCH pages USING INDEX pages_expiry (kill_at<?)\n");
    const std::string due = Plan(db,
        "EXPLAIN QUERY PLAN SELECT job FROM pages WHERE state IN ('queued', 'waiting')"
        " AND next_try <= ?1 ORDER BY level, job LIMIT 1");
    EXPECT_NE(due.find("USING INDEX pages_due"), std::string::npos) << due;
    // A temporary B-tree in the plan would mean a sort of the due pages. Without one, rows come
    // from the index already in order and LIMIT 1 stops at the first match.
    EXPECT_EQ(due.find("TEMP B-TREE"), std::string::npos) << due;
  }
  const std::vector<Page> pages = q->List();
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].result, "BUSY");
  EXPECT_EQ(pages[1].pager, "2222222");
  // The claim expires job 1 within its own transaction before it looks for a due page, so it
  // returns job 2 and leaves job 1 failed.
  const std::optional<Claimed> claimed = q->ClaimNext("COM1", "tester", kT0, kT0 + minutes{2});
  ASSERT_TRUE(claimed.has_value());
  EXPECT_EQ(claimed->page.job, pages[1].job);
  EXPECT_EQ(q->Find(pages[0].job)->state, PageState::kFailed);
}

TEST_F(SqliteQueueTest, AFileThatIsNoQueueIsRefusedWithTheReason) {
  {
    sqlite::Database db(path, 1000);
    // One foreign table is enough: there is no schema_version table, yet the file is not empty, so
    // CheckSchema throws instead of creating its own tables beside it.
    db.Execute("CREATE TABLE addresses (name TEXT)");
  }
  try {
    SqliteQueue::Open(path);
    ADD_FAILURE() << "another program's database was taken as a queue";
  } catch (const QueueError& e) {
    EXPECT_EQ(std::string(e.what()), "the file " + path + " is an SQLite database, but no gateway queue");
  }
  const std::string text_file = folder.File("notes.txt");
  {
    FILE* f = std::fopen(text_file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("PAGER=1234567\nthis is no database, but long enough to hold a header of one......\n", f);
    std::fclose(f);
  }
  try {
    SqliteQueue::Open(text_file);
    ADD_FAILURE() << "a text file was taken as a queue";
  } catch (const QueueError& e) {
    EXPECT_NE(std::string(e.what()).find(text_file), std::string::npos) << e.what();
    // These words come from SQLite's own error text, so only this part and the path are compared,
    // not the whole message.
    EXPECT_NE(std::string(e.what()).find("not a database"), std::string::npos) << e.what();
  }
  try {
    // SQLite creates a missing file but not a missing folder.
    SqliteQueue::Open(folder.File("no-such-folder/queue.db"));
    ADD_FAILURE() << "a queue in a missing folder was opened";
  } catch (const QueueError& e) {
    EXPECT_NE(std::string(e.what()).find("cannot open the queue"), std::string::npos) << e.what();
  }
}

TEST_F(SqliteQueueTest, AConnectionIsNotUsedAcrossFork) {
  auto q = SqliteQueue::Open(path);
  const JobId job = q->Submit(Request("1234567"));
  const pid_t child = Spawn([&] {
    // The code stays 1 if List returns without an exception; 0 means the expected refusal and 2
    // some other queue error.
    int code = 1;
    try {
      q->List();
    } catch (const QueueError& e) {
      code = std::string(e.what()).find("must not cross fork()") != std::string::npos ? 0 : 2;
    }
    return code;
  });
  const auto codes = Reap({child}, std::chrono::steady_clock::now() + kChildLimit);
  EXPECT_EQ(codes.at(child), 0);
  // The parent's connection must still read and write after the child's attempt to use it.
  EXPECT_TRUE(q->Find(job).has_value());
  EXPECT_GT(q->Submit(Request("1234567")), job);
}

TEST_F(SqliteQueueTest, ARelativeNameIsAFileNeverAUri) {
  // The working directory belongs to the whole process, so it is restored below for the tests that
  // follow. Catching the queue error makes sure that line is reached when Open refuses the name.
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(std::filesystem::path(path).parent_path());
  try {
    SqliteQueue::Open("file:other.db?mode=memory");
  } catch (const QueueError& e) {
    ADD_FAILURE() << e.what();
  }
  std::filesystem::current_path(before);
  // Read as a URI, the name would give a database in memory and leave no file; the file must exist
  // under the full name, question mark included.
  EXPECT_TRUE(std::filesystem::exists(folder.File("file:other.db?mode=memory")));
}

}  // namespace
}  // namespace gateway
