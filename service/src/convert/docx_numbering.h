// Word's list numbering (numbering.xml and the paragraph styles that carry it), replayed in
// document order so that "21." and "A." come out as the paper shows them.
#pragma once

#include <array>
#include <map>
#include <string>

#include <pugixml.hpp>

namespace velmora::convert {

/// The local name of an element or attribute, without its namespace prefix.
std::string_view local_name(const char* name);
/// The first child element with that local name.
pugi::xml_node child(pugi::xml_node n, std::string_view local);
/// An attribute by local name ("val" finds "w:val").
std::string attr(pugi::xml_node n, std::string_view local);

class Numbering {
 public:
  /// Either document may be empty (no numbering part, no styles part).
  void load(const pugi::xml_document& numbering, const pugi::xml_document& styles);

  /// The label of the paragraph with properties `ppr` ("21. ", "A. "), advancing the counters;
  /// empty when the paragraph is no list item or its level shows nothing. `counted` is set when
  /// the label holds a number or letter (not a bullet).
  std::string next_label(pugi::xml_node ppr, bool* counted);

 private:
  struct Level {
    int start = 1;
    std::string format = "decimal";
    std::string text;
    std::string suffix = "tab";
    bool has_restart = false;
    int restart = 0;
  };
  struct Abstract {
    std::array<Level, 9> levels;
  };
  struct Num {
    std::string abstract_id;
    std::map<int, int> start_override;
  };
  struct StyleNum {
    std::string num_id;
    int ilvl = -1;
    std::string based_on;
  };

  std::map<std::string, Abstract> abstracts_;
  std::map<std::string, Num> nums_;
  std::map<std::string, StyleNum> styles_;
  std::map<std::string, std::array<int, 9>> counters_;  // by abstract numbering
  std::map<std::string, std::string> last_num_;         // abstract → the num that used it last
};

/// A counter written in a Word number format ("upperLetter", "lowerRoman", …).
std::string format_number(int value, const std::string& format);

}  // namespace velmora::convert
