// OCR of page images with tesseract (eng + chi_sim), on a bounded pool of engines: uploads never
// take more than a few cores, and a busy pool refuses rather than queueing without end.
#pragma once

#include <condition_variable>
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
  /// A free engine held for one more page of a document already being read, to be given back
  /// after that page: none while every slot is busy or an upload waits for an engine.
  std::optional<Lease> try_lend();
  /// A free engine; while some of the busy ones are lent for a page, waits (within `deadline`)
  /// for one to come back. None when every engine is held by an upload.
  std::optional<Lease> acquire(const Deadline& deadline);
  int slots() const { return static_cast<int>(engines_.size()); }
  /// Engines held or lent now.
  int busy();

 private:
  friend class Lease;
  std::string tessdata_;
  enum class Slot : char { free, held, lent };
  std::optional<Lease> take_free(Slot as);  // under mu_

  std::mutex mu_;
  std::condition_variable freed_;
  int waiting_ = 0;  // uploads waiting for a lent engine: no more are lent meanwhile
  std::vector<Slot> slots_;
  std::vector<std::unique_ptr<tesseract::TessBaseAPI>> engines_;  // started on first use
};

}  // namespace velmora::convert
