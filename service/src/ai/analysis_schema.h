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
inline constexpr std::size_t kMaxModelOutputBytes = std::size_t{512} * 1024;

/// The JSON object in a model's text, or nullopt when there is none. Accepts prose or a
/// code fence around the object; refuses output over kMaxModelOutputBytes.
std::optional<nlohmann::json> parse_model_object(std::string_view content);

/// What a question's commentary is checked against.
struct QuestionContext {
  std::string passage;  // the passage text; empty for a question without one
  std::string stem;
  std::vector<std::string> option_labels;  // as printed: "A", "B", …
  std::vector<std::string> option_texts;   // same order as the labels
  std::string type;                        // "cloze", "reading", "seven_five", "grammar", …
  std::string key;                         // the paper's answer as printed; empty when it gives none
  std::vector<std::string> unused_labels;  // seven-choose-five options no blank of the passage takes
};

/// Stored in `reasoning` when the model kept naming another answer than the paper's.
inline constexpr std::string_view kKeyKeptNote = "AI 与试卷答案不一致，已按试卷答案显示";

/// A cleaned commentary and how it stands against the paper's key.
struct CheckedAnalysis {
  nlohmann::json analysis = nlohmann::json::object();  // `answer` is the key whenever the paper has one
  bool usable = false;                                 // says something a teacher can use
  bool contradicts_key = false;                        // the model named (or argued for) another answer than the key
  std::string model_answer;                            // what it named, for the note sent with a second try
};

/// Cleans `raw` and holds it against the key: the paper's answer replaces the model's, a
/// key that names no option leaves no answer at all (the card then shows the paper's text),
/// and only a question without a key keeps the model's answer.
CheckedAnalysis check_question_analysis(const nlohmann::json& raw, const QuestionContext& question);

/// What is stored when a second answer still contradicts the key: the key, the note in
/// `reasoning`, and only the parts that do not depend on which option is right.
nlohmann::json key_kept_analysis(const nlohmann::json& analysis);

/// True when `word` occurs in `text` the way the workbench underlines it: letter case
/// ignored, whole words only, optionally followed by s/es/ed/d/ing/ly.
bool occurs_as_vocabulary(std::string_view text, std::string_view word);

/// The members of `raw` that fit QuestionAnalysis. Members of the wrong type, entries
/// naming options the question does not have, vocabulary the passage does not contain and
/// over-long texts are dropped, never stored. Returns an object (possibly empty).
nlohmann::json clean_question_analysis(const nlohmann::json& raw, const QuestionContext& question);

/// True when a cleaned analysis says something a teacher can use (answer, skill or reasoning).
bool analysis_is_usable(const nlohmann::json& cleaned);

/// The members of `raw` that fit PassageMeta, checked against the passage text: vocabulary
/// and long sentences must occur in it; a `discourse` object (genre, context, paragraphs,
/// structure, attitude) is kept when it has any member. Always returns an object with
/// `vocabulary` and `longSentences` lists.
nlohmann::json clean_passage_meta(const nlohmann::json& raw, std::string_view passage);

/// True when a cleaned meta holds at least one entry or a discourse analysis.
bool meta_is_usable(const nlohmann::json& cleaned);

}  // namespace velmora::ai
