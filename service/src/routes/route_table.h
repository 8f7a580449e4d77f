// A route group as a table: each row names the method, the path, what is checked before the
// handler runs and the handler, so a group's doors can be read in one place. The handlers are
// members of a small struct holding what the group's routes share.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>

#include "http/http.h"
#include "routes/guards.h"
#include "store/store.h"

namespace velmora {

/// What is checked before a handler runs, with the refusals of the checks in guards.h.
enum class Guard {
  none,            // nothing, or the handler checks in an order of its own
  sign_in_source,  // check_sign_in_source: the requests that carry no session yet
  cookie_origin,   // check_cookie_request
  user,            // require_user
  admin,           // require_admin
  own_review,      // require_user, then review "{id}" is the user's (require_own_review)
};

/// What a request's guard found.
struct Guarded {
  User user;                   // user, admin, own_review
  std::int64_t review_id = 0;  // own_review
};

/// Runs `guard` on `req`; throws its refusal.
Guarded pass_guard(AppContext& app, Guard guard, const http::Request& req);

template <class Group>
struct Route {
  const char* method;
  const char* pattern;
  Guard guard;
  void (Group::*handle)(const Guarded&, const http::Request&, http::Response&);
  http::Lane lane = http::Lane::store;
  /// Tried first on the I/O thread (see http::QuickHandler); null for none.
  bool (Group::*quick)(const http::Request&, http::Response&) = nullptr;
};

/// Registers every row of `table`, in order, each handler on `group`.
template <class Group>
void add_routes(http::Router& router, AppContext& app, const std::shared_ptr<Group>& group,
                std::initializer_list<Route<Group>> table) {
  for (const Route<Group>& r : table) {
    http::QuickHandler quick;
    if (r.quick) {
      quick = [group, q = r.quick](const http::Request& req, http::Response& res) { return (*group.*q)(req, res); };
    }
    router.add(
        r.method, r.pattern,
        [&app, group, guard = r.guard, h = r.handle](const http::Request& req, http::Response& res) {
          (*group.*h)(pass_guard(app, guard, req), req, res);
        },
        r.lane, std::move(quick));
  }
}

}  // namespace velmora
