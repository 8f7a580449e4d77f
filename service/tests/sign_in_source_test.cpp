// A foreign page must not sign a teacher's browser into another account, nor mail codes and
// reset links in her name: the sign-in endpoints take a request that names its page (Origin, or
// Referer without one) only from the service's own pages; programs that name none still sign in.
#include "service_fixture.h"

namespace velmora::svc_test {
namespace {

class SignInSource : public ServiceTest {
 protected:
  // Every row asks for a fresh code or link; the resend gaps and the client's mail budget are not
  // what is tested here.
  void configure(Config& c) override {
    c.code_gap_ms = 0;
    c.reset_gap_ms = 0;
    c.client_mails.uses = 1000;
  }

  std::string reset_token(const std::string& email) {
    EXPECT_EQ(call("POST", "/api/auth/forgot", "", {{"email", email}}).status, 200);
    std::string link = last_reset_link(email);
    return link.substr(link.rfind("token=") + 6);
  }
};

TEST_F(SignInSource, OnlyTheServicesOwnPagesOrNoPageAtAllSignIn) {
  const std::string pw_email = "pw@school.test";
  std::string pw_token = sign_in(pw_email);
  ASSERT_EQ(call("POST", "/api/auth/password", pw_token, {{"password", "first-password-1"}}).status, 200);

  struct Endpoint {
    const char* path;
    std::function<json()> body;  // made afresh for each request, with no page named
    bool signs_in;
  };
  const std::vector<Endpoint> endpoints = {
      {"/api/auth/send-code",
       [] {
         return json{{"email", "new@school.test"}, {"purpose", "login"}};
       },
       false},
      {"/api/auth/login",
       [&] {
         EXPECT_EQ(call("POST", "/api/auth/send-code", "", {{"email", "new@school.test"}}).status, 200);
         return json{{"email", "new@school.test"}, {"code", last_code("new@school.test")}};
       },
       true},
      {"/api/auth/login-password",
       [&] {
         return json{{"account", pw_email}, {"password", "first-password-1"}};
       },
       true},
      {"/api/auth/forgot",
       [&] {
         return json{{"email", pw_email}};
       },
       false},
      {"/api/auth/reset",
       [&] {
         return json{{"email", pw_email}, {"token", reset_token(pw_email)}, {"password", "first-password-1"}};
       },
       false},
  };

  const std::string own = base_url();
  struct Way {
    const char* name;
    Headers headers;
    bool allowed;
  };
  const std::vector<Way> ways = {
      {"no Origin and no Referer", {}, true},
      {"own Origin", {{"Origin", own}}, true},
      {"the desktop's Origin", {{"Origin", "velmora://app"}}, true},
      {"own Referer and no Origin", {{"Referer", own + "/login"}}, true},
      {"own port under the name localhost", {{"Origin", "http://localhost:" + std::to_string(port)}}, true},
      {"another port under the name localhost", {{"Origin", "http://localhost:" + std::to_string(port + 1)}}, false},
      {"foreign Origin", {{"Origin", "http://evil.example"}}, false},
      {"foreign Origin with own Referer", {{"Origin", "http://evil.example"}, {"Referer", own + "/login"}}, false},
      {"another port of the same host", {{"Origin", "http://127.0.0.1:" + std::to_string(port + 1)}}, false},
      {"Origin null", {{"Origin", "null"}}, false},
      {"foreign Referer and no Origin", {{"Referer", "http://evil.example/" + own}}, false},
  };
  for (const auto& e : endpoints) {
    for (const Way& w : ways) {
      std::string what = std::string(e.path) + " with " + w.name;
      json body = e.body();
      std::size_t mails_before = mails().size();  // also waits until the queue has done its work
      std::string before = database_text();
      // A form of a foreign page sends text/plain without a preflight; that must not slip by.
      Reply r = send("POST", e.path, "", body.dump(), w.headers, w.allowed ? "application/json" : "text/plain");
      if (w.allowed) {
        EXPECT_EQ(r.status, 200) << what << ": " << r.text;
        EXPECT_EQ(r.header("Set-Cookie").rfind("velmora_session=", 0) == 0, e.signs_in) << what;
        continue;
      }
      EXPECT_EQ(r.status, 403) << what << ": " << r.text;
      EXPECT_EQ(r.error(), "请求来源不受信任") << what;
      EXPECT_EQ(r.header("Set-Cookie"), "") << what;
      EXPECT_EQ(mails().size(), mails_before) << what;
      EXPECT_EQ(database_text(), before) << what;
    }
  }
}

}  // namespace
}  // namespace velmora::svc_test
