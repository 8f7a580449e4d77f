// The paper's key against what a model writes: answer forms, the key winning, quoted sentences
// that must be in the passage, the sentence a commentary locates, and entries that must not
// repeat or contradict the key.
#include <gtest/gtest.h>

#include "ai/analysis_schema.h"
#include "ai/answer_forms.h"

namespace velmora::ai {
namespace {

using nlohmann::json;

// Labels and texts belong together by index: A is "wonderful", B "crazy", C "simple" and D
// "common". Several expectations below rely on that pairing.
const std::vector<std::string> kLabels = {"A", "B", "C", "D"};
const std::vector<std::string> kTexts = {"wonderful", "crazy", "simple", "common"};

// The layout matters as much as the words. Straight quotes, the two spaces after "__42__." and the
// line break inside "he stood" let the sentence tests check that spacing and quote style are
// ignored.
const std::string kPassage =
    "Last summer my grandfather decided to learn to swim at the age of seventy.\n"
    "\"You might get hurt,\" my mother warned, but he only __42__.  On the first morning he\n"
    "stood at the edge of the pool for almost an hour.";

// The key is passed as the paper prints it, so a caller may give "B" or "答案：(B)". The stem and the
// unused labels keep their defaults until a test sets them.
QuestionContext cloze(std::string key) {
  QuestionContext q;
  q.passage = kPassage;
  q.option_labels = kLabels;
  q.option_texts = kTexts;
  q.type = "cloze";
  q.key = std::move(key);
  return q;
}

TEST(AnswerForms, ChoicesAreReadInTheFormsPapersUse) {
  // Case, full-width letters, brackets and a Chinese lead-in make no difference, and text after
  // the letter must agree with that option, ignoring case and a final stop. An answer with two
  // letters, a position such as "2", or a label the question lacks gives nullopt, so an unclear
  // answer is never turned into a guess.
  struct Case {
    std::string text;
    std::optional<std::string> label;
  } cases[] = {
      {"B", "B"},
      {"b.", "B"},
      {"(B)", "B"},
      {"（B）", "B"},
      {"答案：B", "B"},
      {"答案: b", "B"},
      {"选B", "B"},
      {"选 B", "B"},
      {"B项", "B"},
      {" Ｂ ", "B"},
      {"正确答案是 D", "D"},
      {"[C]", "C"},
      {"B. crazy", "B"},
      {"b) Crazy.", "B"},
      {"B. simple", std::nullopt},  // names B but quotes C's text
      {"E", std::nullopt},
      {"Because", std::nullopt},
      {"BC", std::nullopt},
      {"", std::nullopt},
      {"我认为应该是第二个", std::nullopt},
      {"2", std::nullopt},
      {"答案", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_choice(c.text, kLabels, kTexts), c.label) << c.text;
}

TEST(AnswerForms, FillInAnswersAreWords) {
  // Runs of spaces become one, and a lead-in and a final full stop are removed, but slashes and
  // hyphens inside the answer stay. Chinese text, digits and brackets are refused because they are
  // remarks or numbers instead of words to fill in.
  struct Case {
    std::string text;
    std::optional<std::string> words;
  } cases[] = {
      {"was discovered", "was discovered"},
      {"  to   learn ", "to learn"},
      {"答案：its", "its"},
      {"which/that", "which/that"},
      {"well-known.", "well-known"},
      {"应填过去时", std::nullopt},
      {"42", std::nullopt},
      {"", std::nullopt},
      {"it's (it)", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_word_answer(c.text), c.words) << c.text;
  EXPECT_TRUE(same_word_answer("Was  Discovered", "was discovered"));
  // A slash in the key separates accepted alternatives, so matching one of them is enough.
  EXPECT_TRUE(same_word_answer("that", "which/that"));
  EXPECT_FALSE(same_word_answer("was found", "was discovered"));
}

TEST(AnswerForms, ClaimsInReasoningAreFoundButMentionsAreNot) {
  // A claim needs wording that settles on an option, such as "故选 D". The C in "不是 C" and in "误选 C"
  // is only talked about, and the D of "Different" is followed by more letters, so none of them
  // counts. Reading mentions as claims would flag good commentaries as contradicting the key.
  EXPECT_EQ(claimed_choices("根据上下文，故选 D。", kLabels), std::vector<std::string>{"D"});
  EXPECT_EQ(claimed_choices("答案是(B)，不是 C", kLabels), std::vector<std::string>{"B"});
  EXPECT_TRUE(claimed_choices("学生容易误选 C，因为 C 与原文用词相同。", kLabels).empty());
  EXPECT_TRUE(claimed_choices("故选 Different", kLabels).empty());
}

TEST(KeyIsTheAnswer, TheModelsDifferingAnswerNeverStands) {
  // A contradiction may come from the answer, the reasoning or a teaching tip, and any one of them
  // is enough. What is shown follows the key whenever the key can be read. An unreadable model
  // answer is not a contradiction.
  struct Case {
    std::string key;
    json raw;
    std::optional<std::string> shown;  // the stored answer
    bool contradicts;
  } cases[] = {
      {"B", {{"answer", "D"}, {"reasoning", "第二段说明了原因。"}}, "B", true},
      {"B", {{"answer", "选b"}, {"reasoning", "第二段说明了原因。"}}, "B", false},
      {"B", {{"answer", "B"}, {"reasoning", "第二段说明了原因，故选 D。"}}, "B", true},
      {"B", {{"answer", "B"}, {"reasoning", "第二段。"}, {"teachingTips", {"板书：答案是 D"}}}, "B", true},
      {"B", {{"answer", "我不确定"}, {"reasoning", "第二段说明了原因。"}}, "B", false},  // no answer, not a wrong one
      {"答案：(B)", {{"answer", "B"}, {"skill", "上下文推理"}}, "B", false},
      {"", {{"answer", "D"}, {"reasoning", "第二段说明了原因。"}}, "D", false},            // no key: the model's stands
      {"E", {{"answer", "D"}, {"reasoning", "第二段说明了原因。"}}, std::nullopt, false},  // unreadable key: none shown
  };
  for (const auto& c : cases) {
    // The model's raw output goes in, so cleaning and the comparison with the key are tested
    // together. Usable must hold even when the answer contradicts the key or cannot be shown.
    CheckedAnalysis checked = check_question_analysis(c.raw, cloze(c.key));
    EXPECT_TRUE(checked.usable) << c.key << c.raw;
    EXPECT_EQ(checked.contradicts_key, c.contradicts) << c.key << c.raw;
    if (c.shown)
      EXPECT_EQ(checked.analysis.value("answer", json()), *c.shown) << c.key << c.raw;
    else
      EXPECT_FALSE(checked.analysis.contains("answer")) << c.key << c.raw;
  }
  // The model argues for D throughout and even rejects B, which is the key. Its reasoning, tips
  // and distractors all rest on the wrong choice.
  CheckedAnalysis d =
      check_question_analysis({{"answer", "D"},
                               {"skill", "动词辨析"},
                               {"reasoning", "选 D 因为……"},
                               {"teachingTips", {"讲 D"}},
                               {"distractors", {{{"label", "A"}, {"why", "x"}}, {{"label", "B"}, {"why", "B 不对"}}}}},
                              cloze("B"));
  // The model's own choice is reported separately, because the answer member of the analysis
  // already holds the key's B.
  EXPECT_EQ(d.model_answer, "D");
  // Only the answer and the skill survive. The reasoning is replaced by a fixed notice that the
  // paper's answer is shown, and the tips and distractors, which defended D, are left out.
  EXPECT_EQ(key_kept_analysis(d.analysis),
            (json{{"answer", "B"}, {"skill", "动词辨析"}, {"reasoning", "AI 与试卷答案不一致，已按试卷答案显示"}}));
  // With a key, an answer alone is no commentary.
  EXPECT_FALSE(check_question_analysis({{"answer", "B"}}, cloze("B")).usable);
}

TEST(KeyIsTheAnswer, GrammarAnswersAreComparedAsWords) {
  QuestionContext q;
  q.passage = kPassage;
  q.type = "grammar";
  q.key = "smiled";
  // "Smiled" and "smiled" are the same answer because case is ignored, while "smiles" is another
  // word and contradicts the key. The stored answer then takes the key's spelling.
  EXPECT_FALSE(check_question_analysis({{"answer", "Smiled"}, {"reasoning", "过去时"}}, q).contradicts_key);
  CheckedAnalysis other = check_question_analysis({{"answer", "smiles"}, {"reasoning", "一般现在时"}}, q);
  EXPECT_TRUE(other.contradicts_key);
  EXPECT_EQ(other.analysis["answer"], "smiled");
}

TEST(CleanedEntries, DistractorsForTheKeyGoAndRepeatsMerge) {
  // Holds one repeat or conflict of each kind: a distractor for the key itself, A given twice as
  // "A" and "a.", two glosses for A, and one word in two letter cases.
  json raw = {
      {"answer", "B"},
      {"reasoning", "由 \"You might get hurt\" 可知家人认为这个主意疯狂。"},
      {"distractors",
       {{{"label", "B"}, {"why", "这是正确答案"}},
        {{"label", "A"}, {"why", "与母亲的担心矛盾。"}},
        {{"label", "a."}, {"why", "语境是担心而非赞美。"}},
        {{"label", "C"}, {"why", "simple 与担心不符。"}}}},
      {"optionGlosses", {{{"label", "A"}, {"meaning", "极好的"}}, {{"label", "A"}, {"meaning", "重复"}}}},
      {"vocabulary",
       {{{"word", "decided"}, {"meanings", {"决定"}}},
        {{"word", "Decided"}, {"pos", "v."}, {"meanings", {"决定", "下决心"}}}}},
  };
  json a = check_question_analysis(raw, cloze("B")).analysis;
  // B goes because the key cannot be a distractor. The two reasons for A are joined with "；" in
  // the order they came, so neither is lost.
  EXPECT_EQ(a["distractors"], (json{{{"label", "A"}, {"why", "与母亲的担心矛盾。；语境是担心而非赞美。"}},
                                    {{"label", "C"}, {"why", "simple 与担心不符。"}}}));
  // For glosses the first entry wins and the repeat is dropped, unlike distractors. The option's
  // own text is added.
  EXPECT_EQ(a["optionGlosses"], (json{{{"label", "A"}, {"text", "wonderful"}, {"meaning", "极好的"}}}));
  // The repeated word keeps its first spelling. Its meanings are united without doubles, and the
  // missing pos is taken from the later entry.
  EXPECT_EQ(a["vocabulary"], (json{{{"word", "decided"}, {"meanings", {"决定", "下决心"}}, {"pos", "v."}}}));
  // The key wins over the model's distractor list too.
  json d = check_question_analysis(
               {{"answer", "D"}, {"reasoning", "x"}, {"distractors", {{{"label", "B"}, {"why", "y"}}}}}, cloze("B"))
               .analysis;
  // B was the sole distractor and is the key, so the list ends up empty. The member is then left
  // out instead of being stored as an empty list.
  EXPECT_FALSE(d.contains("distractors"));
}

TEST(CleanedEntries, GrammarFillHasNoGlossesOrDistractors) {
  QuestionContext q = cloze("A");
  // The four options are still set, so it is the type that rules out glosses and distractors, not
  // a lack of labels. The key "A" is now read as a word and still shown.
  q.type = "grammar";
  json a = check_question_analysis({{"reasoning", "x"},
                                    {"distractors", {{{"label", "B"}, {"why", "y"}}}},
                                    {"optionGlosses", {{{"label", "B"}, {"meaning", "z"}}}}},
                                   q)
               .analysis;
  EXPECT_EQ(a, (json{{"answer", "A"}, {"reasoning", "x"}}));
}

TEST(CleanedEntries, UnusedSevenFiveOptionsAreExplainedOnlyWhenUnused) {
  QuestionContext q = cloze("A");
  q.type = "seven_five";
  // C and D are the options no blank uses. Of the two explanations below, the one for C is kept as
  // a distractor with a prefix marking it as unused in this passage, and the one for B is dropped
  // because B is used elsewhere. Glosses are not kept for this type, and D, which has no
  // explanation, adds nothing.
  q.unused_labels = {"C", "D"};
  json a = check_question_analysis(
               {{"reasoning", "x"},
                {"unusedOptions", {{{"label", "C"}, {"why", "话题不符"}}, {{"label", "B"}, {"why", "B 用在第 2 空"}}}},
                {"optionGlosses", {{{"label", "B"}, {"meaning", "疯狂的"}}}}},
               q)
               .analysis;
  EXPECT_EQ(a, (json{{"answer", "A"},
                     {"reasoning", "x"},
                     {"distractors", {{{"label", "C"}, {"why", "本篇多余选项：话题不符"}}}}}));
  q.unused_labels.clear();  // a later blank of the passage: nothing unused is explained again
  EXPECT_FALSE(check_question_analysis({{"reasoning", "x"}, {"unusedOptions", {{{"label", "C"}, {"why", "y"}}}}}, q)
                   .analysis.contains("distractors"));
}

TEST(LongSentences, OnlyThoseInThePassageAreKept) {
  // A quoted sentence must match the passage once spacing, quote style and the final mark are set
  // aside. Letter case still counts: the passage has "he stood" in mid-sentence, so "He stood" is
  // refused.
  struct Case {
    std::string sentence;
    bool kept;
  } cases[] = {
      {"Last summer my grandfather decided to learn to swim at the age of seventy.", true},
      {"Last summer   my grandfather decided\nto learn to swim at the age of seventy", true},  // spacing
      {"“You might get hurt,” my mother warned, but he only __42__.", true},                   // quote style
      {"He stood at the edge of the pool for almost an hour.", false},                         // case and start differ
      {"My grandfather, who was seventy, decided to swim although everyone laughed.", false},  // invented
      {std::string(10000, 'a'), false},
  };
  // The key plays no part here; the reasoning is present so that each case differs only in its
  // sentence. The failure message is cut to 80 characters because one case is 10,000 long.
  for (const auto& c : cases) {
    json a = check_question_analysis({{"reasoning", "x"}, {"longSentences", {{{"sentence", c.sentence}}}}}, cloze(""))
                 .analysis;
    EXPECT_EQ(a.contains("longSentences"), c.kept) << c.sentence.substr(0, 80);
  }
  // The first two entries differ by one space and so count as the same sentence. The first is kept
  // in its own spelling, although the passage has two spaces there, and the sentence about the
  // lake is not in the passage.
  json meta = clean_passage_meta({{"longSentences",
                                   {{{"sentence", "he only __42__. On the first morning he stood"}},
                                    {{"sentence", "he only __42__.  On the first morning he stood"}},
                                    {{"sentence", "He swam across the lake."}}}}},
                                 kPassage);
  EXPECT_EQ(meta["longSentences"], (json{{{"sentence", "he only __42__. On the first morning he stood"}}}));
}

TEST(PassageMeta, DiscourseIsKeptWhenItSaysSomething) {
  // The discourse has a fixed set of members. "extra" is dropped, and the paragraph list loses its
  // number and its empty text but keeps the real summary.
  json raw = {{"discourse",
               {{"genre", "记叙文"},
                {"context", "人与自我"},
                {"paragraphs", {"祖父决定学游泳", 7, ""}},
                {"structure", "总分"},
                {"attitude", "赞赏"},
                {"extra", "dropped"}}}};
  json meta = clean_passage_meta(raw, kPassage);
  EXPECT_EQ(meta["discourse"], (json{{"genre", "记叙文"},
                                     {"context", "人与自我"},
                                     {"paragraphs", {"祖父决定学游泳"}},
                                     {"structure", "总分"},
                                     {"attitude", "赞赏"}}));
  EXPECT_TRUE(meta_is_usable(meta));
  // When no member has a valid value the whole discourse is left out, so that an empty object
  // cannot make the meta look usable.
  EXPECT_FALSE(clean_passage_meta({{"discourse", {{"genre", 3}}}}, kPassage).contains("discourse"));
  EXPECT_FALSE(clean_passage_meta({{"discourse", "记叙文"}}, kPassage).contains("discourse"));
}

TEST(LocatedQuote, FindsTheSentenceTheCommentaryQuotesAfterItsLocatingMark) {
  // Sentences are separated here by two spaces or a line break, while the quotes below use their
  // own spacing.
  const std::string passage =
      "Tom walked to school every day.  One morning a lot of snow had fallen, so he was walking slowly.\n"
      "Although the road was covered with snow, he arrived on time because he had left home early.";
  // The result is a start and an end offset into the passage, with the end exclusive. Cutting the
  // passage with them returns its own spelling, so the expected texts are the passage's and not
  // the quote's.
  auto quoted = [&](const std::string& reasoning) -> std::string {
    auto r = located_quote(passage, reasoning);
    return r ? passage.substr(r->first, r->second - r->first) : "<none>";
  };
  // The search covers the part after 【定位】 and stops at 【比对】. A full stop that follows the match is
  // taken in even if the quote omits it, so the second case ends in "early.", but the comma after
  // "covered with snow" is not. One quoted word such as "snow" is too little to locate a sentence.
  struct Case {
    const char* reasoning;
    const char* want;
  } cases[] = {
      {"【定位】第一段 \"One morning a lot of snow had fallen, so he was walking slowly.\"【比对】…",
       "One morning a lot of snow had fallen, so he was walking slowly."},
      // Typographic and full-width quotes, spacing and the final mark left out.
      {"【定位】第二段“he  arrived on time because he had left home early”【比对】early 即早",
       "he arrived on time because he had left home early."},
      // A word quoted first is passed over for the sentence after it.
      {"【定位】关键词 \"snow\"，原文 \"Although the road was covered with snow\"。",
       "Although the road was covered with snow"},
      // A quote the passage does not hold, one outside the locating part, no mark at all.
      {"【定位】\"Tom took a bus to school.\"", "<none>"},
      {"【定位】第一段。【比对】\"Tom walked to school every day.\"", "<none>"},
      {"原文 \"Tom walked to school every day.\"", "<none>"},
      {"【定位】\"unclosed quote of Tom walked", "<none>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reasoning);
    EXPECT_EQ(quoted(c.reasoning), c.want);
  }
}

}  // namespace
}  // namespace velmora::ai
