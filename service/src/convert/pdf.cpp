/*
 * Turns a PDF held in memory into plain text, page by page. A page with enough text of its own
 * goes through page_lines; one without is rendered to a grey picture and read by ocr_page. Results
 * are kept by page index until the loop ends, because drop_running_lines has to compare the pages
 * with each other, and are then joined in page order.
 */
#include "convert/pdf.h"

#include <leptonica/allheaders.h>
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

#include "convert/pdf_layout.h"
#include "convert/photo.h"

namespace velmora::convert {
namespace {

constexpr double kScanDpi = 300;
constexpr double kMaxScanSide = 4200;  // pixels; more costs time without helping the OCR
constexpr std::size_t kMinTextLayer = 8;  // characters; fewer means a scanned page

void quiet(const std::string&, void*) {}

ConvertError broken_pdf() { return ConvertError(422, "PDF 文件已损坏或不完整，无法读取，请重新下载或导出后再上传"); }

std::string utf8(const poppler::ustring& s) {
  auto bytes = s.to_utf8();
  return std::string(bytes.begin(), bytes.end());
}

/// A page rendered in grey as a leptonica picture, within the pixel limit.
Pix* render(const poppler::page& page, const Limits& limits) {
  poppler::rectf box = page.page_rect();
  double dpi = kScanDpi;
  double long_pt = std::max(box.width(), box.height());
  if (long_pt <= 0) throw broken_pdf();
  // Pages longer than 1008 points (4200 × 72 / 300) get a lower dpi: an A3 page, 1191 points long,
  // drops to about 254. An A4 page, 842 points long, stays at 300 if max_pixels allows and comes
  // out near 3508 pixels, which ocr_page leaves unscaled.
  dpi = std::min(dpi, kMaxScanSide * 72.0 / long_pt);
  double px = box.width() * dpi / 72.0 * box.height() * dpi / 72.0;
  // Pixels grow with the square of the dpi, hence the root: four times the limit halves the dpi.
  if (px > static_cast<double>(limits.max_pixels)) dpi *= std::sqrt(static_cast<double>(limits.max_pixels) / px);
  poppler::page_renderer r;
  r.set_render_hint(poppler::page_renderer::antialiasing, true);
  r.set_render_hint(poppler::page_renderer::text_antialiasing, true);
  r.set_image_format(poppler::image::format_gray8);
  poppler::image img = r.render_page(&page, dpi, dpi);
  if (!img.is_valid()) throw broken_pdf();
  int w = img.width(), h = img.height();
  Pix* pix = pixCreate(w, h, 8);
  if (!pix) throw ConvertError(413, "PDF 页面过大，无法识别，请拆分或缩小后再上传");
  const char* data = img.const_data();
  int stride = img.bytes_per_row();
  l_uint32* out = pixGetData(pix);
  int wpl = pixGetWpl(pix);
  for (int y = 0; y < h; ++y) {
    const auto* row = reinterpret_cast<const unsigned char*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    l_uint32* line = out + static_cast<std::ptrdiff_t>(y) * wpl;
    // Leptonica packs bytes into 32-bit words in machine order, so the macro finds the right byte;
    // a plain row copy would swap them on little-endian machines.
    for (int x = 0; x < w; ++x) SET_DATA_BYTE(line, x, row[x]);
  }
  return pix;
}

}  // namespace

PdfText pdf_to_text(std::string_view bytes, const Limits& limits, const Deadline& deadline, OcrPool& ocr) {
  static std::once_flag silenced;
  std::call_once(silenced, [] { poppler::set_debug_error_function(quiet, nullptr); });
  // The loader takes the length as an int, so larger input is refused before the cast.
  if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) throw broken_pdf();
  std::unique_ptr<poppler::document> doc(
      poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
  if (!doc) throw broken_pdf();
  if (doc->is_locked()) throw ConvertError(422, "PDF 已加密（需要密码才能打开），请先解除密码保护后再上传");
  int count = doc->pages();
  if (count <= 0) throw broken_pdf();
  if (static_cast<std::size_t>(count) > limits.max_pages) {
    throw ConvertError(413, "PDF 页数过多（共 " + std::to_string(count) + " 页，上限 " +
                                std::to_string(limits.max_pages) + " 页），请拆分后再上传");
  }

  PdfText out;
  out.pages = static_cast<std::size_t>(count);
  std::vector<std::vector<PdfLine>> pages(out.pages);
  std::vector<double> heights(out.pages, 0);
  std::vector<std::string> scanned(out.pages);
  std::vector<bool> is_scan(out.pages, false);
  std::optional<OcrPool::Lease> lease;
  for (int i = 0; i < count; ++i) {
    deadline.check();
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    // A page that cannot be opened keeps its empty entry, and the rest are still read.
    if (!page) continue;
    poppler::rectf box = page->page_rect();
    heights[static_cast<std::size_t>(i)] = box.height();
    std::vector<PdfWord> words;
    std::size_t chars = 0;
    for (auto& tb : page->text_list()) {
      std::string t = utf8(tb.text());
      if (t.find_first_not_of(" \t\r\n") == std::string::npos) continue;
      poppler::rectf b = tb.bbox();
      // Counts UTF-8 bytes: three Chinese characters make 9 and reach kMinTextLayer, while seven
      // Latin letters do not.
      chars += t.size();
      words.push_back({b.left(), b.top(), b.right(), b.bottom(), std::move(t), tb.has_space_after()});
    }
    if (chars >= kMinTextLayer) {
      pages[static_cast<std::size_t>(i)] = page_lines(std::move(words), box.width(), box.height());
      continue;
    }
    // No text layer: the page is a picture of a paper.
    if (!lease) lease.emplace(acquire_or_refuse(ocr));
    Pix* pix = render(*page, limits);
    OcrText t;
    try {
      t = ocr_page(pix, *lease, deadline);
    } catch (...) {
      // ocr_page does not free the picture, so it has to be destroyed on this path too, for
      // instance when the deadline passes.
      pixDestroy(&pix);
      throw;
    }
    pixDestroy(&pix);
    scanned[static_cast<std::size_t>(i)] = std::move(t.text);
    is_scan[static_cast<std::size_t>(i)] = true;
    ++out.scanned;
    out.confidence = std::min(out.confidence, t.confidence);
  }
  // Scanned pages have no lines here, so they neither lose text nor count towards how often a line
  // recurs.
  drop_running_lines(pages, heights);
  for (std::size_t p = 0; p < out.pages; ++p) {
    // Leading pages without text add no blank line; a later empty page still adds one newline.
    if (!out.text.empty()) out.text += "\n";
    if (is_scan[p]) {
      out.text += scanned[p];
      continue;
    }
    for (std::size_t k = 0; k < pages[p].size(); ++k) {
      if (k) out.text += '\n';
      out.text += pages[p][k].text;
    }
  }
  return out;
}

}  // namespace velmora::convert
