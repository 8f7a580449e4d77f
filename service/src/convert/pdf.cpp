#include "convert/pdf.h"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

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
    const auto* row =
        reinterpret_cast<const unsigned char*>(page.gray.data()) + static_cast<std::ptrdiff_t>(y) * page.pixel_width;
    l_uint32* line = out + static_cast<std::ptrdiff_t>(y) * wpl;
    for (int x = 0; x < page.pixel_width; ++x) SET_DATA_BYTE(line, x, row[x]);
  }
  return pix;
}

/// The numbers of "[a b c d]" at `at`, or nothing for another value (a reference, say).
std::optional<std::array<double, 4>> box_at(std::string_view s, std::size_t at) {
  auto space = [&] {
    while (at < s.size() && (s[at] == ' ' || s[at] == '\r' || s[at] == '\n' || s[at] == '\t')) ++at;
  };
  space();
  if (at >= s.size() || s[at] != '[') return std::nullopt;
  ++at;
  std::array<double, 4> v{};
  for (double& x : v) {
    space();
    std::size_t start = at;
    while (at < s.size() && at - start < 24 &&
           (std::isdigit(static_cast<unsigned char>(s[at])) || s[at] == '.' || s[at] == '-' || s[at] == '+'))
      ++at;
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

namespace {

/// The scanned pages of one PDF, each read by OCR on a thread of its own: on the upload's own
/// engine, or on one the pool lends for that page while the budget can also hold that page's
/// memory. The reader goes on to the next page meanwhile.
class ScanPages {
 public:
  ScanPages(OcrPool& ocr, const Deadline& deadline, const Job& job, std::size_t pages)
      : ocr_(ocr), deadline_(deadline), job_(job), pages_(pages), texts_(pages) {}
  ~ScanPages() { join(); }
  ScanPages(const ScanPages&) = delete;
  ScanPages& operator=(const ScanPages&) = delete;

  /// A page met: a scanned one turns the stage to OCR.
  void met(bool scanned) {
    std::lock_guard lock(mu_);
    scanned_ = scanned_ || scanned;
    report();
  }
  /// A page with a text layer is done as soon as it is read.
  void text_page_done() {
    std::lock_guard lock(mu_);
    ++done_;
    report();
  }

  /// Starts the OCR of page `index`, taking `pix`; waits while every engine it may use is busy.
  /// `bytes` is what reading it beside another page adds.
  void add(std::size_t index, Pix* pix, std::uint64_t bytes) {
    try {
      if (!own_) own_.emplace(acquire_or_refuse(ocr_, deadline_));
      std::unique_lock lock(mu_);
      for (;;) {
        if (failed_) std::rethrow_exception(failed_);
        if (!own_busy_) {
          own_busy_ = true;
          start(index, pix, std::nullopt, 0);
          return;
        }
        if (job_.grow) {
          if (auto lent = ocr_.try_lend()) {
            bool room = extra_used_ + bytes <= extra_held_;
            if (!room && job_.grow(extra_used_ + bytes - extra_held_)) {
              extra_held_ = extra_used_ + bytes;
              room = true;
            }
            if (room) {
              extra_used_ += bytes;
              start(index, pix, std::move(lent), bytes);
              return;
            }
          }
        }
        // One of ours ends within a page.
        if (cv_.wait_for(lock, std::chrono::milliseconds(deadline_.left_ms())) == std::cv_status::timeout &&
            deadline_.passed()) {
          throw deadline_.expired();
        }
      }
    } catch (...) {
      pixDestroy(&pix);
      throw;
    }
  }

  /// Waits for every page; throws the first page's failure.
  void finish() {
    join();
    if (failed_) std::rethrow_exception(failed_);
  }
  OcrText& text(std::size_t i) { return texts_[i]; }

 private:
  void report() { job_.report(scanned_ ? "ocr" : "read", std::min(done_ + 1, pages_), pages_); }

  // Under mu_. The thread owns `pix` and `lent` from here on.
  void start(std::size_t index, Pix* pix, std::optional<OcrPool::Lease> lent, std::uint64_t bytes) {
    threads_.emplace_back([this, index, pix, bytes, lent = std::move(lent)]() mutable {
      OcrText t;
      std::exception_ptr failed;
      try {
        t = ocr_page(pix, lent ? *lent : *own_, deadline_);
      } catch (...) {
        failed = std::current_exception();
      }
      pixDestroy(&pix);
      bool was_lent = lent.has_value();
      lent.reset();  // back to the pool before anyone hears this page is done
      {
        std::lock_guard lock(mu_);
        texts_[index] = std::move(t);
        if (failed && !failed_) failed_ = failed;
        if (was_lent)
          extra_used_ -= bytes;
        else
          own_busy_ = false;
        if (!failed) ++done_;
        report();
      }
      cv_.notify_all();
    });
  }

  void join() {
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
  }

  OcrPool& ocr_;
  const Deadline& deadline_;
  const Job& job_;
  std::size_t pages_;
  std::optional<OcrPool::Lease> own_;  // the upload's engine, held to its end
  std::mutex mu_;
  std::condition_variable cv_;
  bool own_busy_ = false;
  std::uint64_t extra_held_ = 0, extra_used_ = 0;  // memory added to the reservation, and in use
  std::size_t done_ = 0;
  bool scanned_ = false;
  std::exception_ptr failed_;
  std::vector<OcrText> texts_;
  std::vector<std::thread> threads_;
};

}  // namespace

PdfText pdf_to_text(std::string_view bytes, const Limits& limits, const Deadline& deadline, OcrPool& ocr,
                    const Job& job) {
  PdfReader reader(bytes, limits, deadline);
  PdfText out;
  out.pages = reader.pages();
  std::vector<std::vector<PdfLine>> pages(out.pages);
  std::vector<double> heights(out.pages, 0);
  std::vector<bool> is_scan(out.pages, false);
  ScanPages scans(ocr, deadline, job, out.pages);
  for (std::size_t i = 0; i < out.pages; ++i) {
    deadline.check();
    ReaderPage page = reader.next();
    scans.met(page.present && page.scanned);
    if (!page.present || !page.scanned) {
      if (page.present) {
        heights[i] = page.height;
        bool overlapping = false;
        pages[i] = page_lines(std::move(page.words), page.width, page.height, &overlapping);
        if (overlapping) out.overlapping.push_back(i + 1);
      }
      scans.text_page_done();
      continue;
    }
    heights[i] = page.height;
    auto w = static_cast<std::uint64_t>(page.pixel_width), h = static_cast<std::uint64_t>(page.pixel_height);
    Pix* pix = picture(page);
    page.gray = std::string();
    // Beside another page: its picture, the grey rows of the next one read meanwhile, and its OCR.
    scans.add(i, pix, w * h * 2 + ocr_memory(w, h));
    is_scan[i] = true;
  }
  reader.finish();
  scans.finish();
  for (std::size_t i = 0; i < out.pages; ++i) {
    if (!is_scan[i]) continue;
    ++out.scanned;
    out.confidence = std::min(out.confidence, scans.text(i).confidence);
  }
  drop_running_lines(pages, heights);
  for (std::size_t p = 0; p < out.pages; ++p) {
    if (!out.text.empty()) out.text += "\n";
    if (is_scan[p]) {
      out.text += scans.text(p).text;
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
