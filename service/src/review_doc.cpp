#include "review_doc.h"

#include <map>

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

json question_json(Question q) {
  json j = json::object();
  j["id"] = q.id;
  j["passageId"] = q.passage_id ? json(*q.passage_id) : json(nullptr);
  j["type"] = std::move(q.type);
  j["numberLabel"] = std::move(q.number_label);
  // Whole ordinals stay integers on the wire.
  if (q.ordinal == static_cast<double>(static_cast<std::int64_t>(q.ordinal))) j["ordinal"] = static_cast<std::int64_t>(q.ordinal);
  else j["ordinal"] = q.ordinal;
  j["stem"] = std::move(q.stem);
  j["options"] = std::move(q.options);
  j["answer"] = std::move(q.answer);
  j["analyzedAt"] = q.analyzed_at.empty() ? json(nullptr) : json(std::move(q.analyzed_at));
  j["sourceStart"] = q.source_start ? json(*q.source_start) : json(nullptr);
  j["sourceEnd"] = q.source_end ? json(*q.source_end) : json(nullptr);
  j["analysis"] = std::move(q.analysis);
  return j;
}

bool opt_text(const json& obj, const char* name, std::string* out, std::string* err, const char* where) {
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
  *err = std::string(where) + "的 " + name + " 必须是文本";
  return false;
}

bool opt_int(const json& obj, const char* name, std::optional<std::int64_t>* out, std::string* err, const char* where) {
  auto it = obj.find(name);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_number_integer() || it->get<std::int64_t>() < 0) {
    *err = std::string(where) + "的 " + name + " 必须是非负整数";
    return false;
  }
  *out = it->get<std::int64_t>();
  return true;
}

bool opt_list(const json& obj, const char* name, json* out, std::string* err, const char* where) {
  auto it = obj.find(name);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_array()) {
    *err = std::string(where) + "的 " + name + " 必须是列表";
    return false;
  }
  *out = *it;
  return true;
}

bool opt_object(const json& obj, const char* name, json* out, std::string* err, const char* where) {
  auto it = obj.find(name);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_object()) {
    *err = std::string(where) + "的 " + name + " 必须是对象";
    return false;
  }
  *out = *it;
  return true;
}

// File-local ids may be numbers or texts; their JSON text is the key.
std::string ref_key(const json& v) { return v.dump(); }

}  // namespace

json review_json(const ReviewData& d) { return review_json(ReviewData(d)); }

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
  return j;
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

bool parse_review_file(const json& f, NewReview* out, std::string* err) {
  if (!f.is_object()) {
    *err = "导入的内容不是讲评文件：需要一个 JSON 对象";
    return false;
  }
  if (auto it = f.find("format"); it != f.end() && !it->is_null()) {
    if (!it->is_string() || it->get<std::string>() != kReviewFileFormat) {
      *err = "导入的内容不是 Velmora 讲评文件";
      return false;
    }
    auto v = f.find("version");
    if (v != f.end() && (!v->is_number_integer() || v->get<int>() < 1 || v->get<int>() > kReviewFileVersion)) {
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
  auto title = f.find("title");
  if (title == f.end() || !title->is_string()) {
    *err = "导入的内容不是讲评文件：缺少标题 title";
    return false;
  }
  NewReview r;
  r.title = title->get<std::string>();
  if (r.title.empty()) r.title = "导入的讲评";
  if (!valid_utf8(r.title) || utf16_length(r.title) > 200) {
    *err = "讲评标题过长或不是有效文本";
    return false;
  }
  std::string kind = "review";
  if (!opt_text(f, "kind", &kind, err, "讲评文件")) return false;
  r.kind = (kind == "single") ? "single" : "review";
  if (!opt_text(f, "summary", &r.summary, err, "讲评文件")) return false;
  if (!opt_list(f, "vocab", &r.vocab, err, "讲评文件")) return false;
  if (!opt_list(f, "longSentences", &r.long_sentences, err, "讲评文件")) return false;

  std::map<std::string, std::size_t> refs;
  for (std::size_t i = 0; i < passages->size(); ++i) {
    const json& p = (*passages)[i];
    std::string where = "第 " + std::to_string(i + 1) + " 篇原文";
    if (!p.is_object()) {
      *err = where + "不是对象";
      return false;
    }
    NewPassage np;
    auto content = p.find("content");
    if (content == p.end() || !content->is_string()) {
      *err = where + "缺少文本 content";
      return false;
    }
    np.content = content->get<std::string>();
    if (!opt_text(p, "label", &np.label, err, where.c_str())) return false;
    if (!opt_object(p, "meta", &np.meta, err, where.c_str())) return false;
    if (auto id = p.find("id"); id != p.end() && !id->is_null()) {
      if (!refs.emplace(ref_key(*id), i).second) {
        *err = where + "的 id 与其他原文重复";
        return false;
      }
    }
    r.passages.push_back(std::move(np));
  }
  for (std::size_t i = 0; i < questions->size(); ++i) {
    const json& q = (*questions)[i];
    std::string where = "第 " + std::to_string(i + 1) + " 道题";
    if (!q.is_object()) {
      *err = where + "不是对象";
      return false;
    }
    NewQuestion nq;
    nq.ordinal = static_cast<double>(i + 1);
    if (auto pid = q.find("passageId"); pid != q.end() && !pid->is_null()) {
      auto hit = refs.find(ref_key(*pid));
      if (hit == refs.end()) {
        *err = where + "引用了文件中不存在的原文";
        return false;
      }
      nq.passage_index = hit->second;
    }
    if (!opt_text(q, "type", &nq.type, err, where.c_str()) || !opt_text(q, "numberLabel", &nq.number_label, err, where.c_str()) ||
        !opt_text(q, "stem", &nq.stem, err, where.c_str()) || !opt_text(q, "answer", &nq.answer, err, where.c_str()) ||
        !opt_text(q, "analyzedAt", &nq.analyzed_at, err, where.c_str()) ||
        !opt_int(q, "sourceStart", &nq.source_start, err, where.c_str()) ||
        !opt_int(q, "sourceEnd", &nq.source_end, err, where.c_str()) ||
        !opt_object(q, "analysis", &nq.analysis, err, where.c_str())) {
      return false;
    }
    if (auto o = q.find("ordinal"); o != q.end() && !o->is_null()) {
      if (!o->is_number()) {
        *err = where + "的 ordinal 必须是数字";
        return false;
      }
      nq.ordinal = o->get<double>();
    }
    json options = json::array();
    if (!opt_list(q, "options", &options, err, where.c_str())) return false;
    for (const auto& opt : options) {
      std::string label, text;
      if (!opt.is_object() || !opt_text(opt, "label", &label, err, where.c_str()) ||
          !opt_text(opt, "text", &text, err, where.c_str())) {
        if (err->empty()) *err = where + "的选项必须是含 label 与 text 的对象";
        return false;
      }
      nq.options.push_back({{"label", label}, {"text", text}});
    }
    r.questions.push_back(std::move(nq));
  }
  *out = std::move(r);
  return true;
}

}  // namespace velmora
