// Moving a school's SQLite folder to PostgreSQL: every kind of row, made through the service,
// answers the same from the service on PostgreSQL; a target that is not empty, or a source or
// address that cannot be used, is refused in one line and nothing changes.
#include "crypto.h"
#include "pg_server.h"
#include "service_fixture.h"
#include "service_process.h"
#include "store/postgres_store.h"
#include "store/sqlite_db.h"

namespace velmora::svc_test {
namespace {

class Migrate : public ServiceTest {
 protected:
  void SetUp() override {
    if (pg_test::pg_bin_dir().empty()) GTEST_SKIP() << "PostgreSQL is not installed";
    ASSERT_TRUE(server().ok()) << server().error();
    ServiceTest::SetUp();
  }
  static pg_test::PgServer& server() { return pg_test::shared_server(); }
  static std::string db_of(const std::string& url) { return url.substr(14, url.find('?') - 14); }
};

TEST_F(Migrate, EveryKindOfRowAnswersTheSameOnPostgreSQL) {
  std::string admin = sign_in("admin@school.test");
  std::string teacher = sign_in("t@school.test");
  ASSERT_EQ(call("POST", "/api/auth/password", teacher, {{"password", "old-password"}}).status, 200);
  ASSERT_EQ(call("PATCH", "/api/auth/profile", teacher, {{"username", "Li_Ming"}}).status, 200);
  Reply imported = call("POST", "/api/reviews/import", teacher, {{"file", sample_review_file()}});
  ASSERT_EQ(imported.status, 200) << imported.text;
  std::int64_t kept = imported.body["id"];
  std::string path = "/api/reviews/" + std::to_string(kept);
  std::int64_t second = create_review(teacher, "single");
  // The newest review is deleted: its id must never be handed out again, on PostgreSQL either.
  std::int64_t gone = create_review(teacher);
  ASSERT_EQ(call("DELETE", "/api/reviews/" + std::to_string(gone), teacher).status, 200);
  Reply doc = call("GET", path, teacher);
  std::int64_t question = doc.body["review"]["questions"][0]["id"];
  ASSERT_EQ(call("PATCH", path + "/questions/" + std::to_string(question), teacher, {{"note", "先读首段"}}).status,
            200);
  ASSERT_EQ(call("PATCH", "/api/reviews/" + std::to_string(second), teacher, {{"title", "单题"}}).status, 200);
  std::string url = call("POST", path + "/share", teacher).body.value("url", "");
  ASSERT_FALSE(url.empty());
  std::string share = "/api/share/" + url.substr(url.rfind('/') + 1);
  ASSERT_EQ(
      call("PUT", "/api/admin/settings", admin,
           {{"llm.defaultProvider", "glm"}, {"llm.glm.model", "glm-4-flash"}, {"deepseekKey", "sk-live-abcdefgh1234"}})
          .status,
      200);
  UsageRow use;  // no route records usage without a provider call
  use.user_id = 2;
  use.review_id = kept;
  use.provider = "glm";
  use.model = "glm-4-flash";
  use.purpose = "analyze";
  use.prompt_tokens = 100;
  use.completion_tokens = 20;
  use.total_tokens = 120;
  use.cache_hit_tokens = 30;
  use.latency_ms = 900;
  use.created_ms = clock->now_ms();
  store().insert_usage(use);
  // A code asked for but not used yet stays good after the move.
  ASSERT_EQ(call("POST", "/api/auth/send-code", "", {{"email", "new@school.test"}}).status, 200);
  std::string pending = last_code("new@school.test");
  // One wrong password: the pause's count moves too.
  ASSERT_EQ(
      call("POST", "/api/auth/login-password", "", {{"account", "Li_Ming"}, {"password", "wrong-password"}}).status,
      401);

  const std::vector<std::pair<std::string, std::string>> reads = {
      {path, teacher},
      {"/api/reviews/" + std::to_string(second), teacher},
      {"/api/reviews", teacher},
      {path + "/export", teacher},
      {share, ""},
      {"/api/auth/me", teacher},
      {"/api/admin/settings", admin},
      {"/api/admin/usage", admin},
      {"/api/admin/overview", admin},
  };
  std::vector<Reply> before;
  for (const auto& [p, token] : reads) {
    before.push_back(call("GET", p, token));
    ASSERT_EQ(before.back().status, 200) << p << ": " << before.back().text;
  }
  stop();
  {
    // A part whose review went missing while foreign keys were off: PostgreSQL would refuse it.
    sql::Conn c((data_dir() / "velmora.db").string());
    c.exec("PRAGMA foreign_keys=OFF");
    c.exec("INSERT INTO passages(review_id, position, content) VALUES(9999, 0, 'Orphan.')");
  }

  std::string target = server().fresh_database();
  ASSERT_FALSE(target.empty());
  Finished moved = run_to_end({"migrate", "--from-sqlite", data_dir().string(), "--database", target});
  ASSERT_EQ(moved.code, 0) << moved.err;
  EXPECT_NE(moved.out.find("1 shares"), std::string::npos) << moved.out;
  EXPECT_NE(moved.out.find("left out 1 rows whose parent was gone"), std::string::npos) << moved.out;
  EXPECT_NE(moved.out.find((data_dir() / "secret.key").string()), std::string::npos) << "says which key to hand out";

  database_url = target;
  start();
  for (std::size_t i = 0; i < reads.size(); ++i) {
    Reply after = call("GET", reads[i].first, reads[i].second);
    EXPECT_EQ(after.status, 200) << reads[i].first;
    EXPECT_EQ(after.body, before[i].body) << reads[i].first;
  }
  EXPECT_EQ(store().secret("deepseekKey"), "sk-live-abcdefgh1234") << "the sealed key opens with the folder's key file";
  // The public address is the port of this run; the link's token is what must stay.
  std::string again = call("POST", path + "/share", teacher).body.value("url", "");
  EXPECT_EQ(again.substr(again.rfind('/')), url.substr(url.rfind('/'))) << "the same link is handed out again";
  EXPECT_EQ(call("POST", "/api/auth/login-password", "", {{"account", "li_ming"}, {"password", "old-password"}}).status,
            200);
  EXPECT_EQ(call("POST", "/api/auth/login", "", {{"email", "new@school.test"}, {"code", pending}}).status, 200);
  std::int64_t fresh = create_review(teacher);
  EXPECT_GT(fresh, gone) << "a new review takes no id SQLite ever handed out";
  Reply more = call("POST", path + "/questions", teacher, {{"type", "grammar"}, {"stem", "新加的题"}});
  ASSERT_EQ(more.status, 200) << more.text;
  for (const auto& q : more.body["review"]["questions"]) {
    if (q["stem"] == "新加的题") {
      EXPECT_GT(q["id"].get<std::int64_t>(), question + 2) << "question ids move on too";
    }
  }

  // What cannot be migrated is refused in one line, and nothing is written anywhere.
  std::string foreign = server().fresh_database();
  ASSERT_TRUE(server().admin("CREATE TABLE ledger(x int)", db_of(foreign)));
  auto no_key = fresh_dir("nokey");
  for (const auto& f : std::filesystem::directory_iterator(data_dir())) {
    if (f.is_regular_file() && f.path().filename() != "secret.key")
      std::filesystem::copy_file(f.path(), no_key / f.path().filename());
  }
  std::string spare = server().fresh_database();
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string says;
  };
  const std::vector<Case> refused = {
      {"target with rows",
       {"migrate", "--from-sqlite", data_dir().string(), "--database", target},
       "is not empty (rows in "},
      {"target with other tables",
       {"migrate", "--from-sqlite", data_dir().string(), "--database", foreign},
       "is not empty (tables of something else: ledger)"},
      {"no such folder", {"migrate", "--from-sqlite", "/nonexistent/velmora", "--database", spare}, "is not a folder"},
      {"folder without a database",
       {"migrate", "--from-sqlite", web_root().string(), "--database", spare},
       "no velmora.db in"},
      {"sealed rows without their key",
       {"migrate", "--from-sqlite", no_key.string(), "--database", spare},
       "no secret.key in"},
      {"unreachable server",
       {"migrate", "--from-sqlite", data_dir().string(), "--database", "postgresql://velmora:pw-secret@127.0.0.1:1/x"},
       "cannot open the database postgresql://velmora:***@"},
      {"not a PostgreSQL address",
       {"migrate", "--from-sqlite", data_dir().string(), "--database", "mysql://db/x"},
       "--database must be a postgresql:// URL"},
      {"missing flag", {"migrate", "--from-sqlite", data_dir().string()}, "usage: velmora-service migrate"},
  };
  for (const auto& c : refused) {
    Finished f = run_to_end(c.args);
    EXPECT_EQ(f.code, 1) << c.what << ": " << f.err;
    EXPECT_EQ(std::count(f.err.begin(), f.err.end(), '\n'), 1) << c.what << ": " << f.err;
    EXPECT_NE(f.err.find(c.says), std::string::npos) << c.what << ": " << f.err;
    EXPECT_EQ(f.err.find("pw-secret"), std::string::npos) << "the password stays out of the line";
  }
  std::filesystem::remove_all(no_key);
  ASSERT_TRUE(server().admin("SELECT 'schema_version'::regclass", db_of(target))) << "the probe finds a schema";
  EXPECT_FALSE(server().admin("SELECT 'schema_version'::regclass", db_of(foreign)))
      << "nothing made in a refused target";
  EXPECT_FALSE(server().admin("SELECT 'schema_version'::regclass", db_of(spare))) << "nothing made in a refused target";
  // A database that instances started on already holds the schema, and no rows: that is empty.
  std::string started_on = server().fresh_database();
  {
    SecretBox box(data_dir() / "secret.key");
    PostgresStore schema(started_on, box, 1);
  }
  Finished into_schema = run_to_end({"migrate", "--from-sqlite", data_dir().string(), "--database", started_on});
  EXPECT_EQ(into_schema.code, 0) << into_schema.err;

  Reply after = call("GET", path, teacher);
  EXPECT_EQ(after.body["review"]["title"], before[0].body["review"]["title"]);
  EXPECT_EQ(call("GET", "/api/reviews", teacher).body["reviews"].size(), 3u) << "a refused run added nothing";
}

}  // namespace
}  // namespace velmora::svc_test
