// Small pieces of the hand-written scanners over uploaded text. Every scanner loops and none
// recurses: a pattern matcher that recursed once per character crashed on one long line.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace velmora::convert::scan {

constexpr std::size_t npos = std::string_view::npos;

/// Whitespace, digits and word characters as the C locale has them: ASCII only.
inline bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
inline bool digit(char c) { return c >= '0' && c <= '9'; }
inline bool word(char c) { return digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
inline bool blank(char c) { return c == ' ' || c == '\t'; }
inline char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

/// The first position from `i` on whose character is not `keep`.
template <class Keep>
std::size_t skip(std::string_view s, std::size_t i, Keep keep) {
  while (i < s.size() && keep(s[i])) ++i;
  return i;
}
inline std::size_t skip(std::string_view s, std::size_t i, char keep) {
  while (i < s.size() && s[i] == keep) ++i;
  return i;
}

/// Whether `s` holds `word` at `i`, letters compared without case (`word` is lower case).
inline bool at_nocase(std::string_view s, std::size_t i, std::string_view word) {
  if (i > s.size() || s.size() - i < word.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k) {
    if (lower(s[i + k]) != word[k]) return false;
  }
  return true;
}

/// Appends `s` from `i` up to the next `c` after `i` (or the end); answers where it stopped. Scanners
/// whose matches start only at `c` skip the text between at the speed of a copy.
inline std::size_t copy_to_next(std::string_view s, std::size_t i, char c, std::string& out) {
  std::size_t next = std::min(s.find(c, i + 1), s.size());
  out.append(s.substr(i, next - i));
  return next;
}

/// `s.find(c, i)` for positions that only rise: the last answer is kept while it still lies
/// ahead, so one scan's look-ups cost a single pass over `s` in all.
class NextOf {
 public:
  NextOf(std::string_view s, char c) : s_(s), c_(c) {}
  std::size_t from(std::size_t i) {
    if (!known_ || (at_ != npos && at_ < i)) {
      at_ = s_.find(c_, i);
      known_ = true;
    }
    return at_;
  }

 private:
  std::string_view s_;
  char c_;
  std::size_t at_ = 0;
  bool known_ = false;
};

}  // namespace velmora::convert::scan
