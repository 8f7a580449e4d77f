// Reviews, their passages and questions, and share links in the PostgreSQL store. Every write
// that touches a review locks its row first, so writers of one review (on any instance) queue in
// one order and never deadlock on its parts.
#include "store/postgres_store.h"

#include "store/rows.h"

namespace velmora {
namespace {

pg::Param json_param(const json& v) { return pg::Param(rows::json_text(v)); }

// Every read of a review or its parts selects the columns its reader in store/rows.h reads.
const std::string kReviewById = rows::select(rows::kReviewColumns, "FROM reviews WHERE id = $1");
const std::string kPassagesOf =
    rows::select(rows::kPassageColumns, "FROM passages WHERE review_id = $1 ORDER BY position, id");
const std::string kQuestionsOf =
    rows::select(rows::kQuestionColumns, "FROM questions WHERE review_id = $1 ORDER BY position, id");
const std::string kQuestionOf = rows::select(rows::kQuestionColumns, "FROM questions WHERE review_id = $1 AND id = $2");
const std::string kListOf =
    rows::select(rows::kSummaryColumns, "FROM reviews WHERE owner_id = $1 ORDER BY updated_ms DESC, id DESC");
const std::string kListTop =
    rows::select(rows::kSummaryColumns, "FROM reviews WHERE owner_id = $1 ORDER BY updated_ms DESC, id DESC LIMIT $2");
const std::string kListAfter = rows::select(
    rows::kSummaryColumns,
    "FROM reviews WHERE owner_id = $1 AND (updated_ms, id) < ($2, $3) ORDER BY updated_ms DESC, id DESC LIMIT $4");

/// Locks the review's row for the rest of the transaction; its version, or nullopt when gone.
std::optional<std::int64_t> lock_review(pg::Conn& c, std::int64_t review_id) {
  auto r = c.query("SELECT version FROM reviews WHERE id = $1 FOR UPDATE", {review_id});
  if (r.rows() == 0) return std::nullopt;
  return r.integer(0, 0);
}

// The review a part belongs to, locked as lock_review locks it; nullopt when either is gone.
std::optional<std::int64_t> lock_review_of(pg::Conn& c, const char* sql, std::int64_t part_id) {
  auto r = c.query(sql, {part_id});
  if (r.rows() == 0) return std::nullopt;
  const std::int64_t review_id = r.integer(0, 0);
  if (!lock_review(c, review_id)) return std::nullopt;
  return review_id;
}

// What the review takes now, in bytes; 0 when it is gone.
std::int64_t bytes_of(pg::Conn& c, std::int64_t review_id) {
  auto r = c.query("SELECT bytes FROM reviews WHERE id = $1", {review_id});
  return r.rows() ? r.integer(0, 0) : 0;
}

// Refuses a write that left the review larger than `bytes_before` while its owner's reviews now
// take more than the quota; called in the write's transaction, so the refusal keeps nothing.
void hold_quota(pg::Conn& c, std::int64_t review_id, std::int64_t bytes_before) {
  auto r = c.query("SELECT owner_id, bytes FROM reviews WHERE id = $1", {review_id});
  if (r.rows() == 0 || r.integer(0, 1) <= bytes_before) return;
  const std::int64_t owner = r.integer(0, 0);
  // Growing writes of one account (on any instance) queue on its row, so the sum read next
  // counts every one committed before; the account row is always the last lock taken (each
  // growing write has locked its list row first, through the trigger that keeps the total).
  c.query("SELECT 1 FROM users WHERE id = $1 FOR NO KEY UPDATE", {owner});
  auto v = c.query("SELECT value FROM settings WHERE key = $1", {std::string(kTeacherQuotaSetting)});
  const std::int64_t quota_mb = teacher_quota_mb(v.rows() ? std::optional<std::string>(v.text(0, 0)) : std::nullopt);
  auto t = c.query("SELECT coalesce(sum(bytes), 0)::bigint FROM review_lists WHERE owner_id = $1", {owner});
  if (t.integer(0, 0) > quota_mb * 1024 * 1024) throw QuotaExceeded(quota_mb);
}

// The one statement that marks a review changed: every writer ends with it, so a kept answer
// built at the old version is never served again.
void touch(pg::Conn& c, std::int64_t review_id, std::int64_t now_ms) {
  c.query("UPDATE reviews SET updated_ms = $1, version = version + 1 WHERE id = $2", {now_ms, review_id});
}

// A review with its parts, read on `c` inside whatever transaction the caller holds; with
// `only_question`, of its questions only that one (an edit of one question needs no other).
std::optional<StoredReview> read_content(pg::Conn& c, std::int64_t id,
                                         std::optional<std::int64_t> only_question = std::nullopt) {
  StoredReview d;
  {
    auto r = c.query(kReviewById.c_str(), {id});
    if (r.rows() == 0) return std::nullopt;
    d.review = rows::review(r.row(0), d);
  }
  {
    auto r = c.query(kPassagesOf.c_str(), {id});
    for (int i = 0; i < r.rows(); ++i) d.passages.push_back(rows::passage(r.row(i), id));
  }
  {
    auto r = only_question ? c.query(kQuestionOf.c_str(), {id, *only_question}) : c.query(kQuestionsOf.c_str(), {id});
    for (int i = 0; i < r.rows(); ++i) d.questions.push_back(rows::question(r.row(i), id));
  }
  return d;
}

}  // namespace

void PostgresStore::insert_content(pg::Conn& c, std::int64_t review_id, const NewReview& content) {
  std::vector<std::int64_t> passage_ids;
  int pos = 0;
  for (const auto& p : content.passages) {
    auto r = c.query(
        "INSERT INTO passages(review_id, position, label, content, meta) VALUES($1, $2, $3, $4, $5) "
        "RETURNING id",
        {review_id, pos++, p.label, p.content, json_param(p.meta)});
    passage_ids.push_back(r.integer(0, 0));
  }
  pos = 0;
  for (const auto& q : content.questions) {
    std::optional<std::int64_t> passage;
    if (q.passage_index && *q.passage_index < passage_ids.size()) passage = passage_ids[*q.passage_index];
    std::vector<pg::Param> values{review_id, passage, pos++};
    rows::put_question_fields(q, [&](const auto& v) { values.emplace_back(v); });
    c.query(
        "INSERT INTO questions(review_id, passage_id, position, type, number_label, ordinal, stem, options, answer, "
        "analyzed_at, source_start, source_end, analysis, teacher) "
        "VALUES($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14)",
        values);
  }
}

std::int64_t PostgresStore::create_review(std::int64_t owner_id, const NewReview& v, std::int64_t now_ms) {
  auto c = pool_.acquire();
  pg::Tx tx(*c);
  auto r = c->query(
      "INSERT INTO reviews(owner_id, kind, title, summary, vocab, long_sentences, created_ms, updated_ms) "
      "VALUES($1, $2, $3, $4, $5, $6, $7, $7) RETURNING id",
      {owner_id, v.kind, v.title, v.summary, json_param(v.vocab), json_param(v.long_sentences), now_ms});
  std::int64_t id = r.integer(0, 0);
  insert_content(*c, id, v);
  hold_quota(*c, id, 0);
  tx.commit();
  return id;
}

std::optional<ReviewStamp> PostgresStore::review_stamp(std::int64_t review_id) {
  auto c = pool_.acquire();
  auto r = c->query("SELECT owner_id, version, incarnation FROM reviews WHERE id = $1", {review_id});
  if (r.rows() == 0) return std::nullopt;
  return rows::review_stamp(r.row(0));
}

std::optional<StoredReview> PostgresStore::load_review_rows(std::int64_t id) {
  auto c = pool_.acquire();
  // One snapshot, so an analysis landing meanwhile never shows half a review.
  pg::Tx tx(*c, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
  auto d = read_content(*c, id);
  tx.commit();
  return d;
}

std::vector<ReviewSummary> PostgresStore::list_reviews(std::int64_t owner_id, std::int64_t* list_version) {
  auto c = pool_.acquire();
  // One snapshot: the version read names exactly the rows read.
  pg::Tx tx(*c, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
  if (list_version) {
    auto v = c->query("SELECT COALESCE(sum(version), 0)::bigint FROM review_lists WHERE owner_id = $1", {owner_id});
    *list_version = v.rows() ? v.integer(0, 0) : 0;
  }
  auto r = c->query(kListOf.c_str(), {owner_id});
  std::vector<ReviewSummary> out;
  for (int i = 0; i < r.rows(); ++i) out.push_back(rows::summary(r.row(i)));
  tx.commit();
  return out;
}

std::vector<ReviewSummary> PostgresStore::list_reviews_page(std::int64_t owner_id, int limit,
                                                            std::optional<ListCursor> after) {
  auto c = pool_.acquire();
  auto r =
      after ? c->query(kListAfter.c_str(), {owner_id, after->updated_ms, after->id, static_cast<std::int64_t>(limit)})
            : c->query(kListTop.c_str(), {owner_id, static_cast<std::int64_t>(limit)});
  std::vector<ReviewSummary> out;
  for (int i = 0; i < r.rows(); ++i) out.push_back(rows::summary(r.row(i)));
  return out;
}

std::int64_t PostgresStore::review_list_version(std::int64_t owner_id) {
  auto c = pool_.acquire();
  auto r = c->query("SELECT COALESCE(sum(version), 0)::bigint FROM review_lists WHERE owner_id = $1", {owner_id});
  return r.rows() ? r.integer(0, 0) : 0;
}

bool PostgresStore::set_review_title(std::int64_t id, const std::string& title, std::int64_t now_ms) {
  auto c = pool_.acquire();
  pg::Tx tx(*c);
  if (!lock_review(*c, id)) return false;
  const std::int64_t before = bytes_of(*c, id);
  c->query("UPDATE reviews SET title = $1 WHERE id = $2", {title, id});
  hold_quota(*c, id, before);
  touch(*c, id, now_ms);
  tx.commit();
  return true;
}

bool PostgresStore::delete_review(std::int64_t id) {
  auto c = pool_.acquire();
  return c->query("DELETE FROM reviews WHERE id = $1", {id}).affected() > 0;
}

bool PostgresStore::delete_empty_review(std::int64_t id, const std::string& title) {
  auto c = pool_.acquire();
  return c->query(
              "DELETE FROM reviews WHERE id = $1 AND passage_count = 0 AND question_count = 0 AND summary = '' AND "
              "title = $2",
              {id, title})
             .affected() > 0;
}

// The new rows go in before the old ones leave, so they take ids above every old one: a
// selection or an analysis still running for an old question never lands on a new one.
void PostgresStore::swap_content(pg::Conn& c, std::int64_t id, const NewReview& content) {
  auto top = [&](const char* sql) { return c.query(sql, {id}).integer(0, 0); };
  std::int64_t old_question = top("SELECT COALESCE(MAX(id), 0) FROM questions WHERE review_id = $1");
  std::int64_t old_passage = top("SELECT COALESCE(MAX(id), 0) FROM passages WHERE review_id = $1");
  insert_content(c, id, content);
  c.query("DELETE FROM questions WHERE review_id = $1 AND id <= $2", {id, old_question});
  c.query("DELETE FROM passages WHERE review_id = $1 AND id <= $2", {id, old_passage});
}

bool PostgresStore::replace_review_content(std::int64_t id, const NewReview& content, std::int64_t now_ms) {
  auto c = pool_.acquire();
  pg::Tx tx(*c);
  if (!lock_review(*c, id)) return false;
  const std::int64_t before = bytes_of(*c, id);
  swap_content(*c, id, content);
  hold_quota(*c, id, before);
  touch(*c, id, now_ms);
  tx.commit();
  return true;
}

EditOutcome PostgresStore::overwrite_review(std::int64_t id, const NewReview& file, std::int64_t expected_version,
                                            std::int64_t now_ms, std::int64_t* version) {
  auto c = pool_.acquire();
  pg::Tx tx(*c);
  // Locked, so a write from another instance waits and then finds the version moved.
  auto stored = lock_review(*c, id);
  if (!stored) return EditOutcome::NotFound;
  *version = *stored;
  if (*stored != expected_version) return EditOutcome::Conflict;
  const std::int64_t before = bytes_of(*c, id);
  c->query("UPDATE reviews SET title = $1, summary = $2, vocab = $3, long_sentences = $4 WHERE id = $5",
           {file.title, file.summary, json_param(file.vocab), json_param(file.long_sentences), id});
  swap_content(*c, id, file);
  hold_quota(*c, id, before);
  touch(*c, id, now_ms);
  *version = c->query("SELECT version FROM reviews WHERE id = $1", {id}).integer(0, 0);
  tx.commit();
  return EditOutcome::Done;
}

EditOutcome PostgresStore::edit_review(std::int64_t review_id, const EditPlan& plan,
                                       std::optional<std::int64_t> expected_version, std::int64_t now_ms) {
  auto c = pool_.acquire();
  pg::Tx tx(*c);
  // Locked, so a second edit waits and is then made from what this one wrote.
  auto version = lock_review(*c, review_id);
  if (!version) return EditOutcome::NotFound;
  if (expected_version && *version != *expected_version) return EditOutcome::Conflict;
  auto read = read_content(*c, review_id, plan.only_question());
  if (!read) return EditOutcome::NotFound;
  ReviewData stored = parse_stored(std::move(*read), plan.only_question());
  const ReviewEdit edit = plan(stored);
  const std::int64_t before = bytes_of(*c, review_id);
  auto values = [&](const Question& q) {
    std::vector<pg::Param> v{q.passage_id, q.position};
    rows::put_question_fields(q, [&](const auto& x) { v.emplace_back(x); });
    v.emplace_back(review_id);
    return v;
  };
  // A passage named by a question must be the review's own.
  auto own_passage = [&](const Question& q) {
    if (!q.passage_id) return true;
    return c->query("SELECT 1 FROM passages WHERE id = $1 AND review_id = $2", {*q.passage_id, review_id}).rows() > 0;
  };
  for (const auto& q : edit.updated) {
    if (!own_passage(q)) return EditOutcome::NotFound;
    auto v = values(q);
    v.emplace_back(q.id);
    auto r = c->query(
        "UPDATE questions SET passage_id = $1, position = $2, type = $3, number_label = $4, ordinal = $5, stem = $6, "
        "options = $7, answer = $8, analyzed_at = $9, source_start = $10, source_end = $11, analysis = $12, "
        "teacher = $13 WHERE review_id = $14 AND id = $15",
        v);
    if (r.affected() == 0) return EditOutcome::NotFound;
  }
  for (const auto& q : edit.added) {
    if (!own_passage(q)) return EditOutcome::NotFound;
    c->query(
        "INSERT INTO questions(passage_id, position, type, number_label, ordinal, stem, options, answer, "
        "analyzed_at, source_start, source_end, analysis, teacher, review_id) "
        "VALUES($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14)",
        values(q));
  }
  for (std::int64_t qid : edit.removed) {
    if (c->query("DELETE FROM questions WHERE review_id = $1 AND id = $2", {review_id, qid}).affected() == 0) {
      return EditOutcome::NotFound;
    }
  }
  for (const auto& [pid, content] : edit.passage_texts) {
    if (c->query("UPDATE passages SET content = $1 WHERE review_id = $2 AND id = $3", {content, review_id, pid})
            .affected() == 0) {
      return EditOutcome::NotFound;
    }
  }
  hold_quota(*c, review_id, before);
  touch(*c, review_id, now_ms);
  tx.commit();
  return EditOutcome::Done;
}

AnalysisWrite PostgresStore::set_question_analysis(std::int64_t question_id, const json& analysis,
                                                   const std::string& analyzed_at, const std::string& edited_at_seen,
                                                   std::int64_t now_ms) {
  auto c = pool_.acquire();
  pg::Tx tx(*c);
  auto locked = lock_review_of(*c, "SELECT review_id FROM questions WHERE id = $1", question_id);
  if (!locked) return AnalysisWrite::Gone;
  const std::int64_t review_id = *locked;
  // Read under the review's lock, so a teacher's save cannot slip in between.
  auto mark = c->query(
      "SELECT coalesce(CASE WHEN jsonb_typeof(teacher::jsonb) = 'object' THEN teacher::jsonb ->> 'editedAt' END, '') "
      "FROM questions WHERE id = $1 AND review_id = $2",
      {question_id, review_id});
  if (mark.rows() == 0) return AnalysisWrite::Gone;
  if (mark.text(0, 0) != edited_at_seen) return AnalysisWrite::Edited;
  const std::int64_t before = bytes_of(*c, review_id);
  // Commentary written anew is no longer the teacher's edit; her note and class results stay.
  c->query(
      "UPDATE questions SET analysis = $1, analyzed_at = $2, teacher = CASE WHEN jsonb_typeof(teacher::jsonb) = "
      "'object' THEN (teacher::jsonb - 'editedAt')::text ELSE teacher END WHERE id = $3 AND review_id = $4",
      {json_param(analysis), analyzed_at, question_id, review_id});
  hold_quota(*c, review_id, before);
  touch(*c, review_id, now_ms);
  tx.commit();
  return AnalysisWrite::Written;
}

bool PostgresStore::set_located_span(std::int64_t question_id, std::int64_t start, std::int64_t end,
                                     const std::string& passage_seen, std::int64_t now_ms) {
  auto c = pool_.acquire();
  pg::Tx tx(*c);
  auto locked = lock_review_of(*c, "SELECT review_id FROM questions WHERE id = $1", question_id);
  if (!locked) return false;
  const std::int64_t review_id = *locked;
  auto r = c->query(
      "UPDATE questions SET source_start = $1, source_end = $2 WHERE id = $3 AND review_id = $4 "
      "AND coalesce(CASE WHEN jsonb_typeof(teacher::jsonb) = 'object' THEN teacher::jsonb ->> 'spanByHand' END, "
      "'false') <> 'true' "
      "AND (source_start IS DISTINCT FROM $1 OR source_end IS DISTINCT FROM $2) "
      "AND (SELECT content FROM passages WHERE passages.id = questions.passage_id) = $5",
      {start, end, question_id, review_id, passage_seen});
  if (r.affected() == 0) return false;
  touch(*c, review_id, now_ms);
  tx.commit();
  return true;
}

bool PostgresStore::set_passage_meta(std::int64_t passage_id, const json& meta, std::int64_t now_ms) {
  auto c = pool_.acquire();
  pg::Tx tx(*c);
  auto locked = lock_review_of(*c, "SELECT review_id FROM passages WHERE id = $1", passage_id);
  if (!locked) return false;
  const std::int64_t review_id = *locked;
  const std::int64_t before = bytes_of(*c, review_id);
  if (c->query("UPDATE passages SET meta = $1 WHERE id = $2 AND review_id = $3",
               {json_param(meta), passage_id, review_id})
          .affected() == 0) {
    return false;
  }
  hold_quota(*c, review_id, before);
  touch(*c, review_id, now_ms);
  tx.commit();
  return true;
}

bool PostgresStore::set_review_extras(std::int64_t review_id, const json& vocab, const json& long_sentences,
                                      std::int64_t now_ms) {
  auto c = pool_.acquire();
  pg::Tx tx(*c);
  if (!lock_review(*c, review_id)) return false;
  const std::int64_t before = bytes_of(*c, review_id);
  c->query(
      "UPDATE reviews SET vocab = COALESCE($1, vocab), long_sentences = COALESCE($2, long_sentences) WHERE id = $3",
      {json_param(vocab), json_param(long_sentences), review_id});
  hold_quota(*c, review_id, before);
  touch(*c, review_id, now_ms);
  tx.commit();
  return true;
}

std::optional<std::string> PostgresStore::share_token_of(std::int64_t review_id) {
  auto c = pool_.acquire();
  auto r = c->query("SELECT token_sealed FROM shares WHERE review_id = $1 AND NOT revoked ORDER BY id DESC LIMIT 1",
                    {review_id});
  if (r.rows() == 0) return std::nullopt;
  return box_.open(r.text(0, 0));
}

void PostgresStore::insert_share(std::int64_t review_id, const std::string& token, const std::string& token_hash,
                                 std::int64_t now_ms) {
  auto c = pool_.acquire();
  c->query("INSERT INTO shares(review_id, token_hash, token_sealed, created_ms) VALUES($1, $2, $3, $4)",
           {review_id, token_hash, box_.seal(token), now_ms});
}

std::optional<std::string> PostgresStore::share_link_token(std::int64_t review_id, bool with_class,
                                                           const std::string& fresh, const std::string& fresh_hash,
                                                           std::int64_t now_ms) {
  auto c = pool_.acquire();
  pg::Tx tx(*c);
  // The review's row lock queues makers of its link on every instance; the live-link index
  // answers for anything that bypasses this.
  if (!lock_review(*c, review_id)) return std::nullopt;
  auto r = c->query(
      "SELECT token_sealed FROM shares WHERE review_id = $1 AND with_class = $2 AND NOT revoked ORDER BY id DESC LIMIT "
      "1",
      {review_id, with_class});
  if (r.rows() > 0) return box_.open(r.text(0, 0));
  c->query("INSERT INTO shares(review_id, token_hash, token_sealed, created_ms, with_class) VALUES($1, $2, $3, $4, $5)",
           {review_id, fresh_hash, box_.seal(fresh), now_ms, with_class});
  tx.commit();
  return fresh;
}

std::optional<SharedReview> PostgresStore::review_by_share(const std::string& token_hash) {
  auto c = pool_.acquire();
  auto r = c->query("SELECT review_id, with_class FROM shares WHERE token_hash = $1 AND NOT revoked", {token_hash});
  if (r.rows() == 0) return std::nullopt;
  return rows::shared_review(r.row(0));
}

void PostgresStore::revoke_shares(std::int64_t review_id) {
  auto c = pool_.acquire();
  c->query("UPDATE shares SET revoked = true WHERE review_id = $1", {review_id});
}

}  // namespace velmora
