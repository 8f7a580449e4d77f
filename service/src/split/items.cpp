#include "split/items.h"

#include "split/lines.h"
#include "split/text.h"

namespace velmora::split {
namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

std::size_t skip_spaces(std::string_view s, std::size_t p) {
  while (p < s.size() && s[p] == ' ') ++p;
  return p;
}

constexpr std::string_view kDun = "、";

// A number token at `p` (with its delimiter) that starts the next item glued on the same line:
// "… D. stayed 42. A. …".
std::optional<NumberMark> glued_number(std::string_view s, std::size_t p) {
  if (p > 0 && s[p - 1] != ' ') return std::nullopt;
  auto m = leading_number(s.substr(p));
  if (!m) return std::nullopt;
  // Option A must follow at once, so "lived there 42. Then" stays plain text. It also means that
  // an item started from a glued number gets its first option on the next turn of
  // ItemReader::read.
  if (!label_at(s.substr(p), m->end, 'A')) return std::nullopt;
  // leading_number counted from `p`; shift its end back to an offset in the whole line.
  m->end += p;
  return m;
}

void append_text(std::string& to, std::string_view more) {
  std::string t(trim_ascii(more));
  if (t.empty()) return;
  if (!to.empty() && to.back() != '-') to.push_back(' ');
  to += t;
}

bool lower_start(std::string_view s) { return !s.empty() && s[0] >= 'a' && s[0] <= 'z'; }

}  // namespace

std::optional<NumberMark> leading_number(std::string_view s, bool bare_ok) {
  NumberMark m;
  std::size_t p = 0;
  bool paren = false;
  if (!s.empty() && (s[0] == '(' || s[0] == '[')) {
    std::size_t q = skip_spaces(s, 1);
    if (q < s.size() && digit(s[q])) {
      paren = true;
      p = q;
    } else {
      // "(  )21." or "( B )21." — the brackets a pupil writes the answer in.
      char letter = 0;
      if (q < s.size() && s[q] >= 'A' && s[q] <= 'G') letter = s[q++];
      q = skip_spaces(s, q);
      if (q >= s.size() || (s[q] != ')' && s[q] != ']')) return std::nullopt;
      p = skip_spaces(s, q + 1);
      if (letter) m.inline_answer = std::string(1, letter);
      if (p < s.size() && (s[p] == '(' || s[p] == '[')) {
        p = skip_spaces(s, p + 1);
        paren = true;
      }
    }
  }
  std::size_t d0 = p;
  while (p < s.size() && digit(s[p]) && p - d0 < 4) ++p;
  std::size_t nd = p - d0;
  if (nd == 0 || nd > 3 || (p < s.size() && digit(s[p]))) return std::nullopt;
  m.number = std::stoi(std::string(s.substr(d0, nd)));
  if (m.number == 0) return std::nullopt;
  std::size_t q = skip_spaces(s, p);
  bool delim = false;
  if (paren) {
    if (q >= s.size() || (s[q] != ')' && s[q] != ']')) return std::nullopt;
    q = skip_spaces(s, q + 1);
    delim = true;
    if (q < s.size() && (s[q] == '.' || s[q] == ':')) q = skip_spaces(s, q + 1);
  } else if (q < s.size() && (s[q] == '.' || s[q] == ':' || s[q] == ')')) {
    if (s[q] == '.' && q + 1 < s.size() && digit(s[q + 1])) return std::nullopt;  // 1.5
    q = skip_spaces(s, q + 1);
    delim = true;
  } else if (s.substr(q, kDun.size()) == kDun) {
    q = skip_spaces(s, q + kDun.size());
    delim = true;
  }
  if (q < s.size() && (s[q] == '_' || s.substr(q, 3) == "▲")) return std::nullopt;  // "41. ____" is a blank
  if (!delim && !label_at(s, q, 'A')) {
    // "32 What is …" or "11What is …": one space at most (wider padding marks a blank), then a
    // capitalised word.
    bool word = q + 1 < s.size() && s[q] >= 'A' && s[q] <= 'Z' &&
                ((s[q + 1] >= 'a' && s[q + 1] <= 'z') || (q > p && s[q + 1] == ' '));
    if (!bare_ok || paren || !m.inline_answer.empty() || q > p + 1 || !word) return std::nullopt;
    m.bare = true;
  }
  m.end = q;
  return m;
}

std::optional<LabelMark> label_at(std::string_view s, std::size_t pos, char want, bool loose) {
  if (pos >= s.size()) return std::nullopt;
  std::size_t p = pos;
  std::size_t after = 0;
  auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
  // NOLINTNEXTLINE(bugprone-branch-clone): one branch per written form of the label, each read alone
  if ((s[p] == '(' || s[p] == '[') && p + 2 < s.size() && s[p + 1] == want && (s[p + 2] == ')' || s[p + 2] == ']')) {
    after = p + 3;
  } else if (s[p] == want && p + 3 < s.size() && s[p + 1] == ' ' && s[p + 2] == '.' && s[p + 3] != '.') {
    after = p + 3;  // "B .Near the river."
  } else if (loose && want > 'A' && s[p] == want && p + 3 < s.size() && s[p + 1] >= 'A' && s[p + 1] <= 'Z' &&
             lower(s[p + 2]) && lower(s[p + 3])) {
    after = p + 1;  // "CAngry." — the label glued to its text
  } else if (s[p] == want && p + 1 < s.size()) {
    char d = s[p + 1];
    if (d == '.') {
      // "A.M." and "D.C." are abbreviations, not labels.
      if (p + 3 < s.size() && s[p + 2] >= 'A' && s[p + 2] <= 'Z' && s[p + 3] == '.') return std::nullopt;
      after = p + 2;
    } else if (d == ')' || d == ':' || d == ']') {
      after = p + 2;
    } else if (s.substr(p + 1, kDun.size()) == kDun) {
      after = p + 1 + kDun.size();
    } else {
      return std::nullopt;
    }
  } else {
    return std::nullopt;
  }
  LabelMark m;
  m.label = want;
  m.begin = pos;
  m.end = skip_spaces(s, after);
  return m;
}

std::optional<LabelMark> find_label(std::string_view s, std::size_t from, char want, bool loose) {
  for (std::size_t p = from; p < s.size(); ++p) {
    if (s[p] != want && s[p] != '(' && s[p] != '[') continue;
    // Copies lose spaces: "What is it?A. x" still has its options.
    bool after_mark = p > 0 && (s[p - 1] == '?' || s[p - 1] == '"' || (p >= 3 && s.substr(p - 3, 3) == "”"));
    // Justified PDF text: "… kind.D. It …", the label glued to the full stop of the option before.
    bool after_stop = loose && p >= 2 && s[p - 1] == '.' && s[p - 2] >= 'a' && s[p - 2] <= 'z' && s[p] == want &&
                      p + 2 < s.size() && s[p + 1] == '.' && s[p + 2] == ' ';
    if (p != from && s[p - 1] != ' ' && !after_mark && !after_stop) continue;
    if (auto m = label_at(s, p, want, loose && !after_stop)) return m;
  }
  return std::nullopt;
}

std::optional<char> passage_marker(std::string_view raw) {
  std::string s;
  for (char c : raw) {
    if (c != ' ') s.push_back(c);
  }
  auto letter = [](std::string_view t) -> std::optional<char> {
    if (t.size() == 1 && t[0] >= 'A' && t[0] <= 'F') return t[0];
    if (t.size() == 1 && t[0] >= '1' && t[0] <= '6') return static_cast<char>('A' + (t[0] - '1'));
    return std::nullopt;
  };
  if (s.size() == 1 && s[0] >= 'A' && s[0] <= 'F') return s[0];
  if (s.size() == 3 && (s[0] == '(' || s[0] == '[') && (s[2] == ')' || s[2] == ']')) return letter(s.substr(1, 1));
  std::string low = ascii_lower(s);
  static constexpr std::string_view kWords[] = {"one", "two", "three", "four", "five", "six"};
  for (std::string_view w : {"passage", "text"}) {
    if (!starts_with(low, w)) continue;
    std::string_view rest = std::string_view(low).substr(w.size());
    for (int i = 0; i < 6; ++i) {
      if (rest == kWords[i]) return static_cast<char>('A' + i);
    }
    return letter(std::string_view(s).substr(w.size()));
  }
  if (s.size() == 1 + 3 && s.substr(1) == "篇") return letter(std::string_view(s).substr(0, 1));
  static const std::string_view kNums[] = {"一", "二", "三", "四", "五", "六"};
  for (int i = 0; i < 6; ++i) {
    if (s == "第" + std::string(kNums[i]) + "篇" || s == "第" + std::to_string(i + 1) + "篇") {
      return static_cast<char>('A' + i);
    }
  }
  return std::nullopt;
}

namespace {

// Options follow the item starting on line `i` (on it, or within the next few lines); `*after`
// is the line after the one they start on.
bool options_follow(const std::vector<const Line*>& lines, std::size_t i, std::size_t to, std::string_view rest,
                    std::size_t* after) {
  *after = i + 1;
  if (find_label(rest, 0, 'A')) return true;
  for (std::size_t j = i + 1; j < to && j <= i + 6; ++j) {
    const std::string& t = lines[j]->text;
    if (label_at(t, 0, 'A')) {
      *after = j + 1;
      return true;
    }
    if (leading_number(t) || leading_number(t, true) || passage_marker(t)) return false;
  }
  return false;
}

// A number without a delimiter starts an item only with options after it and the next number of
// its run soon after them: a year or a count at the start of a passage line has neither.
bool bare_item(const std::vector<const Line*>& lines, std::size_t i, std::size_t to, const NumberMark& m) {
  std::size_t after = 0;
  if (!options_follow(lines, i, to, std::string_view(lines[i]->text).substr(m.end), &after)) return false;
  for (std::size_t j = after; j < to && j <= after + 8; ++j) {
    const std::string& t = lines[j]->text;
    auto n = leading_number(t, true);
    if (n) {
      if (n->number == m.number + 1) return true;
      break;
    }
    if (passage_marker(t)) break;
  }
  // The last of its run: the number before it was a question shortly above.
  for (std::size_t k = i; k > 0 && k + 60 > i; --k) {
    auto n = leading_number(lines[k - 1]->text);
    if (n && n->number == m.number - 1) return true;
  }
  return false;
}

}  // namespace

bool starts_item(const std::vector<const Line*>& lines, std::size_t i, std::size_t to) {
  const std::string& s = lines[i]->text;
  auto m = leading_number(s, true);
  if (!m) return false;
  std::string_view rest = std::string_view(s).substr(m->end);
  if (chinese_line(rest)) return false;
  if (m->bare) return bare_item(lines, i, to, *m);
  std::size_t after = 0;
  return options_follow(lines, i, to, rest, &after);
}

namespace {

struct ItemReader {
  std::vector<Item>& items;
  char last;
  char next_label = 'A';

  Item* cur() { return items.empty() ? nullptr : &items.back(); }

  void start(const NumberMark& m, std::size_t line) {
    Item it;
    it.number = m.number;
    it.inline_answer = m.inline_answer;
    it.first_line = line;
    items.push_back(std::move(it));
    next_label = 'A';
  }

  // Reads labels and their texts from `s` at `pos` on; text before the first label goes to the
  // stem (while there are no options yet) or to the last option.
  void read(std::string_view s, std::size_t pos, std::size_t line) {
    while (pos < s.size()) {
      std::optional<LabelMark> lab;
      if (next_label <= last) lab = find_label(s, pos, next_label, next_label > 'A');
      // The next item may be glued on after this one's options.
      std::optional<NumberMark> glued;
      Item* c = cur();
      if (c && !c->options.empty()) {
        std::size_t limit = lab ? lab->begin : s.size();
        for (std::size_t p = pos; p < limit; ++p) {
          if (!digit(s[p]) || (p > 0 && digit(s[p - 1]))) continue;
          auto g = glued_number(s, p);
          if (g && g->number == c->number + 1) {
            glued = g;
            lab.reset();
            append_text(c->options.back().text, s.substr(pos, p - pos));
            start(*glued, line);
            pos = glued->end;
            break;
          }
        }
        if (glued) continue;
      }
      std::size_t stop = lab ? lab->begin : s.size();
      if (c) {
        if (c->options.empty())
          append_text(c->stem, s.substr(pos, stop - pos));
        else
          append_text(c->options.back().text, s.substr(pos, stop - pos));
      }
      if (!lab) return;
      if (c) c->options.push_back(Option{std::string(1, lab->label), ""});
      ++next_label;
      pos = lab->end;
    }
  }
};

}  // namespace

ItemRun read_items(const std::vector<const Line*>& lines, std::size_t from, std::size_t to, char last,
                   int expect_first) {
  ItemRun run;
  ItemReader r{run.items, last};
  std::size_t i = from;
  for (; i < to; ++i) {
    const std::string& s = lines[i]->text;
    Item* c = r.cur();
    auto m = leading_number(s);
    // A number without a delimiter: the first item (its caller checked it), or the next of the run
    // with options after it.
    if (!m && (i == from || (c && c->options.size() >= 2))) {
      auto b = leading_number(s, true);
      std::size_t after = 0;
      if (b && (i == from || (b->number == c->number + 1 &&
                              options_follow(lines, i, to, std::string_view(s).substr(b->end), &after)))) {
        m = b;
      }
    }
    if (m) {
      bool fits = c ? (m->number == c->number + 1 ||
                       (m->number > c->number && m->number <= c->number + 3 && c->options.size() >= 2 && !m->bare))
                    : (expect_first < 0 || m->number == expect_first);
      if (fits && !chinese_line(std::string_view(s).substr(m->end))) {
        r.start(*m, i);
        r.read(s, m->end, i);
        continue;
      }
    }
    if (!c) break;
    if (r.next_label <= last && label_at(s, 0, r.next_label, r.next_label > 'A')) {
      r.read(s, 0, i);
      continue;
    }
    if (passage_marker(s)) break;
    if (c->options.empty() || r.next_label <= last || (lower_start(s) && s.size() < 80)) {
      if (c->options.empty() && c->stem.size() > 400) break;
      r.read(s, 0, i);
      continue;
    }
    break;
  }
  run.next = i;
  return run;
}

bool unnumbered_stem(const std::vector<const Line*>& lines, std::size_t i, std::size_t to) {
  if (i + 1 >= to) return false;
  const std::string& s = lines[i]->text;
  if (s.size() > 300 || s.empty() || leading_number(s) || leading_number(s, true) || label_at(s, 0, 'A') ||
      passage_marker(s) || chinese_line(s) || ascii_letter_count(s) < 6) {
    return false;
  }
  // A question's stem ends in a question mark, a blank or a colon; a passage line before options
  // does not.
  char e = s.back();
  // "(  )" is where a pupil writes the answer; "(40)" closing a paragraph is a blank.
  std::size_t open = s.rfind('(');
  bool brackets = e == ')' && open != std::string::npos &&
                  trim_ascii(std::string_view(s).substr(open + 1, s.size() - open - 2)).empty();
  bool stem_end = e == '?' || e == '_' || e == ':' || brackets;
  if (!stem_end) return false;
  const std::string& t = lines[i + 1]->text;
  return label_at(t, 0, 'A') && !leading_number(t);
}

ItemRun read_unnumbered(const std::vector<const Line*>& lines, std::size_t from, std::size_t to, char last) {
  ItemRun run;
  ItemReader r{run.items, last};
  std::size_t i = from;
  for (; i < to; ++i) {
    const std::string& s = lines[i]->text;
    Item* c = r.cur();
    if ((!c || r.next_label > last || c->options.size() >= 4) && unnumbered_stem(lines, i, to)) {
      r.start(NumberMark{}, i);
      r.read(s, 0, i);
      continue;
    }
    if (!c) break;
    if (r.next_label <= last && label_at(s, 0, r.next_label, r.next_label > 'A')) {
      r.read(s, 0, i);
      continue;
    }
    if (r.next_label <= last && !leading_number(s) && !passage_marker(s) && !c->options.empty() && s.size() < 120 &&
        lower_start(s)) {
      r.read(s, 0, i);
      continue;
    }
    break;
  }
  run.next = i;
  return run;
}

std::vector<Option> read_option_line(std::string_view s, char first, char last) {
  std::vector<Option> out;
  // One blank item gives the reader somewhere to put options. Text before the first label lands in
  // its stem and is dropped on return.
  std::vector<Item> items(1);
  ItemReader r{items, last};
  r.next_label = first;
  r.read(s, 0, 0);
  return items[0].options;
}

}  // namespace velmora::split
