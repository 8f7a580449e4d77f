#include "convert/pdf.h"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>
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

/// The numbers of "[a b c d]" at `at`, or nothing for another value (a reference, say).
std::optional<std::array<double, 4>> box_at(std::string_view s, std::size_t at) {
  auto space = [&] { while (at < s.size() && (s[at] == ' ' || s[at] == '\r' || s[at] == '\n' || s[at] == '\t')) ++at; };
  space();
  if (at >= s.size() || s[at] != '[') return std::nullopt;
  ++at;
  std::array<double, 4> v{};
  for (double& x : v) {
    space();
    std::size_t start = at;
    while (at < s.size() && at - start < 24 && (std::isdigit(static_cast<unsigned char>(s[at])) || s[at] == '.' || s[at] == '-' || s[at] == '+')) ++at;
    if (at == start) return std::nullopt;
    char* end = nullptr;
    std::string number(s.substr(start, at - start));
    x = std::strtod(number.c_str(), &end);
    if (end != number.c_str() + number.size()) return std::nullopt;
  }
  return v;
}

}  // namespace

std::uint64_t pdf_memory(std::string_view bytes, const Limits& limits) {
  // Nothing of poppler runs in the service (see pdf_reader.h): the page sizes come from the page
  // boxes written plainly in the file. A box in a compressed object stream cannot be seen, so
  // without any the costliest page the reader renders is assumed.
  double width = 0, height = 0;  // pixels of the costliest page
  auto consider = [&](double w_pt, double h_pt) {
    double dpi = scan_dpi(w_pt, h_pt, limits.max_pixels);
    if (w_pt * h_pt * dpi * dpi > width * height * 72.0 * 72.0) {
      width = w_pt * dpi / 72.0;
      height = h_pt * dpi / 72.0;
    }
  };
  bool seen_all = true;
  for (std::size_t at = bytes.find("/MediaBox"); at != std::string_view::npos; at = bytes.find("/MediaBox", at + 1)) {
    auto box = box_at(bytes, at + 9);
    if (!box) {
      seen_all = false;  // a box given by reference: any size
      break;
    }
    consider(std::abs((*box)[2] - (*box)[0]), std::abs((*box)[3] - (*box)[1]));
  }
  if (!seen_all || !(width * height > 0)) consider(1e4, 1e4);  // a square page as large as the reader draws
  auto w = static_cast<std::uint64_t>(width), h = static_cast<std::uint64_t>(height);
  auto file = static_cast<std::uint64_t>(bytes.size());
  // The reader: poppler's objects (a few times the file) and the page drawn at four bytes a pixel
  // and then grey. The service: the worker's copy of the file, the grey page it receives and its
  // leptonica copy, and the OCR of it.
  return file * 5 + w * h * 7 + ocr_memory(w, h);
}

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
      bool overlapping = false;
      pages[i] = page_lines(std::move(page.words), page.width, page.height, &overlapping);
      if (overlapping) out.overlapping.push_back(i + 1);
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
