// libpq's C API behind two owners: a connection and a result, each freed by its destructor.
// Errors come back as texts (libpq's own messages), never as exceptions.
#pragma once

#include <libpq-fe.h>

#include <optional>
#include <string>
#include <vector>

namespace cli::store {

class PgResult {
 public:
  explicit PgResult(PGresult* result = nullptr) : result_(result) {}
  ~PgResult() { PQclear(result_); }
  PgResult(const PgResult&) = delete;
  PgResult& operator=(const PgResult&) = delete;
  PgResult(PgResult&& other) noexcept : result_(other.result_) { other.result_ = nullptr; }

  // A command or a query that went through.
  bool Ok() const;
  std::string Error() const;
  int Rows() const { return PQntuples(result_); }
  bool IsNull(int row, int column) const { return PQgetisnull(result_, row, column) != 0; }
  std::string Text(int row, int column) const { return PQgetvalue(result_, row, column); }

 private:
  PGresult* result_;
};

class PgConnection {
 public:
  PgConnection() = default;
  ~PgConnection() { PQfinish(conn_); }
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  // Connects (blocking); empty, or libpq's reason.
  std::string Connect(const std::string& conninfo);
  void Close() {
    PQfinish(conn_);
    conn_ = nullptr;
  }
  bool Connected() const { return conn_ != nullptr && PQstatus(conn_) == CONNECTION_OK; }
  // Runs statements without parameters (a migration's script).
  PgResult Script(const std::string& sql) {
    return PgResult(conn_ != nullptr ? PQexec(conn_, sql.c_str()) : nullptr);
  }
  // Runs `sql` with text parameters ($1, ...); a NULL for an empty optional.
  PgResult Exec(const std::string& sql,
                const std::vector<std::optional<std::string>>& parameters = {});

 private:
  PGconn* conn_ = nullptr;
};

// The conninfo's keywords as libpq reads them (a string of key=value or a URI); an error text in
// `error` when it cannot be read.
std::vector<std::pair<std::string, std::string>> ConninfoOptions(const std::string& conninfo,
                                                                 std::string* error);

}  // namespace cli::store
