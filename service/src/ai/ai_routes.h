// The AI endpoints: analysis of a review's questions and the provider test.
#pragma once

#include "http/http.h"

namespace velmora {

struct AppContext;

/// Registers POST "/api/reviews/{id}/analyze" and POST "/api/admin/settings/test-provider".
void register_ai_routes(http::Router& router, AppContext& app);

}  // namespace velmora
