// A small RAII wrapper around libpq: one connection, its prepared
// statements, its transactions.  As with the SQLite wrapper, only fixed
// statements are run: Sql takes a string literal and nothing else, and
// values go in as parameters ($1, $2, ...), never into the statement's text.
//
// Every failure throws: QueueUnavailable when the server cannot be reached
// or asks to be tried again (connection lost, shutting down, out of
// connections or disk, a lock or deadlock timeout), QueueError otherwise.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/queue/queue.h"

struct pg_conn;
struct pg_result;

namespace gateway::pg {

// The text of a fixed statement, known when the program is built.
class Sql {
 public:
  template <std::size_t N>
  consteval Sql(const char (&text)[N]) : text_(text) {}  // NOLINT: a literal, on purpose
  const char* text() const { return text_; }

 private:
  const char* text_;
};

// The rows a statement returned, as text (libpq's text format).
class Rows {
 public:
  explicit Rows(pg_result* r) : r_(r) {}
  ~Rows();
  Rows(Rows&& other) noexcept : r_(other.r_) { other.r_ = nullptr; }
  Rows(const Rows&) = delete;
  Rows& operator=(const Rows&) = delete;
  Rows& operator=(Rows&&) = delete;

  int size() const;
  // The rows an INSERT, UPDATE or DELETE touched.
  std::int64_t affected() const;
  std::string Text(int row, int column) const;
  std::int64_t Int(int row, int column) const;
  bool Bool(int row, int column) const;

 private:
  pg_result* r_;
};

// A parameter's value in text form.
class Param {
 public:
  Param(std::string_view text) : text_(text) {}  // NOLINT: every value is one
  Param(const char* text) : text_(text) {}       // NOLINT
  Param(const std::string& text) : text_(text) {}  // NOLINT
  Param(std::int64_t value) : text_(std::to_string(value)) {}  // NOLINT
  Param(int value) : text_(std::to_string(value)) {}           // NOLINT
  Param(bool value) : text_(value ? "true" : "false") {}       // NOLINT
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

class Connection {
 public:
  // Connects through a libpq connection URI ("postgresql://..."; an empty
  // one takes everything from the PG* environment variables).  Throws
  // QueueUnavailable with libpq's reason when the server cannot be reached.
  explicit Connection(const std::string& uri);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // A fixed statement without parameters (the schema, a setting, LISTEN).
  Rows Execute(Sql sql);
  // Prepares a fixed statement under a name of its own, for Run.
  void Prepare(const char* name, Sql sql);
  Rows Run(const char* name, const std::vector<Param>& params = {});
  // A fixed statement with parameters, not prepared (run once, or rarely).
  Rows RunOnce(Sql sql, const std::vector<Param>& params);

  // False once the connection broke; it is then of no further use.
  bool ok() const;
  // Reads what the server sent meanwhile without waiting: notifications,
  // or the end of a connection the server closed.  False if it broke.
  bool Poll();
  // Takes the notifications read so far; how many there were.
  int TakeNotifications();
  int socket() const;
  // The last notice the server sent (its reason for ending a session).
  const std::string& last_notice() const { return last_notice_; }
  // "database "x" on /tmp/..." for messages: never the URI, which may hold
  // a password.
  std::string Where() const;

  // A connection belongs to the process that opened it: used in a child
  // after fork(), both would talk on one socket and garble the session.
  void CheckProcess() const;

 private:
  [[noreturn]] void Fail(std::string_view what, pg_result* r);
  Rows Check(std::string_view what, pg_result* r);

  pg_conn* conn_ = nullptr;
  pid_t pid_ = 0;
  std::string last_notice_;
};

// BEGIN ... COMMIT; rolled back unless Commit was called.
class Transaction {
 public:
  explicit Transaction(Connection& c);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void Commit();

 private:
  Connection& c_;
  bool open_ = false;
};

// True for the SQLSTATE codes that mean "try again later" rather than a
// fault of the statement or the data.
bool IsTemporary(std::string_view sqlstate);

}  // namespace gateway::pg
