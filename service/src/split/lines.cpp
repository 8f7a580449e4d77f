#include "split/lines.h"

#include <optional>
#include <unordered_map>

#include "split/text.h"

namespace velmora::split {
namespace {

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool option_start(std::string_view s) {
  if (s.size() < 2) return false;
  if ((s[0] == '(' || s[0] == '[') && s.size() >= 3 && s[1] >= 'A' && s[1] <= 'G') return true;
  return s[0] >= 'A' && s[0] <= 'G' && (s[1] == '.' || s[1] == ')' || starts_with(s.substr(1), "、"));
}

// "- 3 -", "— 3 —", "3/12", "Page 3 of 12", "第3页".
bool page_number(std::string_view s) {
  std::string t;
  for (char c : s) {
    if (c != ' ') t.push_back(c);
  }
  auto strip = [&](std::string_view mark) {
    while (starts_with(t, mark)) t.erase(0, mark.size());
    while (t.size() >= mark.size() && t.compare(t.size() - mark.size(), mark.size(), mark) == 0) {
      t.erase(t.size() - mark.size());
    }
  };
  for (std::string_view m : {"-", "—", "–", "·", "•"}) strip(m);
  if (all_digits(t) && t.size() <= 3 && t != s) return true;  // "- 3 -"
  auto slash = t.find('/');
  if (slash != std::string::npos && all_digits(t.substr(0, slash)) && all_digits(t.substr(slash + 1)) &&
      t.size() <= 7) {
    return true;
  }
  std::string low = ascii_lower(t);
  if (starts_with(low, "page") && low.size() <= 14) {
    std::string rest = low.substr(4);
    auto of = rest.find("of");
    if (all_digits(rest) ||
        (of != std::string::npos && all_digits(rest.substr(0, of)) && all_digits(rest.substr(of + 2)))) {
      return true;
    }
  }
  return false;
}

// A web address: "www.…", "http…", or a host ending in a site's suffix ("zxxk.com", "a.cn/x").
bool web_address(std::string_view w) {
  if (w.size() < 4 || w.find('.') == std::string_view::npos) return false;
  bool start = (w[0] | 0x20) == 'w' || (w[0] | 0x20) == 'h';
  bool suffix = false;  // ".c…", ".n…", ".o…" somewhere
  for (std::size_t i = 0; i + 1 < w.size() && !suffix; ++i) {
    char c = static_cast<char>(w[i + 1] | 0x20);
    suffix = w[i] == '.' && (c == 'c' || c == 'n' || c == 'o');
  }
  if (!start && !suffix) return false;
  std::string low = ascii_lower(w);
  if (starts_with(low, "www.") || starts_with(low, "http://") || starts_with(low, "https://")) return true;
  for (std::string_view tld : {".com", ".cn", ".net", ".org"}) {
    std::size_t at = low.find(tld);
    if (at == std::string::npos || at == 0) continue;
    std::size_t after = at + tld.size();
    // "B.complain" has letters after its ".com"; a host has its end, a path or a port.
    if (after == low.size() || low[after] == '/' || low[after] == ':' || low[after] == '.') {
      bool host = true;
      for (std::size_t i = 0; i < at; ++i) {
        char c = low[i];
        host = host && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-');
      }
      if (host && at >= 2) return true;
    }
  }
  return false;
}

// Site names of the usual watermarks, recognised even written alone.
constexpr std::string_view kSites[] = {"zxxk", "zujuan", "21cnjy", "ks5u", "jyeoo", "dearedu", "xkw"};
constexpr std::string_view kAccounts[] = {"公众号",   "微信",     "QQ",       "学科网",   "组卷网", "版权所有",
                                          "更多资料", "资料下载", "免费下载", "精品资料", "扫码",   "二维码"};

// A line that is nothing but a watermark: a site or an account named, and no English text beside
// the addresses (a key's "B.complain 抱怨" and a passage's "Visit www.x.org today" stay).
bool watermark(std::string_view s) {
  if (s.size() > 120) return false;
  bool account = false, address = false, known = false;
  for (std::string_view a : kAccounts) account = account || contains(s, a);
  // "微信公众号：English Hub": an account's own name may be English; a sentence has its commas.
  bool sentence = starts_with(s, "【") || contains_any(s, {"。", "，", "；", ", "});
  if (account && !sentence && han_count(s) >= 2 && s.size() <= 80) return true;
  if (!account && s.find('.') == std::string_view::npos) return false;
  std::size_t p = 0;
  while (p < s.size()) {
    while (p < s.size() && s[p] == ' ') ++p;
    std::size_t b = p;
    // A word ends at a space or at Chinese text.
    while (p < s.size() && s[p] != ' ' && static_cast<unsigned char>(s[p]) < 0x80) ++p;
    std::string_view w = s.substr(b, p - b);
    if (!w.empty() && web_address(w)) {
      address = true;
      std::string low = ascii_lower(w);
      for (std::string_view site : kSites) known = known || contains(low, site);
    } else if (w != "QQ" && ascii_letter_count(w) > 0) {
      return false;  // English text beside it
    }
    while (p < s.size() && static_cast<unsigned char>(s[p]) >= 0x80) ++p;
  }
  // An explanation or a sentence that speaks of an account is no watermark.
  if (sentence) return false;
  if (han_count(s) > 0) return account || address;
  // An address alone is a watermark when it names a paper site; a passage may print its own.
  return address && known;
}

}  // namespace

bool noise_line(std::string_view s) {
  if (page_number(s)) return true;
  std::size_t han = han_count(s);
  std::size_t len = s.size();
  // Footers such as "英语试题 第 3 页（共 12 页）" and "第3页/共8页".
  if (contains(s, "页") && len <= 90 && (contains(s, "第") || contains(s, "共"))) {
    bool digit = false;
    for (char c : s) digit = digit || (c >= '0' && c <= '9');
    if (digit) return true;
  }
  if (contains(s, "★") && len <= 60) return true;
  if (contains_any(s, {"绝密", "启用前", "机密", "秘密"}) && len <= 60 && han <= 12) return true;
  return watermark(s);
}

namespace {

// The numbers of `t` printed as blanks ("__41__", "41 ___", "(41)", "  41  ", or the whole line),
// for telling a blank that stands alone on its line from a page number.
std::vector<int> blank_numbers(std::string_view t) {
  std::vector<int> out;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  for (std::size_t p = 0; p < t.size(); ++p) {
    if (!digit(t[p]) || (p > 0 && digit(t[p - 1]))) continue;
    std::size_t e = p;
    while (e < t.size() && digit(t[e])) ++e;
    if (e - p <= 3) {
      char before = p > 0 ? t[p - 1] : '\n', after = e < t.size() ? t[e] : '\n';
      bool wide_before = p == 0 || (p >= 2 && t[p - 1] == ' ' && t[p - 2] == ' ');
      bool wide_after = e == t.size() || (e + 1 < t.size() && t[e] == ' ' && t[e + 1] == ' ');
      bool under = before == '_' || after == '_' || (after == ' ' && e + 1 < t.size() && t[e + 1] == '_') ||
                   (after == '.' && t.substr(e + 1, 2).find('_') != std::string_view::npos);
      bool paren = before == '(' && after == ')';
      if (under || paren || (wide_before && wide_after)) out.push_back(std::stoi(std::string(t.substr(p, e - p))));
    }
    p = e - 1;
  }
  return out;
}

// A row of a table copied out of Word ("题号<TAB>61<TAB>62…", cells apart by tabs or wide spaces):
// its cells, each normalised, joined by " | ", so that an answer cell of several words
// ("was made") stays one cell.
std::optional<std::string> table_row(std::string_view raw) {
  std::size_t lead = 0;
  while (lead < raw.size() && (raw[lead] == ' ' || raw[lead] == '\t')) ++lead;
  while (raw.substr(lead, 3) == "\xE3\x80\x80") lead += 3;
  std::string_view head = raw.substr(lead, 6);
  if (head != "题号" && head != "答案") return std::nullopt;
  std::vector<std::string> cells;
  std::size_t p = lead;
  bool wide = false;
  while (p < raw.size()) {
    std::size_t b = p;
    // A cell ends at a tab, two spaces or an ideographic space.
    while (p < raw.size() && raw[p] != '\t' && !(raw[p] == ' ' && p + 1 < raw.size() && raw[p + 1] == ' ') &&
           raw.substr(p, 3) != "\xE3\x80\x80") {
      ++p;
    }
    std::string cell = normalize_line(raw.substr(b, p - b), nullptr);
    if (!cell.empty()) cells.push_back(std::move(cell));
    if (p < raw.size()) wide = true;
    while (p < raw.size() && (raw[p] == '\t' || raw[p] == ' ')) ++p;
    while (raw.substr(p, 3) == "\xE3\x80\x80") p += 3;
  }
  if (!wide || cells.size() < 2) return std::nullopt;
  std::string out;
  for (const auto& c : cells) out += (out.empty() ? "" : " | ") + c;
  return out;
}

// Whether the bare number on raw line `i` is a blank: a blank numbered next to it stands within
// a few lines, none numbered the same (that would make this a page number), and English text
// is beside it (a paper of nothing but numbers has no blanks).
bool lone_blank(const std::vector<std::pair<std::string, bool>>& raw, std::size_t i) {
  int n = std::stoi(raw[i].first);
  constexpr std::size_t kWindow = 10;
  bool neighbour = false, prose = false;
  for (int dir : {-1, 1}) {
    std::size_t k = i;
    bool first = true;
    for (std::size_t lines = 0; lines < kWindow;) {
      if (dir < 0 ? k == 0 : k + 1 >= raw.size()) break;
      k = dir < 0 ? k - 1 : k + 1;
      const std::string& t = raw[k].first;
      if (t.empty()) continue;
      ++lines;
      if (first && !all_digits(t)) {
        prose = prose || ascii_letter_count(t) >= 12;
        first = false;
      }
      for (int m : blank_numbers(t)) {
        if (m == n) return false;
        neighbour = neighbour || m == n - 1 || m == n + 1;
      }
    }
  }
  return neighbour && prose;
}

}  // namespace

std::vector<Line> clean_lines(std::string_view text) {
  // Split on every usual line end; form feeds are page breaks in PDF copies.
  std::vector<std::pair<std::string, bool>> raw;  // normalised text, indented
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    bool end = i == text.size() || text[i] == '\n' || text[i] == '\r' || text[i] == '\f';
    // U+2028 / U+2029 line and paragraph separators.
    bool sep = i + 2 < text.size() && static_cast<unsigned char>(text[i]) == 0xE2 &&
               static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9);
    if (!end && !sep) continue;
    bool indented = false;
    std::string_view piece = text.substr(start, i - start);
    std::string t;
    if (auto row = table_row(piece))
      t = std::move(*row);
    else
      t = normalize_line(piece, &indented);
    raw.emplace_back(std::move(t), indented);
    if (sep) i += 2;
    if (i < text.size() && text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }

  // A header printed on every page is a line that recurs many times.
  std::unordered_map<std::string, int> seen;
  for (const auto& [t, ind] : raw) {
    if (t.size() >= 8 && t.size() <= 120) ++seen[t];
  }

  std::vector<Line> out;
  bool blank = false;
  bool dropped = false;  // page furniture since the last line kept
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const std::string& t = raw[i].first;
    if (t.empty()) {
      blank = true;
      continue;
    }
    bool drop = noise_line(t);
    auto rep = seen.find(t);
    // An address printed on every page.
    if (rep != seen.end() && rep->second >= 3 && han_count(t) == 0 && web_address(t)) drop = true;
    // Answer marks ("【答案】B") and the instructions of like sections recur too, and must stay.
    if (rep != seen.end() && rep->second >= 3 && han_count(t) >= 4 && !starts_with(t, "【") && !option_start(t) &&
        !contains_any(t, {"阅读", "完形", "完型", "语法", "七选五", "听", "写作", "书面表达", "改错", "选项", "填入",
                          "部分", "节", "答案", "短文", "单项"})) {
      drop = true;
    }
    if (all_digits(t) && t.size() <= 3) {
      // A bare number is a page number unless options follow it ("41" then "A. went …"), or it
      // is a blank standing for a paragraph's sentence, among blanks numbered next to it.
      std::size_t j = i + 1;
      while (j < raw.size() && raw[j].first.empty()) ++j;
      if (j >= raw.size() || !option_start(raw[j].first)) drop = !lone_blank(raw, i);
    }
    if (drop) {
      dropped = true;
      continue;
    }
    // The empty lines around a page break say nothing about paragraphs.
    out.push_back(Line{t, raw[i].second, blank && !dropped});
    blank = false;
    dropped = false;
  }
  return out;
}

}  // namespace velmora::split
