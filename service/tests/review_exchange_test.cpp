// Reviews leaving the account and coming back: share links with or without the class's results
// and the teacher's notes, a saved file synced over the review it came from, and the empty
// draft an import panel closed without importing leaves behind.
#include <map>

#include "service_fixture.h"

namespace velmora::svc_test {
namespace {

// Takes reviews through the ways out of an account and back: a share link that another teacher
// imports from, an exported file written over its review, and the conditional delete of an empty
// draft. Most tests import file_with_class, whose first question carries a note and class results,
// then compare what arrives with what was asked for. Writes to a review's file go by version:
// export hands it out, the PUT must name the current one, and a conflict answers with the version
// to send next. Refused calls are checked by taking a snapshot before and after them.
class ReviewExchange : public ServiceTest {
 protected:
  /// The sample file with a teacher's note and class results on its first question.
  static json file_with_class() {
    json f = sample_review_file();
    f["version"] = 2;
    f["questions"][0]["note"] = "三班普遍选 B";
    f["questions"][0]["classStats"] = {{"choices", {{"A", 40}, {"B", 60}}}, {"errorRate", 60}, {"students", 45}};
    f["questions"][0]["editedAt"] = "2026-03-02 09:00:00";
    return f;
  }
  std::int64_t import(const std::string& token, const json& file) {
    Reply r = call("POST", "/api/reviews/import", token, {{"file", file}});
    // A function that returns a value cannot use ASSERT, so after a failure the test goes on; an
    // answer without an id then gives 0.
    EXPECT_EQ(r.status, 200) << r.text;
    return r.body.value("id", std::int64_t{0});
  }
  std::string path(std::int64_t id, const std::string& rest = "") {
    return "/api/reviews/" + std::to_string(id) + rest;
  }
  static std::string share_path(const Reply& made) {
    std::string url = made.body.value("url", std::string());
    // Keeps what follows the last slash: a url ending in "/abc" gives "/api/share/abc". Without a
    // slash, rfind returns npos, adding 1 wraps to 0, and the whole string is used.
    return "/api/share/" + url.substr(url.rfind('/') + 1);
  }
  /// Every row when the store is the SQLite file; on PostgreSQL, what the owner reads back.
  std::string snapshot(const std::string& token, std::int64_t id) {
    if (database_url.empty()) return database_text();
    return call("GET", path(id), token).text + call("GET", "/api/reviews", token).text;
  }
  // Picks by position in the review and not by id, because an imported copy has question ids of
  // its own.
  json question(const std::string& token, std::int64_t id, std::size_t i) {
    return call("GET", path(id), token).body["review"]["questions"][i];
  }
};

TEST_F(ReviewExchange, ShareCarriesClassResultsAndNotesOnlyWhenAskedTo) {
  std::string owner = sign_in("t@school.test");
  std::string colleague = sign_in("c@school.test");
  std::int64_t id = import(owner, file_with_class());
  struct Case {
    const char* what;
    json body;  // null: no body at all
    bool carried;
  };
  // Leaving the body out and sending false must mean the same kind of share, so the first two
  // cases expect one link between them and the third a different one.
  std::vector<Case> cases = {
      {"no body", nullptr, false},
      {"off", {{"includeClass", false}}, false},
      {"on", {{"includeClass", true}}, true},
  };
  std::map<bool, std::string> links;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Reply made = call("POST", path(id, "/share"), owner, c.body);
    ASSERT_EQ(made.status, 200) << made.text;
    EXPECT_EQ(made.body["includeClass"], c.carried);
    // Asks with count first, because links[...] would create an empty entry for a kind not yet
    // seen and compare the new link with that.
    if (links.count(c.carried)) {
      EXPECT_EQ(made.body["url"], links[c.carried]) << "each kind keeps its link";
    }
    links[c.carried] = made.body["url"];

    // The signed-out preview, and the copy a colleague imports from what it reads.
    Reply shared = call("GET", share_path(made));
    ASSERT_EQ(shared.status, 200);
    EXPECT_EQ(shared.body["includeClass"], c.carried);
    const json& q = shared.body["file"]["questions"][0];
    EXPECT_EQ(q.contains("note"), c.carried) << q.dump();
    EXPECT_EQ(q.contains("classStats"), c.carried) << q.dump();
    EXPECT_EQ(q["analysis"]["skill"], "副词") << "the commentary travels either way";
    // The colleague imports the shared file just as it was read, so the checks below show what
    // ends up stored in another account and not only what the preview displays.
    std::int64_t copy = import(colleague, shared.body["file"]);
    json got = question(colleague, copy, 0);
    EXPECT_EQ(got.contains("note"), c.carried) << got.dump();
    EXPECT_EQ(got.contains("classStats"), c.carried) << got.dump();
    if (c.carried) {
      EXPECT_EQ(got["note"], "三班普遍选 B");
      EXPECT_EQ(got["classStats"]["errorRate"], 60);
    }
  }
  EXPECT_NE(links[false], links[true]);
  // The owner's review keeps both, whatever was shared.
  json own = question(owner, id, 0);
  EXPECT_EQ(own["note"], "三班普遍选 B");
  EXPECT_EQ(own["classStats"]["students"], 45);

  // Revoking ends both links.
  ASSERT_EQ(call("DELETE", path(id, "/share"), owner).status, 200);
  for (const auto& [with, url] : links) {
    EXPECT_EQ(call("GET", "/api/share/" + url.substr(url.rfind('/') + 1)).status, 404) << with;
  }
}

TEST_F(ReviewExchange, ShareRefusesAnOptionThatIsNotYesOrNo) {
  std::string owner = sign_in("t@school.test");
  std::int64_t id = import(owner, file_with_class());
  const std::string before = snapshot(owner, id);
  // The number 1 is refused like the text: the option takes a JSON boolean, and nothing is
  // converted to one.
  for (const json& value : {json("yes"), json(1)}) {
    Reply r = call("POST", path(id, "/share"), owner, {{"includeClass", value}});
    EXPECT_EQ(r.status, 400) << value;
    EXPECT_EQ(r.error(), "字段 includeClass 必须是 true 或 false") << value;
  }
  EXPECT_EQ(snapshot(owner, id), before) << "a refused share makes no link";
}

TEST_F(ReviewExchange, SyncedFileUpdatesItsReviewWhileUnchangedAndAsksOtherwise) {
  std::string owner = sign_in("t@school.test");
  std::int64_t id = import(owner, file_with_class());
  Reply saved = call("GET", path(id, "/export"), owner);
  ASSERT_EQ(saved.status, 200);
  ASSERT_EQ(saved.body["savedFrom"]["id"], id);
  // The version names the state of the account's copy that the file was saved from. It goes back
  // beside the file in the PUT, which is how the service can tell whether the review has changed
  // since.
  const std::int64_t v0 = saved.body["savedFrom"]["version"];

  // Changed on the machine (the title and a note), synced while the account's copy is unchanged.
  json local = saved.body;
  local["title"] = "高二期中讲评（本机改过）";
  local["questions"][1]["note"] = "课上补充";
  Reply put = call("PUT", path(id, "/file"), owner, {{"file", local}, {"version", v0}});
  ASSERT_EQ(put.status, 200) << put.text;
  EXPECT_EQ(put.body["id"], id);
  // The answer carries the version after the write, which the next sync has to name.
  const std::int64_t v1 = put.body["version"];
  EXPECT_GT(v1, v0);
  json review = call("GET", path(id), owner).body["review"];
  EXPECT_EQ(review["title"], "高二期中讲评（本机改过）");
  EXPECT_EQ(review["questions"][1]["note"], "课上补充");
  // Still three, so the questions in the file took the place of the old ones and were not added to
  // them.
  EXPECT_EQ(review["questions"].size(), 3u);
  EXPECT_EQ(call("GET", "/api/reviews", owner).body["reviews"].size(), 1u) << "no second copy";

  // The account's copy changes; the same file, synced again, meets a conflict and changes nothing.
  ASSERT_EQ(call("PATCH", path(id), owner, {{"title", "云端改过"}}).status, 200);
  const std::string before = snapshot(owner, id);
  Reply stale = call("PUT", path(id, "/file"), owner, {{"file", local}, {"version", v1}});
  EXPECT_EQ(stale.status, 409);
  EXPECT_EQ(stale.error(), "云端的这份讲评在保存到本机之后又改过了");
  const std::int64_t now = stale.body["version"];
  EXPECT_GT(now, v1);
  EXPECT_EQ(snapshot(owner, id), before);

  // "用本机覆盖": sent again with the version the conflict named.
  Reply over = call("PUT", path(id, "/file"), owner, {{"file", local}, {"version", now}});
  ASSERT_EQ(over.status, 200) << over.text;
  EXPECT_EQ(call("GET", path(id), owner).body["review"]["title"], "高二期中讲评（本机改过）");
}

TEST_F(ReviewExchange, SyncIsTheOwnersAndRefusesBadFilesKeepingTheReview) {
  std::string owner = sign_in("t@school.test");
  std::string other = sign_in("o@school.test");
  std::int64_t id = import(owner, file_with_class());
  Reply saved = call("GET", path(id, "/export"), owner);
  const std::int64_t v = saved.body["savedFrom"]["version"];
  const std::string before = snapshot(owner, id);
  json no_title = saved.body;
  no_title.erase("title");
  struct Case {
    const char* what;
    std::string token;
    std::string route;
    json body;
    int status;
    std::string error;
  };
  // The first two refusals for a signed-in user, another teacher's review and one that does not
  // exist, share status and text, so the answer does not reveal that an id is in use. The
  // remaining cases spoil one field of an otherwise valid request by the owner.
  std::vector<Case> cases = {
      {"another teacher",
       other,
       path(id, "/file"),
       {{"file", saved.body}, {"version", v}},
       404,
       "讲评不存在或无权访问"},
      {"signed out", "", path(id, "/file"), {{"file", saved.body}, {"version", v}}, 401, ""},
      {"a review that is gone",
       owner,
       path(id + 1000, "/file"),
       {{"file", saved.body}, {"version", v}},
       404,
       "讲评不存在或无权访问"},
      {"no version", owner, path(id, "/file"), {{"file", saved.body}}, 400, "缺少字段 version"},
      {"a version that is text",
       owner,
       path(id, "/file"),
       {{"file", saved.body}, {"version", "7"}},
       400,
       "字段 version 必须是整数"},
      {"no file", owner, path(id, "/file"), {{"version", v}}, 400, "缺少字段 file"},
      {"a file without title",
       owner,
       path(id, "/file"),
       {{"file", no_title}, {"version", v}},
       400,
       "导入的内容不是讲评文件：缺少标题 title"},
  };
  for (const auto& c : cases) {
    Reply r = call("PUT", c.route, c.token, c.body);
    EXPECT_EQ(r.status, c.status) << c.what << " " << r.text;
    // An empty text means that the case checks the status alone, as the signed-out one does.
    if (!c.error.empty()) {
      EXPECT_EQ(r.error(), c.error) << c.what;
    }
  }
  // One comparison after the whole list is enough, since a write by any of the cases would still
  // show here.
  EXPECT_EQ(snapshot(owner, id), before) << "nothing refused was written";
}

TEST_F(ReviewExchange, AnEmptyDraftGoesWhenItsPanelClosesOnlyWhileUntouched) {
  std::string token = sign_in("t@school.test");
  std::string other = sign_in("o@school.test");
  std::int64_t untouched = create_review(token);
  std::int64_t single = create_review(token, "single");
  std::int64_t renamed = create_review(token);
  ASSERT_EQ(call("PATCH", path(renamed), token, {{"title", "期中备课"}}).status, 200);
  std::int64_t filled = create_review(token);
  // The name p1 ties the question to its passage within the request. The draft now has content but
  // keeps the title it was created with, so content alone must be enough to save it.
  ASSERT_EQ(call("POST", path(filled, "/apply"), token,
                 {{"passages", json::array({{{"id", "p1"}, {"content", "Tom walked home."}}})},
                  {"questions", json::array({{{"passageId", "p1"}, {"stem", "Q"}, {"options", json::array()}}})}})
                .status,
            200);
  std::int64_t theirs = create_review(other);

  EXPECT_EQ(call("DELETE", path(theirs) + "?ifEmpty=1", token).status, 404) << "only the owner's";
  // Another value is refused and not taken for a plain delete; the loop below still finds this
  // review in place.
  EXPECT_EQ(call("DELETE", path(renamed) + "?ifEmpty=yes", token).error(), "ifEmpty 只能是 1");
  struct Case {
    std::int64_t id;
    bool deleted;
  };
  // The status is 200 either way, and the deleted field tells whether the draft went. A changed
  // title or some content keeps it, while a draft of the other kind goes like the first.
  for (const Case& c : {Case{untouched, true}, Case{single, true}, Case{renamed, false}, Case{filled, false}}) {
    Reply r = call("DELETE", path(c.id) + "?ifEmpty=1", token);
    ASSERT_EQ(r.status, 200) << r.text;
    EXPECT_EQ(r.body["deleted"], c.deleted) << c.id;
    EXPECT_EQ(call("GET", path(c.id), token).status, c.deleted ? 404 : 200) << c.id;
  }
  // This draft is as empty as the ones that were deleted, so its 404 above came from ownership.
  EXPECT_EQ(call("GET", path(theirs), other).status, 200);
}

}  // namespace
}  // namespace velmora::svc_test
