// Who reaches what: every review, share and admin endpoint for the owner, another teacher,
// a signed-out caller and an administrator.
#include "service_fixture.h"

namespace velmora::svc_test {
namespace {

class Authorization : public ServiceTest {};

TEST_F(Authorization, NoOneReachesAnotherTeachersReviewAndOnlyAdminsTheConsole) {
  std::string owner = sign_in("owner@school.test");
  std::string other = sign_in("other@school.test");
  std::string admin = sign_in("admin@school.test");
  std::int64_t id = call("POST", "/api/reviews/import", owner, {{"file", sample_review_file()}}).body["id"];
  std::string rid = std::to_string(id);
  std::string share = call("POST", "/api/reviews/" + rid + "/share", owner).body["url"];
  std::string share_path = "/api/share/" + share.substr(share.rfind('/') + 1);

  struct Endpoint { std::string method, path; json body; int owner, other, signed_out, admin; };
  // Destructive calls come last so that the earlier rows still find the review.
  std::vector<Endpoint> table = {
      {"GET", "/api/reviews/" + rid, nullptr, 200, 404, 401, 404},
      {"PATCH", "/api/reviews/" + rid, {{"title", "新标题"}}, 200, 404, 401, 404},
      {"GET", "/api/reviews/" + rid + "/export", nullptr, 200, 404, 401, 404},
      {"POST", "/api/reviews/" + rid + "/share", nullptr, 200, 404, 401, 404},
      {"GET", share_path, nullptr, 200, 200, 200, 200},
      {"GET", "/api/reviews", nullptr, 200, 200, 401, 200},
      {"POST", "/api/reviews/import", {{"file", sample_review_file()}}, 200, 200, 401, 200},
      {"GET", "/api/admin/overview", nullptr, 403, 403, 401, 200},
      {"GET", "/api/admin/usage?days=14", nullptr, 403, 403, 401, 200},
      {"GET", "/api/admin/settings", nullptr, 403, 403, 401, 200},
      {"PUT", "/api/admin/settings", {{"llm.defaultProvider", "glm"}}, 403, 403, 401, 200},
      {"DELETE", "/api/reviews/" + rid + "/share", nullptr, 200, 404, 401, 404},
      {"DELETE", "/api/reviews/" + rid, nullptr, 200, 404, 401, 404},
  };
  for (const auto& e : table) {
    // The owner goes last, so the refusals are checked against a review that still exists.
    struct Who { const char* name; const std::string* token; int expected; };
    std::string none;
    for (const Who& w : {Who{"other", &other, e.other}, Who{"signed out", &none, e.signed_out},
                         Who{"admin", &admin, e.admin}, Who{"owner", &owner, e.owner}}) {
      Reply r = call(e.method, e.path, *w.token, e.body);
      EXPECT_EQ(r.status, w.expected) << e.method << " " << e.path << " as " << w.name << ": " << r.text;
      if (r.status >= 400) {
        EXPECT_FALSE(r.error().empty()) << e.path;
      }
    }
  }
  // Each teacher sees only the one import of their own.
  EXPECT_EQ(call("GET", "/api/reviews", other).body["reviews"].size(), 1u);
}

TEST_F(Authorization, RefusedCallsLeaveTheReviewAsItWas) {
  std::string owner = sign_in("owner@school.test");
  std::string other = sign_in("other@school.test");
  std::int64_t id = create_review(owner);
  std::string rid = std::to_string(id);
  std::string title = call("GET", "/api/reviews/" + rid, owner).body["review"]["title"];
  EXPECT_EQ(call("PATCH", "/api/reviews/" + rid, other, {{"title", "偷改"}}).status, 404);
  EXPECT_EQ(call("DELETE", "/api/reviews/" + rid, other).status, 404);
  EXPECT_EQ(call("GET", "/api/reviews/" + rid, owner).body["review"]["title"], title);
  // The refusal for someone else's review reads the same as for a review that does not exist.
  EXPECT_EQ(call("GET", "/api/reviews/" + rid, other).text, call("GET", "/api/reviews/999999", other).text);
}

}  // namespace
}  // namespace velmora::svc_test
