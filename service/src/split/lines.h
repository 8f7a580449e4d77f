// The paper as lines: normalised, with what PDF and Word copies add (page headers and footers,
// page numbers, watermarks, "绝密★启用前") taken out.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmora::split {

struct Line {
  std::string text;           // normalised, never empty
  bool indented = false;      // printed with a leading indent
  bool blank_before = false;  // an empty line came before it
};

std::vector<Line> clean_lines(std::string_view text);

/// Whether a line is page furniture rather than part of the paper.
bool noise_line(std::string_view s);

}  // namespace velmora::split
