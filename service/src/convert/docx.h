// Word documents (docx): the main text in reading order, with Word's automatic numbering written out.
#pragma once

#include <string>
#include <string_view>

#include "convert/convert.h"
#include "convert/deadline.h"

namespace velmora::convert {

struct DocxText {
  std::string text;
  bool numbering = false;  // some question numbers or option letters came from list numbering
};

/// Throws ConvertError for archives that are no docx, lack their main part, or unpack too large.
DocxText docx_to_text(std::string_view bytes, const Limits& limits, const Deadline& deadline);

/// The expected peak memory of docx_to_text, from the sizes the archive declares for the parts it reads.
std::uint64_t docx_memory(std::string_view bytes, const Limits& limits);

}  // namespace velmora::convert
