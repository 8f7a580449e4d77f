/*
 * Gives the lines of a paper their roles and cuts the paper into sections that know what they
 * hold. read_layout makes three passes over the same line indexes: it marks the key blocks, gives
 * the remaining lines a role, then gathers runs of heading lines and the lines under them into
 * sections. The small predicates decide the roles, and the order they are asked in matters,
 * because one line can satisfy several. classify_heading turns heading text into a Content, and a
 * part's result carries over to later sections whose own headings say nothing.
 */
#include "split/layout.h"

#include "split/answer_key.h"
#include "split/items.h"
#include "split/text.h"

namespace velmora::split {
namespace {

bool part_line(std::string_view s) {
  static constexpr std::string_view kNums[] = {"一", "二", "三", "四", "五", "六", "七", "八", "九", "十"};
  if (starts_with(s, "第")) {
    // Offsets are UTF-8 bytes, three to a Chinese character: in "第十二部分" p moves from 3 to 9, where
    // "部分" must stand. "第二节" stops at 6 without it and is left to section_line.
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
  std::string low = ascii_lower(s.substr(0, 8));
  // This also takes a sentence such as "Part of the reason", so read_layout asks for Chinese text
  // or english_heading's subject word as well before it makes the line a heading.
  if (starts_with(low, "part ") || starts_with(low, "part")) return s.size() <= 80;
  for (std::string_view r : {"I.", "II.", "III.", "IV.", "V.", "VI.", "VII.", "I、", "II、", "III、", "IV、", "V、"}) {
    if (starts_with(s, r)) return s.size() <= 80;
  }
  return false;
}

// "第二节", "Section B": a section inside a part.
bool section_line(std::string_view s) {
  static constexpr std::string_view kNums[] = {"一", "二", "三", "四", "五", "六"};
  for (std::string_view n : kNums) {
    if (starts_with(s, "第" + std::string(n) + "节")) return true;
  }
  return starts_with(ascii_lower(s.substr(0, 8)), "section ");
}

// An English heading such as "Part III Reading Comprehension" or "Section B Cloze".
bool english_heading(std::string_view s) {
  if (s.size() > 80 || han_count(s) > 0) return false;
  std::string low = ascii_lower(s);
  bool marker = starts_with(low, "part ") || starts_with(low, "section ");
  for (std::string_view r : {"i.", "ii.", "iii.", "iv.", "v.", "vi.", "vii."}) marker = marker || starts_with(low, r);
  return marker && contains_any(low, {"listening", "reading", "cloze", "grammar", "writing", "vocabulary", "language",
                                      "comprehension", "error", "correction", "task"});
}

// "21. B 细节理解题。根据第二段…": an answer with its explanation after the question.
bool explained_answer(std::string_view s) {
  // Without this a question whose text starts with a capital A ("21. A man …") would pass as an
  // answer.
  if (han_count(s) < 2) return false;
  std::size_t p = 0;
  while (p < s.size() && p < 3 && s[p] >= '0' && s[p] <= '9') ++p;
  if (p == 0 || p >= s.size()) return false;
  if (s[p] == '.' || s[p] == ')' || s[p] == ':')
    ++p;
  else if (s.substr(p, 3) == "、")
    p += 3;
  else
    return false;
  while (p < s.size() && s[p] == ' ') ++p;
  if (starts_with(s.substr(p), "【答案】")) p += std::string_view("【答案】").size();
  if (p >= s.size() || s[p] < 'A' || s[p] > 'G') return false;
  ++p;
  // The letter must stand alone, or "21. Because" would read as B. A byte from 0xE0 up starts a
  // character of three or more bytes, so Chinese text glued to the letter ("21. B细节") is accepted.
  return p == s.size() || s[p] == ' ' || static_cast<unsigned char>(s[p]) >= 0xE0 || s[p] == '.';
}

// The instruction of a section ("阅读下列短文，从每题所给的…选出最佳选项。"), which no key repeats.
bool instruction_line(std::string_view s) {
  // A match ends a key block in read_layout, so a looser phrase here would turn answers back into
  // paper text.
  return chinese_line(s) && (contains_any(s, {"阅读下面", "阅读下列", "根据短文内容", "听下面"}) ||
                             (contains(s, "选出") && contains(s, "选项")));
}

// "21. B" alone on its line: a teacher's copy giving a question's answer under it.
bool single_answer(std::string_view s) {
  std::size_t p = 0;
  bool paren = !s.empty() && s[0] == '(';
  if (paren) ++p;
  std::size_t d = p;
  while (p < s.size() && p - d < 3 && s[p] >= '0' && s[p] <= '9') ++p;
  if (p == d || p >= s.size()) return false;
  if (paren) {
    if (s[p] != ')') return false;
    ++p;
  } else if (s[p] == '.' || s[p] == ':' || s[p] == ')') {
    ++p;
  } else if (s.substr(p, 3) == "、") {
    p += 3;
  } else {
    return false;
  }
  while (p < s.size() && s[p] == ' ') ++p;
  // The letter has to be the last byte. If nothing follows the delimiter, p equals the size, the
  // first test fails and s[p] is not read.
  return p + 1 == s.size() && s[p] >= 'A' && s[p] <= 'G';
}

bool key_only(std::string_view s) {
  KeyFindings k;
  bool prefixed = answer_prefix(s) > 0;
  bool whole = read_key_line(s, prefixed, &k);
  // One entry is weak evidence, so it counts only with an answer prefix or in the strict "21. B"
  // form; two or more entries are enough by themselves.
  return whole && (k.entries.size() >= 2 || prefixed || single_answer(s));
}

}  // namespace

// The first match wins, so the tests run from telling phrases to broad ones. Moving a broad word
// such as "阅读" up would swallow the seven-choose-five, grammar and cloze instructions, which often
// contain it.
Content classify_heading(const std::string& raw, bool* named, std::string* skip_name) {
  std::string t = raw;
  std::string low = ascii_lower(t);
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
  // Has to come before the "空白处" test below: "在空白处填入适当的单词" matches both and is grammar, not cloze.
  if (contains_any(t, {"适当的单词", "正确形式", "括号内", "适当单词", "单词的正确", "不多于3个单词"}))
    return Content::Grammar;
  if (contains_any(t, {"完形填空", "完型填空"}) || contains(low, "cloze")) {
    *named = true;
    return Content::Cloze;
  }
  if (contains_any(t, {"掌握其大意", "掌握大意"})) return Content::Cloze;
  if (contains_any(t, {"单项选择", "单项填空", "单选"})) return skip(Content::SingleChoice, "单项选择");
  if (contains_any(t, {"语言运用", "英语知识运用", "知识运用", "语言知识"})) return Content::LanguageUse;
  // Blanks in a passage make a cloze; blanks with no word for a passage belong to separate
  // single-choice sentences.
  if (contains(t, "空白处") || contains(t, "填入")) {
    if (contains_any(t, {"短文", "文章", "阅读"})) return Content::Cloze;
    return skip(Content::SingleChoice, "单项选择");
  }
  if (contains(t, "阅读理解") || contains(low, "reading")) {
    // A part heading may hold the seven-choose-five section as well.
    return part_line(t) || contains(t, "两节") ? Content::ReadingPart : Content::Reading;
  }
  if (contains(t, "阅读")) return part_line(t) || contains(t, "两节") ? Content::ReadingPart : Content::Reading;
  // These words also appear in titles printed beside a real section name, so they are tried last.
  if (contains_any(t, {"普通高等学校", "统一考试", "考试", "试卷", "试题", "测试", "考生", "姓名", "班级", "答题卡"})) {
    return skip(Content::Notice, "试卷说明");
  }
  return Content::Unknown;
}

Layout read_layout(const std::vector<Line>& lines) {
  Layout out;
  out.roles.assign(lines.size(), Role::Body);
  // The key block runs from its heading to the end, unless the instruction of another section
  // shows that a paper goes on (a booklet of tests, each with its key).
  std::vector<bool> in_key(lines.size(), false);
  for (std::size_t i = 0, start = 0; i < lines.size(); ++i) {
    bool keyed = i > 0 && in_key[i - 1];
    // A second key heading inside a block does not move `start`, which bounds the walk back below.
    if (!keyed && key_heading(lines[i].text)) {
      start = i;
      in_key[i] = true;
      continue;
    }
    if (keyed && instruction_line(lines[i].text)) {
      // Give the paper back its headings that came just before the instruction.
      for (std::size_t j = i; j > start + 1 && chinese_line(lines[j - 1].text) && !key_only(lines[j - 1].text); --j) {
        in_key[j - 1] = false;
      }
      continue;
    }
    in_key[i] = keyed;
  }
  bool explaining = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (in_key[i]) {
      out.roles[i] = Role::KeyBlock;
      // The heading has no key line before it, so it gets the role but stays out of key_block.
      // Several blocks end up in the one list.
      if (i > 0 && in_key[i - 1]) out.key_block.push_back(i);
      continue;
    }
    const std::string& s = lines[i].text;
    Role r = Role::Body;
    if (answer_mark(s)) {
      r = Role::AnswerMark;
      explaining =
          contains(s, "【解析】") || contains(s, "【详解】") || contains(s, "【分析】") || contains(s, "【导语】");
    } else if (explanation_line(s)) {
      r = Role::Explain;
      explaining = true;
    } else if (explained_answer(s)) {
      r = Role::KeyLine;
      explaining = true;
    } else if (explaining && !heading_like(s) &&
               (chinese_line(s) || han_count(s) >= 4 ||
                (leading_number(s) && han_count(std::string_view(s).substr(leading_number(s)->end)) >= 2))) {
      // An explanation can run over many lines, so mostly Chinese text stays with it until a
      // heading or a line without enough Chinese ends it.
      r = Role::Explain;
    } else {
      explaining = false;
      bool footnote = starts_with(s, "注:") || starts_with(s, "注：") || starts_with(s, "(注") || starts_with(s, "*");
      if (key_only(s)) r = Role::KeyLine;
      // The order decides: a footnote is body before the heading tests.
      // NOLINTBEGIN(bugprone-branch-clone)
      else if (starts_with(ascii_lower(s.substr(0, 11)), "directions:"))
        r = Role::Head;
      else if (footnote)
        r = Role::Body;
      else if (chinese_line(s) || english_heading(s) || (part_line(s) && han_count(s) > 0))
        r = Role::Head;
      // NOLINTEND(bugprone-branch-clone)
    }
    out.roles[i] = r;
  }

  // Sections: each run of heading lines opens one; what comes before the first is a section
  // without a heading (a single section pasted alone, or the paper's title). A part heading
  // ("第二部分") or a second section heading ("第二节") in a run starts the next section, so a part
  // printed without questions ("听力（略）") stays apart from the part after it.
  Content part = Content::Unknown;
  // These three outlive a section: close() resets `cur` but not the part.
  std::string part_skip;
  bool part_named = false;
  Section cur;
  bool open = false;
  auto classify = [&] {
    std::string part_text, own_text;
    for (const std::string& h : cur.heading) (part_line(h) ? part_text : own_text) += h + "\n";
    bool named = false;
    std::string skip;
    if (!part_text.empty()) part = classify_heading(part_text, &part_named, &part_skip);
    Content c = own_text.empty() ? Content::Unknown : classify_heading(own_text, &named, &skip);
    // "第二部分 阅读理解" gives ReadingPart; a later section headed just "第二节" is Unknown by itself and
    // takes that over. A Notice from a stray word like "考试" yields to the part in the same way.
    if (c == Content::Unknown || (c == Content::Notice && part != Content::Unknown && part != Content::Notice)) {
      c = part;
      named = own_text.empty() && part_named;
      skip = part_skip;
    }
    cur.content = c;
    cur.named = named;
    cur.skip_name = skip;
  };
  auto close = [&] {
    if (open) classify();
    // Lines before the first heading are kept as a section with Unknown content, while the first
    // close() on an empty `cur` adds nothing.
    if (open || !cur.lines.empty()) out.sections.push_back(std::move(cur));
    cur = Section{};
    open = false;
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& t = lines[i].text;
    // A key block does not close the section, so paper lines after it join the section open before
    // it unless a heading comes first.
    if (out.roles[i] == Role::KeyBlock) continue;
    if (out.roles[i] != Role::Head) {
      cur.lines.push_back(i);
      continue;
    }
    bool own_heading = false;
    for (const std::string& h : cur.heading) own_heading = own_heading || !part_line(h);
    bool next_part = part_line(t) && !cur.heading.empty();
    // "第一节" right after "第二部分" stays in the same run, since a part line is no own heading; a "第二节"
    // after that finds one and splits.
    bool next_section = section_line(t) && own_heading;
    if (!open || !cur.lines.empty() || next_part || next_section) {
      close();
      open = true;
    }
    cur.heading.push_back(t);
  }
  close();
  return out;
}

}  // namespace velmora::split
