// The teacher's pen strokes on a question: saved whole, read back with the review, exported and
// imported with it, never in a share; what is not a stroke of ours is refused or left behind.
#include "ink.h"
#include "service_fixture.h"

namespace velmora::svc_test {
namespace {

json stroke(const char* box = "passage", int at = 5) {
  return {{"tool", "pen"},
          {"color", "red"},
          {"box", box},
          {"at", at},
          {"x", 12},
          {"y", -40},
          {"points", json::array({0, 0, 30, 4, 61, 9})},
          {"pressure", json::array({40, 55, 70})}};
}

json strokes(std::size_t n, std::size_t points = 1) {
  json s = stroke();
  s.erase("pressure");
  s["points"] = json::array();
  for (std::size_t i = 0; i < points; ++i) s["points"].push_back(static_cast<int>(i)), s["points"].push_back(0);
  return json::array_t(n, s);
}

class Ink : public ImportedReviewTest {
 protected:
  Reply put(int i, const json& ink) { return call("PUT", question(i) + "/ink", token, {{"ink", ink}}); }
};

TEST_F(Ink, StrokesStayWithTheQuestionAndTravelInItsFileButNotInAShare) {
  json two = json::array({stroke(), stroke("o1", 3)});
  Reply r = put(0, two);
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_EQ(r.body["previous"], review["version"]);
  EXPECT_EQ(r.body["strokes"], 2);
  // The version it answers is the review's: an edit sent with it is not taken for a stale copy.
  Reply note = call("PATCH", question(0), token, {{"note", "先画关键词"}, {"version", r.body["version"]}});
  ASSERT_EQ(note.status, 200) << note.text;
  EXPECT_EQ(note.body["question"]["ink"], two);  // the note left the strokes alone
  EXPECT_EQ(get()["questions"][0]["ink"], two);
  EXPECT_FALSE(get()["questions"][1].contains("ink"));

  Reply file = call("GET", base() + "/export", token);
  ASSERT_EQ(file.status, 200);
  EXPECT_EQ(file.body["questions"][0]["ink"], two);
  Reply copy = call("POST", "/api/reviews/import", token, {{"file", file.body}});
  ASSERT_EQ(copy.status, 200) << copy.text;
  EXPECT_EQ(call("GET", "/api/reviews/" + copy.body["id"].dump(), token).body["review"]["questions"][0]["ink"], two);

  // A link that carries the teacher's notes still leaves her strokes at home.
  Reply link = call("POST", base() + "/share", token, {{"includeClass", true}});
  std::string url = link.body["url"];
  Reply shared = call("GET", "/api/share/" + url.substr(url.rfind('/') + 1));
  ASSERT_EQ(shared.status, 200);
  EXPECT_EQ(shared.body["file"]["questions"][0]["note"], "先画关键词");
  EXPECT_FALSE(shared.body["file"]["questions"][0].contains("ink")) << shared.text;

  // "清除": no strokes, no member.
  r = put(0, json::array());
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_FALSE(get()["questions"][0].contains("ink"));
}

TEST_F(Ink, StrokesThatCannotBeKeptAreRefusedAndChangeNothing) {
  ASSERT_EQ(put(0, json::array({stroke()})).status, 200);
  auto with = [](const char* member, json value) {
    json s = stroke();
    if (value.is_discarded())
      s.erase(member);
    else
      s[member] = std::move(value);
    return json::array({stroke(), s});
  };
  struct Case {
    const char* what;
    json ink;
    int status;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no list", "笔", 400, "笔迹必须是一笔一项的列表"},
      {"a tool of another program", with("tool", "laser"), 400, "第 2 笔不是可以保存的笔迹"},
      {"a colour outside the three and the marker's", with("color", "#ff00ff"), 400, "第 2 笔不是可以保存的笔迹"},
      {"half a point", with("points", json::array({0, 0, 3})), 400, "第 2 笔不是可以保存的笔迹"},
      {"no points", with("points", json::array()), 400, "第 2 笔不是可以保存的笔迹"},
      {"a point that is no number", with("points", json::array({0, "1"})), 400, "第 2 笔不是可以保存的笔迹"},
      {"pressure for other points", with("pressure", json::array({1})), 400, "第 2 笔不是可以保存的笔迹"},
      {"an anchor off any text", with("at", -2), 400, "第 2 笔不是可以保存的笔迹"},
      {"a box that is no name", with("box", "<script>"), 400, "第 2 笔不是可以保存的笔迹"},
      {"no anchor", with("at", json(json::value_t::discarded)), 400, "第 2 笔不是可以保存的笔迹"},
      {"one stroke over the point cap", strokes(1, kMaxStrokePoints + 1), 400, "第 1 笔不是可以保存的笔迹"},
      {"a stroke past the count cap", strokes(kMaxStrokes + 1), 413, "一道题最多保存 10000 笔笔迹，请先清除一些再画"},
      {"points past the question's cap", strokes(kMaxInkPoints / kMaxStrokePoints + 1, kMaxStrokePoints), 413,
       "一道题的笔迹最多 200000 个点，请先清除一些再画"},
  };
  std::string before = database_text();
  for (const auto& c : cases) {
    Reply r = put(0, c.ink);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.text.substr(0, 200);
    EXPECT_EQ(r.error(), c.error) << c.what;
  }
  EXPECT_EQ(call("PUT", question(0) + "/ink", token, {{"strokes", json::array()}}).error(), "缺少 ink");
  EXPECT_EQ(database_text(), before);
  // The cap itself is kept.
  Reply full = put(1, strokes(kMaxStrokes));
  ASSERT_EQ(full.status, 200) << full.text.substr(0, 200);
  EXPECT_EQ(get()["questions"][1]["ink"].size(), kMaxStrokes);
}

TEST_F(Ink, AQuestionPutBackByAnUndoBringsItsStrokes) {
  const json first = review["questions"][0];
  ASSERT_EQ(call("DELETE", question(0), token).status, 200);
  json body = {{"before", review["questions"][1]["id"]},
               {"numberLabel", first["numberLabel"]},
               {"ink", json::array({stroke()})}};
  json bad = body;
  bad["ink"] = json::array({"M0 0"});
  Reply refused = call("POST", base() + "/questions", token, bad);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.error(), "第 1 笔不是可以保存的笔迹");
  EXPECT_EQ(get()["questions"].size(), 2u);
  Reply r = call("POST", base() + "/questions", token, body);
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_EQ(r.body["review"]["questions"][0]["ink"], json::array({stroke()}));
}

TEST_F(Ink, StrokesOnThePassageFollowTheirWordsWhenItsTextIsEdited) {
  // "Tom  walked\nslowly home." loses its second space (at 4).
  json ink = json::array(
      {stroke("passage", 0), stroke("passage", 4), stroke("passage", 6), stroke("passage", 13), stroke("o1", 13)});
  ASSERT_EQ(put(0, ink).status, 200);
  Reply r = call("PATCH", base() + "/passages/" + review["passages"][0]["id"].dump(), token,
                 {{"content", "Tom walked\nslowly home."}});
  ASSERT_EQ(r.status, 200) << r.text;
  const json got = get();
  std::vector<std::int64_t> at;
  for (const json& s : got["questions"][0]["ink"]) at.push_back(s["at"]);
  // Before the change: kept; on the space taken out: where the change was; after it: one back
  // with its words (the "a" of walked, the "l" of slowly); a stroke on an option is not the passage's.
  EXPECT_EQ(at, (std::vector<std::int64_t>{0, 4, 5, 12, 13}));
}

TEST_F(Ink, AnImportedFileKeepsItsPaperWhenItsStrokesAreNotOurs) {
  json file = sample_review_file();
  json odd = stroke();
  odd["tool"] = "lasso";
  file["questions"][0]["ink"] =
      json::array({stroke(), odd, "a line", {{"points", json::array({1, 2})}}, stroke("stem", 0)});
  file["questions"][1]["ink"] = {{"format", "another-whiteboard"}, {"paths", json::array()}};
  Reply r = call("POST", "/api/reviews/import", token, {{"file", file}});
  ASSERT_EQ(r.status, 200) << r.text;
  json got = call("GET", "/api/reviews/" + r.body["id"].dump(), token).body["review"];
  EXPECT_EQ(got["questions"][0]["ink"], json::array({stroke(), stroke("stem", 0)}));
  EXPECT_FALSE(got["questions"][1].contains("ink"));
  EXPECT_EQ(got["questions"].size(), 3u);
  EXPECT_EQ(got["questions"][0]["analysis"]["reasoning"], "语境");

  // Past the cap the file is refused whole, with where, rather than losing strokes unsaid.
  file["questions"][1]["ink"] = strokes(kMaxStrokes + 1);
  r = call("POST", "/api/reviews/import", token, {{"file", file}});
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(r.error(), "第 2 道题：一道题最多保存 10000 笔笔迹");
}

}  // namespace
}  // namespace velmora::svc_test
