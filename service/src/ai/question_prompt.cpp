/*
 * Builds the values that fill a question's prompt template, shaped by the question's type.
 * question_prompt_values is the centre: it puts together number, answer, stem, passage, hint and
 * the answers of neighbouring blanks, then replaces the passage or the extra task for types that
 * need it. Most helpers rest on two readers: option_lists, which turns the options JSON into
 * parallel lists, and blank_spans, which locates a numbered blank in the passage. Nothing is
 * stored and the review is only read.
 */
#include "ai/question_prompt.h"

#include <algorithm>
#include <cctype>

#include "ai/answer_forms.h"
#include "textfmt.h"

namespace velmora::ai {
namespace {

constexpr std::string_view kOpenParen = "\xEF\xBC\x88";   // （
constexpr std::string_view kCloseParen = "\xEF\xBC\x89";  // ）

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The label goes first because blanks are searched in the passage by the number printed there; the
// ordinal is the fallback when no label is set.
std::string number_of(const Question& q) {
  return !q.number_label.empty() ? q.number_label : std::to_string(static_cast<long long>(q.ordinal));
}

bool ends_with(std::string_view s, std::size_t at, std::string_view piece) {
  return at >= piece.size() && s.substr(at - piece.size(), piece.size()) == piece;
}

// [begin, end) of every blank numbered `number`: the digits with underscores or brackets on
// both sides, widened over the underscores and brackets that belong to it.
std::vector<std::pair<std::size_t, std::size_t>> blank_spans(std::string_view text, std::string_view number) {
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  if (number.empty()) return spans;
  for (std::size_t at = text.find(number); at != std::string_view::npos; at = text.find(number, at + 1)) {
    std::size_t b = at, e = at + number.size();
    // Digits next to the match mean it is part of a longer number, so "41" is not found inside
    // "141" or "2041".
    if ((b > 0 && is_digit(text[b - 1])) || (e < text.size() && is_digit(text[e]))) continue;
    bool left = false, right = false;
    if (b > 0 && (text[b - 1] == '_' || text[b - 1] == '('))
      left = true, --b;
    else if (ends_with(text, b, kOpenParen))
      left = true, b -= kOpenParen.size();
    if (e < text.size() && (text[e] == '_' || text[e] == ')'))
      right = true, ++e;
    else if (text.substr(e, kCloseParen.size()) == kCloseParen)
      right = true, e += kCloseParen.size();
    // "41_____", "41 ____" and "41. ____" after a space are blanks too; a bare "41" never is.
    if (!left && (b == 0 || text[b - 1] == ' ' || text[b - 1] == '\n')) {
      // Steps back over an underscore already taken on the right, so the run is counted in full.
      // In "41____" the end was moved to 3, the count restarts at 2, finds four underscores and
      // sets the end to 6.
      std::size_t r = right ? e - 1 : e;
      while (r < text.size() && text[r] == ' ') ++r;
      if (r < text.size() && text[r] == '.') ++r;
      while (r < text.size() && text[r] == ' ') ++r;
      std::size_t run = r;
      while (run < text.size() && text[run] == '_') ++run;
      // Two underscores are the least that counts as a blank when nothing marks the left side.
      if (run - r >= 2) left = right = true, e = run;
    }
    if (!left || !right) continue;
    while (b > 0 && text[b - 1] == '_') --b;
    while (e < text.size() && text[e] == '_') ++e;
    // Spans come in text order but may overlap when the number occurs twice around one run of
    // underscores; fill_blank skips the later one.
    spans.emplace_back(b, e);
  }
  return spans;
}

std::string option_text_of(const Question& q, const std::string& label) {
  std::vector<std::string> labels, texts;
  option_lists(q, &labels, &texts);
  for (std::size_t i = 0; i < labels.size(); ++i)
    if (labels[i] == label) return texts[i];
  return {};
}

// Gives no label when there are no options or the answer is blank; otherwise read_choice matches
// the answer against both labels and texts.
std::optional<std::string> key_label(const Question& q) {
  std::vector<std::string> labels, texts;
  option_lists(q, &labels, &texts);
  if (labels.empty() || trim_ascii(q.answer).empty()) return std::nullopt;
  return read_choice(q.answer, labels, texts);
}

std::string question_text(const Question& q, bool with_options, const std::string& number) {
  std::string text = q.stem;
  if (with_options) {
    std::vector<std::string> labels, texts;
    option_lists(q, &labels, &texts);
    for (std::size_t i = 0; i < labels.size(); ++i) text += "\n" + labels[i] + ". " + texts[i];
  }
  std::string_view trimmed = trim_ascii(text);
  // A blank in a passage often has no stem of its own, so the model is pointed to the numbered
  // blank instead of getting an empty text.
  return trimmed.empty() ? "见原文第 " + number + " 空" : std::string(trimmed);
}

// Paragraphs numbered so that the model can say where its locating sentence stands. Blank lines
// part paragraphs when the text has any (a PDF wraps lines inside one); otherwise every line is one.
std::string numbered_paragraphs(std::string_view content) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // The "<=" lets text that ends in a newline yield a last empty line, and empty content yield one
  // empty line instead of none.
  while (start <= content.size()) {
    std::size_t end = content.find('\n', start);
    lines.emplace_back(
        trim_ascii(content.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start)));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  bool blank_parted = false;
  // The last line is left out, so a single newline at the end does not pass for a paragraph break.
  for (std::size_t i = 1; i + 1 < lines.size(); ++i)
    if (lines[i].empty() && !lines[i - 1].empty()) blank_parted = true;
  std::vector<std::string> paragraphs;
  std::string current;
  for (const auto& line : lines) {
    // With blank lines as breaks, "a", "b", "", "c" gives two paragraphs, "a b" and "c". Without
    // any, each line closes the one before it, so "a", "b" gives two as well.
    if (line.empty() || !blank_parted) {
      if (!current.empty()) paragraphs.push_back(std::move(current));
      current.clear();
      if (line.empty()) continue;
    }
    if (!current.empty()) current += ' ';
    current += line;
  }
  if (!current.empty()) paragraphs.push_back(std::move(current));
  std::string out;
  for (std::size_t i = 0; i < paragraphs.size(); ++i) {
    if (!out.empty()) out += "\n\n";
    out += "[第" + std::to_string(i + 1) + "段] " + paragraphs[i];
  }
  return out;
}

// Shows the passage as a reader sees it with the other blanks solved: their key words stand in
// square brackets and the blank in question stays open. A neighbour whose key cannot be read, or
// whose option has no text, keeps its blank.
std::string cloze_passage(const ReviewData& data, const Question& q, const Passage& passage) {
  std::string text = passage.content;
  for (const Question* other : questions_of(data, passage.id)) {
    if (other->id == q.id || other->type != "cloze") continue;
    auto label = key_label(*other);
    if (!label) continue;
    std::string word = std::string(trim_ascii(option_text_of(*other, *label)));
    if (!word.empty()) text = fill_blank(text, number_of(*other), "[" + word + "]");
  }
  return text;
}

// The passage itself is not filled for this type; the other answers are listed beside it, one line
// per question with a readable key.
std::string seven_five_others(const ReviewData& data, const Question& q, const Passage* passage) {
  if (!passage) return "（本题没有原文，无法给出其他空的答案）";
  std::string out;
  for (const Question* other : questions_of(data, passage->id)) {
    if (other->id == q.id) continue;
    auto label = key_label(*other);
    if (!label) continue;
    out += "- 第 " + number_of(*other) + " 空：" + *label + ". " +
           std::string(trim_ascii(option_text_of(*other, *label))) + "\n";
  }
  return out.empty() ? "（试卷没有给出其他空的答案）" : std::string(trim_ascii(out));
}

std::string seven_five_unused_task(const ReviewData& data, const Question& q, const Passage* passage) {
  auto unused = unused_options(data, q);
  if (unused.empty()) return "本篇不需要写 \"unusedOptions\"。";
  bool first =
      passage && !questions_of(data, passage->id).empty() && questions_of(data, passage->id).front()->id == q.id;
  // Only the passage's first question gets the list of spare options; the others are told to leave
  // them out, so they are explained once per passage.
  if (!first) return "本篇的多余选项在第一空的讲评里统一讲，这里不要写 \"unusedOptions\"。";
  std::string list;
  for (const auto& label : unused)
    list += "- " + label + ". " + std::string(trim_ascii(option_text_of(q, label))) + "\n";
  return "按试卷答案，本篇没有空用到的选项是：\n" + list +
         "请在 \"unusedOptions\" 中为每个多余选项写一条，说明它为什么放不进任何一个空（本篇只讲这一次）。";
}

std::string grammar_hint(const Question& q, const Passage* passage) {
  std::string hint = passage ? blank_hint(passage->content, number_of(q)) : "";
  if (hint.empty()) {
    // A stem such as "He ___ (walk) to school." carries the hint itself.
    auto open = q.stem.find('(');
    // Searching from the opening bracket keeps a stray closing one before it from making a
    // negative length.
    auto close = q.stem.find(')', open == std::string::npos ? 0 : open);
    if (open != std::string::npos && close != std::string::npos)
      hint = std::string(trim_ascii(q.stem.substr(open + 1, close - open - 1)));
  }
  if (hint.empty()) return "本空没有提示词（无提示词：考虑冠词、介词、连词、关系词、代词）";
  return "本空的提示词是 " + hint + "（有提示词：考虑词性转换、时态语态、非谓语、比较级）";
}

}  // namespace

// The returned names must match prompt files. Any type not listed falls back to
// "question_analysis".
std::string prompt_name_for(std::string_view type) {
  if (type == "cloze") return "question_cloze";
  if (type == "reading") return "question_reading";
  if (type == "seven_five") return "question_seven_five";
  if (type == "grammar") return "question_grammar";
  return "question_analysis";
}

// Both lists grow together, so an index fits both. They are appended to, not cleared, so callers
// pass empty ones. An option without a label is dropped, while one whose text is not a string is
// kept with an empty text.
void option_lists(const Question& q, std::vector<std::string>* labels, std::vector<std::string>* texts) {
  if (!q.options.is_array()) return;
  for (const auto& option : q.options) {
    if (!option.is_object()) continue;
    auto label = option.value("label", nlohmann::json()).is_string() ? option["label"].get<std::string>() : "";
    auto text = option.value("text", nlohmann::json()).is_string() ? option["text"].get<std::string>() : "";
    label = std::string(trim_ascii(label));
    if (label.empty()) continue;
    labels->push_back(label);
    texts->push_back(text);
  }
}

// Replaces the number together with its underscores or brackets: filling 41 with "[went]" turns
// "He 41____ home" into "He [went] home". Content without such a blank comes back unchanged.
std::string fill_blank(std::string_view content, std::string_view number, std::string_view replacement) {
  auto spans = blank_spans(content, number);
  std::string out;
  std::size_t pos = 0;
  for (const auto& [b, e] : spans) {
    if (b < pos) continue;
    out.append(content.substr(pos, b - pos));
    out.append(replacement);
    pos = e;
  }
  out.append(content.substr(pos));
  return out;
}

// Looks only at the first blank with this number and at a bracket right after it, with nothing but
// spaces between: "41____ (walk)" gives "walk".
std::string blank_hint(std::string_view content, std::string_view number) {
  auto spans = blank_spans(content, number);
  if (spans.empty()) return {};
  std::size_t at = spans.front().second;
  while (at < content.size() && content[at] == ' ') ++at;
  std::size_t close = std::string_view::npos;
  std::size_t open_size = 0;
  if (at < content.size() && content[at] == '(')
    open_size = 1, close = content.find(')', at);
  else if (content.substr(at, kOpenParen.size()) == kOpenParen)
    open_size = kOpenParen.size(), close = content.find(kCloseParen, at);
  // A missing closing bracket, or one more than 40 bytes away, means the bracket is ordinary text
  // and not a hint.
  if (close == std::string_view::npos || close - at > 40) return {};
  std::string_view word = trim_ascii(content.substr(at + open_size, close - at - open_size));
  // Only letters, spaces and hyphens pass, so a note such as "(2 words)" is not taken for a hint.
  bool letters = !word.empty() && std::all_of(word.begin(), word.end(),
                                              [](unsigned char c) { return std::isalpha(c) || c == ' ' || c == '-'; });
  return letters ? std::string(word) : std::string();
}

// The pointers refer into data.questions and are good only while that list is unchanged. Its order
// is kept, and seven_five_unused_task relies on that to find the passage's first question.
std::vector<const Question*> questions_of(const ReviewData& data, std::int64_t passage_id) {
  std::vector<const Question*> out;
  for (const auto& q : data.questions)
    if (q.passage_id && *q.passage_id == passage_id) out.push_back(&q);
  return out;
}

std::vector<std::string> unused_options(const ReviewData& data, const Question& q) {
  if (q.type != "seven_five" || !q.passage_id) return {};
  std::vector<std::string> labels, texts;
  option_lists(q, &labels, &texts);
  std::vector<std::string> taken;
  for (const Question* other : questions_of(data, *q.passage_id)) {
    if (other->type != "seven_five") continue;
    auto label = key_label(*other);
    // One unreadable key leaves the whole result empty, because an option that looks spare might
    // be the answer to that blank.
    if (!label) return {};
    taken.push_back(*label);
  }
  std::vector<std::string> unused;
  // With options A to G and keys A, C, D, F and G, what remains is B and E.
  for (const auto& label : labels)
    if (std::find(taken.begin(), taken.end(), label) == taken.end()) unused.push_back(label);
  return unused;
}

// The map's keys are the names a template may use in double braces. Every name gets a value for
// every type, so a template can use any of them without a leftover placeholder.
std::map<std::string, std::string> question_prompt_values(const ReviewData& data, const Question& q,
                                                          const Passage* passage) {
  const std::string number = number_of(q);
  std::string key = std::string(trim_ascii(q.answer));
  std::map<std::string, std::string> values = {
      {"number", number},
      {"answer", key.empty() ? "（试卷没有给出答案，请你自己判断）" : key},
      {"question", question_text(q, q.type != "grammar", number)},
      {"passage", passage ? passage->content : "（本题没有原文）"},
      {"others", seven_five_others(data, q, passage)},
      {"unused_task", "本篇不需要写 \"unusedOptions\"。"},
      {"hint", grammar_hint(q, passage)},
  };
  // Without a passage the defaults above already say so, and the steps below need its content.
  if (!passage) return values;
  if (q.type == "cloze") {
    values["passage"] = cloze_passage(data, q, *passage);
  } else if (q.type == "reading") {
    values["passage"] = numbered_paragraphs(passage->content);
  } else if (q.type == "seven_five") {
    values["unused_task"] = seven_five_unused_task(data, q, passage);
  }
  return values;
}

}  // namespace velmora::ai
