// Ids that reach the client belong to one row for good: a deleted review's id, and anything
// filed under it, never comes back for somebody else's new one. Databases of the previous
// layout upgrade in place.
#include "crypto.h"
#include "service_fixture.h"
#include "store/sqlite_db.h"

#include <algorithm>

namespace velmora::svc_test {
namespace {

// Checks that ids are never handed out again, that an answer kept for one review is not served for
// a later one under the same id, and that a database in the former layout comes through an upgrade
// intact. Each test makes rows through the API, removes them, and compares what comes after with
// ids noted before the removal. Where the API cannot produce a state, such as a reused id, a
// removed account or old tables, the test writes to the SQLite file over a connection of its own.
// The upgrade test does so while the service is stopped.
class ReviewIds : public ServiceTest {
 protected:
  // Reads the file directly, past the service and its kept answers. The result is -1 when the
  // query yields no row.
  std::int64_t one_int(const std::string& query) {
    sql::Conn c((data_dir() / "velmora.db").string());
    auto s = c.prepare(query.c_str());
    return s.step() ? s.col_int(0) : -1;
  }
};

TEST_F(ReviewIds, ADeletedReviewNeverShowsInAnotherTeachersNewOne) {
  std::string a = sign_in("a@school.test");
  std::string b = sign_in("b@school.test");
  std::int64_t old_id = call("POST", "/api/reviews/import", a, {{"file", sample_review_file()}}).body["id"];
  std::string old_path = "/api/reviews/" + std::to_string(old_id);
  json old_doc = call("GET", old_path, a).body["review"];  // the answer is now kept for reuse
  ASSERT_EQ(old_doc["title"], "高二期中讲评");
  ASSERT_EQ(call("DELETE", old_path, a).status, 200);

  // Made right after the delete, at the moment when numbering from the highest id still in the
  // table could give old_id out again.
  std::int64_t new_id = create_review(b);
  EXPECT_GT(new_id, old_id);
  Reply mine = call("GET", "/api/reviews/" + std::to_string(new_id), b);
  ASSERT_EQ(mine.status, 200) << mine.text;
  EXPECT_NE(mine.body["review"]["title"], "高二期中讲评");
  EXPECT_TRUE(mine.body["review"]["passages"].empty()) << mine.text;
  EXPECT_TRUE(mine.body["review"]["questions"].empty()) << mine.text;
  // Searching the raw answer finds text of the old review in whatever field it might turn up, not
  // just in the lists checked above.
  EXPECT_EQ(mine.text.find("Tom"), std::string::npos) << mine.text;
  // The deleted review stays gone for both.
  EXPECT_EQ(call("GET", old_path, a).status, 404);
  EXPECT_EQ(call("GET", old_path, b).status, 404);
}

// Even a row forced in under a used id, with the same version and time, is not answered from
// what was kept for the row before it.
TEST_F(ReviewIds, KeptAnswersBelongToOneReviewLife) {
  std::string a = sign_in("a@school.test");
  std::string b = sign_in("b@school.test");
  std::int64_t b_id = call("GET", "/api/auth/me", b).body["user"]["id"];
  std::int64_t a_id = call("GET", "/api/auth/me", a).body["user"]["id"];
  struct Case {
    const char* who;
    const std::string* token;
    std::int64_t owner;
  };
  // Both owners matter. With another teacher as the new owner, an ownership check could hide a
  // stale answer; the same teacher passes that check and would be shown the old document.
  for (const Case& k : {Case{"another teacher", &b, b_id}, Case{"the same teacher", &a, a_id}}) {
    std::int64_t id = call("POST", "/api/reviews/import", a, {{"file", sample_review_file()}}).body["id"];
    std::string path = "/api/reviews/" + std::to_string(id);
    // This read gives the service an old document to keep; without it the later read would have
    // nothing stale to return.
    ASSERT_EQ(call("GET", path, a).body["review"]["title"], "高二期中讲评");
    // Copied out while the row exists, since its times and version go into the row that takes its
    // place.
    Review was = store().load_review(id)->review;
    {
      // The block ends this connection before the service reads again. The new row matches the old
      // in id, version and both times, so none of these can tell the two lives apart; the insert
      // leaves the incarnation out.
      sql::Conn c((data_dir() / "velmora.db").string());
      c.prepare("DELETE FROM reviews WHERE id = ?").bind(1, id).run();
      c.prepare(
           "INSERT INTO reviews(id, owner_id, kind, title, created_ms, updated_ms, version) VALUES(?, ?, 'review', "
           "'新的', ?, ?, ?)")
          .bind(1, id)
          .bind(2, k.owner)
          .bind(3, was.created_ms)
          .bind(4, was.updated_ms)
          .bind(5, was.version)
          .run();
    }
    Reply r = call("GET", path, *k.token);
    ASSERT_EQ(r.status, 200) << k.who << ": " << r.text;
    EXPECT_EQ(r.body["review"]["title"], "新的") << k.who;
    EXPECT_TRUE(r.body["review"]["passages"].empty()) << k.who;
    // When the review has passed to the other teacher, the first one must lose access, even though
    // an answer was kept from her own read.
    if (k.owner != a_id) {
      EXPECT_EQ(call("GET", path, a).status, 404);
    }
  }
}

// Every kind of id the client sees keeps growing past a deleted newest row.
TEST_F(ReviewIds, NoIdIsHandedOutTwice) {
  std::string a = sign_in("a@school.test");
  std::string b = sign_in("b@school.test");
  std::int64_t first = call("POST", "/api/reviews/import", a, {{"file", sample_review_file()}}).body["id"];
  ASSERT_EQ(call("POST", "/api/reviews/" + std::to_string(first) + "/share", a).status, 200);
  // Taken as a full copy, because the rows are gone once the review is deleted.
  auto before = *store().load_review(first);
  // Read before the delete, because a share goes with its review.
  std::int64_t share_before = one_int("SELECT max(id) FROM shares");
  ASSERT_EQ(call("DELETE", "/api/reviews/" + std::to_string(first), a).status, 200);

  std::int64_t second = call("POST", "/api/reviews/import", b, {{"file", sample_review_file()}}).body["id"];
  ASSERT_EQ(call("POST", "/api/reviews/" + std::to_string(second) + "/share", b).status, 200);
  auto after = *store().load_review(second);
  EXPECT_GT(second, first);
  // The first new row is held against the last old one: with ids rising in row order, this puts
  // every new passage past every old one. The questions are compared in the same way.
  EXPECT_GT(after.passages.front().id, before.passages.back().id);
  EXPECT_GT(after.questions.front().id, before.questions.back().id);
  EXPECT_GT(one_int("SELECT max(id) FROM shares"), share_before);

  // Accounts are never deleted by the service, but a removed one's id stays retired too.
  std::int64_t newest_user = one_int("SELECT max(id) FROM users");
  {
    sql::Conn c((data_dir() / "velmora.db").string());
    c.prepare("DELETE FROM users WHERE id = ?").bind(1, newest_user).run();
  }
  sign_in("c@school.test");
  // The row that held the former maximum is gone, so a greater one can only come from the account
  // just made.
  EXPECT_GT(one_int("SELECT max(id) FROM users"), newest_user);
}

// The layout written by the previous release: rowid ids, reviews without an incarnation.
const char* const kPreviousLayout = R"(
CREATE TABLE users(id INTEGER PRIMARY KEY, email TEXT NOT NULL UNIQUE, username TEXT NOT NULL DEFAULT '',
  role TEXT NOT NULL DEFAULT 'teacher', password_hash TEXT NOT NULL DEFAULT '', created_ms INTEGER NOT NULL);
CREATE UNIQUE INDEX users_username ON users(username COLLATE NOCASE) WHERE username <> '';
CREATE TABLE tokens(hash TEXT PRIMARY KEY, user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  created_ms INTEGER NOT NULL, expires_ms INTEGER NOT NULL, revoked INTEGER NOT NULL DEFAULT 0);
CREATE INDEX tokens_user ON tokens(user_id);
CREATE TABLE mail_secrets(id INTEGER PRIMARY KEY, kind TEXT NOT NULL, email TEXT NOT NULL, secret_hash TEXT NOT NULL,
  created_ms INTEGER NOT NULL, expires_ms INTEGER NOT NULL, failed INTEGER NOT NULL DEFAULT 0,
  used INTEGER NOT NULL DEFAULT 0);
CREATE INDEX mail_secrets_email ON mail_secrets(kind, email, id);
CREATE TABLE reviews(id INTEGER PRIMARY KEY, owner_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  kind TEXT NOT NULL, title TEXT NOT NULL, summary TEXT NOT NULL DEFAULT '', vocab TEXT, long_sentences TEXT,
  created_ms INTEGER NOT NULL, updated_ms INTEGER NOT NULL, version INTEGER NOT NULL DEFAULT 0);
CREATE INDEX reviews_owner ON reviews(owner_id, updated_ms DESC, id DESC);
CREATE TABLE passages(id INTEGER PRIMARY KEY, review_id INTEGER NOT NULL REFERENCES reviews(id) ON DELETE CASCADE,
  position INTEGER NOT NULL, label TEXT NOT NULL DEFAULT '', content TEXT NOT NULL, meta TEXT);
CREATE INDEX passages_review ON passages(review_id, position);
CREATE TABLE questions(id INTEGER PRIMARY KEY, review_id INTEGER NOT NULL REFERENCES reviews(id) ON DELETE CASCADE,
  passage_id INTEGER REFERENCES passages(id) ON DELETE SET NULL, position INTEGER NOT NULL, type TEXT NOT NULL,
  number_label TEXT NOT NULL DEFAULT '', ordinal REAL NOT NULL DEFAULT 0, stem TEXT NOT NULL DEFAULT '',
  options TEXT NOT NULL DEFAULT '[]', answer TEXT NOT NULL DEFAULT '', analyzed_at TEXT NOT NULL DEFAULT '',
  source_start INTEGER, source_end INTEGER, analysis TEXT);
CREATE INDEX questions_review ON questions(review_id, position);
CREATE TABLE shares(id INTEGER PRIMARY KEY, review_id INTEGER NOT NULL REFERENCES reviews(id) ON DELETE CASCADE,
  token_hash TEXT NOT NULL UNIQUE, token_sealed TEXT NOT NULL, created_ms INTEGER NOT NULL,
  revoked INTEGER NOT NULL DEFAULT 0);
CREATE INDEX shares_review ON shares(review_id);
CREATE TABLE settings(key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE secrets(name TEXT PRIMARY KEY, sealed TEXT NOT NULL);
CREATE TABLE usage(id INTEGER PRIMARY KEY, user_id INTEGER, review_id INTEGER, provider TEXT NOT NULL,
  model TEXT NOT NULL, purpose TEXT NOT NULL DEFAULT '', prompt_tokens INTEGER NOT NULL DEFAULT 0,
  completion_tokens INTEGER NOT NULL DEFAULT 0, total_tokens INTEGER NOT NULL DEFAULT 0,
  latency_ms INTEGER NOT NULL DEFAULT 0, error TEXT NOT NULL DEFAULT '', created_ms INTEGER NOT NULL);
CREATE INDEX usage_time ON usage(created_ms);
PRAGMA user_version=2;
)";

TEST_F(ReviewIds, ADatabaseOfThePreviousLayoutUpgradesKeepingEverything) {
  // The service is stopped before its directory is emptied, so that start() further down meets
  // only the database written here by hand.
  stop();
  std::filesystem::remove_all(data_dir());
  std::filesystem::create_directories(data_dir());
  // Comes before the tokens, the hashes and the box, which the test makes itself while the service
  // is down.
  ASSERT_TRUE(crypto_init());
  // The plain tokens stay in the test, since the tables get only hashes and, for shares, a sealed
  // form. The calls after the upgrade present them as a client would.
  const std::string session = random_token(), share = random_token(), stale = random_token();
  const std::int64_t now = clock->now_ms();
  {
    // Seals with the key file in the service's own data directory, so that the restarted service
    // can open what is stored here.
    SecretBox box(data_dir() / "secret.key");
    sql::Conn c((data_dir() / "velmora.db").string());
    c.exec(kPreviousLayout);
    // Ids are given by hand here and below, with gaps before them, so an upgrade that numbered
    // rows anew would show in the checks.
    c.prepare("INSERT INTO users(id, email, username, created_ms) VALUES(4, 'old@school.test', '老师', ?)")
        .bind(1, now)
        .run();
    // The session ends 86400000 ms from now, which is one day, so it is still valid after the
    // restart.
    c.prepare("INSERT INTO tokens(hash, user_id, created_ms, expires_ms) VALUES(?, 4, ?, ?)")
        .bind(1, sha256_hex(session))
        .bind(2, now)
        .bind(3, now + 86400000)
        .run();
    c.prepare(
         "INSERT INTO reviews(id, owner_id, kind, title, created_ms, updated_ms, version) VALUES(7, 4, 'review', "
         "'旧讲评', ?, ?, 3)")
        .bind(1, now)
        .bind(2, now)
        .run();
    c.exec("INSERT INTO passages(id, review_id, position, label, content) VALUES(11, 7, 0, '完形', 'Old text.')");
    c.exec(
        "INSERT INTO questions(id, review_id, passage_id, position, type, number_label, answer) "
        "VALUES(21, 7, 11, 0, 'cloze', '1', 'B')");
    c.prepare("INSERT INTO shares(id, review_id, token_hash, token_sealed, created_ms) VALUES(5, 7, ?, ?, ?)")
        .bind(1, sha256_hex(share))
        .bind(2, box.seal(share))
        .bind(3, now)
        .run();
    // An older live link beside it, as two makers racing once left: the newest is the one kept.
    c.prepare("INSERT INTO shares(id, review_id, token_hash, token_sealed, created_ms) VALUES(3, 7, ?, ?, ?)")
        .bind(1, sha256_hex(stale))
        .bind(2, box.seal(stale))
        .bind(3, now)
        .run();
    c.prepare(
         "INSERT INTO usage(user_id, provider, model, purpose, total_tokens, created_ms) VALUES(4, 'deepseek', 'm', "
         "'analyze', 150, ?)")
        .bind(1, now)
        .run();
    // A row whose review went missing long ago: kept as it is, and no reason to refuse to start.
    c.exec("PRAGMA foreign_keys=OFF");
    c.exec("INSERT INTO passages(id, review_id, position, content) VALUES(12, 99, 0, 'Orphan.')");
  }
  // The upgrade happens in this start; the block above has ended, and its connection with it.
  start();

  // Asks for more than 2 and not for a fixed number, so a further layout does not break the test.
  EXPECT_GT(one_int("PRAGMA user_version"), 2);
  // The session made before the upgrade is used as it is, so this also shows that the token row
  // and its account came through.
  Reply doc = call("GET", "/api/reviews/7", session);
  ASSERT_EQ(doc.status, 200) << doc.text;
  EXPECT_EQ(doc.body["review"]["title"], "旧讲评");
  ASSERT_EQ(doc.body["review"]["passages"].size(), 1u);
  EXPECT_EQ(doc.body["review"]["passages"][0]["id"], 11);
  ASSERT_EQ(doc.body["review"]["questions"].size(), 1u);
  EXPECT_EQ(doc.body["review"]["questions"][0]["id"], 21);
  // The link from question to passage has to survive too, not only the two rows.
  EXPECT_EQ(doc.body["review"]["questions"][0]["passageId"], 11);
  json listed = call("GET", "/api/reviews", session).body["reviews"];
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["passageCount"], 1);
  EXPECT_EQ(listed[0]["questionCount"], 1);
  // What it takes, for the storage quota, counts the rows it had: "旧讲评", "完形" and "Old text.",
  // and the question's "cloze", "1", "[]" and "B".
  EXPECT_EQ(one_int("SELECT bytes FROM reviews WHERE id = 7"), 9 + 6 + 9 + 5 + 1 + 2 + 1);
  EXPECT_EQ(call("GET", "/api/share/" + share, "").status, 200);
  EXPECT_EQ(call("GET", "/api/share/" + stale, "").status, 404);
  std::string link = call("POST", "/api/reviews/7/share", session).body.value("url", "");
  // The tables hold this token only hashed and sealed, so getting it back shows that the service
  // opened the sealed form and reused the link instead of making a new one.
  EXPECT_EQ(link.substr(link.rfind('/') + 1), share);
  EXPECT_EQ(call("GET", "/api/auth/me", session).body["user"]["username"], "老师");
  EXPECT_EQ(one_int("SELECT count(*) FROM passages WHERE id = 12"), 1);
  // Old usage rows read as calls without cache hits or reasoning; new rows keep both.
  UsageRow counted;
  counted.provider = "glm";
  counted.model = "m2";
  counted.cache_hit_tokens = 30;
  counted.reasoning_tokens = 5;
  counted.created_ms = now;
  store().insert_usage(counted);
  auto rows = store().usage_since(0);
  ASSERT_EQ(rows.size(), 2u);
  // Sorting by provider fixes the order: "deepseek" comes before "glm", so rows[0] is the row from
  // the old database and rows[1] the one just inserted.
  std::sort(rows.begin(), rows.end(), [](const UsageRow& a, const UsageRow& b) { return a.provider < b.provider; });
  EXPECT_EQ((std::vector<std::int64_t>{rows[0].total_tokens, rows[0].cache_hit_tokens, rows[0].reasoning_tokens}),
            (std::vector<std::int64_t>{150, 0, 0}));
  EXPECT_EQ((std::vector<std::int64_t>{rows[1].cache_hit_tokens, rows[1].reasoning_tokens}),
            (std::vector<std::int64_t>{30, 5}));

  // The parts still go with their review, and the freed ids stay retired.
  ASSERT_EQ(call("DELETE", "/api/reviews/7", session).status, 200);
  // Counts are never negative, so a sum of 0 means that none of the three tables has a row left
  // for the review, the older link included.
  EXPECT_EQ(one_int("SELECT count(*) FROM passages WHERE review_id = 7") +
                one_int("SELECT count(*) FROM questions WHERE review_id = 7") +
                one_int("SELECT count(*) FROM shares WHERE review_id = 7"),
            0);
  std::int64_t fresh = call("POST", "/api/reviews/import", session, {{"file", sample_review_file()}}).body["id"];
  EXPECT_GT(fresh, 7);
  auto d = *store().load_review(fresh);
  // Must pass 12, the id of the row without a review, and not only 11, so such rows count when the
  // upgraded table picks its next id.
  EXPECT_GT(d.passages.front().id, 12);
  EXPECT_GT(d.questions.front().id, 21);

  // A second start finds nothing left to do.
  stop();
  start();
  EXPECT_EQ(call("GET", "/api/reviews/" + std::to_string(fresh), session).status, 200);
}

}  // namespace
}  // namespace velmora::svc_test
