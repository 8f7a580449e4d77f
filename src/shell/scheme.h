#pragma once
// The private scheme: the asset table for the interface's files and the proxy for "/api/…".

#include <string>

#include "shell/asset_table.h"
#include "shell/platform.h"

namespace velmora {

class SchemeRouter {
 public:
  /// `service_url` is the compiled-in service address ("http://127.0.0.1:8787").
  SchemeRouter(const AssetTable& assets, Platform& platform, std::string service_url);

  /// Answers one request of the web view; `reply` runs once, maybe later (proxied requests).
  void handle(SchemeRequest request, SchemeReply reply) const;

  /// The request sent to the service for a page's "/api/…" request (hop-by-hop headers and
  /// cookies of the page left out; the proxy's own jar supplies cookies).
  HttpRequest forward_request(const SchemeRequest& request) const;

  /// The page's view of the service's answer (the proxy keeps Set-Cookie and decodes bodies).
  static SchemeResponse page_response(HttpResponse response);

 private:
  const AssetTable& assets_;
  Platform& platform_;
  std::string service_url_;
};

/// Whom a request of the web view comes from when that is not a page of the private origin (its
/// Origin, Referer or page address), or "" when nothing says it is foreign.
std::string foreign_sender(const SchemeRequest& request);

/// The value of header `name` (ASCII case ignored), or nullptr.
const std::string* find_header(const Headers& headers, std::string_view name);

}  // namespace velmora
