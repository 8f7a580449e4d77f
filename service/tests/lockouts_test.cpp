// The sign-in limits hold when the guesses arrive all at once: bursts of parallel requests over
// real HTTP, each on its own connection, released together.

#include "service_fixture.h"
#include "store/sqlite_db.h"

namespace velmora::svc_test {
namespace {

class Lockouts : public ServiceTest {
 protected:
  // Parallel guesses take a use of the budgets per client and per address before the limits
  // tested here and give it back after; those budgets have their own tests.
  void configure(Config& c) override {
    for (Budget* b : {&c.client_mails, &c.client_wrong_codes, &c.account_wrong_codes, &c.client_passwords}) {
      b->uses = 1'000'000;
    }
  }

  static int count(const std::vector<Reply>& replies, int status, const std::string& error_prefix = "") {
    int n = 0;
    for (const auto& r : replies) n += r.status == status && r.error().rfind(error_prefix, 0) == 0;
    return n;
  }

  std::int64_t code_tries(const std::string& email) {
    sql::Conn c((data_dir() / "velmora.db").string());
    auto s = c.prepare("SELECT failed FROM mail_secrets WHERE kind = 'login' AND email = ? ORDER BY id DESC LIMIT 1");
    s.bind(1, email);
    return s.step() ? s.col_int(0) : -1;
  }

  std::string send_code(const std::string& email) {
    clock->advance_s(61);
    EXPECT_EQ(call("POST", "/api/auth/send-code", "", {{"email", email}, {"purpose", "login"}}).status, 200);
    return last_code(email);
  }
};

std::string wrong_code(const std::string& right, int i) {
  std::string w = std::to_string(100000 + i);
  return w == right ? "999999" : w;
}

TEST_F(Lockouts, AHundredParallelCodesGetFiveChecksAndTheRightOneOnceOnly) {
  const std::string email = "b@school.test";
  std::string code = send_code(email);
  auto replies = burst(100, [&](int i) {
    return call("POST", "/api/auth/login", "", {{"email", email}, {"code", wrong_code(code, i)}});
  });
  EXPECT_EQ(count(replies, 400), 100);
  EXPECT_LE(code_tries(email), 5);
  EXPECT_LE(count(replies, 400, "验证码错误，还可以再试"), 4);
  Reply late = call("POST", "/api/auth/login", "", {{"email", email}, {"code", code}});
  EXPECT_EQ(late.status, 400);
  EXPECT_EQ(late.error(), "验证码错误次数过多，请重新获取");

  // A right code sent many times at once signs in once.
  code = send_code(email);
  replies = burst(20, [&](int) { return call("POST", "/api/auth/login", "", {{"email", email}, {"code", code}}); });
  EXPECT_EQ(count(replies, 200), 1);
  EXPECT_EQ(count(replies, 400, "验证码已失效，请重新获取"), 19);
}

TEST_F(Lockouts, AHundredParallelPasswordsGetTenChecksForTheAccountHoweverItIsNamed) {
  std::string token = sign_in("p@school.test");
  ASSERT_EQ(call("POST", "/api/auth/password", token, {{"password", "right-password"}}).status, 200);
  ASSERT_EQ(call("PATCH", "/api/auth/profile", token, {{"username", "Teacher_P"}}).status, 200);
  const std::vector<std::string> names = {"p@school.test", "P@School.test", "teacher_p", "TEACHER_P"};
  auto replies = burst(100, [&](int i) {
    return call(
        "POST", "/api/auth/login-password", "",
        {{"account", names[static_cast<std::size_t>(i) % names.size()]}, {"password", "guess-" + std::to_string(i)}});
  });
  // A 401 is a password that was checked; a 429 one that was refused before the hash.
  EXPECT_LE(count(replies, 401, "账号或密码错误"), 10);
  EXPECT_EQ(count(replies, 401) + count(replies, 429, "密码错误次数过多"), 100);
  for (const auto& name : names) {
    EXPECT_EQ(call("POST", "/api/auth/login-password", "", {{"account", name}, {"password", "right-password"}}).status,
              429)
        << name;
  }
  clock->advance_s(15 * 60);
  EXPECT_EQ(
      call("POST", "/api/auth/login-password", "", {{"account", "teacher_p"}, {"password", "right-password"}}).status,
      200);

  // Names of no account are paused just the same, so the pause does not tell which exist.
  replies = burst(30, [&](int i) {
    return call("POST", "/api/auth/login-password", "",
                {{"account", "nobody@school.test"}, {"password", "x-" + std::to_string(i)}});
  });
  EXPECT_LE(count(replies, 401), 10);
  EXPECT_EQ(count(replies, 401) + count(replies, 429), 30);
}

TEST_F(Lockouts, OneNameGoesToOneAccountWhenManyClaimItAtOnce) {
  std::vector<std::string> tokens;
  for (int i = 0; i < 40; ++i) tokens.push_back(sign_in("u" + std::to_string(i) + "@school.test"));
  auto replies = burst(40, [&](int i) {
    return call("PATCH", "/api/auth/profile", tokens[static_cast<std::size_t>(i)],
                {{"username", i % 2 ? "Li_Ming" : "li_ming"}});
  });
  EXPECT_EQ(count(replies, 200), 1);
  EXPECT_EQ(count(replies, 409, "该用户名已被占用"), 39);
  sql::Conn c((data_dir() / "velmora.db").string());
  auto s = c.prepare("SELECT count(*) FROM users WHERE username = 'li_ming' COLLATE NOCASE");
  ASSERT_TRUE(s.step());
  EXPECT_EQ(s.col_int(0), 1);
}

// Replacing a password asks for the one it replaces, and ends every other session.
TEST_F(Lockouts, ChangingAPasswordNeedsTheCurrentOneAndSignsOutEveryOtherSession) {
  std::string mine = sign_in("c@school.test");
  // The first password needs no current one: there is none.
  ASSERT_EQ(call("POST", "/api/auth/password", mine, {{"password", "first-password"}}).status, 200);
  std::string elsewhere = sign_in("c@school.test");
  std::string before = database_text();

  struct Case {
    const char* what;
    json body;
    int status;
    const char* error;
  };
  const std::vector<Case> refused = {
      {"no current password", {{"password", "second-password"}}, 400, "请输入当前密码"},
      {"empty current password", {{"password", "second-password"}, {"currentPassword", ""}}, 400, "请输入当前密码"},
      {"wrong current password",
       {{"password", "second-password"}, {"currentPassword", "first-passw0rd"}},
       403,
       "当前密码不正确"},
      {"current password of another type",
       {{"password", "second-password"}, {"currentPassword", 12345678}},
       400,
       "字段 currentPassword 必须是文本"},
      {"short new password", {{"password", "short"}, {"currentPassword", "first-password"}}, 400, "密码至少 8 位"},
  };
  for (const auto& c : refused) {
    Reply r = call("POST", "/api/auth/password", mine, c.body);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.text;
    EXPECT_EQ(r.error(), c.error) << c.what;
  }
  // Only the wrong current password left a mark: it counts toward the pause, kept in the database.
  auto without_checks = [](std::string text) {
    auto at = text.find("[password_checks]\n");
    if (at == std::string::npos) return text;
    auto next = text.find("\n[", at + 1);
    return text.erase(at, next == std::string::npos ? std::string::npos : next + 1 - at);
  };
  std::string after = database_text();
  EXPECT_EQ(without_checks(after), without_checks(before)) << "a refused change changed something";
  EXPECT_NE(after.find("[password_checks]\nid:1|" + std::to_string(clock->now_ms()) + "|1|\n["), std::string::npos)
      << after;
  EXPECT_EQ(call("GET", "/api/auth/me", elsewhere).status, 200);

  ASSERT_EQ(
      call("POST", "/api/auth/password", mine, {{"password", "second-password"}, {"currentPassword", "first-password"}})
          .status,
      200);
  EXPECT_EQ(call("GET", "/api/auth/me", mine).status, 200);
  EXPECT_EQ(call("GET", "/api/auth/me", elsewhere).status, 401);
  auto login = [&](const char* pw) {
    return call("POST", "/api/auth/login-password", "", {{"account", "c@school.test"}, {"password", pw}}).status;
  };
  EXPECT_EQ(login("first-password"), 401);
  EXPECT_EQ(login("second-password"), 200);

  // Signed in by the cookie, the session that made the change is the one kept.
  std::string cookie_session = sign_in("c@school.test");
  Headers headers = {{"Cookie", "velmora_session=" + cookie_session}, {"Origin", base_url()}};
  ASSERT_EQ(call("POST", "/api/auth/password", "",
                 {{"password", "third-password"}, {"currentPassword", "second-password"}}, headers)
                .status,
            200);
  EXPECT_EQ(call("GET", "/api/auth/me", cookie_session).status, 200);
  EXPECT_EQ(call("GET", "/api/auth/me", mine).status, 401);

  // Wrong current passwords count toward the sign-in pause, even when they arrive at once.
  mine = cookie_session;
  auto replies = burst(30, [&](int i) {
    return call("POST", "/api/auth/password", mine,
                {{"password", "fourth-password"}, {"currentPassword", "guess-" + std::to_string(i)}});
  });
  EXPECT_LE(count(replies, 403, "当前密码不正确"), 10);
  EXPECT_EQ(count(replies, 403) + count(replies, 429, "密码错误次数过多"), 30);
  EXPECT_EQ(
      call("POST", "/api/auth/password", mine, {{"password", "fourth-password"}, {"currentPassword", "third-password"}})
          .status,
      429);
  EXPECT_EQ(login("third-password"), 429);
}

}  // namespace
}  // namespace velmora::svc_test
