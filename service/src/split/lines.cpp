#include "split/lines.h"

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
  std::string low = lower_ascii(t);
  if (starts_with(low, "page") && low.size() <= 14) {
    std::string rest = low.substr(4);
    auto of = rest.find("of");
    if (all_digits(rest) || (of != std::string::npos && all_digits(rest.substr(0, of)) && all_digits(rest.substr(of + 2)))) {
      return true;
    }
  }
  return false;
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
  // Watermarks: a short Chinese line naming a site or an account.
  if (han > 0 && len <= 120 &&
      contains_any(s, {"公众号", "微信", "QQ", "学科网", "组卷网", "zxxk", "www.", "http", ".com", ".cn", "版权所有",
                       "更多资料", "关注公众号", "资料下载", "免费下载", "精品资料"})) {
    return true;
  }
  if (han == 0 && len <= 40 && (starts_with(s, "www.") || starts_with(s, "http")) && !contains(s, " ")) return true;
  return false;
}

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
    std::string t = normalize_line(text.substr(start, i - start), &indented);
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
    // Answer marks ("【答案】B") and the instructions of like sections recur too, and must stay.
    if (rep != seen.end() && rep->second >= 3 && han_count(t) >= 4 && !starts_with(t, "【") && !option_start(t) &&
        !contains_any(t, {"阅读", "完形", "完型", "语法", "七选五", "听", "写作", "书面表达", "改错", "选项", "填入", "部分",
                          "节", "答案", "短文", "单项"})) {
      drop = true;
    }
    if (all_digits(t) && t.size() <= 3) {
      // A bare number is a page number unless options follow it ("41" then "A. went …").
      std::size_t j = i + 1;
      while (j < raw.size() && raw[j].first.empty()) ++j;
      if (j >= raw.size() || !option_start(raw[j].first)) drop = true;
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
