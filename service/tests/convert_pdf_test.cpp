// PDF: reading order over two columns, running heads and page numbers gone, hyphenation undone,
// scanned pages read by OCR, and refusals for locked, broken and oversized files.
#include <gtest/gtest.h>

#include "convert/convert.h"
#include "convert/ocr.h"
#include "convert/pdf_layout.h"
#include "paper_fixtures.h"
#include "paper_samples.h"

namespace velmora::convert {
namespace {

using namespace velmora::paper_test;

/// A PDF locked with a user password we do not know (the standard handler, RC4 40-bit).
std::string locked_pdf() {
  return raw_pdf({"<</Type/Catalog/Pages 2 0 R>>", "<</Type/Pages/Kids[3 0 R]/Count 1>>",
                  "<</Type/Page/Parent 2 0 R/MediaBox[0 0 595 842]>>",
                  "<</Filter/Standard/V 1/R 2/Length 40/P -44"
                  "/O<8F1C2B3A4D5E6F708192A3B4C5D6E7F8091A2B3C4D5E6F708192A3B4C5D6E7F8>"
                  "/U<1122334455667788990011223344556677889900112233445566778899001122>>>"},
                 "/Encrypt 4 0 R/ID[<0123456789ABCDEF0123456789ABCDEF><0123456789ABCDEF0123456789ABCDEF>]");
}

TEST(Pdf, TwoColumnsReadColumnByColumnWithoutRunningLines) {
  OcrPool pool(1);
  std::string pdf = two_column_pdf({sample_page(0), sample_page(1)});
  Result r = convert_file(pdf, "期中.pdf", Limits{}, pool);
  // The pages are joined by a single newline, with no blank line or page mark between them.
  EXPECT_EQ(r.text, sample_page_text(0) + "\n" + sample_page_text(1));
  EXPECT_EQ(r.note, "PDF 共 2 页，已提取文字");
}

TEST(Pdf, LongLinesKeepTheirLayout) {
  const std::string digits(200000, '1');
  // A numbered item under a full line opens its own line; a page number alone in the foot goes.
  std::vector<PdfWord> words = {{0, 0, 500, 10, "Read the passage and answer.", false},
                                {0, 12, 500, 22, "(" + digits + ")", false}};
  auto lines = page_lines(words, 500, 800);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[1].text == "(" + digits + ")");
  std::vector<std::vector<PdfLine>> pages = {{{0, 300, 500, 310, "text"}, {0, 780, 100, 790, "第 " + digits + " 页"}}};
  drop_running_lines(pages, {800});
  ASSERT_EQ(pages[0].size(), 1u);
  EXPECT_EQ(pages[0][0].text, "text");
}

TEST(Pdf, APageWiderThanAnyPaperIsReadAsOneColumn) {
  // The box is the file's to say: 10^9 points wide, with words left and right of its middle,
  // would be a scan of 400 million points for each word.
  std::vector<PdfWord> words;
  for (int i = 0; i < 30; ++i) {
    double y = 100 + 20 * i;
    words.push_back({0, y, 1e8, y + 10, "left" + std::to_string(i), false});
    words.push_back({6e8, y, 9e8, y + 10, "right" + std::to_string(i), false});
  }
  auto lines = page_lines(words, 1e9, 800);
  ASSERT_EQ(lines.size(), 30u);
  EXPECT_EQ(lines[0].text, "left0  right0");
}

TEST(Pdf, ItemsAndPageNumbersAreReadByWholeCharacters) {
  // A full line, then a line that opens an item: the item stays a line of its own.
  for (const char* item :
       {"（一）阅读下列短文", "(二) 完形填空", "• the first point", "（3）第三题", "第二节 七选五"}) {
    std::vector<PdfWord> words = {{0, 0, 500, 10, "The line before runs to the right edge of the column.", false},
                                  {0, 12, 300, 22, item, false}};
    auto lines = page_lines(words, 500, 800);
    ASSERT_EQ(lines.size(), 2u) << item;
    EXPECT_EQ(lines[1].text, item);
  }
  for (const char* not_item : {"（三年）以后", "三年级的学生"}) {
    std::vector<PdfWord> words = {{0, 0, 500, 10, "The line before runs to the right edge of the column.", false},
                                  {0, 12, 300, 22, not_item, false}};
    EXPECT_EQ(page_lines(words, 500, 800).size(), 1u) << not_item;
  }
  for (const char* number : {"– 3 –", "— 3 —", "第1页，共3页", "第 2 页/共 3 页", "Page 2 of 3"}) {
    std::vector<std::vector<PdfLine>> pages = {{{0, 300, 500, 310, "text"}, {200, 770, 300, 780, number}}};
    drop_running_lines(pages, {842});
    ASSERT_EQ(pages[0].size(), 1u) << number;
  }
}

TEST(Pdf, AJustifiedCjkLineKeepsItsWordSpaces) {
  // A CJK font's boxes are half as tall again as its 10.5-point type, and a justifying
  // typesetter places each word with no space character: an ordinary space is 2.4 points.
  std::vector<PdfWord> words;
  double x = 0;
  for (const char* w : {"C.", "It", "teaches", "a", "useful", "kind.", "D.", "It", "needs", "no", "care."}) {
    double width = 6.0 * static_cast<double>(std::string_view(w).size());
    words.push_back({x, 100, x + width, 115.2, w, false, 10.5});
    x += width + 2.4;
  }
  auto lines = page_lines(words, 595, 842);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "C. It teaches a useful kind. D. It needs no care.");
}

TEST(Pdf, RunningLinesAreFoundByRepeatingNotByABand) {
  // A head set lower than usual, the same on every page, goes; body lines stay, even one that
  // is the same on every page.
  std::vector<std::vector<PdfLine>> pages;
  for (int p = 0; p < 3; ++p) {
    pages.push_back({{150, 72, 450, 84, "2026 学年第一学期 高二期中 英语试卷"},
                     {50, 100, 300, 112, "Passage " + std::to_string(p + 1)},
                     {50, 400, 300, 412, "A. True  B. False"},
                     {50, 500, 300, 512, "Question " + std::to_string(21 + p)}});
  }
  drop_running_lines(pages, {842, 842, 842});
  for (const auto& page : pages) {
    ASSERT_EQ(page.size(), 3u);
    EXPECT_EQ(page[0].text.rfind("Passage ", 0), 0u);
  }
  // Pages that print the same passage in the same place keep it.
  std::vector<PdfPage> same{sample_page(1), sample_page(1), sample_page(1)};
  OcrPool pool(1);
  Result r = convert_file(two_column_pdf(same), "x.pdf", Limits{}, pool);
  EXPECT_EQ(r.text, sample_page_text(1) + "\n" + sample_page_text(1) + "\n" + sample_page_text(1));
}

TEST(Pdf, RefusalsAreClearAndChinese) {
  std::string good = two_column_pdf({sample_page(0), sample_page(1)});
  std::vector<PdfPage> many(41, sample_page(0));
  struct Case {
    const char* what;
    std::string bytes;
    int status;
    const char* error;
  } cases[] = {
      {"locked", locked_pdf(), 422, "PDF 已加密（需要密码才能打开），请先解除密码保护后再上传"},
      {"truncated", good.substr(0, 400), 422, "PDF 文件已损坏或不完整，无法读取，请重新下载或导出后再上传"},
      {"too many pages", two_column_pdf(many), 413, "PDF 页数过多（共 41 页，上限 40 页），请拆分后再上传"},
      // The reader process dies on it; the conversion refuses the file and nothing else fails.
      {"function nested deep", deep_function_pdf(), 422, "PDF 文件已损坏或不完整，无法读取，请重新下载或导出后再上传"},
  };
  OcrPool pool(1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      Result r = convert_file(c.bytes, "paper.pdf", Limits{}, pool);
      ADD_FAILURE() << "accepted: " << r.note << "\n" << r.text;
    } catch (const ConvertError& e) {
      EXPECT_EQ(e.status, c.status);
      EXPECT_STREQ(e.what(), c.error);
    }
  }
  EXPECT_EQ(convert_file(good, "paper.pdf", Limits{}, pool).note, "PDF 共 2 页，已提取文字");
}

}  // namespace
}  // namespace velmora::convert
