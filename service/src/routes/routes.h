// Route groups of the service, one function per group. Each registers its handlers on the server;
// handlers throw HttpError for refusals and the server writes the error body.
#pragma once

#include "http/http.h"

namespace velmora {

struct AppContext;

void register_auth_routes(http::Router& router, AppContext& app);
void register_review_routes(http::Router& router, AppContext& app);
void register_share_routes(http::Router& router, AppContext& app);
void register_admin_routes(http::Router& router, AppContext& app);
/// POST "/api/reviews/{id}/apply": a split draft replaces the review's passages and questions.
void register_apply_routes(http::Router& router, AppContext& app);
/// A teacher's edits of questions, commentary, notes, class results and passage text.
void register_edit_routes(http::Router& router, AppContext& app);
/// Paper files (Markdown, text, docx, PDF, photos) to plain text; nothing is stored.
void register_upload_routes(http::Router& router, AppContext& app);
/// POST "/api/reviews/{id}/split": the deterministic paper splitter; nothing is stored.
void register_split_routes(http::Router& router, AppContext& app);
/// The built interface at "/", with the start page for every other path outside "/api".
/// Registered last: it also answers unknown "/api" GETs with 404.
void register_static_routes(http::Router& router, AppContext& app);

}  // namespace velmora
