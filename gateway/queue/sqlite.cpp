/*
 * Opens one SQLite connection, runs fixed statements on it and turns error codes into QueueError.
 * A Statement is prepared on the Database's handle and then goes through Reset, Bind and Step or
 * Run; Int and Text read the row Step stopped at. WriteTransaction brackets such calls between
 * BEGIN IMMEDIATE and COMMIT. Both keep a reference to the Database, which must outlive them, and
 * its stored process id stops use after fork().
 */
#include "gateway/queue/sqlite.h"

#include <sqlite3.h>
#include <unistd.h>

namespace gateway::sqlite {

// ---- Database ---------------------------------------------------------------

Database::Database(const std::string& path, int busy_timeout_ms) : path_(path), pid_(getpid()) {
  // A relative name gets "./" in front: a name that begins "file:" is then
  // a file of that name, never read as a URI with options of its own.
  const std::string name = !path.empty() && path.front() != '/' ? "./" + path : path;
  // NOMUTEX leaves out SQLite's own locking of the connection, so two threads must not use one
  // Database at the same time.
  const int rc = sqlite3_open_v2(name.c_str(), &db_,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  // A failed open can still leave a handle, which holds the message. The text is copied before the
  // close, and the close is done here because a constructor that throws gets no destructor call.
  if (rc != SQLITE_OK) {
    const std::string why = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close(db_);
    db_ = nullptr;
    throw QueueError("cannot open the queue " + path_ + ": " + why);
  }
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, busy_timeout_ms);
}

Database::~Database() {
  // In a child after fork() the connection is its parent's: closing it
  // here would release the parent's locks and could remove the WAL it uses.
  if (db_ != nullptr && getpid() == pid_) sqlite3_close_v2(db_);
}

void Database::CheckProcess() const {
  if (getpid() != pid_) {
    throw QueueError("the queue " + path_ +
                     " was opened by another process (a connection must not cross fork())");
  }
}

sqlite3* Database::handle() {
  CheckProcess();
  return db_;
}

void Database::Fail(std::string_view what, int code) const {
  std::string text = "queue " + path_ + ": " + std::string(what) + ": ";
  // Extended codes are switched on, so the low byte is compared: SQLITE_BUSY_SNAPSHOT is 517, and
  // 517 & 0xFF is 5, SQLITE_BUSY.
  if ((code & 0xFF) == SQLITE_BUSY) {
    text += "the database stayed locked by another process";
  } else {
    text += db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(code);
  }
  throw QueueError(text);
}

void Database::Execute(Sql sql) {
  const int rc = sqlite3_exec(handle(), sql.text(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) Fail(sql.text(), rc);
}

std::int64_t Database::LastInsertRowId() { return sqlite3_last_insert_rowid(handle()); }
int Database::Changes() { return sqlite3_changes(handle()); }

// ---- Statement --------------------------------------------------------------

Statement::Statement(Database& db, Sql sql) : db_(db) {
  const int rc = sqlite3_prepare_v3(db_.handle(), sql.text(), -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr);
  if (rc != SQLITE_OK) db_.Fail(sql.text(), rc);
}

Statement::~Statement() {
  if (stmt_ == nullptr) return;
  try {
    db_.CheckProcess();
    sqlite3_finalize(stmt_);
  } catch (const QueueError&) {
    // another process's statement: left alone with its connection
  }
}

Statement& Statement::Reset() {
  db_.CheckProcess();
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  return *this;
}

Statement& Statement::Bind(int index, std::int64_t value) {
  const int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) db_.Fail(sqlite3_sql(stmt_), rc);
  return *this;
}

Statement& Statement::Bind(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the view need not live until Step.
  const int rc = sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) db_.Fail(sqlite3_sql(stmt_), rc);
  return *this;
}

bool Statement::Step() {
  db_.CheckProcess();
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  const std::string what = sqlite3_sql(stmt_);
  // Reset before the throw, so a failed statement does not stay active and hold its locks.
  sqlite3_reset(stmt_);
  db_.Fail(what, rc);
}

void Statement::Run() {
  Step();
  sqlite3_reset(stmt_);
}

std::int64_t Statement::Int(int column) const { return sqlite3_column_int64(stmt_, column); }

std::string Statement::Text(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  if (text == nullptr) return {};
  // The length is asked for after sqlite3_column_text, so it is that of the UTF-8 text. A NULL
  // column reads as an empty string.
  return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

// ---- WriteTransaction ------------------------------------------------------------

WriteTransaction::WriteTransaction(Database& db) : db_(db) {
  db_.Execute("BEGIN IMMEDIATE");
  open_ = true;
}

WriteTransaction::~WriteTransaction() {
  if (!open_) return;
  try {
    db_.CheckProcess();
    sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
  } catch (const QueueError&) {
  }
}

void WriteTransaction::Commit() {
  db_.Execute("COMMIT");
  // Reached only if COMMIT succeeded; if it threw, open_ is still true and the destructor rolls
  // back.
  open_ = false;
}

}  // namespace gateway::sqlite
