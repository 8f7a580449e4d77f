// Sign-in by code and by password, reset links, the profile and the session token, over HTTP.
#include "service_fixture.h"

namespace velmora::svc_test {
namespace {

class Accounts : public ServiceTest {};

TEST_F(Accounts, FirstCodeSignInCreatesTheAccountAndLaterOnesDoNot) {
  // The address goes in with capitals and the mail is looked up in lower case, so this also shows
  // that it is normalized before the code is mailed.
  ASSERT_EQ(call("POST", "/api/auth/send-code", "", {{"email", "Li.Ming@School.test"}, {"purpose", "login"}}).status,
            200);
  auto sent = mails("li.ming@school.test");
  ASSERT_EQ(sent.size(), 1u);
  std::string code = last_code("li.ming@school.test");
  ASSERT_EQ(code.size(), 6u);
  // The mail also opens the sign-in screen with the address filled in.
  EXPECT_NE(sent[0]["text"].get<std::string>().find("/login?email=li.ming%40school.test"), std::string::npos)
      << sent[0];

  Reply r = call("POST", "/api/auth/login", "", {{"email", "li.ming@school.test"}, {"code", code}});
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_TRUE(r.body["created"].get<bool>());
  EXPECT_EQ(r.body["user"]["email"], "li.ming@school.test");
  EXPECT_EQ(r.body["user"]["username"], "");
  EXPECT_EQ(r.body["user"]["role"], "teacher");
  EXPECT_FALSE(r.body["user"]["hasPassword"].get<bool>());
  std::string token = r.body["token"];
  // HttpOnly keeps page scripts from reading the session cookie.
  EXPECT_NE(r.header("Set-Cookie").find("HttpOnly"), std::string::npos);

  Reply me = call("GET", "/api/auth/me", token);
  ASSERT_EQ(me.status, 200);
  for (const char* m : {"username", "email", "role", "hasPassword"}) EXPECT_TRUE(me.body["user"].contains(m)) << m;

  // Gets past the sixty-second gap between two codes; without it the next request would be
  // answered 429.
  clock->advance_s(61);
  ASSERT_EQ(call("POST", "/api/auth/send-code", "", {{"email", "li.ming@school.test"}, {"purpose", "login"}}).status,
            200);
  // A different case again: `created` must be false because the address still names the same
  // account.
  r = call("POST", "/api/auth/login", "",
           {{"email", "LI.MING@school.test"}, {"code", last_code("li.ming@school.test")}});
  ASSERT_EQ(r.status, 200);
  EXPECT_FALSE(r.body["created"].get<bool>());
}

TEST_F(Accounts, AdminAddressesSignInAsAdministrators) {
  // Nothing here grants the role; signing in with this address is enough to get it.
  std::string token = sign_in("admin@school.test");
  EXPECT_EQ(call("GET", "/api/auth/me", token).body["user"]["role"], "admin");
}

TEST_F(Accounts, ResendWaitsSixtySeconds) {
  json body = {{"email", "a@school.test"}, {"purpose", "login"}};
  ASSERT_EQ(call("POST", "/api/auth/send-code", "", body).status, 200);
  // 59 of 60 seconds have passed, so the message names 1 second. The refused request mails nothing
  // and does not restart the wait: one second later the next code goes out.
  clock->advance_s(59);
  Reply r = call("POST", "/api/auth/send-code", "", body);
  EXPECT_EQ(r.status, 429);
  EXPECT_EQ(r.error(), "验证码发送过于频繁，请 1 秒后再试");
  EXPECT_EQ(mails("a@school.test").size(), 1u);
  clock->advance_s(1);
  EXPECT_EQ(call("POST", "/api/auth/send-code", "", body).status, 200);
  EXPECT_EQ(mails("a@school.test").size(), 2u);
}

class ConfiguredGaps : public ServiceTest {
 protected:
  // Gaps that are not whole seconds show both how the wait is rounded in the message and that the
  // limit itself is kept to the millisecond.
  void configure(Config& c) override {
    c.code_gap_ms = 2500;
    c.reset_gap_ms = 400;
  }
};

TEST_F(ConfiguredGaps, CodesAndResetLinksKeepTheConfiguredGap) {
  json code = {{"email", "gap@school.test"}, {"purpose", "login"}};
  ASSERT_EQ(call("POST", "/api/auth/send-code", "", code).status, 200);
  clock->advance_ms(1000);
  // 2500 - 1000 leaves 1500 ms, which is rounded up to 2 seconds. With 1 ms left the message still
  // says 1, so a user is never told to wait 0 seconds.
  EXPECT_EQ(call("POST", "/api/auth/send-code", "", code).error(), "验证码发送过于频繁，请 2 秒后再试");
  clock->advance_ms(1499);
  EXPECT_EQ(call("POST", "/api/auth/send-code", "", code).error(), "验证码发送过于频繁，请 1 秒后再试");
  clock->advance_ms(1);
  EXPECT_EQ(call("POST", "/api/auth/send-code", "", code).status, 200);
  ASSERT_EQ(mails("gap@school.test").size(), 2u);
  // This sign-in creates the account. The reset half below needs it, since links are mailed only
  // to addresses that have one.
  ASSERT_EQ(call("POST", "/api/auth/login", "", {{"email", "gap@school.test"}, {"code", last_code("gap@school.test")}})
                .status,
            200);

  json reset = {{"email", "gap@school.test"}};
  ASSERT_EQ(call("POST", "/api/auth/forgot", "", reset).status, 200);
  clock->advance_ms(399);
  // Inside the gap the answer is still 200, unlike for codes, so only the mail count tells whether
  // a link went out: two codes and one link make 3, and the link after the full 400 ms makes 4.
  ASSERT_EQ(call("POST", "/api/auth/forgot", "", reset).status, 200);
  EXPECT_EQ(mails("gap@school.test").size(), 3u);
  clock->advance_ms(1);
  ASSERT_EQ(call("POST", "/api/auth/forgot", "", reset).status, 200);
  EXPECT_EQ(mails("gap@school.test").size(), 4u);
}

TEST_F(Accounts, CodeIsVoidAfterFiveWrongTriesAfterTenMinutesAndAfterUse) {
  auto send_code = [&] {
    // Moving the clock before each send keeps the resend gap out of every step below.
    clock->advance_s(61);
    EXPECT_EQ(call("POST", "/api/auth/send-code", "", {{"email", "b@school.test"}, {"purpose", "login"}}).status, 200);
    return last_code("b@school.test");
  };
  auto login = [&](const std::string& code) {
    return call("POST", "/api/auth/login", "", {{"email", "b@school.test"}, {"code", code}});
  };
  // Always differs from the real code, even when that happens to be 000000.
  auto wrong = [](const std::string& code) { return code == "000000" ? std::string("000001") : std::string("000000"); };

  std::string code = send_code();
  for (int i = 1; i <= 4; ++i) {
    Reply r = login(wrong(code));
    EXPECT_EQ(r.status, 400);
    // The first wrong try leaves 4 and the fourth leaves 1; the fifth, below, voids the code.
    EXPECT_EQ(r.error(), "验证码错误，还可以再试 " + std::to_string(5 - i) + " 次");
  }
  EXPECT_EQ(login(wrong(code)).error(), "验证码错误次数过多，请重新获取");
  // Even the right code is refused now, so guessing cannot go on after the limit.
  EXPECT_EQ(login(code).error(), "验证码错误次数过多，请重新获取");

  code = send_code();
  // The ten minutes exclude their end: at exactly 600 s the code is dead, while at 599 s, in the
  // next block, it still signs in.
  clock->advance_s(10 * 60);
  EXPECT_EQ(login(code).error(), "验证码已失效，请重新获取");

  code = send_code();
  clock->advance_s(10 * 60 - 1);
  EXPECT_EQ(login(code).status, 200);
  // A used code gets the same answer as an expired one.
  EXPECT_EQ(login(code).error(), "验证码已失效，请重新获取");

  // A new code voids the one before it.
  std::string first = send_code();
  std::string second = send_code();
  // Two random codes can be equal, and then the first would rightly sign in; the check is skipped
  // in that case to keep the test from failing by chance.
  if (first != second) {
    EXPECT_EQ(login(first).status, 400);
  }
  EXPECT_EQ(login(second).status, 200);
}

TEST_F(Accounts, PasswordSignInByAddressOrUsername) {
  std::string token = sign_in("c@school.test");
  // Seven characters, one below the minimum.
  EXPECT_EQ(call("POST", "/api/auth/password", token, {{"password", "1234567"}}).error(), "密码至少 8 位");
  ASSERT_EQ(call("POST", "/api/auth/password", token, {{"password", "secret-88"}}).status, 200);
  EXPECT_TRUE(call("GET", "/api/auth/me", token).body["user"]["hasPassword"].get<bool>());
  ASSERT_EQ(call("PATCH", "/api/auth/profile", token, {{"username", "王老师_1"}}).status, 200);

  struct Case {
    std::string account, password;
    int status;
  };
  // A wrong password, an unknown address and an unknown username share one status and one message,
  // so the answer does not tell which accounts exist.
  for (const Case& c : std::vector<Case>{{"c@school.test", "secret-88", 200},
                                         {"C@School.test", "secret-88", 200},
                                         {"王老师_1", "secret-88", 200},
                                         {"c@school.test", "secret-89", 401},
                                         {"nobody@school.test", "secret-88", 401},
                                         {"无此人", "secret-88", 401}}) {
    Reply r = call("POST", "/api/auth/login-password", "", {{"account", c.account}, {"password", c.password}});
    EXPECT_EQ(r.status, c.status) << c.account;
    if (c.status == 200) {
      EXPECT_FALSE(r.body["token"].get<std::string>().empty());
      EXPECT_EQ(r.body["user"]["email"], "c@school.test");
    } else {
      EXPECT_EQ(r.error(), "账号或密码错误");
    }
  }
}

TEST_F(Accounts, TenWrongPasswordsPauseTheAccountForFifteenMinutes) {
  std::string token = sign_in("p@school.test");
  ASSERT_EQ(call("POST", "/api/auth/password", token, {{"password", "right-password"}}).status, 200);
  auto attempt = [&](const char* pw) {
    return call("POST", "/api/auth/login-password", "", {{"account", "P@school.test"}, {"password", pw}});
  };
  // All ten wrong tries, the tenth included, are answered 401; the pause shows from the eleventh
  // on, and there even the right password gets 429.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(attempt("wrong-password").status, 401);
  Reply paused = attempt("right-password");
  EXPECT_EQ(paused.status, 429);
  EXPECT_EQ(paused.error(), "密码错误次数过多，请 15 分钟后再试，或使用邮箱验证码登录");
  // The pause is over at exactly fifteen minutes, not one second later.
  clock->advance_s(15 * 60);
  EXPECT_EQ(attempt("right-password").status, 200);
}

TEST_F(Accounts, LogoutRevokesTheTokenAndTheCookieAlsoSignsIn) {
  std::string token = sign_in("d@school.test");
  // The session cookie stands behind another one, so the service has to find it by name in the
  // header.
  Headers cookie = {{"Cookie", "theme=dark; velmora_session=" + token}};
  EXPECT_EQ(call("GET", "/api/auth/me", "", nullptr, cookie).status, 200);
  ASSERT_EQ(send("POST", "/api/auth/logout", token, "").status, 200);
  EXPECT_EQ(call("GET", "/api/auth/me", token).status, 401);
  // The cookie carries the token that was just logged out, so it must fail too: the session ends
  // on the server, not just in the client that left.
  EXPECT_EQ(call("GET", "/api/auth/me", "", nullptr, cookie).status, 401);
  EXPECT_EQ(call("GET", "/api/auth/me", "not-a-token").error(), "未登录或登录已过期，请重新登录");
}

TEST_F(Accounts, SessionsLastThirtyDays) {
  std::string token = sign_in("s@school.test");
  // One second short of 2,592,000. The successful request here does not prolong the session,
  // because it ends one second later all the same.
  clock->advance_s(30LL * 24 * 3600 - 1);
  EXPECT_EQ(call("GET", "/api/auth/me", token).status, 200);
  clock->advance_s(1);
  EXPECT_EQ(call("GET", "/api/auth/me", token).status, 401);
}

TEST_F(Accounts, ForgotMailsASingleUseTenMinuteLinkOnlyToAccounts) {
  // Kept to show further down that a reset ends sessions opened before it.
  std::string old_token = sign_in("e@school.test");
  Reply unknown = call("POST", "/api/auth/forgot", "", {{"email", "ghost@school.test"}});
  Reply known = call("POST", "/api/auth/forgot", "", {{"email", "e@school.test"}});
  EXPECT_EQ(unknown.status, 200);
  // Both answers must match to the letter, or the form would reveal which addresses have accounts;
  // only the mailbox differs.
  EXPECT_EQ(unknown.text, known.text);
  EXPECT_TRUE(mails("ghost@school.test").empty());

  std::string link = last_reset_link("e@school.test");
  // rfind with position 0 matches only at the start, so this is a prefix test. The address must
  // arrive percent-encoded.
  ASSERT_EQ(link.rfind(base_url() + "/reset?email=e%40school.test&token=", 0), 0u) << link;
  // 6 is the length of "token=".
  std::string token = link.substr(link.find("token=") + 6);

  json reset = {{"email", "e@school.test"}, {"token", token}, {"password", "new-password"}};
  // Neither a password that is too short nor a wrong token uses up the link: the proper reset
  // after these two refusals still succeeds, and only that one spends it.
  EXPECT_EQ(call("POST", "/api/auth/reset", "", {{"email", "e@school.test"}, {"token", token}, {"password", "short"}})
                .error(),
            "密码至少 8 位");
  EXPECT_EQ(call("POST", "/api/auth/reset", "",
                 {{"email", "e@school.test"}, {"token", token + "x"}, {"password", "new-password"}})
                .status,
            400);
  ASSERT_EQ(call("POST", "/api/auth/reset", "", reset).status, 200);
  EXPECT_EQ(call("POST", "/api/auth/reset", "", reset).error(), "重置链接无效或已过期，请重新申请");
  // The session from before the reset is gone, so whoever held the old password is signed out.
  EXPECT_EQ(call("GET", "/api/auth/me", old_token).status, 401);
  EXPECT_EQ(
      call("POST", "/api/auth/login-password", "", {{"account", "e@school.test"}, {"password", "new-password"}}).status,
      200);

  clock->advance_s(61);
  ASSERT_EQ(call("POST", "/api/auth/forgot", "", {{"email", "e@school.test"}}).status, 200);
  std::string late = last_reset_link("e@school.test");
  late = late.substr(late.find("token=") + 6);
  // As with codes, the link is dead at exactly ten minutes.
  clock->advance_s(10 * 60);
  EXPECT_EQ(
      call("POST", "/api/auth/reset", "", {{"email", "e@school.test"}, {"token", late}, {"password", "other-password"}})
          .status,
      400);
}

TEST_F(Accounts, UsernameRules) {
  std::string token = sign_in("f@school.test");
  std::string other = sign_in("g@school.test");
  // Held by the other account so that "taken" in the last case collides: names are compared
  // without regard to case.
  ASSERT_EQ(call("PATCH", "/api/auth/profile", other, {{"username", "Taken"}}).status, 200);
  struct Case {
    std::string name;
    int status;
  };
  // Length is counted in characters, not bytes: the name of twenty Chinese characters passes
  // although it takes 60 bytes in UTF-8. The cases run in order on one account, so each accepted
  // name replaces the one before.
  for (const Case& c : std::vector<Case>{{"李", 400},
                                         {"李老师", 200},
                                         {"ab", 200},
                                         {"a_b-c9", 200},
                                         {std::string(20, 'x'), 200},
                                         {std::string(21, 'x'), 400},
                                         {"二十个汉字二十个汉字二十个汉字二十个汉字", 200},
                                         {"", 400},
                                         {"with space", 400},
                                         {"a@b", 400},
                                         {"emoji😀", 400},
                                         {"taken", 409}}) {
    Reply r = call("PATCH", "/api/auth/profile", token, {{"username", c.name}});
    EXPECT_EQ(r.status, c.status) << c.name;
    if (c.status == 200) {
      EXPECT_EQ(r.body["user"]["username"], c.name);
    } else {
      EXPECT_FALSE(r.error().empty());
    }
  }
  // The last accepted name is still there, so none of the refused ones after it changed the
  // profile.
  EXPECT_EQ(call("GET", "/api/auth/me", token).body["user"]["username"], "二十个汉字二十个汉字二十个汉字二十个汉字");
}

TEST_F(Accounts, BadAddressesAreRefusedAndNothingIsSent) {
  // Among these are an address without a dot, one with a space, one with two @ signs, and ones
  // with nothing before the @, before the dot or after it.
  for (const char* email : {"", "a@b", "a b@c.d", "@c.d", "a@.d", "a@b.", "a@@b.c"}) {
    Reply r = call("POST", "/api/auth/send-code", "", {{"email", email}, {"purpose", "login"}});
    EXPECT_EQ(r.status, 400) << email;
    EXPECT_EQ(r.error(), "请输入正确的邮箱地址") << email;
  }
  // The address is valid here, so the refusal can only come from the unknown purpose.
  EXPECT_EQ(call("POST", "/api/auth/send-code", "", {{"email", "a@b.c"}, {"purpose", "signup"}}).status, 400);
  EXPECT_TRUE(mails().empty());
}

}  // namespace
}  // namespace velmora::svc_test
