/*
 * Turns review data into the ordered list of blocks that makes up a handout, and derives the file
 * names and text widths that go with it. build() runs a Builder, whose run() appends the sections
 * in printed order and drops some of them by copy, options or lack of content. The Builder's
 * methods share one document and one section counter, so calling them in another order changes
 * both the sequence and the numbering. JSON fields are read leniently: a missing or mistyped value
 * becomes an empty string, which the callers test to leave things out.
 */
#include "handout/model.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include "textfmt.h"

namespace velmora::handout {
namespace {

// Option rows are laid out on a body line of about 90 half-width cells (170 mm at 10.5 pt).
constexpr int kRowCells = 84;

// Reads a field without throwing: a non-object, an absent key, null, a boolean or a nested value
// gives an empty string, and a number comes back in its JSON spelling, so 12 reads as "12".
// Callers can therefore test for emptiness alone.
std::string text_of(const json& obj, const char* key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  if (it == obj.end()) return {};
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number()) return it->dump();
  return {};
}

// Strips ASCII blanks only, so a full-width space at either end survives. A string of nothing but
// blanks comes back empty.
std::string trim(std::string s) {
  auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

std::string percent(double v) {
  char buf[32];
  double r = std::round(v * 10) / 10;
  if (r == std::floor(r))
    std::snprintf(buf, sizeof buf, "%.0f%%", r);
  else
    std::snprintf(buf, sizeof buf, "%.1f%%", r);
  return buf;
}

// Holds for 0 to 99, because tens and units each index a table of ten entries. Below 20 the tens
// get no digit of their own: 12 gives 十二, 20 gives 二十 with an empty unit, and 23 gives 二十三.
std::string chinese_numeral(int n) {
  static const char* digits[] = {"", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
  if (n < 10) return digits[n];
  std::string out = n >= 20 ? std::string(digits[n / 10]) : std::string();
  out += "十";
  return out + digits[n % 10];
}

// An unlisted type gives an empty string, not null, so the result can go straight into a
// std::string; passages() treats it as having no kind to show.
const char* kind_label(const std::string& type) {
  if (type == "cloze") return "完形填空";
  if (type == "reading") return "阅读理解";
  if (type == "seven_five") return "七选五";
  if (type == "grammar") return "语法填空";
  return "";
}

// Tabs print as spaces and carriage returns go: both writers then only meet line breaks.
std::string printable(std::string s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '\t')
      out += "    ";
    else if (c != '\r')
      out += c;
  }
  return out;
}

Block text_block(BlockKind kind, std::string text, bool bold = false) {
  Block b;
  b.kind = kind;
  b.runs.push_back({printable(std::move(text)), bold});
  return b;
}

// Label and text are separate runs so that only the label is bold. commentary() relies on the
// label being the front run when it blanks it for follow-up lines.
Block comment(const std::string& label, const std::string& text) {
  Block b;
  b.kind = BlockKind::comment;
  b.runs.push_back({"【" + label + "】", true});
  b.runs.push_back({printable(trim(text)), false});
  return b;
}

// A table row never outgrows a page: a cell keeps its first few hundred characters.
std::string cell(std::string s) {
  // The limit counts UTF-16 units and applies before tabs are widened, so a cut cell may still
  // come out somewhat longer than 400.
  constexpr std::size_t kMaxCell = 400;
  if (utf16_length(s) <= kMaxCell) return printable(std::move(s));
  return printable(cut_utf16(s, kMaxCell)) + "…";
}

// %g drops a needless fraction: an ordinal of 3 prints as "3" and one of 3.5 as "3.5".
std::string number_of(const Question& q) {
  if (!q.number_label.empty()) return q.number_label;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", q.ordinal);
  return buf;
}

// The answer in the analysis wins over the question's own; one made of blanks counts as absent.
std::string answer_of(const Question& q) {
  std::string a = trim(text_of(q.analysis, "answer"));
  return a.empty() ? trim(q.answer) : a;
}

// Gives one cell per array element, even for an element with neither label nor text. Label "A"
// with text "go" becomes "A. go".
std::vector<std::string> option_cells(const Question& q) {
  std::vector<std::string> cells;
  if (!q.options.is_array()) return cells;
  for (const auto& o : q.options) {
    std::string label = trim(text_of(o, "label")), text = trim(text_of(o, "text"));
    cells.push_back(printable(label.empty() ? text : label + ". " + text));
  }
  return cells;
}

// The pointer leads into `q.teacher`, so it is good only while the question stays alive and
// unchanged. Null stands for no usable statistics.
const json* class_stats(const Question& q) {
  if (!q.teacher.is_object()) return nullptr;
  auto it = q.teacher.find("classStats");
  return it != q.teacher.end() && it->is_object() ? &*it : nullptr;
}

// An empty string means no rate is known: question() then prints no rate, and answer_key() leaves
// the cell blank.
std::string error_rate(const Question& q) {
  const json* s = class_stats(q);
  if (!s) return {};
  auto e = s->find("errorRate");
  return e != s->end() && e->is_number() ? percent(e->get<double>()) : std::string();
}

// Keeps references to both inputs, so they must outlive it; long_sentences() also holds pointers
// into `data` while it works.
struct Builder {
  const ReviewData& data;
  const Options& opt;
  Document doc;
  int section = 0;

  bool teacher() const { return opt.copy == Copy::teacher; }

  void heading1(const std::string& text) {
    // The counter moves only when a heading is really added. Sections that may turn out empty
    // return before calling this, which keeps the numbers free of gaps.
    Block b = text_block(BlockKind::heading1, chinese_numeral(++section) + "、" + text, true);
    b.keep_with_next = true;
    doc.blocks.push_back(std::move(b));
  }

  void passage_text(const std::string& content) {
    std::size_t start = 0;
    // With `<=`, text after the last line break is handled like any other line, and empty content
    // makes one pass that adds nothing.
    while (start <= content.size()) {
      std::size_t end = content.find('\n', start);
      if (end == std::string::npos) end = content.size();
      std::string line = content.substr(start, end - start);
      // Trimming serves the blank test alone; the line itself goes in with its leading spaces.
      if (!trim(line).empty()) doc.blocks.push_back(text_block(BlockKind::paragraph, std::move(line)));
      start = end + 1;
    }
  }

  void question(const Question& q, bool with_options) {
    Block head;
    head.kind = BlockKind::paragraph;
    head.keep_with_next = true;
    std::string stem = trim(q.stem);
    std::vector<std::string> cells = with_options ? option_cells(q) : std::vector<std::string>();
    // An error rate needs a line to stand on, so a teacher copy that shows one keeps the number
    // line even for a question without a stem.
    std::string rate = teacher() && opt.stats ? error_rate(q) : std::string();
    // A question without a stem (a cloze blank) starts its first row of options, as papers print it.
    bool lead_in_options = stem.empty() && !cells.empty() && rate.empty();
    if (!lead_in_options) {
      head.runs.push_back({number_of(q) + ".", true});
      if (!rate.empty()) head.runs.push_back({"（错误率 " + rate + "）", true});
      // GCC 12 warns falsely (-Wrestrict) on a literal plus a temporary string, so it is appended instead.
      if (!stem.empty()) head.runs.push_back({std::string(" ").append(printable(stem)), false});
      // A blank without options of its own (七选五, 语法填空) is answered on a line after its number.
      if (!teacher() && cells.empty()) head.runs.push_back({" ________", false});
      doc.blocks.push_back(std::move(head));
    }
    if (!cells.empty()) {
      Block o;
      o.kind = BlockKind::options;
      // The column count has to be taken before the cells are moved away on the next line.
      o.columns = option_columns(cells);
      o.cells = std::move(cells);
      if (lead_in_options) o.runs.push_back({number_of(q) + ".", true});
      doc.blocks.push_back(std::move(o));
    }
    if (teacher()) commentary(q);
  }

  // Reached only through question() on a teacher copy, so nothing in here tests the copy again.
  void commentary(const Question& q) {
    const json& a = q.analysis;
    std::string key = answer_of(q);
    if (!key.empty()) doc.blocks.push_back(comment("答案", key));
    if (auto s = text_of(a, "skill"); !trim(s).empty()) doc.blocks.push_back(comment("考点", s));
    if (auto r = text_of(a, "reasoning"); !trim(r).empty()) doc.blocks.push_back(comment("讲评", r));
    const json* stats = opt.stats ? class_stats(q) : nullptr;
    // Declared outside the statistics branch because the distractor lines below look up their
    // share in it. It stays empty when statistics are off, and those lines then carry no
    // percentage.
    std::map<std::string, double> shares;
    if (stats) {
      if (auto c = stats->find("choices"); c != stats->end() && c->is_object()) {
        for (auto it = c->begin(); it != c->end(); ++it) {
          if (it.value().is_number()) shares[it.key()] = it.value().get<double>();
        }
      }
      if (!shares.empty()) {
        std::string line;
        if (auto n = stats->find("students"); n != stats->end() && n->is_number_integer()) {
          line += "全班 " + std::to_string(n->get<std::int64_t>()) + " 人：";
        }
        bool first = true;
        for (const auto& [label, share] : shares) {
          if (!first) line += "　";
          first = false;
          line += label + " " + percent(share);
          // The mark needs an exact match with the trimmed answer: key "B" marks choice "B", but a
          // key such as "B. go" marks none.
          if (label == key) line += "（正确）";
        }
        doc.blocks.push_back(comment("选项分布", line));
      }
    }
    // The type is tested before the iterator is compared, since find() is meaningful here only on
    // an object.
    if (auto d = a.is_object() ? a.find("distractors") : a.end(); a.is_object() && d != a.end() && d->is_array()) {
      bool first = true;
      for (const auto& x : *d) {
        std::string label = trim(text_of(x, "label")), why = trim(text_of(x, "why"));
        if (why.empty()) continue;
        std::string line = label.empty() ? why : label + ". " + why;
        if (auto s = shares.find(label); s != shares.end()) line += "（" + percent(s->second) + " 的同学选此项）";
        Block b = comment(first ? "干扰项" : "", line);
        // comment() would print empty brackets for an empty label, so the label run is blanked on
        // every distractor after the first. `first` changes only once a line is printed, so a
        // skipped entry does not use up the label.
        if (!first) b.runs.front().text.clear();
        first = false;
        doc.blocks.push_back(std::move(b));
      }
    }
    if (opt.notes && q.teacher.is_object()) {
      if (auto n = text_of(q.teacher, "note"); !trim(n).empty()) doc.blocks.push_back(comment("我的补充", n));
    }
    if (auto t = a.is_object() ? a.find("teachingTips") : a.end(); a.is_object() && t != a.end() && t->is_array()) {
      std::string tips;
      int n = 0;
      for (const auto& tip : *t) {
        // Blank tips are skipped before the counter moves, so the printed numbers run 1, 2, 3
        // without holes.
        if (!tip.is_string() || trim(tip.get<std::string>()).empty()) continue;
        if (n) tips += "\n";
        tips += std::to_string(++n) + ". " + trim(tip.get<std::string>());
      }
      if (n) doc.blocks.push_back(comment("教学建议", tips));
    }
  }

  // Seven-choose-five papers print one list of options above the blanks' numbers.
  static bool shared_options(const std::vector<const Question*>& qs) {
    // A lone question keeps its options beneath itself, and missing or empty options never count
    // as shared. The comparison covers the whole JSON value, so a different order or wording makes
    // the lists distinct.
    if (qs.size() < 2 || qs.front()->options.empty()) return false;
    for (const Question* q : qs) {
      if (q->options != qs.front()->options) return false;
    }
    return true;
  }

  void questions(const std::vector<const Question*>& qs) {
    bool shared = shared_options(qs);
    if (shared) {
      Block o;
      o.kind = BlockKind::options;
      o.cells = option_cells(*qs.front());
      o.columns = option_columns(o.cells);
      doc.blocks.push_back(std::move(o));
    }
    // With a shared list the questions are told to leave out their options, so in a student copy
    // each gets a blank to write in.
    for (const Question* q : qs) question(*q, !shared);
  }

  void passages() {
    std::set<std::int64_t> ids;
    // The ids are gathered up front so that a question pointing at a passage the review does not
    // hold can be told apart below.
    for (const auto& p : data.passages) ids.insert(p.id);
    int n = 0;
    for (const auto& p : data.passages) {
      ++n;
      std::vector<const Question*> qs;
      for (const auto& q : data.questions) {
        if (q.passage_id && *q.passage_id == p.id) qs.push_back(&q);
      }
      // The first question's type speaks for the whole passage.
      std::string kind = qs.empty() ? std::string() : kind_label(qs.front()->type);
      std::string label = trim(p.label);
      // The kind names the section; a label that says more than the kind follows it.
      // GCC 12 warns falsely (-Wrestrict) on a literal plus a temporary string, so it is appended instead.
      std::string head = label.empty() ? (kind.empty() ? std::string("P").append(std::to_string(n)) : kind)
                         : kind.empty() || label.find(kind) != std::string::npos ? label
                         : kind.find(label) != std::string::npos                 ? kind
                                                                                 : kind + "（" + label + "）";
      // With kind 阅读理解, an empty label or "阅读" gives 阅读理解, "阅读理解 A" stays as it is, and "A" gives
      // 阅读理解（A）. With neither kind nor label, the second passage is headed "P2".
      heading1(printable(head));
      passage_text(p.content);
      questions(qs);
    }
    // Questions of no passage (or of one the review lacks) are printed once, after the passages.
    std::vector<const Question*> rest;
    for (const auto& q : data.questions) {
      if (!q.passage_id || !ids.count(*q.passage_id)) rest.push_back(&q);
    }
    if (!rest.empty()) {
      heading1(data.passages.empty() ? "题目" : "其他题目");
      questions(rest);
    }
  }

  void vocabulary() {
    Block t;
    t.kind = BlockKind::table;
    t.widths = {3, 1, 6};
    t.rows.push_back({"单词", "词性", "释义"});
    // The first entry for a word wins, so the order of the take() calls matters: questions, then
    // passages, then the review's own list. Keys are lower-cased, so "Apple" and "apple" share one
    // row with the spelling met first.
    std::set<std::string> seen;
    auto take = [&](const json& list) {
      if (!list.is_array()) return;
      for (const auto& v : list) {
        std::string word = trim(text_of(v, "word"));
        // Drops single letters and empty words. It also guards the find() below, as a non-empty
        // word proves that `v` is an object.
        if (codepoint_count(word) < 2) continue;
        std::string folded = word;
        // The cast to unsigned char is needed because tolower() is undefined for the negative
        // values that UTF-8 bytes may have as plain char.
        for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (!seen.insert(folded).second) continue;
        std::string meanings;
        if (auto m = v.find("meanings"); m != v.end() && m->is_array()) {
          for (const auto& x : *m) {
            if (!x.is_string() || trim(x.get<std::string>()).empty()) continue;
            if (!meanings.empty()) meanings += "；";
            meanings += trim(x.get<std::string>());
          }
        }
        t.rows.push_back({cell(word), cell(trim(text_of(v, "pos"))), cell(meanings)});
      }
    };
    for (const auto& q : data.questions) {
      if (q.analysis.is_object() && q.analysis.contains("vocabulary")) take(q.analysis["vocabulary"]);
    }
    for (const auto& p : data.passages) {
      if (p.meta.is_object() && p.meta.contains("vocabulary")) take(p.meta["vocabulary"]);
    }
    take(data.review.vocab);
    // The header is always there, so fewer than two rows means no words; returning here also saves
    // the section number.
    if (t.rows.size() < 2) return;
    heading1("词汇表");
    doc.blocks.push_back(std::move(t));
  }

  void long_sentences() {
    std::vector<const json*> list;
    std::set<std::string> seen;
    auto take = [&](const json& l) {
      if (!l.is_array()) return;
      for (const auto& s : l) {
        std::string sentence = trim(text_of(s, "sentence"));
        // Keeps pointers rather than copies; they stay good because the lists belong to `data`.
        // Duplicates are found by exact trimmed text, case included.
        if (!sentence.empty() && seen.insert(sentence).second) list.push_back(&s);
      }
    };
    for (const auto& p : data.passages) {
      if (p.meta.is_object() && p.meta.contains("longSentences")) take(p.meta["longSentences"]);
    }
    for (const auto& q : data.questions) {
      if (q.analysis.is_object() && q.analysis.contains("longSentences")) take(q.analysis["longSentences"]);
    }
    take(data.review.long_sentences);
    if (list.empty()) return;
    heading1("长难句");
    int n = 0;
    for (const json* s : list) {
      std::string sentence = trim(text_of(*s, "sentence"));
      Block b;
      b.kind = BlockKind::paragraph;
      b.keep_with_next = true;
      b.runs.push_back({std::to_string(++n) + ". ", true});
      b.runs.push_back({printable(sentence), false});
      doc.blocks.push_back(std::move(b));
      if (teacher()) {
        if (auto a = text_of(*s, "analysis"); !trim(a).empty()) doc.blocks.push_back(comment("结构", a));
        if (auto t = text_of(*s, "translation"); !trim(t).empty()) doc.blocks.push_back(comment("译文", t));
      } else {
        Block r;
        r.kind = BlockKind::ruled;
        // Twice the row width is 168 cells, so a sentence of 170 gets three lines to write on and
        // one of 160 gets two.
        r.lines = print_width(sentence) > 2 * kRowCells ? 3 : 2;
        doc.blocks.push_back(std::move(r));
      }
    }
  }

  void answer_key() {
    bool rates = opt.stats;
    Block t;
    t.kind = BlockKind::table;
    // The widths must match the header and rows in number; both sets add up to 9, so the rate
    // column takes its room from the 考点 column.
    t.widths = rates ? std::vector<int>{1, 1, 6, 1} : std::vector<int>{1, 1, 7};
    t.rows.push_back(rates ? std::vector<std::string>{"题号", "答案", "考点", "错误率"}
                           : std::vector<std::string>{"题号", "答案", "考点"});
    for (const auto& q : data.questions) {
      std::vector<std::string> row{cell(number_of(q)), cell(answer_of(q)), cell(trim(text_of(q.analysis, "skill")))};
      if (rates) row.push_back(error_rate(q));
      t.rows.push_back(std::move(row));
    }
    heading1("答案速查");
    doc.blocks.push_back(std::move(t));
  }

  void mistakes() {
    heading1("错题整理");
    Block t;
    t.kind = BlockKind::table;
    t.widths = {1, 3, 4};
    t.rows.push_back({"题号", "错因", "订正"});
    // Rows of empty strings are meant to be filled in by hand; the PDF writer gives such rows a
    // minimum height.
    for (int i = 0; i < 8; ++i) t.rows.push_back({"", "", ""});
    doc.blocks.push_back(std::move(t));
  }

  void run() {
    doc.title = printable(data.review.title);
    doc.copy = opt.copy;
    doc.blocks.push_back(text_block(BlockKind::title, doc.title, true));
    doc.blocks.push_back(text_block(BlockKind::subtitle, std::string("讲评学案（") + copy_name(opt.copy) + "）"));
    Block who;
    who.kind = BlockKind::fill_line;
    who.cells = {"班级", "姓名"};
    doc.blocks.push_back(std::move(who));
    // The calls from here on fix the section order and, through the shared counter, the section
    // numbers.
    passages();
    if (opt.vocab) vocabulary();
    if (opt.sentences) long_sentences();
    if (teacher()) answer_key();
    mistakes();
  }
};

}  // namespace

const char* copy_name(Copy copy) { return copy == Copy::teacher ? "教师版" : "学生版"; }

std::string file_title(const std::string& title) {
  std::string name;
  for (char32_t c : decode_utf8(title)) {
    bool bad = c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || c == 0xFFFD ||
               std::u32string_view(U"\\/:*?\"<>|").find(c) != std::u32string_view::npos;
    std::size_t before = name.size();
    // The character is added first and taken back if it goes over, so the cut never splits one: 66
    // Chinese characters make 198 bytes, and the 67th would make 201 and is dropped.
    append_utf8(name, bad ? U'_' : c);
    // File systems take 255 bytes a name; a title of 100 Chinese characters is 300. Room is
    // left for the copy's suffix and a " (2)" the saving side may add.
    if (name.size() > kMaxNameTitleBytes) {
      name.resize(before);
      break;
    }
  }
  // Trimming comes after the cut, since the cut itself can leave a dot or space at the end.
  auto b = name.find_first_not_of(". ");
  name = b == std::string::npos ? std::string() : name.substr(b, name.find_last_not_of(". ") - b + 1);
  return name.empty() ? "讲评" : name;
}

std::string file_name(const std::string& title, Copy copy, const std::string& ext) {
  return file_title(title) + "-" + copy_name(copy) + "." + ext;
}

// An estimate from code point ranges, not from font metrics: "A. 苹果" counts 3 + 4 = 7 cells.
int print_width(const std::string& text) {
  int w = 0;
  for (char32_t c : decode_utf8(text)) {
    bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
                (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                (c >= 0xFFE0 && c <= 0xFFE6) || c >= 0x1F000;
    w += wide ? 2 : 1;
  }
  return w;
}

// The widest cell decides for the whole question: up to 18 cells gives four columns, up to 38
// gives two, anything wider one. A single long option therefore puts all of them on lines of their
// own.
int option_columns(const std::vector<std::string>& cells) {
  int widest = 0;
  for (const auto& c : cells) widest = std::max(widest, print_width(c));
  // A column keeps a few cells of room before the next one starts.
  if (widest <= kRowCells / 4 - 3) return 4;
  if (widest <= kRowCells / 2 - 4) return 2;
  return 1;
}

Document build(const ReviewData& data, const Options& options) {
  Builder b{data, options, {}, 0};
  b.run();
  // A member is not moved out implicitly on return, so without std::move the whole document would
  // be copied.
  return std::move(b.doc);
}

}  // namespace velmora::handout
