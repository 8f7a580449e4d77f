/*
 * Sends chat requests to a provider over HTTP and reports success and failure alike as a
 * CallOutcome. A single call builds the URL and JSON body, lets libcurl feed two callbacks that
 * collect the reply, then chooses the error from curl's result. The retrying form wraps this in a
 * loop bounded by a deadline. It takes one of the client's slots per call and gives it back before
 * waiting, and those slots are the state that concurrent callers share.
 */
#include "ai/chat_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>

#include "textfmt.h"

namespace velmora::ai {
namespace {

// The least time worth starting a call with; less would only produce a time-out.
constexpr std::chrono::milliseconds kShortestCall{300};

// Clients may be built on several threads; call_once makes the global set-up run once and finish
// before any constructor returns, ahead of the first easy handle.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Received {
  std::string body;
  // Lets `call` tell an oversized answer from other failures, since curl reports just a write
  // error.
  bool too_large = false;
  // -1 means no usable header came; 0 is a real value and must stay distinct from it.
  std::int64_t retry_after_ms = -1;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* received = static_cast<Received*>(user);
  std::size_t bytes = size * count;
  // Tested before appending, so `body` never grows past the limit. curl hands over decompressed
  // data, so the limit also holds for a small reply that unpacks to a large one.
  if (received->body.size() + bytes > kMaxAnswerBytes) {
    received->too_large = true;
    return 0;  // makes curl stop with a write error
  }
  received->body.append(data, bytes);
  return bytes;
}

// curl passes header lines with a length and no terminating zero. Returning less than the full
// size would abort the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* received = static_cast<Received*>(user);
  std::string_view line(data, size * count);
  constexpr std::string_view name = "retry-after:";
  if (line.size() > name.size() && ascii_lower(line.substr(0, name.size())) == name) {
    std::string_view value = trim_ascii(line.substr(name.size()));
    // Accepts seconds only, so the date form of the header is ignored. At most five digits pass,
    // which rules out overflow in stoll: "Retry-After: 20" gives 20000.
    if (!value.empty() &&
        std::all_of(value.begin(), value.end(), [](unsigned char c) { return c >= '0' && c <= '9'; }) &&
        value.size() < 6) {
      received->retry_after_ms = std::stoll(std::string(value)) * 1000;
    }
  }
  return size * count;
}

std::string completions_url(std::string base) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/chat/completions";
}

}  // namespace

// At least one slot is created, because with none each retrying call would queue until its
// deadline.
ChatClient::ChatClient(std::chrono::milliseconds call_timeout, RetryPolicy policy, int max_in_flight)
    : call_timeout_(call_timeout),
      policy_(policy),
      slots_(std::make_unique<std::counting_semaphore<>>(std::max(1, max_in_flight))) {
  init_curl_once();
}

CallOutcome ChatClient::call(const ProviderSettings& provider, const ChatRequest& request,
                             std::chrono::milliseconds timeout) const {
  const auto started = SteadyClock::now();
  // Each return of `call` passes through here, so latency and model name are filled in even when
  // no request was sent.
  auto finish = [&](CallOutcome out) {
    out.latency_ms = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - started).count();
    if (out.model.empty()) out.model = provider.model;
    return out;
  };
  if (provider.api_key.empty() && provider.needs_key) {
    CallOutcome out;
    out.error = missing_key_error(provider.display_name);
    return finish(std::move(out));
  }

  const std::string url = completions_url(provider.base_url);
  // CURLOPT_POSTFIELDS does not copy, so this string must outlive curl_easy_perform.
  const std::string body = build_request_body(provider, request).dump();
  const std::string auth = "Authorization: Bearer " + provider.api_key;

  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    CallOutcome out;
    out.error = network_error(provider.display_name);
    return finish(std::move(out));
  }
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Content-Type: application/json");
  headers = curl_slist_append(headers, "Accept: application/json");
  if (!provider.api_key.empty()) headers = curl_slist_append(headers, auth.c_str());

  Received received;
  // curl reads a time-out of 0 as no limit, so the value is kept at 1 or more.
  const long timeout_ms = static_cast<long>(std::max<std::int64_t>(timeout.count(), 1));
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Keeps a configured base URL to web schemes; curl can also be built with others, such as file.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout_ms);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, std::min(timeout_ms, 10000L));
  // Worker threads must not be interrupted by curl's alarm-based DNS time-out.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "velmora-service");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &received);

  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  const char* content_type = nullptr;
  curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &content_type);
  // The content type belongs to the handle and is gone after curl_easy_cleanup, so it is copied
  // first.
  std::string type = content_type ? content_type : "";
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);

  CallOutcome out;
  // CURLE_OK only means the exchange completed. A reply such as HTTP 429 arrives here too and is
  // judged from its status by `read_provider_answer`.
  if (rc == CURLE_OK) {
    out = read_provider_answer(provider, static_cast<int>(status), type, received.body);
    out.retry_after_ms = received.retry_after_ms;
  } else if (rc == CURLE_OPERATION_TIMEDOUT) {
    out.http_status = static_cast<int>(status);
    out.error = timeout_error(provider.display_name, timeout_ms);
  } else if (received.too_large) {
    out.http_status = static_cast<int>(status);
    out.bad_output = true;
    out.error = provider.display_name + " 返回的内容过大（超过 4 MB），已丢弃";
  } else {
    out.error = network_error(provider.display_name);
  }
  return finish(std::move(out));
}

CallOutcome ChatClient::call_with_retry(const ProviderSettings& provider, const ChatRequest& request,
                                        SteadyClock::time_point deadline,
                                        const std::function<void(const CallOutcome&)>& on_call) const {
  std::chrono::milliseconds backoff = policy_.first_backoff;
  CallOutcome last;
  bool called = false;
  for (int attempt = 1;; ++attempt) {
    auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    // With too little time left, the last real outcome is returned. If there was none, a time-out
    // is made up, and `on_call` does not see it because nothing was sent.
    if (remaining < kShortestCall) {
      if (called) return last;
      CallOutcome out;
      out.model = provider.model;
      out.error = timeout_error(provider.display_name, call_timeout_.count());
      return out;
    }
    // Queuing stops 300 ms before the deadline, so a slot won late still leaves time for a short
    // call.
    if (!slots_->try_acquire_until(deadline - kShortestCall)) {
      if (called) return last;
      CallOutcome out;
      out.model = provider.model;
      out.error = "AI 调用排队超时（同时进行的讲评太多），请稍后再试";
      return out;
    }
    // Measured again because queuing may have used up time: with 25 s left before a 10 s queue,
    // the call may take at most 15 s.
    remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    last = call(provider, request, std::min(call_timeout_, remaining));
    // Given back before `on_call` and the back-off sleep, so a waiting caller does not hold a slot
    // others could use.
    slots_->release();
    called = true;
    if (on_call) on_call(last);
    if (last.ok || !last.retryable || attempt >= policy_.max_attempts) return last;

    // A provider that names its own wait is obeyed, even beyond our longest back-off.
    std::chrono::milliseconds wait = backoff;
    if (last.retry_after_ms >= 0) wait = std::max(wait, std::chrono::milliseconds(last.retry_after_ms));
    // With the default policy the waits are 1, 2 and 4 s between the four attempts, unless the
    // provider asks for longer.
    backoff = std::min(backoff * 2, policy_.max_backoff);
    // Sleeping would be wasted if no call could follow, so the failure is returned at once.
    if (SteadyClock::now() + wait + kShortestCall > deadline) return last;
    std::this_thread::sleep_for(wait);
  }
}

}  // namespace velmora::ai
