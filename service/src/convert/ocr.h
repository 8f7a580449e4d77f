// OCR of page images with tesseract (eng + chi_sim), on a bounded pool of engines: uploads never
// take more than a few cores, and a busy pool refuses rather than queueing without end.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tesseract {
class TessBaseAPI;
}

namespace velmora::convert {

class Deadline;

struct OcrText {
  std::string text;
  int confidence = 0;  // tesseract's mean word confidence, 0–100
  std::size_t words = 0;
};

class OcrPool {
 public:
  /// `slots` engines at most; `tessdata` empty means tesseract's own default folder.
  explicit OcrPool(int slots, std::string tessdata = {});
  ~OcrPool();
  OcrPool(const OcrPool&) = delete;
  OcrPool& operator=(const OcrPool&) = delete;

  class Lease {
   public:
    Lease(OcrPool& pool, std::size_t slot) : pool_(&pool), slot_(slot) {}
    Lease(Lease&& o) noexcept : pool_(o.pool_), slot_(o.slot_) { o.pool_ = nullptr; }
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    /// Recognises an 8-bit grey or 1-bit image (a leptonica PIX*), honouring the deadline.
    OcrText recognise(void* pix, const Deadline& deadline);

   private:
    OcrPool* pool_;
    std::size_t slot_;
  };

  /// A free engine, or none when every slot is busy.
  std::optional<Lease> try_acquire();
  int slots() const { return static_cast<int>(engines_.size()); }

 private:
  friend class Lease;
  std::string tessdata_;
  std::mutex mu_;
  std::vector<bool> busy_;
  std::vector<std::unique_ptr<tesseract::TessBaseAPI>> engines_;  // started on first use
};

}  // namespace velmora::convert
