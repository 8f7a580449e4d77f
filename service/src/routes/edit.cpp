// A teacher's corrections before class: a question's text, options, answer, kind and span, its
// commentary, her own note and the class's results, questions added and removed, and passage
// text with the spans kept where the words they mark went.
#include <algorithm>
#include <set>

#include "ai/analyzer.h"
#include "app.h"
#include "ink.h"
#include "review_doc.h"
#include "routes/guards.h"
#include "routes/route_table.h"
#include "routes/routes.h"
#include "textfmt.h"

namespace velmora {
namespace {

constexpr const char* kNoQuestion = "题目不存在";
constexpr const char* kConflict = "这份讲评已在别处修改过，请刷新后再保存";
constexpr std::size_t kMaxOptions = 10;
constexpr std::size_t kMaxAnalysisList = 40;

// An edit is checked against the review as the write finds it (see EditPlan), never against an
// earlier read: two edits sent at once would otherwise each write back the other's old rows.
struct Editing {
  User user;
  std::int64_t review_id = 0;
  json body;
  std::optional<std::int64_t> version;
};

// The owner's review as the guard found it, and the edit's body.
Editing begin(const Guarded& g, AppContext& app, const http::Request& req, bool with_body = true) {
  Editing e{g.user, g.review_id, json::object(), std::nullopt};
  if (with_body) e.body = parse_json_body(app, req);
  if (auto v = e.body.find("version"); v != e.body.end() && !v->is_null()) {
    if (!v->is_number_integer()) throw HttpError(400, "version 必须是整数");
    e.version = v->get<std::int64_t>();
  }
  return e;
}

// The question an edit names, for a plan that reads no other; none when the name is not an id
// (the plan then refuses it as before).
std::optional<std::int64_t> named_question(const http::Request& req, std::size_t group = 2) {
  return req.matches.size() > group ? parse_id(req.matches[group].str()) : std::nullopt;
}

Question& question_of(ReviewData& d, const http::Request& req, std::size_t group = 2) {
  std::int64_t qid = id_param(req, group, kNoQuestion);
  for (auto& q : d.questions)
    if (q.id == qid) return q;
  throw HttpError(404, kNoQuestion);
}

const Passage* passage_of(const ReviewData& d, const std::optional<std::int64_t>& id) {
  if (!id) return nullptr;
  for (const auto& p : d.passages)
    if (p.id == *id) return &p;
  return nullptr;
}

std::string text_member(const json& v, const char* name, std::size_t limit, bool one_line) {
  if (v.is_null()) return "";
  if (!v.is_string()) throw HttpError(400, std::string(name) + " 必须是文本");
  const auto& s = v.get_ref<const std::string&>();
  if (!valid_utf8(s)) throw HttpError(400, std::string(name) + " 不是有效的 UTF-8 文本");
  if (utf16_length(s) > limit) throw HttpError(413, std::string(name) + " 过长");
  return one_line ? single_line_text(s) : blank_controls(s);
}

json options_member(const json& v) {
  if (!v.is_array() || v.size() > kMaxOptions) throw HttpError(400, "options 必须是不超过 10 项的选项列表");
  json out = json::array();
  std::set<std::string> labels;
  for (const auto& o : v) {
    if (!o.is_object()) throw HttpError(400, "每个选项都必须含 label 与 text");
    std::string label = text_member(o.value("label", json()), "选项 label", kMaxLabelLength, true);
    if (label.empty()) throw HttpError(400, "选项的 label 不能为空");
    if (!labels.insert(label).second) throw HttpError(400, "选项 " + label + " 重复");
    out.push_back(
        {{"label", label}, {"text", text_member(o.value("text", json()), "选项 text", kMaxTextLength, false)}});
  }
  return out;
}

std::optional<std::int64_t> offset_member(const json& body, const char* name) {
  auto it = body.find(name);
  if (it == body.end() || it->is_null()) return std::nullopt;
  if (!it->is_number_integer()) throw HttpError(400, std::string(name) + " 必须是整数");
  return it->get<std::int64_t>();
}

/// The teacher's members sent in `body`, merged into what the question already has; a null or
/// empty value takes one away.
void merge_teacher(Question& q, const json& body) {
  json sent = json::object();
  for (const char* k : {"note", "classStats", "practice"})
    if (body.contains(k)) sent[k] = body[k];
  if (sent.empty()) return;
  json read;
  std::string err;
  if (!read_teacher_members(sent, &read, &err)) throw HttpError(400, err);
  json t = q.teacher.is_object() ? q.teacher : json::object();
  for (const char* k : {"note", "classStats", "practice"}) {
    if (!sent.contains(k)) continue;
    if (read.is_object() && read.contains(k))
      t[k] = read[k];
    else
      t.erase(k);
  }
  q.teacher = t.empty() ? json(nullptr) : std::move(t);
}

/// Applies the members of `body` to a question, holding each to the rules apply keeps, and
/// refusing (not dropping) a span that does not lie inside the question's passage.
void edit_question(const ReviewData& d, Question& q, const json& body) {
  if (body.contains("stem")) q.stem = text_member(body["stem"], "stem", kMaxTextLength, false);
  if (body.contains("answer")) {
    ai::correct_key(q, text_member(body["answer"], "answer", kMaxTextLength, true));
  }
  if (body.contains("numberLabel"))
    q.number_label = text_member(body["numberLabel"], "numberLabel", kMaxLabelLength, true);
  if (body.contains("options")) q.options = options_member(body["options"]);
  if (body.contains("type")) {
    std::string type = text_member(body["type"], "type", kMaxLabelLength, true);
    if (!type.empty() && !known_question_kind(type))
      throw HttpError(400, "题型只能是完形填空、阅读理解、七选五或语法填空");
    q.type = type;
  }
  bool moved = false;
  if (body.contains("passageId")) {
    const json& v = body["passageId"];
    std::optional<std::int64_t> pid;
    if (!v.is_null()) {
      if (!v.is_number_integer()) throw HttpError(400, "passageId 必须是原文的编号");
      pid = v.get<std::int64_t>();
      if (!passage_of(d, pid)) throw HttpError(400, "这份讲评里没有这篇原文");
    }
    moved = pid != q.passage_id;
    q.passage_id = pid;
  }
  if (body.contains("sourceStart") || body.contains("sourceEnd")) {
    auto start = offset_member(body, "sourceStart");
    auto end = offset_member(body, "sourceEnd");
    if (start.has_value() != end.has_value()) throw HttpError(400, "定位需要同时给出起点与终点");
    if (start) {
      const Passage* p = passage_of(d, q.passage_id);
      if (!p) throw HttpError(400, "这道题不属于任何原文，不能定位");
      auto len = static_cast<std::int64_t>(utf16_length(p->content));
      if (*start < 0 || *end <= *start || *end > len) throw HttpError(400, "定位超出原文范围");
    }
    q.source_start = start;
    q.source_end = end;
    // A span the teacher chose stays where she put it, whatever a later commentary quotes.
    if (!q.teacher.is_object()) q.teacher = json::object();
    q.teacher["spanByHand"] = true;
  } else if (moved) {
    // A span counted in the old passage's text marks nothing in the new one.
    q.source_start.reset();
    q.source_end.reset();
  }
  merge_teacher(q, body);
}

/// A question's strokes as an edit sends them, or the refusal of what cannot be kept.
json ink_member(const json& sent) {
  InkRead ink = read_ink(sent, false);
  if (ink.fault == InkFault::too_many_strokes || ink.fault == InkFault::too_many_points) {
    throw HttpError(413, ink_fault_text(ink) + "，请先清除一些再画");
  }
  if (ink.fault != InkFault::none) throw HttpError(400, ink_fault_text(ink));
  return std::move(ink.strokes);
}

/// Puts strokes on a question; none takes the member away.
void set_ink(Question& q, json strokes) {
  json t = q.teacher.is_object() ? q.teacher : json::object();
  if (strokes.empty())
    t.erase(kInkMember);
  else
    t[kInkMember] = std::move(strokes);
  q.teacher = t.empty() ? json(nullptr) : std::move(t);
}

/// Moves the question's strokes anchored in its passage's text past an edit of [from, old_to)
/// that changed the length by `delta`. True when a stroke moved.
bool move_passage_ink(Question& q, std::int64_t from, std::int64_t old_to, std::int64_t delta) {
  if (!q.teacher.is_object()) return false;
  auto ink = q.teacher.find(kInkMember);
  if (ink == q.teacher.end() || !ink->is_array()) return false;
  bool moved = false;
  for (auto& s : *ink) {
    auto at = s.find("at");
    if (!s.is_object() || s.value("box", "") != "passage" || at == s.end() || !at->is_number_integer()) continue;
    std::int64_t was = at->get<std::int64_t>();
    std::int64_t now = was >= old_to ? was + delta : was >= from ? from : was;
    if (now != was) {
      *at = now;
      moved = true;
    }
  }
  return moved;
}

void write_edit(AppContext& app, std::int64_t review_id, const EditPlan& plan, std::optional<std::int64_t> version,
                std::int64_t now_ms) {
  switch (app.store.edit_review(review_id, plan, version, now_ms)) {
    case EditOutcome::NotFound:
      throw HttpError(404, kNoQuestion);
    case EditOutcome::Conflict:
      throw HttpError(409, kConflict);
    case EditOutcome::Done:
      break;
  }
}

/// `extra`: members the plan filled in, sent beside the review.
void finish(AppContext& app, http::Response& res, const Editing& e, const EditPlan& plan,
            const json& extra = json::object()) {
  write_edit(app, e.review_id, plan, e.version, app.clock.now_ms());
  json out = extra;
  out["review"] = review_json(load_own_review(app, e.user, e.review_id));
  send_json(res, out);
}

/// An edit of one question, answered with that question as written and the version the edit
/// gave the review: the rest of the review is as the teacher's copy has it, and a save made
/// meanwhile elsewhere raises the version past hers, so her next save is told so.
void finish_question(AppContext& app, const http::Request& req, http::Response& res, const Editing& e,
                     const std::function<Question(ReviewData&)>& edit_one) {
  std::optional<Question> written;
  std::int64_t version = 0;
  const std::int64_t now = app.clock.now_ms();
  write_edit(app, e.review_id,
             EditPlan(
                 [&](ReviewData& d) {
                   written = edit_one(d);
                   version = d.review.version + 1;  // every write raises it by one
                   ReviewEdit edit;
                   edit.updated.push_back(*written);
                   return edit;
                 },
                 named_question(req)),
             e.version, now);
  json out = json::object();
  out["question"] = question_json(std::move(*written));
  out["version"] = version;
  out["updatedAt"] = format_local_time(now);
  send_json(res, out);
}

// Commentary as the teacher wrote it: the known blocks with their shapes, every text capped.
json edited_list(const json& v, const char* name, const std::vector<const char*>& members) {
  if (v.is_null()) return json::array();
  if (!v.is_array() || v.size() > kMaxAnalysisList)
    throw HttpError(400, std::string(name) + " 必须是不超过 40 项的列表");
  json out = json::array();
  for (const auto& item : v) {
    if (members.empty()) {
      std::string t = text_member(item, name, kMaxTextLength, false);
      if (!t.empty()) out.push_back(t);
      continue;
    }
    if (!item.is_object()) throw HttpError(400, std::string(name) + " 的每一项都必须是对象");
    json o = json::object();
    for (const char* m : members) {
      auto it = item.find(m);
      if (it == item.end() || it->is_null()) continue;
      if (std::string(m) == "meanings") {
        o[m] = edited_list(*it, "meanings", {});
      } else {
        o[m] = text_member(*it, m, kMaxTextLength, false);
      }
    }
    out.push_back(std::move(o));
  }
  return out;
}

json edited_analysis(const json& sent, const json& stored) {
  if (!sent.is_object()) throw HttpError(400, "analysis 必须是对象");
  json a = stored.is_object() ? stored : json::object();
  for (const char* k : {"answer", "skill", "reasoning"})
    if (sent.contains(k)) a[k] = text_member(sent[k], k, 4000, std::string(k) == "answer");
  const std::vector<std::pair<const char*, std::vector<const char*>>> lists = {
      {"distractors", {"label", "why"}},
      {"optionGlosses", {"label", "text", "pos", "meaning", "usage"}},
      {"vocabulary", {"word", "pos", "meanings", "usage", "context"}},
      {"longSentences", {"sentence", "analysis", "translation"}},
      {"teachingTips", {}},
  };
  for (const auto& [k, members] : lists)
    if (sent.contains(k)) a[k] = edited_list(sent[k], k, members);
  return a;
}

/// Where an edit of a passage's text changed it, in UTF-16 units of the old and new text: the
/// common head and tail are kept.
struct Change {
  std::int64_t from = 0, old_to = 0, new_to = 0;
};

Change change_between(const std::string& a, const std::string& b) {
  std::size_t head = 0;
  while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
  while (head > 0 && (static_cast<unsigned char>(a[head]) & 0xC0) == 0x80) --head;  // a whole character
  std::size_t tail = 0;
  while (tail < a.size() - head && tail < b.size() - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) ++tail;
  while (tail > 0 && (static_cast<unsigned char>(a[a.size() - tail]) & 0xC0) == 0x80) --tail;
  auto units = [](std::string_view s) { return static_cast<std::int64_t>(utf16_length(s)); };
  Change c;
  c.from = units(std::string_view(a).substr(0, head));
  c.old_to = units(std::string_view(a).substr(0, a.size() - tail));
  c.new_to = units(std::string_view(b).substr(0, b.size() - tail));
  return c;
}

// Where a new question goes: after the question named by `after`, or in the place of the one
// named by `before` (how an undo puts back a first question), else at the end.
std::size_t new_question_place(const ReviewData& d, const json& body) {
  for (const char* side : {"after", "before"}) {
    auto named = body.find(side);
    if (named == body.end() || named->is_null()) continue;
    if (!named->is_number_integer()) throw HttpError(400, std::string(side) + " 必须是题目的编号");
    auto hit = std::find_if(d.questions.begin(), d.questions.end(),
                            [&](const Question& q) { return q.id == named->get<std::int64_t>(); });
    if (hit == d.questions.end()) throw HttpError(404, kNoQuestion);
    return static_cast<std::size_t>(hit - d.questions.begin()) + (std::string_view(side) == "after" ? 1 : 0);
  }
  return d.questions.size();
}

// `q` added at place `at`; the questions from there on move down one place.
ReviewEdit inserted(ReviewData& d, Question q, std::size_t at) {
  ReviewEdit edit;
  for (std::size_t i = 0; i < d.questions.size(); ++i) {
    Question& old = d.questions[i];
    int want = static_cast<int>(i < at ? i : i + 1);
    if (old.position != want) {
      old.position = want;
      edit.updated.push_back(old);
    }
  }
  q.position = static_cast<int>(at);
  edit.added.push_back(std::move(q));
  return edit;
}

// The edit routes: each starts from the review the guard found its owner's.
struct Edits {
  AppContext& app;

  void question(const Guarded& g, const http::Request& req, http::Response& res) {
    Editing e = begin(g, app, req);
    finish_question(app, req, res, e, [&](ReviewData& d) {
      Question q = question_of(d, req);
      edit_question(d, q, e.body);
      return q;
    });
  }

  // A question's pen strokes, all of them at once, as the lecture screen holds them. They are
  // the teacher's working marks: saved whatever version the review has reached, and answered
  // with the version before and after, so a copy that was current stays current.
  void ink(const Guarded& g, const http::Request& req, http::Response& res) {
    Editing e = begin(g, app, req);
    auto sent = e.body.find(kInkMember);
    if (sent == e.body.end()) throw HttpError(400, "缺少 ink");
    json strokes = ink_member(*sent);
    std::int64_t previous = 0;
    std::size_t count = strokes.size();
    auto plan = [&](ReviewData& d) {
      previous = d.review.version;
      Question q = question_of(d, req);
      set_ink(q, strokes);
      ReviewEdit edit;
      edit.updated.push_back(std::move(q));
      return edit;
    };
    write_edit(app, e.review_id, EditPlan(plan, named_question(req)), std::nullopt, app.clock.now_ms());
    send_json(res, {{"previous", previous}, {"version", previous + 1}, {"strokes", count}});
  }

  void analysis(const Guarded& g, const http::Request& req, http::Response& res) {
    Editing e = begin(g, app, req);
    finish_question(app, req, res, e, [&](ReviewData& d) {
      Question q = question_of(d, req);
      auto it = e.body.find("analysis");
      if (it == e.body.end()) throw HttpError(400, "缺少 analysis");
      q.analysis = edited_analysis(*it, q.analysis);
      // Saved by the teacher, the commentary is hers to answer for, whatever key it was written for.
      q.analysis.erase("writtenFor");
      // An edited commentary counts as written, and is marked as the teacher's.
      std::string now = format_local_time(app.clock.now_ms());
      if (q.analyzed_at.empty()) q.analyzed_at = now;
      json t = q.teacher.is_object() ? q.teacher : json::object();
      t["editedAt"] = now;
      q.teacher = std::move(t);
      merge_teacher(q, e.body);
      return q;
    });
  }

  // What an undone delete puts back beside the question's own members: the strokes drawn on it,
  // and its commentary, held to the rules of an edited one; `edited` keeps the teacher's mark on
  // it, so a later AI run still leaves it alone.
  void bring_back(Question& q, const json& body) {
    if (auto k = body.find(kInkMember); k != body.end() && !k->is_null()) set_ink(q, ink_member(*k));
    if (auto a = body.find("analysis"); a != body.end() && !a->is_null()) {
      q.analysis = edited_analysis(*a, json::object());
      std::string now = format_local_time(app.clock.now_ms());
      q.analyzed_at = now;
      if (auto ed = body.find("edited"); ed != body.end() && ed->is_boolean() && ed->get<bool>()) {
        json t = q.teacher.is_object() ? q.teacher : json::object();
        t["editedAt"] = now;
        q.teacher = std::move(t);
      }
    }
  }

  void add_question(const Guarded& g, const http::Request& req, http::Response& res) {
    Editing e = begin(g, app, req);
    finish(app, res, e, [&](ReviewData& d) {
      if (d.questions.size() >= kMaxQuestions)
        throw HttpError(413, "一份讲评最多 " + std::to_string(kMaxQuestions) + " 道题");
      const std::size_t at = new_question_place(d, e.body);
      Question q;
      q.review_id = d.review.id;
      q.type = "reading";
      if (at > 0) {
        q.passage_id = d.questions[at - 1].passage_id;
        q.type = d.questions[at - 1].type;
      }
      q.ordinal = static_cast<double>(at + 1);
      edit_question(d, q, e.body);
      bring_back(q, e.body);
      return inserted(d, std::move(q), at);
    });
  }

  void remove_question(const Guarded& g, const http::Request& req, http::Response& res) {
    Editing e = begin(g, app, req, !req.body.empty());
    finish(app, res, e, [&](ReviewData& d) {
      ReviewEdit edit;
      edit.removed.push_back(question_of(d, req).id);
      return edit;
    });
  }

  void passage_text(const Guarded& g, const http::Request& req, http::Response& res) {
    Editing e = begin(g, app, req);
    std::int64_t pid = id_param(req, 2, "原文不存在");
    json out = json::object();
    finish(
        app, res, e,
        [&](ReviewData& d) {
          const Passage* p = passage_of(d, pid);
          if (!p) throw HttpError(404, "原文不存在");
          auto it = e.body.find("content");
          if (it == e.body.end()) throw HttpError(400, "缺少 content");
          std::string content = text_member(*it, "content", kMaxPassageLength, false);
          Change c = change_between(p->content, content);
          const std::int64_t delta = c.new_to - c.old_to;
          ReviewEdit edit;
          json cleared = json::array();
          for (auto& q : d.questions) {
            if (q.passage_id != pid) continue;
            // Pen strokes on the passage stay on their words: those after the change move with
            // them, those on changed text keep to where the change begins.
            bool inked = move_passage_ink(q, c.from, c.old_to, delta);
            if (!q.source_start || !q.source_end || *q.source_end <= c.from) {  // before the edit: untouched
              if (inked) edit.updated.push_back(q);
              continue;
            }
            if (*q.source_start >= c.old_to) {
              // After it: the span moves with its words.
              *q.source_start += delta;
              *q.source_end += delta;
            } else {
              q.source_start.reset();
              q.source_end.reset();
              cleared.push_back(q.number_label);
            }
            edit.updated.push_back(q);
          }
          edit.passage_texts.emplace_back(pid, std::move(content));
          out["cleared"] = std::move(cleared);
          return edit;
        },
        out);
  }
};

}  // namespace

void register_edit_routes(http::Router& router, AppContext& app) {
  add_routes<Edits>(
      router, app, std::make_shared<Edits>(Edits{app}),
      {
          {"PATCH", "/api/reviews/{id}/questions/{question}", Guard::own_review, &Edits::question},
          {"PUT", "/api/reviews/{id}/questions/{question}/ink", Guard::own_review, &Edits::ink},
          {"PATCH", "/api/reviews/{id}/questions/{question}/analysis", Guard::own_review, &Edits::analysis},
          {"POST", "/api/reviews/{id}/questions", Guard::own_review, &Edits::add_question},
          {"DELETE", "/api/reviews/{id}/questions/{question}", Guard::own_review, &Edits::remove_question},
          {"PATCH", "/api/reviews/{id}/passages/{passage}", Guard::own_review, &Edits::passage_text},
      });
}

}  // namespace velmora
