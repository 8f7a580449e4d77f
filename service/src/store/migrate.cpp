// Copies the SQLite store into an empty PostgreSQL store, table by table in one transaction.
#include "store/migrate.h"

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "config.h"
#include "crypto.h"
#include "store/postgres_db.h"
#include "store/postgres_store.h"
#include "store/sqlite_db.h"
#include "store/sqlite_store.h"

namespace velmora {
namespace {

// Column kinds: i integer, r real, t text, b 0/1 flag; NULL stays NULL.
struct Table {
  const char* name;
  const char* columns;
  const char* kinds;
  /// Rows kept: SQLite may hold rows whose parent is gone (written while its foreign keys were
  /// off); PostgreSQL would refuse them.
  const char* keep;
  bool has_id;
};

// Parents before children. The list counts of `reviews` are left to PostgreSQL's triggers, which
// count the passages and questions as they go in.
const Table kTables[] = {
    {"users", "id, email, username, role, password_hash, created_ms", "itttti", "1", true},
    {"tokens", "hash, user_id, created_ms, expires_ms, revoked", "tiiib", "user_id IN (SELECT id FROM users)", false},
    {"mail_secrets", "id, kind, email, secret_hash, created_ms, expires_ms, failed, used", "itttiiib", "1", true},
    {"reviews",
     "id, owner_id, kind, title, summary, vocab, long_sentences, created_ms, updated_ms, version, incarnation",
     "iitttttiiii", "owner_id IN (SELECT id FROM users)", true},
    {"passages", "id, review_id, position, label, content, meta", "iiittt", "review_id IN (SELECT id FROM reviews)",
     true},
    {"questions",
     "id, review_id, CASE WHEN passage_id IN (SELECT id FROM passages) THEN passage_id END, position, type, "
     "number_label, ordinal, stem, options, answer, analyzed_at, source_start, source_end, analysis, teacher",
     "iiiittrttttiitt", "review_id IN (SELECT id FROM reviews)", true},
    {"shares", "id, review_id, token_hash, token_sealed, created_ms, revoked, with_class", "iittibb",
     "review_id IN (SELECT id FROM reviews)", true},
    {"settings", "key, value", "tt", "1", false},
    {"secrets", "name, sealed", "tt", "1", false},
    {"usage",
     "id, user_id, review_id, provider, model, purpose, prompt_tokens, completion_tokens, total_tokens, latency_ms, "
     "error, created_ms, cache_hit_tokens, reasoning_tokens",
     "iiitttiiiitiii", "1", true},
    {"password_checks", "key, first_ms, count", "tii", "1", false},
    {"budgets", "key, until_ms, used", "tii", "1", false},
};

// The target's column names: the source's list with its expressions named.
std::string target_columns(const Table& t) {
  if (std::string(t.name) == "questions") {
    return "id, review_id, passage_id, position, type, number_label, ordinal, stem, options, answer, analyzed_at, "
           "source_start, source_end, analysis, teacher";
  }
  return t.columns;
}

std::int64_t one_int(sql::Conn& c, const std::string& q) {
  auto s = c.prepare(q.c_str());
  return s.step() ? s.col_int(0) : 0;
}

struct Copied {
  std::string table;
  std::int64_t rows = 0, left_out = 0;
};

}  // namespace

bool migrate_sqlite_to_postgres(const std::filesystem::path& dir, const std::string& url, std::string* report,
                                std::string* err) {
  const std::string target = redact_url(url);
  try {
    if (!crypto_init()) throw std::runtime_error("libsodium failed to start");
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) {
      *err = "--from-sqlite " + dir.string() + " is not a folder";
      return false;
    }
    if (!std::filesystem::is_regular_file(dir / "velmora.db", ec)) {
      *err = "no velmora.db in " + dir.string() + ": --from-sqlite names the service's --data folder";
      return false;
    }
    if (!is_postgres_url(url)) {
      *err = "--database must be a postgresql:// URL";
      return false;
    }
    // Without a key file nothing can be sealed (checked below); the stores still want a box, so
    // they get a throwaway one rather than a new key in the school's folder.
    const bool have_key = std::filesystem::is_regular_file(dir / "secret.key", ec);
    const auto key_file =
        have_key ? dir / "secret.key"
                 : std::filesystem::temp_directory_path() / ("velmora-migrate-" + std::to_string(::getpid()) + ".key");
    auto box = std::make_unique<SecretBox>(key_file);
    struct DropThrowaway {
      bool drop;
      std::filesystem::path file;
      ~DropThrowaway() {
        std::error_code e;
        if (drop) std::filesystem::remove(file, e);
      }
    } drop_throwaway{!have_key, key_file};
    // Brings an older file to the schema this program knows, as a start of the service would.
    { SqliteStore upgrade(dir / "velmora.db", *box, 1); }
    sql::Conn src((dir / "velmora.db").string());
    // One snapshot for every table, so a service still writing to the folder cannot hand over a
    // child row whose parent was read before it existed. Writes after it are not copied.
    sql::ReadTx snapshot(src);

    // Sealed values move as they are; the key that opens them must be there and must open them.
    std::int64_t sealed = one_int(src, "SELECT (SELECT count(*) FROM secrets) + (SELECT count(*) FROM shares)");
    if (sealed > 0) {
      if (!have_key) {
        *err = "no secret.key in " + dir.string() +
               ": the provider keys and share links sealed with it could not be opened";
        return false;
      }
      auto s = src.prepare("SELECT sealed FROM secrets UNION ALL SELECT token_sealed FROM shares");
      while (s.step()) {
        if (!box->open(s.col_text(0))) {
          *err = "the secret.key in " + dir.string() + " does not open the sealed values of its database";
          return false;
        }
      }
    }

    {
      std::unique_ptr<pg::Conn> probe;
      try {
        probe = std::make_unique<pg::Conn>(url);
      } catch (const pg::Unavailable& e) {
        *err = "cannot open the database " + target + ": " + e.what();
        return false;
      }
      // Empty means: no table of ours holds a row, and no table of anything else is there.
      auto tables = probe->query(
          "SELECT tablename FROM pg_catalog.pg_tables WHERE schemaname = current_schema() ORDER BY tablename");
      std::vector<std::string> full, foreign;
      for (int i = 0; i < tables.rows(); ++i) {
        std::string name = tables.text(i, 0);
        bool ours = name == "schema_version" || name == "review_lists" ||
                    std::any_of(std::begin(kTables), std::end(kTables), [&](const Table& t) { return name == t.name; });
        if (!ours) {
          foreign.push_back(name);
          continue;
        }
        if (name == "schema_version") continue;
        std::string q = "SELECT EXISTS(SELECT 1 FROM " + name + ")";  // our own table names
        if (probe->query(q.c_str()).boolean(0, 0)) full.push_back(name);
      }
      auto joined = [](const std::vector<std::string>& v) {
        std::string out;
        for (const auto& n : v) out += (out.empty() ? "" : ", ") + n;
        return out;
      };
      if (!full.empty() || !foreign.empty()) {
        *err = "the database " + target + " is not empty (" +
               (full.empty() ? "tables of something else: " + joined(foreign) : "rows in " + joined(full)) +
               "); migrate only into an empty database";
        return false;
      }
    }

    try {
      PostgresStore schema(url, *box, 1);  // creates the schema
    } catch (const pg::Unavailable& e) {
      *err = "cannot open the database " + target + ": " + e.what();
      return false;
    }

    pg::Conn dst(url);
    pg::Tx tx(dst);
    std::vector<Copied> copied;
    for (const Table& t : kTables) {
      Copied done{t.name};
      const std::string cols = target_columns(t);
      if (static_cast<std::size_t>(std::count(cols.begin(), cols.end(), ',')) + 1 != std::string(t.kinds).size()) {
        throw std::logic_error(std::string("column kinds of ") + t.name + " do not match its columns");
      }
      done.left_out = one_int(src, std::string("SELECT count(*) FROM ") + t.name + " WHERE NOT (" + t.keep + ")");
      const std::size_t n = std::string(t.kinds).size();
      std::string insert = std::string("INSERT INTO ") + t.name + "(" + cols + ") VALUES(";
      for (std::size_t i = 0; i < n; ++i) insert += (i ? ", $" : "$") + std::to_string(i + 1);
      insert += ")";
      std::string select = std::string("SELECT ") + t.columns + " FROM " + t.name + " WHERE " + t.keep +
                           (t.has_id ? " ORDER BY id" : "");
      auto s = src.prepare(select.c_str());
      std::vector<pg::Param> values;
      while (s.step()) {
        values.clear();
        for (std::size_t i = 0; i < n; ++i) {
          int col = static_cast<int>(i);
          if (s.col_null(col)) {
            values.emplace_back(nullptr);
            continue;
          }
          switch (t.kinds[i]) {
            case 'i':
              values.emplace_back(s.col_int(col));
              break;
            case 'r':
              values.emplace_back(s.col_double(col));
              break;
            case 'b':
              values.emplace_back(s.col_int(col) != 0);
              break;
            default:
              values.emplace_back(s.col_text(col));
              break;
          }
        }
        dst.query(insert.c_str(), values);
        ++done.rows;
      }
      if (t.has_id) {
        // Past every id SQLite handed out, deleted rows' included: ids are never given twice.
        std::int64_t top =
            std::max(one_int(src, std::string("SELECT coalesce(max(id), 0) FROM ") + t.name),
                     one_int(src, std::string("SELECT coalesce((SELECT seq FROM sqlite_sequence WHERE name = '") +
                                      t.name + "'), 0)"));
        dst.query("SELECT setval(pg_get_serial_sequence($1, 'id'), $2, false)", {std::string(t.name), top + 1});
      }
      copied.push_back(done);
    }
    tx.commit();

    std::string line = "copied into " + target + ":";
    std::int64_t left_out = 0;
    for (const auto& c : copied) {
      line += " " + std::to_string(c.rows) + " " + c.table + (&c == &copied.back() ? "" : ",");
      left_out += c.left_out;
    }
    if (left_out > 0) line += "; left out " + std::to_string(left_out) + " rows whose parent was gone";
    line += "\n";
    if (have_key) {
      line += "give every instance a copy of " + (dir / "secret.key").string() +
              " (mode 0600) in its --data folder: it opens the provider keys and share links\n";
    }
    *report = line;
    return true;
  } catch (const pg::Unavailable& e) {
    *err = "the database " + target + " went away during the copy, nothing was kept: " + e.what();
  } catch (const std::exception& e) {
    *err = e.what();
  }
  return false;
}

}  // namespace velmora
