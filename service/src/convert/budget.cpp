/*
 * Admits conversions against three limits and runs each on a pool thread while its caller waits no
 * longer than the time limit. A reservation is taken first, then moved into the posted task, so
 * the share is returned when the work ends and not when the caller gives up. One mutex guards the
 * counters, which request threads and workers both change.
 */
#include "convert/budget.h"

#include <boost/asio/post.hpp>

#include <future>
#include <memory>

#include "convert/deadline.h"

namespace velmora::convert {
namespace {

// Rounds up, so one byte over 1 MB reads as 2 MB.
std::string mib(std::uint64_t bytes) { return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MB"; }

}  // namespace

Budget::Budget(BudgetLimits limits) : limits_(limits), pool_(static_cast<std::size_t>(std::max(1, limits.workers))) {}

// Joins in the body, while the mutex and counters that running tasks still use exist.
Budget::~Budget() { pool_.join(); }

// Gives back its own share before taking the other's, and empties the source so that no share is
// returned twice.
Budget::Reservation& Budget::Reservation::operator=(Reservation&& o) noexcept {
  if (this != &o) {
    release();
    budget_ = o.budget_;
    teacher_ = o.teacher_;
    bytes_ = o.bytes_;
    o.budget_ = nullptr;
  }
  return *this;
}

void Budget::Reservation::release() {
  if (!budget_) return;
  budget_->give_back(teacher_, bytes_);
  budget_ = nullptr;
}

// On refusal the reservation keeps its old size.
bool Budget::Reservation::grow(std::uint64_t bytes) {
  if (!budget_ || !budget_->take_more(bytes)) return false;
  bytes_ += bytes;
  return true;
}

bool Budget::take_more(std::uint64_t bytes) {
  std::lock_guard lock(mu_);
  if (reserved_ + bytes > limits_.memory_bytes) return false;
  reserved_ += bytes;
  return true;
}

Budget::Reservation Budget::reserve(std::int64_t teacher, std::uint64_t bytes) {
  if (bytes > limits_.memory_bytes) {
    throw ConvertError(413, "这个文件转换所需内存过大（估计约 " + mib(bytes) + "，上限 " + mib(limits_.memory_bytes) +
                                "），请拆分文件或改用文字版后再上传");
  }
  std::lock_guard lock(mu_);
  // Creates an entry of 0 for a new teacher; the two refusals further down remove it again so that
  // idle teachers do not pile up in the map.
  int& mine = per_teacher_[teacher];
  if (mine >= limits_.per_teacher) {
    throw ConvertError(503, "你已有 " + std::to_string(mine) + " 个文件正在转换，请等它们完成，稍后再试");
  }
  if (running_ >= limits_.workers) {
    if (mine == 0) per_teacher_.erase(teacher);
    throw ConvertError(503, "服务器正在转换的文件较多，请稍后再试");
  }
  if (reserved_ + bytes > limits_.memory_bytes) {
    if (mine == 0) per_teacher_.erase(teacher);
    throw ConvertError(503, "服务器正在转换的文件较大，内存暂时不足，请稍后再试");
  }
  // Nothing is counted until every check has passed, all under one lock.
  ++mine;
  ++running_;
  reserved_ += bytes;
  return Reservation(this, teacher, bytes);
}

void Budget::give_back(std::int64_t teacher, std::uint64_t bytes) {
  std::lock_guard lock(mu_);
  --running_;
  reserved_ -= bytes;
  auto it = per_teacher_.find(teacher);
  if (it != per_teacher_.end() && --it->second <= 0) per_teacher_.erase(it);
  if (running_ == 0) idle_.notify_all();
}

bool Budget::wait_idle(std::chrono::milliseconds within) {
  std::unique_lock lock(mu_);
  return idle_.wait_for(lock, within, [&] { return running_ == 0; });
}

Result Budget::run(Reservation held, std::function<Result(Reservation&)> work, std::chrono::milliseconds limit) {
  Deadline deadline(limit);
  // Shared with the task, which may outlive this call after a timeout. For the same reason `work`
  // must not refer to the caller's locals.
  auto answer = std::make_shared<std::promise<Result>>();
  std::future<Result> done = answer->get_future();
  boost::asio::post(pool_, [this, answer, work = std::move(work), held = std::move(held)]() mutable {
    std::exception_ptr failed;
    Result r;
    try {
      if (on_start) on_start();
      r = work(held);
    } catch (...) {
      failed = std::current_exception();
    }
    work = nullptr;  // what the work captured (the file's bytes) goes before its memory is given back
    // Released before the answer is set, so a caller who has the result can reserve again at once.
    held.release();
    if (failed)
      answer->set_exception(failed);
    else
      answer->set_value(std::move(r));
  });
  // Only the waiting ends here; the task runs on, and its late result is dropped.
  if (done.wait_for(limit) == std::future_status::timeout) throw deadline.expired();
  return done.get();
}

}  // namespace velmora::convert
