/*
 * Owners of SQLite's C handles: a connection, a prepared statement and a transaction, whose
 * destructors close, finalise and roll back. When preparing, stepping or executing fails, the
 * library's message is copied into the Database at once, since a later call on the connection
 * would replace it; the caller sees false, or Failed(), and reads the reason there. A Statement
 * and a Transaction keep a reference to their Database, so that object must outlive them.
 */
#include "cli/store/sqlite.h"

#include <utility>

namespace cli::store {

Database::~Database() {
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

Database::Database(Database&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      stop_(std::move(other.stop_)),
      error_(std::move(other.error_)),
      errorCode_(other.errorCode_) {}

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    // Closed while the old stop_ still exists, since the library holds a pointer to it until the
    // connection goes.
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
    stop_ = std::move(other.stop_);
    error_ = std::move(other.error_);
    errorCode_ = other.errorCode_;
  }
  return *this;
}

bool Database::Open(const std::string& path, bool create) {
  // NOMUTEX leaves out the connection's own lock, so two threads must not use one connection at
  // the same time.
  const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    // The low byte is the primary code: 526 (SQLITE_CANTOPEN_ISDIR) becomes 14 (SQLITE_CANTOPEN).
    errorCode_ = rc & 0xff;
    // A failed open normally still gives a handle, which carries the message and must be closed;
    // it is null when there was no memory for one.
    error_ = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close_v2(db_);
    db_ = nullptr;
    return false;
  }
  sqlite3_extended_result_codes(db_, 0);
  return true;
}

void Database::StopWhen(std::function<bool()> stop) {
  if (!stop) {
    // The handler is taken off before the function it points to is freed.
    sqlite3_progress_handler(db_, 0, nullptr, nullptr);
    stop_.reset();
    return;
  }
  // Held apart from the object, which may move: the library keeps a pointer to it.
  stop_ = std::make_unique<std::function<bool()>>(std::move(stop));
  // Asked about every 1000 steps of SQLite's virtual machine; a 1 makes the running statement fail
  // with SQLITE_INTERRUPT.
  sqlite3_progress_handler(
      db_, 1000,
      [](void* check) { return (*static_cast<std::function<bool()>*>(check))() ? 1 : 0; },
      stop_.get());
}

void Database::NoteFailure() {
  errorCode_ = sqlite3_errcode(db_) & 0xff;
  error_ = sqlite3_errmsg(db_);
}

bool Database::Execute(const std::string& sql) {
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK) return true;
  NoteFailure();
  return false;
}

Statement::Statement(Database& db, const std::string& sql) : db_(db) {
  if (sqlite3_prepare_v2(db.Handle(), sql.c_str(), -1, &stmt_, nullptr) != SQLITE_OK) {
    db_.NoteFailure();
    failed_ = true;
    stmt_ = nullptr;
  }
}

Statement::~Statement() {
  sqlite3_finalize(stmt_);
}

void Statement::Bind(int index, const std::string& value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's string may go before Step.
  sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
}

void Statement::Bind(int index, const std::optional<std::string>& value) {
  if (value) {
    Bind(index, *value);
  } else {
    sqlite3_bind_null(stmt_, index);
  }
}

void Statement::Bind(int index, std::int64_t value) {
  sqlite3_bind_int64(stmt_, index, value);
}

void Statement::Bind(int index, const std::optional<std::int64_t>& value) {
  if (value) {
    Bind(index, *value);
  } else {
    sqlite3_bind_null(stmt_, index);
  }
}

void Statement::Bind(int index, const std::optional<double>& value) {
  if (value) {
    sqlite3_bind_double(stmt_, index, *value);
  } else {
    sqlite3_bind_null(stmt_, index);
  }
}

bool Statement::Step() {
  if (stmt_ == nullptr) return false;
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc != SQLITE_DONE) {
    db_.NoteFailure();
    failed_ = true;
  }
  return false;
}

void Statement::Reset() {
  sqlite3_reset(stmt_);
  // sqlite3_reset keeps the bindings; clearing them makes a parameter left unbound next time NULL,
  // not the previous row's value.
  sqlite3_clear_bindings(stmt_);
  failed_ = stmt_ == nullptr;
}

bool Statement::IsNull(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

int Statement::Type(int column) const {
  return sqlite3_column_type(stmt_, column);
}

std::string Statement::Text(int column) const {
  const auto* text = sqlite3_column_text(stmt_, column);
  if (text == nullptr) return {};
  // The size is asked after the text, as fetching the text may convert the value and change its
  // length.
  return std::string(reinterpret_cast<const char*>(text),
                     static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::int64_t Statement::Integer(int column) const {
  return sqlite3_column_int64(stmt_, column);
}

double Statement::Real(int column) const {
  return sqlite3_column_double(stmt_, column);
}

int Statement::Columns() const {
  return sqlite3_column_count(stmt_);
}

std::string Statement::Name(int column) const {
  return sqlite3_column_name(stmt_, column);
}

Transaction::Transaction(Database& db, bool immediate) : db_(db) {
  begun_ = db_.Execute(immediate ? "BEGIN IMMEDIATE" : "BEGIN");
}

Transaction::~Transaction() {
  if (begun_ && !done_) {
    // Keeps the failure that made the caller give up, not the rollback's.
    sqlite3_exec(db_.Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

bool Transaction::Commit() {
  // Set whatever the outcome, so the destructor does not roll back a second time.
  done_ = true;
  if (!begun_) return false;
  if (db_.Execute("COMMIT")) return true;
  // A COMMIT that fails, as with SQLITE_BUSY, can leave the transaction open. This ends it, and
  // going past Execute keeps the COMMIT's error for the caller.
  sqlite3_exec(db_.Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
  return false;
}

}  // namespace cli::store
