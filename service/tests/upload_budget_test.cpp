// What POST /api/upload/file may convert at once, against a real service: a few conversions per
// teacher and in all, memory reserved from what a file declares, and the time limit kept even
// inside one PDF page that cannot be interrupted.

#include <gtest/gtest.h>
#include <zlib.h>

#include "convert/budget.h"
#include "convert/convert.h"
#include "held_uploads.h"
#include "paper_fixtures.h"
#include "paper_images.h"

namespace velmora::svc_test {
namespace {

using namespace velmora::paper_test;

using UploadBudgetTest = HeldUploads;

/// Three workers in all, two per teacher, 64 MB of memory.
class ConversionBudget : public UploadBudgetTest {
 protected:
  void configure(Config& c) override {
    c.convert_workers = 3;
    c.convert_per_teacher = 2;
    c.convert_memory_mb = 64;
  }
};

std::string small_docx() { return make_docx(para(run("21. What is the passage about?"))); }
/// A PNG of `w`×`h` pixels by its header, with no picture data: the header, then the end.
std::string png_header(std::uint32_t w, std::uint32_t h) {
  auto be32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  std::string ihdr = "IHDR" + be32(w) + be32(h) + std::string("\x08\x02\x00\x00\x00", 5);
  auto crc =
      static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(ihdr.data()), static_cast<uInt>(ihdr.size())));
  return std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + ihdr + be32(crc) + be32(0) + "IEND" + be32(0xAE426082);
}

/// Expected to take between a third and a half of 64 MB.
std::string large_docx() { return make_docx(para(run(std::string(3u << 19, 'a')))); }

TEST_F(ConversionBudget, ATeachersThirdConversionWaitsWhileOthersAreServed) {
  std::string a = sign_in("a@school.test"), b = sign_in("b@school.test"), c = sign_in("c@school.test");
  gate.hold(2);
  auto a1 = upload_later(a, "1.docx", small_docx());
  auto a2 = upload_later(a, "2.docx", small_docx());
  ASSERT_TRUE(gate.wait_entered(2));

  Reply third = upload(a, "3.docx", small_docx());
  EXPECT_EQ(third.status, 503) << third.text;
  EXPECT_EQ(third.error(), "你已有 2 个文件正在转换，请等它们完成，稍后再试");
  EXPECT_EQ(third.header("Retry-After"), "5");
  // Another teacher is served meanwhile.
  Reply other = upload(b, "b.docx", small_docx());
  EXPECT_EQ(other.status, 200) << other.text;

  // Her second one held too: the three workers are all busy, for everyone.
  gate.hold(4);
  auto b2 = upload_later(b, "b2.docx", small_docx());
  ASSERT_TRUE(gate.wait_entered(4));
  Reply full = upload(c, "c.docx", small_docx());
  EXPECT_EQ(full.status, 503) << full.text;
  EXPECT_EQ(full.error(), "服务器正在转换的文件较多，请稍后再试");
  EXPECT_EQ(full.header("Retry-After"), "5");

  gate.open();
  for (auto* f : {&a1, &a2, &b2}) {
    Reply r = f->get();
    EXPECT_EQ(r.status, 200) << r.text;
    EXPECT_EQ(r.body["text"], "21. What is the passage about?");
  }
  EXPECT_EQ(upload(a, "3.docx", small_docx()).status, 200);
  EXPECT_EQ(upload(c, "c.docx", small_docx()).status, 200);
}

TEST_F(ConversionBudget, MemoryIsReservedFromTheSizesAFileDeclares) {
  std::string a = sign_in("a@school.test"), b = sign_in("b@school.test"), c = sign_in("c@school.test");
  // Over the 64 MB budget by what they declare alone, and refused before anything is unpacked
  // or decoded: unpacked, the spaces would be a docx without a body and the picture has no
  // pixels at all (422 both).
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"huge.docx", make_zip({{"word/document.xml", std::string(24u << 20, ' ')}})},
      {"huge.png", png_header(3000, 4000)},
  };
  for (const auto& f : cases) {
    SCOPED_TRACE(f.name);
    Reply r = upload(a, f.name, f.bytes);
    EXPECT_EQ(r.status, 413) << r.text;
    EXPECT_EQ(r.error().rfind("这个文件转换所需内存过大（估计约 ", 0), 0u) << r.error();
    EXPECT_NE(r.error().find("上限 64 MB），请拆分文件或改用文字版后再上传"), std::string::npos) << r.error();
  }
  EXPECT_EQ(gate.entered(), 0);

  // Two of 1.5 MiB of XML each fit; a third does not until they are done.
  std::string large = large_docx();
  ASSERT_GT(convert::expected_memory(large, {}), 22u << 20);
  ASSERT_LT(convert::expected_memory(large, {}), 32u << 20);
  gate.hold(2);
  auto a1 = upload_later(a, "a.docx", large);
  auto b1 = upload_later(b, "b.docx", large);
  ASSERT_TRUE(gate.wait_entered(2));
  Reply busy = upload(c, "c.docx", large);
  EXPECT_EQ(busy.status, 503) << busy.text;
  EXPECT_EQ(busy.error(), "服务器正在转换的文件较大，内存暂时不足，请稍后再试");
  EXPECT_EQ(busy.header("Retry-After"), "5");
  // A small file still fits beside them.
  EXPECT_EQ(upload(c, "small.docx", small_docx()).status, 200);
  gate.open();
  EXPECT_EQ(a1.get().status, 200);
  EXPECT_EQ(b1.get().status, 200);
  EXPECT_EQ(upload(c, "c.docx", large).status, 200);
}

/// One conversion per teacher, so that a reservation not given back shows at the next upload.
class OneAtATime : public UploadBudgetTest {
 protected:
  void configure(Config& c) override {
    c.convert_per_teacher = 1;
    c.convert_memory_mb = 64;
  }
};

TEST_F(OneAtATime, EveryFailureGivesItsReservationBack) {
  std::string token = sign_in("teacher@school.test");
  std::string large = large_docx();
  struct Case {
    const char* name;
    std::string bytes;
    int status;
  } cases[] = {
      {"broken.docx", make_zip({{"word/document.xml", "<w:document><w:body>"}}), 422},
      {"nobody.docx", make_zip({{"[Content_Types].xml", "<Types/>"}}), 422},
      {"lying.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(64, '\0'), 422},
      {"huge.docx", make_zip({{"word/document.xml", std::string(24u << 20, ' ')}}), 413},
      {"old.doc", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(512, '\0'), 415},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reply bad = upload(token, c.name, c.bytes);
    EXPECT_EQ(bad.status, c.status) << bad.text;
    // Twice the memory of the bad one would be over the budget if the bad one kept it.
    Reply good = upload(token, "large.docx", large);
    EXPECT_EQ(good.status, 200) << good.text;
  }
}

/// A time limit far shorter than the text of one crowded page takes; one conversion per teacher.
class TimeLimit : public UploadBudgetTest {
 protected:
  void configure(Config& c) override {
    c.convert_timeout_ms = 50;
    c.convert_per_teacher = 1;
  }
};

TEST_F(TimeLimit, AStepThatCannotBeInterruptedIsAnsweredAtTheLimit) {
  std::string token = sign_in("teacher@school.test");
  // The gate stands for such a step (the text of one PDF page, one XML parse): it holds the
  // worker until the answer has come.
  gate.hold(1);
  Reply r = upload(token, "paper.docx", small_docx());
  EXPECT_EQ(r.status, 422) << r.text;
  EXPECT_EQ(r.error(), "文件转换超时（超过 1 秒），请拆分文件或改用文字版后再上传");
  EXPECT_EQ(gate.entered(), 1);
  // The abandoned work keeps the teacher's share until it has really ended.
  Reply again = upload(token, "paper.docx", small_docx());
  EXPECT_EQ(again.status, 503) << again.text;
  gate.open();
  ASSERT_TRUE(context().conversions->wait_idle(std::chrono::seconds(30)));
  EXPECT_EQ(upload(token, "paper.docx", small_docx()).status, 200);
}

/// One page with 200 000 glyphs over and over the same grid: poppler reads its text in one call
/// of about half a second or more.
std::string crowded_pdf() {
  std::string out;
  cairo_surface_t* s = cairo_pdf_surface_create_for_stream(append_bytes, &out, 595, 842);
  cairo_t* cr = cairo_create(s);
  cairo_select_font_face(cr, kPaperFont, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 4);
  cairo_glyph_t* letters = nullptr;
  int n = 0;
  cairo_scaled_font_text_to_glyphs(cairo_get_scaled_font(cr), 0, 0, "abcdefghijklmnopqrstuvwxyz", -1, &letters, &n,
                                   nullptr, nullptr, nullptr);
  std::vector<cairo_glyph_t> glyphs(200'000);
  for (std::size_t i = 0; i < glyphs.size(); ++i) {
    glyphs[i] = letters[i % 26];
    glyphs[i].x = static_cast<double>(i % 140) * 4 + 10 + static_cast<double>(i / 28'000) * 0.7;
    glyphs[i].y = static_cast<double>((i / 140) % 200) * 4 + 10;
  }
  cairo_show_glyphs(cr, glyphs.data(), static_cast<int>(glyphs.size()));
  cairo_glyph_free(letters);
  cairo_show_page(cr);
  cairo_destroy(cr);
  cairo_surface_finish(s);
  cairo_surface_destroy(s);
  return out;
}

TEST_F(TimeLimit, OneCrowdedPdfPageIsCutOffAtTheLimit) {
  std::string token = sign_in("teacher@school.test");
  Reply r = upload(token, "crowded.pdf", crowded_pdf());
  EXPECT_EQ(r.status, 422) << r.text.substr(0, 200);
  EXPECT_EQ(r.error(), "文件转换超时（超过 1 秒），请拆分文件或改用文字版后再上传");
  // Another teacher is answered while the page still runs on its worker.
  Reply text = upload(sign_in("other@school.test"), "ok.md", "# 标题\n21. What?");
  EXPECT_EQ(text.status, 200) << text.text;
}

}  // namespace
}  // namespace velmora::svc_test
