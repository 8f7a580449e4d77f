// The GET answer of a review built from kept parts: after any change of its rows, the same bytes
// as writing the whole review anew.
#include <functional>

#include <gtest/gtest.h>

#include "review_doc.h"

namespace velmora {
namespace {

// Checks that ReviewDocuments::build returns, byte for byte, what a full serialisation of the same
// rows gives. The yardstick parses the stored rows and dumps the review from scratch, while build
// may reuse parts from earlier calls. One test changes the sample rows step by step against a
// single ReviewDocuments; the other passes three reviews through one with room for two. The dump
// replaces invalid UTF-8 instead of throwing, so rows with broken text can be compared too.
std::string whole(const StoredReview& rows) {
  json out = json::object();
  out["review"] = review_json(parse_stored(rows));
  return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

StoredQuestion question(std::int64_t id, std::optional<std::int64_t> passage, const std::string& stem) {
  StoredQuestion q;
  q.row.id = id;
  q.row.review_id = 1;
  q.row.passage_id = passage;
  q.row.type = "cloze";
  q.row.number_label = std::to_string(id);
  q.row.ordinal = static_cast<double>(id);
  q.row.stem = stem;
  // Left null because the options are supplied as stored text in q.options; the case that changes
  // the options edits that text.
  q.row.options = nullptr;
  q.options = R"([{"label":"A","text":"went"},{"label":"B","text":"goes"}])";
  q.row.answer = "A";
  q.row.analyzed_at = "2026-03-01 10:00:00";
  q.row.source_start = 4;
  q.row.source_end = 10;
  // In a raw string the \n and \" stay JSON escapes, so the stored text holds escapes that must
  // come out the same as after a parse and a new dump.
  q.analysis = R"({"answer":"A","reasoning":"语境\n\"引号\"","vocabulary":[{"word":"go","pos":"v."}]})";
  q.teacher = R"({"note":"先讲","editedAt":"2026-03-02 09:00:00"})";
  return q;
}

StoredReview sample() {
  StoredReview r;
  r.review.id = 1;
  r.review.owner_id = 3;
  r.review.kind = "review";
  r.review.title = "高二期中讲评";
  r.review.summary = "完形与阅读";
  r.review.created_ms = 1772841909000;
  r.review.updated_ms = 1772842909000;
  r.review.version = 7;
  r.review.incarnation = 99;
  r.vocab = R"([{"word":"home","meanings":["家"]}])";
  for (std::int64_t p = 1; p <= 2; ++p) {
    StoredPassage sp;
    sp.row.id = p;
    sp.row.review_id = 1;
    sp.row.position = static_cast<int>(p - 1);
    sp.row.label = "第 " + std::to_string(p) + " 篇";
    sp.row.content = "Tom went home and slept 😀 late.";
    // The second passage gets no meta, so the first build already meets the column both present
    // and absent.
    if (p == 1) sp.meta = R"({"vocabulary":[{"word":"slept"}],"longSentences":[]})";
    r.passages.push_back(std::move(sp));
  }
  // Questions 10 to 12 belong to passage 1 and 13 to 15 to passage 2. They sit at indexes 0 to 5,
  // which is how the cases pick them.
  for (std::int64_t q = 10; q < 16; ++q)
    r.questions.push_back(question(q, q < 13 ? 1 : 2, "Stem " + std::to_string(q)));
  // Question 15 goes without the teacher's column and question 14 without an analysis, to cover
  // absent parts.
  r.questions[5].teacher.reset();
  r.questions[4].analysis.reset();
  return r;
}

TEST(ReviewDocuments, EveryChangeOfARowIsInTheNextBuild) {
  struct Case {
    const char* what;
    std::function<void(StoredReview&)> change;
  };
  // The changes pile up: each case edits the rows as the former left them, so the indexes depend
  // on the order. Only the case on version and time touches review.version, so build has to notice
  // the other changes in the rows themselves; reuse keyed on the version would return the old
  // text.
  const std::vector<Case> cases = {
      {"a note", [](StoredReview& r) { r.questions[1].teacher = R"({"note":"新的补充"})"; }},
      {"a note taken away", [](StoredReview& r) { r.questions[1].teacher.reset(); }},
      {"practice items",
       [](StoredReview& r) {
         r.questions[2].teacher =
             R"({"practice":[{"type":"cloze","passage":"","stem":"x","options":[],"answer":"A","reason":""}]})";
       }},
      {"pen strokes", [](StoredReview& r) { r.questions[0].teacher = R"({"ink":[{"tool":"pen","at":3}]})"; }},
      {"the answer key", [](StoredReview& r) { r.questions[0].row.answer = "B"; }},
      {"the commentary", [](StoredReview& r) { r.questions[0].analysis = R"({"answer":"B"})"; }},
      {"the options", [](StoredReview& r) { r.questions[3].options = R"([{"label":"A","text":"gone"}])"; }},
      {"the stem", [](StoredReview& r) { r.questions[3].row.stem = "Stem changed"; }},
      {"the kind", [](StoredReview& r) { r.questions[3].row.type = "reading"; }},
      {"the number", [](StoredReview& r) { r.questions[3].row.number_label = "99"; }},
      {"an ordinal that is not whole", [](StoredReview& r) { r.questions[3].row.ordinal = 3.5; }},
      {"the analysis time", [](StoredReview& r) { r.questions[3].row.analyzed_at = ""; }},
      {"a span", [](StoredReview& r) { r.questions[4].row.source_start = 5; }},
      {"a span taken away",
       [](StoredReview& r) {
         r.questions[4].row.source_start.reset();
         r.questions[4].row.source_end.reset();
       }},
      {"a question moved to another passage", [](StoredReview& r) { r.questions[4].row.passage_id = 1; }},
      {"passage text", [](StoredReview& r) { r.passages[0].row.content = "Tom went home."; }},
      {"a passage label", [](StoredReview& r) { r.passages[1].row.label = "阅读 B"; }},
      {"a passage's meta", [](StoredReview& r) { r.passages[1].meta = R"({"vocabulary":[]})"; }},
      {"the title", [](StoredReview& r) { r.review.title = "新标题"; }},
      {"the summary", [](StoredReview& r) { r.review.summary = ""; }},
      {"the version and time",
       [](StoredReview& r) {
         r.review.version++;
         r.review.updated_ms += 60000;
       }},
      {"the review's vocabulary", [](StoredReview& r) { r.vocab = R"([])"; }},
      {"the review's long sentences", [](StoredReview& r) { r.long_sentences = R"([{"sentence":"x"}])"; }},
      {"a question deleted", [](StoredReview& r) { r.questions.erase(r.questions.begin() + 1); }},
      {"a question put back in its place",
       [](StoredReview& r) { r.questions.insert(r.questions.begin() + 1, question(11, 1, "Stem 11")); }},
      {"a question added first",
       [](StoredReview& r) { r.questions.insert(r.questions.begin(), question(20, 1, "New")); }},
      {"questions in another order", [](StoredReview& r) { std::swap(r.questions[0], r.questions[3]); }},
      {"a passage deleted", [](StoredReview& r) { r.passages.pop_back(); }},
      {"every part anew (an applied draft)",
       [](StoredReview& r) {
         r.passages.resize(1);
         // The passage keeps its text under a new id, and question 40 points to that id, so parts
         // filed under the former ids no longer apply.
         r.passages[0].row.id = 30;
         r.questions.clear();
         r.questions.push_back(question(40, 30, "Applied"));
       }},
      {"text that is not UTF-8", [](StoredReview& r) { r.questions[0].row.stem = "bad \xff byte"; }},
      {"a stored column that is not JSON", [](StoredReview& r) { r.questions[0].analysis = "{not json"; }},
  };
  // One object serves the whole list, so a build can meet parts kept from the one before it; a new
  // object for each case would have nothing to reuse.
  ReviewDocuments documents(16, 1 << 24);
  StoredReview rows = sample();
  std::string last = documents.build(rows);
  ASSERT_EQ(last, whole(rows));
  for (const auto& c : cases) {
    c.change(rows);
    std::string now = documents.build(rows);
    EXPECT_EQ(now, whole(rows)) << c.what;
    // Guards the case itself: a change that never reached the document would pass the comparison
    // above even with stale parts.
    EXPECT_NE(now, last) << c.what << " left the document as it was";
    last = now;
    // With the rows untouched, a second build must give the same bytes again.
    EXPECT_EQ(documents.build(rows), now) << c.what << ": built again from kept parts";
  }
}

TEST(ReviewDocuments, ReviewsAreKeptApartAndWithinTheBound) {
  ReviewDocuments documents(2, 1 << 24);
  // The three share their question and passage ids, so parts filed by those ids alone would carry
  // "only in b" into another review's document.
  StoredReview a = sample(), b = sample(), c = sample();
  b.review.id = 2;
  b.questions[0].row.stem = "only in b";
  c.review.id = 3;
  // Three reviews pass through room for two and the first returns at the end, so its document must
  // be right whether or not its parts were still kept.
  for (const StoredReview* r : {&a, &b, &c, &a}) EXPECT_EQ(documents.build(*r), whole(*r)) << r->review.id;
  EXPECT_EQ(documents.size(), 2u);
}

}  // namespace
}  // namespace velmora
