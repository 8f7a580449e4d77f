// The store's structs as their tables' rows, one mapping for both backends. A row is read through
// either layer's row (sql::Row, pg::Row: integer, real, text, null, boolean, opt_int by column);
// values are handed in their columns' order to `put`, which binds them (SQLite) or lists them
// (PostgreSQL). The column lists name the columns each reader reads, in its order; the SQL around
// them stays with each backend, where placeholders, types and upserts differ.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "store/store.h"

namespace velmora::rows {

inline constexpr const char* kUserColumns = "id, email, username, role, password_hash, created_ms";
inline constexpr const char* kMailSecretColumns = "id, email, secret_hash, created_ms, expires_ms, failed, used";
inline constexpr const char* kReviewColumns =
    "id, owner_id, kind, title, summary, vocab, long_sentences, created_ms, updated_ms, version, incarnation";
inline constexpr const char* kPassageColumns = "id, position, label, content, meta";
inline constexpr const char* kQuestionColumns =
    "id, passage_id, position, type, number_label, ordinal, stem, options, answer, analyzed_at, source_start, "
    "source_end, analysis, teacher";
inline constexpr const char* kSummaryColumns = "id, kind, title, updated_ms, passage_count, question_count";
inline constexpr const char* kUsageColumns =
    "user_id, review_id, provider, model, purpose, prompt_tokens, completion_tokens, total_tokens, latency_ms, error, "
    "created_ms, cache_hit_tokens, reasoning_tokens";

/// "SELECT `columns` `rest`": a read of the columns a reader below reads.
inline std::string select(const char* columns, const char* rest) {
  return std::string("SELECT ") + columns + " " + rest;
}

/// NULL for a null JSON value, so that "absent" survives a round trip.
inline std::optional<std::string> json_text(const json& v) {
  if (v.is_null()) return std::nullopt;
  return v.dump();
}

template <class Row>
json json_at(const Row& r, int col) {
  if (r.null(col)) return nullptr;
  return json::parse(r.text(col), nullptr, false);
}

template <class Row>
User user(const Row& r) {
  User u;
  u.id = r.integer(0);
  u.email = r.text(1);
  u.username = r.text(2);
  u.role = r.text(3);
  u.password_hash = r.text(4);
  u.created_ms = r.integer(5);
  return u;
}

template <class Row>
MailSecret mail_secret(const Row& r) {
  MailSecret m;
  m.id = r.integer(0);
  m.email = r.text(1);
  m.secret_hash = r.text(2);
  m.created_ms = r.integer(3);
  m.expires_ms = r.integer(4);
  m.failed_attempts = static_cast<int>(r.integer(5));
  m.used = r.boolean(6);
  return m;
}

/// key, value: one member of the settings object.
template <class Row>
void add_setting(json& settings, const Row& r) {
  settings[r.text(0)] = json::parse(r.text(1), nullptr, false);
}

/// t.user_id, r.owner_id, r.version, r.incarnation, the list version: a token joined to the
/// review asked for, which may be missing.
template <class Row>
SessionStamp session_stamp(const Row& r) {
  SessionStamp out;
  out.user_id = r.integer(0);
  if (!r.null(1)) out.review = ReviewStamp{r.integer(1), r.integer(2), r.integer(3)};
  out.list_version = r.integer(4);
  return out;
}

template <class Row>
Review review(const Row& r) {
  Review v;
  v.id = r.integer(0);
  v.owner_id = r.integer(1);
  v.kind = r.text(2);
  v.title = r.text(3);
  v.summary = r.text(4);
  v.vocab = json_at(r, 5);
  v.long_sentences = json_at(r, 6);
  v.created_ms = r.integer(7);
  v.updated_ms = r.integer(8);
  v.version = r.integer(9);
  v.incarnation = r.integer(10);
  return v;
}

template <class Row>
Passage passage(const Row& r, std::int64_t review_id) {
  Passage p;
  p.id = r.integer(0);
  p.review_id = review_id;
  p.position = static_cast<int>(r.integer(1));
  p.label = r.text(2);
  p.content = r.text(3);
  p.meta = json_at(r, 4);
  return p;
}

template <class Row>
Question question(const Row& r, std::int64_t review_id) {
  Question q;
  q.id = r.integer(0);
  q.review_id = review_id;
  q.passage_id = r.opt_int(1);
  q.position = static_cast<int>(r.integer(2));
  q.type = r.text(3);
  q.number_label = r.text(4);
  q.ordinal = r.real(5);
  q.stem = r.text(6);
  q.options = json_at(r, 7);
  if (!q.options.is_array()) q.options = json::array();
  q.answer = r.text(8);
  q.analyzed_at = r.text(9);
  q.source_start = r.opt_int(10);
  q.source_end = r.opt_int(11);
  q.analysis = json_at(r, 12);
  q.teacher = json_at(r, 13);
  return q;
}

template <class Row>
ReviewSummary summary(const Row& r) {
  ReviewSummary s;
  s.id = r.integer(0);
  s.kind = r.text(1);
  s.title = r.text(2);
  s.updated_ms = r.integer(3);
  s.passage_count = static_cast<int>(r.integer(4));
  s.question_count = static_cast<int>(r.integer(5));
  return s;
}

template <class Row>
UsageRow usage(const Row& r) {
  UsageRow u;
  u.user_id = r.opt_int(0);
  u.review_id = r.opt_int(1);
  u.provider = r.text(2);
  u.model = r.text(3);
  u.purpose = r.text(4);
  u.prompt_tokens = r.integer(5);
  u.completion_tokens = r.integer(6);
  u.total_tokens = r.integer(7);
  u.latency_ms = r.integer(8);
  u.error = r.text(9);
  u.created_ms = r.integer(10);
  u.cache_hit_tokens = r.integer(11);
  u.reasoning_tokens = r.integer(12);
  return u;
}

/// u.id, u.username, u.email, the review count, the bytes.
template <class Row>
StorageUse storage_use(const Row& r) {
  return {r.integer(0), r.text(1), r.text(2), r.integer(3), r.integer(4)};
}

/// The columns of kUsageColumns.
template <class Put>
void put_usage(const UsageRow& r, Put&& put) {
  put(r.user_id);
  put(r.review_id);
  put(r.provider);
  put(r.model);
  put(r.purpose);
  put(r.prompt_tokens);
  put(r.completion_tokens);
  put(r.total_tokens);
  put(r.latency_ms);
  put(r.error);
  put(r.created_ms);
  put(r.cache_hit_tokens);
  put(r.reasoning_tokens);
}

/// A question's (or a new question's) own columns: type, number_label, ordinal, stem, options,
/// answer, analyzed_at, source_start, source_end, analysis, teacher.
template <class Q, class Put>
void put_question_fields(const Q& q, Put&& put) {
  put(q.type);
  put(q.number_label);
  put(q.ordinal);
  put(q.stem);
  put(q.options.dump());
  put(q.answer);
  put(q.analyzed_at);
  put(q.source_start);
  put(q.source_end);
  put(json_text(q.analysis));
  put(json_text(q.teacher));
}

}  // namespace velmora::rows
