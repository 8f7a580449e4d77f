// Handouts: the review as a Word and a PDF 讲评学案, a student copy without any answer and a
// teacher copy with everything, read back through our own docx reader and through poppler.
#include "handout_fixtures.h"

namespace velmora::svc_test {
namespace {

using namespace handout_fixtures;

// Order is checked on the text our docx reader returns, while the absence of answers is checked on
// the raw XML as well, so an answer the reader skips would still fail the test.
TEST_F(HandoutsWithReview, StudentWordCopyHoldsThePaperAndNoAnswer) {
  Reply r = handout("format=docx&copy=student");
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_EQ(r.header("Content-Type"), "application/vnd.openxmlformats-officedocument.wordprocessingml.document");
  std::string cd = r.header("Content-Disposition");
  // Two names travel in the header: a plain ASCII one built from the review's id and the copy, and
  // a percent-encoded UTF-8 one that carries the title.
  EXPECT_NE(cd.find("filename=\"review-" + std::to_string(id) + "-student.docx\""), std::string::npos) << cd;
  // The 17 skips the marker itself: "filename*=" is 10 characters and "UTF-8''" is 7. The rest of
  // the header is taken as the name, so this parameter has to come last.
  EXPECT_EQ(unescape_percent(cd.substr(cd.find("filename*=UTF-8''") + 17)), "高二期中讲评-学生版.docx");

  std::string text = docx_text(r.text);
  std::string xml = zip_entry(r.text, "word/document.xml");
  std::string missing;
  EXPECT_TRUE(in_order(text,
                       {"高二期中讲评",
                        "讲评学案（学生版）",
                        "班级：",
                        "姓名：",
                        "完形",
                        "Tom __41__ home",
                        "41.",
                        "A. walked",
                        "B. ran",
                        "C. flew",
                        "D. swam",
                        "42.",
                        "阅读理解（阅读 A）",
                        "56. Where is the library?",
                        "57.",
                        "七选五",
                        "A. First sentence.",
                        "G. Seventh sentence.",
                        "36. ________",
                        "37. ________",
                        "语法填空",
                        "61. (go) ________",
                        "词汇表",
                        "单词",
                        "walk",
                        "走",
                        "happy",
                        "快乐的；幸福的",
                        "library",
                        "长难句",
                        "1. Tom walked home",
                        "错题整理",
                        "题号",
                        "错因",
                        "订正"},
                       &missing))
      << missing << "\n"
      << text;
  for (const auto& mark : kCommentary) {
    EXPECT_EQ(text.find(mark), std::string::npos) << mark;
    EXPECT_EQ(xml.find(mark), std::string::npos) << mark;
  }
  // "went" is the answer to item 61, whose blank prints just the hint "(go)". The other words are
  // labels of teacher blocks, so an empty block left behind by its label alone would fail too.
  for (const char* teacher_only : {"答案", "错误率", "选项分布", "教学建议", "went"}) {
    EXPECT_EQ(xml.find(teacher_only), std::string::npos) << teacher_only;
  }
  // Four short options share a row, the medium ones two rows of two, the long ones a row each.
  auto row_of = [&](const std::string& a, const std::string& b) {
    // Two options share a row when the first paragraph end after each of them is the same closing
    // tag. A paragraph end between the two gives different offsets and so different rows.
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
  for (const char* s : {"w:styleId=\"Heading1\"", "w:styleId=\"Heading2\"", "w:styleId=\"HandoutBody\"",
                        "w:styleId=\"HandoutTable\"", "w:eastAsia=\"宋体\"", "w:eastAsia=\"黑体\"", "w:val=\"21\""}) {
    EXPECT_NE(styles.find(s), std::string::npos) << s;
  }
  EXPECT_NE(xml.find("w:pStyle w:val=\"Heading1\""), std::string::npos);
  EXPECT_NE(xml.find("w:tblStyle w:val=\"HandoutTable\""), std::string::npos);
  // WordprocessingML measures in twentieths of a point: 11906 by 16838 is 210 by 297 mm, which is
  // A4, and the margins of 1134 on the next line are 2 cm.
  EXPECT_NE(xml.find("w:pgSz w:w=\"11906\" w:h=\"16838\""), std::string::npos);
  EXPECT_NE(xml.find("w:top=\"1134\" w:right=\"1134\" w:bottom=\"1134\" w:left=\"1134\""), std::string::npos);
  // These are the marks of text boxes, anchored drawings, frames and VML shapes. Without them the
  // handout stays in the normal text flow, so a teacher's edits push the rest along.
  for (const char* absent : {"w:txbxContent", "wp:anchor", "w:framePr", "v:shape"})
    EXPECT_EQ(xml.find(absent), std::string::npos) << absent;
  std::string footer = zip_entry(r.text, "word/footer1.xml");
  // Page numbers have to be fields, which Word works out as it lays the document out; a number
  // written into the footer would be the same on each page.
  EXPECT_NE(footer.find("w:instr=\" PAGE \""), std::string::npos);
  EXPECT_NE(footer.find("w:instr=\" NUMPAGES \""), std::string::npos);
  EXPECT_NE(footer.find("第 "), std::string::npos);
}

// Two downloads of the same review are compared: one with the default switches, which must hold
// the teacher blocks in printed order, and one with four switches at 0, which must lose just the
// parts those switches govern.
TEST_F(HandoutsWithReview, TeacherWordCopyHoldsEveryBlock) {
  Reply r = handout("format=docx&copy=teacher");
  ASSERT_EQ(r.status, 200) << r.text;
  std::string cd = r.header("Content-Disposition");
  EXPECT_EQ(unescape_percent(cd.substr(cd.find("filename*=UTF-8''") + 17)), "高二期中讲评-教师版.docx");
  std::string text = docx_text(r.text);
  std::string missing;
  // The figures for item 41 belong together: A is correct and 55% chose it, so the error rate is
  // 100 - 55 = 45%, repeated in the key table near the end. The 30% in the distractor line is B's
  // share from the distribution above it.
  EXPECT_TRUE(in_order(text,
                       {"讲评学案（教师版）",
                        "41.（错误率 45%）",
                        "A. walked",
                        "【答案】A",
                        "【考点】考点甲：动词辨析",
                        "【讲评】讲评乙",
                        "【选项分布】全班 40 人：A 55%（正确）　B 30%　C 10%　D 5%",
                        "【干扰项】B. 干扰丙：与语境不符（30% 的同学选此项）",
                        "【我的补充】补充戊",
                        "【教学建议】1. 建议丁",
                        "42.",
                        "【答案】A",
                        "36.",
                        "【答案】C",
                        "37.",
                        "【答案】F",
                        "61. (go)",
                        "【答案】went",
                        "词汇表",
                        "长难句",
                        "【结构】结构庚",
                        "【译文】译文己",
                        "答案速查",
                        "题号",
                        "答案",
                        "考点",
                        "错误率",
                        "41",
                        "A",
                        "考点甲：动词辨析",
                        "45%",
                        "错题整理"},
                       &missing))
      << missing << "\n"
      << text;

  // Without results and notes the teacher copy leaves them out, and the parts switched off go.
  text = docx_text(handout("format=docx&copy=teacher&stats=0&notes=0&vocab=0&sentences=0").text);
  // Each switch has its marks here: stats covers the error rate and the distribution, notes the
  // teacher's own addition, vocab the word list, and sentences the long sentences with their
  // translation.
  for (const char* gone : {"错误率", "选项分布", "补充戊", "词汇表", "长难句", "译文己"})
    EXPECT_EQ(text.find(gone), std::string::npos) << gone;
  // The commentary itself has no switch in this query, so it must survive with the four parts
  // gone.
  EXPECT_NE(text.find("【讲评】讲评乙"), std::string::npos);
  // The teacher's copy has the key where the student's has a line to write on.
  EXPECT_EQ(text.find("________"), std::string::npos) << text;
}

// Whatever the title, an export and a handout are saved under names a file system takes: the
// title part is cut to 200 bytes at a whole character, the way both downloads share.
TEST_F(HandoutsWithReview, DownloadsNamedAfterALongTitleFitAFileSystem) {
  // Reads the decoded UTF-8 name, since the ASCII name holds no title and would not show how the
  // title was cut.
  auto saved_name = [](const Reply& r) {
    std::string cd = r.header("Content-Disposition");
    return unescape_percent(cd.substr(cd.find("filename*=UTF-8''") + 17));
  };
  // One such character takes three bytes in UTF-8, so a hundred of them make 300 bytes, well past
  // the limit of 200.
  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred += "讲";
  // 66 characters are 198 bytes and a 67th would end at byte 201, so the cut falls at 198. Cutting
  // at exactly 200 would leave two bytes of a broken character in the name.
  std::string kept = hundred.substr(0, 66 * 3);
  // The three cases are a title that is cut, one whose slash and colon each become an underscore
  // while its space stays, and one that passes through unchanged.
  const std::pair<std::string, std::string> cases[] = {
      {hundred, kept}, {"期中/讲评: 一", "期中_讲评_ 一"}, {"高二期中讲评", "高二期中讲评"}};
  for (const auto& [title, part] : cases) {
    SCOPED_TRACE(title);
    // The same review is renamed on each round, and both downloads must pick up the title as it
    // stands at that moment.
    ASSERT_EQ(call("PATCH", "/api/reviews/" + std::to_string(id), token, {{"title", title}}).status, 200);
    Reply exported = call("GET", "/api/reviews/" + std::to_string(id) + "/export", token);
    ASSERT_EQ(exported.status, 200);
    EXPECT_EQ(saved_name(exported), part + ".json");
    // No copy is named here, and the expected suffix is the student's: leaving the parameter out
    // must give the copy without answers.
    Reply printed = handout("format=docx");
    ASSERT_EQ(printed.status, 200);
    EXPECT_EQ(saved_name(printed), part + "-学生版.docx");
  }
}

// Both copies run through the same checks. The expected order is put together in stages, with the
// teacher's blocks inserted where they should be printed, so a block in the wrong place fails as
// well as a missing one.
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
    // Stops here when nothing could be read, because the page loop below would otherwise pass
    // without checking a single page.
    ASSERT_FALSE(pdf.pages.empty());
    std::vector<std::string> order = {"高二期中讲评", "班级：",    "姓名：", "Tom __41__ home",
                                      "41.",          "A. walked", "D. swam"};
    if (teacher)
      order.insert(order.end(), {"【答案】A", "【考点】考点甲", "【讲评】讲评乙", "【选项分布】", "【干扰项】B.",
                                 "【我的补充】补充戊", "【教学建议】"});
    order.insert(order.end(), {"56. Where is the library?", "A. In the city centre", "B. Beside", "C. On the hill",
                               "57.", "A. It is a quiet place", "B. It is too far", "A. First sentence.", "36.", "37.",
                               "61. (go)", "词汇表", "快乐的；幸福的", "长难句", "Tom walked home and read"});
    if (teacher) order.insert(order.end(), {"【译文】译文己", "答案速查"});
    order.insert(order.end(), {"错题整理", "错因", "订正"});
    std::string missing;
    EXPECT_TRUE(in_order(pdf.all, order, &missing)) << missing << "\n" << pdf.all;
    // One line covers both copies: for the student's, !teacher is true and the mark must be
    // absent; for the teacher's it is false and the mark must be found.
    for (const auto& mark : kCommentary) EXPECT_EQ(pdf.all.find(mark) == std::string::npos, !teacher) << mark;
    for (std::size_t i = 0; i < pdf.pages.size(); ++i) {
      // Pages are counted from 1 in print and from 0 here, so in a file of three pages index 0
      // must read 第1页共3页. The total comes from the file itself, which ties the printed count to
      // the real one.
      std::string want = "第" + std::to_string(i + 1) + "页共" + std::to_string(pdf.pages.size()) + "页";
      EXPECT_NE(squeeze(pdf.pages[i]).find(want), std::string::npos) << want << "\n" << pdf.pages[i];
    }
    ASSERT_FALSE(pdf.fonts.empty());
    // Each font must be embedded, but the two families need to turn up just once somewhere in the
    // list, so the flags are gathered across the loop and checked after it.
    bool cjk = false, latin = false;
    for (const auto& f : pdf.fonts) {
      EXPECT_TRUE(f.is_embedded()) << f.name();
      // Looks for part of the name, because an embedded subset usually carries a prefix and the
      // face a style suffix.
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
  // The dialog shows this picture in place, so it must not come with a name to save it under.
  EXPECT_EQ(r.header("Content-Disposition"), "");
  // The height is read from bytes 20 to 23, so a shorter answer has to stop the test before be32
  // indexes past its end.
  ASSERT_GT(r.text.size(), 24u);
  EXPECT_EQ(r.text.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  // PNG stores its numbers with the highest byte first. The casts matter where char is signed: a
  // byte of 0x80 or more would otherwise turn negative and spoil the bits above it.
  auto be32 = [&](std::size_t at) {
    return (static_cast<unsigned char>(r.text[at]) << 24) | (static_cast<unsigned char>(r.text[at + 1]) << 16) |
           (static_cast<unsigned char>(r.text[at + 2]) << 8) | static_cast<unsigned char>(r.text[at + 3]);
  };
  // The width starts at byte 16, after the 8-byte signature and the 4-byte length and 4-byte type
  // of the first chunk, and the height follows at 20. A4 is 595.3 by 841.9 points, rounded here to
  // whole pixels.
  EXPECT_EQ(be32(16), 595);
  EXPECT_EQ(be32(20), 842);
}

// Pango and fontconfig are driven from several workers at once.
TEST_F(HandoutsWithReview, PdfsMadeAtOnceAreTheSame) {
  // Both vectors get their full size before a thread starts, and each worker writes to its own
  // element, so no lock is needed and no element moves.
  std::vector<std::string> texts(4);
  std::vector<int> status(4);
  std::vector<std::thread> workers;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // The index is captured by value because the loop changes it while the workers run; the
    // vectors go by reference and outlive the threads, which are joined below.
    workers.emplace_back([&, i] {
      // Even workers ask for the student copy and odd ones for the teacher copy, so two different
      // layouts and two equal pairs are in progress together.
      Reply r = handout(i % 2 ? "format=pdf&copy=teacher" : "format=pdf&copy=student");
      status[i] = r.status;
      texts[i] = pdf_text(r.text).all;
    });
  }
  // The results may be read only after the join; until then the workers are still writing them.
  for (auto& w : workers) w.join();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(status[i], 200);
    // Worker 2 is compared with worker 0 and worker 3 with worker 1. The first two are compared
    // with themselves, so the check for empty text below is what keeps four blank results from
    // passing.
    EXPECT_EQ(texts[i], texts[i % 2]);
    EXPECT_FALSE(texts[i].empty());
  }
}

// A colleague with the link prints the review as its owner does, signed in or not, and the link's
// end is the handout's end too.
TEST_F(HandoutsWithReview, ShareLinkGivesTheSameHandoutThroughItsOwnRoute) {
  // The link includes the class's results, which is what lets its handout match the owner's own,
  // statistics and notes included.
  Reply made = call("POST", "/api/reviews/" + std::to_string(id) + "/share", token, {{"includeClass", true}});
  ASSERT_EQ(made.status, 200) << made.text;
  std::string url = made.body["url"];
  // The last segment of the share address is the link's token. The path ends in a question mark so
  // that the queries below can simply be appended.
  std::string path = "/api/share/" + url.substr(url.rfind('/') + 1) + "/handout?";
  std::string reader = sign_in("reader@school.test");
  auto saved_name = [](const std::string& cd) {
    return unescape_percent(cd.substr(cd.find("filename*=UTF-8''") + 17));
  };
  for (const char* query :
       {"format=docx&copy=teacher", "format=pdf&copy=student", "format=docx&copy=teacher&stats=0&notes=0"}) {
    SCOPED_TRACE(query);
    Reply own = handout(query);
    ASSERT_EQ(own.status, 200) << own.text;
    // An empty string sends the request without signing in; the other reader has an account but
    // does not own the review.
    for (const std::string& who : {std::string(), reader}) {
      Reply shared = call("GET", path + query, who);
      ASSERT_EQ(shared.status, 200) << shared.text;
      EXPECT_EQ(shared.header("Content-Type"), own.header("Content-Type"));
      bool pdf = std::string(query).find("pdf") != std::string::npos;
      // The comparison is made on the text read back, each format through its own reader, and not
      // on the bytes of the files.
      EXPECT_EQ(pdf ? pdf_text(shared.text).all : docx_text(shared.text),
                pdf ? pdf_text(own.text).all : docx_text(own.text));
      std::string cd = shared.header("Content-Disposition");
      // The title in the UTF-8 name is the same on both routes. Only the ASCII name differs, as
      // the owner's contains the review's id.
      EXPECT_EQ(saved_name(cd), saved_name(own.header("Content-Disposition")));
      // The review's id is the owner's business.
      EXPECT_EQ(cd.find(std::to_string(id)), std::string::npos) << cd;
      // Choosing the copy by format works because the one PDF query asks for the student copy and
      // both Word queries for the teacher copy; a new query in the list has to keep to that or
      // change this line.
      EXPECT_NE(cd.find(pdf ? "filename=\"shared-review-student.pdf\"" : "filename=\"shared-review-teacher.docx\""),
                std::string::npos)
          << cd;
    }
  }

  // A link made without the class's results prints the commentary without them or her notes.
  Reply plain = call("POST", "/api/reviews/" + std::to_string(id) + "/share", token);
  ASSERT_EQ(plain.status, 200) << plain.text;
  std::string plain_url = plain.body["url"];
  std::string text = docx_text(
      call("GET", "/api/share/" + plain_url.substr(plain_url.rfind('/') + 1) + "/handout?format=docx&copy=teacher")
          .text);
  EXPECT_NE(text.find("【讲评】讲评乙"), std::string::npos) << text;
  // The error rate, the distribution, the share quoted in the distractor line and the teacher's
  // note each stand for a part that must stay out, though the teacher copy is asked for and no
  // switch is sent.
  for (const char* kept_home : {"补充戊", "错误率 45%", "【选项分布】", "30% 的同学选此项"}) {
    EXPECT_EQ(text.find(kept_home), std::string::npos) << kept_home;
  }

  // The path still holds the first link, so it must go on working after the second share request
  // above.
  Reply preview = call("GET", path + "format=png&copy=teacher");
  EXPECT_EQ(preview.status, 200);
  EXPECT_EQ(preview.header("Content-Type"), "image/png");

  Reply bad = call("GET", path + "copy=parent");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.error(), "copy 只能是 student 或 teacher");
  // A short token, 43 characters of punctuation and 43 letters that belong to no link get the same
  // status and message as the withdrawn link below, so the answer does not tell a visitor which
  // case it was.
  for (const std::string& wrong :
       {std::string("/api/share/short/handout"), "/api/share/" + std::string(43, '!') + "/handout",
        "/api/share/" + std::string(43, 'a') + "/handout"}) {
    Reply r = call("GET", wrong);
    EXPECT_EQ(r.status, 404) << wrong;
    EXPECT_EQ(r.error(), "分享链接无效或已失效") << wrong;
  }
  ASSERT_EQ(call("DELETE", "/api/reviews/" + std::to_string(id) + "/share", token).status, 200);
  Reply revoked = call("GET", path + "format=docx");
  EXPECT_EQ(revoked.status, 404);
  EXPECT_EQ(revoked.error(), "分享链接无效或已失效");
  // A refusal must not carry a download name, or a browser could save the error message as if it
  // were the handout.
  EXPECT_EQ(revoked.header("Content-Disposition"), "");
}

// Starts from the fixture without a ready review, since it needs an empty one first and then an
// imported one with difficult content. The refusals come before the files that must succeed.
TEST_F(Handouts, RefusalsAndHardPapers) {
  std::string token = sign_in("t@school.test");
  std::string other = sign_in("other@school.test");
  // An empty string for the last argument sends the request without an account, which the 401
  // below relies on.
  auto get = [&](std::int64_t id, const std::string& query, const std::string& who) {
    return call("GET", "/api/reviews/" + std::to_string(id) + "/handout?" + query, who);
  };
  // Nothing to print: a clear refusal, not an empty file.
  std::int64_t empty = create_review(token);
  // A review without questions can still be shared, so the refusal has to hold on both routes, the
  // owner's and the link's, and for each of the three formats.
  std::string shared = call("POST", "/api/reviews/" + std::to_string(empty) + "/share", token).body["url"];
  for (const std::string& path : {"/api/reviews/" + std::to_string(empty) + "/handout?",
                                  "/api/share/" + shared.substr(shared.rfind('/') + 1) + "/handout?"}) {
    for (const char* format : {"docx", "pdf", "png"}) {
      Reply r = call("GET", path + "format=" + format, token);
      EXPECT_EQ(r.status, 422) << path << format;
      EXPECT_EQ(r.error(), "这份讲评还没有题目，无法生成讲义，请先导入试卷") << path << format;
      EXPECT_EQ(r.header("Content-Disposition"), "");
    }
  }

  // The imported file is kept, because its title is needed again once the review has been renamed.
  json file = hard_review_file();
  Reply imported = call("POST", "/api/reviews/import", token, {{"file", file}});
  ASSERT_EQ(imported.status, 200) << imported.text;
  std::int64_t id = imported.body["id"];

  // Someone else's review is as missing as one that does not exist.
  EXPECT_EQ(get(id, "format=pdf", other).status, 404);
  EXPECT_EQ(get(id, "format=pdf", other).error(), "讲评不存在或无权访问");
  // Without an account the answer is 401 and not the 404 above: the visitor is asked to sign in,
  // whatever the id.
  EXPECT_EQ(get(id, "format=pdf", "").status, 401);
  struct Bad {
    std::string query, error;
  };
  // Each query has one wrong value, and the message must name that parameter with the values it
  // takes. The switches accept 0 or 1 and do not fall back to a default on anything else.
  for (const Bad& b : std::vector<Bad>{{"format=odt", "format 只能是 docx、pdf 或 png"},
                                       {"copy=parent", "copy 只能是 student 或 teacher"},
                                       {"vocab=yes", "vocab 只能是 0 或 1"},
                                       {"notes=2", "notes 只能是 0 或 1"}}) {
    Reply r = get(id, b.query, token);
    EXPECT_EQ(r.status, 400) << b.query;
    EXPECT_EQ(r.error(), b.error) << b.query;
  }

  // This document is fetched under the imported title and read further down, after the renaming;
  // the renaming therefore has no effect on its text.
  Reply docx = get(id, "format=docx&copy=teacher", token);
  ASSERT_EQ(docx.status, 200) << docx.text;
  std::string cd = docx.header("Content-Disposition");
  EXPECT_EQ(unescape_percent(cd.substr(cd.find("filename*=UTF-8''") + 17)), "期中_讲评_卷______-教师版.docx") << cd;
  // The ASCII name is made from the id and the copy, so a title full of awkward characters cannot
  // disturb it.
  EXPECT_NE(cd.find("filename=\"review-" + std::to_string(id) + "-teacher.docx\""), std::string::npos) << cd;
  // The longest title a teacher can give is 300 bytes in Chinese; a file name takes 255.
  std::string longest;
  for (int i = 0; i < 100; ++i) longest += "讲";
  ASSERT_EQ(call("PATCH", "/api/reviews/" + std::to_string(id), token, {{"title", longest}}).status, 200);
  cd = get(id, "format=pdf&copy=student", token).header("Content-Disposition");
  std::string name = unescape_percent(cd.substr(cd.find("filename*=UTF-8''") + 17));
  // The title keeps 198 bytes and the suffix adds 14, which makes 212 and leaves room under 255.
  // The suffix goes on after the cut, so the copy and the extension are not lost.
  EXPECT_EQ(name, longest.substr(0, 66 * 3) + "-学生版.pdf");
  // Puts the imported title back before the PDF is made.
  ASSERT_EQ(call("PATCH", "/api/reviews/" + std::to_string(id), token, {{"title", file["title"]}}).status, 200);
  std::string text = docx_text(docx.text);
  EXPECT_NE(text.find("THE-END"), std::string::npos);
  EXPECT_NE(text.find("L. optL"), std::string::npos);
  // The Word file keeps each character as it was written, even the last rare one, since the fonts
  // are chosen by the program that opens it. The PDF below has to replace that character.
  EXPECT_NE(text.find("表情 😀 与生僻字 龘 𠀀 在此"), std::string::npos);

  Reply pdf = get(id, "format=pdf&copy=teacher", token);
  ASSERT_EQ(pdf.status, 200) << pdf.text;
  keep_first_page(pdf.text, "handout-hard-teacher-page1.png");
  PdfText read = pdf_text(pdf.text);
  // The paper has to run over several pages, or the footer check below would say little about the
  // pages after the first.
  EXPECT_GT(read.pages.size(), 3u);
  std::string missing;
  // The same sentence as in the Word copy is expected here with 〓 in place of its last rare
  // character. The emoji and the other rare character stay, which is why the note below counts one
  // character and not three.
  EXPECT_TRUE(in_order(read.all,
                       {"word0 word1", "THE-END", "56.", "A. optA", "D. optD", "E. optE", "L. optL",
                        "57. 表情 😀 与生僻字 龘 〓 在此", "A. It is a quiet"},
                       &missing))
      << missing;
  for (std::size_t i = 0; i < read.pages.size(); ++i) {
    EXPECT_NE(
        squeeze(read.pages[i]).find("第" + std::to_string(i + 1) + "页共" + std::to_string(read.pages.size()) + "页"),
        std::string::npos);
  }
  // The emoji comes from a fallback face; a character no face holds is named in a note.
  bool fallback = false;
  for (const auto& f : read.fonts) {
    EXPECT_TRUE(f.is_embedded()) << f.name();
    fallback = fallback || f.name().find("DejaVu") != std::string::npos;
  }
  EXPECT_TRUE(fallback);
  // It is set as the typesetter's mark, not as a code box whose digits would read as text.
  EXPECT_NE(read.all.find("本讲义有 1 个字符（U+20000）本机字体无法显示，在 PDF 中以“〓”代替"), std::string::npos)
      << read.all;
}

// A share visitor has no account: the handouts one client address may have laid out are counted
// by address, behind a trusted proxy by the address it forwards.
class SharedHandoutBudget : public HandoutsWithReview {
 protected:
  // The base settings are applied first, so that the budget and the proxy set here are the ones
  // that stand.
  void configure(Config& c) override {
    HandoutsWithReview::configure(c);
    // Two handouts in ten minutes, the window given in milliseconds. The loops, the message and
    // the Retry-After value in the test depend on these two numbers.
    c.client_share_handouts = {2, 10 * 60'000};
    // A forwarded address counts only when the connection comes from this one; from other peers
    // the header must make no difference.
    c.trusted_proxies = {"127.0.0.6"};
  }
};

// Three clients use up their budget and are refused, three others are then served, and after that
// the owner's route and the passing of the window are tried. The order matters, because the later
// steps rely on budgets spent in the first.
TEST_F(SharedHandoutBudget, OneClientPastItsBudgetIsRefusedWhileAnotherStillGetsItsFile) {
  Reply made = call("POST", "/api/reviews/" + std::to_string(id) + "/share", token);
  ASSERT_EQ(made.status, 200) << made.text;
  std::string url = made.body["url"];
  const std::string path = "/api/share/" + url.substr(url.rfind('/') + 1) + "/handout?format=docx";
  const std::string over = "当前网络导出讲义过于频繁，请 10 分钟后再试";
  struct Client {
    std::string from, forwarded;
  };
  // The header is sent only when an address is given, so a direct client differs from one behind
  // the proxy by more than an empty value.
  auto get = [&](const Client& c, const std::string& p) {
    Headers h;
    if (!c.forwarded.empty()) h.emplace("X-Forwarded-For", c.forwarded);
    return call_from(c.from, "GET", p, "", nullptr, h);
  };
  // A direct client, one behind the proxy, and one that names an address it has no right to.
  for (const Client& c : {Client{"127.0.0.2", ""}, Client{"127.0.0.6", "10.0.0.1"}, Client{"127.0.0.3", "10.0.0.9"}}) {
    SCOPED_TRACE(c.from + " " + c.forwarded);
    // Two requests use up the budget exactly; one fewer and the first refusal below would be an
    // answer with 200.
    for (int i = 0; i < 2; ++i) {
      Reply r = get(c, path);
      ASSERT_EQ(r.status, 200) << r.text;
      EXPECT_EQ(r.text.substr(0, 2), "PK");
    }
    // The budget is shared by the copies and the formats, the preview included, so switching from
    // one to another does not earn a client a further file.
    for (const std::string& p : {path, path + "&copy=teacher", path.substr(0, path.find('?')) + "?format=png"}) {
      Reply refused = get(c, p);
      EXPECT_EQ(refused.status, 429) << p;
      EXPECT_EQ(refused.error(), over) << p;
      // 600 seconds is the whole ten-minute window, in step with the 10 minutes named in the
      // message.
      EXPECT_EQ(refused.header("Retry-After"), "600") << p;
    }
  }
  // Others still get their file: another address, another behind the proxy, and one whose
  // forwarded header would name a spent client but is not believed from an untrusted peer.
  for (const Client& c : {Client{"127.0.0.4", ""}, Client{"127.0.0.6", "10.0.0.2"}, Client{"127.0.0.5", "10.0.0.1"}}) {
    Reply r = get(c, path);
    EXPECT_EQ(r.status, 200) << c.from << " " << c.forwarded << ": " << r.text;
    EXPECT_EQ(r.text.substr(0, 2), "PK");
  }
  // The owner's own handouts are hers, not the link's.
  EXPECT_EQ(call_from("127.0.0.2", "GET", "/api/reviews/" + std::to_string(id) + "/handout?format=docx", token).status,
            200);
  // Once the window has passed the client is served again.
  clock->advance_s(10 * 60);
  // This client used its two handouts and was then refused three times. Being served after one
  // window shows that the refusals did not lengthen its wait.
  EXPECT_EQ(get(Client{"127.0.0.2", ""}, path).status, 200);
}

}  // namespace
}  // namespace velmora::svc_test
