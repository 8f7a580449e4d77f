// Mails leave through a queue on disk: a request only writes its mail (or the job that makes
// one) and answers, so how long a mail server takes, or whether a mail goes out at all, never
// shows in an answer. A worker delivers through the Mailer, retrying with back-off; what was
// queued survives a restart.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "clock.h"
#include "mail/mailer.h"

namespace velmora {

class MailQueue {
 public:
  struct Timing {
    std::chrono::milliseconds first_retry{1000};
    std::chrono::milliseconds max_retry{5 * 60 * 1000};
  };
  /// Makes the mail of a job when its turn comes; nullopt when there is nothing to send.
  using JobHandler = std::function<std::optional<Mail>(const nlohmann::json& job)>;

  MailQueue(std::filesystem::path dir, Mailer& mailer, const Clock& clock, Timing timing);
  ~MailQueue();

  /// Handlers are registered before start().
  void on_job(const std::string& kind, JobHandler handler);
  /// Picks up what an earlier run left queued and starts delivering.
  void start();
  /// Finishes the delivery under way, if any, and stops; the rest stays queued on disk.
  void stop();

  /// Queues `mail` on disk before answering; it is dropped unsent once `expires_ms` (epoch ms
  /// of the clock) has passed. False when it could not be written; `*disk_full` then tells
  /// whether the disk was full.
  bool enqueue(const Mail& mail, std::int64_t expires_ms, bool* disk_full = nullptr);
  /// Queues a job of a registered kind; its members are the handler's to read.
  bool enqueue_job(const std::string& kind, nlohmann::json job, std::int64_t expires_ms, bool* disk_full = nullptr);

  /// Waits until nothing is queued or `limit` has passed; true when nothing is queued.
  bool wait_idle(std::chrono::milliseconds limit);

 private:
  struct Pending {
    int attempts = 0;
    std::chrono::steady_clock::time_point due;
  };
  bool write_entry(const nlohmann::json& entry, bool* disk_full);
  void run();
  void deliver(const std::string& name);

  std::filesystem::path dir_;
  Mailer& mailer_;
  const Clock& clock_;
  Timing timing_;
  std::map<std::string, JobHandler> handlers_;

  std::mutex mu_;
  std::condition_variable wake_, idle_;
  std::map<std::string, Pending> pending_;  // file name → state; names sort oldest first
  bool busy_ = false;
  bool stopping_ = false;
  std::uint64_t counter_ = 0;
  std::thread worker_;
};

}  // namespace velmora
