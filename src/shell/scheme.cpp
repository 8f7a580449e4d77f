#include "shell/scheme.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "shell/url.h"

namespace velmora {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Meaningful only between the page and us, or supplied afresh by the HTTP client.
constexpr std::array<std::string_view, 13> kRequestDropped{
    "host",   "connection", "keep-alive",        "proxy-connection", "proxy-authorization",
    "te",     "trailer",    "transfer-encoding", "upgrade",          "content-length",
    "cookie", "origin",     "accept-encoding"};
constexpr std::array<std::string_view, 8> kResponseDropped{"connection",     "keep-alive",       "transfer-encoding",
                                                           "content-length", "content-encoding", "set-cookie",
                                                           "set-cookie2",    "trailer"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view name) {
  return std::any_of(list.begin(), list.end(), [&](std::string_view n) { return iequals(n, name); });
}

SchemeResponse refusal(int status, std::string reason, std::string text) {
  SchemeResponse r;
  r.status = status;
  r.reason = std::move(reason);
  r.content_type = "text/plain";
  r.body = std::move(text);
  return r;
}

}  // namespace

std::string foreign_sender(const SchemeRequest& request) {
  // The web view says neither which frame sent a request nor its document: CORS requests carry
  // an Origin, most others a Referer (images none), and the page shown is that of the main frame.
  // Each one that names another origin is enough; the navigation rules keep foreign documents out
  // of every frame, so a request that names none comes from a page of ours.
  if (const std::string* origin = find_header(request.headers, "origin"); origin && *origin != kPrivateOrigin)
    return *origin;
  if (const std::string* referer = find_header(request.headers, "referer"); referer && !is_private_origin(*referer))
    return *referer;
  if (!is_private_origin(request.page_uri)) return request.page_uri.empty() ? "an unknown page" : request.page_uri;
  return {};
}

const std::string* find_header(const Headers& headers, std::string_view name) {
  for (const auto& [n, v] : headers)
    if (iequals(n, name)) return &v;
  return nullptr;
}

SchemeRouter::SchemeRouter(const AssetTable& assets, Platform& platform, std::string service_url)
    : assets_(assets), platform_(platform), service_url_(std::move(service_url)) {
  while (!service_url_.empty() && service_url_.back() == '/') service_url_.pop_back();
}

HttpRequest SchemeRouter::forward_request(const SchemeRequest& request) const {
  Uri uri;
  parse_uri(request.uri, &uri);
  HttpRequest out;
  out.method = request.method.empty() ? "GET" : request.method;
  out.url = service_url_ + uri.path + (uri.query.empty() ? "" : "?" + uri.query);
  for (const auto& [name, value] : request.headers)
    if (!listed(kRequestDropped, name)) out.headers.emplace_back(name, value);
  out.body = request.body;
  return out;
}

SchemeResponse SchemeRouter::page_response(HttpResponse response) {
  SchemeResponse out;
  out.status = response.status;
  out.reason = std::move(response.reason);
  for (auto& [name, value] : response.headers) {
    if (iequals(name, "content-type")) out.content_type = value;
    if (!listed(kResponseDropped, name)) out.headers.emplace_back(std::move(name), std::move(value));
  }
  out.body = std::move(response.body);
  return out;
}

void SchemeRouter::handle(SchemeRequest request, SchemeReply reply) const {
  Uri uri;
  if (!parse_uri(request.uri, &uri) || uri.scheme != kPrivateScheme || uri.host != kPrivateHost) {
    reply(fail(ErrorCode::not_found, "no such origin: " + printable_path(request.uri)));
    return;
  }
  // A page of another origin can send requests here (only its reading of the answer is blocked),
  // so nothing runs for them: no file, no service call.
  if (std::string foreign = foreign_sender(request); !foreign.empty()) {
    reply(refusal(403, "Forbidden", "requests from " + printable_path(foreign) + " are refused"));
    return;
  }
  if (uri.path.rfind("/api/", 0) == 0 || uri.path == "/api") {
    platform_.forward_http(forward_request(request), [reply](Result<HttpResponse> answer) {
      if (!answer) {
        reply(fail(ErrorCode::failed, "the service cannot be reached: " + answer.message()));
        return;
      }
      reply(page_response(std::move(answer).value()));
    });
    return;
  }
  auto asset = assets_.serve(uri.path);
  if (!asset) {
    reply(asset.error());
    return;
  }
  SchemeResponse r;
  r.content_type = asset->content_type;
  r.shared_body = std::move(asset.value().bytes);
  reply(std::move(r));
}

}  // namespace velmora
