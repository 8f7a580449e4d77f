// Built answers kept by key while the stored version they were built from stands: a teacher's
// review list by owner and list version. Bounded; the oldest entries go first.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace velmora {

class ListCache {
 public:
  /// The body built at `version` for `key`, or null.
  std::shared_ptr<const std::string> get(std::int64_t key, std::int64_t version) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = entries_.find(key);
    if (it == entries_.end() || it->second.version != version) return nullptr;
    return it->second.body;
  }

  void put(std::int64_t key, std::int64_t version, std::shared_ptr<const std::string> body) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = entries_.find(key);
    if (it != entries_.end()) {
      // A slower request must not put back an older list.
      if (it->second.version > version) return;
      bytes_ -= it->second.body->size();
      it->second = {version, body};
    } else {
      entries_.emplace(key, Entry{version, body});
      order_.push_back(key);
    }
    bytes_ += body->size();
    while ((entries_.size() > kMaxEntries || bytes_ > kMaxBytes) && !order_.empty()) {
      auto old = entries_.find(order_.front());
      order_.pop_front();
      if (old == entries_.end()) continue;
      bytes_ -= old->second.body->size();
      entries_.erase(old);
    }
  }

 private:
  static constexpr std::size_t kMaxEntries = 2048;
  static constexpr std::size_t kMaxBytes = 64u << 20;
  struct Entry {
    std::int64_t version;
    std::shared_ptr<const std::string> body;
  };
  std::mutex mu_;
  std::unordered_map<std::int64_t, Entry> entries_;
  std::deque<std::int64_t> order_;
  std::size_t bytes_ = 0;
};

}  // namespace velmora
