// Which kind a section is: its heading and instruction first, then its text; the teacher's
// preferred kind only where the text leaves the choice open.
#include <gtest/gtest.h>

#include "split/split.h"

namespace velmora::split {
namespace {

// Five blanks with neither hint words nor options, so the text itself does not choose between
// grammar, cloze and seven-choose-five.
const char* kBareBlanks =
    "Moving to a new school can be hard. __1__ Join a club or a team. __2__ Be the first to say hello. __3__\n"
    "Ask questions about your classmates' hobbies. __4__ Finally, be patient. __5__\n";
const char* kBareQuestions =
    "1. What is the main idea of the passage?\nA. Sport.  B. Music.  C. Food.  D. Travel.\n"
    "2. Which of the following is true?\nA. Tom is ten.  B. Tom is tall.  C. Tom is sad.  D. Tom is out.\n";
// Each number has four options of its own, which is what makes this a cloze.
const char* kCloze =
    "I __1__ to school every day. My teacher is very __2__ and kind. We __3__ English together.\n"
    "1. A. go B. goes C. went D. going\n2. A. strict B. lazy C. rude D. nice\n3. A. learn B. learns C. learned D. "
    "learning\n";
// A word in brackets follows each blank, and that outweighs a preference for another kind.
const char* kHinted =
    "The museum __1__ (build) in 1990. It is one of __2__ (old) buildings in the town, and __3__ (visit) by many.\n";
// One list from A to G serves all the blanks, instead of a set of options for each number.
const char* kSevenFive =
    "Tips for Sleep\nSleep matters. __1__ Go to bed early. __2__ Turn off your phone. __3__\n"
    "A. It helps you learn.  B. Screens keep you awake.  C. Keep the same time.\n"
    "D. Eat well.  E. Read a book instead.  F. Drink less coffee.  G. Exercise daily.\n";

// The preference decides in three rows. In the other rows that have one, the heading, the options
// of each blank, the hint words or the shared list has already settled the kind.
TEST(SplitKind, ThePreferredKindDecidesOnlyWhatTheTextLeavesOpen) {
  struct Case {
    const char* what;
    std::string text;
    std::optional<Kind> preferred;
    // One entry for each expected question, in order; empty means that no question comes out and
    // the section is only reported in a note.
    std::vector<Kind> kinds;
    std::string note;  // a note that must be there ("" for none in particular)
    bool by_preference;
  };
  // kBareBlanks shows the order of the rules: alone it is read as grammar, with a preference it
  // takes the chosen kind, and under 完形填空 it is a cloze even if grammar is preferred. A heading
  // can still lose to the text: kCloze under 阅读理解 stays a cloze.
  const std::vector<Case> cases = {
      {"bare blanks read as grammar", kBareBlanks, std::nullopt, std::vector<Kind>(5, Kind::Grammar),
       "语法填空识别出 5 道题（通常为 10 道），请核对。", false},
      {"bare blanks as the chosen seven-choose-five", kBareBlanks, Kind::SevenFive,
       std::vector<Kind>(5, Kind::SevenFive), "七选五没有找到选项 A–G。", true},
      {"bare blanks as the chosen cloze", kBareBlanks, Kind::Cloze, std::vector<Kind>(5, Kind::Cloze),
       "第 1–5 题：没有找到选项。", true},
      {"questions without a passage stay unplaced",
       kBareQuestions,
       std::nullopt,
       {},
       "有一部分无法判断题型，已跳过（第 1–2 题），开头是“1. What is the main idea of th…”。",
       false},
      {"questions without a passage as the chosen reading",
       kBareQuestions,
       Kind::Reading,
       {Kind::Reading, Kind::Reading},
       "第 1 题没有找到所属的文章。",
       true},
      {"a cloze stays a cloze", kCloze, Kind::Grammar, std::vector<Kind>(3, Kind::Cloze), "", false},
      {"a cloze under a reading heading", std::string("阅读理解\n") + kCloze, std::nullopt,
       std::vector<Kind>(3, Kind::Cloze), "", false},
      {"hints make it grammar", kHinted, Kind::SevenFive, std::vector<Kind>(3, Kind::Grammar), "", false},
      {"a shared option list makes it seven-choose-five", kSevenFive, Kind::Cloze,
       std::vector<Kind>(3, Kind::SevenFive), "", false},
      {"a title over a section without its own heading", std::string("2026年高一英语期中考试\n") + kCloze, std::nullopt,
       std::vector<Kind>(3, Kind::Cloze), "", false},
      {"items that fit no grammar question are named",
       std::string("语法填空\n") + kHinted + "4. What is the main idea?\nA. Sport. B. Music. C. Food. D. Travel.\n",
       std::nullopt, std::vector<Kind>(3, Kind::Grammar), "第 4 题不像语法填空的题目，未能识别，请核对原文。", false},
      {"a named heading wins over a preference", std::string("完形填空\n") + kBareBlanks, Kind::Grammar,
       std::vector<Kind>(5, Kind::Cloze), "第 1–5 题：没有找到选项。", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Draft d = split_paper(c.text, c.preferred);
    std::vector<Kind> kinds;
    for (const auto& q : d.questions) kinds.push_back(q.kind);
    EXPECT_EQ(kinds, c.kinds);
    std::string notes;
    for (const auto& n : d.notes) notes += n + "\n";
    if (!c.note.empty()) {
      EXPECT_NE(notes.find(c.note), std::string::npos) << notes;
    }
    // Tested in both directions: the phrase must appear when the preference decided, and must be
    // missing when one was given but not needed, as for kCloze with Kind::Grammar.
    EXPECT_EQ(notes.find("已按所选的") != std::string::npos, c.by_preference) << notes;
  }
}

// One heading covers both sections, so the boundary has to be found in the text, between the
// options of question 22 and the title Tips for Sleep.
TEST(SplitKind, ReadingThenSevenFiveUnderOneHeadingAreTwoPassages) {
  std::string text =
      std::string("第二部分 阅读理解\n") +
      "Tom lives in a small town by the sea. Every morning he walks his dog along the beach.\n"
      "21. Where does Tom live?\nA. In a city. B. By the sea. C. On a farm. D. In the hills.\n"
      "22. What does Tom do every morning?\nA. He swims. B. He walks his dog. C. He fishes. D. He reads.\n" +
      kSevenFive;
  Draft d = split_paper(text);
  ASSERT_EQ(d.passages.size(), 2u);
  EXPECT_EQ(d.passages[0].label, "阅读 A");
  EXPECT_EQ(d.passages[1].label, "七选五");
  // rfind with position 0 tests only the start, so this says that the title opens the second
  // passage.
  EXPECT_EQ(d.passages[1].content.rfind("Tips for Sleep", 0), 0u) << d.passages[1].content;
  std::vector<Kind> kinds;
  for (const auto& q : d.questions) kinds.push_back(q.kind);
  EXPECT_EQ(kinds,
            (std::vector<Kind>{Kind::Reading, Kind::Reading, Kind::SevenFive, Kind::SevenFive, Kind::SevenFive}));
  // The other side of the same boundary: the last option of 22 must not take in the title as a
  // continued line.
  EXPECT_EQ(d.questions[1].options[3].text, "He reads.");
}

// Both parts number their blanks from 1 to 3, so a number does not identify a question here. Six
// must remain, none merged or dropped as a repeat.
TEST(SplitKind, ClozeThenGrammarUnderOneHeadingAreTwoPassages) {
  Draft d = split_paper(std::string("第三部分 语言运用\n") + kCloze + kHinted);
  ASSERT_EQ(d.passages.size(), 2u);
  EXPECT_EQ(d.passages[0].label, "完形填空");
  EXPECT_EQ(d.passages[1].label, "语法填空");
  // Stops on a shorter list, because the loops below index six questions.
  ASSERT_EQ(d.questions.size(), 6u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(d.questions[i].kind, Kind::Cloze) << i;
  for (int i = 3; i < 6; ++i) EXPECT_EQ(d.questions[i].kind, Kind::Grammar) << i;
  // This blank is number 1 again, like the first of the cloze; its passage id is what ties it to
  // the right text.
  EXPECT_EQ(d.questions[3].passage_id, d.passages[1].id);
}

}  // namespace
}  // namespace velmora::split
