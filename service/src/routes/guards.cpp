/*
 * Turns raw requests into checked values for the route handlers and stops a request by throwing
 * HttpError. JSON bodies pass through parse_json_body, and their fields are then read by the typed
 * readers, which share one lookup. Sign-in checks start from request_token: the cookie source
 * check runs first, then the token's hash is looked up in the store, and the require_ functions
 * turn an empty result into a 401, 403 or 404. No state is kept here between calls; configuration,
 * clock and store come in through AppContext.
 */
#include "routes/guards.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>

#include "app.h"
#include "crypto.h"
#include "textfmt.h"

namespace velmora {

void write_error(http::Response& res, int status, const std::string& message) {
  res.status = status;
  json body = {{"error", message}};
  // The default dump throws on invalid UTF-8; the replace handler substitutes such bytes, so
  // writing an error cannot fail on the text it reports.
  res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json; charset=utf-8");
}

void send_json(http::Response& res, const json& value, int status) {
  res.status = status;
  res.set_content(value.dump(-1, ' ', false, json::error_handler_t::replace), "application/json; charset=utf-8");
}

namespace {
// The header's description of parse_json_body quotes this number, so the two must change together.
constexpr int kMaxDepth = 64;

std::string lower(std::string s) {
  // The cast to unsigned char is required: tolower is undefined for negative values, which bytes
  // above 127 have where char is signed.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// "application/json", parameters such as a charset allowed.
bool json_content_type(const std::string& value) {
  // Without a semicolon find gives npos and substr takes the whole value. "Application/JSON ;
  // charset=utf-8" is cut to "application/json " here, and the loop below drops the trailing
  // space.
  std::string type = lower(value.substr(0, value.find(';')));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.pop_back();
  std::size_t start = type.find_first_not_of(" \t");
  return start != std::string::npos && type.compare(start, std::string::npos, "application/json") == 0;
}

// The comparison is exact, so an unknown or differently cased method counts as state-changing and
// gets the source check.
bool safe_method(const std::string& method) { return method == "GET" || method == "HEAD" || method == "OPTIONS"; }
}  // namespace

// The checks run from cheap to costly: size, content type, emptiness, nesting, then the parse. An
// empty body skips the type check and gets the 400 instead of the 415.
json parse_json_body(const AppContext& app, const http::Request& req) {
  if (req.body.size() > app.config.max_json_bytes) throw HttpError(413, "请求内容过大");
  // A page of any origin may send text/plain with the cookie and no preflight; JSON it may not.
  if (!req.body.empty() && session_from_cookie(req) && !json_content_type(req.get_header_value("Content-Type"))) {
    throw HttpError(415, "请求内容必须是 JSON（Content-Type: application/json）");
  }
  if (req.body.empty()) throw HttpError(400, "请求体不能为空，需要 JSON 对象");
  // Scans the raw text, so a deeply nested body is refused before a tree is built from it.
  if (json_nests_deeper(req.body, kMaxDepth)) throw HttpError(400, "JSON 嵌套层级过深");
  json body;
  try {
    body = json::parse(req.body);
  } catch (const json::exception&) {
    throw HttpError(400, "请求体不是合法的 JSON");
  }
  if (!body.is_object()) throw HttpError(400, "请求体必须是 JSON 对象");
  return body;
}

// An explicit null counts as absent for all the typed readers. The pointer refers into `body` and
// is valid only while that object lives unchanged.
static const json* member(const json& body, const char* name) {
  auto it = body.find(name);
  if (it == body.end() || it->is_null()) return nullptr;
  return &*it;
}

std::string require_string(const json& body, const char* name) {
  const json* v = member(body, name);
  if (!v) throw HttpError(400, std::string("缺少字段 ") + name);
  if (!v->is_string()) throw HttpError(400, std::string("字段 ") + name + " 必须是文本");
  const auto& s = v->get_ref<const std::string&>();
  if (!valid_utf8(s)) throw HttpError(400, std::string("字段 ") + name + " 不是有效的 UTF-8 文本");
  return s;
}

// Only absence or null gives nullopt; a value of the wrong type still throws through
// require_string.
std::optional<std::string> optional_string(const json& body, const char* name) {
  if (!member(body, name)) return std::nullopt;
  return require_string(body, name);
}

bool optional_bool(const json& body, const char* name, bool fallback) {
  const json* v = member(body, name);
  if (!v) return fallback;
  if (!v->is_boolean()) throw HttpError(400, std::string("字段 ") + name + " 必须是 true 或 false");
  return v->get<bool>();
}

std::optional<std::int64_t> optional_int(const json& body, const char* name) {
  const json* v = member(body, name);
  if (!v) return std::nullopt;
  // A number written with a fraction, such as 3.0, parses as floating point and is refused too.
  if (!v->is_number_integer()) throw HttpError(400, std::string("字段 ") + name + " 必须是整数");
  return v->get<std::int64_t>();
}

std::int64_t id_param(const http::Request& req, std::size_t index, const char* not_found) {
  if (req.matches.size() <= index) throw HttpError(400, "缺少编号");
  std::string text = req.matches[index].str();
  auto id = parse_id(text);
  if (!id) {
    bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
    // Digits that parse_id refused but that are not all zeros form a number too large to be an id,
    // so they get the 404; "0", "000", "-1" and "abc" fall through to the 400.
    if (digits && text.find_first_not_of('0') != std::string::npos) throw HttpError(404, not_found);
    throw HttpError(400, "编号必须是正整数");
  }
  return *id;
}

static std::optional<std::string> bearer_token(const http::Request& req) {
  std::string auth = req.get_header_value("Authorization");
  // Seven is the length of "Bearer ", so the size test asks for at least one character after it.
  // Other spellings, such as all capitals, are not recognised, and request_token then looks at the
  // cookie.
  if (auth.size() > 7 && (auth.compare(0, 7, "Bearer ") == 0 || auth.compare(0, 7, "bearer ") == 0)) {
    std::string t = auth.substr(7);
    while (!t.empty() && t.back() == ' ') t.pop_back();
    if (!t.empty()) return t;
  }
  return std::nullopt;
}

std::optional<std::string> request_token(const http::Request& req) {
  if (auto bearer = bearer_token(req)) return bearer;
  std::string cookies = req.get_header_value("Cookie");
  std::string key = std::string(kSessionCookie) + "=";
  std::size_t pos = 0;
  while (pos < cookies.size()) {
    while (pos < cookies.size() && (cookies[pos] == ' ' || cookies[pos] == ';')) ++pos;
    auto end = cookies.find(';', pos);
    if (end == std::string::npos) end = cookies.size();
    // Matching at the start of a pair keeps a cookie whose name merely ends in the key from being
    // taken. The key holds no semicolon, so a match ends at or before `end` and the length below
    // cannot wrap.
    if (cookies.compare(pos, key.size(), key) == 0) {
      std::string t = cookies.substr(pos + key.size(), end - pos - key.size());
      // An empty value does not end the search; a later cookie of the same name may still supply
      // the token.
      if (!t.empty()) return t;
    }
    pos = end + 1;
  }
  return std::nullopt;
}

// A bearer header wins even when a cookie is sent as well, so such a request is exempt from the
// cookie checks.
bool session_from_cookie(const http::Request& req) { return !bearer_token(req) && request_token(req); }

std::string url_origin(const std::string& url) {
  std::size_t sep = url.find("://");
  if (sep == std::string::npos || sep == 0) return {};
  std::string scheme = lower(url.substr(0, sep));
  std::size_t host_start = sep + 3;
  std::size_t host_end = url.find_first_of("/?#", host_start);
  std::string authority =
      lower(url.substr(host_start, host_end == std::string::npos ? std::string::npos : host_end - host_start));
  if (authority.empty() || authority.find('@') != std::string::npos) return {};
  auto drop_port = [&](const char* port) {
    std::size_t n = std::strlen(port);
    // The strict size comparison keeps an authority that is nothing but the port from becoming
    // empty.
    if (authority.size() > n && authority.compare(authority.size() - n, n, port) == 0)
      authority.resize(authority.size() - n);
  };
  if (scheme == "http") drop_port(":80");
  if (scheme == "https") drop_port(":443");
  return scheme + "://" + authority;
}

namespace {
// Without Origin, the Referer says where the request was made; empty when neither is sent.
std::string request_source(const http::Request& req) {
  // A present Origin decides alone, even when it is "null" or empty; the Referer is not consulted
  // then.
  return req.has_header("Origin") ? lower(req.get_header_value("Origin")) : url_origin(req.get_header_value("Referer"));
}

// The port of `origin` when it names this machine's loopback by one of its usual names.
std::string loopback_port(const std::string& origin) {
  for (const char* name : {"http://127.0.0.1:", "http://localhost:", "http://[::1]:"}) {
    if (origin.rfind(name, 0) == 0) return origin.substr(std::strlen(name));
  }
  return {};
}

bool own_page(const AppContext& app, const std::string& from) {
  // Must come first: url_origin gives an empty string for an unusable configured address, and an
  // empty source would otherwise equal it.
  if (from.empty() || from == "null") return false;
  if (from == url_origin(app.public_url) || from == url_origin(app.bound_origin) || from == kDesktopOrigin) return true;
  // A service on the loopback is as much itself at "localhost" as at "127.0.0.1", on its own port.
  std::string port = loopback_port(url_origin(app.bound_origin));
  return !port.empty() && loopback_port(from) == port;
}

constexpr const char* kUntrustedSource = "请求来源不受信任";
}  // namespace

void check_cookie_request(const AppContext& app, const http::Request& req) {
  // A request without any session token passes here; refusing it is left to whoever needs a user.
  if (safe_method(req.method) || !session_from_cookie(req)) return;
  // With neither Origin nor Referer, nobody vouches for a request the cookie signed.
  if (!own_page(app, request_source(req))) throw HttpError(403, kUntrustedSource);
}

void check_sign_in_source(const AppContext& app, const http::Request& req) {
  // A page names itself in Origin or Referer (a sandboxed one as "null"); programs that name
  // nothing sign in with the token in the answer and are not a page's victim.
  if (!req.has_header("Origin") && !req.has_header("Referer")) return;
  if (!own_page(app, request_source(req))) throw HttpError(403, kUntrustedSource);
}

std::string client_address(const AppContext& app, const http::Request& req) {
  // The peer is compared in canonical form, so entries in trusted_proxies match only if they are
  // written that way.
  std::string peer = canonical_ip(req.remote_addr);
  if (peer.empty()) return req.remote_addr;
  const auto& proxies = app.config.trusted_proxies;
  if (std::find(proxies.begin(), proxies.end(), peer) == proxies.end()) return peer;
  // The proxy appends the address it saw to whatever the client sent: only the last one is its own.
  auto range = req.headers.equal_range("X-Forwarded-For");
  if (range.first == range.second) return peer;
  // The header may be sent on several lines; the last one is used, and the text after its last
  // comma: "a, b" gives "b".
  const std::string& list = std::prev(range.second)->second;
  auto comma = list.rfind(',');
  std::string last = list.substr(comma == std::string::npos ? 0 : comma + 1);
  // If only blanks remain, npos erases the whole text here, and npos + 1 is 0 below, so the result
  // is simply empty and the peer is returned.
  last.erase(0, last.find_first_not_of(" \t"));
  last.erase(last.find_last_not_of(" \t") + 1);
  std::string client = canonical_ip(last);
  return client.empty() ? peer : client;
}

std::optional<User> optional_user(AppContext& app, const http::Request& req) {
  check_cookie_request(app, req);
  auto token = request_token(req);
  // A real token is 43 characters; anything far longer is not worth hashing.
  if (!token || token->size() > 256) return std::nullopt;
  // The store is asked by the token's SHA-256, so the token itself is not passed on.
  return app.store.user_by_token(sha256_hex(*token), app.clock.now_ms());
}

// Reads the same as require_session_stamp but reports failure as nullopt instead of 401. The
// cookie source check can still throw 403 from here.
std::optional<SessionStamp> session_stamp_now(AppContext& app, const http::Request& req, std::int64_t review_id) {
  check_cookie_request(app, req);
  auto token = request_token(req);
  if (!token || token->size() > 256) return std::nullopt;
  return app.store.session_stamp_now(sha256_hex(*token), app.clock.now_ms(), review_id);
}

SessionStamp require_session_stamp(AppContext& app, const http::Request& req, std::int64_t review_id) {
  check_cookie_request(app, req);
  auto token = request_token(req);
  std::optional<SessionStamp> s;
  // A missing or overlong token leaves `s` empty, so it gets the same 401 as an expired one.
  if (token && token->size() <= 256) s = app.store.session_stamp(sha256_hex(*token), app.clock.now_ms(), review_id);
  if (!s) throw HttpError(401, "未登录或登录已过期，请重新登录");
  return *s;
}

User require_user(AppContext& app, const http::Request& req) {
  auto u = optional_user(app, req);
  if (!u) throw HttpError(401, "未登录或登录已过期，请重新登录");
  return *u;
}

// require_user runs first, so a signed-out caller gets 401 and only a signed-in one can see the
// 403.
User require_admin(AppContext& app, const http::Request& req) {
  User u = require_user(app, req);
  if (!u.is_admin()) throw HttpError(403, "需要管理员权限");
  return u;
}

// Reads only the stamp, so a handler that needs no content avoids loading the whole review.
ReviewStamp require_own_review(AppContext& app, const User& user, std::int64_t review_id) {
  auto stamp = app.store.review_stamp(review_id);
  if (!stamp || stamp->owner_id != user.id) throw HttpError(404, kNoReview);
  return *stamp;
}

ReviewData load_own_review(AppContext& app, const User& user, std::int64_t review_id) {
  auto d = app.store.load_review(review_id);
  if (!d || d->review.owner_id != user.id) throw HttpError(404, kNoReview);
  // The move is explicit because `*d` is an lvalue inside the optional and would otherwise be
  // copied with all its parts.
  return std::move(*d);
}

}  // namespace velmora
