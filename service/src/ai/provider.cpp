#include "ai/provider.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "ai/text_util.h"
#include "textfmt.h"

namespace velmora::ai {
namespace {

constexpr std::array<ProviderInfo, 2> kProviders{{
    {"deepseek", "DeepSeek", "https://api.deepseek.com", "deepseek-v4-flash"},
    {"glm", "GLM", "https://open.bigmodel.cn/api/paas/v4", "glm-4-flash-250414"},
}};

constexpr int kMaxAnswerDepth = 64;

constexpr std::string_view kSettingsHint = "请管理员在「管理后台 → 模型设置」中检查";

bool starts_with_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) !=
        std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  }
  return true;
}

bool looks_like_html(std::string_view content_type, std::string_view body) {
  if (content_type.find("text/html") != std::string_view::npos) return true;
  return starts_with_ci(body, "<!doctype") || starts_with_ci(body, "<html") ||
         starts_with_ci(body, "<head") || starts_with_ci(body, "<body");
}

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

std::string status_error(const ProviderSettings& p, int status, std::string_view code,
                         std::string_view detail) {
  const std::string& name = p.display_name;
  std::string tag = code.empty() ? std::to_string(status) : std::string(code);
  if (code == "1113") return name + " 账户已欠费或余额不足（1113），请充值后再试";
  if (code == "1211") return name + " 模型不存在（1211），请管理员在「管理后台 → 模型设置」中检查模型名";
  if (code.size() == 4 && code.substr(0, 3) == "100")
    return name + " API Key 无效或已过期（" + tag + "），" + std::string(kSettingsHint) + "密钥";
  if (glm_code_is_retryable(code)) return name + " 当前请求过多（" + tag + "），请稍后再试";
  switch (status) {
    case 401:
      return name + " API Key 无效或已失效（401），" + std::string(kSettingsHint) + "密钥";
    case 402: return name + " 账户余额不足（402），请充值后再试";
    case 403: return with_detail(name + " 拒绝了访问（403）", detail);
    case 404: return name + " 接口地址或模型不存在（404），请检查接口地址与模型名";
    case 400: return with_detail(name + " 拒绝了请求格式（400）", detail);
    case 422: return with_detail(name + " 认为请求参数有误（422）", detail);
    case 429: return name + " 请求过于频繁（429），请稍后再试";
    case 500: return name + " 服务器内部错误（500），请稍后再试";
    case 502:
    case 504: return name + " 网关出错（" + std::to_string(status) + "），请稍后再试";
    case 503: return name + " 服务繁忙（503），请稍后再试";
    default: break;
  }
  if (!code.empty()) return with_detail(name + " 返回错误 " + std::string(code), detail);
  return with_detail(name + " 调用失败（HTTP " + std::to_string(status) + "）", detail);
}

}  // namespace

std::optional<ProviderInfo> find_provider(std::string_view id) {
  for (const auto& p : kProviders)
    if (p.id == id) return p;
  return std::nullopt;
}

std::optional<std::string> clean_api_key(std::string_view raw) {
  std::string_view key = trim_ascii(raw);
  if (key.empty()) return std::nullopt;
  for (unsigned char c : key)
    if (c <= 0x20 || c == 0x7f) return std::nullopt;
  return std::string(key);
}

nlohmann::json build_request_body(const ProviderSettings& provider, const ChatRequest& request) {
  nlohmann::json body = {
      {"model", provider.model},
      {"messages",
       nlohmann::json::array({{{"role", "system"}, {"content", request.system}},
                              {{"role", "user"}, {"content", request.user}}})},
      {"response_format", {{"type", "json_object"}}},
      {"thinking", {{"type", "disabled"}}},
      {"stream", false},
      {"max_tokens", request.max_tokens},
      {"temperature", request.temperature},
  };
  return body;
}

CallOutcome read_provider_answer(const ProviderSettings& provider, int http_status,
                                 std::string_view content_type, std::string_view raw_body) {
  CallOutcome out;
  out.http_status = http_status;
  out.model = provider.model;
  // DeepSeek keeps a slow connection alive with blank lines before the JSON body.
  std::string_view body = trim_ascii(raw_body);
  const bool success_status = http_status >= 200 && http_status < 300;
  const bool busy_status = http_status == 429 || http_status == 503;

  if (looks_like_html(content_type, body)) {
    out.retryable = busy_status;
    out.error = provider.display_name + " 返回了网页而不是接口数据（HTTP " +
                std::to_string(http_status) + "），请检查接口地址或代理设置";
    return out;
  }

  // A copy of a value nested 100,000 deep would run the thread off its stack.
  nlohmann::json answer = json_nests_deeper(body, kMaxAnswerDepth) ? nlohmann::json(nlohmann::json::value_t::discarded)
                                                                   : nlohmann::json::parse(body, nullptr, false);
  const bool parsed = !answer.is_discarded() && answer.is_object();

  nlohmann::json error;
  if (parsed && answer.contains("error") && !answer["error"].is_null()) error = answer["error"];
  if (!success_status || !error.is_null()) {
    std::string code = text_member(error, "code");
    std::string detail = error.is_string() ? error.get<std::string>() : text_member(error, "message");
    if (code.empty() && parsed) code = text_member(answer, "code");
    // Only GLM's numeric business codes carry meaning; OpenAI-style codes are words.
    bool business = !code.empty() && std::all_of(code.begin(), code.end(), [](unsigned char c) {
      return std::isdigit(c);
    });
    if (!business) code.clear();
    out.retryable = business ? glm_code_is_retryable(code) : busy_status;
    out.error = status_error(provider, http_status, code, detail);
    return out;
  }

  if (!parsed) {
    out.bad_output = true;
    out.error = provider.display_name + " 返回的数据无法解析";
    return out;
  }

  if (auto it = answer.find("usage"); it != answer.end() && it->is_object()) {
    out.usage.details = *it;
    out.usage.prompt_tokens = count_member(*it, "prompt_tokens");
    out.usage.completion_tokens = count_member(*it, "completion_tokens");
    out.usage.total_tokens = it->contains("total_tokens")
                                 ? count_member(*it, "total_tokens")
                                 : out.usage.prompt_tokens + out.usage.completion_tokens;
    // DeepSeek names its cache hits at the top level, OpenAI-style providers (GLM) in details.
    out.usage.cache_hit_tokens = count_member(*it, "prompt_cache_hit_tokens");
    if (auto d = it->find("prompt_tokens_details"); out.usage.cache_hit_tokens == 0 && d != it->end() && d->is_object())
      out.usage.cache_hit_tokens = count_member(*d, "cached_tokens");
    if (auto d = it->find("completion_tokens_details"); d != it->end() && d->is_object())
      out.usage.reasoning_tokens = count_member(*d, "reasoning_tokens");
  }
  if (std::string model = text_member(answer, "model"); !model.empty()) out.model = model;

  std::string content;
  if (auto choices = answer.find("choices");
      choices != answer.end() && choices->is_array() && !choices->empty()) {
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

std::string strip_model_markup(std::string_view content) {
  std::string text(content);
  // A reasoning block comes first; what follows it is the answer.
  if (auto end = text.rfind("</think>"); end != std::string::npos) {
    text.erase(0, end + std::string_view("</think>").size());
  } else if (auto start = text.find("<think>"); start != std::string::npos) {
    text.erase(start);  // an unterminated reasoning block holds no answer
  }
  for (std::string_view tag : {"<|begin_of_box|>", "<|end_of_box|>"}) {
    for (auto pos = text.find(tag); pos != std::string::npos; pos = text.find(tag))
      text.erase(pos, tag.size());
  }
  std::string_view view = trim_ascii(text);
  if (view.substr(0, 3) == "```") {
    auto first_line_end = view.find('\n');
    auto fence_end = view.rfind("```");
    if (first_line_end != std::string_view::npos && fence_end > first_line_end)
      view = trim_ascii(view.substr(first_line_end + 1, fence_end - first_line_end - 1));
  }
  return std::string(view);
}

std::string timeout_error(std::string_view display_name, std::int64_t timeout_ms) {
  return std::string(display_name) + " 响应超时（" + std::to_string((timeout_ms + 999) / 1000) +
         " 秒内没有答复），请稍后再试";
}

std::string network_error(std::string_view display_name) {
  return "无法连接 " + std::string(display_name) + " 服务，请检查服务器网络、代理或接口地址";
}

std::string missing_key_error(std::string_view display_name) {
  return "尚未配置 " + std::string(display_name) +
         " 的 API Key，请管理员在「管理后台 → 模型设置」中填写后再试";
}

}  // namespace velmora::ai
