// Readers of the four kinds of section. Each takes the section's body lines and answers its
// passages and questions; what it was unsure of goes to `notes`.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "split/split.h"

namespace velmora::split {

struct Line;

struct ParsedQuestion {
  Question q;                 // passage_id unset; `passage` says which passage
  int passage = -1;           // index into `passages`, -1 for none
  std::size_t body_line = 0;  // index of the body line it starts on
  std::string inline_answer;
};

struct ParsedPassage {
  char marker = 0;  // "B" of a reading passage headed "B"
  std::string content;
};

struct Parsed {
  Kind kind = Kind::Reading;
  std::vector<ParsedPassage> passages;
  std::vector<ParsedQuestion> questions;
  std::vector<std::string> notes;
  std::vector<std::string> held;  // the notes of loss among `notes` (see Draft::held)
  std::vector<int> left_out;      // numbers the section has and its questions do not
};

/// What the body looks like, for choosing its kind when the heading does not say.
struct Signals {
  int items_with_stem = 0;      // "21. What …? A. … B. …"
  int items_without_stem = 0;   // "41. A. went B. came …"
  int blanks = 0;               // numbered blanks in the text outside the items
  bool shared_options = false;  // an option list A… beyond D that belongs to no number
  int hints = 0;                // blanks followed by a word in brackets: "____ (discover)"
  int prose_lines = 0;          // lines of English text outside items and options
};

Signals read_signals(const std::vector<const Line*>& body);

/// The numbers of the body's items with options ("21. … A. … B. …").
std::vector<int> item_numbers(const std::vector<const Line*>& body);

/// Where a seven-choose-five passage starts after reading questions in one body (a reading part
/// printed without the heading of its second section); nullopt when the body is not like that.
std::optional<std::size_t> seven_five_after_reading(const std::vector<const Line*>& body);

/// Where a passage with blanks starts after a cloze's option groups (a grammar passage printed
/// without its own heading); nullopt when nothing with blanks follows the options.
std::optional<std::size_t> blanks_after_options(const std::vector<const Line*>& body);

Parsed parse_reading(const std::vector<const Line*>& body);
Parsed parse_cloze(const std::vector<const Line*>& body);
Parsed parse_seven_five(const std::vector<const Line*>& body);
Parsed parse_grammar(const std::vector<const Line*>& body);

}  // namespace velmora::split
