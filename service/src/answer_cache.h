// Built answers kept by key while the stored version they were built from stands.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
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

/// Built answers by key, each kept with the stamp of the stored state it was built from and
/// served only while that stamp stands. Bounded in entries and bytes; the oldest entries go
/// first. `Older(kept, incoming)` tells when a slower request brings an older build than the one
/// kept, which must not replace it.
template <class Stamp, class Older>
class AnswerCache {
 public:
  AnswerCache(std::size_t max_entries, std::size_t max_bytes) : max_entries_(max_entries), max_bytes_(max_bytes) {}

  /// The answer built at `stamp` for `key`, or null.
  std::shared_ptr<const BuiltAnswer> get(std::int64_t key, const Stamp& stamp) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = entries_.find(key);
    if (it == entries_.end() || !(it->second.stamp == stamp)) return nullptr;
    return it->second.body;
  }

  void put(std::int64_t key, const Stamp& stamp, std::shared_ptr<const BuiltAnswer> body) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = entries_.find(key);
    if (it != entries_.end()) {
      if (Older{}(it->second.stamp, stamp)) return;
      bytes_ -= it->second.body->size();
      it->second = {stamp, body};
    } else {
      entries_.emplace(key, Entry{stamp, body});
      order_.push_back(key);
    }
    bytes_ += body->size();
    while ((entries_.size() > max_entries_ || bytes_ > max_bytes_) && !order_.empty()) {
      auto old = entries_.find(order_.front());
      order_.pop_front();
      if (old == entries_.end()) continue;
      bytes_ -= old->second.body->size();
      entries_.erase(old);
    }
  }

  void drop(std::int64_t key) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return;
    bytes_ -= it->second.body->size();
    entries_.erase(it);
    // Kept in step with the entries, so that adding and dropping keys cannot grow it.
    order_.erase(std::find(order_.begin(), order_.end(), key));
  }

 private:
  struct Entry {
    Stamp stamp;
    std::shared_ptr<const BuiltAnswer> body;
  };
  const std::size_t max_entries_;
  const std::size_t max_bytes_;
  std::mutex mu_;
  std::unordered_map<std::int64_t, Entry> entries_;
  std::deque<std::int64_t> order_;
  std::size_t bytes_ = 0;
};

/// A teacher's review list by owner id and list version; versions only rise.
using ListCache = AnswerCache<std::int64_t, std::greater<>>;

}  // namespace velmora
