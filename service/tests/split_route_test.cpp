// POST "/api/reviews/{id}/split" through the real service: only the owner splits, bad bodies
// get a Chinese 4xx, and splitting stores nothing.
#include <fstream>
#include <sstream>

#include "service_fixture.h"
#include "textfmt.h"

namespace velmora::svc_test {
namespace {

// Drives the split route with accounts, reviews and requests made through the ServiceTest helpers.
// A test signs in, creates a review and builds the path from its id, because a review addresses
// the route although the text comes in the body. Where nothing may be stored, the review is
// fetched with GET before and after the splits and the two bodies are compared whole. Bodies that
// are valid JSON objects go through call(); the bad ones go through send(), which takes the raw
// string.
class SplitRoute : public ServiceTest {};

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string, not an error, so it only shows in what the service answers.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(VELMORA_SPLIT_FIXTURES) + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Looks for a UTF-8 lead byte from E4 to E9, which opens the three-byte characters U+4000 to
// U+9FFF: "试" is E8 AF 95 and matches on its first byte. Continuation bytes stop at BF, so they
// cannot match. The loop variable must be unsigned, since a signed char would be negative here and
// fail both comparisons.
bool has_chinese(const std::string& s) {
  for (unsigned char c : s) {
    if (c >= 0xE4 && c <= 0xE9) return true;
  }
  return false;
}

TEST_F(SplitRoute, OwnerGetsADraftAndNothingIsStored) {
  std::string token = sign_in("t@school.test");
  std::int64_t id = create_review(token);
  std::string path = "/api/reviews/" + std::to_string(id) + "/split";
  Reply before = call("GET", "/api/reviews/" + std::to_string(id), token);

  Reply r = call("POST", path, token, {{"text", "\n\n" + fixture("national_full.txt") + "\n  \n"}});
  ASSERT_EQ(r.status, 200) << r.text;
  // Refers into r.body, so it must not be used once r is assigned again below; the second split
  // reads r.body afresh.
  const json& d = r.body["draft"];
  ASSERT_EQ(d["passages"].size(), 7u);
  EXPECT_EQ(d["passages"][0]["id"], "p1");
  EXPECT_EQ(d["passages"][0]["label"], "阅读 A");
  EXPECT_EQ(d["passages"][0]["type"], "reading");
  ASSERT_EQ(d["questions"].size(), 45u);
  // The listening part, 1 to 20, is skipped, so index 0 holds question 21 and index 20 holds 21 +
  // 20 = 41.
  const json& q41 = d["questions"][20];
  EXPECT_EQ(q41["numberLabel"], "41");
  EXPECT_EQ(q41["type"], "cloze");
  EXPECT_EQ(q41["stem"], "");
  EXPECT_EQ(q41["options"][1], json({{"label", "B"}, {"text", "impossible"}}));
  EXPECT_EQ(q41["answer"], "B");
  EXPECT_EQ(q41["passageId"], "p6");
  EXPECT_TRUE(q41["sourceStart"].is_number_integer());
  EXPECT_TRUE(d["questions"][0]["sourceStart"].is_number_integer());  // a reading stem naming no paragraph too
  EXPECT_TRUE(d["notes"].get<std::string>().find("已跳过听力（第 1–20 题）。") != std::string::npos);

  // The type only decides what the text leaves open; a cloze stays a cloze.
  r = call("POST", path, token, {{"text", fixture("national_full.txt")}, {"type", "grammar"}});
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_EQ(r.body["draft"]["questions"][20]["type"], "cloze");

  Reply after = call("GET", "/api/reviews/" + std::to_string(id), token);
  EXPECT_EQ(after.body, before.body);
}

// Another teacher's review and an id that does not exist get the same status and message, so the
// answer does not tell whether a review exists. Only a call without a token gets 401.
TEST_F(SplitRoute, OnlyTheOwnerMaySplit) {
  std::string owner = sign_in("owner@school.test");
  std::string other = sign_in("other@school.test");
  std::int64_t id = create_review(owner);
  std::string path = "/api/reviews/" + std::to_string(id) + "/split";
  json body = {{"text", fixture("national_full.txt")}};
  Reply r = call("POST", path, other, body);
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.error(), "讲评不存在或无权访问");
  r = call("POST", path, "", body);
  EXPECT_EQ(r.status, 401);
  r = call("POST", "/api/reviews/987654/split", owner, body);
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.error(), "讲评不存在或无权访问");
}

TEST_F(SplitRoute, BadBodiesGetAChineseErrorAndStoreNothing) {
  std::string token = sign_in("t@school.test");
  std::int64_t id = create_review(token);
  std::string path = "/api/reviews/" + std::to_string(id) + "/split";
  Reply before = call("GET", "/api/reviews/" + std::to_string(id), token);
  std::string big(500001, 'a');
  struct Case {
    const char* what;
    std::string raw;
    int status;
    std::string error;  // empty: any Chinese message
  };
  // Raw strings let a row break the JSON or the UTF-8 itself: C3 opens a two-byte character and 28
  // cannot continue it. The nine-character row is 27 bytes long, so counting bytes would let it
  // through.
  std::vector<Case> cases = {
      {"no text", R"({"type":"cloze"})", 400, ""},
      {"text not a string", R"({"text":["A passage of text"]})", 400, ""},
      {"empty text", R"({"text":""})", 400, "请先提供试卷内容（至少 10 个字符）"},
      {"nine characters after trimming", R"({"text":"  \n 试卷内容只有九个字 \n "})", 400,
       "请先提供试卷内容（至少 10 个字符）"},
      {"unknown type", R"({"text":"21. What is it? A. x B. y C. z D. w","type":"essay"})", 400,
       "优先题型只能是 cloze、reading、seven_five 或 grammar"},
      {"type in another case", R"({"text":"21. What is it? A. x B. y C. z D. w","type":"Cloze"})", 400,
       "优先题型只能是 cloze、reading、seven_five 或 grammar"},
      {"type not a string", R"({"text":"21. What is it? A. x B. y C. z D. w","type":3})", 400, ""},
      {"over 500000 characters", json({{"text", big}}).dump(), 413, "试卷文字太长：最多 500000 个字符，请分段切分"},
      {"malformed UTF-8", "{\"text\":\"\xC3\x28 twenty-one characters\"}", 400, ""},
      {"not JSON", "text=hello", 400, ""},
  };
  for (const auto& c : cases) {
    Reply r = send("POST", path, token, c.raw);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.text;
    EXPECT_TRUE(has_chinese(r.error())) << c.what << ": " << r.text;
    if (!c.error.empty()) {
      EXPECT_EQ(r.error(), c.error) << c.what;
    }
  }
  Reply after = call("GET", "/api/reviews/" + std::to_string(id), token);
  EXPECT_EQ(after.body, before.body);
}

// Both limits are inclusive: these lengths pass, while nine and 500001 are refused in the test
// above. The short text is 2 × 2 + 6 = 10 units once its spaces are trimmed, but just eight code
// points.
TEST_F(SplitRoute, TextsAtTheLimitsAreSplit) {
  std::string token = sign_in("t@school.test");
  std::int64_t id = create_review(token);
  std::string path = "/api/reviews/" + std::to_string(id) + "/split";
  // Ten characters, counted in UTF-16 code units ("𝐀" is two).
  Reply r = call("POST", path, token, {{"text", "  𝐀𝐀一二三四五六  "}});
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_TRUE(r.body["draft"]["questions"].empty());
  EXPECT_FALSE(r.body["draft"]["notes"].get<std::string>().empty());
  // Exactly the limit: a whole paper and then page after page of prose.
  std::string text = fixture("national_full.txt") + "\n";
  // One round adds 30 × 33 + 1 = 991 units, less than the 1000 kept free, so the loop cannot pass
  // the limit; single letters then fill the rest exactly.
  while (utf16_length(text) + 1000 < 500000) {
    for (int i = 0; i < 30; ++i) text += "The river ran past the old mill. ";
    text += "\n";
  }
  while (utf16_length(text) < 500000) text += "x";
  ASSERT_EQ(utf16_length(text), 500000u);
  r = call("POST", path, token, {{"text", text}});
  ASSERT_EQ(r.status, 200) << r.text.substr(0, 300);
  EXPECT_FALSE(r.body["draft"]["questions"].empty());
}

}  // namespace
}  // namespace velmora::svc_test
