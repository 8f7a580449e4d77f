// What the split route hands out, the apply route takes back unchanged: a paper is either refused
// by the split with its limit named, or its draft goes into the review as the panel sends it.
#include <fstream>
#include <sstream>

#include "service_fixture.h"
#include "textfmt.h"

namespace velmora::svc_test {
namespace {

class SplitThenApply : public ServiceTest {};

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(VELMORA_SPLIT_FIXTURES) + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A reading passage of about `chars` characters in paragraphs, then two questions on it.
std::string long_reading(std::size_t chars) {
  std::string text = "第二部分 阅读（共两节，满分50分）\n第一节（共15小题；每小题2.5分，满分37.5分）\n\nA\n\n";
  const char* sentences[] = {"The village library opened its doors early every Saturday morning. ",
                             "Children carried baskets of borrowed books along the river path. ",
                             "Their teacher, Mrs. Lin, believed that reading aloud built courage. ",
                             "Each week a different pupil chose the story for the whole class. "};
  std::size_t para = 0;
  while (text.size() < chars) {
    for (int i = 0; i < 6; ++i) text += sentences[(para + i) % 4];
    text += "(" + std::to_string(++para) + ")\n";
  }
  text +=
      "\n21. Why did Mrs. Lin ask pupils to read aloud?\nA. To save time.\nB. To build courage.\n"
      "C. To win a prize.\nD. To please parents.\n"
      "22. What did the children carry?\nA. Baskets of books.\nB. Fishing rods.\nC. Bread.\nD. Flowers.\n";
  return text;
}

// A short reading passage and then `n` questions on it, each with four options.
std::string many_questions(int n) {
  std::string text =
      "第二部分 阅读（共两节，满分50分）\n第一节\n\nA\n\n"
      "The village library opened its doors early every Saturday morning.\n\n";
  for (int i = 21; i < 21 + n; ++i) {
    text += std::to_string(i) +
            ". What did the library do?\nA. It opened early.\nB. It closed.\nC. It moved.\nD. It burned.\n";
  }
  return text;
}

TEST_F(SplitThenApply, ADraftTheSplitGivesIsSavedOrTheSplitNamesItsLimit) {
  std::string token = sign_in("t@school.test");
  struct Case {
    const char* what;
    std::string paper;
    int split_status;
    std::string split_error;          // when the split refuses
    std::size_t longest_passage = 0;  // at least this many UTF-16 units in one passage
  };
  std::string longest;
  const std::string paper = fixture("national_full.txt");
  while (utf16_length(longest) + utf16_length(paper) + 1 <= 500000) longest += paper + "\n";
  const std::vector<Case> cases = {
      {"a reading passage of 40,000 characters", long_reading(40000), 200, "", 40000},
      {"a reading passage of 400,000 characters", long_reading(400000), 200, "", 400000},
      {"the national paper", paper, 200, ""},
      {"a paper of 250 questions", many_questions(250), 413,
       "切分结果超出可保存的上限（讲评内容过多：最多 40 篇原文、200 道题），请分段切分"},
      {"a whole paper repeated up to the split's limit", longest, 413,
       "切分结果超出可保存的上限（讲评内容过多：最多 40 篇原文、200 道题），请分段切分"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::int64_t id = create_review(token);
    std::string base = "/api/reviews/" + std::to_string(id);
    Reply before = call("GET", base, token);
    Reply split = call("POST", base + "/split", token, {{"text", c.paper}});
    ASSERT_EQ(split.status, c.split_status) << split.text.substr(0, 300);
    if (c.split_status != 200) {
      EXPECT_EQ(split.error(), c.split_error);
      EXPECT_EQ(call("GET", base, token).body, before.body);
      continue;
    }
    // The body the import panel sends: the draft's lists exactly as received.
    const json& d = split.body["draft"];
    ASSERT_FALSE(d["questions"].empty());
    Reply apply = call("POST", base + "/apply", token, {{"passages", d["passages"]}, {"questions", d["questions"]}});
    ASSERT_EQ(apply.status, 200) << apply.text.substr(0, 300);
    std::size_t longest_passage = 0;
    for (const auto& p : d["passages"])
      longest_passage = std::max(longest_passage, utf16_length(p["content"].get<std::string>()));
    EXPECT_GE(longest_passage, c.longest_passage);
    const json& r = apply.body["review"];
    ASSERT_EQ(r["passages"].size(), d["passages"].size());
    ASSERT_EQ(r["questions"].size(), d["questions"].size());
    for (std::size_t i = 0; i < d["passages"].size(); ++i)
      EXPECT_EQ(r["passages"][i]["content"], d["passages"][i]["content"]) << i;
    EXPECT_EQ(call("GET", base, token).body["review"], r);
  }
}

}  // namespace
}  // namespace velmora::svc_test
