// The PostgreSQL backend of the store, for several service instances on one database. Whatever
// must hold across instances (code tries, one use of a secret, edit conflicts) is decided by the
// database: single statements, row locks, advisory locks; never process memory.
#pragma once

#include <memory>

#include "crypto.h"
#include "store/postgres_db.h"
#include "store/store.h"

namespace velmora {

class PostgresStore final : public Store {
 public:
  /// Connects to `url` (a libpq connection URI) and migrates the schema. `box` seals secrets and
  /// share tokens and must outlive the store. Throws pg::Unavailable when the server cannot be
  /// reached or refuses the credentials, std::runtime_error for a schema newer than this program.
  PostgresStore(const std::string& url, const SecretBox& box, int max_connections = 16, int deadline_ms = 0);
  /// The schema version this program writes.
  static int schema_version();

  // Every member of Store.
#include "store/store_members.inc"

 private:
  void migrate();
  void swap_content(pg::Conn& c, std::int64_t review_id, const NewReview& content);
  void insert_content(pg::Conn& c, std::int64_t review_id, const NewReview& content);

  const SecretBox& box_;
  pg::Pool pool_;
};

}  // namespace velmora
