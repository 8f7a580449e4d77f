// Writing commentary for a review's questions and meta for their passages, many calls at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ai/chat_client.h"
#include "ai/provider.h"
#include "clock.h"
#include "store/store.h"

namespace velmora::ai {

/// The most questions one analysis request writes.
inline constexpr int kMaxAnalyzeLimit = 20;

/// Time limits and parallelism of the AI calls.
struct AiOptions {
  std::chrono::milliseconds call_timeout{60000};
  std::chrono::milliseconds request_budget{120000};  // one analysis request, all calls
  int max_parallel = 24;                             // a full request (20 questions and their passages) in one wave
  RetryPolicy retry;

  /// Defaults, overridden by VELMORA_AI_TIMEOUT_MS, VELMORA_AI_BUDGET_MS,
  /// VELMORA_AI_PARALLEL and VELMORA_AI_BACKOFF_MS when they hold positive numbers.
  static AiOptions from_env(const std::map<std::string, std::string>& env);
};

/// The usage row of one call to `provider_id`: its model, tokens and latency, stamped `now_ms`;
/// the caller adds who asked, for which review, why, and the error.
UsageRow usage_row(const CallOutcome& call, const std::string& provider_id, std::int64_t now_ms);

/// Whether the teacher edited the question's commentary since it was last written.
bool teacher_edited(const Question& q);

/// The key a question's commentary argues for, when the paper's key was corrected after it was
/// written (the analysis's `writtenFor`); empty while the commentary matches the key.
std::string stale_key(const Question& q);

/// Sets the paper's key. Commentary already written keeps what it says and is marked with the key
/// it was written for, so that the card can say so and the next analysis rewrites it; the
/// analysis's `answer` follows the key, as everything that shows the answer reads it first.
void correct_key(Question& q, std::string key);

/// The questions a request with `limit` and `refresh` writes, in the order to write them:
/// without refresh, the first `limit` questions without commentary or with commentary written
/// for a key since corrected, in review order; with
/// refresh, the `limit` questions whose commentary is oldest (none counts as oldest),
/// review order breaking ties. `limit` is clamped to 1..kMaxAnalyzeLimit.
std::vector<std::int64_t> pick_questions(const ReviewData& data, std::int64_t limit, bool refresh);

/// What one request achieved.
struct AnalysisRun {
  int analyzed = 0;           // questions whose commentary was written
  int failed = 0;             // questions that stay as they were
  std::int64_t tokens = 0;    // over every call of the request
  std::string first_error;    // the first question's failure, in Chinese
  bool storage_full = false;  // a write was refused by the owner's storage quota
};

/// Who asked, for the usage rows.
struct CallOwner {
  std::optional<std::int64_t> user_id;
  std::optional<std::int64_t> review_id;
};

struct Prompt;

/// How a model's answer stands after checking.
struct Checked {
  std::optional<nlohmann::json> cleaned;   // ready to store
  std::string error;                       // why it cannot be stored (Chinese)
  std::string retry_note;                  // when set: ask once more with this note added
  std::optional<nlohmann::json> fallback;  // stored instead when the second answer needs the note too
};

/// One piece of work of a request: ask the model, check its answer, store it.
struct Job {
  std::string purpose;  // the usage row's purpose: "analyze" or "meta"
  ChatRequest request;
  std::function<Checked(const nlohmann::json& parsed)> check;
  std::function<AnalysisWrite(const nlohmann::json& cleaned)> store;
  bool is_question = false;
};

/// What became of one job: stored, or why not (Chinese; empty when no reason is known).
struct JobOutcome {
  bool written = false;
  std::string failure;
};

class Analyzer {
 public:
  Analyzer(Store& store, const Clock& clock, const ChatClient& client, int max_parallel,
           std::filesystem::path prompts_dir);

  /// Writes commentary for `question_ids` (questions of `data`), each in its own
  /// transaction as soon as it is ready, and meta for the passages those questions belong
  /// to when the passage has none or `refresh_meta` is set. Every provider call becomes a
  /// usage row. Throws std::runtime_error with a Chinese text when a prompt file is missing.
  AnalysisRun run(const ReviewData& data, const std::vector<std::int64_t>& question_ids, bool refresh_meta,
                  const ProviderSettings& provider, const CallOwner& owner, SteadyClock::time_point deadline) const;

  /// One job from its call to its write: the answer is checked and stored; a call that failed on
  /// a bad answer, or an answer the check wants asked again with its note, gets one more call;
  /// when the second call fails after an answer that needed the note, that answer's fallback is
  /// stored. Nothing is asked again once the store turned the result down. Each call is passed to
  /// `record` with the error it ended in ("" for the one whose result was kept).
  JobOutcome answer_job(const Job& job, const ProviderSettings& provider, SteadyClock::time_point deadline,
                        const std::function<void(const CallOutcome& call, const std::string& error)>& record) const;

 private:
  Job question_job(const Prompt& prompt, const ReviewData& data, const Question& question,
                   const Passage* passage) const;
  Job meta_job(const Prompt& prompt, const Passage& passage) const;

  Store& store_;
  const Clock& clock_;
  const ChatClient& client_;
  int max_parallel_;
  std::filesystem::path prompts_dir_;
};

/// A stamp for `analyzedAt` that never repeats or goes back within the process, so that
/// "oldest commentary first" has an answer even for questions written in one millisecond.
std::string next_analysis_stamp(std::int64_t now_ms);

}  // namespace velmora::ai
