// The AI providers the service talks to and how a call to one is described.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmora::ai {

/// What is known about one provider: its identifier in settings, its shown name,
/// its public base URL and the model used when the settings leave the name empty.
/// "custom" is a school's own OpenAI-compatible server: no defaults, and often no key.
struct ProviderInfo {
  std::string_view id;            // "deepseek", "glm" or "custom"
  std::string_view display_name;  // used in error texts: "DeepSeek", "GLM", "自定义模型"
  std::string_view default_base_url;
  std::string_view default_model;
  bool needs_key = true;
};

/// The provider named by `id`, or nullopt for an unknown identifier.
std::optional<ProviderInfo> find_provider(std::string_view id);

/// Everything one call needs: where, with which model and key.
struct ProviderSettings {
  std::string id;
  std::string display_name;
  std::string base_url;  // without the trailing "/chat/completions"
  std::string model;
  std::string api_key;    // already trimmed; may be empty when !needs_key
  bool needs_key = true;  // false: an empty key sends no Authorization header
};

/// Why `url` cannot be a provider's base URL (Chinese, for the administrator), or "" when it
/// can: http or https, a host name or address, an optional port and path, nothing else.
std::string base_url_problem(std::string_view url);

/// A pasted key loses surrounding white space; a key that still holds white space or
/// control characters inside is refused (it would corrupt the Authorization header).
/// Returns the usable key, or nullopt when nothing usable is left.
std::optional<std::string> clean_api_key(std::string_view raw);

/// One chat-completions request in JSON output mode.
struct ChatRequest {
  std::string system;
  std::string user;
  int max_tokens = 2048;
  double temperature = 0.3;
};

/// Token figures of one call; members a provider leaves out count as 0.
struct Usage {
  std::int64_t prompt_tokens = 0;
  std::int64_t completion_tokens = 0;
  std::int64_t total_tokens = 0;
  std::int64_t cache_hit_tokens = 0;                  // prompt tokens served from the provider's cache
  std::int64_t reasoning_tokens = 0;                  // completion tokens spent thinking
  nlohmann::json details = nlohmann::json::object();  // every usage member as sent
};

/// The result of one HTTP call to a provider.
struct CallOutcome {
  bool ok = false;
  std::string content;  // the model's text with markup stripped (when ok)
  std::string model;    // model named in the answer, else the one asked for
  Usage usage;
  std::int64_t latency_ms = 0;
  int http_status = 0;               // 0 when no answer arrived
  std::string error;                 // Chinese, for teachers and administrators (when !ok)
  bool retryable = false;            // rate limit or overload: worth another try
  bool bad_output = false;           // blank or unreadable answer: worth one more try
  std::int64_t retry_after_ms = -1;  // from a Retry-After header, when sent
};

/// The request body sent to either provider.
nlohmann::json build_request_body(const ProviderSettings& provider, const ChatRequest& request);

/// Reads a provider's HTTP answer into an outcome (everything except latency).
/// `content_type` is the answer's Content-Type header, possibly empty.
CallOutcome read_provider_answer(const ProviderSettings& provider, int http_status, std::string_view content_type,
                                 std::string_view body);

/// Removes what GLM wraps around its text (<think>…</think>, <|begin_of_box|>…<|end_of_box|>)
/// and a Markdown code fence around the JSON, then trims.
std::string strip_model_markup(std::string_view content);

/// Chinese text for a call that got no answer in time.
std::string timeout_error(std::string_view display_name, std::int64_t timeout_ms);
/// Chinese text for a call that could not reach the provider at all.
std::string network_error(std::string_view display_name);
/// Chinese text for a provider without a stored key.
std::string missing_key_error(std::string_view display_name);

}  // namespace velmora::ai
