/*
 * Lends a fixed set of tesseract engines, each to one caller at a time. A caller takes a slot
 * through try_acquire, reads images through the lease it gets, and frees the slot when that lease
 * is destroyed, so the pool must outlive its leases. The mutex guards the busy flags; an engine is
 * used without it, because its flag keeps other callers out.
 */
#include "convert/ocr.h"

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>

#include "convert/deadline.h"

namespace velmora::convert {

OcrPool::OcrPool(int slots, std::string tessdata) : tessdata_(std::move(tessdata)) {
  if (slots < 1) slots = 1;
  busy_.assign(static_cast<std::size_t>(slots), false);
  engines_.resize(static_cast<std::size_t>(slots));
}

OcrPool::~OcrPool() {
  for (auto& e : engines_) {
    if (e) e->End();
  }
}

std::optional<OcrPool::Lease> OcrPool::try_acquire() {
  std::lock_guard<std::mutex> lock(mu_);
  for (std::size_t i = 0; i < busy_.size(); ++i) {
    if (!busy_[i]) {
      busy_[i] = true;
      return Lease(*this, i);
    }
  }
  return std::nullopt;
}

OcrPool::Lease::~Lease() {
  // A moved-from lease holds no pool, so a slot is freed once, by its last owner.
  if (!pool_) return;
  std::lock_guard<std::mutex> lock(pool_->mu_);
  pool_->busy_[slot_] = false;
}

namespace {

bool cancel_when_due(void* deadline, int) { return static_cast<const Deadline*>(deadline)->passed(); }

}  // namespace

OcrText OcrPool::Lease::recognise(void* pix_ptr, const Deadline& deadline) {
  // Only this lease's holder touches its engine: the slot is ours until the lease ends.
  auto& engine = pool_->engines_[slot_];
  if (!engine) {
    auto api = std::make_unique<tesseract::TessBaseAPI>();
    const char* data = pool_->tessdata_.empty() ? nullptr : pool_->tessdata_.c_str();
    // A failed start leaves the slot's engine null, so the next holder of the slot tries again.
    if (api->Init(data, "eng+chi_sim", tesseract::OEM_LSTM_ONLY) != 0) {
      throw ConvertError(500, "文字识别组件未能启动（缺少 eng 或 chi_sim 语言数据），请联系管理员");
    }
    engine = std::move(api);
  }
  tesseract::TessBaseAPI& api = *engine;
  api.SetPageSegMode(tesseract::PSM_AUTO);
  // Spaces between words are what keep "A. went  B. goes" apart.
  api.SetVariable("preserve_interword_spaces", "1");
  api.SetVariable("debug_file", "/dev/null");
  api.SetImage(static_cast<Pix*>(pix_ptr));
  api.SetSourceResolution(300);
  tesseract::ETEXT_DESC monitor;
  monitor.cancel = cancel_when_due;
  monitor.cancel_this = const_cast<Deadline*>(&deadline);
  monitor.set_deadline_msecs(deadline.left_ms());
  int rc = api.Recognize(&monitor);
  // Tested whatever rc says, so text from a read that ran past the deadline is discarded.
  if (deadline.passed()) {
    api.Clear();
    throw deadline.expired();
  }
  OcrText out;
  if (rc == 0) {
    char* text = api.GetUTF8Text();
    if (text) {
      out.text = text;
      delete[] text;
    }
    out.confidence = api.MeanTextConf();
  }
  // Drops the image and the results but keeps the loaded language data for the next lease.
  api.Clear();
  return out;
}

}  // namespace velmora::convert
