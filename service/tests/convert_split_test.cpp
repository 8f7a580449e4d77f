// Papers as teachers upload them (a Word file, a two-column PDF set in a CJK font, a phone photo),
// converted and then split: what comes out must be the questions the paper has, with their
// kinds, answers and blanks, not only text that looks right.
#include <gtest/gtest.h>

#include "convert/convert.h"
#include "convert/ocr.h"
#include "paper_fixtures.h"
#include "paper_samples.h"
#include "split/split.h"

namespace velmora::convert {
namespace {

using namespace velmora::paper_test;
using split::Kind;

std::string utf16_slice(const std::string& s, std::size_t start, std::size_t end) {
  std::size_t units = 0, b = std::string::npos, e = s.size();
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    if (units == start && b == std::string::npos) b = i;
    if (units == end) {
      e = i;
      break;
    }
    if (i < s.size()) units += static_cast<unsigned char>(s[i]) >= 0xF0 ? 2 : 1;
  }
  return b == std::string::npos ? std::string() : s.substr(b, e - b);
}

struct Want {
  std::string number;
  Kind kind;
  std::string answer;
};

/// The draft of `text` has exactly the questions `want`, and each blank's span holds its number.
void expect_questions(const std::string& text, const std::vector<Want>& want) {
  split::Draft d = split::split_paper(text);
  std::string seen;
  for (const auto& q : d.questions) seen += q.number_label + "(" + split::kind_name(q.kind) + ":" + q.answer + ") ";
  ASSERT_EQ(d.questions.size(), want.size()) << seen << "\n" << text;
  for (std::size_t i = 0; i < want.size(); ++i) {
    const split::Question& q = d.questions[i];
    SCOPED_TRACE("question " + want[i].number);
    EXPECT_EQ(q.number_label, want[i].number);
    EXPECT_EQ(q.kind, want[i].kind) << split::kind_name(q.kind);
    EXPECT_EQ(q.answer, want[i].answer);
    if (q.kind != Kind::Cloze && q.kind != Kind::Grammar) continue;
    const split::Passage* p = nullptr;
    for (const auto& pp : d.passages) {
      if (pp.id == q.passage_id) p = &pp;
    }
    ASSERT_TRUE(p && q.source_start && q.source_end);
    EXPECT_NE(utf16_slice(p->content, *q.source_start, *q.source_end).find(want[i].number), std::string::npos)
        << utf16_slice(p->content, *q.source_start, *q.source_end);
  }
}

std::string u_run(const std::string& text) { return run(text, R"(<w:u w:val="single"/>)"); }

TEST(ConvertSplit, UnderlinedNumbersInADocxAreNumberedBlanks) {
  // Word users draw a blank by underlining the number with spaces around it, in one run or in
  // several; all of them must stay blanks with their numbers.
  std::string b;
  b += para(run("语法填空"));
  b += para(run("阅读下面材料，在空白处填入适当的内容（1个单词）或括号内单词的正确形式。"));
  b += para(run("Paper cutting is a traditional Chinese folk art with a history of more than 1,500 years. It") +
            u_run("   61   ") + run("(list) as a world intangible cultural heritage in 2009."));
  b += para(run("In the past, paper cuttings were often used") + u_run("   ") + run("62") + u_run("   ") +
            run("(decorate) windows and doors during the Spring Festival. Red is considered") + u_run("   ") +
            run("63") + run(" lucky colour in China."));
  b += para(run("Many of the designs carry good ") + run("64") + u_run("     ") +
            run("(wish), such as a happy life. Young girls practised for years before they could produce") +
            u_run("  ") + u_run("65") + u_run("  ") + run("(they) own designs."));
  b += para(run("The skill was passed down, and today it") + u_run("      ") + run("(give) a new life."));
  b += para(run("参考答案"));
  b += para(run("61. was listed  62. to decorate  63. a  64. wishes  65. their"));
  OcrPool pool(1);
  Result r = convert_file(make_docx(b), "语法填空.docx", Limits{}, pool);
  EXPECT_NE(r.text.find("It__61__(list)"), std::string::npos) << r.text;
  EXPECT_NE(r.text.find("it____(give)"), std::string::npos) << r.text;
  expect_questions(r.text, {{"61", Kind::Grammar, "was listed"},
                            {"62", Kind::Grammar, "to decorate"},
                            {"63", Kind::Grammar, "a"},
                            {"64", Kind::Grammar, "wishes"},
                            {"65", Kind::Grammar, "their"}});
}

}  // namespace
}  // namespace velmora::convert
