// A chat-completions provider on loopback, scripted per test: answers, token counts,
// latency, keep-alive lines, HTTP errors, invalid JSON and time-outs.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmora::testing {

/// One scripted answer of the fake provider.
struct FakeReply {
  int status = 200;
  std::string content;                  // the model's text, choices[0].message.content
  std::optional<std::string> raw_body;  // sent instead of a chat-completions body when set
  std::string content_type = "application/json";
  std::int64_t prompt_tokens = 100;
  std::int64_t completion_tokens = 50;
  bool send_usage = true;
  bool send_total = true;
  nlohmann::json usage_extra = nlohmann::json::object();  // more usage members, as a provider names them
  std::string model;                                      // model named in the answer; empty: the one asked for
  int latency_ms = 0;                                     // wait before answering
  int keepalive_lines = 0;                                // blank lines sent, spread over the wait, before the body
  std::map<std::string, std::string> headers;

  /// An answer whose content is `value` serialised.
  static FakeReply json(const nlohmann::json& value);
  /// An HTTP error with `body` as the answer.
  static FakeReply error(int status, const nlohmann::json& body);
  /// A web page instead of an API answer, as a misconfigured proxy sends.
  static FakeReply html(int status);
};

/// A commentary that passes validation for any question with an option "A"; it also
/// carries `vocabulary` and `longSentences` (a sentence of the routes tests' passage), so
/// it serves passage-meta calls too.
nlohmann::json sample_analysis();

/// What the fake provider received.
struct FakeCall {
  std::string path;
  std::string authorization;
  bool has_authorization = false;  // the header was sent at all
  nlohmann::json body;
};

class FakeProvider {
 public:
  FakeProvider();
  ~FakeProvider();
  FakeProvider(const FakeProvider&) = delete;
  FakeProvider& operator=(const FakeProvider&) = delete;

  /// Base URL to configure, e.g. "http://127.0.0.1:40123/v1".
  std::string url() const;

  /// Queues replies for the next calls, in order; afterwards the responder answers.
  void push(FakeReply reply);
  /// Answers calls once the queue is empty; the default sends sample_analysis().
  void set_responder(std::function<FakeReply(const nlohmann::json& request)> responder);

  std::vector<FakeCall> calls() const;
  std::size_t call_count() const;
  /// Calls being answered now.
  int in_flight() const { return in_flight_.load(); }
  /// Ends every wait for latency now and from now on, so a test need not sit out a long one.
  void hurry();
  /// The largest number of calls that were being answered at the same moment.
  int peak_in_flight() const { return peak_in_flight_.load(); }

 private:
  FakeReply next_reply(const nlohmann::json& request);
  bool wait(int ms);  // false when the server is stopping
  struct Net;         // the loopback listener and its connections

  std::unique_ptr<Net> net_;
  bool stopping_flag_ = false;  // guarded by net_->mu
  bool hurry_ = false;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable stopping_cv_;
  bool stopping_ = false;
  std::deque<FakeReply> queue_;
  std::function<FakeReply(const nlohmann::json&)> responder_;
  std::vector<FakeCall> calls_;
  std::atomic<int> in_flight_{0};
  std::atomic<int> peak_in_flight_{0};
};

}  // namespace velmora::testing
