// Built answers kept by key while the stored version they were built from stands: a teacher's
// review list by owner and list version. Bounded; the oldest entries go first.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "http/compress.h"
#include "http/http.h"

namespace velmora {

/// A JSON answer built once, with its gzip form beside it when it is worth compressing.
struct BuiltAnswer {
  std::string plain;
  std::string gzip;
  std::size_t size() const { return plain.size() + gzip.size(); }
};

inline std::shared_ptr<const BuiltAnswer> build_answer(std::string plain) {
  auto a = std::make_shared<BuiltAnswer>();
  // Built once per version, so a middle level costs little and saves more than the fast one.
  if (plain.size() >= http::kCompressMinBytes) a->gzip = http::gzip(plain, 6);
  a->plain = std::move(plain);
  return a;
}

/// Sends a kept answer from its own bytes, the gzip form to clients that accept it.
inline void send_built(http::Response& res, const std::shared_ptr<const BuiltAnswer>& a) {
  res.set_shared_content(std::shared_ptr<const std::string>(a, &a->plain), "application/json; charset=utf-8",
                         a->gzip.empty() ? nullptr : std::shared_ptr<const std::string>(a, &a->gzip));
}

class ListCache {
 public:
  /// The body built at `version` for `key`, or null.
  std::shared_ptr<const BuiltAnswer> get(std::int64_t key, std::int64_t version) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = entries_.find(key);
    if (it == entries_.end() || it->second.version != version) return nullptr;
    return it->second.body;
  }

  void put(std::int64_t key, std::int64_t version, std::shared_ptr<const BuiltAnswer> body) {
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
    std::shared_ptr<const BuiltAnswer> body;
  };
  std::mutex mu_;
  std::unordered_map<std::int64_t, Entry> entries_;
  std::deque<std::int64_t> order_;
  std::size_t bytes_ = 0;
};

}  // namespace velmora
