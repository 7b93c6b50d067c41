// SQLite's C API behind a few owners: a database connection and a prepared statement, each
// finalised by its destructor. Errors come back as false plus the library's message, never as
// exceptions, so a caller can tell the operator what went wrong.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace cli::store {

class Statement;

class Database {
 public:
  Database() = default;
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  Database(Database&& other) noexcept;
  Database& operator=(Database&& other) noexcept;

  // Opens (creating when `create`) the file; false with Error() on failure.
  bool Open(const std::string& path, bool create);
  bool IsOpen() const { return db_ != nullptr; }
  // Runs statements that take no parameters and return nothing.
  bool Execute(const std::string& sql);
  // The last failure: the library's message, and its primary result code.
  const std::string& Error() const { return error_; }
  int ErrorCode() const { return errorCode_; }
  void NoteFailure();
  sqlite3* Handle() const { return db_; }
  // While `stop` says so (a signal came), a statement under way gives up (SQLITE_INTERRUPT):
  // for the long ones (a check of the whole file, a log brought in). Empty: never.
  void StopWhen(std::function<bool()> stop);

 private:
  sqlite3* db_ = nullptr;
  std::unique_ptr<std::function<bool()>> stop_;
  std::string error_;
  int errorCode_ = SQLITE_OK;
};

class Statement {
 public:
  Statement(Database& db, const std::string& sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool Prepared() const { return stmt_ != nullptr; }
  // Parameters from 1; an empty optional binds NULL.
  void Bind(int index, const std::string& value);
  void Bind(int index, const std::optional<std::string>& value);
  void Bind(int index, std::int64_t value);
  void Bind(int index, const std::optional<std::int64_t>& value);
  void Bind(int index, const std::optional<double>& value);
  // True while a row is there; false at the end or on failure (then Failed()).
  bool Step();
  bool Failed() const { return failed_; }
  void Reset();

  bool IsNull(int column) const;
  int Type(int column) const;  // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_NULL, ...
  std::string Text(int column) const;
  std::int64_t Integer(int column) const;
  double Real(int column) const;
  int Columns() const;
  std::string Name(int column) const;

 private:
  Database& db_;
  sqlite3_stmt* stmt_ = nullptr;
  bool failed_ = false;
};

// A transaction that rolls back unless committed.
class Transaction {
 public:
  // `immediate`: takes the write lock at once (BEGIN IMMEDIATE), so a writer waits at the start,
  // within the busy timeout, rather than failing half-way.
  Transaction(Database& db, bool immediate);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  bool Begun() const { return begun_; }
  bool Commit();

 private:
  Database& db_;
  bool begun_ = false;
  bool done_ = false;
};

}  // namespace cli::store
