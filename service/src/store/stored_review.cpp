// Stored rows into the store's structs, the same for every backend.
#include "store/store.h"

namespace velmora {
namespace {

json parse_column(std::optional<std::string>& text) {
  if (!text) return nullptr;
  json v = json::parse(*text, nullptr, false);
  text.reset();
  return v;
}

}  // namespace

Passage parse_stored(StoredPassage p) {
  p.row.meta = parse_column(p.meta);
  return std::move(p.row);
}

Question parse_stored(StoredQuestion q) {
  q.row.options = parse_column(q.options);
  if (!q.row.options.is_array()) q.row.options = json::array();
  q.row.analysis = parse_column(q.analysis);
  q.row.teacher = parse_column(q.teacher);
  return std::move(q.row);
}

ReviewData parse_stored(StoredReview r, std::optional<std::int64_t> only_question) {
  ReviewData d;
  d.review = std::move(r.review);
  d.review.vocab = parse_column(r.vocab);
  d.review.long_sentences = parse_column(r.long_sentences);
  d.passages.reserve(r.passages.size());
  for (auto& p : r.passages) {
    // A plan of one question reads a passage's id and text, never its meta.
    if (only_question) p.meta.reset();
    d.passages.push_back(parse_stored(std::move(p)));
  }
  for (auto& q : r.questions) {
    if (only_question && q.row.id != *only_question) continue;
    d.questions.push_back(parse_stored(std::move(q)));
  }
  return d;
}

}  // namespace velmora
