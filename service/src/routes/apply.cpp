// Apply: the passages and questions a teacher keeps from a split draft replace the review's own.
#include "app.h"
#include "review_doc.h"
#include "routes/apply_body.h"
#include "routes/guards.h"
#include "routes/route_table.h"
#include "routes/routes.h"

namespace velmora {
namespace {

struct Apply {
  AppContext& app;

  void apply(const Guarded& g, const http::Request& req, http::Response& res) {
    const std::int64_t id = g.review_id;
    json body = parse_json_body(app, req);
    NewReview content;
    std::string err;
    // Everything is checked before the one write, so a refused draft leaves the review as it was.
    if (!parse_apply_body(body, &content, &err)) throw HttpError(400, err);
    // The same rules as an imported file: caps, control characters, unknown kinds.
    int status = 400;
    if (!sanitize_review_parts(&content, &err, &status)) throw HttpError(status, err);
    if (!app.store.replace_review_content(id, content, app.clock.now_ms())) throw HttpError(404, kNoReview);
    json out = json::object();
    out["review"] = review_json(load_own_review(app, g.user, id));
    send_json(res, out);
  }
};

}  // namespace

void register_apply_routes(http::Router& router, AppContext& app) {
  add_routes<Apply>(router, app, std::make_shared<Apply>(Apply{app}),
                    {{"POST", "/api/reviews/{id}/apply", Guard::own_review, &Apply::apply}});
}

}  // namespace velmora
