// Chat-completions calls over libcurl, with back-off for rate limits and overload.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <semaphore>

#include "ai/provider.h"

namespace velmora::ai {

using SteadyClock = std::chrono::steady_clock;

/// How long and how often to wait before trying a busy provider again.
struct RetryPolicy {
  int max_attempts = 4;
  std::chrono::milliseconds first_backoff{1000};
  std::chrono::milliseconds max_backoff{8000};
};

/// Answers larger than this are refused: no commentary needs them.
inline constexpr std::size_t kMaxAnswerBytes = std::size_t{4} * 1024 * 1024;

/// Calls in flight at once across the whole service; many teachers pressing "AI 讲评全部"
/// together wait for a slot instead of flooding the provider.
inline constexpr int kMaxCallsInFlight = 64;

class ChatClient {
 public:
  explicit ChatClient(std::chrono::milliseconds call_timeout, RetryPolicy policy = {},
                      int max_in_flight = kMaxCallsInFlight);

  /// One HTTP call to `{base_url}/chat/completions`; never throws. The outcome's error
  /// is a Chinese text when the call failed for any reason.
  CallOutcome call(const ProviderSettings& provider, const ChatRequest& request,
                   std::chrono::milliseconds timeout) const;

  /// Calls again while the provider answers "rate limited" or "overloaded", waiting longer
  /// each time, as long as another call still fits before `deadline`. `on_call` sees every
  /// call, so each one can be accounted for. Returns the last call's outcome.
  CallOutcome call_with_retry(const ProviderSettings& provider, const ChatRequest& request,
                              SteadyClock::time_point deadline,
                              const std::function<void(const CallOutcome&)>& on_call) const;

  std::chrono::milliseconds call_timeout() const { return call_timeout_; }

 private:
  std::chrono::milliseconds call_timeout_;
  RetryPolicy policy_;
  std::unique_ptr<std::counting_semaphore<>> slots_;
};

}  // namespace velmora::ai
