#include "tests/integration/station/pg_cluster.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

namespace station_test {
namespace {

const std::string kBin = "/usr/lib/postgresql/15/bin/";

int FreePort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  close(s);
  return port;
}

std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

std::string PgCluster::Run(const std::string& command) const {
  const std::string line =
      (user_.empty() ? command
                     : "/usr/bin/setpriv --reuid=" + user_ + " --regid=" + user_ +
                           " --clear-groups sh -c " + Quoted(command)) +
      " 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(line.c_str(), "r"), pclose);
  std::string out;
  if (!pipe) return "ERROR: cannot run";
  std::array<char, 4096> buffer{};
  for (std::size_t n; (n = fread(buffer.data(), 1, buffer.size(), pipe.get())) > 0;) {
    out.append(buffer.data(), n);
  }
  const int status = pclose(pipe.release());
  if (status != 0) out = "ERROR: " + out;
  return out;
}

PgCluster::PgCluster() {
  if (access((kBin + "initdb").c_str(), X_OK) != 0) {
    problem_ = "no PostgreSQL 15 in " + kBin;
    return;
  }
  char pattern[] = "/tmp/q57-pg-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    problem_ = "no temporary folder";
    return;
  }
  folder_ = pattern;
  if (geteuid() == 0) {
    user_ = "65534";
    if (chown(folder_.c_str(), 65534, 65534) != 0) {
      problem_ = "cannot give the folder to nobody";
      return;
    }
  }
  port_ = FreePort();
  const std::string init =
      Run(kBin + "initdb -D " + folder_ + "/data -U postgres --auth-local=trust " +
          "--auth-host=scram-sha-256 -E UTF8 --locale=C.UTF-8 --no-sync");
  if (init.rfind("ERROR", 0) == 0) {
    problem_ = "initdb: " + init;
    return;
  }
  std::ofstream(folder_ + "/data/postgresql.auto.conf", std::ios::app)
      << "listen_addresses = '127.0.0.1'\nport = " << port_ << "\nunix_socket_directories = '"
      << folder_ << "'\nfsync = off\nshared_buffers = 16MB\n";
  if (!Start()) return;
  Sql("postgres", "CREATE DATABASE line");
}

bool PgCluster::Start() {
  const std::string started =
      Run(kBin + "pg_ctl -D " + folder_ + "/data -l " + folder_ + "/server.log -w -t 30 start");
  if (started.rfind("ERROR", 0) == 0) {
    problem_ = "pg_ctl start: " + started;
    return false;
  }
  return true;
}

bool PgCluster::Stop() {
  return Run(kBin + "pg_ctl -D " + folder_ + "/data -m fast -w -t 30 stop").rfind("ERROR", 0) != 0;
}

PgCluster::~PgCluster() {
  if (!folder_.empty()) {
    Run(kBin + "pg_ctl -D " + folder_ + "/data -m immediate -w -t 30 stop");
    std::system(("rm -rf " + Quoted(folder_)).c_str());
  }
}

std::string PgCluster::Conninfo(const std::string& database, const std::string& user) const {
  return "host=" + folder_ + " port=" + std::to_string(port_) + " user=" + user +
         " dbname=" + database;
}

std::string PgCluster::TcpConninfo(const std::string& database, const std::string& user) const {
  return "host=127.0.0.1 port=" + std::to_string(port_) + " user=" + user + " dbname=" + database;
}

std::string PgCluster::Sql(const std::string& database, const std::string& sql) const {
  const std::string command = "/usr/bin/psql -X -q -A -t -v ON_ERROR_STOP=1 " +
                              Quoted(Conninfo(database)) + " -c " + Quoted(sql);
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen((command + " 2>&1").c_str(), "r"), pclose);
  std::string out;
  if (!pipe) return "ERROR: cannot run psql";
  std::array<char, 4096> buffer{};
  for (std::size_t n; (n = fread(buffer.data(), 1, buffer.size(), pipe.get())) > 0;) {
    out.append(buffer.data(), n);
  }
  if (pclose(pipe.release()) != 0) return "ERROR: " + out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

PgCluster& SharedCluster() {
  // Destroyed at the program's exit, whatever the tests did: the server is stopped.
  static PgCluster cluster;
  return cluster;
}

}  // namespace station_test
