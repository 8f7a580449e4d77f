// The service on PostgreSQL: a database that goes away mid-run answers 503 and comes back by
// itself; one that cannot be used stops the program at start-up with one line.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "service_fixture.h"
#include "store/postgres_store.h"

namespace velmora::svc_test {
namespace {

class PostgresService : public ServiceTest {
 protected:
  void SetUp() override {
    if (pg_test::pg_bin_dir().empty()) GTEST_SKIP() << "PostgreSQL is not installed";
    ASSERT_TRUE(server().ok()) << server().error();
    database_url = server().fresh_database();
    ASSERT_FALSE(database_url.empty());
    db_name = database_url.substr(14, database_url.find('?') - 14);
    ServiceTest::SetUp();
  }
  static pg_test::PgServer& server() { return pg_test::shared_server(); }
  // Waits (bounded) for each killed backend to be gone: the marker, not a clock.
  bool kill_connections() {
    return server().admin("SELECT pg_terminate_backend(pid, 10000) FROM pg_stat_activity WHERE datname = '" + db_name +
                          "' AND pid <> pg_backend_pid()");
  }
  std::string db_name;
};

TEST_F(PostgresService, ADroppedDatabaseConnectionAnswers503AndThePoolRecovers) {
  std::string token = sign_in("t@school.test");
  std::int64_t id = create_review(token);
  // Between requests: every connection the pool holds is dead.
  ASSERT_TRUE(kill_connections());
  Reply r = call("POST", "/api/reviews", token, {{"kind", "review"}});
  EXPECT_EQ(r.status, 503) << r.text;
  EXPECT_EQ(r.error(), "数据库暂时不可用，请稍后再试");
  Reply list = call("GET", "/api/reviews", token);
  ASSERT_EQ(list.status, 200) << list.text;
  EXPECT_EQ(list.body["reviews"].size(), 1u) << list.text;

  // In the middle of a transaction: the connection dies after the review row went in and
  // before its passages did; none of it stays.
  ASSERT_TRUE(
      server().admin("CREATE FUNCTION die() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                     "PERFORM pg_terminate_backend(pg_backend_pid()); RETURN NEW; END $$; "
                     "CREATE TRIGGER die BEFORE INSERT ON passages FOR EACH ROW EXECUTE FUNCTION die();",
                     db_name));
  r = call("POST", "/api/reviews/import", token, {{"file", sample_review_file()}});
  EXPECT_EQ(r.status, 503) << r.text;
  EXPECT_EQ(r.error(), "数据库暂时不可用，请稍后再试");
  ASSERT_TRUE(server().admin("DROP TRIGGER die ON passages", db_name));
  list = call("GET", "/api/reviews", token);
  ASSERT_EQ(list.status, 200) << list.text;
  EXPECT_EQ(list.body["reviews"].size(), 1u) << list.text;
  EXPECT_EQ(call("GET", "/api/reviews/" + std::to_string(id), token).status, 200);
  EXPECT_EQ(call("POST", "/api/reviews/import", token, {{"file", sample_review_file()}}).status, 200);
}

TEST_F(PostgresService, ACacheFilledHereSeesAnotherInstancesWrite) {
  std::string token = sign_in("t@school.test");
  std::int64_t id = create_review(token);
  std::string path = "/api/reviews/" + std::to_string(id);
  ASSERT_EQ(call("GET", path, token).status, 200);
  ASSERT_EQ(call("GET", "/api/reviews", token).status, 200);
  {
    // A second writer on the same database, as another instance would be.
    SecretBox box(data_dir() / "secret.key");
    PostgresStore other(database_url, box, 1);
    ASSERT_TRUE(other.set_review_title(id, "另一台写的", clock->now_ms()));
  }
  EXPECT_EQ(call("GET", path, token).body["review"]["title"], "另一台写的");
  EXPECT_EQ(call("GET", "/api/reviews", token).body["reviews"][0]["title"], "另一台写的");
}

// A database that answers too slowly: every request still gets its answer at the deadline.
class SlowPostgres : public PostgresService {
 protected:
  void configure(Config& c) override {
    c.db_timeout_ms = 200;
    c.db_pool = 2;
  }
};

TEST_F(SlowPostgres, AStatementHeldPastTheDeadlineAnswers503AndOthersGoOn) {
  std::string token = sign_in("t@school.test");
  std::int64_t id = create_review(token);
  const std::string path = "/api/reviews/" + std::to_string(id);
  // Another client holds the reviews until the guard lets go; a request waiting on them could
  // otherwise wait as long as it does.
  PGconn* holder = PQconnectdb(database_url.c_str());
  ASSERT_EQ(PQstatus(holder), CONNECTION_OK);
  struct Release {
    PGconn* c;
    ~Release() {
      PQclear(PQexec(c, "ROLLBACK"));
      PQfinish(c);
    }
  } release{holder};
  PGresult* locked = PQexec(holder, "BEGIN; LOCK TABLE reviews IN ACCESS EXCLUSIVE MODE");
  ASSERT_EQ(PQresultStatus(locked), PGRES_COMMAND_OK);
  PQclear(locked);

  struct Case {
    const char* method;
    std::string path;
    json body;
  };
  const Case cases[] = {
      {"GET", "/api/reviews", nullptr},
      {"GET", path, nullptr},
      {"PATCH", path, {{"title", "改过的标题"}}},
      {"POST", "/api/reviews", {{"kind", "review"}}},
  };
  for (const auto& c : cases) {
    Reply r = call(c.method, c.path, token, c.body);
    EXPECT_EQ(r.status, 503) << c.method << " " << c.path << ": " << r.text;
    EXPECT_EQ(r.error(), "数据库繁忙，未能及时完成，本次操作没有保存，请稍后再试") << c.method << " " << c.path;
  }
  // What does not wait on the held table goes on, on the same two connections.
  std::string other = sign_in("other@school.test");
  EXPECT_EQ(call("GET", "/api/auth/me", other).status, 200);

  PQclear(PQexec(holder, "ROLLBACK"));
  Reply list = call("GET", "/api/reviews", token);
  ASSERT_EQ(list.status, 200) << list.text;
  ASSERT_EQ(list.body["reviews"].size(), 1u) << list.text;
  Reply review = call("GET", path, token);
  ASSERT_EQ(review.status, 200) << review.text;
  EXPECT_NE(review.body["review"]["title"], "改过的标题");
}

// The wait for a free connection has the same deadline as a statement.
TEST_F(PostgresService, ThePoolRefusesAtTheDeadlineWhenNoConnectionIsFree) {
  pg::Pool pool(database_url, 1, 50);
  auto held = pool.acquire();
  EXPECT_THROW(pool.acquire(), pg::Busy);
  EXPECT_EQ(held->query("SELECT 1").integer(0, 0), 1);
}

struct Exit {
  int code = -1;
  std::string err;
};

// Runs the service binary to its end; its exit code and standard error.
Exit run_service(const std::vector<std::string>& args) {
  int err[2];
  if (::pipe(err) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(err[1], 2);
    ::close(err[0]);
    ::close(err[1]);
    std::vector<char*> argv{const_cast<char*>(VELMORA_SERVICE_BIN)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(VELMORA_SERVICE_BIN, argv.data());
    ::_exit(127);
  }
  ::close(err[1]);
  Exit e;
  char buf[512];
  for (ssize_t n; (n = ::read(err[0], buf, sizeof buf)) > 0;) e.err.append(buf, static_cast<std::size_t>(n));
  ::close(err[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  e.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return e;
}

TEST_F(PostgresService, AnUnusableDatabaseStopsTheStartWithOneLine) {
  stop();
  SecretBox box(data_dir() / "secret.key");
  { PostgresStore bump(database_url, box, 1); }
  int newer = PostgresStore::schema_version() + 1;
  std::string newer_db = server().fresh_database();
  { PostgresStore made(newer_db, box, 1); }
  ASSERT_TRUE(server().admin("UPDATE schema_version SET version = " + std::to_string(newer),
                             newer_db.substr(14, newer_db.find('?') - 14)));
  struct Case {
    std::string url;
    std::vector<std::string> says;
  };
  for (const Case& c : {
           Case{"postgresql:///postgres?host=/nonexistent-velmora-socket", {"cannot open the database"}},
           Case{server().url("postgres", "nosuchrole"), {"cannot open the database", "nosuchrole"}},
           Case{"postgresql://velmora:secret-word@127.0.0.1:1/x", {"cannot open the database", "***"}},
           Case{newer_db, {"schema version " + std::to_string(newer), "version " + std::to_string(newer - 1)}},
           Case{"mysql://localhost/x", {"--database must be a postgresql:// URL"}},
       }) {
    Exit e = run_service({"--listen", "127.0.0.1:0", "--data", data_dir().string(), "--database", c.url});
    EXPECT_EQ(e.code, 1) << c.url << ": " << e.err;
    EXPECT_EQ(std::count(e.err.begin(), e.err.end(), '\n'), 1) << c.url << ": " << e.err;
    for (const auto& s : c.says) EXPECT_NE(e.err.find(s), std::string::npos) << c.url << ": " << e.err;
    EXPECT_EQ(e.err.find("secret-word"), std::string::npos) << "the password stays out of the log";
  }
}

}  // namespace
}  // namespace velmora::svc_test
