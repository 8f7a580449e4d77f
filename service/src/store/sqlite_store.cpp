// Accounts, sessions, mail secrets, settings, secrets and usage of the SQLite store.
#include "store/sqlite_store.h"

#include <mutex>

#include "store/rows.h"

#include <sqlite3.h>

namespace velmora {
namespace {

// Each step moves the schema from version i to i + 1; released steps are never edited.
const char* const kMigrations[] = {
    R"(
CREATE TABLE users(
  id INTEGER PRIMARY KEY,
  email TEXT NOT NULL UNIQUE,
  username TEXT NOT NULL DEFAULT '',
  role TEXT NOT NULL DEFAULT 'teacher',
  password_hash TEXT NOT NULL DEFAULT '',
  created_ms INTEGER NOT NULL);
CREATE UNIQUE INDEX users_username ON users(username COLLATE NOCASE) WHERE username <> '';
CREATE TABLE tokens(
  hash TEXT PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  created_ms INTEGER NOT NULL,
  expires_ms INTEGER NOT NULL,
  revoked INTEGER NOT NULL DEFAULT 0);
CREATE INDEX tokens_user ON tokens(user_id);
CREATE TABLE mail_secrets(
  id INTEGER PRIMARY KEY,
  kind TEXT NOT NULL,
  email TEXT NOT NULL,
  secret_hash TEXT NOT NULL,
  created_ms INTEGER NOT NULL,
  expires_ms INTEGER NOT NULL,
  failed INTEGER NOT NULL DEFAULT 0,
  used INTEGER NOT NULL DEFAULT 0);
CREATE INDEX mail_secrets_email ON mail_secrets(kind, email, id);
CREATE TABLE reviews(
  id INTEGER PRIMARY KEY,
  owner_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  kind TEXT NOT NULL,
  title TEXT NOT NULL,
  summary TEXT NOT NULL DEFAULT '',
  vocab TEXT,
  long_sentences TEXT,
  created_ms INTEGER NOT NULL,
  updated_ms INTEGER NOT NULL);
CREATE INDEX reviews_owner ON reviews(owner_id, updated_ms DESC, id DESC);
CREATE TABLE passages(
  id INTEGER PRIMARY KEY,
  review_id INTEGER NOT NULL REFERENCES reviews(id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  label TEXT NOT NULL DEFAULT '',
  content TEXT NOT NULL,
  meta TEXT);
CREATE INDEX passages_review ON passages(review_id, position);
CREATE TABLE questions(
  id INTEGER PRIMARY KEY,
  review_id INTEGER NOT NULL REFERENCES reviews(id) ON DELETE CASCADE,
  passage_id INTEGER REFERENCES passages(id) ON DELETE SET NULL,
  position INTEGER NOT NULL,
  type TEXT NOT NULL,
  number_label TEXT NOT NULL DEFAULT '',
  ordinal REAL NOT NULL DEFAULT 0,
  stem TEXT NOT NULL DEFAULT '',
  options TEXT NOT NULL DEFAULT '[]',
  answer TEXT NOT NULL DEFAULT '',
  analyzed_at TEXT NOT NULL DEFAULT '',
  source_start INTEGER,
  source_end INTEGER,
  analysis TEXT);
CREATE INDEX questions_review ON questions(review_id, position);
CREATE TABLE shares(
  id INTEGER PRIMARY KEY,
  review_id INTEGER NOT NULL REFERENCES reviews(id) ON DELETE CASCADE,
  token_hash TEXT NOT NULL UNIQUE,
  token_sealed TEXT NOT NULL,
  created_ms INTEGER NOT NULL,
  revoked INTEGER NOT NULL DEFAULT 0);
CREATE INDEX shares_review ON shares(review_id);
CREATE TABLE settings(key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE secrets(name TEXT PRIMARY KEY, sealed TEXT NOT NULL);
CREATE TABLE usage(
  id INTEGER PRIMARY KEY,
  user_id INTEGER,
  review_id INTEGER,
  provider TEXT NOT NULL,
  model TEXT NOT NULL,
  purpose TEXT NOT NULL DEFAULT '',
  prompt_tokens INTEGER NOT NULL DEFAULT 0,
  completion_tokens INTEGER NOT NULL DEFAULT 0,
  total_tokens INTEGER NOT NULL DEFAULT 0,
  latency_ms INTEGER NOT NULL DEFAULT 0,
  error TEXT NOT NULL DEFAULT '',
  created_ms INTEGER NOT NULL);
CREATE INDEX usage_time ON usage(created_ms);
)",
    "ALTER TABLE reviews ADD COLUMN version INTEGER NOT NULL DEFAULT 0;",
    // Ids that reach the client are never handed out twice (a plain rowid reuses the largest
    // after a delete, and a new review then took over a deleted one's id). Each review also gets
    // a random incarnation, so anything filed under a review's id can tell two lives apart.
    // Rebuilt tables keep their rows and ids; foreign keys are off while this runs.
    R"(
CREATE TABLE users_rebuilt(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  email TEXT NOT NULL UNIQUE,
  username TEXT NOT NULL DEFAULT '',
  role TEXT NOT NULL DEFAULT 'teacher',
  password_hash TEXT NOT NULL DEFAULT '',
  created_ms INTEGER NOT NULL);
INSERT INTO users_rebuilt(id, email, username, role, password_hash, created_ms)
  SELECT id, email, username, role, password_hash, created_ms FROM users;
DROP TABLE users;
ALTER TABLE users_rebuilt RENAME TO users;
CREATE UNIQUE INDEX users_username ON users(username COLLATE NOCASE) WHERE username <> '';

CREATE TABLE reviews_rebuilt(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  owner_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  kind TEXT NOT NULL,
  title TEXT NOT NULL,
  summary TEXT NOT NULL DEFAULT '',
  vocab TEXT,
  long_sentences TEXT,
  created_ms INTEGER NOT NULL,
  updated_ms INTEGER NOT NULL,
  version INTEGER NOT NULL DEFAULT 0,
  incarnation INTEGER NOT NULL DEFAULT (random()));
INSERT INTO reviews_rebuilt(id, owner_id, kind, title, summary, vocab, long_sentences, created_ms, updated_ms, version)
  SELECT id, owner_id, kind, title, summary, vocab, long_sentences, created_ms, updated_ms, version FROM reviews;
DROP TABLE reviews;
ALTER TABLE reviews_rebuilt RENAME TO reviews;
CREATE INDEX reviews_owner ON reviews(owner_id, updated_ms DESC, id DESC);

CREATE TABLE passages_rebuilt(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  review_id INTEGER NOT NULL REFERENCES reviews(id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  label TEXT NOT NULL DEFAULT '',
  content TEXT NOT NULL,
  meta TEXT);
INSERT INTO passages_rebuilt(id, review_id, position, label, content, meta)
  SELECT id, review_id, position, label, content, meta FROM passages;
DROP TABLE passages;
ALTER TABLE passages_rebuilt RENAME TO passages;
CREATE INDEX passages_review ON passages(review_id, position);

CREATE TABLE questions_rebuilt(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  review_id INTEGER NOT NULL REFERENCES reviews(id) ON DELETE CASCADE,
  passage_id INTEGER REFERENCES passages(id) ON DELETE SET NULL,
  position INTEGER NOT NULL,
  type TEXT NOT NULL,
  number_label TEXT NOT NULL DEFAULT '',
  ordinal REAL NOT NULL DEFAULT 0,
  stem TEXT NOT NULL DEFAULT '',
  options TEXT NOT NULL DEFAULT '[]',
  answer TEXT NOT NULL DEFAULT '',
  analyzed_at TEXT NOT NULL DEFAULT '',
  source_start INTEGER,
  source_end INTEGER,
  analysis TEXT);
INSERT INTO questions_rebuilt(id, review_id, passage_id, position, type, number_label, ordinal, stem, options, answer,
                              analyzed_at, source_start, source_end, analysis)
  SELECT id, review_id, passage_id, position, type, number_label, ordinal, stem, options, answer,
         analyzed_at, source_start, source_end, analysis FROM questions;
DROP TABLE questions;
ALTER TABLE questions_rebuilt RENAME TO questions;
CREATE INDEX questions_review ON questions(review_id, position);

CREATE TABLE shares_rebuilt(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  review_id INTEGER NOT NULL REFERENCES reviews(id) ON DELETE CASCADE,
  token_hash TEXT NOT NULL UNIQUE,
  token_sealed TEXT NOT NULL,
  created_ms INTEGER NOT NULL,
  revoked INTEGER NOT NULL DEFAULT 0);
INSERT INTO shares_rebuilt(id, review_id, token_hash, token_sealed, created_ms, revoked)
  SELECT id, review_id, token_hash, token_sealed, created_ms, revoked FROM shares;
DROP TABLE shares;
ALTER TABLE shares_rebuilt RENAME TO shares;
CREATE INDEX shares_review ON shares(review_id);
)",
    // One step for both columns: its place in this list is the database's user_version.
    R"(
ALTER TABLE usage ADD COLUMN cache_hit_tokens INTEGER NOT NULL DEFAULT 0;
ALTER TABLE usage ADD COLUMN reasoning_tokens INTEGER NOT NULL DEFAULT 0;
)",
    // The review list reads stored counts instead of counting every review's rows, and each
    // teacher's list has a version that every change of one of their reviews raises, so a built
    // list can be kept until then. Triggers keep both, whatever statement writes the rows; a
    // later rebuild of reviews, passages or questions must create them again.
    R"(
ALTER TABLE reviews ADD COLUMN passage_count INTEGER NOT NULL DEFAULT 0;
ALTER TABLE reviews ADD COLUMN question_count INTEGER NOT NULL DEFAULT 0;
UPDATE reviews SET
  passage_count = (SELECT count(*) FROM passages p WHERE p.review_id = reviews.id),
  question_count = (SELECT count(*) FROM questions q WHERE q.review_id = reviews.id);
CREATE TABLE review_lists(owner_id INTEGER PRIMARY KEY, version INTEGER NOT NULL DEFAULT 0);
CREATE TRIGGER passages_counted AFTER INSERT ON passages BEGIN
  UPDATE reviews SET passage_count = passage_count + 1 WHERE id = NEW.review_id;
END;
CREATE TRIGGER passages_uncounted AFTER DELETE ON passages BEGIN
  UPDATE reviews SET passage_count = passage_count - 1 WHERE id = OLD.review_id;
END;
CREATE TRIGGER passages_moved AFTER UPDATE OF review_id ON passages BEGIN
  UPDATE reviews SET passage_count = passage_count - 1 WHERE id = OLD.review_id;
  UPDATE reviews SET passage_count = passage_count + 1 WHERE id = NEW.review_id;
END;
CREATE TRIGGER questions_counted AFTER INSERT ON questions BEGIN
  UPDATE reviews SET question_count = question_count + 1 WHERE id = NEW.review_id;
END;
CREATE TRIGGER questions_uncounted AFTER DELETE ON questions BEGIN
  UPDATE reviews SET question_count = question_count - 1 WHERE id = OLD.review_id;
END;
CREATE TRIGGER questions_moved AFTER UPDATE OF review_id ON questions BEGIN
  UPDATE reviews SET question_count = question_count - 1 WHERE id = OLD.review_id;
  UPDATE reviews SET question_count = question_count + 1 WHERE id = NEW.review_id;
END;
CREATE TRIGGER reviews_listed AFTER INSERT ON reviews BEGIN
  INSERT INTO review_lists(owner_id, version) VALUES(NEW.owner_id, 1)
    ON CONFLICT(owner_id) DO UPDATE SET version = version + 1;
END;
CREATE TRIGGER reviews_unlisted AFTER DELETE ON reviews BEGIN
  INSERT INTO review_lists(owner_id, version) VALUES(OLD.owner_id, 1)
    ON CONFLICT(owner_id) DO UPDATE SET version = version + 1;
END;
CREATE TRIGGER reviews_relisted AFTER UPDATE ON reviews BEGIN
  INSERT INTO review_lists(owner_id, version) VALUES(NEW.owner_id, 1)
    ON CONFLICT(owner_id) DO UPDATE SET version = version + 1;
  INSERT INTO review_lists(owner_id, version) SELECT OLD.owner_id, 1 WHERE OLD.owner_id <> NEW.owner_id
    ON CONFLICT(owner_id) DO UPDATE SET version = version + 1;
END;
)",
    // The teacher's own additions to a question: note, class results, the mark of an edit.
    "ALTER TABLE questions ADD COLUMN teacher TEXT;",
    // Wrong passwords are counted here rather than in the process, and a review has at most one
    // live share link (the newest was the one handed out).
    R"(
CREATE TABLE password_checks(key TEXT PRIMARY KEY, first_ms INTEGER NOT NULL, count INTEGER NOT NULL);
CREATE INDEX password_checks_time ON password_checks(first_ms);
UPDATE shares SET revoked = 1 WHERE revoked = 0 AND id NOT IN (SELECT max(id) FROM shares WHERE revoked = 0 GROUP BY review_id);
CREATE UNIQUE INDEX shares_live ON shares(review_id) WHERE revoked = 0;
)",
    // What each review takes, for the quota per account: the bytes of its text and of its parts,
    // kept by triggers like the list counts (a later rebuild of these tables must create them again).
    R"(
ALTER TABLE reviews ADD COLUMN bytes INTEGER NOT NULL DEFAULT 0;
UPDATE reviews SET bytes = ifnull(length(CAST(reviews.title AS BLOB)), 0)
    + ifnull(length(CAST(reviews.summary AS BLOB)), 0) + ifnull(length(CAST(reviews.vocab AS BLOB)), 0)
    + ifnull(length(CAST(reviews.long_sentences AS BLOB)), 0)
  + ifnull((SELECT sum(ifnull(length(CAST(p.label AS BLOB)), 0) + ifnull(length(CAST(p.content AS BLOB)), 0)
      + ifnull(length(CAST(p.meta AS BLOB)), 0)) FROM passages p WHERE p.review_id = reviews.id), 0)
  + ifnull((SELECT sum(ifnull(length(CAST(q.type AS BLOB)), 0)
      + ifnull(length(CAST(q.number_label AS BLOB)), 0) + ifnull(length(CAST(q.stem AS BLOB)), 0)
      + ifnull(length(CAST(q.options AS BLOB)), 0) + ifnull(length(CAST(q.answer AS BLOB)), 0)
      + ifnull(length(CAST(q.analysis AS BLOB)), 0)
      + ifnull(length(CAST(q.teacher AS BLOB)), 0)) FROM questions q WHERE q.review_id = reviews.id), 0);
CREATE TRIGGER reviews_weighed AFTER INSERT ON reviews BEGIN
  UPDATE reviews SET bytes = bytes + ifnull(length(CAST(NEW.title AS BLOB)), 0)
      + ifnull(length(CAST(NEW.summary AS BLOB)), 0) + ifnull(length(CAST(NEW.vocab AS BLOB)), 0)
      + ifnull(length(CAST(NEW.long_sentences AS BLOB)), 0) WHERE id = NEW.id;
END;
CREATE TRIGGER reviews_reweighed AFTER UPDATE OF title, summary, vocab, long_sentences ON reviews BEGIN
  UPDATE reviews SET bytes = bytes + (ifnull(length(CAST(NEW.title AS BLOB)), 0)
      + ifnull(length(CAST(NEW.summary AS BLOB)), 0) + ifnull(length(CAST(NEW.vocab AS BLOB)), 0)
      + ifnull(length(CAST(NEW.long_sentences AS BLOB)), 0)) - (ifnull(length(CAST(OLD.title AS BLOB)), 0)
      + ifnull(length(CAST(OLD.summary AS BLOB)), 0) + ifnull(length(CAST(OLD.vocab AS BLOB)), 0)
      + ifnull(length(CAST(OLD.long_sentences AS BLOB)), 0)) WHERE id = NEW.id;
END;
CREATE TRIGGER passages_weighed AFTER INSERT ON passages BEGIN
  UPDATE reviews SET bytes = bytes + ifnull(length(CAST(NEW.label AS BLOB)), 0)
      + ifnull(length(CAST(NEW.content AS BLOB)), 0)
      + ifnull(length(CAST(NEW.meta AS BLOB)), 0) WHERE id = NEW.review_id;
END;
CREATE TRIGGER passages_unweighed AFTER DELETE ON passages BEGIN
  UPDATE reviews SET bytes = bytes - (ifnull(length(CAST(OLD.label AS BLOB)), 0)
      + ifnull(length(CAST(OLD.content AS BLOB)), 0)
      + ifnull(length(CAST(OLD.meta AS BLOB)), 0)) WHERE id = OLD.review_id;
END;
CREATE TRIGGER passages_reweighed AFTER UPDATE OF review_id, label, content, meta ON passages BEGIN
  UPDATE reviews SET bytes = bytes - (ifnull(length(CAST(OLD.label AS BLOB)), 0)
      + ifnull(length(CAST(OLD.content AS BLOB)), 0)
      + ifnull(length(CAST(OLD.meta AS BLOB)), 0)) WHERE id = OLD.review_id;
  UPDATE reviews SET bytes = bytes + ifnull(length(CAST(NEW.label AS BLOB)), 0)
      + ifnull(length(CAST(NEW.content AS BLOB)), 0)
      + ifnull(length(CAST(NEW.meta AS BLOB)), 0) WHERE id = NEW.review_id;
END;
CREATE TRIGGER questions_weighed AFTER INSERT ON questions BEGIN
  UPDATE reviews SET bytes = bytes + ifnull(length(CAST(NEW.type AS BLOB)), 0)
      + ifnull(length(CAST(NEW.number_label AS BLOB)), 0) + ifnull(length(CAST(NEW.stem AS BLOB)), 0)
      + ifnull(length(CAST(NEW.options AS BLOB)), 0) + ifnull(length(CAST(NEW.answer AS BLOB)), 0)
      + ifnull(length(CAST(NEW.analysis AS BLOB)), 0)
      + ifnull(length(CAST(NEW.teacher AS BLOB)), 0) WHERE id = NEW.review_id;
END;
CREATE TRIGGER questions_unweighed AFTER DELETE ON questions BEGIN
  UPDATE reviews SET bytes = bytes - (ifnull(length(CAST(OLD.type AS BLOB)), 0)
      + ifnull(length(CAST(OLD.number_label AS BLOB)), 0) + ifnull(length(CAST(OLD.stem AS BLOB)), 0)
      + ifnull(length(CAST(OLD.options AS BLOB)), 0) + ifnull(length(CAST(OLD.answer AS BLOB)), 0)
      + ifnull(length(CAST(OLD.analysis AS BLOB)), 0)
      + ifnull(length(CAST(OLD.teacher AS BLOB)), 0)) WHERE id = OLD.review_id;
END;
CREATE TRIGGER questions_reweighed AFTER UPDATE OF review_id, type, number_label, stem, options, answer, analysis, teacher
ON questions BEGIN
  UPDATE reviews SET bytes = bytes - (ifnull(length(CAST(OLD.type AS BLOB)), 0)
      + ifnull(length(CAST(OLD.number_label AS BLOB)), 0) + ifnull(length(CAST(OLD.stem AS BLOB)), 0)
      + ifnull(length(CAST(OLD.options AS BLOB)), 0) + ifnull(length(CAST(OLD.answer AS BLOB)), 0)
      + ifnull(length(CAST(OLD.analysis AS BLOB)), 0)
      + ifnull(length(CAST(OLD.teacher AS BLOB)), 0)) WHERE id = OLD.review_id;
  UPDATE reviews SET bytes = bytes + ifnull(length(CAST(NEW.type AS BLOB)), 0)
      + ifnull(length(CAST(NEW.number_label AS BLOB)), 0) + ifnull(length(CAST(NEW.stem AS BLOB)), 0)
      + ifnull(length(CAST(NEW.options AS BLOB)), 0) + ifnull(length(CAST(NEW.answer AS BLOB)), 0)
      + ifnull(length(CAST(NEW.analysis AS BLOB)), 0)
      + ifnull(length(CAST(NEW.teacher AS BLOB)), 0) WHERE id = NEW.review_id;
END;
)",
    // Sign-in work each client address and account may cause per window (mails, code and
    // password checks), counted here so that every instance spends from one budget.
    R"(
CREATE TABLE budgets(key TEXT PRIMARY KEY, until_ms INTEGER NOT NULL, used INTEGER NOT NULL);
CREATE INDEX budgets_until ON budgets(until_ms);
)",
    // A link carries the class's results and the teacher's notes only when made to; links made
    // before could not say so and carry neither. A review may have one live link of each kind.
    R"(
ALTER TABLE shares ADD COLUMN with_class INTEGER NOT NULL DEFAULT 0;
DROP INDEX shares_live;
CREATE UNIQUE INDEX shares_live ON shares(review_id, with_class) WHERE revoked = 0;
)",
    // The bytes a teacher's reviews take, kept beside her list version as each review's bytes
    // change, so a growing write reads the quota's total instead of summing the whole library.
    R"(
ALTER TABLE review_lists ADD COLUMN bytes INTEGER NOT NULL DEFAULT 0;
INSERT INTO review_lists(owner_id, version, bytes) SELECT owner_id, 0, sum(bytes) FROM reviews WHERE true GROUP BY owner_id
  ON CONFLICT(owner_id) DO UPDATE SET bytes = excluded.bytes;
CREATE TRIGGER reviews_totalled AFTER INSERT ON reviews BEGIN
  INSERT INTO review_lists(owner_id, version, bytes) VALUES(NEW.owner_id, 0, NEW.bytes)
    ON CONFLICT(owner_id) DO UPDATE SET bytes = bytes + excluded.bytes;
END;
CREATE TRIGGER reviews_untotalled AFTER DELETE ON reviews BEGIN
  INSERT INTO review_lists(owner_id, version, bytes) VALUES(OLD.owner_id, 0, -OLD.bytes)
    ON CONFLICT(owner_id) DO UPDATE SET bytes = bytes + excluded.bytes;
END;
CREATE TRIGGER reviews_retotalled AFTER UPDATE OF owner_id, bytes ON reviews BEGIN
  INSERT INTO review_lists(owner_id, version, bytes) VALUES(OLD.owner_id, 0, -OLD.bytes)
    ON CONFLICT(owner_id) DO UPDATE SET bytes = bytes + excluded.bytes;
  INSERT INTO review_lists(owner_id, version, bytes) VALUES(NEW.owner_id, 0, NEW.bytes)
    ON CONFLICT(owner_id) DO UPDATE SET bytes = bytes + excluded.bytes;
END;
)",
};

// The lookup texts are built once, when the program loads, and prepared anew by each call. The
// placeholders in each condition are bound from 1 in the order they appear.
const std::string kUserById = rows::users_where("id = ?");
// The column has no NOCASE collation, so the address must match in exact letter case; two
// spellings of one address would be two accounts.
const std::string kUserByEmail = rows::users_where("email = ?");
// The extra test on the empty name repeats the condition of the partial index users_username,
// which SQLite needs to see before it will use that index. NOCASE folds ASCII letters only, so
// Mira and mira are one name.
const std::string kUserByName = rows::users_where("username = ? COLLATE NOCASE AND username <> ''");
// With no live token the subquery yields NULL, and id = NULL matches no row, so unknown, revoked
// and expired tokens all end in an empty result. A token is already dead in the millisecond that
// equals its expires_ms.
const std::string kUserByToken =
    rows::users_where("id = (SELECT user_id FROM tokens WHERE hash = ? AND revoked = 0 AND expires_ms > ?)");

// Newest means highest id, not latest created_ms. The index on kind, email and id finds it without
// a sort.
const std::string kLatestMailSecret =
    rows::select(rows::kMailSecretColumns, "FROM mail_secrets WHERE kind = ? AND email = ? ORDER BY id DESC LIMIT 1");
// The thirteen placeholders must match the number of names in kUsageColumns, and rows::put_usage
// must hand over its values in that same order. A new usage column means changing all of these
// together.
const std::string kInsertUsage =
    std::string("INSERT INTO usage(") + rows::kUsageColumns + ") VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
// Rows written in the same millisecond are ordered by id, so the newest-first order is the same on
// every read.
const std::string kUsageSince =
    rows::select(rows::kUsageColumns, "FROM usage WHERE created_ms >= ? ORDER BY created_ms DESC, id DESC");

}  // namespace

// Both pools work on the same file: pool_ serves the ordinary calls, while quick_, with up to four
// connections, serves only session_stamp_now. The schema is brought up to date before the
// constructor returns, so no other method meets an older one. A failed migration throws out of
// here and no store comes into being.
SqliteStore::SqliteStore(const std::filesystem::path& path, const SecretBox& box, int max_connections)
    : box_(box), pool_(path.string(), max_connections), quick_(path.string(), 4, sql::Conn::Mode::quick) {
  // This must come before the exclusive() test below, which asks about the connection that
  // migrate() has used and given back.
  migrate();
  // The connection migrate() used stays open in the pool, so the index it made stays: unless the
  // file was opened alone for want of disk room, when the index lives in that connection's memory.
  bool exclusive = pool_.acquire()->exclusive();
  // With an exclusive connection watch_ stays null. session_stamp_now then never has a mark, so it
  // neither reads nor fills the memo; the memo is still created because that method uses it
  // without a test.
  if (!exclusive) watch_ = std::make_unique<sql::WalWatch>(path.string());
  memo_ = std::make_unique<SessionMemo>();
}

SqliteStore::~SqliteStore() = default;

// Runs the steps between the file's user_version and the length of kMigrations in one transaction.
// A new file has version 0 and runs every step; with eleven steps in the list, a file at version 9
// runs kMigrations[9] and kMigrations[10] and is then marked 11. Any exception leaves the file at
// its old version.
void SqliteStore::migrate() {
  auto c = pool_.acquire();
  // A table is rebuilt by copy, drop and rename; with foreign keys on, the drop would cascade
  // into the child rows. The pragma is ignored inside a transaction, so it goes first.
  c->exec("PRAGMA foreign_keys=OFF");
  struct KeysBackOn {
    sql::Conn& c;
    ~KeysBackOn() {
      // The destructor may run while another exception is on its way out, and a second one would
      // end the process, so errors are swallowed here.
      try {
        c.exec("PRAGMA foreign_keys=ON");
      } catch (...) {
      }
    }
  } keys_back_on{*c};
  // The transaction opens before the version is read. If two processes start together, the second
  // waits for the write lock, then reads the version the first has written and finds nothing left
  // to do.
  sql::Tx tx(*c);
  std::int64_t version = 0;
  {
    // The inner block closes this statement before the steps run. SQLite refuses to drop a table
    // while a read on the same connection is unfinished.
    auto s = c->prepare("PRAGMA user_version");
    if (s.step()) version = s.col_int(0);
  }
  // The list's length is the schema version, so steps may only be appended. Removing or reordering
  // one would make the stored numbers of existing files point at the wrong steps.
  const std::int64_t target = static_cast<std::int64_t>(std::size(kMigrations));
  // A higher number means tables this program does not know, so it stops before touching anything.
  if (version > target) throw std::runtime_error("the database was written by a newer velmora-service");
  // Nothing has been written yet, so leaving without a commit loses nothing, and a current file is
  // spared the foreign key scan below.
  if (version == target) return;
  // All steps or none: a step that leaves a row without its parent rolls everything back. Rows
  // that had none before are the old data's own and do not stop the service.
  auto orphans = [&] {
    // This check reports one row per broken reference and works even while enforcement is off,
    // which is what makes it usable here.
    auto s = c->prepare("PRAGMA foreign_key_check");
    std::int64_t n = 0;
    while (s.step()) ++n;
    return n;
  };
  // Only the count is compared: with 2 orphans before, 2 afterwards pass and 3 throw. It has to be
  // taken before the first step, or orphans a step creates would pass for old ones.
  const std::int64_t orphans_before = orphans();
  // Step v leads from version v to v + 1, so the stored version is also the index of the first
  // step still to run.
  for (std::int64_t v = version; v < target; ++v) c->exec(kMigrations[v]);
  if (orphans() > orphans_before)
    throw std::runtime_error("the database upgrade would leave rows without their parent");
  // PRAGMA takes no bound parameters; the value is our own constant.
  std::string set = "PRAGMA user_version=" + std::to_string(target);
  // user_version lives in the database header and belongs to the transaction, so the new schema
  // and its number are committed together. A crash before the commit leaves the old pair.
  c->exec(set.c_str());
  tx.commit();
}

// Returns the first line of SQLite's report, which is "ok" for a sound file and otherwise the
// first problem found. The check reads the whole database, so it takes longer as the file grows
// and holds one pooled connection meanwhile.
std::string SqliteStore::integrity_check() {
  auto c = pool_.acquire();
  auto s = c->prepare("PRAGMA integrity_check");
  return s.step() ? s.col_text(0) : "no answer";
}

// The user lookups share one pattern: take a connection, bind, step once, and turn the row into a
// User. No row gives nullopt; ids and the looked-up columns are unique, so a second row cannot
// occur.
std::optional<User> SqliteStore::user_by_id(std::int64_t id) {
  auto c = pool_.acquire();
  auto s = c->prepare(kUserById.c_str());
  s.bind(1, id);
  if (!s.step()) return std::nullopt;
  return rows::user(s.row());
}

// The caller must pass the address in the same form as it was stored, since the comparison is
// exact.
std::optional<User> SqliteStore::user_by_email(const std::string& email) {
  auto c = pool_.acquire();
  auto s = c->prepare(kUserByEmail.c_str());
  s.bind(1, email);
  if (!s.step()) return std::nullopt;
  return rows::user(s.row());
}

std::optional<User> SqliteStore::user_by_username(const std::string& username) {
  // An empty name is the mark of an account without one, and many accounts may share it, so it
  // never identifies a user.
  if (username.empty()) return std::nullopt;
  auto c = pool_.acquire();
  auto s = c->prepare(kUserByName.c_str());
  s.bind(1, username);
  if (!s.step()) return std::nullopt;
  return rows::user(s.row());
}

// Finds or creates the account for an address and returns the row as stored. The created pointer
// is written without a test and must not be null. It tells whether this call made the account,
// even when two calls for one address race, because the unique email lets just one insert through.
User SqliteStore::create_or_get_user(const std::string& email, const std::string& role, std::int64_t now_ms,
                                     bool* created) {
  auto c = pool_.acquire();
  sql::Tx tx(*c);
  // OR IGNORE leaves an existing account as it is, role included. The change count must be read
  // right after this statement; the update below would overwrite it and make an old account look
  // new.
  c->prepare("INSERT OR IGNORE INTO users(email, role, created_ms) VALUES(?, ?, ?)")
      .bind(1, email)
      .bind(2, role)
      .bind(3, now_ms)
      .run();
  *created = c->changes() > 0;
  // The role is only ever raised here. An existing teacher who arrives with the role admin becomes
  // one, while an existing admin who arrives as teacher stays admin.
  if (role == "admin") c->prepare("UPDATE users SET role = 'admin' WHERE email = ?").bind(1, email).run();
  // Read back rather than put together from the arguments, because an existing account has its own
  // id, name, role and password hash.
  auto s = c->prepare(kUserByEmail.c_str());
  s.bind(1, email);
  if (!s.step()) c->fail("user vanished");
  User u = rows::user(s.row());
  tx.commit();
  return u;
}

// Returns false both when another account holds the name and when no user has this id. An empty
// name is accepted and clears the current one, since the taken test leaves empty names out.
bool SqliteStore::set_username(std::int64_t user_id, const std::string& username) {
  auto c = pool_.acquire();
  // Check and write in one statement: no other writer can take the name between them. The unique
  // index answers for anything this misses.
  try {
    // The last condition excludes the user's own row, so someone called mira can change the
    // spelling to Mira although both are equal under NOCASE.
    c->prepare(
         "UPDATE users SET username = ? WHERE id = ? AND NOT EXISTS "
         "(SELECT 1 FROM users WHERE username = ? COLLATE NOCASE AND username <> '' AND id <> ?)")
        .bind(1, username)
        .bind(2, user_id)
        .bind(3, username)
        .bind(4, user_id)
        .run();
  } catch (const std::runtime_error&) {
    // A breach of the unique index means the name is taken and gets the same answer as the NOT
    // EXISTS test. Other failures, such as a busy database, are passed on so that they are not
    // mistaken for a taken name.
    if (sqlite3_extended_errcode(c->raw()) == SQLITE_CONSTRAINT_UNIQUE) return false;
    throw;
  }
  // SQLite counts a matched row even if its value stays the same, so setting the current name
  // again returns true.
  return c->changes() > 0;
}

// Stores the hash as given and does nothing for an unknown id. Sessions are left running; ending
// them is up to revoke_user_tokens or revoke_other_tokens.
void SqliteStore::set_password_hash(std::int64_t user_id, const std::string& hash) {
  auto c = pool_.acquire();
  c->prepare("UPDATE users SET password_hash = ? WHERE id = ?").bind(1, hash).bind(2, user_id).run();
}

// Unlike create_or_get_user this can also lower a role. The result says whether the address has an
// account, not whether the role was different before.
bool SqliteStore::set_role(const std::string& email, const std::string& role) {
  auto c = pool_.acquire();
  c->prepare("UPDATE users SET role = ? WHERE email = ?").bind(1, role).bind(2, email).run();
  return c->changes() > 0;
}

// Adds a session and clears out expired ones of all users on the way, so the table needs no
// separate cleaning job. A hash that already exists breaks the primary key and throws, which
// undoes the cleaning too.
void SqliteStore::insert_token(std::int64_t user_id, const std::string& token_hash, std::int64_t now_ms,
                               std::int64_t expires_ms) {
  auto c = pool_.acquire();
  sql::Tx tx(*c);
  // The test is the exact opposite of the one the lookups use, so no token that still works is
  // deleted. Revoked tokens stay until their own expiry.
  c->prepare("DELETE FROM tokens WHERE expires_ms <= ?").bind(1, now_ms).run();
  c->prepare("INSERT INTO tokens(hash, user_id, created_ms, expires_ms) VALUES(?, ?, ?, ?)")
      .bind(1, token_hash)
      .bind(2, user_id)
      .bind(3, now_ms)
      .bind(4, expires_ms)
      .run();
  tx.commit();
}

// The caller cannot tell from nullopt whether the token was unknown, revoked or expired.
std::optional<User> SqliteStore::user_by_token(const std::string& token_hash, std::int64_t now_ms) {
  auto c = pool_.acquire();
  auto s = c->prepare(kUserByToken.c_str());
  s.bind(1, token_hash).bind(2, now_ms);
  if (!s.step()) return std::nullopt;
  return rows::user(s.row());
}

namespace {

// Shared by the quick and the ordinary path, so both judge a session by the same conditions. It
// returns nullopt only when there is no live token; a review that does not exist still gives a
// stamp.
std::optional<SessionStamp> read_session_stamp(sql::Conn& c, const std::string& token_hash, std::int64_t now_ms,
                                               std::int64_t review_id, std::int64_t* expires_ms = nullptr) {
  // The left joins keep the session's row when the review or the list version is missing: the
  // review's columns are then NULL and the list version is 0. The review is not filtered by owner;
  // the query returns its owner_id beside the token's user_id so that the two can be compared.
  auto s = c.prepare(
      "SELECT t.user_id, r.owner_id, r.version, r.incarnation, COALESCE(l.version, 0), t.expires_ms FROM tokens t "
      "JOIN users u ON u.id = t.user_id LEFT JOIN reviews r ON r.id = ?3 "
      "LEFT JOIN review_lists l ON l.owner_id = t.user_id "
      "WHERE t.hash = ?1 AND t.revoked = 0 AND t.expires_ms > ?2");
  s.bind(1, token_hash).bind(2, now_ms).bind(3, review_id);
  if (!s.step()) return std::nullopt;
  // Column 5 is the expiry, after the five columns of the stamp. The target is written only for a
  // live session and keeps its old value otherwise.
  if (expires_ms) *expires_ms = s.col_int(5);
  return rows::session_stamp(s.row());
}

}  // namespace

// Live sessions' stamps by token and review, each with the WAL mark read before it was: served
// while the mark stands (no commit since, from any connection or process) and the token has not
// expired. A read of the database costs the I/O thread several times the rest of a kept answer.
// Slots are taken by hash and overwritten; a slot whose lock is held is passed by, never waited for.
struct SqliteStore::SessionMemo {
  // One remembered answer. The mutex guards the other members, which are valid only as a set. A
  // fresh slot can never match, because its expiry of 0 is not later than any current time.
  struct Slot {
    std::mutex mu;
    std::string token_hash;
    std::int64_t review_id = -1;
    std::int64_t expires_ms = 0;
    SessionStamp stamp;
    sql::WalWatch::Mark mark{};
  };
  // The memory is fixed at construction and never grows. Two keys that fall on the same slot
  // simply push each other out, which costs a database read and not a wrong answer.
  static constexpr std::size_t kSlots = 4096;
  std::unique_ptr<Slot[]> slots = std::make_unique<Slot[]>(kSlots);

  Slot& slot(const std::string& token_hash, std::int64_t review_id) {
    // The multiplier is odd, so for one token 4096 consecutive review ids land in 4096 different
    // slots. With a token hash whose low twelve bits are 0, review 1 goes to slot 3093 and review
    // 2 to slot 2090. The product may wrap, which is well defined for unsigned numbers.
    std::size_t h = std::hash<std::string>{}(token_hash) ^ (static_cast<std::size_t>(review_id) * 0x9E3779B97F4A7C15u);
    return slots[h % kSlots];
  }
};

// The variant that does not queue for a connection. Here nullopt means either no live session or
// no answer at the moment, so a caller must ask session_stamp before treating the user as signed
// out.
std::optional<SessionStamp> SqliteStore::session_stamp_now(const std::string& token_hash, std::int64_t now_ms,
                                                           std::int64_t review_id) {
  sql::WalWatch::Mark before{};
  // The mark has to be taken before the database is read. If a commit lands in between, the newer
  // stamp is filed under the older mark and merely read again next time. The other way round, an
  // old stamp could be filed under a new mark and served after a revocation.
  const bool marked = watch_ && watch_->read(before);
  auto& slot = memo_->slot(token_hash, review_id);
  if (marked) {
    std::unique_lock<std::mutex> lock(slot.mu, std::try_to_lock);
    // Expiry is tested separately because time passes without any commit and so leaves the mark
    // unchanged. The full token hash and review id are compared since different keys can share a
    // slot; the string comparison comes last as the dearest.
    if (lock && slot.review_id == review_id && slot.mark == before && now_ms < slot.expires_ms &&
        slot.token_hash == token_hash) {
      return slot.stamp;
    }
  }
  try {
    // With all quick connections in use this gives up at once instead of waiting for one to come
    // free.
    auto c = quick_.try_acquire();
    if (!c) return std::nullopt;
    std::int64_t expires_ms = 0;
    auto out = read_session_stamp(**c, token_hash, now_ms, review_id, &expires_ms);
    // Only live sessions are remembered. An unknown or dead token is read from the database each
    // time and cannot push a live stamp out of its slot.
    if (out && marked) {
      // The slot was not locked during the database read, so another thread may have filled it
      // since. Overwriting is harmless because each entry carries the mark it was read under. If
      // the lock is held, the answer is returned without being kept.
      std::unique_lock<std::mutex> lock(slot.mu, std::try_to_lock);
      if (lock) {
        slot.token_hash = token_hash;
        slot.review_id = review_id;
        slot.expires_ms = expires_ms;
        slot.stamp = *out;
        slot.mark = before;
      }
    }
    return out;
  } catch (const std::exception&) {
    // Busy, or a database held by one exclusive connection: the ordinary path will tell.
    return std::nullopt;
  }
}

// The ordinary path reads the database on every call and may wait for a connection. Errors reach
// the caller as exceptions, so nullopt here does mean that there is no live session.
std::optional<SessionStamp> SqliteStore::session_stamp(const std::string& token_hash, std::int64_t now_ms,
                                                       std::int64_t review_id) {
  auto c = pool_.acquire();
  return read_session_stamp(*c, token_hash, now_ms, review_id);
}

// The row stays, marked, until insert_token removes it after its expiry. The commit also moves the
// WAL mark, so session_stamp_now stops serving the stamp it kept for this token. An unknown hash
// changes nothing.
void SqliteStore::revoke_token(const std::string& token_hash) {
  auto c = pool_.acquire();
  c->prepare("UPDATE tokens SET revoked = 1 WHERE hash = ?").bind(1, token_hash).run();
}

// Ends every session of the user, including the one the request may have come with.
void SqliteStore::revoke_user_tokens(std::int64_t user_id) {
  auto c = pool_.acquire();
  c->prepare("UPDATE tokens SET revoked = 1 WHERE user_id = ?").bind(1, user_id).run();
}

// If keep_hash is not one of this user's tokens, nothing is spared and all of the user's sessions
// end. A token already revoked is not revived by being named here.
void SqliteStore::revoke_other_tokens(std::int64_t user_id, const std::string& keep_hash) {
  auto c = pool_.acquire();
  c->prepare("UPDATE tokens SET revoked = 1 WHERE user_id = ? AND hash <> ?").bind(1, user_id).bind(2, keep_hash).run();
}

// Returns the newest secret even if it is used, expired or out of tries. The caller has to look at
// those fields itself or go on to reserve_code_attempt, which checks them.
std::optional<MailSecret> SqliteStore::latest_mail_secret(const std::string& kind, const std::string& email) {
  auto c = pool_.acquire();
  auto s = c->prepare(kLatestMailSecret.c_str());
  s.bind(1, kind).bind(2, email);
  if (!s.step()) return std::nullopt;
  return rows::mail_secret(s.row());
}

// Stores a new secret and returns its id, or nullopt if the last one for this kind and address is
// too recent. With a gap of 60000, a secret made at 1000000 blocks one at 1030000, while one at
// 1060000 is let through because the difference is no longer below the gap.
std::optional<std::int64_t> SqliteStore::insert_mail_secret(const std::string& kind, const MailSecret& m,
                                                            std::int64_t min_gap_ms) {
  auto c = pool_.acquire();
  sql::Tx tx(*c);  // IMMEDIATE: the write lock is held from the check on
  {
    // Used secrets count towards the gap as well, so redeeming one does not allow the next sooner.
    // One removed by delete_mail_secret no longer counts, and the row before it decides.
    auto s = c->prepare("SELECT created_ms FROM mail_secrets WHERE kind = ? AND email = ? ORDER BY id DESC LIMIT 1");
    s.bind(1, kind).bind(2, m.email);
    if (s.step() && m.created_ms - s.col_int(0) < min_gap_ms) return std::nullopt;
  }
  // Voids the earlier secrets in the same transaction, so at most one unused secret exists per
  // kind and address. A code from an older mail stops working once a newer one is stored.
  c->prepare("UPDATE mail_secrets SET used = 1 WHERE kind = ? AND email = ? AND used = 0")
      .bind(1, kind)
      .bind(2, m.email)
      .run();
  // Secrets a day old are long void; only the newest per address is ever read.
  c->prepare("DELETE FROM mail_secrets WHERE created_ms < ?")
      .bind(1, static_cast<std::int64_t>(m.created_ms - 24LL * 3600 * 1000))
      .run();
  // The counters failed and used are left to their column defaults of 0, which gives each new
  // secret its full number of tries.
  c->prepare("INSERT INTO mail_secrets(kind, email, secret_hash, created_ms, expires_ms) VALUES(?, ?, ?, ?, ?)")
      .bind(1, kind)
      .bind(2, m.email)
      .bind(3, m.secret_hash)
      .bind(4, m.created_ms)
      .bind(5, m.expires_ms)
      .run();
  // This belongs to the connection and names its latest insert, so it is read before the
  // connection is given back and could insert something else.
  std::int64_t id = c->last_insert_id();
  tx.commit();
  return id;
}

// Takes the secret out entirely, unlike consume_mail_secret, which keeps the row and marks it. An
// id that is already gone is ignored.
void SqliteStore::delete_mail_secret(std::int64_t secret_id) {
  auto c = pool_.acquire();
  c->prepare("DELETE FROM mail_secrets WHERE id = ?").bind(1, secret_id).run();
}

// Counts the try before the code is compared, so parallel guesses cannot get past the limit
// together. With max_tries 5 and 4 tries so far the row goes to 5 and 5 is returned; the next call
// matches no row and gets nullopt. Used, expired and unknown secrets give nullopt too.
std::optional<int> SqliteStore::reserve_code_attempt(std::int64_t secret_id, int max_tries, std::int64_t now_ms) {
  auto c = pool_.acquire();
  auto s = c->prepare(
      "UPDATE mail_secrets SET failed = failed + 1 WHERE id = ? AND failed < ? AND used = 0 AND expires_ms > ? "
      "RETURNING failed");
  s.bind(1, secret_id).bind(2, max_tries).bind(3, now_ms);
  if (!s.step()) return std::nullopt;
  int tries = static_cast<int>(s.col_int(0));
  // The statement has stopped at its RETURNING row. Outside a transaction SQLite commits the write
  // when the statement finishes, so it is run to its end, after the count has been read from the
  // row.
  s.run();
  return tries;
}

// The condition on used lets one caller win: of two requests with the same secret, the first
// changes a row and gets true, the second gets false. Expiry and tries are not tested here, so
// they must be checked beforehand.
bool SqliteStore::consume_mail_secret(std::int64_t secret_id) {
  auto c = pool_.acquire();
  c->prepare("UPDATE mail_secrets SET used = 1 WHERE id = ? AND used = 0").bind(1, secret_id).run();
  return c->changes() > 0;
}

// Counts a password check for the key and tells whether it may go ahead. The window starts with
// the first check. With 3 checks per 60000 ms and three of them from 100000 on, a fourth at 150000
// is refused; at 160000 the old row is stale and counting starts again at 1.
bool SqliteStore::reserve_password_check(const std::string& key, int max_checks, std::int64_t window_ms,
                                         std::int64_t now_ms) {
  const std::int64_t stale = now_ms - window_ms;
  auto c = pool_.acquire();
  // Keys of passed windows are dropped, so made-up names cannot pile up.
  c->prepare("DELETE FROM password_checks WHERE first_ms <= ?").bind(1, stale).run();
  // The right-hand sides all see the row as it was before the update, so both CASE expressions
  // judge the same old first_ms. At the limit within an open window the WHERE fails and nothing is
  // returned. The limit is tested and the count raised in one statement, so two callers cannot
  // both take the last place.
  auto s = c->prepare(
      "INSERT INTO password_checks(key, first_ms, count) VALUES(?1, ?2, 1) ON CONFLICT(key) DO UPDATE SET "
      "first_ms = CASE WHEN first_ms <= ?3 THEN excluded.first_ms ELSE first_ms END, "
      "count = CASE WHEN first_ms <= ?3 THEN 1 ELSE count + 1 END "
      "WHERE first_ms <= ?3 OR count < ?4 RETURNING count");
  s.bind(1, key).bind(2, now_ms).bind(3, stale).bind(4, static_cast<std::int64_t>(max_checks));
  // A refused check leaves the row untouched, so going on trying does not prolong the window.
  bool counted = s.step();
  if (counted) s.run();
  return counted;
}

// Forgets the key's count, so its next check opens a new window at 1.
void SqliteStore::clear_password_checks(const std::string& key) {
  auto c = pool_.acquire();
  c->prepare("DELETE FROM password_checks WHERE key = ?").bind(1, key).run();
}

// Takes one use from the key's budget and reports whether it was granted and when the window ends.
// With 2 uses per 1000 ms, calls at 5000 and 5400 are granted until 6000, one at 5900 is refused
// with 6000, and one at 6000 opens a new window until 7000. The row holds the window's end, so
// keys with different window lengths can share the table.
BudgetUse SqliteStore::take_budget(const std::string& key, int max_uses, std::int64_t window_ms, std::int64_t now_ms) {
  auto c = pool_.acquire();
  // Closed windows are dropped, so keys of passing clients cannot pile up.
  c->prepare("DELETE FROM budgets WHERE until_ms <= ?").bind(1, now_ms).run();
  // A window that closed since is opened anew by the same statement.
  auto s = c->prepare(
      "INSERT INTO budgets(key, until_ms, used) VALUES(?1, ?2 + ?3, 1) ON CONFLICT(key) DO UPDATE SET "
      "until_ms = CASE WHEN until_ms <= ?2 THEN excluded.until_ms ELSE until_ms END, "
      "used = CASE WHEN until_ms <= ?2 THEN 1 ELSE used + 1 END "
      "WHERE until_ms <= ?2 OR used < ?4 RETURNING until_ms");
  s.bind(1, key).bind(2, now_ms).bind(3, window_ms).bind(4, static_cast<std::int64_t>(max_uses));
  if (s.step()) {
    // The end of the window is copied before run(), which moves the statement off its row.
    BudgetUse use{true, s.col_int(0)};
    s.run();
    return use;
  }
  // A refusal changed nothing, so the end of the window is fetched separately. Another caller may
  // have removed the row in the meantime; then the present time is returned, which means a new try
  // can be made at once.
  auto until = c->prepare("SELECT until_ms FROM budgets WHERE key = ?");
  until.bind(1, key);
  return {false, until.step() ? until.col_int(0) : now_ms};
}

// Returns one use, for work that was paid for but did not take place. The count cannot fall below
// 0, a closed window is left alone, and the window's end does not move.
void SqliteStore::give_back_budget(const std::string& key, std::int64_t now_ms) {
  auto c = pool_.acquire();
  c->prepare("UPDATE budgets SET used = used - 1 WHERE key = ? AND used > 0 AND until_ms > ?")
      .bind(1, key)
      .bind(2, now_ms)
      .run();
}

// Collects the stored settings into one JSON object; an empty table gives an empty object, not
// null.
json SqliteStore::settings() {
  auto c = pool_.acquire();
  auto s = c->prepare("SELECT key, value FROM settings ORDER BY key");
  json out = json::object();
  while (s.step()) rows::add_setting(out, s.row());
  return out;
}

// Merges the given members into the stored settings: keys not mentioned keep their values. The
// transaction makes it all or nothing, so readers never see half of a change.
void SqliteStore::put_settings(const json& members) {
  auto c = pool_.acquire();
  sql::Tx tx(*c);
  for (auto it = members.begin(); it != members.end(); ++it) {
    // A value for which json_text yields no text is a request to delete the key, and deleting a
    // key that is not there is no error.
    auto value = rows::json_text(it.value());
    if (!value) {
      c->prepare("DELETE FROM settings WHERE key = ?").bind(1, it.key()).run();
    } else {
      c->prepare("INSERT INTO settings(key, value) VALUES(?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value")
          .bind(1, it.key())
          .bind(2, *value)
          .run();
    }
  }
  tx.commit();
}

// The value is sealed before it is bound, so the database file holds only the sealed form. An
// existing secret of that name is replaced.
void SqliteStore::put_secret(const std::string& name, const std::string& value) {
  auto c = pool_.acquire();
  c->prepare("INSERT INTO secrets(name, sealed) VALUES(?, ?) ON CONFLICT(name) DO UPDATE SET sealed = excluded.sealed")
      .bind(1, name)
      .bind(2, box_.seal(value))
      .run();
}

// Nullopt from the missing row means that no secret of this name is stored. The sealed text can be
// opened only by a box that matches the one it was sealed with.
std::optional<std::string> SqliteStore::secret(const std::string& name) {
  auto c = pool_.acquire();
  auto s = c->prepare("SELECT sealed FROM secrets WHERE name = ?");
  s.bind(1, name);
  if (!s.step()) return std::nullopt;
  return box_.open(s.col_text(0));
}

// rows::put_usage calls the lambda once per value and the counter turns the calls into parameter
// positions. The lambda is generic because the values have different types and each needs its own
// bind overload.
void SqliteStore::insert_usage(const UsageRow& r) {
  auto c = pool_.acquire();
  auto s = c->prepare(kInsertUsage.c_str());
  int at = 1;
  rows::put_usage(r, [&](const auto& v) { s.bind(at++, v); });
  s.run();
}

// Gathers the totals with one statement each and no surrounding transaction, so rows written
// meanwhile may show in a later figure and not in an earlier one. The caller works out both start
// times, and the two periods may overlap.
Overview SqliteStore::overview(std::int64_t today_start_ms, std::int64_t week_start_ms) {
  auto c = pool_.acquire();
  Overview o;
  auto one = [&](const char* q) {
    auto s = c->prepare(q);
    return s.step() ? s.col_int(0) : 0;
  };
  o.users = one("SELECT count(*) FROM users");
  o.reviews = one("SELECT count(*) FROM reviews");
  o.questions = one("SELECT count(*) FROM questions");
  // An empty analyzed_at is the column's default and marks a question that has not been analyzed.
  o.analyzed = one("SELECT count(*) FROM questions WHERE analyzed_at <> ''");
  // The sum over no rows is NULL in SQL; coalesce turns it into 0 for an empty table.
  o.tokens_total = one("SELECT coalesce(sum(total_tokens), 0) FROM usage");
  // The start itself is included, and the index on created_ms spares older rows from being read.
  auto since = [&](std::int64_t ms) {
    auto s = c->prepare("SELECT coalesce(sum(total_tokens), 0) FROM usage WHERE created_ms >= ?");
    s.bind(1, ms);
    return s.step() ? s.col_int(0) : 0;
  };
  o.tokens_today = since(today_start_ms);
  o.tokens_last7d = since(week_start_ms);
  return o;
}

// Lists the accounts that take the most space, largest first, with ties in order of id. The inner
// join leaves out users without reviews. The sizes come from the bytes column that the triggers
// keep, so no text is measured here.
std::vector<StorageUse> SqliteStore::storage_use(int limit) {
  auto c = pool_.acquire();
  auto s = c->prepare(
      "SELECT u.id, u.username, u.email, t.reviews, t.bytes FROM users u JOIN "
      "(SELECT owner_id, count(*) AS reviews, sum(bytes) AS bytes FROM reviews GROUP BY owner_id) t ON t.owner_id = "
      "u.id "
      "ORDER BY t.bytes DESC, u.id LIMIT ?");
  // SQLite takes a negative LIMIT as no limit, so such a value returns every account with reviews.
  s.bind(1, limit);
  std::vector<StorageUse> out;
  while (s.step()) out.push_back(rows::storage_use(s.row()));
  return out;
}

// Returns all usage from since_ms on, the start included, newest first. There is no limit, so the
// whole period is held in memory and the caller decides the size by its choice of start.
std::vector<UsageRow> SqliteStore::usage_since(std::int64_t since_ms) {
  auto c = pool_.acquire();
  auto s = c->prepare(kUsageSince.c_str());
  s.bind(1, since_ms);
  std::vector<UsageRow> out;
  while (s.step()) out.push_back(rows::usage(s.row()));
  return out;
}

}  // namespace velmora
