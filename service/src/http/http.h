// The service's own request and answer types and its route table. Routes speak only these; the
// HTTP library lives behind them in one file (server.cpp).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::http {

/// Header names compare without regard to case, as HTTP has them.
struct NoCaseLess {
  bool operator()(std::string_view a, std::string_view b) const;
  using is_transparent = void;
};
using Headers = std::multimap<std::string, std::string, NoCaseLess>;

/// One capture of the route's pattern; `str()` for the spelling handlers use.
struct Group : std::string {
  using std::string::string;
  Group(std::string s) : std::string(std::move(s)) {}
  std::string str() const { return *this; }
};

struct Request {
  std::string method;
  std::string path;   // without the query
  std::string query;  // the text after "?", undecoded
  std::string body;
  std::string remote_addr;  // the peer's IP address
  Headers headers;
  std::multimap<std::string, std::string> params;  // the decoded query
  std::vector<Group> matches;                      // [0] the whole path, then the pattern's captures

  /// The first value of a header, or "" when there is none.
  std::string get_header_value(std::string_view name) const;
  bool has_header(std::string_view name) const;
  /// The first value of a query parameter, or "".
  std::string get_param_value(const std::string& name) const;
  bool has_param(const std::string& name) const { return params.count(name) != 0; }
};

struct Response {
  int status = 200;
  std::string body;
  Headers headers;
  /// A body shared with a cache; sent instead of `body` when set, without a copy.
  std::shared_ptr<const std::string> shared_body;
  /// The same body gzip-compressed, built once beside it; sent to clients that accept gzip.
  std::shared_ptr<const std::string> shared_gzip;

  void set_content(std::string content, std::string_view content_type);
  /// Answers bytes that a cache keeps alive; they are not copied.
  void set_shared_content(std::shared_ptr<const std::string> content, std::string_view content_type,
                          std::shared_ptr<const std::string> gzipped = nullptr);
  /// Replaces a header of that name.
  void set_header(std::string_view name, std::string_view value);
  std::string get_header_value(std::string_view name) const;
  bool has_header(std::string_view name) const;
  /// The bytes to send.
  std::string_view content() const { return shared_body ? std::string_view(*shared_body) : std::string_view(body); }
};

using Handler = std::function<void(const Request&, Response&)>;
/// Tried on the I/O thread before a route's handler: answers true when it has answered from
/// memory, false to hand the request to the handler on a worker. It must never wait (no lock
/// wait, no pool, no network) and must only answer what the handler would.
using QuickHandler = std::function<bool(const Request&, Response&)>;

/// Where a handler runs. The I/O threads run no handler (only quick ones); `store` is the small
/// pools for handlers that touch the store (reads and writes apart), `slow` the larger one for
/// handlers that wait on the network or convert uploads, so that a minute-long call never delays
/// a read, `hash` a few workers for password hashing, so that tens of milliseconds of Argon2
/// per request never queue a save or a code sign-in behind them, and `sign_in` a few for the
/// requests that mail a code or a link, which must not wait behind a full `slow` lane.
enum class Lane { store, slow, hash, sign_in };

/// Writes the failure body for `status`; `message` is the user-facing text.
using ErrorWriter = std::function<void(Response&, int status, const std::string& message)>;

/// A route's path: literal text and "{name}" segments, each of which matches one segment that is
/// not empty and becomes a capture ("/api/reviews/{id}/share"); "*" alone matches every path.
/// Matching is a walk along the path, as long as the path and no longer.
class PathPattern {
 public:
  /// Throws std::invalid_argument for a "{" or "}" that does not bound a whole segment.
  explicit PathPattern(std::string_view pattern);
  /// Whether all of `path` fits; `captures` gets the path, then each capture in order.
  bool match(std::string_view path, std::vector<Group>& captures) const;

 private:
  /// Whether `path` fits, each capture appended to `captures` when not null.
  bool walk(std::string_view path, std::vector<Group>* captures) const;

  struct Piece {
    bool capture;
    std::string text;  // of a literal piece
  };
  std::vector<Piece> pieces_;
  bool any_ = false;
};

/// The route table, matched in registration order on the whole path, and the one place where the
/// HTTP layer's own failures and handlers' exceptions become answers.
class Router {
 public:
  struct Route {
    std::string method;
    PathPattern pattern;
    Handler handler;
    Lane lane;
    QuickHandler quick;  // may be empty
  };

  void Get(const std::string& pattern, Handler h, Lane lane = Lane::store) { add("GET", pattern, std::move(h), lane); }
  /// A read whose common answer comes from memory: `quick` first, on the I/O thread; `h` on a
  /// store worker whenever `quick` declines.
  void Get(const std::string& pattern, QuickHandler quick, Handler h) {
    add("GET", pattern, std::move(h), Lane::store, std::move(quick));
  }
  void Post(const std::string& pattern, Handler h, Lane lane = Lane::store) {
    add("POST", pattern, std::move(h), lane);
  }
  /// A write that may be refused from memory: `quick` first, on the I/O thread; `h` in `lane`
  /// whenever `quick` declines.
  void Post(const std::string& pattern, QuickHandler quick, Handler h, Lane lane) {
    add("POST", pattern, std::move(h), lane, std::move(quick));
  }
  void Put(const std::string& pattern, Handler h, Lane lane = Lane::store) { add("PUT", pattern, std::move(h), lane); }
  void Patch(const std::string& pattern, Handler h, Lane lane = Lane::store) {
    add("PATCH", pattern, std::move(h), lane);
  }
  void Delete(const std::string& pattern, Handler h, Lane lane = Lane::store) {
    add("DELETE", pattern, std::move(h), lane);
  }
  /// A route of any method; `quick`, when not empty, is tried first on the I/O thread.
  void add(const char* method, const std::string& pattern, Handler h, Lane lane, QuickHandler quick = nullptr);

  /// How failures are written; set once before serving.
  void set_error_writer(ErrorWriter w) { error_writer_ = std::move(w); }
  /// Turns a handler's exception into an answer (it may rethrow and catch).
  void set_exception_handler(std::function<void(const Request&, Response&, std::exception_ptr)> h) {
    exception_handler_ = std::move(h);
  }
  /// Runs before routing; answers true when it has answered the request itself.
  void set_pre_routing(std::function<bool(const Request&, Response&)> h) { pre_routing_ = std::move(h); }

  /// The first route whose method and whole-path pattern match (HEAD finds GET's), with
  /// `req.matches` filled; null when none does.
  const Route* match(Request& req) const;
  /// Answers a request with the route `match` found: pre-routing, the handler, 404 without a route.
  void run(const Route* route, Request& req, Response& res) const;
  void dispatch(Request& req, Response& res) const { run(match(req), req, res); }
  /// The route's quick handler; true when it answered. A quick handler that throws has declined.
  bool run_quick(const Route* route, const Request& req, Response& res) const;
  /// Adds what every answer carries, the HTTP layer's own refusals included: no type sniffing, and
  /// no caching of anything under "/api". `path` may be empty when the request line was unreadable.
  void finish(std::string_view path, Response& res) const;
  /// finish(), and a successful answer of a few KB or more compressed when the client accepts
  /// gzip (the kept compressed bytes when the route gave them; otherwise at a fast level).
  void finish(const Request& req, Response& res) const;
  /// Writes the failure body of the HTTP layer's own refusals (400, 404, 408, 413, 414, …).
  void write_error(Response& res, int status) const;
  void write_error(Response& res, int status, const std::string& message) const;

 private:
  std::vector<Route> routes_;
  ErrorWriter error_writer_;
  std::function<void(const Request&, Response&, std::exception_ptr)> exception_handler_;
  std::function<bool(const Request&, Response&)> pre_routing_;
};

/// The default user-facing text of an HTTP failure status.
std::string default_message(int status);

/// Percent-decodes a query component ("+" is a space).
std::string decode_query_component(std::string_view s);
/// Splits "a=1&b=2" into decoded pairs.
std::multimap<std::string, std::string> parse_query(std::string_view query);

}  // namespace velmora::http
