// A real service process killed with SIGKILL in the middle of a burst of writes keeps every write
// it acknowledged, and its database stays intact; on SQLite and, under the postgres. prefix, on
// PostgreSQL.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "pg_server.h"
#include "service_fixture.h"
#include "service_process.h"
#include "store/sqlite_store.h"

namespace velmora::svc_test {
namespace {

// Starts the service as a child process, lets six client threads write to it over HTTP, kills it
// in mid-burst and starts a second process on the same data folder and flags. Two threads patch
// the note of one review while four create or import others, and a write is counted or recorded
// only after its 200 answer. The second process must then list each recorded id, return each
// import with its three questions, and show a version that rose by at least the counted notes. On
// SQLite the database is also opened directly for an integrity check after that process has ended.
TEST(Durability, AcknowledgedWritesSurviveSigkill) {
  auto data = fresh_dir("kill");
  std::vector<std::string> flags;
  const char* pg = std::getenv("VELMORA_TEST_POSTGRES");
  // Only the exact value 1 selects PostgreSQL; with the variable unset or set to anything else,
  // flags stays empty.
  const bool on_pg = pg && std::string(pg) == "1";
  if (on_pg) {
    auto& server = pg_test::shared_server();
    ASSERT_TRUE(server.ok()) << server.error();
    flags = {"--database", server.fresh_database()};
  }
  Process svc = spawn_service(data, flags);
  ASSERT_GT(svc.port, 0);
  std::string token = token_for(svc.port, data, "t@school.test");
  ASSERT_FALSE(token.empty());

  // One review whose first question takes a teacher's note again and again meanwhile.
  std::int64_t edited = 0, question = 0, version0 = 0;
  {
    Client client("127.0.0.1", svc.port);
    Headers auth = {{"Authorization", "Bearer " + token}};
    auto r = client.Post("/api/reviews/import", auth, json{{"file", sample_review_file()}}.dump(), "application/json");
    ASSERT_TRUE(r);
    edited = json::parse(r->body)["id"];
    json doc = json::parse(client.Get(("/api/reviews/" + std::to_string(edited)).c_str(), auth)->body)["review"];
    question = doc["questions"][0]["id"];
    version0 = doc["version"];
  }
  std::atomic<int> notes{0};

  std::mutex mu;
  std::vector<std::int64_t> created, imported;
  std::atomic<bool> stop{false};
  std::atomic<int> acked{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < 2; ++w) {
    writers.emplace_back([&, w] {
      Client client("127.0.0.1", svc.port);
      Headers auth = {{"Authorization", "Bearer " + token}};
      const std::string path = "/api/reviews/" + std::to_string(edited) + "/questions/" + std::to_string(question);
      // After the kill a writer leaves either through the break on a failed request or by seeing
      // stop.
      for (int i = 0; !stop; ++i) {
        json body = {{"note", "第 " + std::to_string(w) + "-" + std::to_string(i) + " 次"}};
        auto r = client.Patch(path, auth, body.dump(), "application/json");
        if (!r) break;
        if (r->status == 200) ++notes;
      }
    });
  }
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      Client client("127.0.0.1", svc.port);
      Headers auth = {{"Authorization", "Bearer " + token}};
      for (int i = 0; !stop; ++i) {
        // Imports and plain creations alternate, shifted by thread: at i = 0 writers 0 and 2
        // import while 1 and 3 create, so both kinds are under way together.
        bool import = (i + w) % 2 == 0;
        json body = import ? json{{"file", sample_review_file()}} : json{{"kind", "review"}};
        auto r = client.Post(import ? "/api/reviews/import" : "/api/reviews", auth, body.dump(), "application/json");
        if (!r) break;  // the service is gone
        if (r->status != 200) continue;
        json answer = json::parse(r->body);
        std::lock_guard<std::mutex> lock(mu);
        if (import)
          imported.push_back(answer["id"]);
        else
          created.push_back(answer["review"]["id"]);
        ++acked;
      }
    });
  }
  // Not an ASSERT: returning here would destroy threads that are still joinable, which ends the
  // whole test program.
  EXPECT_TRUE(eventually([&] { return acked >= 40 && notes >= 20; })) << "the burst never got going";
  ASSERT_EQ(::kill(svc.pid, SIGKILL), 0);
  // The raw status from waitpid is what WIFSIGNALED needs below, and the wait ensures the first
  // process is gone before another opens the same folder.
  int status = 0;
  ::waitpid(svc.pid, &status, 0);
  stop = true;
  for (auto& t : writers) t.join();
  EXPECT_TRUE(WIFSIGNALED(status));

  Process again = spawn_service(data, flags);
  ASSERT_GT(again.port, 0);
  Client client("127.0.0.1", again.port);
  Headers auth = {{"Authorization", "Bearer " + token}};
  auto list = client.Get("/api/reviews", auth);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->status, 200) << list->body;
  std::set<std::int64_t> present;
  json listed = json::parse(list->body);
  for (const auto& r : listed["reviews"]) present.insert(r["id"].get<std::int64_t>());
  // The check goes one way: a review may be present without being recorded, when it was stored but
  // the kill cut off its answer.
  for (auto id : created) EXPECT_TRUE(present.count(id)) << "lost review " << id;
  for (auto id : imported) {
    EXPECT_TRUE(present.count(id)) << "lost import " << id;
    auto doc = client.Get(("/api/reviews/" + std::to_string(id)).c_str(), auth);
    ASSERT_TRUE(doc);
    EXPECT_EQ(json::parse(doc->body)["review"]["questions"].size(), 3u) << id;
  }
  auto doc = client.Get(("/api/reviews/" + std::to_string(edited)).c_str(), auth);
  ASSERT_TRUE(doc);
  // Nothing else writes to it: each acknowledged note raised its version once.
  EXPECT_GE(json::parse(doc->body)["review"]["version"].get<std::int64_t>(), version0 + notes) << "lost notes";
  // The second process has to end before the test opens the same SQLite file itself.
  again.end();

  if (on_pg) {
    if (!::testing::Test::HasFailure()) std::filesystem::remove_all(data);
    return;
  }
  ASSERT_TRUE(crypto_init());
  SecretBox box(data / "secret.key");
  SqliteStore store(data / "velmora.db", box, 1);
  EXPECT_EQ(store.integrity_check(), "ok");
  if (!::testing::Test::HasFailure()) std::filesystem::remove_all(data);
}

}  // namespace
}  // namespace velmora::svc_test
