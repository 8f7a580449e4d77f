/*
 * Turns reviews into JSON and reads them back. On the way out, question_json() and review_json()
 * move the data into one object, which review_file_json() cuts down to an export;
 * ReviewDocuments::build() writes a review as text and reuses the parts whose rows have not
 * changed. On the way in, parse_review_file() collects a NewReview from a file and
 * sanitize_review_parts() cleans and bounds it. Readers return false with a Chinese message in
 * *err. ReviewDocuments keeps its earlier builds under mu_, so threads can share them.
 */
#include "review_doc.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <map>
#include <utility>

#include "ink.h"
#include "textfmt.h"

namespace velmora {
namespace {

// Members are set one by one and moved in: brace lists of json copy every value they hold,
// which for a 60-question review is most of the cost of an answer.
json passage_json(Passage p) {
  json j = json::object();
  j["id"] = p.id;
  j["label"] = std::move(p.label);
  j["content"] = std::move(p.content);
  j["meta"] = std::move(p.meta);
  return j;
}

}  // namespace

// Takes the question by value and moves its parts out, so callers that are done with it pass
// std::move. An ordinal of 3.0 goes out as 3 and 2.5 stays 2.5; the size test runs before the
// cast, which is undefined for a double that does not fit an int64.
json question_json(Question q) {
  json j = json::object();
  j["id"] = q.id;
  j["passageId"] = q.passage_id ? json(*q.passage_id) : json(nullptr);
  j["type"] = std::move(q.type);
  j["numberLabel"] = std::move(q.number_label);
  // Whole ordinals stay integers on the wire.
  if (std::fabs(q.ordinal) < 9e15 && q.ordinal == static_cast<double>(static_cast<std::int64_t>(q.ordinal)))
    j["ordinal"] = static_cast<std::int64_t>(q.ordinal);
  else
    j["ordinal"] = q.ordinal;
  j["stem"] = std::move(q.stem);
  j["options"] = std::move(q.options);
  j["answer"] = std::move(q.answer);
  j["analyzedAt"] = q.analyzed_at.empty() ? json(nullptr) : json(std::move(q.analyzed_at));
  j["sourceStart"] = q.source_start ? json(*q.source_start) : json(nullptr);
  j["sourceEnd"] = q.source_end ? json(*q.source_end) : json(nullptr);
  j["analysis"] = std::move(q.analysis);
  // The teacher's data is one object in the question, but its members go out beside the others.
  // Names not in this list are not written, so a new one has to be added here.
  if (q.teacher.is_object()) {
    for (const char* k : {"note", "classStats", "editedAt", "spanByHand", "practice", kInkMember}) {
      if (auto it = q.teacher.find(k); it != q.teacher.end()) j[k] = std::move(*it);
    }
  }
  return j;
}

// An absent or null member leaves *out alone, so what the caller put there is the default. A
// number becomes its JSON text: a numberLabel of 12 reads as "12".
bool read_optional_text(const json& obj, const char* name, std::string* out, std::string* err,
                        const std::string& where) {
  auto it = obj.find(name);
  if (it == obj.end() || it->is_null()) return true;
  if (it->is_string()) {
    *out = it->get<std::string>();
    return true;
  }
  if (it->is_number()) {
    *out = it->dump();
    return true;
  }
  *err = where + "的 " + name + " 必须是文本";
  return false;
}

std::string passage_place(std::size_t i) { return "第 " + std::to_string(i + 1) + " 篇原文"; }
std::string question_place(std::size_t i) { return "第 " + std::to_string(i + 1) + " 道题"; }

bool object_at(const json& item, const std::string& where, std::string* err) {
  if (item.is_object()) return true;
  *err = where + "不是对象";
  return false;
}

// The key is the id as JSON text, so the number 1 and the string "1" are different ids, and a
// question's passageId must have the same type as the id it points to. The value is the passage's
// position in the list.
bool PassageRefs::add(const json& id, std::size_t index, const std::string& where, std::string* err) {
  if (at_.emplace(id.dump(), index).second) return true;
  *err = where + "的 id 与其他原文重复";
  return false;
}

// A question without a passage is fine: *index is left as it was and the result is true. `unknown`
// is the caller's wording for an id that add() never saw.
bool PassageRefs::find(const json& q, const std::string& where, const char* unknown, std::optional<std::size_t>* index,
                       std::string* err) const {
  auto pid = q.find("passageId");
  if (pid == q.end() || pid->is_null()) return true;
  auto hit = at_.find(pid->dump());
  if (hit == at_.end()) {
    *err = where + unknown;
    return false;
  }
  *index = hit->second;
  return true;
}

// The temporary copy picks the overload that takes ReviewData&&, which empties the copy and leaves
// `d` whole.
json review_json(const ReviewData& d) { return review_json(ReviewData(d)); }

bool read_options(const json& q, const std::string& where, json* out, std::string* err) {
  auto it = q.find("options");
  if (it == q.end() || it->is_null()) return true;
  if (!it->is_array()) {
    *err = where + "的 options 必须是列表";
    return false;
  }
  json options = json::array();
  for (const auto& o : *it) {
    // Messages about a single member go to `unused`; the caller gets one message for the whole
    // option instead. A missing label or text becomes an empty string.
    std::string label, text, unused;
    if (!o.is_object() || !read_optional_text(o, "label", &label, &unused, "") ||
        !read_optional_text(o, "text", &text, &unused, "")) {
      *err = where + "的选项必须是含 label 与 text 的对象";
      return false;
    }
    options.push_back({{"label", std::move(label)}, {"text", std::move(text)}});
  }
  *out = std::move(options);
  return true;
}

json review_json(ReviewData&& d) {
  json passages = json::array();
  for (auto& p : d.passages) passages.push_back(passage_json(std::move(p)));
  json questions = json::array();
  for (auto& q : d.questions) questions.push_back(question_json(std::move(q)));
  json j = json::object();
  j["id"] = d.review.id;
  j["title"] = std::move(d.review.title);
  j["kind"] = std::move(d.review.kind);
  j["summary"] = std::move(d.review.summary);
  j["createdAt"] = format_local_time(d.review.created_ms);
  j["updatedAt"] = format_local_time(d.review.updated_ms);
  j["passages"] = std::move(passages);
  j["questions"] = std::move(questions);
  j["vocab"] = std::move(d.review.vocab);
  j["longSentences"] = std::move(d.review.long_sentences);
  // What an edit sends back, so that a save made from an older copy is told so.
  j["version"] = d.review.version;
  return j;
}

// What one build leaves for the next: for each part, the row it was made from and the JSON text
// written from it. The parts are const and shared, so an old and a new build can hold the same
// one, and threads can read them without the lock.
struct ReviewDocuments::Kept {
  template <class Row>
  // NOLINTNEXTLINE(bugprone-exception-escape): its implicit moves are noexcept; clang-tidy cannot see through json's
  struct Part {
    Row row;
    std::string text;
  };
  using ListPart = Part<std::optional<std::string>>;
  using PassagePart = Part<StoredPassage>;
  using QuestionPart = Part<StoredQuestion>;
  std::shared_ptr<const ListPart> vocab, long_sentences;
  std::vector<std::shared_ptr<const PassagePart>> passages;
  std::vector<std::shared_ptr<const QuestionPart>> questions;
  std::size_t bytes = 0;
};

namespace {

std::string written(const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }

// The part of the last build made from the same row as `row`, else one written from it now.
// Rows are looked for at the same place first: between two builds they seldom move.
template <class Part, class Write>
std::vector<std::shared_ptr<const Part>> parts_of(auto& rows, const std::vector<std::shared_ptr<const Part>>* old,
                                                  Write write) {
  std::vector<std::shared_ptr<const Part>> out;
  out.reserve(rows.size());
  // Filled at the first row that is not at its old place. It holds pointers into *old, which the
  // caller must keep alive.
  std::unordered_map<std::int64_t, const std::shared_ptr<const Part>*> by_id;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    auto& row = rows[i];
    const std::shared_ptr<const Part>* hit = nullptr;
    // With old ids 7, 8, 9 and new ids 7, 9, the first row matches in place; the second meets 8,
    // so the map is filled and finds 9.
    if (old && i < old->size() && (*old)[i]->row.row.id == row.row.id) {
      hit = &(*old)[i];
    } else if (old) {
      if (by_id.empty())
        for (const auto& p : *old) by_id.emplace(p->row.row.id, &p);
      if (auto it = by_id.find(row.row.id); it != by_id.end()) hit = it->second;
    }
    // The id only finds the candidate; the whole row has to be equal before its text is used
    // again.
    if (hit && (*hit)->row == row) {
      out.push_back(*hit);
      continue;
    }
    auto part = std::make_shared<Part>();
    // Must come before the move below, which empties `row`.
    part->text = write(row);
    part->row = std::move(row);
    out.push_back(std::move(part));
  }
  return out;
}

template <class Part>
std::shared_ptr<const Part> list_part(std::optional<std::string>&& raw, const std::shared_ptr<const Part>* old) {
  // Compares the stored text itself, which spares parsing a list that has not changed.
  if (old && (*old)->row == raw) return *old;
  auto part = std::make_shared<Part>();
  part->text = written(raw ? json::parse(*raw, nullptr, false) : json(nullptr));
  part->row = std::move(raw);
  return part;
}

}  // namespace

ReviewDocuments::ReviewDocuments(std::size_t max_reviews, std::size_t max_bytes)
    : max_reviews_(max_reviews), max_bytes_(max_bytes) {}

std::size_t ReviewDocuments::size() {
  std::lock_guard<std::mutex> lock(mu_);
  return kept_.size();
}

// The lock is held only to fetch the last build and to store the new one, so the slow writing does
// not block other threads. Two threads may build the same review at once; each answers from its
// own rows, and the one that stores last stays.
std::string ReviewDocuments::build(StoredReview rows) {
  const std::int64_t id = rows.review.id;
  // Holding a reference keeps the last build alive through the call, even if another thread
  // replaces or evicts it meanwhile.
  std::shared_ptr<const Kept> old;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (auto it = kept_.find(id); it != kept_.end()) old = it->second;
  }
  auto now = std::make_shared<Kept>();
  now->vocab = list_part(std::move(rows.vocab), old ? &old->vocab : nullptr);
  now->long_sentences = list_part(std::move(rows.long_sentences), old ? &old->long_sentences : nullptr);
  now->passages = parts_of(rows.passages, old ? &old->passages : nullptr,
                           [](const StoredPassage& p) { return written(passage_json(parse_stored(p))); });
  now->questions = parts_of(rows.questions, old ? &old->questions : nullptr,
                            [](const StoredQuestion& q) { return written(question_json(parse_stored(q))); });

  // The members in the order review_json's object writes them (by name).
  const Review& r = rows.review;
  // An estimate that avoids growing the string again and again; 512 is room for the fixed text and
  // short members. Being off costs time, not correctness.
  std::size_t size =
      512 + r.title.size() + r.summary.size() + now->vocab->text.size() + now->long_sentences->text.size();
  for (const auto& p : now->passages) size += p->text.size() + 1;
  for (const auto& q : now->questions) size += q->text.size() + 1;
  std::string out;
  out.reserve(size);
  auto join = [&out](const auto& parts) {
    out += '[';
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (i) out += ',';
      out += parts[i]->text;
    }
    out += ']';
  };
  // A member added to review_json() has to be added here too, at its place by name, or the two
  // forms of a review drift apart. Strings go through written() for quoting and escaping; the
  // parts are JSON text already.
  out += R"({"review":{"createdAt":)";
  out += written(format_local_time(r.created_ms));
  out += R"(,"id":)";
  out += std::to_string(r.id);
  out += R"(,"kind":)";
  out += written(r.kind);
  out += R"(,"longSentences":)";
  out += now->long_sentences->text;
  out += R"(,"passages":)";
  join(now->passages);
  out += R"(,"questions":)";
  join(now->questions);
  out += R"(,"summary":)";
  out += written(r.summary);
  out += R"(,"title":)";
  out += written(r.title);
  out += R"(,"updatedAt":)";
  out += written(format_local_time(r.updated_ms));
  out += R"(,"version":)";
  out += std::to_string(r.version);
  out += R"(,"vocab":)";
  out += now->vocab->text;
  out += "}}";

  // A kept row holds about the bytes of its text.
  now->bytes = 2 * out.size();
  std::lock_guard<std::mutex> lock(mu_);
  // A review that is already kept is replaced and its old size taken off first, so bytes_ stays
  // the sum over kept_. It keeps its place in order_, which therefore runs by first storing and
  // not by last use.
  auto [it, fresh] = kept_.try_emplace(id, now);
  if (fresh) {
    order_.push_back(id);
  } else {
    bytes_ -= it->second->bytes;
    it->second = now;
  }
  bytes_ += now->bytes;
  // The review stored first goes first. With max_reviews_ at 2 and builds of 1, 2, 1, 3, order_ is
  // 1, 2, 3 and review 1 is dropped although it was rebuilt after 2. A single review larger than
  // max_bytes_ is dropped right after storing; `out` is separate, so the answer is unaffected.
  while ((kept_.size() > max_reviews_ || bytes_ > max_bytes_) && !order_.empty()) {
    auto gone = kept_.find(order_.front());
    order_.pop_front();
    if (gone == kept_.end()) continue;
    bytes_ -= gone->second->bytes;
    kept_.erase(gone);
  }
  return out;
}

json summary_json(const ReviewSummary& s) {
  json j = json::object();
  j["id"] = s.id;
  j["title"] = s.title;
  j["kind"] = s.kind;
  j["updatedAt"] = format_local_time(s.updated_ms);
  j["passageCount"] = s.passage_count;
  j["questionCount"] = s.question_count;
  return j;
}

// An emptied teacher object becomes null, the form read_teacher_members() gives a question with
// nothing to store. Practice items, strokes and other members stay.
void withhold_class_members(ReviewData& data) {
  for (auto& q : data.questions) {
    if (!q.teacher.is_object()) continue;
    q.teacher.erase("classStats");
    q.teacher.erase("note");
    if (q.teacher.empty()) q.teacher = nullptr;
  }
}

// The review's own id, times and version stay behind: the `version` written here is that of the
// file format. Passage ids do go along inside the parts, as parse_review_file() needs them to
// match each question's passageId.
json review_file_json(ReviewData d, const std::string& exported_at) {
  json doc = review_json(std::move(d));
  json file = json::object();
  file["format"] = kReviewFileFormat;
  file["version"] = kReviewFileVersion;
  file["exportedAt"] = exported_at;
  for (const char* k : {"title", "kind", "summary", "passages", "questions", "vocab", "longSentences"}) {
    file[k] = std::move(doc[k]);
  }
  return file;
}

namespace {

// Cleaning steps that share one place for the message and the status. They return false once
// something is refused, so callers chain them with || and stop at the first failure. `status` may
// be null, `err` may not.
struct Mender {
  std::string* err;
  int* status;

  bool refuse(int st, std::string msg) {
    *err = std::move(msg);
    if (status) *status = st;
    return false;
  }
  bool utf8(const std::string& s, const std::string& what) {
    return valid_utf8(s) || refuse(400, what + "不是有效的 UTF-8 文本");
  }
  // For text that must fit on one line; text() does the same for longer text. Both test the
  // encoding first and measure last, so the cap applies to the cleaned string.
  bool line(std::string* s, std::size_t cap, const std::string& what) {
    if (!utf8(*s, what)) return false;
    *s = single_line_text(*s);
    if (utf16_length(*s) > cap) return refuse(413, what + "过长（最多 " + std::to_string(cap) + " 字）");
    return true;
  }
  bool text(std::string* s, std::size_t cap, const std::string& what) {
    if (!utf8(*s, what)) return false;
    *s = blank_controls(*s);
    if (utf16_length(*s) > cap) return refuse(413, what + "过长（最多 " + std::to_string(cap) + " 字）");
    return true;
  }
  // Every string inside a JSON part keeps its layout but loses its control characters.
  bool strings(json* j, const std::string& what) {
    // SIZE_MAX means no length cap here; for an analysis or a passage's meta, part() bounds the
    // whole value instead. Object keys are not touched.
    if (j->is_string()) return text(j->get_ptr<std::string*>(), SIZE_MAX, what);
    if (j->is_array() || j->is_object()) {
      for (auto& v : *j) {
        if (!strings(&v, what)) return false;
      }
    }
    return true;
  }
  // A list of entries keeps only its objects; anything else in its place goes.
  bool entries(json* list, const std::string& what) {
    if (list->is_null()) return true;
    if (!list->is_array()) {
      *list = nullptr;
      return true;
    }
    json kept = json::array();
    for (auto& v : *list) {
      if (v.is_object()) kept.push_back(std::move(v));
    }
    // The cap is tested on what is left, so items that are no objects do not count.
    if (kept.size() > kMaxListItems)
      return refuse(413, what + "条目过多（最多 " + std::to_string(kMaxListItems) + " 条）");
    *list = std::move(kept);
    return true;
  }
  bool entries_in(json* obj, const char* member, const std::string& what) {
    auto it = obj->find(member);
    if (it == obj->end()) return true;
    if (!it->is_array()) {
      obj->erase(it);
      return true;
    }
    return entries(&*it, what);
  }
  // An analysis or a passage's meta: an object or nothing, its lists of entries mended, bounded.
  bool part(json* j, const std::string& what) {
    if (!j->is_object()) {
      *j = nullptr;
      return true;
    }
    // The lists are thinned before strings() runs, so text in a dropped entry cannot refuse the
    // part. The size is measured last, on the form that remains.
    if (!entries_in(j, "vocabulary", what) || !entries_in(j, "longSentences", what) || !strings(j, what)) return false;
    if (j->dump(-1, ' ', false, json::error_handler_t::replace).size() > kMaxPartJsonBytes) {
      return refuse(413, what + "过大（最多 " + std::to_string(kMaxPartJsonBytes >> 10) + " KB）");
    }
    return true;
  }
};

}  // namespace

bool known_question_kind(const std::string& type) {
  return type == "cloze" || type == "reading" || type == "seven_five" || type == "grammar";
}

// Mends `r` in place and refuses only what it cannot mend: bad UTF-8, a reference to a missing
// passage, or too much content. After false, `r` may be half cleaned and should be thrown away, as
// parse_review_file() does. Passages come before questions because spans are checked against the
// cleaned passage text.
bool sanitize_review_parts(NewReview* r, std::string* err, int* status) {
  Mender m{err, status};
  if (r->passages.size() > kMaxPassages || r->questions.size() > kMaxQuestions) {
    return m.refuse(413, "讲评内容过多：最多 " + std::to_string(kMaxPassages) + " 篇原文、" +
                             std::to_string(kMaxQuestions) + " 道题");
  }
  if (!m.utf8(r->title, "讲评标题")) return false;
  std::string title = single_line_text(r->title);
  // Trims blanks at both ends. For a title of blanks only, find_first_not_of() gives npos and
  // everything is erased; the second search then gives npos too, and npos + 1 is 0, which erases
  // nothing more.
  title.erase(0, title.find_first_not_of(' '));
  title.erase(title.find_last_not_of(' ') + 1);
  // A long title is cut, whereas a long summary is refused.
  r->title = title.empty() ? kUntitledReview : cut_utf16(title, kMaxTitleLength);
  if (r->kind != "single") r->kind = "review";
  if (!m.text(&r->summary, kMaxTextLength, "讲评简介") || !m.entries(&r->vocab, "讲评词汇") ||
      !m.strings(&r->vocab, "讲评词汇") || !m.entries(&r->long_sentences, "讲评长难句") ||
      !m.strings(&r->long_sentences, "讲评长难句")) {
    return false;
  }

  std::vector<std::size_t> lengths;
  for (std::size_t i = 0; i < r->passages.size(); ++i) {
    NewPassage& p = r->passages[i];
    std::string where = passage_place(i);
    if (!m.line(&p.label, kMaxLabelLength, where + "的标签") || !m.text(&p.content, kMaxPassageLength, where) ||
        !m.part(&p.meta, where + "的分析")) {
      return false;
    }
    lengths.push_back(utf16_length(p.content));
  }
  for (std::size_t i = 0; i < r->questions.size(); ++i) {
    NewQuestion& q = r->questions[i];
    std::string where = question_place(i);
    // Must stay ahead of the span check, which uses the index on `lengths` without testing it.
    if (q.passage_index && *q.passage_index >= r->passages.size()) return m.refuse(400, where + "引用了不存在的原文");
    if (!known_question_kind(q.type)) q.type.clear();
    if (!m.line(&q.number_label, kMaxLabelLength, where + "的题号") ||
        !m.text(&q.stem, kMaxTextLength, where + "的题干") || !m.text(&q.answer, kMaxTextLength, where + "的答案") ||
        !m.line(&q.analyzed_at, kMaxLabelLength, where + "的讲评时间") || !m.part(&q.analysis, where + "的讲评")) {
      return false;
    }
    // Ordinals only order and label; one that is not a sensible number takes the list position.
    if (!std::isfinite(q.ordinal) || std::fabs(q.ordinal) > 1e9) q.ordinal = static_cast<double>(i + 1);
    if (!q.options.is_array()) q.options = json::array();
    if (q.options.size() > kMaxListItems) return m.refuse(413, where + "的选项过多");
    for (auto& opt : q.options) {
      // value() needs an object, which read_options() guarantees for the options it builds.
      // Rebuilding the option below drops members other than label and text.
      std::string label = opt.value("label", std::string());
      std::string text = opt.value("text", std::string());
      if (!m.line(&label, kMaxLabelLength, where + "的选项标签") || !m.text(&text, kMaxTextLength, where + "的选项"))
        return false;
      opt = {{"label", std::move(label)}, {"text", std::move(text)}};
    }
    // A span marks text of the question's own passage; any other is no span at all.
    std::size_t len = q.passage_index ? lengths[*q.passage_index] : 0;
    // A position may equal the length, meaning the end of the text: for a length of 10, 0 to 10
    // are inside and 11 is not. The sign is tested before the cast, which would turn -1 into a
    // huge number.
    auto inside = [&](const std::optional<std::int64_t>& v) {
      return !v || (*v >= 0 && static_cast<std::size_t>(*v) <= len);
    };
    // One half alone is allowed, and so is an empty span whose start equals its end. If either
    // half is wrong both are cleared, so no part of a broken span remains.
    bool bad =
        (q.source_start || q.source_end) && (!q.passage_index || !inside(q.source_start) || !inside(q.source_end) ||
                                             (q.source_start && q.source_end && *q.source_start > *q.source_end));
    if (bad) {
      q.source_start.reset();
      q.source_end.reset();
    }
  }
  return true;
}

// Null, or an object with none of the three members, gives null, so that read_teacher_members()
// stores no empty record.
bool read_class_stats(const json& v, json* out, std::string* err) {
  if (v.is_null()) {
    *out = nullptr;
    return true;
  }
  if (!v.is_object()) {
    *err = "班级作答数据必须是对象";
    return false;
  }
  auto share = [&](const json& x, const std::string& what, double* got) {
    if (!x.is_number() || !std::isfinite(x.get<double>()) || x.get<double>() < 0 || x.get<double>() > 100) {
      *err = what + "必须是 0 到 100 之间的百分比";
      return false;
    }
    *got = x.get<double>();
    return true;
  };
  json stored = json::object();
  if (auto c = v.find("choices"); c != v.end() && !c->is_null()) {
    if (!c->is_object() || c->size() > 10) {
      *err = "各选项的选择比例必须是“选项 → 百分比”的对象";
      return false;
    }
    // Tested after the loop: 33.4 + 33.3 + 33.4 = 100.1 passes, 60 + 41 = 101 does not.
    double sum = 0;
    json choices = json::object();
    for (auto it = c->begin(); it != c->end(); ++it) {
      double got = 0;
      if (it.key().empty() || utf16_length(it.key()) > 8 || !valid_utf8(it.key())) {
        *err = "选项名不正确";
        return false;
      }
      if (!share(it.value(), "选项 " + it.key() + " 的比例", &got)) return false;
      sum += got;
      choices[it.key()] = got;
    }
    // Shares are rounded in marking systems; a little over 100 is rounding, more is a mistake.
    if (sum > 100.5) {
      *err = "各选项比例之和超过 100%";
      return false;
    }
    stored["choices"] = std::move(choices);
  }
  if (auto e = v.find("errorRate"); e != v.end() && !e->is_null()) {
    double got = 0;
    if (!share(*e, "错误率", &got)) return false;
    stored["errorRate"] = got;
  }
  if (auto n = v.find("students"); n != v.end() && !n->is_null()) {
    // A number above INT64_MAX reads as negative here and so fails the lower bound.
    if (!n->is_number_integer() || n->get<std::int64_t>() < 1 || n->get<std::int64_t>() > 100000) {
      *err = "人数必须是正整数";
      return false;
    }
    stored["students"] = n->get<std::int64_t>();
  }
  *out = stored.empty() ? json(nullptr) : std::move(stored);
  return true;
}

// Strokes are not read here but by read_ink(). A note that is too long is cut, while wrong class
// results or practice items refuse the whole call. An editedAt or spanByHand of the wrong type is
// just passed over.
bool read_teacher_members(const json& q, json* out, std::string* err) {
  json t = json::object();
  if (auto n = q.find("note"); n != q.end() && !n->is_null()) {
    if (!n->is_string() || !valid_utf8(n->get<std::string>())) {
      *err = "我的补充必须是文本";
      return false;
    }
    std::string note = cut_utf16(blank_controls(n->get<std::string>()), kMaxTextLength);
    if (!note.empty()) t["note"] = std::move(note);
  }
  if (auto c = q.find("classStats"); c != q.end()) {
    json stats;
    if (!read_class_stats(*c, &stats, err)) return false;
    if (!stats.is_null()) t["classStats"] = std::move(stats);
  }
  if (auto e = q.find("editedAt"); e != q.end() && e->is_string() && !e->get<std::string>().empty()) {
    t["editedAt"] = single_line_text(cut_utf16(e->get<std::string>(), 40));
  }
  if (auto s = q.find("spanByHand"); s != q.end() && s->is_boolean() && s->get<bool>()) t["spanByHand"] = true;
  if (auto p = q.find("practice"); p != q.end()) {
    json items;
    if (!read_practice_items(*p, &items, err)) return false;
    if (!items.is_null()) t["practice"] = std::move(items);
  }
  *out = t.empty() ? json(nullptr) : std::move(t);
  return true;
}

// Counts runs of letters, digits and apostrophes: "don't re-read 2 books" has five, namely don't,
// re, read, 2 and books. The bytes are taken as unsigned because isalnum() is undefined for most
// negative values.
std::size_t english_word_count(std::string_view text) {
  std::size_t words = 0;
  bool in_word = false;
  for (unsigned char c : text) {
    const bool part = std::isalnum(c) || c == '\'';
    if (part && !in_word) ++words;
    in_word = part;
  }
  return words;
}

namespace {

// One text member of a practice item: absent or null is empty, anything but text is refused.
bool practice_text(const json& item, const char* name, std::size_t cap, bool one_line, const std::string& where,
                   const char* what, std::string* out, std::string* err) {
  auto it = item.find(name);
  if (it == item.end() || it->is_null()) return true;
  if (!it->is_string() || !valid_utf8(it->get<std::string>())) {
    *err = where + "的" + what + "必须是文本";
    return false;
  }
  std::string s = one_line ? single_line_text(it->get<std::string>()) : blank_controls(it->get<std::string>());
  // Trimmed before measuring, so blanks at the ends do not count towards the cap.
  s.erase(0, s.find_first_not_of(" \n"));
  s.erase(s.find_last_not_of(" \n") + 1);
  if (utf16_length(s) > cap) {
    *err = where + "的" + what + "过长（最多 " + std::to_string(cap) + " 字）";
    return false;
  }
  *out = std::move(s);
  return true;
}

std::string upper_label(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// Accepts an item only if its answer can be checked: there must be an answer, and when there are
// options it must be the label of one. An unknown type is cleared; other members that do not hold
// refuse the item, with `where` at the head of the message.
bool read_practice_item(const json& v, const std::string& where, json* out, std::string* err) {
  if (!v.is_object()) {
    *err = where + "格式不对";
    return false;
  }
  std::string type, passage, stem, answer, reason, made_at;
  if (!practice_text(v, "type", kMaxLabelLength, true, where, "题型", &type, err) ||
      !practice_text(v, "passage", kMaxTextLength * 2, false, where, "短文", &passage, err) ||
      !practice_text(v, "stem", kMaxTextLength, false, where, "题干", &stem, err) ||
      !practice_text(v, "answer", kMaxLabelLength, true, where, "答案", &answer, err) ||
      !practice_text(v, "reason", kMaxPracticeReason, true, where, "解析", &reason, err) ||
      !practice_text(v, "madeAt", 40, true, where, "生成时间", &made_at, err)) {
    return false;
  }
  if (const std::size_t words = english_word_count(passage); words > kMaxPracticeWords) {
    *err = where + "的短文过长（" + std::to_string(words) + " 词，最多 " + std::to_string(kMaxPracticeWords) + " 词）";
    return false;
  }
  if (!known_question_kind(type)) type.clear();
  json options = json::array();
  if (!read_options(v, where, &options, err)) return false;
  if (options.size() > 10) {
    *err = where + "的选项过多（最多 10 个）";
    return false;
  }
  bool named = false;
  for (auto& o : options) {
    std::string label = single_line_text(o["label"].get<std::string>());
    std::string text = blank_controls(o["text"].get<std::string>());
    if (!valid_utf8(label) || !valid_utf8(text) || label.empty() || utf16_length(label) > kMaxLabelLength ||
        utf16_length(text) > kMaxTextLength) {
      *err = where + "的选项必须有标号，且不超过 " + std::to_string(kMaxTextLength) + " 字";
      return false;
    }
    // Case is ignored, and the answer takes the option's own spelling: with options A and B, an
    // answer of b is stored as B. `label` is copied here before it is moved away below.
    if (upper_label(label) == upper_label(answer)) {
      named = true;
      answer = label;
    }
    o = {{"label", std::move(label)}, {"text", std::move(text)}};
  }
  if (answer.empty()) {
    *err = where + "缺少答案";
    return false;
  }
  // Without options there is nothing to compare the answer with, so whatever text it holds is
  // kept.
  if (!options.empty() && !named) {
    *err = where + "的答案 " + answer + " 不在选项中";
    return false;
  }
  json item = json::object();
  item["type"] = std::move(type);
  item["passage"] = std::move(passage);
  item["stem"] = std::move(stem);
  item["options"] = std::move(options);
  item["answer"] = std::move(answer);
  item["reason"] = std::move(reason);
  if (!made_at.empty()) item["madeAt"] = std::move(made_at);
  *out = std::move(item);
  return true;
}

// One item that does not hold refuses the whole list; parse_review_file() sorts out bad items
// itself before it tries again. An empty list gives null, so nothing is stored for it.
bool read_practice_items(const json& value, json* out, std::string* err) {
  if (value.is_null()) {
    *out = nullptr;
    return true;
  }
  if (!value.is_array()) {
    *err = "巩固练习必须是列表";
    return false;
  }
  if (value.size() > kMaxPracticeItems) {
    *err = "每道题最多 " + std::to_string(kMaxPracticeItems) + " 道巩固练习";
    return false;
  }
  json items = json::array();
  for (std::size_t i = 0; i < value.size(); ++i) {
    json item;
    if (!read_practice_item(value[i], "第 " + std::to_string(i + 1) + " 道巩固练习", &item, err)) return false;
    items.push_back(std::move(item));
  }
  *out = items.empty() ? json(nullptr) : std::move(items);
  return true;
}

// Reads the file into a local NewReview and hands it over only after everything has passed, so
// *out is untouched on failure. *status starts at 400 and becomes 413 where a size cap is broken.
bool parse_review_file(const json& f, NewReview* out, std::string* err, int* status) {
  if (status) *status = 400;
  if (!f.is_object()) {
    *err = "导入的内容不是讲评文件：需要一个 JSON 对象";
    return false;
  }
  // A file without `format` is still taken if it has a title and the two lists; its version is
  // then not looked at.
  if (auto it = f.find("format"); it != f.end() && !it->is_null()) {
    if (!it->is_string() || it->get<std::string>() != kReviewFileFormat) {
      *err = "导入的内容不是 Velmora 讲评文件";
      return false;
    }
    auto v = f.find("version");
    if (v != f.end() &&
        (!v->is_number_integer() || v->get<std::int64_t>() < 1 || v->get<std::int64_t>() > kReviewFileVersion)) {
      *err = "讲评文件的版本不受支持，请升级服务后再导入";
      return false;
    }
  }
  auto passages = f.find("passages");
  auto questions = f.find("questions");
  if (passages == f.end() || !passages->is_array() || questions == f.end() || !questions->is_array()) {
    *err = "导入的内容不是讲评文件：缺少 passages 或 questions 列表";
    return false;
  }
  // Refused before any part is read: reading 200,000 questions is the cost the cap avoids.
  if (passages->size() > kMaxPassages || questions->size() > kMaxQuestions) {
    // Empty parts in the same numbers are enough: sanitize_review_parts() tests the counts first,
    // so it refuses with its usual message without looking further.
    NewReview counts;
    counts.passages.resize(passages->size());
    counts.questions.resize(questions->size());
    return sanitize_review_parts(&counts, err, status);
  }
  auto title = f.find("title");
  if (title == f.end() || !title->is_string()) {
    *err = "导入的内容不是讲评文件：缺少标题 title";
    return false;
  }
  NewReview r;
  r.title = title->get<std::string>();
  std::string kind = "review";
  if (!read_optional_text(f, "kind", &kind, err, "讲评文件")) return false;
  r.kind = kind;
  if (!read_optional_text(f, "summary", &r.summary, err, "讲评文件")) return false;
  if (auto v = f.find("vocab"); v != f.end()) r.vocab = *v;
  if (auto v = f.find("longSentences"); v != f.end()) r.long_sentences = *v;

  // Ids from the file serve only to link questions to passages; a question keeps the position in
  // the list. That is why passages are read before questions.
  PassageRefs refs;
  for (std::size_t i = 0; i < passages->size(); ++i) {
    const json& p = (*passages)[i];
    std::string where = passage_place(i);
    if (!object_at(p, where, err)) return false;
    NewPassage np;
    auto content = p.find("content");
    if (content == p.end() || !content->is_string()) {
      *err = where + "缺少文本 content";
      return false;
    }
    np.content = content->get<std::string>();
    if (!read_optional_text(p, "label", &np.label, err, where)) return false;
    if (auto meta = p.find("meta"); meta != p.end()) np.meta = *meta;
    if (auto id = p.find("id"); id != p.end() && !id->is_null()) {
      if (!refs.add(*id, i, where, err)) return false;
    }
    r.passages.push_back(std::move(np));
  }
  for (std::size_t i = 0; i < questions->size(); ++i) {
    const json& q = (*questions)[i];
    std::string where = question_place(i);
    if (!object_at(q, where, err)) return false;
    NewQuestion nq;
    nq.ordinal = static_cast<double>(i + 1);
    if (!refs.find(q, where, "引用了文件中不存在的原文", &nq.passage_index, err)) return false;
    if (!read_optional_text(q, "type", &nq.type, err, where) ||
        !read_optional_text(q, "numberLabel", &nq.number_label, err, where) ||
        !read_optional_text(q, "stem", &nq.stem, err, where) ||
        !read_optional_text(q, "answer", &nq.answer, err, where) ||
        !read_optional_text(q, "analyzedAt", &nq.analyzed_at, err, where)) {
      return false;
    }
    // A span with a half that is not a whole number marks nothing; the question itself still counts.
    bool bad_span = false;
    for (auto [name, slot] : {std::pair{"sourceStart", &nq.source_start}, std::pair{"sourceEnd", &nq.source_end}}) {
      auto v = q.find(name);
      if (v == q.end() || v->is_null()) continue;
      if (!v->is_number_integer() ||
          (v->is_number_unsigned() && v->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))) {
        bad_span = true;
        continue;
      }
      *slot = v->get<std::int64_t>();
    }
    // The good half may already be set, so both are cleared.
    if (bad_span) {
      nq.source_start.reset();
      nq.source_end.reset();
    }
    if (auto a = q.find("analysis"); a != q.end()) nq.analysis = *a;
    // Class results that do not add up are the marking system's slip: the paper still imports.
    // A file's practice item that does not hold is left out alone; class results that do not add
    // up go only after, and the rest of the question still imports.
    std::string teacher_err;
    // Up to three tries, each giving up more: everything, then without the practice items that
    // fail, then without class results too. If the last one fails as well, for example on a note
    // that is not text, nq.teacher keeps its initial value and the import goes on.
    if (!read_teacher_members(q, &nq.teacher, &teacher_err)) {
      json rest = q;
      if (auto p = rest.find("practice"); p != rest.end()) {
        json kept = json::array();
        if (p->is_array()) {
          for (const json& item : *p) {
            json one;
            // The cap is tested first, so once enough items are kept the rest are left out unread;
            // otherwise the list would be refused as too long.
            if (kept.size() < kMaxPracticeItems && read_practice_item(item, where, &one, &teacher_err))
              kept.push_back(std::move(one));
          }
        }
        *p = std::move(kept);
      }
      if (!read_teacher_members(rest, &nq.teacher, &teacher_err)) {
        rest.erase("classStats");
        read_teacher_members(rest, &nq.teacher, &teacher_err);
      }
    }
    // Strokes of another program, or broken ones, are left behind; the paper and the rest come in.
    if (auto k = q.find(kInkMember); k != q.end()) {
      // Lenient reading drops bad strokes, so a fault left here means a cap was broken, and that
      // refuses the whole file with 413.
      InkRead ink = read_ink(*k, true);
      if (ink.fault != InkFault::none) {
        *err = where + "：" + ink_fault_text(ink);
        if (status) *status = 413;
        return false;
      }
      if (!ink.strokes.empty()) {
        // Has to follow read_teacher_members(), which replaces the whole object and would wipe out
        // the strokes.
        if (!nq.teacher.is_object()) nq.teacher = json::object();
        nq.teacher[kInkMember] = std::move(ink.strokes);
      }
    }
    if (auto o = q.find("ordinal"); o != q.end() && !o->is_null()) {
      if (!o->is_number()) {
        *err = where + "的 ordinal 必须是数字";
        return false;
      }
      // Any number is taken here; sanitize_review_parts() puts the list position back for one that
      // is out of range.
      nq.ordinal = o->get<double>();
    }
    if (!read_options(q, where, &nq.options, err)) return false;
    r.questions.push_back(std::move(nq));
  }
  // Runs last because it needs the complete lists: it checks passage references and spans across
  // them.
  if (!sanitize_review_parts(&r, err, status)) return false;
  *out = std::move(r);
  return true;
}

}  // namespace velmora
