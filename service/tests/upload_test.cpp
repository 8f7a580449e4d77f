// POST /api/upload/file against a real service: sign-in, the multipart body, answers and refusals.
#include <gtest/gtest.h>

#include <map>

#include "convert/ocr.h"
#include "paper_fixtures.h"
#include "paper_samples.h"
#include "service_fixture.h"
#include "textfmt.h"

namespace velmora::svc_test {
namespace {

using namespace velmora::paper_test;

// Fixture whose uploads all end in send_multipart, so a well-formed file and a deliberately broken
// body take the same route to the service.
class UploadTest : public ServiceTest {
 protected:
  // 1u << 20 is 1,048,576 bytes. The limit covers the request, multipart wrapping included, so a
  // sample that is meant to reach the converters has to stay below it.
  void configure(Config& c) override { c.max_body_bytes = 1u << 20; }

  // The name matters as much as the bytes: the refusals below depend on its extension as well as
  // on the content.
  Reply upload(const std::string& token, const std::string& name, const std::string& bytes,
               const std::string& field = "file") {
    return send_multipart(token, multipart_file(name, bytes, field), kMultipartType);
  }

  // Body and content type are separate arguments, so a case can send a JSON body under its own
  // type or a multipart body with its end cut off.
  Reply send_multipart(const std::string& token, const std::string& body, const std::string& type) {
    return send("POST", "/api/upload/file", token, body, {}, type.c_str());
  }
};

TEST_F(UploadTest, ADocxBecomesTextAndANote) {
  std::string token = sign_in("teacher@school.test");
  // The runs hold no "21." or "A."; both come from the list levels, 0 for the question and 1 for
  // the option, and must appear in the extracted text.
  std::string docx = make_docx(
      para(run("What is the passage about?"), listed(1, 0)) + para(run("Rivers."), listed(1, 1)), question_numbering());
  Reply r = upload(token, "高二期中.docx", docx);
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_EQ(r.body["text"], "21. What is the passage about?\nA. Rivers.");
  // The 41 counts the whole result: 30 characters in the question line, 1 line break and 10 in "A.
  // Rivers.".
  EXPECT_EQ(r.body["note"], "已从 docx 提取文字（含自动编号）；提取到的文字很少（41 字符），请核对原文件");
}

TEST_F(UploadTest, SignedOutAndMalformedRequestsAreRefused) {
  std::string token = sign_in("teacher@school.test");
  // Each row breaks one thing: no token with a good body, a good token with JSON, a wrong field
  // name, or a body cut at 90 bytes, before its closing boundary.
  struct Case {
    const char* what;
    std::string token, body, type;
    int status;
    const char* error;
  } cases[] = {
      {"signed out", "", multipart_file("a.txt", "hello paper"), kMultipartType, 401, "未登录或登录已过期，请重新登录"},
      {"json body", token, "{\"file\":\"x\"}", "application/json", 400,
       "请以表单（multipart/form-data）上传文件，文件放在字段 file 中"},
      {"other field", token, multipart_file("a.txt", "hello paper", "attachment"), kMultipartType, 400,
       "没有收到文件（缺少字段 file），请重新选择文件"},
      {"cut body", token, multipart_file("a.txt", "hello paper").substr(0, 90), kMultipartType, 400,
       "上传内容不完整（缺少结束标记），请重新上传"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Reply r = send_multipart(c.token, c.body, c.type);
    EXPECT_EQ(r.status, c.status) << r.text;
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST_F(UploadTest, BadFilesGetAClearChineseRefusal) {
  std::string token = sign_in("teacher@school.test");
  std::string random;
  // A fixed formula gives the same bytes on every run. They begin with 13 and 151, so they cannot
  // pass for the "PK" that opens a zip file.
  for (int i = 0; i < 4096; ++i) random += static_cast<char>((i * 7919 + 13) % 251);
  std::string bomb = make_zip({{"word/document.xml", std::string(40u << 20, ' ')}});
  // The bomb must fit under the request limit. Otherwise the 413 would come from the body size,
  // with another message, and the check on the unpacked size would not be reached.
  ASSERT_LT(bomb.size(), 1u << 20);
  // bytes is a std::string because some samples contain zero bytes. The GIF sample passes its
  // length, 14, explicitly; built from the bare literal it would end at the first zero, after 7
  // bytes.
  struct Case {
    const char* name;
    std::string bytes;
    int status;
    const char* error;
  } cases[] = {
      {"empty.docx", "", 400, "上传的文件是空的（0 字节），请重新选择文件"},
      {"random.docx", random, 415, "文件名是 .docx，但内容不是有效的Word 文档（docx），文件可能已损坏或并非该格式"},
      {"bomb.docx", bomb, 413, "docx 解压后体积过大（疑似压缩炸弹），已拒绝处理"},
      {"nobody.docx", make_zip({{"[Content_Types].xml", "<Types/>"}}), 422,
       "docx 文件缺少正文（word/document.xml），文件可能已损坏，请在 Word 中重新保存后再上传"},
      {"old.doc", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(512, '\0'), 415,
       "不支持旧版 Word 文档（.doc），请在 Word 中另存为 docx 或 PDF 后再上传"},
      {"page.pdf", "<!DOCTYPE html><html><body>试卷</body></html>", 415,
       "这是网页文件（HTML），不是PDF，请把试卷另存为 docx 或 PDF 后再上传"},
      {"anim.gif", std::string("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 14), 415,
       "不支持这种图片格式，请上传 PNG、JPG 或 WebP 图片"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reply r = upload(token, c.name, c.bytes);
    EXPECT_EQ(r.status, c.status) << r.text;
    EXPECT_EQ(r.error(), c.error);
  }
  // The service is still there and still converts.
  Reply ok = upload(token, "ok.md", "# 标题\n**21.** What?");
  EXPECT_EQ(ok.status, 200) << ok.text;
  // The heading and bold marks are gone, while the line break and the question number at the start
  // of its line survive.
  EXPECT_EQ(ok.body["text"], "标题\n21. What?");
}

TEST_F(UploadTest, DeeplyNestedFilesAreReadOrRefusedAndTheServiceStaysUp) {
  std::string token = sign_in("teacher@school.test");
  // Every nested docx has to convert to its own expected text; the nested PDF below has to be
  // refused instead. The plain upload at the end shows that neither outcome took the service down.
  for (const auto& c : deep_docx_cases()) {
    SCOPED_TRACE(c.what);
    Reply r = upload(token, "deep.docx", c.bytes);
    ASSERT_EQ(r.status, 200) << r.text;
    EXPECT_EQ(r.body["text"], c.text);
  }
  Reply pdf = upload(token, "deep.pdf", deep_function_pdf());
  EXPECT_EQ(pdf.status, 422) << pdf.text;
  EXPECT_EQ(pdf.error(), "PDF 文件已损坏或不完整，无法读取，请重新下载或导出后再上传");
  Reply ok = upload(token, "ok.md", "# 标题\n**21.** What?");
  EXPECT_EQ(ok.status, 200) << ok.text;
  EXPECT_EQ(ok.body["text"], "标题\n21. What?");
}

TEST_F(UploadTest, PdfsAndPhotosAreReadAndABusyOcrPoolAnswers503) {
  std::string token = sign_in("teacher@school.test");
  Reply pdf = upload(token, "期中.pdf", two_column_pdf({sample_page(0), sample_page(1)}));
  ASSERT_EQ(pdf.status, 200) << pdf.text;
  // Two columns per page must come out as the samples' own text, with one line break between the
  // pages.
  EXPECT_EQ(pdf.body["text"], sample_page_text(0) + "\n" + sample_page_text(1));
  EXPECT_EQ(pdf.body["note"], "PDF 共 2 页，已提取文字");

  std::string photo = photo_png({"21. Where does Tom live?", "A. In a town.    B. On a farm."}, 900, 300, 28, 0.7);
  Reply ok = upload(token, "photo.png", photo);
  ASSERT_EQ(ok.status, 200) << ok.text;
  EXPECT_NE(ok.body["text"].get<std::string>().find("21. Where does Tom live?"), std::string::npos) << ok.text;
  // rfind with position 0 can match only at the very start, so this is a prefix test: the note may
  // go on after these words.
  EXPECT_EQ(ok.body["note"].get<std::string>().rfind("图片文字识别完成，请核对", 0), 0u) << ok.text;

  // Every engine busy: the next photo is refused at once instead of waiting in a queue.
  std::vector<convert::OcrPool::Lease> held;
  while (auto lease = context().ocr->try_acquire()) held.push_back(std::move(*lease));
  // The loop took leases until try_acquire gave none, so the pool has exactly 2 engines, the same
  // number the refusal below names.
  ASSERT_EQ(held.size(), 2u);
  Reply busy = upload(token, "photo.png", photo);
  EXPECT_EQ(busy.status, 503);
  EXPECT_EQ(busy.error(), "文字识别正忙（同时最多处理 2 个），请稍后再试");
  // Text layers need no engine and still convert.
  EXPECT_EQ(upload(token, "期中.pdf", two_column_pdf({sample_page(0)})).status, 200);
  // Destroying the leases hands the engines back. Without this the last upload would be answered
  // 503 like the one before.
  held.clear();
  EXPECT_EQ(upload(token, "photo.png", photo).status, 200);
}

TEST_F(UploadTest, UploadedPapersSplitIntoTheirQuestions) {
  // What the teacher does: upload the file, then split the text it came back as.
  std::string token = sign_in("teacher@school.test");
  // Both papers are split in this one review. Each answer must hold just the 5 questions of the
  // text sent last, not 10 after the second paper.
  std::int64_t id = create_review(token);
  // numbers and answers run in parallel: entry i of both describes question i of the draft, and
  // the length of numbers is the expected question count.
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> numbers;
    const char* kind;
    std::vector<std::string> answers;
    const char* holds;  // in the uploaded text
  } cases[] = {
      {"语法填空.docx",
       make_docx(underlined_blanks_body()),
       {"61", "62", "63", "64", "65"},
       "grammar",
       {"was listed", "to decorate", "a", "wishes", "their"},
       "It__61__(list)"},
      {"期中.pdf",
       cjk_paper_pdf(cjk_reading_pages()),
       {"21", "22", "23", "24", "25"},
       "reading",
       {"B", "C", "B", "B", "B"},
       "\n21. Where is the school garden?\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reply up = upload(token, c.name, c.bytes);
    ASSERT_EQ(up.status, 200) << up.text;
    std::string text = up.body["text"];
    EXPECT_NE(text.find(c.holds), std::string::npos) << text;
    EXPECT_EQ(text.find("学年"), std::string::npos) << text;  // the running head is not the paper's
    Reply r = call("POST", "/api/reviews/" + std::to_string(id) + "/split", token, {{"text", text}});
    ASSERT_EQ(r.status, 200) << r.text;
    const json& qs = r.body["draft"]["questions"];
    // This has to stop the test on a mismatch, because the loop below uses the same index for the
    // draft's questions and for the expected lists.
    ASSERT_EQ(qs.size(), c.numbers.size()) << r.text;
    // Questions name their passage by id, so the contents are gathered by id first. An unknown id
    // would give an empty passage, and the span check would then fail.
    std::map<std::string, std::string> content;
    for (const auto& p : r.body["draft"]["passages"]) content[p["id"]] = p["content"];
    for (std::size_t i = 0; i < qs.size(); ++i) {
      EXPECT_EQ(qs[i]["numberLabel"], c.numbers[i]);
      EXPECT_EQ(qs[i]["type"], c.kind);
      EXPECT_EQ(qs[i]["answer"], c.answers[i]);
      // Only the grammar paper has blanks to locate. The conversion to std::string makes this
      // compare the text rather than two pointers.
      if (std::string(c.kind) != "grammar") continue;
      // The span of a blank is the blank: it holds its number.
      ASSERT_TRUE(qs[i]["sourceStart"].is_number_integer());
      const std::string& passage = content[qs[i]["passageId"]];
      std::size_t a = qs[i]["sourceStart"], b = qs[i]["sourceEnd"];
      // The offsets count UTF-16 units but std::string counts bytes, and a Chinese character is 1
      // unit and 3 bytes in UTF-8. So both ends are cut as prefixes and the shorter one's byte
      // length is dropped from the longer. In "It__61__(list)", offsets 2 and 8 give "It" and
      // "It__61__", leaving "__61__".
      std::string span = cut_utf16(passage, b).substr(cut_utf16(passage, a).size());
      EXPECT_NE(span.find(c.numbers[i]), std::string::npos) << span;
    }
  }
}

TEST_F(UploadTest, AFileOverTheRequestLimitGetsAChinese413) {
  std::string token = sign_in("teacher@school.test");
  // The file alone is 1,048,577 bytes, one over the limit before the multipart wrapping is added.
  Reply r = upload(token, "big.txt", std::string((1u << 20) + 1, 'a'));
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(r.error(), "请求内容过大（上限 1 MB），文件请压缩图片或拆分后再上传");
}

TEST_F(UploadTest, AMarkdownHeadingOfSixtyThousandCharactersConverts) {
  std::string token = sign_in("teacher@school.test");
  // At 60,000 characters the heading is far below the request limit, so it is the Markdown
  // conversion that has to cope with it.
  std::string title(60000, 'a');
  Reply r = upload(token, "long.md", "# " + title + "\n\n**21.** What?");
  ASSERT_EQ(r.status, 200) << r.text.substr(0, 200);
  // Compared inside EXPECT_TRUE, so a failure does not print both 60,000-character texts; the
  // substr above shortens the other message for the same reason.
  EXPECT_TRUE(r.body["text"] == title + "\n\n21. What?");
  // The service is still there.
  Reply ok = upload(token, "ok.txt", "61. He ____ (go) home.");
  EXPECT_EQ(ok.status, 200) << ok.text;
  EXPECT_EQ(ok.body["text"], "61. He ____ (go) home.");
}

}  // namespace
}  // namespace velmora::svc_test
