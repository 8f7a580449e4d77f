/*
 * Asks a model for commentary on chosen questions and for vocabulary and long sentences of their
 * passages, then stores what passes checking. run loads the prompts, turns the questions and
 * passages into Jobs and lets a pool of threads work through them. Each Job carries its request
 * plus two closures: answer_job sends the request, hands the parsed text to check, and passes the
 * accepted JSON to store. The threads share one result and its mutex, and jobs are built before
 * the first thread starts, so stamps follow the order of the ids. The helpers around correct_key
 * and stale_key mark commentary written for an older key, which pick_questions then selects again.
 */
#include "ai/analyzer.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "ai/analysis_schema.h"
#include "ai/answer_forms.h"
#include "ai/prompts.h"
#include "ai/question_prompt.h"
#include "textfmt.h"

namespace velmora::ai {
namespace {

using nlohmann::json;

// The failure text for a store result of Edited, whether the refused write was a fresh answer or a
// held fallback.
constexpr const char* kTeacherEditKept = "老师已改写这道题的讲评，AI 讲评未覆盖";

// A missing variable, text that does not parse, zero and negative numbers all give nullopt, so the
// caller's default stays in force.
std::optional<std::int64_t> positive_env(const std::map<std::string, std::string>& env, const char* name) {
  auto it = env.find(name);
  if (it == env.end()) return std::nullopt;
  auto value = parse_id(it->second);
  if (!value || *value <= 0) return std::nullopt;
  return value;
}

// Fills the `kind` value of the question prompt. A type not listed here goes through unchanged.
std::string kind_label(const std::string& type) {
  if (type == "cloze") return "完形填空";
  if (type == "reading") return "阅读理解";
  if (type == "seven_five") return "七选五";
  if (type == "grammar") return "语法填空";
  return type.empty() ? "未标明" : type;
}

// The passage a question is read against: its own, or the only one of the review for a
// question that names none.
const Passage* passage_of(const ReviewData& data, const Question& q) {
  // A question that names a passage absent from the review gets nullptr; it does not fall back to
  // the review's only passage.
  if (q.passage_id) {
    for (const auto& p : data.passages)
      if (p.id == *q.passage_id) return &p;
    return nullptr;
  }
  return data.passages.size() == 1 ? &data.passages.front() : nullptr;
}

// Only the two lists count here: a meta that holds nothing but a discourse is still treated as
// missing, so run asks for it again.
bool meta_missing(const json& meta) {
  if (!meta.is_object()) return true;
  auto non_empty = [&](const char* key) {
    auto it = meta.find(key);
    return it != meta.end() && it->is_array() && !it->empty();
  };
  return !non_empty("vocabulary") && !non_empty("longSentences");
}

// Strips spaces and tabs, not line breaks. Once a first kept character exists, find_last_not_of
// must find one too, so the length cannot go wrong.
std::string trimmed(const std::string& s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

constexpr int kOutputAttempts = 2;  // a second try when the model's text is not usable JSON

}  // namespace

AiOptions AiOptions::from_env(const std::map<std::string, std::string>& env) {
  AiOptions options;
  if (auto v = positive_env(env, "VELMORA_AI_TIMEOUT_MS")) options.call_timeout = std::chrono::milliseconds(*v);
  if (auto v = positive_env(env, "VELMORA_AI_BUDGET_MS")) options.request_budget = std::chrono::milliseconds(*v);
  // Capped while still 64-bit, so the narrowing to int cannot change the value: 1000 becomes 64.
  if (auto v = positive_env(env, "VELMORA_AI_PARALLEL"))
    options.max_parallel = static_cast<int>(std::min<std::int64_t>(*v, 64));
  // One variable sets both ends of the backoff: 500 gives a first wait of 500 ms and a ceiling of
  // 4000 ms.
  if (auto v = positive_env(env, "VELMORA_AI_BACKOFF_MS")) {
    options.retry.first_backoff = std::chrono::milliseconds(*v);
    options.retry.max_backoff = std::chrono::milliseconds(*v * 8);
  }
  return options;
}

UsageRow usage_row(const CallOutcome& call, const std::string& provider_id, std::int64_t now_ms) {
  UsageRow row;
  row.provider = provider_id;
  row.model = call.model;
  row.prompt_tokens = call.usage.prompt_tokens;
  row.completion_tokens = call.usage.completion_tokens;
  row.total_tokens = call.usage.total_tokens;
  row.cache_hit_tokens = call.usage.cache_hit_tokens;
  row.reasoning_tokens = call.usage.reasoning_tokens;
  row.latency_ms = call.latency_ms;
  row.created_ms = now_ms;
  return row;
}

// The presence of `editedAt` decides, whatever its type; question_job reads its value only when it
// is a string.
bool teacher_edited(const Question& q) { return q.teacher.is_object() && q.teacher.contains("editedAt"); }

// Both keys are trimmed before comparing, so "B " against "B" is not stale. A missing or
// non-string `writtenFor` means the commentary counts as current.
std::string stale_key(const Question& q) {
  if (!q.analysis.is_object()) return "";
  auto it = q.analysis.find("writtenFor");
  if (it == q.analysis.end() || !it->is_string()) return "";
  std::string written = trimmed(it->get<std::string>());
  return written == trimmed(q.answer) ? "" : written;
}

// Suppose the commentary and the key both say "B". Correcting to "C" sets `writtenFor` to "B" and
// `answer` to "C"; a further correction to "D" leaves `writtenFor` at "B"; going back to "B"
// erases the mark. A key that differs only in outer spaces or tabs skips all this and just
// replaces the text.
void correct_key(Question& q, std::string key) {
  if (trimmed(key) != trimmed(q.answer) && q.analysis.is_object() && !q.analysis.empty()) {
    // The first key the commentary argued for stays through later corrections.
    std::string written;
    if (auto it = q.analysis.find("writtenFor"); it != q.analysis.end() && it->is_string())
      written = it->get<std::string>();
    if (written.empty() && q.analysis.contains("answer") && q.analysis["answer"].is_string())
      written = q.analysis["answer"].get<std::string>();
    // When the commentary names no answer, the outgoing key stands in for it, so this has to run
    // before q.answer is overwritten below.
    if (trimmed(written).empty()) written = q.answer;
    written = trimmed(written);
    if (written.empty() || written == trimmed(key))
      q.analysis.erase("writtenFor");
    else
      q.analysis["writtenFor"] = written;
    if (q.analysis.contains("answer")) q.analysis["answer"] = key;
  }
  q.answer = std::move(key);
}

std::vector<std::int64_t> pick_questions(const ReviewData& data, std::int64_t limit, bool refresh) {
  // A limit of 0 or less still picks one question.
  const auto count = static_cast<std::size_t>(std::clamp<std::int64_t>(limit, 1, kMaxAnalyzeLimit));
  std::vector<const Question*> candidates;
  for (const auto& q : data.questions) {
    // Commentary the teacher rewrote is hers: only an explicit request for that question replaces it.
    if (teacher_edited(q)) continue;
    // Without refresh, candidates stay in the order of data.questions, and the cut to `count`
    // below keeps the first ones.
    if (refresh || q.analyzed_at.empty() || !stale_key(q).empty()) candidates.push_back(&q);
  }
  if (refresh) {
    // Empty stamps sort first; the stamp text orders by time.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Question* a, const Question* b) { return a->analyzed_at < b->analyzed_at; });
  }
  std::vector<std::int64_t> ids;
  for (std::size_t i = 0; i < candidates.size() && i < count; ++i) ids.push_back(candidates[i]->id);
  return ids;
}

// Takes the later of the clock and the last stamp plus one. With a last stamp of 1000, a call at
// 1000 gives 1001, and a call after the clock slipped back to 990 gives 1002. When another thread
// wins the exchange, `previous` is reloaded and the stamp worked out afresh, so two threads cannot
// get the same number.
std::string next_analysis_stamp(std::int64_t now_ms) {
  static std::atomic<std::int64_t> last{0};
  std::int64_t previous = last.load();
  std::int64_t stamp = 0;
  do {
    stamp = std::max(now_ms, previous + 1);
  } while (!last.compare_exchange_weak(previous, stamp));
  char millis[8];
  // Zero padding keeps text order equal to time order within a second: ".007" sorts before ".010".
  std::snprintf(millis, sizeof millis, ".%03d", static_cast<int>(stamp % 1000));
  return format_local_time(stamp) + millis;
}

// The store, clock and client are held by reference and must outlive the analyzer. A parallelism
// below 1 is raised to 1, since with no workers run would leave its jobs undone.
Analyzer::Analyzer(Store& store, const Clock& clock, const ChatClient& client, int max_parallel,
                   std::filesystem::path prompts_dir)
    : store_(store),
      clock_(clock),
      client_(client),
      max_parallel_(std::max(1, max_parallel)),
      prompts_dir_(std::move(prompts_dir)) {}

// The closures run later on other threads, so they hold shared copies of the question's and
// passage's text instead of references to `q` or `passage`. The store closure also captures
// `this`, so the job must not outlive the analyzer.
Job Analyzer::question_job(const Prompt& prompt, const ReviewData& data, const Question& q,
                           const Passage* passage) const {
  auto context = std::make_shared<QuestionContext>();
  context->passage = passage ? passage->content : "";
  context->stem = q.stem;
  context->type = q.type;
  context->key = q.answer;
  option_lists(q, &context->option_labels, &context->option_texts);
  // Only the first blank of a passage explains the options no blank takes.
  if (passage) {
    auto siblings = questions_of(data, passage->id);
    if (!siblings.empty() && siblings.front()->id == q.id) context->unused_labels = unused_options(data, q);
  }
  auto values = question_prompt_values(data, q, passage);
  values["kind"] = kind_label(q.type);

  Job job;
  job.purpose = "analyze";
  job.is_question = true;
  job.request.system = prompt.system;
  job.request.user = fill_template(prompt.user_template, values);
  job.request.max_tokens = 3000;
  // Three outcomes: unusable commentary sets just an error, and answer_job repeats the request
  // unchanged; a contradiction of the key adds a note for the second try and a fallback; otherwise
  // the cleaned commentary is ready to store.
  job.check = [context](const json& parsed) {
    Checked out;
    CheckedAnalysis checked = check_question_analysis(parsed, *context);
    if (!checked.usable) {
      out.error = "模型返回的讲评缺少答案、考点和讲解";
      return out;
    }
    if (checked.contradicts_key) {
      const std::string key = checked.analysis.value("answer", std::string());
      out.retry_note = "注意：你上一次给出的答案是 " + checked.model_answer + "，与试卷答案 " + key +
                       " 不一致。试卷答案是权威的，请按 " + key + " 重新写这道题的讲评，讲清楚为什么是 " + key + "。";
      out.fallback = key_kept_analysis(checked.analysis);
      out.error = std::string(kKeyKeptNote);
      return out;
    }
    out.cleaned = std::move(checked.analysis);
    return out;
  };
  // Stamped in the order chosen, not the order answered, so that the next "oldest first"
  // continues where this request stopped.
  const std::int64_t question_id = q.id;
  const std::string stamp = next_analysis_stamp(clock_.now_ms());
  // A call takes up to a minute; commentary the teacher saves meanwhile must not be overwritten.
  std::string edited_at;
  if (teacher_edited(q) && q.teacher["editedAt"].is_string()) edited_at = q.teacher["editedAt"].get<std::string>();
  // A reading question's span follows the sentence the commentary locates, when the passage
  // holds it word for word.
  std::shared_ptr<const std::string> locate_in;
  if (passage && q.type == "reading") locate_in = std::make_shared<const std::string>(passage->content);
  // The span is set only after the commentary was written, so a refused write leaves the old span
  // alone. `locate_in` is null for types other than reading.
  job.store = [this, question_id, stamp, edited_at, locate_in](const json& cleaned) {
    AnalysisWrite w = store_.set_question_analysis(question_id, cleaned, stamp, edited_at, clock_.now_ms());
    if (w == AnalysisWrite::Written && locate_in && cleaned.contains("reasoning") && cleaned["reasoning"].is_string()) {
      const std::string& c = *locate_in;
      if (auto at = located_quote(c, cleaned["reasoning"].get<std::string>())) {
        // located_quote returns byte offsets, while the stored span counts UTF-16 units, so the
        // text before each end is measured. A quote that follows one Chinese character of three
        // UTF-8 bytes starts at byte 3 but at unit 1.
        auto start = static_cast<std::int64_t>(utf16_length(std::string_view(c).substr(0, at->first)));
        auto end = static_cast<std::int64_t>(utf16_length(std::string_view(c).substr(0, at->second)));
        store_.set_located_span(question_id, start, end, c, clock_.now_ms());
      }
    }
    return w;
  };
  return job;
}

// `is_question` stays false, so run counts this job neither as analyzed nor as failed. A rejected
// meta carries no retry note, and the second attempt sends the same request.
Job Analyzer::meta_job(const Prompt& prompt, const Passage& passage) const {
  auto content = std::make_shared<std::string>(passage.content);
  Job job;
  job.purpose = "meta";
  job.request.system = prompt.system;
  job.request.user = fill_template(prompt.user_template, {{"passage", *content}});
  job.request.max_tokens = 3000;
  job.check = [content](const json& parsed) {
    Checked out;
    json cleaned = clean_passage_meta(parsed, *content);
    if (meta_is_usable(cleaned))
      out.cleaned = std::move(cleaned);
    else
      out.error = "模型返回的词汇与长难句为空或不在原文中";
    return out;
  };
  const std::int64_t passage_id = passage.id;
  job.store = [this, passage_id](const json& cleaned) {
    // The store reports just success or failure here, so a false becomes Gone.
    return store_.set_passage_meta(passage_id, cleaned, clock_.now_ms()) ? AnalysisWrite::Written : AnalysisWrite::Gone;
  };
  return job;
}

JobOutcome Analyzer::answer_job(const Job& job, const ProviderSettings& provider, SteadyClock::time_point deadline,
                                const std::function<void(const CallOutcome&, const std::string&)>& record) const {
  JobOutcome out;
  bool refused = false;  // the store turned the result down; a fallback would be too
  ChatRequest request = job.request;
  // A first answer that only contradicted the key still beats nothing when the second call fails.
  std::optional<json> held_fallback;
  // Each pass may hold several provider calls, because call_with_retry does its own retrying; this
  // loop is about answers that came back but could not be used.
  for (int attempt = 0; attempt < kOutputAttempts && !out.written; ++attempt) {
    const bool last_try = attempt + 1 == kOutputAttempts;
    std::vector<CallOutcome> calls;
    CallOutcome last =
        client_.call_with_retry(provider, request, deadline, [&](const CallOutcome& c) { calls.push_back(c); });
    // Earlier calls of this pass are recorded at once with their own errors. The last one waits,
    // as its error depends on the check below.
    for (std::size_t i = 0; i + 1 < calls.size(); ++i) record(calls[i], calls[i].error);
    if (calls.empty()) {  // no time was left to call at all
      out.failure = last.error;
      break;
    }
    if (!last.ok) {
      record(last, last.error);
      out.failure = last.error;
      // Only a failure marked as bad output earns another pass; other failures end the loop, and a
      // held fallback can still be stored after it.
      if (!last.bad_output) break;
      continue;
    }
    Checked checked;
    // Tested ahead of parse_model_object, which also refuses this size, so that the failure names
    // the length and not invalid JSON.
    if (last.content.size() > kMaxModelOutputBytes) {
      checked.error = "模型返回的内容过长（超过 512 KB），已丢弃";
    } else if (auto parsed = parse_model_object(last.content)) {
      checked = job.check(*parsed);
    } else {
      checked.error = "模型返回的内容不是有效的 JSON";
    }
    // Recorded before the store is tried, so the tokens are counted even when the write is refused
    // or throws.
    record(last, checked.cleaned ? "" : checked.error);
    std::optional<json> to_store = std::move(checked.cleaned);
    if (!to_store && !checked.retry_note.empty()) {
      if (!last_try) {
        // The note is added to the job's original text. The failure and fallback are kept in case
        // the second call brings nothing usable.
        request.user = job.request.user + "\n\n" + checked.retry_note;
        out.failure = checked.error;
        held_fallback = std::move(checked.fallback);
        continue;
      }
      // The second answer needed the note as well, so its own fallback is stored, not the one held
      // from the first.
      to_store = std::move(checked.fallback);
    }
    if (!to_store) {
      out.failure = checked.error;
      continue;
    }
    const AnalysisWrite written = job.store(*to_store);
    out.written = written == AnalysisWrite::Written;
    if (!out.written) {
      out.failure = written == AnalysisWrite::Edited ? kTeacherEditKept : "题目已被删除或替换，讲评未保存";
      refused = true;
      break;
    }
  }
  // Reached, for example, when the first answer contradicted the key and the second call failed or
  // found no time left. `failure` may keep its text although this write succeeds; run ignores it
  // once `written` is true.
  if (!out.written && !refused && held_fallback) {
    const AnalysisWrite written = job.store(*held_fallback);
    out.written = written == AnalysisWrite::Written;
    if (written == AnalysisWrite::Edited) out.failure = kTeacherEditKept;
  }
  return out;
}

AnalysisRun Analyzer::run(const ReviewData& data, const std::vector<std::int64_t>& question_ids, bool refresh_meta,
                          const ProviderSettings& provider, const CallOwner& owner,
                          SteadyClock::time_point deadline) const {
  std::string prompt_error;
  std::map<std::string, Prompt> question_prompts;
  // Prompts load before any call is made, so a missing file throws before tokens are spent.
  // Questions that share a prompt name load it once, and ids not found in `data` are skipped here
  // and again below.
  for (std::int64_t id : question_ids) {
    auto found =
        std::find_if(data.questions.begin(), data.questions.end(), [&](const Question& q) { return q.id == id; });
    if (found == data.questions.end()) continue;
    const std::string name = prompt_name_for(found->type);
    if (question_prompts.contains(name)) continue;
    auto prompt = load_prompt(prompts_dir_, name, &prompt_error);
    if (!prompt) throw std::runtime_error(prompt_error);
    question_prompts.emplace(name, std::move(*prompt));
  }
  auto meta_prompt = load_prompt(prompts_dir_, "passage_meta", &prompt_error);
  if (!meta_prompt) throw std::runtime_error(prompt_error);

  std::vector<Job> jobs;
  std::vector<const Passage*> passages_to_describe;
  for (std::int64_t id : question_ids) {
    auto found =
        std::find_if(data.questions.begin(), data.questions.end(), [&](const Question& q) { return q.id == id; });
    if (found == data.questions.end()) continue;
    const Passage* passage = passage_of(data, *found);
    jobs.push_back(question_job(question_prompts.at(prompt_name_for(found->type)), data, *found, passage));
    // Passages are compared by address, so five questions on one passage lead to a single meta
    // job.
    if (passage && (refresh_meta || meta_missing(passage->meta)) &&
        std::find(passages_to_describe.begin(), passages_to_describe.end(), passage) == passages_to_describe.end())
      passages_to_describe.push_back(passage);
  }
  // Meta jobs go behind the questions, so workers take up the questions first.
  for (const Passage* passage : passages_to_describe) jobs.push_back(meta_job(*meta_prompt, *passage));

  AnalysisRun result;
  std::mutex result_mutex;
  // Called from the worker threads. The usage row is inserted outside the lock; the mutex guards
  // just the shared token total.
  auto record = [&](const Job& job, const CallOutcome& call, const std::string& error) {
    UsageRow row = usage_row(call, provider.id, clock_.now_ms());
    row.user_id = owner.user_id;
    row.review_id = owner.review_id;
    if (row.model.empty()) row.model = provider.model;
    row.purpose = job.purpose;
    row.error = error;
    store_.insert_usage(row);
    std::lock_guard lock(result_mutex);
    result.tokens += call.usage.total_tokens;
  };

  // The reason reported is the first failed question's in review order, not whichever failed first.
  std::vector<std::string> failures(jobs.size());
  auto work = [&](const Job& job, std::size_t index) {
    JobOutcome outcome = answer_job(
        job, provider, deadline, [&](const CallOutcome& call, const std::string& error) { record(job, call, error); });
    // The outcome of a meta job is dropped here, though its calls have already added to the token
    // total.
    if (!job.is_question) return;
    std::lock_guard lock(result_mutex);
    if (outcome.written) {
      ++result.analyzed;
    } else {
      ++result.failed;
      // An empty slot means "did not fail" to the scan at the end, so a failure without a reason
      // gets a general text.
      failures[index] = outcome.failure.empty() ? "AI 讲评失败，请稍后再试" : outcome.failure;
    }
  };

  std::atomic<std::size_t> next{0};
  const std::size_t workers = std::min<std::size_t>(static_cast<std::size_t>(max_parallel_), jobs.size());
  {
    // The inner scope matters: leaving it destroys the jthreads, which joins them, so `result` and
    // `failures` can be read afterwards without the lock.
    std::vector<std::jthread> pool;
    for (std::size_t i = 0; i < workers; ++i)
      pool.emplace_back([&] {
        // The atomic counter gives each index to one worker, and a worker that finishes early
        // takes the next job.
        for (std::size_t j = next++; j < jobs.size(); j = next++) {
          // Caught per job, inside the loop: an exception leaving the thread function would end
          // the process, while here the worker moves on to its next job.
          try {
            work(jobs[j], j);
          } catch (const QuotaExceeded& e) {
            // The call was made, but its commentary would take the teacher past her quota.
            std::lock_guard lock(result_mutex);
            // Set for meta jobs too, although they do not add to `failed`.
            result.storage_full = true;
            if (jobs[j].is_question) {
              ++result.failed;
              failures[j] = e.what();
            }
          } catch (const std::exception&) {
            // A store failure loses this one question, never the whole request.
            std::lock_guard lock(result_mutex);
            if (jobs[j].is_question) {
              ++result.failed;
              failures[j] = "保存讲评时出错，请稍后再试";
            }
          }
        }
      });
  }
  for (const std::string& failure : failures) {
    if (failure.empty()) continue;
    result.first_error = failure;
    break;
  }
  return result;
}

}  // namespace velmora::ai
