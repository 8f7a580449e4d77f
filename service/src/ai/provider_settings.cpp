/*
 * Gathers what one model call needs from the administrator's settings, the stored secrets and the
 * service's flags. resolve_provider looks the id up, then settles address, model and key in that
 * order and stops at the first one that is missing or unusable.
 */
#include "ai/provider_settings.h"

#include "app.h"
#include "textfmt.h"

namespace velmora::ai {
namespace {

// A missing setting, one that is not a string and a blank one all read as empty, so callers test
// only for that.
std::string setting_text(const nlohmann::json& settings, const std::string& key) {
  auto it = settings.find(key);
  if (it == settings.end() || !it->is_string()) return {};
  return std::string(trim_ascii(it->get<std::string>()));
}

}  // namespace

std::string key_secret_name(std::string_view provider_id) { return std::string(provider_id) + "Key"; }

std::string default_provider_id(AppContext& app) {
  std::string id = setting_text(app.store.settings(), "llm.defaultProvider");
  return id.empty() ? "deepseek" : id;
}

// The error pointer must not be null, since it is written without a check; on success it is left
// untouched.
std::optional<ProviderSettings> resolve_provider(AppContext& app, std::string_view provider_id, std::string* error) {
  auto info = find_provider(provider_id);
  if (!info) {
    *error =
        "未知的模型提供方「" + utf8_prefix(provider_id, 40) + "」，请管理员在「管理后台 → 模型设置」中重新选择默认模型";
    return std::nullopt;
  }
  ProviderSettings p;
  p.id = std::string(info->id);
  p.display_name = std::string(info->display_name);
  p.needs_key = info->needs_key;
  const nlohmann::json settings = app.store.settings();
  const std::string hint = "，请管理员在「管理后台 → 模型设置」中填写后再试";
  if (p.id == "custom") {
    // The school's own server: where it is lives in the settings, not in the service's flags.
    p.base_url = setting_text(settings, "llm.custom.baseUrl");
    if (p.base_url.empty()) {
      *error = "尚未配置 " + p.display_name + " 的接口地址" + hint;
      return std::nullopt;
    }
    // The problem text already says what is wrong, so the general hint is not added.
    if (std::string problem = base_url_problem(p.base_url); !problem.empty()) {
      *error = p.display_name + " 的" + problem;
      return std::nullopt;
    }
  } else {
    // Any id other than "custom" and "glm" takes the DeepSeek address, so a provider added to the
    // table needs its own branch here.
    p.base_url = p.id == "glm" ? app.config.glm_url : app.config.deepseek_url;
  }
  p.model = setting_text(settings, "llm." + p.id + ".model");
  if (p.model.empty()) p.model = std::string(info->default_model);
  // Only "custom" can end here, because the other providers have a default model.
  if (p.model.empty()) {
    *error = "尚未配置 " + p.display_name + " 的模型名" + hint;
    return std::nullopt;
  }

  std::optional<std::string> stored = app.store.secret(key_secret_name(p.id));
  if (!stored || trim_ascii(*stored).empty()) {
    if (!p.needs_key) return p;  // a server on the school's own network often asks for none
    *error = missing_key_error(p.display_name);
    return std::nullopt;
  }
  std::optional<std::string> key = clean_api_key(*stored);
  // Blank keys were handled above, so a refusal here can only mean white space or a control
  // character inside the key.
  if (!key) {
    *error = p.display_name + " 的 API Key 中间含有空格或换行，请管理员在「管理后台 → 模型设置」中重新填写";
    return std::nullopt;
  }
  p.api_key = std::move(*key);
  return p;
}

}  // namespace velmora::ai
