/*
 * Keeps running uploads in one map guarded by mu_: id to owner, shared progress object and
 * optional expiry. open adds an entry and returns the progress object the map also holds, close
 * starts the grace period, and seen reads for the owner until it ends. Expired entries leave
 * lazily, when their id is looked up again or when open finds the map full.
 */
#include "upload_progress.h"

#include "routes/guards.h"

namespace velmora {

bool UploadProgress::valid_id(std::string_view id) {
  if (id.size() < 22 || id.size() > 64) return false;
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

void UploadProgress::prune(std::int64_t now) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    // No ends_at means the upload is still running, so it stays however old it is.
    if (it->second.ends_at && *it->second.ends_at <= now)
      it = entries_.erase(it);
    else
      ++it;
  }
}

std::shared_ptr<convert::Progress> UploadProgress::open(const std::string& id, std::int64_t owner) {
  std::lock_guard lock(mu_);
  std::int64_t now = clock_.now_ms();
  auto it = entries_.find(id);
  if (it != entries_.end() && it->second.ends_at && *it->second.ends_at <= now) {
    entries_.erase(it);
    it = entries_.end();
  }
  // Ids are random: one in use is another tab's or another teacher's, and neither may be joined.
  if (it != entries_.end()) throw HttpError(409, "上传进度编号已被使用，请刷新页面后重新上传");
  // Pruning walks the whole map, so it waits until the map is full.
  if (entries_.size() >= kMaxEntries) prune(now);
  if (entries_.size() >= kMaxEntries) return nullptr;
  auto progress = std::make_shared<convert::Progress>();
  entries_.emplace(id, Entry{owner, progress, std::nullopt});
  return progress;
}

void UploadProgress::close(const std::string& id) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(id);
  if (it != entries_.end()) it->second.ends_at = clock_.now_ms() + kGraceMs;
}

std::optional<convert::Progress::Seen> UploadProgress::seen(const std::string& id, std::int64_t owner) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(id);
  if (it == entries_.end() || it->second.owner != owner) return std::nullopt;
  if (it->second.ends_at && *it->second.ends_at <= clock_.now_ms()) {
    entries_.erase(it);
    return std::nullopt;
  }
  return it->second.progress->seen();
}

}  // namespace velmora
