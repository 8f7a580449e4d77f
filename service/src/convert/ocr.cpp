#include "convert/ocr.h"

#include <tesseract/baseapi.h>

namespace velmora::convert {

OcrPool::OcrPool(int slots, std::string tessdata) : tessdata_(std::move(tessdata)) {
  if (slots < 1) slots = 1;
  busy_.assign(static_cast<std::size_t>(slots), false);
  engines_.resize(static_cast<std::size_t>(slots));
}

OcrPool::~OcrPool() = default;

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
  if (!pool_) return;
  std::lock_guard<std::mutex> lock(pool_->mu_);
  pool_->busy_[slot_] = false;
}

OcrText OcrPool::Lease::recognise(void*, const Deadline&) { return {}; }

}  // namespace velmora::convert
