#include "convert/text.h"

#include <iconv.h>

#include <cerrno>
#include <vector>

#include "convert/scan.h"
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

namespace {

using scan::npos;
using scan::skip;
using scan::space;

/// An ATX heading at `i`: one to six "#", spaces, then something written.
bool heading_at(std::string_view s, std::size_t i) {
  std::size_t h = skip(s, i, '#');
  if (h == i || h - i > 6) return false;
  std::size_t t = skip(s, h, ' ');
  return t > h && t < s.size() && !space(s[t]);
}

/// A table rule's cell at `i` (":---", "---:", three dashes or more); the position after it, or npos.
std::size_t rule_cell(std::string_view s, std::size_t i) {
  if (i < s.size() && s[i] == ':') ++i;
  std::size_t d = skip(s, i, '-');
  if (d - i < 3) return npos;
  return d < s.size() && s[d] == ':' ? d + 1 : d;
}

/// A table rule ("|---|:---:|") at `i`: cells between pipes, the outer pipes optional, whitespace
/// between any two parts. `whole`: the rule fills the rest of `s`. Otherwise it has two cells or
/// more and a line break or the end of `s` follows; whitespace, line breaks too, may part its cells.
bool rule_at(std::string_view s, std::size_t i, bool whole) {
  auto has_break = [&](std::size_t from, std::size_t to) { return s.substr(from, to - from).find('\n') != npos; };
  i = skip(s, i, space);
  if (i < s.size() && s[i] == '|') i = skip(s, i + 1, space);
  i = rule_cell(s, i);
  for (bool more = false; i != npos; more = true) {
    // After a cell: the end, a pipe and the end, or a pipe and the next cell.
    std::size_t pipe = skip(s, i, space);
    if (whole ? pipe == s.size() : more && (pipe == s.size() || has_break(i, pipe))) return true;
    if (pipe == s.size() || s[pipe] != '|') return false;
    std::size_t next = skip(s, pipe + 1, space);
    if (whole ? next == s.size() : more && (next == s.size() || has_break(pipe, next))) return true;
    i = rule_cell(s, next);
  }
  return false;
}

/// "**" and a closing "**" on the same line around something that starts with no space.
bool has_strong(std::string_view s) {
  for (std::size_t i = 0; i + 2 < s.size();) {
    if (s[i] != '*' || s[i + 1] != '*' || s[i + 2] == '*' || space(s[i + 2])) {
      ++i;
      continue;
    }
    std::size_t j = s.find_first_of("*\n", i + 3);
    if (j == npos) return false;
    if (s[j] == '*' && j + 1 < s.size() && s[j + 1] == '*') return true;
    i = j;  // no "**" opens before it
  }
  return false;
}

}  // namespace

bool looks_like_markdown(std::string_view text) {
  std::string_view s = text.substr(0, std::size_t{64} * 1024);
  if (has_strong(s)) return true;
  for (std::size_t line = 0;;) {
    if (heading_at(s, line)) return true;
    std::size_t nl = s.find('\n', line);
    if (nl == npos) break;
    line = nl + 1;
  }
  for (std::size_t line = 0; line < s.size();) {
    if (rule_at(s, line, false)) return true;
    // A rule may open after blank lines: the lines within this one's leading whitespace are done.
    std::size_t nl = s.find('\n', skip(s, line, space));
    if (nl == npos) break;
    line = nl + 1;
  }
  return false;
}

namespace {

/// Escaped characters become \x01, their characters kept in order in `kept`.
std::string set_aside_escapes(std::string_view s, std::string& kept) {
  static constexpr std::string_view kEscapable = "\\`*_{}[]()#+-.!|>~";
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] == '\\' && i + 1 < s.size() && kEscapable.find(s[i + 1]) != npos) {
      kept += s[i + 1];
      out += '\x01';
      i += 2;
    } else {
      i = scan::copy_to_next(s, i, '\\', out);
    }
  }
  return out;
}

/// "[text](target)" to its text; with `image`, "![text](target)", whose text may be empty.
std::string drop_links(std::string_view s, bool image) {
  std::string out;
  out.reserve(s.size());
  scan::NextOf close(s, ']'), paren(s, ')');
  for (std::size_t i = 0; i < s.size();) {
    std::size_t open = image ? i + 1 : i;
    if ((!image || s[i] == '!') && open < s.size() && s[open] == '[') {
      std::size_t c = close.from(open + 1);
      if (c != npos && (image || c > open + 1) && c + 1 < s.size() && s[c + 1] == '(') {
        std::size_t e = paren.from(c + 2);
        if (e != npos) {
          out.append(s.substr(open + 1, c - open - 1));
          i = e + 1;
          continue;
        }
      }
    }
    i = scan::copy_to_next(s, i, image ? '!' : '[', out);
  }
  return out;
}

/// `mark` once or twice (`width`) around text with no `mark` in it: "`code`", "~~gone~~". With
/// `tight`, the text neither starts nor ends with a space: "**a b**" goes, "2 * 3 * 4" stays.
std::string drop_pairs(std::string_view s, char mark, std::size_t width, bool tight) {
  std::string out;
  out.reserve(s.size());
  scan::NextOf next(s, mark);
  for (std::size_t i = 0; i < s.size();) {
    std::size_t from = i + width;
    if (s[i] == mark && (width == 1 || (i + 1 < s.size() && s[i + 1] == mark)) && from < s.size() && s[from] != mark &&
        !(tight && space(s[from]))) {
      std::size_t j = next.from(from);
      bool closed = j != npos && !(tight && space(s[j - 1])) && (width == 1 || (j + 1 < s.size() && s[j + 1] == mark));
      if (closed) {
        out.append(s.substr(from, j - from));
        i = j + width;
        continue;
      }
    }
    i = scan::copy_to_next(s, i, mark, out);
  }
  return out;
}

/// "__a b__" (`width` 2) and "_a b_" only around words: no letter, digit or "_" touches the marks
/// outside, so "____" and "x_y_z" stay.
std::string drop_underscores(std::string_view s, std::size_t width) {
  std::string out;
  out.reserve(s.size());
  scan::NextOf next(s, '_');
  std::string_view text;
  // The end of the pair whose first mark is at `m`, or npos; `text` is what it holds.
  auto pair_at = [&](std::size_t m) {
    std::size_t from = m + width;
    if (from >= s.size() || s[m] != '_' || (width == 2 && s[m + 1] != '_') || s[from] == '_' || space(s[from])) {
      return npos;
    }
    std::size_t j = next.from(from);
    if (j == npos || space(s[j - 1]) || (width == 2 && (j + 1 == s.size() || s[j + 1] != '_'))) return npos;
    std::size_t end = j + width;
    if (end < s.size() && scan::word(s[end])) return npos;
    text = s.substr(from, j - from);
    return end;
  };
  for (std::size_t i = 0; i < s.size();) {
    std::size_t end = i == 0 ? pair_at(0) : npos;
    if (end != npos) {
      out += text;
      i = end;
    } else if (!scan::word(s[i]) && (end = pair_at(i + 1)) != npos) {
      out += s[i];
      out += text;
      i = end;
    } else {
      // The next place a pair may follow: just before an "_".
      std::size_t mark = s.find('_', i + 2);
      std::size_t stop = mark == npos ? s.size() : mark - 1;
      out.append(s.substr(i, stop - i));
      i = stop;
    }
  }
  return out;
}

/// "<br>", "<br/>" and "<BR />" to line breaks.
std::string breaks_to_lines(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] == '<' && scan::at_nocase(s, i + 1, "br")) {
      std::size_t j = skip(s, i + 3, space);
      if (j < s.size() && s[j] == '/') ++j;
      if (j < s.size() && s[j] == '>') {
        out += '\n';
        i = j + 1;
        continue;
      }
    }
    i = scan::copy_to_next(s, i, '<', out);
  }
  return out;
}

/// Inline HTML tags of emphasis and the like, opening and closing, without their attributes.
std::string drop_tags(std::string_view s) {
  static constexpr std::string_view kNames[] = {"u", "b", "i", "em", "strong", "span", "font", "sup", "sub", "mark"};
  std::string out;
  out.reserve(s.size());
  scan::NextOf close(s, '>');
  for (std::size_t i = 0; i < s.size();) {
    std::size_t gt = npos;
    if (s[i] == '<') {
      std::size_t k = i + 1 < s.size() && s[i + 1] == '/' ? i + 2 : i + 1;
      for (std::string_view name : kNames) {
        if (!scan::at_nocase(s, k, name)) continue;
        std::size_t end = k + name.size();
        if (end == s.size() || !scan::word(s[end])) gt = close.from(end);
        break;  // no name is the start of another: at most one fits
      }
    }
    i = gt != npos ? gt + 1 : scan::copy_to_next(s, i, '<', out);
  }
  return out;
}

std::string reduce_inline(std::string_view raw) {
  // Escaped characters are set aside first, so that "\*" never pairs up as emphasis.
  std::string kept;
  std::string line = set_aside_escapes(raw, kept);
  line = drop_links(line, true);
  line = drop_links(line, false);
  line = drop_pairs(line, '`', 1, false);
  line = drop_pairs(line, '*', 2, true);
  line = drop_pairs(line, '*', 1, true);
  line = drop_underscores(line, 2);
  line = drop_underscores(line, 1);
  line = drop_pairs(line, '~', 2, false);
  line = breaks_to_lines(line);
  line = drop_tags(line);
  std::string out;
  out.reserve(line.size());
  std::size_t k = 0;
  for (char c : line) {
    if (c == '\x01' && k < kept.size())
      out += kept[k++];
    else
      out += c;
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

namespace {

/// A fence line: "```" or "~~~" alone, indented by three spaces at most.
bool fence_line(std::string_view l) {
  std::size_t w = skip(l, 0, space);
  return w <= 3 && (l.substr(w) == "```" || l.substr(w) == "~~~");
}

/// A setext underline: "===" or "---" alone, indented by three spaces at most.
bool setext_line(std::string_view l) {
  std::size_t w = skip(l, 0, space);
  if (w > 3 || w == l.size() || (l[w] != '=' && l[w] != '-')) return false;
  return skip(l, skip(l, w, l[w]), space) == l.size();
}

/// A thematic break: three or more of one of "-", "*" or "_", spaces between allowed.
bool break_line(std::string_view l) {
  std::size_t w = skip(l, 0, space);
  if (w > 3 || w == l.size() || (l[w] != '-' && l[w] != '*' && l[w] != '_')) return false;
  std::size_t marks = 0;
  for (std::size_t i = w; i < l.size(); ++i) {
    if (l[i] == l[w])
      ++marks;
    else if (!space(l[i]))
      return false;
  }
  return marks >= 3;
}

/// The text of an ATX heading line ("## Title ##"), or nothing for any other line.
std::optional<std::string_view> heading_text(std::string_view l) {
  std::size_t w = skip(l, 0, space);
  if (w > 3) return std::nullopt;
  std::size_t h = skip(l, w, '#');
  std::size_t a = skip(l, h, space);
  if (h == w || h - w > 6 || a == h) return std::nullopt;
  // Trailing spaces, closing "#"s and the spaces before them are no part of the title.
  std::size_t b = l.size();
  while (b > a && space(l[b - 1])) --b;
  while (b > a && l[b - 1] == '#') --b;
  while (b > a && space(l[b - 1])) --b;
  std::string_view text = l.substr(a, b - a);
  if (text.find('\r') != npos) return std::nullopt;  // a stray carriage return ends the line
  return text;
}

/// Without a quote marker "> " (indented by three spaces at most).
std::string_view unquoted(std::string_view l) {
  std::size_t w = skip(l, 0, space);
  if (w > 3 || w == l.size() || l[w] != '>') return l;
  return l.substr(w + 1 < l.size() && space(l[w + 1]) ? w + 2 : w + 1);
}

/// "* item" and "+ item" as "- item", the indent kept.
std::string bullet_as_dash(std::string_view l) {
  std::size_t w = skip(l, 0, space);
  if (w == l.size() || (l[w] != '*' && l[w] != '+')) return std::string(l);
  std::size_t text = skip(l, w + 1, space);
  if (text == w + 1) return std::string(l);
  return std::string(l.substr(0, w)) + "- " + std::string(l.substr(text));
}

}  // namespace

std::string reduce_markdown(std::string_view text) {
  std::string out;
  std::string prev;  // the previous line as written, for setext headings
  std::size_t pos = 0;
  bool first = true;
  bool in_table = false;
  while (pos <= text.size()) {
    auto nl = text.find('\n', pos);
    std::string line(text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos));
    pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();

    std::string_view next = pos <= text.size() ? text.substr(pos, text.find('\n', pos) - pos) : std::string_view();
    bool has_pipe = line.find('|') != std::string::npos;
    std::string trimmed = trim(line);
    bool is_rule = has_pipe && line.find("---") != std::string::npos && rule_at(line, 0, true);
    bool is_table_row = has_pipe && (trimmed.front() == '|' || in_table || rule_at(next, 0, true));
    in_table = is_rule || is_table_row;
    if (is_rule) continue;
    if (fence_line(line)) continue;
    // "Title\n=====" underlines the line above; a bare "---" under an empty line is a rule.
    if (setext_line(line) && !trim(prev).empty() && trim(line).find_first_not_of("=-") == std::string::npos &&
        !rule_at(prev, 0, true)) {
      prev = line;
      continue;
    }
    if (break_line(line)) {
      prev = line;
      continue;
    }
    prev = line;
    line = std::string(unquoted(line));
    if (auto heading = heading_text(line)) {
      line = std::string(*heading);
    } else if (is_table_row) {
      std::string joined;
      for (const auto& cell : table_cells(line)) {
        if (cell.empty()) continue;
        if (!joined.empty()) joined += "  ";
        joined += cell;
      }
      line = joined;
    } else {
      line = bullet_as_dash(line);
    }
    if (!first) out += '\n';
    first = false;
    out += reduce_inline(line);
  }
  return out;
}

namespace {

/// `s` with every `piece` taken out, again where taking one out joins another, in one pass.
std::string without(std::string_view s, std::string_view piece) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    out += c;
    if (std::string_view(out).ends_with(piece)) out.resize(out.size() - piece.size());
  }
  return out;
}

}  // namespace

std::string tidy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::string line;
  int blank_run = 0;
  bool any = false;
  auto flush = [&] {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\f')) line.pop_back();
    // A line of only no-break or ideographic spaces is empty too.
    bool blank = line.find_first_not_of(" \t\f\xC2\xA0\xE3\x80") == std::string::npos &&
                 without(without(line, "\xC2\xA0"), "\xE3\x80\x80").find_first_not_of(" \t\f") == std::string::npos;
    if (blank) {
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
  flush();
  return out;
}

}  // namespace velmora::convert
