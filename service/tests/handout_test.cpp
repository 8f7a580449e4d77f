// Handouts: the review as a Word and a PDF 讲评学案, a student copy without any answer and a
// teacher copy with everything, read back through our own docx reader and through poppler.
#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <poppler-document.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include "convert/docx.h"
#include "service_fixture.h"

namespace velmora::svc_test {
namespace {

class Handouts : public ServiceTest {};

// Every piece of commentary carries a mark of its own, so that a copy can be searched for it.
const std::vector<std::string> kCommentary = {"考点甲", "讲评乙", "干扰丙", "建议丁", "补充戊", "译文己", "结构庚"};

json review_file() {
  return json::parse(R"J({
    "format": "velmora-review", "version": 2, "title": "高二期中讲评", "kind": "review",
    "passages": [
      {"id": 1, "label": "完形", "content": "Tom __41__ home and __42__ a book.\nHe was happy.",
       "meta": {"vocabulary": [{"word": "happy", "pos": "adj.", "meanings": ["快乐的", "幸福的"]}],
                "longSentences": [{"sentence": "Tom walked home and read a book because he was happy.",
                                   "analysis": "结构庚：because 引导原因状语从句", "translation": "译文己：汤姆走回家读书。"}]}},
      {"id": 2, "label": "阅读 A", "content": "Reading passage about a library in the city.", "meta": null},
      {"id": 3, "label": "", "content": "Seven five passage. __36__ Then more. __37__", "meta": null},
      {"id": 4, "label": "语法填空", "content": "She __61__ (go) to school yesterday.", "meta": null}
    ],
    "questions": [
      {"passageId": 1, "type": "cloze", "numberLabel": "41", "ordinal": 41, "stem": "",
       "options": [{"label": "A", "text": "walked"}, {"label": "B", "text": "ran"}, {"label": "C", "text": "flew"}, {"label": "D", "text": "swam"}],
       "answer": "A",
       "analysis": {"answer": "A", "skill": "考点甲：动词辨析", "reasoning": "讲评乙：根据 home 判断",
                    "distractors": [{"label": "B", "why": "干扰丙：与语境不符"}], "teachingTips": ["建议丁：先读全文"],
                    "vocabulary": [{"word": "walk", "pos": "v.", "meanings": ["走"]}]},
       "note": "补充戊：板书 walk home", "classStats": {"choices": {"A": 55, "B": 30, "C": 10, "D": 5}, "errorRate": 45, "students": 40}},
      {"passageId": 1, "type": "cloze", "numberLabel": "42", "ordinal": 42, "stem": "",
       "options": [{"label": "A", "text": "read"}, {"label": "B", "text": "wrote"}, {"label": "C", "text": "sold"}, {"label": "D", "text": "lost"}],
       "answer": "A"},
      {"passageId": 2, "type": "reading", "numberLabel": "56", "ordinal": 56, "stem": "Where is the library?",
       "options": [{"label": "A", "text": "In the city centre near the park"}, {"label": "B", "text": "Beside the old railway station"},
                   {"label": "C", "text": "On the hill behind the school"}, {"label": "D", "text": "Next to the new hospital"}],
       "answer": "A"},
      {"passageId": 2, "type": "reading", "numberLabel": "57", "ordinal": 57, "stem": "What does the writer think of the library?",
       "options": [{"label": "A", "text": "It is a quiet place where people of every age come together to read and to learn."},
                   {"label": "B", "text": "It is too far from the centre of the city for most of the students who need it."},
                   {"label": "C", "text": "It should be closed because almost nobody goes there any more on weekdays."},
                   {"label": "D", "text": "It has more books than any other library that the writer has ever visited."}],
       "answer": "A"},
      {"passageId": 3, "type": "seven_five", "numberLabel": "36", "ordinal": 36, "stem": "",
       "options": [{"label": "A", "text": "First sentence."}, {"label": "B", "text": "Second sentence."}, {"label": "C", "text": "Third sentence."},
                   {"label": "D", "text": "Fourth sentence."}, {"label": "E", "text": "Fifth sentence."}, {"label": "F", "text": "Sixth sentence."},
                   {"label": "G", "text": "Seventh sentence."}],
       "answer": "C"},
      {"passageId": 3, "type": "seven_five", "numberLabel": "37", "ordinal": 37, "stem": "",
       "options": [{"label": "A", "text": "First sentence."}, {"label": "B", "text": "Second sentence."}, {"label": "C", "text": "Third sentence."},
                   {"label": "D", "text": "Fourth sentence."}, {"label": "E", "text": "Fifth sentence."}, {"label": "F", "text": "Sixth sentence."},
                   {"label": "G", "text": "Seventh sentence."}],
       "answer": "F"},
      {"passageId": 4, "type": "grammar", "numberLabel": "61", "ordinal": 61, "stem": "(go)", "options": [], "answer": "went"}
    ],
    "vocab": [{"word": "library", "pos": "n.", "meanings": ["图书馆"]}],
    "longSentences": []
  })J");
}

std::string zip_entry(const std::string& bytes, const char* name) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &err);
  if (!z) {
    zip_source_free(src);
    return {};
  }
  std::string out;
  if (zip_file_t* f = zip_fopen(z, name, 0)) {
    char buf[65536];
    for (zip_int64_t n; (n = zip_fread(f, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    zip_fclose(f);
  }
  zip_close(z);
  return out;
}

std::string docx_text(const std::string& bytes) {
  return convert::docx_to_text(bytes, convert::Limits{}, convert::Deadline(std::chrono::seconds(30))).text;
}

struct PdfText {
  std::vector<std::string> pages;
  std::string all;
  std::vector<poppler::font_info> fonts;
};

PdfText pdf_text(const std::string& bytes) {
  PdfText out;
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
  if (!doc) return out;
  for (int i = 0; i < doc->pages(); ++i) {
    std::unique_ptr<poppler::page> p(doc->create_page(i));
    auto utf8 = p->text().to_utf8();
    out.pages.emplace_back(utf8.begin(), utf8.end());
    out.all += out.pages.back() + "\n";
  }
  out.fonts = doc->fonts();
  return out;
}

// Page 1 as a picture, kept where VELMORA_HANDOUT_SHOTS names (the screenshots in docs/ are made so).
void keep_first_page(const std::string& bytes, const std::string& name) {
  const char* dir = std::getenv("VELMORA_HANDOUT_SHOTS");
  if (!dir) return;
  std::ofstream(std::string(dir) + "/" + name + ".pdf", std::ios::binary) << bytes;
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
  std::unique_ptr<poppler::page> p(doc->create_page(0));
  poppler::page_renderer r;
  r.set_render_hints(poppler::page_renderer::antialiasing | poppler::page_renderer::text_antialiasing);
  r.render_page(p.get(), 110, 110).save(std::string(dir) + "/" + name, "png");
}

// Offsets of `parts` in `text`, each searched after the one before: npos where the order breaks.
bool in_order(const std::string& text, const std::vector<std::string>& parts, std::string* missing) {
  std::size_t at = 0;
  for (const auto& p : parts) {
    std::size_t found = text.find(p, at);
    if (found == std::string::npos) {
      *missing = p;
      return false;
    }
    at = found + p.size();
  }
  return true;
}

// Poppler keeps no space between two Chinese characters however far apart they are set.
std::string squeeze(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
  return s;
}

std::string unescape_percent(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

class HandoutsWithReview : public Handouts {
 protected:
  void SetUp() override {
    Handouts::SetUp();
    token = sign_in("t@school.test");
    Reply r = call("POST", "/api/reviews/import", token, {{"file", review_file()}});
    ASSERT_EQ(r.status, 200) << r.text;
    id = r.body["id"];
  }
  Reply handout(const std::string& query) {
    return call("GET", "/api/reviews/" + std::to_string(id) + "/handout?" + query, token);
  }
  std::string token;
  std::int64_t id = 0;
};

TEST_F(HandoutsWithReview, StudentWordCopyHoldsThePaperAndNoAnswer) {
  Reply r = handout("format=docx&copy=student");
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_EQ(r.header("Content-Type"), "application/vnd.openxmlformats-officedocument.wordprocessingml.document");
  std::string cd = r.header("Content-Disposition");
  EXPECT_NE(cd.find("filename=\"review-" + std::to_string(id) + "-student.docx\""), std::string::npos) << cd;
  EXPECT_EQ(unescape_percent(cd.substr(cd.find("filename*=UTF-8''") + 17)), "高二期中讲评-学生版.docx");

  std::string text = docx_text(r.text);
  std::string xml = zip_entry(r.text, "word/document.xml");
  std::string missing;
  EXPECT_TRUE(in_order(text, {"高二期中讲评", "讲评学案（学生版）", "班级：", "姓名：", "完形", "Tom __41__ home",
                              "41.", "A. walked", "B. ran", "C. flew", "D. swam", "42.", "阅读理解（阅读 A）",
                              "56. Where is the library?", "57.", "七选五", "A. First sentence.", "G. Seventh sentence.",
                              "36.", "37.", "语法填空", "61. (go)", "词汇表", "单词", "walk", "走", "happy", "快乐的；幸福的",
                              "library", "长难句", "1. Tom walked home", "错题整理", "题号", "错因", "订正"},
                      &missing))
      << missing << "\n" << text;
  for (const auto& mark : kCommentary) {
    EXPECT_EQ(text.find(mark), std::string::npos) << mark;
    EXPECT_EQ(xml.find(mark), std::string::npos) << mark;
  }
  for (const char* teacher_only : {"答案", "错误率", "选项分布", "教学建议", "went"}) {
    EXPECT_EQ(xml.find(teacher_only), std::string::npos) << teacher_only;
  }
  // Four short options share a row, the medium ones two rows of two, the long ones a row each.
  auto row_of = [&](const std::string& a, const std::string& b) {
    std::size_t pa = xml.find(a), pb = xml.find(b);
    return xml.find("</w:p>", pa) == xml.find("</w:p>", pb);
  };
  EXPECT_TRUE(row_of("A. walked", "D. swam"));
  EXPECT_TRUE(row_of("A. In the city", "B. Beside"));
  EXPECT_FALSE(row_of("B. Beside", "C. On the hill"));
  EXPECT_FALSE(row_of("A. It is a quiet", "B. It is too far"));
  // The seven options of 七选五 are printed once, not under each blank.
  EXPECT_EQ(text.find("First sentence."), text.rfind("First sentence."));
  // Word's own styles, a table style, page fields; nothing placed on the page.
  std::string styles = zip_entry(r.text, "word/styles.xml");
  for (const char* s : {"w:styleId=\"Heading1\"", "w:styleId=\"Heading2\"", "w:styleId=\"HandoutBody\"", "w:styleId=\"HandoutTable\"",
                        "w:eastAsia=\"宋体\"", "w:eastAsia=\"黑体\"", "w:val=\"21\""}) {
    EXPECT_NE(styles.find(s), std::string::npos) << s;
  }
  EXPECT_NE(xml.find("w:pStyle w:val=\"Heading1\""), std::string::npos);
  EXPECT_NE(xml.find("w:tblStyle w:val=\"HandoutTable\""), std::string::npos);
  EXPECT_NE(xml.find("w:pgSz w:w=\"11906\" w:h=\"16838\""), std::string::npos);
  EXPECT_NE(xml.find("w:top=\"1134\" w:right=\"1134\" w:bottom=\"1134\" w:left=\"1134\""), std::string::npos);
  for (const char* absent : {"w:txbxContent", "wp:anchor", "w:framePr", "v:shape"}) EXPECT_EQ(xml.find(absent), std::string::npos) << absent;
  std::string footer = zip_entry(r.text, "word/footer1.xml");
  EXPECT_NE(footer.find("w:instr=\" PAGE \""), std::string::npos);
  EXPECT_NE(footer.find("w:instr=\" NUMPAGES \""), std::string::npos);
  EXPECT_NE(footer.find("第 "), std::string::npos);
}

TEST_F(HandoutsWithReview, TeacherWordCopyHoldsEveryBlock) {
  Reply r = handout("format=docx&copy=teacher");
  ASSERT_EQ(r.status, 200) << r.text;
  std::string cd = r.header("Content-Disposition");
  EXPECT_EQ(unescape_percent(cd.substr(cd.find("filename*=UTF-8''") + 17)), "高二期中讲评-教师版.docx");
  std::string text = docx_text(r.text);
  std::string missing;
  EXPECT_TRUE(in_order(text, {"讲评学案（教师版）", "41.（错误率 45%）", "A. walked", "【答案】A", "【考点】考点甲：动词辨析",
                              "【讲评】讲评乙", "【选项分布】全班 40 人：A 55%（正确）　B 30%　C 10%　D 5%",
                              "【干扰项】B. 干扰丙：与语境不符（30% 的同学选此项）", "【我的补充】补充戊", "【教学建议】1. 建议丁",
                              "42.", "【答案】A", "36.", "【答案】C", "37.", "【答案】F", "61. (go)", "【答案】went", "词汇表",
                              "长难句", "【结构】结构庚", "【译文】译文己", "答案速查", "题号", "答案", "考点", "错误率", "41", "A",
                              "考点甲：动词辨析", "45%", "错题整理"},
                      &missing))
      << missing << "\n" << text;

  // Without results and notes the teacher copy leaves them out, and the parts switched off go.
  text = docx_text(handout("format=docx&copy=teacher&stats=0&notes=0&vocab=0&sentences=0").text);
  for (const char* gone : {"错误率", "选项分布", "补充戊", "词汇表", "长难句", "译文己"}) EXPECT_EQ(text.find(gone), std::string::npos) << gone;
  EXPECT_NE(text.find("【讲评】讲评乙"), std::string::npos);
}

TEST_F(HandoutsWithReview, PdfCopiesReadInOrderWithEmbeddedFacesAndNumberedPages) {
  for (const char* copy : {"student", "teacher"}) {
    SCOPED_TRACE(copy);
    Reply r = handout(std::string("format=pdf&copy=") + copy);
    ASSERT_EQ(r.status, 200) << r.text;
    EXPECT_EQ(r.header("Content-Type"), "application/pdf");
    std::string cd = r.header("Content-Disposition");
    bool teacher = std::string(copy) == "teacher";
    EXPECT_EQ(unescape_percent(cd.substr(cd.find("filename*=UTF-8''") + 17)),
              teacher ? "高二期中讲评-教师版.pdf" : "高二期中讲评-学生版.pdf");
    keep_first_page(r.text, std::string("handout-") + copy + "-page1.png");
    PdfText pdf = pdf_text(r.text);
    ASSERT_FALSE(pdf.pages.empty());
    std::vector<std::string> order = {"高二期中讲评", "班级：", "姓名：", "Tom __41__ home", "41.", "A. walked", "D. swam"};
    if (teacher) order.insert(order.end(), {"【答案】A", "【考点】考点甲", "【讲评】讲评乙", "【选项分布】", "【干扰项】B.", "【我的补充】补充戊", "【教学建议】"});
    order.insert(order.end(), {"56. Where is the library?", "A. In the city centre", "B. Beside", "C. On the hill",
                               "57.", "A. It is a quiet place", "B. It is too far", "A. First sentence.", "36.", "37.", "61. (go)",
                               "词汇表", "快乐的；幸福的", "长难句", "Tom walked home and read"});
    if (teacher) order.insert(order.end(), {"【译文】译文己", "答案速查"});
    order.insert(order.end(), {"错题整理", "错因", "订正"});
    std::string missing;
    EXPECT_TRUE(in_order(pdf.all, order, &missing)) << missing << "\n" << pdf.all;
    for (const auto& mark : kCommentary) EXPECT_EQ(pdf.all.find(mark) == std::string::npos, !teacher) << mark;
    for (std::size_t i = 0; i < pdf.pages.size(); ++i) {
      std::string want = "第" + std::to_string(i + 1) + "页共" + std::to_string(pdf.pages.size()) + "页";
      EXPECT_NE(squeeze(pdf.pages[i]).find(want), std::string::npos) << want << "\n" << pdf.pages[i];
    }
    ASSERT_FALSE(pdf.fonts.empty());
    bool cjk = false, latin = false;
    for (const auto& f : pdf.fonts) {
      EXPECT_TRUE(f.is_embedded()) << f.name();
      cjk = cjk || f.name().find("NotoSerifCJK") != std::string::npos;
      latin = latin || f.name().find("LiberationSerif") != std::string::npos;
    }
    EXPECT_TRUE(cjk);
    EXPECT_TRUE(latin);
    EXPECT_NE(r.text.find("/FontFile"), std::string::npos);
  }
}

// The dialog's preview: page 1 as a picture, A4 at 72 pixels to the inch.
TEST_F(HandoutsWithReview, PreviewIsTheFirstPageAsAPicture) {
  Reply r = handout("format=png&copy=teacher");
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_EQ(r.header("Content-Type"), "image/png");
  EXPECT_EQ(r.header("Content-Disposition"), "");
  ASSERT_GT(r.text.size(), 24u);
  EXPECT_EQ(r.text.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  auto be32 = [&](std::size_t at) {
    return (static_cast<unsigned char>(r.text[at]) << 24) | (static_cast<unsigned char>(r.text[at + 1]) << 16) |
           (static_cast<unsigned char>(r.text[at + 2]) << 8) | static_cast<unsigned char>(r.text[at + 3]);
  };
  EXPECT_EQ(be32(16), 595);
  EXPECT_EQ(be32(20), 842);
}

// Pango and fontconfig are driven from several workers at once.
TEST_F(HandoutsWithReview, PdfsMadeAtOnceAreTheSame) {
  std::vector<std::string> texts(4);
  std::vector<int> status(4);
  std::vector<std::thread> workers;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    workers.emplace_back([&, i] {
      Reply r = handout(i % 2 ? "format=pdf&copy=teacher" : "format=pdf&copy=student");
      status[i] = r.status;
      texts[i] = pdf_text(r.text).all;
    });
  }
  for (auto& w : workers) w.join();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(status[i], 200);
    EXPECT_EQ(texts[i], texts[i % 2]);
    EXPECT_FALSE(texts[i].empty());
  }
}

TEST_F(Handouts, RefusalsAndHardPapers) {
  std::string token = sign_in("t@school.test");
  std::string other = sign_in("other@school.test");
  auto get = [&](std::int64_t id, const std::string& query, const std::string& who) {
    return call("GET", "/api/reviews/" + std::to_string(id) + "/handout?" + query, who);
  };
  // Nothing to print: a clear refusal, not an empty file.
  std::int64_t empty = create_review(token);
  for (const char* format : {"docx", "pdf"}) {
    Reply r = get(empty, std::string("format=") + format, token);
    EXPECT_EQ(r.status, 422);
    EXPECT_EQ(r.error(), "这份讲评还没有题目，无法生成讲义，请先导入试卷");
    EXPECT_EQ(r.header("Content-Disposition"), "");
  }

  json file = review_file();
  file["title"] = "期中/讲评:卷*?\"<>|.";
  std::string long_passage;
  for (int i = 0; long_passage.size() < 30000; ++i) long_passage += "word" + std::to_string(i) + " ";
  long_passage += "THE-END";
  file["passages"][1]["content"] = long_passage;
  json twelve = json::array();
  for (char c = 'A'; c < 'A' + 12; ++c) twelve.push_back({{"label", std::string(1, c)}, {"text", std::string("opt") + c}});
  file["questions"][2]["options"] = twelve;
  file["questions"][3]["stem"] = "表情 😀 与生僻字 龘 𠀀 在此";
  Reply imported = call("POST", "/api/reviews/import", token, {{"file", file}});
  ASSERT_EQ(imported.status, 200) << imported.text;
  std::int64_t id = imported.body["id"];

  // Someone else's review is as missing as one that does not exist.
  EXPECT_EQ(get(id, "format=pdf", other).status, 404);
  EXPECT_EQ(get(id, "format=pdf", other).error(), "讲评不存在或无权访问");
  EXPECT_EQ(get(id, "format=pdf", "").status, 401);
  struct Bad { std::string query, error; };
  for (const Bad& b : std::vector<Bad>{{"format=odt", "format 只能是 docx、pdf 或 png"},
                                       {"copy=parent", "copy 只能是 student 或 teacher"},
                                       {"vocab=yes", "vocab 只能是 0 或 1"},
                                       {"notes=2", "notes 只能是 0 或 1"}}) {
    Reply r = get(id, b.query, token);
    EXPECT_EQ(r.status, 400) << b.query;
    EXPECT_EQ(r.error(), b.error) << b.query;
  }

  Reply docx = get(id, "format=docx&copy=teacher", token);
  ASSERT_EQ(docx.status, 200) << docx.text;
  std::string cd = docx.header("Content-Disposition");
  EXPECT_EQ(unescape_percent(cd.substr(cd.find("filename*=UTF-8''") + 17)), "期中_讲评_卷______-教师版.docx") << cd;
  EXPECT_NE(cd.find("filename=\"review-" + std::to_string(id) + "-teacher.docx\""), std::string::npos) << cd;
  std::string text = docx_text(docx.text);
  EXPECT_NE(text.find("THE-END"), std::string::npos);
  EXPECT_NE(text.find("L. optL"), std::string::npos);
  EXPECT_NE(text.find("表情 😀 与生僻字 龘 𠀀 在此"), std::string::npos);

  Reply pdf = get(id, "format=pdf&copy=teacher", token);
  ASSERT_EQ(pdf.status, 200) << pdf.text;
  PdfText read = pdf_text(pdf.text);
  EXPECT_GT(read.pages.size(), 3u);
  std::string missing;
  EXPECT_TRUE(in_order(read.all, {"word0 word1", "THE-END", "56.", "A. optA", "D. optD", "E. optE", "L. optL", "表情", "龘"}, &missing))
      << missing;
  for (std::size_t i = 0; i < read.pages.size(); ++i) {
    EXPECT_NE(squeeze(read.pages[i]).find("第" + std::to_string(i + 1) + "页共" + std::to_string(read.pages.size()) + "页"),
              std::string::npos);
  }
  // The emoji comes from a fallback face; a character no face holds is named in a note.
  bool fallback = false;
  for (const auto& f : read.fonts) {
    EXPECT_TRUE(f.is_embedded()) << f.name();
    fallback = fallback || f.name().find("DejaVu") != std::string::npos;
  }
  EXPECT_TRUE(fallback);
  EXPECT_NE(read.all.find("本机字体无法显示"), std::string::npos);
  EXPECT_NE(read.all.find("U+20000"), std::string::npos);
}

}  // namespace
}  // namespace velmora::svc_test
