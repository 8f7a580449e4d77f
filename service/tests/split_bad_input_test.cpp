// Texts that are no paper, or a paper gone wrong: each gives a draft the service can send (valid
// UTF-8, spans inside their passages) with a Chinese note saying what went wrong; nothing crashes
// and nothing is guessed.
#include <random>

#include <gtest/gtest.h>

#include "split/split.h"
#include "textfmt.h"

namespace velmora::split {
namespace {

// Joined into one text so that a test can search for part of a note and print them all when it
// fails.
std::string all_notes(const Draft& d) {
  std::string out;
  for (const auto& n : d.notes) out += n + "\n";
  return out;
}

// Checks what must hold for any draft, however bad the input. The ASSERT inside leaves only this
// helper; the calling test goes on.
void expect_sound(const Draft& d) {
  for (const auto& p : d.passages) EXPECT_TRUE(valid_utf8(p.content));
  for (const auto& q : d.questions) {
    EXPECT_TRUE(valid_utf8(q.stem));
    for (const auto& o : q.options) EXPECT_TRUE(valid_utf8(o.text));
    // A span is optional, but one that is set needs a passage with the question's passage_id. It
    // is counted in UTF-16 units, must not be empty, and may end exactly at the passage's end.
    if (q.source_start) {
      const Passage* p = nullptr;
      for (const auto& c : d.passages) p = c.id == q.passage_id ? &c : p;
      ASSERT_NE(p, nullptr);
      EXPECT_LT(*q.source_start, *q.source_end);
      EXPECT_LE(*q.source_end, utf16_length(p->content));
    }
  }
  for (const auto& n : d.notes) EXPECT_TRUE(valid_utf8(n));
  // dump() throws on a string that is not valid UTF-8, so this also covers text fields not checked
  // one by one above.
  EXPECT_NO_THROW(draft_json(d).dump());
}

// mt19937 yields the same sequence for a seed on every platform, so a failing case can be
// repeated. The bytes may include NUL and line ends.
std::string garbage(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

// Whole copies only, never more than total bytes: "word __1__ " has 11 bytes, so a total of 500000
// gives 45454 copies, 499994 bytes. The unit must not be empty, or the loop would not end.
std::string repeat(const std::string& unit, std::size_t total) {
  std::string s;
  while (s.size() + unit.size() <= total) s += unit;
  return s;
}

TEST(SplitBadInput, TextsWithoutQuestionsGiveANote) {
  struct Case {
    const char* what;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"empty", ""},
      {"only spaces and line ends", " \n\t\r\n  \n"},
      {"one line", "21. What is the passage mainly about?"},
      {"a Chinese essay",
       "我的暑假\n今年暑假，我和家人去了海边。我们每天早上去沙滩散步，下午游泳。\n"
       "这次旅行让我明白了家人陪伴的意义。1. 我学会了游泳。2. 我读了三本书。"},
      {"an English letter",
       "Dear Tom,\nThank you for your letter. I am glad to hear that you are coming to China.\n"
       "Yours,\nLi Hua"},
      {"binary garbage", garbage(20000, 1)},
      {"garbage with line ends", garbage(5000, 2) + "\n\n" + garbage(5000, 3)},
      {"malformed UTF-8", "\xC3\x28\xA0\xA1\xE2\x28\xA1\xF0\x28\x8C\xBC 21. \xFF\xFE A. \xC0\xAF"},
      {"control characters", std::string("\x01\x02\x03 text \x1B[31m red \x7F", 24)},
      {"only a key", "参考答案\n21-25 BADCD 26-30 ABCDA"},
      {"every line a bare number",
       [] {
         std::string s;
         // The numbers run 2 to 120, then start over at 1, so they both climb and repeat like
         // question numbers, yet none has a stem or options.
         for (int i = 1; i <= 400; ++i) s += std::to_string(i % 120 + 1) + "\n";
         return s;
       }()},
      {"bare numbers padded on every line", repeat("  7  \n\xE3\x80\x80"
                                                   "8\xE3\x80\x80\n",
                                                   4000)},
  };
  // The note about missing questions must come first, whatever other notes follow it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Draft d = split_paper(c.text);
    expect_sound(d);
    EXPECT_TRUE(d.questions.empty());
    ASSERT_FALSE(d.notes.empty());
    EXPECT_EQ(d.notes[0], "没有识别出题目：请确认粘贴的是英语试卷（含题号与选项）。");
  }
}

// The base paper for the next two tests, which append a key to it; the final line end keeps that
// key on a line of its own. Both questions offer A to D.
const char* kTwoQuestions =
    "阅读理解\n"
    "Tom lives in a small town by the sea. Every morning he walks his dog along the beach before school.\n"
    "21. Where does Tom live?\n"
    "A. In a big city. B. By the sea. C. On a farm. D. In the mountains.\n"
    "22. What does Tom do every morning?\n"
    "A. He swims. B. He walks his dog. C. He goes fishing. D. He reads.\n";

// The key's B and B go to 21 and 22; the C, D and A left over for 23 to 25 are reported together
// as one range.
TEST(SplitBadInput, AKeyWithMoreAnswersThanQuestionsFillsOnlyWhatExists) {
  Draft d = split_paper(std::string(kTwoQuestions) + "参考答案\n21-25 BBCDA\n");
  expect_sound(d);
  ASSERT_EQ(d.questions.size(), 2u);
  EXPECT_EQ(d.questions[0].answer, "B");
  EXPECT_EQ(d.questions[1].answer, "B");
  EXPECT_NE(all_notes(d).find("答案中的第 23–25 题在试卷中没有找到对应的题目，已忽略。"), std::string::npos)
      << all_notes(d);
}

TEST(SplitBadInput, KeysThatDoNotFitAreNeverGuessed) {
  struct Case {
    const char* what;
    std::string key;
    // The answers expected for 21 and 22. An empty string means that the answer must stay blank,
    // as when one letter is given for two numbers: it can't be told whose it is, so neither gets
    // it.
    std::string a21, a22;
    std::string note;
  };
  const std::vector<Case> cases = {
      {"no key at all", "", "", "", "没有找到答案，题目都未填写答案。"},
      {"a range with a letter short", "答案：21-22 B\n", "", "", "答案“21–22”给出了 1 个字母，与题数不符，未使用。"},
      {"one answer missing", "参考答案\n21. B\n", "B", "", "第 22 题：答案中没有给出，未填写。"},
      {"two keys that disagree", "参考答案\n21-22 BB\n21. C 22. B\n", "", "B",
       "第 21 题的答案不一致（B / C），未填写。"},
      {"a letter that is no option", "参考答案\n21. F 22. B\n", "", "B", "第 21 题：答案中没有给出，未填写。"},
      {"a key longer than the paper",
       "参考答案\n" +
           [] {
             std::string k;
             // The letter follows n % 4: 21 gives B and 22 gives C, the two answers expected
             // below, while 23 to 120 have no question to go to.
             for (int n = 21; n <= 120; ++n) k += std::to_string(n) + ". " + std::string(1, "ABCD"[n % 4]) + " ";
             return k;
           }() +
           "\n",
       "B", "C", "答案中的第 23–120 题在试卷中没有找到对应的题目，已忽略。"},
      {"a table key with ragged rows", "参考答案\n题号\t21\t22\n答案\tB\n", "", "",
       "答案表格中一行有 2 个题号、下一行有 1 个答案，对不上，这一组答案未使用。"},
      {"a table key with a row too many", "参考答案\n题号\t21\t22\n答案\tB\tC\tD\n", "", "",
       "答案表格中一行有 2 个题号、下一行有 3 个答案，对不上，这一组答案未使用。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Draft d = split_paper(std::string(kTwoQuestions) + c.key);
    expect_sound(d);
    ASSERT_EQ(d.questions.size(), 2u);
    EXPECT_EQ(d.questions[0].answer, c.a21);
    EXPECT_EQ(d.questions[1].answer, c.a22);
    // Here the note may be part of a longer text, but the held list below must contain it as a
    // whole entry.
    EXPECT_NE(all_notes(d).find(c.note), std::string::npos) << all_notes(d);
    // Each of these lost an answer or met a key that does not fit: the teacher sees it first.
    EXPECT_NE(std::find(d.held.begin(), d.held.end(), c.note), d.held.end()) << all_notes(d);
  }
}

// Both sections number their items 1 and 2, so a number alone doesn't identify a question. Four
// questions must come out in paper order: the two cloze items, then the two grammar blanks.
TEST(SplitBadInput, TwoSectionsWithTheSameNumbersKeepBoth) {
  std::string cloze =
      "完形填空\n"
      "I __1__ to school every day. My teacher is very __2__ and kind.\n"
      "1. A. go B. goes C. went D. going\n"
      "2. A. strict B. lazy C. rude D. nice\n";
  std::string grammar =
      "语法填空\n"
      "The museum __1__ (build) in 1990. It is one of __2__ (old) buildings in the town.\n";
  struct Case {
    const char* what;
    std::string key;
    // Expected answers in paper order. With only "1-2 AD" there is one answer for two questions of
    // each number, so all four stay blank; with a second set, the letters go to the cloze and the
    // words to the grammar blanks.
    std::string a[4];
    bool ambiguous;
  };
  const std::vector<Case> cases = {
      {"one answer each", "参考答案\n1-2 AD\n", {"", "", "", ""}, true},
      {"an answer for each section",
       "参考答案\n1-2 AD\n1. was built 2. the oldest\n",
       {"A", "D", "was built", "the oldest"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Draft d = split_paper(cloze + grammar + c.key);
    expect_sound(d);
    ASSERT_EQ(d.questions.size(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(d.questions[i].answer, c.a[i]) << i;
    std::string notes = all_notes(d);
    EXPECT_NE(notes.find("第 1–2 题的题号在试卷中出现了不止一次，请核对。"), std::string::npos) << notes;
    // Checked both ways: the note must appear when the key is ambiguous and must be absent when it
    // isn't. The note on repeated numbers above is due in both cases.
    EXPECT_EQ(notes.find("答案无法对应到题目") != std::string::npos, c.ambiguous) << notes;
  }
}

// Each text is about 500,000 bytes of one repeated pattern. No time limit is set here: a pass
// whose cost grows with the square of the length would show as a run that drags on.
TEST(SplitBadInput, HugeAndDegenerateTextsFinish) {
  struct Case {
    const char* what;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"one line of letters", std::string(500000, 'a')},
      {"one line of underscores", std::string(500000, '_')},
      {"numbered blanks in one paragraph", repeat("word __1__ ", 500000)},
      {"counting blanks in one paragraph",
       [] {
         std::string s;
         // i % 999 + 1 keeps the numbers between 1 and 999 however long the text grows. The size
         // is tested before each append, so the text may end slightly above 500,000 bytes.
         for (int i = 1; s.size() < 500000; ++i) s += "x " + std::to_string(i % 999 + 1) + ". ____ ";
         return s;
       }()},
      {"option labels on one line", repeat("A. B. C. D. E. F. G. ", 500000)},
      {"question numbers on one line", repeat("1. A. x 2. A. x ", 500000)},
      {"a question on every line", repeat("1. Why? A. x B. y C. z D. w\n", 500000)},
      {"headings on every line", repeat("第一节 阅读理解\n", 500000)},
      {"a key on every line", repeat("21-25 ABCDA 26. B 27. was built\n", 500000)},
      {"explanations everywhere", repeat("【答案】B\n【解析】根据第二段可知。\n", 500000)},
      {"padded numbers in one paragraph", repeat("word  7  ", 500000)},
      {"bare numbers between lines of prose",
       [] {
         std::string s;
         // Prose and bare numbers alternate line by line, so each number stands alone between two
         // lines of passage text.
         for (int i = 1; s.size() < 500000; ++i)
           s += "Some words of the passage go here.\n" + std::to_string(i % 999 + 1) + "\n";
         return s;
       }()},
      {"stems without numbers", repeat("Why did he go?\nA. x\nB. y\nC. z\nD. w\n", 500000)},
      {"numbers without a delimiter", repeat("1 What? A. x B. y C. z D. w\n2 Why? A. x B. y C. z D. w\n", 500000)},
      {"table rows on every line", repeat("题号\t21\t22\t23\n答案\tB\twas made\n", 500000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Draft d = split_paper(c.text);
    expect_sound(d);
    // Only a sound draft with some note is asked for; how many questions such a text yields is
    // left open.
    EXPECT_FALSE(d.notes.empty());
  }
}

}  // namespace
}  // namespace velmora::split
