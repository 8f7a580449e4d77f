// The HTTP layer itself: connections that hold on, handlers that wait on a provider, pipelined and
// body-less requests, and the refusals that come from headers alone.
#include <stdlib.h>

#include <future>

#include "fake_provider.h"
#include "service_fixture.h"
#include "service_process.h"

namespace velmora::svc_test {
namespace {

using testing::RawConnection;

class HttpLayer : public ServiceTest {
 protected:
  void configure(Config& c) override {
    c.max_body_bytes = 256 * 1024;
    c.io_threads = 2;
    c.store_threads = 4;
  }
  std::string raw(const std::string& method, const std::string& path, const std::string& extra = "") {
    return method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
  }
  // A PATCH with a JSON body, as one pipelined request.
  std::string raw_patch(const std::string& path, const std::string& auth, const std::string& body) {
    return raw("PATCH", path,
               auth + "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n") +
           body;
  }

  struct Want {
    int status;
    std::string body_has;
    bool head;
  };
  // Reads one reply per row, in order: a HEAD's has no body but announces one.
  static void expect_replies(RawConnection& c, const std::vector<Want>& wants) {
    for (const Want& w : wants) {
      auto r = c.read_reply(w.head);
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, w.status) << r->body;
      EXPECT_NE(r->body.find(w.body_has), std::string::npos) << r->body;
      if (w.head) {
        EXPECT_TRUE(r->body.empty());
        EXPECT_GT(std::stoul(r->get_header_value("Content-Length")), 100u);
      }
    }
  }
};

TEST(Router, PatternsMatchWholeSegmentsAndCaptureThem) {
  http::Router router;
  const char* routes[][2] = {{"GET", "/api/reviews"},
                             {"GET", "/api/reviews/{id}"},
                             {"GET", "/api/reviews/{id}/questions/{question}"},
                             {"POST", "/api/reviews/import"},
                             {"POST", "/api/reviews/{id}/share"},
                             {"GET", "*"}};
  for (int i = 0; i < 6; ++i) {
    auto answer = [i](const http::Request&, http::Response& res) { res.status = 200 + i; };
    if (std::string(routes[i][0]) == "GET")
      router.Get(routes[i][1], answer);
    else
      router.Post(routes[i][1], answer);
  }
  struct Case {
    const char* method;
    std::string path;
    int route;  // -1: none
    std::vector<std::string> captures;
  } cases[] = {
      {"GET", "/api/reviews", 0, {"/api/reviews"}},
      {"HEAD", "/api/reviews/12", 1, {"/api/reviews/12", "12"}},
      {"GET", "/api/reviews/12/questions/q 3", 2, {"/api/reviews/12/questions/q 3", "12", "q 3"}},
      {"POST", "/api/reviews/import", 3, {"/api/reviews/import"}},
      {"POST", "/api/reviews/import/share", 4, {"/api/reviews/import/share", "import"}},
      {"GET", "/api/reviews/", 5, {"/api/reviews/"}},
      {"GET", "/api/reviews//questions/3", 5, {"/api/reviews//questions/3"}},
      {"GET", "/api/reviews/12/questions/3/", 5, {"/api/reviews/12/questions/3/"}},
      {"GET", "/api/reviewsx", 5, {"/api/reviewsx"}},
      {"GET", "/" + std::string(100000, 'a'), 5, {"/" + std::string(100000, 'a')}},
      {"POST", "/api/reviews/12", -1, {}},
      {"POST", "/api/reviews/12/share/x", -1, {}},
      {"GET", "/index\n.html", -1, {}},
      {"DELETE", "/", -1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path.substr(0, 40));
    http::Request req;
    req.method = c.method;
    req.path = c.path;
    const auto* route = router.match(req);
    ASSERT_EQ(route != nullptr, c.route >= 0);
    if (!route) continue;
    http::Response res;
    route->handler(req, res);
    EXPECT_EQ(res.status, 200 + c.route);
    EXPECT_EQ(std::vector<std::string>(req.matches.begin(), req.matches.end()), c.captures);
  }
  for (const char* bad : {"/api/x{id}", "/api/{id}x", "/api/{id", "/api/id}"}) {
    EXPECT_THROW(http::PathPattern{bad}, std::invalid_argument) << bad;
  }
}

TEST_F(HttpLayer, TwoHundredSlowConnectionsDoNotStopANormalRequest) {
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int i = 0; i < 200; ++i) {
    slow.push_back(std::make_unique<RawConnection>("127.0.0.1", port));
    ASSERT_TRUE(slow.back()->connected());
    // Half a request each: the request line and one header, then nothing.
    ASSERT_TRUE(slow.back()->write("GET /api/auth/me HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
  }
  ASSERT_TRUE(eventually([&] { return open_connections() >= 200; })) << open_connections();
  std::string token = sign_in("t@school.test");
  Reply me = call("GET", "/api/auth/me", token);
  EXPECT_EQ(me.status, 200) << me.text;
  EXPECT_EQ(me.body["user"]["email"], "t@school.test");
  EXPECT_GE(open_connections(), 200) << "the slow ones were dropped instead of waited on";
}

TEST_F(HttpLayer, PipelinedRequestsAreAnsweredInOrder) {
  std::string token = sign_in("t@school.test");
  std::int64_t id = create_review(token);
  std::string auth = "Authorization: Bearer " + token + "\r\n";
  std::string title = R"({"title":"第一单元"})";
  RawConnection c("127.0.0.1", port);
  // Four requests in one write; the third carries a body that must not be read as the fourth.
  ASSERT_TRUE(c.write(raw("GET", "/api/auth/me") + raw("GET", "/api/reviews/" + std::to_string(id), auth) +
                      raw_patch("/api/reviews/" + std::to_string(id), auth, title) +
                      raw("HEAD", "/api/reviews/" + std::to_string(id), auth) + raw("GET", "/api/reviews", auth)));
  expect_replies(c, {{401, "未登录", false},
                     {200, "\"review\"", false},
                     {200, "\"ok\":true", false},
                     {200, "", true},
                     {200, "第一单元", false}});
}

// Answers kept in memory leave from the I/O thread, the others from workers; pipelined, they
// still come back in order, and a read after a write sees it.
TEST_F(HttpLayer, KeptAndWorkerAnswersKeepThePipelineOrder) {
  std::string token = sign_in("t@school.test");
  std::string path = "/api/reviews/" + std::to_string(create_review(token));
  std::string auth = "Authorization: Bearer " + token + "\r\n";
  ASSERT_EQ(call("GET", path, token).status, 200);
  ASSERT_EQ(call("GET", "/api/reviews", token).status, 200);
  auto patch = [&](const std::string& title) { return raw_patch(path, auth, R"({"title":")" + title + R"("})"); };
  RawConnection c("127.0.0.1", port);
  ASSERT_TRUE(c.write(raw("GET", path, auth) + patch("第二单元") + raw("GET", path, auth) + raw("GET", path, auth) +
                      raw("HEAD", path, auth) + raw("GET", "/api/reviews", auth) + patch("第三单元") +
                      raw("GET", "/api/reviews", auth) + raw("GET", path)));
  expect_replies(c, {{200, "未命名讲评", false},
                     {200, "\"ok\":true", false},
                     {200, "第二单元", false},
                     {200, "第二单元", false},
                     {200, "", true},
                     {200, "第二单元", false},
                     {200, "\"ok\":true", false},
                     {200, "第三单元", false},
                     {401, "未登录", false}});
}

// A long pipeline behind a body, answered from memory one after another, is answered whole.
TEST_F(HttpLayer, ALongPipelineBehindABodyIsAnsweredWhole) {
  std::string token = sign_in("t@school.test");
  std::string path = "/api/reviews/" + std::to_string(create_review(token));
  std::string auth = "Authorization: Bearer " + token + "\r\n";
  ASSERT_EQ(call("GET", path, token).status, 200);
  std::string body = R"({"title":"长队"})";
  std::string all = raw_patch(path, auth, body);
  constexpr int kHeads = 1000;
  for (int i = 0; i < kHeads; ++i) all += raw("HEAD", path, auth);
  all += raw("GET", path, auth);
  RawConnection c("127.0.0.1", port);
  ASSERT_TRUE(c.write(all));
  auto patched = c.read_reply(false);
  ASSERT_TRUE(patched);
  EXPECT_EQ(patched->status, 200) << patched->body;
  for (int i = 0; i < kHeads; ++i) {
    auto r = c.read_reply(true);
    ASSERT_TRUE(r) << i;
    ASSERT_EQ(r->status, 200) << i;
  }
  auto last = c.read_reply(false);
  ASSERT_TRUE(last);
  EXPECT_NE(last->body.find("长队"), std::string::npos) << last->body;
}

TEST_F(HttpLayer, APostWithoutBodyOrLengthIsAnEmptyBody) {
  std::string token = sign_in("t@school.test");
  std::int64_t id = create_review(token);
  std::string auth = "Authorization: Bearer " + token + "\r\n";
  RawConnection c("127.0.0.1", port);
  ASSERT_TRUE(c.write(raw("POST", "/api/reviews/" + std::to_string(id) + "/share", auth)));
  auto share = c.read_reply();
  ASSERT_TRUE(share);
  EXPECT_EQ(share->status, 200) << share->body;
  EXPECT_NE(share->body.find("/share/"), std::string::npos) << share->body;
  // A route that needs JSON still says so, and the connection goes on serving.
  ASSERT_TRUE(c.write(raw("POST", "/api/reviews", auth)));
  auto create = c.read_reply();
  ASSERT_TRUE(create);
  EXPECT_EQ(create->status, 400);
  EXPECT_NE(create->body.find("请求体不能为空"), std::string::npos) << create->body;
  ASSERT_TRUE(c.write(raw("POST", "/api/auth/logout", auth)));
  auto out = c.read_reply();
  ASSERT_TRUE(out);
  EXPECT_EQ(out->status, 200) << out->body;
  EXPECT_EQ(call("GET", "/api/auth/me", token).status, 401);
}

TEST_F(HttpLayer, HeadersAloneAreEnoughToRefuse) {
  struct Case {
    const char* what;
    std::string request;
    int status;
  };
  for (const Case& c : std::vector<Case>{
           // No body follows: the answer must come from the announcement alone.
           {"announced body over the limit",
            raw("POST", "/api/reviews/import", "Content-Type: application/json\r\nContent-Length: 300000\r\n"), 413},
           {"target over 4096 bytes", raw("GET", "/api/share/" + std::string(5000, 'a')), 414},
           {"header block over the limit",
            raw("GET", "/api/auth/me", "X-Filler: " + std::string(70 * 1024, 'x') + "\r\n"), 431},
           {"not HTTP", "HELLO THERE\r\n\r\n", 400},
       }) {
    RawConnection conn("127.0.0.1", port);
    ASSERT_TRUE(conn.write(c.request)) << c.what;
    auto r = conn.read_reply();
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->status, c.status) << c.what;
    json body = json::parse(r->body, nullptr, false);
    EXPECT_TRUE(body.is_object() && body.contains("error")) << c.what << ": " << r->body;
    EXPECT_EQ(r->get_header_value("X-Content-Type-Options"), "nosniff") << c.what;
    EXPECT_TRUE(conn.wait_closed()) << c.what;
  }
  // Under "/api" a refusal is not cached either.
  RawConnection conn("127.0.0.1", port);
  ASSERT_TRUE(conn.write(raw("POST", "/api/reviews/import", "Content-Length: 999999999\r\n")));
  auto r = conn.read_reply();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->get_header_value("Cache-Control"), "no-store");
  EXPECT_EQ(r->body.rfind(R"({"error":"请求内容过大)", 0), 0u) << r->body;
}

class HttpBodies : public HttpLayer {
 protected:
  void configure(Config& c) override {
    HttpLayer::configure(c);
    c.max_json_bytes = 64 * 1024;
    c.max_account_bytes = 2 * 1024;
  }
};

// Each route's limit holds on the announcement alone; under it the body reaches the handler.
TEST_F(HttpBodies, EachRouteTakesTheBodiesItNeedsAndNoMore) {
  std::string token = sign_in("t@school.test");
  std::string rid = std::to_string(create_review(token));
  std::string auth = "Authorization: Bearer " + token + "\r\n";
  struct Case {
    std::string method, path;
    std::size_t bytes;
    bool send_body;
    int status;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {"POST", "/api/auth/login", 3000, false, 413, "请求内容过大（上限 2 KB）"},
           {"POST", "/api/auth/send-code", 3000, false, 413, "请求内容过大（上限 2 KB）"},
           {"PATCH", "/api/auth/profile", 3000, false, 413, "请求内容过大（上限 2 KB）"},
           {"POST", "/api/auth/login", 1500, true, 400, "请求体不是合法的 JSON"},
           {"POST", "/api/reviews/" + rid + "/split", 100 * 1024, false, 413, "请求内容过大（上限 64 KB）"},
           {"POST", "/api/reviews/" + rid + "/apply", 100 * 1024, false, 413, "请求内容过大（上限 64 KB）"},
           {"PATCH", "/api/reviews/" + rid + "/passages/1", 100 * 1024, false, 413, "请求内容过大（上限 64 KB）"},
           {"POST", "/api/reviews/" + rid + "/split", 60 * 1024, true, 400, "请求体不是合法的 JSON"},
           {"POST", "/api/upload/file", 200 * 1024, true, 400,
            "请以表单（multipart/form-data）上传文件，文件放在字段 file 中"},
           {"POST", "/api/upload/file", 300 * 1024, false, 413,
            "请求内容过大（上限 256 KB），文件请压缩图片或拆分后再上传"},
           {"POST", "/api/reviews/import", 300 * 1024, false, 413,
            "请求内容过大（上限 256 KB），文件请压缩图片或拆分后再上传"},
       }) {
    RawConnection conn("127.0.0.1", port);
    std::string head =
        raw(c.method, c.path,
            auth + "Content-Type: application/json\r\nContent-Length: " + std::to_string(c.bytes) + "\r\n");
    ASSERT_TRUE(conn.write(c.send_body ? head + std::string(c.bytes, 'x') : head)) << c.path;
    auto r = conn.read_reply();
    ASSERT_TRUE(r) << c.method << " " << c.path;
    EXPECT_EQ(r->status, c.status) << c.method << " " << c.path << ": " << r->body;
    EXPECT_EQ(json::parse(r->body, nullptr, false).value("error", ""), c.error) << c.method << " " << c.path;
  }
  EXPECT_EQ(call("GET", "/api/auth/me", token).status, 200);
}

// A body without a length is counted as it arrives, against the same limit.
TEST_F(HttpBodies, AChunkedBodyOverItsRoutesLimitIsRefused) {
  std::string chunk = "3e8\r\n" + std::string(1000, ' ') + "\r\n";
  RawConnection conn("127.0.0.1", port);
  ASSERT_TRUE(
      conn.write(raw("POST", "/api/auth/login", "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n") +
                 chunk + chunk + chunk));
  auto r = conn.read_reply();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 413) << r->body;
  EXPECT_EQ(json::parse(r->body, nullptr, false).value("error", ""), "请求内容过大（上限 2 KB）");
  EXPECT_TRUE(conn.wait_closed());
  // Under the limit, chunked is an ordinary body.
  std::string body = R"({"email":"t@school.test","code":"000000"})";
  RawConnection ok("127.0.0.1", port);
  ASSERT_TRUE(
      ok.write(raw("POST", "/api/auth/login", "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n") +
               "10\r\n" + body.substr(0, 16) + "\r\n19\r\n" + body.substr(16) + "\r\n0\r\n\r\n"));
  auto fine = ok.read_reply();
  ASSERT_TRUE(fine);
  EXPECT_EQ(fine->status, 400) << fine->body;
  EXPECT_EQ(json::parse(fine->body, nullptr, false).value("error", ""), "验证码已失效，请重新获取");
}

class HttpSlowBodies : public HttpLayer {
 protected:
  void configure(Config& c) override {
    HttpLayer::configure(c);
    c.max_body_bytes = 32u << 20;
    c.body_grace_ms = 1;
  }
};

// The deadline follows what has arrived, not the announced length: a body that stops is cut once
// it is behind the floor, not minutes later when all 32 MB would have been due.
TEST_F(HttpSlowBodies, ABodyThatFallsBehindTheFloorRateIsCutAtOnce) {
  RawConnection conn("127.0.0.1", port);
  ASSERT_TRUE(conn.write(raw("POST", "/api/upload/file", "Content-Length: " + std::to_string(32u << 20) + "\r\n") +
                         std::string(1000, 'x')));
  // Taken in before this later client, whose answer shows it is no longer waiting to be accepted.
  EXPECT_EQ(call("GET", "/api/auth/me").status, 401);
  ASSERT_TRUE(eventually([&] { return open_connections() == 0; })) << "the stalled body is still held";
  EXPECT_TRUE(conn.wait_closed());
  // A body that arrives with its headers is not cut.
  std::string body = R"({"email":"t@school.test","code":"000000"})";
  RawConnection ok("127.0.0.1", port);
  ASSERT_TRUE(
      ok.write(raw("POST", "/api/auth/login",
                   "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n") +
               body));
  auto r = ok.read_reply();
  ASSERT_TRUE(r);
  EXPECT_EQ(json::parse(r->body, nullptr, false).value("error", ""), "验证码已失效，请重新获取");
}

// The time limits here are far beyond any test: a held connection goes only when the test drops it.
class HttpLimits : public HttpLayer {
 protected:
  void configure(Config& c) override {
    HttpLayer::configure(c);
    c.max_connections_per_client = 3;
    c.idle_timeout_ms = 600'000;
    c.header_timeout_ms = 600'000;
  }
};

TEST_F(HttpLimits, OneAddressGetsAFewConnectionsAndTheNextIsToldItIsBusy) {
  std::vector<std::unique_ptr<RawConnection>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(std::make_unique<RawConnection>("127.0.0.1", port));
    ASSERT_TRUE(held.back()->write("GET /api/auth/me HTTP/1.1\r\n"));
  }
  ASSERT_TRUE(eventually([&] { return open_connections() >= 3; }));
  RawConnection extra("127.0.0.1", port);
  ASSERT_TRUE(extra.connected());
  auto busy = extra.read_reply();
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->status, 503);
  EXPECT_EQ(busy->body, R"({"error":"服务繁忙，请稍后再试"})");
  // Another address is not held back by this one.
  RawConnection other("127.0.0.1", port, "127.0.0.2");
  ASSERT_TRUE(other.write(raw("GET", "/api/auth/me")));
  auto served = other.read_reply();
  ASSERT_TRUE(served);
  EXPECT_EQ(served->status, 401);
  // Once one of the three goes, the address is served again.
  held.pop_back();
  EXPECT_TRUE(eventually([&] {
    RawConnection again("127.0.0.1", port);
    if (!again.write(raw("GET", "/api/auth/me"))) return false;
    auto r = again.read_reply();
    return r && r->status == 401;
  }));
}

class HttpTimeouts : public HttpLayer {
 protected:
  void configure(Config& c) override {
    HttpLayer::configure(c);
    c.idle_timeout_ms = 50;
    c.header_timeout_ms = 50;
  }
};

TEST_F(HttpTimeouts, AHalfSentRequestAndAnIdleConnectionAreClosedWithoutAnAnswer) {
  RawConnection half("127.0.0.1", port);
  ASSERT_TRUE(half.write("GET /api/auth/me HTTP/1.1\r\n"));
  EXPECT_TRUE(half.wait_closed());
  // A kept-alive connection that sends nothing after its answer is closed. The first request may
  // itself lose the race with the short wait for a first byte on a busy machine: then another try.
  bool answered_then_closed = false;
  ASSERT_TRUE(eventually([&] {
    RawConnection idle("127.0.0.1", port);
    if (!idle.write(raw("GET", "/api/auth/me"))) return false;
    auto first = idle.read_reply();
    if (!first) return false;
    EXPECT_EQ(first->status, 401);
    answered_then_closed = idle.wait_closed();
    return true;
  }));
  EXPECT_TRUE(answered_then_closed);
}

// Clients that ask for a large review again and again and never read a byte of the answers.
class HttpStuckReaders : public HttpLayer {
 protected:
  static constexpr int kRequests = 64;  // 8 MB of answers each, more than the sockets hold

  // A review of about 128 KB, as a teacher's full paper with its commentary comes to.
  std::string large_review(const std::string& token) {
    json file = sample_review_file();
    std::string text;
    while (text.size() < 128 * 1024) text += "The second passage goes on for a whole page. ";
    file["passages"][1]["content"] = text;
    Reply imported = call("POST", "/api/reviews/import", token, {{"file", file}});
    EXPECT_EQ(imported.status, 200) << imported.text;
    return "/api/reviews/" + std::to_string(imported.body.value("id", std::int64_t{0}));
  }
  std::unique_ptr<RawConnection> stuck_reader(const std::string& path, const std::string& token) {
    auto c = std::make_unique<RawConnection>("127.0.0.1", port);
    std::string requests;
    for (int i = 0; i < kRequests; ++i) requests += raw("GET", path, "Authorization: Bearer " + token + "\r\n");
    EXPECT_TRUE(c->write(requests));
    return c;
  }
};

class HttpReadersHeld : public HttpStuckReaders {
 protected:
  void configure(Config& c) override {
    HttpStuckReaders::configure(c);
    c.max_body_bytes = 1u << 20;
    c.body_grace_ms = 600'000;  // no deadline reached within the test
  }
};

// More of them than the service has threads: an answer that waits on its client waits in the
// I/O loop and holds no thread, so every other request goes on as before.
TEST_F(HttpReadersHeld, ReadersThatNeverReadHoldNoThreadFromOthers) {
  std::string token = sign_in("t@school.test");
  std::string path = large_review(token);
  std::vector<std::unique_ptr<RawConnection>> stuck;
  for (int i = 0; i < 8; ++i) stuck.push_back(stuck_reader(path, token));
  ASSERT_TRUE(eventually([&] { return writes_waiting() == 8; })) << writes_waiting();

  struct Case {
    const char* method;
    std::string path;
    json body;
    const char* has;
  };
  const std::vector<Case> cases = {
      {"GET", path, nullptr, "The second passage goes on"},
      {"GET", "/api/reviews", nullptr, "期中讲评"},
      {"PATCH", path, {{"title", "期中讲评（二）"}}, "\"ok\":true"},
      {"GET", path, nullptr, "期中讲评（二）"},
      {"GET", "/api/auth/me", nullptr, "t@school.test"},
  };
  for (int round = 0; round < 4; ++round) {
    for (const Case& c : cases) {
      Reply r = call(c.method, c.path, token, c.body);
      EXPECT_EQ(r.status, 200) << c.method << " " << c.path << ": " << r.text;
      EXPECT_NE(r.text.find(c.has), std::string::npos) << c.method << " " << c.path;
    }
  }
  EXPECT_EQ(writes_waiting(), 8) << "a stuck reader was let go before the others were served";
}

class HttpReaderDeadline : public HttpStuckReaders {
 protected:
  void configure(Config& c) override {
    HttpStuckReaders::configure(c);
    c.max_body_bytes = 1u << 20;
    // An answer is due within 50 ms plus its size at 1 GB/s.
    c.body_grace_ms = 50;
    c.min_body_rate = std::size_t{1} << 30;
  }
};

TEST_F(HttpReaderDeadline, AReaderThatNeverReadsIsClosedAtItsWriteDeadline) {
  std::string token = sign_in("t@school.test");
  std::string path = large_review(token);
  auto stuck = stuck_reader(path, token);
  // Answers have begun to arrive, so the service has taken the connection in.
  ASSERT_TRUE(eventually([&] { return stuck->available() > 0; }));
  ASSERT_TRUE(eventually([&] { return open_connections() == 0; })) << "the stuck reader is still held";
  EXPECT_EQ(writes_waiting(), 0);
  // What the sockets held is there to read, then the end: far fewer answers than were asked for.
  int answered = 0;
  while (stuck->read_reply()) ++answered;
  EXPECT_LT(answered, kRequests);
  EXPECT_EQ(call("GET", path, token).status, 200);
}

class HttpWithProvider : public HttpLayer {
 protected:
  void SetUp() override {
    // The provider answers only when hurried; neither the client nor the request gives up first,
    // however long a loaded machine takes over the rest of the test.
    setenv("VELMORA_AI_TIMEOUT_MS", "3600000", 1);
    setenv("VELMORA_AI_BUDGET_MS", "3600000", 1);
    HttpLayer::SetUp();
  }
  void TearDown() override {
    fake.hurry();
    HttpLayer::TearDown();
    unsetenv("VELMORA_AI_TIMEOUT_MS");
    unsetenv("VELMORA_AI_BUDGET_MS");
  }
  void configure(Config& c) override {
    HttpLayer::configure(c);
    c.deepseek_url = fake.url();
  }
  testing::FakeProvider fake;
};

TEST_F(HttpWithProvider, AnAnalysisStillThinkingDoesNotDelayAHundredReads) {
  std::string admin = sign_in("admin@school.test");
  ASSERT_EQ(call("PUT", "/api/admin/settings", admin, {{"deepseekKey", "sk-good-key-123456"}}).status, 200);
  std::string token = sign_in("t@school.test");
  json file = sample_review_file();
  Reply imported = call("POST", "/api/reviews/import", token, {{"file", file}});
  ASSERT_EQ(imported.status, 200) << imported.text;
  std::int64_t id = imported.body["id"];

  testing::FakeReply slow = testing::FakeReply::json(testing::sample_analysis());
  slow.latency_ms = 3'600'000;
  fake.set_responder([slow](const json&) { return slow; });
  auto analysis = std::async(std::launch::async, [&] {
    return call("POST", "/api/reviews/" + std::to_string(id) + "/analyze", token, {{"limit", 1}, {"refresh", true}});
  });
  ASSERT_TRUE(eventually([&] { return fake.in_flight() >= 1; }));

  // Four store workers and a hundred reads, all while the provider still thinks.
  std::vector<std::future<int>> reads;
  for (int i = 0; i < 100; ++i) {
    reads.push_back(std::async(std::launch::async, [&, i] {
      return call("GET", i % 2 ? "/api/reviews/" + std::to_string(id) : "/api/reviews", token).status;
    }));
  }
  for (auto& r : reads) EXPECT_EQ(r.get(), 200);
  EXPECT_GE(fake.in_flight(), 1) << "the analysis ended before the reads did";
  EXPECT_EQ(analysis.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  fake.hurry();
  Reply done = analysis.get();
  EXPECT_EQ(done.status, 200) << done.text;
  EXPECT_EQ(done.body["analyzed"], 1);
}

class HttpSignInLane : public HttpWithProvider {
 protected:
  void configure(Config& c) override {
    HttpWithProvider::configure(c);
    c.threads = 1;
  }
};

// Uploads and AI calls share the slow lane; a teacher asking for a code never waits behind them.
TEST_F(HttpSignInLane, ACodeIsSentWhileTheSlowLaneIsFull) {
  std::string admin = sign_in("admin@school.test");
  ASSERT_EQ(call("PUT", "/api/admin/settings", admin, {{"deepseekKey", "sk-good-key-123456"}}).status, 200);
  std::string token = sign_in("t@school.test");
  Reply imported = call("POST", "/api/reviews/import", token, {{"file", sample_review_file()}});
  ASSERT_EQ(imported.status, 200) << imported.text;
  std::int64_t id = imported.body["id"];
  testing::FakeReply slow = testing::FakeReply::json(testing::sample_analysis());
  slow.latency_ms = 3'600'000;
  fake.set_responder([slow](const json&) { return slow; });
  // The only slow worker waits on the provider.
  auto analysis = std::async(std::launch::async, [&] {
    return call("POST", "/api/reviews/" + std::to_string(id) + "/analyze", token, {{"limit", 1}, {"refresh", true}});
  });
  ASSERT_TRUE(eventually([&] { return fake.in_flight() >= 1; }));

  clock->advance_s(61);
  for (const char* path : {"/api/auth/send-code", "/api/auth/forgot"}) {
    Reply r = call("POST", path, "", {{"email", "new@school.test"}, {"purpose", "login"}});
    EXPECT_EQ(r.status, 200) << path << ": " << r.text;
  }
  EXPECT_GE(fake.in_flight(), 1) << "the code waited for the analysis";
  EXPECT_EQ(analysis.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  EXPECT_FALSE(last_code("new@school.test").empty());
  fake.hurry();
  EXPECT_EQ(analysis.get().status, 200);
}

// Out of file descriptors, a new client is told so at once instead of waiting in the queue, and is
// served again as soon as others close. The service runs as a child with a low limit of its own.
TEST(HttpFiles, OutOfDescriptorsANewClientGets503AndIsServedOnceOthersClose) {
  auto data = fresh_dir("files");
  std::filesystem::create_directories(data / "web");
  std::ofstream(data / "web" / "index.html") << "<!doctype html><div id=\"root\"></div>";
  Process service = spawn_service(data, {}, {}, 128);
  struct Ender {
    Process& p;
    ~Ender() { p.end(); }
  } ender{service};
  ASSERT_GT(service.port, 0);
  const std::string me = "GET /api/auth/me HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  // Several loopback addresses, each under its share of the limit: only the limit itself stops them.
  std::vector<std::unique_ptr<RawConnection>> held;
  std::string full;
  for (int i = 0; i < 400 && full.empty(); ++i) {
    auto c = std::make_unique<RawConnection>("127.0.0.1", service.port, "127.0.0." + std::to_string(2 + i % 4));
    ASSERT_TRUE(c->connected());
    ASSERT_TRUE(c->write(me));
    auto r = c->read_reply();
    ASSERT_TRUE(r) << i;
    if (r->status == 503)
      full = r->body;
    else
      ASSERT_EQ(r->status, 401) << r->body;
    held.push_back(std::move(c));
  }
  EXPECT_EQ(full, R"({"error":"服务器连接数已满，请稍后再试"})");
  EXPECT_GT(held.size(), 64u);
  // Still full: the next one is told too, and does not wait in the queue.
  RawConnection next("127.0.0.1", service.port);
  ASSERT_TRUE(next.write(me));
  auto again = next.read_reply();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 503);
  held.clear();
  EXPECT_TRUE(eventually([&] {
    testing::Client client("127.0.0.1", service.port);
    auto r = client.Get("/");
    return r && r->status == 200;
  }));
  testing::Client client("127.0.0.1", service.port);
  auto r = client.Get("/api/auth/me");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 401);
  service.end();
  std::filesystem::remove_all(data);
}

}  // namespace
}  // namespace velmora::svc_test
