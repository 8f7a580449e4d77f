/*
 * Turns the name suggested for a download into a path that does not exist yet. The functions are
 * independent steps: a misread name is repaired, then made into one valid file name, which
 * includes clipping, and last given a number if the folder already has it. Lengths are counted in
 * bytes, but cuts fall between UTF-8 characters.
 */
#include "shell/download_name.h"

#include "shell/url.h"
#include "shell/utf8.h"

namespace velmora {

std::string repair_suggested_name(std::string_view suggested) {
  if (!is_utf8(suggested)) return std::string(suggested);
  std::string bytes;
  bool high = false;
  for (std::size_t i = 0; i < suggested.size();) {
    const auto c = static_cast<unsigned char>(suggested[i]);
    if (c < 0x80) {
      bytes.push_back(static_cast<char>(c));
      ++i;
    } else if (c == 0xC2 || c == 0xC3) {  // U+0080..U+00FF: one Latin-1 byte each
      // The check above ensures that a second byte follows. "è" is C3 A8: 0xC0 | 0x28 gives E8,
      // the first byte of "讲".
      bytes.push_back(static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(suggested[i + 1]) & 0x3F)));
      high = true;
      i += 2;
    } else {
      return std::string(suggested);  // beyond Latin-1: not a misread name
    }
  }
  // Pure ASCII needs no repair, and "café" gives a lone E9, which is no UTF-8, so both stay as
  // they came.
  return high && is_utf8(bytes) ? bytes : std::string(suggested);
}

std::string clip_file_name(std::string_view name) {
  const auto dot = name.rfind('.');
  // A dot far from the end is part of the title, not an extension.
  const std::size_t stem = dot == std::string_view::npos || dot == 0 || name.size() - dot > 16 ? name.size() : dot;
  if (stem <= kMaxNameStemBytes) return std::string(name);
  // Steps back from byte 200 to the start of a character: with three-byte characters, 200 and 199
  // are inside one, so 198 bytes remain.
  std::size_t keep = kMaxNameStemBytes;
  while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  return std::string(name.substr(0, keep)) + std::string(name.substr(stem));
}

std::string safe_file_name(std::string_view name) {
  std::string out;
  for (char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    const bool reserved = c < 0x20 || c == 0x7f || ch == '/' || ch == '\\' || ch == ':' || ch == '*' || ch == '?' ||
                          ch == '"' || ch == '<' || ch == '>' || ch == '|';
    out.push_back(reserved ? '_' : ch);
  }
  while (!out.empty() && out.front() == '.') out.erase(out.begin());
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
  // Comes before clipping, so that the limit applies to the text that replaces the bytes.
  if (!is_utf8(out)) out = printable_path(out);
  return out.empty() ? "download" : clip_file_name(out);
}

std::filesystem::path unique_destination(const std::filesystem::path& folder, const std::string& name,
                                         const std::function<bool(const std::filesystem::path&)>& exists) {
  std::filesystem::path candidate = folder / name;
  if (!exists(candidate)) return candidate;
  const auto dot = name.rfind('.');
  // A leading dot starts no extension: ".notes" becomes ".notes (1)", not " (1).notes".
  const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  const std::string ext = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
  for (int n = 1;; ++n) {
    candidate = folder / (stem + " (" + std::to_string(n) + ")" + ext);
    if (!exists(candidate)) return candidate;
  }
}

}  // namespace velmora
