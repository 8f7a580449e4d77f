// What uploads may convert at once: a few per teacher, a few in all, and the memory they are
// expected to take against one budget, reserved before any of a file is read. A conversion runs
// on a worker of its own so that its request is answered at the time limit even while a step that
// cannot be interrupted (the text of one PDF page, one XML parse) goes on; that step keeps its
// share of the budget until it has really ended.
#pragma once

#include <boost/asio/thread_pool.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

#include "convert/convert.h"

namespace velmora::convert {

struct BudgetLimits {
  int workers = 8;                             // conversions at once in all
  int per_teacher = 2;                         // conversions at once of one teacher
  std::uint64_t memory_bytes = 1536ull << 20;  // expected peak memory of those at once
};

/// Seconds a teacher refused for a momentarily full budget is asked to wait (Retry-After).
inline constexpr int kRetryAfterSeconds = 5;

class Budget {
 public:
  explicit Budget(BudgetLimits limits);
  /// Waits for the conversions still running, abandoned ones included.
  ~Budget();
  Budget(const Budget&) = delete;
  Budget& operator=(const Budget&) = delete;

  /// A worker and some memory held for one conversion; given back when destroyed.
  class Reservation {
   public:
    Reservation() = default;
    Reservation(Reservation&& o) noexcept : budget_(o.budget_), teacher_(o.teacher_), bytes_(o.bytes_) {
      o.budget_ = nullptr;
    }
    Reservation& operator=(Reservation&& o) noexcept;
    ~Reservation() { release(); }
    void release();
    /// Holds `bytes` more, when the budget has room for them; given back with the rest.
    bool grow(std::uint64_t bytes);

   private:
    friend class Budget;
    Reservation(Budget* b, std::int64_t teacher, std::uint64_t bytes) : budget_(b), teacher_(teacher), bytes_(bytes) {}
    Budget* budget_ = nullptr;
    std::int64_t teacher_ = 0;
    std::uint64_t bytes_ = 0;
  };

  /// Holds a worker and `bytes` for `teacher`. Throws ConvertError: 503 while the teacher's or
  /// everyone's conversions or memory are momentarily full, 413 when `bytes` alone is over the budget.
  Reservation reserve(std::int64_t teacher, std::uint64_t bytes);

  /// Runs `work` on a worker, holding `held` until it ends (given back before the answer); the
  /// work may grow it. Throws what `work` throws, or the time-limit refusal once `limit` passes
  /// first; the work then goes on to its next check of the deadline, still holding its reservation.
  Result run(Reservation held, std::function<Result(Reservation&)> work, std::chrono::milliseconds limit);

  const BudgetLimits& limits() const { return limits_; }
  /// Waits until no conversion holds a reservation; false when `within` passed first.
  bool wait_idle(std::chrono::milliseconds within);

  /// For tests: runs on the worker before each conversion (to hold conversions while running).
  std::function<void()> on_start;

 private:
  void give_back(std::int64_t teacher, std::uint64_t bytes);
  bool take_more(std::uint64_t bytes);

  BudgetLimits limits_;
  std::mutex mu_;
  std::condition_variable idle_;
  int running_ = 0;
  std::uint64_t reserved_ = 0;
  std::map<std::int64_t, int> per_teacher_;
  boost::asio::thread_pool pool_;
};

}  // namespace velmora::convert
