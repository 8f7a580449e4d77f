// Small text helpers shared by the AI module.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora::ai {

/// `text` without ASCII white space at either end.
std::string_view trim_ascii(std::string_view text);

/// At most `max_chars` Unicode characters of UTF-8 `text`, never cutting a character.
std::string utf8_prefix(std::string_view text, std::size_t max_chars);

/// ASCII letters lowered; other bytes unchanged (enough to match English words).
std::string ascii_lower(std::string_view text);

}  // namespace velmora::ai
