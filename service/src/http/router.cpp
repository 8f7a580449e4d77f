/*
 * Carries a request through the route table and prepares its answer for sending. Router::match
 * picks the route and fills the captures, run_quick may answer from memory, and run calls the
 * handler and turns failures and exceptions into error bodies. finish then adds the common headers
 * and may swap the body for a gzip one. Routes and hooks are plain members without a lock, so they
 * must be in place before requests are served.
 */
#include "http/http.h"

#include "http/compress.h"

#include <algorithm>
#include <stdexcept>

namespace velmora::http {
namespace {

// Header names are ASCII; std::tolower is a call into the locale for every byte of every lookup.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Two names that differ only in case are equivalent: neither sorts before the other. Header
// lookups and the Set-Cookie test in set_header rest on this.
bool NoCaseLess::operator()(std::string_view a, std::string_view b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return lower(x) < lower(y); });
}

std::string Request::get_header_value(std::string_view name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

bool Request::has_header(std::string_view name) const { return headers.find(name) != headers.end(); }

std::string Request::get_param_value(const std::string& name) const {
  auto it = params.find(name);
  return it == params.end() ? std::string() : it->second;
}

// Both shared pointers must go: content() prefers shared_body over body, and finish() would send a
// leftover shared_gzip in place of the new text.
void Response::set_content(std::string content, std::string_view content_type) {
  body = std::move(content);
  shared_body.reset();
  shared_gzip.reset();
  set_header("Content-Type", content_type);
}

// gzipped must hold the same bytes as content, compressed, since finish() sends it in its place
// without comparing them.
void Response::set_shared_content(std::shared_ptr<const std::string> content, std::string_view content_type,
                                  std::shared_ptr<const std::string> gzipped) {
  body.clear();
  shared_body = std::move(content);
  shared_gzip = std::move(gzipped);
  set_header("Content-Type", content_type);
}

void Response::set_header(std::string_view name, std::string_view value) {
  // Set-Cookie may repeat; every other header has one value.
  bool is_cookie = !NoCaseLess{}(name, "Set-Cookie") && !NoCaseLess{}("Set-Cookie", name);
  if (is_cookie) {
    headers.emplace(std::string(name), std::string(value));
    return;
  }
  auto range = headers.equal_range(name);
  headers.erase(range.first, range.second);
  headers.emplace(std::string(name), std::string(value));
}

std::string Response::get_header_value(std::string_view name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

bool Response::has_header(std::string_view name) const { return headers.find(name) != headers.end(); }

// Cuts the pattern into literal and capture pieces: "/api/reviews/{id}/share" becomes
// "/api/reviews/", a capture and "/share". The name between the braces is not stored, so handlers
// find captures by position. A malformed pattern throws here, when the route is registered, not
// when a request comes.
PathPattern::PathPattern(std::string_view pattern) {
  if (pattern == "*") {
    any_ = true;
    return;
  }
  for (std::size_t i = 0; i < pattern.size();) {
    if (pattern[i] == '{') {
      std::size_t close = pattern.find('}', i);
      bool whole = i > 0 && pattern[i - 1] == '/' && close != std::string_view::npos &&
                   (close + 1 == pattern.size() || pattern[close + 1] == '/');
      if (!whole)
        throw std::invalid_argument("route pattern " + std::string(pattern) + ": a capture is a whole segment");
      pieces_.push_back({true, {}});
      i = close + 1;
    } else {
      std::size_t end = std::min(pattern.find('{', i), pattern.size());
      std::string_view text = pattern.substr(i, end - i);
      if (text.find('}') != std::string_view::npos) {
        throw std::invalid_argument("route pattern " + std::string(pattern) + ": a \"}\" without its \"{\"");
      }
      pieces_.push_back({false, std::string(text)});
      i = end;
    }
  }
}

// Each literal must stand exactly at pos, and a capture runs to the next "/" or the end. For
// "/api/reviews/7/share" pos goes 13, 14, 20, the path's length, so it fits; a trailing "/" would
// leave a character over and fail.
bool PathPattern::walk(std::string_view path, std::vector<Group>* captures) const {
  std::size_t pos = 0;
  for (const auto& piece : pieces_) {
    if (!piece.capture) {
      if (path.substr(pos, piece.text.size()) != piece.text) return false;
      pos += piece.text.size();
      continue;
    }
    std::size_t end = std::min(path.find('/', pos), path.size());
    if (end == pos) return false;
    if (captures) captures->emplace_back(std::string(path.substr(pos, end - pos)));
    pos = end;
  }
  return pos == path.size();
}

bool PathPattern::match(std::string_view path, std::vector<Group>& captures) const {
  // A line break decoded from %0A or %0D names no file of the interface.
  if (any_ ? path.find_first_of("\r\n") != std::string_view::npos : !walk(path, nullptr)) return false;
  // The first walk only tests, so a route that does not fit builds no strings and leaves captures
  // untouched. The second walk appends behind the whole path; a "*" pattern has that one entry
  // only.
  captures.assign(1, Group(std::string(path)));
  if (!any_) walk(path, &captures);
  return true;
}

void Router::add(const char* method, const std::string& pattern, Handler h, Lane lane, QuickHandler quick) {
  routes_.push_back(Route{method, PathPattern(pattern), std::move(h), lane, std::move(quick)});
}

// Registration order decides: "/a/{id}" registered before "/a/new" takes both paths. The pointer
// leads into routes_, so adding a route later may leave it dangling.
const Router::Route* Router::match(Request& req) const {
  std::string_view method = req.method == "HEAD" ? std::string_view("GET") : std::string_view(req.method);
  for (const auto& route : routes_) {
    if (route.method == method && route.pattern.match(req.path, req.matches)) return &route;
  }
  return nullptr;
}

void Router::run(const Route* route, Request& req, Response& res) const {
  try {
    // Runs even when no route matched, so the hook can answer paths the table does not know. When
    // it returns false, whatever it set on res stays for the handler.
    if (pre_routing_ && pre_routing_(req, res)) {
      if (res.status >= 400 && res.content().empty()) write_error(res, res.status);
      return;
    }
    if (!route) {
      write_error(res, 404);
      return;
    }
    route->handler(req, res);
    // A handler that only set a failure status still answers the one error shape.
    if (res.status >= 400 && res.content().empty()) write_error(res, res.status);
  } catch (...) {
    // Drops a half-built body, while the status and headers set so far remain. The exception
    // handler runs inside this catch block, so anything it throws itself leaves run().
    res.body.clear();
    res.shared_body.reset();
    if (exception_handler_) {
      exception_handler_(req, res, std::current_exception());
    } else {
      write_error(res, 500);
    }
  }
}

bool Router::run_quick(const Route* route, const Request& req, Response& res) const {
  // Pre-routing may refuse a request before any route; only the worker path runs it.
  if (!route || !route->quick || pre_routing_) return false;
  try {
    if (route->quick(req, res)) return true;
  } catch (...) {
  }
  // A quick handler may have set headers or a status before declining or throwing; the worker's
  // handler must start from a fresh answer. Anything put on res before this call is lost as well.
  res = Response();
  return false;
}

void Router::finish(std::string_view path, Response& res) const {
  res.set_header("X-Content-Type-Options", "nosniff");
  // The slash in the prefix keeps a path such as "/apix" out, and a Cache-Control set by the route
  // wins.
  if ((path == "/api" || path.substr(0, 5) == "/api/") && !res.has_header("Cache-Control")) {
    res.set_header("Cache-Control", "no-store");
  }
}

void Router::finish(const Request& req, Response& res) const {
  finish(req.path, res);
  if (res.status != 200 || res.has_header("Content-Encoding")) return;
  std::string type = res.get_header_value("Content-Type");
  // Tests only the start of the type, so "application/json; charset=utf-8" counts as text too.
  bool text = type.rfind("application/json", 0) == 0 || type.rfind("text/", 0) == 0;
  if (!text || (!res.shared_gzip && res.content().size() < kCompressMinBytes)) return;
  // Set before the client's header is looked at: the uncompressed answer must carry it too, or a
  // cache could hand it to clients whatever they accept.
  res.set_header("Vary", "Accept-Encoding");
  if (!accepts_encoding(req.get_header_value("Accept-Encoding"), "gzip")) return;
  if (res.shared_gzip) {
    res.shared_body = std::move(res.shared_gzip);
  } else {
    // Level 1: most of the saving for a small part of the time.
    res.body = gzip(res.content(), 1);
    // Only after compressing, since content() may have been reading the shared bytes; left set,
    // they would be sent instead of body under a gzip header.
    res.shared_body.reset();
  }
  // Also keeps a second finish() from compressing the answer again.
  res.set_header("Content-Encoding", "gzip");
}

void Router::write_error(Response& res, int status) const { write_error(res, status, default_message(status)); }

// With an error writer installed, setting res.status is the writer's job; only the plain-text
// fallback sets it here.
void Router::write_error(Response& res, int status, const std::string& message) const {
  if (error_writer_) {
    error_writer_(res, status, message);
  } else {
    res.status = status;
    res.set_content(message, "text/plain; charset=utf-8");
  }
}

std::string default_message(int status) {
  switch (status) {
    case 400:
      return "请求格式不正确";
    case 401:
      return "未登录或登录已过期，请重新登录";
    case 403:
      return "没有权限执行此操作";
    case 404:
      return "请求的接口不存在";
    case 405:
      return "不支持的请求方法";
    case 408:
      return "请求超时，请重试";
    case 411:
      return "请求缺少内容长度";
    case 413:
      return "请求内容过大";
    case 414:
      return "请求地址过长";
    case 429:
      return "请求过于频繁，请稍后再试";
    case 431:
      return "请求头过大";
    case 501:
      return "该功能尚未开放";
    case 503:
      return "服务繁忙，请稍后再试";
    // Unlisted codes fall into two groups: 502 gets the server text, 422 the general one.
    default:
      return status >= 500 ? "服务器内部错误，请稍后再试" : "请求失败";
  }
}

std::string decode_query_component(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+') {
      // A "%" without two hex digits behind it stays as it is, so "100%" is unchanged, while "%41"
      // gives 4 * 16 + 1 = 65, "A".
      out += ' ';
    } else if (c == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// Splits before decoding, so an encoded "&" or "=" stays inside its value. "a=1&&b" gives a with
// "1" and b with "", the empty piece being skipped; "a=b=c" splits at the first "=" only.
std::multimap<std::string, std::string> parse_query(std::string_view query) {
  std::multimap<std::string, std::string> out;
  std::size_t pos = 0;
  while (pos <= query.size()) {
    auto end = query.find('&', pos);
    if (end == std::string_view::npos) end = query.size();
    std::string_view pair = query.substr(pos, end - pos);
    if (!pair.empty()) {
      auto eq = pair.find('=');
      if (eq == std::string_view::npos) {
        out.emplace(decode_query_component(pair), std::string());
      } else {
        out.emplace(decode_query_component(pair.substr(0, eq)), decode_query_component(pair.substr(eq + 1)));
      }
    }
    pos = end + 1;
  }
  return out;
}

}  // namespace velmora::http
