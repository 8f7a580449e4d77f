// The SQLite backend of the store: one database file in WAL mode, a small connection pool.
#pragma once

#include <filesystem>
#include <memory>

#include "crypto.h"
#include "store/sqlite_db.h"
#include "store/store.h"

namespace velmora {

class SqliteStore final : public Store {
 public:
  /// Opens (creating and migrating as needed) the database at `path`. `box` seals secrets and
  /// share tokens and must outlive the store. Throws std::runtime_error on failure.
  SqliteStore(const std::filesystem::path& path, const SecretBox& box, int max_connections = 16);
  ~SqliteStore() override;

  // Every member of Store; the SQLite store also answers a session's stamp without waiting.
#include "store/store_members.inc"
  std::optional<SessionStamp> session_stamp_now(const std::string& token_hash, std::int64_t now_ms,
                                                std::int64_t review_id) override;

  /// "ok" when the database passes SQLite's integrity check.
  std::string integrity_check();

 private:
  void migrate();
  void swap_content(sql::Conn& c, std::int64_t review_id, const NewReview& content);
  void insert_content(sql::Conn& c, std::int64_t review_id, const NewReview& content);
  /// One write of a group commit: `body(c, keep)` sets `keep` to keep what it wrote.
  template <class T, class F>
  T write(F&& body) {
    std::optional<T> out;
    group_.run([&](sql::Conn& conn) {
      bool keep = false;
      out.emplace(body(&conn, keep));
      return keep;
    });
    return std::move(*out);
  }

  const SecretBox& box_;
  sql::Pool pool_;
  // Read-only connections that never wait on a lock, for the I/O threads.
  sql::Pool quick_;
  sql::GroupCommit group_{pool_};
  // The quick reads' answers, kept while no commit has been made since they were read.
  struct SessionMemo;
  std::unique_ptr<sql::WalWatch> watch_;
  std::unique_ptr<SessionMemo> memo_;
};

}  // namespace velmora
