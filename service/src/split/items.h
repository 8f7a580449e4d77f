// Question numbers, option labels and numbered question items ("21. What …? A. … B. …").
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "split/split.h"

namespace velmora::split {

struct Line;

struct NumberMark {
  int number = 0;
  std::size_t end = 0;        // where the text after the number (and its delimiter) starts
  std::string inline_answer;  // "（B）21." — a teacher's copy with the answer in front
  bool bare = false;          // no delimiter: "32 What is …", "11What is …"
};

/// A question number at the start of `s`: "21." "21．" "21、" "(21)" "（21）" "21 ." and a number
/// glued to its options ("41.A." "41 A."). A number followed by blanks ("41. ____") is a blank,
/// not a question, and a decimal ("1.5") is neither. `bare_ok` also takes a number without a
/// delimiter before a capitalised word ("32 What", "11What"), which only the run of numbers
/// around it can confirm.
std::optional<NumberMark> leading_number(std::string_view s, bool bare_ok = false);

struct LabelMark {
  char label = 0;
  std::size_t begin = 0, end = 0;  // the label with its delimiter; `end` is past following spaces
};

/// The option label `want` at `pos` of `s` ("A." "A、" "A)" "A:" "[A]" "(A)" "A .x"), where `pos`
/// is the line start or follows a space. `loose`, for a label after the first of a list: also a
/// letter glued to a capitalised word ("CAngry.").
std::optional<LabelMark> label_at(std::string_view s, std::size_t pos, char want, bool loose = false);
/// The first option label `want` at or after `from`; `loose` also finds one glued to the full
/// stop of the option before it ("… kind.D. It …").
std::optional<LabelMark> find_label(std::string_view s, std::size_t from, char want, bool loose = false);

/// A letter on a line of its own naming a passage of a section: "A", "(B)", "Passage C", "Text D",
/// "C篇", "第三篇". Answers the letter.
std::optional<char> passage_marker(std::string_view s);

struct Item {
  int number = 0;
  std::string stem;
  std::vector<Option> options;
  std::string inline_answer;
  std::size_t first_line = 0;  // index in the lines given to the parser
};

/// Reads numbered items with options from `lines[from, to)`; stops at the first line that is
/// neither a number, an option nor a continuation. `last` is the last option label allowed.
/// Answers the items and the index of the first line not read.
struct ItemRun {
  std::vector<Item> items;
  std::size_t next = 0;
};
ItemRun read_items(const std::vector<const Line*>& lines, std::size_t from, std::size_t to, char last,
                   int expect_first = -1);

/// Items whose numbers the copy lost (Word's automatic numbering gone): a stem line, then its
/// options from a line starting "A." on. Their numbers are 0. Reads from `from` while each next
/// stem follows the options before it.
ItemRun read_unnumbered(const std::vector<const Line*>& lines, std::size_t from, std::size_t to, char last);

/// Whether line `i` is the stem of an item without a number: an English line, not a passage's
/// own, with options starting on the line after it.
bool unnumbered_stem(const std::vector<const Line*>& lines, std::size_t i, std::size_t to);

/// Whether the line starts an item that has options (on this line or within the next few).
bool starts_item(const std::vector<const Line*>& lines, std::size_t i, std::size_t to);

/// Option labels of a line that starts with a label, in sequence from `first`: the options read.
std::vector<Option> read_option_line(std::string_view s, char first, char last);

}  // namespace velmora::split
