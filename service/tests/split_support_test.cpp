// The sentence a reading question points to: found from the words of its stem and its key
// option, as a teacher locates it.
#include <gtest/gtest.h>

#include <string>

#include "split/passage.h"
#include "split/support.h"

namespace velmora::split {
namespace {

const std::string kPassage =
    "Learning to Wait\n"
    "When I was twelve, my grandfather gave me an old camera. Dr. Lee, our neighbour, said it was older than "
    "him. I was not sure what he meant.\n"
    "At first, my photos were terrible. Then Grandpa showed me how to read the light. We sat on the porch "
    "every evening and watched the shadows.\n"
    "Slowly, I changed. My pictures got better, and so did my patience. I began to enjoy the \"quiet hour\" "
    "before sunset.";

std::string span_of(std::string_view stem, std::string_view option, bool within = true) {
  auto region = within ? referenced_paragraphs(stem, kPassage) : std::nullopt;
  auto r = supporting_sentences(kPassage, stem, option, region);
  return r ? kPassage.substr(r->first, r->second - r->first) : "<none>";
}

TEST(SupportingSentence, FindsTheSentenceAKeyRestsOn) {
  struct Case {
    const char* stem;
    const char* option;
    const char* want;
  } cases[] = {
      // The key's words, in other forms: "showed" / "show", "Grandpa" / "grandfather".
      {"What did the grandfather teach the writer?", "How to read the light.",
       "Then Grandpa showed me how to read the light."},
      // A suffix ("patient" / "patience"), and the sentence before it brings the stem's "change".
      {"How did the writer change?", "He became more patient.",
       "Slowly, I changed. My pictures got better, and so did my patience."},
      {"What did the writer become?", "More patient.", "My pictures got better, and so did my patience."},
      // A quoted phrase of the stem is repeated by the passage.
      {"What does \"quiet hour\" refer to?", "The time before sunset.",
       "I began to enjoy the \"quiet hour\" before sunset."},
      // Without a key the stem alone decides; "Dr." ends no sentence.
      {"What did Dr. Lee say?", "", "Dr. Lee, our neighbour, said it was older than him."},
      // Nothing shared: the opening sentence, never the title line.
      {"Which is true?", "", "When I was twelve, my grandfather gave me an old camera."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stem);
    EXPECT_EQ(span_of(c.stem, c.option), c.want);
  }
}

TEST(SupportingSentence, StaysInsideTheParagraphTheStemNames) {
  // "camera" and "grandfather" are in paragraph 1; the stem names paragraph 2.
  EXPECT_EQ(span_of("What did the grandfather do with the camera in paragraph 2?", ""),
            "Then Grandpa showed me how to read the light.");
  EXPECT_EQ(span_of("What does the last paragraph tell us?", ""), "Slowly, I changed.");
}

TEST(SupportingSentence, TwoSentencesWhenTheSecondAddsWhatTheFirstLacks) {
  std::string passage =
      "The team trained hard all winter. In spring they lost their first match badly. After that, they changed "
      "their coach and won every game.";
  auto r = supporting_sentences(passage, "What happened after the team lost its first match?",
                                "They changed their coach and won.");
  ASSERT_TRUE(r);
  EXPECT_EQ(passage.substr(r->first, r->second - r->first),
            "In spring they lost their first match badly. After that, they changed their coach and won every game.");
}

TEST(SupportingSentence, OddPassagesGiveASpanOrNothingAndNeverStall) {
  EXPECT_FALSE(supporting_sentences("", "Why?", ""));
  EXPECT_FALSE(supporting_sentences("   \n \n", "Why?", ""));
  std::string dots;
  for (int i = 0; i < 200000; ++i) dots += "a.";
  auto r = supporting_sentences(dots, "What is a?", "a");
  ASSERT_TRUE(r);
  EXPECT_LE(r->second, dots.size());
  std::string one_line(1 << 20, 'x');
  EXPECT_TRUE(supporting_sentences(one_line, "What is x?", "x"));
}

}  // namespace
}  // namespace velmora::split
