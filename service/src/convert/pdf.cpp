#include "convert/pdf.h"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <optional>

#include "convert/pdf_layout.h"
#include "convert/pdf_reader.h"
#include "convert/photo.h"

namespace velmora::convert {
namespace {

/// A rendered page as a leptonica picture.
Pix* picture(const ReaderPage& page) {
  Pix* pix = pixCreate(page.pixel_width, page.pixel_height, 8);
  if (!pix) throw ConvertError(413, "PDF 页面过大，无法识别，请拆分或缩小后再上传");
  l_uint32* out = pixGetData(pix);
  int wpl = pixGetWpl(pix);
  for (int y = 0; y < page.pixel_height; ++y) {
    const auto* row = reinterpret_cast<const unsigned char*>(page.gray.data()) + static_cast<std::ptrdiff_t>(y) * page.pixel_width;
    l_uint32* line = out + static_cast<std::ptrdiff_t>(y) * wpl;
    for (int x = 0; x < page.pixel_width; ++x) SET_DATA_BYTE(line, x, row[x]);
  }
  return pix;
}

}  // namespace

PdfText pdf_to_text(std::string_view bytes, const Limits& limits, const Deadline& deadline, OcrPool& ocr) {
  PdfReader reader(bytes, limits, deadline);
  PdfText out;
  out.pages = reader.pages();
  std::vector<std::vector<PdfLine>> pages(out.pages);
  std::vector<double> heights(out.pages, 0);
  std::vector<std::string> scanned(out.pages);
  std::vector<bool> is_scan(out.pages, false);
  std::optional<OcrPool::Lease> lease;
  for (std::size_t i = 0; i < out.pages; ++i) {
    deadline.check();
    ReaderPage page = reader.next();
    if (!page.present) continue;
    heights[i] = page.height;
    if (!page.scanned) {
      pages[i] = page_lines(std::move(page.words), page.width, page.height);
      continue;
    }
    if (!lease) lease.emplace(acquire_or_refuse(ocr));
    Pix* pix = picture(page);
    page.gray = std::string();
    OcrText t;
    try {
      t = ocr_page(pix, *lease, deadline);
    } catch (...) {
      pixDestroy(&pix);
      throw;
    }
    pixDestroy(&pix);
    scanned[i] = std::move(t.text);
    is_scan[i] = true;
    ++out.scanned;
    out.confidence = std::min(out.confidence, t.confidence);
  }
  reader.finish();
  drop_running_lines(pages, heights);
  for (std::size_t p = 0; p < out.pages; ++p) {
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
