// Who reaches what: every endpoint for the owner, another teacher, a signed-out caller and an
// administrator; and every state-changing one for each way a session can arrive.
#include "paper_fixtures.h"
#include "service_fixture.h"

namespace velmora::svc_test {
namespace {

// Sends tables of requests to a running service and compares every status with the one written in
// the row. The first fixture varies who is calling, the second varies how one session arrives, and
// the last changes the configuration to see which origins then count as the service's own. Rows of
// a table share one imported review and run from top to bottom, so a row can depend on what
// earlier rows left behind. A refusal is judged by its answer and also by comparing what is stored
// before and after it.
class Authorization : public ServiceTest {};

// What a split draft kept by the teacher looks like: one passage, one question on it.
json apply_body() {
  // The question's passageId repeats the passage's id "p1", which ties the two together inside
  // this request. These ids are texts chosen by the sender, unlike the numeric ids in a stored
  // review's document.
  return json::parse(R"({"passages": [{"id": "p1", "label": "阅读", "type": "reading", "content": "A short passage."}],
                         "questions": [{"passageId": "p1", "type": "reading", "numberLabel": "1", "stem": "Why?",
                                        "options": [{"label": "A", "text": "x"}], "answer": "A"}]})");
}

TEST_F(Authorization, NoOneReachesAnotherTeachersReviewAndOnlyAdminsTheConsole) {
  std::string owner = sign_in("owner@school.test");
  std::string other = sign_in("other@school.test");
  std::string admin = sign_in("admin@school.test");
  std::int64_t id = call("POST", "/api/reviews/import", owner, {{"file", sample_review_file()}}).body["id"];
  std::string rid = std::to_string(id);
  std::string share = call("POST", "/api/reviews/" + rid + "/share", owner).body["url"];
  std::string share_path = "/api/share/" + share.substr(share.rfind('/') + 1);
  json doc = call("GET", "/api/reviews/" + rid, owner).body["review"];
  std::string q1 = "/api/reviews/" + rid + "/questions/" + doc["questions"][0]["id"].dump();
  std::string q3 = "/api/reviews/" + rid + "/questions/" + doc["questions"][2]["id"].dump();
  std::string p1 = "/api/reviews/" + rid + "/passages/" + doc["passages"][0]["id"].dump();

  struct Endpoint {
    std::string method, path;
    json body;
    int owner, other, signed_out, admin;
  };
  // Destructive calls come last so that the earlier rows still find the review.
  std::vector<Endpoint> table = {
      {"GET", "/api/reviews/" + rid, nullptr, 200, 404, 401, 404},
      {"PATCH", "/api/reviews/" + rid, {{"title", "新标题"}}, 200, 404, 401, 404},
      {"GET", "/api/reviews/" + rid + "/export", nullptr, 200, 404, 401, 404},
      {"GET", "/api/reviews/" + rid + "/handout", nullptr, 200, 404, 401, 404},
      // A file saved from an older copy: the owner is told of the newer one.
      {"PUT", "/api/reviews/" + rid + "/file", {{"version", 0}, {"file", sample_review_file()}}, 409, 404, 401, 404},
      {"POST", "/api/reviews/" + rid + "/share", nullptr, 200, 404, 401, 404},
      {"GET", share_path, nullptr, 200, 200, 200, 200},
      {"GET", "/api/reviews", nullptr, 200, 200, 401, 200},
      {"POST", "/api/reviews", {{"kind", "single"}}, 200, 200, 401, 200},
      {"POST", "/api/reviews/import", {{"file", sample_review_file()}}, 200, 200, 401, 200},
      // No AI provider is set up here: the owner gets as far as asking for one.
      {"POST", "/api/reviews/" + rid + "/analyze", json::object(), 503, 404, 401, 404},
      {"POST", "/api/reviews/" + rid + "/split", {{"text", "21. Why? A. x B. y C. z D. w"}}, 200, 404, 401, 404},
      {"PATCH", q1, {{"stem", "改过的题干"}}, 200, 404, 401, 404},
      {"PATCH", q1 + "/analysis", {{"analysis", {{"skill", "词义辨析"}}}}, 200, 404, 401, 404},
      {"PUT", q1 + "/ink", {{"ink", json::array()}}, 200, 404, 401, 404},
      {"POST", "/api/reviews/" + rid + "/questions", {{"stem", "新加的题"}}, 200, 404, 401, 404},
      {"PATCH", p1, {{"content", "Tom walked home."}}, 200, 404, 401, 404},
      {"DELETE", q3, nullptr, 200, 404, 401, 404},
      {"POST", "/api/reviews/" + rid + "/apply", apply_body(), 200, 404, 401, 404},
      {"POST", "/api/upload/file", json::object(), 400, 400, 401, 400},
      {"GET", "/api/auth/me", nullptr, 200, 200, 401, 200},
      {"PATCH", "/api/auth/profile", {{"username", "x"}}, 400, 400, 401, 400},
      {"POST", "/api/auth/password", {{"password", "short"}}, 400, 400, 401, 400},
      {"GET", "/api/admin/overview", nullptr, 403, 403, 401, 200},
      {"GET", "/api/admin/usage?days=14", nullptr, 403, 403, 401, 200},
      {"GET", "/api/admin/settings", nullptr, 403, 403, 401, 200},
      {"PUT", "/api/admin/settings", {{"llm.defaultProvider", "glm"}}, 403, 403, 401, 200},
      {"POST", "/api/admin/settings/test-provider", {{"provider", "glm"}}, 403, 403, 401, 503},
      {"DELETE", "/api/reviews/" + rid + "/share", nullptr, 200, 404, 401, 404},
      {"DELETE", "/api/reviews/" + rid, nullptr, 200, 404, 401, 404},
  };
  for (const auto& e : table) {
    // The owner goes last, so the refusals are checked against a review that still exists.
    struct Who {
      const char* name;
      const std::string* token;
      int expected;
    };
    std::string none;
    Reply before = call("GET", "/api/reviews/" + rid, owner);
    for (const Who& w : {Who{"other", &other, e.other}, Who{"signed out", &none, e.signed_out},
                         Who{"admin", &admin, e.admin}, Who{"owner", &owner, e.owner}}) {
      // Nobody but the owner changes the owner's review, whatever they were answered.
      if (w.token == &owner) {
        EXPECT_EQ(call("GET", "/api/reviews/" + rid, owner).text, before.text) << e.method << " " << e.path;
      }
      Reply r = call(e.method, e.path, *w.token, e.body);
      EXPECT_EQ(r.status, w.expected) << e.method << " " << e.path << " as " << w.name << ": " << r.text;
      if (r.status >= 400) {
        EXPECT_FALSE(r.error().empty()) << e.path;
      }
      // Every route refuses someone else's review in the same words.
      if (r.status == 404) {
        EXPECT_EQ(r.error(), "讲评不存在或无权访问") << e.method << " " << e.path << " as " << w.name;
      }
    }
  }
  // Each teacher sees only their own: the one import and the one new review.
  EXPECT_EQ(call("GET", "/api/reviews", other).body["reviews"].size(), 2u);
}

// Looks at the stored side of a refusal: another teacher tries to rename and then delete the
// review, and the owner reads it again afterwards.
TEST_F(Authorization, RefusedCallsLeaveTheReviewAsItWas) {
  std::string owner = sign_in("owner@school.test");
  std::string other = sign_in("other@school.test");
  std::int64_t id = create_review(owner);
  std::string rid = std::to_string(id);
  std::string title = call("GET", "/api/reviews/" + rid, owner).body["review"]["title"];
  EXPECT_EQ(call("PATCH", "/api/reviews/" + rid, other, {{"title", "偷改"}}).status, 404);
  EXPECT_EQ(call("DELETE", "/api/reviews/" + rid, other).status, 404);
  // One read covers both attempts: a rename that got through would show another title, and a
  // deletion that got through would leave no review to read it from.
  EXPECT_EQ(call("GET", "/api/reviews/" + rid, owner).body["review"]["title"], title);
  // The refusal for someone else's review reads the same as for a review that does not exist.
  EXPECT_EQ(call("GET", "/api/reviews/" + rid, other).text, call("GET", "/api/reviews/999999", other).text);
}

// A page of any origin can make the browser send the session cookie; only the service's own
// pages (and the desktop's) may change anything with it. The bearer token is never sent by a
// browser on its own, so it needs no such check.
class CookieRequests : public ServiceTest {};

TEST_F(CookieRequests, OnlyTheServicesOwnPagesChangeAnythingWithTheCookie) {
  std::string teacher = sign_in("t@school.test");
  std::string admin = sign_in("admin@school.test");
  std::string pw_user = sign_in("pw@school.test");
  ASSERT_EQ(call("POST", "/api/auth/password", pw_user, {{"password", "old-password-1"}}).status, 200);
  std::int64_t id = call("POST", "/api/reviews/import", teacher, {{"file", sample_review_file()}}).body["id"];
  std::string rid = std::to_string(id);
  auto fresh_review = [&] { return "/api/reviews/" + std::to_string(create_review(teacher)); };
  auto fixed = [](std::string p) { return [p] { return p; }; };
  json doc = call("GET", "/api/reviews/" + rid, teacher).body["review"];
  std::string q1 = "/api/reviews/" + rid + "/questions/" + doc["questions"][0]["id"].dump();
  std::string p1 = "/api/reviews/" + rid + "/passages/" + doc["passages"][0]["id"].dump();
  auto fresh_question = [&] {
    json r = call("POST", "/api/reviews/" + rid + "/questions", teacher, {{"stem", "待删的题"}}).body["review"];
    return "/api/reviews/" + rid + "/questions/" + r["questions"].back()["id"].dump();
  };

  // Every state-changing endpoint. `ok` is its answer to a caller who may use it; `session`
  // makes the session it is called with (a fresh one where the call ends it).
  struct Body {
    std::string text, type;
  };
  auto js = [](const json& v) { return Body{v.is_null() ? "" : v.dump(), "application/json"}; };
  struct Endpoint {
    std::string method;
    std::function<std::string()> path;
    Body body;
    int ok;
    std::function<std::string()> session;
  };
  auto as = [](const std::string& t) { return [t] { return t; }; };
  std::vector<Endpoint> table = {
      {"POST", fixed("/api/reviews"), js({{"kind", "review"}}), 200, as(teacher)},
      {"POST", fixed("/api/reviews/import"), js({{"file", sample_review_file()}}), 200, as(teacher)},
      {"PATCH", fixed("/api/reviews/" + rid), js({{"title", "新标题"}}), 200, as(teacher)},
      {"POST", fixed("/api/reviews/" + rid + "/share"), js(nullptr), 200, as(teacher)},
      {"DELETE", fixed("/api/reviews/" + rid + "/share"), js(nullptr), 200, as(teacher)},
      {"POST", fixed("/api/reviews/" + rid + "/analyze"), js(json::object()), 503, as(teacher)},
      {"POST", fixed("/api/reviews/" + rid + "/split"), js({{"text", "21. Why? A. x B. y C. z D. w"}}), 200,
       as(teacher)},
      {"PATCH", fixed(q1), js({{"stem", "改过的题干"}}), 200, as(teacher)},
      {"PATCH", fixed(q1 + "/analysis"), js({{"analysis", {{"skill", "词义辨析"}}}}), 200, as(teacher)},
      {"POST", fixed("/api/reviews/" + rid + "/questions"), js({{"stem", "新加的题"}}), 200, as(teacher)},
      {"PATCH", fixed(p1), js({{"content", "Tom walked home."}}), 200, as(teacher)},
      {"DELETE", fresh_question, js(nullptr), 200, as(teacher)},
      {"POST", fixed("/api/reviews/" + rid + "/apply"), js(apply_body()), 200, as(teacher)},
      {"POST",
       fixed("/api/upload/file"),
       {paper_test::multipart_file("卷.txt", "21. Why?\nA. x"), paper_test::kMultipartType},
       200,
       as(teacher)},
      {"DELETE", fresh_review, js(nullptr), 200, as(teacher)},
      {"PATCH", fixed("/api/auth/profile"), js({{"username", "王老师"}}), 200, as(teacher)},
      {"POST", fixed("/api/auth/password"), js({{"currentPassword", "old-password-1"}, {"password", "old-password-1"}}),
       200, as(pw_user)},
      {"POST", fixed("/api/auth/logout"), js(nullptr), 200, [&] { return sign_in("t@school.test"); }},
      {"PUT", fixed("/api/admin/settings"), js({{"llm.defaultProvider", "glm"}}), 200, as(admin)},
      {"POST", fixed("/api/admin/settings/test-provider"), js({{"provider", "glm"}}), 503, as(admin)},
  };

  const std::string own = base_url();
  struct Way {
    const char* name;
    bool bearer;
    std::vector<std::pair<std::string, std::string>> headers;  // beside the cookie
    bool plain_text;                                           // instead of the endpoint's own type
    bool allowed;
  };
  const std::vector<Way> ways = {
      {"bearer token", true, {}, false, true},
      {"bearer token from a foreign page", true, {{"Origin", "http://127.0.0.1:1"}}, false, true},
      {"cookie, own Origin", false, {{"Origin", own}}, false, true},
      {"cookie, the desktop's Origin", false, {{"Origin", "velmora://app"}}, false, true},
      {"cookie, own Referer and no Origin", false, {{"Referer", own + "/library"}}, false, true},
      {"cookie, own port under the name localhost",
       false,
       {{"Origin", "http://localhost:" + std::to_string(port)}},
       false,
       true},
      {"cookie, foreign Origin", false, {{"Origin", "http://127.0.0.1:1"}}, false, false},
      {"cookie, another port of the same host",
       false,
       {{"Origin", "http://127.0.0.1:" + std::to_string(port + 1)}},
       false,
       false},
      {"cookie, Origin null", false, {{"Origin", "null"}}, false, false},
      {"cookie, foreign Referer and no Origin", false, {{"Referer", "http://127.0.0.1:1/" + own}}, true, false},
      {"cookie, no Origin, text/plain", false, {}, true, false},
  };
  for (const auto& e : table) {
    for (const Way& w : ways) {
      std::string session = e.session();
      std::string path = e.path();
      Headers headers(w.headers.begin(), w.headers.end());
      if (!w.bearer) headers.emplace("Cookie", std::string("velmora_session=") + session);
      std::string before = w.allowed ? "" : database_text();
      Reply r = send(e.method, path, w.bearer ? session : "", e.body.text, headers,
                     w.plain_text ? "text/plain" : e.body.type.c_str());
      std::string what = e.method + " " + path + " with " + w.name + ": " + r.text;
      if (w.allowed) {
        EXPECT_EQ(r.status, e.ok) << what;
      } else {
        EXPECT_EQ(r.status, 403) << what;
        EXPECT_EQ(r.error(), "请求来源不受信任") << what;
        EXPECT_EQ(database_text(), before) << what;
      }
    }
  }
}

// Every request with the cookie here carries the service's own Origin until the read at the end,
// so the 415 answers come from the content type alone.
TEST_F(CookieRequests, ACookieSessionSendsJsonAsJson) {
  std::string token = sign_in("t@school.test");
  Headers headers = {{"Cookie", "velmora_session=" + token}, {"Origin", base_url()}};
  std::string body = json{{"kind", "single"}}.dump();
  std::string before = database_text();
  // "application/jsonp" begins with the accepted type but is another one, so comparing only the
  // beginning would let it through. The empty entry covers a request that names no type.
  for (const char* type : {"text/plain", "application/x-www-form-urlencoded", "application/jsonp", ""}) {
    Reply r = send("POST", "/api/reviews", "", body, headers, type);
    EXPECT_EQ(r.status, 415) << type << ": " << r.text;
    EXPECT_EQ(r.error(), "请求内容必须是 JSON（Content-Type: application/json）") << type;
  }
  EXPECT_EQ(database_text(), before);
  // Parameters after the type, such as the charset, do not matter. This call stores a review, so
  // it has to follow the database comparison.
  EXPECT_EQ(send("POST", "/api/reviews", "", body, headers, "application/json; charset=utf-8").status, 200);
  // Reading needs no proof of origin: a foreign page cannot read the answer anyway.
  headers = {{"Cookie", "velmora_session=" + token}, {"Origin", "http://127.0.0.1:1"}};
  EXPECT_EQ(call("GET", "/api/reviews", "", nullptr, headers).status, 200);
  // The bearer token may send any type, as before.
  EXPECT_EQ(send("POST", "/api/reviews", token, body, {}, "text/plain").status, 200);
}

class PublicAddress : public ServiceTest {
 protected:
  void configure(Config& c) override { c.public_url = "https://Velmora.School.test:443/app"; }
};

TEST_F(PublicAddress, TheConfiguredPublicAddressAndTheBoundOneAreBothOwn) {
  std::string token = sign_in("t@school.test");
  struct Case {
    std::string origin;
    int status;
  };
  for (const Case& c : std::vector<Case>{{"https://velmora.school.test", 200},
                                         {base_url(), 200},
                                         {"http://velmora.school.test", 403},
                                         {"https://velmora.school.test:8443", 403},
                                         {"https://evil.velmora.school.test", 403}}) {
    Headers headers = {{"Cookie", "velmora_session=" + token}, {"Origin", c.origin}};
    EXPECT_EQ(call("POST", "/api/reviews", "", {{"kind", "single"}}, headers).status, c.status) << c.origin;
  }
}

}  // namespace
}  // namespace velmora::svc_test
