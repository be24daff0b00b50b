#include "gateway/queue/postgres.h"

#include <libpq-fe.h>
#include <poll.h>
#include <unistd.h>

#include <charconv>

namespace gateway::pg {

namespace {

// libpq's texts end in a newline and may hold several lines (DETAIL,
// HINT): one line for a log.
std::string OneLine(const char* text) {
  std::string s = text != nullptr ? text : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  for (char& c : s) {
    if (c == '\n') c = ' ';
  }
  return s.empty() ? "no reason given" : s;
}

}  // namespace

bool IsTemporary(std::string_view sqlstate) {
  // 08: connection exceptions.  53: out of resources (disk full, memory,
  // too many connections).  57P01-57P03: the server is shutting down,
  // crashed or is starting.  40001, 40P01: serialization failure and
  // deadlock, gone on a second try.  55P03: a lock not had within
  // lock_timeout.  57014: a statement cancelled (statement_timeout).
  if (sqlstate.size() != 5) return false;
  if (sqlstate.starts_with("08") || sqlstate.starts_with("53")) return true;
  for (std::string_view code : {"57P01", "57P02", "57P03", "40001", "40P01", "55P03", "57014"}) {
    if (sqlstate == code) return true;
  }
  return false;
}

// ---- Rows -------------------------------------------------------------------

Rows::~Rows() { PQclear(r_); }

int Rows::size() const { return PQntuples(r_); }

std::int64_t Rows::affected() const {
  const char* n = PQcmdTuples(r_);
  std::int64_t v = 0;
  std::from_chars(n, n + std::char_traits<char>::length(n), v);
  return v;
}

std::string Rows::Text(int row, int column) const {
  return std::string(PQgetvalue(r_, row, column), static_cast<std::size_t>(PQgetlength(r_, row, column)));
}

std::int64_t Rows::Int(int row, int column) const {
  const char* text = PQgetvalue(r_, row, column);
  const char* end = text + PQgetlength(r_, row, column);
  std::int64_t v = 0;
  const auto [ptr, ec] = std::from_chars(text, end, v);
  if (ec != std::errc() || ptr != end) {
    throw QueueError("the queue's database gave \"" + std::string(text, end) + "\" where a number belongs (column " +
                     std::string(PQfname(r_, column)) + ")");
  }
  return v;
}

bool Rows::Bool(int row, int column) const { return PQgetvalue(r_, row, column)[0] == 't'; }

// ---- Connection -------------------------------------------------------------

Connection::Connection(const std::string& uri) : pid_(getpid()) {
  // Our defaults first: the URI comes after them and overrides any it names.
  // Without them a server that vanished mid-call (its host lost power)
  // would hold a call for the kernel's TCP timeout, a quarter of an hour.
  const char* const keys[] = {"connect_timeout",  "application_name",    "keepalives_idle", "keepalives_interval",
                              "keepalives_count", "tcp_user_timeout",    "dbname",          nullptr};
  const char* const values[] = {"10", "piepomat-gateway", "30", "10", "3", "60000", uri.c_str(), nullptr};
  conn_ = PQconnectdbParams(keys, values, 1);
  if (conn_ == nullptr) throw QueueUnavailable("cannot reach the queue's database: out of memory");
  if (PQstatus(conn_) != CONNECTION_OK) {
    const std::string why = OneLine(PQerrorMessage(conn_));
    PQfinish(conn_);
    conn_ = nullptr;
    throw QueueUnavailable("cannot reach the queue's database: " + why);
  }
  // The server's notices (and the reason it gives when it ends the
  // session) are kept for the next message, never printed by libpq.
  PQsetNoticeProcessor(
      conn_, [](void* self, const char* text) { static_cast<Connection*>(self)->last_notice_ = OneLine(text); },
      this);
}

Connection::~Connection() {
  // In a child after fork() the session is its parent's: closing it here
  // would send the server a goodbye in the parent's name.
  if (conn_ != nullptr && getpid() == pid_) PQfinish(conn_);
}

void Connection::CheckProcess() const {
  if (getpid() != pid_) {
    throw QueueError("the queue's database connection was opened by another process (a connection must not "
                     "cross fork())");
  }
}

bool Connection::ok() const { return conn_ != nullptr && PQstatus(conn_) == CONNECTION_OK; }

std::string Connection::Where() const {
  const char* db = PQdb(conn_);
  const char* host = PQhost(conn_);
  std::string where = "database \"" + std::string(db != nullptr ? db : "") + "\"";
  if (host != nullptr && *host != '\0') where += " on " + std::string(host);
  return where;
}

void Connection::Fail(std::string_view what, pg_result* r) {
  const char* state = r != nullptr ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
  const std::string sqlstate = state != nullptr ? state : "";
  const std::string why = OneLine(r != nullptr && *PQresultErrorMessage(r) != '\0' ? PQresultErrorMessage(r)
                                                                                  : PQerrorMessage(conn_));
  PQclear(r);
  const std::string text = "the queue's database: " + std::string(what) + ": " + why;
  if (!ok() || IsTemporary(sqlstate)) throw QueueUnavailable(text);
  throw QueueError(text);
}

Rows Connection::Check(std::string_view what, pg_result* r) {
  const ExecStatusType status = r != nullptr ? PQresultStatus(r) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) Fail(what, r);
  return Rows(r);
}

Rows Connection::Execute(Sql sql) {
  CheckProcess();
  return Check(sql.text(), PQexec(conn_, sql.text()));
}

void Connection::Prepare(const char* name, Sql sql) {
  CheckProcess();
  Check(name, PQprepare(conn_, name, sql.text(), 0, nullptr));
}

namespace {

std::vector<const char*> Values(const std::vector<Param>& params) {
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const Param& p : params) values.push_back(p.text().c_str());
  return values;
}

}  // namespace

Rows Connection::Run(const char* name, const std::vector<Param>& params) {
  CheckProcess();
  const std::vector<const char*> values = Values(params);
  return Check(name, PQexecPrepared(conn_, name, static_cast<int>(values.size()), values.data(), nullptr,
                                    nullptr, 0));
}

Rows Connection::RunOnce(Sql sql, const std::vector<Param>& params) {
  CheckProcess();
  const std::vector<const char*> values = Values(params);
  return Check(sql.text(), PQexecParams(conn_, sql.text(), static_cast<int>(values.size()), nullptr,
                                        values.data(), nullptr, nullptr, 0));
}

bool Connection::Poll() {
  CheckProcess();
  // A server ending the session sends its reason and then closes: libpq
  // reads the one and notices the other only on the next read.  Read on
  // while there is more, so a closed session is found now.
  for (int reads = 0; reads < 8; ++reads) {
    if (!ok() || PQconsumeInput(conn_) != 1 || !ok()) return false;
    PQisBusy(conn_);  // parses what was read: notices, notifications
    pollfd p{.fd = PQsocket(conn_), .events = POLLIN, .revents = 0};
    if (poll(&p, 1, 0) != 1) return true;
  }
  return ok();
}

int Connection::TakeNotifications() {
  int n = 0;
  while (PGnotify* note = PQnotifies(conn_)) {
    PQfreemem(note);
    ++n;
  }
  return n;
}

int Connection::socket() const { return ok() ? PQsocket(conn_) : -1; }

// ---- Transaction ------------------------------------------------------------

Transaction::Transaction(Connection& c) : c_(c) {
  c_.Execute("BEGIN");
  open_ = true;
}

Transaction::~Transaction() {
  if (!open_ || !c_.ok()) return;
  try {
    c_.Execute("ROLLBACK");
  } catch (const QueueError&) {
    // The server ends a transaction of a session that breaks by itself.
  }
}

void Transaction::Commit() {
  open_ = false;
  c_.Execute("COMMIT");
}

}  // namespace gateway::pg
