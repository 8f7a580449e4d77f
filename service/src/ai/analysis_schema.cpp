#include "ai/analysis_schema.h"

#include <cctype>

#include "ai/text_util.h"

namespace velmora::ai {
namespace {

using nlohmann::json;

constexpr std::size_t kMaxLongText = 4000;  // characters of reasoning, usage, analysis…
constexpr std::size_t kMaxShortText = 120;  // characters of a word, label, part of speech
constexpr std::size_t kMaxListItems = 40;

bool is_word_char(unsigned char c) { return std::isalnum(c) || c == '_'; }

// A text member that is a string of acceptable length, trimmed; nullopt otherwise.
std::optional<std::string> text_of(const json& object, const char* key, std::size_t max_chars) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  std::string_view value = trim_ascii(it->get_ref<const std::string&>());
  if (value.empty() || utf8_length(value) > max_chars) return std::nullopt;
  return std::string(value);
}

void copy_text(const json& from, json& to, const char* key, std::size_t max_chars) {
  if (auto value = text_of(from, key, max_chars)) to[key] = *value;
}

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
  if (value.empty() || utf8_length(value) > kMaxLongText) return std::nullopt;
  return json(std::string(value));
}

std::optional<json> clean_vocabulary(const json& item, std::string_view text) {
  if (!item.is_object()) return std::nullopt;
  auto word = text_of(item, "word", kMaxShortText);
  if (!word || utf8_length(*word) < 2 || !occurs_as_vocabulary(text, *word)) return std::nullopt;
  json out = {{"word", *word}};
  copy_text(item, out, "pos", kMaxShortText);
  json meanings = clean_list(item, "meanings", clean_text_item);
  if (!meanings.empty()) out["meanings"] = std::move(meanings);
  copy_text(item, out, "usage", kMaxLongText);
  copy_text(item, out, "context", kMaxLongText);
  return out;
}

std::optional<json> clean_long_sentence(const json& item) {
  if (!item.is_object()) return std::nullopt;
  auto sentence = text_of(item, "sentence", kMaxLongText);
  if (!sentence) return std::nullopt;
  json out = {{"sentence", *sentence}};
  copy_text(item, out, "analysis", kMaxLongText);
  copy_text(item, out, "translation", kMaxLongText);
  return out;
}

// The option label that `text` names ("B", "b", "B.", "B. reach"), or nullopt.
std::optional<std::string> match_label(std::string_view text, const std::vector<std::string>& labels) {
  text = trim_ascii(text);
  for (const std::string& label : labels) {
    std::string_view l = trim_ascii(label);
    if (l.empty() || text.size() < l.size()) continue;
    if (ascii_lower(text.substr(0, l.size())) != ascii_lower(l)) continue;
    if (text.size() == l.size() || !is_word_char(static_cast<unsigned char>(text[l.size()])))
      return std::string(l);
  }
  return std::nullopt;
}

}  // namespace

std::optional<json> parse_model_object(std::string_view content) {
  if (content.size() > kMaxModelOutputBytes) return std::nullopt;
  json parsed = json::parse(content, nullptr, false);
  if (!parsed.is_discarded() && parsed.is_object()) return parsed;
  auto open = content.find('{');
  auto close = content.rfind('}');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open)
    return std::nullopt;
  parsed = json::parse(content.substr(open, close - open + 1), nullptr, false);
  if (!parsed.is_discarded() && parsed.is_object()) return parsed;
  return std::nullopt;
}

bool occurs_as_vocabulary(std::string_view text, std::string_view word) {
  if (word.empty() || text.size() < word.size()) return false;
  const std::string hay = ascii_lower(text);
  const std::string needle = ascii_lower(word);
  auto boundary_at = [&](std::size_t pos) {
    bool before = pos > 0 && is_word_char(static_cast<unsigned char>(hay[pos - 1]));
    bool after = pos < hay.size() && is_word_char(static_cast<unsigned char>(hay[pos]));
    return before != after;
  };
  for (auto pos = hay.find(needle); pos != std::string::npos; pos = hay.find(needle, pos + 1)) {
    if (!boundary_at(pos)) continue;
    const std::size_t end = pos + needle.size();
    for (std::string_view suffix : {"s", "es", "ed", "d", "ing", "ly", ""}) {
      if (hay.compare(end, suffix.size(), suffix) == 0 && end + suffix.size() <= hay.size() &&
          boundary_at(end + suffix.size()))
        return true;
    }
  }
  return false;
}

json clean_question_analysis(const json& raw, const QuestionContext& q) {
  json out = json::object();
  if (!raw.is_object()) return out;
  const bool has_options = !q.option_labels.empty();

  if (auto answer = text_of(raw, "answer", kMaxShortText)) {
    if (!has_options) {
      out["answer"] = *answer;
    } else if (auto label = match_label(*answer, q.option_labels)) {
      out["answer"] = *label;
    }
  }
  copy_text(raw, out, "skill", kMaxLongText);
  copy_text(raw, out, "reasoning", kMaxLongText);

  if (has_options) {
    json distractors = clean_list(raw, "distractors", [&](const json& item) -> std::optional<json> {
      if (!item.is_object()) return std::nullopt;
      auto label = text_of(item, "label", kMaxShortText);
      auto why = text_of(item, "why", kMaxLongText);
      if (!label || !why) return std::nullopt;
      auto known = match_label(*label, q.option_labels);
      if (!known) return std::nullopt;
      return json{{"label", *known}, {"why", *why}};
    });
    if (!distractors.empty()) out["distractors"] = std::move(distractors);

    json glosses = clean_list(raw, "optionGlosses", [&](const json& item) -> std::optional<json> {
      if (!item.is_object()) return std::nullopt;
      auto label = text_of(item, "label", kMaxShortText);
      auto meaning = text_of(item, "meaning", kMaxLongText);
      if (!label || !meaning) return std::nullopt;
      auto known = match_label(*label, q.option_labels);
      if (!known) return std::nullopt;
      json gloss = {{"label", *known}};
      if (auto text = text_of(item, "text", kMaxLongText)) {
        gloss["text"] = *text;
      } else {
        for (std::size_t i = 0; i < q.option_labels.size() && i < q.option_texts.size(); ++i)
          if (trim_ascii(q.option_labels[i]) == *known) gloss["text"] = q.option_texts[i];
        if (!gloss.contains("text")) gloss["text"] = "";
      }
      copy_text(item, gloss, "pos", kMaxShortText);
      gloss["meaning"] = *meaning;
      copy_text(item, gloss, "usage", kMaxLongText);
      return gloss;
    });
    if (!glosses.empty()) out["optionGlosses"] = std::move(glosses);
  }

  // Words are looked for where the workbench underlines them: in the passage, or for a
  // question without a passage in its own wording.
  std::string where = q.passage;
  if (trim_ascii(where).empty()) {
    where = q.stem;
    for (const auto& text : q.option_texts) where += "\n" + text;
  }
  json vocabulary = clean_list(raw, "vocabulary", [&](const json& item) { return clean_vocabulary(item, where); });
  if (!vocabulary.empty()) out["vocabulary"] = std::move(vocabulary);
  json tips = clean_list(raw, "teachingTips", clean_text_item);
  if (!tips.empty()) out["teachingTips"] = std::move(tips);
  json sentences = clean_list(raw, "longSentences", clean_long_sentence);
  if (!sentences.empty()) out["longSentences"] = std::move(sentences);
  return out;
}

bool analysis_is_usable(const json& cleaned) {
  return cleaned.contains("answer") || cleaned.contains("skill") || cleaned.contains("reasoning");
}

json clean_passage_meta(const json& raw, std::string_view passage) {
  json out = {{"vocabulary", json::array()}, {"longSentences", json::array()}};
  if (!raw.is_object()) return out;
  out["vocabulary"] = clean_list(raw, "vocabulary", [&](const json& item) { return clean_vocabulary(item, passage); });
  out["longSentences"] = clean_list(raw, "longSentences", clean_long_sentence);
  return out;
}

bool meta_is_usable(const json& cleaned) {
  return !cleaned.value("vocabulary", json::array()).empty() ||
         !cleaned.value("longSentences", json::array()).empty();
}

}  // namespace velmora::ai
