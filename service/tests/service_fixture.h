// A real service on a free loopback port with its own data folder and a hand-moved clock, and a
// small HTTP client for it. One per test, so each test starts from an empty database.
#pragma once

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <nlohmann/json.hpp>

#include "app.h"
#include "eventually.h"
#include "http_client.h"
#include "pg_server.h"

namespace velmora::svc_test {

using json = nlohmann::json;
using Headers = testing::Headers;
using testing::Client;
using testing::eventually;

struct Reply {
  int status = 0;
  json body;         // null when the body is not JSON
  std::string text;  // the raw body
  Headers headers;
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
  std::string error() const { return body.is_object() ? body.value("error", std::string()) : std::string(); }
};

inline std::filesystem::path fresh_dir(const std::string& tag) {
  auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "-" + info->name();
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  auto dir =
      std::filesystem::temp_directory_path() / ("velmora-" + tag + "-" + std::to_string(::getpid()) + "-" + name);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

/// Runs `n` calls at once, each on a thread of its own; answers their replies in index order.
inline std::vector<Reply> burst(int n, const std::function<Reply(int)>& one) {
  std::vector<Reply> replies(static_cast<std::size_t>(n));
  std::latch ready(n);
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) {
    threads.emplace_back([&, i] {
      ready.arrive_and_wait();
      replies[static_cast<std::size_t>(i)] = one(i);
    });
  }
  for (auto& t : threads) t.join();
  return replies;
}

/// Sends a request to the service on `port`: `raw` is the body, of type `ct` (a GET or HEAD sends
/// none); `source` is the local address to connect from, when not empty.
inline Reply send_to(int port, const std::string& method, const std::string& path, const std::string& token,
                     const std::string& raw, Headers headers = {}, const char* ct = "application/json",
                     const std::string& source = "", int timeout_s = 30) {
  Client client("127.0.0.1", port);
  client.set_read_timeout(timeout_s, 0);
  if (!source.empty()) client.set_source(source);
  if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
  testing::ClientResult r = method == "GET"      ? client.Get(path, headers)
                            : method == "POST"   ? client.Post(path, headers, raw, ct)
                            : method == "PUT"    ? client.Put(path, headers, raw, ct)
                            : method == "PATCH"  ? client.Patch(path, headers, raw, ct)
                            : method == "DELETE" ? client.Delete(path, headers, raw, ct)
                                                 : client.Head(path, headers);
  Reply reply;
  if (!r) return reply;
  reply.status = r->status;
  reply.text = r->body;
  reply.headers = r->headers;
  reply.body = json::parse(r->body, nullptr, false);
  if (reply.body.is_discarded()) reply.body = nullptr;
  return reply;
}

/// As send_to, with `body` as JSON text, typed only when there is one: the service on `port` may
/// be one run as a child process.
inline Reply call_at(int port, const std::string& method, const std::string& path, const std::string& token = "",
                     const json& body = nullptr) {
  const std::string raw = body.is_null() ? std::string() : body.dump();
  return send_to(port, method, path, token, raw, {}, raw.empty() ? "" : "application/json");
}

class ServiceTest : public ::testing::Test {
 protected:
  // 2026-03-07 08:05:09 local time, far from any day boundary trouble.
  static std::int64_t start_ms() {
    std::tm tm{};
    tm.tm_year = 126;
    tm.tm_mon = 2;
    tm.tm_mday = 7;
    tm.tm_hour = 8;
    tm.tm_min = 5;
    tm.tm_sec = 9;
    tm.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&tm)) * 1000;
  }

  void SetUp() override {
    dir_ = fresh_dir("svc");
    web_ = dir_ / "web";
    std::filesystem::create_directories(web_ / "assets");
    std::ofstream(web_ / "index.html") << "<!doctype html><div id=\"root\"></div>";
    std::ofstream(web_ / "assets" / "index-CyKXGJA8.js") << "console.log(1)";
    std::ofstream(web_ / "assets" / "index-DQQhcs7Z.css") << "body{}";
    clock = std::make_shared<ManualClock>(start_ms());
    // The same HTTP cases run once more on PostgreSQL (see the test registration in CMake).
    if (const char* pg = std::getenv("VELMORA_TEST_POSTGRES"); pg && std::string(pg) == "1") {
      auto& server = pg_test::shared_server();
      ASSERT_TRUE(server.ok()) << server.error();
      database_url = server.fresh_database();
      ASSERT_FALSE(database_url.empty());
    }
    start();
  }

  void TearDown() override {
    stop();
    std::filesystem::remove_all(dir_);
  }

  virtual void configure(Config&) {}
  /// The mailer to use; none means the outbox.
  virtual std::shared_ptr<Mailer> mailer() { return nullptr; }

  void start() {
    Config c;
    c.listen_host = "127.0.0.1";
    c.listen_port = 0;
    c.data_dir = data_dir().string();
    c.database_url = database_url;
    c.web_root = web_.string();
    c.admin_emails = {"admin@school.test"};
    c.threads = 8;
    c.mail_retry_first_ms = 1;
    c.mail_retry_max_ms = 20;
    configure(c);
    app_ = std::make_unique<App>(c, clock, mailer());
    port = app_->bind();
    ASSERT_GT(port, 0);
    thread_ = std::thread([this] { app_->listen(); });
    ASSERT_TRUE(eventually([&] { return app_->server().is_running(); })) << "the server never started";
  }

  void stop() {
    if (!app_) return;
    app_->stop();
    thread_.join();
    app_.reset();
  }

  Store& store() { return app_->context().store; }
  /// Connections the service holds open now.
  int open_connections() { return app_->server().open_connections(); }
  /// Answers still being written to clients that have not taken them.
  int writes_waiting() { return app_->server().writes_waiting(); }
  AppContext& context() { return app_->context(); }
  App& app() { return *app_; }
  std::filesystem::path data_dir() const { return data_on.empty() ? dir_ / "data" : data_on; }
  std::filesystem::path web_root() const { return web_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port); }

  /// Sends a request; `body` is sent as JSON text unless it is a string given in `raw`.
  Reply call(const std::string& method, const std::string& path, const std::string& token = "",
             const json& body = nullptr, Headers extra = {}) {
    return send(method, path, token, body.is_null() ? std::string() : body.dump(), std::move(extra));
  }

  /// As call, from another client address (`source`, such as "127.0.0.2").
  Reply call_from(const std::string& source, const std::string& method, const std::string& path,
                  const std::string& token = "", const json& body = nullptr, Headers extra = {}) {
    return send(method, path, token, body.is_null() ? std::string() : body.dump(), std::move(extra), "application/json",
                source);
  }

  Reply send(const std::string& method, const std::string& path, const std::string& token, const std::string& raw,
             Headers headers = {}, const char* ct = "application/json", const std::string& source = "") {
    return send_to(port, method, path, token, raw, std::move(headers), ct, source);
  }

  /// Every row of every table as text: equal before and after a refused request that changed nothing.
  std::string database_text() {
    sqlite3* db = nullptr;
    std::string out;
    if (sqlite3_open_v2((data_dir() / "velmora.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      sqlite3_close(db);
      ADD_FAILURE() << "the database cannot be read";
      return out;
    }
    auto collect = [](void* text, int n, char** values, char**) {
      auto& o = *static_cast<std::string*>(text);
      for (int i = 0; i < n; ++i) (o += values[i] ? values[i] : "NULL") += '|';
      o += '\n';
      return 0;
    };
    std::string tables;
    sqlite3_exec(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name", collect, &tables, nullptr);
    std::istringstream names(tables);
    for (std::string line; std::getline(names, line);) {
      std::string name = line.substr(0, line.find('|'));
      out += "[" + name + "]\n";
      std::string q = "SELECT * FROM \"" + name + "\" ORDER BY rowid";
      sqlite3_exec(db, q.c_str(), collect, &out, nullptr);
    }
    sqlite3_close(db);
    return out;
  }

  /// Every mail of the outbox, oldest first.
  std::vector<json> mails(const std::string& to = "") {
    // Mails leave through a queue; what was asked for before this call has gone out once it idles.
    if (app_) {
      EXPECT_TRUE(app_->mail_queue().wait_idle(std::chrono::seconds(20))) << "mail queue never emptied";
    }
    std::vector<json> out;
    std::ifstream in(data_dir() / "outbox.jsonl");
    std::string line;
    while (std::getline(in, line)) {
      json m = json::parse(line);
      if (to.empty() || m["to"] == to) out.push_back(m);
    }
    return out;
  }

  std::string last_code(const std::string& to) {
    auto all = mails(to);
    std::smatch m;
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
      std::string text = (*it)["text"];
      if (std::regex_search(text, m, std::regex(R"(\b(\d{6})\b)"))) return m[1];
    }
    return {};
  }

  std::string last_reset_link(const std::string& to) {
    auto all = mails(to);
    std::smatch m;
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
      std::string text = (*it)["text"];
      if (std::regex_search(text, m, std::regex(R"((https?://\S*/reset\?\S+))"))) return m[1];
    }
    return {};
  }

  /// Signs an address in through send-code and login; answers the token. Moves the clock past
  /// the resend gap first, so repeated sign-ins of one address work.
  std::string sign_in(const std::string& email) {
    clock->advance_s(61);
    Reply r = call("POST", "/api/auth/send-code", "", {{"email", email}, {"purpose", "login"}});
    EXPECT_EQ(r.status, 200) << r.text;
    r = call("POST", "/api/auth/login", "", {{"email", email}, {"code", last_code(email)}});
    EXPECT_EQ(r.status, 200) << r.text;
    return r.body.value("token", std::string());
  }

  std::int64_t create_review(const std::string& token, const std::string& kind = "review") {
    Reply r = call("POST", "/api/reviews", token, {{"kind", kind}});
    EXPECT_EQ(r.status, 200) << r.text;
    return r.body["review"]["id"].get<std::int64_t>();
  }

  std::shared_ptr<ManualClock> clock;
  int port = 0;
  /// Where the data folder is, when not in the test's own folder (set before SetUp).
  std::filesystem::path data_on;
  /// A PostgreSQL database to use instead of SQLite in the data folder.
  std::string database_url;

 private:
  std::filesystem::path dir_, web_;
  std::unique_ptr<App> app_;
  std::thread thread_;
};

/// A review file with two passages, three questions (one analysed, one on no passage) and
/// review-wide vocabulary and long sentences.
inline json sample_review_file() {
  return json::parse(R"({
    "format": "velmora-review", "version": 1, "title": "高二期中讲评", "kind": "review",
    "summary": "完形与阅读各一篇",
    "passages": [
      {"id": 7, "label": "完形", "content": "Tom  walked\nslowly home.", "meta": {"vocabulary": [{"word": "slowly", "meanings": ["慢慢地"]}], "longSentences": []}},
      {"id": 9, "label": "", "content": "The second passage.", "meta": null}
    ],
    "questions": [
      {"id": 100, "passageId": 7, "type": "cloze", "numberLabel": "21", "ordinal": 1, "stem": "",
       "options": [{"label": "A", "text": "slowly"}, {"label": "B", "text": "fast"}], "answer": "A",
       "analyzedAt": "2026-03-01 10:00:00", "sourceStart": 5, "sourceEnd": 11,
       "analysis": {"answer": "A", "skill": "副词", "reasoning": "语境", "distractors": [{"label": "B", "why": "语义相反"}],
                    "teachingTips": ["先读全文"], "vocabulary": [{"word": "walk", "pos": "v."}]}},
      {"id": 101, "passageId": 9, "type": "reading", "numberLabel": "22", "ordinal": 2, "stem": "What is it about?",
       "options": [{"label": "A", "text": "x"}], "answer": "", "analyzedAt": null, "sourceStart": null, "sourceEnd": null, "analysis": null},
      {"id": 102, "passageId": null, "type": "grammar", "numberLabel": "61", "ordinal": 3, "stem": "He ___ (go) home.",
       "options": [], "answer": "went"}
    ],
    "vocab": [{"word": "home", "meanings": ["家"]}],
    "longSentences": [{"sentence": "Tom walked slowly home.", "translation": "汤姆慢慢走回家。"}]
  })");
}

/// A teacher signed in with the sample review imported: the review as the service gives it, and
/// the paths of it and its questions.
class ImportedReviewTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    token = sign_in("t@school.test");
    Reply r = call("POST", "/api/reviews/import", token, {{"file", sample_review_file()}});
    ASSERT_EQ(r.status, 200) << r.text;
    id = r.body["id"];
    review = get();
  }

  json get() { return call("GET", base(), token).body["review"]; }
  std::string base() const { return "/api/reviews/" + std::to_string(id); }
  std::string question(int i) const { return base() + "/questions/" + review["questions"][i]["id"].dump(); }

  std::string token;
  std::int64_t id = 0;
  json review;
};

}  // namespace velmora::svc_test
