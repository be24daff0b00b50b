#include "gateway/queue/sqlite_queue.h"

#include <iterator>
#include <span>

#include "gateway/queue/page_rules.h"
#include "gateway/queue/sqlite.h"

namespace gateway {

namespace {

using sqlite::Database;
using sqlite::Statement;
using sqlite::WriteTransaction;

// Times are milliseconds since 1970 UTC, 0 for none; the state is its
// name, so the file reads plainly in the sqlite3 shell.
constexpr sqlite::Sql kSchema[] = {
    "CREATE TABLE schema_version (version INTEGER NOT NULL)",
    // AUTOINCREMENT: a job number is never given twice, even once old
    // pages are cleared away.
    "CREATE TABLE pages ("
    " job INTEGER PRIMARY KEY AUTOINCREMENT,"
    " pager TEXT NOT NULL, message TEXT NOT NULL, level INTEGER NOT NULL,"
    " submitted INTEGER NOT NULL, start_at INTEGER NOT NULL, kill_at INTEGER NOT NULL,"
    " origin TEXT NOT NULL, options TEXT NOT NULL,"
    " state TEXT NOT NULL, dials INTEGER NOT NULL, result TEXT NOT NULL,"
    " next_try INTEGER NOT NULL, modem TEXT NOT NULL, cancel_requested INTEGER NOT NULL,"
    " finished INTEGER NOT NULL,"
    " lease_owner TEXT NOT NULL, lease_claim INTEGER NOT NULL, lease_end INTEGER NOT NULL)",
    // The due pages in the order they are dialled, and the calls in progress.
    "CREATE INDEX pages_due ON pages (level, job) WHERE state IN ('queued', 'waiting')",
    "CREATE INDEX pages_dialling ON pages (lease_end) WHERE state = 'dialling'",
};

// The steps from one version to the next, each run once in order on a file
// found at an older version, in the transaction that opens it; a released
// step is never changed: a file somewhere is at its version.
//
// Version 2: each page's end is announced once (the --on-final command),
// whoever ended it.  The pages that ended before the upgrade count as
// announced: the administrator's command is not run for old history.
constexpr sqlite::Sql kUpgradeTo2[] = {
    "ALTER TABLE pages ADD COLUMN announced INTEGER NOT NULL DEFAULT 0",
    "UPDATE pages SET announced = 1 WHERE state IN ('sent', 'failed', 'cancelled')",
    "CREATE INDEX pages_unannounced ON pages (finished, job)"
    " WHERE announced = 0 AND state IN ('sent', 'failed', 'cancelled')",
};

// Version 3: a claim costs the same with a long queue as with a short one.
// The expiry before each claim finds the pages past their kill time in an
// index of its own instead of reading every queued page.  The due pages
// are walked in the order they are dialled (level, then oldest first) with
// next_try in the index, so a page not yet due is passed over without
// reading its row; an index led by next_try would have to sort every due
// page of a level at each claim to find the oldest.
constexpr sqlite::Sql kUpgradeTo3[] = {
    "DROP INDEX pages_due",
    "CREATE INDEX pages_due ON pages (level, job, next_try) WHERE state IN ('queued', 'waiting')",
    "CREATE INDEX pages_expiry ON pages (kill_at) WHERE state IN ('queued', 'waiting')",
};

struct UpgradeStep {
  int version;
  std::span<const sqlite::Sql> statements;
};

constexpr UpgradeStep kUpgradeSteps[] = {
    {2, kUpgradeTo2},
    {3, kUpgradeTo3},
};
static_assert(kUpgradeSteps[std::size(kUpgradeSteps) - 1].version == kQueueSchemaVersion);

#define PAGE_COLUMNS                                                                          \
  "job, pager, message, level, submitted, start_at, kill_at, origin, options, state, dials, " \
  "result, next_try, modem, cancel_requested, finished, lease_owner, lease_claim, lease_end"

}  // namespace

struct SqliteQueue::Connection {
  Connection(const std::string& path, const SqliteOptions& o) : db(path, o.busy_timeout_ms) {}

  Database db;
  std::unique_ptr<Statement> insert, select_job, select_due, select_all, select_dialling, update,
      expire, renew, select_unannounced, mark_announced;

  std::unique_ptr<Statement> Make(sqlite::Sql sql) { return std::make_unique<Statement>(db, sql); }

  void Prepare() {
    insert = Make("INSERT INTO pages (pager, message, level, submitted, start_at, kill_at, origin, options,"
        " state, dials, result, next_try, modem, cancel_requested, finished, lease_owner, lease_claim,"
        " lease_end) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 'queued', 0, '', ?5, '', 0, 0, '', 0, 0)");
    select_job = Make("SELECT " PAGE_COLUMNS " FROM pages WHERE job = ?1");
    select_due = Make("SELECT " PAGE_COLUMNS
                                                 " FROM pages WHERE state IN ('queued', 'waiting')"
                                                 " AND next_try <= ?1 ORDER BY level, job LIMIT 1");
    select_all = Make("SELECT " PAGE_COLUMNS " FROM pages ORDER BY job");
    select_dialling = Make("SELECT " PAGE_COLUMNS " FROM pages WHERE state = 'dialling' AND lease_end < ?1 ORDER BY job");
    update = Make("UPDATE pages SET state = ?2, dials = ?3, result = ?4, next_try = ?5, modem = ?6,"
        " cancel_requested = ?7, finished = ?8, lease_owner = ?9, lease_claim = ?10, lease_end = ?11"
        " WHERE job = ?1");
    expire = Make("UPDATE pages SET state = 'failed', finished = ?1, lease_owner = '', lease_end = 0"
        " WHERE state IN ('queued', 'waiting') AND kill_at <= ?1");
    renew = Make("UPDATE pages SET lease_end = ?4"
        " WHERE job = ?1 AND state = 'dialling' AND lease_owner = ?2 AND lease_claim = ?3");
    select_unannounced = Make("SELECT " PAGE_COLUMNS " FROM pages"
        " WHERE announced = 0 AND state IN ('sent', 'failed', 'cancelled') ORDER BY finished, job LIMIT ?1");
    mark_announced = Make("UPDATE pages SET announced = 1"
        " WHERE job = ?1 AND announced = 0 AND state IN ('sent', 'failed', 'cancelled')");
  }

  Page Read(const Statement& s) const {
    Page p;
    p.job = s.Int(0);
    p.pager = s.Text(1);
    p.message = s.Text(2);
    p.level = static_cast<int>(s.Int(3));
    p.submitted = FromStored(s.Int(4));
    p.start = FromStored(s.Int(5));
    p.kill_at = FromStored(s.Int(6));
    p.origin = s.Text(7);
    p.options = s.Text(8);
    const std::string state = s.Text(9);
    const std::optional<PageState> known = StateFromName(state);
    if (!known) throw QueueError("queue " + db.path() + ": page " + std::to_string(p.job) +
                                 " has an unknown state \"" + state + "\"");
    p.state = *known;
    p.dials = static_cast<int>(s.Int(10));
    p.result = s.Text(11);
    p.next_try = FromStored(s.Int(12));
    p.modem = s.Text(13);
    p.cancel_requested = s.Int(14) != 0;
    p.finished = FromStored(s.Int(15));
    p.lease_owner = s.Text(16);
    p.lease_claim = s.Int(17);
    p.lease_end = FromStored(s.Int(18));
    return p;
  }

  void Store(const Page& p) {
    update->Reset()
        .Bind(1, p.job)
        .Bind(2, StateName(p.state))
        .Bind(3, std::int64_t{p.dials})
        .Bind(4, p.result)
        .Bind(5, ToStored(p.next_try))
        .Bind(6, p.modem)
        .Bind(7, std::int64_t{p.cancel_requested ? 1 : 0})
        .Bind(8, ToStored(p.finished))
        .Bind(9, p.lease_owner)
        .Bind(10, p.lease_claim)
        .Bind(11, ToStored(p.lease_end))
        .Run();
  }

  std::optional<Page> Load(JobId job) {
    Statement& s = select_job->Reset().Bind(1, job);
    std::optional<Page> p;
    if (s.Step()) p = Read(s);
    s.Reset();
    return p;
  }

  void Expire(Instant now) { expire->Reset().Bind(1, ToStored(now)).Run(); }

  // Creates the schema in a new file, or checks the version of an old one.
  void CheckSchema() {
    WriteTransaction t(db);
    Statement has_version(db, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'schema_version'");
    has_version.Step();
    const bool known = has_version.Int(0) != 0;
    has_version.Reset();
    if (!known) {
      Statement objects(db, "SELECT count(*) FROM sqlite_master");
      objects.Step();
      const bool empty = objects.Int(0) == 0;
      objects.Reset();
      if (!empty) throw QueueError("the file " + db.path() + " is an SQLite database, but no gateway queue");
      // A new file: the first version, then every step, as an old file
      // is brought up to date.
      for (const sqlite::Sql& sql : kSchema) db.Execute(sql);
      Statement set(db, "INSERT INTO schema_version (version) VALUES (1)");
      set.Run();
      Upgrade(1);
      t.Commit();
      return;
    }
    Statement version(db, "SELECT max(version) FROM schema_version");
    version.Step();
    const std::int64_t found = version.Int(0);
    version.Reset();
    if (found > kQueueSchemaVersion) {
      throw QueueError("the queue " + db.path() + " has schema version " + std::to_string(found) +
                       ", newer than this gateway knows (" + std::to_string(kQueueSchemaVersion) +
                       "): it was written by a newer piepomat-gateway; run that one, or give this one "
                       "a queue of its own");
    }
    if (found < 1) throw QueueError("the queue " + db.path() + " has no schema version");
    Upgrade(static_cast<int>(found));
    t.Commit();
  }

  void Upgrade(int from) {
    for (const UpgradeStep& step : kUpgradeSteps) {
      if (step.version <= from) continue;
      for (const sqlite::Sql& sql : step.statements) db.Execute(sql);
      Statement set(db, "UPDATE schema_version SET version = ?1");
      set.Bind(1, std::int64_t{step.version}).Run();
    }
  }
};

std::unique_ptr<SqliteQueue> SqliteQueue::Open(const std::string& path, const SqliteOptions& options) {
  auto c = std::make_unique<Connection>(path, options);
  // WAL: readers never wait for the writer, and a commit is one append to
  // the log.  FULL: the log is synced at every commit, so a page reported
  // accepted survives a power failure too, not only a crash.
  {
    Statement wal(c->db, "PRAGMA journal_mode = WAL");
    const std::string mode = wal.Step() ? wal.Text(0) : std::string();
    wal.Reset();
    if (mode != "wal") {
      throw QueueError("the queue " + path + " cannot use write-ahead logging (journal mode \"" + mode +
                       "\"); it must lie on a local file system");
    }
  }
  c->db.Execute("PRAGMA synchronous = FULL");
  c->CheckSchema();
  c->Prepare();
  return std::unique_ptr<SqliteQueue>(new SqliteQueue(std::move(c)));
}

SqliteQueue::SqliteQueue(std::unique_ptr<Connection> c) : c_(std::move(c)) {}
SqliteQueue::~SqliteQueue() = default;

JobId SqliteQueue::Submit(const PageRequest& r) {
  WriteTransaction t(c_->db);
  c_->insert->Reset()
      .Bind(1, r.pager)
      .Bind(2, r.message)
      .Bind(3, std::int64_t{r.level})
      .Bind(4, ToStored(r.submitted))
      .Bind(5, ToStored(r.start))
      .Bind(6, ToStored(r.kill_at))
      .Bind(7, r.origin)
      .Bind(8, r.options)
      .Run();
  const JobId job = c_->db.LastInsertRowId();
  t.Commit();
  return job;
}

std::optional<Claimed> SqliteQueue::ClaimNext(std::string_view modem, std::string_view owner, Instant now,
                                              Instant lease_end) {
  WriteTransaction t(c_->db);
  c_->Expire(now);
  Statement& s = c_->select_due->Reset().Bind(1, ToStored(now));
  std::optional<Page> p;
  if (s.Step()) p = c_->Read(s);
  s.Reset();
  if (!p) {
    t.Commit();  // the expired pages
    return std::nullopt;
  }
  Lease lease = rules::Claim(*p, modem, owner, lease_end);
  c_->Store(*p);
  t.Commit();
  return Claimed{*p, lease};
}

bool SqliteQueue::Renew(Lease& lease, Instant new_end) {
  WriteTransaction t(c_->db);
  c_->renew->Reset().Bind(1, lease.job).Bind(2, lease.owner).Bind(3, lease.claim).Bind(4, ToStored(new_end)).Run();
  const bool held = c_->db.Changes() == 1;
  t.Commit();
  if (held) lease.end = new_end;
  return held;
}

RecordOutcome SqliteQueue::RecordResult(const Lease& lease, Instant now, const DialRecord& record) {
  WriteTransaction t(c_->db);
  std::optional<Page> p = c_->Load(lease.job);
  if (!p || !rules::LeaseHeld(*p, lease)) return RecordOutcome::kLeaseLost;
  rules::Record(*p, now, record);
  c_->Store(*p);
  t.Commit();
  return RecordOutcome::kRecorded;
}

CancelOutcome SqliteQueue::Cancel(JobId job, Instant now) {
  WriteTransaction t(c_->db);
  std::optional<Page> p = c_->Load(job);
  if (!p) return CancelOutcome::kNoSuchJob;
  const CancelOutcome outcome = rules::Cancel(*p, now);
  if (outcome == CancelOutcome::kCancelled || outcome == CancelOutcome::kAfterCall) {
    c_->Store(*p);
    t.Commit();
  }
  return outcome;
}

std::optional<Page> SqliteQueue::Find(JobId job) { return c_->Load(job); }

std::vector<Page> SqliteQueue::List() {
  std::vector<Page> all;
  Statement& s = c_->select_all->Reset();
  while (s.Step()) all.push_back(c_->Read(s));
  s.Reset();
  return all;
}

int SqliteQueue::Recover(Instant now, const schedule::Settings& settings) {
  WriteTransaction t(c_->db);
  std::vector<Page> stale;
  Statement& s = c_->select_dialling->Reset().Bind(1, ToStored(now));
  while (s.Step()) stale.push_back(c_->Read(s));
  s.Reset();
  int taken_back = 0;
  for (Page& p : stale) {
    if (!rules::Recover(p, now, settings)) continue;
    c_->Store(p);
    ++taken_back;
  }
  c_->Expire(now);
  t.Commit();
  return taken_back;
}

std::vector<Page> SqliteQueue::Unannounced(std::size_t limit) {
  std::vector<Page> ended;
  Statement& s = c_->select_unannounced->Reset().Bind(1, static_cast<std::int64_t>(limit));
  while (s.Step()) ended.push_back(c_->Read(s));
  s.Reset();
  return ended;
}

void SqliteQueue::MarkAnnounced(const std::vector<JobId>& jobs) {
  if (jobs.empty()) return;
  WriteTransaction t(c_->db);
  for (JobId job : jobs) c_->mark_announced->Reset().Bind(1, job).Run();
  t.Commit();
}

}  // namespace gateway
