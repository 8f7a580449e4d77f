// Character-level helpers of the splitter. Lines are kept in one normalised form that serves
// both for recognising structure and as the text shown to the teacher.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "textfmt.h"

namespace velmora::split {

std::size_t han_count(std::string_view s);
std::size_t ascii_letter_count(std::string_view s);
/// Mostly Chinese: at least two Han characters and a good share of the letters.
bool chinese_line(std::string_view s);

/// Full-width forms to ASCII, odd spaces to one space, runs of spaces collapsed, control
/// characters and replacement characters dropped, trimmed. `indented` tells whether the
/// line started with an indent (two spaces, a tab or an ideographic space).
std::string normalize_line(std::string_view raw, bool* indented);

bool starts_with(std::string_view s, std::string_view p);
bool contains(std::string_view s, std::string_view p);
bool contains_any(std::string_view s, std::initializer_list<std::string_view> ps);

/// UTF-16 length of the first `bytes` bytes of `s`.
std::size_t utf16_offset(std::string_view s, std::size_t bytes);

/// "第 21–25 题" style ranges from sorted numbers: "21–25、27".
std::string number_ranges(std::vector<int> numbers);

}  // namespace velmora::split
