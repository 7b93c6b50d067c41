// A private PostgreSQL cluster for the tests: initdb and pg_ctl in a temporary folder, run as the
// user nobody when the tests run as root (PostgreSQL refuses root), reached over a Unix socket in
// that folder (trust) and on a loopback port (passwords). Stopped when the object goes, also after
// a failed test.
#pragma once

#include <string>

namespace station_test {

class PgCluster {
 public:
  PgCluster();
  ~PgCluster();
  PgCluster(const PgCluster&) = delete;
  PgCluster& operator=(const PgCluster&) = delete;

  // Empty when the cluster runs; else why it could not be started (the tests are then skipped).
  const std::string& Problem() const { return problem_; }
  // A conninfo for `database` over the socket (trust), as the superuser or `user`.
  std::string Conninfo(const std::string& database, const std::string& user = "postgres") const;
  // The same over TCP on the loopback port, as `user` (passwords are checked there).
  std::string TcpConninfo(const std::string& database, const std::string& user) const;
  // Runs SQL with psql as the superuser; its output, or "ERROR: ..." on failure.
  std::string Sql(const std::string& database, const std::string& sql) const;
  bool Stop();
  bool Start();

 private:
  std::string Run(const std::string& command) const;

  std::string folder_;
  std::string user_;  // the user the server runs as: "" (ourselves) or "nobody"
  int port_ = 0;
  std::string problem_;
};

// One cluster for the whole test program, started when first asked for.
PgCluster& SharedCluster();

}  // namespace station_test
