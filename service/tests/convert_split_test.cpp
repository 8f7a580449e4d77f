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
    EXPECT_EQ(q.answer, want[i].answer) << text;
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

TEST(ConvertSplit, UnderlinedNumbersInADocxAreNumberedBlanks) {
  // Word users draw a blank by underlining the number with spaces around it, in one run or in
  // several; all of them must stay blanks with their numbers.
  std::string b = underlined_blanks_body();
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

const std::vector<Want> kReadingWant = {{"21", Kind::Reading, "B"},
                                        {"22", Kind::Reading, "C"},
                                        {"23", Kind::Reading, "B"},
                                        {"24", Kind::Reading, "B"},
                                        {"25", Kind::Reading, "B"}};

TEST(ConvertSplit, ATwoColumnCjkPdfComesInAsItsQuestions) {
  OcrPool pool(1);
  Result r = convert_file(cjk_paper_pdf(cjk_reading_pages()), "期中.pdf", Limits{}, pool);
  EXPECT_EQ(r.note, "PDF 共 2 页，已提取文字");
  // The running head and the page numbers are furniture; the option rows keep their spaces.
  EXPECT_EQ(r.text.find("学年"), std::string::npos) << r.text;
  EXPECT_EQ(r.text.find("页"), std::string::npos) << r.text;
  EXPECT_NE(r.text.find("useful kind. D. It needs"), std::string::npos) << r.text;
  EXPECT_NE(r.text.find("\n21. Where is the school garden?\n"), std::string::npos) << r.text;
  expect_questions(r.text, kReadingWant);
}

/// A grammar passage photographed: one blank read with a speck in it, one whose line was lost
/// (a bare number), one whose number came out as letters.
std::vector<std::string> grammar_photo_lines() {
  return {
      "第二节 语法填空",
      "阅读下面短文，在空白处填入1个适当的单词或括号内单词的正确形式。",
      "Paper cutting is a traditional folk art with a __.36___ (long) history.",
      "It 37 (list) as a world heritage in 2009 by the United Nations.",
      "Red paper is ___38___ most popular colour, because red is lucky.",
      "Many of the designs carry good ___39___ (wish) for a happy life.",
      "Young girls practised for years ___4O___ (improve) their skill.",
      "参考答案：36. longer  37. was listed  38. the  39. wishes  40. to improve",
  };
}

/// A reading section photographed: the answer marks' brackets misread, and the key of the last
/// question in a key line read with strokes among its entries.
std::vector<std::string> reading_photo_lines() {
  return {
      "第二部分 阅读理解",
      "Every morning Lily walks to the station with her old dog, Max.",
      "One rainy day Max refused to leave the house, so Lily stayed",
      "at home and missed her train. The train was delayed for hours.",
      "31. Why did Lily stay at home that day?",
      "A. She was ill.          B. Her dog refused to go.",
      "C. It was a holiday.     D. The station was closed.",
      "[答案] B",
      "[解析] Max refused to leave the house.",
      "32. What happened to the train?",
      "A. It left early.        B. It was delayed.",
      "C. It broke down.        D. It was cancelled.",
      "(答案) B",
      "33. Who walks with Lily every morning?",
      "A. Her friend.           B. Her father.",
      "C. Her old dog.          D. Her teacher.",
      "31. B | 32. B | 33. C",
  };
}

TEST(ConvertSplit, APdfWhoseColumnsOverlapSaysSoAndInventsNothing) {
  OcrPool pool(1);
  std::vector<CjkPage> pages = cjk_reading_pages();
  Result r = convert_file(cjk_paper_pdf(pages, 0, -60), "期中.pdf", Limits{}, pool);
  EXPECT_EQ(r.note,
            "PDF 共 2 页，已提取文字；第 1、2 页的文字互相重叠（分栏交叠），已逐行读出，顺序可能有误，请核对原文件")
      << r.note;
  // Every word read is one the paper has.
  std::string printed;
  for (const auto& p : pages) {
    printed += p.title + " ";
    for (const auto* col : {&p.left, &p.right}) {
      for (const auto& para : *col) printed += para.text + " ";
    }
  }
  std::size_t words = 0;
  for (std::size_t at = 0; at < r.text.size();) {
    std::size_t end = std::min(r.text.find_first_of(" \n", at), r.text.size());
    std::string w = r.text.substr(at, end - at);
    if (!w.empty()) {
      ++words;
      EXPECT_NE(printed.find(w), std::string::npos) << w;
    }
    at = end + 1;
  }
  EXPECT_GT(words, 100u);
  split::split_paper(r.text);  // and the splitter takes what there is
}

TEST(ConvertSplit, APhotoKeepsItsBlanksAndAnswerMarks) {
  OcrPool pool(1);
  Result g = convert_file(photo_png(grammar_photo_lines(), 1900, 700, 30, 1.0), "IMG_0412.png", Limits{}, pool);
  expect_questions(g.text, {{"36", Kind::Grammar, "longer"},
                            {"37", Kind::Grammar, "was listed"},
                            {"38", Kind::Grammar, "the"},
                            {"39", Kind::Grammar, "wishes"},
                            {"40", Kind::Grammar, "to improve"}});
  Result r = convert_file(photo_png(reading_photo_lines(), 1700, 1100, 30, 1.0), "IMG_0413.png", Limits{}, pool);
  expect_questions(r.text, {{"31", Kind::Reading, "B"}, {"32", Kind::Reading, "B"}, {"33", Kind::Reading, "C"}});
}

TEST(ConvertSplit, APhotoOfABlankPageSaysSoAndInventsNothing) {
  OcrPool pool(1);
  Result r = convert_file(photo_png({}, 1600, 1200, 30, 0.5), "IMG_0414.png", Limits{}, pool);
  EXPECT_EQ(r.text.find_first_not_of(" \n"), std::string::npos) << r.text;
  EXPECT_NE(r.note.find("没有提取到文字"), std::string::npos) << r.note;
  EXPECT_TRUE(split::split_paper(r.text).questions.empty());
}

}  // namespace
}  // namespace velmora::convert
