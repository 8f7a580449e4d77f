// Which drafts must be seen before they are saved: a split that lost questions or answers says
// so in `held` (and in the answer's "check"), a clean one and one that only skipped kinds we do
// not teach from (listening, writing) does not.
#include <gtest/gtest.h>

#include "split/split.h"

namespace velmora::split {
namespace {

const char* kSevenFive =
    "Dealing with Stress Before Exams\n\n"
    "Almost every student feels nervous before an important exam. A little stress can even help you work harder. "
    "(1) Here are some ways to keep it under control.\n"
    "Plan your time. Make a timetable that shows what you will review each day. (2) Knowing that you have a plan "
    "will make you feel calmer.\n"
    "Look after your body. (3) Try to go to bed at the same time every night and take a walk every day.\n"
    "Talk to someone. If you feel worried, don't keep it to yourself. (4) Often, saying your worries out loud "
    "makes them seem smaller.\n"
    "Keep things in perspective. One exam will not decide your whole future. (5) Whatever the result, you can "
    "learn from it.\n"
    "A. Your parents, teachers or friends may have good advice.   B. But too much stress can make it hard to think.\n"
    "C. Remember that you have done your best.   D. Exams are becoming more and more difficult.\n"
    "E. Lack of sleep and poor food make stress worse.   F. Leave some free time for rest as well.\n"
    "G. Many students prefer to study at night.\n";

struct Case {
  const char* name;
  std::string paper;
  bool held;
  int left_out;
};

TEST(SplitCheck, LossHoldsTheDraftAndACleanSplitDoesNot) {
  const std::string key = "【答案】\n1.B 2.F 3.E 4.A 5.C\n";
  const std::string listening =
      "第一部分 听力（共两节，满分30分）\n1. What does the man want to do?\nA. Go home. B. Eat out. C. Sleep.\n";
  const std::string writing = "第四部分 写作\n假定你是李华，给外国朋友Chris写一封信，介绍你的学校。\n";
  const Case cases[] = {
      {"clean", std::string(kSevenFive) + key, false, 0},
      {"listening and writing skipped", listening + "第二部分 阅读\n" + kSevenFive + writing + key, false, 0},
      {"no key at all", kSevenFive, true, 0},
      {"a key without one answer", std::string(kSevenFive) + "【答案】\n1.B 2.F 3.E 4.A\n", true, 0},
      {"a key for questions the paper lacks", std::string(kSevenFive) + "【答案】\n1.B 2.F 3.E 4.A 5.C 6.D 7.G\n", true,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Draft d = split_paper(c.paper);
    ASSERT_FALSE(d.questions.empty());
    std::string all;
    for (const auto& n : d.notes) all += n + "\n";
    EXPECT_EQ(!d.held.empty(), c.held) << all;
    EXPECT_EQ(d.left_out, c.left_out);
    for (const auto& h : d.held) EXPECT_NE(std::find(d.notes.begin(), d.notes.end(), h), d.notes.end()) << h;
    nlohmann::json j = draft_json(d);
    EXPECT_EQ(j.contains("check"), c.held);
    if (c.held) {
      EXPECT_EQ(j["check"]["leftOut"], c.left_out);
      EXPECT_EQ(j["check"]["notes"].size(), d.held.size());
    }
  }
}

TEST(SplitCheck, NumbersNoSectionTookAreCountedAsLeftOut) {
  // Question 3's blank is gone; the key still names it.
  std::string paper = kSevenFive;
  paper.replace(paper.find("(3) "), 4, "");
  Draft d = split_paper(paper + "【答案】\n1.B 2.F 3.E 4.A 5.C\n");
  std::string all;
  for (const auto& n : d.notes) all += n + "\n";
  ASSERT_FALSE(d.held.empty()) << all;
  // Every number of 1–5 is a question or is counted as left out, once.
  EXPECT_EQ(d.left_out + static_cast<int>(d.questions.size()), 5) << all;
}

}  // namespace
}  // namespace velmora::split
