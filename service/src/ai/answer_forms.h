// Reading answers in the forms papers and models write them, and finding quoted text in a
// passage, so that commentary is checked against the paper rather than trusted.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::ai {

/// The option label `text` names: "B", "b.", "(B)", "（B）", "答案：B", "选B", "B项", or
/// "B. {option B's text}". nullopt for anything else, which is no answer rather than a wrong one.
/// `option_texts` run parallel to `labels`.
std::optional<std::string> read_choice(std::string_view text, const std::vector<std::string>& labels,
                                       const std::vector<std::string>& option_texts);

/// A fill-in answer written as English words ("was discovered", "which/that", "答案：its"),
/// spacing collapsed; nullopt when `text` is anything else (prose, Chinese, digits).
std::optional<std::string> read_word_answer(std::string_view text);

/// True when two word answers agree, letter case and spacing ignored; "which/that" agrees
/// with either alternative.
bool same_word_answer(std::string_view a, std::string_view b);

/// Option labels a commentary text claims as the answer ("故选 D", "答案是 D", "应选D" …).
/// Mentions such as "误选 C" are not claims.
std::vector<std::string> claimed_choices(std::string_view text, const std::vector<std::string>& labels);

/// `text` with white-space runs made one space, typographic quotes made straight and both
/// ends trimmed: the form in which a quoted sentence is looked for in its passage.
std::string normalize_quote(std::string_view text);

/// True when `sentence` occurs in `passage` once both are normalised; a final full stop,
/// question or exclamation mark of the sentence may be missing from the passage (a clause
/// quoted as a sentence).
bool occurs_verbatim(std::string_view passage, std::string_view sentence);

/// Byte range in `passage` of the sentence a commentary quotes after "【定位】" (the first quoted
/// text there of at least two words), found as `occurs_verbatim` finds it; nullopt when there is
/// no such quote or the passage does not hold it.
std::optional<std::pair<std::size_t, std::size_t>> located_quote(std::string_view passage, std::string_view reasoning);

}  // namespace velmora::ai
