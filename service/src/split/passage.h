// A passage's text: lines joined back into paragraphs, its numbered blanks, its paragraphs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::split {

struct Line;

/// The lines as printed paragraphs, one per line of the result. Lines broken in mid-sentence
/// (PDF copies) are joined; short lines such as a title or a list stay on their own.
std::string join_paragraphs(const std::vector<const Line*>& lines);

struct Blank {
  int number = 0;
  std::size_t begin = 0, end = 0;  // bytes of the content
  bool strong = true;              // drawn with underscores, not just "(41)"
  bool padded = false;             // a bare number set apart by spaces: "was  41  at"
};

/// Numbered blanks of `content` in every usual form ("__41__", "41. ____", "____41____", "(41)",
/// "41 ___", "was  41  at", a number alone in its paragraph), as the longest run of rising
/// numbers in reading order; the run may step over a missing number or two.
std::vector<Blank> find_blanks(std::string_view content);

/// Byte range of the paragraph(s) a reading stem points to ("paragraph 2", "the last
/// paragraph", "Paragraphs 2 and 3", "第二段"), if it points to one that exists.
std::optional<std::pair<std::size_t, std::size_t>> referenced_paragraphs(std::string_view stem,
                                                                         std::string_view content);

/// The sentence around bytes [begin, end) of `content`, widened to its neighbours when the
/// sentence is nothing but the blank. `blank_is_sentence`: the blank stands for a whole sentence
/// (seven-choose-five), so the text before and after it are sentences of their own.
std::string sentence_around(std::string_view content, std::size_t begin, std::size_t end, bool blank_is_sentence);

}  // namespace velmora::split
