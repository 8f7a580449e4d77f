/*
 * Hands out OCR engines from a fixed set of slots and reads page images on them. A slot's index
 * pairs its state with its engine. A caller obtains a Lease through one of the three acquiring
 * methods, calls recognise on it, and frees the slot by destroying it. The mutex guards slot
 * states and the waiting count, while recognition runs outside it, so pages can be read in
 * parallel.
 */
#include "convert/ocr.h"

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>

#include <algorithm>
#include <chrono>

#include "convert/deadline.h"

namespace velmora::convert {

OcrPool::OcrPool(int slots, std::string tessdata) : tessdata_(std::move(tessdata)) {
  if (slots < 1) slots = 1;
  slots_.assign(static_cast<std::size_t>(slots), Slot::free);
  engines_.resize(static_cast<std::size_t>(slots));
}

OcrPool::~OcrPool() {
  for (auto& e : engines_) {
    if (e) e->End();
  }
}

std::optional<OcrPool::Lease> OcrPool::take_free(Slot as) {
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    if (slots_[i] == Slot::free) {
      slots_[i] = as;
      return Lease(*this, i);
    }
  }
  return std::nullopt;
}

int OcrPool::busy() {
  std::lock_guard<std::mutex> lock(mu_);
  return static_cast<int>(std::count_if(slots_.begin(), slots_.end(), [](Slot s) { return s != Slot::free; }));
}

std::optional<OcrPool::Lease> OcrPool::try_acquire() {
  std::lock_guard<std::mutex> lock(mu_);
  return take_free(Slot::held);
}

std::optional<OcrPool::Lease> OcrPool::try_lend() {
  std::lock_guard<std::mutex> lock(mu_);
  if (waiting_ > 0) return std::nullopt;
  return take_free(Slot::lent);
}

std::optional<OcrPool::Lease> OcrPool::acquire(const Deadline& deadline) {
  std::unique_lock<std::mutex> lock(mu_);
  // Each wake-up tries for a slot before looking at the deadline, so an engine freed at the last
  // moment is still taken. If the last lent engine has meanwhile gone to an upload, the wait ends
  // with none.
  for (;;) {
    if (auto lease = take_free(Slot::held)) return lease;
    // A lent engine comes back within a page; one held by an upload only when that upload ends.
    bool lent = std::find(slots_.begin(), slots_.end(), Slot::lent) != slots_.end();
    if (!lent || deadline.passed()) return std::nullopt;
    ++waiting_;
    freed_.wait_for(lock, std::chrono::milliseconds(deadline.left_ms()));
    --waiting_;
  }
}

OcrPool::Lease::~Lease() {
  // A moved-from lease must stop here: take_free moves leases while mu_ is held, and locking it
  // again would deadlock.
  if (!pool_) return;
  {
    std::lock_guard<std::mutex> lock(pool_->mu_);
    pool_->slots_[slot_] = Slot::free;
  }
  pool_->freed_.notify_all();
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
    if (api->Init(data, "eng+chi_sim", tesseract::OEM_LSTM_ONLY) != 0) {
      throw ConvertError(500, "文字识别组件未能启动（缺少 eng 或 chi_sim 语言数据），请联系管理员");
    }
    // Stored only once Init has succeeded, so after a failed start the slot's next holder tries
    // again.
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
  // Checked before rc, so text cut short by the deadline is never returned as a result. Clear
  // comes first because the engine outlives this lease.
  if (deadline.passed()) {
    api.Clear();
    throw deadline.expired();
  }
  OcrText out;
  // Any other failure gives empty text with confidence 0, not an exception.
  if (rc == 0) {
    char* text = api.GetUTF8Text();
    if (text) {
      out.text = text;
      delete[] text;
    }
    out.confidence = api.MeanTextConf();
  }
  api.Clear();
  return out;
}

}  // namespace velmora::convert
