// Apply: a split draft replaces a review's passages and questions, or changes nothing at all.
#include <functional>
#include <set>

#include "service_fixture.h"

namespace velmora::svc_test {
namespace {

// Adds the apply route and a shortcut for reading a review back. Reading it again through the API
// is how these tests tell what was stored, beyond what the apply reply itself says.
class Apply : public ServiceTest {
 protected:
  std::string path(std::int64_t id) { return "/api/reviews/" + std::to_string(id) + "/apply"; }
  Reply review(const std::string& token, std::int64_t id) {
    return call("GET", "/api/reviews/" + std::to_string(id), token);
  }
};

// A draft as the splitter hands it out: draft-local string ids, spans in UTF-16 units.
json draft() {
  // The spans fit the text of p1: "Tom " takes 4 units, so __21__ is 4 to 10, and after the ten
  // units of " home and " __22__ is 20 to 26. The draft also covers the loose forms: one question
  // has no stem, one has null spans and one belongs to no passage.
  return json::parse(R"({
    "passages": [
      {"id": "p1", "label": "完形填空", "type": "cloze", "content": "Tom __21__ home and __22__ 😀 late."},
      {"id": "p2", "label": "阅读 A", "type": "reading", "content": "第一段。\nThe second paragraph."}
    ],
    "questions": [
      {"numberLabel": "21", "type": "cloze", "stem": "", "options": [{"label": "A", "text": "went"}, {"label": "B", "text": "goes"}],
       "answer": "A", "passageId": "p1", "sourceStart": 4, "sourceEnd": 10},
      {"numberLabel": "22", "type": "cloze", "options": [{"label": "A", "text": "slept"}], "passageId": "p1",
       "sourceStart": 20, "sourceEnd": 26},
      {"numberLabel": "24", "type": "reading", "stem": "What does paragraph 2 say?", "options": [], "answer": "C",
       "passageId": "p2", "sourceStart": null, "sourceEnd": null},
      {"numberLabel": "61", "type": "grammar", "stem": "He ___ (go).", "passageId": null}
    ],
    "notes": "第 23 题没有找到答案"
  })");
}

TEST_F(Apply, ReplacesPassagesAndQuestionsWithFreshIdsAndKeepsSpans) {
  std::string token = sign_in("t@school.test");
  std::int64_t id = create_review(token);
  // Sends just the two lists, without the notes. The second apply below sends the whole draft, so
  // both shapes of body must be accepted.
  Reply first = call("POST", path(id), token, {{"passages", draft()["passages"]}, {"questions", draft()["questions"]}});
  ASSERT_EQ(first.status, 200) << first.text;
  const json& r = first.body["review"];
  EXPECT_EQ(r["id"], id);
  ASSERT_EQ(r["passages"].size(), 2u);
  ASSERT_EQ(r["questions"].size(), 4u);
  EXPECT_EQ(r["passages"][0]["label"], "完形填空");
  EXPECT_EQ(r["passages"][1]["content"], "第一段。\nThe second paragraph.");
  // The draft's "p1" and "p2" serve only to link questions to passages within one request. After
  // saving, each passageId must point to the new id of the passage it named.
  EXPECT_EQ(r["questions"][0]["passageId"], r["passages"][0]["id"]);
  EXPECT_EQ(r["questions"][2]["passageId"], r["passages"][1]["id"]);
  EXPECT_TRUE(r["questions"][3]["passageId"].is_null());
  EXPECT_EQ(r["questions"][0]["sourceStart"], 4);
  EXPECT_EQ(r["questions"][0]["sourceEnd"], 10);
  EXPECT_EQ(r["questions"][1]["sourceStart"], 20);
  EXPECT_TRUE(r["questions"][2]["sourceStart"].is_null());
  EXPECT_EQ(r["questions"][0]["options"][1], json({{"label", "B"}, {"text", "goes"}}));
  EXPECT_EQ(r["questions"][2]["answer"], "C");
  // The ordinal is the place in the list counted from 1, not the printed number: the question
  // labelled 61 comes fourth.
  EXPECT_EQ(r["questions"][3]["ordinal"], 4);
  EXPECT_TRUE(r["questions"][0]["analyzedAt"].is_null());
  // The next read shows the new content, not a document built before it.
  EXPECT_EQ(review(token, id).body["review"], r);

  // A second apply: none of the first one's ids comes back, and the title stays.
  json second = draft();
  // Removes question 22, so the counts below fall from 4 to 3 and a leftover row from the first
  // apply would show.
  second["questions"].erase(1);
  Reply again = call("POST", path(id), token, second);
  ASSERT_EQ(again.status, 200) << again.text;
  for (const char* part : {"questions", "passages"}) {
    // Old ids must not return, even for passages whose content is unchanged, or something still
    // holding an id from the first apply could end up pointing at new content.
    std::set<json> old_ids;
    for (const auto& x : r[part]) old_ids.insert(x["id"]);
    for (const auto& x : again.body["review"][part]) EXPECT_FALSE(old_ids.count(x["id"])) << part << " " << x["id"];
  }
  EXPECT_EQ(again.body["review"]["questions"].size(), 3u);
  EXPECT_EQ(again.body["review"]["title"], r["title"]);
  EXPECT_EQ(review(token, id).body["review"], again.body["review"]);
  auto list = call("GET", "/api/reviews", token).body["reviews"];
  // The list of reviews has its own question count, so it is checked apart from the review itself.
  EXPECT_EQ(list[0]["questionCount"], 3);
}

TEST_F(Apply, MendsWhatAnImportWouldMend) {
  std::string token = sign_in("t@school.test");
  std::int64_t id = create_review(token);
  json d = draft();
  // Some faults are mended instead of refused. An unknown type becomes empty and the control
  // character becomes a space, and the request still succeeds.
  d["questions"][1]["type"] = "essay";
  d["passages"][0]["content"] = "Tom\u0007went home.";
  Reply r = call("POST", path(id), token, d);
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_EQ(r.body["review"]["questions"][1]["type"], "");
  EXPECT_EQ(r.body["review"]["passages"][0]["content"], "Tom went home.");
}

TEST_F(Apply, DropsSpansThatDoNotLieInsideTheirPassage) {
  std::string token = sign_in("t@school.test");
  std::int64_t id = create_review(token);
  // "Tom __21__ home and __22__ 😀 late." is 35 UTF-16 units long.
  struct Case {
    // Passage, start and end are JSON values so that a case can send null as well as a number or
    // an id.
    const char* what;
    json passage;
    json start, end;
    bool kept;
  };
  // The end is exclusive, so 30 to 35 covers "late." and is kept, while 36 is past the end. The
  // emoji makes the unit matter: the text is 34 code points or 37 UTF-8 bytes long. Counting code
  // points would drop the span ending at 35, and counting bytes would keep the one ending at 36.
  std::vector<Case> cases = {
      {"inside", "p1", 4, 10, true},
      {"ending at the last unit", "p1", 30, 35, true},
      {"ending past the passage", "p1", 30, 36, false},
      {"empty", "p1", 7, 7, false},
      {"reversed", "p1", 10, 4, false},
      {"start only", "p1", 4, nullptr, false},
      {"end only", "p1", nullptr, 10, false},
      {"on no passage", nullptr, 0, 3, false},
      {"far past a short passage", "p2", 4, 400, false},
  };
  json body = draft();
  // The draft's passages stay, so the cases can refer to p1 and p2. Each case becomes one
  // question, which ties its index in the reply to its index in the table.
  body["questions"] = json::array();
  for (const auto& c : cases) {
    body["questions"].push_back({{"numberLabel", c.what},
                                 {"type", "cloze"},
                                 {"passageId", c.passage},
                                 {"sourceStart", c.start},
                                 {"sourceEnd", c.end}});
  }
  Reply r = call("POST", path(id), token, body);
  // A span of valid numbers that does not fit is no reason to refuse the draft. The question is
  // saved and loses just its span.
  ASSERT_EQ(r.status, 200) << r.text;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const json& q = r.body["review"]["questions"][i];
    EXPECT_EQ(!q["sourceStart"].is_null(), cases[i].kept) << cases[i].what;
    // Start and end are stored together or not at all, so a reader of the review never meets half
    // a span.
    EXPECT_EQ(q["sourceStart"].is_null(), q["sourceEnd"].is_null()) << cases[i].what;
    if (cases[i].kept) {
      EXPECT_EQ(q["sourceStart"], cases[i].start) << cases[i].what;
    }
  }
}

TEST_F(Apply, RefusesABadDraftAndChangesNothing) {
  std::string token = sign_in("t@school.test");
  std::int64_t id = create_review(token);
  // The review is given real content first. Against an empty review, a refused apply that had
  // already deleted the old rows would go unnoticed.
  ASSERT_EQ(call("POST", path(id), token, draft()).status, 200);
  Reply before = review(token, id);
  // Moves the clock on, so a write by a refused request would show up as a changed updatedAt in
  // the checks at the end.
  clock->advance_s(60);

  // Starts from a fresh valid draft for each case and changes one thing, so the expected error can
  // have only that cause.
  auto with = [](const std::function<void(json&)>& change) {
    json d = draft();
    change(d);
    return d;
  };
  struct Case {
    const char* what;
    json body;
    std::string error;
  };
  // The messages number passages and questions from 1, so index 1 is reported as "第 2 篇原文". A
  // wrong type is refused here, unlike a span that merely does not fit its passage.
  std::vector<Case> cases = {
      {"no passages", with([](json& d) { d.erase("passages"); }), "缺少原文列表 passages"},
      {"passages not a list", with([](json& d) { d["passages"] = json::object(); }), "缺少原文列表 passages"},
      {"no questions", with([](json& d) { d.erase("questions"); }), "缺少题目列表 questions"},
      {"no question kept", with([](json& d) { d["questions"] = json::array(); }), "没有要保存的题目"},
      {"a passage that is text", with([](json& d) { d["passages"][1] = "x"; }), "第 2 篇原文不是对象"},
      {"a passage without content", with([](json& d) { d["passages"][0].erase("content"); }),
       "第 1 篇原文缺少文本 content"},
      {"content not text", with([](json& d) { d["passages"][0]["content"] = 5; }), "第 1 篇原文缺少文本 content"},
      {"a passage without id", with([](json& d) { d["passages"][1].erase("id"); }), "第 2 篇原文缺少编号 id"},
      {"an id that is a list", with([](json& d) { d["passages"][1]["id"] = json::array({"p2"}); }),
       "第 2 篇原文缺少编号 id"},
      {"two passages with one id", with([](json& d) { d["passages"][1]["id"] = "p1"; }),
       "第 2 篇原文的 id 与其他原文重复"},
      {"a label that is a list", with([](json& d) { d["passages"][0]["label"] = json::array(); }),
       "第 1 篇原文的 label 必须是文本"},
      {"meta that is text", with([](json& d) { d["passages"][0]["meta"] = "m"; }), "第 1 篇原文的 meta 必须是对象"},
      {"a question that is a number", with([](json& d) { d["questions"][2] = 3; }), "第 3 道题不是对象"},
      {"a passageId outside the draft", with([](json& d) { d["questions"][3]["passageId"] = "p9"; }),
       "第 4 道题的 passageId 不是本次提交的原文"},
      {"a passageId of another type", with([](json& d) { d["questions"][0]["passageId"] = json::array({"p1"}); }),
       "第 1 道题的 passageId 不是本次提交的原文"},
      {"a stem that is an object", with([](json& d) { d["questions"][2]["stem"] = json::object(); }),
       "第 3 道题的 stem 必须是文本"},
      {"options that are text", with([](json& d) { d["questions"][0]["options"] = "A B"; }),
       "第 1 道题的 options 必须是列表"},
      {"an option that is text", with([](json& d) { d["questions"][0]["options"][1] = "B"; }),
       "第 1 道题的选项必须是含 label 与 text 的对象"},
      {"an option label that is a list",
       with([](json& d) { d["questions"][0]["options"][0]["label"] = json::array(); }),
       "第 1 道题的选项必须是含 label 与 text 的对象"},
      {"a span that is text", with([](json& d) { d["questions"][1]["sourceStart"] = "20"; }),
       "第 2 道题的 sourceStart 必须是非负整数"},
      {"a negative span", with([](json& d) { d["questions"][1]["sourceEnd"] = -1; }),
       "第 2 道题的 sourceEnd 必须是非负整数"},
      {"a fractional span", with([](json& d) { d["questions"][0]["sourceStart"] = 4.5; }),
       "第 1 道题的 sourceStart 必须是非负整数"},
  };
  for (const auto& c : cases) {
    Reply r = call("POST", path(id), token, c.body);
    EXPECT_EQ(r.status, 400) << c.what << ": " << r.text;
    EXPECT_EQ(r.error(), c.error) << c.what;
  }
  json many = draft();
  // Adds 200 questions to the draft's 4. The total of 204 is over the limit of 200 and must give
  // 413 with both limits named, not a plain 400.
  for (int i = 0; i < 200; ++i) many["questions"].push_back({{"numberLabel", std::to_string(i)}});
  Reply over = call("POST", path(id), token, many);
  EXPECT_EQ(over.status, 413) << over.text;
  EXPECT_EQ(over.error(), "讲评内容过多：最多 40 篇原文、200 道题");
  // These bodies go out as raw text because the first is not complete JSON. The second parses but
  // is an array where an object is needed.
  EXPECT_EQ(send("POST", path(id), token, "{\"passages\": [").status, 400);
  EXPECT_EQ(send("POST", path(id), token, "[]").status, 400);
  // Compares the whole document after all the refusals together, so a partial write by any one of
  // them would show.
  EXPECT_EQ(review(token, id).body, before.body);
  EXPECT_EQ(call("GET", "/api/reviews", token).body["reviews"][0]["updatedAt"], before.body["review"]["updatedAt"]);
}

TEST_F(Apply, OnlyTheOwnerMayApply) {
  std::string owner = sign_in("owner@school.test");
  std::string other = sign_in("other@school.test");
  std::int64_t id = create_review(owner);
  Reply before = review(owner, id);
  // An empty error means that only the status is checked for that case.
  struct Case {
    const char* what;
    std::string token, path;
    int status;
    std::string error;
  };
  // Another teacher gets the same status and message as for a review that does not exist, so the
  // reply does not reveal that the id is in use. A malformed id is a bad request instead.
  std::vector<Case> cases = {
      {"signed out", "", path(id), 401, ""},
      {"another teacher", other, path(id), 404, "讲评不存在或无权访问"},
      {"no such review", owner, path(id + 1000), 404, "讲评不存在或无权访问"},
      {"an id that is not a number", owner, "/api/reviews/x/apply", 400, ""},
  };
  for (const auto& c : cases) {
    // The draft is valid in each case, so a refusal can come only from the token or the path.
    Reply r = call("POST", c.path, c.token, draft());
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.text;
    if (!c.error.empty()) {
      EXPECT_EQ(r.error(), c.error) << c.what;
    }
  }
  // Reads as the owner again, since a refused status alone would not prove that the other
  // teacher's request left the review as it was.
  EXPECT_EQ(review(owner, id).body, before.body);
}

}  // namespace
}  // namespace velmora::svc_test
