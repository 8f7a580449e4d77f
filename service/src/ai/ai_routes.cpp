// POST "/api/reviews/{id}/analyze" and POST "/api/admin/settings/test-provider".
#include "ai/ai_routes.h"

#include <cmath>
#include <memory>

#include "ai/analyzer.h"
#include "ai/chat_client.h"
#include "ai/practice.h"
#include "ai/prompts.h"
#include "ai/provider_settings.h"
#include "app.h"
#include "review_doc.h"
#include "routes/guards.h"
#include "textfmt.h"

namespace velmora {
namespace {

using ai::SteadyClock;

// One instance serves the three routes below, so they share the client and the limits read from
// the environment at registration.
struct AiModule {
  ai::AiOptions options;
  ai::ChatClient client;
  explicit AiModule(ai::AiOptions o) : options(o), client(o.call_timeout, o.retry) {}
};

// `questionIds` as sent back by the interface: numbers, or their text form.
std::vector<std::int64_t> read_question_ids(const json& value) {
  // An empty list is refused here, so the caller needn't tell "none asked for" from "none of these
  // belong to the review".
  if (!value.is_array() || value.empty()) throw HttpError(400, "questionIds 必须是非空的题目编号列表");
  std::vector<std::int64_t> ids;
  for (const json& item : value) {
    if (item.is_number_integer()) {
      ids.push_back(item.get<std::int64_t>());
    } else if (item.is_string()) {
      auto id = parse_id(item.get<std::string>());
      if (!id) throw HttpError(400, "questionIds 中有无法识别的题目编号");
      ids.push_back(*id);
    } else {
      throw HttpError(400, "questionIds 中有无法识别的题目编号");
    }
  }
  return ids;
}

// Chooses the questions, has the analyzer work on them and answers with the review as stored
// afterwards. Explicit `questionIds` take precedence over `limit` and `refresh`; in that case
// neither is read and `refresh` stays false.
void analyze(AppContext& app, AiModule& ai_module, const http::Request& req, http::Response& res) {
  // Taken before anything else, so that the time spent loading and parsing counts against the
  // request budget passed to the analyzer.
  const auto started = SteadyClock::now();
  User user = require_user(app, req);
  const std::int64_t review_id = id_param(req);
  const ReviewData data = load_own_review(app, user, review_id);
  json body = parse_json_body(app, req);

  std::vector<std::int64_t> chosen;
  bool refresh = false;
  if (body.contains("questionIds") && !body["questionIds"].is_null()) {
    for (std::int64_t id : read_question_ids(body["questionIds"])) {
      // Foreign and repeated ids are dropped without an error, as are those beyond the limit. With
      // questions 7 and 8 in the review, [7, 7, 9] becomes [7]; [9] alone ends in the 400 below.
      bool in_review =
          std::any_of(data.questions.begin(), data.questions.end(), [&](const Question& q) { return q.id == id; });
      bool seen = std::find(chosen.begin(), chosen.end(), id) != chosen.end();
      if (in_review && !seen && chosen.size() < ai::kMaxAnalyzeLimit) chosen.push_back(id);
    }
    if (chosen.empty()) throw HttpError(400, "所选题目不在这份讲评中");
  } else {
    std::int64_t limit = ai::kMaxAnalyzeLimit;
    if (body.contains("limit") && !body["limit"].is_null()) {
      const json& value = body["limit"];
      if (!value.is_number()) throw HttpError(400, "limit 必须是数字");
      // 3.0 is a whole number; 2.5 and -1 ask for something no press of a button means.
      const double number = value.get<double>();
      if (number < 0 || number != std::floor(number)) throw HttpError(400, "limit 必须是 0 或正整数");
      // The cap comes before the cast because converting a double outside the range of int64 is
      // undefined. So 3.0 gives 3, and 1e300 gives 1,000,000.
      limit = value.is_number_integer() ? value.get<std::int64_t>() : static_cast<std::int64_t>(std::min(number, 1e6));
      // An integer above the int64 range would have wrapped in the line before:
      // 18446744073709551615 reads as -1 there. The unsigned value is checked to bring it to
      // 1,000,000 instead.
      if (value.is_number_unsigned() && value.get<std::uint64_t>() > 1000000) limit = 1000000;
    }
    refresh = optional_bool(body, "refresh", false);
    // A limit of 0 leaves `chosen` empty, which leads to the plain answer below.
    if (limit > 0) chosen = ai::pick_questions(data, limit, refresh);
  }
  // What the teacher rewrote herself stays; the answer says how much, so the toast can.
  const auto kept = std::count_if(data.questions.begin(), data.questions.end(), [&](const Question& q) {
    return ai::teacher_edited(q) && std::find(chosen.begin(), chosen.end(), q.id) == chosen.end();
  });

  // Returns before a provider is resolved, so a request with nothing to do succeeds even where no
  // provider is set up.
  if (chosen.empty()) {
    send_json(res, {{"review", review_json(data)}, {"analyzed", 0}, {"tokens", 0}, {"failed", 0}, {"kept", kept}});
    return;
  }

  std::string error;
  auto provider = ai::resolve_provider(app, ai::default_provider_id(app), &error);
  if (!provider) throw HttpError(503, error);

  ai::Analyzer analyzer(app.store, app.clock, ai_module.client, ai_module.options.max_parallel, app.config.prompts_dir);
  ai::AnalysisRun run;
  try {
    run = analyzer.run(data, chosen, refresh, *provider, {user.id, review_id},
                       started + ai_module.options.request_budget);
  } catch (const std::runtime_error& e) {
    throw HttpError(500, e.what());
  }
  // Only a run without a single success is an error: 507 if storage was full, otherwise 502. A
  // partial success goes on and reports its failures in the answer.
  if (run.analyzed == 0) {
    throw HttpError(run.storage_full ? 507 : 502,
                    run.first_error.empty() ? "AI 讲评失败，请稍后再试" : run.first_error);
  }

  // Read back what every writer has stored by now, not the copy this request started from.
  json answer = {{"review", review_json(load_own_review(app, user, review_id))},
                 {"analyzed", run.analyzed},
                 {"tokens", run.tokens},
                 {"failed", run.failed},
                 {"kept", kept}};
  // `failure` is present only when some question failed, alongside the count in `failed`.
  if (run.failed > 0) answer["failure"] = run.first_error;
  send_json(res, answer);
}

// Sends one small prompt to the named provider and reports the model and the latency. The provider
// need not be the default one, so an administrator can try it before switching.
void test_provider(AppContext& app, AiModule& ai_module, const http::Request& req, http::Response& res) {
  User admin = require_admin(app, req);
  json body = parse_json_body(app, req);
  std::string provider_id = require_string(body, "provider");
  if (!ai::find_provider(provider_id)) throw HttpError(400, "provider 只能是 deepseek、glm 或 custom");

  std::string error;
  auto provider = ai::resolve_provider(app, provider_id, &error);
  if (!provider) throw HttpError(503, error);
  auto prompt = ai::load_prompt(app.config.prompts_dir, "provider_test", &error);
  if (!prompt) throw HttpError(500, error);

  ai::ChatRequest request{prompt->system, prompt->user_template, 20, 0.0};
  // Handed to the client as a callback, so that calls made for the test are stored as usage under
  // the administrator and the purpose "test". It captures locals by reference, so it must not
  // outlive this function.
  auto record = [&](const ai::CallOutcome& call) {
    UsageRow row = ai::usage_row(call, provider->id, app.clock.now_ms());
    row.user_id = admin.id;
    row.purpose = "test";
    row.error = call.ok ? "" : call.error;
    app.store.insert_usage(row);
  };
  ai::CallOutcome out =
      ai_module.client.call_with_retry(*provider, request, SteadyClock::now() + ai_module.options.call_timeout, record);
  if (!out.ok) throw HttpError(502, out.error);
  send_json(res, {{"model", out.model}, {"latencyMs", out.latency_ms}});
}

}  // namespace

// The handlers hold `ai_module` by shared pointer, which keeps it alive as long as they exist.
// `app` is held by reference and must outlive the router.
void register_ai_routes(http::Router& server, AppContext& app) {
  auto ai_module = std::make_shared<AiModule>(ai::AiOptions::from_env(process_env()));
  server.Post(
      "/api/reviews/{id}/analyze",
      [&app, ai_module](const http::Request& req, http::Response& res) { analyze(app, *ai_module, req, res); },
      http::Lane::slow);
  server.Post(
      "/api/reviews/{id}/questions/{question}/practice",
      [&app, ai_module](const http::Request& req, http::Response& res) {
        ai::generate_practice(app, ai_module->client, ai_module->options, req, res);
      },
      http::Lane::slow);
  server.Post(
      "/api/admin/settings/test-provider",
      [&app, ai_module](const http::Request& req, http::Response& res) { test_provider(app, *ai_module, req, res); },
      http::Lane::slow);
}

}  // namespace velmora
