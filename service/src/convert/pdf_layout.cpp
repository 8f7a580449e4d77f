#include "convert/pdf_layout.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "convert/scan.h"

namespace velmora::convert {
namespace {

constexpr double kBand = 0.08;  // top and bottom share of the page where running lines live
constexpr double kMaxPageSide = 14400;  // points: 200 inches, the largest page PDF allows

struct Built {
  double x0, y0, x1, y1;
  std::vector<PdfWord> words;
};

/// Words of one column (or of full-width rows) into lines, top to bottom.
std::vector<Built> group_lines(std::vector<PdfWord> words) {
  std::sort(words.begin(), words.end(), [](const PdfWord& a, const PdfWord& b) {
    return (a.y0 + a.y1) < (b.y0 + b.y1);
  });
  std::vector<Built> lines;
  for (auto& w : words) {
    double yc = (w.y0 + w.y1) / 2, h = w.y1 - w.y0;
    Built* into = nullptr;
    for (auto it = lines.rbegin(); it != lines.rend() && it - lines.rbegin() < 3; ++it) {
      double lc = (it->y0 + it->y1) / 2, lh = it->y1 - it->y0;
      if (std::abs(yc - lc) < 0.5 * std::min(h, lh)) {
        into = &*it;
        break;
      }
    }
    if (!into) {
      lines.push_back({w.x0, w.y0, w.x1, w.y1, {}});
      into = &lines.back();
    }
    into->x0 = std::min(into->x0, w.x0);
    into->x1 = std::max(into->x1, w.x1);
    into->y0 = std::min(into->y0, w.y0);
    into->y1 = std::max(into->y1, w.y1);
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

std::string line_text(Built& l) {
  std::sort(l.words.begin(), l.words.end(), [](const PdfWord& a, const PdfWord& b) { return a.x0 < b.x0; });
  std::string out;
  for (std::size_t i = 0; i < l.words.size(); ++i) {
    const PdfWord& w = l.words[i];
    if (i > 0) {
      const PdfWord& p = l.words[i - 1];
      double gap = w.x0 - p.x1, h = std::max(1.0, p.y1 - p.y0);
      if (gap > 1.6 * h) out += "  ";  // a wide gap keeps laid-out options apart
      else if (p.space_after || gap > 0.2 * h) out += ' ';
    }
    out += w.text;
  }
  return out;
}

/// Whether a line opens an item: "21.", "(3)", "B.", "一、", "第二节", "(二)", "Passage", "- ", ….
/// The sets are of bytes, compared one at a time: a number or letter closes with "." or ")" or with
/// any character whose first byte is that of "．" or "、" (so "，", "。" and "）" as well).
bool starts_item(std::string_view s) {
  using scan::digit;
  using scan::skip;
  using scan::space;
  static constexpr std::string_view kClose = ".)\xEF\xBC\x8E\xE3\x80\x81";  // . ． 、 )
  static constexpr std::string_view kHan = "一二三四五六七八九十";
  static constexpr std::string_view kOpenParen = "(\xEF\xBC\x88";   // ( （
  static constexpr std::string_view kCloseParen = ")\xEF\xBC\x89";  // ) ）
  static constexpr std::string_view kBullet = "-*\xE2\x80\xA2";     // - * •
  auto in = [&](std::string_view set, std::size_t k) { return k < s.size() && set.find(s[k]) != scan::npos; };
  auto han_or_digit = [](char c) { return digit(c) || kHan.find(c) != scan::npos; };
  std::size_t i = skip(s, 0, space);
  std::string_view rest = s.substr(i);
  std::size_t num = skip(s, i, digit);
  if (num > i && num - i <= 3 && in(kClose, skip(s, num, space))) return true;
  if (in("(", i)) {
    num = skip(s, i + 1, digit);
    if (num > i + 1 && num - i - 1 <= 3 && in(")", num)) return true;
  }
  if (i < s.size() && s[i] >= 'A' && s[i] <= 'G' && in(kClose, skip(s, i + 1, space))) return true;
  std::size_t han = skip(s, i, [](char c) { return kHan.find(c) != scan::npos; });
  if (han > i && s.substr(han).starts_with("、")) return true;
  if (rest.starts_with("第") && i + 3 < s.size() && han_or_digit(s[i + 3])) return true;
  if (in(kOpenParen, i)) {
    // The closing byte may be one of the run's own: ")" of "）" is the last byte of "三" too.
    std::size_t run = skip(s, i + 1, han_or_digit);
    for (std::size_t k = i + 2; k <= run; ++k) {
      if (in(kCloseParen, k)) return true;
    }
  }
  for (std::string_view word : {"Passage", "Part", "Section", "Text"}) {
    if (rest.starts_with(word)) return true;
  }
  return in(kBullet, i) && i + 1 < s.size() && space(s[i + 1]);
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
  double last_y1 = 0, last_h = 0;
  for (auto& l : lines) {
    std::string text = line_text(l);
    double h = l.y1 - l.y0;
    bool close = !out.empty() && l.y0 - last_y1 < 0.9 * std::max(h, last_h);
    bool indented = l.x0 > left + 0.8 * h;  // a first-line indent opens a paragraph
    if (joinable && close && !indented && !starts_item(text)) {
      std::string& prev = out.back().text;
      std::size_t n = prev.size();
      bool hyphen = n >= 2 && prev[n - 1] == '-' && std::isalpha(static_cast<unsigned char>(prev[n - 2])) &&
                    std::islower(static_cast<unsigned char>(text[0]));
      if (hyphen) prev.pop_back();
      else if (!(cjk_at(prev, true) && cjk_at(text, false))) prev += ' ';
      prev += text;
      out.back().x1 = std::max(out.back().x1, l.x1);
      out.back().y1 = l.y1;
    } else {
      out.push_back({l.x0, l.y0, l.x1, l.y1, text});
    }
    // Ragged-right text leaves up to a long word's width free at a line's end.
    joinable = l.x1 >= right - 0.2 * width;
    last_y1 = l.y1;
    last_h = h;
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

void body_lines(std::vector<PdfWord> words, double page_width, double page_height, std::vector<PdfLine>& out);

}  // namespace

std::vector<PdfLine> page_lines(std::vector<PdfWord> all, double page_width, double page_height) {
  std::vector<PdfLine> out;
  // Running heads and feet are whole lines whatever the columns below them.
  std::vector<PdfWord> head, words, foot;
  for (auto& w : all) {
    if (w.y1 <= page_height * kBand) head.push_back(std::move(w));
    else if (w.y0 >= page_height * (1 - kBand)) foot.push_back(std::move(w));
    else words.push_back(std::move(w));
  }
  flow(group_lines(std::move(head)), out);
  body_lines(std::move(words), page_width, page_height, out);
  flow(group_lines(std::move(foot)), out);
  return out;
}

namespace {

void body_lines(std::vector<PdfWord> words, double page_width, double page_height, std::vector<PdfLine>& out) {
  double g = find_gutter(words, page_width, page_height);
  if (g < 0) {
    flow(group_lines(std::move(words)), out);
    return;
  }
  // Rows with a word across the gutter run over both columns; they cut the page into bands, and
  // each band reads its left column before its right one.
  std::vector<Built> rows = group_lines(words);
  std::vector<Built> full, left, right;
  auto flush = [&] {
    flow(std::move(left), out);
    flow(std::move(right), out);
    left.clear();
    right.clear();
  };
  for (auto& r : rows) {
    bool across = std::any_of(r.words.begin(), r.words.end(), [&](const PdfWord& w) { return w.x0 < g && w.x1 > g; });
    if (across) {
      flush();
      std::vector<Built> one{r};
      flow(std::move(one), out);
      continue;
    }
    Built l{1e9, 1e9, -1e9, -1e9, {}}, rt = l;
    for (auto& w : r.words) {
      Built& side = w.x1 <= g ? l : rt;
      side.x0 = std::min(side.x0, w.x0);
      side.x1 = std::max(side.x1, w.x1);
      side.y0 = std::min(side.y0, w.y0);
      side.y1 = std::max(side.y1, w.y1);
      side.words.push_back(w);
    }
    if (!l.words.empty()) left.push_back(std::move(l));
    if (!rt.words.empty()) right.push_back(std::move(rt));
  }
  flush();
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
  bool optional(std::string_view bytes) {  // one of `bytes`, if there
    if (i < t.size() && bytes.find(t[i]) != scan::npos) ++i;
    return true;
  }
  bool end() const { return i == t.size(); }
};

/// A page number alone on its line: "第 3 页", "第3页/共8页", "- 3 -", "3", "3 / 8", "Page 3 of 8".
/// As in starts_item, the sets of "，" and the dashes are of bytes.
bool page_number(std::string_view line) {
  static constexpr std::string_view kDash = "-\xE2\x80\x93\x94";  // - – —
  static constexpr std::size_t kAny = scan::npos;
  std::size_t from = scan::skip(line, 0, scan::space), to = line.size();
  while (to > from && scan::space(line[to - 1])) --to;
  std::string_view t = line.substr(from, to - from);
  Reader a{t}, b{t}, c{t}, d{t};
  return (a.word("第") && a.spaces() && a.number(kAny) && a.spaces() && a.word("页") &&
          (a.end() || (a.spaces() && a.optional(",\xEF\xBC\x8C/") && a.spaces() && a.word("共") && a.spaces() &&
                       a.number(kAny) && a.spaces() && a.word("页") && a.end()))) ||
         (b.optional(kDash) && b.spaces() && b.number(3) && b.spaces() && b.optional(kDash) && b.end()) ||
         (c.number(3) && c.spaces() && c.word("/") && c.spaces() && c.number(3) && c.end()) ||
         (d.word("page") && d.spaces() && d.number(kAny) &&
          (d.end() || (d.spaces() && d.word("of") && d.spaces() && d.number(kAny) && d.end())));
}

}  // namespace

void drop_running_lines(std::vector<std::vector<PdfLine>>& pages, const std::vector<double>& heights) {
  auto key = [](const std::string& s) {
    std::string k;
    for (char c : s) {
      if (c == ' ' || c == '\t') continue;
      k += std::isdigit(static_cast<unsigned char>(c)) ? '#' : c;
    }
    return k;
  };
  auto in_band = [&](const PdfLine& l, double h) { return l.y1 <= h * kBand || l.y0 >= h * (1 - kBand); };
  std::map<std::string, std::set<std::size_t>> seen;
  std::size_t with_text = 0;
  for (std::size_t p = 0; p < pages.size(); ++p) {
    if (!pages[p].empty()) ++with_text;
    for (const auto& l : pages[p]) {
      if (in_band(l, heights[p])) seen[key(l.text)].insert(p);
    }
  }
  std::size_t needed = std::max<std::size_t>(2, (with_text + 1) / 2);
  for (std::size_t p = 0; p < pages.size(); ++p) {
    auto& lines = pages[p];
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [&](const PdfLine& l) {
                                 if (!in_band(l, heights[p])) return false;
                                 return page_number(l.text) || seen[key(l.text)].size() >= needed;
                               }),
                lines.end());
  }
}

}  // namespace velmora::convert
