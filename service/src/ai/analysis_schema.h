// Checking what a model wrote against the shapes the workbench reads: a question's
// commentary (QuestionAnalysis) and a passage's vocabulary and long sentences (PassageMeta).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmora::ai {

/// Model output longer than this is not commentary; it is refused before parsing.
inline constexpr std::size_t kMaxModelOutputBytes = 512 * 1024;

/// The JSON object in a model's text, or nullopt when there is none. Accepts prose or a
/// code fence around the object; refuses output over kMaxModelOutputBytes.
std::optional<nlohmann::json> parse_model_object(std::string_view content);

/// What a question's commentary is checked against.
struct QuestionContext {
  std::string passage;                     // the passage text; empty for a question without one
  std::string stem;
  std::vector<std::string> option_labels;  // as printed: "A", "B", …
  std::vector<std::string> option_texts;   // same order as the labels
};

/// True when `word` occurs in `text` the way the workbench underlines it: letter case
/// ignored, whole words only, optionally followed by s/es/ed/d/ing/ly.
bool occurs_as_vocabulary(std::string_view text, std::string_view word);

/// The members of `raw` that fit QuestionAnalysis. Members of the wrong type, entries
/// naming options the question does not have, vocabulary the passage does not contain and
/// over-long texts are dropped, never stored. Returns an object (possibly empty).
nlohmann::json clean_question_analysis(const nlohmann::json& raw, const QuestionContext& question);

/// True when a cleaned analysis says something a teacher can use (answer, skill or reasoning).
bool analysis_is_usable(const nlohmann::json& cleaned);

/// The members of `raw` that fit PassageMeta, checked against the passage text.
/// Always returns an object with `vocabulary` and `longSentences` lists.
nlohmann::json clean_passage_meta(const nlohmann::json& raw, std::string_view passage);

/// True when a cleaned meta holds at least one entry.
bool meta_is_usable(const nlohmann::json& cleaned);

}  // namespace velmora::ai
