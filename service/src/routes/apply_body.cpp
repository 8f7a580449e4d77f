#include "routes/apply_body.h"

#include <map>

#include "review_doc.h"
#include "textfmt.h"

namespace velmora {
namespace {

// Each check answers the refusal text, or an empty string when the member is acceptable.
class Reader {
 public:
  Reader(const json& obj, std::string where) : obj_(obj), where_(std::move(where)) {}

  // Absent and null read as empty; a number is taken in its text form, as in a review file.
  std::string text(const char* name) {
    std::string out, refusal;
    if (!read_optional_text(obj_, name, &out, &refusal, where_) && err_.empty()) err_ = refusal;
    return out;
  }

  std::optional<std::int64_t> offset(const char* name) {
    auto it = obj_.find(name);
    if (it == obj_.end() || it->is_null()) return std::nullopt;
    if (!it->is_number_integer() || it->get<std::int64_t>() < 0) {
      fail(std::string("的 ") + name + " 必须是非负整数");
      return std::nullopt;
    }
    return it->get<std::int64_t>();
  }

  void fail(const std::string& what) {
    if (err_.empty()) err_ = where_ + what;
  }
  const std::string& error() const { return err_; }

 private:
  const json& obj_;
  std::string where_;
  std::string err_;
};

}  // namespace

bool parse_apply_body(const json& body, NewReview* out, std::string* err) {
  auto passages = body.find("passages");
  auto questions = body.find("questions");
  if (passages == body.end() || !passages->is_array()) {
    *err = "缺少原文列表 passages";
    return false;
  }
  if (questions == body.end() || !questions->is_array()) {
    *err = "缺少题目列表 questions";
    return false;
  }
  // Saving nothing would wipe the review's paper; that is never what a split meant.
  if (questions->empty()) {
    *err = "没有要保存的题目";
    return false;
  }

  NewReview r;
  PassageRefs refs;
  std::vector<std::size_t> lengths;
  for (std::size_t i = 0; i < passages->size(); ++i) {
    const json& p = (*passages)[i];
    std::string where = passage_place(i);
    if (!object_at(p, where, err)) return false;
    auto content = p.find("content");
    if (content == p.end() || !content->is_string()) {
      *err = where + "缺少文本 content";
      return false;
    }
    auto id = p.find("id");
    if (id == p.end() || !(id->is_string() || id->is_number_integer())) {
      *err = where + "缺少编号 id";
      return false;
    }
    if (!refs.add(*id, i, where, err)) return false;
    Reader read(p, where);
    NewPassage np;
    np.content = content->get<std::string>();
    np.label = read.text("label");
    read.text("type");
    if (auto meta = p.find("meta"); meta != p.end() && !meta->is_null()) {
      if (meta->is_object())
        np.meta = *meta;
      else
        read.fail("的 meta 必须是对象");
    }
    if (!read.error().empty()) {
      *err = read.error();
      return false;
    }
    lengths.push_back(utf16_length(np.content));
    r.passages.push_back(std::move(np));
  }

  for (std::size_t i = 0; i < questions->size(); ++i) {
    const json& q = (*questions)[i];
    std::string where = question_place(i);
    if (!object_at(q, where, err)) return false;
    Reader read(q, where);
    NewQuestion nq;
    nq.ordinal = static_cast<double>(i + 1);
    if (!refs.find(q, where, "的 passageId 不是本次提交的原文", &nq.passage_index, err)) return false;
    nq.type = read.text("type");
    nq.number_label = read.text("numberLabel");
    nq.stem = read.text("stem");
    nq.answer = read.text("answer");
    auto start = read.offset("sourceStart");
    auto end = read.offset("sourceEnd");
    // The first fault found is the one told, as the members are read in order.
    if (read.error().empty() && !read_options(q, where, &nq.options, err)) return false;
    if (!read.error().empty()) {
      *err = read.error();
      return false;
    }
    // A span is kept only where the workbench can show it: inside the question's own passage.
    if (start && end && nq.passage_index && *start < *end &&
        static_cast<std::size_t>(*end) <= lengths[*nq.passage_index]) {
      nq.source_start = start;
      nq.source_end = end;
    }
    r.questions.push_back(std::move(nq));
  }
  *out = std::move(r);
  return true;
}

}  // namespace velmora
