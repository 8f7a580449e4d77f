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

/// Every read of an account: the columns `user` reads, of the rows that meet `condition`.
inline std::string users_where(const char* condition) { return select(kUserColumns, "FROM users WHERE ") + condition; }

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

// One column into a field, read as the field's type asks.
template <class Row>
void read_column(const Row& r, int col, std::int64_t& v) {
  v = r.integer(col);
}
template <class Row>
void read_column(const Row& r, int col, int& v) {
  v = static_cast<int>(r.integer(col));
}
template <class Row>
void read_column(const Row& r, int col, double& v) {
  v = r.real(col);
}
template <class Row>
void read_column(const Row& r, int col, bool& v) {
  v = r.boolean(col);
}
template <class Row>
void read_column(const Row& r, int col, std::string& v) {
  v = r.text(col);
}
template <class Row>
void read_column(const Row& r, int col, std::optional<std::int64_t>& v) {
  v = r.opt_int(col);
}
template <class Row>
void read_column(const Row& r, int col, json& v) {
  v = json_at(r, col);
}
// A JSON column kept as its stored text, nullopt for NULL (see StoredReview).
template <class Row>
void read_column(const Row& r, int col, std::optional<std::string>& v) {
  if (r.null(col))
    v.reset();
  else
    v = r.text(col);
}

/// The row's columns, from the first, into `fields` in their order.
template <class Row, class... Fields>
void read_columns(const Row& r, Fields&... fields) {
  int col = 0;
  (read_column(r, col++, fields), ...);
}

/// `values` to `put` in their order.
template <class Put, class... Values>
void put_all(Put&& put, const Values&... values) {
  (put(values), ...);
}

template <class Row>
User user(const Row& r) {
  User u;
  read_columns(r, u.id, u.email, u.username, u.role, u.password_hash, u.created_ms);
  return u;
}

template <class Row>
MailSecret mail_secret(const Row& r) {
  MailSecret m;
  read_columns(r, m.id, m.email, m.secret_hash, m.created_ms, m.expires_ms, m.failed_attempts, m.used);
  return m;
}

/// key, value: one member of the settings object.
template <class Row>
void add_setting(json& settings, const Row& r) {
  settings[r.text(0)] = json::parse(r.text(1), nullptr, false);
}

/// owner_id, version, incarnation, from column `first` on.
template <class Row>
ReviewStamp review_stamp(const Row& r, int first = 0) {
  return ReviewStamp{r.integer(first), r.integer(first + 1), r.integer(first + 2)};
}

/// t.user_id, r.owner_id, r.version, r.incarnation, the list version: a token joined to the
/// review asked for, which may be missing.
template <class Row>
SessionStamp session_stamp(const Row& r) {
  SessionStamp out;
  out.user_id = r.integer(0);
  if (!r.null(1)) out.review = review_stamp(r, 1);
  out.list_version = r.integer(4);
  return out;
}

/// review_id, with_class.
template <class Row>
SharedReview shared_review(const Row& r) {
  SharedReview s;
  read_columns(r, s.review_id, s.with_class);
  return s;
}

/// The review's row; its lists go into `into` as their stored text.
template <class Row>
Review review(const Row& r, StoredReview& into) {
  Review v;
  read_columns(r, v.id, v.owner_id, v.kind, v.title, v.summary, into.vocab, into.long_sentences, v.created_ms,
               v.updated_ms, v.version, v.incarnation);
  return v;
}

template <class Row>
StoredPassage passage(const Row& r, std::int64_t review_id) {
  StoredPassage sp;
  Passage& p = sp.row;
  p.review_id = review_id;
  read_columns(r, p.id, p.position, p.label, p.content, sp.meta);
  return sp;
}

template <class Row>
StoredQuestion question(const Row& r, std::int64_t review_id) {
  StoredQuestion sq;
  Question& q = sq.row;
  q.review_id = review_id;
  q.options = nullptr;
  read_columns(r, q.id, q.passage_id, q.position, q.type, q.number_label, q.ordinal, q.stem, sq.options, q.answer,
               q.analyzed_at, q.source_start, q.source_end, sq.analysis, sq.teacher);
  return sq;
}

template <class Row>
ReviewSummary summary(const Row& r) {
  ReviewSummary s;
  read_columns(r, s.id, s.kind, s.title, s.updated_ms, s.passage_count, s.question_count);
  return s;
}

template <class Row>
UsageRow usage(const Row& r) {
  UsageRow u;
  read_columns(r, u.user_id, u.review_id, u.provider, u.model, u.purpose, u.prompt_tokens, u.completion_tokens,
               u.total_tokens, u.latency_ms, u.error, u.created_ms, u.cache_hit_tokens, u.reasoning_tokens);
  return u;
}

/// u.id, u.username, u.email, the review count, the bytes.
template <class Row>
StorageUse storage_use(const Row& r) {
  StorageUse s;
  read_columns(r, s.user_id, s.username, s.email, s.reviews, s.bytes);
  return s;
}

/// The columns of kUsageColumns.
template <class Put>
void put_usage(const UsageRow& u, Put&& put) {
  put_all(put, u.user_id, u.review_id, u.provider, u.model, u.purpose, u.prompt_tokens, u.completion_tokens,
          u.total_tokens, u.latency_ms, u.error, u.created_ms, u.cache_hit_tokens, u.reasoning_tokens);
}

/// A question's (or a new question's) own columns: type, number_label, ordinal, stem, options,
/// answer, analyzed_at, source_start, source_end, analysis, teacher.
template <class Q, class Put>
void put_question_fields(const Q& q, Put&& put) {
  put_all(put, q.type, q.number_label, q.ordinal, q.stem, q.options.dump(), q.answer, q.analyzed_at, q.source_start,
          q.source_end, json_text(q.analysis), json_text(q.teacher));
}

}  // namespace velmora::rows
