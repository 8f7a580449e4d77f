/*
 * Turns the lines of one exam section into passages, questions and options, and adds Chinese notes
 * on whatever looks missing. The signal and split-point functions only measure a body, while the
 * parse functions build a Parsed from it. Several share one path: mark the lines that belong to
 * numbered items or to a shared option list, join the remaining lines into the passage text, then
 * look for numbered blanks in that text. Source spans are UTF-16 offsets into the joined passage,
 * not into the original lines. A Body holds bare pointers, so the Line objects must outlive it.
 * Gap notes come from the finished questions, so that step follows all the others.
 */
#include "split/sections.h"

#include <algorithm>
#include <map>
#include <set>

#include "split/items.h"
#include "split/lines.h"
#include "split/passage.h"
#include "split/text.h"

namespace velmora::split {
namespace {

using Body = std::vector<const Line*>;

// "What is the text mainly about? (  )" — the brackets a pupil writes in carry nothing.
std::string clean_stem(std::string s) {
  s = trim_ascii(s);
  for (;;) {
    std::size_t n = s.size();
    if (n >= 2 && s.back() == ')') {
      std::size_t open = s.rfind('(');
      // Only brackets with nothing but blanks inside are cut, so "(B)" at the end survives for
      // parse_reading to read as an answer. The loop repeats because a stem may end in several
      // pairs: "Why? (  ) ( )" becomes "Why? (  )", then "Why?".
      if (open != std::string::npos && trim_ascii(std::string_view(s).substr(open + 1, n - open - 2)).empty()) {
        s = trim_ascii(std::string_view(s).substr(0, open));
        continue;
      }
    }
    break;
  }
  return s;
}

// UTF-16 offsets of byte positions, counted on from the last one asked: spans come in reading
// order, so a passage with many blanks is read once, not once per blank.
class Utf16Counter {
 public:
  explicit Utf16Counter(const std::string& s) : s_(s) {}
  std::size_t at(std::size_t bytes) {
    // A position before the last one asked restarts the count from byte 0: still correct, but the
    // text is read again.
    if (bytes < byte_) byte_ = units_ = 0;
    // Only the bytes since the last call are counted. In "“Hi”", at(3) gives 1, as the quote is
    // three bytes but one unit; at(5) then reads just "Hi" and gives 3.
    units_ += utf16_offset(std::string_view(s_).substr(byte_), bytes - byte_);
    byte_ = bytes;
    return units_;
  }

 private:
  // Held by reference, so the string must outlive the counter and stay unchanged while it is in
  // use.
  const std::string& s_;
  std::size_t byte_ = 0, units_ = 0;
};

void set_span(Question& q, Utf16Counter& units, std::size_t b, std::size_t e) {
  q.source_start = units.at(b);
  q.source_end = units.at(e);
}

void set_span(Question& q, const std::string& content, std::size_t b, std::size_t e) {
  Utf16Counter units(content);
  set_span(q, units, b, e);
}

// Whether a bracketed word such as "(go)" follows position p, with blanks allowed before it.
// Letters, spaces and hyphens may stand inside and at least one letter must, so "(41)" and "(  )"
// are no hints.
bool hint_after(std::string_view s, std::size_t p) {
  while (p < s.size() && s[p] == ' ') ++p;
  if (p >= s.size() || s[p] != '(') return false;
  std::size_t q = p + 1, letters = 0;
  while (q < s.size() && (std::isalpha(static_cast<unsigned char>(s[q])) || s[q] == ' ' || s[q] == '-')) {
    letters += std::isalpha(static_cast<unsigned char>(s[q])) != 0;
    ++q;
  }
  return q < s.size() && s[q] == ')' && letters >= 1;
}

// Numbers absent between the lowest and highest given: 21, 22, 24 yields 23. Losses before the
// first or after the last number can't be seen here, and duplicates open no gap.
std::vector<int> missing_numbers(std::vector<int> nums) {
  std::sort(nums.begin(), nums.end());
  std::vector<int> gaps;
  for (std::size_t i = 1; i < nums.size(); ++i) {
    // The cap of 50 keeps one misread number from flooding the notes: 41 followed by 900 lists 42
    // to 91 and stops.
    for (int k = nums[i - 1] + 1; k < nums[i] && gaps.size() < 50; ++k) gaps.push_back(k);
  }
  return gaps;
}

// The lines of `body` that start an option list A, B, … outside any numbered item, with the
// labels they carry.
struct OptionList {
  std::size_t first = 0, end = 0;  // body lines [first, end)
  std::vector<Option> options;
};

// Tries each line outside the items that starts with label A, and returns the first list that
// reaches five options. Four or fewer would fit an ordinary question's A–D, so the search then
// moves on to a later A.
std::optional<OptionList> shared_option_list(const Body& body, const std::vector<bool>& in_items) {
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (in_items[i] || !label_at(body[i]->text, 0, 'A')) continue;
    OptionList list;
    list.first = i;
    char next = 'A';
    std::size_t j = i;
    for (; j < body.size() && !in_items[j]; ++j) {
      const std::string& s = body[j]->text;
      if (next <= 'G' && label_at(s, 0, next)) {
        auto opts = read_option_line(s, next, 'G');
        for (auto& o : opts) list.options.push_back(std::move(o));
        // The next label follows from the count so far, as one line may carry several options:
        // after A, B and C on one line, next is 'D'.
        next = static_cast<char>('A' + list.options.size());
        continue;
      }
      bool lower = !s.empty() && s[0] >= 'a' && s[0] <= 'z';
      // An unlabelled line continues the last option. Up to C any line without a leading number
      // will do; from D on it must start in lower case and be under 100 bytes, or the prose after
      // the list would be swallowed into its last option.
      if (!list.options.empty() && (next <= 'D' || (lower && s.size() < 100)) && !leading_number(s)) {
        std::string& t = list.options.back().text;
        if (!t.empty()) t.push_back(' ');
        t += s;
        continue;
      }
      break;
    }
    list.end = j;
    if (list.options.size() >= 5) return list;
  }
  return std::nullopt;
}

// Marks each line covered by a run of numbered items and, when items_out is given, moves the items
// there in body order.
std::vector<bool> item_lines(const Body& body, std::vector<Item>* items_out) {
  std::vector<bool> in(body.size(), false);
  std::size_t i = 0;
  while (i < body.size()) {
    if (starts_item(body, i, body.size())) {
      ItemRun run = read_items(body, i, body.size(), 'D');
      // An empty run, or one that doesn't advance, leaves the line unmarked and falls through to
      // ++i; without this test the loop could stay on the same line.
      if (!run.items.empty() && run.next > i) {
        for (std::size_t k = i; k < run.next; ++k) in[k] = true;
        if (items_out) {
          for (auto& it : run.items) items_out->push_back(std::move(it));
        }
        i = run.next;
        continue;
      }
    }
    ++i;
  }
  return in;
}

// Passage markers are left out even when `drop` doesn't name them, so callers may pass an
// all-false `drop` just to lose the markers.
Body without(const Body& body, const std::vector<bool>& drop) {
  Body out;
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (!drop[i] && !passage_marker(body[i]->text)) out.push_back(body[i]);
  }
  return out;
}

// Adds a note when the count is none of the usual ones: 18 cloze questions against {15, 20} gives
// "通常为 15 或 20 道". Zero found adds nothing.
void count_note(Parsed& p, const char* name, std::size_t found, std::initializer_list<std::size_t> usual) {
  if (found == 0) return;
  for (std::size_t u : usual) {
    if (found == u) return;
  }
  std::string want;
  for (std::size_t u : usual) want += (want.empty() ? "" : " 或 ") + std::to_string(u);
  p.notes.push_back(std::string(name) + "识别出 " + std::to_string(found) + " 道题（通常为 " + want +
                    " 道），请核对。");
}

void gap_note(Parsed& p) {
  std::vector<int> nums;
  for (const auto& q : p.questions) {
    // Questions whose number was lost have an empty label, which std::stoi would throw on.
    if (!q.q.number_label.empty()) nums.push_back(std::stoi(q.q.number_label));
  }
  auto gaps = missing_numbers(nums);
  if (gaps.empty()) return;
  p.notes.push_back("第 " + number_ranges(gaps) + " 题未能识别，请核对原文。");
  p.held.push_back(p.notes.back());
  p.left_out.insert(p.left_out.end(), gaps.begin(), gaps.end());
}

}  // namespace

Signals read_signals(const Body& body) {
  Signals s;
  std::vector<Item> items;
  std::vector<bool> in = item_lines(body, &items);
  for (const auto& it : items) (trim_ascii(it.stem).empty() ? s.items_without_stem : s.items_with_stem)++;
  auto list = shared_option_list(body, in);
  // Item lines and the shared list both go, so that option text counts neither as prose nor as
  // part of the text searched for blanks.
  std::vector<bool> drop = in;
  if (list) {
    s.shared_options = list->options.size() >= 5;
    for (std::size_t k = list->first; k < list->end; ++k) drop[k] = true;
  }
  Body rest = without(body, drop);
  // Twelve ASCII letters are needed to count as prose, which keeps out short titles and purely
  // Chinese lines.
  for (const Line* l : rest) s.prose_lines += ascii_letter_count(l->text) >= 12;
  std::string content = join_paragraphs(rest);
  auto blanks = find_blanks(content);
  s.blanks = static_cast<int>(blanks.size());
  for (const auto& b : blanks) s.hints += hint_after(content, b.end);
  return s;
}

std::vector<int> item_numbers(const Body& body) {
  std::vector<Item> items;
  item_lines(body, &items);
  std::vector<int> out;
  for (const auto& it : items) out.push_back(it.number);
  return out;
}

std::optional<std::size_t> seven_five_after_reading(const Body& body) {
  std::vector<Item> items;
  std::vector<bool> in = item_lines(body, &items);
  auto list = shared_option_list(body, in);
  if (!list) return std::nullopt;
  std::size_t with_stem = 0;
  // Only items that have a stem and start before the list count; fewer than two is no reading
  // section.
  for (const auto& it : items) with_stem += !trim_ascii(it.stem).empty() && it.first_line < list->first;
  if (with_stem < 2) return std::nullopt;
  std::size_t last = list->first;
  while (last > 0 && !in[last - 1]) --last;
  // No item before the list, or a list directly after the last item, leaves no passage between
  // them to split off.
  if (last == 0 || last >= list->first) return std::nullopt;
  return last;
}

// Finds where a second text with blanks begins after a run of bare option items, as when another
// section follows a cloze. It needs three items without a stem, and three blanks in the lines
// after the last item.
std::optional<std::size_t> blanks_after_options(const Body& body) {
  std::vector<Item> items;
  std::vector<bool> in = item_lines(body, &items);
  std::size_t without_stem = 0;
  for (const auto& it : items) without_stem += trim_ascii(it.stem).empty();
  if (without_stem < 3) return std::nullopt;
  std::size_t last = body.size();
  while (last > 0 && !in[last - 1]) --last;
  if (last == 0 || last >= body.size()) return std::nullopt;
  Body rest(body.begin() + static_cast<std::ptrdiff_t>(last), body.end());
  std::vector<bool> none(rest.size(), false);
  if (find_blanks(join_paragraphs(without(rest, none))).size() < 3) return std::nullopt;
  return last;
}

// Lines gather into groups of one passage followed by its items; the second loop then joins each
// group's lines and builds its questions.
Parsed parse_reading(const Body& body) {
  Parsed out;
  out.kind = Kind::Reading;
  struct Group {
    char marker = 0;
    Body lines;
    std::vector<Item> items;
    std::vector<std::size_t> starts;
  };
  std::vector<Group> groups(1);
  std::size_t i = 0;
  while (i < body.size()) {
    const std::string& s = body[i]->text;
    if (auto m = passage_marker(s)) {
      // A marker opens a new group only if the current one holds something, so a marker at the
      // very start labels the first group, and of two in a row the later wins.
      if (!groups.back().lines.empty() || !groups.back().items.empty()) groups.emplace_back();
      groups.back().marker = *m;
      ++i;
      continue;
    }
    if (starts_item(body, i, body.size())) {
      ItemRun run = read_items(body, i, body.size(), 'D');
      if (!run.items.empty() && run.next > i) {
        for (auto& it : run.items) {
          groups.back().starts.push_back(it.first_line);
          groups.back().items.push_back(std::move(it));
        }
        i = run.next;
        continue;
      }
    }
    // Stems whose numbers the copy lost: the section's reader numbers them later.
    if (!groups.back().lines.empty() && unnumbered_stem(body, i, body.size())) {
      ItemRun run = read_unnumbered(body, i, body.size(), 'D');
      if (!run.items.empty() && run.next > i) {
        for (auto& it : run.items) {
          groups.back().starts.push_back(it.first_line);
          groups.back().items.push_back(std::move(it));
        }
        i = run.next;
        continue;
      }
    }
    // Prose after items can only belong to the next passage, so it opens a new group even where no
    // marker was printed.
    if (!groups.back().items.empty()) groups.emplace_back();
    groups.back().lines.push_back(body[i]);
    ++i;
  }
  for (auto& g : groups) {
    if (g.lines.empty() && g.items.empty()) continue;
    // Stays -1 for items with no text above them; their questions then get no source span.
    int pi = -1;
    std::string content;
    if (!g.lines.empty()) {
      content = join_paragraphs(g.lines);
      out.passages.push_back(ParsedPassage{g.marker, content});
      pi = static_cast<int>(out.passages.size()) - 1;
    }
    for (std::size_t k = 0; k < g.items.size(); ++k) {
      const Item& it = g.items[k];
      ParsedQuestion pq;
      pq.passage = pi;
      pq.body_line = it.first_line;
      pq.inline_answer = it.inline_answer;
      pq.q.kind = Kind::Reading;
      pq.q.number_label = it.number > 0 ? std::to_string(it.number) : "";
      pq.q.stem = clean_stem(it.stem);
      // "What is it about? (B)": a teacher's copy with the answer after the stem.
      const std::string& st = pq.q.stem;
      if (st.size() >= 4 && st.back() == ')' && st[st.size() - 3] == '(' && st[st.size() - 2] >= 'A' &&
          st[st.size() - 2] <= 'D' && st[st.size() - 4] == ' ' && it.options.size() >= 2) {
        // An answer already read with the item takes precedence over the letter in the stem.
        if (pq.inline_answer.empty()) pq.inline_answer = std::string(1, st[st.size() - 2]);
        pq.q.stem = trim_ascii(std::string_view(st).substr(0, st.size() - 3));
      }
      for (const auto& o : it.options) pq.q.options.push_back(Option{o.label, std::string(trim_ascii(o.text))});
      if (pi >= 0) {
        if (auto span = referenced_paragraphs(pq.q.stem, content)) set_span(pq.q, content, span->first, span->second);
      }
      // Unnumbered items are passed over, as the note would have no number to name.
      if (pq.q.options.size() < 4 && it.number > 0) {
        out.notes.push_back("第 " + pq.q.number_label + " 题只识别出 " + std::to_string(pq.q.options.size()) +
                            " 个选项，请核对。");
      }
      if (pi < 0 && it.number > 0) out.notes.push_back("第 " + pq.q.number_label + " 题没有找到所属的文章。");
      out.questions.push_back(std::move(pq));
    }
    if (pi >= 0 && g.items.empty()) {
      out.notes.push_back("有一篇阅读文章没有识别出题目（开头：“" + clip(content, 24) + "”）。");
      out.held.push_back(out.notes.back());
    }
  }
  gap_note(out);
  return out;
}

namespace {

// The part of a blank section before its option region, the numbered option items, and the body
// line each item starts on.
struct BlankSection {
  Body text;
  std::vector<Item> items;
};

BlankSection split_items(const Body& body) {
  BlankSection b;
  std::vector<bool> in = item_lines(body, &b.items);
  b.text = without(body, in);
  return b;
}

// Builds one question per number found in either the blanks or the items, in rising order. Cloze
// blanks 41, 42, 44 with items 41, 42, 43 give four questions: 43 is noted as lacking a blank and
// 44 as lacking options.
Parsed blank_questions(Kind kind, const std::string& content, const std::vector<Blank>& blanks,
                       const std::vector<Item>& items, const std::vector<Option>& shared) {
  Parsed out;
  out.kind = kind;
  out.passages.push_back(ParsedPassage{0, content});
  std::map<int, const Blank*> by_blank;
  // emplace keeps the first entry for a number, so a repeated one neither replaces it nor adds a
  // question. The maps point into the caller's vectors.
  for (const auto& b : blanks) by_blank.emplace(b.number, &b);
  std::map<int, const Item*> by_item;
  for (const auto& it : items) by_item.emplace(it.number, &it);
  std::set<int> numbers;
  for (const auto& [n, b] : by_blank) numbers.insert(n);
  for (const auto& [n, it] : by_item) numbers.insert(n);
  std::vector<int> no_blank, no_options;
  Utf16Counter units(content);
  for (int n : numbers) {
    ParsedQuestion pq;
    pq.passage = 0;
    pq.q.kind = kind;
    pq.q.number_label = std::to_string(n);
    auto b = by_blank.find(n);
    if (b != by_blank.end()) {
      set_span(pq.q, units, b->second->begin, b->second->end);
      // Cloze takes no sentence from the passage; its stem stays empty unless the item printed one
      // of its own.
      if (kind != Kind::Cloze) {
        pq.q.stem = sentence_around(content, b->second->begin, b->second->end, kind == Kind::SevenFive);
      }
    } else {
      no_blank.push_back(n);
    }
    auto it = by_item.find(n);
    if (it != by_item.end()) {
      pq.body_line = it->second->first_line;
      pq.inline_answer = it->second->inline_answer;
      for (const auto& o : it->second->options)
        pq.q.options.push_back(Option{o.label, std::string(trim_ascii(o.text))});
      if (kind == Kind::Cloze && !trim_ascii(it->second->stem).empty() && pq.q.stem.empty()) {
        pq.q.stem = clean_stem(it->second->stem);
      }
    } else if (kind == Kind::SevenFive) {
      // Each seven-choose-five question gets its own copy of the whole shared list.
      pq.q.options = shared;
    }
    if (kind == Kind::Cloze && pq.q.options.empty()) no_options.push_back(n);
    out.questions.push_back(std::move(pq));
  }
  if (!no_blank.empty()) out.notes.push_back("第 " + number_ranges(no_blank) + " 题：原文中没有找到对应的空格。");
  if (!no_options.empty()) out.notes.push_back("第 " + number_ranges(no_options) + " 题：没有找到选项。");
  return out;
}

}  // namespace

Parsed parse_cloze(const Body& body) {
  BlankSection b = split_items(body);
  std::string content = join_paragraphs(b.text);
  Parsed out = blank_questions(Kind::Cloze, content, find_blanks(content), b.items, {});
  for (const auto& q : out.questions) {
    if (!q.q.options.empty() && q.q.options.size() < 4) {
      out.notes.push_back("第 " + q.q.number_label + " 题只识别出 " + std::to_string(q.q.options.size()) +
                          " 个选项，请核对。");
    }
  }
  count_note(out, "完形填空", out.questions.size(), {15, 20});
  gap_note(out);
  return out;
}

Parsed parse_seven_five(const Body& body) {
  // Nothing is marked as an item here, so the option list is looked for in the whole body.
  std::vector<bool> none(body.size(), false);
  auto list = shared_option_list(body, none);
  std::vector<bool> drop(body.size(), false);
  std::vector<Option> shared;
  if (list) {
    for (std::size_t k = list->first; k < list->end; ++k) drop[k] = true;
    for (const auto& o : list->options) shared.push_back(Option{o.label, std::string(trim_ascii(o.text))});
  }
  // The list must be gone before the lines are joined, or its options would run into the passage
  // and its blanks.
  std::string content = join_paragraphs(without(body, drop));
  Parsed out = blank_questions(Kind::SevenFive, content, find_blanks(content), {}, shared);
  if (shared.empty() && !out.questions.empty()) {
    out.notes.push_back("七选五没有找到选项 A–G。");
    out.held.push_back(out.notes.back());
  } else if (!shared.empty() && shared.size() != 7) {
    out.notes.push_back("七选五识别出 " + std::to_string(shared.size()) + " 个选项（通常为 7 个），请核对。");
  }
  count_note(out, "七选五", out.questions.size(), {5});
  gap_note(out);
  return out;
}

Parsed parse_grammar(const Body& body) {
  Body text;
  // Only markers are removed: numbered lines stay in the text, where find_blanks may read their
  // numbers as blanks.
  for (const Line* l : body) {
    if (!passage_marker(l->text)) text.push_back(l);
  }
  std::string content = join_paragraphs(text);
  Parsed out = blank_questions(Kind::Grammar, content, find_blanks(content), {}, {});
  count_note(out, "语法填空", out.questions.size(), {10});
  gap_note(out);
  return out;
}

}  // namespace velmora::split
