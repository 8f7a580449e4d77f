// The service's storage seam. Route handlers and the AI module see only this interface, so a
// PostgreSQL backend can stand beside the SQLite one. Every method is safe to call from many
// server threads at once; each write is one transaction unless it says otherwise.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmora {

using json = nlohmann::json;

struct User {
  std::int64_t id = 0;
  std::string email;          // lower-cased
  std::string username;       // may be empty
  std::string role;           // "admin" or "teacher"
  std::string password_hash;  // Argon2id string, empty when no password is set
  std::int64_t created_ms = 0;
  bool is_admin() const { return role == "admin"; }
  bool has_password() const { return !password_hash.empty(); }
};

/// A one-time secret sent by mail: a sign-in code or a reset link. Only its hash is kept.
struct MailSecret {
  std::int64_t id = 0;
  std::string email;
  std::string secret_hash;
  std::int64_t created_ms = 0;
  std::int64_t expires_ms = 0;
  int failed_attempts = 0;
  bool used = false;
};

// NOLINTNEXTLINE(bugprone-exception-escape): its implicit moves are noexcept; clang-tidy cannot see through json's
struct Passage {
  std::int64_t id = 0;
  std::int64_t review_id = 0;
  int position = 0;  // tab order, from 0
  std::string label;
  std::string content;
  json meta;  // PassageMeta object, or null
  bool operator==(const Passage&) const = default;
};

struct Question {
  std::int64_t id = 0;
  std::int64_t review_id = 0;
  std::optional<std::int64_t> passage_id;
  int position = 0;  // list order, from 0
  std::string type;
  std::string number_label;
  double ordinal = 0;
  std::string stem;
  json options = json::array();  // [{label, text}]
  std::string answer;
  std::string analyzed_at;  // "YYYY-MM-DD HH:MM:SS", empty until analysed
  std::optional<std::int64_t> source_start;
  std::optional<std::int64_t> source_end;
  json analysis;  // QuestionAnalysis object, or null
  /// What the teacher added before class: `note`, `classStats`, `editedAt` (an object), or null.
  json teacher;
  bool operator==(const Question&) const = default;
};

// NOLINTNEXTLINE(bugprone-exception-escape): its implicit moves are noexcept; clang-tidy cannot see through json's
struct Review {
  std::int64_t id = 0;
  std::int64_t owner_id = 0;
  std::string kind;  // "review" or "single"
  std::string title;
  std::string summary;
  json vocab;           // review-wide list, or null
  json long_sentences;  // review-wide list, or null
  std::int64_t created_ms = 0;
  std::int64_t updated_ms = 0;
  /// Grows with every change of the review or its parts; a document built at one version stays
  /// right until the next.
  std::int64_t version = 0;
  /// Random, fixed at creation: tells this review from any earlier one filed under the same id.
  std::int64_t incarnation = 0;
};

struct ReviewStamp {
  std::int64_t owner_id = 0;
  std::int64_t version = 0;
  std::int64_t incarnation = 0;
  bool operator==(const ReviewStamp&) const = default;
};

/// What an answer kept in memory is checked against on every request, read in one go.
struct SessionStamp {
  std::int64_t user_id = 0;
  std::optional<ReviewStamp> review;  // of the review asked for, when it exists
  std::int64_t list_version = 0;      // the user's review list version, when no review is asked for
};

/// A review with its parts, in their order.
// NOLINTNEXTLINE(bugprone-exception-escape): its implicit moves are noexcept; clang-tidy cannot see through json's
struct ReviewData {
  Review review;
  std::vector<Passage> passages;
  std::vector<Question> questions;
};

/// A review's rows as read, each JSON column still its stored text (nullopt for NULL) and the
/// row's json member of it left null: a document built from them parses and writes again only
/// the rows that changed since its last build, and an edit parses only the rows it reads.
// NOLINTNEXTLINE(bugprone-exception-escape): its implicit moves are noexcept; clang-tidy cannot see through json's
struct StoredPassage {
  Passage row;
  std::optional<std::string> meta;
  bool operator==(const StoredPassage&) const = default;
};
struct StoredQuestion {
  Question row;
  std::optional<std::string> options, analysis, teacher;
  bool operator==(const StoredQuestion&) const = default;
};
// NOLINTNEXTLINE(bugprone-exception-escape): its implicit moves are noexcept; clang-tidy cannot see through json's
struct StoredReview {
  Review review;
  std::optional<std::string> vocab, long_sentences;
  std::vector<StoredPassage> passages;
  std::vector<StoredQuestion> questions;
};

/// The rows parsed, as load_review answers them.
Passage parse_stored(StoredPassage p);
Question parse_stored(StoredQuestion q);
/// With `only_question`, of the questions only that one (none when it is not the review's), and
/// the passages without their meta.
ReviewData parse_stored(StoredReview r, std::optional<std::int64_t> only_question = std::nullopt);

/// One row of the review list.
struct ReviewSummary {
  std::int64_t id = 0;
  std::string kind;
  std::string title;
  std::int64_t updated_ms = 0;
  int passage_count = 0;
  int question_count = 0;
};

/// Where a page of the review list goes on: after the row with this update time and id.
struct ListCursor {
  std::int64_t updated_ms = 0;
  std::int64_t id = 0;
};

/// What a new review is built from (import, and later the paper split). Passages and questions
/// get fresh ids; `passage_index` of a question names a passage of `passages` by position.
// NOLINTNEXTLINE(bugprone-exception-escape): its implicit moves are noexcept; clang-tidy cannot see through json's
struct NewPassage {
  std::string label;
  std::string content;
  json meta;
};
struct NewQuestion {
  std::optional<std::size_t> passage_index;
  std::string type;
  std::string number_label;
  double ordinal = 0;
  std::string stem;
  json options = json::array();
  std::string answer;
  std::string analyzed_at;
  std::optional<std::int64_t> source_start;
  std::optional<std::int64_t> source_end;
  json analysis;
  json teacher;
};
struct NewReview {
  std::string kind = "review";
  std::string title;
  std::string summary;
  json vocab;
  json long_sentences;
  std::vector<NewPassage> passages;
  std::vector<NewQuestion> questions;
};

/// A teacher's edit of one review, written in one transaction: questions rewritten whole (every
/// column but the review), questions added and removed, passage texts replaced.
struct ReviewEdit {
  std::vector<Question> updated;
  std::vector<Question> added;  // their ids are ignored; `position` places them
  std::vector<std::int64_t> removed;
  std::vector<std::pair<std::int64_t, std::string>> passage_texts;  // passage id → content
};

/// Makes a teacher's edit from the review as it is stored once the edit's transaction holds the
/// review, so that edits sent at the same moment each start from what the other wrote. It may
/// throw to refuse; nothing is written then. A store may call it more than once (first from a
/// copy it read beforehand); what the last call made is written, and only while the review
/// still is as that call was shown it.
/// Made with `only_question`, it reads that question and the passages' ids and texts alone, and is
/// shown the review with no other question and no passage meta (a long review is then not parsed
/// whole for a note).
class EditPlan {
 public:
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, EditPlan> &&
                                              std::is_invocable_r_v<ReviewEdit, F&, ReviewData&>>>
  // NOLINTNEXTLINE(google-explicit-constructor): any plan callable is one
  EditPlan(F make, std::optional<std::int64_t> only_question = std::nullopt)
      : make_(std::move(make)), only_question_(only_question) {}
  ReviewEdit operator()(ReviewData& stored) const { return make_(stored); }
  const std::optional<std::int64_t>& only_question() const { return only_question_; }

 private:
  std::function<ReviewEdit(ReviewData& stored)> make_;
  std::optional<std::int64_t> only_question_;
};

enum class EditOutcome { Done, NotFound, Conflict };

/// Whether commentary from an AI call was kept. `Edited`: the teacher saved her own commentary
/// after the call started, and hers stays.
enum class AnalysisWrite { Written, Gone, Edited };

/// One AI call, as the usage figures count it.
struct UsageRow {
  std::optional<std::int64_t> user_id;
  std::optional<std::int64_t> review_id;
  std::string provider;
  std::string model;
  std::string purpose;  // e.g. "analyze", "split", "test"
  std::int64_t prompt_tokens = 0;
  std::int64_t completion_tokens = 0;
  std::int64_t total_tokens = 0;
  std::int64_t cache_hit_tokens = 0;  // of prompt_tokens, answered from the provider's cache
  std::int64_t reasoning_tokens = 0;  // of completion_tokens, spent on reasoning
  std::int64_t latency_ms = 0;
  std::string error;  // empty for a successful call
  std::int64_t created_ms = 0;
};

struct DailyTotal {
  std::string day;
  std::int64_t total = 0;
};
struct ModelTotal {
  std::string provider, model;
  std::int64_t total = 0;
};
struct PurposeTotal {
  std::string purpose;
  std::int64_t total = 0;
};
struct UserTotal {
  std::int64_t user_id = 0;
  std::string username, email;
  std::int64_t total = 0;
};
struct UsageError {
  std::int64_t created_ms = 0;
  std::string provider, model, error;
};

/// What one account's reviews take.
struct StorageUse {
  std::int64_t user_id = 0;
  std::string username, email;
  std::int64_t reviews = 0;
  std::int64_t bytes = 0;
};

/// The setting that caps what the reviews of one account may take, in MB, and its default. The
/// bytes counted are those of the stored text: titles, passages, questions and their commentary.
inline constexpr const char* kTeacherQuotaSetting = "storage.teacherQuotaMB";
inline constexpr std::int64_t kDefaultTeacherQuotaMB = 500;

/// The quota in MB that a stored value of the setting (JSON text; none when unset) names.
inline std::int64_t teacher_quota_mb(const std::optional<std::string>& stored) {
  if (!stored) return kDefaultTeacherQuotaMB;
  json v = json::parse(*stored, nullptr, false);
  return v.is_number_integer() && v.get<std::int64_t>() > 0 ? v.get<std::int64_t>() : kDefaultTeacherQuotaMB;
}

/// Thrown by a write that grew a review while its owner's reviews take more than the quota; the
/// write's transaction is rolled back, so nothing of it is kept. `what()` is the teacher's message.
class QuotaExceeded : public std::runtime_error {
 public:
  explicit QuotaExceeded(std::int64_t quota_mb)
      : std::runtime_error("存储空间已达上限（每位教师 " + std::to_string(quota_mb) + " MB），请删除不用的讲评后重试"),
        quota_mb(quota_mb) {}
  std::int64_t quota_mb;
};

/// What a live share link opens: the review, and whether the colleague's copy carries the class's
/// results and the teacher's notes (left out unless the link was made with them).
struct SharedReview {
  std::int64_t review_id = 0;
  bool with_class = false;
};

/// One use taken from a budget, or refused: `until_ms` is when the budget's window closes.
struct BudgetUse {
  bool taken = false;
  std::int64_t until_ms = 0;
};

struct Overview {
  std::int64_t users = 0, reviews = 0, questions = 0, analyzed = 0;
  std::int64_t tokens_today = 0, tokens_last7d = 0, tokens_total = 0;
};

class Store {
 public:
  virtual ~Store() = default;

  // Users.
  virtual std::optional<User> user_by_id(std::int64_t id) = 0;
  virtual std::optional<User> user_by_email(const std::string& email) = 0;
  /// Case-insensitive for ASCII letters.
  virtual std::optional<User> user_by_username(const std::string& username) = 0;
  /// Creates the account unless it exists; `created` tells which. Atomic against races.
  virtual User create_or_get_user(const std::string& email, const std::string& role, std::int64_t now_ms,
                                  bool* created) = 0;
  /// False when another account already holds the name.
  virtual bool set_username(std::int64_t user_id, const std::string& username) = 0;
  virtual void set_password_hash(std::int64_t user_id, const std::string& hash) = 0;
  /// False when no account has the address.
  virtual bool set_role(const std::string& email, const std::string& role) = 0;

  // Session tokens (hashes only).
  virtual void insert_token(std::int64_t user_id, const std::string& token_hash, std::int64_t now_ms,
                            std::int64_t expires_ms) = 0;
  /// The user of an unexpired, unrevoked token.
  virtual std::optional<User> user_by_token(const std::string& token_hash, std::int64_t now_ms) = 0;
  virtual void revoke_token(const std::string& token_hash) = 0;
  virtual void revoke_user_tokens(std::int64_t user_id) = 0;
  /// Revokes every session of the user but the one whose hash is `keep_hash`.
  virtual void revoke_other_tokens(std::int64_t user_id, const std::string& keep_hash) = 0;
  /// The user of a live token with the stamp of review `review_id` and the user's list version,
  /// in one read made at once on the caller's thread, or nullopt: the token is not live, or the
  /// read would wait (a lock, a free connection, the network). The caller then takes the ordinary
  /// path; the default backend always does.
  virtual std::optional<SessionStamp> session_stamp_now(const std::string& /*token_hash*/, std::int64_t /*now_ms*/,
                                                        std::int64_t /*review_id*/) {
    return std::nullopt;
  }
  /// The same read where waiting is allowed, nullopt only when the token is not live: one
  /// statement in the backends, which saves a trip over the network per read on PostgreSQL.
  virtual std::optional<SessionStamp> session_stamp(const std::string& token_hash, std::int64_t now_ms,
                                                    std::int64_t review_id) {
    auto user = user_by_token(token_hash, now_ms);
    if (!user) return std::nullopt;
    SessionStamp out;
    out.user_id = user->id;
    if (review_id > 0) out.review = review_stamp(review_id);
    out.list_version = review_list_version(user->id);
    return out;
  }

  // One-time mail secrets; `kind` is "login" or "reset".
  /// Newest secret of that kind for the address, used or not.
  virtual std::optional<MailSecret> latest_mail_secret(const std::string& kind, const std::string& email) = 0;
  /// Stores a new secret and voids every earlier unused one of that kind for the address;
  /// answers its id. Stores nothing and answers nullopt when the newest secret of that kind for
  /// the address was made less than `min_gap_ms` before this one: checked in the same
  /// transaction, so two requests (or two service instances) cannot both pass the gap.
  virtual std::optional<std::int64_t> insert_mail_secret(const std::string& kind, const MailSecret& secret,
                                                         std::int64_t min_gap_ms) = 0;
  /// Forgets a secret whose mail could not be sent, so that the address may ask again at once.
  virtual void delete_mail_secret(std::int64_t secret_id) = 0;
  /// Counts one try of an unused, unexpired secret that has had fewer than `max_tries`, in one
  /// statement; answers the new count, or nullopt when no try is left (nothing is counted then).
  virtual std::optional<int> reserve_code_attempt(std::int64_t secret_id, int max_tries, std::int64_t now_ms) = 0;
  /// Marks it used; false when it already was (a concurrent second use).
  virtual bool consume_mail_secret(std::int64_t secret_id) = 0;

  // Reviews. Every write that makes a review larger may throw QuotaExceeded.
  virtual std::int64_t create_review(std::int64_t owner_id, const NewReview& review, std::int64_t now_ms) = 0;
  /// Owner, version and incarnation of a review, read cheaply; nullopt when there is no such review.
  /// Every write to a review, its passages or questions must raise the version.
  virtual std::optional<ReviewStamp> review_stamp(std::int64_t review_id) = 0;
  std::optional<ReviewData> load_review(std::int64_t id) {
    auto rows = load_review_rows(id);
    if (!rows) return std::nullopt;
    return parse_stored(std::move(*rows));
  }
  /// The review's rows unparsed, read in one transaction.
  virtual std::optional<StoredReview> load_review_rows(std::int64_t id) = 0;
  /// Newest update first; ties by id, newest first.
  /// With `list_version`, also the owner's list version, read in the same transaction.
  virtual std::vector<ReviewSummary> list_reviews(std::int64_t owner_id, std::int64_t* list_version = nullptr) = 0;
  /// At most `limit` rows of that list, in its order, from the row after `after` (the top
  /// without): found in the owner's index, so the cost of a page does not grow with the list.
  virtual std::vector<ReviewSummary> list_reviews_page(std::int64_t owner_id, int limit,
                                                       std::optional<ListCursor> after) = 0;
  /// Raised by every change to one of the owner's reviews that the list shows (a review added,
  /// removed, renamed or touched, its passages or questions added or removed); 0 for none yet.
  virtual std::int64_t review_list_version(std::int64_t owner_id) = 0;
  virtual bool set_review_title(std::int64_t id, const std::string& title, std::int64_t now_ms) = 0;
  virtual bool delete_review(std::int64_t id) = 0;
  /// Deletes the review only while it has no passage, no question and no summary and is still
  /// titled `title`, checked in the same statement; true when it was deleted.
  virtual bool delete_empty_review(std::int64_t id, const std::string& title) = 0;
  /// Replaces all passages and questions of a review in one transaction.
  virtual bool replace_review_content(std::int64_t id, const NewReview& content, std::int64_t now_ms) = 0;
  /// Puts a review file over review `id` in one transaction: its title, summary, vocabulary, long
  /// sentences, passages and questions (not its kind), when the review still has
  /// `expected_version`. `*version` gets the version after the write, or on Conflict the one the
  /// review has. NotFound when it is gone.
  virtual EditOutcome overwrite_review(std::int64_t id, const NewReview& file, std::int64_t expected_version,
                                       std::int64_t now_ms, std::int64_t* version) = 0;
  /// Writes the edit `plan` makes of the review when it still has `expected_version` (any version
  /// when absent); a part that is not the review's own answers NotFound and nothing is written.
  /// Done leaves the review at the version the plan was shown plus one.
  virtual EditOutcome edit_review(std::int64_t review_id, const EditPlan& plan,
                                  std::optional<std::int64_t> expected_version, std::int64_t now_ms) = 0;
  /// The same for an edit made beforehand.
  EditOutcome apply_edit(std::int64_t review_id, const ReviewEdit& edit, std::optional<std::int64_t> expected_version,
                         std::int64_t now_ms) {
    return edit_review(
        review_id, [&edit](ReviewData&) { return edit; }, expected_version, now_ms);
  }
  /// Writes one question's commentary and analysis time in its own transaction, so that
  /// overlapping analyses of one review each land. False when the question is gone.
  /// Writes only while the question's edit mark is still `edited_at_seen` (empty: none), the
  /// mark read when the call was chosen.
  virtual AnalysisWrite set_question_analysis(std::int64_t question_id, const json& analysis,
                                              const std::string& analyzed_at, const std::string& edited_at_seen,
                                              std::int64_t now_ms) = 0;
  /// Moves a question's span to the sentence its commentary located, [start, end) in UTF-16
  /// units, unless the teacher set the span herself (`spanByHand`) or its passage no longer
  /// reads `passage_seen` (offsets counted in other text mark nothing). True when moved.
  virtual bool set_located_span(std::int64_t question_id, std::int64_t start, std::int64_t end,
                                const std::string& passage_seen, std::int64_t now_ms) = 0;
  virtual bool set_passage_meta(std::int64_t passage_id, const json& meta, std::int64_t now_ms) = 0;
  /// Review-wide vocabulary and long sentences (null leaves a member as it is).
  virtual bool set_review_extras(std::int64_t review_id, const json& vocab, const json& long_sentences,
                                 std::int64_t now_ms) = 0;

  // Share links. The token is kept encrypted so the same link can be handed out again; the
  // lookup goes by its hash. A review has at most one live link without the class's results and
  // one with them: a link keeps what it was made to carry.
  /// The newest live link of the review, of either kind.
  virtual std::optional<std::string> share_token_of(std::int64_t review_id) = 0;
  /// Adds a link without the class's results; fails when the review has a live one already
  /// (routes use share_link_token).
  virtual void insert_share(std::int64_t review_id, const std::string& token, const std::string& token_hash,
                            std::int64_t now_ms) = 0;
  virtual std::optional<SharedReview> review_by_share(const std::string& token_hash) = 0;
  virtual void revoke_shares(std::int64_t review_id) = 0;
  /// The review's live share token of that kind (`with_class`); when it has none, `fresh` becomes
  /// it (kept with `fresh_hash`). Checked and written in one transaction, so two requests on any
  /// instances hand out one link. Nullopt when the review is gone.
  virtual std::optional<std::string> share_link_token(std::int64_t review_id, bool with_class, const std::string& fresh,
                                                      const std::string& fresh_hash, std::int64_t now_ms) = 0;

  // Password checks per key (an account, or a name nobody holds), counted in the database so the
  // pause after too many wrong passwords holds across instances.
  /// Counts one check of `key` in the window of `window_ms` that its first counted check opened
  /// (a window that has passed starts anew); false, counting nothing, when `max_checks` were
  /// counted already. One statement, so parallel checks cannot all pass one count.
  virtual bool reserve_password_check(const std::string& key, int max_checks, std::int64_t window_ms,
                                      std::int64_t now_ms) = 0;
  /// Forgets the key's checks (after a right password).
  virtual void clear_password_checks(const std::string& key) = 0;

  // Budgets of sign-in work per key (a client address, an account), in fixed windows, counted in
  // the database so that every instance spends from one budget.
  /// Takes one use of `key` from the window open now, opening one of `window_ms` when none is;
  /// refuses, taking nothing, when `max_uses` were taken in it. One statement, so parallel
  /// requests cannot all pass one count.
  virtual BudgetUse take_budget(const std::string& key, int max_uses, std::int64_t window_ms, std::int64_t now_ms) = 0;
  /// Gives back one use taken from the window open now (work that turned out not to count).
  virtual void give_back_budget(const std::string& key, std::int64_t now_ms) = 0;

  // Settings and secrets.
  virtual json settings() = 0;  // object of key → JSON value
  /// Upserts every member; a null value removes the key. One transaction.
  virtual void put_settings(const json& members) = 0;
  /// Stored encrypted at rest; answers the clear text for use.
  virtual void put_secret(const std::string& name, const std::string& value) = 0;
  virtual std::optional<std::string> secret(const std::string& name) = 0;

  // Usage figures.
  virtual void insert_usage(const UsageRow& row) = 0;
  virtual Overview overview(std::int64_t today_start_ms, std::int64_t week_start_ms) = 0;
  /// Every call made at or after `since_ms`, newest first.
  virtual std::vector<UsageRow> usage_since(std::int64_t since_ms) = 0;
  /// Accounts that hold reviews, the most stored first, at most `limit` of them.
  virtual std::vector<StorageUse> storage_use(int limit) = 0;
};

}  // namespace velmora
