#pragma once
// Well-formed UTF-8, for names and paths that come from the system or from a page.

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora {

/// Length of the well-formed sequence that starts at `s[i]` (1 for ASCII), or 0 when the bytes
/// there are none: a stray continuation byte, an overlong form, a surrogate, a code point above
/// U+10FFFF, or a sequence cut off by the end of `s`.
std::size_t utf8_sequence(std::string_view s, std::size_t i);

/// True when all of `s` is well-formed UTF-8.
bool is_utf8(std::string_view s);

/// `s` with every byte that starts no well-formed sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view s);

}  // namespace velmora
