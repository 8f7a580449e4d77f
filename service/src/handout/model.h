// A handout (讲评学案) of a review as a list of printable blocks. The Word and the PDF writer
// draw the same blocks, so what a copy shows and in which order is decided here alone.
#pragma once

#include <string>
#include <vector>

#include "store/store.h"

namespace velmora::handout {

enum class Copy { student, teacher };

struct Options {
  Copy copy = Copy::student;
  bool vocab = true;      // the review vocabulary as a table
  bool sentences = true;  // the long sentences
  bool stats = true;      // the class's results (teacher copy)
  bool notes = true;      // the teacher's own notes (teacher copy)
};

/// A stretch of text of one look.
struct Run {
  std::string text;
  bool bold = false;
};

enum class BlockKind {
  title,      // the review's title
  subtitle,   // which copy it is
  heading1,   // a section: a passage, the vocabulary, the key
  heading2,   // a group inside a section
  paragraph,  // body text; passage lines keep their spaces
  comment,    // teacher commentary under a question
  options,    // a question's options in `columns` columns
  table,      // `rows`, the first one the header
  ruled,      // `lines` ruled lines to write on
  fill_line,  // labels each followed by a line to write on (班级 / 姓名)
};

struct Block {
  BlockKind kind = BlockKind::paragraph;
  std::vector<Run> runs;                       // title, headings, paragraphs, comments
  std::vector<std::string> cells;              // options ("A. text"), fill_line labels
  int columns = 1;                             // options: 1, 2 or 4 to a row
  std::vector<std::vector<std::string>> rows;  // table
  std::vector<int> widths;                     // table: relative column widths
  int lines = 0;                               // ruled
  bool keep_with_next = false;                 // a head that should not end a page
};

struct Document {
  std::string title;
  Copy copy = Copy::student;
  std::vector<Block> blocks;
};

/// "学生版" or "教师版".
const char* copy_name(Copy copy);

/// The handout of `data`. A review without questions has nothing to print: callers refuse it
/// before building (see has_questions).
Document build(const ReviewData& data, const Options& options);

/// The longest title part of a file name, in UTF-8 bytes.
inline constexpr std::size_t kMaxNameTitleBytes = 200;

/// The part of a file name a title gives, for every download named after a review: characters no
/// file system takes (\\ / : * ? " < > | and controls) become "_", a title past kMaxNameTitleBytes
/// is cut at a whole character, and leading or trailing dots and spaces go; "讲评" when nothing is left.
std::string file_title(const std::string& title);

/// "{title}-学生版.{ext}", the title as file_title gives it.
std::string file_name(const std::string& title, Copy copy, const std::string& ext);

/// How wide `text` prints, in half-width cells: CJK and full-width characters count two.
int print_width(const std::string& text);

/// The columns a question's options take: four short ones in a row, two rows of two when
/// medium, one a line when long.
int option_columns(const std::vector<std::string>& cells);

}  // namespace velmora::handout
