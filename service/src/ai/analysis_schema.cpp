/*
 * Turns the untrusted JSON of a model's commentary into objects that hold only known members of
 * bounded size. Text is first parsed into an object, then each member is copied over if it passes
 * its checks; a bad member is dropped rather than failing the whole. Words and sentences must
 * occur in the text they are said to come from, and option labels must belong to the question. For
 * a question, the cleaned result is then compared with the printed key, which replaces the model's
 * answer and flags any contradiction. Passage commentary goes through the same list and merge
 * helpers but has no key to meet.
 */
#include "ai/analysis_schema.h"

#include <algorithm>
#include <cctype>
#include <functional>

#include "ai/answer_forms.h"
#include "textfmt.h"

namespace velmora::ai {
namespace {

using nlohmann::json;

constexpr std::size_t kMaxLongText = 4000;  // characters of reasoning, usage, analysis…
constexpr std::size_t kMaxShortText = 120;  // characters of a word, label, part of speech
// Counts the items kept, not those looked at: rejected entries don't use up places.
constexpr std::size_t kMaxListItems = 40;
constexpr int kMaxAnswerDepth = 64;
constexpr std::size_t kMaxSentence = 600;  // characters; longer is no sentence a class reads

// Takes an unsigned char because std::isalnum is undefined for negative values, which bytes of
// UTF-8 text can be as plain char.
bool is_word_char(unsigned char c) { return std::isalnum(c) || c == '_'; }

// A text member that is a string of acceptable length, trimmed; nullopt otherwise.
std::optional<std::string> text_of(const json& object, const char* key, std::size_t max_chars) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  std::string_view value = trim_ascii(it->get_ref<const std::string&>());
  if (value.empty() || codepoint_count(value) > max_chars) return std::nullopt;
  return std::string(value);
}

// Leaves `to` without the key when the value is missing, blank, too long or not a string, so later
// code can treat presence as validity.
void copy_text(const json& from, json& to, const char* key, std::size_t max_chars) {
  if (auto value = text_of(from, key, max_chars)) to[key] = *value;
}

// Runs each item through `clean`, which returns the cleaned form or nullopt to drop it. A missing
// member or one that isn't an array gives an empty array, so callers need only test for empty.
template <typename Clean>
json clean_list(const json& object, const char* key, Clean clean) {
  json out = json::array();
  auto it = object.find(key);
  if (it == object.end() || !it->is_array()) return out;
  for (const json& item : *it) {
    if (out.size() == kMaxListItems) break;
    if (std::optional<json> cleaned = clean(item)) out.push_back(std::move(*cleaned));
  }
  return out;
}

std::optional<json> clean_text_item(const json& item) {
  if (!item.is_string()) return std::nullopt;
  std::string_view value = trim_ascii(item.get_ref<const std::string&>());
  if (value.empty() || codepoint_count(value) > kMaxLongText) return std::nullopt;
  return json(std::string(value));
}

std::optional<json> clean_vocabulary(const json& item, std::string_view text) {
  if (!item.is_object()) return std::nullopt;
  auto word = text_of(item, "word", kMaxShortText);
  // A single character is no vocabulary entry, and a word that doesn't occur in the text is taken
  // as invented.
  if (!word || codepoint_count(*word) < 2 || !occurs_as_vocabulary(text, *word)) return std::nullopt;
  json out = {{"word", *word}};
  copy_text(item, out, "pos", kMaxShortText);
  json meanings = clean_list(item, "meanings", clean_text_item);
  if (!meanings.empty()) out["meanings"] = std::move(meanings);
  copy_text(item, out, "usage", kMaxLongText);
  copy_text(item, out, "context", kMaxLongText);
  return out;
}

// A long sentence is kept only when `where` holds it: an invented one is worse than none.
std::optional<json> clean_long_sentence(const json& item, std::string_view where) {
  if (!item.is_object()) return std::nullopt;
  auto sentence = text_of(item, "sentence", kMaxSentence);
  if (!sentence || !occurs_verbatim(where, *sentence)) return std::nullopt;
  // Stores the normalized form, so that two copies differing only in what normalize_quote evens
  // out look alike when merged.
  json out = {{"sentence", normalize_quote(*sentence)}};
  copy_text(item, out, "analysis", kMaxLongText);
  copy_text(item, out, "translation", kMaxLongText);
  return out;
}

// Entries naming one thing twice become one: the first keeps its place, later ones add
// what it lacks.
json merge_by(const json& list, const char* key, bool ignore_case,
              const std::function<void(json& kept, const json& later)>& merge) {
  json out = json::array();
  // Runs parallel to `out`: the name at index i belongs to the entry at index i, which is how a
  // repeat finds the entry to merge into. Names are normalized only for this comparison; the entry
  // keeps its own spelling.
  std::vector<std::string> seen;
  for (const json& item : list) {
    std::string name = item.value(key, std::string());
    if (ignore_case) name = ascii_lower(normalize_quote(name));
    auto at = std::find(seen.begin(), seen.end(), name);
    if (at == seen.end()) {
      seen.push_back(name);
      out.push_back(item);
    } else {
      merge(out[static_cast<std::size_t>(at - seen.begin())], item);
    }
  }
  return out;
}

void merge_vocabulary(json& kept, const json& later) {
  for (const char* key : {"pos", "usage", "context"})
    if (!kept.contains(key) && later.contains(key)) kept[key] = later[key];
  if (!later.contains("meanings")) return;
  // Indexing creates a null member if the kept entry had no meanings, which the next line turns
  // into an array. That is why the function returns first when there is nothing to add.
  json& meanings = kept["meanings"];
  if (!meanings.is_array()) meanings = json::array();
  for (const json& m : later["meanings"])
    if (std::find(meanings.begin(), meanings.end(), m) == meanings.end()) meanings.push_back(m);
}

// Both entries must have a `why`; the cleaning callbacks refuse items without one. A later reason
// already contained in the kept text is not added again.
void merge_distractor(json& kept, const json& later) {
  std::string why = kept["why"];
  const std::string more = later["why"];
  if (why.find(more) == std::string::npos) kept["why"] = why + "；" + more;
}

bool is_choice(const QuestionContext& q) { return !q.option_labels.empty(); }

// Brings an answer to the form in which it can be compared: an option label for a choice question,
// otherwise a written answer. Returns nullopt for text that can't be read as either.
std::optional<std::string> read_answer(std::string_view text, const QuestionContext& q) {
  return is_choice(q) ? read_choice(text, q.option_labels, q.option_texts) : read_word_answer(text);
}

bool same_answer(const std::string& a, const std::string& b, const QuestionContext& q) {
  return is_choice(q) ? a == b : same_word_answer(a, b);
}

// The right option is no distractor, so an explanation of why it is wrong would contradict the
// answer. If nothing else remains, the member goes too, since an empty list is never stored.
void drop_distractors_for(json& analysis, const std::string& answer) {
  auto it = analysis.find("distractors");
  if (it == analysis.end()) return;
  json kept = json::array();
  for (const json& d : *it)
    if (d.value("label", std::string()) != answer) kept.push_back(d);
  if (kept.empty())
    analysis.erase("distractors");
  else
    *it = std::move(kept);
}

}  // namespace

// Tries the whole text first, then the part from the first brace to the last, since models often
// wrap their JSON in prose or a code fence. `Here: {"answer":"B"} done` gives the object inside.
// Returns nullopt when neither attempt yields an object.
std::optional<json> parse_model_object(std::string_view content) {
  if (content.size() > kMaxModelOutputBytes) return std::nullopt;
  // The commentary nests a few levels; a copy of 100,000 would run the thread off its stack.
  auto parse = [](std::string_view text) {
    // The depth is checked before the parser runs. Parsing with exceptions off returns a discarded
    // value on bad input, so both refusals look the same to the code below.
    return json_nests_deeper(text, kMaxAnswerDepth) ? json(json::value_t::discarded)
                                                    : json::parse(text, nullptr, false);
  };
  json parsed = parse(content);
  if (!parsed.is_discarded() && parsed.is_object()) return parsed;
  auto open = content.find('{');
  auto close = content.rfind('}');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  parsed = parse(content.substr(open, close - open + 1));
  if (!parsed.is_discarded() && parsed.is_object()) return parsed;
  return std::nullopt;
}

// Finds `word` as a whole word, ignoring ASCII case, alone or with one of a few endings. "walk" is
// found in "walked" but "art" neither in "start" nor in "artist". Changes of spelling aren't
// followed, so "study" is not found in "studied".
bool occurs_as_vocabulary(std::string_view text, std::string_view word) {
  if (word.empty() || text.size() < word.size()) return false;
  const std::string hay = ascii_lower(text);
  const std::string needle = ascii_lower(word);
  // True where a word character meets something else or an end of the text, like \b in a regular
  // expression.
  auto boundary_at = [&](std::size_t pos) {
    bool before = pos > 0 && is_word_char(static_cast<unsigned char>(hay[pos - 1]));
    bool after = pos < hay.size() && is_word_char(static_cast<unsigned char>(hay[pos]));
    return before != after;
  };
  for (auto pos = hay.find(needle); pos != std::string::npos; pos = hay.find(needle, pos + 1)) {
    if (!boundary_at(pos)) continue;
    const std::size_t end = pos + needle.size();
    // The empty suffix stands for the bare word. Each ending must itself be followed by a
    // boundary, so "es" doesn't accept the start of a longer word.
    for (std::string_view suffix : {"s", "es", "ed", "d", "ing", "ly", ""}) {
      if (hay.compare(end, suffix.size(), suffix) == 0 && end + suffix.size() <= hay.size() &&
          boundary_at(end + suffix.size()))
        return true;
    }
  }
  return false;
}

// Builds a new object from the allowed members instead of deleting from `raw`, so unknown members
// never get through. The result may be empty; the caller decides whether it is of use.
json clean_question_analysis(const json& raw, const QuestionContext& q) {
  json out = json::object();
  if (!raw.is_object()) return out;
  const bool has_options = is_choice(q);
  auto label_of = [&](std::string_view text) { return read_choice(text, q.option_labels, q.option_texts); };

  if (auto answer = text_of(raw, "answer", kMaxShortText)) {
    // An answer that can't be read as one of the options, or as a written answer, is left out.
    if (auto read = read_answer(*answer, q)) out["answer"] = *read;
  }
  copy_text(raw, out, "skill", kMaxLongText);
  copy_text(raw, out, "reasoning", kMaxLongText);

  // Grammar fill has nothing to choose from: option glosses and distractors would be invented.
  if (has_options && q.type != "grammar") {
    json distractors = clean_list(raw, "distractors", [&](const json& item) -> std::optional<json> {
      if (!item.is_object()) return std::nullopt;
      auto label = text_of(item, "label", kMaxShortText);
      auto why = text_of(item, "why", kMaxLongText);
      if (!label || !why) return std::nullopt;
      // Maps what the model wrote to one of the question's own labels, so that merging and the
      // comparison with the answer work on one spelling.
      auto known = label_of(*label);
      if (!known) return std::nullopt;
      return json{{"label", *known}, {"why", *why}};
    });
    // The options that fit no blank of a seven-choose-five passage, explained once.
    if (!q.unused_labels.empty()) {
      json unused = clean_list(raw, "unusedOptions", [&](const json& item) -> std::optional<json> {
        if (!item.is_object()) return std::nullopt;
        auto label = text_of(item, "label", kMaxShortText);
        auto why = text_of(item, "why", kMaxLongText);
        if (!label || !why) return std::nullopt;
        auto known = label_of(*label);
        // Only labels listed as unused are accepted here; one that fits some blank would be
        // wrongly called superfluous.
        if (!known || std::find(q.unused_labels.begin(), q.unused_labels.end(), *known) == q.unused_labels.end())
          return std::nullopt;
        return json{{"label", *known}, {"why", "本篇多余选项：" + *why}};
      });
      // Added to the ordinary distractors before merging, so an option explained in both lists
      // ends up as one entry with both reasons.
      for (auto& u : unused) distractors.push_back(std::move(u));
    }
    distractors = merge_by(distractors, "label", false, merge_distractor);
    if (!distractors.empty()) out["distractors"] = std::move(distractors);

    json glosses = clean_list(raw, "optionGlosses", [&](const json& item) -> std::optional<json> {
      if (!item.is_object()) return std::nullopt;
      auto label = text_of(item, "label", kMaxShortText);
      auto meaning = text_of(item, "meaning", kMaxLongText);
      if (!label || !meaning) return std::nullopt;
      auto known = label_of(*label);
      if (!known) return std::nullopt;
      json gloss = {{"label", *known}};
      if (auto text = text_of(item, "text", kMaxLongText)) {
        gloss["text"] = *text;
      } else {
        // The model gave no text of its own, so the question's option text is used. The second
        // bound guards against fewer texts than labels, and the empty string below keeps `text`
        // present in every gloss.
        for (std::size_t i = 0; i < q.option_labels.size() && i < q.option_texts.size(); ++i)
          if (trim_ascii(q.option_labels[i]) == *known) gloss["text"] = q.option_texts[i];
        if (!gloss.contains("text")) gloss["text"] = "";
      }
      copy_text(item, gloss, "pos", kMaxShortText);
      gloss["meaning"] = *meaning;
      copy_text(item, gloss, "usage", kMaxLongText);
      return gloss;
    });
    // The merge does nothing, so the first gloss of each label wins.
    glosses = merge_by(glosses, "label", false, [](json&, const json&) {});
    // Seven glosses under every blank of a seven-choose-five passage repeat one list five times.
    if (!glosses.empty() && q.type != "seven_five") out["optionGlosses"] = std::move(glosses);
  }

  // Words and sentences are looked for where the workbench shows them: in the passage, or for
  // a question without a passage in its own wording.
  std::string where = q.passage;
  if (trim_ascii(where).empty()) {
    where = q.stem;
    for (const auto& text : q.option_texts) where += "\n" + text;
  }
  json vocabulary = clean_list(raw, "vocabulary", [&](const json& item) { return clean_vocabulary(item, where); });
  // Case is ignored, so "Bank" and "bank" become one entry under the first spelling, with the
  // meanings of both.
  vocabulary = merge_by(vocabulary, "word", true, merge_vocabulary);
  if (!vocabulary.empty()) out["vocabulary"] = std::move(vocabulary);
  json tips = clean_list(raw, "teachingTips", clean_text_item);
  if (!tips.empty()) out["teachingTips"] = std::move(tips);
  json sentences = clean_list(raw, "longSentences", [&](const json& item) { return clean_long_sentence(item, where); });
  sentences = merge_by(sentences, "sentence", true, [](json&, const json&) {});
  if (!sentences.empty()) out["longSentences"] = std::move(sentences);

  if (out.contains("answer")) drop_distractors_for(out, out["answer"]);
  return out;
}

// Judges without knowing of a key, so an answer alone is enough here, unlike in
// check_question_analysis.
bool analysis_is_usable(const json& cleaned) {
  return cleaned.contains("answer") || cleaned.contains("skill") || cleaned.contains("reasoning");
}

// Cleans the commentary and makes it agree with the printed key. Without a key the model's answer
// stands. With a readable one, the key becomes the answer, and `contradicts_key` tells the caller
// that the model argued for something else.
CheckedAnalysis check_question_analysis(const json& raw, const QuestionContext& q) {
  CheckedAnalysis checked;
  json& a = checked.analysis;
  a = clean_question_analysis(raw, q);
  const bool has_key = !trim_ascii(q.key).empty();
  // With a key, an answer alone is nothing the paper did not already say.
  checked.usable = a.contains("skill") || a.contains("reasoning") || (!has_key && a.contains("answer"));
  if (!has_key) return checked;

  const std::optional<std::string> key = read_answer(q.key, q);
  if (!key) {
    // A key we cannot read is still the paper's: show it as printed, never the model's.
    a.erase("answer");
    return checked;
  }
  // Compared before the key overwrites the answer below; afterwards the model's own choice would
  // be lost.
  if (a.contains("answer") && !same_answer(a["answer"], *key, q)) {
    checked.contradicts_key = true;
    checked.model_answer = a["answer"];
  }
  if (is_choice(q)) {
    // Every text a teacher reads out must argue for the key, not only the reasoning.
    std::string said = a.value("reasoning", std::string()) + "\n" + a.value("skill", std::string());
    // GCC 12 warns falsely (-Wrestrict) on a literal plus a temporary string, so it is appended instead.
    for (const json& tip : a.value("teachingTips", json::array())) said.append("\n").append(tip.get<std::string>());
    // The texts can argue for another option even when the answer agrees. With key B, an answer of
    // B and a reasoning that claims C, the flag is set and `model_answer` becomes C. An answer
    // that already disagreed is not replaced.
    for (const std::string& claimed : claimed_choices(said, q.option_labels)) {
      if (claimed == *key) continue;
      checked.contradicts_key = true;
      if (checked.model_answer.empty()) checked.model_answer = claimed;
    }
  }
  // Set even when the model gave no readable answer, so a readable key is always shown.
  a["answer"] = *key;
  // Cleaning removed only the distractor for the model's answer; with the key in place, the entry
  // for the key's option has to go as well.
  drop_distractors_for(a, *key);
  return checked;
}

// Reduces an analysis to the members that can stand beside the key. The reasoning gives way to a
// fixed note, while distractors and teaching tips are left out because they may argue for another
// answer.
json key_kept_analysis(const json& analysis) {
  json out = json::object();
  for (const char* key : {"answer", "skill", "optionGlosses", "vocabulary", "longSentences"})
    if (analysis.contains(key)) out[key] = analysis[key];
  out["reasoning"] = std::string(kKeyKeptNote);
  return out;
}

// Both lists are present in the result, even if empty or if `raw` is no object. `discourse` is
// added only when at least one of its members survived cleaning.
json clean_passage_meta(const json& raw, std::string_view passage) {
  json out = {{"vocabulary", json::array()}, {"longSentences", json::array()}};
  if (!raw.is_object()) return out;
  out["vocabulary"] =
      merge_by(clean_list(raw, "vocabulary", [&](const json& item) { return clean_vocabulary(item, passage); }), "word",
               true, merge_vocabulary);
  out["longSentences"] =
      merge_by(clean_list(raw, "longSentences", [&](const json& item) { return clean_long_sentence(item, passage); }),
               "sentence", true, [](json&, const json&) {});
  if (auto it = raw.find("discourse"); it != raw.end() && it->is_object()) {
    json discourse = json::object();
    for (const char* key : {"genre", "context", "structure", "attitude"}) copy_text(*it, discourse, key, kMaxLongText);
    json paragraphs = clean_list(*it, "paragraphs", clean_text_item);
    // The general list limit lets 40 through; a passage outline keeps the first 12.
    if (paragraphs.size() > 12) paragraphs.erase(paragraphs.begin() + 12, paragraphs.end());
    if (!paragraphs.empty()) discourse["paragraphs"] = std::move(paragraphs);
    if (!discourse.empty()) out["discourse"] = std::move(discourse);
  }
  return out;
}

// One word, one sentence or any discourse is enough; two empty lists are not.
bool meta_is_usable(const json& cleaned) {
  return !cleaned.value("vocabulary", json::array()).empty() ||
         !cleaned.value("longSentences", json::array()).empty() || cleaned.contains("discourse");
}

}  // namespace velmora::ai
