// Two service processes on one PostgreSQL database, as a district runs them behind a proxy: what
// one instance knows, the other knows; limits hold over both; killing one loses nothing it
// acknowledged.
#include <atomic>
#include <mutex>
#include <set>

#include "crypto.h"
#include "pg_server.h"
#include "service_fixture.h"
#include "service_process.h"

namespace velmora::svc_test {
namespace {

class Instances : public ::testing::Test {
 protected:
  void SetUp() override {
    if (pg_test::pg_bin_dir().empty()) GTEST_SKIP() << "PostgreSQL is not installed";
    auto& server = pg_test::shared_server();
    ASSERT_TRUE(server.ok()) << server.error();
    database_url_ = server.fresh_database();
    ASSERT_FALSE(database_url_.empty());
    root_ = fresh_dir("inst");
    ASSERT_TRUE(crypto_init());
    for (int i = 0; i < 2; ++i) {
      data_[i] = root_ / ("instance" + std::to_string(i));
      std::filesystem::create_directories(data_[i]);
    }
    // Every instance seals with one key: the first one's file, copied.
    { SecretBox make(data_[0] / "secret.key"); }
    std::filesystem::copy_file(data_[0] / "secret.key", data_[1] / "secret.key");
    for (int i = 0; i < 2; ++i) {
      // Every request comes from one client address: the budgets per client and per address, which
      // refuse parallel guesses before the limits tested here, are the sign-in limits tests' business.
      svc_[i] = spawn_service(
          data_[i], {"--database", database_url_, "--public-url", "http://district.test", "--admin-email",
                     "admin@school.test", "--client-mails", "1000000/1m", "--client-wrong-codes", "1000000/1m",
                     "--account-wrong-codes", "1000000/1m", "--client-passwords", "1000000/1m"});
      ASSERT_GT(svc_[i].port, 0) << "instance " << i << " did not start";
    }
  }
  void TearDown() override {
    for (auto& s : svc_) s.end();
    if (!HasFailure() && !root_.empty()) std::filesystem::remove_all(root_);
  }

  Reply call(int on, const std::string& method, const std::string& path, const std::string& token = "",
             const json& body = nullptr) {
    return call_at(svc_[on].port, method, path, token, body);
  }
  std::string sign_in(int on, const std::string& email) { return token_for(svc_[on].port, data_[on], email); }

  /// `n` requests at once, the even ones on the first instance and the odd ones on the second.
  std::vector<Reply> split_burst(int n, const std::function<Reply(int on, int i)>& one) {
    // Sized before the threads start: each one writes only its own element, so no lock is needed
    // and nothing is moved under them.
    std::vector<Reply> out(static_cast<std::size_t>(n));
    std::vector<std::thread> ts;
    for (int i = 0; i < n; ++i) ts.emplace_back([&, i] { out[static_cast<std::size_t>(i)] = one(i % 2, i); });
    for (auto& t : ts) t.join();
    return out;
  }
  static int count(const std::vector<Reply>& rs, int status, const std::string& error_prefix = "") {
    int n = 0;
    // Adds 1 for a reply with this status whose error starts with the prefix. The default empty
    // prefix matches any error, so then the status alone decides.
    for (const auto& r : rs) n += r.status == status && r.error().rfind(error_prefix, 0) == 0;
    return n;
  }

  std::string database_url_;
  std::filesystem::path root_, data_[2];
  Process svc_[2];
};

TEST_F(Instances, WhatOneInstanceWritesTheOtherServes) {
  std::string token = sign_in(0, "t@school.test");
  ASSERT_FALSE(token.empty());
  EXPECT_EQ(call(1, "GET", "/api/auth/me", token).body["user"]["email"], "t@school.test");

  Reply made = call(1, "POST", "/api/reviews/import", token, {{"file", sample_review_file()}});
  ASSERT_EQ(made.status, 200) << made.text;
  std::string path = "/api/reviews/" + std::to_string(made.body["id"].get<std::int64_t>());
  Reply there = call(0, "GET", path, token);
  ASSERT_EQ(there.status, 200) << there.text;
  EXPECT_EQ(there.body["review"]["questions"].size(), 3u);
  // The second instance has built and kept its answer; a write on the first must still show.
  ASSERT_EQ(call(1, "GET", path, token).status, 200);
  ASSERT_EQ(call(1, "GET", "/api/reviews", token).status, 200);
  ASSERT_EQ(call(0, "PATCH", path, token, {{"title", "期中讲评（改）"}}).status, 200);
  EXPECT_EQ(call(1, "GET", path, token).body["review"]["title"], "期中讲评（改）");
  EXPECT_EQ(call(1, "GET", "/api/reviews", token).body["reviews"][0]["title"], "期中讲评（改）");

  // Settings and a provider key saved on one instance: the other reads them, and opens the key
  // with the shared key file.
  std::string admin = sign_in(1, "admin@school.test");
  ASSERT_EQ(
      call(1, "PUT", "/api/admin/settings", admin, {{"llm.defaultProvider", "glm"}, {"glmKey", "glm-key-000011112222"}})
          .status,
      200);
  Reply settings = call(0, "GET", "/api/admin/settings", admin);
  EXPECT_EQ(settings.body["settings"]["llm.defaultProvider"], "glm") << settings.text;
  EXPECT_EQ(settings.body["secrets"]["glmKey"], "glm••••2222") << settings.text;

  // A session ended on one instance is over on both.
  ASSERT_EQ(call(1, "POST", "/api/auth/logout", token).status, 200);
  EXPECT_EQ(call(0, "GET", "/api/auth/me", token).status, 401);
}

TEST_F(Instances, GuessesSplitOverBothInstancesMeetOneLimit) {
  // A sign-in code: at most five guesses are checked, whichever instance takes them.
  Client client("127.0.0.1", svc_[0].port);
  ASSERT_EQ(client.Post("/api/auth/send-code", json{{"email", "g@school.test"}}.dump(), "application/json")->status,
            200);
  std::string code = outbox_code(data_[0], "g@school.test");
  ASSERT_EQ(code.size(), 6u);
  std::string wrong = code == "000000" ? "111111" : "000000";
  auto replies = split_burst(30, [&](int on, int) {
    return call(on, "POST", "/api/auth/login", "", {{"email", "g@school.test"}, {"code", wrong}});
  });
  EXPECT_LE(count(replies, 400, "验证码错误，还可以再试"), 4);
  EXPECT_EQ(count(replies, 400, "验证码错误，还可以再试") + count(replies, 400, "验证码错误次数过多，请重新获取"), 30);
  for (int on : {0, 1}) {
    Reply late = call(on, "POST", "/api/auth/login", "", {{"email", "g@school.test"}, {"code", code}});
    EXPECT_EQ(late.error(), "验证码错误次数过多，请重新获取") << "instance " << on;
  }

  // Passwords: ten checks for the account over both, then the pause on both.
  std::string token = sign_in(1, "p@school.test");
  ASSERT_EQ(call(1, "POST", "/api/auth/password", token, {{"password", "right-password"}}).status, 200);
  replies = split_burst(30, [&](int on, int i) {
    return call(on, "POST", "/api/auth/login-password", "",
                {{"account", "p@school.test"}, {"password", "guess-" + std::to_string(i)}});
  });
  EXPECT_LE(count(replies, 401, "账号或密码错误"), 10);
  EXPECT_EQ(count(replies, 401) + count(replies, 429, "密码错误次数过多，请 15 分钟后再试，或使用邮箱验证码登录"), 30);
  for (int on : {0, 1}) {
    EXPECT_EQ(
        call(on, "POST", "/api/auth/login-password", "", {{"account", "p@school.test"}, {"password", "right-password"}})
            .status,
        429)
        << "instance " << on;
  }
}

TEST_F(Instances, ShareRequestsOnBothInstancesAtOnceMakeOneLink) {
  std::string token = sign_in(0, "s@school.test");
  Reply made = call(0, "POST", "/api/reviews/import", token, {{"file", sample_review_file()}});
  ASSERT_EQ(made.status, 200) << made.text;
  std::string path = "/api/reviews/" + std::to_string(made.body["id"].get<std::int64_t>()) + "/share";
  // Ten requests go to each instance at once, for a review that has no link yet. All of them must
  // succeed and name the same URL.
  auto replies = split_burst(20, [&](int on, int) { return call(on, "POST", path, token); });
  ASSERT_EQ(count(replies, 200), 20) << replies[0].text;
  std::string url = replies[0].body["url"];
  for (const auto& r : replies) EXPECT_EQ(r.body["url"], url);
  // The link starts with the configured public URL and not with the address of the instance that
  // happened to answer.
  ASSERT_EQ(url.rfind("http://district.test/share/", 0), 0u) << url;
  std::string share = "/api/share/" + url.substr(url.rfind('/') + 1);
  for (int on : {0, 1}) {
    Reply r = call(on, "GET", share);
    EXPECT_EQ(r.status, 200) << r.text;
    EXPECT_EQ(r.body["file"]["title"], "高二期中讲评");
    EXPECT_EQ(call(on, "POST", path, token).body["url"], url) << "asked again, the same link";
  }
  ASSERT_EQ(call(1, "DELETE", path, token).status, 200);
  // Instance 0 served this link a moment ago, so the removal on instance 1 must also override
  // anything it kept.
  EXPECT_EQ(call(0, "GET", share).error(), "分享链接无效或已失效");
}

TEST_F(Instances, KillingOneInstanceMidWritesLosesNothingAcknowledged) {
  std::string token = sign_in(0, "k@school.test");
  ASSERT_FALSE(token.empty());
  std::mutex mu;
  std::set<std::int64_t> acked;  // ids of answered writes, from both instances
  std::set<std::int64_t> imports;
  std::atomic<bool> stop{false};
  std::atomic<int> count_on_killed{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      int on = w % 2;
      Client client("127.0.0.1", svc_[on].port);
      Headers auth = {{"Authorization", "Bearer " + token}};
      for (int i = 0; !stop; ++i) {
        bool import = (i + w) % 2 == 0;
        json body = import ? json{{"file", sample_review_file()}} : json{{"kind", "review"}};
        auto r = client.Post(import ? "/api/reviews/import" : "/api/reviews", auth, body.dump(), "application/json");
        if (!r) break;  // that instance is gone
        if (r->status != 200) continue;
        json answer = json::parse(r->body);
        std::int64_t id = import ? answer["id"].get<std::int64_t>() : answer["review"]["id"].get<std::int64_t>();
        std::lock_guard<std::mutex> lock(mu);
        acked.insert(id);
        if (import) imports.insert(id);
        if (on == 0) ++count_on_killed;
      }
    });
  }
  EXPECT_TRUE(eventually([&] { return count_on_killed >= 40; })) << "the burst never got going";
  int status = svc_[0].end(SIGKILL);
  EXPECT_TRUE(WIFSIGNALED(status));
  // The survivor keeps answering while its writers go on for a little more.
  std::size_t at_kill;
  {
    std::lock_guard<std::mutex> lock(mu);
    at_kill = acked.size();
  }
  eventually([&] {
    std::lock_guard<std::mutex> lock(mu);
    return acked.size() >= at_kill + 10;
  });
  stop = true;
  for (auto& t : writers) t.join();

  Reply list = call(1, "GET", "/api/reviews", token);
  ASSERT_EQ(list.status, 200) << list.text;
  std::set<std::int64_t> present;
  for (const auto& r : list.body["reviews"]) {
    std::int64_t id = r["id"];
    present.insert(id);
    // A write cut off with its instance left no half: the list's counts match the review.
    Reply doc = call(1, "GET", "/api/reviews/" + std::to_string(id), token);
    ASSERT_EQ(doc.status, 200) << doc.text;
    EXPECT_EQ(doc.body["review"]["questions"].size(), r["questionCount"].get<std::size_t>()) << id;
    EXPECT_EQ(doc.body["review"]["passages"].size(), r["passageCount"].get<std::size_t>()) << id;
    if (imports.count(id)) {
      EXPECT_EQ(doc.body["review"]["questions"].size(), 3u) << id;
    }
  }
  for (auto id : acked) EXPECT_TRUE(present.count(id)) << "lost review " << id;
}

}  // namespace
}  // namespace velmora::svc_test
