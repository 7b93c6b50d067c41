// libpq's C API behind two owners: a connection and a result, each freed by its destructor.
// Errors come back as texts (libpq's own messages, passwords masked), never as exceptions.
//
// Nothing waits without an end: the connection is made and every statement runs through libpq's
// asynchronous calls and poll(), each within a deadline on this side (a server or a network that
// stops answering), and a wake-up descriptor (the signals') ends any wait at once. Unless the
// connection string sets them, the connection gets a connect_timeout and TCP keepalives.
#pragma once

#include <libpq-fe.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace cli::store {

class PgResult {
 public:
  explicit PgResult(PGresult* result = nullptr, std::string failure = {})
      : result_(result), failure_(std::move(failure)) {}
  ~PgResult() { PQclear(result_); }
  PgResult(const PgResult&) = delete;
  PgResult& operator=(const PgResult&) = delete;
  PgResult(PgResult&& other) noexcept
      : result_(other.result_), failure_(std::move(other.failure_)) {
    other.result_ = nullptr;
  }

  // A command or a query that went through.
  bool Ok() const;
  std::string Error() const;
  // The SQLSTATE of a failure the server reported ("22021"); empty for any other failure.
  std::string SqlState() const;
  int Rows() const { return PQntuples(result_); }
  bool IsNull(int row, int column) const { return PQgetisnull(result_, row, column) != 0; }
  std::string Text(int row, int column) const { return PQgetvalue(result_, row, column); }

 private:
  PGresult* result_;
  std::string failure_;  // the connection's failure (no answer in time, a signal, a lost line)
};

// The wait of each step: at most `seconds` (0: no deadline), and none at all once `wakeFd`
// (when given) is readable.
struct PgLimits {
  double seconds = 0;
  int wakeFd = -1;
};

class PgConnection {
 public:
  PgConnection() = default;
  ~PgConnection() { PQfinish(conn_); }
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  // The wait of every statement from now on.
  void SetLimits(const PgLimits& limits) { limits_ = limits; }
  // Connects, within the connection's connect_timeout (10 s unless the string or
  // PGCONNECT_TIMEOUT sets one) and `limits_`'s wake-up; empty, or the reason.
  std::string Connect(const std::string& conninfo);
  void Close() {
    PQfinish(conn_);
    conn_ = nullptr;
  }
  bool Connected() const { return conn_ != nullptr && PQstatus(conn_) == CONNECTION_OK; }
  // The wait ended for the wake-up descriptor (a signal), not for the server.
  bool Woken() const { return woken_; }
  // Runs statements without parameters (a migration's script).
  PgResult Script(const std::string& sql) { return Run(sql, {}, nullptr); }
  // Runs `sql` with text parameters ($1, ...); a NULL for an empty optional.
  PgResult Exec(const std::string& sql,
                const std::vector<std::optional<std::string>>& parameters = {}) {
    return Run(sql, parameters, nullptr);
  }
  // The rows of a query one at a time as they arrive (never all held), each handed to `row`
  // with its first column's text; the end's result (Ok, or the failure).
  PgResult EachRow(const std::string& sql,
                   const std::vector<std::optional<std::string>>& parameters,
                   const std::function<void(const std::string& first)>& row);

 private:
  PgResult Run(const std::string& sql, const std::vector<std::optional<std::string>>& parameters,
               const std::function<void(const std::string&)>* row);
  enum class Ready { kYes, kTimedOut, kWoken };
  Ready Wait(short events, double deadline);
  // Gives the connection up (a lost server, a deadline, a signal); its failure as a text.
  std::string GiveUp(Ready why);

  PGconn* conn_ = nullptr;
  PgLimits limits_;
  double connectSeconds_ = 0;
  bool woken_ = false;
};

// The conninfo's keywords as libpq reads them (a string of key=value or a URI); an error text in
// `error` when it cannot be read.
std::vector<std::pair<std::string, std::string>> ConninfoOptions(const std::string& conninfo,
                                                                 std::string* error);

// `text` with every password in it masked: a URI's user:password@, password=... in a string of
// key=value or a URI's query, as libpq's messages may echo them.
std::string MaskPasswords(const std::string& text);

}  // namespace cli::store
