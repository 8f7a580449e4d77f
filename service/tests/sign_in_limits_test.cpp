// What one client address, and one account, may cost in sign-in work: mails asked for, wrong
// codes, password checks. Other clients are never held back by one that spent its budget, and a
// refused request does no work (no mail, no code try, no hashing). Clients are told apart by their
// address: each connects from its own one of 127.0.0.0/8.

#include "crypto.h"
#include "service_fixture.h"

namespace velmora::svc_test {
namespace {

constexpr std::int64_t kMinute = 60'000;

class SignInLimits : public ServiceTest {
 protected:
  void configure(Config& c) override {
    c.client_mails = {3, 10 * kMinute};
    c.client_wrong_codes = {4, 10 * kMinute};
    c.account_wrong_codes = {6, 24 * 60 * kMinute};
    c.client_passwords = {5, 5 * kMinute};
    c.trusted_proxies = proxies;
  }

  static int count(const std::vector<Reply>& replies, int status, const std::string& error = "") {
    int n = 0;
    for (const auto& r : replies) n += r.status == status && (error.empty() || r.error() == error);
    return n;
  }

  Reply send_code(const std::string& from, const std::string& email, Headers headers = {}) {
    return call_from(from, "POST", "/api/auth/send-code", "", {{"email", email}, {"purpose", "login"}},
                     std::move(headers));
  }
  Reply login(const std::string& from, const std::string& email, const std::string& code) {
    return call_from(from, "POST", "/api/auth/login", "", {{"email", email}, {"code", code}});
  }
  Reply password_login(const std::string& from, const std::string& account, const std::string& password) {
    return call_from(from, "POST", "/api/auth/login-password", "", {{"account", account}, {"password", password}});
  }
  /// A fresh code for `email`, asked for from a client of its own.
  std::string fresh_code(const std::string& email) {
    clock->advance_s(61);
    EXPECT_EQ(send_code("127.0.3." + std::to_string(++mailers_), email).status, 200);
    std::string code = last_code(email);
    clock->advance_s(1);
    return code;
  }
  static std::string wrong(const std::string& right, int i) {
    std::string w = std::to_string(100000 + i);
    return w == right ? "999999" : w;
  }

  std::vector<std::string> proxies;
  int mailers_ = 0;
};

TEST_F(SignInLimits, OneClientGetsItsFewMailsAWindowAndNoOneElseIsHeldBack) {
  // A request the resend gap refuses takes nothing from the client's budget.
  ASSERT_EQ(send_code("127.0.0.1", "a1@school.test").status, 200);
  std::string a1_code = last_code("a1@school.test");
  EXPECT_EQ(send_code("127.0.0.1", "a1@school.test").status, 429);
  ASSERT_EQ(send_code("127.0.0.1", "a2@school.test").status, 200);
  ASSERT_EQ(call("POST", "/api/auth/forgot", "", {{"email", "a2@school.test"}}).status, 200);

  const std::string over = "当前网络发送邮件过于频繁，请 10 分钟后再试";
  for (const char* path : {"/api/auth/send-code", "/api/auth/forgot"}) {
    Reply r = call("POST", path, "", {{"email", "a1@school.test"}});
    EXPECT_EQ(r.status, 429) << path;
    EXPECT_EQ(r.error(), over) << path;
    EXPECT_EQ(r.header("Retry-After"), "600") << path;
  }
  // Refused before the code was written, so the code already sent still works.
  EXPECT_EQ(login("127.0.0.1", "a1@school.test", a1_code).status, 200);
  EXPECT_EQ(mails().size(), 2u) << "no mail for a refused request (and none for an address without an account)";

  // The budget is in the database: a restart does not forgive it.
  stop();
  start();
  EXPECT_EQ(send_code("127.0.0.1", "a3@school.test").error(), over);
  clock->advance_s(4 * 60 + 1);
  Reply later = send_code("127.0.0.1", "a3@school.test");
  EXPECT_EQ(later.error(), "当前网络发送邮件过于频繁，请 6 分钟后再试");
  EXPECT_EQ(later.header("Retry-After"), "359");

  // Two hundred addresses at once from one client: three mails. Another client still gets its own.
  auto replies = burst(200, [&](int i) { return send_code("127.0.0.2", "b" + std::to_string(i) + "@school.test"); });
  EXPECT_EQ(count(replies, 200), 3);
  EXPECT_EQ(count(replies, 429, over), 197);
  EXPECT_EQ(send_code("127.0.0.3", "c@school.test").status, 200);
  EXPECT_EQ(mails().size(), 6u);

  // The window closes, and the client may ask again.
  clock->advance_s(10 * 60);
  EXPECT_EQ(send_code("127.0.0.2", "b0@school.test").status, 200);
  EXPECT_EQ(send_code("127.0.0.1", "a3@school.test").status, 200);
}

TEST_F(SignInLimits, ForwardedForIsBelievedOnlyFromATrustedProxy) {
  const std::string over = "当前网络发送邮件过于频繁，请 10 分钟后再试";
  // Untrusted, a client cannot pose as many by naming addresses.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(send_code("127.0.0.5", "u" + std::to_string(i) + "@school.test",
                        {{"X-Forwarded-For", "10.0.0." + std::to_string(i)}})
                  .status,
              200);
  }
  EXPECT_EQ(send_code("127.0.0.5", "u3@school.test", {{"X-Forwarded-For", "10.0.0.3"}}).error(), over);

  proxies = {"127.0.0.6"};
  stop();
  start();
  struct Case {
    const char* what;
    std::string from;
    std::string forwarded;
    int mails;
  };
  const std::vector<Case> cases = {
      {"a client behind the proxy", "127.0.0.6", "203.0.113.7", 3},
      {"only the address the proxy added counts", "127.0.0.6", "203.0.113.7, 203.0.113.8", 3},
      {"an IPv6 client holds its whole /64", "127.0.0.6", "2001:db8:1:2::1", 3},
      {"the same /64", "127.0.0.6", "2001:db8:1:2:ffff::9", 0},
      {"another /64", "127.0.0.6", "2001:db8:1:3::1", 3},
      {"a header that names no address leaves the proxy's own", "127.0.0.6", "unknown", 3},
      {"a peer that is no proxy", "127.0.0.7", "203.0.113.9", 3},
  };
  int n = 0;
  for (const auto& c : cases) {
    int sent = 0;
    for (int i = 0; i < 4; ++i) {
      sent +=
          send_code(c.from, "p" + std::to_string(n++) + "@school.test", {{"X-Forwarded-For", c.forwarded}}).status ==
          200;
    }
    EXPECT_EQ(sent, c.mails) << c.what;
  }
}

TEST_F(SignInLimits, WrongCodesAreBoundedPerClientAndPerAddress) {
  const std::string x = "x@school.test";
  std::string code = fresh_code(x);
  // Twenty guesses at once from one client: the client's four, and the code keeps its fifth try.
  auto replies = burst(20, [&](int i) { return login("127.0.0.1", x, wrong(code, i)); });
  EXPECT_EQ(count(replies, 400), 4);
  const std::string client_over = "当前网络验证码错误次数过多，请 10 分钟后再试";
  EXPECT_EQ(count(replies, 429, client_over), 16);
  Reply refused = login("127.0.0.1", x, code);
  EXPECT_EQ(refused.error(), client_over) << "refused before the comparison, right or wrong";
  EXPECT_EQ(refused.header("Retry-After"), "600");
  EXPECT_EQ(login("127.0.0.2", x, code).status, 200) << "the refusals took no try of the code";

  // Right codes are given back: a client signs in as often as it likes.
  for (int i = 0; i < 6; ++i) {
    std::string email = "r" + std::to_string(i) + "@school.test";
    EXPECT_EQ(login("127.0.0.3", email, fresh_code(email)).status, 200) << i;
  }

  // Many clients guessing one address: six wrong codes a day for it, whoever sends them.
  const std::string y = "y@school.test";
  int wrong_ones = 0;
  for (const char* from : {"127.0.0.4", "127.0.0.5"}) {
    code = fresh_code(y);
    for (int i = 0; i < 4 && wrong_ones < 6; ++i, ++wrong_ones) EXPECT_EQ(login(from, y, wrong(code, i)).status, 400);
  }
  code = fresh_code(y);
  const std::string account_over = "该邮箱验证码错误次数过多，请 24 小时后再试，或使用密码登录";
  Reply r = login("127.0.0.6", y, wrong(code, 0));
  EXPECT_EQ(r.status, 429);
  EXPECT_EQ(r.error(), account_over);
  EXPECT_EQ(login("127.0.0.6", y, code).error(), account_over);
  EXPECT_EQ(login("127.0.0.6", x, fresh_code(x)).status, 200)
      << "another address, and this client's own budget, untouched";
  clock->advance_s(24 * 60 * 60);
  EXPECT_EQ(login("127.0.0.6", y, fresh_code(y)).status, 200);
}

TEST_F(SignInLimits, PasswordChecksOverTheClientsBudgetAreRefusedBeforeAnyHashing) {
  std::string token = sign_in("t@school.test");
  ASSERT_EQ(call("POST", "/api/auth/password", token, {{"password", "right-password"}}).status, 200);

  // A flood of made-up names from one client: five hashes, then refusals that hash nothing.
  std::uint64_t before = password_hash_runs();
  auto replies = burst(40, [&](int i) {
    return password_login("127.0.0.1", "ghost" + std::to_string(i) + "@school.test", "guess-" + std::to_string(i));
  });
  const std::string over = "当前网络密码登录尝试过于频繁，请 5 分钟后再试";
  EXPECT_EQ(count(replies, 401, "账号或密码错误"), 5);
  EXPECT_EQ(count(replies, 429, over), 35);
  EXPECT_EQ(password_hash_runs() - before, 5u);

  before = password_hash_runs();
  Reply r = password_login("127.0.0.1", "t@school.test", "right-password");
  EXPECT_EQ(r.status, 429);
  EXPECT_EQ(r.header("Retry-After"), "300");
  EXPECT_EQ(password_hash_runs(), before) << "a refused check costs no hashing";
  EXPECT_EQ(password_login("127.0.0.2", "t@school.test", "right-password").status, 200) << "another client signs in";
  EXPECT_EQ(password_hash_runs() - before, 1u);

  // The account's own pause refuses before hashing too, and costs the client nothing.
  for (int i = 0; i < 10; ++i) {
    std::string from = "127.0.1." + std::to_string(i);
    ASSERT_EQ(password_login(from, "t@school.test", "wrong-password").status, 401) << i;
  }
  before = password_hash_runs();
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(password_login("127.0.0.3", "t@school.test", "right-password").error(),
              "密码错误次数过多，请 15 分钟后再试，或使用邮箱验证码登录");
  EXPECT_EQ(password_hash_runs(), before);
  EXPECT_EQ(password_login("127.0.0.3", "nobody@school.test", "x").status, 401) << "the client's budget is whole";

  clock->advance_s(15 * 60);
  EXPECT_EQ(password_login("127.0.0.1", "t@school.test", "right-password").status, 200);
}

// Whether a name exists, and whether it has a password, must not show in the work a check does.
TEST_F(SignInLimits, EveryNameCostsOneHashWhetherItExistsOrNot) {
  std::string token = sign_in("known@school.test");
  ASSERT_EQ(call("POST", "/api/auth/password", token, {{"password", "right-password"}}).status, 200);
  ASSERT_EQ(call("PATCH", "/api/auth/profile", token, {{"username", "Known_T"}}).status, 200);
  sign_in("nopassword@school.test");

  struct Case {
    const char* account;
    const char* password;
    int status;
  };
  const std::vector<Case> cases = {
      {"ghost@school.test", "any-password", 401},
      {"ghost_name", "any-password", 401},
      {"nopassword@school.test", "any-password", 401},
      {"known@school.test", "wrong-password", 401},
      {"Known_T", "right-password", 200},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::uint64_t before = password_hash_runs();
    EXPECT_EQ(password_login("127.0.2." + std::to_string(n++), c.account, c.password).status, c.status) << c.account;
    EXPECT_EQ(password_hash_runs() - before, 1u) << c.account;
  }
  // The dummy costs what a real hash costs: made with the same limits.
  std::string real = hash_password("another-password");
  std::string dummy = kDummyPasswordHash;
  EXPECT_EQ(dummy.substr(0, dummy.find('$', dummy.find("p="))), real.substr(0, real.find('$', real.find("p="))));
}

}  // namespace
}  // namespace velmora::svc_test
