// Checking model output before it is stored, and the prompt files it is asked with.
#include <gtest/gtest.h>

#include "ai/analysis_schema.h"
#include "ai/prompts.h"

namespace velmora::ai {
namespace {

using nlohmann::json;

// The tests below depend on the exact words here. It holds "walked", "walking", "Walks", "a lot
// of" and "snow", but neither "blizzard" nor "glacier", so editing the text can turn kept entries
// into dropped ones and the other way round.
const std::string kPassage =
    "Tom walked to school. He was walking slowly because a lot of snow had fallen. "
    "Walks like this were used to calm him.";

// Labels and option texts are matched by index, so D stands for "sun". The members are filled by
// position, so a new member in the middle of QuestionContext would shift the values after it.
QuestionContext choice_question() {
  return {kPassage, "Why was Tom slow?", {"A", "B", "C", "D"}, {"snow", "rain", "wind", "sun"}, "reading", "", {}};
}

// A word is found at the start of a token, ignoring case, with a plain ending such as -s, -ed,
// -ing, -d or -ly. "walker" and "walkway" go on with something else, "sidewalk" does not begin
// with the word, and "studies" changes the y, so it does not contain "study" at all. The "e.g."
// pair fits a word-boundary rule: after the last dot a boundary needs a letter next, not a space.
TEST(Vocabulary, OccursTheWayTheWorkbenchUnderlines) {
  struct Case {
    std::string text;
    std::string word;
    bool found;
  } cases[] = {
      {"He walks, walked and was walking.", "walk", true},
      {"Walks are fun.", "walk", true},
      {"A walker on the sidewalk", "walk", false},
      {"the walkway", "walk", false},
      {"It was used.", "use", true},
      {"Run quickly!", "quick", true},
      {"He studies.", "study", false},
      {"a lot of snow", "lot of", true},
      {"a LOT OF snow", "Lot of", true},
      {"alot of", "lot of", false},
      {"e.g.x", "e.g.", true},
      {"e.g. x", "e.g.", false},
      {"", "walk", false},
  };
  for (const auto& c : cases) EXPECT_EQ(occurs_as_vocabulary(c.text, c.word), c.found) << c.word << " in " << c.text;
}

TEST(QuestionAnalysis, KeepsEveryMemberOfAGoodAnswer) {
  // In nlohmann initialiser lists, a list made up of pairs that each begin with a string becomes
  // an object. The extra braces around a single entry are what make it an array holding one
  // object.
  json raw = {
      {"answer", "A"},
      {"skill", "细节理解"},
      {"reasoning", "第二句说雪下得很大。"},
      {"distractors", {{{"label", "B"}, {"why", "原文没有下雨。"}}}},
      {"optionGlosses",
       {{{"label", "A"}, {"text", "snow"}, {"pos", "n."}, {"meaning", "雪"}, {"usage", "heavy snow"}}}},
      {"vocabulary",
       {{{"word", "walk"}, {"pos", "v."}, {"meanings", {"走"}}, {"usage", "walk to"}, {"context", "步行"}}}},
      {"teachingTips", {"先找原文依据。"}},
      {"longSentences",
       {{{"sentence", "He was walking slowly."}, {"analysis", "进行时"}, {"translation", "他走得很慢。"}}}},
  };
  // A well-formed answer must come back unchanged, with nothing added or reordered inside its
  // lists. "walk" passes through "walked" in the passage, and "He was walking slowly." passes
  // although the passage goes on with "because" where the full stop is.
  EXPECT_EQ(clean_question_analysis(raw, choice_question()), raw);
  EXPECT_TRUE(analysis_is_usable(raw));
}

TEST(QuestionAnalysis, DropsWrongTypesUnknownLabelsAndAbsentWords) {
  // Each bad value costs only itself: a wrong member, list entry or field is left out and its
  // neighbours stay. The word "a" does occur in the passage, so its length is the reason it goes.
  json raw = {
      {"answer", 2},        // not text
      {"skill", {"细节"}},  // not text
      {"reasoning", "依据在第二句。"},
      {"distractors",
       {{{"label", "E"}, {"why", "没有 E 选项"}},
        {{"label", "c."}, {"why", "原文没有刮风。"}},
        {{"label", "C"}},  // no reason
        "B 不对",
        {{"label", "B"}, {"why", "原文没有下雨。"}}}},
      {"optionGlosses", {{{"label", "D"}, {"meaning", "太阳"}}, {{"label", "Z"}, {"meaning", "?"}}}},
      {"vocabulary",
       {{{"word", "blizzard"}, {"meanings", {"暴风雪"}}},  // not in the passage
        {{"word", "a"}},                                   // one character
        {{"word", "snow"}, {"meanings", "雪"}, {"pos", 3}},
        nullptr}},
      {"teachingTips", {"先找依据。", 7, ""}},
      {"longSentences", "not a list"},
      {"sourceStart", 99999},
      {"sourceEnd", -4},
  };
  // "c." is read as C, while the C entry without a reason adds nothing. The gloss for D gains
  // "sun" from the fourth option text. "snow" survives without its meanings and pos, which had the
  // wrong types, and longSentences and both source offsets disappear altogether.
  json expected = {
      {"reasoning", "依据在第二句。"},
      {"distractors", {{{"label", "C"}, {"why", "原文没有刮风。"}}, {{"label", "B"}, {"why", "原文没有下雨。"}}}},
      {"optionGlosses", {{{"label", "D"}, {"text", "sun"}, {"meaning", "太阳"}}}},
      {"vocabulary", {{{"word", "snow"}}}},
      {"teachingTips", {"先找依据。"}},
  };
  EXPECT_EQ(clean_question_analysis(raw, choice_question()), expected);
}

TEST(QuestionAnalysis, AnswerMustNameAnOptionOfTheQuestion) {
  // An empty `kept` means the cleaned object must have no answer member at all, rather than a null
  // or an empty one. "Because" starts with the letter B but does not name option B.
  struct Case {
    json answer;
    std::optional<std::string> kept;
  } cases[] = {{"B", "B"},        {" b. ", "B"}, {"C. wind", "C"}, {"E", std::nullopt}, {"Because", std::nullopt},
               {"", std::nullopt}};
  for (const auto& c : cases) {
    json cleaned = clean_question_analysis({{"answer", c.answer}}, choice_question());
    if (c.kept) {
      EXPECT_EQ(cleaned["answer"], *c.kept) << c.answer;
    } else {
      EXPECT_FALSE(cleaned.contains("answer")) << c.answer;
    }
  }
  // With no option labels the answer is taken as words, so "walked" is kept as it is. The
  // distractor goes because there is no option A for it to speak about.
  QuestionContext grammar = {kPassage, "He ___ (walk) to school.", {}, {}, "grammar", "", {}};
  json cleaned =
      clean_question_analysis({{"answer", "walked"}, {"distractors", {{{"label", "A"}, {"why", "x"}}}}}, grammar);
  EXPECT_EQ(cleaned, (json{{"answer", "walked"}}));
}

TEST(QuestionAnalysis, WordsOfAQuestionWithoutPassageAreLookedForInItsWording) {
  // "progress" is in the stem, but "process" is found only among the option texts, so both places
  // have to be searched when the passage is empty. "snow" is in neither.
  QuestionContext single = {"", "She has made great progress.", {"A", "B"}, {"progress", "process"}, "reading", "", {}};
  json cleaned = clean_question_analysis(
      {{"vocabulary", {{{"word", "progress"}}, {{"word", "process"}}, {{"word", "snow"}}}}}, single);
  EXPECT_EQ(cleaned["vocabulary"], (json{{{"word", "progress"}}, {{"word", "process"}}}));
}

TEST(QuestionAnalysis, OverlongTextsAndListsAreCut) {
  // The two limits act differently: a text of 20,000 characters is dropped whole, since half an
  // explanation would mislead, while a list of 100 tips keeps 40 entries. The tips are numbered so
  // that merging equal entries could not account for the shorter list.
  json raw = {{"reasoning", std::string(20000, 'x')}, {"skill", "细节"}, {"teachingTips", json::array()}};
  for (int i = 0; i < 100; ++i) raw["teachingTips"].push_back("建议 " + std::to_string(i));
  json cleaned = clean_question_analysis(raw, choice_question());
  EXPECT_FALSE(cleaned.contains("reasoning"));
  EXPECT_EQ(cleaned["teachingTips"].size(), 40u);
  // Teaching tips survive cleaning but do not make a commentary by themselves.
  EXPECT_FALSE(analysis_is_usable(clean_question_analysis({{"teachingTips", {"只有建议"}}}, choice_question())));
}

TEST(ModelOutput, FindsTheObjectAndRefusesTheRest) {
  // Text before and after the object is skipped, but the value found must be a complete object. A
  // top-level array, a cut-off object and plain prose all give nullopt instead of an exception.
  EXPECT_EQ(parse_model_object("{\"a\":1}"), (json{{"a", 1}}));
  EXPECT_EQ(parse_model_object("好的，以下是讲评：\n{\"a\":1}\n希望有帮助"), (json{{"a", 1}}));
  EXPECT_EQ(parse_model_object("[1,2]"), std::nullopt);
  EXPECT_EQ(parse_model_object("{\"a\":"), std::nullopt);
  EXPECT_EQ(parse_model_object("no json here"), std::nullopt);
  // Nested past any commentary's shape, also when a stray quote before the object hides it.
  std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_EQ(parse_model_object("{\"a\":" + deep + "}"), std::nullopt);
  EXPECT_EQ(parse_model_object("\"{\"a\":" + deep + "}"), std::nullopt);
  // This is well-formed JSON, so size alone must cause the refusal. The wrapper adds 16 bytes to
  // 1,048,576, which puts the text just over 1 MiB.
  std::string huge = "{\"reasoning\":\"" + std::string(1024 * 1024, 'x') + "\"}";
  EXPECT_EQ(parse_model_object(huge), std::nullopt);
}

TEST(PassageMeta, KeepsPassageWordsAndWellFormedSentences) {
  // One good entry is paired with bad ones in each list: a word the passage lacks, a bare number,
  // and a translation without its sentence. The unknown member "notes" must not be carried into
  // storage.
  json raw = {{"vocabulary", {{{"word", "a lot of"}, {"meanings", {"许多"}}}, {{"word", "glacier"}}, 5}},
              {"longSentences",
               {{{"sentence", "He was walking slowly because a lot of snow had fallen."},
                 {"translation", "因为下了很多雪，他走得很慢。"}},
                {{"translation", "没有原句"}}}},
              {"notes", "ignored"}};
  json cleaned = clean_passage_meta(raw, kPassage);
  EXPECT_EQ(cleaned, (json{{"vocabulary", {{{"word", "a lot of"}, {"meanings", {"许多"}}}}},
                           {"longSentences",
                            {{{"sentence", "He was walking slowly because a lot of snow had fallen."},
                              {"translation", "因为下了很多雪，他走得很慢。"}}}}}));
  EXPECT_TRUE(meta_is_usable(cleaned));
  // A vocabulary that is not a list is dropped, which leaves nothing usable.
  EXPECT_FALSE(meta_is_usable(clean_passage_meta({{"vocabulary", "x"}}, kPassage)));
}

TEST(Prompts, EachFileHasBothPartsAsksForJsonAndShowsAnExample) {
  for (const char* name : {"question_analysis", "question_cloze", "question_reading", "question_seven_five",
                           "question_grammar", "passage_meta", "provider_test", "practice"}) {
    std::string error;
    auto prompt = load_prompt(VELMORA_PROMPTS_DIR, name, &error);
    ASSERT_TRUE(prompt) << error;
    // The search is case-sensitive, so a prompt that writes only "JSON" in capitals fails here.
    EXPECT_NE(prompt->system.find("json"), std::string::npos) << name;
    EXPECT_NE(prompt->system.find("{"), std::string::npos) << name;
    // The user heading must have been split off into the template. Finding it here would mean that
    // both parts are sent as the system text.
    EXPECT_EQ(prompt->system.find("## 用户"), std::string::npos) << name;
  }
  std::string error;
  EXPECT_FALSE(load_prompt(VELMORA_PROMPTS_DIR, "no_such_prompt", &error));
  // The message names the prompt with its .md ending, so whoever runs the service can see which
  // file to look for.
  EXPECT_EQ(error, "找不到讲评提示词文件 no_such_prompt.md，请检查服务的提示词目录");
}

TEST(Prompts, FillingIsOnePassAndLeavesUnknownNames) {
  // Inserted values are not scanned again. The passage value itself contains {{question}}, which
  // must stay literal instead of becoming Q1, and {{other}} has no value and is left standing.
  EXPECT_EQ(
      fill_template("原文：{{passage}}\n{{question}} {{other}}", {{"passage", "a {{question}} b"}, {"question", "Q1"}}),
      "原文：a {{question}} b\nQ1 {{other}}");
  EXPECT_FALSE(parse_prompt("## 系统\n只有系统部分"));
  // Text before the first heading is ignored, and the line breaks around each part are trimmed.
  // The case above shows that a file lacking the user part gives no prompt.
  auto prompt = parse_prompt("说明\n## 系统\nS\n## 用户\nU {{x}}\n");
  ASSERT_TRUE(prompt);
  EXPECT_EQ(prompt->system, "S");
  EXPECT_EQ(prompt->user_template, "U {{x}}");
}

}  // namespace
}  // namespace velmora::ai
