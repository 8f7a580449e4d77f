/*
 * Describes the model providers, checks the address and key an administrator enters, builds the
 * JSON request and turns an HTTP answer into a CallOutcome. Nothing here opens a connection: the
 * functions work on the values passed in, and the provider table is constant. An answer is tested
 * for being a web page, then for an error, then for readable JSON, and only then are token figures
 * and content taken. Error texts are built in Chinese, with the provider's display name put into
 * them. The retryable and bad_output flags keep a busy provider apart from a useless answer.
 */
#include "ai/provider.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "textfmt.h"

namespace velmora::ai {
namespace {

// The members are views of string literals, so copies handed out by find_provider stay valid for
// the whole run. The empty model of "custom" makes resolve_provider insist on a model name from
// the settings.
constexpr std::array<ProviderInfo, 3> kProviders{{
    {"deepseek", "DeepSeek", "https://api.deepseek.com", "deepseek-v4-flash", true},
    {"glm", "GLM", "https://open.bigmodel.cn/api/paas/v4", "glm-4-flash-250414", true},
    {"custom", "自定义模型", "", "", false},
}};

constexpr std::size_t kMaxBaseUrl = 300;
// Starts with a comma because it is appended to a finished complaint in base_url_problem.
constexpr std::string_view kBaseUrlExample = "，例如 http://192.168.1.20:8000/v1";

// Deepest nesting read_provider_answer accepts; a deeper body is treated like one that is not
// JSON.
constexpr int kMaxAnswerDepth = 64;

// Ends without an object, so status_error can add the word for the key after it.
constexpr std::string_view kSettingsHint = "请管理员在「管理后台 → 模型设置」中检查";

bool starts_with_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    // The casts matter: tolower is undefined for a negative char, which a UTF-8 byte can be where
    // char is signed.
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  }
  return true;
}

// Only the beginning of the body is compared, so the caller must trim it first. The body test
// catches pages sent with a missing or wrong Content-Type.
bool looks_like_html(std::string_view content_type, std::string_view body) {
  if (content_type.find("text/html") != std::string_view::npos) return true;
  return starts_with_ci(body, "<!doctype") || starts_with_ci(body, "<html") || starts_with_ci(body, "<head") ||
         starts_with_ci(body, "<body");
}

// Codes arrive as strings or as integers, and both come back as text, so 1302 and "1302" compare
// alike. A null or other non-object gives an empty string, which lets callers pass an error member
// that was never sent.
std::string text_member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  if (it == object.end()) return {};
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number_integer()) return std::to_string(it->get<std::int64_t>());
  return {};
}

std::int64_t count_member(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return 0;
  // A count sent as 12.0 is still read, as 12; any fraction is cut off.
  if (it->is_number_float()) return static_cast<std::int64_t>(it->get<double>());
  return it->get<std::int64_t>();
}

// GLM answers rate limits, overload and an empty balance alike with HTTP 429; only its
// business code tells a wait from a top-up.
bool glm_code_is_retryable(std::string_view code) {
  return code == "1302" || code == "1303" || code == "1305" || code == "1312";
}

std::string with_detail(std::string text, std::string_view detail) {
  if (!detail.empty()) {
    text += "：";
    text += utf8_prefix(detail, 200);
  }
  return text;
}

// Fixed ASCII ranges do not depend on the locale, so bytes of a non-ASCII host name or path fail.
bool is_alnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool is_hex(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A name like "llm.school.local" or an IPv4 address; anything a resolver would have to guess
// at (escapes, non-ASCII, empty labels) is refused.
bool plain_host(std::string_view host) {
  if (host.empty() || host.front() == '.' || host.front() == '-') return false;
  if (host.find("..") != std::string_view::npos) return false;
  return std::all_of(host.begin(), host.end(), [](unsigned char c) { return is_alnum(c) || c == '-' || c == '.'; });
}

// "[fd00::1]": the brackets stay, as curl expects them.
bool bracketed_ipv6(std::string_view host) {
  if (host.size() < 4 || host.front() != '[' || host.back() != ']') return false;
  std::string_view inner = host.substr(1, host.size() - 2);
  return std::all_of(inner.begin(), inner.end(), [](unsigned char c) { return is_hex(c) || c == ':' || c == '.'; }) &&
         inner.find(':') != std::string_view::npos;
}

bool plain_path(std::string_view path) {
  for (std::size_t i = 0; i < path.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(path[i]);
    if (c == '%') {
      // An escape needs two hex digits after the percent sign, so "/a%2" is refused: the sign is
      // at index 2 and 2 + 2 reaches the length of 4.
      if (i + 2 >= path.size() || !is_hex(path[i + 1]) || !is_hex(path[i + 2])) return false;
      i += 2;
    } else if (!is_alnum(c) && std::string_view("-._~/:+,;=").find(static_cast<char>(c)) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// Business codes are tried before the HTTP status because they say more: status 429 with code 1113
// asks for a top-up, while 429 without a code asks to wait. The caller must already have cleared
// codes that are not business codes, or they would be shown as if they were.
std::string status_error(const ProviderSettings& p, int status, std::string_view code, std::string_view detail) {
  const std::string& name = p.display_name;
  std::string tag = code.empty() ? std::to_string(status) : std::string(code);
  if (code == "1113") return name + " 账户已欠费或余额不足（1113），请充值后再试";
  if (code == "1211") return name + " 模型不存在（1211），请管理员在「管理后台 → 模型设置」中检查模型名";
  // Matches the ten codes 1000 to 1009; the tag then shows the code itself instead of the HTTP
  // status.
  if (code.size() == 4 && code.substr(0, 3) == "100")
    return name + " API Key 无效或已过期（" + tag + "），" + std::string(kSettingsHint) + "密钥";
  if (glm_code_is_retryable(code)) return name + " 当前请求过多（" + tag + "），请稍后再试";
  switch (status) {
    case 401:
      return name + " API Key 无效或已失效（401），" + std::string(kSettingsHint) + "密钥";
    case 402:
      return name + " 账户余额不足（402），请充值后再试";
    case 403:
      return with_detail(name + " 拒绝了访问（403）", detail);
    case 404:
      return name + " 接口地址或模型不存在（404），请检查接口地址与模型名";
    case 400:
      return with_detail(name + " 拒绝了请求格式（400）", detail);
    case 422:
      return with_detail(name + " 认为请求参数有误（422）", detail);
    case 429:
      return name + " 请求过于频繁（429），请稍后再试";
    case 500:
      return name + " 服务器内部错误（500），请稍后再试";
    case 502:
    case 504:
      return name + " 网关出错（" + std::to_string(status) + "），请稍后再试";
    case 503:
      return name + " 服务繁忙（503），请稍后再试";
    default:
      break;
  }
  // Reached when neither code nor status has a text of its own, for example an error object with
  // code 1301 inside an HTTP 200 answer.
  if (!code.empty()) return with_detail(name + " 返回错误 " + std::string(code), detail);
  return with_detail(name + " 调用失败（HTTP " + std::to_string(status) + "）", detail);
}

}  // namespace

std::optional<ProviderInfo> find_provider(std::string_view id) {
  for (const auto& p : kProviders)
    if (p.id == id) return p;
  return std::nullopt;
}

// The first problem found is the one reported. The scheme goes first because the rest is split by
// its length, and "@", "?" and "#" are refused before the split, so the later steps deal with a
// host, a port and a path only.
std::string base_url_problem(std::string_view url) {
  const std::string example(kBaseUrlExample);
  if (url.empty()) return "接口地址不能为空" + example;
  if (url.size() > kMaxBaseUrl) return "接口地址过长（最多 " + std::to_string(kMaxBaseUrl) + " 个字符）";
  std::string_view rest;
  if (starts_with_ci(url, "http://")) {
    rest = url.substr(7);
  } else if (starts_with_ci(url, "https://")) {
    rest = url.substr(8);
  } else {
    return "接口地址只能以 http:// 或 https:// 开头" + example;
  }
  // A key belongs in its own field, sealed; in the address it would be stored and shown in clear.
  if (url.find('@') != std::string_view::npos) return "接口地址中不能含有用户名或密码（…@），密钥请填写在 API Key 中";
  if (url.find_first_of("?#") != std::string_view::npos) return "接口地址不能带 ? 或 # 及其后的参数" + example;
  std::string_view authority = rest.substr(0, rest.find('/'));
  std::string_view path = rest.substr(authority.size());
  std::string_view host = authority;
  std::string_view port;
  // A colon starts a port only when no bracket closes after it. "[fd00::1]:8000" splits into
  // "[fd00::1]" and "8000", while in "[fd00::1]" the last colon belongs to the address and the
  // whole text stays the host.
  if (auto colon = authority.rfind(':');
      colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (!plain_host(host) && !bracketed_ipv6(host)) return "接口地址中的主机名不正确" + example;
  // The lengths differ as soon as a colon was split off, so "host:" with nothing behind it is
  // refused too, not taken as having no port.
  if (authority.size() != host.size()) {
    // At most five digits keeps the value at 99999 or less, so std::stoi below cannot throw; the
    // test for digits has to come first for the same reason.
    bool digits = !port.empty() && port.size() <= 5 &&
                  std::all_of(port.begin(), port.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
    if (!digits || std::stoi(std::string(port)) < 1 || std::stoi(std::string(port)) > 65535)
      return "接口地址中的端口必须是 1 到 65535 之间的数字" + example;
  }
  if (!plain_path(path)) return "接口地址的路径只能由英文字母、数字和 - . _ ~ / : + , ; = % 组成" + example;
  return {};
}

std::optional<std::string> clean_api_key(std::string_view raw) {
  std::string_view key = trim_ascii(raw);
  if (key.empty()) return std::nullopt;
  // The unsigned type is needed: as a negative char, a byte from 0x80 up would count as a control
  // character.
  for (unsigned char c : key)
    if (c <= 0x20 || c == 0x7f) return std::nullopt;
  return std::string(key);
}

// Streaming stays off because read_provider_answer parses the body as one JSON document. The base
// URL and key are not part of the body.
nlohmann::json build_request_body(const ProviderSettings& provider, const ChatRequest& request) {
  nlohmann::json body = {
      {"model", provider.model},
      {"messages", nlohmann::json::array({{{"role", "system"}, {"content", request.system}},
                                          {{"role", "user"}, {"content", request.user}}})},
      {"response_format", {{"type", "json_object"}}},
      {"stream", false},
      {"max_tokens", request.max_tokens},
      {"temperature", request.temperature},
  };
  // DeepSeek and GLM think unless told not to; a strict OpenAI-compatible server refuses
  // members it does not know.
  if (provider.id != "custom") body["thinking"] = {{"type", "disabled"}};
  return body;
}

// Each early return leaves ok false and sets an error text. A failed call may be retryable, a
// successful one without usable text is marked bad_output, and the two are not set together.
CallOutcome read_provider_answer(const ProviderSettings& provider, int http_status, std::string_view content_type,
                                 std::string_view raw_body) {
  CallOutcome out;
  out.http_status = http_status;
  out.model = provider.model;
  // DeepSeek keeps a slow connection alive with blank lines before the JSON body.
  std::string_view body = trim_ascii(raw_body);
  const bool success_status = http_status >= 200 && http_status < 300;
  // These two statuses mean "try later" when no business code says otherwise; a web page sent with
  // one of them is retryable as well.
  const bool busy_status = http_status == 429 || http_status == 503;

  if (looks_like_html(content_type, body)) {
    out.retryable = busy_status;
    out.error = provider.display_name + " 返回了网页而不是接口数据（HTTP " + std::to_string(http_status) +
                "），请检查接口地址或代理设置";
    return out;
  }

  // A copy of a value nested 100,000 deep would run the thread off its stack.
  nlohmann::json answer = json_nests_deeper(body, kMaxAnswerDepth) ? nlohmann::json(nlohmann::json::value_t::discarded)
                                                                   : nlohmann::json::parse(body, nullptr, false);
  // An array or a bare value is valid JSON but holds no members to read, so it counts as unparsed.
  const bool parsed = !answer.is_discarded() && answer.is_object();

  nlohmann::json error;
  // A null "error" member is not a failure. A real one is, even under HTTP 200, as the next
  // condition shows.
  if (parsed && answer.contains("error") && !answer["error"].is_null()) error = answer["error"];
  if (!success_status || !error.is_null()) {
    std::string code = text_member(error, "code");
    std::string detail = error.is_string() ? error.get<std::string>() : text_member(error, "message");
    // A code found inside the error object wins over one at the top level.
    if (code.empty() && parsed) code = text_member(answer, "code");
    // Some OpenAI-compatible servers (vLLM) put the message at the top level.
    if (detail.empty() && parsed && error.is_null()) detail = text_member(answer, "message");
    // Only GLM's numeric business codes carry meaning; OpenAI-style codes are words. A school's
    // own server (vLLM) repeats the HTTP status there, which is no business code.
    bool business = provider.id != "custom" && !code.empty() &&
                    std::all_of(code.begin(), code.end(), [](unsigned char c) { return std::isdigit(c); });
    // A server that echoes the key it refused must not put it on the usage page.
    if (!provider.api_key.empty()) {
      for (auto at = detail.find(provider.api_key); at != std::string::npos; at = detail.find(provider.api_key, at))
        detail.replace(at, provider.api_key.size(), "••••");
    }
    // After clearing, the status decides the text: "invalid_api_key" with 401 gives the message
    // about an invalid key.
    if (!business) code.clear();
    // With a business code the status is ignored, so 429 with code 1113 is not retried: waiting
    // does not refill an account.
    out.retryable = business ? glm_code_is_retryable(code) : busy_status;
    out.error = status_error(provider, http_status, code, detail);
    return out;
  }

  // Only a success status without an error gets here, so the provider did answer and the fault
  // lies in the body.
  if (!parsed) {
    out.bad_output = true;
    out.error = provider.display_name + " 返回的数据无法解析";
    return out;
  }

  // Usage is read before the content is judged, so an answer with blank content still reports the
  // tokens it spent.
  if (auto it = answer.find("usage"); it != answer.end() && it->is_object()) {
    out.usage.details = *it;
    out.usage.prompt_tokens = count_member(*it, "prompt_tokens");
    out.usage.completion_tokens = count_member(*it, "completion_tokens");
    // A missing total is the sum of the two parts, for example 900 + 100 = 1000; a total that was
    // sent is kept even if it differs.
    out.usage.total_tokens = it->contains("total_tokens") ? count_member(*it, "total_tokens")
                                                          : out.usage.prompt_tokens + out.usage.completion_tokens;
    // DeepSeek names its cache hits at the top level, OpenAI-style providers (GLM) in details.
    out.usage.cache_hit_tokens = count_member(*it, "prompt_cache_hit_tokens");
    // The nested figure is used only while the top-level one is 0, so hits are not counted twice.
    if (auto d = it->find("prompt_tokens_details"); out.usage.cache_hit_tokens == 0 && d != it->end() && d->is_object())
      out.usage.cache_hit_tokens = count_member(*d, "cached_tokens");
    if (auto d = it->find("completion_tokens_details"); d != it->end() && d->is_object())
      out.usage.reasoning_tokens = count_member(*d, "reasoning_tokens");
  }
  if (std::string model = text_member(answer, "model"); !model.empty()) out.model = model;

  std::string content;
  if (auto choices = answer.find("choices"); choices != answer.end() && choices->is_array() && !choices->empty()) {
    content = text_member((*choices)[0].value("message", nlohmann::json::object()), "content");
  }
  content = strip_model_markup(content);
  if (content.empty()) {
    // DeepSeek's JSON mode answers blank content when it could not produce JSON.
    out.bad_output = true;
    out.error = provider.display_name + " 返回了空内容";
    return out;
  }
  out.ok = true;
  out.content = std::move(content);
  return out;
}

// The order matters: the reasoning and box tags go first, because a code fence is recognised only
// at the very start of the text.
std::string strip_model_markup(std::string_view content) {
  std::string text(content);
  // A reasoning block comes first; what follows it is the answer.
  if (auto end = text.rfind("</think>"); end != std::string::npos) {
    // Cutting at the last closing tag also drops reasoning that mentions the tag itself.
    text.erase(0, end + std::string_view("</think>").size());
  } else if (auto start = text.find("<think>"); start != std::string::npos) {
    text.erase(start);  // an unterminated reasoning block holds no answer
  }
  for (std::string_view tag : {"<|begin_of_box|>", "<|end_of_box|>"}) {
    for (auto pos = text.find(tag); pos != std::string::npos; pos = text.find(tag)) text.erase(pos, tag.size());
  }
  std::string_view view = trim_ascii(text);
  if (view.substr(0, 3) == "```") {
    auto first_line_end = view.find('\n');
    auto fence_end = view.rfind("```");
    // The text between the first line and the last fence is kept, so "```json", "{}", "```" on
    // three lines gives "{}". If the closing fence is missing, rfind finds the opening one at 0,
    // before the line end, and the text stays as it is.
    if (first_line_end != std::string_view::npos && fence_end > first_line_end)
      view = trim_ascii(view.substr(first_line_end + 1, fence_end - first_line_end - 1));
  }
  return std::string(view);
}

std::string timeout_error(std::string_view display_name, std::int64_t timeout_ms) {
  // Rounds up to whole seconds, so 1500 ms is shown as 2 and a short limit does not read as 0.
  return std::string(display_name) + " 响应超时（" + std::to_string((timeout_ms + 999) / 1000) +
         " 秒内没有答复），请稍后再试";
}

std::string network_error(std::string_view display_name) {
  return "无法连接 " + std::string(display_name) + " 服务，请检查服务器网络、代理或接口地址";
}

std::string missing_key_error(std::string_view display_name) {
  return "尚未配置 " + std::string(display_name) + " 的 API Key，请管理员在「管理后台 → 模型设置」中填写后再试";
}

}  // namespace velmora::ai
