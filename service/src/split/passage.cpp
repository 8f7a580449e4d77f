#include "split/passage.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "split/lines.h"
#include "split/text.h"

namespace velmora::split {
namespace {

bool ends_sentence(std::string_view s) {
  if (s.empty()) return false;
  for (std::string_view e : {"”", "’", "…", "。", "？", "！"}) {
    if (s.size() >= e.size() && s.substr(s.size() - e.size()) == e) return true;
  }
  char c = s.back();
  // A line that ends in a blank ends its sentence: seven-choose-five blanks close paragraphs.
  if (c == '_' || (s.size() >= 3 && s.substr(s.size() - 3) == "▲")) return true;
  if (c >= '0' && c <= '9') {
    // "… feel calmer.  37": a blank printed as a bare number.
    std::size_t q = s.size();
    while (q > 0 && s[q - 1] >= '0' && s[q - 1] <= '9') --q;
    if (s.size() - q <= 3 && (q == 0 || (q >= 2 && s[q - 1] == ' ' && s[q - 2] == ' '))) return true;
  }
  if ((c == ')' || (c >= '0' && c <= '9')) && s.find('_') != std::string_view::npos && s.size() >= 4) {
    std::size_t q = s.size();
    while (q > 0 && (s[q - 1] == ')' || (s[q - 1] >= '0' && s[q - 1] <= '9') || s[q - 1] == '(' || s[q - 1] == ' '))
      --q;
    if (q > 0 && s[q - 1] == '_') return true;
  }
  return c == '.' || c == '!' || c == '?' || c == '"' || c == '\'' || c == ':' || c == ';' || c == ')';
}

bool lower_start(std::string_view s) { return !s.empty() && s[0] >= 'a' && s[0] <= 'z'; }

bool digit(char c) { return c >= '0' && c <= '9'; }

// A line that is nothing but a number of up to three digits: a blank kept as its own paragraph.
bool number_only(std::string_view s) { return !s.empty() && s.size() <= 3 && std::all_of(s.begin(), s.end(), digit); }

}  // namespace

std::size_t width_of(std::string_view s) { return decode_utf8(s).size(); }

std::size_t first_word(std::string_view s) {
  std::size_t n = s.find(' ');
  return width_of(s.substr(0, n));
}

std::string join_paragraphs(const std::vector<const Line*>& lines) {
  std::vector<std::size_t> lens;
  for (const Line* l : lines) lens.push_back(width_of(l->text));
  // Hard-wrapped text (a PDF copy) has most lines close to one width.
  std::size_t width = 0;
  bool wrapped = false;
  if (lens.size() >= 4) {
    std::vector<std::size_t> sorted = lens;
    std::sort(sorted.begin(), sorted.end());
    width = sorted[sorted.size() * 19 / 20];
    std::size_t near = std::count_if(lens.begin(), lens.end(), [&](std::size_t n) { return n * 4 >= width * 3; });
    // Short paragraphs of like length look wrapped too; a wrap also breaks sentences.
    std::size_t broken = 0;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
      broken += lens[i] * 4 >= width * 3 && !ends_sentence(lines[i]->text);
    }
    wrapped = width <= 160 && near * 2 >= lens.size() && broken * 4 >= lens.size();
  }
  std::string out;
  std::string_view prev;
  std::size_t prev_width = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Line& l = *lines[i];
    const std::string& t = l.text;
    bool join = false;
    if (i > 0 && !l.blank_before && !number_only(t) && !number_only(prev)) {
      bool short_prev = wrapped ? prev_width * 5 < width * 3 : prev_width < 40;
      // The order decides: an indent ends the join before the hyphen test.
      // NOLINTBEGIN(bugprone-branch-clone)
      if (lower_start(t))
        join = true;
      else if (l.indented)
        join = false;
      else if (!prev.empty() && prev.back() == '-')
        join = true;
      else if (!ends_sentence(prev))
        join = !short_prev;
      // A wrapped line ends a paragraph when the next word would have fitted after it.
      else
        join = wrapped && prev_width + 1 + first_word(t) > width;
      // NOLINTEND(bugprone-branch-clone)
    }
    if (i > 0) {
      if (!join)
        out.push_back('\n');
      else if (prev.empty() || prev.back() != '-')
        out.push_back(' ');
    }
    out += t;
    prev = t;
    prev_width = lens[i];
  }
  return out;
}

std::vector<Blank> find_blanks(std::string_view s) {
  std::vector<Blank> cands;
  // Blanks are drawn with underscores, or with "▲" in some provinces' papers.
  constexpr std::string_view kTriangle = "▲";
  auto run_before = [&](std::size_t p) -> std::size_t {  // start of "___ " ending just before p
    std::size_t q = p;
    while (q > 0 && s[q - 1] == ' ') --q;
    std::size_t e = q;
    bool triangle = false;
    for (;;) {
      if (q > 0 && s[q - 1] == '_')
        --q;
      else if (q >= 3 && s.substr(q - 3, 3) == kTriangle)
        q -= 3, triangle = true;
      else
        break;
    }
    return e - q >= 2 || triangle ? q : std::string_view::npos;
  };
  auto run_after = [&](std::size_t p) -> std::size_t {  // end of " ___" starting at p
    std::size_t q = p;
    while (q < s.size() && s[q] == ' ') ++q;
    std::size_t b = q;
    bool triangle = false;
    for (;;) {
      if (q < s.size() && s[q] == '_')
        ++q;
      else if (s.substr(q, 3) == kTriangle)
        q += 3, triangle = true;
      else
        break;
    }
    return q - b >= 2 || triangle ? q : std::string_view::npos;
  };
  for (std::size_t p = 0; p < s.size(); ++p) {
    if (!digit(s[p]) || (p > 0 && (digit(s[p - 1]) || std::isalpha(static_cast<unsigned char>(s[p - 1]))))) continue;
    std::size_t e = p;
    while (e < s.size() && digit(s[e])) ++e;
    if (e - p > 3) {
      p = e;
      continue;
    }
    if (e < s.size() && std::isalpha(static_cast<unsigned char>(s[e]))) continue;
    int n = std::stoi(std::string(s.substr(p, e - p)));
    std::size_t b = p, end = e;
    bool strong = true;
    bool paren = p > 0 && (s[p - 1] == '(' || s[p - 1] == '[') && e < s.size() && (s[e] == ')' || s[e] == ']');
    if (paren) {
      b = p - 1;
      end = e + 1;
    }
    // A bare number set apart by wide padding ("was  41  at"), or a paragraph of its own.
    bool padded = false;
    if (!paren) {
      std::size_t sb = 0, sa = 0;
      while (sb < p && s[p - sb - 1] == ' ') ++sb;
      while (e + sa < s.size() && s[e + sa] == ' ') ++sa;
      bool edge_before = p - sb == 0 || s[p - sb - 1] == '\n';
      bool edge_after = e + sa == s.size() || s[e + sa] == '\n';
      char next = edge_after ? '\n' : s[e + sa];
      bool punct = next == '.' || next == ',' || next == ';' || next == '!' || next == '?';
      padded = (sb >= 2 && (sa >= 2 || edge_after || (sa >= 1 && punct))) || (sa >= 2 && (sb >= 1 || edge_before)) ||
               (sb == 0 && sa == 0 && edge_before && edge_after);
    }
    std::size_t before = run_before(b);
    // After the number: an optional full stop, then underscores.
    std::size_t q = end;
    bool dot = false;
    {
      std::size_t r = q;
      while (r < s.size() && s[r] == ' ') ++r;
      if (r < s.size() && s[r] == '.' && !paren) {
        dot = true;
        q = r + 1;
      }
    }
    std::size_t after = run_after(q);
    if (dot && after == std::string_view::npos && !padded) continue;               // "in 1990." or "3." in text
    if (dot && before != std::string_view::npos) before = std::string_view::npos;  // "41. ____" owns what follows
    // "41. ____ 42. ____": the run after 41 is its own, and 42 takes only the run after it.
    if (before != std::string_view::npos && after == std::string_view::npos) {
      // "____41": the run before, unless it belongs to the number before it ("40. ____ 41 …").
      b = before;
    } else if (before != std::string_view::npos && after != std::string_view::npos) {
      b = before;
      end = after;
    } else if (after != std::string_view::npos) {
      end = after;
    } else if (paren || padded) {
      strong = false;
    } else {
      continue;
    }
    if (n == 0) continue;
    cands.push_back(Blank{n, b, end, strong, padded && !strong});
    p = e - 1;
  }
  // A run of underscores may be claimed twice ("40 ____ 41 ____" read as "____ 41"); keep the
  // earlier claim.
  std::vector<Blank> clean;
  for (const Blank& c : cands) {
    if (!clean.empty() && c.begin < clean.back().end) {
      Blank t = c;
      t.begin = clean.back().end;
      while (t.begin < s.size() && s[t.begin] == ' ') ++t.begin;
      if (t.begin >= t.end) continue;
      clean.push_back(t);
      continue;
    }
    clean.push_back(c);
  }
  // Longest chain of rising numbers in reading order; underscore blanks weigh more. A chain may
  // step over a number or two (a blank the copy garbled), which the section then reports.
  std::size_t n = clean.size();
  std::vector<int> best(n, 0), prev(n, -1);
  std::map<int, int> last_of;  // number -> index of the best chain ending in that number so far
  for (std::size_t i = 0; i < n; ++i) {
    int w = clean[i].strong ? 3 : clean[i].padded ? 2 : 1;
    best[i] = w;
    for (int step = 1; step <= 3; ++step) {
      auto it = last_of.find(clean[i].number - step);
      // A step over a gap must gain more than the chain it leaves.
      if (it != last_of.end() && best[it->second] + w - (step - 1) > best[i]) {
        best[i] = best[it->second] + w - (step - 1);
        prev[i] = it->second;
      }
    }
    auto cur = last_of.find(clean[i].number);
    if (cur == last_of.end() || best[cur->second] < best[i]) last_of[clean[i].number] = static_cast<int>(i);
  }
  int top = -1;
  for (std::size_t i = 0; i < n; ++i) {
    if (top < 0 || best[i] > best[top]) top = static_cast<int>(i);
  }
  std::vector<Blank> chain;
  for (int i = top; i >= 0; i = prev[i]) chain.push_back(clean[i]);
  std::reverse(chain.begin(), chain.end());
  // A lone parenthesised number is no blank section.
  if (chain.size() == 1 && !chain[0].strong) chain.clear();
  return chain;
}

namespace {

int ordinal_word(std::string_view w) {
  static const std::pair<std::string_view, int> kWords[] = {
      {"first", 1},  {"second", 2}, {"third", 3},  {"fourth", 4}, {"fifth", 5}, {"sixth", 6}, {"seventh", 7},
      {"eighth", 8}, {"ninth", 9},  {"tenth", 10}, {"one", 1},    {"two", 2},   {"three", 3}, {"four", 4},
      {"five", 5},   {"six", 6},    {"seven", 7},  {"eight", 8},  {"nine", 9},  {"ten", 10},  {"1st", 1},
      {"2nd", 2},    {"3rd", 3},    {"4th", 4},    {"5th", 5},    {"6th", 6}};
  for (auto [k, v] : kWords) {
    if (w == k) return v;
  }
  if (!w.empty() && w.size() <= 2 && std::all_of(w.begin(), w.end(), digit)) return std::stoi(std::string(w));
  return 0;
}

int chinese_number(std::string_view s) {
  static const std::pair<std::string_view, int> kNums[] = {{"一", 1}, {"二", 2}, {"三", 3}, {"四", 4}, {"五", 5},
                                                           {"六", 6}, {"七", 7}, {"八", 8}, {"九", 9}, {"十", 10}};
  for (auto [k, v] : kNums) {
    if (s == k) return v;
  }
  if (!s.empty() && std::all_of(s.begin(), s.end(), digit) && s.size() <= 2) return std::stoi(std::string(s));
  return 0;
}

std::vector<std::string_view> words_of(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && !std::isalnum(static_cast<unsigned char>(s[i]))) ++i;
    std::size_t b = i;
    while (i < s.size() && std::isalnum(static_cast<unsigned char>(s[i]))) ++i;
    if (i > b) out.push_back(s.substr(b, i - b));
  }
  return out;
}

// Paragraph numbers [first, last] named by the stem; 0 stands for "the last", -1 for
// "the last two".
std::optional<std::pair<int, int>> paragraph_numbers(std::string_view stem_raw) {
  std::string stem = ascii_lower(stem_raw);
  auto w = words_of(stem);
  for (std::size_t i = 0; i < w.size(); ++i) {
    bool para = w[i] == "paragraph" || w[i] == "paragraphs" || w[i] == "para" || w[i] == "paras";
    if (!para) continue;
    // "paragraph 2", "paragraphs 2 and 3", "paragraphs 2-3"
    if (i + 1 < w.size()) {
      int a = ordinal_word(w[i + 1]);
      if (a > 0 && (w[i + 1].size() <= 2 || w[i + 1] == "one" || w[i + 1] == "two" || w[i + 1] == "three" ||
                    w[i + 1] == "four" || w[i + 1] == "five" || w[i + 1] == "six")) {
        int b = a;
        if (i + 3 < w.size() && (w[i + 2] == "and" || w[i + 2] == "to")) {
          int c = ordinal_word(w[i + 3]);
          if (c > a) b = c;
        } else if (i + 2 < w.size()) {
          int c = ordinal_word(w[i + 2]);
          if (c > a && w[i + 2].size() <= 2) b = c;  // "2-3"
        }
        return std::make_pair(a, b);
      }
    }
    // "the second paragraph", "the last paragraph", "the last two paragraphs"
    if (i >= 1) {
      if (w[i - 1] == "last" || w[i - 1] == "final") return std::make_pair(0, 0);
      if (i >= 2 && (w[i - 2] == "last" || w[i - 2] == "final") && ordinal_word(w[i - 1]) == 2) {
        return std::make_pair(-1, 0);
      }
      if (i >= 2 && w[i - 2] == "first" && ordinal_word(w[i - 1]) >= 2 && w[i - 1] != "second") {
        return std::make_pair(1, ordinal_word(w[i - 1]));
      }
      int a = ordinal_word(w[i - 1]);
      if (a > 0 && w[i - 1].size() > 2) return std::make_pair(a, a);
    }
  }
  // Chinese: "第二段", "第2段", "最后一段", "首段", "第二、三段"
  if (contains(stem_raw, "最后一段") || contains(stem_raw, "末段") || contains(stem_raw, "尾段"))
    return std::make_pair(0, 0);
  if (contains(stem_raw, "首段")) return std::make_pair(1, 1);
  std::size_t at = stem_raw.find("第");
  while (at != std::string_view::npos) {
    std::size_t p = at + 3;
    std::size_t q = p;
    while (q < stem_raw.size() && (digit(stem_raw[q]) || chinese_number(stem_raw.substr(q, 3)) > 0)) {
      q += digit(stem_raw[q]) ? 1 : 3;
    }
    if (q > p && stem_raw.substr(q, 3) == "段") {
      std::string_view num = stem_raw.substr(p, q - p);
      int n = chinese_number(num);
      if (n > 0) return std::make_pair(n, n);
    }
    at = stem_raw.find("第", at + 3);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::pair<std::size_t, std::size_t>> referenced_paragraphs(std::string_view stem,
                                                                         std::string_view content) {
  auto nums = paragraph_numbers(stem);
  if (!nums) return std::nullopt;
  std::vector<std::pair<std::size_t, std::size_t>> paras;
  std::size_t b = 0;
  while (b <= content.size()) {
    std::size_t e = content.find('\n', b);
    if (e == std::string_view::npos) e = content.size();
    if (e > b) paras.emplace_back(b, e);
    b = e + 1;
  }
  // A short first line without a full stop is the title, which no stem counts.
  if (paras.size() >= 2) {
    std::string_view first = content.substr(paras[0].first, paras[0].second - paras[0].first);
    if (decode_utf8(first).size() <= 70 && !ends_sentence(first)) paras.erase(paras.begin());
  }
  if (paras.empty()) return std::nullopt;
  int n = static_cast<int>(paras.size());
  int a = nums->first, z = nums->second;
  if (a == 0) a = z = n;
  if (a == -1) {
    a = n - 1;
    z = n;
  }
  if (a < 1 || z > n || a > z) return std::nullopt;
  return std::make_pair(paras[a - 1].first, paras[z - 1].second);
}

std::string sentence_around(std::string_view s, std::size_t begin, std::size_t end, bool blank_is_sentence) {
  std::size_t pb = s.rfind('\n', begin);
  pb = pb == std::string_view::npos ? 0 : pb + 1;
  std::size_t pe = s.find('\n', end);
  if (pe == std::string_view::npos) pe = s.size();
  // A sentence is never this long; the window keeps a paragraph of a thousand blanks linear.
  constexpr std::size_t kWindow = 1200;
  auto boundary = [&](std::size_t p) {
    while (p > 0 && p < s.size() && (static_cast<unsigned char>(s[p]) & 0xC0) == 0x80) --p;
    return p;
  };
  if (begin > pb + kWindow) pb = boundary(begin - kWindow);
  if (pe > end + kWindow) pe = boundary(end + kWindow);
  // Sentence starts within the paragraph; the blank itself is opaque (its "41." is no full stop).
  std::vector<std::size_t> starts{pb};
  for (std::size_t p = pb; p < pe; ++p) {
    if (p >= begin && p < end) continue;
    char c = s[p];
    if ((c == '.' || c == '?' || c == '!') && p + 1 < pe) {
      std::size_t q = p + 1;
      while (q < pe && (s[q] == '"' || s[q] == '\'')) ++q;
      if (q < pe && s[q] == ' ' && !(q + 1 > begin && q < end)) {
        std::size_t r = q + 1;
        while (r < pe && r < begin && s[r] == ' ') ++r;  // "many.  40": the padding is the blank's
        starts.push_back(r);
      }
    }
  }
  if (blank_is_sentence) {
    starts.push_back(begin);
    std::size_t after = end;
    while (after < pe && s[after] == ' ') ++after;
    if (after < pe) starts.push_back(after);
  }
  std::sort(starts.begin(), starts.end());
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
  starts.push_back(pe);
  std::size_t k = 0;
  while (k + 1 < starts.size() && starts[k + 1] <= begin) ++k;
  std::size_t b = starts[k], e = starts[k + 1];
  std::size_t own = ascii_letter_count(s.substr(b, e - b)) - ascii_letter_count(s.substr(begin, end - begin));
  if (own < 12) {
    // The blank is a sentence of its own: show the sentences on either side.
    if (k > 0) b = starts[k - 1];
    if (k + 2 < starts.size()) e = starts[k + 2];
  }
  // A blank that is a paragraph of its own: the last sentence before it and the first after.
  if (blank_is_sentence && b == pb && e == pe &&
      trim_ascii(s.substr(pb, pe - pb)) == trim_ascii(s.substr(begin, end - begin))) {
    auto stop = [](char c) { return c == '.' || c == '?' || c == '!'; };
    if (pb >= 2) {
      std::size_t from = pb - 1;  // the '\n' before the blank
      std::size_t lo = from > kWindow ? from - kWindow : 0;
      std::size_t q = from - 1;
      while (q > lo && !(stop(s[q - 1]) && s[q] == ' ') && s[q - 1] != '\n') --q;
      b = q;
    }
    if (pe < s.size()) {
      std::size_t q = pe + 1, hi = std::min(s.size(), pe + 1 + kWindow);
      while (q < hi && s[q] != '\n' && !(stop(s[q]) && (q + 1 == s.size() || s[q + 1] == ' ' || s[q + 1] == '\n'))) ++q;
      e = q < hi && s[q] != '\n' ? q + 1 : q;
    }
  }
  return std::string(trim_ascii(s.substr(b, e - b)));
}

}  // namespace velmora::split
