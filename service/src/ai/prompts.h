// Prompt files: teacher-readable Markdown with a system part and a user template.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::ai {

struct Prompt {
  std::string system;
  std::string user_template;  // holds {{name}} placeholders
};

/// Splits a prompt file at its "## 系统" and "## 用户" headings; text before the first is a
/// note for readers and is not sent. Returns nullopt when either heading is missing.
std::optional<Prompt> parse_prompt(std::string_view file_text);

/// Reads and parses `{dir}/{name}.md`. On failure returns nullopt and sets `error` (Chinese).
std::optional<Prompt> load_prompt(const std::filesystem::path& dir, std::string_view name, std::string* error);

/// `templ` with every {{name}} replaced by its value, in one pass, so values that happen
/// to contain braces are sent as they are. Unknown names stay.
std::string fill_template(std::string_view templ, const std::map<std::string, std::string>& values);

}  // namespace velmora::ai
