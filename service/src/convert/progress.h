// How far one conversion has come, for the teacher who waits on it: read by the progress route
// while the conversion's worker writes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace velmora::convert {

class Progress {
 public:
  struct Seen {
    std::string stage;                // "start", "read" (text pages), "ocr" (scanned pages), "photo", "done", "failed"
    std::size_t page = 0, pages = 0;  // the page being worked on, 1-based, of how many; 0 of 0 when unknown
  };

  void set(const char* stage, std::size_t page, std::size_t pages) {
    std::lock_guard lock(mu_);
    if (!ended_) seen_ = {stage, page, pages};
  }
  /// The last stage ("done" or "failed"), the pages kept: a conversion abandoned at its time
  /// limit may still go on, and says nothing more.
  void end(const char* stage) {
    std::lock_guard lock(mu_);
    if (ended_) return;
    seen_.stage = stage;
    ended_ = true;
  }
  Seen seen() const {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  mutable std::mutex mu_;
  Seen seen_{"start", 0, 0};
  bool ended_ = false;
};

/// What a conversion reports while it runs, and the memory it may add to its reservation to read
/// several pages at once.
struct Job {
  Progress* progress = nullptr;
  /// Holds `bytes` more until the conversion ends; false when the budget has no room. Without
  /// it a document's pages are read one at a time.
  std::function<bool(std::uint64_t bytes)> grow;

  void report(const char* stage, std::size_t page, std::size_t pages) const {
    if (progress) progress->set(stage, page, pages);
  }
};

}  // namespace velmora::convert
