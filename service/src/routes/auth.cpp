// Accounts: sign-in codes, passwords, reset links, the profile and the current user.
#include <algorithm>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "app.h"
#include "crypto.h"
#include "routes/client_budgets.h"
#include "routes/guards.h"
#include "routes/route_table.h"
#include "routes/routes.h"
#include "textfmt.h"

namespace velmora {
namespace {

constexpr std::int64_t kMinute = std::int64_t{60} * 1000;
constexpr std::int64_t kCodeLifetime = 10 * kMinute;
constexpr int kMaxCodeTries = 5;
constexpr std::int64_t kSessionLifetime = 30LL * 24 * 60 * kMinute;

json user_json(const User& u) {
  return {{"id", u.id},
          {"username", u.username},
          {"email", u.email},
          {"role", u.is_admin() ? "admin" : "teacher"},
          {"hasPassword", u.has_password()}};
}

std::string checked_email(const json& body) {
  std::string email = require_string(body, "email");
  if (!valid_email(email)) throw HttpError(400, "请输入正确的邮箱地址");
  return normalize_email(email);
}

std::string checked_password(const json& body) {
  std::string pw = require_string(body, "password");
  if (utf16_length(pw) < 8) throw HttpError(400, "密码至少 8 位");
  if (pw.size() > 256) throw HttpError(400, "密码不能超过 256 个字节");
  return pw;
}

// Issues a session: the token travels in the answer and in an HttpOnly cookie.
json start_session(AppContext& app, const User& user, http::Response& res) {
  std::string token = random_token();
  std::int64_t now = app.clock.now_ms();
  app.store.insert_token(user.id, sha256_hex(token), now, now + kSessionLifetime);
  std::string cookie = std::string(kSessionCookie) + "=" + token +
                       "; Path=/; HttpOnly; SameSite=Lax; Max-Age=" + std::to_string(kSessionLifetime / 1000);
  if (app.public_url.rfind("https://", 0) == 0) cookie += "; Secure";
  res.set_header("Set-Cookie", cookie);
  return {{"token", token}, {"user", user_json(user)}};
}

// Password checks per account within a window, counted by the store so that every instance
// sees one count (a restart no longer forgives). A check is reserved before the slow hash runs,
// so parallel guesses cannot all pass a count read before any of them failed; a right password
// clears the count. Known accounts are counted by id (the address and the username are one
// account); unknown names by what was typed, apart, so that a flood of made-up names can never
// clear a real account's count. What was typed is kept only as a hash: people type passwords
// into the account field.
class PasswordThrottle {
 public:
  static constexpr int kMaxFailures = 10;
  static constexpr std::int64_t kWindow = 15 * kMinute;

  static std::string key_of(const std::optional<User>& user, const std::string& typed) {
    return user ? "id:" + std::to_string(user->id) : "name:" + sha256_hex(normalize_email(typed));
  }

  explicit PasswordThrottle(Store& store) : store_(store) {}
  /// False when the account has used up its checks for the window.
  bool reserve(const std::string& key, std::int64_t now) {
    return store_.reserve_password_check(key, kMaxFailures, kWindow, now);
  }
  void clear(const std::string& key) { store_.clear_password_checks(key); }

 private:
  Store& store_;
};

constexpr const char* kTooManyPasswords = "密码错误次数过多，请 15 分钟后再试，或使用邮箱验证码登录";
// The password budget per client, told from the I/O thread and from the handler alike.
constexpr const char* kPasswordsBefore = "当前网络密码登录尝试过于频繁，请 ";
constexpr const char* kPasswordsAfter = "后再试";

// The refusal of a mail that could not be queued.
[[noreturn]] void refuse_unqueued(bool disk_full) {
  if (disk_full) throw HttpError(507, kStorageFullMessage);
  throw HttpError(500, "邮件无法排队发送，请稍后再试");
}

// The account routes and what they share: the clients' spent budgets and the password checks.
struct Auth {
  explicit Auth(AppContext& a) : app(a), throttle(a.store) {}

  AppContext& app;
  SpentBudgets spent;
  PasswordThrottle throttle;

  void me(const Guarded& g, const http::Request&, http::Response& res) {
    send_json(res, {{"user", user_json(g.user)}});
  }

  void send_code(const Guarded&, const http::Request& req, http::Response& res) {
    json body = parse_json_body(app, req);
    std::string email = checked_email(body);
    auto purpose = optional_string(body, "purpose");
    if (purpose && *purpose != "login") throw HttpError(400, "不支持的验证码用途");
    std::string code = random_code6();
    // Taken before the secret is written: a client over its budget must not void codes already sent.
    BudgetUses uses(app, spent, app.clock.now_ms());
    uses.take("mail:" + client_of(app, req), app.config.client_mails, "当前网络发送邮件过于频繁，请 ", "后再试");
    std::int64_t secret_id = keep_code(email, code);
    Mail mail{email, "Velmora 登录验证码",
              "您的登录验证码是 " + code + "，10 分钟内有效，仅可使用一次。\n在登录页输入即可：" + app.public_url +
                  "/login?email=" + percent_encode(email) + "\n如果这不是您本人的操作，请忽略这封邮件。"};
    // Queued, not sent: a mail server that is slow or down is retried behind the answer, and the
    // code stays good for its ten minutes. Only a queue that cannot be written loses the code.
    bool disk_full = false;
    if (!app.mail.enqueue(mail, app.clock.now_ms() + kCodeLifetime, &disk_full)) {
      app.store.delete_mail_secret(secret_id);
      refuse_unqueued(disk_full);
    }
    uses.keep();
    send_json(res, {{"ok", true}});
  }

  // The sign-in code's hash, kept for its lifetime; 429 while the address's last code is too new.
  std::int64_t keep_code(const std::string& email, const std::string& code) {
    std::int64_t now = app.clock.now_ms();
    const std::int64_t gap = app.config.code_gap_ms;
    MailSecret m;
    m.email = email;
    m.secret_hash = sha256_hex(email + ":" + code);
    m.created_ms = now;
    m.expires_ms = now + kCodeLifetime;
    // The store checks the gap and writes in one transaction, so it holds across instances.
    auto id = app.store.insert_mail_secret("login", m, gap);
    if (!id) {
      auto last = app.store.latest_mail_secret("login", email);
      std::int64_t since = last ? now - last->created_ms : 0;
      std::int64_t wait = std::max<std::int64_t>(1, (gap - since + 999) / 1000);
      throw HttpError(429, "验证码发送过于频繁，请 " + std::to_string(wait) + " 秒后再试");
    }
    return *id;
  }

  void login(const Guarded&, const http::Request& req, http::Response& res) {
    json body = parse_json_body(app, req);
    std::string email = checked_email(body);
    std::string code = require_string(body, "code");
    auto secret = app.store.latest_mail_secret("login", email);
    std::int64_t now = app.clock.now_ms();
    if (!secret || secret->used || now >= secret->expires_ms) {
      throw HttpError(400, "验证码已失效，请重新获取");
    }
    // Guesses are bounded per client and per address too, not only per code: a fresh code a
    // minute would otherwise allow thousands of guesses a day. Taken before the comparison, and
    // given back for a right code or a try that was not made.
    BudgetUses uses(app, spent, now);
    uses.take("code:" + client_of(app, req), app.config.client_wrong_codes, "当前网络验证码错误次数过多，请 ",
              "后再试");
    uses.take("code-account:" + sha256_hex(email), app.config.account_wrong_codes, "该邮箱验证码错误次数过多，请 ",
              "后再试，或使用密码登录");
    // The try is counted before the comparison, in one statement, so that parallel guesses
    // cannot all slip in under the limit.
    auto tries = app.store.reserve_code_attempt(secret->id, kMaxCodeTries, now);
    if (!tries) {
      auto again = app.store.latest_mail_secret("login", email);
      if (again && again->id == secret->id && again->failed_attempts >= kMaxCodeTries && !again->used) {
        throw HttpError(400, "验证码错误次数过多，请重新获取");
      }
      throw HttpError(400, "验证码已失效，请重新获取");
    }
    if (sha256_hex(email + ":" + code) != secret->secret_hash) {
      uses.keep();
      if (*tries >= kMaxCodeTries) throw HttpError(400, "验证码错误次数过多，请重新获取");
      throw HttpError(400, "验证码错误，还可以再试 " + std::to_string(kMaxCodeTries - *tries) + " 次");
    }
    if (!app.store.consume_mail_secret(secret->id)) throw HttpError(400, "验证码已失效，请重新获取");
    bool created = false;
    User user =
        app.store.create_or_get_user(email, app.config.is_admin_email(email) ? "admin" : "teacher", now, &created);
    json out = start_session(app, user, res);
    out["created"] = created;
    send_json(res, out);
  }

  // Every check costs tens of milliseconds of CPU, for names that exist or not: a client gets a
  // few per window, refused before anything else is done. Once its budget is known to be spent,
  // the refusal leaves from the I/O thread, so that a flood does not even queue for the hashing
  // workers ahead of real sign-ins.
  bool passwords_spent(const http::Request& req, http::Response& res) {
    std::int64_t now = app.clock.now_ms();
    auto until = spent.until("password:" + client_of(app, req), now);
    if (!until) return false;
    HttpError e = BudgetUses::refusal(*until, now, kPasswordsBefore, kPasswordsAfter);
    write_error(res, e.status, e.what());
    res.set_header("Retry-After", std::to_string(e.retry_after_s));
    return true;
  }

  // The budget comes before the source check, so its guard is the handler's own.
  void login_password(const Guarded&, const http::Request& req, http::Response& res) {
    std::int64_t now = app.clock.now_ms();
    BudgetUses uses(app, spent, now);
    uses.take("password:" + client_of(app, req), app.config.client_passwords, kPasswordsBefore, kPasswordsAfter);
    check_sign_in_source(app, req);
    json body = parse_json_body(app, req);
    std::string account = require_string(body, "account");
    std::string password = require_string(body, "password");
    std::optional<User> user = account.find('@') != std::string::npos
                                   ? app.store.user_by_email(normalize_email(account))
                                   : app.store.user_by_username(account);
    std::string key = PasswordThrottle::key_of(user, account);
    if (!throttle.reserve(key, now)) throw HttpError(429, kTooManyPasswords);
    // Hashed or not, the check is this client's: right passwords cost the CPU too.
    uses.keep();
    // Exactly one check either way: against the account's hash, or the same work against a
    // dummy, so that the answer time does not tell which accounts exist.
    bool ok = false;
    if (user && user->has_password())
      ok = verify_password(user->password_hash, password);
    else
      verify_password(kDummyPasswordHash, password);
    if (!ok) throw HttpError(401, "账号或密码错误");
    throttle.clear(key);
    send_json(res, start_session(app, *user, res));
  }

  void logout(const Guarded&, const http::Request& req, http::Response& res) {
    if (auto token = request_token(req); token && token->size() <= 256) app.store.revoke_token(sha256_hex(*token));
    res.set_header("Set-Cookie", std::string(kSessionCookie) + "=; Path=/; HttpOnly; SameSite=Lax; Max-Age=0");
    send_json(res, {{"ok", true}});
  }

  // The worker makes the link: looking the address up here would let the answer's timing tell
  // which addresses have accounts, so every request does the same one write and answers.
  void forgot(const Guarded&, const http::Request& req, http::Response& res) {
    json body = parse_json_body(app, req);
    std::string email = checked_email(body);
    std::int64_t now = app.clock.now_ms();
    // The same budget as sign-in codes; it depends on the client alone, so it tells nothing
    // about the address.
    BudgetUses uses(app, spent, now);
    uses.take("mail:" + client_of(app, req), app.config.client_mails, "当前网络发送邮件过于频繁，请 ", "后再试");
    bool disk_full = false;
    // A failure here is the same for every address, so it may show.
    if (!app.mail.enqueue_job("reset", {{"email", email}, {"askedMs", now}}, now + kCodeLifetime, &disk_full)) {
      refuse_unqueued(disk_full);
    }
    uses.keep();
    send_json(res, {{"ok", true}});
  }

  // The mail queue's worker for a reset asked for at "askedMs": nothing for an address without an
  // account, or one sent a link too recently.
  std::optional<Mail> reset_mail(const json& job) {
    std::string email = job.value("email", std::string());
    std::int64_t asked = job.value("askedMs", std::int64_t{0});
    auto user = app.store.user_by_email(email);
    if (!user) return std::nullopt;
    std::string token = random_token();
    {
      // The gap only keeps the address from being flooded.
      MailSecret m;
      m.email = email;
      m.secret_hash = sha256_hex(token);
      m.created_ms = asked;
      m.expires_ms = asked + kCodeLifetime;
      if (!app.store.insert_mail_secret("reset", m, app.config.reset_gap_ms)) return std::nullopt;
    }
    std::string link = app.public_url + "/reset?email=" + percent_encode(email) + "&token=" + token;
    return Mail{email, "Velmora 重置密码",
                "请打开下面的链接重置密码（10 分钟内有效，仅可使用一次）：\n" + link +
                    "\n如果这不是您本人的操作，请忽略这封邮件。"};
  }

  void reset(const Guarded&, const http::Request& req, http::Response& res) {
    json body = parse_json_body(app, req);
    std::string email = checked_email(body);
    std::string token = require_string(body, "token");
    std::string password = checked_password(body);
    auto secret = app.store.latest_mail_secret("reset", email);
    std::int64_t now = app.clock.now_ms();
    auto user = app.store.user_by_email(email);
    if (!user || !secret || secret->used || now >= secret->expires_ms || token.size() > 256 ||
        sha256_hex(token) != secret->secret_hash) {
      throw HttpError(400, "重置链接无效或已过期，请重新申请");
    }
    if (!app.store.consume_mail_secret(secret->id)) throw HttpError(400, "重置链接无效或已过期，请重新申请");
    app.store.set_password_hash(user->id, hash_password(password));
    // Whoever held a session before the reset loses it.
    app.store.revoke_user_tokens(user->id);
    send_json(res, {{"ok", true}});
  }

  void profile(const Guarded& g, const http::Request& req, http::Response& res) {
    User user = g.user;
    json body = parse_json_body(app, req);
    std::string name = require_string(body, "username");
    if (!valid_username(name)) throw HttpError(400, "用户名需为 2–20 个字，只能包含中文、字母、数字、下划线与连字符");
    if (!app.store.set_username(user.id, name)) throw HttpError(409, "该用户名已被占用");
    user.username = name;
    send_json(res, {{"user", user_json(user)}});
  }

  void change_password(const Guarded& g, const http::Request& req, http::Response& res) {
    const User& user = g.user;
    json body = parse_json_body(app, req);
    std::string password = checked_password(body);
    // A stolen session alone must not replace a password for good: the old one is asked for,
    // and wrong answers count toward the same pause as wrong sign-ins.
    if (user.has_password()) {
      auto current = optional_string(body, "currentPassword");
      if (!current || current->empty()) throw HttpError(400, "请输入当前密码");
      std::string key = PasswordThrottle::key_of(user, user.email);
      if (!throttle.reserve(key, app.clock.now_ms())) throw HttpError(429, kTooManyPasswords);
      if (!verify_password(user.password_hash, *current)) throw HttpError(403, "当前密码不正确");
      throttle.clear(key);
    }
    app.store.set_password_hash(user.id, hash_password(password));
    // Every other session ends with the old password; the one that changed it stays.
    app.store.revoke_other_tokens(user.id, sha256_hex(*request_token(req)));
    send_json(res, {{"ok", true}});
  }
};

}  // namespace

void register_auth_routes(http::Router& router, AppContext& app) {
  using http::Lane;
  auto auth = std::make_shared<Auth>(app);
  // Code and link requests never wait behind uploads and AI calls (`sign_in`); Argon2id takes tens
  // of milliseconds of CPU (`hash`).
  add_routes<Auth>(
      router, app, auth,
      {
          {"GET", "/api/auth/me", Guard::user, &Auth::me},
          {"POST", "/api/auth/send-code", Guard::sign_in_source, &Auth::send_code, Lane::sign_in},
          {"POST", "/api/auth/login", Guard::sign_in_source, &Auth::login},
          {"POST", "/api/auth/login-password", Guard::none, &Auth::login_password, Lane::hash, &Auth::passwords_spent},
          {"POST", "/api/auth/logout", Guard::cookie_origin, &Auth::logout},
          {"POST", "/api/auth/forgot", Guard::sign_in_source, &Auth::forgot, Lane::sign_in},
          {"POST", "/api/auth/reset", Guard::sign_in_source, &Auth::reset, Lane::hash},
          {"PATCH", "/api/auth/profile", Guard::user, &Auth::profile},
          {"POST", "/api/auth/password", Guard::user, &Auth::change_password, Lane::hash},
      });
  app.mail.on_job("reset", [auth](const json& job) { return auth->reset_mail(job); });
}

}  // namespace velmora
