// The review as the interface reads it, the list row, and the review file used for export,
// import and sharing.
#pragma once

#include <string>

#include "store.h"

namespace velmora {

/// The format name and version written into every review file.
inline constexpr const char* kReviewFileFormat = "velmora-review";
inline constexpr int kReviewFileVersion = 1;

/// The whole `review` member: id, title, kind, summary, updatedAt, passages, questions, vocab,
/// longSentences.
json review_json(const ReviewData& data);
/// The same, taking the parts over instead of copying them.
json review_json(ReviewData&& data);

/// One element of `reviews`: id, title, kind, updatedAt, passageCount, questionCount.
json summary_json(const ReviewSummary& summary);

/// The review file of a review: format, version, title, kind, summary, passages (with their
/// ids as file-local references), questions (passageId pointing at those), vocab, longSentences.
json review_file_json(ReviewData data, const std::string& exported_at);

/// Reads a review file into a new review; ids in the file only link questions to passages and
/// are never kept. Answers false with a Chinese message when `file` is not a review file.
bool parse_review_file(const json& file, NewReview* out, std::string* err);

}  // namespace velmora
