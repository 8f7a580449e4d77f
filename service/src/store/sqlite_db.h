// A thin layer over SQLite: pooled connections, cached prepared statements and transactions.
// Every query goes through a prepared statement with bound values.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "store/db_shared.h"

struct sqlite3;
struct sqlite3_stmt;

namespace velmora::sql {

class Conn;
class Row;

/// Thrown for SQLITE_FULL: the disk (or the database's page limit) is full. The server answers
/// it with 507; nothing else about the request changed.
class StorageFull : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// One use of a cached statement; resets it when done.
class Stmt {
 public:
  Stmt(Conn& conn, sqlite3_stmt* s) : conn_(conn), s_(s) {}
  Stmt(const Stmt&) = delete;
  ~Stmt();

  Stmt& bind(int i, std::int64_t v);
  Stmt& bind(int i, int v) { return bind(i, static_cast<std::int64_t>(v)); }
  Stmt& bind(int i, double v);
  Stmt& bind(int i, const std::string& v);
  Stmt& bind(int i, const char* v) { return bind(i, std::string(v)); }
  Stmt& bind(int i, std::optional<std::int64_t> v);
  Stmt& bind(int i, const std::optional<std::string>& v) { return v ? bind(i, *v) : bind_null(i); }
  Stmt& bind_null(int i);

  /// True while a row is available.
  bool step();
  /// Runs to completion.
  void run();

  std::int64_t col_int(int i) const;
  double col_double(int i) const;
  std::string col_text(int i) const;
  bool col_null(int i) const;
  std::optional<std::int64_t> col_opt_int(int i) const;
  /// The current row, read by column as the store's row mapping reads it.
  Row row() const;

 private:
  Conn& conn_;
  sqlite3_stmt* s_;
};

class Row {
 public:
  explicit Row(const Stmt& s) : s_(s) {}
  std::int64_t integer(int col) const { return s_.col_int(col); }
  double real(int col) const { return s_.col_double(col); }
  std::string text(int col) const { return s_.col_text(col); }
  bool null(int col) const { return s_.col_null(col); }
  bool boolean(int col) const { return s_.col_int(col) != 0; }
  std::optional<std::int64_t> opt_int(int col) const { return s_.col_opt_int(col); }

 private:
  const Stmt& s_;
};

inline Row Stmt::row() const { return Row(*this); }

class Conn {
 public:
  enum class Mode {
    normal,
    quick,  // read-only, never waits for a lock: a busy database fails the statement at once
  };
  explicit Conn(const std::string& path, Mode mode = Mode::normal);
  ~Conn();
  Conn(const Conn&) = delete;

  /// A statement for `sql`, prepared once per connection.
  Stmt prepare(const char* sql);
  /// Runs fixed SQL without parameters (schema, pragmas, transaction control).
  void exec(const char* sql);
  std::int64_t last_insert_id() const;
  int changes() const;
  [[noreturn]] void fail(const char* what) const;
  sqlite3* raw() const { return db_; }
  /// Opened without shared memory because the disk had no room for it: the only connection
  /// the pool may hold.
  bool exclusive() const { return exclusive_; }
  /// A file does not drop its connections as a server may.
  bool broken() const { return false; }

 private:
  void open(const std::string& path, bool exclusive, Mode mode);

  sqlite3* db_ = nullptr;
  bool exclusive_ = false;
  std::unordered_map<std::string, sqlite3_stmt*> cache_;
};

/// BEGIN IMMEDIATE … COMMIT; rolls back unless committed. IMMEDIATE takes the write lock at the
/// start, so two writers never deadlock upgrading a read lock.
class Tx : public Transaction<Conn> {
 public:
  explicit Tx(Conn& c) : Transaction(c, "BEGIN IMMEDIATE") {}
};

/// BEGIN … COMMIT around reads, so that every statement in between reads one snapshot of the
/// database; ends when it leaves scope.
class ReadTx {
 public:
  explicit ReadTx(Conn& c);
  ~ReadTx();
  ReadTx(const ReadTx&) = delete;

 private:
  Conn& c_;
};

class Pool : public ConnPool<Conn> {
 public:
  Pool(std::string path, int max_conns, Conn::Mode mode = Conn::Mode::normal);
};

/// Where the database's last commit stands, read from its WAL index: the shared memory every
/// connection of every process maps beside the file, whose header a commit rewrites (its layout is
/// part of SQLite's file format). Reading it takes no lock and no system call; two equal marks mean
/// no transaction committed between them, by this process or another.
class WalWatch {
 public:
  using Mark = std::array<std::uint32_t, 12>;
  /// Watches `db_path`'s index; call once a connection has the file open in WAL mode with shared
  /// memory. Watches nothing (read() is always false) when there is no such index.
  explicit WalWatch(const std::string& db_path);
  ~WalWatch();
  WalWatch(const WalWatch&) = delete;
  /// False when nothing is watched or a commit is rewriting the header at this moment.
  bool read(Mark& out) const;

 private:
  const void* map_ = nullptr;
};

/// Writes from many threads made in shared transactions. A write that comes while a group is
/// being committed waits for it and goes into the next group with every write that came
/// meanwhile, each under a savepoint of its own; one COMMIT, one sync to disk, then stands for
/// the whole group. Writers take turns here rather than in SQLite's busy wait, which sleeps.
class GroupCommit {
 public:
  explicit GroupCommit(Pool& pool) : pool_(pool) {}

  /// Runs `work` in a group's transaction and returns once that transaction is on disk. `work`
  /// answers true to keep what it wrote, false to undo it; an exception undoes it too and is
  /// thrown again here. Either way the other writes of the group stay. Should the group's
  /// transaction fail as a whole, every kept write of it is told so by that failure.
  void run(const std::function<bool(Conn&)>& work);

 private:
  struct Job {
    const std::function<bool(Conn&)>* work;
    std::exception_ptr error;
    bool done = false;
  };
  void commit(const std::vector<Job*>& group);

  Pool& pool_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Job*> queue_;
  bool leading_ = false;
};

}  // namespace velmora::sql
