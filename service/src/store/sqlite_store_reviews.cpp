// Reviews, their passages and questions, and share links in the SQLite store.
#include "store/sqlite_store.h"

#include "store/rows.h"

namespace velmora {
namespace {

// Every read of a review or its parts selects the columns its reader in store/rows.h reads.
const std::string kReviewById = rows::select(rows::kReviewColumns, "FROM reviews WHERE id = ?");
// Position sets the order; the id settles a tie, so rows sharing a position still come back in the
// same order on each read.
const std::string kPassagesOf =
    rows::select(rows::kPassageColumns, "FROM passages WHERE review_id = ? ORDER BY position, id");
const std::string kQuestionsOf =
    rows::select(rows::kQuestionColumns, "FROM questions WHERE review_id = ? ORDER BY position, id");
const std::string kQuestionOf = rows::select(rows::kQuestionColumns, "FROM questions WHERE review_id = ? AND id = ?");
const std::string kListOf =
    rows::select(rows::kSummaryColumns, "FROM reviews WHERE owner_id = ? ORDER BY updated_ms DESC, id DESC");
const std::string kListTop =
    rows::select(rows::kSummaryColumns, "FROM reviews WHERE owner_id = ? ORDER BY updated_ms DESC, id DESC LIMIT ?");
// The row comparison takes up the list just below the cursor in the same descending order. After a
// cursor of (500, 12) it yields (500, 11) and (499, 40), but neither (500, 12) again nor (500,
// 13).
const std::string kListAfter = rows::select(
    rows::kSummaryColumns,
    "FROM reviews WHERE owner_id = ? AND (updated_ms, id) < (?, ?) ORDER BY updated_ms DESC, id DESC LIMIT ?");

// The one statement that marks a review changed: every writer ends with it, so a kept answer
// built at the old version is never served again.
void touch(sql::Conn& c, std::int64_t review_id, std::int64_t now_ms) {
  // The version is raised inside the statement, so no caller needs to know the old one. On a
  // missing review it changes no row, which set_review_extras reads back through changes().
  c.prepare("UPDATE reviews SET updated_ms = ?, version = version + 1 WHERE id = ?")
      .bind(1, now_ms)
      .bind(2, review_id)
      .run();
}

// The review a part belongs to; nullopt when the part is gone.
std::optional<std::int64_t> review_of(sql::Conn& c, const char* sql, std::int64_t part_id) {
  // `sql` must take the part's id as its one parameter and select the review's id as its first
  // column.
  auto s = c.prepare(sql);
  s.bind(1, part_id);
  if (!s.step()) return std::nullopt;
  return s.col_int(0);
}

// What the review takes now, in bytes; 0 when it is gone.
std::int64_t bytes_of(sql::Conn& c, std::int64_t review_id) {
  auto s = c.prepare("SELECT bytes FROM reviews WHERE id = ?");
  s.bind(1, review_id);
  return s.step() ? s.col_int(0) : 0;
}

// Refuses a write that left the review larger than `bytes_before` while its owner's reviews now
// take more than the quota; called in the write's transaction, so the refusal keeps nothing.
// Writers take turns here, so the sum counts every other write of the owner.
void hold_quota(sql::Conn& c, std::int64_t review_id, std::int64_t bytes_before) {
  // Must run after the write's own statements, with `bytes_before` read ahead of them: the size it
  // compares is the one the row holds now.
  std::int64_t owner = 0;
  {
    auto s = c.prepare("SELECT owner_id, bytes FROM reviews WHERE id = ?");
    s.bind(1, review_id);
    // A write that shrinks the review or keeps its size passes even when the owner is already over
    // the quota, so an overfull account can still be trimmed. A missing review passes too.
    if (!s.step() || s.col_int(1) <= bytes_before) return;
    owner = s.col_int(0);
  }
  // Stays empty when the setting has no row; teacher_quota_mb then decides the number.
  std::optional<std::string> stored;
  {
    auto s = c.prepare("SELECT value FROM settings WHERE key = ?");
    s.bind(1, kTeacherQuotaSetting);
    if (s.step()) stored = s.col_text(0);
  }
  const std::int64_t quota_mb = teacher_quota_mb(stored);
  auto s = c.prepare("SELECT coalesce(sum(bytes), 0) FROM review_lists WHERE owner_id = ?");
  s.bind(1, owner);
  // The quota itself is still allowed: with 1 MB, a sum of 1048576 bytes passes and 1048577
  // throws.
  if (s.step() && s.col_int(0) > quota_mb * 1024 * 1024) throw QuotaExceeded(quota_mb);
}

// A review with its parts, read on `c` inside whatever transaction the caller holds; with
// `only_question`, of its questions only that one (an edit of one question needs no other).
std::optional<StoredReview> read_content(sql::Conn& c, std::int64_t id,
                                         std::optional<std::int64_t> only_question = std::nullopt) {
  // Three separate reads, so a caller without a transaction could get passages of one version and
  // questions of another. Passages are read in full even when `only_question` is set.
  StoredReview d;
  {
    auto s = c.prepare(kReviewById.c_str());
    s.bind(1, id);
    if (!s.step()) return std::nullopt;
    d.review = rows::review(s.row(), d);
  }
  {
    auto s = c.prepare(kPassagesOf.c_str());
    s.bind(1, id);
    while (s.step()) d.passages.push_back(rows::passage(s.row(), id));
  }
  {
    // When the one question asked for is not in this review, the result is still a review, with an
    // empty question list; nullopt means only that the review itself is gone.
    auto s = c.prepare(only_question ? kQuestionOf.c_str() : kQuestionsOf.c_str());
    s.bind(1, id);
    if (only_question) s.bind(2, *only_question);
    while (s.step()) d.questions.push_back(rows::question(s.row(), id));
  }
  return d;
}

}  // namespace

void SqliteStore::insert_content(sql::Conn& c, std::int64_t review_id, const NewReview& content) {
  // The new ids in the order of content.passages, so a question's passage_index can be turned into
  // the row it means. Hence passages go in first.
  std::vector<std::int64_t> passage_ids;
  int pos = 0;
  for (const auto& p : content.passages) {
    auto s = c.prepare("INSERT INTO passages(review_id, position, label, content, meta) VALUES(?, ?, ?, ?, ?)");
    s.bind(1, review_id).bind(2, pos++).bind(3, p.label).bind(4, p.content);
    s.bind(5, rows::json_text(p.meta));
    s.run();
    // Read straight after the insert, before another insert on this connection replaces it.
    passage_ids.push_back(c.last_insert_id());
  }
  // Questions are numbered from 0 on their own, not onwards from the last passage.
  pos = 0;
  for (const auto& q : content.questions) {
    auto s = c.prepare(
        "INSERT INTO questions(review_id, passage_id, position, type, number_label, ordinal, stem, options, answer, "
        "analyzed_at, source_start, source_end, analysis, teacher) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    std::optional<std::int64_t> passage;
    // With passages stored as ids 31 and 32, index 1 gives 32. No index, or one past the end such
    // as 2, stores the question with a NULL passage rather than failing the write.
    if (q.passage_index && *q.passage_index < passage_ids.size()) passage = passage_ids[*q.passage_index];
    s.bind(1, review_id).bind(2, passage).bind(3, pos++);
    // put_question_fields hands over its values one by one, and they land on parameters 4 to 14,
    // type through teacher. Its order and this column list must change together.
    int at = 4;
    rows::put_question_fields(q, [&](const auto& v) { s.bind(at++, v); });
    s.run();
  }
}

std::int64_t SqliteStore::create_review(std::int64_t owner_id, const NewReview& r, std::int64_t now_ms) {
  return write<std::int64_t>([&](sql::Conn* c, bool& keep) -> std::int64_t {
    auto s = c->prepare(
        "INSERT INTO reviews(owner_id, kind, title, summary, vocab, long_sentences, created_ms, updated_ms) "
        "VALUES(?, ?, ?, ?, ?, ?, ?, ?)");
    s.bind(1, owner_id).bind(2, r.kind).bind(3, r.title).bind(4, r.summary);
    s.bind(5, rows::json_text(r.vocab));
    s.bind(6, rows::json_text(r.long_sentences));
    s.bind(7, now_ms).bind(8, now_ms);
    s.run();
    // Taken before insert_content, whose own inserts would move last_insert_id on to a passage or
    // question.
    std::int64_t id = c->last_insert_id();
    insert_content(*c, id, r);
    // A new review took nothing before, so 0 makes its whole size count as growth. A throw here
    // leaves `keep` false.
    hold_quota(*c, id, 0);
    keep = true;
    return id;
  });
}

std::optional<ReviewStamp> SqliteStore::review_stamp(std::int64_t review_id) {
  auto c = pool_.acquire();
  auto s = c->prepare("SELECT owner_id, version, incarnation FROM reviews WHERE id = ?");
  s.bind(1, review_id);
  if (!s.step()) return std::nullopt;
  return rows::review_stamp(s.row());
}

std::optional<StoredReview> SqliteStore::load_review_rows(std::int64_t id) {
  auto c = pool_.acquire();
  // One read transaction, so an analysis landing meanwhile never shows half a review.
  sql::ReadTx tx(*c);
  return read_content(*c, id);
}

std::vector<ReviewSummary> SqliteStore::list_reviews(std::int64_t owner_id, std::int64_t* list_version) {
  auto c = pool_.acquire();
  // One read transaction: the version read names exactly the rows read.
  sql::ReadTx tx(*c);
  // A null `list_version` skips this read. An owner with no row in review_lists gets 0, the same
  // answer review_list_version gives, so the two can be compared.
  if (list_version) {
    auto v = c->prepare("SELECT version FROM review_lists WHERE owner_id = ?");
    v.bind(1, owner_id);
    *list_version = v.step() ? v.col_int(0) : 0;
  }
  auto s = c->prepare(kListOf.c_str());
  s.bind(1, owner_id);
  std::vector<ReviewSummary> out;
  while (s.step()) out.push_back(rows::summary(s.row()));
  return out;
}

std::vector<ReviewSummary> SqliteStore::list_reviews_page(std::int64_t owner_id, int limit,
                                                          std::optional<ListCursor> after) {
  auto c = pool_.acquire();
  // Two statements rather than one with an optional bound: SQLite plans a range on the index only
  // for a bound that is always there.
  auto s = c->prepare(after ? kListAfter.c_str() : kListTop.c_str());
  // Parameters are counted as they are bound because the limit's place depends on the statement:
  // it is the second without a cursor and the fourth with one.
  int at = 1;
  s.bind(at++, owner_id);
  if (after) {
    s.bind(at++, after->updated_ms);
    s.bind(at++, after->id);
  }
  s.bind(at, static_cast<std::int64_t>(limit));
  std::vector<ReviewSummary> out;
  while (s.step()) out.push_back(rows::summary(s.row()));
  return out;
}

std::int64_t SqliteStore::review_list_version(std::int64_t owner_id) {
  auto c = pool_.acquire();
  auto s = c->prepare("SELECT version FROM review_lists WHERE owner_id = ?");
  s.bind(1, owner_id);
  return s.step() ? s.col_int(0) : 0;
}

bool SqliteStore::set_review_title(std::int64_t id, const std::string& title, std::int64_t now_ms) {
  return write<bool>([&](sql::Conn* c, bool& keep) -> bool {
    // Measured before the update, since hold_quota needs the old size to tell whether the title
    // made the review grow.
    const std::int64_t before = bytes_of(*c, id);
    c->prepare("UPDATE reviews SET title = ? WHERE id = ?").bind(1, title).bind(2, id).run();
    // changes() speaks of the latest write, so it is asked before touch runs its own update.
    // Returning with `keep` still false drops the write.
    if (c->changes() == 0) return false;
    hold_quota(*c, id, before);
    touch(*c, id, now_ms);
    keep = true;
    return true;
  });
}

bool SqliteStore::delete_review(std::int64_t id) {
  return write<bool>([&](sql::Conn* c, bool& keep) {
    // No touch or quota check follows: the row that would carry the version is gone, and a
    // deletion only frees space.
    c->prepare("DELETE FROM reviews WHERE id = ?").bind(1, id).run();
    keep = true;
    return c->changes() > 0;
  });
}

bool SqliteStore::delete_empty_review(std::int64_t id, const std::string& title) {
  return write<bool>([&](sql::Conn* c, bool& keep) {
    // The conditions sit in the DELETE itself, so there is no gap between looking and deleting. A
    // review that has meanwhile gained a passage, a question, a summary or another title stays,
    // and the caller gets false.
    c->prepare(
         "DELETE FROM reviews WHERE id = ? AND passage_count = 0 AND question_count = 0 AND summary = '' AND title = ?")
        .bind(1, id)
        .bind(2, title)
        .run();
    keep = true;
    return c->changes() > 0;
  });
}

// The new rows go in before the old ones leave, so they take ids above every old one: a
// teacher's selection or an analysis still running for an old question can never land on a
// new question that took over its id.
void SqliteStore::swap_content(sql::Conn& c, std::int64_t id, const NewReview& content) {
  // The highest id the review holds before the insert, which marks where old rows end. If the old
  // questions are 4 and 7, the mark is 7 and the delete takes both but none of the new ones. A
  // review without parts gives 0, and nothing is deleted.
  auto top = [&](const char* sql) {
    auto s = c.prepare(sql);
    s.bind(1, id);
    return s.step() ? s.col_int(0) : 0;
  };
  std::int64_t old_question = top("SELECT COALESCE(MAX(id), 0) FROM questions WHERE review_id = ?");
  std::int64_t old_passage = top("SELECT COALESCE(MAX(id), 0) FROM passages WHERE review_id = ?");
  insert_content(c, id, content);
  // Old questions go before old passages, so no old question is left naming a passage already
  // deleted.
  c.prepare("DELETE FROM questions WHERE review_id = ? AND id <= ?").bind(1, id).bind(2, old_question).run();
  c.prepare("DELETE FROM passages WHERE review_id = ? AND id <= ?").bind(1, id).bind(2, old_passage).run();
}

// Replaces passages and questions only; title, summary, vocab and long sentences stay. It compares
// no version, so it writes over whatever is stored; overwrite_review is the one that checks.
bool SqliteStore::replace_review_content(std::int64_t id, const NewReview& content, std::int64_t now_ms) {
  return write<bool>([&](sql::Conn* c, bool& keep) -> bool {
    {
      // Asked up front because swap_content has no way to report a missing review.
      auto s = c->prepare("SELECT 1 FROM reviews WHERE id = ?");
      s.bind(1, id);
      if (!s.step()) return false;
    }
    const std::int64_t before = bytes_of(*c, id);
    swap_content(*c, id, content);
    hold_quota(*c, id, before);
    touch(*c, id, now_ms);
    keep = true;
    return true;
  });
}

EditOutcome SqliteStore::overwrite_review(std::int64_t id, const NewReview& file, std::int64_t expected_version,
                                          std::int64_t now_ms, std::int64_t* version) {
  // The group's transaction holds the write lock: the version compared is the one written over.
  return write<EditOutcome>([&](sql::Conn* c, bool& keep) -> EditOutcome {
    // Used twice: for the version to compare, and after touch for the one the caller should hold
    // next.
    auto stored_version = [&]() -> std::optional<std::int64_t> {
      auto s = c->prepare("SELECT version FROM reviews WHERE id = ?");
      s.bind(1, id);
      if (!s.step()) return std::nullopt;
      return s.col_int(0);
    };
    auto now = stored_version();
    if (!now) return EditOutcome::NotFound;
    *version = *now;
    // `*version` is already set here, so a caller refused with Conflict learns the current
    // version. Expecting 7 while 8 is stored gives Conflict and 8; expecting 8 gives Done and 9.
    // NotFound leaves `*version` untouched.
    if (*now != expected_version) return EditOutcome::Conflict;
    const std::int64_t before = bytes_of(*c, id);
    {
      auto s = c->prepare("UPDATE reviews SET title = ?, summary = ?, vocab = ?, long_sentences = ? WHERE id = ?");
      s.bind(1, file.title).bind(2, file.summary);
      s.bind(3, rows::json_text(file.vocab));
      s.bind(4, rows::json_text(file.long_sentences));
      s.bind(5, id);
      s.run();
    }
    swap_content(*c, id, file);
    hold_quota(*c, id, before);
    touch(*c, id, now_ms);
    *version = stored_version().value_or(0);
    keep = true;
    return EditOutcome::Done;
  });
}

EditOutcome SqliteStore::edit_review(std::int64_t review_id, const EditPlan& plan,
                                     std::optional<std::int64_t> expected_version, std::int64_t now_ms) {
  // Planned first from a snapshot read beside the other writers, since reading a review is most
  // of an edit's work and writers take turns; written only while the review is still at the
  // snapshot's version, and planned again from the stored review (the group's transaction holds
  // the write lock) when another write came between.
  std::optional<std::int64_t> seen;
  std::optional<ReviewEdit> early;
  // An exception thrown by the plan is held back rather than let out at once: it was judged on the
  // snapshot, and counts only if that is still the stored version.
  std::exception_ptr refused;
  std::optional<StoredReview> snapshot;
  {
    // This scope ends the read transaction before planning starts and before write() waits for its
    // turn.
    auto c = pool_.acquire();
    sql::ReadTx tx(*c);
    snapshot = read_content(*c, review_id, plan.only_question());
  }
  if (auto& read = snapshot) {
    // Copied out before parse_stored takes the rows over by move.
    seen = read->review.version;
    ReviewData snap = parse_stored(std::move(*read), plan.only_question());
    try {
      early = plan(snap);
    } catch (...) {
      refused = std::current_exception();
    }
  }
  return write<EditOutcome>([&](sql::Conn* c, bool& keep) -> EditOutcome {
    std::int64_t version = 0;
    {
      auto s = c->prepare("SELECT version FROM reviews WHERE id = ?");
      s.bind(1, review_id);
      if (!s.step()) return EditOutcome::NotFound;
      version = s.col_int(0);
    }
    // Checked ahead of the plan's outcome, so a caller with an outdated version gets Conflict even
    // when the plan also refused.
    if (expected_version && version != *expected_version) return EditOutcome::Conflict;
    std::optional<ReviewEdit> planned;
    // An empty `seen` equals no version, so a review that the snapshot did not find is planned
    // from the stored rows.
    if (seen == version) {
      if (refused) std::rethrow_exception(refused);
      planned = std::move(early);
    } else {
      auto read = read_content(*c, review_id, plan.only_question());
      if (!read) return EditOutcome::NotFound;
      ReviewData stored = parse_stored(std::move(*read), plan.only_question());
      planned = plan(stored);
    }
    const ReviewEdit& edit = *planned;
    const std::int64_t before = bytes_of(*c, review_id);
    // Serves both statements below, which therefore share one parameter order: passage and
    // position, eleven question fields at 3 to 13, the review at 14. Only the UPDATE has a
    // fifteenth, the question's id; the INSERT passes 0 to leave it out.
    auto put = [&](const char* sql, const Question& q, std::int64_t last) {
      auto s = c->prepare(sql);
      s.bind(1, q.passage_id).bind(2, q.position);
      int at = 3;
      rows::put_question_fields(q, [&](const auto& v) { s.bind(at++, v); });
      s.bind(14, review_id);
      if (last) s.bind(15, last);
      s.run();
    };
    // A passage named by a question must be the review's own.
    auto own_passage = [&](const Question& q) {
      // A question without a passage is allowed.
      if (!q.passage_id) return true;
      auto s = c->prepare("SELECT 1 FROM passages WHERE id = ? AND review_id = ?");
      s.bind(1, *q.passage_id).bind(2, review_id);
      return s.step();
    };
    // The edit is all or nothing: each early return from here on leaves `keep` false, so one
    // missing row also drops the updates and inserts made before it.
    for (const auto& q : edit.updated) {
      if (!own_passage(q)) return EditOutcome::NotFound;
      put("UPDATE questions SET passage_id = ?, position = ?, type = ?, number_label = ?, ordinal = ?, stem = ?, "
          "options = ?, answer = ?, analyzed_at = ?, source_start = ?, source_end = ?, analysis = ?, teacher = ? "
          "WHERE review_id = ? AND id = ?",
          q, q.id);
      // The WHERE names the review as well, so a question of another review counts as not found.
      // SQLite counts matched rows, so an update that changes no value still passes.
      if (c->changes() == 0) return EditOutcome::NotFound;
    }
    for (const auto& q : edit.added) {
      if (!own_passage(q)) return EditOutcome::NotFound;
      put("INSERT INTO questions(passage_id, position, type, number_label, ordinal, stem, options, answer, "
          "analyzed_at, source_start, source_end, analysis, teacher, review_id) "
          "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
          q, 0);
    }
    // Each id may appear once: a repeated one deletes nothing the second time and fails the whole
    // edit.
    for (std::int64_t qid : edit.removed) {
      c->prepare("DELETE FROM questions WHERE review_id = ? AND id = ?").bind(1, review_id).bind(2, qid).run();
      if (c->changes() == 0) return EditOutcome::NotFound;
    }
    for (const auto& [pid, content] : edit.passage_texts) {
      c->prepare("UPDATE passages SET content = ? WHERE review_id = ? AND id = ?")
          .bind(1, content)
          .bind(2, review_id)
          .bind(3, pid)
          .run();
      if (c->changes() == 0) return EditOutcome::NotFound;
    }
    hold_quota(*c, review_id, before);
    touch(*c, review_id, now_ms);
    keep = true;
    return EditOutcome::Done;
  });
}

AnalysisWrite SqliteStore::set_question_analysis(std::int64_t question_id, const json& analysis,
                                                 const std::string& analyzed_at, const std::string& edited_at_seen,
                                                 std::int64_t now_ms) {
  return write<AnalysisWrite>([&](sql::Conn* c, bool& keep) -> AnalysisWrite {
    auto review_id = review_of(*c, "SELECT review_id FROM questions WHERE id = ?", question_id);
    if (!review_id) return AnalysisWrite::Gone;
    const std::int64_t before = bytes_of(*c, *review_id);
    // Commentary written anew is no longer the teacher's edit; her note and class results stay.
    auto s = c->prepare(
        "UPDATE questions SET analysis = ?, analyzed_at = ?, teacher = json_remove(teacher, '$.editedAt') "
        "WHERE id = ? AND coalesce(json_extract(teacher, '$.editedAt'), '') = ?");
    // The update applies only while the stored editedAt equals the one the caller saw, with '' for
    // none. If the caller saw '' and the teacher has since saved an edit, no row matches and her
    // text stays.
    s.bind(1, rows::json_text(analysis));
    s.bind(2, analyzed_at).bind(3, question_id).bind(4, edited_at_seen).run();
    // The question was found above in this same transaction, so zero rows can only mean that
    // editedAt differs.
    if (c->changes() == 0) return AnalysisWrite::Edited;
    hold_quota(*c, *review_id, before);
    touch(*c, *review_id, now_ms);
    keep = true;
    return AnalysisWrite::Written;
  });
}

bool SqliteStore::set_located_span(std::int64_t question_id, std::int64_t start, std::int64_t end,
                                   const std::string& passage_seen, std::int64_t now_ms) {
  return write<bool>([&](sql::Conn* c, bool& keep) -> bool {
    auto review_id = review_of(*c, "SELECT review_id FROM questions WHERE id = ?", question_id);
    if (!review_id) return false;
    // Leaves alone a span set by hand, and one that is already the same, so the version does not
    // rise for nothing. IS NOT also treats a missing span as different. The last condition
    // requires the passage text the offsets were computed on; a question without a passage never
    // matches.
    auto s = c->prepare(
        "UPDATE questions SET source_start = ?, source_end = ? WHERE id = ? "
        "AND coalesce(json_extract(teacher, '$.spanByHand'), 0) = 0 "
        "AND (source_start IS NOT ? OR source_end IS NOT ?) "
        "AND (SELECT content FROM passages WHERE passages.id = questions.passage_id) = ?");
    // Start and end are bound twice, first as the new values and then for the comparison with the
    // stored ones.
    s.bind(1, start).bind(2, end).bind(3, question_id).bind(4, start).bind(5, end).bind(6, passage_seen).run();
    if (c->changes() == 0) return false;
    touch(*c, *review_id, now_ms);
    keep = true;
    return true;
  });
}

bool SqliteStore::set_passage_meta(std::int64_t passage_id, const json& meta, std::int64_t now_ms) {
  return write<bool>([&](sql::Conn* c, bool& keep) -> bool {
    // The passage's review is looked up because size and version are kept per review, not per
    // passage.
    auto review_id = review_of(*c, "SELECT review_id FROM passages WHERE id = ?", passage_id);
    if (!review_id) return false;
    const std::int64_t before = bytes_of(*c, *review_id);
    auto s = c->prepare("UPDATE passages SET meta = ? WHERE id = ?");
    s.bind(1, rows::json_text(meta));
    s.bind(2, passage_id).run();
    hold_quota(*c, *review_id, before);
    touch(*c, *review_id, now_ms);
    keep = true;
    return true;
  });
}

bool SqliteStore::set_review_extras(std::int64_t review_id, const json& vocab, const json& long_sentences,
                                    std::int64_t now_ms) {
  return write<bool>([&](sql::Conn* c, bool& keep) -> bool {
    const std::int64_t before = bytes_of(*c, review_id);
    // A null argument means leave that column as it is, so either part can be written alone. An
    // empty array is not null and does overwrite.
    if (!vocab.is_null())
      c->prepare("UPDATE reviews SET vocab = ? WHERE id = ?").bind(1, vocab.dump()).bind(2, review_id).run();
    if (!long_sentences.is_null()) {
      c->prepare("UPDATE reviews SET long_sentences = ? WHERE id = ?")
          .bind(1, long_sentences.dump())
          .bind(2, review_id)
          .run();
    }
    hold_quota(*c, review_id, before);
    touch(*c, review_id, now_ms);
    // Reports touch's update, the latest write: 1 when the review exists, 0 when not. It works
    // even when both arguments are null, but another write placed between the two lines would
    // change the answer.
    bool found = c->changes() > 0;
    keep = true;
    return found;
  });
}

std::optional<std::string> SqliteStore::share_token_of(std::int64_t review_id) {
  auto c = pool_.acquire();
  // Takes the newest live share whether or not it has with_class set; share_link_token looks for
  // one kind only.
  auto s = c->prepare("SELECT token_sealed FROM shares WHERE review_id = ? AND revoked = 0 ORDER BY id DESC LIMIT 1");
  s.bind(1, review_id);
  if (!s.step()) return std::nullopt;
  return box_.open(s.col_text(0));
}

void SqliteStore::insert_share(std::int64_t review_id, const std::string& token, const std::string& token_hash,
                               std::int64_t now_ms) {
  auto c = pool_.acquire();
  // The token is stored twice over: the hash is what review_by_share looks up, and the sealed form
  // lets share_token_of give the link out again.
  c->prepare("INSERT INTO shares(review_id, token_hash, token_sealed, created_ms) VALUES(?, ?, ?, ?)")
      .bind(1, review_id)
      .bind(2, token_hash)
      .bind(3, box_.seal(token))
      .bind(4, now_ms)
      .run();
}

std::optional<std::string> SqliteStore::share_link_token(std::int64_t review_id, bool with_class,
                                                         const std::string& fresh, const std::string& fresh_hash,
                                                         std::int64_t now_ms) {
  // The group's transaction holds the write lock: no other writer between the look and the insert.
  return write<std::optional<std::string>>([&](sql::Conn* c, bool& keep) -> std::optional<std::string> {
    {
      auto s = c->prepare(
          "SELECT token_sealed FROM shares WHERE review_id = ? AND with_class = ? AND revoked = 0 ORDER BY id DESC "
          "LIMIT 1");
      s.bind(1, review_id).bind(2, with_class ? 1 : 0);
      // A live share of the same kind is reused and nothing is written. The caller must therefore
      // use the returned token, as `fresh` may never have been stored.
      if (s.step()) return box_.open(s.col_text(0));
    }
    {
      // Tells a missing review apart, as nullopt, before the insert.
      auto s = c->prepare("SELECT 1 FROM reviews WHERE id = ?");
      s.bind(1, review_id);
      if (!s.step()) return std::nullopt;
    }
    c->prepare("INSERT INTO shares(review_id, token_hash, token_sealed, created_ms, with_class) VALUES(?, ?, ?, ?, ?)")
        .bind(1, review_id)
        .bind(2, fresh_hash)
        .bind(3, box_.seal(fresh))
        .bind(4, now_ms)
        .bind(5, with_class ? 1 : 0)
        .run();
    keep = true;
    return fresh;
  });
}

std::optional<SharedReview> SqliteStore::review_by_share(const std::string& token_hash) {
  auto c = pool_.acquire();
  // A revoked share gives the same nullopt as an unknown hash.
  auto s = c->prepare("SELECT review_id, with_class FROM shares WHERE token_hash = ? AND revoked = 0");
  s.bind(1, token_hash);
  if (!s.step()) return std::nullopt;
  return rows::shared_review(s.row());
}

void SqliteStore::revoke_shares(std::int64_t review_id) {
  auto c = pool_.acquire();
  // Rows are marked, not deleted, and both kinds of share go at once. The lookups here ask for
  // revoked = 0, so the next share_link_token call stores its fresh token instead of reviving an
  // old link.
  c->prepare("UPDATE shares SET revoked = 1 WHERE review_id = ?").bind(1, review_id).run();
}

}  // namespace velmora
