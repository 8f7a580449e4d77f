// A teacher's corrections before class: questions, commentary, notes, class results, passage text.
#include <functional>
#include <latch>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "ai/analyzer.h"
#include "review_doc.h"
#include "service_fixture.h"

namespace velmora::svc_test {
namespace {

// Sends a teacher's edits to the service over HTTP and checks both the answers and what a later
// read returns. The tests go from single edits and refusals, through commentary, added and deleted
// questions, moved spans and exported files, to many edits sent at the same moment. `review` stays
// as it was before a test's first edit, so ids and starting versions come from it, while get()
// gives the present state. Edits may name the version they were based on; the concurrent tests
// rest on each accepted edit raising that number.
class Edits : public ImportedReviewTest {
 protected:
  std::int64_t passage_id(int i) const { return review["passages"][i]["id"]; }
};

TEST_F(Edits, AQuestionIsCorrectedWholeAndItsIdStays) {
  // The labels are out of order on purpose: JSON arrays compare in order, so the check below also
  // fails if the options come back sorted.
  json options = json::array(
      {{{"label", "B"}, {"text", "fast"}}, {{"label", "A"}, {"text", "slowly"}}, {{"label", "C"}, {"text", "late"}}});
  Reply r = call("PATCH", question(1), token,
                 {{"stem", "What is the second passage about?"},
                  {"options", options},
                  {"answer", "C"},
                  {"numberLabel", "23"},
                  {"type", "reading"},
                  {"passageId", passage_id(0)},
                  {"sourceStart", 0},
                  {"sourceEnd", 3},
                  {"note", "提醒学生看首句"}});
  ASSERT_EQ(r.status, 200) << r.text;
  // The answer is the question as written and the version the edit gave the review, not the review.
  EXPECT_FALSE(r.body.contains("review"));
  // Nine members change in this one request, yet the version goes up by one: it counts edits, not
  // fields.
  EXPECT_EQ(r.body["version"], review["version"].get<std::int64_t>() + 1);
  EXPECT_TRUE(r.body["updatedAt"].is_string());
  const json q = r.body["question"];
  EXPECT_EQ(q["id"], review["questions"][1]["id"]);
  EXPECT_EQ(q["stem"], "What is the second passage about?");
  EXPECT_EQ(q["options"], options);
  EXPECT_EQ(q["answer"], "C");
  EXPECT_EQ(q["numberLabel"], "23");
  EXPECT_EQ(q["passageId"], passage_id(0));
  EXPECT_EQ(q["sourceStart"], 0);
  EXPECT_EQ(q["sourceEnd"], 3);
  EXPECT_EQ(q["note"], "提醒学生看首句");
  // A fresh read must equal the answer member for member, so the PATCH cannot report anything that
  // was not stored.
  EXPECT_EQ(get()["questions"][1], q);
  EXPECT_EQ(get()["version"], r.body["version"]);

  // A corrected key is the commentary's answer too, so the card never shows the old one.
  r = call("PATCH", question(0), token, {{"answer", "B"}});
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_EQ(r.body["question"]["answer"], "B");
  EXPECT_EQ(r.body["question"]["analysis"]["answer"], "B");

  // Moving a question to another passage without a new span drops the old one.
  r = call("PATCH", question(0), token, {{"passageId", passage_id(1)}});
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_TRUE(r.body["question"]["sourceStart"].is_null());
  // An empty note takes the note away.
  r = call("PATCH", question(1), token, {{"note", ""}});
  EXPECT_EQ(r.body["question"]["id"], review["questions"][1]["id"]);
  // The member has to be absent; an empty string or a null left in its place would fail here.
  EXPECT_FALSE(r.body["question"].contains("note"));
}

TEST_F(Edits, RefusedEditsChangeNothing) {
  // A second teacher with a review of her own supplies a passage id that really exists, so the
  // case using it is refused for belonging to another review and not for being unknown.
  std::string other = sign_in("other@school.test");
  Reply theirs = call("POST", "/api/reviews/import", other, {{"file", sample_review_file()}});
  std::int64_t foreign_passage =
      call("GET", "/api/reviews/" + theirs.body["id"].dump(), other).body["review"]["passages"][0]["id"];
  // One request that must fail: `who` is the bearer token to send, empty for the signed-out case,
  // and `what` names the case in a failure message.
  struct Case {
    const char* what;
    std::string path;
    std::string who;
    json body;
    int status;
    std::string error;
  };
  // Error texts are compared whole, so rewording one in the service means changing it here too.
  // The numbers sit just where a rule breaks: choices of 70 and 45 add up to 115, and the stale
  // version is the current one less one. Another teacher gets 404, with a text that does not tell
  // a missing review from a forbidden one.
  const std::vector<Case> cases = {
      {"a reversed span", question(0), token, {{"sourceStart", 9}, {"sourceEnd", 2}}, 400, "定位超出原文范围"},
      {"a span past the passage",
       question(0),
       token,
       {{"sourceStart", 0}, {"sourceEnd", 999}},
       400,
       "定位超出原文范围"},
      {"half a span", question(0), token, {{"sourceStart", 1}}, 400, "定位需要同时给出起点与终点"},
      {"a span on no passage",
       question(2),
       token,
       {{"sourceStart", 0}, {"sourceEnd", 1}},
       400,
       "这道题不属于任何原文，不能定位"},
      {"an unknown kind",
       question(0),
       token,
       {{"type", "essay"}},
       400,
       "题型只能是完形填空、阅读理解、七选五或语法填空"},
      {"another review's passage", question(0), token, {{"passageId", foreign_passage}}, 400, "这份讲评里没有这篇原文"},
      {"two options with one label",
       question(0),
       token,
       {{"options", json::array({{{"label", "A"}, {"text", "x"}}, {{"label", "A"}, {"text", "y"}}})}},
       400,
       "选项 A 重复"},
      {"class results over 100 %",
       question(0),
       token,
       {{"classStats", {{"choices", {{"A", 70}, {"B", 45}}}}}},
       400,
       "各选项比例之和超过 100%"},
      {"an error rate that is no share",
       question(0),
       token,
       {{"classStats", {{"errorRate", 140}}}},
       400,
       "错误率必须是 0 到 100 之间的百分比"},
      {"a stale version",
       question(0),
       token,
       {{"stem", "x"}, {"version", review["version"].get<std::int64_t>() - 1}},
       409,
       "这份讲评已在别处修改过，请刷新后再保存"},
      {"another teacher", question(0), other, {{"stem", "x"}}, 404, "讲评不存在或无权访问"},
      {"signed out", question(0), "", {{"stem", "x"}}, 401, "未登录或登录已过期，请重新登录"},
      {"a question that is not there", base() + "/questions/999999", token, {{"stem", "x"}}, 404, "题目不存在"},
      {"commentary that is not an object",
       question(0) + "/analysis",
       token,
       {{"analysis", "好"}},
       400,
       "analysis 必须是对象"},
  };
  // Taken after the second teacher's sign-in and import, since those write to the database
  // themselves. From here on nothing may change, so even a version raised by a refused edit would
  // show in the comparison after the loop.
  std::string before = database_text();
  for (const auto& c : cases) {
    Reply r = call("PATCH", c.path, c.who, c.body);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.text;
    EXPECT_EQ(r.error(), c.error) << c.what;
  }
  EXPECT_EQ(database_text(), before);
}

TEST_F(Edits, EditedCommentaryIsMarkedAndRefreshKeepsIt) {
  json analysis = {{"answer", "A"},
                   {"reasoning", "老师的讲评"},
                   {"distractors", json::array({{{"label", "B"}, {"why", "与 slowly 相反"}}})},
                   {"teachingTips", json::array({"板书 slowly / fast", ""})}};
  Reply r = call("PATCH", question(0) + "/analysis", token, {{"analysis", analysis}, {"version", review["version"]}});
  ASSERT_EQ(r.status, 200) << r.text;
  const json q = r.body["question"];
  EXPECT_EQ(q["analysis"]["reasoning"], "老师的讲评");
  EXPECT_EQ(q["analysis"]["skill"], "副词");  // a block the edit did not send stays
  // The empty second tip that was sent has been dropped.
  EXPECT_EQ(q["analysis"]["teachingTips"], json::array({"板书 slowly / fast"}));
  EXPECT_TRUE(q["editedAt"].is_string());
  // The edit of a question never written by the AI makes it count as written.
  r = call("PATCH", question(1) + "/analysis", token, {{"analysis", {{"reasoning", "自己写的"}}}});
  EXPECT_TRUE(r.body["question"]["analyzedAt"].is_string());
  // Read after both edits, so it carries the marks that the picker is given below.
  const json edited = get();

  // "重新生成" passes both by and says so, without calling any provider.
  Reply a = call("POST", base() + "/analyze", token, {{"limit", 0}, {"refresh", true}});
  ASSERT_EQ(a.status, 200) << a.text;
  // Questions 0 and 1 were edited above and question 2 was not, hence two kept.
  EXPECT_EQ(a.body["kept"], 2);
  // Rebuilds just the id, the time of writing and the teacher's mark from the JSON, to run the
  // picker directly without a provider. A null analyzedAt becomes an empty string, which stands
  // for a question not yet written.
  auto data = ReviewData{};
  for (const json& jq : edited["questions"]) {
    Question qq;
    qq.id = jq["id"];
    qq.analyzed_at = jq["analyzedAt"].is_string() ? jq["analyzedAt"].get<std::string>() : "";
    if (jq.contains("editedAt")) qq.teacher = {{"editedAt", jq["editedAt"]}};
    data.questions.push_back(qq);
  }
  // With refresh on, already written questions would be candidates again, so it is the teacher's
  // mark that keeps 0 and 1 out.
  EXPECT_EQ(ai::pick_questions(data, 20, true),
            std::vector<std::int64_t>{review["questions"][2]["id"].get<std::int64_t>()});
  // Without refresh the same single question is left, as the other two already count as written.
  EXPECT_EQ(ai::pick_questions(data, 20, false),
            std::vector<std::int64_t>{review["questions"][2]["id"].get<std::int64_t>()});
}

TEST_F(Edits, QuestionsAreAddedInPlaceAndRemoved) {
  Reply r =
      call("POST", base() + "/questions", token,
           {{"after", review["questions"][0]["id"]}, {"numberLabel", "21a"}, {"stem", "新加的题"}, {"answer", "B"}});
  ASSERT_EQ(r.status, 200) << r.text;
  const json qs = r.body["review"]["questions"];
  ASSERT_EQ(qs.size(), 4u);
  EXPECT_EQ(qs[1]["numberLabel"], "21a");
  EXPECT_EQ(qs[1]["passageId"], passage_id(0));  // where it was put, next to its neighbour
  // The former second question has moved down one place to make room.
  EXPECT_EQ(qs[2]["numberLabel"], "22");
  r = call("DELETE", base() + "/questions/" + qs[1]["id"].dump(), token);
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_EQ(r.body["review"]["questions"].size(), 3u);
  // Deleting the same id again must find nothing, rather than succeed quietly or hit the neighbour
  // that moved up.
  EXPECT_EQ(call("DELETE", base() + "/questions/" + qs[1]["id"].dump(), token).status, 404);
}

TEST_F(Edits, ADeletedQuestionIsPutBackInItsPlaceWithItsCommentary) {
  const json first = review["questions"][0];
  const json analysis = {{"answer", "B"},
                         {"skill", "细节理解"},
                         {"reasoning", "见第一句"},
                         {"distractors", json::array({{{"label", "A"}, {"why", "与原文相反"}}})}};
  // The question was copied beforehand because the service no longer has it after this; putting it
  // back is an ordinary insert built from that copy.
  ASSERT_EQ(call("DELETE", base() + "/questions/" + first["id"].dump(), token).status, 200);
  // Put back before the question that is now first, as an undo does.
  Reply r = call("POST", base() + "/questions", token,
                 {{"before", review["questions"][1]["id"]},
                  {"numberLabel", first["numberLabel"]},
                  {"stem", "放回的题"},
                  {"answer", "B"},
                  {"passageId", first["passageId"]},
                  {"analysis", analysis},
                  {"note", "课上先讲"}});
  ASSERT_EQ(r.status, 200) << r.text;
  json qs = r.body["review"]["questions"];
  ASSERT_EQ(qs.size(), 3u);
  EXPECT_EQ(qs[0]["numberLabel"], first["numberLabel"]);
  EXPECT_EQ(qs[0]["analysis"], analysis);
  // Commentary sent along with a new question makes it count as written, although no AI run took
  // place here.
  EXPECT_TRUE(qs[0]["analyzedAt"].is_string());
  EXPECT_FALSE(qs[0].contains("editedAt"));  // the AI's commentary stays the AI's
  EXPECT_EQ(qs[0]["note"], "课上先讲");
  // The neighbour keeps its id and is second again, so the insert shifted it without replacing it.
  EXPECT_EQ(qs[1]["id"], review["questions"][1]["id"]);

  // The teacher's own commentary keeps her mark; a malformed one is refused and adds nothing.
  r = call("POST", base() + "/questions", token, {{"after", qs[0]["id"]}, {"analysis", analysis}, {"edited", true}});
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_TRUE(r.body["review"]["questions"][1]["editedAt"].is_string());
  struct Bad {
    json body;
    int status;
    std::string error;
  };
  // One case each for a neighbour given as text instead of a number, a neighbour that does not
  // exist, and commentary that is a string.
  for (const Bad& b : std::vector<Bad>{{{{"before", "first"}}, 400, "before 必须是题目的编号"},
                                       {{{"before", 999999}}, 404, "题目不存在"},
                                       {{{"analysis", "好题"}}, 400, "analysis 必须是对象"}}) {
    Reply bad = call("POST", base() + "/questions", token, b.body);
    EXPECT_EQ(bad.status, b.status) << b.body;
    EXPECT_EQ(bad.error(), b.error) << b.body;
  }
  // Three questions after the undo plus the one with the teacher's own commentary make four; a
  // refused insert that still added its question would make it five.
  EXPECT_EQ(get()["questions"].size(), 4u);
}

TEST_F(Edits, PassageTextMovesTheSpansAfterTheEditAndClearsTheOnesItCuts) {
  // "Tom  walked\nslowly home." with question 21 on "walked" (5..11).
  std::string url = base() + "/passages/" + std::to_string(passage_id(0));
  Reply r = call("PATCH", url, token, {{"content", "Young Tom  walked\nslowly home."}});
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_EQ(r.body["cleared"], json::array());
  const json q = r.body["review"]["questions"][0];
  // "Young " puts six characters before the span, so 5..11 becomes 11..17.
  EXPECT_EQ(q["sourceStart"], 11);
  EXPECT_EQ(q["sourceEnd"], 17);
  // An edit after the span leaves it; one inside it clears it and names the question.
  r = call("PATCH", url, token, {{"content", "Young Tom  walked\nslowly back home."}});
  // "back " goes in behind offset 17, so the span does not move.
  EXPECT_EQ(r.body["review"]["questions"][0]["sourceStart"], 11);
  r = call("PATCH", url, token, {{"content", "Young Tom  went\nslowly back home."}});
  // Replacing "walked" changes the marked text itself. The answer lists the question by its number
  // label, not by its id.
  EXPECT_EQ(r.body["cleared"], json::array({"21"}));
  EXPECT_TRUE(r.body["review"]["questions"][0]["sourceStart"].is_null());
  EXPECT_EQ(r.body["review"]["passages"][0]["content"], "Young Tom  went\nslowly back home.");
}

TEST_F(Edits, NotesAndClassResultsTravelInTheFileAndAnOldFileStillImports) {
  // 62.5 and 37.5 add up to exactly 100, the highest total allowed, and show that fractions come
  // through export and import unchanged.
  json stats = {{"choices", {{"A", 62.5}, {"B", 37.5}}}, {"students", 48}};
  ASSERT_EQ(call("PATCH", question(0), token, {{"note", "易错：fast"}, {"classStats", stats}}).status, 200);
  Reply file = call("GET", base() + "/export", token);
  EXPECT_EQ(file.body["version"], kReviewFileVersion);
  EXPECT_EQ(file.body["questions"][0]["note"], "易错：fast");
  EXPECT_EQ(file.body["questions"][0]["classStats"], stats);
  // The exported body is posted back as it came, so whatever export writes, import has to accept.
  Reply copy = call("POST", "/api/reviews/import", token, {{"file", file.body}});
  ASSERT_EQ(copy.status, 200) << copy.text;
  json again = call("GET", "/api/reviews/" + copy.body["id"].dump(), token).body["review"];
  EXPECT_EQ(again["questions"][0]["classStats"], stats);
  EXPECT_EQ(again["questions"][0]["note"], "易错：fast");

  // A version-1 file has none of these and imports as it always did; results that do not add
  // up in a file are dropped, the paper still goes in.
  json old = sample_review_file();
  ASSERT_EQ(old["version"], 1);
  // 180 % in total. The same kind of result sent in a PATCH is refused with 400, but in a file
  // only the result is left out and the import succeeds.
  old["questions"][1]["classStats"] = {{"choices", {{"A", 90}, {"B", 90}}}};
  Reply imported = call("POST", "/api/reviews/import", token, {{"file", old}});
  ASSERT_EQ(imported.status, 200) << imported.text;
  json q = call("GET", "/api/reviews/" + imported.body["id"].dump(), token).body["review"]["questions"][1];
  EXPECT_FALSE(q.contains("classStats"));
}

// Two edits of one review sent at once, 50 times over: each sets its own members, and both must be
// there afterwards, whichever the store wrote first.
TEST_F(Edits, ParallelEditsOfOneReviewBothLand) {
  const std::string passage = base() + "/passages/" + std::to_string(passage_id(0));
  // The opening grows with the round number, "Round 9: " being nine characters and "Round 10: "
  // ten, so the offset of "walked" changes between those rounds and a span left where it was would
  // no longer cover the word.
  auto text = [](int round) { return "Round " + std::to_string(round) + ": Tom  walked\nslowly home."; };
  // `first` and `second` send the two competing edits and `both_landed` judges a review read after
  // both. Each gets the round number and puts it into its values, so a value left over from an
  // earlier round cannot pass for the present one.
  struct Pair {
    const char* what;
    std::function<Reply(int)> first, second;
    std::function<bool(const json& review, int round)> both_landed;
  };
  const std::vector<Pair> pairs = {
      {"stem and note of one question",
       [&](int n) {
         return call("PATCH", question(1), token, {{"stem", "stem " + std::to_string(n)}});
       },
       [&](int n) {
         return call("PATCH", question(1), token, {{"note", "note " + std::to_string(n)}});
       },
       [](const json& r, int n) {
         const json& q = r["questions"][1];
         return q["stem"] == "stem " + std::to_string(n) && q.value("note", "") == "note " + std::to_string(n);
       }},
      {"stem and commentary of one question",
       [&](int n) {
         return call("PATCH", question(1), token, {{"stem", "stem " + std::to_string(n)}});
       },
       [&](int n) {
         return call("PATCH", question(1) + "/analysis", token,
                     {{"analysis", {{"reasoning", "r" + std::to_string(n)}}}});
       },
       [](const json& r, int n) {
         const json& q = r["questions"][1];
         return q["stem"] == "stem " + std::to_string(n) && q["analysis"].is_object() &&
                q["analysis"].value("reasoning", "") == "r" + std::to_string(n);
       }},
      {"passage text and the stem of a question marked in it",
       [&](int n) {
         return call("PATCH", passage, token, {{"content", text(n)}});
       },
       [&](int n) {
         return call("PATCH", question(0), token, {{"stem", "stem " + std::to_string(n)}});
       },
       [&](const json& r, int n) {
         const json& q = r["questions"][0];
         const std::string content = r["passages"][0]["content"];
         // The number check comes before the conversions below: a cleared span is null, and
         // converting null to a number throws instead of counting as a lost edit.
         if (content != text(n) || q["stem"] != "stem " + std::to_string(n) || !q["sourceStart"].is_number())
           return false;
         // substr counts bytes. The offsets can be used directly because this passage is plain
         // ASCII, with one byte per character.
         std::size_t start = q["sourceStart"], end = q["sourceEnd"];
         return content.substr(start, end - start) == "walked";  // the span moved with its word
       }},
      {"title and a question's stem",
       [&](int n) {
         return call("PATCH", base(), token, {{"title", "讲评 " + std::to_string(n)}});
       },
       [&](int n) {
         return call("PATCH", question(2), token, {{"stem", "stem " + std::to_string(n)}});
       },
       [](const json& r, int n) {
         return r["title"] == "讲评 " + std::to_string(n) && r["questions"][2]["stem"] == "stem " + std::to_string(n);
       }},
  };
  for (const auto& pair : pairs) {
    int lost = 0;
    for (int round = 0; round < 50; ++round) {
      // Holds both threads until the second arrives, so that their requests overlap. A latch
      // cannot be reset, so each round makes its own.
      std::latch go(2);
      Reply a, b;
      std::thread first([&] {
        go.arrive_and_wait();
        a = pair.first(round);
      });
      std::thread second([&] {
        go.arrive_and_wait();
        b = pair.second(round);
      });
      // Each reply is written by one thread alone and read only after both joins, so neither needs
      // a lock.
      first.join();
      second.join();
      ASSERT_EQ(a.status, 200) << pair.what << ": " << a.text;
      ASSERT_EQ(b.status, 200) << pair.what << ": " << b.text;
      // Counted rather than asserted, so that all 50 rounds run and the message tells how often an
      // edit went missing.
      if (!pair.both_landed(get(), round)) ++lost;
    }
    EXPECT_EQ(lost, 0) << pair.what << ": one edit lost in " << lost << " of 50 pairs";
  }

  // Two edits sent with the same version: one lands, the other is told the review moved on.
  for (int round = 0; round < 20; ++round) {
    // Read once and sent by both threads, so whichever edit is stored first makes the other one's
    // version stale.
    const json version = get()["version"];
    std::latch go(2);
    Reply a, b;
    std::thread first([&] {
      go.arrive_and_wait();
      a = call("PATCH", question(1), token, {{"stem", "a"}, {"version", version}});
    });
    std::thread second([&] {
      go.arrive_and_wait();
      b = call("PATCH", question(1), token, {{"note", "b"}, {"version", version}});
    });
    first.join();
    second.join();
    // As a set, the statuses match in either order, while two equal ones collapse to a single
    // element and fail: {200} if both were accepted, {409} if both were refused.
    ASSERT_EQ(std::set<int>({a.status, b.status}), std::set<int>({200, 409})) << a.text << " / " << b.text;
    const json q = get()["questions"][1];
    // Checks both directions: the accepted edit must be there, and the refused one must have left
    // nothing behind. This works because "a" and "b" are never present before the round's edits.
    EXPECT_EQ(q["stem"] == "a", a.status == 200);
    EXPECT_EQ(q.value("note", "") == "b", b.status == 200);
    // Ready for the next round: neither member set.
    ASSERT_EQ(call("PATCH", question(1), token, {{"stem", ""}, {"note", ""}}).status, 200);
  }
}

// Ten thousand notes sent to one review at once, half of them naming the version their sender
// last saw: each is kept (its own new version) or refused with 409 or 503, and none is lost.
TEST_F(Edits, TenThousandNotesAtOnceAreEachKeptOrRefused) {
  const std::int64_t v0 = review["version"];
  const std::string path = question(0);
  // 16 clients with 625 notes each make the ten thousand.
  constexpr int kClients = 16, kEach = 625;
  std::mutex mu;
  std::vector<std::int64_t> kept;
  std::map<int, int> statuses;
  std::vector<std::thread> ts;
  for (int c = 0; c < kClients; ++c) {
    ts.emplace_back([&, c] {
      Client client("127.0.0.1", port);
      // A request may have to wait behind those of 15 other clients; if it timed out it would be
      // counted as status 0 and fail the test.
      client.set_read_timeout(30, 0);
      Headers auth = {{"Authorization", "Bearer " + token}};
      // Private to each client and moved on only by its own 200 answers, so it can fall behind
      // what the others have written.
      std::int64_t seen = v0;
      for (int i = 0; i < kEach; ++i) {
        json body = {{"note", "第 " + std::to_string(c * kEach + i) + " 次"}};
        // Clients with an odd number send the version and can be refused with 409; the even ones
        // leave it out and so make no claim about what they saw.
        if (c % 2) body["version"] = seen;
        auto r = client.Patch(path, auth, body.dump(), "application/json");
        std::lock_guard<std::mutex> lock(mu);
        // 0 stands for a request that got no answer, which is not among the statuses accepted
        // below.
        ++statuses[r ? r->status : 0];
        if (!r || r->status != 200) continue;
        json answer = json::parse(r->body);
        seen = answer["version"];
        kept.push_back(seen);
      }
    });
  }
  for (auto& t : ts) t.join();
  for (const auto& [status, n] : statuses) {
    EXPECT_TRUE(status == 200 || status == 409 || status == 503) << n << " answers " << status;
  }
  std::set<std::int64_t> distinct(kept.begin(), kept.end());
  // Each accepted note must have raised the version by itself; a duplicate would mean that two
  // were stored on top of the same state.
  EXPECT_EQ(distinct.size(), kept.size()) << "two acknowledged notes share one version";
  // Has to stop the test here, since the last check dereferences rbegin, which is not valid on an
  // empty set.
  ASSERT_FALSE(kept.empty());
  const std::int64_t now = get()["version"];
  EXPECT_GE(now, v0 + static_cast<std::int64_t>(kept.size())) << "an acknowledged note was lost";
  // A note answered with 503 may still have been stored, so each allows one more version, while a
  // 409 allows none. From version 1 with 9000 kept and three 503 answers, the result must lie
  // between 9001 and 9004.
  EXPECT_LE(now, v0 + static_cast<std::int64_t>(kept.size()) + statuses[503]);
  // The version read at the end may not be older than the newest one a client was told.
  EXPECT_GE(now, *distinct.rbegin());
}

}  // namespace
}  // namespace velmora::svc_test
