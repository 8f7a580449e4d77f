// Plain text and Markdown: encodings to UTF-8, markup the splitter would trip on reduced to text,
// and the tidying every converter's output gets.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora::convert {

struct Decoded {
  std::string text;      // UTF-8 without BOM
  std::string encoding;  // "UTF-8", "UTF-16LE", "UTF-16BE" or "GB18030"
};

/// UTF-8 (BOM or not), UTF-16 with a BOM, else GB18030 (which covers GBK and GB2312); none for
/// bytes that are no text in any of them (binary, stray NULs or control bytes).
std::optional<Decoded> decode_text(std::string_view bytes);

/// Whether text reads as Markdown: ATX headings, table rules, or paired strong emphasis.
bool looks_like_markdown(std::string_view text);

/// Headings, emphasis, links, images, code fences, quotes, rules and tables reduced to their text.
/// Blanks made of underscores ("____") stay.
std::string reduce_markdown(std::string_view text);

/// "\r\n" and "\r" to "\n", no trailing blanks on lines, at most one empty line in a row, and no
/// empty lines at either end.
std::string tidy(std::string_view text);

}  // namespace velmora::convert
