/*
 * Turns loosely written answers into option labels or plain words, and matches quoted sentences
 * against a passage. Text is first folded to one spelling of spaces, quotes and full-width signs,
 * so later steps can compare bytes. The two answer readers peel lead words and closing marks off
 * the text before judging what is left, while the search for claimed options scans whole prose for
 * set phrases. The quote functions share one normal form, and the one returning a position also
 * maps it back to the original bytes. Nothing is kept between calls.
 */
#include "ai/answer_forms.h"

#include <algorithm>
#include <cctype>

#include "textfmt.h"

namespace velmora::ai {
namespace {

// 0x3000, the ideographic space, has to be caught here, because it lies outside the full-width
// range that `fold` shifts down to ASCII.
bool is_space(char32_t c) {
  return c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0xA0 || c == 0x3000 || c == 0x2002 || c == 0x2003 || c == 0x2009;
}

// Full-width forms made ASCII, typographic quotes straight, every white space a plain space.
std::string fold(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : decode_utf8(text)) {
    // Full-width forms sit 0xFEE0 above their ASCII twins: （ is 0xFF08 and becomes 0x28, "(". The
    // marks 、 and 。 lie outside that range and stay as they are.
    if (is_space(c))
      c = ' ';
    else if (c >= 0xFF01 && c <= 0xFF5E)
      c -= 0xFEE0;
    else if (c == 0x2018 || c == 0x2019 || c == 0x201A || c == 0x201B || c == 0x2032)
      c = '\'';
    else if (c == 0x201C || c == 0x201D || c == 0x201E || c == 0x201F || c == 0x2033)
      c = '"';
    append_utf8(out, c);
  }
  return out;
}

// Counts only ' ' as space, so other white space inside the text must go through `fold` first. A
// space is written just before the next visible character, so a run yields one.
std::string collapse_spaces(std::string_view text) {
  std::string out;
  bool space = false;
  for (char c : trim_ascii(text)) {
    if (c == ' ') {
      space = true;
      continue;
    }
    if (space && !out.empty()) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

// On a mismatch `s` is left untouched. After a match it is trimmed again, so that the next prefix
// can be tested right at the front.
bool strip_prefix(std::string_view& s, std::string_view prefix) {
  if (s.substr(0, prefix.size()) != prefix) return false;
  s.remove_prefix(prefix.size());
  s = trim_ascii(s);
  return true;
}

bool strip_suffix(std::string_view& s, std::string_view suffix) {
  // The length test must come first: the unsigned subtraction would wrap for a short `s`, and
  // substr would throw.
  if (s.size() < suffix.size() || s.substr(s.size() - suffix.size()) != suffix) return false;
  s.remove_suffix(suffix.size());
  s = trim_ascii(s);
  return true;
}

// "答案：", "正确答案是", "选" and the like in front of the answer itself.
std::string_view without_answer_words(std::string_view s) {
  s = trim_ascii(s);
  // "选择" stands before "选", since the first lead that matches ends the search. Joiners are tried
  // once each in this order, so "答案是选B" loses 答案, 是 and 选 and leaves "B". The full-width colon has
  // already been folded to ":".
  for (std::string_view lead : {"参考答案", "正确答案", "正确选项", "答案", "选择", "选"}) {
    if (!strip_prefix(s, lead)) continue;
    for (std::string_view joiner : {":", "是", "为", "选"}) strip_prefix(s, joiner);
    break;
  }
  return s;
}

// Used on both sides of the option text comparison, so "reach." and "reach" count as equal.
std::string strip_end_punctuation(std::string_view s) {
  s = trim_ascii(s);
  while (!s.empty() && (s.back() == '.' || s.back() == '!' || s.back() == '?' || s.back() == ';')) s.remove_suffix(1);
  return std::string(trim_ascii(s));
}

}  // namespace

std::optional<std::string> read_choice(std::string_view text, const std::vector<std::string>& labels,
                                       const std::vector<std::string>& option_texts) {
  // `s` is a view into this string, so the folded text must stay in a named variable until the
  // function returns.
  const std::string folded = fold(text);
  std::string_view s = without_answer_words(folded);
  bool changed = true;
  while (changed && !s.empty()) {
    changed = false;
    // Brackets are tested before the tails because ")" is a tail too: "(B)" would otherwise shrink
    // to "(B". The loop runs again after a change, so "(B项)" becomes "B项" and then "B".
    if (s.size() >= 2 && ((s.front() == '(' && s.back() == ')') || (s.front() == '[' && s.back() == ']'))) {
      s = trim_ascii(s.substr(1, s.size() - 2));
      changed = true;
    }
    for (std::string_view tail : {"选项", "项", ".", ")", ",", "、"})
      if (strip_suffix(s, tail)) changed = true;
  }
  if (s.empty()) return std::nullopt;
  const std::string lowered = ascii_lower(s);
  for (std::size_t i = 0; i < labels.size(); ++i) {
    // Comparison is in lower case, but the caller's own trimmed label is returned: "b" gives "B"
    // when the paper writes "B".
    const std::string label(trim_ascii(labels[i]));
    if (label.empty()) continue;
    const std::string l = ascii_lower(label);
    if (lowered == l) return label;
    // "B. reach" counts only when "reach" is what option B says.
    if (lowered.size() > l.size() + 1 && lowered.compare(0, l.size(), l) == 0) {
      // The character after the label must be a separator, so a word that merely begins with the
      // letter, such as "bad" for label B, does not match.
      char sep = lowered[l.size()];
      if (sep != '.' && sep != ')' && sep != ' ' && sep != ':') continue;
      std::string rest = strip_end_punctuation(std::string_view(lowered).substr(l.size() + 1));
      // An option without text can be named by its bare label only. With text "Reach." for B, the
      // answer "B. reach" leaves "reach" on both sides and matches.
      std::string own =
          i < option_texts.size() ? strip_end_punctuation(ascii_lower(collapse_spaces(fold(option_texts[i])))) : "";
      if (!own.empty() && collapse_spaces(rest) == own) return label;
    }
  }
  return std::nullopt;
}

std::optional<std::string> read_word_answer(std::string_view text) {
  const std::string folded = fold(text);
  std::string_view s = without_answer_words(folded);
  while (!s.empty() && (s.back() == '.' || s.back() == ',' || s.back() == ';'))
    s = trim_ascii(s.substr(0, s.size() - 1));
  // The limit counts bytes, which equal characters for the ASCII words accepted below.
  if (s.empty() || s.size() > 60) return std::nullopt;
  bool letter = false;
  // unsigned char keeps bytes above 127 within the range std::isalpha is defined for.
  for (unsigned char c : s) {
    if (std::isalpha(c))
      letter = true;
    else if (c != ' ' && c != '\'' && c != '-' && c != '/')
      return std::nullopt;
  }
  // Signs alone, such as "-" or "/", are not an answer.
  if (!letter) return std::nullopt;
  return collapse_spaces(s);
}

// Splits both answers at "/" and looks for one shared part: "which/that" and "that / who" agree
// through "that". Empty parts are dropped, so two blank answers do not agree.
bool same_word_answer(std::string_view a, std::string_view b) {
  auto alternatives = [](std::string_view s) {
    std::vector<std::string> out;
    std::string folded = ascii_lower(collapse_spaces(fold(s)));
    std::size_t start = 0;
    for (std::size_t slash = folded.find('/');; slash = folded.find('/', start)) {
      std::string part =
          collapse_spaces(folded.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
      if (!part.empty()) out.push_back(part);
      // Checked after the part is stored, so the piece behind the last slash, or the whole text
      // when there is none, is counted.
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
    return out;
  };
  auto left = alternatives(a);
  auto right = alternatives(b);
  return std::any_of(left.begin(), left.end(),
                     [&](const std::string& x) { return std::find(right.begin(), right.end(), x) != right.end(); });
}

std::vector<std::string> claimed_choices(std::string_view text, const std::vector<std::string>& labels) {
  static constexpr std::string_view kClaims[] = {"故选",   "所以选", "因此选",     "应选",       "答案是",    "答案为",
                                                 "答案选", "答案:",  "正确选项是", "正确选项为", "正确答案是"};
  // The phrases above are written with an ASCII colon because they are searched in folded text.
  const std::string folded = fold(text);
  std::vector<std::string> found;
  for (std::string_view claim : kClaims) {
    for (std::size_t at = folded.find(claim); at != std::string::npos; at = folded.find(claim, at + 1)) {
      std::string_view rest = trim_ascii(std::string_view(folded).substr(at + claim.size()));
      if (!rest.empty() && (rest.front() == '(' || rest.front() == '[')) rest.remove_prefix(1);
      for (const std::string& raw : labels) {
        std::string label(trim_ascii(raw));
        if (label.empty() || rest.size() < label.size()) continue;
        if (ascii_lower(rest.substr(0, label.size())) != ascii_lower(label)) continue;
        // A letter or digit right after the label means it is part of something longer:
        // "答案是Because" does not claim B.
        bool ends = rest.size() == label.size() || !std::isalnum(static_cast<unsigned char>(rest[label.size()]));
        // "正确答案是D" matches two of the phrases, hence the duplicate check. The order follows the
        // phrase list, not the text: "答案是A，故选D" gives D, then A.
        if (ends && std::find(found.begin(), found.end(), label) == found.end()) found.push_back(label);
      }
    }
  }
  return found;
}

std::string normalize_quote(std::string_view text) { return collapse_spaces(fold(text)); }

bool occurs_verbatim(std::string_view passage, std::string_view sentence) {
  std::string needle = normalize_quote(sentence);
  while (!needle.empty() && (needle.back() == '.' || needle.back() == '!' || needle.back() == '?')) needle.pop_back();
  // An empty needle would be found in any passage, so very short ones are refused.
  if (needle.size() < 2) return false;
  return normalize_quote(passage).find(needle) != std::string::npos;
}

namespace {

// The passage folded and collapsed as `normalize_quote` does, with the byte range of the
// passage each folded byte came from.
struct Folded {
  std::string text;
  // Runs parallel to `text`: entry k is the half-open byte range behind `text[k]`.
  std::vector<std::pair<std::size_t, std::size_t>> from;
};

Folded fold_with_origin(std::string_view s) {
  Folded f;
  bool space = false;
  for (std::size_t i = 0; i < s.size();) {
    char32_t c = 0;
    std::size_t n = decode_utf8_at(s, i, &c);
    // A step of at least one byte keeps the loop moving when nothing can be decoded.
    if (n == 0) n = 1;
    // Folding one character at a time keeps the link to its source. A curly quote of three bytes
    // becomes one byte that still maps to all three.
    std::string one = fold(s.substr(i, n));
    if (one == " ") {
      // White space before the first visible character is dropped. Later runs become one space
      // with an empty range at the character that follows.
      space = !f.text.empty();
    } else {
      if (space) {
        f.text += ' ';
        f.from.emplace_back(i, i);
      }
      space = false;
      for (char b : one) {
        f.text += b;
        f.from.emplace_back(i, i + n);
      }
    }
    i += n;
  }
  return f;
}

}  // namespace

std::optional<std::pair<std::size_t, std::size_t>> located_quote(std::string_view passage, std::string_view reasoning) {
  static constexpr std::string_view kMark = "【定位】";
  std::size_t at = reasoning.find(kMark);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view part = reasoning.substr(at + kMark.size());
  // The section ends at the next "【", or at the end of the text when there is none.
  part = part.substr(0, part.find("【"));
  std::string said = fold(part);
  // Folded at most once, and not at all when no quote of two words turns up.
  Folded hay;
  bool folded = false;
  for (std::size_t open = said.find('"'); open != std::string::npos;) {
    std::size_t close = said.find('"', open + 1);
    if (close == std::string::npos) break;
    std::string needle = normalize_quote(std::string_view(said).substr(open + 1, close - open - 1));
    while (!needle.empty() &&
           (needle.back() == '.' || needle.back() == '!' || needle.back() == '?' || needle.back() == ',')) {
      needle.pop_back();
    }
    // A space inside the needle is the test for at least two words, so a single quoted word is
    // passed over.
    if (needle.find(' ') != std::string::npos) {
      if (!folded) {
        hay = fold_with_origin(passage);
        folded = true;
      }
      std::size_t hit = hay.text.find(needle);
      if (hit != std::string::npos) {
        std::size_t b = hay.from[hit].first, e = hay.from[hit + needle.size() - 1].second;
        // The sentence's own closing mark belongs to the quote.
        if (e < passage.size() && (passage[e] == '.' || passage[e] == '!' || passage[e] == '?')) ++e;
        return std::make_pair(b, e);
      }
    }
    // Continues behind the closing quote, so the text between two quotations is not taken for one.
    open = said.find('"', close + 1);
  }
  return std::nullopt;
}

}  // namespace velmora::ai
