// A small RAII wrapper around the system's SQLite: one connection, its
// prepared statements and its write transactions.  Only fixed statements
// are run: Sql takes a string literal and nothing else, so no statement is
// ever put together from text at run time; values go in as bound
// parameters.  Every failure throws QueueError naming the database file.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "gateway/queue/queue.h"

struct sqlite3;
struct sqlite3_stmt;

namespace gateway::sqlite {

// The text of a fixed statement, known when the program is built.
class Sql {
 public:
  template <std::size_t N>
  consteval Sql(const char (&text)[N]) : text_(text) {}  // NOLINT: a literal, on purpose
  const char* text() const { return text_; }

 private:
  const char* text_;
};

class Database;

class Statement {
 public:
  Statement(Database& db, Sql sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Starts a fresh use: the last one's row and bindings are dropped.
  Statement& Reset();
  Statement& Bind(int index, std::int64_t value);
  Statement& Bind(int index, std::string_view value);
  // True while there is a row to read; false when the statement is done.
  bool Step();
  // Runs a statement that returns no row, and resets it.
  void Run();

  std::int64_t Int(int column) const;
  std::string Text(int column) const;

 private:
  Database& db_;
  sqlite3_stmt* stmt_ = nullptr;
};

class Database {
 public:
  // Opens (or creates) the file.  busy_timeout_ms: how long a locked
  // database is waited for before a call gives up.
  Database(const std::string& path, int busy_timeout_ms);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // A fixed statement without parameters and without rows (a pragma that
  // sets, the schema).
  void Execute(Sql sql);
  std::int64_t LastInsertRowId();
  int Changes();

  const std::string& path() const { return path_; }
  sqlite3* handle();
  // A connection belongs to the process that opened it: used or closed in
  // a child after fork(), it would share file locks and the WAL's shared
  // memory with its parent and could damage the database.
  void CheckProcess() const;
  [[noreturn]] void Fail(std::string_view what, int code) const;

 private:
  std::string path_;
  sqlite3* db_ = nullptr;
  pid_t pid_ = 0;
};

// BEGIN IMMEDIATE: the write lock is taken at the start, so a transaction
// never finds halfway through that another writer got in first (which a
// deferred one answers with "database is locked" however long it waits).
// Rolled back unless Commit was called.
class WriteTransaction {
 public:
  explicit WriteTransaction(Database& db);
  ~WriteTransaction();
  WriteTransaction(const WriteTransaction&) = delete;
  WriteTransaction& operator=(const WriteTransaction&) = delete;
  void Commit();

 private:
  Database& db_;
  bool open_ = false;
};

}  // namespace gateway::sqlite
