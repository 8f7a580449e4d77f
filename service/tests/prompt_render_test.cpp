// The prompt each kind of question is sent, rendered from the prompt files of the service.
#include <gtest/gtest.h>

#include "ai/prompts.h"
#include "ai/question_prompt.h"
#include "kind_papers.h"

namespace velmora::ai {
namespace {

// Picks the prompt file by the question's type, fills its user part and returns the text. A load
// failure is recorded and gives an empty string, so the test goes on. The paper needs at least one
// passage, as the first is used. A "{{" left over means a placeholder got no value.
std::string rendered(const ReviewData& data, std::size_t index) {
  const Question& q = data.questions[index];
  std::string error;
  auto prompt = load_prompt(VELMORA_PROMPTS_DIR, prompt_name_for(q.type), &error);
  EXPECT_TRUE(prompt) << error;
  if (!prompt) return {};
  auto values = question_prompt_values(data, q, &data.passages.front());
  values["kind"] = q.type;
  std::string user = fill_template(prompt->user_template, values);
  EXPECT_EQ(user.find("{{"), std::string::npos) << user;
  return user;
}

// With present false the same list is checked for absence. The full text is printed on failure,
// since a piece alone says little.
void expect_has(const std::string& text, const std::vector<std::string>& pieces, bool present) {
  for (const auto& piece : pieces) EXPECT_EQ(text.find(piece) != std::string::npos, present) << piece << "\n" << text;
}

TEST(PromptRendering, ClozeSendsThePassageRestoredFromTheKey) {
  // The blank asked about keeps its number, while its neighbours 41 and 43 show their answers in
  // brackets. [smiled] must be absent, as the asked blank's own answer belongs only in the option
  // list.
  std::string user = rendered(svc_test::cloze_paper(), 1);  // blank 42
  expect_has(user,
             {"it was a [crazy] idea", "but he only __42__.", "much [younger] than him", "came over to [help]",
              "stopped and [clapped]", "试卷答案：A（以此为准）", "A. smiled"},
             true);
  expect_has(user, {"__41__", "__43__", "[smiled]"}, false);
}

TEST(PromptRendering, SevenFiveSendsTheOtherAnswersAndAsksForUnusedOptionsOnce) {
  ReviewData data = svc_test::seven_five_paper();
  // Index 0 is blank 36. It lists the answers of the other blanks, leaves out its own, and alone
  // of the two rendered here is asked to explain the unused options.
  std::string first = rendered(data, 0);
  expect_has(first,
             {"- 第 37 空：D. Walking is good for your body in many ways.",
              "- 第 38 空：F. Start with ten minutes a day.", "- 第 40 空：G.",
              "没有空用到的选项是：\n- C. Running, however, is hard on the knees.\n- E. Some people prefer to swim in "
              "the morning.\n",
              "\"unusedOptions\" 中为每个多余选项写一条"},
             true);
  expect_has(first, {"第 36 空："}, false);
  std::string later = rendered(data, 2);
  expect_has(later, {"- 第 36 空：A.", "这里不要写 \"unusedOptions\""}, true);
  expect_has(later, {"第 38 空："}, false);
  // The options no blank's key uses: A, D, F and G are among the keys, and C and E are left over.
  EXPECT_EQ(unused_options(data, data.questions[3]), (std::vector<std::string>{"C", "E"}));
  data.questions[4].answer = "";  // one blank without a key: the unused options are unknown
  EXPECT_TRUE(unused_options(data, data.questions[0]).empty());
}

TEST(PromptRendering, ReadingNumbersTheParagraphs) {
  ReviewData data = svc_test::reading_paper();
  std::string user = rendered(data, 0);
  expect_has(user,
             {"[第1段] The first time", "[第2段] \"Welcome", "[第3段] Over the next", "B. Uncomfortable.",
              "试卷答案：B（以此为准）"},
             true);
  // Lines wrapped inside a paragraph, paragraphs parted by blank lines: the blank lines count.
  data.passages.front().content = "One morning\nit snowed.\n\nTom walked\nslowly.";
  // A single line break inside a paragraph becomes a space, and the blank line starts paragraph 2.
  // Counting each line would have given four paragraphs.
  expect_has(rendered(data, 0), {"[第1段] One morning it snowed.\n\n[第2段] Tom walked slowly."}, true);
}

TEST(PromptRendering, GrammarNamesTheHintWordAndSendsNoOptions) {
  ReviewData data = svc_test::grammar_paper();
  expect_has(rendered(data, 0), {"本空的提示词是 discover", "试卷答案：was discovered", "题目：见原文第 56 空"}, true);
  // The blank at index 2 has no hint word in the passage, and the prompt must say so instead of
  // leaving a gap.
  expect_has(rendered(data, 2), {"本空没有提示词"}, true);
}

TEST(PromptRendering, BlanksAreFoundInThePrintedForms) {
  struct Case {
    std::string text, filled;
  } cases[] = {
      {"a __41__ idea", "a [x] idea"},         {"a ___41___ idea", "a [x] idea"},
      {"a (41)______ idea", "a [x] idea"},     {"a （41） idea", "a [x] idea"},
      {"a 141 idea __41__", "a 141 idea [x]"}, {"page 41 of __410__", "page 41 of __410__"},
      {"a 41______ idea", "a [x] idea"},       {"it was 41 years", "it was 41 years"},
      {"a 41. ____ idea", "a [x] idea"},       {"a 41 ___ idea", "a [x] idea"},
      {"in 41. The end", "in 41. The end"},
  };
  // Where text and filled are equal, the number is no blank: 41 inside 410, a count of years, or
  // the end of a sentence. A bare 41 needs underscores after it, while one in brackets does not.
  for (const auto& c : cases) EXPECT_EQ(fill_blank(c.text, "41", "[x]"), c.filled) << c.text;
  EXPECT_EQ(blank_hint("it __56__ (discover) by", "56"), "discover");
  EXPECT_EQ(blank_hint("it __56__（wide）", "56"), "wide");
  // A hint must directly follow the blank. Here "by" stands between them, so the bracketed word is
  // ordinary text and the hint is empty.
  EXPECT_EQ(blank_hint("it __56__ by (accident)", "56"), "");
}

}  // namespace
}  // namespace velmora::ai
