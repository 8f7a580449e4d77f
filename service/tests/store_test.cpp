// The same cases against both store backends: an SQLite file and a real PostgreSQL server started
// for the test. What the routes rely on (limits that hold under concurrency, versions that every
// write raises, ids never handed out twice) must hold on either.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include "crypto.h"
#include "pg_server.h"
#include "store/postgres_db.h"
#include "store/postgres_store.h"
#include "store/sqlite_db.h"
#include "store/sqlite_store.h"

namespace velmora {
namespace {

// Puts the Store interface through its cases once per backend, with the test parameter choosing
// which one SetUp() opens. A second store from reopen() works on the same data, and several tests
// let threads alternate between the two, count the outcomes in atomics and join before asserting.
// Times are passed in as plain milliseconds, so windows and expiries are hit exactly without
// sleeping. The upgrade test goes below the interface and rebuilds the earlier schema with raw
// SQL, and the pool test lends SQLite connections directly. PostgresOnly covers a refused schema,
// a server that cannot be reached and connections that drop.
class StoreTest : public ::testing::TestWithParam<std::string> {
 protected:
  // The order matters: the crypto library is initialised before the SecretBox is made, and the box
  // before the store, whose constructor takes it. A failed assertion or a skip here keeps the test
  // body from running, but TearDown() still runs.
  void SetUp() override {
    ASSERT_TRUE(crypto_init());
    // The process id separates test processes running side by side, and the counter separates the
    // tests of one process. Whatever an earlier process with the same id left there is removed
    // before use.
    dir_ = std::filesystem::temp_directory_path() /
           ("velmora-store-" + std::to_string(::getpid()) + "-" + std::to_string(++counter_));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    box_ = std::make_unique<SecretBox>(dir_ / "secret.key");
    if (GetParam() == "sqlite") {
      store_ = std::make_unique<SqliteStore>(dir_ / "velmora.db", *box_, 8);
    } else {
      auto& server = pg_test::shared_server();
      // A machine without PostgreSQL skips these cases, while an installed server that fails to
      // start fails them, so a broken setup does not pass for a missing one.
      if (pg_test::pg_bin_dir().empty()) GTEST_SKIP() << "PostgreSQL is not installed: " << server.error();
      ASSERT_TRUE(server.ok()) << server.error();
      // A database of its own for each test, because several cases count all users, reviews or
      // usage rows and would see what another test left.
      url_ = server.fresh_database();
      ASSERT_FALSE(url_.empty());
      store_ = std::make_unique<PostgresStore>(url_, *box_, 8);
    }
  }
  // The store goes first, so that its database is closed before the directory holding the SQLite
  // file is removed. After a skipped SetUp() store_ is still null, and resetting it does nothing.
  void TearDown() override {
    store_.reset();
    std::filesystem::remove_all(dir_);
  }

  Store& s() { return *store_; }
  /// Another store on the same database.
  std::unique_ptr<Store> reopen() {
    if (GetParam() == "sqlite") return std::make_unique<SqliteStore>(dir_ / "velmora.db", *box_, 8);
    return std::make_unique<PostgresStore>(url_, *box_, 8);
  }

  // Calling this twice with one address gives the same id, because the account is fetched when it
  // exists. Tests rely on that to give one teacher several reviews.
  std::int64_t teacher(const std::string& email = "t@school.test") {
    bool created = false;
    return s().create_or_get_user(email, "teacher", 1000, &created).id;
  }

  // The two questions differ on purpose. The first lies in passage 0 and carries a teacher's note
  // with an edit time; the second has no passage and no teacher data, but an analysis. Tests pick
  // questions[1] when they need one the teacher has not edited, so changing this shape changes
  // what they prove.
  static NewReview sample() {
    NewReview r;
    r.title = "Unit 3";
    r.vocab = json::array({"rely on"});
    r.passages.push_back({"A", "Once upon a time.", json{{"genre", "story"}}});
    r.passages.push_back({"B", "The end.", nullptr});
    NewQuestion q1;
    q1.passage_index = 0;
    q1.type = "reading";
    q1.number_label = "21";
    // A fraction shows that the ordinal is not stored as an integer; 21.5 is exact in binary, so
    // the round trip can compare with ==.
    q1.ordinal = 21.5;
    q1.stem = "Why?";
    q1.options = json::array({json{{"label", "A"}, {"text", "因为"}}});
    q1.answer = "A";
    q1.source_start = 3;
    q1.teacher = json{{"note", "讲慢一点"}, {"editedAt", "2026-03-07 08:00:00"}};
    NewQuestion q2;
    q2.type = "grammar";
    q2.analysis = json{{"reasoning", "x"}};
    r.questions = {q1, q2};
    return r;
  }

  // Static because GoogleTest builds a new fixture object for each test; a plain member would
  // start at 0 every time and the directory names would repeat.
  static inline std::atomic<int> counter_{0};
  std::filesystem::path dir_;
  std::unique_ptr<SecretBox> box_;
  std::unique_ptr<Store> store_;
  std::string url_;
};

TEST_P(StoreTest, AccountsAndNames) {
  bool created = false;
  User a = s().create_or_get_user("a@school.test", "teacher", 1000, &created);
  EXPECT_TRUE(created);
  // Signing up again with a known address takes over the new role but keeps the id and the first
  // creation time, 1000 rather than 2000.
  User again = s().create_or_get_user("a@school.test", "admin", 2000, &created);
  EXPECT_FALSE(created);
  EXPECT_EQ(again.id, a.id);
  EXPECT_EQ(again.role, "admin");
  EXPECT_EQ(again.created_ms, 1000);
  std::int64_t b = teacher("b@school.test");

  EXPECT_TRUE(s().set_username(a.id, "LiMing"));
  EXPECT_EQ(s().user_by_username("liming")->id, a.id);
  EXPECT_FALSE(s().user_by_username(""));
  struct Case {
    std::int64_t user;
    const char* name;
    bool ok;
  };
  // The rows run in order and build on each other. Names are unique without regard to case, so b
  // cannot take a's name in any spelling, while a may respell her own. Once b holds "Wang", a is
  // refused "wang".
  for (const Case& c : {Case{b, "LIMING", false}, Case{b, "liming", false}, Case{a.id, "liming", true},
                        Case{b, "Wang", true}, Case{a.id, "wang", false}}) {
    EXPECT_EQ(s().set_username(c.user, c.name), c.ok) << c.name;
  }
  s().set_password_hash(b, "$argon2id$x");
  EXPECT_TRUE(s().user_by_id(b)->has_password());
  EXPECT_TRUE(s().set_role("b@school.test", "admin"));
  EXPECT_FALSE(s().set_role("nobody@school.test", "admin"));
  EXPECT_TRUE(s().user_by_email("b@school.test")->is_admin());
  EXPECT_FALSE(s().user_by_id(999));
}

TEST_P(StoreTest, ConcurrentSignUpsMakeOneAccount) {
  std::atomic<int> made{0};
  std::vector<std::thread> ts;
  // Sized before the threads start, so each one writes its own element and nothing reallocates
  // under them.
  std::vector<std::int64_t> ids(8);
  for (int i = 0; i < 8; ++i) {
    ts.emplace_back([&, i] {
      bool created = false;
      ids[i] = s().create_or_get_user("race@school.test", "teacher", 1000, &created).id;
      if (created) ++made;
    });
  }
  for (auto& t : ts) t.join();
  // Finding no account and inserting one must act as a single step. If two threads could both miss
  // the address, there would be two creations, or an error for the one that came second.
  EXPECT_EQ(made.load(), 1);
  for (auto id : ids) EXPECT_EQ(id, ids[0]);
}

TEST_P(StoreTest, SessionTokens) {
  std::int64_t u = teacher();
  s().insert_token(u, "h1", 1000, 5000);
  s().insert_token(u, "h2", 1000, 5000);
  s().insert_token(u, "h3", 1000, 2000);
  struct Case {
    const char* hash;
    std::int64_t now;
    bool valid;
  };
  // The expiry time itself is already too late: a token that expires at 5000 is good at 4999 and
  // refused at 5000. An unknown hash gives no user rather than an error.
  for (const Case& c :
       {Case{"h1", 4999, true}, Case{"h1", 5000, false}, Case{"h3", 1999, true}, Case{"nope", 1000, false}}) {
    EXPECT_EQ(s().user_by_token(c.hash, c.now).has_value(), c.valid) << c.hash << " at " << c.now;
  }
  // Spares just the token named, as needed when one session signs the others out: h1 still opens
  // the account and h2 does not.
  s().revoke_other_tokens(u, "h1");
  EXPECT_TRUE(s().user_by_token("h1", 1000));
  EXPECT_FALSE(s().user_by_token("h2", 1000));
  s().revoke_token("h1");
  EXPECT_FALSE(s().user_by_token("h1", 1000));
  s().insert_token(u, "h4", 1000, 5000);
  s().revoke_user_tokens(u);
  EXPECT_FALSE(s().user_by_token("h4", 1000));
}

TEST_P(StoreTest, MailSecretsVoidEarlierOnesAndAreUsedOnce) {
  MailSecret m;
  m.email = "t@school.test";
  m.secret_hash = "one";
  m.created_ms = 1000;
  m.expires_ms = 600000;
  // The last argument is the smallest distance in milliseconds between two secrets of one kind for
  // one address. An empty result means the request came too soon, so dereferencing it here asserts
  // that a secret was made.
  std::int64_t first = *s().insert_mail_secret("login", m, 60000);
  m.secret_hash = "two";
  m.created_ms = 30000;
  EXPECT_FALSE(s().insert_mail_secret("login", m, 60000)) << "inside the gap";
  EXPECT_TRUE(s().insert_mail_secret("reset", m, 60000)) << "each kind has its own gap";
  // The gap counts from the last secret made: 61000 - 1000 is exactly 60000 and passes. The
  // request refused at 30000 must not restart it, or only 31000 would have passed and this one
  // would be refused too.
  m.created_ms = 61000;
  std::int64_t second = *s().insert_mail_secret("login", m, 60000);
  EXPECT_GT(second, first);
  auto latest = s().latest_mail_secret("login", "t@school.test");
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest->id, second);
  EXPECT_EQ(latest->secret_hash, "two");
  EXPECT_FALSE(latest->used);
  // At 80000 the first code is neither used nor expired, so the refusal can only come from the
  // newer one.
  EXPECT_FALSE(s().reserve_code_attempt(first, 5, 80000)) << "an earlier code is void";
  EXPECT_FALSE(s().latest_mail_secret("reset", "other@school.test"));
  // The expiry is exclusive here as well. The refused try is not counted, which is why the next
  // line gets 1 and not 2.
  EXPECT_FALSE(s().reserve_code_attempt(second, 5, 600000)) << "expired";
  EXPECT_EQ(s().reserve_code_attempt(second, 5, 80000), 1);
  EXPECT_TRUE(s().consume_mail_secret(second));
  EXPECT_FALSE(s().consume_mail_secret(second));
  EXPECT_FALSE(s().reserve_code_attempt(second, 5, 80000)) << "used";
  // Deleting the newest secret uncovers the one before it, so "latest" is worked out from the rows
  // that remain.
  s().delete_mail_secret(second);
  EXPECT_EQ(s().latest_mail_secret("login", "t@school.test")->id, first);
}

// Twenty guesses at once: exactly five are counted, whatever the interleaving.
TEST_P(StoreTest, CodeTriesHoldUnderConcurrency) {
  MailSecret m;
  m.email = "t@school.test";
  m.secret_hash = "h";
  m.created_ms = 1000;
  m.expires_ms = 600000;
  // A gap of 0 switches the distance rule off, leaving the limit on tries as the only thing under
  // test.
  std::int64_t id = *s().insert_mail_secret("login", m, 0);
  // Split over two stores on one database, as two service instances would be.
  auto second = reopen();
  std::atomic<int> counted{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 20; ++i) {
    ts.emplace_back([&, i] {
      Store& on = i % 2 ? *second : s();
      // The check against the limit and the increment must be one step in the database. Done
      // apart, two threads could both read 4 and both go ahead, and a lock inside one store would
      // not stop the other store.
      if (on.reserve_code_attempt(id, 5, 2000)) ++counted;
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(counted.load(), 5);
  // The fifteen refused tries leave no trace: the stored count stops at the limit and does not run
  // on to twenty.
  EXPECT_EQ(s().latest_mail_secret("login", "t@school.test")->failed_attempts, 5);
}

// Ten requests for a code at once, over two stores: one code is made.
TEST_P(StoreTest, OneCodePerGapUnderConcurrency) {
  auto second = reopen();
  std::atomic<int> made{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 10; ++i) {
    ts.emplace_back([&, i] {
      MailSecret m;
      m.email = "t@school.test";
      m.secret_hash = "h" + std::to_string(i);
      // The times differ by at most 9 ms, far inside the gap, and threads may land in any order. A
      // request stamped earlier than the secret already stored must therefore be refused too.
      m.created_ms = 1000 + i;
      m.expires_ms = 600000;
      Store& on = i % 2 ? *second : s();
      if (on.insert_mail_secret("login", m, 60000)) ++made;
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(made.load(), 1);
}

// The pause after wrong passwords: forty checks at once over two stores count ten, and the window
// and the clearing behave as one count would in one process.
TEST_P(StoreTest, PasswordChecksHoldAcrossStores) {
  constexpr std::int64_t kWindow = 900000;
  auto second = reopen();
  std::atomic<int> counted{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 40; ++i) {
    ts.emplace_back([&, i] {
      Store& on = i % 2 ? *second : s();
      // Whichever check lands first opens the window, so it starts somewhere from 1000 to 1039.
      // The steps below pick times that hold for every such start.
      if (on.reserve_password_check("id:1", 10, kWindow, 1000 + i)) ++counted;
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(counted.load(), 10);

  struct Step {
    const char* what;
    std::string key;
    std::int64_t at;
    bool on_second;
    bool counted;
  };
  // With a window of 900000 the earliest possible end is 901000, so 900999 is paused whatever the
  // start. The latest possible end is 901039, the time of the last step, which must pass. The
  // refusals between them must not lengthen the pause. The rows depend on their order, since the
  // last one opens the new window.
  for (const Step& st : {
           Step{"another key has its own count", "name:x", 2000, false, true},
           Step{"the last moment of the window is still paused", "id:1", 1000 + kWindow - 1, false, false},
           Step{"the other store sees the same pause", "id:1", 1000 + kWindow - 1, true, false},
           Step{"a passed window starts anew", "id:1", 1000 + kWindow + 39, false, true},
       }) {
    Store& on = st.on_second ? *second : s();
    EXPECT_EQ(on.reserve_password_check(st.key, 10, kWindow, st.at), st.counted) << st.what;
  }
  // The step before already counted one check in the new window, so these nine fill it to ten and
  // the next is refused.
  for (int i = 0; i < 9; ++i) EXPECT_TRUE(s().reserve_password_check("id:1", 10, kWindow, 1000 + kWindow + 40));
  EXPECT_FALSE(second->reserve_password_check("id:1", 10, kWindow, 1000 + kWindow + 40)) << "ten in the new window";
  // Cleared through one store and then checked through the other: a count held in the memory of
  // either would still refuse.
  second->clear_password_checks("id:1");
  EXPECT_TRUE(s().reserve_password_check("id:1", 10, kWindow, 1000 + kWindow + 41)) << "a right password clears";
  EXPECT_TRUE(s().reserve_password_check("name:x", 10, kWindow, 2001)) << "clearing one key leaves the others";
}

// The sign-in budgets: forty uses at once over two stores take ten, a refusal tells when the
// window closes, and a use given back can be taken again, in the open window only.
TEST_P(StoreTest, BudgetsHoldAcrossStores) {
  constexpr std::int64_t kWindow = 600000;
  auto second = reopen();
  std::atomic<int> taken{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 40; ++i) {
    ts.emplace_back([&, i] {
      Store& on = i % 2 ? *second : s();
      if (on.take_budget("mail:10.0.0.1", 10, kWindow, 1000 + i).taken) ++taken;
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(taken.load(), 10);

  BudgetUse refused = second->take_budget("mail:10.0.0.1", 10, kWindow, 5000);
  EXPECT_FALSE(refused.taken);
  // until_ms is the window's start plus its length. The start lies from 1000 to 1039, depending on
  // which thread came first, so the end lies from 601000 to 601039.
  EXPECT_GE(refused.until_ms, 1000 + kWindow);
  EXPECT_LT(refused.until_ms, 1040 + kWindow);
  BudgetUse other = s().take_budget("mail:10.0.0.2", 10, kWindow, 5000);
  EXPECT_TRUE(other.taken) << "another key has its own budget";
  EXPECT_EQ(other.until_ms, 5000 + kWindow);

  // The count drops from ten to nine, so just one more use fits: the take at 6001 succeeds and the
  // one at 6002 is refused again.
  s().give_back_budget("mail:10.0.0.1", 6000);
  EXPECT_TRUE(second->take_budget("mail:10.0.0.1", 10, kWindow, 6001).taken) << "a use given back";
  EXPECT_FALSE(s().take_budget("mail:10.0.0.1", 10, kWindow, 6002).taken);

  // A window that closed starts anew; giving back into it changes nothing.
  const std::int64_t later = refused.until_ms;
  s().give_back_budget("mail:10.0.0.1", later);
  // Ten fit and the eleventh does not. Had the give-back reached into the closed window and left
  // the count one lower for the new one, the use tried afterwards would succeed. The first take
  // here opens the window, which is why it ends at later + kWindow.
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(s().take_budget("mail:10.0.0.1", 10, kWindow, later).taken) << i;
  BudgetUse full = second->take_budget("mail:10.0.0.1", 10, kWindow, later + 1);
  EXPECT_FALSE(full.taken);
  EXPECT_EQ(full.until_ms, later + kWindow);
}

// Twenty requests for a review's links at once, over two stores, half of them for the link that
// carries the class's results: one link of each kind, and each opens what it was made for.
TEST_P(StoreTest, OneShareLinkOfEachKindUnderConcurrency) {
  std::int64_t id = s().create_review(teacher(), sample(), 5000);
  auto second = reopen();
  std::vector<std::string> got(20);
  std::vector<std::thread> ts;
  // The store is picked by i % 2, so the kind goes by i % 4 to bring both kinds to both stores: 0
  // and 1 ask for the plain link, 2 and 3 for the one with the class, each pair split over the two
  // stores.
  auto with_class = [](int i) { return i % 4 >= 2; };
  for (int i = 0; i < 20; ++i) {
    ts.emplace_back([&, i] {
      Store& on = i % 2 ? *second : s();
      std::string fresh = "tok" + std::to_string(i);
      // Each thread offers a token of its own and gets back the one that holds, its own or an
      // earlier one. Each writes its own slot, so no lock is needed. A missing answer becomes
      // "none", which the prefix checks below catch.
      got[static_cast<std::size_t>(i)] =
          on.share_link_token(id, with_class(i), fresh, "hash-" + fresh, 6000).value_or("none");
    });
  }
  for (auto& t : ts) t.join();
  // Threads 0 and 2 asked for different kinds, so their answers serve as the reference for the
  // others of the same kind.
  const std::string plain = got[0], full = got[2];
  for (int i = 0; i < 20; ++i) EXPECT_EQ(got[static_cast<std::size_t>(i)], with_class(i) ? full : plain) << i;
  ASSERT_EQ(plain.rfind("tok", 0), 0u) << plain;
  ASSERT_EQ(full.rfind("tok", 0), 0u) << full;
  EXPECT_NE(plain, full);
  auto opened = s().review_by_share("hash-" + plain);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->review_id, id);
  EXPECT_FALSE(opened->with_class);
  opened = second->review_by_share("hash-" + full);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->review_id, id);
  EXPECT_TRUE(opened->with_class);
  // Tokens that lost the race must open nothing: being offered must not store them.
  for (int i = 0; i < 20; ++i) {
    std::string tok = "tok" + std::to_string(i);
    if (tok != plain && tok != full) {
      EXPECT_FALSE(s().review_by_share("hash-" + tok)) << tok;
    }
  }
  s().revoke_shares(id);
  // Revoking leaves no link to hand back, so the token offered here is taken, and the old hashes
  // stay closed even though the review has a link again.
  EXPECT_EQ(s().share_link_token(id, false, "new", "hash-new", 7000), "new") << "a revoked link is replaced";
  EXPECT_FALSE(s().review_by_share("hash-" + plain));
  EXPECT_FALSE(s().review_by_share("hash-" + full));
  ASSERT_TRUE(s().delete_review(id));
  EXPECT_FALSE(s().share_link_token(id, true, "late", "hash-late", 8000)) << "no link for a review that is gone";
}

TEST_P(StoreTest, ReviewRoundTrip) {
  std::int64_t u = teacher();
  std::int64_t id = s().create_review(u, sample(), 5000);
  auto d = s().load_review(id);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->review.title, "Unit 3");
  EXPECT_EQ(d->review.owner_id, u);
  EXPECT_EQ(d->review.vocab, json::array({"rely on"}));
  // sample() sets no long sentences, and they come back as null, not as an empty array; the same
  // holds below for a passage without meta and a question without analysis.
  EXPECT_TRUE(d->review.long_sentences.is_null());
  EXPECT_EQ(d->review.created_ms, 5000);
  ASSERT_EQ(d->passages.size(), 2u);
  // The outer parentheses are needed: the preprocessor splits macro arguments at commas inside
  // braces, and would otherwise see three arguments.
  EXPECT_EQ(d->passages[0].meta, (json{{"genre", "story"}}));
  EXPECT_TRUE(d->passages[1].meta.is_null());
  EXPECT_EQ(d->passages[1].position, 1);
  ASSERT_EQ(d->questions.size(), 2u);
  const Question& q = d->questions[0];
  EXPECT_EQ(q.passage_id, d->passages[0].id);
  EXPECT_EQ(q.ordinal, 21.5);
  EXPECT_EQ(q.options[0]["text"], "因为");
  EXPECT_EQ(q.source_start, 3);
  // An end that was never set stays absent and does not turn into 0, which would be a real
  // position.
  EXPECT_FALSE(q.source_end);
  EXPECT_TRUE(q.analysis.is_null());
  EXPECT_EQ(q.teacher["note"], "讲慢一点");
  EXPECT_FALSE(d->questions[1].passage_id);
  EXPECT_EQ(d->questions[1].analysis["reasoning"], "x");

  auto stamp = s().review_stamp(id);
  ASSERT_TRUE(stamp);
  EXPECT_EQ(stamp->owner_id, u);
  // The stamp and the full load must agree on the incarnation, so that code holding only the stamp
  // can tell whether a review it loaded earlier is the same one.
  EXPECT_EQ(stamp->incarnation, d->review.incarnation);
  EXPECT_FALSE(s().review_stamp(id + 100));
  EXPECT_FALSE(s().load_review(id + 100));

  std::int64_t list_version = -1;
  auto list = s().list_reviews(u, &list_version);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].passage_count, 2);
  EXPECT_EQ(list[0].question_count, 2);
  EXPECT_EQ(list_version, s().review_list_version(u));
  EXPECT_GT(list_version, 0);
  // An owner without a list reads as 0, and a real list is above 0, so the two cannot be mixed up.
  EXPECT_EQ(s().review_list_version(u + 100), 0);
}

// Pages of the list, walked with each page size, give back the whole list in its order: ties of
// update time are split by id at a page's edge as the whole list splits them.
TEST_P(StoreTest, ListPagesWalkTheWholeListInItsOrder) {
  std::int64_t u = teacher();
  std::int64_t other = teacher("other@school.test");
  NewReview r;
  r.title = "x";
  // The oldest time is created last, so sorting by id alone would give another order than sorting
  // by update time. Three reviews share 5000 and two share 6000, which puts ties across page edges
  // at small sizes.
  for (std::int64_t when : {5000, 5000, 5000, 6000, 6000, 7000, 4000}) s().create_review(u, r, when);
  s().create_review(other, r, 5000);
  std::vector<std::int64_t> whole;
  for (const auto& row : s().list_reviews(u)) whole.push_back(row.id);
  // Seven and not eight: the other teacher's review, stamped 5000 like three of these, must not
  // slip in.
  ASSERT_EQ(whole.size(), 7u);
  for (int size = 1; size <= 8; ++size) {
    std::vector<std::int64_t> walked;
    std::optional<ListCursor> after;
    // The bound keeps a cursor that does not advance from looping for ever. Size 1 needs the most
    // rounds, eight: seven full pages and an empty one.
    for (int pages = 0; pages < 10; ++pages) {
      auto page = s().list_reviews_page(u, size, after);
      ASSERT_LE(page.size(), static_cast<std::size_t>(size));
      for (const auto& row : page) walked.push_back(row.id);
      if (page.size() < static_cast<std::size_t>(size)) break;
      // The cursor needs both values. With the time alone, a page ending at the first of three
      // reviews stamped 5000 could only skip the other two or repeat it.
      after = ListCursor{page.back().updated_ms, page.back().id};
    }
    EXPECT_EQ(walked, whole) << "pages of " << size;
  }
  auto first = s().list_reviews_page(u, 1, std::nullopt);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].title, "x");
  EXPECT_EQ(first[0].updated_ms, 7000);
  // The last review has the oldest time, 4000, so nothing follows it; a cursor at the end gives an
  // empty page.
  EXPECT_TRUE(s().list_reviews_page(u, 3, ListCursor{4000, whole.back()}).empty());
}

// Every kind of write raises the review's version and the owner's list version, and the stored
// counts follow.
TEST_P(StoreTest, EveryWriteRaisesTheVersions) {
  std::int64_t u = teacher();
  std::int64_t id = s().create_review(u, sample(), 5000);
  auto d = *s().load_review(id);
  std::int64_t qid = d.questions[1].id, pid = d.passages[0].id;  // a question the teacher has not edited
  struct Case {
    const char* what;
    std::function<bool()> write;
    int passages, questions;
  };
  // The cases run in order on one review. The edit that adds makes three questions, the one that
  // removes takes qid away and returns to two, and the replacement leaves one passage. A case that
  // uses qid must therefore stand before its removal.
  std::vector<Case> cases = {
      {"title", [&] { return s().set_review_title(id, "Unit 4", 6000); }, 2, 2},
      {"analysis",
       [&] {
         return s().set_question_analysis(qid, json{{"reasoning", "r"}}, "2026-03-07 08:00:00", "", 6000) ==
                AnalysisWrite::Written;
       },
       2, 2},
      {"meta",
       [&] {
         return s().set_passage_meta(pid, json{{"genre", "essay"}}, 6000);
       },
       2, 2},
      {"extras", [&] { return s().set_review_extras(id, nullptr, json::array({"s"}), 6000); }, 2, 2},
      {"edit adds",
       [&] {
         ReviewEdit e;
         Question q;
         q.type = "cloze";
         q.position = 2;
         e.added.push_back(q);
         return s().apply_edit(id, e, std::nullopt, 6000) == EditOutcome::Done;
       },
       2, 3},
      {"edit removes",
       [&] {
         ReviewEdit e;
         e.removed.push_back(qid);
         return s().apply_edit(id, e, std::nullopt, 6000) == EditOutcome::Done;
       },
       2, 2},
      {"replace",
       [&] {
         NewReview r = sample();
         r.passages.pop_back();
         r.questions[1].passage_index = std::nullopt;
         return s().replace_review_content(id, r, 6000);
       },
       1, 2},
  };
  for (const auto& c : cases) {
    auto before = *s().review_stamp(id);
    std::int64_t list_before = s().review_list_version(u);
    ASSERT_TRUE(c.write()) << c.what;
    auto after = *s().review_stamp(id);
    EXPECT_GT(after.version, before.version) << c.what;
    // Only the version moves. The incarnation stays the same through every kind of write, even
    // when the whole content is replaced.
    EXPECT_EQ(after.incarnation, before.incarnation) << c.what;
    EXPECT_GT(s().review_list_version(u), list_before) << c.what;
    auto list = s().list_reviews(u);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].passage_count, c.passages) << c.what;
    EXPECT_EQ(list[0].question_count, c.questions) << c.what;
    EXPECT_EQ(list[0].updated_ms, 6000) << c.what;
  }
  // The replacement came from sample(), titled "Unit 3", yet the title set earlier stays:
  // replacing the content does not touch it.
  auto d2 = *s().load_review(id);
  EXPECT_EQ(d2.review.title, "Unit 4");
  EXPECT_EQ(d2.review.vocab, json::array({"rely on"})) << "null leaves a member as it is";
  // Written by the extras case. sample() brings null here, so the later replacement left these
  // sentences in place.
  EXPECT_EQ(d2.review.long_sentences, json::array({"s"}));
  // New content takes ids above every old one.
  for (const auto& q : d2.questions) EXPECT_GT(q.id, qid);
  for (const auto& p : d2.passages) EXPECT_GT(p.id, pid);

  // Read before the delete, because the list version must rise even when a review vanishes; a
  // reader comparing versions would otherwise keep showing it. The second delete finds nothing and
  // reports false.
  std::int64_t list_before = s().review_list_version(u);
  EXPECT_TRUE(s().delete_review(id));
  EXPECT_FALSE(s().delete_review(id));
  EXPECT_GT(s().review_list_version(u), list_before);
  EXPECT_TRUE(s().list_reviews(u).empty());
  std::int64_t next = s().create_review(u, sample(), 7000);
  EXPECT_GT(next, id) << "a deleted review's id is never handed out again";
}

TEST_P(StoreTest, ALocatedSpanMovesOnlyWhereTheTeacherLeftItAndThePassageIsAsRead) {
  std::int64_t id = s().create_review(teacher(), sample(), 5000);
  auto d = *s().load_review(id);
  const std::int64_t q = d.questions[0].id;
  const std::int64_t version = d.review.version;
  // The caller passes the text its offsets were counted in. When the stored passage differs,
  // positions 5 to 9 would mark other words, so the span is refused.
  EXPECT_FALSE(s().set_located_span(q, 5, 9, "Once upon a different time.", 6000)) << "text it was not counted in";
  EXPECT_FALSE(s().set_located_span(d.questions[1].id, 0, 3, "Once upon a time.", 6000)) << "no passage";
  EXPECT_FALSE(s().set_located_span(999999, 0, 3, "Once upon a time.", 6000));
  EXPECT_EQ(s().load_review(id)->review.version, version);
  // This question carries a note and an edit time and still accepts the span, so an edit by itself
  // does not block it; the spanByHand mark tested below does.
  ASSERT_TRUE(s().set_located_span(q, 5, 9, "Once upon a time.", 6000));
  auto moved = *s().load_review(id);
  EXPECT_EQ(moved.questions[0].source_start, 5);
  EXPECT_EQ(moved.questions[0].source_end, 9);
  EXPECT_GT(moved.review.version, version);
  // Writing the span already stored reports false even with a later time, so a caller can tell
  // that nothing changed.
  EXPECT_FALSE(s().set_located_span(q, 5, 9, "Once upon a time.", 7000)) << "the same span is no change";

  NewReview by_hand = sample();
  by_hand.questions[0].teacher["spanByHand"] = true;
  std::int64_t id2 = s().create_review(teacher(), by_hand, 5000);
  auto d2 = *s().load_review(id2);
  EXPECT_FALSE(s().set_located_span(d2.questions[0].id, 5, 9, "Once upon a time.", 6000));
  // The refused span leaves the start from sample(), 3, where the teacher had it.
  EXPECT_EQ(s().load_review(id2)->questions[0].source_start, 3);
}

TEST_P(StoreTest, NewCommentaryDropsTheEditMarkOnly) {
  std::int64_t id = s().create_review(teacher(), sample(), 5000);
  auto d = *s().load_review(id);
  const std::int64_t version = d.review.version;
  // Commentary chosen before the teacher's edit, or after an edit she has since replaced, is refused.
  EXPECT_EQ(s().set_question_analysis(d.questions[0].id, json{{"reasoning", "old"}}, "2026-03-07 09:00:00", "", 6000),
            AnalysisWrite::Edited);
  // The fourth argument is the edit time the caller saw when it chose the commentary. It must
  // equal the stored one: 07:00:00 against 08:00:00 means an edit came in between, and the
  // teacher's newer words would be lost.
  EXPECT_EQ(s().set_question_analysis(d.questions[0].id, json{{"reasoning", "old"}}, "2026-03-07 09:00:00",
                                      "2026-03-07 07:00:00", 6000),
            AnalysisWrite::Edited);
  auto kept = *s().load_review(id);
  EXPECT_EQ(kept.review.version, version) << "a refused write changes nothing";
  EXPECT_EQ(kept.questions[0].teacher, d.questions[0].teacher);
  EXPECT_EQ(kept.questions[0].analysis, d.questions[0].analysis);
  ASSERT_EQ(s().set_question_analysis(d.questions[0].id, json{{"reasoning", "r"}}, "2026-03-07 08:00:00",
                                      "2026-03-07 08:00:00", 6000),
            AnalysisWrite::Written);
  ASSERT_EQ(s().set_question_analysis(d.questions[1].id, json{{"reasoning", "r"}}, "2026-03-07 08:00:00", "", 6000),
            AnalysisWrite::Written);
  auto after = *s().load_review(id);
  // Only editedAt goes once the matching commentary is written; the note survives. A question
  // without teacher data stays null and does not become an empty object.
  EXPECT_EQ(after.questions[0].teacher, (json{{"note", "讲慢一点"}}));
  EXPECT_TRUE(after.questions[1].teacher.is_null());
  EXPECT_EQ(after.questions[0].analyzed_at, "2026-03-07 08:00:00");
  // An unknown question is reported as Gone, apart from Edited, so a caller can tell a lost race
  // from a missing question. The other writes answer an unknown id with false.
  EXPECT_EQ(s().set_question_analysis(999999, json::object(), "x", "", 6000), AnalysisWrite::Gone);
  EXPECT_FALSE(s().set_passage_meta(999999, json::object(), 6000));
  EXPECT_FALSE(s().set_review_extras(999999, json::array(), nullptr, 6000));
  EXPECT_FALSE(s().set_review_title(999999, "x", 6000));
  EXPECT_FALSE(s().replace_review_content(999999, sample(), 6000));
}

TEST_P(StoreTest, EditsCheckVersionAndOwnership) {
  std::int64_t u = teacher();
  std::int64_t id = s().create_review(u, sample(), 5000);
  // Both reviews belong to the same teacher, so the refusals below come from which review a
  // passage or question belongs to, and checking the owner alone would not be enough.
  std::int64_t other = s().create_review(u, sample(), 5000);
  auto d = *s().load_review(id);
  auto o = *s().load_review(other);
  std::int64_t v = d.review.version;

  Question moved = d.questions[0];
  moved.passage_id = o.passages[0].id;  // someone else's passage
  Question foreign = o.questions[0];
  struct Case {
    const char* what;
    ReviewEdit edit;
    std::optional<std::int64_t> expected;
    EditOutcome outcome;
  };
  ReviewEdit e1;
  e1.updated.push_back(moved);
  ReviewEdit e2;
  e2.updated.push_back(foreign);
  ReviewEdit e3;
  e3.removed.push_back(o.questions[0].id);
  ReviewEdit e4;
  e4.passage_texts.push_back({o.passages[0].id, "x"});
  ReviewEdit e5;
  e5.passage_texts.push_back({d.passages[0].id, "Changed."});
  // Each edit breaks one rule and must be refused whole. The first row is valid apart from its
  // version, and the last sends the same edit to an id that does not exist, with no version
  // expected.
  for (const Case& c : {Case{"stale version", e5, v - 1, EditOutcome::Conflict},
                        Case{"foreign passage", e1, std::nullopt, EditOutcome::NotFound},
                        Case{"foreign question", e2, std::nullopt, EditOutcome::NotFound},
                        Case{"foreign removal", e3, std::nullopt, EditOutcome::NotFound},
                        Case{"foreign passage text", e4, std::nullopt, EditOutcome::NotFound},
                        Case{"no review", e5, std::nullopt, EditOutcome::NotFound}}) {
    std::int64_t target = std::string(c.what) == "no review" ? 999999 : id;
    EXPECT_EQ(s().apply_edit(target, c.edit, c.expected, 6000), c.outcome) << c.what;
  }
  // The race below depends on this too: v must still be the current version, or all six edits
  // would conflict.
  EXPECT_EQ(s().review_stamp(id)->version, v) << "a refused edit writes nothing";
  EXPECT_EQ(s().load_review(other)->passages[0].content, "Once upon a time.");

  // Two edits made against the same version: one lands, the other is told of the conflict.
  std::atomic<int> done{0}, conflicts{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 6; ++i) {
    ts.emplace_back([&, i] {
      ReviewEdit e;
      e.passage_texts.push_back({d.passages[0].id, "Edit " + std::to_string(i)});
      // Every thread expects v. The first edit to land raises the version, so the five others no
      // longer match, in whatever order they run.
      auto r = s().apply_edit(id, e, v, 6000);
      if (r == EditOutcome::Done) ++done;
      if (r == EditOutcome::Conflict) ++conflicts;
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(done.load(), 1);
  EXPECT_EQ(conflicts.load(), 5);
}

// Edits of one review from many threads at once, a refused one among every few (a plan that
// throws, a stale version): each edit that answers Done is kept, and nothing of a refused one is.
TEST_P(StoreTest, EditsAtOnceLandOrAreRefusedAlone) {
  std::int64_t id = s().create_review(teacher(), sample(), 5000);
  auto d = *s().load_review(id);
  const std::int64_t v0 = d.review.version;
  const std::int64_t qid = d.questions[0].id;
  std::atomic<int> done{0}, refused{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < 8; ++t) {
    ts.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        // As 25 is a multiple of 5, this equals i % 5, and each thread makes five edits of each
        // kind. Kinds 1 and 2 are refused: 2 × 5 × 8 = 80 of the 200, which leaves 120.
        const int kind = (t * 25 + i) % 5;
        const std::string note = "w" + std::to_string(t) + "-" + std::to_string(i);
        try {
          // The plan is handed the review as stored and builds the edit from that. With no
          // expected version an edit does not conflict with the others, so every plan of kinds 0,
          // 3 and 4 has to land.
          auto r = s().edit_review(
              id,
              [&](ReviewData& stored) {
                if (kind == 1) throw std::runtime_error("refused");
                ReviewEdit e;
                Question q = stored.questions[0];
                q.teacher = json{{"note", kind == 2 ? "never kept" : note}};
                e.updated.push_back(q);
                return e;
              },
              kind == 2 ? std::optional<std::int64_t>(v0 - 1) : std::nullopt, 6000);
          if (r == EditOutcome::Done)
            ++done;
          else
            ++refused;
        } catch (const std::runtime_error&) {
          // What the plan throws must reach the caller through edit_review, which has to undo its
          // work first; a transaction or connection left open would spoil the edits that follow.
          ++refused;
        }
      }
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(done.load(), 120);
  EXPECT_EQ(refused.load(), 80);
  auto after = *s().load_review(id);
  EXPECT_EQ(after.review.version, v0 + 120) << "every edit that answered Done raised the version once";
  ASSERT_EQ(after.questions[0].id, qid);
  EXPECT_NE(after.questions[0].teacher["note"], "never kept");
  // Which edit lands last is up to the scheduler, so just the first letter shared by all kept
  // notes is checked.
  EXPECT_EQ(after.questions[0].teacher["note"].get<std::string>()[0], 'w');
  EXPECT_EQ(after.questions[1].stem, d.questions[1].stem);
}

// Analyses of one review's questions landing at once all stay.
TEST_P(StoreTest, OverlappingAnalysesAllLand) {
  NewReview unedited = sample();
  // Drops the edit time sample() sets, since an edited question would refuse these analyses.
  unedited.questions[0].teacher = json{{"note", "讲慢一点"}};
  std::int64_t id = s().create_review(teacher(), unedited, 5000);
  auto d = *s().load_review(id);
  std::vector<std::thread> ts;
  for (int round = 0; round < 4; ++round) {
    for (const auto& q : d.questions) {
      // qid and round are copied into the thread, because the loops move on while it runs.
      ts.emplace_back([&, qid = q.id, round] {
        s().set_question_analysis(qid, json{{"reasoning", "q" + std::to_string(qid)}, {"round", round}},
                                  "2026-03-07 08:00:00", "", 6000);
      });
    }
  }
  for (auto& t : ts) t.join();
  auto after = *s().load_review(id);
  for (const auto& q : after.questions) EXPECT_EQ(q.analysis["reasoning"], "q" + std::to_string(q.id));
  // Four rounds over two questions make eight writes, and each must raise the version by one. Two
  // writers that both read the same version and wrote it back plus one would leave a lower number.
  EXPECT_EQ(after.review.version, d.review.version + 8);
}

// What a review takes as the quota counts it: the bytes of its text and its parts' text.
std::int64_t text_bytes(const ReviewData& d) {
  // A null counts as 0, not as the four letters of its dump. Other values count as compact JSON:
  // ["rely on"] is 11 bytes. Sizes are in bytes, so "因为" counts as 6.
  auto j = [](const json& v) -> std::int64_t { return v.is_null() ? 0 : static_cast<std::int64_t>(v.dump().size()); };
  auto n = static_cast<std::int64_t>(d.review.title.size() + d.review.summary.size()) + j(d.review.vocab) +
           j(d.review.long_sentences);
  for (const auto& p : d.passages) n += static_cast<std::int64_t>(p.label.size() + p.content.size()) + j(p.meta);
  for (const auto& q : d.questions) {
    n += static_cast<std::int64_t>(q.type.size() + q.number_label.size() + q.stem.size() + q.answer.size()) +
         j(q.options) + j(q.analysis) + j(q.teacher);
  }
  return n;
}

TEST_P(StoreTest, StoredBytesFollowEveryWriteAndTheQuotaRefusesGrowth) {
  std::int64_t u = teacher();
  std::int64_t id = s().create_review(u, sample(), 5000);
  // Reads the total as the store reports it, to be held against text_bytes(), which works it out
  // from the loaded review. An owner without a row counts as 0.
  auto used = [&](std::int64_t owner) {
    for (const auto& row : s().storage_use(10))
      if (row.user_id == owner) return row.bytes;
    return std::int64_t{0};
  };
  auto d = *s().load_review(id);
  EXPECT_EQ(used(u), text_bytes(d)) << "created";
  std::int64_t qid = d.questions[1].id, pid = d.passages[0].id;
  // This is 1048576 bytes, so together with the text already stored it goes over a quota of 1 MB.
  const std::string big(1 << 20, 'x');
  struct Case {
    const char* what;
    // Taking the text as a parameter lets the same list serve three times: small text within the
    // quota, big text that must be refused, and short text that must land again.
    std::function<void(const std::string& text)> write;
  };
  const std::vector<Case> writes = {
      {"title", [&](const std::string& t) { s().set_review_title(id, "Unit " + t, 6000); }},
      {"analysis",
       [&](const std::string& t) {
         s().set_question_analysis(qid, json{{"reasoning", t}}, "2026-03-07 08:00:00", "", 6000);
       }},
      {"meta",
       [&](const std::string& t) {
         s().set_passage_meta(pid, json{{"genre", t}}, 6000);
       }},
      {"extras", [&](const std::string& t) { s().set_review_extras(id, json::array({t}), json::array({t}), 6000); }},
      {"edit",
       [&](const std::string& t) {
         s().edit_review(
             id,
             [&](ReviewData& stored) {
               ReviewEdit e;
               Question q = stored.questions[0];
               q.stem = t;
               q.teacher = json{{"note", t}};
               e.updated.push_back(q);
               Question added;
               added.type = "cloze";
               added.position = static_cast<int>(stored.questions.size());
               added.options = json::array({json{{"label", "A"}, {"text", t}}});
               e.added.push_back(added);
               // This removes the question qid names and the added one takes its place, so the
               // count stays at two. The replacement below must come next, because it sets qid
               // again for the second pass.
               e.removed.push_back(stored.questions.back().id);
               e.passage_texts.emplace_back(pid, "Passage " + t);
               return e;
             },
             std::nullopt, 6000);
       }},
      {"replace",
       [&](const std::string& t) {
         NewReview r = sample();
         r.passages[1].content = t;
         s().replace_review_content(id, r, 6000);
         // A replacement gives new ids, and the other writes hold pid and qid by reference, so
         // they are refreshed here. When the quota refuses the replacement, these lines are not
         // reached and the old ids still hold.
         d = *s().load_review(id);
         pid = d.passages[0].id;
         qid = d.questions[1].id;
       }},
  };
  for (const auto& c : writes) {
    c.write("small");
    EXPECT_EQ(used(u), text_bytes(*s().load_review(id))) << c.what;
  }

  // Over a quota of 1 MB each write that grows is refused whole; one that shrinks still lands.
  s().put_settings({{kTeacherQuotaSetting, 1}});
  // The lambda is called on the spot and just builds the oversized review. The count of one review
  // checked further down shows that the refused one left no row.
  EXPECT_THROW(s().create_review(
                   u,
                   [&] {
                     NewReview r = sample();
                     r.summary = big;
                     return r;
                   }(),
                   6000),
               QuotaExceeded);
  for (const auto& c : writes) {
    auto before = *s().load_review(id);
    // Written as try and catch instead of EXPECT_THROW, because the exception's quota_mb is
    // checked too. ADD_FAILURE does not return, so the remaining writes are still tried.
    try {
      c.write(big);
      ADD_FAILURE() << c.what << " was not refused";
    } catch (const QuotaExceeded& e) {
      EXPECT_EQ(e.quota_mb, 1);
    }
    // A refused write must leave no half of itself: the version, the text and the running total
    // are each compared, since one could move without the others.
    auto after = *s().load_review(id);
    EXPECT_EQ(after.review.version, before.review.version) << c.what;
    EXPECT_EQ(text_bytes(after), text_bytes(before)) << c.what;
    EXPECT_EQ(used(u), text_bytes(after)) << c.what;
  }
  EXPECT_EQ(s().list_reviews(u).size(), 1u);
  s().put_settings({{kTeacherQuotaSetting, 3}});
  // Under 3 MB the big analysis fits. Once the quota is back at 1 MB the teacher is already over
  // it, and the write that brings her down must not be refused.
  writes[1].write(big);
  s().put_settings({{kTeacherQuotaSetting, 1}});
  writes[1].write("short again");
  EXPECT_EQ(used(u), text_bytes(*s().load_review(id)));

  // Deleting a review frees what it took.
  std::int64_t other = s().create_review(u, sample(), 7000);
  EXPECT_EQ(s().storage_use(10)[0].reviews, 2);
  ASSERT_TRUE(s().delete_review(other));
  EXPECT_EQ(used(u), text_bytes(*s().load_review(id)));
  EXPECT_EQ(s().storage_use(10)[0].reviews, 1);
}

// A database made before the running totals is upgraded to totals taken from the reviews it holds,
// with every list version where it was, and writes after keep them exact.
TEST_P(StoreTest, AnUpgradedDatabaseStartsItsTotalsFromItsReviews) {
  const std::int64_t a = teacher("a@school.test"), b = teacher("b@school.test");
  std::vector<std::int64_t> ids;
  // Every third review goes to b: 24 for her and 46 for a. The ones changed later, 1, 2 and 4, are
  // all a's, so b's version must stay put to the end.
  for (int i = 0; i < 70; ++i) ids.push_back(s().create_review(i % 3 ? a : b, sample(), 5000 + i));
  s().set_review_title(ids[4], "Unit 4, longer than before", 9000);
  const std::int64_t version_a = s().review_list_version(a), version_b = s().review_list_version(b);
  // Each teacher's total as the quota reads it, and the sum of her reviews' own sizes.
  auto totals = [&](std::int64_t owner) -> std::pair<std::int64_t, std::int64_t> {
    // Sums on both sides, since a teacher's total may be spread over several list rows, as the
    // GROUP BY further down takes into account. Read with raw SQL, so the stored columns are
    // compared and not what the store makes of them.
    const std::string total = "SELECT coalesce(sum(bytes), 0) FROM review_lists WHERE owner_id = ",
                      rows = "SELECT coalesce(sum(bytes), 0) FROM reviews WHERE owner_id = ";
    if (GetParam() == "sqlite") {
      sql::Conn c((dir_ / "velmora.db").string());
      auto one = [&](const std::string& q) {
        auto st = c.prepare((q + std::to_string(owner)).c_str());
        return st.step() ? st.col_int(0) : -1;
      };
      return {one(total), one(rows)};
    }
    pg::Conn c(url_);
    auto one = [&](const std::string& q) { return c.query((q + std::to_string(owner)).c_str()).integer(0, 0); };
    return {one(total), one(rows)};
  };
  const auto before_a = totals(a).second, before_b = totals(b).second;
  // Without this, totals of 0 on both sides would agree and the comparisons after the upgrade
  // would prove nothing.
  ASSERT_GT(before_a, 0);
  // Closed before the schema is taken back, so no open store works on tables changed under it; the
  // upgrade then runs when the next store opens the database.
  store_.reset();
  // Back to the schema before: one list row per teacher holding only her version.
  if (GetParam() == "sqlite") {
    sql::Conn c((dir_ / "velmora.db").string());
    // The triggers go before the column, because SQLite refuses to drop a column that a trigger
    // still uses.
    c.exec(
        "DROP TRIGGER reviews_totalled; DROP TRIGGER reviews_untotalled; DROP TRIGGER reviews_retotalled; "
        "ALTER TABLE review_lists DROP COLUMN bytes;");
    std::int64_t v = 0;
    {
      // The inner block ends the statement before the version is written on the same connection.
      // One version lower makes the next opening run the last upgrade step again.
      auto st = c.prepare("PRAGMA user_version");
      if (st.step()) v = st.col_int(0);
    }
    c.exec(("PRAGMA user_version = " + std::to_string(v - 1)).c_str());
  } else {
    pg::Conn c(url_);
    // Folds the list rows into one per teacher by summing their versions, so that
    // review_list_version() can be held to the same number after the upgrade.
    c.exec(
        "CREATE TABLE old_lists AS SELECT owner_id, sum(version)::bigint AS version FROM review_lists GROUP BY "
        "owner_id; "
        "DROP TABLE review_lists; "
        "CREATE TABLE review_lists(owner_id BIGINT PRIMARY KEY, version BIGINT NOT NULL DEFAULT 0); "
        "INSERT INTO review_lists SELECT owner_id, version FROM old_lists; DROP TABLE old_lists; "
        "UPDATE schema_version SET version = version - 1;");
  }
  store_ = reopen();
  // Both numbers must equal the sum of the review sizes taken before: the first shows the total
  // was rebuilt, the second that the upgrade left the reviews' own sizes alone.
  EXPECT_EQ(totals(a), std::make_pair(before_a, before_a));
  EXPECT_EQ(totals(b), std::make_pair(before_b, before_b));
  EXPECT_EQ(s().review_list_version(a), version_a);
  EXPECT_EQ(s().review_list_version(b), version_b);
  // Writes after the upgrade: each raises the version and keeps the total.
  const std::vector<std::pair<const char*, std::function<void()>>> writes = {
      {"a longer title", [&] { s().set_review_title(ids[1], "Unit 1 with a much longer title than it had", 9100); }},
      {"a review gone", [&] { s().delete_review(ids[2]); }},
      {"one more", [&] { s().create_review(a, sample(), 9200); }},
  };
  std::int64_t version = version_a;
  for (const auto& [what, write] : writes) {
    write();
    auto [total, rows] = totals(a);
    // A longer title, a deletion and a new review change the total by an update, a removal and an
    // insertion, so each way of keeping it is tried after the upgrade.
    EXPECT_EQ(total, rows) << what;
    EXPECT_GT(s().review_list_version(a), version) << what;
    version = s().review_list_version(a);
  }
  EXPECT_EQ(s().review_list_version(b), version_b);
}

TEST_P(StoreTest, TheQuotaHoldsForWritesAtOnce) {
  std::int64_t u = teacher();
  s().put_settings({{kTeacherQuotaSetting, 1}});
  // Each review takes about 300 KB, so three fit in 1 MB and a fourth never does.
  NewReview r = sample();
  r.passages[1].content = std::string(300000, 'x');
  std::atomic<int> made{0}, refused{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i) {
    ts.emplace_back([&] {
      try {
        // The quota check and the growth of the total must be one step. If every thread first read
        // the total and then wrote, all eight could see an empty account and get in.
        s().create_review(u, r, 5000);
        ++made;
      } catch (const QuotaExceeded&) {
        ++refused;
      }
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(made, 3);
  // Three made and five refused account for all eight threads, so none failed in another way.
  EXPECT_EQ(refused, 5);
  EXPECT_EQ(s().list_reviews(u).size(), 3u);
}

TEST_P(StoreTest, SharesSettingsSecretsUsage) {
  std::int64_t u = teacher();
  std::int64_t id = s().create_review(u, sample(), 5000);
  EXPECT_FALSE(s().share_token_of(id));
  s().insert_share(id, "tok", "tokhash", 6000);
  EXPECT_EQ(s().share_token_of(id), "tok");
  ASSERT_TRUE(s().review_by_share("tokhash"));
  EXPECT_EQ(s().review_by_share("tokhash")->review_id, id);
  s().revoke_shares(id);
  EXPECT_FALSE(s().review_by_share("tokhash"));
  EXPECT_FALSE(s().share_token_of(id));

  s().put_settings({{"b", json{{"x", 1}}}, {"a", "text"}, {"c", 2.5}});
  // Settings are merged by key: null removes "c", "a" is overwritten, and "b", which is not named,
  // stays.
  s().put_settings({{"c", nullptr}, {"a", "again"}});
  EXPECT_EQ(s().settings(), (json{{"a", "again"}, {"b", json{{"x", 1}}}}));

  s().put_secret("deepseek", "sk-1");
  s().put_secret("deepseek", "sk-2");
  EXPECT_EQ(s().secret("deepseek"), "sk-2");
  EXPECT_FALSE(s().secret("glm"));

  UsageRow r;
  r.user_id = u;
  r.provider = "deepseek";
  r.model = "deepseek-chat";
  r.purpose = "analyze";
  r.prompt_tokens = 10;
  r.completion_tokens = 5;
  r.total_tokens = 15;
  r.cache_hit_tokens = 4;
  r.reasoning_tokens = 2;
  r.latency_ms = 300;
  for (std::int64_t at : {1000, 50000, 90000}) {
    r.created_ms = at;
    s().insert_usage(r);
  }
  r.user_id = std::nullopt;
  r.error = "timeout";
  r.created_ms = 90000;
  r.total_tokens = 0;
  s().insert_usage(r);
  auto rows = s().usage_since(50000);
  // The start time is included, so the row at 50000 counts and the one at 1000 does not. Of the
  // two rows at 90000 the one inserted later comes first.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].error, "timeout") << "newest first, then by id";
  EXPECT_FALSE(rows[0].user_id);
  EXPECT_EQ(rows[1].user_id, u);
  EXPECT_EQ(rows[1].cache_hit_tokens, 4);
  EXPECT_EQ(rows[1].reasoning_tokens, 2);
  EXPECT_EQ(rows[2].created_ms, 50000);
  // The first time starts today and the second the last seven days. Today has one row of 15
  // tokens, the week two and the whole three, giving 15, 30 and 45; the failed call adds 0.
  // analyzed is 0 although sample() stores an analysis with its second question, so having one at
  // creation does not count.
  Overview o = s().overview(90000, 50000);
  EXPECT_EQ(o.users, 1);
  EXPECT_EQ(o.reviews, 1);
  EXPECT_EQ(o.questions, 2);
  EXPECT_EQ(o.analyzed, 0);
  EXPECT_EQ(o.tokens_total, 45);
  EXPECT_EQ(o.tokens_last7d, 30);
  EXPECT_EQ(o.tokens_today, 15);
}

// SetUp() compares the parameter with "sqlite" and takes anything else as PostgreSQL. It also ends
// the test's name, as in Backends/StoreTest.ReviewRoundTrip/sqlite, and GoogleTest allows no
// hyphens or spaces there.
INSTANTIATE_TEST_SUITE_P(Backends, StoreTest, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

// The lending both backends share, over a real SQLite file: each connection is lent to one
// holder at a time, and only acquire() waits for one to come back.
TEST(ConnectionPool, LendsEachConnectionOnceAndWaitsOnlyWhenAsked) {
  auto dir = std::filesystem::temp_directory_path() / ("velmora-pool-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    // The pool holds two connections and lives in an inner block, so it is closed before the
    // directory is removed.
    sql::Pool pool((dir / "pool.db").string(), 2);
    auto a = pool.acquire();
    auto b = pool.acquire();
    EXPECT_NE(&*a, &*b);
    EXPECT_FALSE(pool.try_acquire());
    // Both connections are out, so the timed form waits its millisecond and comes back empty,
    // while try_acquire() above gives up at once.
    EXPECT_FALSE(pool.acquire_for(std::chrono::milliseconds(1)));
    // Kept before b is moved into the short block below, whose end gives the connection back. The
    // same address afterwards shows that it was lent again and no third one was opened.
    sql::Conn* lent = &*b;
    { auto gone = std::move(b); }
    auto again = pool.try_acquire();
    ASSERT_TRUE(again);
    EXPECT_EQ(&**again, lent);
    // A holder waiting for a connection gets the next one given back.
    sql::Conn* got = nullptr;
    // again still holds one connection, so the waiter can only get the one a gives back. The
    // result is the same whether the thread starts waiting before or after that.
    std::thread waiter([&] {
      auto c = pool.acquire();
      got = &*c;
    });
    sql::Conn* first = &*a;
    { auto gone = std::move(a); }
    // got is a plain pointer written by the thread, so it may be read only after the join.
    waiter.join();
    EXPECT_EQ(got, first);
  }
  std::filesystem::remove_all(dir);
}

// PostgreSQL alone: what a shared server adds.
class PostgresOnly : public ::testing::Test {
 protected:
  // Opens no store itself: each test makes its own with the pool size or the address it needs.
  // Every test gets a fresh database, so raising the schema version in one cannot make another
  // fail.
  void SetUp() override {
    ASSERT_TRUE(crypto_init());
    if (pg_test::pg_bin_dir().empty()) GTEST_SKIP() << "PostgreSQL is not installed";
    ASSERT_TRUE(server().ok()) << server().error();
    url_ = server().fresh_database();
    ASSERT_FALSE(url_.empty());
    dir_ = std::filesystem::temp_directory_path() / ("velmora-pgonly-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    box_ = std::make_unique<SecretBox>(dir_ / "secret.key");
  }
  // The stores are local to the test bodies and already destroyed here, so the directory can go.
  void TearDown() override { std::filesystem::remove_all(dir_); }
  static pg_test::PgServer& server() { return pg_test::shared_server(); }
  std::string db_name() const { return url_.substr(std::string("postgresql:///").size(), url_.find('?') - 14); }

  std::string url_;
  std::filesystem::path dir_;
  std::unique_ptr<SecretBox> box_;
};

TEST_F(PostgresOnly, NewerSchemaIsRefusedNamingBothVersions) {
  { PostgresStore first(url_, *box_, 2); }
  { PostgresStore again(url_, *box_, 2); }  // reopening the current version is fine
  // Taken from the store's own number plus one, so the test still holds when the schema moves on.
  int newer = PostgresStore::schema_version() + 1;
  ASSERT_TRUE(server().admin("UPDATE schema_version SET version = " + std::to_string(newer), db_name()));
  try {
    PostgresStore refused(url_, *box_, 2);
    FAIL() << "a newer schema was opened";
  } catch (const std::runtime_error& e) {
    std::string what = e.what();
    // Both numbers must be in the message, the one found in the database and the one this program
    // knows, so whoever reads it can see which side is behind.
    EXPECT_NE(what.find("version " + std::to_string(newer)), std::string::npos) << what;
    EXPECT_NE(what.find("version " + std::to_string(newer - 1)), std::string::npos) << what;
  }
}

TEST_F(PostgresOnly, UnreachableOrUnknownUserFailsAtOnce) {
  // Two different failures: a running server that does not know the role, and a socket directory
  // that does not exist. Both must surface in the constructor as Unavailable, not at the first
  // query.
  for (const std::string& url : {server().url("postgres", "nosuchrole"),
                                 std::string("postgresql:///postgres?host=/nonexistent-velmora-socket")}) {
    EXPECT_THROW(PostgresStore(url, *box_, 2), pg::Unavailable) << url;
  }
}

// A connection killed under the store answers Unavailable once, rolls back, and the next call
// opens a fresh connection.
TEST_F(PostgresOnly, DroppedConnectionsAreReplaced) {
  PostgresStore store(url_, *box_, 4);
  bool created = false;
  std::int64_t u = store.create_or_get_user("t@school.test", "teacher", 1000, &created).id;
  // Ends every other session on this database and spares the one running the statement. The second
  // argument makes PostgreSQL wait up to 10000 ms for each to be gone; without it the next call
  // might still find its connection alive and not throw.
  ASSERT_TRUE(server().admin("SELECT pg_terminate_backend(pid, 10000) FROM pg_stat_activity WHERE datname = '" +
                             db_name() + "' AND pid <> pg_backend_pid()"));
  EXPECT_THROW(store.user_by_id(u), pg::Unavailable);
  // The call after the failure must work without a new store, and the account written before the
  // drop is still there.
  ASSERT_TRUE(store.user_by_id(u));
  EXPECT_EQ(store.user_by_id(u)->email, "t@school.test");
}

}  // namespace
}  // namespace velmora
