// Copies the SQLite store into an empty PostgreSQL store, table by table in one transaction.
#include "store/migrate.h"

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>

#include "config.h"
#include "crypto.h"
#include "store/postgres_db.h"
#include "store/postgres_store.h"
#include "store/sqlite_db.h"
#include "store/sqlite_store.h"

namespace velmora {
namespace {

// How a column's value is read from SQLite and handed to PostgreSQL; NULL stays NULL.
enum class Kind { integer, real, text, flag };

struct Column {
  const char* name;
  Kind kind;
  /// Read in the column's place when not null: an expression of the source's columns.
  const char* source = nullptr;
};

struct Table {
  const char* name;
  std::vector<Column> columns;
  /// Rows kept: SQLite may hold rows whose parent is gone (written while its foreign keys were
  /// off); PostgreSQL would refuse them.
  const char* keep;
  bool has_id;
};

constexpr Kind I = Kind::integer, R = Kind::real, T = Kind::text, B = Kind::flag;

// Parents before children. The list counts of `reviews` are left to PostgreSQL's triggers, which
// count the passages and questions as they go in.
const Table kTables[] = {
    {"users",
     {{"id", I}, {"email", T}, {"username", T}, {"role", T}, {"password_hash", T}, {"created_ms", I}},
     "1",
     true},
    {"tokens",
     {{"hash", T}, {"user_id", I}, {"created_ms", I}, {"expires_ms", I}, {"revoked", B}},
     "user_id IN (SELECT id FROM users)",
     false},
    {"mail_secrets",
     {{"id", I},
      {"kind", T},
      {"email", T},
      {"secret_hash", T},
      {"created_ms", I},
      {"expires_ms", I},
      {"failed", I},
      {"used", B}},
     "1",
     true},
    {"reviews",
     {{"id", I},
      {"owner_id", I},
      {"kind", T},
      {"title", T},
      {"summary", T},
      {"vocab", T},
      {"long_sentences", T},
      {"created_ms", I},
      {"updated_ms", I},
      {"version", I},
      {"incarnation", I}},
     "owner_id IN (SELECT id FROM users)",
     true},
    {"passages",
     {{"id", I}, {"review_id", I}, {"position", I}, {"label", T}, {"content", T}, {"meta", T}},
     "review_id IN (SELECT id FROM reviews)",
     true},
    {"questions",
     {{"id", I},
      {"review_id", I},
      {"passage_id", I, "CASE WHEN passage_id IN (SELECT id FROM passages) THEN passage_id END"},
      {"position", I},
      {"type", T},
      {"number_label", T},
      {"ordinal", R},
      {"stem", T},
      {"options", T},
      {"answer", T},
      {"analyzed_at", T},
      {"source_start", I},
      {"source_end", I},
      {"analysis", T},
      {"teacher", T}},
     "review_id IN (SELECT id FROM reviews)",
     true},
    {"shares",
     {{"id", I},
      {"review_id", I},
      {"token_hash", T},
      {"token_sealed", T},
      {"created_ms", I},
      {"revoked", B},
      {"with_class", B}},
     "review_id IN (SELECT id FROM reviews)",
     true},
    {"settings", {{"key", T}, {"value", T}}, "1", false},
    {"secrets", {{"name", T}, {"sealed", T}}, "1", false},
    {"usage",
     {{"id", I},
      {"user_id", I},
      {"review_id", I},
      {"provider", T},
      {"model", T},
      {"purpose", T},
      {"prompt_tokens", I},
      {"completion_tokens", I},
      {"total_tokens", I},
      {"latency_ms", I},
      {"error", T},
      {"created_ms", I},
      {"cache_hit_tokens", I},
      {"reasoning_tokens", I}},
     "1",
     true},
    {"password_checks", {{"key", T}, {"first_ms", I}, {"count", I}}, "1", false},
    {"budgets", {{"key", T}, {"until_ms", I}, {"used", I}}, "1", false},
};

// A refusal before anything was written, told as it is.
struct Refused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::int64_t one_int(sql::Conn& c, const std::string& q) {
  auto s = c.prepare(q.c_str());
  return s.step() ? s.col_int(0) : 0;
}

std::string joined(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& n : v) out += (out.empty() ? "" : ", ") + n;
  return out;
}

struct Copied {
  std::string table;
  std::int64_t rows = 0, left_out = 0;
};

void check_folder(const std::filesystem::path& dir, const std::string& url) {
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) throw Refused("--from-sqlite " + dir.string() + " is not a folder");
  if (!std::filesystem::is_regular_file(dir / "velmora.db", ec)) {
    throw Refused("no velmora.db in " + dir.string() + ": --from-sqlite names the service's --data folder");
  }
  if (!is_postgres_url(url)) throw Refused("--database must be a postgresql:// URL");
}

// Sealed values move as they are; the key that opens them must be there and must open them.
void check_sealed(sql::Conn& src, const SecretBox& box, bool have_key, const std::filesystem::path& dir) {
  std::int64_t sealed = one_int(src, "SELECT (SELECT count(*) FROM secrets) + (SELECT count(*) FROM shares)");
  if (sealed == 0) return;
  if (!have_key) {
    throw Refused("no secret.key in " + dir.string() +
                  ": the provider keys and share links sealed with it could not be opened");
  }
  auto s = src.prepare("SELECT sealed FROM secrets UNION ALL SELECT token_sealed FROM shares");
  while (s.step()) {
    if (!box.open(s.col_text(0))) {
      throw Refused("the secret.key in " + dir.string() + " does not open the sealed values of its database");
    }
  }
}

// Empty means: no table of ours holds a row, and no table of anything else is there.
void check_empty(const std::string& url, const std::string& target) {
  std::unique_ptr<pg::Conn> probe;
  try {
    probe = std::make_unique<pg::Conn>(url);
  } catch (const pg::Unavailable& e) {
    throw Refused("cannot open the database " + target + ": " + e.what());
  }
  auto tables =
      probe->query("SELECT tablename FROM pg_catalog.pg_tables WHERE schemaname = current_schema() ORDER BY tablename");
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
  if (!full.empty() || !foreign.empty()) {
    throw Refused("the database " + target + " is not empty (" +
                  (full.empty() ? "tables of something else: " + joined(foreign) : "rows in " + joined(full)) +
                  "); migrate only into an empty database");
  }
}

pg::Param value_of(sql::Stmt& s, int col, Kind kind) {
  if (s.col_null(col)) return nullptr;
  switch (kind) {
    case Kind::integer:
      return s.col_int(col);
    case Kind::real:
      return s.col_double(col);
    case Kind::flag:
      return s.col_int(col) != 0;
    case Kind::text:
      break;
  }
  return s.col_text(col);
}

// The rows of `t` that `keep` holds, in id order where there are ids, and the id sequence moved
// past them.
Copied copy_table(sql::Conn& src, pg::Conn& dst, const Table& t) {
  Copied done{t.name};
  done.left_out = one_int(src, std::string("SELECT count(*) FROM ") + t.name + " WHERE NOT (" + t.keep + ")");
  std::string names, sources, slots;
  for (std::size_t i = 0; i < t.columns.size(); ++i) {
    const Column& c = t.columns[i];
    const char* sep = i ? ", " : "";
    // GCC 12 warns falsely (-Wrestrict) on a literal plus a temporary string, so each is appended.
    names.append(sep).append(c.name);
    sources.append(sep).append(c.source ? c.source : c.name);
    slots.append(sep).append("$").append(std::to_string(i + 1));
  }
  std::string insert = std::string("INSERT INTO ") + t.name + "(" + names + ") VALUES(" + slots + ")";
  std::string select = "SELECT " + sources + " FROM " + t.name + " WHERE " + t.keep + (t.has_id ? " ORDER BY id" : "");
  auto s = src.prepare(select.c_str());
  std::vector<pg::Param> values;
  while (s.step()) {
    values.clear();
    for (std::size_t i = 0; i < t.columns.size(); ++i) {
      values.push_back(value_of(s, static_cast<int>(i), t.columns[i].kind));
    }
    dst.query(insert.c_str(), values);
    ++done.rows;
  }
  if (t.has_id) {
    // Past every id SQLite handed out, deleted rows' included: ids are never given twice.
    std::int64_t top =
        std::max(one_int(src, std::string("SELECT coalesce(max(id), 0) FROM ") + t.name),
                 one_int(src, std::string("SELECT coalesce((SELECT seq FROM sqlite_sequence WHERE name = '") + t.name +
                                  "'), 0)"));
    dst.query("SELECT setval(pg_get_serial_sequence($1, 'id'), $2, false)", {std::string(t.name), top + 1});
  }
  return done;
}

std::string report_of(const std::vector<Copied>& copied, const std::string& target, bool have_key,
                      const std::filesystem::path& dir) {
  std::string line = "copied into " + target + ":";
  std::int64_t left_out = 0;
  for (const auto& c : copied) {
    // GCC 12 warns falsely (-Wrestrict) on a literal plus a temporary string, so it is appended instead.
    line.append(" ").append(std::to_string(c.rows)).append(" ").append(c.table);
    if (&c != &copied.back()) line += ',';
    left_out += c.left_out;
  }
  if (left_out > 0) line += "; left out " + std::to_string(left_out) + " rows whose parent was gone";
  line += "\n";
  if (have_key) {
    line += "give every instance a copy of " + (dir / "secret.key").string() +
            " (mode 0600) in its --data folder: it opens the provider keys and share links\n";
  }
  return line;
}

}  // namespace

bool migrate_sqlite_to_postgres(const std::filesystem::path& dir, const std::string& url, std::string* report,
                                std::string* err) {
  const std::string target = redact_url(url);
  try {
    if (!crypto_init()) throw std::runtime_error("libsodium failed to start");
    check_folder(dir, url);
    // Without a key file nothing can be sealed (checked below); the stores still want a box, so
    // they get a throwaway one rather than a new key in the school's folder.
    std::error_code ec;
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
    check_sealed(src, *box, have_key, dir);
    check_empty(url, target);
    try {
      PostgresStore schema(url, *box, 1);  // creates the schema
    } catch (const pg::Unavailable& e) {
      throw Refused("cannot open the database " + target + ": " + e.what());
    }

    pg::Conn dst(url);
    pg::Tx tx(dst);
    std::vector<Copied> copied;
    for (const Table& t : kTables) copied.push_back(copy_table(src, dst, t));
    tx.commit();
    *report = report_of(copied, target, have_key, dir);
    return true;
  } catch (const Refused& e) {
    *err = e.what();
  } catch (const pg::Unavailable& e) {
    *err = "the database " + target + " went away during the copy, nothing was kept: " + e.what();
  } catch (const std::exception& e) {
    *err = e.what();
  }
  return false;
}

}  // namespace velmora
