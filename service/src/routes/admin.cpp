// Administrator figures and the AI provider settings.
#include <algorithm>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include "ai/provider.h"
#include "app.h"
#include "routes/guards.h"
#include "routes/route_table.h"
#include "routes/routes.h"
#include "textfmt.h"

namespace velmora {
namespace {

constexpr std::int64_t kDay = 24LL * 60 * 60 * 1000;
constexpr const char* kSecretNames[] = {"deepseekKey", "glmKey", "customKey"};

// "sk-••••abcd": enough to recognise a key, never enough to use it.
std::string mask_key(const std::string& key) {
  if (key.size() < 12) return "••••";
  return key.substr(0, 3) + "••••" + key.substr(key.size() - 4);
}

// Start of the local day `days_back` days before the one holding `now`.
std::int64_t day_start(std::int64_t now, int days_back) {
  // Stepping from midday keeps daylight-saving shifts from skipping a day.
  return local_midnight_ms(local_midnight_ms(now) + kDay / 2 - days_back * kDay);
}

// The settings the service reads. Anything else would only be stored to be served back.
constexpr const char* kCustomUrl = "llm.custom.baseUrl";
constexpr const char* kCustomModel = "llm.custom.model";
constexpr const char* kKnownSettings[] = {"llm.defaultProvider", "llm.deepseek.model", "llm.glm.model", kCustomUrl,
                                          kCustomModel,          kTeacherQuotaSetting};
constexpr std::int64_t kMaxQuotaMB = 1 << 20;  // a terabyte per teacher
// The storage table lists this many teachers, the most stored first.
constexpr int kStorageRows = 50;

bool known_setting(const std::string& key) {
  return std::find(std::begin(kKnownSettings), std::end(kKnownSettings), key) != std::end(kKnownSettings);
}

// Only the known settings: rows stored before unknown keys were refused stay unseen, so the
// panel, which sends back what it loaded, can still save.
json known_settings(Store& store) {
  json all = store.settings();
  json out = json::object();
  for (const char* key : kKnownSettings) {
    if (auto it = all.find(key); it != all.end()) out[key] = *it;
  }
  return out;
}

// What the settings panel shows: the known settings, the stored keys masked, and each provider's
// model used while its name is left empty (the panel's hint). A save answers the same, so the
// panel shows a new key at once.
json settings_answer(Store& store) {
  json secrets = json::object();
  for (const char* name : kSecretNames) {
    if (auto v = store.secret(name); v && !v->empty()) secrets[name] = mask_key(*v);
  }
  json providers = json::object();
  for (const char* id : {"deepseek", "glm"}) {
    if (auto p = ai::find_provider(id)) providers[id] = {{"defaultModel", std::string(p->default_model)}};
  }
  return {{"settings", known_settings(store)}, {"secrets", secrets}, {"providers", providers}};
}

constexpr const char* kModelNameRule =
    "模型名只能由英文字母、数字和 . _ : / - 组成，最多 64 个字符（留空表示用默认模型）";

// A model name goes into every request to its provider and onto the usage page, so it is an
// identifier like "deepseek-chat", "glm-4-flash" or "glm-4.5"; empty means the provider's default.
bool model_name(const std::string& s) {
  if (s.size() > 64) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("._:/-").find(c) != std::string_view::npos;
  });
}

void check_setting(const std::string& key, const json& value) {
  if (!known_setting(key)) {
    std::string shown = valid_utf8(key) ? cut_utf16(single_line_text(key), 100) : "（无效文本）";
    throw HttpError(400, "未知的设置项：" + shown);
  }
  if (key == "llm.defaultProvider") {
    if (!value.is_string() || (value != "deepseek" && value != "glm" && value != "custom")) {
      throw HttpError(400, "默认模型只能是 deepseek、glm 或 custom");
    }
  } else if (key == "llm.deepseek.model" || key == "llm.glm.model" || key == kCustomModel) {
    if (!value.is_string()) throw HttpError(400, "模型名必须是文本");
    if (!model_name(value.get_ref<const std::string&>())) throw HttpError(400, kModelNameRule);
  } else if (key == kCustomUrl) {
    if (!value.is_string()) throw HttpError(400, "接口地址必须是文本");
    const std::string& url = value.get_ref<const std::string&>();
    if (url.empty()) return;  // no server of its own (yet)
    if (std::string problem = ai::base_url_problem(url); !problem.empty()) throw HttpError(400, problem);
  } else if (key == kTeacherQuotaSetting) {
    if (value.is_null()) return;  // removed: the default holds again
    if (!value.is_number_integer() || value.get<std::int64_t>() < 1 || value.get<std::int64_t>() > kMaxQuotaMB) {
      throw HttpError(400, "每位教师的存储上限必须是 1 到 1048576 之间的整数（MB）");
    }
  }
}

// The days the usage page covers: "?days=", two weeks unless asked.
int usage_days(const http::Request& req) {
  if (!req.has_param("days")) return 14;
  auto d = parse_id(req.get_param_value("days"));
  if (!d || *d > 366) throw HttpError(400, "days 必须是 1 到 366 之间的整数");
  return static_cast<int>(*d);
}

// The usage page's tokens summed per day, model, purpose and teacher, and its latest failures.
struct UsageSums {
  struct ModelSums {
    std::int64_t total = 0, cache_hit = 0, reasoning = 0;
  };
  std::map<std::string, std::int64_t> per_day;  // every day of the page, those without use too
  std::map<std::pair<std::string, std::string>, ModelSums> per_model;
  std::map<std::string, std::int64_t> per_purpose;
  std::map<std::int64_t, std::int64_t> per_user;
  json errors = json::array();

  void add(const UsageRow& r) {
    per_day[format_local_day(r.created_ms)] += r.total_tokens;
    ModelSums& m = per_model[{r.provider, r.model}];
    m.total += r.total_tokens;
    m.cache_hit += r.cache_hit_tokens;
    m.reasoning += r.reasoning_tokens;
    per_purpose[r.purpose] += r.total_tokens;
    if (r.user_id) per_user[*r.user_id] += r.total_tokens;
    if (!r.error.empty() && errors.size() < 20) {
      errors.push_back({{"created_at", format_local_time(r.created_ms)},
                        {"provider", r.provider},
                        {"model", r.model},
                        {"error", r.error}});
    }
  }

  json daily() const {
    json out = json::array();
    for (const auto& [day, total] : per_day) out.push_back({{"day", day}, {"total", total}});
    return out;
  }
  std::vector<json> models() const {
    std::vector<json> out;
    for (const auto& [k, m] : per_model)
      out.push_back({{"provider", k.first},
                     {"model", k.second},
                     {"total", m.total},
                     {"cacheHit", m.cache_hit},
                     {"reasoning", m.reasoning}});
    return by_total(std::move(out));
  }
  std::vector<json> purposes() const {
    std::vector<json> out;
    for (const auto& [k, total] : per_purpose) out.push_back({{"purpose", k}, {"total", total}});
    return by_total(std::move(out));
  }
  // The ten teachers who used the most.
  std::vector<json> top_users(Store& store) const {
    std::vector<json> out;
    for (const auto& [id, total] : per_user) {
      auto u = store.user_by_id(id);
      out.push_back(
          {{"user_id", id}, {"username", u ? u->username : ""}, {"email", u ? u->email : ""}, {"total", total}});
    }
    out = by_total(std::move(out));
    if (out.size() > 10) out.resize(10);
    return out;
  }

  // The most used first; equal totals keep their order.
  static std::vector<json> by_total(std::vector<json> v) {
    std::stable_sort(v.begin(), v.end(), [](const json& a, const json& b) { return a["total"] > b["total"]; });
    return v;
  }
};

// The storage table: the quota each teacher has, and those who store the most.
json storage_answer(Store& store) {
  json all = store.settings();
  auto quota = all.find(kTeacherQuotaSetting);
  json storage = {
      {"quotaMB", teacher_quota_mb(quota == all.end() ? std::nullopt : std::optional<std::string>(quota->dump()))},
      {"teachers", json::array()}};
  for (const auto& u : store.storage_use(kStorageRows)) {
    storage["teachers"].push_back({{"user_id", u.user_id},
                                   {"username", u.username},
                                   {"email", u.email},
                                   {"reviews", u.reviews},
                                   {"bytes", u.bytes}});
  }
  return storage;
}

// The console's routes, each the administrator's alone.
struct Admin {
  AppContext& app;

  void overview(const Guarded&, const http::Request&, http::Response& res) {
    std::int64_t now = app.clock.now_ms();
    Overview o = app.store.overview(day_start(now, 0), day_start(now, 6));
    send_json(res, {{"users", o.users},
                    {"sets", o.reviews},
                    {"questions", o.questions},
                    {"analyzed", o.analyzed},
                    {"tokens", {{"today", o.tokens_today}, {"last7d", o.tokens_last7d}, {"total", o.tokens_total}}}});
  }

  void usage(const Guarded&, const http::Request& req, http::Response& res) {
    const int days = usage_days(req);
    std::int64_t now = app.clock.now_ms();
    auto rows = app.store.usage_since(day_start(now, days - 1));
    UsageSums sums;
    for (int i = days - 1; i >= 0; --i) sums.per_day[format_local_day(day_start(now, i))] = 0;
    for (const auto& r : rows) sums.add(r);
    std::vector<json> users = sums.top_users(app.store);
    json storage = storage_answer(app.store);
    send_json(res, {{"daily", sums.daily()},
                    {"byModel", sums.models()},
                    {"byPurpose", sums.purposes()},
                    {"topUsers", users},
                    {"recentErrors", sums.errors},
                    {"storage", storage}});
  }

  void settings(const Guarded&, const http::Request&, http::Response& res) {
    send_json(res, settings_answer(app.store));
  }

  void save_settings(const Guarded&, const http::Request& req, http::Response& res) {
    json body = parse_json_body(app, req);
    if (body.size() > 200) throw HttpError(400, "设置项过多");
    json settings = json::object();
    std::vector<std::pair<std::string, std::string>> keys;
    for (auto it = body.begin(); it != body.end(); ++it) {
      bool is_secret = std::find_if(std::begin(kSecretNames), std::end(kSecretNames),
                                    [&](const char* n) { return it.key() == n; }) != std::end(kSecretNames);
      if (is_secret) {
        if (it->is_null()) continue;
        if (!it->is_string()) throw HttpError(400, "字段 " + it.key() + " 必须是文本");
        std::string key = it->get<std::string>();
        key.erase(0, key.find_first_not_of(" \t\r\n"));
        key.erase(key.find_last_not_of(" \t\r\n") + 1);
        if (key.empty()) continue;
        if (key.size() > 512 || key.find_first_of(" \t\r\n") != std::string::npos || !valid_utf8(key)) {
          throw HttpError(400, "API Key 格式不正确");
        }
        keys.emplace_back(it.key(), key);
      } else {
        check_setting(it.key(), *it);
        settings[it.key()] = *it;
      }
    }
    // A school's own model has no defaults: choosing it needs both where and which.
    json after = known_settings(app.store);
    after.update(settings);
    if (after.value("llm.defaultProvider", json()) == "custom") {
      if (after.value(kCustomUrl, json("")) == "") throw HttpError(400, "选择自定义模型时必须填写接口地址");
      if (after.value(kCustomModel, json("")) == "") throw HttpError(400, "选择自定义模型时必须填写模型名");
    }
    app.store.put_settings(settings);
    for (const auto& [name, key] : keys) app.store.put_secret(name, key);
    json out = settings_answer(app.store);
    out["ok"] = true;
    send_json(res, out);
  }
};

}  // namespace

void register_admin_routes(http::Router& router, AppContext& app) {
  add_routes<Admin>(router, app, std::make_shared<Admin>(Admin{app}),
                    {
                        {"GET", "/api/admin/overview", Guard::admin, &Admin::overview},
                        {"GET", "/api/admin/usage", Guard::admin, &Admin::usage},
                        {"GET", "/api/admin/settings", Guard::admin, &Admin::settings},
                        {"PUT", "/api/admin/settings", Guard::admin, &Admin::save_settings},
                    });
}

}  // namespace velmora
