// The review as the interface reads it, the list row, and the review file used for export,
// import and sharing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "store/store.h"

namespace velmora {

/// The format name and version written into every review file.
inline constexpr const char* kReviewFileFormat = "velmora-review";
/// Version 2 added the teacher's `note`, `classStats` and `editedAt` to questions, version 3 their
/// `practice` items; files of earlier versions import unchanged.
inline constexpr int kReviewFileVersion = 3;

/// The whole `review` member: id, title, kind, summary, updatedAt, passages, questions, vocab,
/// longSentences.
json review_json(const ReviewData& data);
/// The same, taking the parts over instead of copying them.
json review_json(ReviewData&& data);
/// One member of its `questions`.
json question_json(Question q);

/// The answer of GET /api/reviews/{id}, `{"review": ...}` as review_json writes it, built from
/// the stored rows. What each passage and question and the review's lists write out is kept per
/// review with the row it came from, and written again only when that row reads differently: a
/// saved note writes one question anew and the rest of the document is copied.
class ReviewDocuments {
 public:
  /// Kept for at most `max_reviews` reviews and about `max_bytes`; the oldest go first.
  ReviewDocuments(std::size_t max_reviews, std::size_t max_bytes);
  std::string build(StoredReview rows);
  /// Reviews kept now.
  std::size_t size();

 private:
  struct Kept;
  std::mutex mu_;
  std::unordered_map<std::int64_t, std::shared_ptr<const Kept>> kept_;
  std::deque<std::int64_t> order_;
  std::size_t bytes_ = 0;
  const std::size_t max_reviews_, max_bytes_;
};

/// One element of `reviews`: id, title, kind, updatedAt, passageCount, questionCount.
json summary_json(const ReviewSummary& summary);

/// The review file of a review: format, version, title, kind, summary, passages (with their
/// ids as file-local references), questions (passageId pointing at those), vocab, longSentences.
json review_file_json(ReviewData data, const std::string& exported_at);

/// Takes out of every question what belongs to the teacher's own class: its class results
/// (`classStats`) and her note. The rest of her marks (`editedAt`, `spanByHand`) stay.
void withhold_class_members(ReviewData& data);

/// What a stored review may hold, wherever its parts come from. A real paper has at most ~80
/// questions and a handful of passages; the caps only stop files made to exhaust the service.
inline constexpr std::size_t kMaxTitleLength = 100;  // UTF-16 units, the rename limit
inline constexpr std::size_t kMaxPassages = 40;
inline constexpr std::size_t kMaxQuestions = 200;
/// The longest paper the split reads, in UTF-16 units. A passage may be all of it (a paper in
/// which the splitter finds no boundary), and apply takes whatever the split gives.
inline constexpr std::size_t kMaxPaperLength = 500000;
inline constexpr std::size_t kMaxPassageLength = kMaxPaperLength;
inline constexpr std::size_t kMaxTextLength = 5000;           // summary, stem, answer, an option's text
inline constexpr std::size_t kMaxLabelLength = 100;           // passage label, numberLabel, option label
inline constexpr std::size_t kMaxListItems = 500;             // vocab and longSentences lists
inline constexpr std::size_t kMaxPartJsonBytes = 256u << 10;  // one analysis or passage meta

/// The title every review without one gets.
inline constexpr const char* kUntitledReview = "未命名讲评";

/// The question kinds the interface labels; any other `type` is stored as "" (no label).
bool known_question_kind(const std::string& type);

/// Holds `review` to the rules rename and apply keep, mending what it can so that a teacher's
/// file still goes in: control characters leave every text (titles and labels lose them, long
/// texts get a space for each so offsets hold); a blank title becomes "未命名讲评", a long one
/// is cut to the rename limit; unknown question kinds become ""; a span that is reversed or
/// outside its passage, or belongs to no passage, is dropped; vocabulary and long-sentence
/// entries that are not objects are dropped. Answers false, with a Chinese message and
/// `*status` 413 (over a cap) or 400 (text that is not UTF-8), when it cannot be stored; then
/// `review` may be half mended and must not be stored.
bool sanitize_review_parts(NewReview* review, std::string* err, int* status);

/// Checks a question's class results: `choices` (label → share of the class in percent),
/// `errorRate` (percent) and `students` (a count); every share within 0–100 and the choices
/// adding up to at most 100. Answers the stored form, or false with a Chinese message.
bool read_class_stats(const json& value, json* out, std::string* err);

/// Practice items (巩固练习) a question may carry, and how long one item's passage may be.
inline constexpr std::size_t kMaxPracticeItems = 6;
inline constexpr std::size_t kMaxPracticeWords = 400;
inline constexpr std::size_t kMaxPracticeReason = 300;  // characters: one line on a slide

/// Words of English text, as a class counts them: runs of letters, digits and apostrophes.
std::size_t english_word_count(std::string_view text);

/// A question's practice items as a file or an edit sends them: a list of at most
/// kMaxPracticeItems objects `{type, passage, stem, options, answer, reason, madeAt}`, each with
/// an answer (a label of its options when it has options) and a passage of at most
/// kMaxPracticeWords words. Answers the stored list (null for an empty one), or false with a
/// Chinese message naming the item.
bool read_practice_items(const json& value, json* out, std::string* err);
/// One such item, named `where` in the message ("第 2 道巩固练习").
bool read_practice_item(const json& value, const std::string& where, json* out, std::string* err);

/// The teacher's members of a question in the file or edit `q` (`note`, `classStats`,
/// `editedAt`, `practice`) as the object stored beside it, or null without any. A note is cut to
/// the text limit; class results or practice items that do not hold are refused with a Chinese
/// message.
bool read_teacher_members(const json& q, json* out, std::string* err);

/// The `options` of question `q` as `{label, text}` objects (absent or null: none; a number is
/// taken in its text form). False with a message starting with `where` when they are not that.
bool read_options(const json& q, const std::string& where, json* out, std::string* err);

/// The text member `name` of `obj` into `*out`: absent or null leaves `*out` as it is, a number
/// is taken in its text form (as a review file may hold it). Anything else answers false with
/// "{where}的 {name} 必须是文本".
bool read_optional_text(const json& obj, const char* name, std::string* out, std::string* err,
                        const std::string& where);

/// How a refusal names the `i`th passage or question of a list: "第 1 篇原文", "第 1 道题".
std::string passage_place(std::size_t i);
std::string question_place(std::size_t i);
/// False with "{where}不是对象" when `item` is not a JSON object.
bool object_at(const json& item, const std::string& where, std::string* err);

/// The ids a review file or a split draft gives its passages, so that its questions can name
/// them. Ids may be numbers or texts; 7 and "7" are two ids.
class PassageRefs {
 public:
  /// Keeps passage `index` under `id`; false with "{where}的 id 与其他原文重复" when another has it.
  bool add(const json& id, std::size_t index, const std::string& where, std::string* err);
  /// The passage question `q` names by its "passageId" into `*index` (absent or null: none). False
  /// with "{where}{unknown}" when no passage has that id; each reader words it for its senders.
  bool find(const json& q, const std::string& where, const char* unknown, std::optional<std::size_t>* index,
            std::string* err) const;

 private:
  std::map<std::string, std::size_t> at_;  // by the id's JSON text
};

/// Reads a review file into a new review and sanitizes it (sanitize_review_parts); ids in the
/// file only link questions to passages and are never kept. Answers false with a Chinese
/// message and `*status` (400, or 413 over a cap) when `file` is not a review file it can take.
bool parse_review_file(const json& file, NewReview* out, std::string* err, int* status = nullptr);

}  // namespace velmora
