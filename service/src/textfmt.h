// Text rules the service applies to what users send and to what it shows: UTF-8 and UTF-16
// lengths, the e-mail and username rules, time stamps and percent-encoding.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

/// Decodes the character at byte `i` of `s` into `cp`; answers its length in bytes, or 0 when the
/// bytes there are not well-formed UTF-8 (cut short, overlong, a surrogate, beyond U+10FFFF).
std::size_t decode_utf8_at(std::string_view s, std::size_t i, char32_t* cp);

/// Appends the UTF-8 form of `c`.
void append_utf8(std::string& out, char32_t c);

/// The code points of `s`; each byte that starts no well-formed character becomes U+FFFD.
std::u32string decode_utf8(std::string_view s);
/// The UTF-8 form of `cps`.
std::string encode_utf8(std::u32string_view cps);

/// Whether `s` is well-formed UTF-8 (no overlong forms, no surrogates).
bool valid_utf8(std::string_view s);

/// A Chinese character (the CJK ideograph blocks).
bool is_han(char32_t c);

/// Length of UTF-8 `s` in UTF-16 code units, the unit the interface counts in.
std::size_t utf16_length(std::string_view s);

/// Number of Unicode code points of UTF-8 `s`.
std::size_t codepoint_count(std::string_view s);

/// The interface's e-mail rule: non-space non-@ runs, one "@", a dot with text on each side.
bool valid_email(std::string_view s);

/// Lower-cased ASCII, so that one address is one account whatever its case.
std::string normalize_email(std::string_view s);

/// 2–20 characters, each a Chinese character, an ASCII letter or digit, "_" or "-".
bool valid_username(std::string_view s);

/// "YYYY-MM-DD HH:MM:SS" in the service's local time zone.
std::string format_local_time(std::int64_t ms);

/// "YYYY-MM-DD" in local time.
std::string format_local_day(std::int64_t ms);

/// Epoch milliseconds of local midnight on the day holding `ms`.
std::int64_t local_midnight_ms(std::int64_t ms);

/// Percent-encodes everything but unreserved characters (RFC 3986).
std::string percent_encode(std::string_view s);

/// `s` for a text that may reach a header or a file name: tab, CR and LF become spaces; every
/// other C0 control, DEL and the C1 controls are dropped.
std::string single_line_text(std::string_view s);

/// Long text keeping its layout: tab, LF and CR stay; every other control character becomes one
/// space, so UTF-16 offsets into the text still hold.
std::string blank_controls(std::string_view s);

/// The longest prefix of UTF-8 `s` of at most `units` UTF-16 code units; never splits a character.
std::string cut_utf16(std::string_view s, std::size_t units);

/// Whether the JSON text nests arrays and objects deeper than `limit`, counted on the raw text
/// outside strings. Parsing JSON is iterative, but copying, printing and comparing the parsed
/// value recurse once per level. (The parser's own callback would count too, but it rescans the
/// parent list after every element: 200,000 small objects cost seconds.)
bool json_nests_deeper(std::string_view text, int limit);

/// A decimal integer id of at most 15 digits, or nullopt.
std::optional<std::int64_t> parse_id(std::string_view s);

/// `s` without ASCII white space (space, tab, LF, CR, FF, VT) at either end.
std::string_view trim_ascii(std::string_view s);

/// ASCII letters lowered; every other byte as it is (enough to match English words and addresses).
std::string ascii_lower(std::string_view s);

/// At most `max_chars` Unicode characters of UTF-8 `s`, never cutting a character.
std::string utf8_prefix(std::string_view s, std::size_t max_chars);

/// The first `max_chars` characters of UTF-8 `s`, with "…" when that cut anything.
std::string clip(std::string_view s, std::size_t max_chars);

}  // namespace velmora
