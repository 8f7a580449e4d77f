// Reading order of one PDF page from its words' boxes: columns split at the gutter, lines
// rebuilt, and lines of one paragraph joined (hyphenation at line ends undone).
#pragma once

#include <string>
#include <vector>

namespace velmora::convert {

struct PdfWord {
  double x0, y0, x1, y1;  // points, y from the top of the page
  std::string text;
  bool space_after = false;
  double size = 0;  // the font size, when the file tells it
};

struct PdfLine {
  double x0, y0, x1, y1;
  std::string text;
};

/// Lines of the page in reading order, each paragraph's lines joined into one. `overlapping` is
/// set when the page's words stand over each other on many lines, as columns that overlap do:
/// they are read line by line, and their order cannot be trusted.
std::vector<PdfLine> page_lines(std::vector<PdfWord> words, double page_width, double page_height,
                                bool* overlapping = nullptr);

/// Drops running heads and feet (a line that recurs at the same height on at least half the
/// pages; digits aside near the top and bottom) and page numbers. `pages[i]` are page i's lines; `heights[i]` its
/// height.
void drop_running_lines(std::vector<std::vector<PdfLine>>& pages, const std::vector<double>& heights);

}  // namespace velmora::convert
