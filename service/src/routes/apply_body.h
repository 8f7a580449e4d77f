// The body of an apply: the passages and questions a teacher keeps from a split draft.
#pragma once

#include <string>

#include "store/store.h"

namespace velmora {

/// Reads `{passages, questions}` into the new content of a review. Draft ids only link questions
/// to passages and are never kept; a span that does not lie inside its passage is dropped.
/// Answers false with a Chinese message when the body is not a draft the service can store.
/// The result still has to pass sanitize_review_parts before it is stored.
bool parse_apply_body(const json& body, NewReview* out, std::string* err);

}  // namespace velmora
