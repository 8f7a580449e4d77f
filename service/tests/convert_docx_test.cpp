// docx: the paper's text in order, Word's list numbers written out, tables, blanks, text boxes,
// and what is not on the printed page left out.
#include <gtest/gtest.h>

#include "convert/convert.h"
#include "convert/ocr.h"
#include "paper_fixtures.h"

namespace velmora::convert {
namespace {

using namespace velmora::paper_test;

// Puts Word documents together from small pieces of markup, runs them through convert_file and
// compares the whole extracted text, so order, numbering and line breaks are checked at once. One
// sample body holds most constructs and is paired with the text it must give; the numbering test
// adds its own list and style definitions. The remaining tests cover refused files, with status
// and message, deep nesting and the time limit. Each passes an OcrPool of one engine, because
// convert_file takes a pool for every kind of file.
std::string u_blank(const std::string& spaces) { return run(spaces, R"(<w:u w:val="single"/>)"); }

/// The paper every docx test reads: lists, an option table, blanks, a field, revisions, a comment,
/// a footnote reference, a text box (with Word's fallback copy) and breaks.
std::string sample_body() {
  std::string b;
  // listed takes the list's number and the level in it. List 2 prints the section heading's 一、,
  // level 0 of list 1 the question numbers from 21, and level 1 the option letters.
  b += para(run("第二部分 阅读理解"), listed(2, 0));
  b += para(run("Name:") + "<w:r><w:tab/></w:r>" + run("Class:"));
  b += para(run("What does the author mainly talk about?"), listed(1, 0));
  for (const char* o : {"His school.", "His family."}) b += para(run(o), listed(1, 1));
  // A tracked deletion is dropped and an insertion kept, so this reads "Why did Tom finally
  // leave?". The comment and footnote marks add no text.
  b += para(run("Why did Tom ") + "<w:del><w:r><w:delText>NEVER</w:delText></w:r></w:del>" +
                "<w:ins><w:r><w:t>finally</w:t></w:r></w:ins>" + run(" leave?") +
                R"(<w:commentRangeStart w:id="0"/><w:r><w:commentReference w:id="0"/></w:r>)" +
                R"(<w:r><w:footnoteReference w:id="1"/></w:r>)",
            listed(1, 0));
  // The cells of a row share one line, two spaces apart. The first row takes its A. and B. from
  // the list, starting again under question 22; the second has its letters typed in.
  b += "<w:tbl><w:tr><w:tc>" + para(run("To rest."), listed(1, 1)) + "</w:tc><w:tc>" +
       para(run("To work."), listed(1, 1)) + "</w:tc></w:tr><w:tr><w:tc>" + para(run("C. To study.")) +
       "</w:tc><w:tc><w:tcPr/>" + para(run("D. To ") + run("travel", R"(<w:b/>)")) + "</w:tc></w:tr></w:tbl>";
  // Underlined white space is a blank to fill in. The neighbouring runs of 6 and 3 spaces make one
  // blank of four underscores, an underlined tab makes another, and the underlined word "happy"
  // stays a word.
  b += para(run("61. He") + u_blank("      ") + u_blank("   ") + run("(go) to school yesterday, and") +
            "<w:r><w:rPr><w:u w:val=\"single\"/></w:rPr><w:tab/></w:r>" + run(" was ") +
            run("happy", R"(<w:u w:val="single"/>)") + run("."));
  // Of a field only the stored result is printed, not its instruction, in both the long and the
  // simple form. The line becomes "第 3 页/8".
  b += para(
      run("第 ") +
      R"(<w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText> PAGE \* MERGEFORMAT </w:instrText></w:r>)" +
      R"(<w:r><w:fldChar w:fldCharType="separate"/></w:r><w:r><w:t>3</w:t></w:r><w:r><w:fldChar w:fldCharType="end"/></w:r>)" +
      run(" 页") + R"(<w:fldSimple w:instr=" NUMPAGES "><w:r><w:t>/8</w:t></w:r></w:fldSimple>)");
  // The box's text stands in the markup twice, as the choice and as the fallback. It must come out
  // once, after the paragraph it is anchored in.
  b += para(run("Anchor.") +
            "<w:r><mc:AlternateContent><mc:Choice Requires=\"wps\"><w:drawing><wps:wsp><wps:txbx><w:txbxContent>" +
            para(run("Box line one.")) + para(run("Box line two.")) +
            "</w:txbxContent></wps:txbx></wps:wsp></w:drawing></"
            "mc:Choice><mc:Fallback><w:pict><v:shape><v:textbox><w:txbxContent>" +
            para(run("Box line one.")) + para(run("Box line two.")) +
            "</w:txbxContent></v:textbox></v:shape></w:pict></mc:Fallback></mc:AlternateContent></w:r>");
  b += para(run("First line") + "<w:r><w:br/></w:r>" + run("second line") + run(" hidden", "<w:vanish/>"));
  // Two empty paragraphs in a row leave a single empty line in the result.
  b += para("");
  b += para("");
  // The counter runs on past the table and the unlisted paragraphs, so this is 23, and its first
  // option is A. again.
  b += para(run("What is the best title?"), listed(1, 0));
  b += para(run("Going home."), listed(1, 1));
  b += R"(<w:sectPr/>)";
  return b;
}

const char* kSampleText =
    "一、第二部分 阅读理解\n"
    "Name:\tClass:\n"
    "21. What does the author mainly talk about?\n"
    "A. His school.\n"
    "B. His family.\n"
    "22. Why did Tom finally leave?\n"
    "A. To rest.  B. To work.\n"
    "C. To study.  D. To travel\n"
    "61. He____(go) to school yesterday, and____ was happy.\n"
    "第 3 页/8\n"
    "Anchor.\n"
    "Box line one.\n"
    "Box line two.\n"
    "First line\n"
    "second line\n"
    "\n"
    "23. What is the best title?\n"
    "A. Going home.";

TEST(Docx, ThePaperComesOutInOrderWithItsListNumbers) {
  OcrPool pool(1);
  Result r = convert_file(make_docx(sample_body(), question_numbering()), "期中.docx", Limits{}, pool);
  EXPECT_EQ(r.text, kSampleText);
  // rfind from position 0 returning 0 means "starts with"; the rest of the note may vary.
  EXPECT_EQ(r.note.rfind("已从 docx 提取文字（含自动编号）", 0), 0u) << r.note;
}

TEST(Docx, NumberingFollowsWordsRules) {
  // Formats, a restart through a second list over the same definition, a style that carries the
  // list, and a level whose label joins two counters.
  std::string numbering =
      R"(<w:abstractNum w:abstractNumId="5">)"
      R"(<w:lvl w:ilvl="0"><w:start w:val="1"/><w:numFmt w:val="upperRoman"/><w:lvlText w:val="%1."/></w:lvl>)"
      R"x(<w:lvl w:ilvl="1"><w:start w:val="1"/><w:numFmt w:val="decimal"/><w:lvlText w:val="%1.%2)"/></w:lvl>)x"
      R"x(<w:lvl w:ilvl="2"><w:start w:val="1"/><w:numFmt w:val="lowerLetter"/><w:lvlText w:val="(%3)"/></w:lvl>)x"
      R"(<w:lvl w:ilvl="3"><w:start w:val="1"/><w:numFmt w:val="bullet"/><w:lvlText w:val=""/></w:lvl>)"
      R"(</w:abstractNum>)"
      R"(<w:num w:numId="7"><w:abstractNumId w:val="5"/></w:num>)"
      R"(<w:num w:numId="8"><w:abstractNumId w:val="5"/><w:lvlOverride w:ilvl="0"><w:startOverride w:val="4"/></w:lvlOverride></w:num>)";
  // SubQuestion names only its level. The list number 7 has to come from Question through basedOn.
  std::string styles =
      R"(<w:style w:type="paragraph" w:styleId="Question"><w:pPr><w:numPr><w:numId w:val="7"/></w:numPr></w:pPr></w:style>)"
      R"(<w:style w:type="paragraph" w:styleId="SubQuestion"><w:basedOn w:val="Question"/><w:pPr><w:numPr><w:ilvl w:val="1"/></w:numPr></w:pPr></w:style>)";
  // The second level-1 item prints I.2) and resets the level below, so the letters start at (a)
  // again. List 8 shares the definition of list 7 but starts at 4, hence IV. after II., and list
  // number 0 takes a paragraph out of any list.
  std::string b = para(run("one"), R"(<w:pStyle w:val="Question"/>)") +
                  para(run("one-one"), R"(<w:pStyle w:val="SubQuestion"/>)") + para(run("a"), listed(7, 2)) +
                  para(run("b"), listed(7, 2)) + para(run("dot"), listed(7, 3)) +
                  para(run("one-two"), R"(<w:pStyle w:val="SubQuestion"/>)") + para(run("a again"), listed(7, 2)) +
                  para(run("two"), listed(7, 0)) + para(run("four"), listed(8, 0)) +
                  para(run("not listed"), R"(<w:numPr><w:numId w:val="0"/></w:numPr>)");
  OcrPool pool(1);
  Result r = convert_file(make_docx(b, numbering, styles), "x.docx", Limits{}, pool);
  EXPECT_EQ(r.text,
            "I. one\nI.1) one-one\n(a) a\n(b) b\n• dot\nI.2) one-two\n(a) a again\nII. two\nIV. four\nnot listed");
}

TEST(Docx, WithoutListsTheNoteSaysSo) {
  OcrPool pool(1);
  Result r = convert_file(make_docx(para(run("21. Plain numbers typed by hand."))), "x.docx", Limits{}, pool);
  EXPECT_EQ(r.text, "21. Plain numbers typed by hand.");
  // The text is exactly 32 characters long, short enough for the added warning, and the words
  // about automatic numbers are missing from the note.
  EXPECT_EQ(r.note, "已从 docx 提取文字；提取到的文字很少（32 字符），请核对原文件");
}

TEST(Docx, BrokenAndHostileArchivesAreRefused) {
  std::string spaces(40u << 20, ' ');
  std::string big_doc =
      std::string("<w:document ") + kWordNs + "><w:body>" + para(run("x")) + spaces + "</w:body></w:document>";
  std::string ten_mib(10u << 20, 'a');
  std::vector<std::pair<std::string, std::string>> many;
  // Thirty parts of 10 MiB make 300 MiB. Each is far smaller than the 40 MiB part above, so this
  // case is about the sum of all entries.
  for (int i = 0; i < 30; ++i) many.emplace_back("word/media/pad" + std::to_string(i) + ".bin", ten_mib);
  many.emplace_back("word/document.xml", std::string("<w:document ") + kWordNs + "><w:body/></w:document>");
  // Status 413 stands for too large, 415 for a kind of file that is not taken, and 422 for a docx
  // whose content cannot be read. The archive cut at 120 bytes gets 415 because a zip keeps its
  // directory at the end, so it cannot be opened at all.
  struct Case {
    const char* what;
    std::string bytes;
    int status;
    const char* message;
  } cases[] = {
      {"part too large", make_zip({{"word/document.xml", big_doc}}), 413,
       "docx 解压后体积过大（疑似压缩炸弹），已拒绝处理"},
      {"entries too large", make_zip(many), 413, "docx 解压后体积过大（疑似压缩炸弹），已拒绝处理"},
      {"no document part", make_zip({{"[Content_Types].xml", "<Types/>"}, {"word/styles.xml", "<w:styles/>"}}), 422,
       "docx 文件缺少正文（word/document.xml），文件可能已损坏，请在 Word 中重新保存后再上传"},
      {"other zip", make_zip({{"readme.txt", "hello"}}), 415,
       "压缩包不是 Word 文档（docx），请上传 docx、PDF、文本或图片"},
      {"spreadsheet", make_zip({{"[Content_Types].xml", "<Types/>"}, {"xl/workbook.xml", "<workbook/>"}}), 415,
       "这是 Excel 或 PowerPoint 文件，请把试卷另存为 docx 或 PDF 后再上传"},
      {"bad xml", make_zip({{"word/document.xml", "<w:document><w:body><w:p>"}}), 422,
       "docx 文件已损坏，无法读取，请在 Word 中重新保存后再上传"},
      {"cut archive", make_docx(para(run("x"))).substr(0, 120), 415,
       "文件不是有效的 docx（压缩包无法打开），请在 Word 中另存为 docx 后再上传"},
      {"old binary doc", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(600, '\0'), 415,
       "不支持旧版 Word 文档（.doc），请在 Word 中另存为 docx 或 PDF 后再上传"},
  };
  OcrPool pool(1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      convert_file(c.bytes, "paper.docx", Limits{}, pool);
      // Records the failure without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << "accepted";
    } catch (const ConvertError& e) {
      EXPECT_EQ(e.status, c.status);
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(Docx, DeeplyNestedElementsAreReadWithoutRunningOutOfStack) {
  OcrPool pool(1);
  for (const auto& c : deep_docx_cases()) {
    SCOPED_TRACE(c.what);
    // Keeps the inputs small: the depth of the elements is what is tested here, not the size of
    // the file.
    ASSERT_LT(c.bytes.size(), 64u << 10);
    EXPECT_EQ(convert_file(c.bytes, "deep.docx", Limits{}, pool).text, c.text);
  }
}

TEST(Docx, AnExpiredTimeLimitStopsTheConversion) {
  Limits l;
  // A limit of zero has already run out at the first check, so the outcome does not depend on the
  // machine's speed.
  l.time_limit = std::chrono::milliseconds(0);
  OcrPool pool(1);
  try {
    convert_file(make_docx(sample_body(), question_numbering()), "x.docx", l, pool);
    FAIL() << "no time limit";
  } catch (const ConvertError& e) {
    EXPECT_EQ(e.status, 422);
    EXPECT_STREQ(e.what(), "文件转换超时（超过 0 秒），请拆分文件或改用文字版后再上传");
  }
}

}  // namespace
}  // namespace velmora::convert
