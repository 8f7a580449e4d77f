// Answer keys in every usual form: a key block at the end ("参考答案", "答案与解析"), ranges
// ("21-25 BADCD", "21~25 B A D C D"), lists ("21.B 22.A"), word answers ("61. was discovered"),
// tables ("题号 … / 答案 …") and per-question "【答案】B" with its "【解析】".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::split {

struct KeyEntry {
  int number = 0;
  std::string text;     // the answer as printed, trimmed
  bool letter = false;  // a single option letter
};

struct KeyFindings {
  std::vector<KeyEntry> entries;
  std::vector<std::string> notes;
};

/// A line that opens the key block: "参考答案", "英语参考答案及评分标准", "【参考答案】", "答案与解析".
bool key_heading(std::string_view s);
/// A line of explanation: "【解析】…", "【详解】…", "【导语】…" and the like.
bool explanation_line(std::string_view s);
/// A line that reads like a heading of the paper rather than more explanation.
bool heading_like(std::string_view s);
/// The text after "【答案】" / "答案：" at the start of a line, cut before any explanation.
std::optional<std::string> answer_mark(std::string_view s);

/// The length of a prefix that says the line is a key ("答案：", "参考答案", "Answer:", "Keys:"),
/// 0 for none.
std::size_t answer_prefix(std::string_view s);

/// Reads the entries of one line of key text. `words` lets answers be words (a key block, or
/// after "答案："); otherwise only option letters count. Answers whether the whole line was key.
bool read_key_line(std::string_view s, bool words, KeyFindings* out);

/// Reads a whole key block (lines after the key heading), tables included.
void read_key_block(const std::vector<std::string>& lines, KeyFindings* out);

/// The answer of an entry for a question with options (a letter A–G) or without (words before
/// any Chinese or explanation); empty when the entry gives none.
std::string letter_answer(const KeyEntry& e, char last);
std::string word_answer(const KeyEntry& e);

}  // namespace velmora::split
