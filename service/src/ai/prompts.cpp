/*
 * Turns a Markdown prompt file into the two texts of a model call and fills the user text with
 * values. load_prompt reads the file as bytes and hands it to parse_prompt, which cuts it at two
 * exact heading lines located by find_heading. fill_template works apart from both, on any text
 * with double-brace names. No state is kept, so each load reads the file again.
 */
#include "ai/prompts.h"

#include <fstream>
#include <sstream>

#include "textfmt.h"

namespace velmora::ai {
namespace {

// Position of a line that is exactly `heading`, or npos.
std::size_t find_heading(std::string_view text, std::string_view heading, std::size_t from = 0) {
  for (std::size_t pos = text.find(heading, from); pos != std::string_view::npos; pos = text.find(heading, pos + 1)) {
    bool line_start = pos == 0 || text[pos - 1] == '\n';
    std::size_t end = pos + heading.size();
    // Accepting a carriage return lets files with Windows line endings match. A longer heading
    // that merely starts with these words is passed over, and the search goes on.
    bool line_end = end == text.size() || text[end] == '\n' || text[end] == '\r';
    if (line_start && line_end) return pos;
  }
  return std::string_view::npos;
}

}  // namespace

std::optional<Prompt> parse_prompt(std::string_view text) {
  constexpr std::string_view kSystem = "## 系统";
  constexpr std::string_view kUser = "## 用户";
  std::size_t system = find_heading(text, kSystem);
  if (system == std::string_view::npos) return std::nullopt;
  // Searching from the system heading ignores a user heading above it, so the two parts must stand
  // in this order.
  std::size_t user = find_heading(text, kUser, system);
  if (user == std::string_view::npos) return std::nullopt;
  std::size_t system_body = system + kSystem.size();
  Prompt prompt;
  prompt.system = std::string(trim_ascii(text.substr(system_body, user - system_body)));
  prompt.user_template = std::string(trim_ascii(text.substr(user + kUser.size())));
  // A heading with only white space beneath it counts as missing, and load_prompt reports it with
  // the same text.
  if (prompt.system.empty() || prompt.user_template.empty()) return std::nullopt;
  return prompt;
}

std::optional<Prompt> load_prompt(const std::filesystem::path& dir, std::string_view name, std::string* error) {
  const std::filesystem::path path = dir / (std::string(name) + ".md");
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = "找不到讲评提示词文件 " + std::string(name) + ".md，请检查服务的提示词目录";
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  auto prompt = parse_prompt(text.str());
  if (!prompt && error) *error = "讲评提示词文件 " + std::string(name) + ".md 缺少「## 系统」或「## 用户」部分";
  return prompt;
}

std::string fill_template(std::string_view templ, const std::map<std::string, std::string>& values) {
  std::string out;
  out.reserve(templ.size());
  std::size_t pos = 0;
  while (pos < templ.size()) {
    std::size_t open = templ.find("{{", pos);
    if (open == std::string_view::npos) break;
    std::size_t close = templ.find("}}", open + 2);
    // An opening pair that is never closed ends the loop, and the rest is copied unchanged: with x
    // = 1, "a {{x}} b {{y" becomes "a 1 b {{y".
    if (close == std::string_view::npos) break;
    out.append(templ.substr(pos, open - pos));
    std::string key(templ.substr(open + 2, close - open - 2));
    if (auto it = values.find(key); it != values.end()) {
      out += it->second;
    } else {
      out.append(templ.substr(open, close + 2 - open));
    }
    pos = close + 2;
  }
  out.append(templ.substr(pos));
  return out;
}

}  // namespace velmora::ai
