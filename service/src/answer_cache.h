// Built answers kept by key while the stored version they were built from stands.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "http/compress.h"
#include "http/http.h"

namespace velmora {

/// A JSON answer built once; its gzip form is made the first time a client that accepts it asks,
/// once, however many ask at that moment.
struct BuiltAnswer {
  std::string plain;
  /// What the entry is counted as: the plain text and a guess at the gzip form beside it.
  std::size_t size() const { return plain.size() + plain.size() / 4; }
  const std::string& gzip() const {
    // Built once per version, so a middle level costs little and saves more than the fast one.
    std::call_once(gzip_once_, [this] {
      gzip_ = http::gzip(plain, 6);
      gzip_ready_ = true;
    });
    return gzip_;
  }
  bool gzip_ready() const { return gzip_ready_; }

 private:
  mutable std::once_flag gzip_once_;
  mutable std::string gzip_;
  mutable std::atomic<bool> gzip_ready_{false};
};

inline std::shared_ptr<const BuiltAnswer> build_answer(std::string plain) {
  auto a = std::make_shared<BuiltAnswer>();
  a->plain = std::move(plain);
  return a;
}

inline bool wants_gzip(const http::Request& req, const BuiltAnswer& a) {
  return a.plain.size() >= http::kCompressMinBytes &&
         http::accepts_encoding(req.get_header_value("Accept-Encoding"), "gzip");
}

/// Sends a kept answer from its own bytes, the gzip form to clients that accept it.
inline void send_built(const http::Request& req, http::Response& res, const std::shared_ptr<const BuiltAnswer>& a) {
  std::shared_ptr<const std::string> gz;
  if (wants_gzip(req, *a)) gz = std::shared_ptr<const std::string>(a, &a->gzip());
  res.set_shared_content(std::shared_ptr<const std::string>(a, &a->plain), "application/json; charset=utf-8",
                         std::move(gz));
}

/// The same on an I/O thread, which must not compress: false, sending nothing, when the client
/// wants the gzip form and it is not made yet.
inline bool send_built_now(const http::Request& req, http::Response& res, const std::shared_ptr<const BuiltAnswer>& a) {
  if (wants_gzip(req, *a) && !a->gzip_ready()) return false;
  send_built(req, res, a);
  return true;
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

  /// The answer kept for `key` at `seen`, else the one `build` makes: it answers the stamp it
  /// built at (never older than `seen`) and the answer. Requests that miss at the same stamp
  /// while one of them builds wait for that build instead of each making it again; its
  /// failure is theirs too.
  template <class Build>
  std::shared_ptr<const BuiltAnswer> get_or_build(std::int64_t key, const Stamp& seen, Build&& build) {
    using Result = std::shared_future<std::shared_ptr<const BuiltAnswer>>;
    std::promise<std::shared_ptr<const BuiltAnswer>> mine;
    Result pending;
    bool owner = false;
    {
      std::lock_guard<std::mutex> lock(mu_);
      auto it = entries_.find(key);
      if (it != entries_.end() && it->second.stamp == seen) return it->second.body;
      auto b = building_.find(key);
      if (b == building_.end()) {
        building_.emplace(key, Building{seen, mine.get_future().share()});
        owner = true;
      } else if (b->second.stamp == seen) {
        pending = b->second.result;
      }
    }
    if (pending.valid()) {
      struct Count {
        std::atomic<int>& n;
        explicit Count(std::atomic<int>& c) : n(c) { ++n; }
        ~Count() { --n; }
      } count(waiting_);
      return pending.get();
    }
    auto done = [&] {
      if (!owner) return;
      std::lock_guard<std::mutex> lock(mu_);
      building_.erase(key);
    };
    try {
      auto [stamp, body] = build();
      put(key, stamp, body);
      if (owner) mine.set_value(body);
      done();
      return body;
    } catch (...) {
      if (owner) mine.set_exception(std::current_exception());
      done();
      throw;
    }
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

  /// Requests waiting now for another one's build.
  int waiting() const { return waiting_; }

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
  struct Building {
    Stamp stamp;
    std::shared_future<std::shared_ptr<const BuiltAnswer>> result;
  };
  const std::size_t max_entries_;
  const std::size_t max_bytes_;
  std::mutex mu_;
  std::unordered_map<std::int64_t, Entry> entries_;
  std::deque<std::int64_t> order_;
  std::unordered_map<std::int64_t, Building> building_;
  std::atomic<int> waiting_{0};
  std::size_t bytes_ = 0;
};

/// A teacher's review list by owner id and list version; versions only rise.
using ListCache = AnswerCache<std::int64_t, std::greater<>>;

}  // namespace velmora
