#include "gateway/queue/postgres_queue.h"

#include <algorithm>
#include <span>

#include "gateway/queue/page_rules.h"
#include "gateway/queue/postgres.h"

namespace gateway {

namespace {

using pg::Connection;
using pg::Param;
using pg::Rows;
using pg::Sql;
using pg::Transaction;
using SteadyTime = std::chrono::steady_clock::time_point;

// ---- The schema -------------------------------------------------------------
//
// Times are milliseconds since 1970 UTC, 0 for none; the state is its
// name.  origin and options are bytes as the intake gave them (an SNPP
// client's text need not be valid in the database's encoding).
//
// The schema's history, one step per version, each run once in order on a
// database found at an older version.  A released step is never changed:
// a database somewhere is at its version.

constexpr Sql kVersion1[] = {
    "CREATE TABLE gateway_schema (version integer NOT NULL)",
    "INSERT INTO gateway_schema (version) VALUES (0)",
    // An identity never gives a job number twice, even once old pages are
    // cleared away (a rolled-back insert leaves a gap, no reuse).
    "CREATE TABLE gateway_pages ("
    " job bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
    " pager text NOT NULL, message text NOT NULL, level integer NOT NULL,"
    " submitted bigint NOT NULL, start_at bigint NOT NULL, kill_at bigint NOT NULL,"
    " origin bytea NOT NULL, options bytea NOT NULL,"
    " state text NOT NULL CHECK (state IN ('queued', 'dialling', 'waiting', 'sent', 'failed', 'cancelled')),"
    " dials integer NOT NULL, result text NOT NULL,"
    " next_try bigint NOT NULL, modem text NOT NULL, cancel_requested boolean NOT NULL,"
    " finished bigint NOT NULL,"
    " lease_owner text NOT NULL, lease_claim bigint NOT NULL, lease_end bigint NOT NULL)",
    // The due pages in the order they are dialled, and the calls in progress.
    "CREATE INDEX gateway_pages_due ON gateway_pages (level, job) WHERE state IN ('queued', 'waiting')",
    "CREATE INDEX gateway_pages_dialling ON gateway_pages (lease_end) WHERE state = 'dialling'",
};

// The lease whose result was recorded last, so that a record given again
// after its commit was lost in flight is known as done, not as a lost lease.
constexpr Sql kVersion2[] = {
    "ALTER TABLE gateway_pages ADD COLUMN recorded_owner text NOT NULL DEFAULT '',"
    " ADD COLUMN recorded_claim bigint NOT NULL DEFAULT 0",
};

// Each page's end is announced once (the --on-final command), whoever
// ended it.  The pages that ended before the upgrade count as announced:
// the administrator's command is not run for old history.
constexpr Sql kVersion3[] = {
    "ALTER TABLE gateway_pages ADD COLUMN announced boolean NOT NULL DEFAULT false",
    "UPDATE gateway_pages SET announced = true WHERE state IN ('sent', 'failed', 'cancelled')",
    "CREATE INDEX gateway_pages_unannounced ON gateway_pages (finished, job)"
    " WHERE NOT announced AND state IN ('sent', 'failed', 'cancelled')",
};

// A claim costs the same with a long queue as with a short one.  The
// expiry before each claim finds the pages past their kill time in an
// index of its own instead of reading every queued page.  The due pages
// are walked in the order they are dialled (level, then oldest first) with
// next_try and kill_at in the index, so a page not yet due is passed over
// without fetching its row; an index led by next_try would have to sort
// every due page of a level at each claim to find the oldest.
constexpr Sql kVersion4[] = {
    "DROP INDEX gateway_pages_due",
    "CREATE INDEX gateway_pages_due ON gateway_pages (level, job, next_try, kill_at)"
    " WHERE state IN ('queued', 'waiting')",
    "CREATE INDEX gateway_pages_expiry ON gateway_pages (kill_at) WHERE state IN ('queued', 'waiting')",
};

struct SchemaStep {
  int version;
  std::span<const Sql> statements;
};

constexpr SchemaStep kSchemaSteps[] = {
    {1, kVersion1},
    {2, kVersion2},
    {3, kVersion3},
    {4, kVersion4},
};
static_assert(kSchemaSteps[std::size(kSchemaSteps) - 1].version == kPostgresSchemaVersion);

#define PAGE_COLUMNS                                                                          \
  "job, pager, message, level, submitted, start_at, kill_at, origin, options, state, dials, " \
  "result, next_try, modem, cancel_requested, finished, lease_owner, lease_claim, lease_end, " \
  "recorded_owner, recorded_claim"

// The channel every gateway listens on: a page is new, or due again now.
#define WAKE_CHANNEL "gateway_pages"

struct Statement {
  const char* name;
  Sql sql;
};

constexpr Statement kStatements[] = {
    {"submit",
     "WITH page AS (INSERT INTO gateway_pages (pager, message, level, submitted, start_at, kill_at, origin,"
     " options, state, dials, result, next_try, modem, cancel_requested, finished, lease_owner, lease_claim,"
     " lease_end) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, 'queued', 0, '', $5, '', false, 0, '', 0, 0)"
     " RETURNING job)"
     " SELECT job, pg_notify('" WAKE_CHANNEL "', '') FROM page"},
    {"select_job", "SELECT " PAGE_COLUMNS " FROM gateway_pages WHERE job = $1"},
    {"lock_job", "SELECT " PAGE_COLUMNS " FROM gateway_pages WHERE job = $1 FOR UPDATE"},
    // SKIP LOCKED: a page another gateway is claiming right now is passed
    // over, not waited for; the next one is taken instead.
    {"claim_due",
     "SELECT " PAGE_COLUMNS " FROM gateway_pages WHERE state IN ('queued', 'waiting')"
     " AND next_try <= $1 AND kill_at > $1 ORDER BY level, job LIMIT 1 FOR UPDATE SKIP LOCKED"},
    {"select_all", "SELECT " PAGE_COLUMNS " FROM gateway_pages ORDER BY job"},
    {"lock_stale",
     "SELECT " PAGE_COLUMNS " FROM gateway_pages WHERE state = 'dialling' AND lease_end < $1"
     " ORDER BY job FOR UPDATE SKIP LOCKED"},
    {"update",
     "UPDATE gateway_pages SET state = $2, dials = $3, result = $4, next_try = $5, modem = $6,"
     " cancel_requested = $7, finished = $8, lease_owner = $9, lease_claim = $10, lease_end = $11,"
     " recorded_owner = $12, recorded_claim = $13 WHERE job = $1"},
    // The pages being claimed by another gateway at this moment are left
    // to the next expiry: waiting for their locks could deadlock two
    // gateways expiring at once.  The jobs are gathered into an array
    // first, through the index on kill_at, and the update then finds them
    // by their key: as a join, a plan made once for any time may read the
    // whole table on the update's side.
    {"expire",
     "UPDATE gateway_pages SET state = 'failed', finished = $1, lease_owner = '', lease_end = 0"
     " WHERE job = ANY (ARRAY(SELECT job FROM gateway_pages WHERE state IN ('queued', 'waiting')"
     " AND kill_at <= $1 FOR UPDATE SKIP LOCKED))"},
    {"renew",
     "UPDATE gateway_pages SET lease_end = $4"
     " WHERE job = $1 AND state = 'dialling' AND lease_owner = $2 AND lease_claim = $3"},
    {"wake", "SELECT pg_notify('" WAKE_CHANNEL "', '')"},
    {"select_unannounced",
     "SELECT " PAGE_COLUMNS " FROM gateway_pages WHERE NOT announced"
     " AND state IN ('sent', 'failed', 'cancelled') ORDER BY finished, job LIMIT $1"},
    // The jobs come as one bound array of numbers.
    {"mark_announced",
     "UPDATE gateway_pages SET announced = true WHERE job = ANY ($1::bigint[]) AND NOT announced"
     " AND state IN ('sent', 'failed', 'cancelled')"},
};

// bytea in libpq's text form: "\x" and two hex digits a byte.
std::string ToHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex = "\\x";
  hex.reserve(2 + 2 * bytes.size());
  for (unsigned char b : bytes) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 0xF];
  }
  return hex;
}

std::string FromHex(const std::string& hex) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (hex.size() < 2 || hex[0] != '\\' || hex[1] != 'x' || hex.size() % 2 != 0) {
    throw QueueError("the queue's database gave bytes in a form this gateway does not read (bytea_output must "
                     "be hex)");
  }
  std::string bytes;
  bytes.reserve((hex.size() - 2) / 2);
  for (std::size_t i = 2; i < hex.size(); i += 2) {
    const int hi = digit(hex[i]), lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) throw QueueError("the queue's database gave a malformed byte string");
    bytes += static_cast<char>(hi * 16 + lo);
  }
  return bytes;
}

// A page as the table holds it: the page, and the lease whose result was
// recorded last.
struct Row {
  Page page;
  std::string recorded_owner;
  std::int64_t recorded_claim = 0;
};

Row Read(const Rows& r, int i) {
  Row row;
  Page& p = row.page;
  p.job = r.Int(i, 0);
  p.pager = r.Text(i, 1);
  p.message = r.Text(i, 2);
  p.level = static_cast<int>(r.Int(i, 3));
  p.submitted = FromStored(r.Int(i, 4));
  p.start = FromStored(r.Int(i, 5));
  p.kill_at = FromStored(r.Int(i, 6));
  p.origin = FromHex(r.Text(i, 7));
  p.options = FromHex(r.Text(i, 8));
  const std::string state = r.Text(i, 9);
  const std::optional<PageState> known = StateFromName(state);
  if (!known) {
    throw QueueError("the queue's page " + std::to_string(p.job) + " has an unknown state \"" + state + "\"");
  }
  p.state = *known;
  p.dials = static_cast<int>(r.Int(i, 10));
  p.result = r.Text(i, 11);
  p.next_try = FromStored(r.Int(i, 12));
  p.modem = r.Text(i, 13);
  p.cancel_requested = r.Bool(i, 14);
  p.finished = FromStored(r.Int(i, 15));
  p.lease_owner = r.Text(i, 16);
  p.lease_claim = r.Int(i, 17);
  p.lease_end = FromStored(r.Int(i, 18));
  row.recorded_owner = r.Text(i, 19);
  row.recorded_claim = r.Int(i, 20);
  return row;
}

void Store(Connection& c, const Row& row) {
  const Page& p = row.page;
  c.Run("update", {p.job, std::string(StateName(p.state)), p.dials, p.result, ToStored(p.next_try), p.modem,
                   p.cancel_requested, ToStored(p.finished), p.lease_owner, p.lease_claim, ToStored(p.lease_end),
                   row.recorded_owner, row.recorded_claim});
}

std::optional<Row> Load(Connection& c, const char* statement, JobId job) {
  const Rows r = c.Run(statement, {job});
  if (r.size() == 0) return std::nullopt;
  return Read(r, 0);
}

// Creates the schema in a new database or brings an older one up to date,
// inside one transaction that holds the queue's advisory lock: gateways
// starting at once do this one after the other, and the second finds the
// first one's work.
void CheckSchema(Connection& c) {
  Transaction t(c);
  // The key is the queue's own, fixed: "PiepOmat" in ASCII.
  c.Execute("SELECT pg_advisory_xact_lock(5794409936219497844)");
  const Rows found = c.Execute(
      "SELECT to_regclass('gateway_schema') IS NOT NULL, to_regclass('gateway_pages') IS NOT NULL");
  const bool has_version = found.Bool(0, 0), has_pages = found.Bool(0, 1);
  int version = 0;
  if (has_version) {
    const Rows v = c.Execute("SELECT max(version) FROM gateway_schema");
    if (v.Text(0, 0).empty()) throw QueueError("the queue in " + c.Where() + " has no schema version");
    version = static_cast<int>(v.Int(0, 0));
  } else if (has_pages) {
    throw QueueError("the " + c.Where() + " has a table gateway_pages but no gateway_schema: it is no queue "
                     "of this gateway's");
  }
  if (version > kPostgresSchemaVersion) {
    throw QueueError("the queue in " + c.Where() + " has schema version " + std::to_string(version) +
                     ", newer than this gateway knows (" + std::to_string(kPostgresSchemaVersion) +
                     "): it was written by a newer piepomat-gateway; run that one, or give this one a "
                     "database of its own");
  }
  for (const SchemaStep& step : kSchemaSteps) {
    if (step.version <= version) continue;
    for (const Sql& sql : step.statements) c.Execute(sql);
    c.RunOnce("UPDATE gateway_schema SET version = $1", {step.version});
  }
  t.Commit();
}

std::string InSeconds(std::chrono::milliseconds ms) {
  const auto tenths = (ms.count() + 50) / 100;
  std::string s = std::to_string(tenths / 10);
  if (tenths % 10 != 0) s += "." + std::to_string(tenths % 10);
  return s + " s";
}

}  // namespace

bool IsPostgresUri(std::string_view queue) {
  return queue == "postgresql:" || queue.starts_with("postgresql://") || queue.starts_with("postgres://");
}

struct PostgresQueue::State {
  std::string uri;
  PostgresOptions options;
  std::unique_ptr<Connection> c;
  bool listening = false;  // asked for wake-ups: LISTEN on every connection
  bool away = false;       // the caller was told the database is away
  std::string reason;      // why the last attempt failed
  std::chrono::milliseconds pause{0};
  SteadyTime next_attempt{};

  SteadyTime Now() const { return options.clock ? options.clock() : std::chrono::steady_clock::now(); }

  void Say(const std::string& line) const {
    if (options.on_connection) options.on_connection(line);
  }

  void Connect() {
    auto fresh = std::make_unique<Connection>(uri);
    // A gateway cut off inside a transaction must not hold the rows it
    // locked for longer than this, nor wait for another's for ever.
    fresh->Execute("SET idle_in_transaction_session_timeout = '60s'");
    fresh->Execute("SET lock_timeout = '30s'");
    CheckSchema(*fresh);
    for (const Statement& s : kStatements) fresh->Prepare(s.name, s.sql);
    if (listening) fresh->Execute("LISTEN " WAKE_CHANNEL);
    c = std::move(fresh);
  }

  std::string Closed() const {
    const std::string& notice = c->last_notice();
    return "the queue's database closed the connection" + (notice.empty() ? "" : ": " + notice);
  }

  // The connection broke: the next call connects again at once, and the
  // caller hears of it once.
  void Lost(const std::string& why) {
    c.reset();
    reason = why;
    pause = std::chrono::milliseconds{0};
    next_attempt = Now();
    if (!away) {
      away = true;
      Say(why + "; connecting again in pauses growing to " + InSeconds(options.reconnect_pause_max));
    }
  }

  // The connection, made again if it broke; throws QueueUnavailable at
  // once while the pause after a failed attempt lasts.
  Connection& Ready() {
    if (c) {
      c->CheckProcess();
      if (c->Poll()) return *c;
      Lost(Closed());
    }
    const SteadyTime now = Now();
    if (now < next_attempt) {
      throw QueueUnavailable(reason + "; next attempt in " +
                             InSeconds(std::chrono::duration_cast<std::chrono::milliseconds>(next_attempt - now)));
    }
    try {
      Connect();
    } catch (const QueueUnavailable& e) {
      c.reset();
      reason = e.what();
      pause = pause.count() == 0 ? options.reconnect_pause_first
                                 : std::min(pause * 2, options.reconnect_pause_max);
      next_attempt = now + pause;
      if (!away) {
        away = true;
        Say(reason + "; connecting again in pauses growing to " + InSeconds(options.reconnect_pause_max));
      }
      throw QueueUnavailable(reason + "; next attempt in " + InSeconds(pause));
    }
    pause = std::chrono::milliseconds{0};
    if (away) {
      away = false;
      Say("the queue's " + c->Where() + " is reachable again");
    }
    return *c;
  }

  // Runs one call on the connection; a call that broke it leaves the next
  // call to connect again.
  template <typename F>
  auto Call(F&& body) {
    Connection& conn = Ready();
    try {
      return body(conn);
    } catch (const QueueUnavailable& e) {
      if (!conn.ok()) Lost(e.what());
      throw;
    }
  }
};

std::unique_ptr<PostgresQueue> OpenPostgresQueue(std::string_view uri, const PostgresOptions& options) {
  auto s = std::make_unique<PostgresQueue::State>();
  // libpq reads "postgresql://" with nothing after it as "all from the
  // environment"; "postgresql:" alone is what a person writes for that.
  s->uri = uri == "postgresql:" ? std::string("postgresql://") : std::string(uri);
  s->options = options;
  s->Connect();
  return std::unique_ptr<PostgresQueue>(new PostgresQueue(std::move(s)));
}

PostgresQueue::PostgresQueue(std::unique_ptr<State> s) : s_(std::move(s)) {}
PostgresQueue::~PostgresQueue() = default;

std::chrono::milliseconds PostgresQueue::reconnect_pause() const { return s_->pause; }

JobId PostgresQueue::Submit(const PageRequest& r) {
  // One statement, so one transaction: the row and the wake-up of the
  // other gateways are committed together.
  return s_->Call([&](Connection& c) {
    const Rows rows = c.Run("submit", {r.pager, r.message, r.level, ToStored(r.submitted), ToStored(r.start),
                                       ToStored(r.kill_at), ToHex(r.origin), ToHex(r.options)});
    return rows.Int(0, 0);
  });
}

std::optional<Claimed> PostgresQueue::ClaimNext(std::string_view modem, std::string_view owner, Instant now,
                                                Instant lease_end) {
  return s_->Call([&](Connection& c) -> std::optional<Claimed> {
    Transaction t(c);
    c.Run("expire", {ToStored(now)});
    const Rows due = c.Run("claim_due", {ToStored(now)});
    if (due.size() == 0) {
      t.Commit();  // the expired pages
      return std::nullopt;
    }
    Row row = Read(due, 0);
    Lease lease = rules::Claim(row.page, modem, owner, lease_end);
    Store(c, row);
    t.Commit();
    return Claimed{row.page, lease};
  });
}

bool PostgresQueue::Renew(Lease& lease, Instant new_end) {
  const bool held = s_->Call([&](Connection& c) {
    return c.Run("renew", {lease.job, lease.owner, lease.claim, ToStored(new_end)}).affected() == 1;
  });
  if (held) lease.end = new_end;
  return held;
}

RecordOutcome PostgresQueue::RecordResult(const Lease& lease, Instant now, const DialRecord& record) {
  return s_->Call([&](Connection& c) {
    Transaction t(c);
    std::optional<Row> row = Load(c, "lock_job", lease.job);
    if (!row) return RecordOutcome::kLeaseLost;
    if (!rules::LeaseHeld(row->page, lease)) {
      // Given again after a commit whose answer was lost: it is done.
      const bool done = row->recorded_owner == lease.owner && row->recorded_claim == lease.claim;
      return done ? RecordOutcome::kRecorded : RecordOutcome::kLeaseLost;
    }
    rules::Record(row->page, now, record);
    row->recorded_owner = lease.owner;
    row->recorded_claim = lease.claim;
    Store(c, *row);
    // A page due again at once (its port was held) goes to whichever
    // gateway has a free modem now.
    if (row->page.state == PageState::kWaiting && row->page.next_try <= now) c.Run("wake");
    t.Commit();
    return RecordOutcome::kRecorded;
  });
}

CancelOutcome PostgresQueue::Cancel(JobId job, Instant now) {
  return s_->Call([&](Connection& c) {
    Transaction t(c);
    std::optional<Row> row = Load(c, "lock_job", job);
    if (!row) return CancelOutcome::kNoSuchJob;
    const CancelOutcome outcome = rules::Cancel(row->page, now);
    if (outcome == CancelOutcome::kCancelled || outcome == CancelOutcome::kAfterCall) {
      Store(c, *row);
      t.Commit();
    }
    return outcome;
  });
}

std::optional<Page> PostgresQueue::Find(JobId job) {
  return s_->Call([&](Connection& c) -> std::optional<Page> {
    std::optional<Row> row = Load(c, "select_job", job);
    if (!row) return std::nullopt;
    return row->page;
  });
}

std::vector<Page> PostgresQueue::List() {
  return s_->Call([&](Connection& c) {
    const Rows rows = c.Run("select_all");
    std::vector<Page> all;
    all.reserve(static_cast<std::size_t>(rows.size()));
    for (int i = 0; i < rows.size(); ++i) all.push_back(Read(rows, i).page);
    return all;
  });
}

int PostgresQueue::Recover(Instant now, const schedule::Settings& settings) {
  return s_->Call([&](Connection& c) {
    Transaction t(c);
    const Rows stale = c.Run("lock_stale", {ToStored(now)});
    int taken_back = 0;
    for (int i = 0; i < stale.size(); ++i) {
      Row row = Read(stale, i);
      if (!rules::Recover(row.page, now, settings)) continue;
      Store(c, row);
      ++taken_back;
    }
    c.Run("expire", {ToStored(now)});
    if (taken_back > 0) c.Run("wake");
    t.Commit();
    return taken_back;
  });
}

std::vector<Page> PostgresQueue::Unannounced(std::size_t limit) {
  return s_->Call([&](Connection& c) {
    const Rows rows = c.Run("select_unannounced", {static_cast<std::int64_t>(limit)});
    std::vector<Page> ended;
    ended.reserve(static_cast<std::size_t>(rows.size()));
    for (int i = 0; i < rows.size(); ++i) ended.push_back(Read(rows, i).page);
    return ended;
  });
}

void PostgresQueue::MarkAnnounced(const std::vector<JobId>& jobs) {
  if (jobs.empty()) return;
  std::string array = "{";
  for (JobId job : jobs) array += (array.size() > 1 ? "," : "") + std::to_string(job);
  array += "}";
  s_->Call([&](Connection& c) { return c.Run("mark_announced", {array}); });
}

int PostgresQueue::WakeDescriptor() {
  if (!s_->listening) {
    // From now on every connection listens; this one from here.
    s_->listening = true;
    if (s_->c) {
      try {
        s_->Call([](Connection& c) { return c.Execute("LISTEN " WAKE_CHANNEL); });
      } catch (const QueueUnavailable&) {
        if (s_->c) s_->listening = false;  // still connected, not listening: ask again next time
        return -1;
      }
    }
  }
  return s_->c ? s_->c->socket() : -1;
}

bool PostgresQueue::ConsumeWakeups() {
  if (!s_->c) return false;
  s_->c->CheckProcess();
  if (!s_->c->Poll()) {
    // The socket was readable because the server went away: wake the
    // caller, whose next call finds that out and connects again.
    s_->Lost(s_->Closed());
    return true;
  }
  return s_->c->TakeNotifications() > 0;
}

}  // namespace gateway
