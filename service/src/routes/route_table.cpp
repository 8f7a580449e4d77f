/*
 * Runs the checks that a route row's Guard value selects; add_routes calls it while building the
 * handler's arguments, so a thrown refusal means the handler never starts.
 */
#include "routes/route_table.h"

namespace velmora {

Guarded pass_guard(AppContext& app, Guard guard, const http::Request& req) {
  Guarded g;
  switch (guard) {
    case Guard::none:
      break;
    case Guard::sign_in_source:
      check_sign_in_source(app, req);
      break;
    case Guard::cookie_origin:
      check_cookie_request(app, req);
      break;
    case Guard::user:
      g.user = require_user(app, req);
      break;
    case Guard::admin:
      g.user = require_admin(app, req);
      break;
    case Guard::own_review:
      // The user comes first: the ownership check needs it, and a refusal here leaves the id
      // unread.
      g.user = require_user(app, req);
      g.review_id = id_param(req);
      require_own_review(app, g.user, g.review_id);
      break;
  }
  return g;
}

}  // namespace velmora
