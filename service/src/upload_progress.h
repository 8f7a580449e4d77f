// How far each upload's conversion has come, for the teacher who sent it: kept under an id the
// import panel chose, while the upload runs and a short while after, so that its last look finds it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "clock.h"
#include "convert/progress.h"

namespace velmora {

class UploadProgress {
 public:
  static constexpr std::int64_t kGraceMs = 10'000;  // after the upload's answer
  static constexpr std::size_t kMaxEntries = 4096;  // beyond, uploads run without a progress

  explicit UploadProgress(const Clock& clock) : clock_(clock) {}

  /// Whether the client may name an upload so: 22 to 64 letters, digits, "-" or "_".
  static bool valid_id(std::string_view id);

  /// Starts `id` for `owner`; null when the board is full. Throws HttpError 409 while `id` is
  /// anyone's, its grace included.
  std::shared_ptr<convert::Progress> open(const std::string& id, std::int64_t owner);
  /// The upload has been answered: `id` is kept for the grace, then forgotten.
  void close(const std::string& id);
  /// What `owner` may see of `id`: nothing of another teacher's, an unknown or an expired one.
  std::optional<convert::Progress::Seen> seen(const std::string& id, std::int64_t owner);

 private:
  struct Entry {
    std::int64_t owner = 0;
    std::shared_ptr<convert::Progress> progress;
    std::optional<std::int64_t> ends_at;  // set when the upload has been answered
  };
  void prune(std::int64_t now);  // under mu_

  const Clock& clock_;
  std::mutex mu_;
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace velmora
