#include "split/layout.h"

#include "split/answer_key.h"
#include "split/items.h"
#include "split/text.h"

namespace velmora::split {
namespace {

bool part_line(std::string_view s) {
  static constexpr std::string_view kNums[] = {"一", "二", "三", "四", "五", "六", "七", "八", "九", "十"};
  if (starts_with(s, "第")) {
    std::size_t p = 3;
    while (p < s.size()) {
      bool num = false;
      for (std::string_view n : kNums) {
        if (s.substr(p, 3) == n) num = true;
      }
      if (!num) break;
      p += 3;
    }
    return p > 3 && s.substr(p, 6) == "部分";
  }
  for (std::string_view n : kNums) {
    if (starts_with(s, n) && (s.substr(n.size(), 3) == "、" || s.substr(n.size(), 1) == ".")) return true;
  }
  std::string low = lower_ascii(s.substr(0, 8));
  if (starts_with(low, "part ") || starts_with(low, "part")) return s.size() <= 80;
  for (std::string_view r : {"I.", "II.", "III.", "IV.", "V.", "VI.", "VII.", "I、", "II、", "III、", "IV、", "V、"}) {
    if (starts_with(s, r)) return s.size() <= 80;
  }
  return false;
}

// An English heading such as "Part III Reading Comprehension" or "Section B Cloze".
bool english_heading(std::string_view s) {
  if (s.size() > 80 || han_count(s) > 0) return false;
  std::string low = lower_ascii(s);
  bool marker = starts_with(low, "part ") || starts_with(low, "section ");
  for (std::string_view r : {"i.", "ii.", "iii.", "iv.", "v.", "vi.", "vii."}) marker = marker || starts_with(low, r);
  return marker && contains_any(low, {"listening", "reading", "cloze", "grammar", "writing", "vocabulary",
                                      "language", "comprehension", "error", "correction", "task"});
}

bool key_only(std::string_view s) {
  KeyFindings k;
  bool prefixed = starts_with(s, "答案") || starts_with(s, "参考答案");
  bool whole = read_key_line(s, prefixed, &k);
  return whole && (k.entries.size() >= 2 || prefixed);
}

}  // namespace

Content classify_heading(const std::string& raw, bool* named, std::string* skip_name) {
  std::string t = raw;
  std::string low = lower_ascii(t);
  *named = false;
  auto skip = [&](Content c, const char* name) {
    *skip_name = name;
    return c;
  };
  if (contains_any(t, {"注意事项", "考生务必", "准考证"})) return skip(Content::Notice, "试卷说明");
  if (contains_any(t, {"听力", "听下面", "听第", "录音", "听完"}) || contains(low, "listening")) {
    return skip(Content::Listening, "听力");
  }
  if (contains_any(t, {"短文改错", "改错"}) || contains(t, "增加、删除或修改") || contains(low, "error correction")) {
    return skip(Content::Correction, "短文改错");
  }
  if (contains(t, "读后续写") || contains(t, "续写")) return skip(Content::Writing, "读后续写");
  if (contains(t, "概要写作")) return skip(Content::Writing, "概要写作");
  if (contains(t, "应用文")) return skip(Content::Writing, "应用文写作");
  if (contains_any(t, {"书面表达", "写作", "假定你是", "词数"}) || contains(low, "writing")) {
    return skip(Content::Writing, contains(t, "书面表达") || contains(t, "假定你是") ? "书面表达" : "写作");
  }
  if (contains(t, "七选五")) {
    *named = true;
    return Content::SevenFive;
  }
  if (contains_any(t, {"多余选项", "七个选项", "两项为多余", "A-G", "A~G", "A—G", "A至G"})) return Content::SevenFive;
  if (contains(t, "语法填空") || contains(low, "grammar")) {
    *named = true;
    return Content::Grammar;
  }
  if (contains_any(t, {"适当的单词", "正确形式", "括号内", "适当单词", "单词的正确", "不多于3个单词"})) return Content::Grammar;
  if (contains_any(t, {"完形填空", "完型填空"}) || contains(low, "cloze")) {
    *named = true;
    return Content::Cloze;
  }
  if (contains_any(t, {"单项选择", "单项填空", "单选"})) return skip(Content::SingleChoice, "单项选择");
  if (contains_any(t, {"语言运用", "英语知识运用", "知识运用", "语言知识"})) return Content::LanguageUse;
  if (contains(t, "空白处") || contains(t, "填入")) {
    if (contains_any(t, {"短文", "文章", "阅读"})) return Content::Cloze;
    return skip(Content::SingleChoice, "单项选择");
  }
  if (contains(t, "阅读理解") || contains(low, "reading")) {
    // A part heading may hold the seven-choose-five section as well.
    return part_line(t) || contains(t, "两节") ? Content::ReadingPart : Content::Reading;
  }
  if (contains(t, "阅读")) return part_line(t) || contains(t, "两节") ? Content::ReadingPart : Content::Reading;
  if (contains_any(t, {"普通高等学校", "统一考试", "考试", "试卷", "试题", "测试", "考生", "姓名", "班级", "答题卡"})) {
    return skip(Content::Notice, "试卷说明");
  }
  return Content::Unknown;
}

Layout read_layout(const std::vector<Line>& lines) {
  Layout out;
  out.roles.assign(lines.size(), Role::Body);
  std::size_t key_at = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (key_heading(lines[i].text)) {
      key_at = i;
      break;
    }
  }
  bool explaining = false;
  for (std::size_t i = 0; i < key_at; ++i) {
    const std::string& s = lines[i].text;
    Role r = Role::Body;
    if (answer_mark(s)) {
      r = Role::AnswerMark;
      explaining = contains(s, "【解析】") || contains(s, "【详解】") || contains(s, "【分析】") || contains(s, "【导语】");
    } else if (explanation_line(s)) {
      r = Role::Explain;
      explaining = true;
    } else if (explaining && !heading_like(s) &&
               (chinese_line(s) || han_count(s) >= 4 ||
                (leading_number(s) && han_count(std::string_view(s).substr(leading_number(s)->end)) >= 2))) {
      r = Role::Explain;
    } else {
      explaining = false;
      bool footnote = starts_with(s, "注:") || starts_with(s, "注：") || starts_with(s, "(注") || starts_with(s, "*");
      if (key_only(s)) r = Role::KeyLine;
      else if (footnote) r = Role::Body;
      else if (chinese_line(s) || english_heading(s) || (part_line(s) && han_count(s) > 0)) r = Role::Head;
    }
    out.roles[i] = r;
  }
  for (std::size_t i = key_at; i < lines.size(); ++i) {
    out.roles[i] = Role::KeyBlock;
    if (i > key_at) out.key_block.push_back(i);
  }

  // Sections: each run of heading lines opens one; what comes before the first is a section
  // without a heading (a single section pasted alone, or the paper's title).
  Content part = Content::Unknown;
  std::string part_skip;
  Section cur;
  bool open = false;
  auto close = [&] {
    if (open || !cur.lines.empty()) out.sections.push_back(std::move(cur));
    cur = Section{};
    open = false;
  };
  for (std::size_t i = 0; i < key_at; ++i) {
    if (out.roles[i] != Role::Head) {
      cur.lines.push_back(i);
      continue;
    }
    if (open && !cur.lines.empty()) close();
    if (!open) {
      close();
      open = true;
    }
    cur.heading.push_back(lines[i].text);
    // The heading run ends here when the next line is no heading.
    if (i + 1 < key_at && out.roles[i + 1] == Role::Head) continue;
    std::string part_text, own_text;
    for (const std::string& h : cur.heading) (part_line(h) ? part_text : own_text) += h + "\n";
    bool named = false, part_named = false;
    std::string skip, pskip;
    if (!part_text.empty()) {
      part = classify_heading(part_text, &part_named, &pskip);
      part_skip = pskip;
    }
    Content c = own_text.empty() ? Content::Unknown : classify_heading(own_text, &named, &skip);
    if (c == Content::Unknown || (c == Content::Notice && part != Content::Unknown && part != Content::Notice)) {
      c = part;
      named = part_named && !own_text.empty() ? false : part_named;
      skip = part_skip;
    }
    cur.content = c;
    cur.named = named;
    cur.skip_name = skip;
  }
  close();
  return out;
}

}  // namespace velmora::split
