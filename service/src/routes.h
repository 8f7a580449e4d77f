// Route groups of the service, one function per group. Each registers its handlers on the server;
// handlers throw HttpError for refusals and the server writes the error body.
#pragma once

#include <httplib.h>

namespace velmora {

struct AppContext;

void register_auth_routes(httplib::Server& server, AppContext& app);
void register_review_routes(httplib::Server& server, AppContext& app);
void register_share_routes(httplib::Server& server, AppContext& app);
void register_admin_routes(httplib::Server& server, AppContext& app);
/// Endpoints of later work (paper upload, split, apply) that answer 501 for now.
void register_pending_routes(httplib::Server& server, AppContext& app);
/// The built interface at "/", with the start page for every other path outside "/api".
/// Registered last: it also answers unknown "/api" GETs with 404.
void register_static_routes(httplib::Server& server, AppContext& app);

}  // namespace velmora
