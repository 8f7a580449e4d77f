// What every route handler uses: the one error shape, JSON bodies with typed members, and the
// sign-in and administrator checks.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>
#include "http/http.h"

#include "store/store.h"

namespace velmora {

struct AppContext;

/// Thrown by handlers; the server turns it into `{"error": message}` with `status`.
class HttpError : public std::runtime_error {
 public:
  HttpError(int status, const std::string& message, std::int64_t retry_after_s = 0)
      : std::runtime_error(message), status(status), retry_after_s(retry_after_s) {}
  int status;
  /// Sent as Retry-After when above 0: seconds until asking again can succeed.
  std::int64_t retry_after_s;
};

/// The answer to a write that found the disk full (507).
inline constexpr const char* kStorageFullMessage = "服务器存储空间已满，请联系管理员";

/// The single place a failure body is written.
void write_error(http::Response& res, int status, const std::string& message);

/// Answers `value` as JSON with `status`.
void send_json(http::Response& res, const json& value, int status = 200);

/// The body as a JSON object: 413 over the JSON size limit, 400 for text that is not JSON,
/// nested deeper than 64 levels, or not an object; 415 when a request signed in by the session
/// cookie sends a body of another type.
json parse_json_body(const AppContext& app, const http::Request& req);

/// Typed members. Missing or wrongly typed ones throw 400 naming the member.
std::string require_string(const json& body, const char* name);
std::optional<std::string> optional_string(const json& body, const char* name);
bool optional_bool(const json& body, const char* name, bool fallback);
std::optional<std::int64_t> optional_int(const json& body, const char* name);

/// The answer for a review that is gone or another teacher's: the two look alike, so that other
/// teachers' reviews stay unseen.
inline constexpr const char* kNoReview = "讲评不存在或无权访问";

/// A numeric path parameter; 400 when it is not a positive number. A number too large to be any
/// id (the interface's numbers end at 2^53) names nothing: 404 with `not_found`, the route's own text.
std::int64_t id_param(const http::Request& req, std::size_t index = 1, const char* not_found = kNoReview);

/// The session token of the request: "Authorization: Bearer …", else the session cookie.
std::optional<std::string> request_token(const http::Request& req);
/// For a quick handler: the request's session with the stamp of review `review_id` (0 for none)
/// and the list version, read at once; nullopt when there is none or it would mean waiting, and
/// the route's ordinary handler then answers (401 included).
std::optional<SessionStamp> session_stamp_now(AppContext& app, const http::Request& req, std::int64_t review_id);
/// The same read on a worker, where it may wait: the signed-in user's stamp, in one statement
/// where the store can. 401 when no live session signed the request.
SessionStamp require_session_stamp(AppContext& app, const http::Request& req, std::int64_t review_id);
/// Whether the request's session token comes from the cookie (there is no bearer header).
bool session_from_cookie(const http::Request& req);

/// The page origin the desktop's private scheme has.
inline constexpr const char* kDesktopOrigin = "velmora://app";
/// "scheme://host[:port]" of a URL, lower-cased, default ports left out; "" when it has none.
std::string url_origin(const std::string& url);
/// A browser attaches the cookie to requests any page sends, so a state-changing request signed
/// in by it must come from one of the service's own pages: its Origin (or, without one, its
/// Referer) is the public address, the bound address or the desktop's. Throws 403 otherwise;
/// safe methods and bearer-token requests pass.
void check_cookie_request(const AppContext& app, const http::Request& req);
/// Sign-in, code and reset requests carry no session yet, so the check above lets them by; but a
/// foreign page must not sign a teacher's browser into another account (or mail on her behalf).
/// Throws 403 when the request names a source (Origin, or Referer without it) other than the
/// service's own pages; a request that names none (a program, the desktop's proxy) passes.
void check_sign_in_source(const AppContext& app, const http::Request& req);

/// The address of the client that sent the request: the peer's, or, when the peer is one of the
/// trusted proxies, the last address of the X-Forwarded-For it added. A header from anyone else
/// is not believed: it is the client's to write.
std::string client_address(const AppContext& app, const http::Request& req);

/// The signed-in user, or throws 401 (403 from check_cookie_request first).
User require_user(AppContext& app, const http::Request& req);
/// The signed-in user when there is one.
std::optional<User> optional_user(AppContext& app, const http::Request& req);
/// The signed-in administrator; 401 when signed out, 403 for everyone else.
User require_admin(AppContext& app, const http::Request& req);

/// The review's stamp if `user` owns it; otherwise 404 with kNoReview. Reads one row.
ReviewStamp require_own_review(AppContext& app, const User& user, std::int64_t review_id);
/// The review with its parts if `user` owns it; otherwise 404 with kNoReview.
ReviewData load_own_review(AppContext& app, const User& user, std::int64_t review_id);

/// The cookie that carries the session token beside the bearer header.
inline constexpr const char* kSessionCookie = "velmora_session";

}  // namespace velmora
