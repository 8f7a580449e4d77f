// The paper's layout: which lines are headings, key, explanation or body, the sections the
// headings open, and what each heading says a section holds.
#pragma once

#include <string>
#include <vector>

#include "split/lines.h"

namespace velmora::split {

enum class Role { Body, Head, KeyBlock, KeyLine, AnswerMark, Explain };

enum class Content {
  Unknown,  // the heading says nothing; the text decides
  Reading,
  SevenFive,
  Cloze,
  Grammar,
  ReadingPart,  // a reading part: reading, or seven-choose-five as its second section
  LanguageUse,  // 语言运用 / 英语知识运用: cloze, grammar or single choice
  Listening,
  SingleChoice,
  Correction,
  Writing,
  Notice,  // 注意事项 and the paper's title
};

struct Section {
  std::vector<std::string> heading;  // the heading lines
  Content content = Content::Unknown;
  bool named = false;              // the heading names the kind outright ("完形填空")
  std::string skip_name;           // what a skipped section is called in notes
  std::vector<std::size_t> lines;  // indexes of the section's other lines
};

struct Layout {
  std::vector<Role> roles;
  std::vector<Section> sections;
  std::vector<std::size_t> key_block;  // lines after the key heading
};

Layout read_layout(const std::vector<Line>& lines);

/// What a heading's text says, and whether it names the kind outright.
Content classify_heading(const std::string& text, bool* named, std::string* skip_name);

}  // namespace velmora::split
