#include "store/sqlite_db.h"

#include <atomic>
#include <cstring>
#include <iostream>
#include <stdexcept>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::sql {

Stmt::~Stmt() {
  sqlite3_reset(s_);
  sqlite3_clear_bindings(s_);
}

Stmt& Stmt::bind(int i, std::int64_t v) {
  if (sqlite3_bind_int64(s_, i, v) != SQLITE_OK) conn_.fail("bind");
  return *this;
}
Stmt& Stmt::bind(int i, double v) {
  if (sqlite3_bind_double(s_, i, v) != SQLITE_OK) conn_.fail("bind");
  return *this;
}
Stmt& Stmt::bind(int i, const std::string& v) {
  if (sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT) != SQLITE_OK) conn_.fail("bind");
  return *this;
}
Stmt& Stmt::bind(int i, std::optional<std::int64_t> v) { return v ? bind(i, *v) : bind_null(i); }
Stmt& Stmt::bind_null(int i) {
  if (sqlite3_bind_null(s_, i) != SQLITE_OK) conn_.fail("bind");
  return *this;
}

bool Stmt::step() {
  int rc = sqlite3_step(s_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  conn_.fail("step");
}
void Stmt::run() {
  while (step()) {
  }
}

std::int64_t Stmt::col_int(int i) const { return sqlite3_column_int64(s_, i); }
double Stmt::col_double(int i) const { return sqlite3_column_double(s_, i); }
std::string Stmt::col_text(int i) const {
  auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s_, i));
  return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s_, i))) : std::string();
}
bool Stmt::col_null(int i) const { return sqlite3_column_type(s_, i) == SQLITE_NULL; }
std::optional<std::int64_t> Stmt::col_opt_int(int i) const {
  if (col_null(i)) return std::nullopt;
  return col_int(i);
}

Conn::Conn(const std::string& path, Mode mode) {
  if (mode == Mode::quick) {
    try {
      open(path, false, mode);
    } catch (...) {
      sqlite3_close(db_);
      db_ = nullptr;
      throw;
    }
    return;
  }
  try {
    open(path, false, mode);
  } catch (const std::exception& e) {
    int code = db_ ? sqlite3_extended_errcode(db_) : SQLITE_OK;
    bool no_room = code == SQLITE_FULL || code == SQLITE_IOERR_SHMSIZE || code == SQLITE_IOERR_SHMOPEN ||
                   code == SQLITE_IOERR_SHMMAP || code == SQLITE_IOERR_WRITE || code == SQLITE_IOERR_TRUNCATE;
    sqlite3_close(db_);
    db_ = nullptr;
    if (!no_room) throw;
    // A full disk has no room for the shared-memory index of a WAL database. Exclusive locking
    // keeps that index in memory, so the service can still start and serve reads; writes then
    // fail with SQLITE_FULL and answer 507.
    std::cerr << "sqlite: " << e.what() << "; the disk is full, opening " << path << " for one connection\n";
    open(path, true, mode);
  }
}

void Conn::open(const std::string& path, bool exclusive, Mode mode) {
  int rc =
      sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw std::runtime_error("cannot open database " + path + ": " + msg);
  }
  sqlite3_extended_result_codes(db_, 1);
  // A commit by any connection empties every other connection's page cache, so under writes a
  // read loads each page again: mapped, a page is read in place instead of copied by a pread.
  exec("PRAGMA mmap_size=1073741824");
  if (mode == Mode::quick) {
    // The file is already in WAL mode (the normal connections set it); asking again takes a lock.
    exec("PRAGMA query_only=ON");
    return;
  }
  sqlite3_busy_timeout(db_, 15000);
  exclusive_ = exclusive;
  if (exclusive) exec("PRAGMA locking_mode=EXCLUSIVE");
  // WAL with FULL sync: an acknowledged write is on disk before the answer leaves.
  exec("PRAGMA journal_mode=WAL");
  exec("PRAGMA synchronous=FULL");
  exec("PRAGMA foreign_keys=ON");
}

Conn::~Conn() {
  for (auto& [sql, s] : cache_) sqlite3_finalize(s);
  sqlite3_close(db_);
}

Stmt Conn::prepare(const char* sql) {
  auto it = cache_.find(sql);
  if (it == cache_.end()) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) fail("prepare");
    it = cache_.emplace(sql, s).first;
  }
  return Stmt(*this, it->second);
}

void Conn::exec(const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : "unknown";
    sqlite3_free(err);
    if ((sqlite3_extended_errcode(db_) & 0xff) == SQLITE_FULL) throw StorageFull("sqlite: " + msg);
    throw std::runtime_error(std::string("sqlite: ") + msg);
  }
}

std::int64_t Conn::last_insert_id() const { return sqlite3_last_insert_rowid(db_); }
int Conn::changes() const { return sqlite3_changes(db_); }
void Conn::fail(const char* what) const {
  if ((sqlite3_extended_errcode(db_) & 0xff) == SQLITE_FULL) {
    throw StorageFull(std::string("sqlite ") + what + ": " + sqlite3_errmsg(db_));
  }
  throw std::runtime_error(std::string("sqlite ") + what + ": " + sqlite3_errmsg(db_));
}

ReadTx::ReadTx(Conn& c) : c_(c) { c_.exec("BEGIN"); }
ReadTx::~ReadTx() {
  try {
    c_.exec("COMMIT");
  } catch (...) {
  }
}

Pool::Pool(std::string path, int max_conns, Conn::Mode mode)
    : ConnPool(max_conns, [this, path = std::move(path), mode] {
        auto conn = std::make_unique<Conn>(path, mode);
        // It holds the database's lock for good; a second connection would only wait.
        if (conn->exclusive()) limit(1);
        return conn;
      }) {}

void GroupCommit::run(const std::function<bool(Conn&)>& work) {
  Job job{&work, nullptr, false};
  std::unique_lock<std::mutex> lock(mu_);
  queue_.push_back(&job);
  cv_.wait(lock, [&] { return job.done || !leading_; });
  if (!job.done) {
    // No group is being committed: this writer commits every write waiting, its own among them.
    leading_ = true;
    std::vector<Job*> group;
    group.swap(queue_);
    lock.unlock();
    commit(group);
    lock.lock();
    for (Job* j : group) j->done = true;
    leading_ = false;
    cv_.notify_all();
  }
  lock.unlock();
  if (job.error) std::rethrow_exception(job.error);
}

void GroupCommit::commit(const std::vector<Job*>& group) {
  try {
    auto c = pool_.acquire();
    Tx tx(*c);
    for (Job* j : group) {
      c->exec("SAVEPOINT w");
      bool keep = false;
      try {
        keep = (*j->work)(*c);
      } catch (...) {
        j->error = std::current_exception();
      }
      // A failed statement may have ended the whole transaction (a full disk does); then the
      // savepoint is gone and the group fails below.
      if (keep && !j->error) {
        c->exec("RELEASE w");
      } else {
        c->exec("ROLLBACK TO w");
        c->exec("RELEASE w");
      }
    }
    tx.commit();
  } catch (...) {
    // Nothing of the group was kept; a write that read what an earlier one wrote may have
    // chosen from it, so none of them answers as if it had run alone.
    auto failure = std::current_exception();
    for (Job* j : group)
      if (!j->error) j->error = failure;
  }
}

namespace {

// The index header: 48 bytes written twice, the second copy first; its "isInit" byte is byte 12.
constexpr std::size_t kHeaderBytes = 48;
constexpr std::size_t kMapBytes = 4096;

}  // namespace

WalWatch::WalWatch(const std::string& db_path) {
  int fd = ::open((db_path + "-shm").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && static_cast<std::size_t>(st.st_size) >= kMapBytes) {
    void* m = ::mmap(nullptr, kMapBytes, PROT_READ, MAP_SHARED, fd, 0);
    if (m != MAP_FAILED) map_ = m;
  }
  ::close(fd);
  Mark probe{};
  if (map_ && !read(probe)) {
    ::munmap(const_cast<void*>(map_), kMapBytes);
    map_ = nullptr;
  }
}

WalWatch::~WalWatch() {
  if (map_) ::munmap(const_cast<void*>(map_), kMapBytes);
}

bool WalWatch::read(Mark& out) const {
  if (!map_) return false;
  // As SQLite's own readers do: the first copy, a barrier, the second; a writer between them
  // leaves the two unequal.
  const auto* words = static_cast<const volatile std::uint32_t*>(map_);
  Mark again{};
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = words[i];
  std::atomic_thread_fence(std::memory_order_seq_cst);
  for (std::size_t i = 0; i < again.size(); ++i) again[i] = words[kHeaderBytes / 4 + i];
  const auto is_init = static_cast<std::uint8_t>(out[3] & 0xff);
  return out == again && is_init != 0;
}

}  // namespace velmora::sql
