/*
 * Asks the AI model for variants of a reviewed question and stores the ones that pass the checks.
 * The handler loads the review, fills the prompt, calls the model with retries and has the parsed
 * answer checked item by item, with a reason noted for each item refused. Token usage is recorded
 * for the calls made before a failed generation is reported. Accepted items are merged into the
 * question as it is stored at that moment, because it may have changed during the slow model call.
 */
#include "ai/practice.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "ai/analysis_schema.h"
#include "ai/answer_forms.h"
#include "ai/prompts.h"
#include "ai/provider_settings.h"
#include "ai/question_prompt.h"
#include "app.h"
#include "review_doc.h"
#include "routes/guards.h"
#include "textfmt.h"

namespace velmora::ai {
namespace {

using nlohmann::json;

constexpr const char* kNoQuestion = "题目不存在";
constexpr const char* kNotOurs = "模型返回的内容不是变式题格式";

// Any other type is described to the model as single choice.
std::string kind_name(const std::string& type) {
  if (type == "cloze") return "完形填空";
  if (type == "reading") return "阅读理解";
  if (type == "seven_five") return "七选五";
  if (type == "grammar") return "语法填空";
  return "单项选择";
}

// Takes a share already in percent: 66.6 gives "67%".
std::string percent(double share) { return std::to_string(std::lround(share)) + "%"; }

// A missing member, one that is not a string and a blank one all give "", so callers need a single
// test.
std::string member_text(const json& item, const char* name) {
  auto it = item.find(name);
  if (it == item.end() || !it->is_string()) return "";
  return std::string(trim_ascii(it->get<std::string>()));
}

// Why one item of the model's answer cannot be stored, or "" when it passes the model's checks;
// `item` is then in the stored shape, still to be held to the stored limits.
std::string check_item(json& item, const std::string& kind, bool needs_passage) {
  if (!item.is_object()) return "格式不对";
  // Everything but "grammar" counts as a choice question, including the empty kind passed for an
  // unknown type.
  const bool choice = kind != "grammar";
  const std::string passage = member_text(item, "passage");
  if (needs_passage && passage.empty()) return "缺少短文";
  if (const std::size_t words = english_word_count(passage); words > kMaxPracticeWords)
    return "短文过长（" + std::to_string(words) + " 词，最多 " + std::to_string(kMaxPracticeWords) + " 词）";

  // `labels` and `texts` must stay parallel for `read_choice`, so an option without a usable label
  // is left out of both.
  std::vector<std::string> labels, texts;
  if (auto o = item.find("options"); o != item.end() && o->is_array()) {
    for (const json& option : *o) {
      if (!option.is_object()) continue;
      const std::string label = member_text(option, "label");
      if (label.empty()) continue;
      labels.push_back(label);
      texts.push_back(member_text(option, "text"));
    }
  }
  if (choice && labels.size() < 2) return "缺少选项";

  const std::string said = member_text(item, "answer");
  if (said.empty()) return "缺少答案";
  std::string key;
  if (choice) {
    // Returns the label as the options write it, so an answer "（b）" is stored as "B" and can be
    // compared directly further down.
    auto read = read_choice(said, labels, texts);
    if (!read) return "答案 " + single_line_text(cut_utf16(said, 20)) + " 不在选项中";
    key = *read;
  } else {
    auto read = read_word_answer(said);
    if (!read) return "答案不是英文单词";
    key = *read;
  }

  const std::string reason = member_text(item, "reason");
  if (reason.empty()) return "缺少解析";
  // The key is the item's own: a reason that argues for another option makes the item wrong.
  if (choice) {
    // With key B, a reason containing "故选D" rejects the item; a reason that claims no option
    // passes.
    for (const std::string& claimed : claimed_choices(reason, labels))
      if (claimed != key) return "解析选的是 " + claimed + "，与答案 " + key + " 不一致";
  }

  json options = json::array();
  // The loop condition leaves the array empty for grammar items, even if the model sent options.
  for (std::size_t i = 0; i < labels.size() && choice; ++i)
    options.push_back({{"label", labels[i]}, {"text", texts[i]}});
  // The right-hand side is built in full before `item` is replaced, so the stem can still be read
  // from the old value. Other members the model sent are dropped.
  item = {{"type", kind},       {"passage", passage}, {"stem", member_text(item, "stem")},
          {"options", options}, {"answer", key},      {"reason", reason}};
  return "";
}

// What the class did on the question, for the prompt: its error rate and the option most chosen wrongly.
std::string class_line(const Question& q) {
  if (!q.teacher.is_object() || !q.teacher.contains("classStats") || !q.teacher["classStats"].is_object())
    return "（没有本班成绩）";
  const json& stats = q.teacher["classStats"];
  std::ostringstream line;
  if (stats.contains("errorRate") && stats["errorRate"].is_number())
    line << "本班错误率 " << percent(stats["errorRate"].get<double>()) << "。";
  if (stats.contains("choices") && stats["choices"].is_object()) {
    std::string worst;
    // Starts below zero so that the first number is taken; the `most > 0` test later discards a
    // class with no wrong choices. With answer B and choices A 10, B 60, C 25, the line names C
    // with 25%.
    double most = -1;
    for (auto it = stats["choices"].begin(); it != stats["choices"].end(); ++it) {
      // Skips the right answer, which is often the most chosen option and would hide the commonest
      // mistake.
      if (it.key() == trim_ascii(q.answer) || !it.value().is_number()) continue;
      if (it.value().get<double>() > most) most = it.value().get<double>(), worst = it.key();
    }
    if (!worst.empty() && most > 0) line << "错选最多的是 " << worst << "（" << percent(most) << "）。";
  }
  const std::string out = line.str();
  return out.empty() ? "（没有本班成绩）" : out;
}

// The pointer leads into `data.passages` and is valid only as long as `data` lives.
const Passage* passage_for(const ReviewData& data, const Question& q) {
  for (const auto& p : data.passages)
    if (q.passage_id && p.id == *q.passage_id) return &p;
  // The only passage is assumed for a question that names none. A question whose id matches no
  // passage gets nullptr, not a substitute.
  return !q.passage_id && data.passages.size() == 1 ? &data.passages.front() : nullptr;
}

std::size_t practice_count(const Question& q) {
  if (!q.teacher.is_object()) return 0;
  auto it = q.teacher.find("practice");
  return it != q.teacher.end() && it->is_array() ? it->size() : 0;
}

}  // namespace

PracticeCheck check_practice(const json& raw, const std::string& kind, bool needs_passage, int wanted,
                             const std::string& made_at) {
  PracticeCheck out;
  // The iterator is read only after the tests below have shown that `raw` is an object and the
  // member is there.
  auto list = raw.is_object() ? raw.find("items") : raw.end();
  if (!raw.is_object() || list == raw.end() || !list->is_array() || list->empty()) {
    out.failures.push_back(kNotOurs);
    return out;
  }
  // A model that runs on past what was asked is read no further than a few items.
  const std::size_t looked_at = std::min<std::size_t>(list->size(), kMaxPracticeItems * 2);
  for (std::size_t i = 0; i < looked_at; ++i) {
    // Counts accepted items, so refused ones do not use up the wanted number and later items can
    // fill in. A negative `wanted` accepts nothing.
    if (out.items.size() >= static_cast<std::size_t>(std::max(wanted, 0))) break;
    // A copy, because `check_item` rewrites it in place.
    json item = (*list)[i];
    // Numbered by position in the model's answer, from 1, so refused items keep their own number.
    const std::string where = "第 " + std::to_string(i + 1) + " 题";
    std::string why = check_item(item, kind, needs_passage);
    if (!why.empty()) {
      out.failures.push_back(where + why);
      continue;
    }
    // Must follow `check_item`, which replaces the whole object and would drop the time stamp.
    item["madeAt"] = made_at;
    json stored;
    // `where` is handed over here, so the reason is recorded without adding it again.
    if (!read_practice_item(item, where, &stored, &why)) {
      out.failures.push_back(why);
      continue;
    }
    out.items.push_back(std::move(stored));
  }
  return out;
}

void generate_practice(AppContext& app, const ChatClient& client, const AiOptions& options, const http::Request& req,
                       http::Response& res) {
  // Taken first so that the request budget also covers loading the review and preparing the
  // prompt.
  const auto started = SteadyClock::now();
  User user = require_user(app, req);
  const std::int64_t review_id = id_param(req);
  const std::int64_t question_id = id_param(req, 2, kNoQuestion);
  const ReviewData data = load_own_review(app, user, review_id);
  json body = parse_json_body(app, req);
  int wanted = kMaxPracticeAsked;
  // A missing or null count means the largest allowed number. Only whole-number JSON values pass,
  // so 2.0 is refused.
  if (auto count = body.find("count"); count != body.end() && !count->is_null()) {
    if (!count->is_number_integer() || count->get<std::int64_t>() < 2 || count->get<std::int64_t>() > kMaxPracticeAsked)
      throw HttpError(400, "count 只能是 2 或 3");
    wanted = static_cast<int>(count->get<std::int64_t>());
  }
  auto found = std::find_if(data.questions.begin(), data.questions.end(),
                            [&](const Question& q) { return q.id == question_id; });
  if (found == data.questions.end()) throw HttpError(404, kNoQuestion);
  const Question& q = *found;
  // Checked before the model call, so no tokens are spent on items that could not be kept.
  const std::size_t held = practice_count(q);
  if (held >= kMaxPracticeItems)
    throw HttpError(409, "这道题已有 " + std::to_string(kMaxPracticeItems) + " 道巩固练习，请先删除一些再生成");
  // Can go below the minimum a client may ask for: with room for one item and a count of 3, one is
  // requested. The check above guarantees at least one.
  wanted = std::min<int>(wanted, static_cast<int>(kMaxPracticeItems - held));

  std::string error;
  auto provider = resolve_provider(app, default_provider_id(app), &error);
  if (!provider) throw HttpError(503, error);
  auto prompt = load_prompt(app.config.prompts_dir, "practice", &error);
  if (!prompt) throw HttpError(500, error);

  // Points into `data`, which therefore has to stay alive while the prompt is filled.
  const Passage* passage = passage_for(data, q);
  auto values = question_prompt_values(data, q, passage);
  values["kind"] = kind_name(q.type);
  values["count"] = std::to_string(wanted);
  values["class"] = class_line(q);
  std::string skill = q.analysis.is_object() ? q.analysis.value("skill", std::string()) : "";
  values["skill"] = skill.empty() ? "（还没有讲评，请从原题判断考点）" : skill;
  ChatRequest request{prompt->system, fill_template(prompt->user_template, values), 3000, 0.7};

  std::int64_t tokens = 0;
  // The calls are collected rather than stored at once, because the last row may need the result
  // of the checks below.
  std::vector<CallOutcome> calls;
  CallOutcome last = client.call_with_retry(*provider, request, started + options.request_budget,
                                            [&](const CallOutcome& c) { calls.push_back(c); });
  PracticeCheck checked;
  if (last.ok) {
    auto parsed = parse_model_object(last.content);
    if (parsed) {
      // An original with a passage demands one in each variant as well.
      checked = check_practice(*parsed, known_question_kind(q.type) ? q.type : "", passage != nullptr, wanted,
                               format_local_time(app.clock.now_ms()));
    } else {
      checked.failures.push_back(last.content.size() > kMaxModelOutputBytes ? "模型返回的内容过长，已丢弃"
                                                                            : "模型返回的内容不是有效的 JSON");
    }
  }
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const CallOutcome& call = calls[i];
    UsageRow row = usage_row(call, provider->id, app.clock.now_ms());
    row.user_id = user.id;
    row.review_id = review_id;
    if (row.model.empty()) row.model = provider->model;
    row.purpose = "practice";
    // Retrying stops at the first success, so only the final call can carry a content error. It
    // gets one only when no item survived; a partly usable answer is not recorded as failed.
    const bool final_call = i + 1 == calls.size();
    if (!call.ok)
      row.error = call.error;
    else if (final_call && checked.items.empty() && !checked.failures.empty())
      row.error = checked.failures.front();
    // Written before the 502 below is thrown, so failed attempts are accounted for too.
    app.store.insert_usage(row);
    tokens += call.usage.total_tokens;
  }
  if (!last.ok) throw HttpError(502, last.error.empty() ? "AI 生成变式题失败，请稍后再试" : last.error);

  // When nothing passed, the store is left alone and the reply still lists the reasons.
  const auto added = static_cast<std::int64_t>(checked.items.size());
  if (added > 0) {
    auto outcome = app.store.edit_review(
        review_id,
        [&](ReviewData& stored) {
          // Looked up again by id in the stored data, since the question found earlier is a copy
          // that may be outdated or deleted by now.
          auto at = std::find_if(stored.questions.begin(), stored.questions.end(),
                                 [&](const Question& s) { return s.id == question_id; });
          if (at == stored.questions.end()) throw HttpError(404, "题目已被删除，变式题未保存");
          Question changed = *at;
          // Starts from the existing teacher object, so its other members survive and only
          // "practice" is replaced.
          json t = changed.teacher.is_object() ? changed.teacher : json::object();
          json items = t.contains("practice") && t["practice"].is_array() ? t["practice"] : json::array();
          // What the teacher added meanwhile stays; the new items take what room is left.
          for (const json& item : checked.items)
            if (items.size() < kMaxPracticeItems) items.push_back(item);
          t["practice"] = std::move(items);
          changed.teacher = std::move(t);
          ReviewEdit edit;
          edit.updated.push_back(std::move(changed));
          return edit;
        },
        std::nullopt, app.clock.now_ms());
    if (outcome == EditOutcome::NotFound) throw HttpError(404, "题目已被删除，变式题未保存");
  }
  // The review is loaded again so that the reply shows it as it stands after the edit.
  json answer = {{"review", review_json(load_own_review(app, user, review_id))},
                 {"added", added},
                 {"failed", static_cast<std::int64_t>(checked.failures.size())},
                 {"failures", checked.failures},
                 {"tokens", tokens}};
  send_json(res, answer);
}

}  // namespace velmora::ai
