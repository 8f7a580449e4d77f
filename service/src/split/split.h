// The splitter: reads the text of a Chinese senior-high English paper (as pasted, or as copied
// out of a PDF or Word file) and proposes its passages and questions. Deterministic and pure:
// the same text always gives the same draft, and nothing is stored.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmora::split {

enum class Kind { Cloze, Reading, SevenFive, Grammar };

/// The wire name of a kind ("cloze", "reading", "seven_five", "grammar").
const char* kind_name(Kind k);
/// The kind a wire name stands for; nullopt for anything else.
std::optional<Kind> parse_kind(std::string_view name);

struct Option {
  std::string label;
  std::string text;
};

struct Question {
  std::string number_label;
  Kind kind = Kind::Reading;
  std::string stem;
  std::vector<Option> options;
  std::string answer;      // empty when the paper gives none
  std::string passage_id;  // empty for a question printed without a passage
  // UTF-16 code units of the passage's content, end exclusive; absent when there is no span.
  std::optional<std::size_t> source_start, source_end;
};

struct Passage {
  std::string id;  // draft-local: "p1", "p2", …
  std::string label;
  Kind kind = Kind::Reading;
  std::string content;
};

struct Draft {
  std::vector<Passage> passages;
  std::vector<Question> questions;
  std::vector<std::string> notes;  // Chinese, one remark each
  /// The notes that say something was lost or cannot be trusted (numbers no section took, a
  /// section without questions, answers missing or in conflict): the teacher sees those before
  /// anything is saved. Each also stands in `notes`.
  std::vector<std::string> held;
  int left_out = 0;  // question numbers the paper has and the draft does not
};

/// Splits `text` (any bytes; malformed UTF-8 is read as replacement characters). `preferred`
/// decides only what the text itself leaves open.
Draft split_paper(std::string_view text, std::optional<Kind> preferred = std::nullopt);

/// The draft as the split endpoint answers it.
nlohmann::json draft_json(const Draft& d);

}  // namespace velmora::split
