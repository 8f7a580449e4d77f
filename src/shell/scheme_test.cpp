/*
 * Drives SchemeRouter on a fake platform to check which page requests are refused, which go to the
 * service and which are answered from the asset table. A request made through platform_.request
 * comes back to the fixture's scheme_request, which passes it to the router. An API request stays
 * unanswered until a test runs the callback held in pending_http, so what is sent and what is
 * handed back can be checked apart. Files and refusals are answered at once.
 */
#include "shell/scheme.h"

#include <gtest/gtest.h>

#include "shell/asset_packer.h"
#include "shell/fake_platform.h"

namespace velmora {
namespace {

using testing::FakePlatform;

class SchemeTest : public ::testing::Test, protected PlatformEvents {
 protected:
  // Members are built before this body runs, so assets_ already spans entry_ when it is filled in
  // here. The last number is the page's unpacked length, 15 characters of doctype and 5 of
  // "start"; it must change with the text.
  SchemeTest() : packed_(*packer::compress("<!doctype html>start", 1)) {
    entry_ = {"/index.html", reinterpret_cast<const unsigned char*>(packed_.data()), packed_.size(), 20};
    platform_.set_events(this);
  }

  void scheme_request(SchemeRequest request, SchemeReply reply) override {
    router_.handle(std::move(request), std::move(reply));
  }
  void channel_message(CallId, std::string, std::string) override {}
  bool script_dialog(DialogKind, std::string) override { return false; }
  bool navigation(std::string) override { return false; }
  void started_again() override {}

  // The order of these members matters: entry_ points into packed_, assets_ spans entry_, and
  // router_ keeps references to assets_ and platform_.
  std::string packed_;
  PackedAsset entry_;
  AssetTable assets_{std::span<const PackedAsset>(&entry_, 1)};
  FakePlatform platform_;
  // The router's constructor cuts the slash at the end; otherwise a forwarded address would read
  // 8787//api.
  SchemeRouter router_{assets_, platform_, "http://127.0.0.1:8787/"};
};

TEST_F(SchemeTest, ForwardsApiRequestsWithMethodHeadersAndBody) {
  auto answer = platform_.request("POST", "velmora://app/api/reviews/7/analyze?limit=20&x=%E8%AE%B2",
                                  {{"Authorization", "Bearer t0ken"},
                                   {"Content-Type", "application/json"},
                                   {"Cookie", "page=1"},
                                   {"Host", "app"},
                                   {"Content-Length", "14"},
                                   {"Accept", "*/*"}},
                                  R"({"refresh":true})");
  // The router's callback is still held by the fake, so reply has not run yet.
  EXPECT_FALSE(answer.has_value()) << "answered before the service did";
  ASSERT_EQ(platform_.http_requests.size(), 1u);
  const HttpRequest& sent = platform_.http_requests[0];
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.url, "http://127.0.0.1:8787/api/reviews/7/analyze?limit=20&x=%E8%AE%B2");
  // Cookie, Host and Content-Length are in kRequestDropped; the other three headers keep their
  // order.
  EXPECT_EQ(sent.headers,
            (Headers{{"Authorization", "Bearer t0ken"}, {"Content-Type", "application/json"}, {"Accept", "*/*"}}));
  EXPECT_EQ(sent.body, R"({"refresh":true})");
}

TEST_F(SchemeTest, HandsTheServicesAnswerBackWithoutItsCookies) {
  std::optional<Result<SchemeResponse>> answer;
  router_.handle({"GET", "velmora://app/api/auth/me", {}, {}, "velmora://app/reviews"},
                 [&](Result<SchemeResponse> r) { answer.emplace(r); });
  ASSERT_EQ(platform_.pending_http.size(), 1u);
  // Running the held callback plays the service's part. A 401 is still an answer, so it passes
  // through page_response and arrives as an ok Result with its status kept.
  platform_.pending_http.front()(HttpResponse{401,
                                              "Unauthorized",
                                              {{"Content-Type", "application/json; charset=utf-8"},
                                               {"Set-Cookie", "sid=1; HttpOnly"},
                                               {"Content-Length", "30"},
                                               {"X-Request-Id", "42"}},
                                              R"({"error":"未登录"})"});
  ASSERT_TRUE(answer && answer->ok());
  const SchemeResponse& r = answer->value();
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(r.reason, "Unauthorized");
  EXPECT_EQ(r.content_type, "application/json; charset=utf-8");
  EXPECT_EQ(r.headers, (Headers{{"Content-Type", "application/json; charset=utf-8"}, {"X-Request-Id", "42"}}));
  EXPECT_EQ(r.body, R"({"error":"未登录"})");
}

TEST_F(SchemeTest, AServiceThatIsDownFailsTheRequest) {
  std::optional<Result<SchemeResponse>> answer;
  router_.handle({"GET", "velmora://app/api/auth/me", {}, {}, "velmora://app/reviews"},
                 [&](Result<SchemeResponse> r) { answer.emplace(r); });
  // Getting no answer, unlike the 401 above, becomes an error Result, with the router's words put
  // before the transport's.
  platform_.pending_http.front()(fail("Could not connect to 127.0.0.1: Connection refused"));
  ASSERT_TRUE(answer && !answer->ok());
  EXPECT_EQ(answer->message(), "the service cannot be reached: Could not connect to 127.0.0.1: Connection refused");
}

TEST_F(SchemeTest, RefusesRequestsOfForeignPagesWithoutServingOrForwarding) {
  // Origin is compared as whole text, so the longer host app.evil, the word "null" and the
  // service's own address all count as foreign.
  for (const char* origin : {"https://evil.example", "null", "velmora://app.evil", "http://127.0.0.1:8787"}) {
    for (const char* uri : {"velmora://app/api/reviews", "velmora://app/index.html"}) {
      auto answer = platform_.request("POST", uri, {{"Origin", origin}}, "{}");
      ASSERT_TRUE(answer && answer->ok()) << origin;
      EXPECT_EQ((*answer)->status, 403) << origin;
      EXPECT_EQ((*answer)->body, "requests from " + std::string(origin) + " are refused");
    }
  }
  EXPECT_TRUE(platform_.http_requests.empty());

  // The same request with our own Origin is forwarded, so the empty list above is due to the
  // refusal.
  platform_.request("POST", "velmora://app/api/reviews", {{"Origin", "velmora://app"}}, "{}");
  EXPECT_EQ(platform_.http_requests.size(), 1u);
}

TEST_F(SchemeTest, RefusesRequestsThatAForeignPageSendsWithoutAnOrigin) {
  // What the web view tells about requests a foreign document makes in no-cors mode: no Origin,
  // a Referer for most, nothing for an image; the page shown is the main frame's.
  struct Case {
    Headers headers;
    std::string page;
    std::string sender;  ///< "" when the request is ours and goes through
  };
  // Origin, Referer and page address are tried in that order, and the first foreign one is named.
  // In the fifth row the Referer is ours but the page is not, so the page is named.
  const std::vector<Case> cases = {
      {{{"Referer", "http://127.0.0.1:9000/evil.html"}}, "velmora://app/", "http://127.0.0.1:9000/evil.html"},
      {{{"Referer", "about:srcdoc"}}, "velmora://app/", "about:srcdoc"},
      {{{"Referer", "velmora://app.evil/x"}}, "velmora://app/", "velmora://app.evil/x"},
      {{}, "http://127.0.0.1:9000/evil.html", "http://127.0.0.1:9000/evil.html"},
      {{{"Referer", "velmora://app/"}}, "https://evil.example/", "https://evil.example/"},
      {{}, "", "an unknown page"},
      {{{"Referer", "velmora://app/reviews/5"}}, "velmora://app/reviews/5", ""},
      {{{"Origin", "velmora://app"}, {"Referer", "velmora://app/"}}, "velmora://app/", ""},
      {{}, "velmora://app/", ""},
  };
  for (const auto& c : cases) {
    for (const char* uri : {"velmora://app/api/auth/password", "velmora://app/"}) {
      platform_.http_requests.clear();
      platform_.page_uri = c.page;
      auto answer = platform_.request("POST", uri, c.headers, "{}");
      if (c.sender.empty()) {
        // The start page is answered at once from the table, while the API request waits for the
        // service, so for that one the forwarded request is counted instead.
        EXPECT_TRUE(std::string(uri) == "velmora://app/" ? answer && answer->ok() && (*answer)->status == 200
                                                         : platform_.http_requests.size() == 1)
            << c.page << " " << uri;
        continue;
      }
      ASSERT_TRUE(answer && answer->ok()) << c.page << " " << uri;
      EXPECT_EQ((*answer)->status, 403) << c.page;
      EXPECT_EQ((*answer)->body, "requests from " + c.sender + " are refused");
      EXPECT_TRUE(platform_.http_requests.empty()) << c.page;
    }
  }
}

TEST_F(SchemeTest, OnlyTheApiPrefixIsForwarded) {
  // Only "/api" matches here: "/apix" lacks the slash after the prefix, the comparison minds case,
  // and "%61pi" is compared without decoding its "a".
  for (const char* uri : {"velmora://app/apix", "velmora://app/api", "velmora://app/%61pi/x", "velmora://app/API/x"})
    platform_.request("GET", uri);
  ASSERT_EQ(platform_.http_requests.size(), 1u);
  EXPECT_EQ(platform_.http_requests[0].url, "http://127.0.0.1:8787/api");
}

}  // namespace
}  // namespace velmora
