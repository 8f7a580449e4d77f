#include "split/text.h"

#include <algorithm>
#include <cctype>

namespace velmora::split {

std::size_t han_count(std::string_view s) {
  std::size_t n = 0;
  // Every Han character in the basic planes is three bytes starting E3..E9 (and EF for the
  // compatibility block); decoding is only needed for those lead bytes.
  for (std::size_t i = 0; i + 2 < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // Other bytes advance the loop by one. A character cut off at the end is not counted, since
    // three bytes must remain.
    if (c < 0xE3 || c > 0xEF) continue;
    char32_t cp = ((c & 0x0F) << 12) | ((static_cast<unsigned char>(s[i + 1]) & 0x3F) << 6) |
                  (static_cast<unsigned char>(s[i + 2]) & 0x3F);
    if (is_han(cp)) ++n;
    // Together with the loop's own step this passes the whole three-byte character.
    i += 2;
  }
  return n;
}

std::size_t ascii_letter_count(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) n += (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return n;
}

bool chinese_line(std::string_view s) {
  std::size_t han = han_count(s);
  if (han < 2) return false;
  std::size_t latin = ascii_letter_count(s);
  // Han characters must make up at least 30 percent, in whole-number arithmetic: 3 Han and 7
  // letters pass (30 >= 30), 3 and 8 do not (30 < 33). Digits and punctuation do not count.
  return han * 10 >= (han + latin) * 3;
}

namespace {

bool digit_cp(char32_t c) { return (c >= '0' && c <= '9') || (c >= 0xFF10 && c <= 0xFF19); }

bool space_cp(char32_t c) {
  return c == ' ' || c == '\t' || c == 0x3000 || c == 0xA0 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
         c == 0x205F || c == 0x0B || c == 0x0C;
}

// Numbers of one to three digits set apart by wide padding ("was  41  at", "was\u300041\u3000at",
// "41  at" at the line start): blanks printed without an underline. Marks their digits.
std::vector<bool> padded_numbers(const std::u32string& cps) {
  std::vector<bool> pad(cps.size(), false);
  auto width = [](char32_t c) { return c == '\t' || c == 0x3000 ? 2 : 1; };
  for (std::size_t k = 0; k < cps.size(); ++k) {
    if (!digit_cp(cps[k]) || (k > 0 && digit_cp(cps[k - 1]))) continue;
    std::size_t e = k;
    while (e < cps.size() && digit_cp(cps[e])) ++e;
    if (e - k > 3) {
      k = e;
      continue;
    }
    int left = 0, right = 0;
    std::size_t b = k;
    while (b > 0 && space_cp(cps[b - 1])) left += width(cps[--b]);
    std::size_t a = e;
    while (a < cps.size() && space_cp(cps[a])) right += width(cps[a++]);
    bool line_start = b == 0, line_end = a == cps.size();
    // Next to an underline or a triangle the number is already a drawn blank.
    auto drawn = [](char32_t c) { return c == '_' || c == 0xFF3F || c == 0xFE4F || c == 0x25B2; };
    if ((!line_start && drawn(cps[b - 1])) || (!line_end && drawn(cps[a]))) {
      k = e - 1;
      continue;
    }
    bool punct_after =
        !line_end && right >= 1 && (cps[a] == '.' || cps[a] == ',' || cps[a] == ';' || cps[a] == '!' || cps[a] == '?');
    bool ok = (line_start && !line_end && right >= 2) ||
              (!line_start && left >= 2 && (right >= 2 || line_end || punct_after));
    if (ok) {
      for (std::size_t i = k; i < e; ++i) pad[i] = true;
    }
    k = e - 1;
  }
  return pad;
}

}  // namespace

std::string normalize_line(std::string_view raw, bool* indented) {
  std::u32string cps = decode_utf8(raw);
  std::string out;
  out.reserve(raw.size());
  bool lead = true;
  int lead_width = 0;
  bool pending_space = false;
  auto ascii_letter = [](char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  // Only a line with a digit and wide spacing (two spaces, a tab, an ideographic or odd space)
  // can hold a padded number.
  bool digits = std::any_of(raw.begin(), raw.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
                raw.find("\xEF\xBC") != std::string_view::npos;
  bool wide = raw.find("  ") != std::string_view::npos || raw.find('\t') != std::string_view::npos ||
              raw.find("\xE3\x80\x80") != std::string_view::npos || raw.find("\xC2\xA0") != std::string_view::npos ||
              raw.find("\xE2\x80") != std::string_view::npos;
  std::vector<bool> pad = digits && wide ? padded_numbers(cps) : std::vector<bool>();
  bool pad_next = false;  // the last thing written is a padded number
  for (std::size_t k = 0; k < cps.size(); ++k) {
    char32_t c = cps[k];
    bool wide = c >= 0xFF01 && c <= 0xFF5E;
    if (wide) c -= 0xFEE0;  // full-width ASCII
    // "1954，we" becomes "1954, we": the full-width mark carried its own space.
    if (wide && (c == ',' || c == ';' || c == '?' || c == '!' || c == ':') && k + 1 < cps.size() &&
        ascii_letter(cps[k + 1]) && !out.empty() && (std::isalnum(static_cast<unsigned char>(out.back())) != 0)) {
      out.push_back(static_cast<char>(c));
      pending_space = true;
      continue;
    }
    if (c == 0xFE4F || c == 0xFF3F) c = '_';
    // Roman numerals of headings ("Ⅲ. 阅读理解") as letters.
    if (c >= 0x2160 && c <= 0x2169) {
      static constexpr const char* kRoman[] = {"I", "II", "III", "IV", "V", "VI", "VII", "VIII", "IX", "X"};
      if (pending_space) out.push_back(' ');
      pending_space = false;
      lead = false;
      out += kRoman[c - 0x2160];
      continue;
    }
    bool space = c == ' ' || c == '\t' || c == 0x3000 || c == 0xA0 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
                 c == 0x205F || c == 0x0B || c == 0x0C;
    if (space) {
      if (lead)
        lead_width += (c == '\t' || c == 0x3000) ? 2 : 1;
      else
        pending_space = true;
      continue;
    }
    if (c < 0x20 || c == 0x7F || c == 0xFFFD || c == 0xFEFF || c == 0x200B || c == 0x200C || c == 0x200D ||
        (c >= 0x80 && c < 0xA0) || (c >= 0xFFF0 && c <= 0xFFFF) || (c >= 0xD800 && c <= 0xDFFF)) {
      continue;
    }
    // The padding of a blank printed as a bare number is the blank: it stays two spaces wide.
    bool marked = !pad.empty() && pad[k];
    bool padded = marked && (k == 0 || !digit_cp(cps[k - 1]));
    if (pending_space) out += padded || pad_next ? "  " : " ";
    pending_space = false;
    lead = false;
    append_utf8(out, c);
    pad_next = marked && (k + 1 >= cps.size() || !digit_cp(cps[k + 1]));
  }
  if (indented) *indented = lead_width >= 2 && !out.empty();
  return out;
}

// substr stops at the end of the text, so a prefix longer than the text simply fails to match.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool contains(std::string_view s, std::string_view p) { return s.find(p) != std::string_view::npos; }
bool contains_any(std::string_view s, std::initializer_list<std::string_view> ps) {
  return std::any_of(ps.begin(), ps.end(), [&](std::string_view p) { return contains(s, p); });
}

// Converts a byte position to UTF-16 units: 4 bytes into "中a" is offset 2.
std::size_t utf16_offset(std::string_view s, std::size_t bytes) { return utf16_length(s.substr(0, bytes)); }

// The list is taken by value, so sorting leaves the caller's order alone. {5, 2, 1, 3, 2} becomes
// "1–3、5", and an empty list gives an empty string.
std::string number_ranges(std::vector<int> numbers) {
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  std::string out;
  for (std::size_t i = 0; i < numbers.size();) {
    std::size_t j = i;
    while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1) ++j;
    if (!out.empty()) out += "、";
    out += std::to_string(numbers[i]);
    if (j > i) out += "–" + std::to_string(numbers[j]);
    i = j + 1;
  }
  return out;
}

}  // namespace velmora::split
