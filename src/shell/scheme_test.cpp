#include "shell/scheme.h"

#include <gtest/gtest.h>

#include "shell/asset_packer.h"
#include "shell/fake_platform.h"

namespace velmora {
namespace {

using testing::FakePlatform;

class SchemeTest : public ::testing::Test, protected PlatformEvents {
 protected:
  SchemeTest() : packed_(*packer::compress("<!doctype html>start", 1)) {
    entry_ = {"/index.html", reinterpret_cast<const unsigned char*>(packed_.data()), packed_.size(), 20};
    platform_.set_events(this);
  }

  void scheme_request(SchemeRequest request, SchemeReply reply) override {
    router_.handle(std::move(request), std::move(reply));
  }
  void channel_message(CallId, std::string, std::string) override {}
  bool script_dialog(DialogKind, std::string) override { return false; }

  std::string packed_;
  PackedAsset entry_;
  AssetTable assets_{std::span<const PackedAsset>(&entry_, 1)};
  FakePlatform platform_;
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
  EXPECT_FALSE(answer.has_value()) << "answered before the service did";
  ASSERT_EQ(platform_.http_requests.size(), 1u);
  const HttpRequest& sent = platform_.http_requests[0];
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.url, "http://127.0.0.1:8787/api/reviews/7/analyze?limit=20&x=%E8%AE%B2");
  EXPECT_EQ(sent.headers, (Headers{{"Authorization", "Bearer t0ken"},
                                   {"Content-Type", "application/json"},
                                   {"Accept", "*/*"}}));
  EXPECT_EQ(sent.body, R"({"refresh":true})");
}

TEST_F(SchemeTest, HandsTheServicesAnswerBackWithoutItsCookies) {
  std::optional<Result<SchemeResponse>> answer;
  router_.handle({"GET", "velmora://app/api/auth/me", {}, {}}, [&](Result<SchemeResponse> r) { answer.emplace(r); });
  ASSERT_EQ(platform_.pending_http.size(), 1u);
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
  router_.handle({"GET", "velmora://app/api/auth/me", {}, {}}, [&](Result<SchemeResponse> r) { answer.emplace(r); });
  platform_.pending_http.front()(fail("Could not connect to 127.0.0.1: Connection refused"));
  ASSERT_TRUE(answer && !answer->ok());
  EXPECT_EQ(answer->message(), "the service cannot be reached: Could not connect to 127.0.0.1: Connection refused");
}

TEST_F(SchemeTest, RefusesRequestsOfForeignPagesWithoutServingOrForwarding) {
  for (const char* origin : {"https://evil.example", "null", "velmora://app.evil", "http://127.0.0.1:8787"}) {
    for (const char* uri : {"velmora://app/api/reviews", "velmora://app/index.html"}) {
      auto answer = platform_.request("POST", uri, {{"Origin", origin}}, "{}");
      ASSERT_TRUE(answer && answer->ok()) << origin;
      EXPECT_EQ((*answer)->status, 403) << origin;
      EXPECT_EQ((*answer)->body, "requests from " + std::string(origin) + " are refused");
    }
  }
  EXPECT_TRUE(platform_.http_requests.empty());

  platform_.request("POST", "velmora://app/api/reviews", {{"Origin", "velmora://app"}}, "{}");
  EXPECT_EQ(platform_.http_requests.size(), 1u);
}

TEST_F(SchemeTest, OnlyTheApiPrefixIsForwarded) {
  for (const char* uri : {"velmora://app/apix", "velmora://app/api", "velmora://app/%61pi/x", "velmora://app/API/x"})
    platform_.request("GET", uri);
  ASSERT_EQ(platform_.http_requests.size(), 1u);
  EXPECT_EQ(platform_.http_requests[0].url, "http://127.0.0.1:8787/api");
}

}  // namespace
}  // namespace velmora
