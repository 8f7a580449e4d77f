// A real service process killed with SIGKILL in the middle of a burst of writes keeps every write
// it acknowledged, and its database stays intact.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "service_fixture.h"
#include "service_process.h"
#include "store/sqlite_store.h"

namespace velmora::svc_test {
namespace {

TEST(Durability, AcknowledgedWritesSurviveSigkill) {
  auto data = fresh_dir("kill");
  Process svc = spawn_service(data);
  ASSERT_GT(svc.port, 0);
  std::string token = token_for(svc.port, data, "t@school.test");
  ASSERT_FALSE(token.empty());

  std::mutex mu;
  std::vector<std::int64_t> created, imported;
  std::atomic<bool> stop{false};
  std::atomic<int> acked{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      Client client("127.0.0.1", svc.port);
      Headers auth = {{"Authorization", "Bearer " + token}};
      for (int i = 0; !stop; ++i) {
        bool import = (i + w) % 2 == 0;
        json body = import ? json{{"file", sample_review_file()}} : json{{"kind", "review"}};
        auto r = client.Post(import ? "/api/reviews/import" : "/api/reviews", auth, body.dump(), "application/json");
        if (!r) break;  // the service is gone
        if (r->status != 200) continue;
        json answer = json::parse(r->body);
        std::lock_guard<std::mutex> lock(mu);
        if (import) imported.push_back(answer["id"]);
        else created.push_back(answer["review"]["id"]);
        ++acked;
      }
    });
  }
  EXPECT_TRUE(eventually([&] { return acked >= 40; })) << "the burst never got going";
  ASSERT_EQ(::kill(svc.pid, SIGKILL), 0);
  int status = 0;
  ::waitpid(svc.pid, &status, 0);
  stop = true;
  for (auto& t : writers) t.join();
  EXPECT_TRUE(WIFSIGNALED(status));

  Process again = spawn_service(data);
  ASSERT_GT(again.port, 0);
  Client client("127.0.0.1", again.port);
  Headers auth = {{"Authorization", "Bearer " + token}};
  auto list = client.Get("/api/reviews", auth);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->status, 200) << list->body;
  std::set<std::int64_t> present;
  json listed = json::parse(list->body);
  for (const auto& r : listed["reviews"]) present.insert(r["id"].get<std::int64_t>());
  for (auto id : created) EXPECT_TRUE(present.count(id)) << "lost review " << id;
  for (auto id : imported) {
    EXPECT_TRUE(present.count(id)) << "lost import " << id;
    auto doc = client.Get(("/api/reviews/" + std::to_string(id)).c_str(), auth);
    ASSERT_TRUE(doc);
    EXPECT_EQ(json::parse(doc->body)["review"]["questions"].size(), 3u) << id;
  }
  again.end();

  ASSERT_TRUE(crypto_init());
  SecretBox box(data / "secret.key");
  SqliteStore store(data / "velmora.db", box, 1);
  EXPECT_EQ(store.integrity_check(), "ok");
  if (!::testing::Test::HasFailure()) std::filesystem::remove_all(data);
}

}  // namespace
}  // namespace velmora::svc_test
