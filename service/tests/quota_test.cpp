// Storage per teacher: a quota the administrator sets, counted on what each teacher's reviews take.
#include "service_fixture.h"
#include "store/postgres_db.h"
#include "store/sqlite_db.h"

namespace velmora::svc_test {
namespace {

// Drives the service's API as an administrator and a teacher to pin down the storage quota: the
// kept total matches the reviews' own sizes, growing writes past it answer 507 and change nothing,
// and the setting takes whole numbers of MB. SetUp signs both accounts in, and the tests share the
// two tokens. Reviews get a chosen size from file_of, set_quota moves the limit, and results are
// read back through the administrator's table or straight from the database. Large imports that
// must succeed come before the limit is lowered, because the small one would refuse them.
constexpr const char* kFull = "存储空间已达上限（每位教师 1 MB），请删除不用的讲评后重试";

class Quota : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    admin = sign_in("admin@school.test");
    token = sign_in("t@school.test");
  }

  /// The sample review with its second passage made `bytes` letters long.
  static json file_of(std::size_t bytes) {
    json f = sample_review_file();
    // The letters are ASCII, so the count is also the size in UTF-8 bytes: file_of(400000) weighs
    // 400000 bytes plus the other parts of the sample, for which the assertions leave some room.
    f["passages"][1]["content"] = std::string(bytes, 'x');
    return f;
  }

  // Takes JSON and not a number so that a test can also send text, a fraction, or null to clear
  // the setting.
  Reply set_quota(const json& mb) {
    return call("PUT", "/api/admin/settings", admin, {{"storage.teacherQuotaMB", mb}});
  }

  /// The teacher's row of the administrator's storage table; null when she has none.
  json row_of(const std::string& email) {
    Reply r = call("GET", "/api/admin/usage", admin);
    EXPECT_EQ(r.status, 200) << r.text;
    // When the answer is an object without this table, the lookups yield null, the loop runs over
    // nothing and the caller gets null.
    for (const json& t : r.body["storage"]["teachers"])
      if (t["email"] == email) return t;
    return nullptr;
  }

  /// What the teacher can see of her reviews, whole.
  json everything() {
    json out = json::array();
    for (const json& s : call("GET", "/api/reviews", token).body["reviews"])
      out.push_back(call("GET", "/api/reviews/" + s["id"].dump(), token).body["review"]);
    return out;
  }

  std::string admin, token;
};

// The quota is checked against a running total of the teacher's bytes, not a sum over her whole
// library: after every kind of write it must equal what her reviews take, row by row.
TEST_F(Quota, TheRunningTotalFollowsEveryKindOfWrite) {
  const std::int64_t owner = call("GET", "/api/auth/me", token).body["user"]["id"];
  // Both read straight from the database: the total the quota reads, and the reviews' own sizes.
  auto totals = [&]() -> std::pair<std::int64_t, std::int64_t> {
    // Over no rows sum gives NULL; coalesce makes that 0, so a teacher without reviews compares as
    // 0 against 0.
    const char* total = "SELECT coalesce(sum(bytes), 0) FROM review_lists WHERE owner_id = ";
    const char* rows = "SELECT coalesce(sum(bytes), 0) FROM reviews WHERE owner_id = ";
    // The two stores write placeholders differently, $1 against ?, so each branch appends its own
    // to the shared query text.
    if (!database_url.empty()) {
      pg::Conn c(database_url);
      auto one = [&](const char* q) { return c.query((std::string(q) + "$1").c_str(), {owner}).integer(0, 0); };
      return {one(total), one(rows)};
    }
    sql::Conn c((data_dir() / "velmora.db").string());
    auto one = [&](const char* q) {
      auto st = c.prepare((std::string(q) + "?").c_str());
      st.bind(1, owner);
      return st.step() ? st.col_int(0) : -1;
    };
    return {one(total), one(rows)};
  };
  const std::int64_t a = call("POST", "/api/reviews/import", token, {{"file", file_of(20000)}}).body["id"];
  const std::int64_t b = call("POST", "/api/reviews/import", token, {{"file", sample_review_file()}}).body["id"];
  const std::string ra = "/api/reviews/" + std::to_string(a), rb = "/api/reviews/" + std::to_string(b);
  const json review = call("GET", ra, token).body["review"];
  const json first = review["questions"][0];
  const std::string question = ra + "/questions/" + first["id"].dump();
  const std::string passage = ra + "/passages/" + review["passages"][0]["id"].dump();
  // Exported before the cases run. They leave rb alone until this file is written over it, so the
  // version in savedFrom still holds then; an earlier write to rb would turn that case into a
  // conflict.
  json local = call("GET", rb + "/export", token).body;
  local["passages"][0]["content"] = std::string(30000, 'y');

  struct Case {
    const char* what;
    std::string method, path;
    json body;
    int status;
  };
  // The cases run in this order on the same two reviews, each starting from what the former left.
  // The question is removed only after the cases that use its path, and rb is deleted only after
  // the saved file has been written over it.
  const std::vector<Case> cases = {
      {"a new review", "POST", "/api/reviews", {{"kind", "review"}}, 200},
      {"a longer title", "PATCH", ra, {{"title", "高二期中讲评（修订后的标题）"}}, 200},
      {"a shorter title", "PATCH", ra, {{"title", "讲评"}}, 200},
      {"a note", "PATCH", question, {{"note", "讲慢一点，先读原文"}}, 200},
      {"saved commentary", "PATCH", question + "/analysis", {{"analysis", {{"reasoning", "老师自己写的讲评"}}}}, 200},
      {"a shorter passage", "PATCH", passage, {{"content", "Tom walked home."}}, 200},
      {"pen strokes", "PUT", question + "/ink", {{"ink", json::array()}}, 200},
      {"a question removed", "DELETE", question, nullptr, 200},
      {"the removal undone",
       "POST",
       ra + "/questions",
       {{"numberLabel", first["numberLabel"]}, {"stem", "放回的题"}, {"answer", "A"}, {"note", "课上先讲"}},
       200},
      {"a saved file over a review",
       "PUT",
       rb + "/file",
       {{"file", local}, {"version", local["savedFrom"]["version"]}},
       200},
      {"a refused title", "PATCH", ra, {{"title", std::string(200, 'x')}}, 400},
      {"a review deleted", "DELETE", rb, nullptr, 200},
  };
  auto [total, rows] = totals();
  EXPECT_EQ(total, rows) << "after the imports";
  // Two sums stuck at 0 would be equal as well; the 20000 letters just imported rule that out.
  EXPECT_GT(total, 20000);
  for (const Case& c : cases) {
    Reply r = call(c.method, c.path, token, c.body);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.text;
    std::tie(total, rows) = totals();
    // Checked after the refused title too, so a total raised before a write is turned down would
    // differ from the rows here.
    EXPECT_EQ(total, rows) << c.what;
    // The fallback of -1 is no possible sum of sizes, so a row without the field fails the
    // comparison.
    EXPECT_EQ(row_of("t@school.test").value("bytes", std::int64_t{-1}), rows) << c.what;
  }
  // Up to the quota by imports; the one past it is refused by the total and leaves it as it was.
  ASSERT_EQ(set_quota(1).status, 200);
  int status = 200;
  // The first review still holds its 20000 letters and the second is gone, so the imports bring
  // the total to about 420 thousand, then 820 thousand; the third would reach 1.2 million and is
  // refused. The bound of 4 ends the loop if nothing is refused, and the check for 507 after it
  // then fails.
  for (int i = 0; i < 4 && status == 200; ++i) {
    // Taken anew in each round, so a refused import is compared with the state right before it.
    const auto before = totals();
    status = call("POST", "/api/reviews/import", token, {{"file", file_of(400000)}}).status;
    std::tie(total, rows) = totals();
    EXPECT_EQ(total, rows) << "import " << i;
    if (status != 200) {
      EXPECT_EQ(std::make_pair(total, rows), before) << "the refused import left bytes behind";
    }
  }
  EXPECT_EQ(status, 507);
}

TEST_F(Quota, GrowingWritesPastTheQuotaAnswer507AndKeepNothing) {
  EXPECT_EQ(call("GET", "/api/admin/usage", admin).body["storage"]["quotaMB"], 500);
  // 1.2 MB in three reviews under the default quota, then a quota of 1 MB.
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 3; ++i) {
    Reply r = call("POST", "/api/reviews/import", token, {{"file", file_of(400000)}});
    ASSERT_EQ(r.status, 200) << r.text;
    ids.push_back(r.body["id"]);
  }
  // Lowering the limit is accepted although she already holds more, and it removes nothing: the
  // table further down still counts three reviews.
  ASSERT_EQ(set_quota(1).status, 200);
  const json review = call("GET", "/api/reviews/" + std::to_string(ids[0]), token).body["review"];
  const std::string base = "/api/reviews/" + std::to_string(ids[0]);
  const std::string question = base + "/questions/" + review["questions"][0]["id"].dump();
  const std::string passage = base + "/passages/" + review["passages"][0]["id"].dump();
  std::string text = review["passages"][0]["content"];

  struct Case {
    const char* what;
    std::string method, path;
    json body;
  };
  // She is already over the limit, so even a few added letters must be refused. The split has
  // 450000 letters against the 400000 in the review, so it grows the review even if it takes the
  // place of the old passages.
  const std::vector<Case> growing = {
      {"a new review", "POST", "/api/reviews", {{"kind", "review"}}},
      {"an import", "POST", "/api/reviews/import", {{"file", sample_review_file()}}},
      {"a longer stem", "PATCH", question, {{"stem", "A stem longer than before"}}},
      {"a note", "PATCH", question, {{"note", "讲慢一点"}}},
      {"saved commentary", "PATCH", question + "/analysis", {{"analysis", {{"reasoning", "老师自己写的讲评"}}}}},
      {"a longer passage", "PATCH", passage, {{"content", text + " More."}}},
      {"a new question", "POST", base + "/questions", {{"stem", "新加的题"}}},
      {"a longer title", "PATCH", base, {{"title", "高二期中讲评（修订后的标题）"}}},
      {"an applied split",
       "POST",
       base + "/apply",
       {{"passages", json::array({{{"id", "p1"}, {"label", "A"}, {"content", std::string(450000, 'y')}}})},
        {"questions",
         json::array({{{"numberLabel", "1"}, {"type", "reading"}, {"stem", "Why?"}, {"passageId", "p1"}}})}}},
  };
  const json before = everything();
  // The API shows what the teacher can read; the text of the SQLite database also reveals rows
  // that a refused write left out of her sight.
  const std::string rows = database_url.empty() ? database_text() : "";
  for (const auto& c : growing) {
    Reply r = call(c.method, c.path, token, c.body);
    EXPECT_EQ(r.status, 507) << c.what << ": " << r.text;
    EXPECT_EQ(r.error(), kFull) << c.what;
  }
  EXPECT_EQ(everything(), before);
  if (database_url.empty()) {
    EXPECT_EQ(database_text(), rows);
  }

  // What does not grow still goes in over the quota; another teacher is not held by hers.
  EXPECT_EQ(
      call("PATCH", base + "/questions/" + review["questions"][2]["id"].dump(), token, {{"stem", "He went."}}).status,
      200);
  EXPECT_EQ(call("DELETE", question, token).status, 200);
  std::string other = sign_in("other@school.test");
  EXPECT_EQ(call("POST", "/api/reviews/import", other, {{"file", sample_review_file()}}).status, 200);

  // The table shows her above the quota; deleting a review frees its share and an import fits again.
  json row = row_of("t@school.test");
  ASSERT_TRUE(row.is_object());
  EXPECT_EQ(row["reviews"], 3);
  // Three passages of 400000 letters make 1200000 bytes by themselves, and the other parts of the
  // reviews lift the sum above that even with one question deleted.
  EXPECT_GT(row["bytes"].get<std::int64_t>(), 1200000);
  EXPECT_EQ(call("DELETE", "/api/reviews/" + std::to_string(ids[1]), token).status, 200);
  EXPECT_EQ(call("DELETE", "/api/reviews/" + std::to_string(ids[2]), token).status, 200);
  json freed = row_of("t@school.test");
  EXPECT_EQ(freed["reviews"], 1);
  // One large review is left, with less than 10000 bytes for its other parts. A second brings her
  // to about 800 thousand and fits; a third, at about 1.2 million, does not.
  EXPECT_LT(freed["bytes"].get<std::int64_t>(), 410000);
  EXPECT_EQ(call("POST", "/api/reviews/import", token, {{"file", file_of(400000)}}).status, 200);
  EXPECT_EQ(call("POST", "/api/reviews/import", token, {{"file", file_of(400000)}}).status, 507);
}

TEST_F(Quota, TheAdministratorSeesEveryTeachersStorageAndSetsTheQuota) {
  Reply imported = call("POST", "/api/reviews/import", token, {{"file", file_of(50000)}});
  ASSERT_EQ(imported.status, 200) << imported.text;
  // A review without content counts in the number of reviews but adds little to the bytes, which
  // must stay within 3000 of the imported 50000 letters.
  create_review(token);
  Reply usage = call("GET", "/api/admin/usage", admin);
  ASSERT_EQ(usage.status, 200) << usage.text;
  const json& storage = usage.body["storage"];
  EXPECT_EQ(storage["quotaMB"], 500);
  ASSERT_EQ(storage["teachers"].size(), 1u);  // only accounts that hold reviews
  const json& t = storage["teachers"][0];
  EXPECT_EQ(t["email"], "t@school.test");
  EXPECT_EQ(t["reviews"], 2);
  EXPECT_GT(t["bytes"].get<std::int64_t>(), 50000);
  EXPECT_LT(t["bytes"].get<std::int64_t>(), 53000);

  struct Case {
    json value;
    int status;
  };
  // The range is probed from outside at both ends: 0 is one below the least, and (1 << 20) + 1 is
  // 1048577, one above the most. Text fails even when it spells a valid number. The accepted 2048
  // comes last and is what the reads after the loop expect.
  const std::vector<Case> cases = {
      {0, 400}, {-5, 400}, {"500", 400}, {1.5, 400}, {(1 << 20) + 1, 400}, {2048, 200},
  };
  for (const auto& c : cases) {
    Reply r = set_quota(c.value);
    EXPECT_EQ(r.status, c.status) << c.value.dump() << ": " << r.text;
    if (c.status == 400) {
      EXPECT_EQ(r.error(), "每位教师的存储上限必须是 1 到 1048576 之间的整数（MB）");
    }
  }
  EXPECT_EQ(call("GET", "/api/admin/settings", admin).body["settings"]["storage.teacherQuotaMB"], 2048);
  EXPECT_EQ(call("GET", "/api/admin/usage", admin).body["storage"]["quotaMB"], 2048);
  // An emptied field sends null: the setting goes and the default holds again.
  EXPECT_EQ(set_quota(nullptr).status, 200);
  EXPECT_FALSE(call("GET", "/api/admin/settings", admin).body["settings"].contains("storage.teacherQuotaMB"));
  EXPECT_EQ(call("GET", "/api/admin/usage", admin).body["storage"]["quotaMB"], 500);
  // The table shows the storage of other teachers, so a teacher's token is refused.
  EXPECT_EQ(call("GET", "/api/admin/usage", token).status, 403);
}

}  // namespace
}  // namespace velmora::svc_test
