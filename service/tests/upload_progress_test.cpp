// How far an upload has come, against a real service: GET /api/upload/progress/{id} answers the
// teacher who sent the upload and nobody else, its pages advance to the last one, and it is
// forgotten a short while after the upload's answer. Malformed and reused ids are refused.

#include <gtest/gtest.h>

#include "convert/budget.h"
#include "held_uploads.h"
#include "paper_fixtures.h"
#include "paper_images.h"
#include "upload_progress.h"

namespace velmora::svc_test {
namespace {

using namespace velmora::paper_test;

const std::string kId = "Zq3_vT9-xLm2Pw7Rk4Nc8s";  // 22 characters

class UploadProgressTest : public HeldUploads {
 protected:
  void SetUp() override {
    HeldUploads::SetUp();
    gate.hold(1);
  }
  Reply progress(const std::string& token, const std::string& id = kId) {
    return call("GET", "/api/upload/progress/" + id, token);
  }
};

std::vector<std::vector<std::string>> scan_pages(int n) {
  std::vector<std::vector<std::string>> pages;
  for (int i = 0; i < n; ++i) {
    pages.push_back({std::to_string(21 + i) + ". Where does Tom live?", "A. In a town.    B. On a farm."});
  }
  return pages;
}

TEST_F(UploadProgressTest, TheOwnerSeesTheScannedPagesAdvanceToTheLastAndTheEntryIsForgottenAfterItsGrace) {
  std::string teacher = sign_in("teacher@school.test");
  std::string other = sign_in("other@school.test");
  // Before the upload the id is unknown.
  EXPECT_EQ(progress(teacher).status, 404);
  auto answer = upload_later(teacher, "scan.pdf", scanned_pdf(scan_pages(4)), "?progress=" + kId);
  ASSERT_TRUE(gate.wait_entered(1));
  Reply start = progress(teacher);
  ASSERT_EQ(start.status, 200) << start.text;
  EXPECT_EQ(start.body, json({{"stage", "start"}, {"page", 0}, {"pages", 0}}));
  // Another teacher neither sees it nor takes its id.
  Reply foreign = progress(other);
  EXPECT_EQ(foreign.status, 404);
  EXPECT_EQ(foreign.error(), "没有这次上传的进度（上传已结束或编号不对）");
  Reply taken = upload(other, "a.md", "# 标题\n21. What?", "?progress=" + kId);
  EXPECT_EQ(taken.status, 409);
  EXPECT_EQ(taken.error(), "上传进度编号已被使用，请刷新页面后重新上传");

  gate.open();
  std::vector<std::size_t> pages_seen;
  while (answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    Reply p = progress(teacher);
    ASSERT_EQ(p.status, 200) << p.text;
    if (p.body["stage"] == "ocr") {
      EXPECT_EQ(p.body["pages"], 4);
      pages_seen.push_back(p.body["page"].get<std::size_t>());
    }
  }
  Reply done = answer.get();
  ASSERT_EQ(done.status, 200) << done.text;
  EXPECT_EQ(done.body["note"].get<std::string>().rfind("PDF 共 4 页，4 页为扫描件已识别", 0), 0u) << done.text;
  ASSERT_FALSE(pages_seen.empty());
  EXPECT_TRUE(std::is_sorted(pages_seen.begin(), pages_seen.end()));
  EXPECT_GE(pages_seen.front(), 1u);
  EXPECT_LT(pages_seen.front(), 4u);  // seen while pages were still to come
  EXPECT_EQ(pages_seen.back(), 4u);
  // Answered: the last look still finds it, done, until the grace has passed.
  EXPECT_EQ(progress(teacher).body, json({{"stage", "done"}, {"page", 4}, {"pages", 4}}));
  EXPECT_EQ(progress(other).status, 404);
  clock->advance_ms(UploadProgress::kGraceMs - 1);
  EXPECT_EQ(progress(teacher).status, 200);
  clock->advance_ms(1);
  EXPECT_EQ(progress(teacher).status, 404);
  // Forgotten, the id is free again.
  EXPECT_EQ(upload(other, "a.md", "# 标题\n21. What?", "?progress=" + kId).status, 200);
  EXPECT_EQ(progress(other).body["stage"], "done");
  EXPECT_EQ(progress(teacher).status, 404);
}

TEST_F(UploadProgressTest, MalformedIdsAreRefusedAndAFailedUploadSaysSo) {
  gate.open();
  std::string teacher = sign_in("teacher@school.test");
  const char* bad = "上传进度编号无效（应为 22 到 64 个字母、数字、- 或 _），请刷新页面后重新上传";
  struct Case {
    const char* what;
    std::string query;
  } cases[] = {
      {"empty", "?progress="},
      {"21 characters", "?progress=" + kId.substr(1)},
      {"65 characters", "?progress=" + std::string(65, 'a')},
      {"a dot", "?progress=" + kId.substr(1) + "."},
      {"an escaped slash", "?progress=" + kId + "%2F"},
      {"not ASCII", "?progress=" + kId + "%E4%B8%AD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Reply r = upload(teacher, "a.md", "# 标题\n21. What?", c.query);
    EXPECT_EQ(r.status, 400) << r.text;
    EXPECT_EQ(r.error(), bad);
  }
  // 64 characters are a name; without one the upload is as it always was.
  std::string longest(64, 'x');
  EXPECT_EQ(upload(teacher, "a.md", "# 标题\n21. What?", "?progress=" + longest).status, 200);
  EXPECT_EQ(progress(teacher, longest).body["stage"], "done");
  Reply plain = upload(teacher, "a.md", "# 标题\n21. What?");
  EXPECT_EQ(plain.status, 200);
  EXPECT_EQ(plain.body["text"], "标题\n21. What?");
  // Within its grace the id is still taken, by its own teacher too.
  EXPECT_EQ(upload(teacher, "a.md", "# 标题\n21. What?", "?progress=" + longest).status, 409);
  EXPECT_EQ(call("GET", "/api/upload/progress/" + kId).status, 401);

  // A PDF whose reader dies on its second page: refused, and the progress says it failed.
  std::string code;
  for (int i = 0; i < 200'000; ++i) code += "{ ";
  code += "pop 0.5";
  for (int i = 0; i < 200'000; ++i) code += " }";
  std::string dies = raw_pdf({
      "<</Type/Catalog/Pages 2 0 R>>",
      "<</Type/Pages/Kids[3 0 R 8 0 R]/Count 2>>",
      "<</Type/Page/Parent 2 0 R/MediaBox[0 0 595 842]/Contents 4 0 R/Resources<</Font<</F1 5 0 R>>>>>>",
      pdf_stream("", "BT /F1 12 Tf 72 760 Td (21. Where does Tom live? A. In a town.) Tj ET"),
      "<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>",
      "<</ShadingType 1/ColorSpace/DeviceGray/Function 7 0 R>>",
      pdf_stream("/FunctionType 4/Domain[0 1 0 1]/Range[0 1]", code),
      "<</Type/Page/Parent 2 0 R/MediaBox[0 0 595 842]/Contents 9 0 R/Resources<</Shading<</Sh1 6 0 R>>>>>>",
      pdf_stream("", "/Sh1 sh"),
  });
  Reply died = upload(teacher, "dies.pdf", dies, "?progress=" + kId);
  EXPECT_EQ(died.status, 422) << died.text;
  EXPECT_EQ(died.error(), "PDF 文件已损坏或不完整，无法读取，请重新下载或导出后再上传");
  EXPECT_EQ(progress(teacher).body["stage"], "failed");
  // The service is still there.
  EXPECT_EQ(upload(teacher, "a.md", "# 标题\n21. What?").status, 200);
}

}  // namespace
}  // namespace velmora::svc_test
