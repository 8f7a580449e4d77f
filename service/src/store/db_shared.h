// What the SQLite and the PostgreSQL layers share: connections lent to one request at a time
// (each layer says how its kind is opened) and a transaction that rolls back unless committed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace velmora {

/// `Conn::broken()` tells a connection that must not be lent again.
template <class Conn>
class ConnPool {
 public:
  using Open = std::function<std::unique_ptr<Conn>()>;

  ConnPool(int max_conns, Open open) : max_(max_conns), open_(std::move(open)) {}
  ConnPool(const ConnPool&) = delete;

  class Lease {
   public:
    Lease(ConnPool& p, std::unique_ptr<Conn> c) : pool_(p), conn_(std::move(c)) {}
    Lease(Lease&&) = default;
    ~Lease() {
      if (conn_) pool_.give_back(std::move(conn_));
    }
    Conn& operator*() { return *conn_; }
    Conn* operator->() { return conn_.get(); }

   private:
    ConnPool& pool_;
    std::unique_ptr<Conn> conn_;
  };

  /// Waits as long as it takes.
  Lease acquire() { return std::move(*take(std::nullopt)); }
  /// Nullopt when no connection came free within `wait`.
  std::optional<Lease> acquire_for(std::chrono::milliseconds wait) { return take(wait); }
  /// A connection only if one is idle or may be opened; never waits for one to come back.
  std::optional<Lease> try_acquire() { return take(std::chrono::milliseconds(0)); }

 protected:
  /// Opens a connection now and keeps it idle, so that a wrong address shows at once.
  void open_one() {
    auto c = open_();
    std::lock_guard<std::mutex> lock(mu_);
    idle_.push_back(std::move(c));
    ++opened_;
  }
  /// Lends at most `max` connections at once from now on.
  void limit(int max) {
    std::lock_guard<std::mutex> lock(mu_);
    max_ = max;
  }

 private:
  std::optional<Lease> take(std::optional<std::chrono::milliseconds> wait) {
    std::unique_lock<std::mutex> lock(mu_);
    auto free = [&] { return !idle_.empty() || opened_ < max_; };
    if (!wait) {
      cv_.wait(lock, free);
    } else if (!free() && (wait->count() <= 0 || !cv_.wait_for(lock, *wait, free))) {
      return std::nullopt;
    }
    if (!idle_.empty()) {
      auto c = std::move(idle_.back());
      idle_.pop_back();
      return Lease(*this, std::move(c));
    }
    ++opened_;
    lock.unlock();
    try {
      return Lease(*this, open_());
    } catch (...) {
      lock.lock();
      --opened_;
      lock.unlock();
      cv_.notify_all();
      throw;
    }
  }

  void give_back(std::unique_ptr<Conn> c) {
    const bool broken = c->broken();
    std::vector<std::unique_ptr<Conn>> dropped;  // closed once the lock is let go
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (broken) {
        // The server most likely dropped its idle ones too (a restart, a failover): open them
        // anew rather than hand each to a request that would fail on it.
        --opened_;
        opened_ -= static_cast<int>(idle_.size());
        dropped.swap(idle_);
        dropped.push_back(std::move(c));
      } else {
        idle_.push_back(std::move(c));
      }
    }
    if (broken)
      cv_.notify_all();
    else
      cv_.notify_one();
  }

  int max_;
  Open open_;
  int opened_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::unique_ptr<Conn>> idle_;
};

/// `begin` … COMMIT; rolls back unless committed. A broken connection has no transaction left
/// to roll back.
template <class Conn>
class Transaction {
 public:
  Transaction(Conn& c, const char* begin) : c_(c) { c_.exec(begin); }
  ~Transaction() {
    if (done_ || c_.broken()) return;
    try {
      c_.exec("ROLLBACK");
    } catch (...) {
    }
  }
  Transaction(const Transaction&) = delete;
  void commit() {
    c_.exec("COMMIT");
    done_ = true;
  }

 private:
  Conn& c_;
  bool done_ = false;
};

}  // namespace velmora
