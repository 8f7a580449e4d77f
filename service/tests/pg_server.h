// A throwaway PostgreSQL server for tests: initdb in a temporary folder, listening only on a Unix
// socket there, stopped and removed at the end. initdb refuses to run as root, so as root the
// server runs as the `postgres` account and the folder is handed to it.
#pragma once

#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <libpq-fe.h>

namespace velmora::pg_test {

/// The folder holding initdb and pg_ctl, or empty when PostgreSQL is not installed.
inline std::filesystem::path pg_bin_dir() {
  if (const char* env = std::getenv("VELMORA_PG_BIN"); env && *env) return env;
  std::error_code ec;
  std::filesystem::path best;
  for (const auto& e : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
    auto bin = e.path() / "bin";
    if (std::filesystem::exists(bin / "initdb") && std::filesystem::exists(bin / "pg_ctl") && bin > best) best = bin;
  }
  return best;
}

class PgServer {
 public:
  /// Starts a server; `error()` says why when it could not.
  PgServer() {
    bin_ = pg_bin_dir();
    if (bin_.empty()) {
      error_ = "no PostgreSQL binaries (initdb, pg_ctl) under /usr/lib/postgresql";
      return;
    }
    char templ[] = "/tmp/velmora-pg-XXXXXX";  // short: a socket path has a length limit
    if (!::mkdtemp(templ)) {
      error_ = "cannot make a temporary folder";
      return;
    }
    dir_ = templ;
    if (::geteuid() == 0) {
      passwd* pw = ::getpwnam("postgres");
      if (!pw) {
        error_ = "running as root and there is no postgres account to run the server";
        return;
      }
      if (::chown(dir_.c_str(), pw->pw_uid, pw->pw_gid) != 0) {
        error_ = "cannot hand the folder to postgres";
        return;
      }
      as_ = "runuser -u postgres -- ";
    }
    std::string data = (dir_ / "data").string();
    std::string log = (dir_ / "log").string();
    if (!run(as_ + (bin_ / "initdb").string() + " -D " + data + " -U velmora -A trust -E UTF8 --locale=C --no-sync > " +
             (dir_ / "initdb.log").string() + " 2>&1")) {
      error_ = "initdb failed: see " + (dir_ / "initdb.log").string();
      return;
    }
    // -w waits for the server to accept connections: the marker, not a clock.
    if (!run(as_ + (bin_ / "pg_ctl").string() + " -D " + data + " -l " + log + " -w -t 60 -o \"-k " + dir_.string() +
             " -c listen_addresses='' -F -c max_connections=200\" start > /dev/null 2>&1")) {
      error_ = "the server did not start: see " + log;
      return;
    }
    started_ = true;
  }

  ~PgServer() {
    if (started_) {
      run(as_ + (bin_ / "pg_ctl").string() + " -D " + (dir_ / "data").string() +
          " -m immediate -w stop > /dev/null 2>&1");
    }
    if (!dir_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
    }
  }
  PgServer(const PgServer&) = delete;

  bool ok() const { return started_; }
  const std::string& error() const { return error_; }
  std::filesystem::path socket_dir() const { return dir_; }

  /// A connection URL for database `db` as user `user`.
  std::string url(const std::string& db, const std::string& user = "velmora") const {
    return "postgresql:///" + db + "?host=" + dir_.string() + "&user=" + user;
  }

  /// Runs fixed SQL on the maintenance database; false on failure.
  bool admin(const std::string& sql, const std::string& db = "postgres") const {
    PGconn* c = PQconnectdb(url(db).c_str());
    bool good = PQstatus(c) == CONNECTION_OK;
    if (good) {
      PGresult* r = PQexec(c, sql.c_str());
      good = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
      PQclear(r);
    }
    PQfinish(c);
    return good;
  }

  /// A new empty database; its URL.
  std::string fresh_database() {
    std::string name = "t" + std::to_string(++count_);
    if (!admin("CREATE DATABASE " + name)) return {};
    return url(name);
  }

 private:
  static bool run(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

  std::filesystem::path bin_, dir_;
  std::string as_, error_;
  bool started_ = false;
  std::atomic<int> count_{0};
};

/// One server per test program, started on first use.
inline PgServer& shared_server() {
  static PgServer server;
  return server;
}

}  // namespace velmora::pg_test
