/*
 * Turns the lines of a printed answer key into numbered entries, plus notes on groups whose counts
 * do not match. Small tests on a line's start or wording tell key headings, paper headings,
 * explanations and answer marks apart. A key block is first searched for pairs of table rows, and
 * its other lines go to the line reader, which drops marks and explanations and then walks from
 * one number to the next. Both append to the same KeyFindings, in reading order and without
 * merging repeated numbers. The last two functions turn a stored entry into a usable answer.
 */
#include "split/answer_key.h"

#include "split/text.h"

namespace velmora::split {
namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }
// Option letters end at G, so "H" or a lower-case "b" counts as text and not as a letter answer.
bool upper_letter(char c) { return c >= 'A' && c <= 'G'; }
bool alnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// Each mark has two uses: at the start of a line it makes the line an explanation, and inside key
// text it ends the part that is read.
constexpr std::string_view kExplain[] = {"【解析】", "【详解】", "【分析】",     "【点睛】", "【导语】",     "【考点】",
                                         "【点拨】", "【评析】", "【名师点睛】", "【解答】", "【思路点拨】", "解析:"};

// Reduces a heading to its bare words so that key_heading can compare them: "【 参考答案 】:" becomes
// "参考答案" and "Answer Keys" becomes "AnswerKeys".
std::string strip_brackets(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == ' ' || s[i] == '[' || s[i] == ']' || s[i] == ':' || s[i] == '(' || s[i] == ')') continue;
    if (s.substr(i, 3) == "【" || s.substr(i, 3) == "】") {
      // The bracket is three bytes in UTF-8; the loop's own step takes the third.
      i += 2;
      continue;
    }
    out.push_back(s[i]);
  }
  return out;
}

// Separator between key entries: spaces, commas, semicolons, "、", "|", "/".
std::size_t skip_separators(std::string_view s, std::size_t p) {
  while (p < s.size()) {
    if (s[p] == ' ' || s[p] == ',' || s[p] == ';' || s[p] == '|' || s[p] == '/' || s[p] == '.') {
      ++p;
    } else if (s.substr(p, 3) == "、" || s.substr(p, 3) == "，" || s.substr(p, 3) == "；" || s.substr(p, 3) == "。") {
      p += 3;
    } else {
      break;
    }
  }
  return p;
}

// Returns `p` itself when no dash stands there, which is how entry_at tells a range from a single
// number. Repeated signs are taken together, so "21——25" works, and "一" is accepted as a dash too.
// `p` may equal the length of `s` but not exceed it.
std::size_t range_dash(std::string_view s, std::size_t p) {
  std::size_t q = p;
  for (;;) {
    if (q < s.size() && (s[q] == '-' || s[q] == '~'))
      ++q;
    else if (s.substr(q, 3) == "—" || s.substr(q, 3) == "–" || s.substr(q, 3) == "～" || s.substr(q, 3) == "至" ||
             s.substr(q, 3) == "到" || s.substr(q, 3) == "一")
      q += 3;
    else
      break;
  }
  return q;
}

std::size_t skip_spaces(std::string_view s, std::size_t p) {
  while (p < s.size() && s[p] == ' ') ++p;
  return p;
}

// A number that starts an entry at `p`: "21." "21、" "21:" "21)" "(21)" "21-25", or "21 B".
struct EntryStart {
  // `b` stays 0 for a single question, and read_key_line relies on that to choose its branch.
  int a = 0, b = 0;      // b > a for a range
  std::size_t body = 0;  // where the answer text starts
};

// The caller must pass `p` inside `s`, since the first character is read unchecked. The forms are
// tried in order: brackets, range, delimiter, then bare letter.
std::optional<EntryStart> entry_at(std::string_view s, std::size_t p) {
  bool paren = false;
  std::size_t d = p;
  if (s[d] == '(') {
    paren = true;
    ++d;
  }
  if (d >= s.size() || !digit(s[d])) return std::nullopt;
  // A number glued to a letter, digit or full stop is part of something else, so the "12" in "B12"
  // or the "5" in "3.5" starts nothing.
  if (p > 0 && (alnum(s[p - 1]) || s[p - 1] == '.')) return std::nullopt;
  std::size_t e = d;
  while (e < s.size() && digit(s[e])) ++e;
  // Four digits or more are a year or the like, not a question number; the limit also keeps
  // std::stoi in range.
  if (e - d > 3) return std::nullopt;
  EntryStart st;
  st.a = std::stoi(std::string(s.substr(d, e - d)));
  if (st.a == 0) return std::nullopt;
  std::size_t q = skip_spaces(s, e);
  if (paren) {
    if (q >= s.size() || s[q] != ')') return std::nullopt;
    st.body = skip_spaces(s, q + 1);
    return st;
  }
  std::size_t r = range_dash(s, q);
  if (r > q) {
    std::size_t b0 = skip_spaces(s, r), b1 = b0;
    while (b1 < s.size() && digit(s[b1])) ++b1;
    if (b1 > b0 && b1 - b0 <= 3) {
      int b = std::stoi(std::string(s.substr(b0, b1 - b0)));
      // The end must lie above the start by less than 40: "21-60" is a range, "21-61" and "25-21"
      // are not. A dash without a valid end rejects the number altogether.
      if (b > st.a && b - st.a < 40) {
        st.b = b;
        std::size_t t = skip_spaces(s, b1);
        if (t < s.size() && (s[t] == '.' || s[t] == ':' || s[t] == ')'))
          t = skip_spaces(s, t + 1);
        else if (s.substr(t, 3) == "、" || s.substr(t, 3) == "：")
          t = skip_spaces(s, t + 3);
        st.body = t;
        return st;
      }
    }
    return std::nullopt;
  }
  if (q < s.size() && (s[q] == '.' || s[q] == ':' || s[q] == ')')) {
    // "1.5" is a decimal, not question 1 with the answer 5.
    if (s[q] == '.' && q + 1 < s.size() && digit(s[q + 1])) return std::nullopt;
    st.body = skip_spaces(s, q + 1);
    return st;
  }
  if (s.substr(q, 3) == "、") {
    st.body = skip_spaces(s, q + 3);
    return st;
  }
  // "21 B": a bare space only before a lone letter.
  if (q > e && q < s.size() && upper_letter(s[q]) && (q + 1 >= s.size() || !alnum(s[q + 1]))) {
    // No delimiter has to be skipped here: the letter itself is the answer, so the body begins on
    // it.
    st.body = q;
    return st;
  }
  return std::nullopt;
}

std::string cut_explanation(std::string_view s) {
  std::size_t cut = s.size();
  // A mark that is absent gives npos, which the minimum ignores, so the earliest mark present wins
  // and a text without marks is kept whole.
  for (std::string_view m : kExplain) cut = std::min(cut, s.find(m));
  return std::string(s.substr(0, cut));
}

std::string strip_prefix(std::string_view s) {
  std::string t(trim_ascii(s));
  // Only the English prefixes are removed here; the Chinese ones are left to the loop below, which
  // also handles their brackets and colons.
  if (std::size_t n = answer_prefix(t); n > 0 && !starts_with(t, "答案") && !starts_with(t, "参考答案")) {
    t = trim_ascii(std::string_view(t).substr(n));
  }
  // Marks can be stacked, as in "【答案】: B", so passes go on until none matches. Each removal
  // shortens the text, so the loop ends.
  for (bool again = true; again;) {
    again = false;
    for (std::string_view p : {"【参考答案】", "【答案】", "参考答案", "答案", "[答案]", ":", "：", "】"}) {
      if (starts_with(t, p)) {
        t = trim_ascii(std::string_view(t).substr(p.size()));
        again = true;
      }
    }
  }
  return t;
}

}  // namespace

std::size_t answer_prefix(std::string_view s) {
  for (std::string_view p : {"参考答案", "答案"}) {
    if (starts_with(s, p)) return p.size();
  }
  // "Answer: 21.____ 22. B", "Keys: …" — the English words only with their colon.
  std::string low = ascii_lower(s.substr(0, 12));
  for (std::string_view p : {"answers", "answer", "keys", "key"}) {
    if (!starts_with(low, p)) continue;
    std::size_t q = p.size();
    while (q < low.size() && low[q] == ' ') ++q;
    if (q < low.size() && low[q] == ':') return q + 1;
    // The full-width colon takes three bytes and may be cut by the twelve-byte window, so it is
    // looked up in `s` instead.
    if (s.substr(q, 3) == "：") return q + 3;
  }
  return 0;
}

bool key_heading(std::string_view s) {
  // "【答案】" opens the answer to one question, not the key block. The length limit is in bytes.
  if (starts_with(s, "【答案】") || s.size() > 120) return false;
  std::string t = strip_brackets(s);
  std::string low = ascii_lower(t);
  for (std::string_view e : {"key", "keys", "answerkey", "answerkeys", "answers", "keystotheexercises"}) {
    if (low == e) return true;
  }
  // The English headings have been matched above, so a remaining Latin letter means ordinary text
  // or an answer.
  if (ascii_letter_count(t) > 0 || han_count(t) > 30 || t.empty()) return false;
  // Digits only in a year or grade ("2026届", "2025年"); an instruction ("…选出最佳答案。") has commas.
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (!digit(t[i])) continue;
    std::size_t j = i;
    while (j < t.size() && digit(t[j])) ++j;
    std::string_view after = std::string_view(t).substr(j, 3);
    // In "2026届" the three bytes after the digits are "届", so the line may still be a heading; in
    // "21-25" they are "-25", so it is not.
    if (after != "年" && after != "届" && after != "级") return false;
    i = j;
  }
  if (contains_any(t, {"，", ",", "。", "选出", "填入", "写在"})) return false;
  static constexpr std::string_view kEnds[] = {"答案",     "答案及解析", "答案与解析",         "答案和解析",
                                               "答案详解", "答案解析",   "评分标准",           "评分参考",
                                               "答案速查", "试题解析",   "参考答案及评分意见", "解析版"};
  for (std::string_view e : kEnds) {
    // The ending decides, so words such as a subject or a year may come before it. "解析版" is
    // accepted only in a short title.
    if (t.size() >= e.size() && t.compare(t.size() - e.size(), e.size(), e) == 0) {
      return e != "解析版" || han_count(t) <= 12;
    }
  }
  return false;
}

bool explanation_line(std::string_view s) {
  for (std::string_view m : kExplain) {
    if (starts_with(s, m)) return true;
  }
  return false;
}

bool heading_like(std::string_view s) {
  static constexpr std::string_view kStarts[] = {
      "第一部分", "第二部分", "第三部分", "第四部分", "第五部分",     "第一节", "第二节",
      "第三节",   "第四节",   "阅读下面", "阅读下列", "根据短文内容", "听下面", "一、",
      "二、",     "三、",     "四、",     "五、",     "六、",         "七、",   "八、"};
  for (std::string_view p : kStarts) {
    if (starts_with(s, p)) return true;
  }
  if (han_count(s) <= 24 && contains_any(s, {"完形填空", "完型填空", "阅读理解", "七选五", "语法填空", "书面表达",
                                             "短文改错", "读后续写", "概要写作", "听力"})) {
    // Explanations name question types too: "本题考查阅读理解" is short and contains one, but its wording
    // rules it out.
    return !contains_any(s, {"本文", "本题", "考查", "根据", "可知", "故选"});
  }
  return false;
}

// No value means there is no mark; an empty string means a mark with nothing before the
// explanation. "【答案】B【解析】…" gives "B".
std::optional<std::string> answer_mark(std::string_view s) {
  for (std::string_view p : {"【答案】", "【参考答案】", "答案:", "答案：", "[答案]"}) {
    if (starts_with(s, p)) return std::string(trim_ascii(cut_explanation(s.substr(p.size()))));
  }
  return std::nullopt;
}

// Entries are appended even when the answer is false, so a caller that rejects the line must deal
// with what was already added. `found` counts the groups recognised as key, `junk` the pieces that
// were not.
bool read_key_line(std::string_view raw, bool words, KeyFindings* out) {
  std::string s = cut_explanation(strip_prefix(raw));
  std::size_t junk = 0, found = 0;
  std::size_t p = 0;
  while (p < s.size()) {
    p = skip_separators(s, p);
    if (p >= s.size()) break;
    auto st = entry_at(s, p);
    if (!st) {
      ++junk;
      // Step over a whole UTF-8 character, so that the next three-byte comparison does not start
      // inside one.
      ++p;
      while (p < s.size() && (static_cast<unsigned char>(s[p]) & 0xC0) == 0x80) ++p;
      continue;
    }
    if (st->b > 0) {
      // A range: as many letters as questions, spaces or commas between them allowed.
      std::string letters;
      std::size_t q = st->body;
      while (q < s.size()) {
        // A capital followed by a small letter begins a word, so the "B" of "Best" is not taken as
        // an answer.
        if (upper_letter(s[q]) && (q + 1 >= s.size() || !std::islower(static_cast<unsigned char>(s[q + 1])))) {
          letters.push_back(s[q]);
          ++q;
        } else if (s[q] == ' ' || s[q] == ',') {
          ++q;
        } else {
          break;
        }
      }
      // Both ends count: "21-25" wants 5 letters, and "BADCD" then gives 21 B, 22 A, 23 D, 24 C
      // and 25 D.
      std::size_t want = static_cast<std::size_t>(st->b - st->a) + 1;
      if (letters.size() == want) {
        for (std::size_t k = 0; k < want; ++k) {
          out->entries.push_back(KeyEntry{st->a + static_cast<int>(k), std::string(1, letters[k]), true});
        }
        ++found;
      } else if (!letters.empty()) {
        // With a letter missing or extra, there is no telling which question it belongs to, so the
        // group is dropped with a note. It still counts as key.
        out->notes.push_back("答案“" + std::to_string(st->a) + "–" + std::to_string(st->b) + "”给出了 " +
                             std::to_string(letters.size()) + " 个字母，与题数不符，未使用。");
        ++found;
      } else {
        ++junk;
      }
      p = q > st->body ? q : st->body;
      continue;
    }
    // One entry: its text runs to the next entry.
    std::size_t q = st->body;
    std::size_t end = s.size();
    for (std::size_t r = q; r < s.size(); ++r) {
      // The next entry must follow a space, comma or semicolon and pass entry_at, so "in 2 days"
      // stays within one word answer.
      if (r > q && (s[r - 1] == ' ' || s[r - 1] == ',' || s[r - 1] == ';') && (digit(s[r]) || s[r] == '(') &&
          entry_at(s, r)) {
        end = r;
        break;
      }
    }
    // "21.【答案】B" and "21. 答案 B": the mark between the number and its answer.
    std::string text = strip_prefix(std::string_view(s).substr(q, end - q));
    while (!text.empty() && (text.back() == ',' || text.back() == ';' || text.back() == '.')) text.pop_back();
    text = trim_ascii(text);
    // "21.____": a key left blank for this question gives it no answer, and is still key.
    if (!text.empty() && text.find_first_not_of('_') == std::string::npos) {
      ++found;
      p = end;
      continue;
    }
    bool letter = text.size() == 1 && upper_letter(text[0]);
    // With `words` set, whatever text remains is stored as printed; without it, only the letter
    // forms pass.
    if (letter || (words && !text.empty())) {
      out->entries.push_back(KeyEntry{st->a, text, letter});
      ++found;
    } else if (!text.empty() && upper_letter(text[0]) && !alnum(text[1])) {
      out->entries.push_back(KeyEntry{st->a, text.substr(0, 1), true});
      ++found;
      // The letter is kept, but the text after it makes the line count as not purely key.
      junk += text.size() > 1;
    } else {
      ++junk;
    }
    p = end;
  }
  return found > 0 && junk == 0;
}

void read_key_block(const std::vector<std::string>& lines, KeyFindings* out) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view s = lines[i];
    // "题号 21 22 23" over "答案 B A D".
    if (starts_with(s, "题号") && i + 1 < lines.size() && starts_with(lines[i + 1], "答案")) {
      // Cells are apart by "|" (a table copied with its cell breaks, see clean_lines) or, in a
      // row without any, by spaces; an answer cell may hold several words ("was made").
      auto cells = [](std::string_view t) {
        bool bars = t.find('|') != std::string_view::npos;
        std::vector<std::string> c;
        std::size_t p = 0;
        while (p < t.size()) {
          while (p < t.size() && (t[p] == ' ' || t[p] == '|')) ++p;
          std::size_t b = p;
          while (p < t.size() && t[p] != '|' && (bars || t[p] != ' ')) ++p;
          std::string cell(trim_ascii(t.substr(b, p - b)));
          if (!cell.empty()) c.push_back(std::move(cell));
        }
        return c;
      };
      // Both row titles are two characters of three bytes each, hence the 6.
      auto nums = cells(s.substr(6));
      auto ans = cells(std::string_view(lines[i + 1]).substr(6));
      // Cells are matched by position alone, so one lost cell would shift the answers after it;
      // the whole pair is dropped instead.
      if (nums.size() != ans.size() && !nums.empty()) {
        out->notes.push_back("答案表格中一行有 " + std::to_string(nums.size()) + " 个题号、下一行有 " +
                             std::to_string(ans.size()) + " 个答案，对不上，这一组答案未使用。");
        // Skip the answer row as well, or it would be read again as a line of its own.
        ++i;
        continue;
      }
      if (nums.size() == ans.size() && !nums.empty()) {
        for (std::size_t k = 0; k < nums.size(); ++k) {
          // At most three digits reach std::stoi, so it cannot throw. A column whose number cell
          // is something else is passed over with its answer, and the others stay aligned.
          bool numeric = !nums[k].empty() && nums[k].size() <= 3;
          for (char c : nums[k]) numeric = numeric && digit(c);
          if (!numeric) continue;
          bool letter = ans[k].size() == 1 && upper_letter(ans[k][0]);
          out->entries.push_back(KeyEntry{std::stoi(nums[k]), ans[k], letter});
        }
        ++i;
        continue;
      }
    }
    // The result is ignored: inside a block, a line that is only partly key still contributes its
    // entries.
    read_key_line(s, true, out);
  }
}

// `last` is the highest letter the question offers: with 'D', "B" and "B (x)" give "B", while "E",
// "AB" and "Because" give an empty string.
std::string letter_answer(const KeyEntry& e, char last) {
  if (!e.text.empty() && e.text[0] >= 'A' && e.text[0] <= last && (e.text.size() == 1 || !alnum(e.text[1]))) {
    return e.text.substr(0, 1);
  }
  return {};
}

std::string word_answer(const KeyEntry& e) {
  // Words before any Chinese: "was discovered（被动）" gives "was discovered".
  std::string out;
  std::string_view s = e.text;
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // Bytes from 0xE0 up begin characters of three or more bytes, Chinese among them; two-byte
    // letters such as "é" are kept.
    if (c >= 0xE0) break;
    out.push_back(s[i]);
  }
  out = trim_ascii(out);
  // Cutting "was made (被动)" leaves "was made (", so the open bracket goes first and then the space
  // before it.
  while (!out.empty() && (out.back() == '(' || out.back() == ',' || out.back() == ';' || out.back() == ':'))
    out.pop_back();
  out = trim_ascii(out);
  // A result without a Latin letter, or longer than 60 bytes, is not taken as a word answer.
  if (out.size() > 60 || ascii_letter_count(out) == 0) return {};
  return out;
}

}  // namespace velmora::split
