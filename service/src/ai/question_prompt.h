// What each kind of question is asked with: the prompt file of its kind and the text that
// fills its placeholders (the cloze passage restored from the key, the other seven-choose-five
// answers, the grammar blank's hint word, numbered paragraphs for reading).
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "store/store.h"

namespace velmora::ai {

/// The prompt file (without ".md") for a question of `type`; unknown kinds get the general one.
std::string prompt_name_for(std::string_view type);

/// The placeholder values for `q` of `data` read against `passage` (may be null).
std::map<std::string, std::string> question_prompt_values(const ReviewData& data, const Question& q,
                                                          const Passage* passage);

/// `content` with the blank numbered `number` ("__41__", "(41)____", "（41）") replaced by
/// `replacement`, every occurrence; `content` unchanged when there is no such blank.
std::string fill_blank(std::string_view content, std::string_view number, std::string_view replacement);

/// The hint word printed after the blank numbered `number` ("__56__ (discover)"), or "".
std::string blank_hint(std::string_view content, std::string_view number);

/// The questions of `data` on the passage with `passage_id`, in review order.
std::vector<const Question*> questions_of(const ReviewData& data, std::int64_t passage_id);

/// The options of a seven-choose-five passage that no blank takes by the key, in option order;
/// empty when some blank of the passage has no readable key.
std::vector<std::string> unused_options(const ReviewData& data, const Question& q);

/// The labels and texts of a question's options, in printed order, skipping unlabelled ones.
void option_lists(const Question& q, std::vector<std::string>* labels, std::vector<std::string>* texts);

}  // namespace velmora::ai
