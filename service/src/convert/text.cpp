/*
 * Turns raw bytes into UTF-8 text and cleans text up in separate passes. decode_text settles on
 * one encoding and rejects what does not look like text. reduce_markdown walks the text line by
 * line, deals with block markup there and sends each line it keeps through reduce_inline. tidy
 * normalises line ends and empty lines. These passes do not call each other, so their order is up
 * to the caller. The regexes are function statics, compiled on first use; no other state outlives
 * a call.
 */
#include "convert/text.h"

#include <iconv.h>

#include <cerrno>
#include <regex>
#include <vector>

#include "textfmt.h"

namespace velmora::convert {
namespace {

/// Strict conversion: any byte sequence invalid in `from` fails the whole text.
std::optional<std::string> iconv_to_utf8(std::string_view in, const char* from) {
  iconv_t cd = ::iconv_open("UTF-8", from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out(in.size() * 2 + 16, '\0');
  char* src = const_cast<char*>(in.data());
  std::size_t src_left = in.size();
  std::size_t done = 0;
  bool ok = true;
  // The first buffer size is only a guess. On E2BIG iconv has already moved src and src_left past
  // what it converted, so the next round goes on at `done` instead of starting over. dst is taken
  // anew each round because resize can move the storage.
  while (src_left > 0) {
    char* dst = out.data() + done;
    std::size_t dst_left = out.size() - done;
    std::size_t r = ::iconv(cd, &src, &src_left, &dst, &dst_left);
    done = out.size() - dst_left;
    if (r == static_cast<std::size_t>(-1)) {
      if (errno == E2BIG) {
        out.resize(out.size() * 2);
        continue;
      }
      ok = false;  // EILSEQ or a sequence cut at the end (EINVAL)
      break;
    }
  }
  ::iconv_close(cd);
  if (!ok) return std::nullopt;
  out.resize(done);
  return out;
}

/// Text has no NULs and few C0 controls beyond tab, line feed, carriage return and form feed.
bool plausible_text(std::string_view s) {
  std::size_t controls = 0;
  for (unsigned char c : s) {
    if (c == 0) return false;
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f') ++controls;
    if (c == 0x7F) ++controls;
  }
  // At most one control per hundred bytes: 250 bytes may hold 2, a text under 100 bytes none.
  // Empty text passes.
  return controls * 100 <= s.size();
}

}  // namespace

// A byte order mark decides alone: when the rest does not fit it, there is no fall-back to another
// encoding. GB18030 comes last because UTF-8 text can often be read as GB18030 too, only with the
// wrong characters.
std::optional<Decoded> decode_text(std::string_view b) {
  std::optional<Decoded> out;
  if (b.substr(0, 3) == "\xEF\xBB\xBF") {
    b.remove_prefix(3);
    if (valid_utf8(b)) out = Decoded{std::string(b), "UTF-8"};
  } else if (b.substr(0, 2) == "\xFF\xFE" || b.substr(0, 2) == "\xFE\xFF") {
    const char* enc = b[0] == '\xFF' ? "UTF-16LE" : "UTF-16BE";
    if (auto t = iconv_to_utf8(b.substr(2), enc)) out = Decoded{std::move(*t), enc};
  } else if (valid_utf8(b)) {
    out = Decoded{std::string(b), "UTF-8"};
  } else if (auto t = iconv_to_utf8(b, "GB18030")) {
    out = Decoded{std::move(*t), "GB18030"};
  }
  // Checked after decoding, because raw UTF-16 holds a zero byte for each ASCII letter.
  if (out && !plausible_text(out->text)) return std::nullopt;
  return out;
}

bool looks_like_markdown(std::string_view text) {
  static const std::regex heading(R"((^|\n)#{1,6} +\S)");
  // Needs a pipe between two dashed cells, so "|---|---|" counts and a plain "---" does not.
  static const std::regex rule(R"((^|\n)\s*\|?\s*:?-{3,}:?\s*(\|\s*:?-{3,}:?\s*)+\|?\s*(\n|$))");
  static const std::regex strong(R"(\*\*[^*\s][^*\n]*\*\*)");
  // Markup that begins after the first 64 KiB does not count.
  std::string s(text.substr(0, 64 * 1024));
  return std::regex_search(s, heading) || std::regex_search(s, rule) || std::regex_search(s, strong);
}

namespace {

// Each pass works on what the one before it left, so the order matters: with links first,
// "![a](b)" would end as "!a", and with single stars first, "**a**" would end as "*a*".
std::string reduce_inline(std::string line) {
  static const std::regex image(R"(!\[([^\]]*)\]\([^)]*\))");
  static const std::regex link(R"(\[([^\]]+)\]\([^)]*\))");
  static const std::regex code(R"(`([^`]+)`)");
  static const std::regex strong_star(R"(\*\*([^*\s](?:[^*]*[^*\s])?)\*\*)");
  static const std::regex em_star(R"(\*([^*\s](?:[^*]*[^*\s])?)\*)");
  // Underscores only around a word: "____" and "__ ( go ) __" are blanks of the paper.
  static const std::regex strong_us(R"((^|[^\w_])__([^_\s](?:[^_]*[^_\s])?)__(?![\w_]))");
  static const std::regex em_us(R"((^|[^\w_])_([^_\s](?:[^_]*[^_\s])?)_(?![\w_]))");
  static const std::regex strike(R"(~~([^~]+)~~)");
  static const std::regex tag(R"(</?(u|b|i|em|strong|span|font|sup|sub|mark)\b[^>]*>)", std::regex::icase);
  static const std::regex br(R"(<br\s*/?>)", std::regex::icase);
  static const std::regex escaped(R"(\\([\\`*_{}\[\]()#+\-.!|>~]))");
  // Escaped characters are set aside first, so that "\*" never pairs up as emphasis.
  std::string kept;
  for (std::sregex_iterator it(line.begin(), line.end(), escaped), end; it != end; ++it) kept += (*it)[1].str();
  line = std::regex_replace(line, escaped, "\x01");
  line = std::regex_replace(line, image, "$1");
  line = std::regex_replace(line, link, "$1");
  line = std::regex_replace(line, code, "$1");
  line = std::regex_replace(line, strong_star, "$1");
  line = std::regex_replace(line, em_star, "$1");
  // These patterns have no look-behind, so the character before the underscores is captured and
  // written back as $1. In "snake_case_name" that character is a letter, so nothing matches and
  // the name stays whole.
  line = std::regex_replace(line, strong_us, "$1$2");
  line = std::regex_replace(line, em_us, "$1$2");
  line = std::regex_replace(line, strike, "$1");
  line = std::regex_replace(line, br, "\n");
  line = std::regex_replace(line, tag, "");
  std::string out;
  std::size_t k = 0;
  // "\*a\*" is by now "a" between two \x01 bytes, which the star patterns passed over; this loop
  // puts the two stars back.
  for (char c : line) {
    if (c == '\x01' && k < kept.size()) out += kept[k++];
    else out += c;
  }
  return out;
}

std::string trim(std::string_view s) {
  std::size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
  return std::string(s.substr(a, b - a));
}

/// Cells of a table row "| a | b |" (escaped pipes stay in their cell).
std::vector<std::string> table_cells(std::string_view row) {
  std::string t = trim(row);
  if (!t.empty() && t.front() == '|') t.erase(0, 1);
  // An escaped pipe at the very end belongs to the last cell and is not the row's border.
  if (!t.empty() && t.back() == '|' && (t.size() < 2 || t[t.size() - 2] != '\\')) t.pop_back();
  std::vector<std::string> cells;
  std::string cur;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '\\' && i + 1 < t.size() && t[i + 1] == '|') {
      cur += '|';
      ++i;
    } else if (t[i] == '|') {
      cells.push_back(trim(cur));
      cur.clear();
    } else {
      cur += t[i];
    }
  }
  // The last cell has no pipe after it. An empty row therefore gives one empty cell, not none.
  cells.push_back(trim(cur));
  return cells;
}

}  // namespace

std::string reduce_markdown(std::string_view text) {
  static const std::regex heading(R"(^\s{0,3}#{1,6}\s+(.*?)\s*#*\s*$)");
  static const std::regex setext(R"(^\s{0,3}(=+|-+)\s*$)");
  static const std::regex hr(R"(^\s{0,3}([-*_])\s*(\1\s*){2,}$)");
  static const std::regex table_rule(R"(^\s*\|?\s*:?-{3,}:?\s*(\|\s*:?-{3,}:?\s*)*\|?\s*$)");
  static const std::regex quote(R"(^\s{0,3}>\s?)");
  static const std::regex bullet(R"(^(\s*)[*+]\s+)");
  static const std::regex fence(R"(^\s{0,3}(```|~~~))");
  std::string out;
  std::string prev;  // the previous line as written, for setext headings
  std::size_t pos = 0;
  bool first = true;
  bool in_table = false;
  // With `<=`, text that ends in a line feed yields one last empty line, so "a\n" comes out as
  // "a\n" and not as "a".
  while (pos <= text.size()) {
    auto nl = text.find('\n', pos);
    std::string line(text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos));
    pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();

    std::smatch m;
    // When no line feed follows, npos - pos is still more than what is left, and substr cuts it at
    // the end of the text.
    std::string next(pos <= text.size() ? text.substr(pos, text.find('\n', pos) - pos) : std::string_view());
    bool has_pipe = line.find('|') != std::string::npos;
    std::string trimmed = trim(line);
    bool is_rule = has_pipe && line.find("---") != std::string::npos && std::regex_match(line, table_rule);
    // Outer pipes are optional, so a row such as "a | b" is known by its neighbours: a rule right
    // below it, or the table it continues. The first line without a pipe ends the table. front()
    // is valid because has_pipe means that trimmed is not empty.
    bool is_table_row = has_pipe && (trimmed.front() == '|' || in_table || std::regex_match(next, table_rule));
    in_table = is_rule || is_table_row;
    if (is_rule) continue;
    if (std::regex_match(line, fence)) continue;
    // "Title\n=====" underlines the line above; a bare "---" under an empty line is a rule.
    if (std::regex_match(line, setext) && !trim(prev).empty() && trim(line).find_first_not_of("=-") == std::string::npos &&
        !std::regex_match(prev, table_rule)) {
      prev = line;
      continue;
    }
    // The back-reference wants the same sign at least three times: "* * *" is dropped, "-*-"
    // stays.
    if (std::regex_match(line, hr)) {
      prev = line;
      continue;
    }
    prev = line;
    // One quote level comes off before the heading test, so "> # T" gives "T". `prev` keeps the
    // line with its marks.
    line = std::regex_replace(line, quote, "");
    if (std::regex_match(line, m, heading)) {
      line = m[1].str();
    } else if (is_table_row) {
      std::string joined;
      for (const auto& cell : table_cells(line)) {
        // Empty cells leave no gap: "| a | | b |" becomes "a  b".
        if (cell.empty()) continue;
        if (!joined.empty()) joined += "  ";
        joined += cell;
      }
      line = joined;
    } else {
      line = std::regex_replace(line, bullet, "$1- ");
    }
    // A flag instead of out.empty(), because a leading empty line leaves `out` empty as well and
    // the line feed after it must still be written.
    if (!first) out += '\n';
    first = false;
    out += reduce_inline(line);
  }
  return out;
}

std::string tidy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::string line;
  int blank_run = 0;
  bool any = false;
  auto flush = [&] {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\f')) line.pop_back();
    // A line of only no-break or ideographic spaces is empty too.
    std::string probe = line;
    // The wide spaces are taken out of a copy, so a line that also has other text keeps its own.
    for (std::string_view sp : {"\xC2\xA0", "\xE3\x80\x80"}) {
      for (auto p = probe.find(sp); p != std::string::npos; p = probe.find(sp)) probe.erase(p, sp.size());
    }
    if (probe.find_first_not_of(" \t\f") == std::string::npos) {
      // Empty lines are only counted here and written once text follows, which drops them at both
      // ends. "a\n\n\nb" counts 2 and comes out as "a\n\nb".
      if (any) ++blank_run;
    } else {
      if (blank_run > 0) out += "\n";
      if (any) out += '\n';
      out += line;
      any = true;
      blank_run = 0;
    }
    line.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r') {
      flush();
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      flush();
    } else if (c != '\0') {
      line += c;
    }
  }
  // The last line may have no line end, and would be lost without this.
  flush();
  return out;
}

}  // namespace velmora::convert
