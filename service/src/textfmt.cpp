/*
 * Text helpers for UTF-8, input checks, local time and shortening; none of them keeps state
 * between calls. Strict decoding rests on decode_utf8_at: valid_utf8 stops at the first sequence
 * it refuses, while decode_utf8 puts a replacement character there and goes on. The counting and
 * cutting functions look only at lead and continuation bytes, so their results are meaningful for
 * text that is already valid UTF-8. Lengths come in three units, bytes, code points and UTF-16
 * units, and must not be mixed.
 */
#include "textfmt.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <vector>

namespace velmora {

// Answers how many bytes the sequence at `i` takes, or 0 when it is malformed or cut short; `*cp`
// is written only on success. `i` must be below `s.size()`, since the first byte is read
// unchecked.
std::size_t decode_utf8_at(std::string_view s, std::size_t i, char32_t* cp) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  char32_t v;
  std::size_t n;
  if (c < 0x80) {
    v = c;
    n = 1;
  } else if ((c & 0xE0) == 0xC0) {
    v = c & 0x1F;
    n = 2;
  } else if ((c & 0xF0) == 0xE0) {
    v = c & 0x0F;
    n = 3;
  } else if ((c & 0xF8) == 0xF0) {
    v = c & 0x07;
    n = 4;
  } else
    return 0;
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return 0;
    v = (v << 6) | (cc & 0x3F);
  }
  // Indexed by sequence length: the smallest value that needs that many bytes. Overlong forms fall
  // below it: C0 AF gives 0x2F, under the 0x80 of two bytes, and is refused. Surrogates and values
  // past 0x10FFFF are refused too.
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (v < kMin[n] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  *cp = v;
  return n;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    // U+4E2D takes this branch and becomes E4 B8 AD: the top 4 bits, then two groups of 6.
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::u32string decode_utf8(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    // Papers are mostly English: ASCII needs no decoding.
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      out.push_back(static_cast<unsigned char>(s[i++]));
      continue;
    }
    char32_t cp;
    std::size_t n = decode_utf8_at(s, i, &cp);
    if (n == 0) {
      // One replacement per refused byte, moving a single byte on, so that a good character right
      // after a broken one is still found.
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    out.push_back(cp);
    i += n;
  }
  return out;
}

std::string encode_utf8(std::u32string_view cps) {
  std::string out;
  out.reserve(cps.size());
  for (char32_t c : cps) append_utf8(out, c);
  return out;
}

// Finds the depth without parsing, arrays and objects counted together: with limit 2, `[{[`
// answers true at the third bracket. False does not mean that the text is valid JSON.
bool json_nests_deeper(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      // Skips the escaped character, so that `\"` does not end the string and brackets after it
      // are not counted.
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp;
    std::size_t n = decode_utf8_at(s, i, &cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

bool is_han(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0x20000 && c <= 0x2FA1F);
}

std::size_t utf16_length(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) {
    // Continuation bytes add nothing; a lead byte from F0 up stands for a surrogate pair. "a中😀"
    // counts 1 + 1 + 2 = 4.
    if ((c & 0xC0) != 0x80) n += (c >= 0xF0) ? 2 : 1;
  }
  return n;
}

std::size_t codepoint_count(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

bool valid_email(std::string_view s) {
  if (s.size() > 254) return false;
  auto at = s.find('@');
  if (at == std::string_view::npos || at == 0 || s.find('@', at + 1) != std::string_view::npos) return false;
  for (char c : s) {
    if (std::isspace(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) < 0x20) return false;
  }
  std::string_view domain = s.substr(at + 1);
  // The domain needs a dot with at least one character on each side.
  for (std::size_t i = 1; i + 1 < domain.size(); ++i) {
    if (domain[i] == '.') return true;
  }
  return false;
}

std::string normalize_email(std::string_view s) { return ascii_lower(s); }

bool valid_username(std::string_view s) {
  if (!valid_utf8(s)) return false;
  std::u32string cps = decode_utf8(s);
  if (cps.size() < 2 || cps.size() > 20) return false;
  for (char32_t c : cps) {
    // The range test comes first because isalnum is defined only for unsigned char values and EOF.
    bool ok = (c < 0x80 && (std::isalnum(static_cast<int>(c)) || c == '_' || c == '-')) || is_han(c);
    if (!ok) return false;
  }
  return true;
}

static std::tm local_tm(std::int64_t ms) {
  std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  // Uses the process's time zone and fills the caller's struct, so threads share no static result.
  localtime_r(&t, &tm);
  return tm;
}

std::string format_local_time(std::int64_t ms) {
  std::tm tm = local_tm(ms);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

std::string format_local_day(std::int64_t ms) {
  std::tm tm = local_tm(ms);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

std::int64_t local_midnight_ms(std::int64_t ms) {
  std::tm tm = local_tm(ms);
  tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
  // Lets mktime work out whether daylight saving holds at midnight; on a changeover day the flag
  // taken from `ms` may differ.
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&tm)) * 1000;
}

std::string percent_encode(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

namespace {
// Control characters as UTF-8 bytes: C0 and DEL are single bytes, C1 is C2 80 … C2 9F.
std::size_t control_at(std::string_view s, std::size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x20 || c == 0x7F) return 1;
  // Both bytes are needed: C2 A0 is a no-break space, and a lone 80 … 9F may be the tail of
  // another character.
  if (c == 0xC2 && i + 1 < s.size()) {
    unsigned char d = static_cast<unsigned char>(s[i + 1]);
    if (d >= 0x80 && d <= 0x9F) return 2;
  }
  return 0;
}
}  // namespace

std::string single_line_text(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = control_at(s, i);
    if (n == 0) {
      out += s[i++];
      continue;
    }
    // Only these leave a space, one each, so "a\r\nb" gets two; other controls vanish without a
    // gap.
    if (s[i] == '\t' || s[i] == '\r' || s[i] == '\n') out += ' ';
    i += n;
  }
  return out;
}

std::string blank_controls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = control_at(s, i);
    if (n == 0 || s[i] == '\t' || s[i] == '\r' || s[i] == '\n') {
      out += s[i++];
      continue;
    }
    // A two-byte C1 control also becomes one space, so the result may be shorter in bytes.
    out += ' ';
    i += n;
  }
  return out;
}

std::string cut_utf16(std::string_view s, std::size_t units) {
  std::size_t n = 0, i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    std::size_t w = c >= 0xF0 ? 2 : 1;
    // Stops before a character that would not fit whole: "a😀b" cut to 2 units gives "a", as the
    // emoji would make 3.
    if (n + w > units) break;
    n += w;
    i = std::min(s.size(), i + len);
  }
  return std::string(s.substr(0, i));
}

std::optional<std::int64_t> parse_id(std::string_view s) {
  // Fifteen digits stay far below the int64 limit, so the sum below cannot overflow.
  if (s.empty() || s.size() > 15) return std::nullopt;
  std::int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  if (v <= 0) return std::nullopt;
  return v;
}

// The result points into the caller's text and must not outlive it.
std::string_view trim_ascii(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // Bytes of multi-byte characters lie outside A–Z and pass unchanged.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string utf8_prefix(std::string_view s, std::size_t max_chars) {
  std::size_t chars = 0;
  std::size_t i = 0;
  while (i < s.size() && chars < max_chars) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    ++chars;
  }
  return std::string(s.substr(0, i));
}

std::string clip(std::string_view s, std::size_t max_chars) {
  std::string head = utf8_prefix(s, max_chars);
  // The ellipsis comes on top of `max_chars`: "abcd" clipped to 3 gives "abc…", while "abc" stays
  // as it is.
  return head.size() == s.size() ? head : head + "…";
}

}  // namespace velmora
