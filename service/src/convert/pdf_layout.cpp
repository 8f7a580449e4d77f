#include "convert/pdf_layout.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "convert/scan.h"

namespace velmora::convert {
namespace {

constexpr double kBand = 0.08;          // top and bottom share of the page where running lines live
constexpr double kOuter = 0.15;         // … and where page numbers may stand, set further in
constexpr double kSameHeight = 0.015;   // of the page: a running line stands at one height on every page
constexpr double kMaxPageSide = 14400;  // points: 200 inches, the largest page PDF allows

struct Built {
  double x0, y0, x1, y1;
  double em;     // the type size the line is set in
  double reach;  // how far below it (centre to centre) a line of its paragraph may stand
  std::vector<PdfWord> words;
};

/// The type size of a word: the font's own when the file says, else the height of its box (CJK
/// fonts draw boxes about half as tall again as their type).
double em_of(const PdfWord& w) { return w.size > 0 ? w.size : std::max(1.0, w.y1 - w.y0); }
double mid(double a, double b) { return (a + b) / 2; }

/// Whether a word sits on a line whose first word is `seed`.
bool on_line(const PdfWord& w, const Built& seed) {
  double h = std::min(w.y1 - w.y0, seed.y1 - seed.y0);
  return std::abs(mid(w.y0, w.y1) - mid(seed.y0, seed.y1)) < 0.5 * h;
}

/// Words of one column (or of full-width rows) into lines, top to bottom. A line keeps the box of
/// its first word: grown by every word added, a line of tall CJK boxes would reach the next line
/// and swallow it.
std::vector<Built> group_lines(std::vector<PdfWord> words) {
  std::sort(words.begin(), words.end(),
            [](const PdfWord& a, const PdfWord& b) { return (a.y0 + a.y1) < (b.y0 + b.y1); });
  std::vector<Built> lines;
  for (auto& w : words) {
    Built* into = nullptr;
    for (auto it = lines.rbegin(); it != lines.rend() && it - lines.rbegin() < 3; ++it) {
      if (on_line(w, *it)) {
        into = &*it;
        break;
      }
    }
    if (!into) {
      // A line's pitch with a little leading: in type size when known, else in box heights.
      double reach = w.size > 0 ? 2.2 * w.size : 1.9 * std::max(1.0, w.y1 - w.y0);
      lines.push_back({w.x0, w.y0, w.x1, w.y1, em_of(w), reach, {}});
      into = &lines.back();
    }
    into->x0 = std::min(into->x0, w.x0);
    into->x1 = std::max(into->x1, w.x1);
    into->words.push_back(std::move(w));
  }
  std::sort(lines.begin(), lines.end(), [](const Built& a, const Built& b) { return a.y0 + a.y1 < b.y0 + b.y1; });
  return lines;
}

bool cjk_at(const std::string& s, bool at_end) {
  if (s.empty()) return false;
  // Three-byte UTF-8 sequences from U+3000 up: CJK characters and full-width punctuation.
  if (at_end) {
    if (s.size() < 3) return false;
    auto c = static_cast<unsigned char>(s[s.size() - 3]);
    return c >= 0xE3 && c <= 0xEF;
  }
  auto c = static_cast<unsigned char>(s[0]);
  return c >= 0xE3 && c <= 0xEF;
}

/// Whether words of the line stand over each other by more than kerning would.
bool overlapping_words(Built& l) {
  std::sort(l.words.begin(), l.words.end(), [](const PdfWord& a, const PdfWord& b) { return a.x0 < b.x0; });
  double reach = -1e300;
  for (const auto& w : l.words) {
    if (w.x0 < reach - 0.2 * em_of(w)) return true;
    reach = std::max(reach, w.x1);
  }
  return false;
}

std::string line_text(Built& l) {
  // Where words stand over each other, none is glued to the next: a word of one column may
  // touch a word of the other.
  bool tangled = overlapping_words(l);
  std::string out;
  for (std::size_t i = 0; i < l.words.size(); ++i) {
    const PdfWord& w = l.words[i];
    if (i > 0) {
      const PdfWord& p = l.words[i - 1];
      // Gaps are measured in type size: justified lines set words apart with no space character,
      // and a CJK font's tall boxes would make an ordinary word space look like none.
      double gap = w.x0 - p.x1, em = std::min(em_of(p), em_of(w));
      if (gap > 1.6 * em)
        out += "  ";  // a wide gap keeps laid-out options apart
      else if (p.space_after || gap > 0.15 * em || tangled)
        out += ' ';
    }
    out += w.text;
  }
  return out;
}

/// The length of one of `chars` at `s[i]`, or 0.
std::size_t one_of(std::string_view s, std::size_t i, std::initializer_list<std::string_view> chars) {
  for (std::string_view c : chars) {
    if (i <= s.size() && s.substr(i).starts_with(c)) return c.size();
  }
  return 0;
}

/// The length of a Chinese numeral (一 to 十) at `s[i]`, or 0.
std::size_t han_numeral(std::string_view s, std::size_t i) {
  return one_of(s, i, {"一", "二", "三", "四", "五", "六", "七", "八", "九", "十"});
}

/// The end of a run of Chinese numerals and digits from `i`.
std::size_t numerals(std::string_view s, std::size_t i) {
  for (;;) {
    if (i < s.size() && scan::digit(s[i]))
      ++i;
    else if (std::size_t n = han_numeral(s, i))
      i += n;
    else
      return i;
  }
}

/// Whether a line opens an item: "21.", "(3)", "B.", "一、", "第二节", "（一）", "Passage", "• ", ….
/// Characters are compared whole: a set of bytes would take "）" for the last byte of "三".
bool starts_item(std::string_view s) {
  using scan::digit;
  using scan::skip;
  using scan::space;
  auto closes = [&](std::size_t k) { return one_of(s, k, {".", ")", "．", "、", "，", "。", "）"}) > 0; };
  std::size_t i = skip(s, 0, space);
  std::string_view rest = s.substr(i);
  std::size_t num = skip(s, i, digit);
  if (num > i && num - i <= 3 && closes(skip(s, num, space))) return true;
  if (i < s.size() && s[i] >= 'A' && s[i] <= 'G' && closes(skip(s, i + 1, space))) return true;
  std::size_t han = numerals(s, i);
  if (han > i && one_of(s, han, {"、"})) return true;
  if (rest.starts_with("第") && numerals(s, i + 3) > i + 3) return true;
  if (std::size_t open = one_of(s, i, {"(", "（"})) {
    std::size_t from = i + open, run = numerals(s, from);
    bool digits = skip(s, from, digit) == run;  // "(3)"; of Chinese numerals, three at most
    if (run > from && (digits || run - from <= 9) && one_of(s, run, {")", "）"})) return true;
  }
  for (std::string_view word : {"Passage", "Part", "Section", "Text"}) {
    if (rest.starts_with(word)) return true;
  }
  std::size_t bullet = one_of(s, i, {"-", "*", "•", "·"});
  return bullet > 0 && i + bullet < s.size() && space(s[i + bullet]);
}

/// Lines of one column block, paragraphs joined: a line that runs (nearly) to the block's right
/// edge continues into a close line below that is not indented and starts no new item.
void flow(std::vector<Built> lines, std::vector<PdfLine>& out) {
  if (lines.empty()) return;
  double left = lines.front().x0, right = lines.front().x1;
  for (auto& l : lines) {
    left = std::min(left, l.x0);
    right = std::max(right, l.x1);
  }
  double width = std::max(1.0, right - left);
  bool joinable = false;
  double last_mid = 0, last_reach = 0;
  for (auto& l : lines) {
    std::string text = line_text(l);
    double em = l.em;
    bool close = !out.empty() && mid(l.y0, l.y1) - last_mid < std::max(l.reach, last_reach);
    bool indented = l.x0 > left + 0.8 * em;  // a first-line indent opens a paragraph
    if (joinable && close && !indented && !starts_item(text)) {
      std::string& prev = out.back().text;
      std::size_t n = prev.size();
      bool hyphen = n >= 2 && prev[n - 1] == '-' && std::isalpha(static_cast<unsigned char>(prev[n - 2])) &&
                    std::islower(static_cast<unsigned char>(text[0]));
      if (hyphen)
        prev.pop_back();
      else if (!(cjk_at(prev, true) && cjk_at(text, false)))
        prev += ' ';
      prev += text;
      out.back().x1 = std::max(out.back().x1, l.x1);
      out.back().y1 = l.y1;
    } else {
      out.push_back({l.x0, l.y0, l.x1, l.y1, text});
    }
    // Ragged-right text leaves up to a long word's width free at a line's end.
    joinable = l.x1 >= right - 0.2 * width;
    last_mid = mid(l.y0, l.y1);
    last_reach = l.reach;
  }
}

/// The x of the gutter between two columns, or a negative number for a one-column page. Running
/// heads and feet are left out: they are centred over the gutter on most papers.
double find_gutter(const std::vector<PdfWord>& all, double page_width, double page_height) {
  std::vector<PdfWord> words;
  for (const auto& w : all) {
    if (w.y0 >= page_height * kBand && w.y1 <= page_height * (1 - kBand)) words.push_back(w);
  }
  if (words.size() < 20) return -1;
  // The scan goes point by point across the middle: a box wider than any real page (the
  // file says what it likes) would cost that many points per word.
  if (!(page_width > 0 && page_width <= kMaxPageSide)) return -1;
  int from = static_cast<int>(page_width * 0.3), to = static_cast<int>(page_width * 0.7);
  std::vector<int> crossing(static_cast<std::size_t>(std::max(0, to - from + 1)), 0);
  for (const auto& w : words) {
    double a = std::max<double>(from, std::ceil(w.x0)), b = std::min<double>(to, std::floor(w.x1));
    if (!(a <= b)) continue;
    for (int x = static_cast<int>(a); x <= static_cast<int>(b); ++x) ++crossing[static_cast<std::size_t>(x - from)];
  }
  int best = *std::min_element(crossing.begin(), crossing.end());
  if (best > static_cast<int>(words.size() / 20)) return -1;
  // The middle of the widest run of (nearly) least crossing: a title over both columns may have
  // a space of its own above the gutter.
  int run_start = -1, best_len = 0, best_mid = -1;
  for (int i = 0; i <= to - from + 1; ++i) {
    bool low = i <= to - from && crossing[static_cast<std::size_t>(i)] <= best + 2;
    if (low && run_start < 0) run_start = i;
    if (!low && run_start >= 0) {
      if (i - run_start > best_len) {
        best_len = i - run_start;
        best_mid = from + (run_start + i - 1) / 2;
      }
      run_start = -1;
    }
  }
  if (best_len < 4) return -1;
  double g = best_mid;
  std::size_t left = 0, right = 0;
  std::vector<double> left_ends;
  for (const auto& w : words) {
    if (w.x1 <= g) {
      ++left;
      left_ends.push_back(w.x1);
    } else if (w.x0 >= g) {
      ++right;
    }
  }
  if (left * 5 < words.size() || right * 5 < words.size()) return -1;
  // Columns of text fill their width; a row of options laid out with gaps does not.
  std::sort(left_ends.begin(), left_ends.end());
  double far_end = left_ends[left_ends.size() * 9 / 10];
  double left_margin = page_width;
  for (const auto& w : words) left_margin = std::min(left_margin, w.x0);
  if (far_end < g - 0.25 * (g - left_margin)) return -1;
  return g;
}

void body_lines(std::vector<PdfWord> words, double page_width, double page_height, std::vector<PdfLine>& out,
                bool* overlapping);

}  // namespace

std::vector<PdfLine> page_lines(std::vector<PdfWord> all, double page_width, double page_height, bool* overlapping) {
  std::vector<PdfLine> out;
  // Running heads and feet are whole lines whatever the columns below them.
  std::vector<PdfWord> head, words, foot;
  for (auto& w : all) {
    if (w.y1 <= page_height * kBand)
      head.push_back(std::move(w));
    else if (w.y0 >= page_height * (1 - kBand))
      foot.push_back(std::move(w));
    else
      words.push_back(std::move(w));
  }
  flow(group_lines(std::move(head)), out);
  body_lines(std::move(words), page_width, page_height, out, overlapping);
  flow(group_lines(std::move(foot)), out);
  return out;
}

namespace {

void body_lines(std::vector<PdfWord> words, double page_width, double page_height, std::vector<PdfLine>& out,
                bool* overlapping) {
  if (overlapping) {
    std::vector<Built> probe = group_lines(words);
    std::size_t over = std::count_if(probe.begin(), probe.end(), overlapping_words);
    *overlapping = *overlapping || (over >= 3 && over * 5 >= probe.size());
  }
  double g = find_gutter(words, page_width, page_height);
  if (g < 0) {
    flow(group_lines(std::move(words)), out);
    return;
  }
  // The columns are grouped into lines each on its own: grouped together, a line of one column
  // chains to a line of the other set a little higher or lower. Words across the gutter make
  // full-width rows (a title, an instruction), and the words on their line belong to them.
  std::vector<PdfWord> across, beside;
  for (auto& w : words) (w.x0 < g && w.x1 > g ? across : beside).push_back(std::move(w));
  std::vector<Built> rows = group_lines(std::move(across));
  // Rows are in order of their middles, and a word can only sit on one within half its height.
  std::vector<double> row_mid;
  for (const auto& r : rows) row_mid.push_back(mid(r.y0, r.y1));
  std::vector<PdfWord> left, right;
  for (auto& w : beside) {
    double m = mid(w.y0, w.y1), reach = (w.y1 - w.y0) / 2;
    auto row = rows.end();
    for (auto k = std::lower_bound(row_mid.begin(), row_mid.end(), m - reach); k != row_mid.end() && *k <= m + reach;
         ++k) {
      if (on_line(w, rows[static_cast<std::size_t>(k - row_mid.begin())])) {
        row = rows.begin() + (k - row_mid.begin());
        break;
      }
    }
    if (row != rows.end()) {
      row->x0 = std::min(row->x0, w.x0);
      row->x1 = std::max(row->x1, w.x1);
      row->words.push_back(std::move(w));
    } else {
      (w.x1 <= g ? left : right).push_back(std::move(w));
    }
  }
  std::vector<Built> left_lines = group_lines(std::move(left)), right_lines = group_lines(std::move(right));
  // The rows cut the page into bands; each band reads its left column before its right one.
  std::size_t li = 0, ri = 0;
  auto band = [&](std::vector<Built>& lines, std::size_t& at, double until) {
    std::vector<Built> part;
    while (at < lines.size() && mid(lines[at].y0, lines[at].y1) < until) part.push_back(std::move(lines[at++]));
    flow(std::move(part), out);
  };
  for (auto& r : rows) {
    double y = mid(r.y0, r.y1);
    band(left_lines, li, y);
    band(right_lines, ri, y);
    std::vector<Built> one;
    one.push_back(std::move(r));
    flow(std::move(one), out);
  }
  band(left_lines, li, 1e300);
  band(right_lines, ri, 1e300);
}

/// A line read part by part; each step answers whether it fitted, so steps chain with &&.
struct Reader {
  std::string_view t;
  std::size_t i = 0;
  bool spaces() {
    i = scan::skip(t, i, scan::space);
    return true;
  }
  bool word(std::string_view w) {  // letters without case
    if (!scan::at_nocase(t, i, w)) return false;
    i += w.size();
    return true;
  }
  bool number(std::size_t most_digits) {
    std::size_t d = scan::skip(t, i, scan::digit);
    bool ok = d > i && d - i <= most_digits;
    i = d;
    return ok;
  }
  bool optional(std::initializer_list<std::string_view> chars) {  // one of `chars`, if there
    i += one_of(t, i, chars);
    return true;
  }
  bool end() const { return i == t.size(); }
};

/// A page number alone on its line: "第 3 页", "第1页，共3页", "– 3 –", "3", "3 / 8", "Page 3 of 8".
bool page_number(std::string_view line) {
  static constexpr std::size_t kAny = scan::npos;
  std::size_t from = scan::skip(line, 0, scan::space), to = line.size();
  while (to > from && scan::space(line[to - 1])) --to;
  std::string_view t = line.substr(from, to - from);
  Reader a{t}, b{t}, c{t}, d{t};
  return (a.word("第") && a.spaces() && a.number(kAny) && a.spaces() && a.word("页") &&
          (a.end() || (a.spaces() && a.optional({",", "，", "/"}) && a.spaces() && a.word("共") && a.spaces() &&
                       a.number(kAny) && a.spaces() && a.word("页") && a.end()))) ||
         (b.optional({"-", "–", "—"}) && b.spaces() && b.number(3) && b.spaces() && b.optional({"-", "–", "—"}) &&
          b.end()) ||
         (c.number(3) && c.spaces() && c.word("/") && c.spaces() && c.number(3) && c.end()) ||
         (d.word("page") && d.spaces() && d.number(kAny) &&
          (d.end() || (d.spaces() && d.word("of") && d.spaces() && d.number(kAny) && d.end())));
}

}  // namespace

void drop_running_lines(std::vector<std::vector<PdfLine>>& pages, const std::vector<double>& heights) {
  // Digits aside in the top and bottom bands, where page numbers and dates stand; elsewhere (a
  // head set lower, a watermark) the text must be the same. Page numbers may stand a little
  // further in.
  auto in_band = [&](const PdfLine& l, double h) { return l.y1 <= h * kBand || l.y0 >= h * (1 - kBand); };
  auto outer = [&](const PdfLine& l, double h) { return l.y1 <= h * kOuter || l.y0 >= h * (1 - kOuter); };
  auto key = [](const std::string& s, bool digits) {
    std::string k;
    for (char c : s) {
      if (c == ' ' || c == '\t') continue;
      k += digits && std::isdigit(static_cast<unsigned char>(c)) ? '#' : c;
    }
    return k;
  };
  // A running line outside the bands is the page's first or last: repeated paragraphs of the
  // body stay, whatever their height.
  auto candidates = [&](std::size_t p, double h) {
    std::vector<bool> c(pages[p].size(), false);
    std::size_t top = 0, bottom = 0;
    for (std::size_t k = 0; k < pages[p].size(); ++k) {
      const PdfLine& l = pages[p][k];
      c[k] = in_band(l, h);
      if (l.y0 < pages[p][top].y0) top = k;
      if (l.y1 > pages[p][bottom].y1) bottom = k;
    }
    if (!c.empty()) c[top] = c[bottom] = true;
    return c;
  };
  // Pages on which each text stands at each height, heights in steps of kSameHeight.
  std::map<std::pair<std::string, long>, std::set<std::size_t>> seen;
  auto step = [](double y) { return std::lround(y / kSameHeight); };
  std::size_t with_text = 0;
  for (std::size_t p = 0; p < pages.size(); ++p) {
    if (!pages[p].empty()) ++with_text;
    double h = std::max(1.0, heights[p]);
    std::vector<bool> c = candidates(p, h);
    for (std::size_t k = 0; k < pages[p].size(); ++k) {
      const PdfLine& l = pages[p][k];
      if (c[k]) seen[{key(l.text, in_band(l, h)), step(l.y0 / h)}].insert(p);
    }
  }
  // Furniture repeats on at least half the pages, at (nearly) the same height on each.
  std::size_t needed = std::max<std::size_t>(2, (with_text + 1) / 2);
  auto repeats = [&](const std::string& k, double y) {
    std::set<std::size_t> on;
    for (long s = step(y) - 1; s <= step(y) + 1; ++s) {
      auto it = seen.find({k, s});
      if (it != seen.end()) on.insert(it->second.begin(), it->second.end());
      if (on.size() >= needed) return true;
    }
    return false;
  };
  for (std::size_t p = 0; p < pages.size(); ++p) {
    auto& lines = pages[p];
    double h = std::max(1.0, heights[p]);
    std::vector<bool> c = candidates(p, h);
    std::vector<PdfLine> kept;
    for (std::size_t k = 0; k < lines.size(); ++k) {
      const PdfLine& l = lines[k];
      bool furniture = (outer(l, h) && page_number(l.text)) || (c[k] && repeats(key(l.text, in_band(l, h)), l.y0 / h));
      if (!furniture) kept.push_back(std::move(lines[k]));
    }
    lines = std::move(kept);
  }
}

}  // namespace velmora::convert
